// The main thread's event loop. Everything the program does in response to the outside world runs
// here, inside a pass: deferred calls, timer actions, socket and child-process events and the
// updates that worker threads post.
//
// One pass, Pass(limitMs), on the main thread, until limitMs have elapsed:
//   1. deferred calls (CallLater, posted thread updates) queued so far, in the order they were made;
//   2. due timer actions;
//   3. ready file descriptors (sockets, child processes), polled without waiting; a hang-up or an error
//      reaches a watch whatever flags it asks for, none included;
//   4. when nothing of 1-3 was due, wait in poll() for the earliest of: a descriptor becoming ready,
//      a wake from CallLater, the next timer deadline, the end of the limit; then go on with 1.
// So work that arrives during a pass, or that a handler makes, runs in the same pass. A handler may
// make a pass of its own (passes nest). A pass made on any other thread runs no main-thread work:
// it only waits for its limit.
//
// Serialisation: the main thread holds the recursive DispatchLock() for as long as a handler runs,
// nested passes and pauses inside it included; it is free only between handlers and while the
// outermost pass waits. A worker that runs commands takes the same lock for each command, so its
// commands never overlap with main-thread work.
//
// An exception that escapes a handler is caught here, reported with Console::ReportError, and the
// loop goes on.
//
// CallLater is the one entry point for any thread. The timer registrations may also be used by a
// worker that holds the dispatch lock (a console command changing a timer); everything else is
// main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "descriptor_watch.h"

class EventLoop {
 public:
  // The process's one loop; its main thread is the thread that first asks for it. It is never
  // destroyed, so threads still running at exit can still post to it.
  static EventLoop& Main();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs `call` on the main thread in a later step of a pass, never inside the call that makes it.
  // Calls run in the order they were made, from whichever thread. The call holds whatever it
  // captures until it has run (capture a shared_ptr to keep a target alive, a weak reference,
  // std::weak_ptr or WeakPtr, not to).
  void CallLater(std::function<void()> call);

  void Pass(int64_t limitMs);

  bool IsMainThread() const;
  std::recursive_mutex& DispatchLock();

  // Descriptor watches, for the framework's sockets and child processes (main thread only).
  // `events` and the handler's argument are poll() flags. The watch lasts as long as the result.
  [[nodiscard]] DescriptorWatch Watch(int fd, short events, std::function<void(short revents)> handler);

  // Timer registrations, for Timer (main thread, or a thread that holds the dispatch lock). The loop
  // calls `due` on the main thread when the deadline has passed; a timer re-arms itself from inside it.
  using TimerId = uint64_t;
  TimerId AddTimer(std::function<void()> due);
  void ArmTimer(TimerId id, int64_t deadlineMicroseconds);  // on the steady clock, see clock.h
  void DisarmTimer(TimerId id);
  void RemoveTimer(TimerId id);

 private:
  friend class DescriptorWatch;
  using WatchId = uint64_t;
  void SetWatchEvents(WatchId id, short events);
  short WatchEvents(WatchId id) const;
  void Unwatch(WatchId id);

  EventLoop();
  struct State;
  std::unique_ptr<State> mState;
};
