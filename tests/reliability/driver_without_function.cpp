// A driver library that lacks one function: built once per driver function, under the driver's file
// name, it forwards every call of the other thirteen to the simulated cable. A helper that finds it
// first meets a function it cannot bind at every call place of the missing one, while the cable
// behind all other calls works as usual. The missing function is named by WITHOUT_<name>.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "sim/d2xx_api.h"

namespace {

// The simulated cable, loaded by its full path so that the loader keeps it apart from this library,
// which carries the same file name.
void* SimulatedCable() {
  static void* const library = [] {
    void* handle = dlopen(HUMILOGGER_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "driver_without_function: %s\n", dlerror());
      std::abort();
    }
    return handle;
  }();
  return library;
}

template <class Function>
Function* Forward(const char* name) {
  void* address = dlsym(SimulatedCable(), name);
  if (address == nullptr) {
    std::fprintf(stderr, "driver_without_function: no %s in the simulated cable\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(address);
}

}  // namespace

// Each definition forwards its arguments unchanged; the declarations in d2xx_api.h export them.
#define HUMILOGGER_FORWARD(name, ...) return Forward<decltype(name)>(#name)(__VA_ARGS__)

extern "C" {

#ifndef WITHOUT_FT_CreateDeviceInfoList
int32_t FT_CreateDeviceInfoList(uint32_t* deviceCount) {
  HUMILOGGER_FORWARD(FT_CreateDeviceInfoList, deviceCount);
}
#endif

#ifndef WITHOUT_FT_GetDeviceInfoList
int32_t FT_GetDeviceInfoList(void* entries, uint32_t* entryCount) {
  HUMILOGGER_FORWARD(FT_GetDeviceInfoList, entries, entryCount);
}
#endif

#ifndef WITHOUT_FT_Open
int32_t FT_Open(int32_t deviceIndex, uint64_t* handle) {
  HUMILOGGER_FORWARD(FT_Open, deviceIndex, handle);
}
#endif

#ifndef WITHOUT_FT_OpenEx
int32_t FT_OpenEx(const char* argument, uint32_t flags, uint64_t* handle) {
  HUMILOGGER_FORWARD(FT_OpenEx, argument, flags, handle);
}
#endif

#ifndef WITHOUT_FT_Close
int32_t FT_Close(uint64_t handle) {
  HUMILOGGER_FORWARD(FT_Close, handle);
}
#endif

#ifndef WITHOUT_FT_ResetDevice
int32_t FT_ResetDevice(uint64_t handle) {
  HUMILOGGER_FORWARD(FT_ResetDevice, handle);
}
#endif

#ifndef WITHOUT_FT_SetUSBParameters
int32_t FT_SetUSBParameters(uint64_t handle, uint32_t inTransferSize, uint32_t outTransferSize) {
  HUMILOGGER_FORWARD(FT_SetUSBParameters, handle, inTransferSize, outTransferSize);
}
#endif

#ifndef WITHOUT_FT_SetChars
int32_t FT_SetChars(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled, uint32_t errorChar,
                    uint32_t errorCharEnabled) {
  HUMILOGGER_FORWARD(FT_SetChars, handle, eventChar, eventCharEnabled, errorChar, errorCharEnabled);
}
#endif

#ifndef WITHOUT_FT_SetTimeouts
int32_t FT_SetTimeouts(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  HUMILOGGER_FORWARD(FT_SetTimeouts, handle, readTimeoutMs, writeTimeoutMs);
}
#endif

#ifndef WITHOUT_FT_SetLatencyTimer
int32_t FT_SetLatencyTimer(uint64_t handle, uint32_t latencyMs) {
  HUMILOGGER_FORWARD(FT_SetLatencyTimer, handle, latencyMs);
}
#endif

#ifndef WITHOUT_FT_SetBitMode
int32_t FT_SetBitMode(uint64_t handle, uint32_t mask, uint32_t mode) {
  HUMILOGGER_FORWARD(FT_SetBitMode, handle, mask, mode);
}
#endif

#ifndef WITHOUT_FT_GetQueueStatus
int32_t FT_GetQueueStatus(uint64_t handle, int32_t* bytesWaiting) {
  HUMILOGGER_FORWARD(FT_GetQueueStatus, handle, bytesWaiting);
}
#endif

#ifndef WITHOUT_FT_Read
int32_t FT_Read(uint64_t handle, void* buffer, uint32_t count, int32_t* bytesRead) {
  HUMILOGGER_FORWARD(FT_Read, handle, buffer, count, bytesRead);
}
#endif

#ifndef WITHOUT_FT_Write
int32_t FT_Write(uint64_t handle, const void* buffer, uint32_t count, int32_t* bytesWritten) {
  HUMILOGGER_FORWARD(FT_Write, handle, buffer, count, bytesWritten);
}
#endif

}  // extern "C"
