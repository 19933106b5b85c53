// A wait for the other end of a pipe or socket to have taken everything written to it, so that what a
// test writes next arrives apart from it.
#pragma once

#include <chrono>

namespace test_support {

// Waits until the other end of `fd` has read everything written to it: the ioctl `unreadRequest` on
// `fd` counts what it has not read yet. False on time-out, or when the count cannot be asked.
bool WaitUntilAllRead(int fd, unsigned long unreadRequest, std::chrono::milliseconds timeout);

}  // namespace test_support
