/*
 * Keeps faults armed for particular driver calls and hands each one out once. Arming turns "the
 * nth call from now" into an absolute call number, using the counts that CountCall advances. The
 * driver side therefore has to count a call first and then ask for its faults with the number it
 * got back. Every query removes what it returns.
 */
#include "sim/fault_plan.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kRead = "FT_Read";
constexpr std::string_view kWrite = "FT_Write";
constexpr std::string_view kGetList = "FT_GetDeviceInfoList";
// Names accepted when arming; a driver function missing from this table cannot be given a fault.
constexpr std::string_view kDriverFunctions[] = {
    "FT_CreateDeviceInfoList", "FT_GetDeviceInfoList", "FT_Open",     "FT_OpenEx",      "FT_Close",
    "FT_ResetDevice",          "FT_SetUSBParameters",  "FT_SetChars", "FT_SetTimeouts", "FT_SetLatencyTimer",
    "FT_SetBitMode",           "FT_GetQueueStatus",    "FT_Read",     "FT_Write"};

}  // namespace

// Target runs before the entry is added, so a bad name or number throws and leaves the list as it
// was.
void FaultPlan::FailCall(std::string_view function, unsigned nth, int32_t status) {
  mFailures.push_back({std::string(function), Target(function, nth), status, {}, 0, {}});
}

void FaultPlan::StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration) {
  if (duration < std::chrono::milliseconds::zero()) {
    throw std::invalid_argument("a stall cannot last a negative time");
  }
  mStalls.push_back({std::string(function), Target(function, nth), 0, {}, 0, duration});
}

void FaultPlan::ShortRead(unsigned nth) {
  mShortReads.push_back({std::string(kRead), Target(kRead, nth), 0, {}, 0, {}});
}

void FaultPlan::ShortWrite(unsigned nth) {
  mShortWrites.push_back({std::string(kWrite), Target(kWrite, nth), 0, {}, 0, {}});
}

void FaultPlan::OverstateListCount(unsigned nth, uint32_t extra) {
  mOverstatements.push_back({std::string(kGetList), Target(kGetList, nth), 0, {}, extra, {}});
}

void FaultPlan::InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes) {
  mInjections.push_back({std::string(function), Target(function, nth), 0, std::move(bytes), 0, {}});
}

// The call counts go too, so numbering starts again at 1 for every function.
void FaultPlan::Clear() {
  mCalls.clear();
  mFailures.clear();
  mStalls.clear();
  mShortReads.clear();
  mShortWrites.clear();
  mOverstatements.clear();
  mInjections.clear();
}

// A function's first call creates its count at 0 and returns 1, matching the numbers Target
// computes.
uint64_t FaultPlan::CountCall(std::string_view function) {
  auto found = mCalls.find(function);
  if (found == mCalls.end()) {
    found = mCalls.emplace(std::string(function), 0).first;
  }
  return ++found->second;
}

// Takes one entry only: if two failures are armed for the same call, the one armed first decides
// the status.
std::optional<int32_t> FaultPlan::Failure(std::string_view function, uint64_t call) {
  if (auto armed = Take(mFailures, function, call)) {
    return armed->status;
  }
  return std::nullopt;
}

// Stalls armed for the same call add up, so 20 ms and 30 ms give 50 ms. The loop ends because Take
// removes each match.
std::chrono::milliseconds FaultPlan::Stall(std::string_view function, uint64_t call) {
  std::chrono::milliseconds duration{};
  while (auto armed = Take(mStalls, function, call)) {
    duration += armed->duration;
  }
  return duration;
}

// Asking uses up the fault, so a second query for the same call returns false.
bool FaultPlan::IsShortRead(uint64_t readCall) {
  return Take(mShortReads, kRead, readCall).has_value();
}

bool FaultPlan::IsShortWrite(uint64_t writeCall) {
  return Take(mShortWrites, kWrite, writeCall).has_value();
}

std::optional<uint32_t> FaultPlan::Overstatement(uint64_t listCall) {
  if (auto armed = Take(mOverstatements, kGetList, listCall)) {
    return armed->extra;
  }
  return std::nullopt;
}

// Bytes armed for the same call are joined in the order they were armed, because Take finds the
// earliest entry first.
std::vector<uint8_t> FaultPlan::Injection(std::string_view function, uint64_t call) {
  std::vector<uint8_t> bytes;
  while (auto armed = Take(mInjections, function, call)) {
    bytes.insert(bytes.end(), armed->bytes.begin(), armed->bytes.end());
  }
  return bytes;
}

// After 5 counted calls, nth = 1 gives 6. A function not called yet counts as 0, so nth is then
// the call number itself.
uint64_t FaultPlan::Target(std::string_view function, unsigned nth) const {
  if (nth == 0) {
    throw std::invalid_argument("faults are counted from 1, the next call");
  }
  if (std::find(std::begin(kDriverFunctions), std::end(kDriverFunctions), function) ==
      std::end(kDriverFunctions)) {
    throw std::invalid_argument("no driver function " + std::string(function));
  }
  const auto found = mCalls.find(function);
  return (found == mCalls.end() ? 0 : found->second) + nth;
}

std::optional<FaultPlan::Armed> FaultPlan::Take(std::vector<Armed>& armed, std::string_view function,
                                                uint64_t call) {
  const auto found = std::find_if(armed.begin(), armed.end(), [&](const Armed& entry) {
    return entry.call == call && entry.function == function;
  });
  if (found == armed.end()) {
    return std::nullopt;
  }
  // The entry is moved out before erase, which destroys it and invalidates the iterator.
  Armed taken = std::move(*found);
  armed.erase(found);
  return taken;
}
