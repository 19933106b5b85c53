#include <gtest/gtest.h>

#include "session.h"

namespace e2e {
namespace {

TEST(Harness, Placeholder) {
  SUCCEED();
}

}  // namespace
}  // namespace e2e
