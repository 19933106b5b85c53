// "Delay" and the update timer's periods, seen from the host: the periods the timer takes are checked
// through "Delay" and through whether the timer scans again, never through measured times.
#include <gtest/gtest.h>

#include <chrono>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Long enough for a timer of a few hundred ms to have fired several times, far below the periods of
// 15000 and 30000 ms whose absence it shows. Noise on the machine can only make it show less.
constexpr auto kQuietWindow = 2000ms;

TEST(Delay, ReadsSetsAndRejects) {
  // Without a cable the period stays 30000 after the first scan, so no timer scan gets in the way.
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());

  struct Step {
    const char* command;
    std::optional<const char*> reply;  // none: nothing is sent, and the period stays
    const char* periodAfter;
  };
  const Step steps[] = {
      {"Delay", "Delay 30000", "30000"},     {"Delay 5000", "Delay 5000", "5000"},
      {"Delay abc", std::nullopt, "5000"},   {"Delay 12abc", std::nullopt, "5000"},
      {"Delay 5 000", std::nullopt, "5000"}, {"Delay 1.5", std::nullopt, "5000"},
      {"Delay +7000", "Delay 7000", "7000"}, {"delay    6000", "Delay 6000", "6000"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    session.Socket().SendCommand(step.command);
    if (step.reply) {
      EXPECT_EQ(session.Socket().NextReply(), *step.reply);
    }
    session.Socket().SendCommand("Delay");
    EXPECT_EQ(session.Socket().NextReply(), std::string("Delay ") + step.periodAfter);
  }

  // Each rejected argument was written on standard error.
  for (const char* argument : {"\"abc\"", "\"12abc\"", "\"5 000\"", "\"1.5\""}) {
    EXPECT_NE(session.Helper().ErrorText().find(argument), std::string::npos) << argument;
  }

  // A scan without a cable sets 30000 again, whatever "Delay" set.
  session.Socket().SendCommand("ScanData");
  EXPECT_EQ(session.Socket().NextScan(), NoCableScan());
  session.Socket().SendCommand("Delay");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 30000");
}

TEST(UpdateTimer, WaitsThirtySecondsWithoutCable) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  EXPECT_EQ(session.Socket().NextScan(), NoCableScan());
  EXPECT_EQ(session.Socket().NextReply(kQuietWindow), std::nullopt);
}

TEST(UpdateTimer, WaitsUpdateTimerDelayAfterChangedValues) {
  Session session(scenario::kDefault);
  ASSERT_TRUE(session.AcceptGreeting());
  EXPECT_EQ(session.Socket().NextScan(), ChangedScan(scenario::kFirstReading));
  EXPECT_EQ(session.Socket().NextReply(kQuietWindow), std::nullopt);
  session.Socket().SendCommand("Delay");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 15000");
}

TEST(UpdateTimer, ScansEvery100MsAfterReadErrors) {
  Session session(scenario::kReadError);
  ASSERT_TRUE(session.AcceptGreeting());
  // Nothing is asked: every one of these comes from the timer.
  for (int scan = 0; scan < 4; ++scan) {
    EXPECT_EQ(session.Socket().NextScan(), ReadErrorScan()) << "scan " << scan;
  }
}

TEST(UpdateTimer, OneReadErrorRetriesOnlyUntilTheNextGoodRead) {
  // One reading that never changes, and one failed read in the second scan: each scan reads the
  // cable 32 times, and the third read of a scan is the first that the sensor's answer depends on.
  Session session(std::string(scenario::kSteady) + " fail=FT_Read:35:4");
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
  session.Socket().SendCommand("ScanData");
  ASSERT_EQ(session.Socket().NextScan(), ReadErrorScan());
  // The timer retries after 100 ms; its good read ends the retries, though the values are the same.
  EXPECT_EQ(session.Socket().NextScan(), UnchangedScan());
  session.Socket().SendCommand("Delay");
  ScansAndDelay replies = ReadUntilDelayReply(session.Socket());
  for (const Replies& scan : replies.scans) {
    EXPECT_EQ(scan, UnchangedScan());
  }
  EXPECT_EQ(replies.delay, "15000");
}

TEST(UpdateTimer, KeepsASetPeriodWhileValuesDoNotChange) {
  Session session(scenario::kSteady);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
  session.Socket().SendCommand("Delay 300");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 300");
  // Unasked scans with the same values follow, and none of them changes the period.
  for (int scan = 0; scan < 3; ++scan) {
    EXPECT_EQ(session.Socket().NextScan(), UnchangedScan()) << "scan " << scan;
  }
  session.Socket().SendCommand("Delay");
  ScansAndDelay replies = ReadUntilDelayReply(session.Socket());
  for (const Replies& scan : replies.scans) {
    EXPECT_EQ(scan, UnchangedScan());
  }
  EXPECT_EQ(replies.delay, "300");
}

TEST(UpdateTimer, TakesTheSetDelayAfterChangedValues) {
  Session session(scenario::kDefault);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), ChangedScan(scenario::kFirstReading));
  session.Socket().SendCommand("Delay 400");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 400");
  // The readings change with every scan, so each unasked scan reports and sets the delay again.
  EXPECT_EQ(session.Socket().NextScan(), ChangedScan(scenario::kSecondReading));
  session.Socket().SendCommand("Delay");
  ScansAndDelay replies = ReadUntilDelayReply(session.Socket());
  for (const Replies& scan : replies.scans) {
    EXPECT_EQ(scan.size(), ChangedScan(scenario::kSecondReading).size());
  }
  EXPECT_EQ(replies.delay, "400");
}

}  // namespace
}  // namespace e2e
