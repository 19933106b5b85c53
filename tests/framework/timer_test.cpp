/*
 * Checks a Timer whose action fires from event-loop passes: the limits of its period, single and
 * repeating runs, cancelling, and the moment from which the next period counts. The tests run the
 * passes themselves, using PassUntil to wait for a firing and a plain Pass to show that no further
 * one comes. Actions run on the thread making the passes, so most counters are plain variables.
 */
#include "framework/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/clock.h"
#include "framework/runtime_error.h"
#include "pass_until.h"

namespace {

TEST(Timer, ClampsThePeriodAndReportsTheClamp) {
  Timer timer;
  EXPECT_EQ(timer.Period(), 1000);
  EXPECT_EQ(timer.Mode(), RunMode::Off);
  struct Case {
    int64_t requested;
    int64_t reported;
  };
  // Out-of-range requests are moved to the nearer limit, not refused. The rows fix those limits at
  // 1 and 2147483647 ms, the latter about 24.8 days. The last row widens before adding, since
  // INT32_MAX + 1 would overflow an int.
  const Case cases[] = {
      {100, 100},
      {0, Timer::kMinimumPeriodMs},
      {-5, Timer::kMinimumPeriodMs},
      {INT64_MAX, Timer::kMaximumPeriodMs},
      {INT64_MIN, 1},
      {30000, 30000},
      {int64_t{INT32_MAX} + 1, INT32_MAX},
  };
  for (const Case& c : cases) {
    timer.SetPeriod(c.requested);
    EXPECT_EQ(timer.Period(), c.reported) << "requested " << c.requested;
  }
}

TEST(Timer, OnceFiresOneTimeAndTurnsOff) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] { ++fired; });
  timer.SetPeriod(5);
  timer.SetMode(RunMode::Once);
  ASSERT_TRUE(PassUntil([&] { return fired > 0; }));
  // The timer turns itself off on firing; the pass below would reveal a second shot.
  EXPECT_EQ(timer.Mode(), RunMode::Off);
  EventLoop::Main().Pass(30);
  EXPECT_EQ(fired, 1);
}

TEST(Timer, RepeatingFiresUntilSwitchedOffInsideItsAction) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] {
    if (++fired == 3) {
      // Switching off inside the action must win over the re-arming that a repeating timer does
      // after it.
      timer.SetMode(RunMode::Off);
    }
  });
  timer.SetPeriod(2);
  timer.SetMode(RunMode::Repeating);
  ASSERT_TRUE(PassUntil([&] { return fired >= 3; }));
  EventLoop::Main().Pass(30);
  EXPECT_EQ(fired, 3);
}

TEST(Timer, OffBeforeTheDeadlineAndDestructionCancel) {
  int fired = 0;
  Timer stopped;
  stopped.SetAction([&] { ++fired; });
  stopped.SetPeriod(1);
  stopped.SetMode(RunMode::Repeating);
  // No pass has run since the timer was switched on, so the action has had no chance to fire.
  stopped.SetMode(RunMode::Off);
  {
    Timer destroyed;
    destroyed.SetAction([&] { ++fired; });
    destroyed.SetPeriod(1);
    destroyed.SetMode(RunMode::Once);
  }
  // Both timers were armed with 1 ms, so a countdown that survived would fire here.
  EventLoop::Main().Pass(30);
  EXPECT_EQ(fired, 0);
}

TEST(Timer, PeriodChangeCountsFromTheChange) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] { ++fired; });
  timer.SetPeriod(Timer::kMaximumPeriodMs);
  timer.SetMode(RunMode::Repeating);
  EventLoop::Main().Pass(10);
  EXPECT_EQ(fired, 0);
  // Were the old countdown kept, this would take weeks.
  timer.SetPeriod(5);
  EXPECT_TRUE(PassUntil([&] { return fired > 0; }));
}

