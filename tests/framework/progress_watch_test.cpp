#include "framework/progress_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kLimitMs = 2000;
constexpr int64_t kMs = 1000;  // microseconds

struct Look {
  uint64_t count;
  int64_t atMs;
  bool stalled;
};

struct StallCase {
  const char* name;
  std::vector<Look> looks;  // after a start at count 0, time 0
};

class ProgressWatchTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(ProgressWatchTest, StallsOnlyOnceTheCountHasStoodStillForTheLimit) {
  ProgressWatch watch(kLimitMs, 0, 0);
  for (const Look& look : GetParam().looks) {
    EXPECT_EQ(watch.HasStalled(look.count, look.atMs * kMs), look.stalled)
        << "count " << look.count << " at " << look.atMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ProgressWatchTest,
    ::testing::Values(
        StallCase{"StillFromTheStart", {{0, 1999, false}, {0, 2000, true}, {0, 9000, true}}},
        // Each move starts the limit anew, however long the moves have gone on in all.
        StallCase{"MovingSlowlyForLongerThanTheLimit",
                  {{1, 1900, false}, {2, 3800, false}, {3, 5700, false}, {3, 7699, false}, {3, 7700, true}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
