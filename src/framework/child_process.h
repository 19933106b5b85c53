// A child process running a shell command, its output delivered on the main thread in passes. Made,
// used and destroyed on the main thread; a handler may destroy it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "event.h"
#include "weakable.h"

class ChildProcess : public Weakable<ChildProcess> {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Main thread. Starts `/bin/sh -c command` with its standard output and error captured.
  // Throws RuntimeError when it cannot be started.
  void Execute(const std::string& command);
  bool IsRunning() const;
  // Everything the child has written so far and not yet read.
  std::string ReadAll();
  // Ends the child (if still running) and releases it.
  void Close();
  // The child's exit status once it has completed; -1 before.
  int ExitCode() const;

  Event<void(ChildProcess&)> DataAvailable;
  Event<void(ChildProcess&)> Completed;

 private:
  struct State;

  void OnOutput();
  void OnExited(uint64_t exitedGeneration);

  // Shared with the thread that waits for the child to end.
  std::shared_ptr<State> mState;
};
