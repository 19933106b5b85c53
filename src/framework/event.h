// An event that a subclass implements (a hook) or that another object attaches one handler to at
// run time. Raising it with nobody attached yields R() (false, 0, empty text). The sender, where an
// event has one, is the first of Args.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "weakable.h"

template <class Signature>
class Event;

template <class R, class... Args>
class Event<R(Args...)> {
 public:
  using Handler = std::function<R(Args...)>;

  // Replaces any handler already attached.
  void Attach(Handler handler) { mHandler = std::move(handler); }
  void Detach() { mHandler = nullptr; }
  bool IsAttached() const { return static_cast<bool>(mHandler); }

  R operator()(Args... args) const {
    // A copy, so that a handler may detach itself (or attach another) while it runs.
    Handler handler = mHandler;
    if (!handler) {
      return R();
    }
    return handler(std::forward<Args>(args)...);
  }

 private:
  Handler mHandler;
};

// A handler that calls member `method` of `target` without owning it: once the target is gone the
// handler does nothing and yields R(). A shared target is kept alive while the call runs; a Weakable
// one is not, so it may destroy itself inside the call.
template <class T, class R, class... Args>
std::function<R(Args...)> BindWeak(std::weak_ptr<T> target, R (T::*method)(Args...)) {
  return [target = std::move(target), method](Args... args) -> R {
    if (auto strong = target.lock()) {
      return ((*strong).*method)(std::forward<Args>(args)...);
    }
    return R();
  };
}

template <class T, class R, class... Args>
std::function<R(Args...)> BindWeak(WeakPtr<T> target, R (T::*method)(Args...)) {
  return [target = std::move(target), method](Args... args) -> R {
    if (T* alive = target.Get()) {
      return (alive->*method)(std::forward<Args>(args)...);
    }
    return R();
  };
}
