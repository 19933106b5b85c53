#include "framework/event_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "framework/clock.h"
#include "framework/console.h"
#include "framework/runtime_error.h"
#include "framework/system_call.h"

namespace {

// Keeps the end of a pass representable however large a limit the caller gives.
constexpr int64_t kLongestPassMs = int64_t{1} << 40;

}  // namespace

struct EventLoop::State {
  struct DeferredCall {
    uint64_t sequence;
    std::function<void()> call;
  };
  struct WatchEntry {
    int fd;
    short events;
    // Shared, so that a handler may end its own watch while it runs.
    std::shared_ptr<std::function<void(short)>> handler;
    // Running now: a nested pass leaves this descriptor alone, so its handler never re-enters itself.
    bool busy = false;
  };
  struct TimerEntry {
    std::shared_ptr<std::function<void()>> due;
    bool armed = false;
    int64_t deadline = 0;
  };

  std::thread::id mainThread = std::this_thread::get_id();
  std::recursive_mutex dispatchLock;

  // Deferred calls, which any thread makes, all under queueMutex.
  std::mutex queueMutex;
  std::deque<DeferredCall> deferred;
  uint64_t nextSequence = 0;
  // Set while a wake byte is in the pipe, so that a burst of calls writes only one.
  bool wakePending = false;
  int wakeRead = -1;
  int wakeWrite = -1;

  std::map<WatchId, WatchEntry> watches;
  // Never reused, so that an unwatch handed over from a worker cannot end a later watch.
  WatchId nextWatchId = 1;
  // Guarded on its own: a console command on a worker thread, holding the dispatch lock, changes a
  // timer while the main thread, between handlers, looks for the next deadline.
  std::mutex timersMutex;
  std::map<TimerId, TimerEntry> timers;
  TimerId nextTimerId = 1;

  void Dispatch(const std::function<void()>& handler) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock);
    try {
      handler();
    } catch (...) {
      Console::ReportCurrentException();
    }
  }

  bool RunDeferredCalls() {
    // Only calls made before this step began; later ones wait for the next round, so a call that
    // schedules itself cannot keep the step from ending. A nested pass takes from the same queue
    // front, which keeps all calls in the order they were made.
    uint64_t end;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      end = nextSequence;
    }
    bool ran = false;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (deferred.empty() || deferred.front().sequence >= end) {
          break;
        }
        call = std::move(deferred.front().call);
        deferred.pop_front();
      }
      Dispatch(call);
      ran = true;
    }
    return ran;
  }

  bool RunDueTimers() {
    const int64_t now = Microseconds();
    std::vector<std::pair<int64_t, TimerId>> due;
    {
      std::lock_guard<std::mutex> lock(timersMutex);
      for (const auto& [id, timer] : timers) {
        if (timer.armed && timer.deadline <= now) {
          due.emplace_back(timer.deadline, id);
        }
      }
    }
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, id] : due) {
      std::shared_ptr<std::function<void()>> action;
      {
        // An earlier action may have removed, disarmed or re-armed this one.
        std::lock_guard<std::mutex> lock(timersMutex);
        auto timer = timers.find(id);
        if (timer == timers.end() || !timer->second.armed || timer->second.deadline > now) {
          continue;
        }
        timer->second.armed = false;
        action = timer->second.due;
      }
      Dispatch(*action);
    }
    return !due.empty();
  }

  bool HasDeferredCalls() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !deferred.empty();
  }

  int WaitMilliseconds(int64_t passEnd) {
    if (HasDeferredCalls()) {
      return 0;
    }
    int64_t until = passEnd;
    {
      std::lock_guard<std::mutex> lock(timersMutex);
      for (const auto& [id, timer] : timers) {
        if (timer.armed) {
          until = std::min(until, timer.deadline);
        }
      }
    }
    const int64_t remaining = until - Microseconds();
    if (remaining <= 0) {
      return 0;
    }
    // Rounded up: a wait of 0 for a deadline less than a millisecond away would spin.
    return static_cast<int>(std::min<int64_t>((remaining + 999) / 1000, INT_MAX));
  }

  // Called with queueMutex held.
  void WakeLocked() {
    if (!wakePending) {
      wakePending = true;
      const char wake = 1;
      // Can fail only when the pipe is full, and then wake bytes are already waiting: the poll wakes
      // all the same, so nothing is lost.
      [[maybe_unused]] const ssize_t written = RetryOnInterrupt([&] { return write(wakeWrite, &wake, 1); });
    }
  }

  void DrainWakes() {
    char bytes[64];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    wakePending = false;
  }

  bool PollDescriptors(int timeoutMs) {
    std::vector<pollfd> fds{{wakeRead, POLLIN, 0}};
    std::vector<WatchId> ids{0};
    // A watch that asks for nothing is polled too: poll() reports a hang-up or an error whatever
    // was asked for, and that is what such a watch still waits for.
    for (const auto& [id, watch] : watches) {
      if (!watch.busy) {
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(id);
      }
    }
    const int ready = RetryOnInterrupt([&] { return poll(fds.data(), fds.size(), timeoutMs); });
    if (ready < 0) {
      throw RuntimeError::FromErrno(errno, "Waiting for events");
    }
    if (fds[0].revents != 0) {
      DrainWakes();
    }
    bool ran = false;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      auto watch = watches.find(ids[i]);
      // An earlier handler of this round may have removed it.
      if (watch == watches.end() || watch->second.busy) {
        continue;
      }
      watch->second.busy = true;
      const auto handler = watch->second.handler;
      const short revents = fds[i].revents;
      Dispatch([&] { (*handler)(revents); });
      watch = watches.find(ids[i]);
      if (watch != watches.end()) {
        watch->second.busy = false;
      }
      ran = true;
    }
    return ran;
  }
};

