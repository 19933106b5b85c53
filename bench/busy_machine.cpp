#include "busy_machine.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// Work between looks at the clock: small against a time slice, large against reading the clock.
constexpr int kSpinsPerClockCheck = 100000;

// Only what is safe in the child of a process that may have threads: no locks, no allocation.
[[noreturn]] void Spin(pid_t parent, std::chrono::steady_clock::time_point end) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone before the death signal was armed.
  if (getppid() != parent) {
    _exit(0);
  }
  volatile uint64_t work = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < kSpinsPerClockCheck; ++i) {
      work = work + 1;
    }
  }
  _exit(0);
}

}  // namespace

BusyMachine::BusyMachine(size_t processes, std::chrono::seconds bound) {
  const pid_t parent = getpid();
  const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + bound;
  for (size_t i = 0; i < processes; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      Spin(parent, end);
    }
    if (child < 0) {
      const std::string error = std::strerror(errno);
      KillAll();
      throw std::runtime_error("fork of a busy process: " + error);
    }
    mChildren.push_back(child);
  }
}

BusyMachine::~BusyMachine() {
  KillAll();
}

size_t BusyMachine::Cores() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

void BusyMachine::KillAll() {
  for (const pid_t child : mChildren) {
    kill(child, SIGKILL);
  }
  for (const pid_t child : mChildren) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  mChildren.clear();
}

}  // namespace bench
