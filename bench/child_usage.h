// The helper's own CPU time, peak memory and context switches, read the one way the system offers
// them for another process: getrusage(RUSAGE_CHILDREN) after it has been reaped. That sum covers every
// child a process has ever reaped, so each measurement runs in a forked child of the benchmark whose
// only child is the one helper it starts; the figures are then that helper's alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace bench {

struct HelperUsage {
  double cpuSeconds = 0.0;  // user and system time
  double peakRssMiB = 0.0;
  // Voluntary and involuntary, over all its threads: each is one time the helper got the processor
  // back, so one wake-up.
  int64_t contextSwitches = 0;
  int64_t result = 0;  // what the body returned
};

// Runs `body` in a forked child. The body starts one helper, ends it and reaps it before it returns
// (a HelperProcess that has returned from WaitForExit). Throws std::runtime_error with the body's own
// message when it threw, or when the child has not finished within `timeout`. Fork only from a
// single-threaded benchmark: the child has just the calling thread.
HelperUsage MeasureHelper(const std::function<int64_t()>& body, std::chrono::seconds timeout);

}  // namespace bench
