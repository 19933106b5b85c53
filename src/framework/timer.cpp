#include "framework/timer.h"

#include <algorithm>

#include "framework/clock.h"
#include "framework/event_loop.h"

Timer::Timer() : mId(EventLoop::Main().AddTimer([this] { Fire(); })) {}

Timer::~Timer() {
  EventLoop::Main().RemoveTimer(mId);
}

void Timer::SetAction(std::function<void()> action) {
  mAction = std::move(action);
}

void Timer::SetPeriod(int64_t periodMs) {
  mPeriodMs = std::clamp(periodMs, kMinimumPeriodMs, kMaximumPeriodMs);
  // Inside the action the countdown starts when the action ends, which is later than now.
  if (mMode != RunMode::Off && !mInAction) {
    Rearm();
  }
}

void Timer::SetMode(RunMode mode) {
  mMode = mode;
  if (mode == RunMode::Off) {
    EventLoop::Main().DisarmTimer(mId);
  } else if (!mInAction) {
    Rearm();
  }
}

void Timer::Rearm() {
  EventLoop::Main().ArmTimer(mId, Microseconds() + mPeriodMs * 1000);
}

void Timer::Fire() {
  if (mMode == RunMode::Off) {
    return;
  }
  if (mMode == RunMode::Once) {
    mMode = RunMode::Off;
  }
  // Counting the next period from the action's end, never from the missed deadline, is what keeps a
  // slow action or a long pause from causing a burst of catch-up firings. Also when the action throws.
  struct AfterAction {
    Timer& timer;
    ~AfterAction() {
      timer.mInAction = false;
      if (timer.mMode != RunMode::Off) {
        timer.Rearm();
      }
    }
  } afterAction{*this};
  mInAction = true;
  if (mAction) {
    // A copy, so that the action may replace itself while it runs.
    const auto action = mAction;
    action();
  }
}
