// The framework's small wrappers around system calls: the one place where calls are retried after a
// signal interrupted them, and the one place where descriptors get their flags.
#pragma once

#include <cerrno>
#include <string>

// Calls `call` again for as long as it fails with EINTR; returns its first other result.
template <class Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

enum class IoMode { Blocking, NonBlocking };

// Marks `fd` close-on-exec, so that no child process inherits it, and gives it `mode`. Throws
// RuntimeError when the system refuses.
void ConfigureDescriptor(int fd, IoMode mode);

struct PipeEnds {
  int read;
  int write;
};

// A new pipe, both ends close-on-exec and in the modes given. Throws RuntimeError, naming `context`
// when the pipe itself cannot be made, and leaves nothing open.
PipeEnds OpenPipe(IoMode readMode, IoMode writeMode, const std::string& context);