TEST(Timer, ChangeInsideTheActionCountsFromTheActionsEnd) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] {
    ++fired;
    timer.SetPeriod(Timer::kMaximumPeriodMs);
    // The later change wins: were the maximum set just before still in force, the second firing
    // would not come before the watchdog expires.
    timer.SetPeriod(1);
    // Still inside the action: a pass here must not fire it again, however short the period.
    EventLoop::Main().Pass(20);
    // The first firing leaves the timer on with 1 ms, the second ends the run, so a firing from
    // the nested pass would upset the count.
    if (fired == 2) {
      timer.SetMode(RunMode::Off);
    }
  });
  timer.SetPeriod(1);
  timer.SetMode(RunMode::Repeating);
  ASSERT_TRUE(PassUntil([&] { return fired == 2; }));
  EventLoop::Main().Pass(20);
  EXPECT_EQ(fired, 2);
}

TEST(Timer, RepeatingFiresOnePeriodAfterALongActionEnds) {
  // As the update timer after a read error: a 100 ms period and a scan that takes most of it.
  constexpr int64_t kPeriodMs = 100;
  constexpr auto kActionTime = std::chrono::milliseconds(80);
  Timer timer;
  std::vector<int64_t> starts;
  int64_t firstEnd = 0;
  timer.SetAction([&] {
    starts.push_back(Microseconds());
    if (starts.size() == 1) {
      std::this_thread::sleep_for(kActionTime);
      firstEnd = Microseconds();
    } else {
      // Stopping at the second firing keeps exactly two start times for the comparison.
      timer.SetMode(RunMode::Off);
    }
  });
  timer.SetPeriod(kPeriodMs);
  timer.SetMode(RunMode::Repeating);
  ASSERT_TRUE(PassUntil([&] { return starts.size() == 2; }));
  // Only a lower bound: a busy machine fires later, never sooner.
  EXPECT_GE(starts[1] - firstEnd, kPeriodMs * 1000) << "microseconds from the action's end to the next";
}

TEST(Timer, WorkerHoldingTheDispatchLockMayChangeIt) {
  // As a console command does it on the input thread while the main thread runs its passes.
  Timer timer;
  int fired = 0;
  timer.SetAction([&] { ++fired; });
  // With the longest period in force, firings within the watchdog's time can come only from the
  // worker's change.
  timer.SetPeriod(Timer::kMaximumPeriodMs);
  timer.SetMode(RunMode::Repeating);
  std::atomic<bool> changed{false};
  std::thread command([&] {
    std::lock_guard<std::recursive_mutex> lock(EventLoop::Main().DispatchLock());
    timer.SetPeriod(5);
    changed = true;
  });
  // An expectation, not an assertion: returning before the join would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_TRUE(PassUntil([&] { return changed && fired >= 2; }));
  command.join();
}

TEST(Timer, NeverFiresInBurstsToCatchUp) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] { ++fired; });
  timer.SetPeriod(200);
  timer.SetMode(RunMode::Repeating);
  // The main thread is busy for ten periods; afterwards the timer fires once, then waits a period.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Short against the 200 ms period, so the next regular firing is not yet due and a second one
  // could only be catching up.
  EventLoop::Main().Pass(50);
  EXPECT_EQ(fired, 1);
}

TEST(Timer, ActionThatThrowsKeepsRepeating) {
  Timer timer;
  int fired = 0;
  timer.SetAction([&] {
    ++fired;
    throw RuntimeError(7, "timer test failure");
  });
  timer.SetPeriod(1);
  timer.SetMode(RunMode::Repeating);
  // The report is written during the passes, so capturing must begin before them.
  testing::internal::CaptureStderr();
  // The exception must be caught inside the pass; if it escaped, it would leave PassUntil and end
  // the test.
  const bool repeated = PassUntil([&] { return fired >= 2; });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(repeated);
  EXPECT_NE(errors.find("7: timer test failure"), std::string::npos) << errors;
}

}  // namespace
