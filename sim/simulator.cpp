/*
 * Plays the driver's functions on simulated cables and lets a test arm faults and look at what
 * happened. A driver function packs its arguments into a record and passes its work as a lambda to
 * Call, directly or through CableCall; Call applies the armed faults around that work and logs the
 * record. The control functions take the same mutex and change or copy the shared state directly.
 * Attach builds the cables, and OpenCable gives them the handles by which Find later recognises
 * them.
 */
#include "sim/simulator.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace {

using ftdisim::kDeviceNotFound;
using ftdisim::kDeviceNotOpened;
using ftdisim::kInvalidHandle;
using ftdisim::kInvalidParameter;
using ftdisim::kOk;

constexpr uint32_t kOpenByDescription = 2;
constexpr size_t kDescriptionFieldSize = 64;
// The mask arrives as 32 bits but the chip takes 8, so a larger one is refused rather than cut
// down.
constexpr uint32_t kLargestMask = 0xFF;
// Handles look like the addresses a real driver hands out; above 32 bits, so a caller that keeps only
// 32 of them fails.
constexpr uint64_t kFirstHandle = 0x00007F3A00001000;
// Each successful open uses up one step: the first handle is 0x7F3A00001000, the second
// 0x7F3A00002000. A handle is not given out again after a close, so an old one does not match a
// reopened cable.
constexpr uint64_t kHandleStep = 0x1000;

// The records hold signed 64-bit values, and a braced list refuses an unsigned 64-bit variable
// without a cast.
int64_t Signed(uint64_t value) {
  return static_cast<int64_t>(value);
}

}  // namespace

Simulator& Simulator::Instance() {
  // The language makes this initialisation happen once even when two threads arrive here together.
  static Simulator* instance = new Simulator;
  return *instance;
}

// The world starts with one default cable, so the driver functions work without any Reset. Attach
// needs no lock here, as no other thread can have the object yet.
Simulator::Simulator() : mNextHandle(kFirstHandle) {
  Attach({ftdisim::CableSpec{}});
}

// `body` gets the record to fill in, the number of this call and the time at which its work is
// done. It runs with the mutex held, and the mutex is not recursive, so it must not call a public
// method of this class.
template <class Body>
int32_t Simulator::Call(std::string_view function, ftdisim::CallRecord record, std::optional<uint64_t> handle,
                        Body body) {
  std::unique_lock lock(mMutex);
  record.function = std::string(function);
  record.time = std::chrono::steady_clock::now();
  // Counted before any stall, so the call keeps its number even if others overtake it while it
  // sleeps.
  const uint64_t number = mFaults.CountCall(function);
  SimTime now = record.time;
  if (const auto stall = mFaults.Stall(function, number); stall > std::chrono::milliseconds::zero()) {
    // Other threads' calls, and a test reading the trace, go on while this one is held up; its work is
    // then done at the time the stall ends.
    lock.unlock();
    std::this_thread::sleep_until(record.time + stall);
    lock.lock();
    // The work sees the later time, while record.time keeps the moment the call came in.
    now = std::chrono::steady_clock::now();
  }
  // An armed failure skips the body altogether: no output of the caller is written and no cable is
  // touched.
  if (const auto status = mFaults.Failure(function, number)) {
    record.status = *status;
  } else {
    record.status = body(record, number, now);
  }
  // Comes after the work, so bytes injected at an FT_Read are left for a later read. It happens
  // even if the call failed. A handle that matches no cable falls back to the first cable, as does
  // a call without a handle; with no cable attached the bytes are dropped.
  if (const auto bytes = mFaults.Injection(function, number); !bytes.empty()) {
    Cable* cable = handle ? Find(*handle) : nullptr;
    if (cable == nullptr && !mCables.empty()) {
      cable = mCables.front().get();
    }
    if (cable != nullptr) {
      cable->Inject(bytes);
    }
  }
  // Copied out first, because the record is moved into the trace on the next line. Since records
  // are added at the end, the trace lists calls in the order they finished, not the order they
  // began.
  const int32_t status = record.status;
  mTrace.AddCall(std::move(record));
  return status;
}

