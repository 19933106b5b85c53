// Console mode, seen from the outside: with no host, after the host has gone, and a driver library
// that cannot be bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

// The same commands give the same replies on either road.
void ExpectTheCommandsAnswered(CommandChannel& channel) {
  channel.SendCommand("Delay");
  EXPECT_EQ(channel.NextReply(), "Delay 30000");
  channel.SendCommand("  Delay   5000  ");
  EXPECT_EQ(channel.NextReply(), "Delay 5000");
  channel.SendCommand("Help");
  EXPECT_EQ(channel.NextReplies(6), HelpListing());
  channel.SendCommand("Bogus");
  channel.SendCommand("ScanData");
  EXPECT_EQ(channel.NextScan(), NoCableScan());
  channel.SendCommand("Delay");
  EXPECT_EQ(channel.NextReply(), "Delay 30000");
}

TEST(ConsoleMode, SameCommandsOnTheSocket) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  ExpectTheCommandsAnswered(session.Socket());
  session.Socket().SendCommand("Quit");
  EXPECT_EQ(session.Socket().NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

TEST(ConsoleMode, WithoutHostRunsOnStandardInputAndOutput) {
  Session session(scenario::kNoCable, HostMode::Absent);
  // The timer scans in console mode too; its replies are printed.
  ASSERT_EQ(session.Console().NextScan(), NoCableScan());
  session.Console().SendCommand("");
  session.Console().SendCommand(" \t ");
  ExpectTheCommandsAnswered(session.Console());
  // Printed before the program can end.
  session.Console().SendCommand("Quit");
  EXPECT_EQ(session.Console().NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

TEST(ConsoleMode, TypedCommandsAndTheTimerTakeTurns) {
  // Typed commands run on the input thread and change the timer that the main loop runs; the
  // sanitizer builds check that they never meet.
  Session session(scenario::kSteady, HostMode::Absent);
  ASSERT_EQ(session.Console().NextScan(), ChangedScan("45.6 -10.1"));
  session.Console().SendCommand("Delay 200");
  EXPECT_EQ(session.Console().NextReply(), "Delay 200");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(session.Console().NextScan(), UnchangedScan()) << "timer scan " << round;
    session.Console().SendCommand("ScanData");
    session.Console().SendCommand("Delay 200");
    ScansAndDelay replies = ReadUntilDelayReply(session.Console());
    ASSERT_FALSE(replies.scans.empty());
    for (const Replies& scan : replies.scans) {
      EXPECT_EQ(scan, UnchangedScan());
    }
    EXPECT_EQ(replies.delay, "200");
  }
  session.Console().SendCommand("Quit");
  session.Helper().ExpectExitStatusZero();
}

TEST(ConsoleMode, HostClosingMidRunLeavesTheHelperOnTheConsole) {
  // After read errors the timer scans every 100 ms, so replies are on their way when the host goes.
  Session session(scenario::kReadError);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), ReadErrorScan());
  session.Host().CloseConnection();

  session.Console().SendCommand("Delay");
  const Replies scan = ReadErrorScan();
  const std::set<std::string> scanLines(scan.begin(), scan.end());
  std::optional<std::string> line;
  while ((line = session.Console().NextReply()) && scanLines.count(*line) > 0) {
  }
  EXPECT_EQ(line, "Delay 100");
  session.Console().SendCommand("Quit");
  while ((line = session.Console().NextReply()) && scanLines.count(*line) > 0) {
  }
  EXPECT_EQ(line, "Quit");
  session.Helper().ExpectExitStatusZero();
}

TEST(ConsoleMode, DriverLibraryMissingEndsEachScanAsWithoutCableAndReportsOnStandardError) {
  test_support::PrivateFolder withoutLibrary;
  HelperOptions options;
  options.libraryFolder = withoutLibrary.Path();
  Session session(scenario::kDefault, HostMode::Listening, options);
  ASSERT_TRUE(session.AcceptGreeting());

  // The timer's first scan: the error object ends it, and it still closes its reply sequence.
  EXPECT_EQ(session.Socket().NextScan(), NoCableScan());
  auto firstError = session.Helper().NextErrorLine();
  ASSERT_TRUE(firstError);
  // The library is to blame, not the function the scan was binding.
  EXPECT_NE(firstError->find("Library libftd2xx.1.4.16.dylib cannot be loaded: "), std::string::npos)
      << *firstError;
  EXPECT_EQ(firstError->find("FT_"), std::string::npos) << *firstError;
  // As without a cable, the period is 30000 ms; the error is written once while it repeats.
  for (int scan = 0; scan < 3; ++scan) {
    session.Socket().SendCommand("ScanData");
    EXPECT_EQ(session.Socket().NextScan(), NoCableScan()) << "scan " << scan;
  }
  session.Socket().SendCommand("Delay");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 30000");
  std::string errors = session.Helper().ErrorText();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

  // Another error in between, and the next scan's failure is written again.
  session.Socket().SendCommand("Delay abc");
  auto parseError = session.Helper().NextErrorLine();
  ASSERT_TRUE(parseError);
  EXPECT_NE(parseError->find("\"abc\""), std::string::npos) << *parseError;
  session.Socket().SendCommand("ScanData");
  EXPECT_EQ(session.Socket().NextScan(), NoCableScan());
  EXPECT_EQ(session.Helper().NextErrorLine(), firstError);

  session.Socket().SendCommand("Quit");
  EXPECT_EQ(session.Socket().NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

}  // namespace
}  // namespace e2e