EventLoop::EventLoop() : mState(std::make_unique<State>()) {
  const PipeEnds wake =
      OpenPipe(IoMode::NonBlocking, IoMode::NonBlocking, "Creating the event loop's wake pipe");
  mState->wakeRead = wake.read;
  mState->wakeWrite = wake.write;
}

EventLoop& EventLoop::Main() {
  // Never destroyed: worker threads may still post while the process ends.
  static auto* loop = new EventLoop();
  return *loop;
}

void EventLoop::CallLater(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mState->queueMutex);
  mState->deferred.push_back({mState->nextSequence++, std::move(call)});
  mState->WakeLocked();
}

void EventLoop::Pass(int64_t limitMs) {
  const int64_t limit = std::clamp<int64_t>(limitMs, 0, kLongestPassMs);
  if (!IsMainThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(limit));
    return;
  }
  const int64_t end = Microseconds() + limit * 1000;
  for (;;) {
    bool worked = mState->RunDeferredCalls();
    worked = mState->RunDueTimers() || worked;
    worked = mState->PollDescriptors(0) || worked;
    if (Microseconds() >= end) {
      return;
    }
    if (!worked) {
      mState->PollDescriptors(mState->WaitMilliseconds(end));
    }
  }
}

bool EventLoop::IsMainThread() const {
  return std::this_thread::get_id() == mState->mainThread;
}

std::recursive_mutex& EventLoop::DispatchLock() {
  return mState->dispatchLock;
}

DescriptorWatch EventLoop::Watch(int fd, short events, std::function<void(short revents)> handler) {
  const WatchId id = mState->nextWatchId++;
  mState->watches.emplace(
      id, State::WatchEntry{fd, events, std::make_shared<std::function<void(short)>>(std::move(handler))});
  return DescriptorWatch(*this, id);
}

void EventLoop::SetWatchEvents(WatchId id, short events) {
  auto watch = mState->watches.find(id);
  if (watch != mState->watches.end()) {
    watch->second.events = events;
  }
}

short EventLoop::WatchEvents(WatchId id) const {
  const auto watch = mState->watches.find(id);
  return watch != mState->watches.end() ? watch->second.events : 0;
}

void EventLoop::Unwatch(WatchId id) {
  mState->watches.erase(id);
}

EventLoop::TimerId EventLoop::AddTimer(std::function<void()> due) {
  std::lock_guard<std::mutex> lock(mState->timersMutex);
  const TimerId id = mState->nextTimerId++;
  mState->timers.emplace(id, State::TimerEntry{std::make_shared<std::function<void()>>(std::move(due))});
  return id;
}

void EventLoop::ArmTimer(TimerId id, int64_t deadlineMicroseconds) {
  {
    std::lock_guard<std::mutex> lock(mState->timersMutex);
    auto timer = mState->timers.find(id);
    if (timer == mState->timers.end()) {
      return;
    }
    timer->second.armed = true;
    timer->second.deadline = deadlineMicroseconds;
  }
  // A waiting pass measured its wait before this deadline existed.
  if (!IsMainThread()) {
    std::lock_guard<std::mutex> lock(mState->queueMutex);
    mState->WakeLocked();
  }
}

void EventLoop::DisarmTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mState->timersMutex);
  auto timer = mState->timers.find(id);
  if (timer != mState->timers.end()) {
    timer->second.armed = false;
  }
}

void EventLoop::RemoveTimer(TimerId id) {
  std::lock_guard<std::mutex> lock(mState->timersMutex);
  mState->timers.erase(id);
}
