/*
 * Asks for the unread count about once a millisecond until it is zero, the request fails or time
 * runs out.
 */
#include "support/wait_until_all_read.h"

#include <poll.h>
#include <sys/ioctl.h>

namespace test_support {

bool WaitUntilAllRead(int fd, unsigned long unreadRequest, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int unread = 0;
    if (fd < 0 || ioctl(fd, unreadRequest, &unread) != 0) {
      return false;
    }
    if (unread == 0) {
      return true;
    }
    // Checked after the count, so even a zero timeout asks once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    poll(nullptr, 0, 1);
  }
}

}  // namespace test_support
