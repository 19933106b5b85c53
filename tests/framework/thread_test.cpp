/*
 * Checks that a Thread runs its handler on a worker, reports its states, can be started again, and
 * delivers posted updates on the main thread through the event loop. The tests steer their workers
 * with atomics. They wait with Eventually when only the worker has to advance, and with PassUntil
 * when queued updates must also be delivered. Which of the two is used therefore decides when
 * update handlers can run.
 */
#include "framework/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime_error.h"
#include "pass_until.h"

namespace {

// Waits, with a watchdog, for a condition that another thread brings about.
bool Eventually(const std::function<bool()>& done) {
  // Ten seconds in microseconds. Unlike PassUntil, the loop below runs no event-loop pass, so
  // deferred work stays queued while it waits.
  const int64_t deadline = Microseconds() + 10'000'000;
  while (!done()) {
    if (Microseconds() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

TEST(Thread, GoesThroughItsStatesAndStartsAgainAfterEnding) {
  Thread thread;
  std::atomic<int> step{0};
  std::atomic<int> runs{0};
  // The handler and the test take turns through step: the handler sets 1 and spins until the test
  // moves on, sleeps, then spins again while step is 2. Each spin holds the Running state still
  // for the checks.
  thread.SetRunHandler([&](Thread& self) {
    ++runs;
    step = 1;
    while (step == 1) {
      std::this_thread::yield();
    }
    // Long enough for the polling test to catch the Sleeping state before it passes.
    self.Sleep(200);
    while (step == 2) {
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(thread.CurrentState(), Thread::State::NotStarted);
  EXPECT_FALSE(thread.IsActive());
  thread.Start();
  ASSERT_TRUE(Eventually([&] { return step == 1; }));
  EXPECT_EQ(thread.CurrentState(), Thread::State::Running);
  EXPECT_TRUE(thread.IsActive());
  EXPECT_THROW(thread.Start(), RuntimeError);
  step = 2;
  ASSERT_TRUE(Eventually([&] { return thread.CurrentState() == Thread::State::Sleeping; }));
  EXPECT_TRUE(thread.IsActive());
  EXPECT_THROW(thread.Start(), RuntimeError);
  ASSERT_TRUE(Eventually([&] { return thread.CurrentState() == Thread::State::Running; }));
  step = 3;
  ASSERT_TRUE(Eventually([&] { return thread.CurrentState() == Thread::State::Ended; }));
  EXPECT_FALSE(thread.IsActive());

  // Reset before Start: afterwards, this write could wipe out the handler's 1 and the wait below
  // would expire.
  step = 0;
  thread.Start();
  ASSERT_TRUE(Eventually([&] { return step == 1; }));
  // Going straight from 1 to 3 skips the handler's second spin, so this run ends after its sleep.
  step = 3;
  ASSERT_TRUE(Eventually([&] { return thread.CurrentState() == Thread::State::Ended; }));
  EXPECT_EQ(runs, 2);
}

TEST(Thread, UpdatesReachTheMainThreadInPostingOrder) {
  constexpr int64_t kUpdates = 300;
  Thread thread;
  thread.SetRunHandler([](Thread& self) {
    for (int64_t i = 0; i < kUpdates; ++i) {
      Dictionary update;
      update.Set("n", i);
      self.PostUpdate(update);
      // The pauses, at 0, 50, 100 and so on up to 250, spread the posts over time, so order is
      // tested across several deliveries and not just within one batch.
      if (i % 50 == 0) {
        self.Sleep(1);
      }
    }
  });
  // Needs no lock, since updates are expected on the main thread, inside the passes that PassUntil
  // runs.
  std::vector<int64_t> received;
  bool offMainThread = false;
  thread.SetUpdateHandler([&](Thread&, const std::vector<Dictionary>& updates) {
    offMainThread = offMainThread || !EventLoop::Main().IsMainThread();
    for (const Dictionary& update : updates) {
      received.push_back(std::get<int64_t>(update.Value("n")));
    }
  });
  thread.Start();
  ASSERT_TRUE(PassUntil([&] { return received.size() == kUpdates; }));
  EXPECT_FALSE(offMainThread);
  for (int64_t i = 0; i < kUpdates; ++i) {
    ASSERT_EQ(received[static_cast<size_t>(i)], i);
  }
  // The last update can arrive before the run handler has returned.
  ASSERT_TRUE(Eventually([&] { return !thread.IsActive(); }));
}

// A worker that learns of a failure from an object that reports it through a deferred call (a socket
// does) posts its own update after that call: the update must not overtake it by joining an earlier one.
TEST(Thread, AnUpdateKeepsItsPlaceAmongTheDeferredCalls) {
  // The worker only queues work that touches the log; the entries are added during passes on the
  // main thread.
  std::vector<std::string> log;
  Thread thread;
  thread.SetRunHandler([&log](Thread& self) {
    Dictionary update;
    update.Set("n", int64_t{1});
    self.PostUpdate(update);
    EventLoop::Main().CallLater([&log] { log.push_back("call"); });
    update.Set("n", int64_t{2});
    self.PostUpdate(update);
  });
  thread.SetUpdateHandler([&log](Thread&, const std::vector<Dictionary>& updates) {
    for (const Dictionary& update : updates) {
      log.push_back(std::to_string(std::get<int64_t>(update.Value("n"))));
    }
  });
  thread.Start();
  // No pass runs until all three are queued.
  ASSERT_TRUE(Eventually([&] { return thread.CurrentState() == Thread::State::Ended; }));
  ASSERT_TRUE(PassUntil([&] { return log.size() == 3; }));
  // Joining the second update to the first one's batch would give 1, 2, call instead.
  EXPECT_EQ(log, (std::vector<std::string>{"1", "call", "2"}));
}

TEST(Thread, EscapingExceptionIsReportedAndEndsTheThread) {
  Thread thread;
  thread.SetRunHandler([](Thread&) { throw RuntimeError(-1001, "thread test failure"); });
  // Capturing starts before the thread does and is read only after it has ended, so the whole
  // report is included.
  testing::internal::CaptureStderr();
  thread.Start();
  // Kept in a variable, because an assertion that returned here would leave stderr captured for
  // later tests.
  const bool ended = Eventually([&] { return thread.CurrentState() == Thread::State::Ended; });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(errors.find("-1001: thread test failure"), std::string::npos) << errors;
}

TEST(Thread, BodyOutlivesItsObjectSafely) {
  // The body shares ownership of both flags, so they stay valid even if the test returns before
  // the body ends.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<std::atomic<bool>>(false);
  bool updateDelivered = false;
  {
    Thread thread;
    thread.SetRunHandler([finished, released](Thread& self) {
      while (!*released) {
        std::this_thread::yield();
      }
      // The object that started this thread is gone; its view of the thread still works.
      self.Sleep(1);
      Dictionary update;
      update.Set("Written", true);
      self.PostUpdate(update);
      EXPECT_EQ(self.CurrentState(), Thread::State::Running);
      *finished = true;
    });
    thread.SetUpdateHandler([&](Thread&, const std::vector<Dictionary>&) { updateDelivered = true; });
    // The object is destroyed while its body still spins, as the flag is set only after this
    // scope. A destructor that waited for the body would hang.
    thread.Start();
  }
  *released = true;
  ASSERT_TRUE(Eventually([&] { return finished->load(); }));
  // Gives the posted update a chance to be delivered, so that its absence means something.
  EventLoop::Main().Pass(20);
  EXPECT_FALSE(updateDelivered) << "an update reached the handler of a destroyed thread object";
}

TEST(Thread, EndIfLeavesNoQueuedWorkBehind) {
  // A producer queues work and starts the consumer only when it is not active, as a write queue does;
  // every item must be taken, however the end test and the start interleave.
  constexpr int kItems = 5000;
  std::mutex mutex;
  std::deque<int> queue;
  std::atomic<int> consumed{0};
  Thread consumer;
  consumer.SetRunHandler([&](Thread& self) {
    // The emptiness test and the ending must act as one step towards the producer. Otherwise it
    // could queue an item just after the test, still see an active thread, skip Start and leave
    // the item stranded.
    while (!self.EndIf([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return queue.empty();
    })) {
      // The lock was released after the test, but the item is still there: only this thread
      // removes items.
      std::lock_guard<std::mutex> lock(mutex);
      queue.pop_front();
      ++consumed;
    }
  });
  for (int i = 0; i < kItems; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(i);
    }
    // Asked only after the item is queued; the other way round, the consumer could end in between
    // and miss it.
    if (!consumer.IsActive()) {
      consumer.Start();
    }
    if (i % 7 == 0) {
      std::this_thread::yield();
    }
  }
  ASSERT_TRUE(Eventually([&] { return consumed == kItems; })) << consumed << " of " << kItems;
  ASSERT_TRUE(Eventually([&] { return !consumer.IsActive(); }));
}

TEST(Thread, KeepsItsPriority) {
  Thread thread;
  thread.SetPriority(2);
  EXPECT_EQ(thread.Priority(), 2);
}

}  // namespace