template <class Body>
int32_t Simulator::CableCall(std::string_view function, uint64_t handle, std::vector<int64_t> arguments,
                             Body body) {
  ftdisim::CallRecord record;
  record.arguments = std::move(arguments);
  return Call(function, std::move(record), handle, [&](ftdisim::CallRecord&, uint64_t, SimTime now) {
    // Looked up only now, after any stall: the lock was free meanwhile, and the cables may have
    // been replaced.
    Cable* cable = Find(handle);
    if (cable == nullptr) {
      return kInvalidHandle;
    }
    return body(*cable, now);
  });
}

Cable* Simulator::Find(uint64_t handle) {
  // Zero is never given out, as the numbering starts at kFirstHandle, so it is refused before any
  // cable is asked. The pointer returned holds only while the lock is held and the cables are not
  // replaced.
  if (handle == 0) {
    return nullptr;
  }
  for (const auto& cable : mCables) {
    if (cable->Handle() == handle) {
      return cable.get();
    }
  }
  return nullptr;
}

int32_t Simulator::CreateDeviceInfoList(uint32_t* deviceCount) {
  return Call("FT_CreateDeviceInfoList", {}, std::nullopt,
              [&](ftdisim::CallRecord& record, uint64_t, SimTime) {
                if (deviceCount == nullptr) {
                  return kInvalidParameter;
                }
                // A snapshot that GetDeviceInfoList serves: cables swapped later with SetCables do
                // not show in it until this function is called again.
                mList.clear();
                for (const auto& cable : mCables) {
                  mList.push_back(cable->Entry());
                }
                *deviceCount = static_cast<uint32_t>(mList.size());
                record.results = {Signed(mList.size())};
                return kOk;
              });
}

int32_t Simulator::GetDeviceInfoList(void* entries, uint32_t* entryCount) {
  ftdisim::CallRecord record;
  // Noted before the work, which overwrites *entryCount with the number of devices.
  if (entryCount != nullptr) {
    record.arguments = {*entryCount};
  }
  return Call("FT_GetDeviceInfoList", std::move(record), std::nullopt,
              [&](ftdisim::CallRecord& call, uint64_t number, SimTime) {
                const uint32_t extra = mFaults.Overstatement(number).value_or(0);
                if (entries == nullptr || entryCount == nullptr) {
                  return kInvalidParameter;
                }
                // Copies no more than the caller has room for but reports the full count: with
                // room for 1 and 2 in the list, 1 entry is copied and 2 reported, or 3 if an extra
                // of 1 is armed.
                const size_t copied = std::min<size_t>(*entryCount, mList.size());
                auto* destination = static_cast<uint8_t*>(entries);
                for (size_t i = 0; i < copied; ++i) {
                  std::memcpy(destination + i * kInfoEntrySize, mList[i].data(), kInfoEntrySize);
                }
                call.bytesOut.assign(destination, destination + copied * kInfoEntrySize);
                // Devices plugged in since the list was made are counted but not copied.
                *entryCount = static_cast<uint32_t>(mList.size()) + extra;
                call.results = {Signed(*entryCount)};
                return kOk;
              });
}

int32_t Simulator::OpenCable(Cable& cable, uint64_t* handle, ftdisim::CallRecord& record) {
  // A cable has one handle at a time; a second open is refused and uses up no handle.
  if (cable.IsOpen()) {
    return kDeviceNotOpened;
  }
  const uint64_t newHandle = mNextHandle;
  mNextHandle += kHandleStep;
  cable.Open(newHandle);
  *handle = newHandle;
  record.results = {Signed(newHandle)};
  return kOk;
}

int32_t Simulator::Open(int32_t deviceIndex, uint64_t* handle) {
  ftdisim::CallRecord record;
  record.arguments = {deviceIndex};
  return Call("FT_Open", std::move(record), std::nullopt, [&](ftdisim::CallRecord& call, uint64_t, SimTime) {
    if (handle == nullptr) {
      return kInvalidParameter;
    }
    // The index counts the cables attached now, not the entries of the list made earlier. The sign
    // is tested before the cast to an unsigned type.
    if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= mCables.size()) {
      return kDeviceNotFound;
    }
    return OpenCable(*mCables[static_cast<size_t>(deviceIndex)], handle, call);
  });
}

