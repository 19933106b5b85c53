/*
 * Remembers when the count last changed and measures the standstill from there.
 */
#include "framework/progress_watch.h"

ProgressWatch::ProgressWatch(int64_t limitMs, uint64_t count, int64_t nowMicroseconds)
    : mLimitMicroseconds(limitMs * 1000), mCount(count), mLastMoveMicroseconds(nowMicroseconds) {}

bool ProgressWatch::HasStalled(uint64_t count, int64_t nowMicroseconds) {
  if (count != mCount) {
    mCount = count;
    mLastMoveMicroseconds = nowMicroseconds;
    return false;
  }
  // With a limit of 500 ms, 499999 microseconds without movement give false, 500000 true.
  return nowMicroseconds - mLastMoveMicroseconds >= mLimitMicroseconds;
}
