// The console application host: the program's application object derives from it. The framework
// makes one, raises its run event on the main thread and ends the process with the result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConsoleApplication {
 public:
  virtual ~ConsoleApplication() = default;

  // One event-loop pass with a limit in milliseconds (see EventLoop::Pass).
  static void DoEvents(int64_t limitMs);
  // Blocks the calling thread.
  static void SleepCurrentThread(int64_t milliseconds);
  // A yield point; returns at once, as Thread::YieldNow does.
  static void YieldToNextThread();

  // The run event; its result is the process's exit status.
  virtual int64_t Event_Run(const std::vector<std::string>& args) = 0;

  // The application's version data, set by the application object at start-up. The framework itself
  // does not read it.
  int64_t MajorVersion = 0;
  int64_t MinorVersion = 0;
  int64_t BugVersion = 0;
  int64_t StageCode = 0;
  int64_t NonReleaseVersion = 0;
  std::string LongVersion;
  std::string ShortVersion;
  std::string PackageInfo;
};

// The process entry: makes the main thread's loop, runs `app`'s run event and ends the process with
// its result. The process ends without waiting for, or destroying, threads that are still running.
[[noreturn]] void RunConsoleApplication(std::unique_ptr<ConsoleApplication> app, int argc, char** argv);