// Only opening by description is modelled; the other ways of naming a device are refused.
int32_t Simulator::OpenEx(const char* argument, uint32_t flags, uint64_t* handle) {
  ftdisim::CallRecord record;
  record.arguments = {flags};
  std::string description;
  // Copied before Call, so the text is the one passed on entry even if the call is stalled. The
  // bounded length also copes with an argument that has no terminator within the field size.
  if (argument != nullptr && flags == kOpenByDescription) {
    // A text longer than the list field can never match, so reading further is never needed.
    description.assign(argument, strnlen(argument, kDescriptionFieldSize + 1));
    record.bytesIn.assign(description.begin(), description.end());
  }
  return Call("FT_OpenEx", std::move(record), std::nullopt,
              [&](ftdisim::CallRecord& call, uint64_t, SimTime) {
                if (handle == nullptr || argument == nullptr || flags != kOpenByDescription) {
                  return kInvalidParameter;
                }
                // The first match decides: if two cables share a description and the first is
                // already open, the answer is kDeviceNotOpened and the second is not tried.
                for (const auto& cable : mCables) {
                  if (cable->ListedDescription() == description) {
                    return OpenCable(*cable, handle, call);
                  }
                }
                return kDeviceNotFound;
              });
}

int32_t Simulator::Close(uint64_t handle) {
  return CableCall("FT_Close", handle, {Signed(handle)}, [](Cable& cable, SimTime) {
    cable.Close();
    return kOk;
  });
}

int32_t Simulator::ResetDevice(uint64_t handle) {
  return CableCall("FT_ResetDevice", handle, {Signed(handle)}, [](Cable& cable, SimTime) {
    cable.ResetDevice();
    return kOk;
  });
}

// The sizes are recorded for the trace and change nothing else, but the handle must still belong
// to a cable.
int32_t Simulator::SetUSBParameters(uint64_t handle, uint32_t inTransferSize, uint32_t outTransferSize) {
  return CableCall("FT_SetUSBParameters", handle, {Signed(handle), inTransferSize, outTransferSize},
                   [](Cable&, SimTime) { return kOk; });
}

int32_t Simulator::SetChars(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled,
                            uint32_t errorChar, uint32_t errorCharEnabled) {
  return CableCall("FT_SetChars", handle,
                   {Signed(handle), eventChar, eventCharEnabled, errorChar, errorCharEnabled},
                   [](Cable&, SimTime) { return kOk; });
}

// Read time-outs never matter: every answer is made inside the FT_Write that asks for it, so waiting in
// FT_Read could bring nothing new but what the latency timer releases, which the next call sees anyway.
int32_t Simulator::SetTimeouts(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  return CableCall("FT_SetTimeouts", handle, {Signed(handle), readTimeoutMs, writeTimeoutMs},
                   [](Cable&, SimTime) { return kOk; });
}

int32_t Simulator::SetLatencyTimer(uint64_t handle, uint32_t latencyMs) {
  return CableCall("FT_SetLatencyTimer", handle, {Signed(handle), latencyMs}, [&](Cable& cable, SimTime) {
    cable.SetLatency(latencyMs);
    return kOk;
  });
}

int32_t Simulator::SetBitMode(uint64_t handle, uint32_t mask, uint32_t mode) {
  return CableCall("FT_SetBitMode", handle, {Signed(handle), mask, mode}, [&](Cable& cable, SimTime now) {
    // The range test must come first: 0x1FF would otherwise be narrowed to 0xFF and pass as a
    // valid mask.
    if (mask > kLargestMask || !cable.SetBitMode(static_cast<uint8_t>(mask), mode, now)) {
      return kInvalidParameter;
    }
    return kOk;
  });
}

