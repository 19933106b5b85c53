// The helper program started as a separate process, the way a host application starts it: its own
// temporary folder (TMPDIR), the simulated cable found by the driver's file name through
// LD_LIBRARY_PATH, a sim scenario, and pipes on its standard input, output and error. The process is
// killed and reaped when the object goes, so no test leaves one behind, and it dies with the test
// runner too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_host.h"

namespace e2e {

// The environment variable through which the simulated cable takes its scenario.
inline constexpr const char* kSimScenarioVariable = "HUMILOGGER_SIM";

struct HelperOptions {
  // TMPDIR of the helper, so where it looks for the host's socket.
  std::string temporaryFolder;
  // The sim scenario; empty leaves the variable unset (the sim's default cable and sensor).
  std::string simScenario;
  // Where the driver library is looked for; empty means the build's simulated cable. A folder
  // without the library makes every driver call fail to bind.
  std::string libraryFolder;
  std::vector<std::string> arguments;
  // More variables, set after the ones above (so they can replace them).
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard descriptors (0, 1, 2) that the helper starts with closed, as a careless parent leaves
  // them.
  std::vector<int> closedDescriptors;
};

struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise killed by `signal`
  int code = 0;
  int signal = 0;
  std::string Describe() const;
};

class HelperProcess {
 public:
  explicit HelperProcess(const HelperOptions& options);
  // Kills the process if it still runs and reaps it. When the running test has failed, what the
  // helper wrote to standard output and error and nobody read is printed for the diagnosis.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes `line` and a line end to the helper's standard input.
  void WriteLine(std::string_view line);
  void WriteRaw(std::string_view bytes);
  // Closes the helper's standard input: it sees the end of input.
  void CloseInput();
  // Waits until the helper has read everything written to its standard input; false on time-out.
  bool WaitUntilInputRead(std::chrono::milliseconds timeout = kPatience);

  // Stops reading the helper's standard output and fills the pipe, so that the helper's next print
  // blocks until ReleaseOutput. The filling is line ends: they come as empty lines, ahead of what the
  // helper prints after the hold.
  void HoldOutput();
  void ReleaseOutput();

  // The next line (without its line end) on the helper's standard output or error; nullopt when
  // none came in time or the stream has ended.
  std::optional<std::string> NextOutputLine(std::chrono::milliseconds timeout = kPatience);
  std::optional<std::string> NextErrorLine(std::chrono::milliseconds timeout = kPatience);
  // Everything the helper has written to standard error so far, read or not.
  std::string ErrorText() const;

  // Where the helper's descriptor `fd` leads, as the system shows it; empty when it is closed.
  std::string DescriptorTarget(int fd) const;
  // How many threads the helper runs now, as the system shows them.
  size_t ThreadCount() const;

  // Waits for the process to end and reaps it; nullopt when it still runs after `timeout`.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout = kPatience);
  // Waits for the end after "Quit" and fails the test unless the helper ended with status 0.
  void ExpectExitStatusZero();
  void Kill();

 private:
  // One of the helper's output pipes, drained by its own thread so that the helper never blocks on a
  // full pipe however little a test reads.
  class LineStream {
   public:
    void Start(int fd);
    void Join();
    std::optional<std::string> NextLine(std::chrono::milliseconds timeout);
    std::string Everything() const;
    std::string Unread() const;
    // Hold: the reader stops before its next read. WaitUntilStopped returns once it has (false on
    // time-out), so that nothing is read from then on.
    void Hold();
    bool WaitUntilStopped();
    void Release();

   private:
    void Drain(int fd);

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::string mText;
    size_t mConsumed = 0;
    bool mEnded = false;
    bool mHeld = false;
    bool mStopped = false;
    std::thread mReader;
  };

  pid_t mPid = -1;
  int mPidFd = -1;
  int mInput = -1;
  LineStream mOutput;
  LineStream mError;
  std::optional<ExitStatus> mExit;
};

}  // namespace e2e
