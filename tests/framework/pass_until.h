// Runs event-loop passes until `done` holds or a generous watchdog expires; false on expiry.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/clock.h"
#include "framework/event_loop.h"

inline bool PassUntil(const std::function<bool()>& done, int64_t watchdogMs = 10000) {
  const int64_t deadline = Microseconds() + watchdogMs * 1000;
  while (!done()) {
    if (Microseconds() > deadline) {
      return false;
    }
    EventLoop::Main().Pass(5);
  }
  return true;
}
