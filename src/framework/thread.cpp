#include "framework/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/console.h"
#include "framework/event_loop.h"
#include "framework/pause_accounting.h"
#include "framework/runtime_error.h"

namespace {

// The customary middle of the scale; only recorded.
constexpr int kDefaultPriority = 5;

}  // namespace

struct Thread::Shared {
  std::mutex mutex;
  State state = State::NotStarted;
  // Counts starts, so that a body that ends after the thread was started again leaves the new run's
  // state alone.
  uint64_t generation = 0;
  int priority = kDefaultPriority;
  // The object that the updates are delivered to; set before any thread starts, never changed.
  WeakPtr<Thread> owner;
};

Thread::Thread() : mShared(std::make_shared<Shared>()) {
  mShared->owner = MakeWeakPtr();
}

Thread::Thread(std::shared_ptr<Shared> shared) : mShared(std::move(shared)) {}

// The handlers go with the object, so that what they refer to may go with it too.
Thread::~Thread() = default;

void Thread::SetRunHandler(RunHandler handler) {
  mRunHandler = std::move(handler);
}

void Thread::SetUpdateHandler(UpdateHandler handler) {
  mUpdateHandler = std::move(handler);
}

int Thread::Priority() const {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  return mShared->priority;
}

void Thread::SetPriority(int priority) {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  mShared->priority = priority;
}

void Thread::Start() {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  if (mShared->state == State::Running || mShared->state == State::Sleeping) {
    throw RuntimeError(EBUSY, "The thread is already running");
  }
  const State previous = mShared->state;
  const uint64_t generation = ++mShared->generation;
  mShared->state = State::Running;
  try {
    // Detached: the body owns its share of the state, and nothing ever waits for it to end.
    std::thread(&Thread::Body, mShared, generation, mRunHandler).detach();
  } catch (const std::system_error& error) {
    mShared->state = previous;
    throw RuntimeError(error.code().value(), std::string("Could not start a thread: ") + error.what());
  }
}

void Thread::Body(std::shared_ptr<Shared> shared, uint64_t generation, RunHandler handler) {
  try {
    Thread self(shared);
    if (handler) {
      handler(self);
    }
  } catch (...) {
    Console::ReportCurrentException();
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->generation == generation) {
    shared->state = State::Ended;
  }
}

Thread::State Thread::CurrentState() const {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  return mShared->state;
}

bool Thread::IsActive() const {
  const State state = CurrentState();
  return state == State::Running || state == State::Sleeping;
}

void Thread::Sleep(int64_t milliseconds) {
  {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    if (mShared->state == State::Running) {
      mShared->state = State::Sleeping;
    }
  }
  CountPause(std::max<int64_t>(milliseconds, 0) * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  std::lock_guard<std::mutex> lock(mShared->mutex);
  if (mShared->state == State::Sleeping) {
    mShared->state = State::Running;
  }
}

void Thread::YieldNow() {
  // Nothing: the kernel already preempts our threads, and a system yield would only hand a busy
  // machine's processor to another program for a time slice at every call.
}

void Thread::PostUpdate(Dictionary update) {
  // Each update is a deferred call of its own, so that it keeps its place among all of them: it runs
  // after every call made before it was posted (a socket's report of the failure the thread met, say).
  EventLoop::Main().CallLater([shared = mShared, update = std::move(update)] { Deliver(shared, update); });
}

void Thread::Deliver(const std::shared_ptr<Shared>& shared, const Dictionary& update) {
  const Thread* owner = shared->owner.Get();
  if (owner != nullptr && owner->mUpdateHandler) {
    // Copies, so that the handler may replace itself, or release the object, while it runs.
    const UpdateHandler handler = owner->mUpdateHandler;
    Thread self(shared);
    handler(self, {update});
  }
}

bool Thread::EndIf(const std::function<bool()>& isDone) {
  std::lock_guard<std::mutex> lock(mShared->mutex);
  if (!isDone()) {
    return false;
  }
  mShared->state = State::Ended;
  return true;
}
