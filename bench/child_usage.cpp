/*
 * Runs a measurement body in a forked child and carries the resource usage of that child's own
 * reaped children back over a pipe. MeasureHelper forks and waits; RunChild runs the body, reads
 * the usage and writes one Report, which the parent turns into a HelperUsage or an exception. The
 * child is reaped before the parent returns or throws for a missing or failed report.
 */
#include "child_usage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// What the child sends back through its pipe; small enough for one atomic write.
struct Report {
  // Stays false when the body threw; `error` then holds the message, cut to 511 characters.
  bool finished = false;
  double cpuSeconds = 0.0;
  int64_t peakRssKiB = 0;
  int64_t contextSwitches = 0;
  int64_t result = 0;
  char error[512] = {};
};

constexpr double kKiBPerMiB = 1024.0;

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

[[noreturn]] void RunChild(const std::function<int64_t()>& body, int reportFd) {
  Report report;
  try {
    report.result = body();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    report.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    report.peakRssKiB = usage.ru_maxrss;  // kilobytes on Linux
    report.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    report.finished = true;
  } catch (const std::exception& error) {
    std::snprintf(report.error, sizeof report.error, "%s", error.what());
  }
  [[maybe_unused]] const ssize_t written = write(reportFd, &report, sizeof report);
  // Without the parent's exit handlers and stdio buffers, which belong to the parent.
  _exit(0);
}

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

HelperUsage MeasureHelper(const std::function<int64_t()>& body, std::chrono::seconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw SystemError("pipe2");
  }
  // Text still buffered here would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    throw SystemError("fork");
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(body, fds[1]);
  }
  // With the parent's write end left open, a child that died without reporting would give no end
  // of file, and poll would sit out the whole timeout.
  close(fds[1]);

  Report report;
  pollfd watch{fds[0], POLLIN, 0};
  const int timeoutMs = static_cast<int>(std::chrono::milliseconds(timeout).count());
  int ready;
  do {
    ready = poll(&watch, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // End of file also makes poll return 1, but read then gives 0, so a silent death counts as not
  // received.
  const bool received = ready > 0 && read(fds[0], &report, sizeof report) == sizeof report;
  close(fds[0]);
  if (!received) {
    // A hung child must be killed first, or the waitpid below would block on it.
    kill(child, SIGKILL);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!received) {
    throw std::runtime_error(ready > 0 ? "the measured run ended without a report"
                                       : "the measured run did not finish within " +
                                             std::to_string(timeout.count()) + " s");
  }
  if (!report.finished) {
    throw std::runtime_error(report.error);
  }
  return {report.cpuSeconds, static_cast<double>(report.peakRssKiB) / kKiBPerMiB, report.contextSwitches,
          report.result};
}

}  // namespace bench
