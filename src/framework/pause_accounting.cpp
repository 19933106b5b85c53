/*
 * One atomic total takes additions from concurrent threads without a lock.
 */
#include "framework/pause_accounting.h"

#include <atomic>

namespace {

std::atomic<int64_t> requestedPauseMicroseconds{0};

}  // namespace

void CountPause([[maybe_unused]] int64_t microseconds) {
#ifdef HUMILOGGER_PAUSE_ACCOUNTING
  // Relaxed order suffices: no other data is published through the sum.
  requestedPauseMicroseconds.fetch_add(microseconds, std::memory_order_relaxed);
#endif
}

int64_t RequestedPauseMicroseconds() {
  return requestedPauseMicroseconds.load(std::memory_order_relaxed);
}
