// The edges of the helper's life: "Quit" ends it only once the replies handed on before it are out
// (and after it no scan starts and no command runs), and standard descriptors left closed by whoever
// started it are not taken over by its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

// The race that "Quit" lost was not every time; these many tries catch it.
constexpr int kTries = 8;

struct QuitCase {
  const char* name;
  // Sent in one arrival, "Quit" last.
  Replies commands;
  // The replies before "Quit".
  Replies before;
  // A listing that "Quit" runs inside (in one of its passes) may finish after it.
  bool quitMayInterrupt = false;
};

// Listings sent together, as they reach the host: the first one's first line, then, run in that
// line's pass, the others whole (a listing inside a listing's pass makes no passes of its own), and then
// the first one's other lines.
Replies InterleavedListings(int count) {
  const Replies listing = HelpListing();
  Replies replies{listing.front()};
  for (int nested = 1; nested < count; ++nested) {
    replies.insert(replies.end(), listing.begin(), listing.end());
  }
  replies.insert(replies.end(), listing.begin() + 1, listing.end());
  return replies;
}

void PrintTo(const QuitCase& row, std::ostream* out) {
  *out << row.name;
}

class QuitTest : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitTest, EveryReplyHandedOnBeforeQuitAndQuitItselfReachTheHost) {
  const QuitCase& row = GetParam();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Session session(scenario::kSteady);
    ASSERT_TRUE(session.AcceptGreeting());
    ASSERT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
    session.Host().SendRaw(Frames(row.commands) + Frame("Quit"));

    Replies received;
    while (std::optional<std::string> message = session.Host().NextMessage()) {
      received.push_back(*message);
    }
    EXPECT_TRUE(session.Host().PeerClosed());
    const auto quit = std::find(received.begin(), received.end(), "Quit");
    ASSERT_NE(quit, received.end()) << "no Quit";
    if (!row.quitMayInterrupt) {
      EXPECT_EQ(quit, received.end() - 1) << "a reply came after Quit";
    }
    received.erase(quit);
    EXPECT_EQ(received, row.before);
    session.Helper().ExpectExitStatusZero();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, QuitTest,
    ::testing::Values(QuitCase{"QuitAlone", {}, {}}, QuitCase{"AfterAScan", {"ScanData"}, UnchangedScan()},
                      QuitCase{"AfterThreeDelays",
                               {"Delay 50005", "Delay 50006", "Delay 50007"},
                               {"Delay 50005", "Delay 50006", "Delay 50007"}},
                      QuitCase{"AfterAListing", {"Help"}, HelpListing(), true},
                      // Far more replies than leave in the first 2 s after "Quit", to a host that reads
                      // them all the time.
                      QuitCase{"AfterTwentyListings", Replies(20, "Help"), InterleavedListings(20), true},
                      QuitCase{
                          "CommandsAfterQuitDoNotRun", {"Delay 50005", "Quit", "ScanData"}, {"Delay 50005"}}),
    [](const ::testing::TestParamInfo<QuitCase>& test) { return std::string(test.param.name); });

TEST(Quit, TypedQuitEndsTheHelperWithoutAnotherScan) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Session session(scenario::kSteady, HostMode::Absent);
    ASSERT_EQ(session.Console().NextScan(), ChangedScan("45.6 -10.1"));
    // The timer now scans back to back; "Quit" comes in between two of its scans.
    session.Console().SendCommand("Delay 1");
    ASSERT_EQ(session.Console().NextReply(), "Delay 1");
    ASSERT_EQ(session.Console().NextScan(), UnchangedScan());
    session.Console().SendCommand("Quit");

    Replies afterQuit;
    bool quitSeen = false;
    while (std::optional<std::string> line = session.Console().NextReply()) {
      if (quitSeen) {
        afterQuit.push_back(*line);
      }
      quitSeen = quitSeen || *line == "Quit";
    }
    EXPECT_TRUE(quitSeen);
    EXPECT_EQ(afterQuit, Replies{}) << "a scan started after Quit";
    session.Helper().ExpectExitStatusZero();
  }
}

// A typed "Quit" is printed before the helper ends, however slowly its standard output is read: here
// the output is held full while the helper takes "Quit", for longer than the main loop needs to see it.
TEST(Quit, TypedQuitReachesStandardOutputBeforeTheHelperEnds) {
  Session session(scenario::kNoCable, HostMode::Absent);
  ASSERT_EQ(session.Console().NextScan(), NoCableScan());
  session.Helper().HoldOutput();
  session.Console().SendCommand("Quit");
  ASSERT_TRUE(session.Helper().WaitUntilInputRead());
  // The main loop looks at the quit mark every 50 ms: a helper that does not wait for the reply has
  // ended long before this.
  EXPECT_FALSE(session.Helper().WaitForExit(std::chrono::seconds(1))) << "it ended before Quit was printed";
  session.Helper().ReleaseOutput();
  std::optional<std::string> line;
  while ((line = session.Console().NextReply()) && line->empty()) {
  }
  EXPECT_EQ(line, "Quit");
  EXPECT_EQ(session.Console().NextReply(), std::nullopt);
  session.Helper().ExpectExitStatusZero();
}

// A helper whose standard input, output or error is closed still serves the host, and one whose standard
// input and output are both closed. What the helper left closed is /dev/null, never one of its own
// descriptors.
TEST(StandardDescriptors, ClosedOnesAreHeldByDevNull) {
  for (const std::vector<int>& closed :
       {std::vector<int>{0}, std::vector<int>{1}, std::vector<int>{2}, std::vector<int>{0, 1}}) {
    SCOPED_TRACE("closed: " + std::to_string(closed.front()) + (closed.size() > 1 ? " and 1" : ""));
    HelperOptions options;
    options.closedDescriptors = closed;
    Session session(scenario::kNoCable, HostMode::Listening, options);
    ASSERT_TRUE(session.AcceptGreeting());
    ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
    for (const int fd : closed) {
      EXPECT_EQ(session.Helper().DescriptorTarget(fd), "/dev/null") << "descriptor " << fd;
    }
    session.Socket().SendCommand("Delay 40000");
    EXPECT_EQ(session.Socket().NextReply(), "Delay 40000");
    session.Socket().SendCommand("Quit");
    EXPECT_EQ(session.Socket().NextReply(), "Quit");
    session.Helper().ExpectExitStatusZero();
    EXPECT_EQ(session.Helper().ErrorText(), "");
  }
}

// With standard input closed and no host, console mode finds the end of input at once: the helper
// goes on scanning on its timer and prints nothing of its own wake-ups.
TEST(StandardDescriptors, ClosedInputInConsoleModeIsTheEndOfInput) {
  HelperOptions options;
  options.closedDescriptors = {0};
  Session session(scenario::kSteady, HostMode::Absent, options);
  EXPECT_EQ(session.Console().NextScan(), ChangedScan("45.6 -10.1"));
  EXPECT_EQ(session.Helper().DescriptorTarget(0), "/dev/null");
  EXPECT_EQ(session.Helper().ErrorText(), "");
}

}  // namespace
}  // namespace e2e
