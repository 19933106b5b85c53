// "The target of this callback may be gone", for objects with one owner (the framework's sockets,
// child processes and threads, the link to the host): the object owns a small link that points back
// at it and is cleared when the object is destroyed, and a callback holds a WeakPtr to it and checks
// it before each call, as SerenityOS's Weakable and WeakPtr do. Objects that are shared (held by
// std::shared_ptr) are reached through std::weak_ptr instead; BindWeak takes either.
//
// A WeakPtr may be made, copied and dropped on any thread, but it is followed (Get) only on the thread
// that destroys its target, the main thread here: nothing keeps the target alive from the check to the
// call, which is what lets a handler destroy the object that raised it.
#pragma once

#include <memory>

template <class T>
class Weakable;

template <class T>
class WeakPtr {
 public:
  // Refers to nothing.
  WeakPtr() = default;

  // The target, or null once it has been destroyed.
  T* Get() const { return mLink ? static_cast<T*>(mLink->target) : nullptr; }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  friend class Weakable<T>;
  using Link = typename Weakable<T>::Link;
  explicit WeakPtr(std::shared_ptr<const Link> link) : mLink(std::move(link)) {}

  std::shared_ptr<const Link> mLink;
};

// The base of a class T whose objects hand out WeakPtr<T>.
template <class T>
class Weakable {
 public:
  Weakable(const Weakable&) = delete;
  Weakable& operator=(const Weakable&) = delete;

  WeakPtr<T> MakeWeakPtr() const { return WeakPtr<T>(mLink); }

 protected:
  Weakable() : mLink(std::make_shared<Link>(Link{this})) {}
  ~Weakable() { mLink->target = nullptr; }

 private:
  friend class WeakPtr<T>;
  struct Link {
    // The base, not T: during T's construction this is not a T yet; WeakPtr converts on use.
    Weakable* target;
  };

  std::shared_ptr<Link> mLink;
};
