// The one simulated world behind the driver functions and the control interface: the attached cables,
// the sensor, the armed faults and the traces. One mutex guards all of it, so the program may call the
// driver from any thread while a test steers the cable from another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/am2315_model.h"
#include "sim/cable.h"
#include "sim/fault_plan.h"
#include "sim/ftd2xx_sim.h"
#include "sim/scenario.h"
#include "sim/trace_log.h"

class Simulator {
 public:
  // Made on first use and never destroyed, so a driver call from a thread still running at exit is safe.
  static Simulator& Instance();

  int32_t CreateDeviceInfoList(uint32_t* deviceCount);
  int32_t GetDeviceInfoList(void* entries, uint32_t* entryCount);
  int32_t Open(int32_t deviceIndex, uint64_t* handle);
  int32_t OpenEx(const char* argument, uint32_t flags, uint64_t* handle);
  int32_t Close(uint64_t handle);
  int32_t ResetDevice(uint64_t handle);
  int32_t SetUSBParameters(uint64_t handle, uint32_t inTransferSize, uint32_t outTransferSize);
  int32_t SetChars(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled, uint32_t errorChar,
                   uint32_t errorCharEnabled);
  int32_t SetTimeouts(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
  int32_t SetLatencyTimer(uint64_t handle, uint32_t latencyMs);
  int32_t SetBitMode(uint64_t handle, uint32_t mask, uint32_t mode);
  int32_t GetQueueStatus(uint64_t handle, int32_t* bytesWaiting);
  int32_t Read(uint64_t handle, void* buffer, uint32_t count, int32_t* bytesRead);
  int32_t Write(uint64_t handle, const void* buffer, uint32_t count, int32_t* bytesWritten);

  void Reset(const Scenario& scenario);
  void SetCables(const std::vector<ftdisim::CableSpec>& cables);
  ftdisim::SensorState Sensor();
  void SetSensor(ftdisim::SensorState state);
  bool SensorAwake();
  ftdisim::ChipState Chip(size_t cableIndex);
  void FailCall(std::string_view function, unsigned nth, int32_t status);
  void StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration);
  void ShortRead(unsigned nth);
  void ShortWrite(unsigned nth);
  void OverstateListCount(unsigned nth, uint32_t extra);
  void InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes);
  void SetEchoFault(ftdisim::EchoFault fault);
  std::vector<ftdisim::CallRecord> Calls();
  std::vector<std::string> BusTrace();
  void ClearTrace();

 private:
  Simulator();

  // Runs one driver call under the lock: counts it, lets an armed stall hold it up with the lock released,
  // lets an armed failure replace it, delivers injected bytes to the cable of `handle` (or the first
  // cable) and records it.
  template <class Body>
  int32_t Call(std::string_view function, ftdisim::CallRecord record, std::optional<uint64_t> handle,
               Body body);
  // A call on an open cable that needs nothing but the cable.
  template <class Body>
  int32_t CableCall(std::string_view function, uint64_t handle, std::vector<int64_t> arguments, Body body);
  Cable* Find(uint64_t handle);
  int32_t OpenCable(Cable& cable, uint64_t* handle, ftdisim::CallRecord& record);
  void Attach(const std::vector<ftdisim::CableSpec>& cables);

  std::mutex mMutex;
  TraceLog mTrace;
  Am2315Model mSensor{ftdisim::SensorState{}};
  std::vector<std::unique_ptr<Cable>> mCables;
  std::vector<InfoEntry> mList;  // the driver's list as of the last FT_CreateDeviceInfoList
  FaultPlan mFaults;
  ftdisim::EchoFault mEchoFault = ftdisim::EchoFault::None;
  uint64_t mNextHandle;
};
