/*
 * Sets descriptor flags through fcntl and makes pipes, whose two ends both get their flags before
 * the caller receives and owns them.
 */
#include "framework/system_call.h"

#include <fcntl.h>
#include <unistd.h>

#include "framework/runtime_error.h"

void ConfigureDescriptor(int fd, IoMode mode) {
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
    throw RuntimeError::FromErrno(errno, "Marking descriptor " + std::to_string(fd) + " close-on-exec");
  }
  const int flags = fcntl(fd, F_GETFL);
  const int wanted = mode == IoMode::NonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  // A failed F_GETFL is tested first, so flags derived from -1 are never written; a descriptor
  // already in the wanted mode needs no second call.
  if (flags == -1 || (wanted != flags && fcntl(fd, F_SETFL, wanted) == -1)) {
    throw RuntimeError::FromErrno(errno, "Setting the blocking mode of descriptor " + std::to_string(fd));
  }
}

PipeEnds OpenPipe(IoMode readMode, IoMode writeMode, const std::string& context) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw RuntimeError::FromErrno(errno, context);
  }
  try {
    ConfigureDescriptor(fds[0], readMode);
    ConfigureDescriptor(fds[1], writeMode);
  } catch (...) {
    // Plain ints release nothing on unwinding, so failure on either end closes both here.
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  return {fds[0], fds[1]};
}
