#include "framework/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "framework/event_loop.h"
#include "framework/runtime_error.h"
#include "framework/system_call.h"

extern char** environ;

namespace {

constexpr size_t kReadChunkBytes = 4096;
// What a shell reports for a child that a signal ended.
constexpr int kSignalExitBase = 128;

}  // namespace

struct ChildProcess::State {
  std::mutex mutex;
  pid_t pid = -1;
  // Set once the child has been reaped; until then its process id cannot be reused, which is what
  // makes Close's kill safe.
  bool exited = false;
  int exitCode = -1;
  int outputFd = -1;
  DescriptorWatch watch;
  std::string output;
  // Counts runs; the completion of a run that was closed is dropped.
  uint64_t generation = 0;

  void StopWatchingLocked() {
    watch.Reset();
    if (outputFd >= 0) {
      close(outputFd);
      outputFd = -1;
    }
  }

  // Takes what the pipe holds now; true when something came.
  bool ReadOutputLocked() {
    bool got = false;
    while (outputFd >= 0) {
      char chunk[kReadChunkBytes];
      const ssize_t count = RetryOnInterrupt([&] { return read(outputFd, chunk, sizeof chunk); });
      if (count > 0) {
        output.append(chunk, static_cast<size_t>(count));
        got = true;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        // The end of output (or a broken pipe, which ends it just the same).
        StopWatchingLocked();
      }
    }
    return got;
  }

  // Blocks on its own thread until the child ends, then reaps it and tells the main thread.
  static void AwaitExit(std::shared_ptr<State> state, pid_t pid, uint64_t runGeneration,
                        WeakPtr<ChildProcess> process) {
    siginfo_t info{};
    RetryOnInterrupt([&] { return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      int status = 0;
      if (RetryOnInterrupt([&] { return waitpid(pid, &status, 0); }) == pid) {
        state->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalExitBase + WTERMSIG(status);
      }
      state->exited = true;
    }
    EventLoop::Main().CallLater([process = std::move(process), runGeneration] {
      if (ChildProcess* alive = process.Get()) {
        alive->OnExited(runGeneration);
      }
    });
  }
};

ChildProcess::ChildProcess() : mState(std::make_shared<State>()) {}

ChildProcess::~ChildProcess() {
  Close();
}

void ChildProcess::OnOutput() {
  bool got;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    got = mState->ReadOutputLocked();
  }
  if (got) {
    DataAvailable(*this);
  }
}

void ChildProcess::OnExited(uint64_t exitedGeneration) {
  bool got;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (exitedGeneration != mState->generation) {
      return;
    }
    got = mState->ReadOutputLocked();
  }
  // The data handler may close the process, or destroy it.
  const WeakPtr<ChildProcess> self = MakeWeakPtr();
  if (got) {
    DataAvailable(*this);
    if (!self) {
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (exitedGeneration != mState->generation) {
      return;
    }
  }
  Completed(*this);
}

void ChildProcess::Execute(const std::string& command) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  if (mState->pid > 0 && !mState->exited) {
    throw RuntimeError(EBUSY, "A child process is already running");
  }
  mState->StopWatchingLocked();
  // The write end is the child's standard output and error, which it expects to block.
  const PipeEnds output = OpenPipe(IoMode::NonBlocking, IoMode::Blocking, "Starting " + command);

  // Its own standard input is empty: the program's belongs to the console reader.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write, STDERR_FILENO);
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string text = command;
  char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output.write);
  if (error != 0) {
    close(output.read);
    throw RuntimeError::FromErrno(error, "Starting " + command);
  }

  const uint64_t generation = ++mState->generation;
  mState->pid = pid;
  mState->exited = false;
  mState->exitCode = -1;
  mState->output.clear();
  mState->outputFd = output.read;
  mState->watch = EventLoop::Main().Watch(output.read, POLLIN, [process = MakeWeakPtr()](short) {
    if (ChildProcess* alive = process.Get()) {
      alive->OnOutput();
    }
  });
  try {
    std::thread(&State::AwaitExit, mState, pid, generation, MakeWeakPtr()).detach();
  } catch (const std::system_error& failure) {
    // Without a waiter the child could never be reaped; end it now rather than leave a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    mState->exited = true;
    mState->StopWatchingLocked();
    throw RuntimeError(failure.code().value(), "Starting " + command + ": " + failure.what());
  }
}

bool ChildProcess::IsRunning() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->pid > 0 && !mState->exited;
}

std::string ChildProcess::ReadAll() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->ReadOutputLocked();
  std::string all = std::move(mState->output);
  mState->output.clear();
  return all;
}

void ChildProcess::Close() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  ++mState->generation;
  if (mState->pid > 0 && !mState->exited) {
    kill(mState->pid, SIGKILL);
  }
  mState->StopWatchingLocked();
  mState->output.clear();
}

int ChildProcess::ExitCode() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->exited ? mState->exitCode : -1;
}
