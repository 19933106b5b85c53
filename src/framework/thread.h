// A worker thread with a run handler, an advisory priority, a visible state and posted updates.
// Updates that the thread posts reach the update handler on the main thread, inside an event-loop
// pass, in posting order, one update to each call of the handler; each keeps its place among the
// loop's deferred calls.
//
// The thread never holds the dispatch lock unless its run handler takes it. A running body is never
// joined by the destructor and never kills the process: the object's state outlives it, so a thread
// still blocked at exit (reading standard input, sleeping) cannot keep the process alive or crash
// it. What the run handler itself touches it must keep alive (capture shared or weak references).
// Updates that arrive after the object has gone are dropped. The object is made, started and
// destroyed on the main thread, or by a worker that holds the dispatch lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dictionary.h"
#include "weakable.h"

class Thread : public Weakable<Thread> {
 public:
  enum class State { NotStarted, Running, Sleeping, Ended };

  using RunHandler = std::function<void(Thread&)>;
  using UpdateHandler = std::function<void(Thread&, const std::vector<Dictionary>&)>;

  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void SetRunHandler(RunHandler handler);
  void SetUpdateHandler(UpdateHandler handler);

  // Advisory only; kept so that callers can say what they mean.
  int Priority() const;
  void SetPriority(int priority);

  // Starts the run handler on a new system thread. Throws RuntimeError when the thread is running or
  // sleeping, or when no system thread can be made. A thread that has ended may be started again.
  void Start();

  State CurrentState() const;
  // Running or sleeping.
  bool IsActive() const;

  // Called on the thread itself: state Sleeping for the duration.
  void Sleep(int64_t milliseconds);
  // A yield point of a loop (any thread). It returns at once: the system's threads are preemptive, so
  // a loop that waits for another thread must block on something instead.
  static void YieldNow();

  // Called on the thread itself; the update reaches the update handler on the main thread.
  void PostUpdate(Dictionary update);

  // Called by the run handler at its end test: runs `isDone` under the lock that guards the state,
  // and when it returns true the thread is marked Ended before that lock is released. A caller that
  // first queues work and then asks IsActive() therefore never leaves work behind: either the
  // thread sees the work, or IsActive() already answers false and the caller starts it again.
  bool EndIf(const std::function<bool()>& isDone);

 private:
  struct Shared;
  // The Thread that the handlers receive: a view of the same state that stays valid while the body
  // runs, even after the owning object has gone.
  explicit Thread(std::shared_ptr<Shared> shared);
  static void Body(std::shared_ptr<Shared> shared, uint64_t generation, RunHandler handler);
  static void Deliver(const std::shared_ptr<Shared>& shared, const Dictionary& update);

  std::shared_ptr<Shared> mShared;
  RunHandler mRunHandler;
  UpdateHandler mUpdateHandler;
};
