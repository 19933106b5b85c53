/*
 * Drives the process-wide event loop through deferred calls, nested passes, throwing handlers, the
 * dispatch lock and descriptor watches. The tests share one loop, and queued work runs only while
 * the main thread is inside Pass or PassUntil. Handlers capture test locals by reference, so
 * queued calls have to run and watches have to end before those locals go out of scope.
 */
#include "framework/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/runtime_error.h"
#include "pass_until.h"

namespace {

EventLoop& Loop() {
  return EventLoop::Main();
}

TEST(EventLoop, DeferredCallsRunLaterInTheOrderMade) {
  std::vector<std::string> order;
  Loop().CallLater([&] {
    order.push_back("a");
    // Work that a handler makes runs in the same pass when the limit allows it.
    Loop().CallLater([&] { order.push_back("c"); });
  });
  // Queued before the first handler has run, so "b" stands ahead of the "c" which that handler
  // adds.
  Loop().CallLater([&] { order.push_back("b"); });
  EXPECT_TRUE(order.empty()) << "a deferred call ran inside CallLater";
  Loop().Pass(20);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EventLoop, CallsFromWorkerThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 500;
  std::vector<std::vector<int>> received(kThreads);
  std::atomic<bool> offMainThread{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        // The indices are captured by value because the worker's loop moves on before the call
        // runs. The vectors need no lock: the calls are expected on the main thread, which is also
        // the one that counts them.
        Loop().CallLater([&, t, i] {
          if (!Loop().IsMainThread()) {
            offMainThread = true;
          }
          received[static_cast<size_t>(t)].push_back(i);
        });
      }
    });
  }
  EXPECT_TRUE(Loop().IsMainThread());
  const bool allArrived = PassUntil([&] {
    size_t total = 0;
    for (const auto& calls : received) {
      total += calls.size();
    }
    return total == kThreads * kCallsPerThread;
  });
  // Joining comes before the assertion on arrival, since a failed ASSERT returns at once and
  // destroying a joinable std::thread terminates the process.
  for (auto& worker : workers) {
    worker.join();
  }
  ASSERT_TRUE(allArrived);
  EXPECT_FALSE(offMainThread);
  for (const auto& calls : received) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      ASSERT_EQ(calls[static_cast<size_t>(i)], i);
    }
  }
}

TEST(EventLoop, NestedPassRunsEarlierCallsBeforeLaterOnes) {
  std::vector<std::string> order;
  Loop().CallLater([&] {
    order.push_back("outer begins");
    Loop().CallLater([&] { order.push_back("made by outer"); });
    // At this point the queue holds "queued second" and then "made by outer". The nested pass runs
    // both, in that order, before the outer handler goes on to its last line.
    Loop().Pass(10);
    order.push_back("outer ends");
  });
  Loop().CallLater([&] { order.push_back("queued second"); });
  Loop().Pass(0);
  EXPECT_EQ(order,
            (std::vector<std::string>{"outer begins", "queued second", "made by outer", "outer ends"}));
}

TEST(EventLoop, HandlerExceptionsAreReportedAndTheLoopGoesOn) {
  bool ranAfter = false;
  testing::internal::CaptureStderr();
  Loop().CallLater([] { throw RuntimeError(4711, "event loop test failure"); });
  Loop().CallLater([] { throw std::logic_error("event loop test logic"); });
  Loop().CallLater([&] { ranAfter = true; });
  Loop().Pass(0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ranAfter);
  EXPECT_NE(errors.find("4711: event loop test failure\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("event loop test logic\n"), std::string::npos) << errors;
}

TEST(EventLoop, PassOnAnotherThreadRunsNoMainThreadWork) {
  bool ran = false;
  Loop().CallLater([&] { ran = true; });
  // The join ends the worker's pass before the flag is read, so the plain bool is not shared
  // between running threads.
  std::thread([] { EventLoop::Main().Pass(20); }).join();
  EXPECT_FALSE(ran);
  Loop().Pass(0);
  EXPECT_TRUE(ran);
}

TEST(EventLoop, DispatchLockIsHeldByHandlersOnly) {
  bool lockedInHandler = true;
  Loop().CallLater([&] {
    // The attempt needs another thread: the mutex is recursive, so try_lock on the thread that
    // already holds it would succeed and prove nothing.
    std::thread([&] {
      lockedInHandler = !Loop().DispatchLock().try_lock();
      if (!lockedInHandler) {
        Loop().DispatchLock().unlock();
      }
    }).join();
  });
  Loop().Pass(0);
  EXPECT_TRUE(lockedInHandler) << "another thread took the dispatch lock while a handler ran";

  // While the one pass below waits for work the lock is free: a worker takes it and then makes a
  // call that this same pass runs.
  std::atomic<bool> tookLock{false};
  bool callRan = false;
  std::thread worker([&] {
    std::lock_guard<std::recursive_mutex> lock(Loop().DispatchLock());
    tookLock = true;
    Loop().CallLater([&] { callRan = true; });
  });
  // The limit is generous so that the worker can start, take the lock and queue its call while
  // this pass is still waiting.
  Loop().Pass(1500);
  worker.join();
  EXPECT_TRUE(tookLock);
  EXPECT_TRUE(callRan);
}

// A pipe whose ends are closed with the test.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Put(const char* byte) const { ASSERT_EQ(write(fds[1], byte, 1), 1); }
  int ReadEnd() const { return fds[0]; }

  int fds[2] = {-1, -1};
};

TEST(EventLoop, WatchedDescriptorWakesThePassUntilItsHandlerDestroysTheWatch) {
  Pipe pipe;
  std::string received;
  // Declared before the watch is made so that the handler can capture it and end its own watch.
  std::optional<DescriptorWatch> watch;
  watch = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short revents) {
    ASSERT_TRUE(revents & POLLIN);
    char bytes[16];
    const ssize_t count = read(pipe.ReadEnd(), bytes, sizeof bytes);
    ASSERT_GT(count, 0);
    received.append(bytes, static_cast<size_t>(count));
    // The first byte gives "x" and leaves the watch in place; the second completes "xy" and ends
    // it.
    if (received == "xy") {
      watch.reset();  // inside its own handler
    }
  });
  std::thread writer([&] { pipe.Put("x"); });
  EXPECT_TRUE(PassUntil([&] { return received == "x"; }));
  writer.join();
  pipe.Put("y");
  EXPECT_TRUE(PassUntil([&] { return received == "xy"; }));
  // Destroyed: more data no longer reaches the handler.
  pipe.Put("z");
  Loop().Pass(10);
  EXPECT_EQ(received, "xy");
}