int32_t Simulator::GetQueueStatus(uint64_t handle, int32_t* bytesWaiting) {
  ftdisim::CallRecord record;
  record.arguments = {Signed(handle)};
  // Uses Call rather than CableCall because the count found has to go into the record's results.
  return Call("FT_GetQueueStatus", std::move(record), handle,
              [&](ftdisim::CallRecord& call, uint64_t, SimTime now) {
                Cable* cable = Find(handle);
                if (cable == nullptr) {
                  return kInvalidHandle;
                }
                if (bytesWaiting == nullptr) {
                  return kInvalidParameter;
                }
                *bytesWaiting = static_cast<int32_t>(cable->QueueStatus(now));
                call.results = {*bytesWaiting};
                return kOk;
              });
}

int32_t Simulator::Read(uint64_t handle, void* buffer, uint32_t count, int32_t* bytesRead) {
  ftdisim::CallRecord record;
  record.arguments = {Signed(handle), count};
  return Call(
      "FT_Read", std::move(record), handle, [&](ftdisim::CallRecord& call, uint64_t number, SimTime now) {
        const bool shortRead = mFaults.IsShortRead(number);
        Cable* cable = Find(handle);
        if (cable == nullptr) {
          return kInvalidHandle;
        }
        // A null buffer is accepted only for a count of 0. The count is limited to what the signed
        // 32-bit result can report.
        if (bytesRead == nullptr || (buffer == nullptr && count > 0) ||
            count > uint32_t{std::numeric_limits<int32_t>::max()}) {
          return kInvalidParameter;
        }
        auto* destination = static_cast<uint8_t*>(buffer);
        // An armed short read asks for one byte less: a count of 4 takes at most 3. A count of 0
        // stays 0, as subtracting would wrap around.
        const size_t taken = cable->Read(destination, shortRead && count > 0 ? count - 1 : count, now);
        call.bytesOut.assign(destination, destination + taken);
        *bytesRead = static_cast<int32_t>(taken);
        call.results = {*bytesRead};
        return kOk;
      });
}

int32_t Simulator::Write(uint64_t handle, const void* buffer, uint32_t count, int32_t* bytesWritten) {
  ftdisim::CallRecord record;
  record.arguments = {Signed(handle), count};
  const auto* source = static_cast<const uint8_t*>(buffer);
  // Records everything the program passed, so after a short or failed write bytesIn still holds
  // all `count` bytes, while the results of a short write show the smaller number.
  if (source != nullptr) {
    record.bytesIn.assign(source, source + count);
  }
  return Call("FT_Write", std::move(record), handle,
              [&](ftdisim::CallRecord& call, uint64_t number, SimTime now) {
                const bool shortWrite = mFaults.IsShortWrite(number);
                Cable* cable = Find(handle);
                if (cable == nullptr) {
                  return kInvalidHandle;
                }
                if (bytesWritten == nullptr || (source == nullptr && count > 0) ||
                    count > uint32_t{std::numeric_limits<int32_t>::max()}) {
                  return kInvalidParameter;
                }
                // A short write sends all but the last byte, which never reaches the chip.
                const uint32_t sent = shortWrite && count > 0 ? count - 1 : count;
                cable->Write(source, sent, now);
                *bytesWritten = static_cast<int32_t>(sent);
                call.results = {*bytesWritten};
                return kOk;
              });
}

void Simulator::Reset(const Scenario& scenario) {
  // Everything that can refuse the scenario comes first, so that a refused one changes nothing.
  FaultPlan faults;
  for (const auto& failure : scenario.failures) {
    faults.FailCall(failure.function, failure.nth, failure.status);
  }
  for (const auto& stall : scenario.stalls) {
    faults.StallCall(stall.function, stall.nth, stall.duration);
  }
  for (unsigned nth : scenario.shortReads) {
    faults.ShortRead(nth);
  }
  for (unsigned nth : scenario.shortWrites) {
    faults.ShortWrite(nth);
  }
  for (const auto& injection : scenario.injections) {
    faults.InjectReceive(injection.function, injection.nth, injection.bytes);
  }
  Am2315Model sensor(scenario.sensor);

  std::lock_guard lock(mMutex);
  // The call counts live in the plan and are replaced with it. mNextHandle is left alone, so
  // handles from before the reset match none of the new cables.
  mFaults = std::move(faults);
  // Assigned in place: the cables are given the address of mSensor, which must stay the same.
  mSensor = std::move(sensor);
  // Must be set before Attach, which passes it on to every cable it makes.
  mEchoFault = scenario.echo;
  mTrace.Clear();
  mList.clear();
  Attach(scenario.cables);
}

