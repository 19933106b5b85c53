// The one place where the framework's system calls are retried after a signal interrupted them.
#pragma once

#include <cerrno>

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
