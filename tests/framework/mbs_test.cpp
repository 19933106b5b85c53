#include "framework/mbs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "framework/clock.h"

TEST(CRC16MBS, MatchesKnownModbusValues) {
  struct Case {
    std::string_view bytes;
    uint16_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFF},
      {"123456789", 0x4B37},
      // A Modbus read request: slave 1, function 3, register 0, count 1; sent as 84 0A.
      {std::string_view("\x01\x03\x00\x00\x00\x01", 6), 0x0A84},
      // Slave 1, function 3, register 0, count 10; sent as C5 CD.
      {std::string_view("\x01\x03\x00\x00\x00\x0A", 6), 0xCDC5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRC16MBS(c.bytes), c.crc) << "bytes of length " << c.bytes.size();
  }
}

TEST(SleepMBS, BlocksAtLeastTheGivenTime) {
  const int64_t start = Microseconds();
  SleepMBS(0.02);
  DelayMBS(0.01);
  EXPECT_GE(Microseconds() - start, 30000);
}

TEST(SleepMBS, NonPositiveAndNaNReturnAtOnce) {
  const int64_t start = Microseconds();
  SleepMBS(0.0);
  SleepMBS(-5.0);
  DelayMBS(std::numeric_limits<double>::quiet_NaN());
  DelayMBS(-std::numeric_limits<double>::infinity());
  // A watchdog only: a wrong implementation would hang here, not take a little longer.
  EXPECT_LT(Microseconds() - start, 5'000'000);
}
