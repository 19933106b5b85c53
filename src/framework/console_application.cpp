#include "framework/console_application.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/console.h"
#include "framework/event_loop.h"
#include "framework/pause_accounting.h"
#include "framework/thread.h"

namespace {

// An error that leaves the run event is a fault, not the program's own result.
constexpr int kUnhandledErrorStatus = 1;

// A standard descriptor that whoever started us left closed would be taken by the first descriptor
// the program opens (the event loop's wake-up pipe): the console would then read the program's own
// wake-ups as commands, or print replies into that pipe. /dev/null holds each place instead.
void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Takes the lowest free number, this one, since those below it are open by now. Should even
      // this fail there is nowhere to say so, and the place stays free as before.
      static_cast<void>(open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    }
  }
}

}  // namespace

void ConsoleApplication::DoEvents(int64_t limitMs) {
  EventLoop::Main().Pass(limitMs);
}

void ConsoleApplication::SleepCurrentThread(int64_t milliseconds) {
  CountPause(std::max<int64_t>(milliseconds, 0) * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ConsoleApplication::YieldToNextThread() {
  Thread::YieldNow();
}

void RunConsoleApplication(std::unique_ptr<ConsoleApplication> app, int argc, char** argv) {
  HoldClosedStandardDescriptors();
  EventLoop::Main();
  const std::vector<std::string> args(argv, argv + argc);
  int status = kUnhandledErrorStatus;
  try {
    status = static_cast<int>(app->Event_Run(args));
  } catch (...) {
    Console::ReportCurrentException();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Neither exit() nor returning from main: those would run static destructors and stdio clean-up
  // under threads that may still be blocked in a read of standard input or in a pause, which could
  // then hang the exit or crash it.
  std::_Exit(status);
}