TEST(EventLoop, AWatchThatAsksForNothingStillHearsAHangUp) {
  Pipe pipe;
  pipe.Put("x");
  std::vector<short> heard;
  std::optional<DescriptorWatch> watch;
  watch = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short revents) {
    heard.push_back(revents);
    // A hang-up stays raised, so without this later passes could report it again and the count of
    // one would not hold.
    watch.reset();
  });
  watch->SetEvents(0);
  EXPECT_EQ(watch->Events(), 0);
  Loop().Pass(10);
  EXPECT_TRUE(heard.empty()) << "readable, but readability was not asked for";
  // This is the pipe's only write end, so closing it raises POLLHUP on the read end. poll reports
  // that even when no events are requested.
  close(pipe.fds[1]);
  // Keeps the destructor from closing this number again, which by then could belong to another
  // descriptor.
  pipe.fds[1] = -1;
  ASSERT_TRUE(PassUntil([&] { return !heard.empty(); }));
  ASSERT_EQ(heard.size(), 1U);
  // The unread "x" still makes the pipe readable, so POLLHUP without POLLIN shows that the cleared
  // request was respected.
  EXPECT_EQ(heard[0] & (POLLHUP | POLLIN), POLLHUP);
}

TEST(EventLoop, AWatchMovesWithItsOwnerAndEndsWhenItsLastOwnerLetsGo) {
  Pipe pipe;
  int calls = 0;
  DescriptorWatch first = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short) {
    char byte;
    ASSERT_EQ(read(pipe.ReadEnd(), &byte, 1), 1);
    ++calls;
  });
  DescriptorWatch second = std::move(first);
  EXPECT_FALSE(first);
  first.Reset();  // a moved-from watch ends nothing
  pipe.Put("x");
  EXPECT_TRUE(PassUntil([&] { return calls == 1; }));

  // Assigning over a live watch ends the one it held.
  int otherCalls = 0;
  // The new watch is made before the assignment ends the old one, so both briefly exist on the
  // same descriptor. If the old one survived, it could take the "y" and raise its own count to 2.
  second = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short) {
    char byte;
    ASSERT_EQ(read(pipe.ReadEnd(), &byte, 1), 1);
    ++otherCalls;
  });
  pipe.Put("y");
  EXPECT_TRUE(PassUntil([&] { return otherCalls == 1; }));
  EXPECT_EQ(calls, 1);

  second.Reset();
  EXPECT_FALSE(second);
  pipe.Put("z");
  Loop().Pass(10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(otherCalls, 1);
}

TEST(EventLoop, AWatchEndedOnAWorkerEndsBeforeTheNextPollAndSparesLaterWatches) {
  Pipe pipe;
  pipe.Put("x");
  int oldCalls = 0;
  DescriptorWatch old = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short) { ++oldCalls; });
  // The watch moves into the closure, so the worker is its last owner; mutable is needed because
  // Reset changes the captured object.
  std::thread worker([watch = std::move(old)]() mutable { watch.Reset(); });
  worker.join();
  // Made before the hand-over has run: the late unwatch must leave it alone.
  int laterCalls = 0;
  // Uses the same descriptor as the ended watch, so an unwatch that went by descriptor number
  // alone would remove this one too.
  DescriptorWatch later = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short) {
    char byte;
    ASSERT_EQ(read(pipe.ReadEnd(), &byte, 1), 1);
    ++laterCalls;
  });
  EXPECT_TRUE(PassUntil([&] { return laterCalls == 1; }));
  EXPECT_EQ(oldCalls, 0);
}

TEST(EventLoop, NestedPassLeavesABusyDescriptorAlone) {
  Pipe pipe;
  pipe.Put("x");
  int depth = 0;
  int deepest = 0;
  int calls = 0;
  DescriptorWatch watch = Loop().Watch(pipe.ReadEnd(), POLLIN, [&](short) {
    ++calls;
    // A handler entered once records 1; re-entry from the nested pass would raise the depth to 2
    // and be kept in the maximum.
    deepest = std::max(deepest, ++depth);
    // Still readable: a nested pass must not run this handler inside itself.
    Loop().Pass(5);
    char byte;
    ASSERT_EQ(read(pipe.ReadEnd(), &byte, 1), 1);
    --depth;
  });
  EXPECT_TRUE(PassUntil([&] { return calls > 0; }));
  watch.Reset();
  EXPECT_EQ(deepest, 1);
}

}  // namespace
