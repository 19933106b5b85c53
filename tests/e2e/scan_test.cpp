// The scan as the host sees it: for each situation of a scan, the replies of the timer's first scan
// and of a "ScanData" from the host, in order, and the period the timer takes afterwards.
#include <gtest/gtest.h>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

struct ScanCase {
  const char* name;
  const char* scenario;
  Replies firstScan;    // the update timer's, unasked, right after "Connect"
  Replies commandScan;  // the host's "ScanData" after it
  const char* period;   // what "Delay" reports after both
};

// Keeps the test list readable: gtest would otherwise print the case's bytes.
void PrintTo(const ScanCase& row, std::ostream* out) {
  *out << row.name;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, TimerScanThenHostScanThenPeriod) {
  const ScanCase& row = GetParam();
  Session session(row.scenario);
  ASSERT_TRUE(session.AcceptGreeting());
  EXPECT_EQ(session.Socket().NextScan(), row.firstScan);

  session.Socket().SendCommand("ScanData");
  session.Socket().SendCommand("Delay");
  ScansAndDelay replies = ReadUntilDelayReply(session.Socket());
  // After a read error the timer scans every 100 ms, so more than one scan can come before the
  // reply; each of them looks like the host's.
  ASSERT_FALSE(replies.scans.empty());
  for (const Replies& scan : replies.scans) {
    EXPECT_EQ(scan, row.commandScan);
  }
  EXPECT_TRUE(replies.others.empty()) << replies.others.front();
  EXPECT_EQ(replies.delay, row.period);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, ScanTest,
    ::testing::Values(
        ScanCase{"NoCable", scenario::kNoCable, NoCableScan(), NoCableScan(), "30000"},
        ScanCase{"ReadError", scenario::kReadError, ReadErrorScan(), ReadErrorScan(), "100"},
        ScanCase{"ValuesChanged", scenario::kDefault, ChangedScan(scenario::kFirstReading),
                 ChangedScan(scenario::kSecondReading), "15000"},
        ScanCase{"ValuesUnchanged", scenario::kSteady, ChangedScan("45.6 -10.1"), UnchangedScan(), "15000"},
        ScanCase{"SensorSerialZero", scenario::kSensorSerialZero, ChangedScan("45.6 -10.1", false),
                 UnchangedScan(false), "15000"},
        ScanCase{"WholeNumbers", scenario::kWholeNumbers, ChangedScan("50 25"), UnchangedScan(), "15000"}),
    [](const ::testing::TestParamInfo<ScanCase>& test) { return std::string(test.param.name); });

// The argument string of "ScanData" is ignored, and so is the letter case of the command word.
TEST(ScanCommand, IgnoresArgumentsAndLetterCase) {
  Session session(scenario::kSteady);
  ASSERT_TRUE(session.AcceptGreeting());
  EXPECT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
  for (const char* command : {"ScanData now please", "SCANDATA", "scandata 1"}) {
    session.Socket().SendCommand(command);
    EXPECT_EQ(session.Socket().NextScan(), UnchangedScan()) << command;
  }
}

}  // namespace
}  // namespace e2e
