// Tells when a count that should keep moving has stood still for too long. A peer that goes on taking
// what is sent to it is alive, however long the whole takes; only one that has taken nothing for the
// limit is given up on. The caller passes the time in, so that the rule holds apart from any clock.
#pragma once

#include <cstdint>

class ProgressWatch {
 public:
  // Starts at `count`, as seen at `nowMicroseconds`.
  ProgressWatch(int64_t limitMs, uint64_t count, int64_t nowMicroseconds);

  // Notes `count` at `nowMicroseconds`: true once it has not moved for the limit.
  bool HasStalled(uint64_t count, int64_t nowMicroseconds);

 private:
  int64_t mLimitMicroseconds;
  uint64_t mCount;
  int64_t mLastMoveMicroseconds;
};
