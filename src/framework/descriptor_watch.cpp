/*
 * Pairs a loop pointer with a watch id; a null pointer means nothing is watched. Moves hand both
 * over, while destruction, move assignment and Reset share one release path.
 */
#include "framework/descriptor_watch.h"

#include <utility>

#include "framework/event_loop.h"

DescriptorWatch::~DescriptorWatch() {
  Reset();
}

DescriptorWatch::DescriptorWatch(DescriptorWatch&& other) noexcept
    : mLoop(std::exchange(other.mLoop, nullptr)), mId(std::exchange(other.mId, 0)) {}

DescriptorWatch& DescriptorWatch::operator=(DescriptorWatch&& other) noexcept {
  if (this != &other) {
    Reset();
    mLoop = std::exchange(other.mLoop, nullptr);
    mId = std::exchange(other.mId, 0);
  }
  return *this;
}

void DescriptorWatch::SetEvents(short events) {
  if (mLoop != nullptr) {
    mLoop->SetWatchEvents(mId, events);
  }
}

short DescriptorWatch::Events() const {
  return mLoop != nullptr ? mLoop->WatchEvents(mId) : 0;
}

void DescriptorWatch::Reset() noexcept {
  if (mLoop == nullptr) {
    return;
  }
  // Cleared before the loop is called, so a later or nested Reset finds null and returns.
  EventLoop& loop = *std::exchange(mLoop, nullptr);
  const uint64_t id = std::exchange(mId, 0);
  if (loop.IsMainThread()) {
    loop.Unwatch(id);
    return;
  }
  try {
    // Captures the id, not this, which may be destroyed before the call runs.
    loop.CallLater([&loop, id] { loop.Unwatch(id); });
  } catch (...) {
    // No memory for the hand-over: the watch stays, and its handler finds its target gone or closed.
  }
}
