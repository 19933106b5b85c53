/*
 * Checks the descriptor helpers against the flags the kernel itself reports through fcntl. Pipes
 * are opened in different modes, inspected and closed, and a descriptor that cannot exist shows
 * how failure is reported.
 */
#include "framework/system_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "framework/runtime_error.h"

namespace {

bool IsNonBlocking(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// Close-on-exec belongs to the descriptor (F_GETFD), whereas O_NONBLOCK is a status flag of the
// open file (F_GETFL).
bool IsCloseOnExec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(SystemCall, PipeEndsAreCloseOnExecAndInTheModesAsked) {
  const struct {
    IoMode read;
    // The second case gives the two ends different modes, so applying them to the wrong ends would
    // show.
    IoMode write;
  } cases[] = {{IoMode::NonBlocking, IoMode::NonBlocking}, {IoMode::NonBlocking, IoMode::Blocking}};
  for (const auto& c : cases) {
    const PipeEnds ends = OpenPipe(c.read, c.write, "Testing");
    EXPECT_TRUE(IsCloseOnExec(ends.read));
    EXPECT_TRUE(IsCloseOnExec(ends.write));
    EXPECT_EQ(IsNonBlocking(ends.read), c.read == IoMode::NonBlocking);
    EXPECT_EQ(IsNonBlocking(ends.write), c.write == IoMode::NonBlocking);
    // And back: a descriptor made non-blocking can be made blocking again.
    ConfigureDescriptor(ends.read, IoMode::Blocking);
    EXPECT_FALSE(IsNonBlocking(ends.read));
    close(ends.read);
    close(ends.write);
  }
}

TEST(SystemCall, ADescriptorThatCannotBeConfiguredThrowsTheSystemsError) {
  try {
    ConfigureDescriptor(-1, IoMode::NonBlocking);
    FAIL() << "no error raised";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.ErrorNumber(), EBADF);
    EXPECT_FALSE(error.Message().empty());
  }
}

}  // namespace
