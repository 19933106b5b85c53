/*
 * Exposes the simulator as a flat C interface. Each function wraps its arguments in a lambda and
 * passes it to Guarded, which runs it on the one Simulator instance and returns the resulting
 * status unchanged. No state is kept here, and handles and pointers are passed on without being
 * examined, so argument checks belong in the simulator.
 */
#include "sim/d2xx_api.h"

#include "sim/ftd2xx_sim.h"
#include "sim/simulator.h"

namespace {

// No exception may cross into the C caller; running out of memory is the only one that can arise.
template <class Body>
int32_t Guarded(Body body) {
  // Fetching the instance is inside the try as well, so a failure while it is being created also
  // becomes a status. The body runs before this function returns, which is why the lambdas can
  // capture their arguments by reference.
  try {
    return body(Simulator::Instance());
  } catch (...) {
    // Output arguments may already have been written when this status is returned, since nothing
    // is rolled back.
    return ftdisim::kInsufficientResources;
  }
}

}  // namespace

extern "C" {

// The export attribute stands only on the header's declarations, so a new function needs one there
// to stay visible in a build that hides symbols by default.
int32_t FT_CreateDeviceInfoList(uint32_t* deviceCount) {
  return Guarded([&](Simulator& sim) { return sim.CreateDeviceInfoList(deviceCount); });
}

int32_t FT_GetDeviceInfoList(void* entries, uint32_t* entryCount) {
  return Guarded([&](Simulator& sim) { return sim.GetDeviceInfoList(entries, entryCount); });
}

int32_t FT_Open(int32_t deviceIndex, uint64_t* handle) {
  return Guarded([&](Simulator& sim) { return sim.Open(deviceIndex, handle); });
}

int32_t FT_OpenEx(const char* argument, uint32_t flags, uint64_t* handle) {
  return Guarded([&](Simulator& sim) { return sim.OpenEx(argument, flags, handle); });
}

int32_t FT_Close(uint64_t handle) {
  return Guarded([&](Simulator& sim) { return sim.Close(handle); });
}

int32_t FT_ResetDevice(uint64_t handle) {
  return Guarded([&](Simulator& sim) { return sim.ResetDevice(handle); });
}

int32_t FT_SetUSBParameters(uint64_t handle, uint32_t inTransferSize, uint32_t outTransferSize) {
  return Guarded(
      [&](Simulator& sim) { return sim.SetUSBParameters(handle, inTransferSize, outTransferSize); });
}

int32_t FT_SetChars(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled, uint32_t errorChar,
                    uint32_t errorCharEnabled) {
  return Guarded([&](Simulator& sim) {
    return sim.SetChars(handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
  });
}

int32_t FT_SetTimeouts(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  return Guarded([&](Simulator& sim) { return sim.SetTimeouts(handle, readTimeoutMs, writeTimeoutMs); });
}

int32_t FT_SetLatencyTimer(uint64_t handle, uint32_t latencyMs) {
  return Guarded([&](Simulator& sim) { return sim.SetLatencyTimer(handle, latencyMs); });
}

int32_t FT_SetBitMode(uint64_t handle, uint32_t mask, uint32_t mode) {
  return Guarded([&](Simulator& sim) { return sim.SetBitMode(handle, mask, mode); });
}

int32_t FT_GetQueueStatus(uint64_t handle, int32_t* bytesWaiting) {
  return Guarded([&](Simulator& sim) { return sim.GetQueueStatus(handle, bytesWaiting); });
}

int32_t FT_Read(uint64_t handle, void* buffer, uint32_t count, int32_t* bytesRead) {
  return Guarded([&](Simulator& sim) { return sim.Read(handle, buffer, count, bytesRead); });
}

int32_t FT_Write(uint64_t handle, const void* buffer, uint32_t count, int32_t* bytesWritten) {
  return Guarded([&](Simulator& sim) { return sim.Write(handle, buffer, count, bytesWritten); });
}

}  // extern "C"