// Swaps the cables only; the sensor, the armed faults, the trace and the driver's list stay as
// they are.
void Simulator::SetCables(const std::vector<ftdisim::CableSpec>& cables) {
  std::lock_guard lock(mMutex);
  Attach(cables);
}

ftdisim::SensorState Simulator::Sensor() {
  std::lock_guard lock(mMutex);
  return mSensor.State();
}

void Simulator::SetSensor(ftdisim::SensorState state) {
  std::lock_guard lock(mMutex);
  mSensor.SetState(std::move(state));
}

bool Simulator::SensorAwake() {
  std::lock_guard lock(mMutex);
  return mSensor.Awake(std::chrono::steady_clock::now());
}

ftdisim::ChipState Simulator::Chip(size_t cableIndex) {
  std::lock_guard lock(mMutex);
  // An index beyond the attached cables gives a default state instead of an error.
  return cableIndex < mCables.size() ? mCables[cableIndex]->State() : ftdisim::ChipState{};
}

void Simulator::FailCall(std::string_view function, unsigned nth, int32_t status) {
  std::lock_guard lock(mMutex);
  mFaults.FailCall(function, nth, status);
}

void Simulator::StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration) {
  std::lock_guard lock(mMutex);
  mFaults.StallCall(function, nth, duration);
}

void Simulator::ShortRead(unsigned nth) {
  std::lock_guard lock(mMutex);
  mFaults.ShortRead(nth);
}

void Simulator::ShortWrite(unsigned nth) {
  std::lock_guard lock(mMutex);
  mFaults.ShortWrite(nth);
}

void Simulator::OverstateListCount(unsigned nth, uint32_t extra) {
  std::lock_guard lock(mMutex);
  mFaults.OverstateListCount(nth, extra);
}

void Simulator::InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mMutex);
  mFaults.InjectReceive(function, nth, std::move(bytes));
}

void Simulator::SetEchoFault(ftdisim::EchoFault fault) {
  std::lock_guard lock(mMutex);
  // Kept here for cables attached later, and handed to the present ones below; either step alone
  // would miss some.
  mEchoFault = fault;
  for (const auto& cable : mCables) {
    cable->SetEchoFault(fault);
  }
}

// A copy, so the caller can read it without the lock. A call still held up by a stall is not in it
// yet.
std::vector<ftdisim::CallRecord> Simulator::Calls() {
  std::lock_guard lock(mMutex);
  return mTrace.Calls();
}

std::vector<std::string> Simulator::BusTrace() {
  std::lock_guard lock(mMutex);
  auto lines = mTrace.BusLines();
  // Transactions still in progress are added to the copy only, after the finished lines and in
  // cable order, so asking for the trace does not change it.
  for (const auto& cable : mCables) {
    if (!cable->OpenBusLine().empty()) {
      lines.push_back(cable->OpenBusLine());
    }
  }
  return lines;
}

// Clears the log only: the call counts in the fault plan run on, and a bus line still open in a
// cable remains.
void Simulator::ClearTrace() {
  std::lock_guard lock(mMutex);
  mTrace.Clear();
}

// The sensor hangs on the bus of the first cable. Replaced cables take their open handles with them.
void Simulator::Attach(const std::vector<ftdisim::CableSpec>& cables) {
  // Apart from the constructor, callers hold the mutex.
  mCables.clear();
  for (size_t i = 0; i < cables.size(); ++i) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "[" + std::to_string(i).
    std::string busLinePrefix;
    // Tells the cables' lines apart in the shared trace: the first cable has no prefix, the second
    // gets "[1] ".
    if (i > 0) {
      busLinePrefix.append("[").append(std::to_string(i)).append("] ");
    }
    auto cable =
        std::make_unique<Cable>(cables[i], i == 0 ? &mSensor : nullptr, mTrace, std::move(busLinePrefix));
    cable->SetEchoFault(mEchoFault);
    mCables.push_back(std::move(cable));
  }
}
