/*
 * Checks that TemporaryChange sets a variable for the length of a scope and restores the earlier
 * value however the scope is left.
 */
#include "framework/temporary_change.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(TemporaryChange, HoldsTheValueForTheScopeAndPutsTheOldOneBack) {
  std::string mode = "idle";
  {
    const TemporaryChange outer(mode, std::string("listing"));
    EXPECT_EQ(mode, "listing");
    {
      // A nested change puts back the outer one's value, not the original.
      const TemporaryChange inner(mode, std::string("nested"));
      EXPECT_EQ(mode, "nested");
    }
    EXPECT_EQ(mode, "listing");
  }
  EXPECT_EQ(mode, "idle");
}

TEST(TemporaryChange, PutsTheOldValueBackWhenAnExceptionLeavesTheScope) {
  // Declared outside the throwing block, so it outlives the change and can be read after unwinding
  // has run the destructor.
  bool receiving = false;
  EXPECT_THROW(
      {
        const TemporaryChange change(receiving, true);
        ASSERT_TRUE(receiving);
        throw std::runtime_error("a handler failed");
      },
      std::runtime_error);
  EXPECT_FALSE(receiving);
}

}  // namespace
