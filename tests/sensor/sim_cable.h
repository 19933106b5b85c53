// Shared pieces of the sensor tests: a fixture that puts the simulated cable back to its defaults, a
// log of Error events, and views of the cable's call trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sensor/i2c_d2xx_device.h"
#include "sim/ftd2xx_sim.h"
#include "support/error_report.h"

inline constexpr const char* kCable = "C232HM-EDHSL-0";

using test_support::ErrorReport;

// Records every Error of one device, checking that the sender is that device.
class ErrorLog {
 public:
  void Attach(I2CD2XXDevice& device);
  const std::vector<ErrorReport>& Records() const { return mRecords; }
  void Clear() { mRecords.clear(); }

 private:
  std::vector<ErrorReport> mRecords;
};

class SimCableTest : public ::testing::Test {
 protected:
  void SetUp() override { ftdisim::Reset(); }
  void TearDown() override { ftdisim::Reset(); }
};

// The names of the driver calls so far, in order.
std::vector<std::string> CallNames();
std::vector<ftdisim::CallRecord> CallsNamed(const std::string& function);
// The data of every FT_Write so far, one element per call.
std::vector<std::vector<uint8_t>> Writes();
// `group` `times` times over.
std::vector<uint8_t> Repeat(std::initializer_list<uint8_t> group, int times);
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);
// Runs the deferred calls made so far (and whatever they make in turn).
void RunPendingCalls();
// Puts `bytes` into the receive queue of the open device ahead of anything the chip sends next.
void PreloadReceive(I2CD2XXDevice& device, std::vector<uint8_t> bytes);

// The bytes of the command groups, built from their parts for comparison.
std::vector<uint8_t> IdleGroup();
std::vector<uint8_t> StartGroup();
std::vector<uint8_t> StopGroup();
std::vector<uint8_t> ByteOutGroup(uint8_t byte, bool afterAddress);
std::vector<uint8_t> ByteInGroup(bool nak);
