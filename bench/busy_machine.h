// A machine with every core busy, for the figures that must hold under load: one forked child per
// core that spins on the processor. No child outlives the benchmark: each ends by itself after a bound,
// dies with the benchmark's main thread, and is killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

class BusyMachine {
 public:
  // Starts `processes` spinning children, each ending by itself after `bound`. Throws
  // std::runtime_error, with none of them left running, when one cannot be started.
  BusyMachine(size_t processes, std::chrono::seconds bound);
  ~BusyMachine();
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

  // One for each processor the system has online.
  static size_t Cores();

 private:
  void KillAll();

  std::vector<pid_t> mChildren;
};

}  // namespace bench
