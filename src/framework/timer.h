// A timer whose action runs on the main thread inside an event-loop pass. Owned by its user and
// cancelled when destroyed. A repeating timer fires one period after the later of its action's end
// and the last change of its period, and never in bursts to catch up. Its action never runs inside
// itself. Main thread only, or a worker thread while it holds the event loop's dispatch lock (a
// console command), which keeps it clear of the action.
#pragma once

#include <cstdint>
#include <functional>

enum class RunMode { Off, Once, Repeating };

class Timer {
 public:
  // The limits of the period; a period outside them is clamped and Period() reports the clamp.
  static constexpr int64_t kMinimumPeriodMs = 1;
  static constexpr int64_t kMaximumPeriodMs = INT32_MAX;

  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetAction(std::function<void()> action);

  int64_t Period() const { return mPeriodMs; }
  void SetPeriod(int64_t periodMs);

  RunMode Mode() const { return mMode; }
  // Once fires one period from now and then turns Off; Repeating fires every period.
  void SetMode(RunMode mode);

 private:
  void Rearm();
  void Fire();

  uint64_t mId;
  std::function<void()> mAction;
  int64_t mPeriodMs = 1000;
  RunMode mMode = RunMode::Off;
  bool mInAction = false;
};
