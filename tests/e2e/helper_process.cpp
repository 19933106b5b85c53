/*
 * Runs the helper as a child process with its standard streams on pipes, and lets a test write to
 * it, read its lines and wait for its end. The constructor forks and executes the binary; two
 * reader threads then move its output and errors into text buffers, from which lines are handed
 * out under a mutex. Once the child is reaped its status stays in mExit, which later waits and
 * kills go by. The destructor kills before it joins, because the readers finish only when the
 * pipes' write ends are closed.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

// Reads errno, so it must follow the failed call before anything else can change it.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The test runner's environment with the helper's own variables replacing any it had.
std::vector<std::string> HelperEnvironment(const HelperOptions& options) {
  std::vector<std::pair<std::string, std::string>> own = {
      {"TMPDIR", options.temporaryFolder},
      {"LD_LIBRARY_PATH", options.libraryFolder.empty() ? HUMILOGGER_SIM_FOLDER : options.libraryFolder},
  };
  if (!options.simScenario.empty()) {
    own.emplace_back(kSimScenarioVariable, options.simScenario);
  }
  own.insert(own.end(), options.environment.begin(), options.environment.end());

  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    std::string_view name = variable.substr(0, variable.find('='));
    // Dropped even when no scenario is given, so that one set for the test runner does not reach a
    // helper meant to use the sim's default.
    bool replaced = name == kSimScenarioVariable;
    for (const auto& [ownName, value] : own) {
      replaced = replaced || name == ownName;
    }
    if (!replaced) {
      result.emplace_back(variable);
    }
  }
  for (const auto& [name, value] : own) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// The pointers lead into `texts`, which must outlive them unchanged. execve finds the end of the
// list by the null pointer.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Both ends close on exec; the copies that dup2 makes on 0, 1 and 2 do not. Otherwise the helper
// would hold a write end of its own standard input and never see it end. The ends stay open when
// the object goes.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw SystemError("pipe2");
    }
    read = fds[0];
    write = fds[1];
  }
};

}  // namespace

std::string ExitStatus::Describe() const {
  return exited ? "exit status " + std::to_string(code) : "killed by signal " + std::to_string(signal);
}

HelperProcess::HelperProcess(const HelperOptions& options) {
  // Everything that allocates is built before the fork: in the child, a heap lock held by another
  // thread would never be released.
  std::vector<std::string> arguments = {HUMILOGGER_BINARY};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = HelperEnvironment(options);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);

  Pipe input;
  Pipe output;
  Pipe error;
  pid_t parent = getpid();
  mPid = fork();
  if (mPid < 0) {
    throw SystemError("fork");
  }
  if (mPid == 0) {
    // Only async-signal-safe calls from here on: the test runner has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent and ends here.
    if (getppid() != parent) {
      _exit(127);
    }
    if (dup2(input.read, 0) < 0 || dup2(output.write, 1) < 0 || dup2(error.write, 2) < 0) {
      _exit(127);
    }
    // Comes after dup2, which would open these descriptors again.
    for (const int fd : options.closedDescriptors) {
      close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and buffered output copied
    // from the test runner.
    _exit(127);
  }
  // The child's ends must go from here: a write end left open would keep the readers from seeing
  // the end of the stream.
  close(input.read);
  close(output.write);
  close(error.write);
  mInput = input.write;
  // Called through syscall(): the C library's own declaration of it cannot be linked from C++.
  mPidFd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
  mOutput.Start(output.read);
  mError.Start(error.read);
}

HelperProcess::~HelperProcess() {
  Kill();
  CloseInput();
  // After both joins the texts are complete, so the search below also covers the helper's last
  // words.
  mOutput.Join();
  mError.Join();
  if (mPidFd >= 0) {
    close(mPidFd);
  }
  // The helper ends through _Exit, so a sanitizer cannot turn its reports into an exit status; in the
  // sanitizer builds they show only here.
  const std::string errors = mError.Everything();
  for (const char* report :
       {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "ERROR: LeakSanitizer"}) {
    if (errors.find(report) != std::string::npos) {
      ADD_FAILURE() << "the helper's standard error holds a sanitizer report (" << report << ")";
      break;
    }
  }
  if (::testing::Test::HasFailure()) {
    std::cerr << "--- helper " << mPid << " (" << (mExit ? mExit->Describe() : "running") << ")\n"
              << "--- unread standard output:\n"
              << mOutput.Unread() << "--- standard error:\n"
              << mError.Everything() << "---\n";
  }
}

void HelperProcess::WriteLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  WriteRaw(text);
}

void HelperProcess::WriteRaw(std::string_view bytes) {
  if (mInput < 0) {
    throw std::runtime_error("HelperProcess::WriteRaw after CloseInput");
  }
  // One write may take only part of the bytes; the rest goes out in the next pass.
  while (!bytes.empty()) {
    ssize_t written = write(mInput, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("write to the helper's standard input");
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void HelperProcess::CloseInput() {
  if (mInput >= 0) {
    close(mInput);
    // Makes a second call, such as the destructor's, do nothing instead of closing a number that
    // may be in use again.
    mInput = -1;
  }
}

bool HelperProcess::WaitUntilInputRead(std::chrono::milliseconds timeout) {
  // A pipe counts the bytes waiting in it at either end.
  return WaitUntilAllRead(mInput, FIONREAD, timeout);
}

void HelperProcess::HoldOutput() {
  // A second way into the pipe on the helper's standard output, to fill it from here.
  const std::string path = "/proc/" + std::to_string(mPid) + "/fd/1";
  // Opening through /proc gives a separate open file description, so O_NONBLOCK holds for this
  // descriptor only and the helper's own prints still block.
  const int pipe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (pipe < 0) {
    throw SystemError("open " + path);
  }
  const auto fill = [pipe] {
    const std::string lineEnds(4096, '\n');
    // A full pipe ends the loop: the write then fails with EAGAIN.
    while (write(pipe, lineEnds.data(), lineEnds.size()) > 0 || errno == EINTR) {
    }
  };
  mOutput.Hold();
  // The reader may be inside a read, which the filling then ends: it stops after that read, and the
  // pipe is filled once more.
  fill();
  const bool stopped = mOutput.WaitUntilStopped();
  fill();
  // Closed before the throw below: left open, it would keep the reader from seeing the end of the
  // stream even with the helper gone.
  close(pipe);
  if (!stopped) {
    throw std::runtime_error("the reader of the helper's standard output did not stop");
  }
}

void HelperProcess::ReleaseOutput() {
  mOutput.Release();
}

std::optional<std::string> HelperProcess::NextOutputLine(std::chrono::milliseconds timeout) {
  return mOutput.NextLine(timeout);
}

std::optional<std::string> HelperProcess::NextErrorLine(std::chrono::milliseconds timeout) {
  return mError.NextLine(timeout);
}

std::string HelperProcess::ErrorText() const {
  return mError.Everything();
}

std::string HelperProcess::DescriptorTarget(int fd) const {
  const std::string link = "/proc/" + std::to_string(mPid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminating null, so its result bounds the text. Any failure gives an empty
  // string, as a closed descriptor does.
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

size_t HelperProcess::ThreadCount() const {
  const std::filesystem::path tasks = "/proc/" + std::to_string(mPid) + "/task";
  std::error_code error;
  size_t count = 0;
  // The helper may end during the count. With the error_code forms that stops the loop at the
  // count so far instead of throwing.
  for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
       task.increment(error)) {
    ++count;
  }
  return count;
}

void HelperProcess::ExpectExitStatusZero() {
  const std::optional<ExitStatus> status = WaitForExit();
  // Leaves this function only, not the calling test; it keeps the next line from reading an empty
  // status.
  ASSERT_TRUE(status) << "still running after Quit";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
}

std::optional<ExitStatus> HelperProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so later calls answer from the kept status.
  if (mExit) {
    return mExit;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so a zero timeout still looks once and an end during
    // the last poll is still found.
    pid_t reaped = waitpid(mPid, &status, WNOHANG);
    if (reaped == mPid) {
      ExitStatus result;
      result.exited = WIFEXITED(status);
      result.code = result.exited ? WEXITSTATUS(status) : 0;
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      mExit = result;
      return mExit;
    }
    if (reaped < 0 && errno != EINTR) {
      throw SystemError("waitpid");
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    // The pid file descriptor becomes readable when the process ends; without one, look again soon.
    pollfd entry{mPidFd, POLLIN, 0};
    // With 250 ms left this is 250 with the descriptor and 10 without. The hour that Kill passes,
    // 3600000 ms, fits an int.
    int waitMs = mPidFd >= 0 ? static_cast<int>(left.count()) : std::min(static_cast<int>(left.count()), 10);
    poll(mPidFd >= 0 ? &entry : nullptr, mPidFd >= 0 ? 1 : 0, waitMs);
  }
}

void HelperProcess::Kill() {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (mPid > 0 && !mExit) {
    kill(mPid, SIGKILL);
    WaitForExit(std::chrono::hours(1));
  }
}

void HelperProcess::LineStream::Start(int fd) {
  mReader = std::thread([this, fd] { Drain(fd); });
}

void HelperProcess::LineStream::Join() {
  // A reader still held would never reach the end of the stream, and the join would hang.
  Release();
  if (mReader.joinable()) {
    mReader.join();
  }
}

void HelperProcess::LineStream::Drain(int fd) {
  char chunk[4096];
  for (;;) {
    {
      // Each pass starts at this gate. Under a hold, mStopped wakes WaitUntilStopped and the
      // thread stays here until Release; without one, the wait returns at once.
      std::unique_lock lock(mMutex);
      mStopped = mHeld;
      mChanged.notify_all();
      mChanged.wait(lock, [this] { return !mHeld; });
      mStopped = false;
    }
    // Read without the lock, so that the other methods can run while it blocks.
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    std::lock_guard lock(mMutex);
    // The end of the stream and a failed read are treated alike; the notification spares NextLine
    // the rest of its timeout.
    if (got <= 0) {
      mEnded = true;
      mChanged.notify_all();
      break;
    }
    mText.append(chunk, static_cast<size_t>(got));
    mChanged.notify_all();
  }
  // The reader thread owns the descriptor it was started with.
  close(fd);
}

std::optional<std::string> HelperProcess::LineStream::NextLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mMutex);
  size_t end = std::string::npos;
  // Lines already buffered still come out after the stream has ended; then the answer is nullopt
  // without waiting. A last piece without a line end stays in Unread.
  bool arrived = mChanged.wait_for(lock, timeout, [&] {
    end = mText.find('\n', mConsumed);
    return end != std::string::npos || mEnded;
  });
  if (!arrived || end == std::string::npos) {
    return std::nullopt;
  }
  // With "ab\ncd" and mConsumed 0, `end` is 2: the line is "ab" and mConsumed becomes 3, the start
  // of "cd". mText keeps it all for Everything.
  std::string line = mText.substr(mConsumed, end - mConsumed);
  mConsumed = end + 1;
  return line;
}

// Only sets the mark: a read under way still finishes and adds its bytes, so WaitUntilStopped must
// follow.
void HelperProcess::LineStream::Hold() {
  std::lock_guard lock(mMutex);
  mHeld = true;
}

bool HelperProcess::LineStream::WaitUntilStopped() {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, kPatience, [this] { return mStopped; });
}

void HelperProcess::LineStream::Release() {
  std::lock_guard lock(mMutex);
  mHeld = false;
  mChanged.notify_all();
}

std::string HelperProcess::LineStream::Everything() const {
  std::lock_guard lock(mMutex);
  return mText;
}

std::string HelperProcess::LineStream::Unread() const {
  std::lock_guard lock(mMutex);
  return mText.substr(mConsumed);
}

}  // namespace e2e
