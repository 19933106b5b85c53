#include "framework/weakable.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/event.h"

namespace {

class Target : public Weakable<Target> {
 public:
  explicit Target(std::unique_ptr<Target>* owner = nullptr) : mOwner(owner) {}

  int Add(int amount) { return mTotal += amount; }
  // Destroys this object from inside a call that reached it through a WeakPtr.
  int AddAndRelease(int amount) {
    const int total = Add(amount);
    mOwner->reset();
    return total;
  }

 private:
  std::unique_ptr<Target>* mOwner;
  int mTotal = 0;
};

TEST(Weakable, AWeakPtrAndItsCopiesFollowTheirTargetUntilItIsDestroyed) {
  EXPECT_EQ(WeakPtr<Target>().Get(), nullptr);
  auto target = std::make_unique<Target>();
  const WeakPtr<Target> weak = target->MakeWeakPtr();
  const WeakPtr<Target> copy = weak;
  EXPECT_EQ(weak.Get(), target.get());
  EXPECT_EQ(copy.Get(), target.get());
  target.reset();
  EXPECT_FALSE(weak);
  EXPECT_FALSE(copy);
}

TEST(Weakable, BindWeakCallsALiveTargetAndYieldsTheDefaultOnceItIsGone) {
  auto target = std::make_unique<Target>();
  const auto add = BindWeak(target->MakeWeakPtr(), &Target::Add);
  EXPECT_EQ(add(2), 2);
  EXPECT_EQ(add(3), 5);
  target.reset();
  EXPECT_EQ(add(4), 0);

  // The call holds nothing, so that a handler may release the object that raised it.
  target = std::make_unique<Target>(&target);
  const auto addAndRelease = BindWeak(target->MakeWeakPtr(), &Target::AddAndRelease);
  EXPECT_EQ(addAndRelease(1), 1);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(addAndRelease(1), 0);
}

}  // namespace
