// The driver functions that the simulated cable exports, with the argument types the program passes:
// integer constants travel as 32-bit values and handles as 64-bit values. Tests of the cable itself call
// them directly; the program binds them by name at run time.
#pragma once

#include <cstdint>

#define FTDISIM_EXPORT __attribute__((visibility("default")))

extern "C" {

FTDISIM_EXPORT int32_t FT_CreateDeviceInfoList(uint32_t* deviceCount);
// `entryCount` holds on entry the number of 104-byte entries `entries` has room for and receives the
// number of devices in the list, which can be larger; no more entries than there is room for are copied.
FTDISIM_EXPORT int32_t FT_GetDeviceInfoList(void* entries, uint32_t* entryCount);
FTDISIM_EXPORT int32_t FT_Open(int32_t deviceIndex, uint64_t* handle);
FTDISIM_EXPORT int32_t FT_OpenEx(const char* argument, uint32_t flags, uint64_t* handle);
FTDISIM_EXPORT int32_t FT_Close(uint64_t handle);
FTDISIM_EXPORT int32_t FT_ResetDevice(uint64_t handle);
FTDISIM_EXPORT int32_t FT_SetUSBParameters(uint64_t handle, uint32_t inTransferSize,
                                           uint32_t outTransferSize);
FTDISIM_EXPORT int32_t FT_SetChars(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled,
                                   uint32_t errorChar, uint32_t errorCharEnabled);
FTDISIM_EXPORT int32_t FT_SetTimeouts(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
FTDISIM_EXPORT int32_t FT_SetLatencyTimer(uint64_t handle, uint32_t latencyMs);
FTDISIM_EXPORT int32_t FT_SetBitMode(uint64_t handle, uint32_t mask, uint32_t mode);
FTDISIM_EXPORT int32_t FT_GetQueueStatus(uint64_t handle, int32_t* bytesWaiting);
FTDISIM_EXPORT int32_t FT_Read(uint64_t handle, void* buffer, uint32_t count, int32_t* bytesRead);
FTDISIM_EXPORT int32_t FT_Write(uint64_t handle, const void* buffer, uint32_t count, int32_t* bytesWritten);

}  // extern "C"
