// One attached FTDI cable as the driver sees it: its list entry, whether a handle has it open, the
// receive path with its latency timer, the chip's MPSSE engine and the I2C bus behind it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/ftd2xx_sim.h"
#include "sim/i2c_bus.h"
#include "sim/mpsse_engine.h"
#include "sim/receive_path.h"

inline constexpr size_t kInfoEntrySize = 104;
using InfoEntry = std::array<uint8_t, kInfoEntrySize>;

class Cable {
 public:
  // `sensor` is the sensor on this cable's bus, or null.
  Cable(ftdisim::CableSpec listing, Am2315Model* sensor, TraceLog& trace, std::string busLinePrefix);
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  InfoEntry Entry() const;
  // The description as its list field holds it, cut to the field's width.
  std::string ListedDescription() const;

  bool IsOpen() const { return mHandle != 0; }
  uint64_t Handle() const { return mHandle; }
  // Opening starts with empty queues and the driver's default latency; the chip keeps its mode.
  void Open(uint64_t handle);
  void Close() { mHandle = 0; }

  void ResetDevice();
  void SetLatency(uint32_t latencyMs);
  // False for a mode the simulated chip does not have.
  bool SetBitMode(uint8_t mask, uint32_t mode, SimTime now);
  size_t QueueStatus(SimTime now) { return mReceive.Waiting(now); }
  size_t Read(uint8_t* destination, size_t count, SimTime now) {
    return mReceive.Take(destination, count, now);
  }
  void Write(const uint8_t* bytes, size_t count, SimTime now);
  void Inject(const std::vector<uint8_t>& bytes) { mReceive.Inject(bytes); }
  void SetEchoFault(ftdisim::EchoFault fault) { mEngine.SetEchoFault(fault); }
  ftdisim::ChipState State() const;
  const std::string& OpenBusLine() const { return mBus.OpenLine(); }

 private:
  ftdisim::CableSpec mSpec;
  uint64_t mHandle = 0;
  ReceivePath mReceive;
  I2CBus mBus;
  MpsseEngine mEngine;
};
