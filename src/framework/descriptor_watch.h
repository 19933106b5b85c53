// A watch on a file descriptor in the event loop, made by EventLoop::Watch and owned by its user, as a
// Timer is: the handler runs in passes while the watch lives and never once it has been destroyed or
// reset, also when that happens inside the handler itself (a socket handler that closes its socket).
//
// Main thread, like the loop's watches. A watch destroyed or reset on another thread (a worker that
// closes a socket) hands the unwatch to the main thread by a deferred call; until that has run, the
// handler may still be called, so it holds its target weakly. Watch ids are never reused, so a late
// unwatch can never end a later watch.
#pragma once

#include <cstdint>

class EventLoop;

class DescriptorWatch {
 public:
  // Watches nothing.
  DescriptorWatch() = default;
  ~DescriptorWatch();
  DescriptorWatch(DescriptorWatch&& other) noexcept;
  DescriptorWatch& operator=(DescriptorWatch&& other) noexcept;
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

  explicit operator bool() const { return mLoop != nullptr; }

  // Main thread. The poll() flags to wait for. Whatever they are, the handler also hears of a hang-up,
  // an error or a descriptor that is not open (POLLHUP, POLLERR, POLLNVAL), which poll() always
  // reports; so 0 waits for those alone.
  void SetEvents(short events);
  // Main thread. The flags the loop waits for now: those of the last SetEvents, 0 once ended.
  short Events() const;
  // Ends the watch; afterwards this watches nothing.
  void Reset() noexcept;

 private:
  friend class EventLoop;
  DescriptorWatch(EventLoop& loop, uint64_t id) : mLoop(&loop), mId(id) {}

  EventLoop* mLoop = nullptr;
  uint64_t mId = 0;
};
