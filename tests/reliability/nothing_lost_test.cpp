// Commands sent as fast as the host can: every one is answered exactly once, in the order sent, on
// the socket and on standard input alike.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kCommands = 200;
// The write thread pauses after every message, so the replies take seconds; far more is allowed.
constexpr auto kAllReplies = 180s;

TEST(NothingLost, EveryCommandFromTheHostIsAnsweredOnceInOrder) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  session.Host().SendRaw(Frames(DelayCommands(kCommands)));
  EXPECT_EQ(session.Socket().NextReplies(kCommands, kAllReplies), DelayCommands(kCommands));
  session.Socket().SendCommand("Delay 29999");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 29999") << "no reply came twice";
}

TEST(NothingLost, EveryTypedCommandIsAnsweredOnceInOrder) {
  Session session(scenario::kNoCable, HostMode::Absent);
  ASSERT_EQ(session.Console().NextScan(), NoCableScan());
  std::string burst;
  for (const std::string& command : DelayCommands(kCommands)) {
    burst += command + "\n";
  }
  session.Helper().WriteRaw(burst);
  EXPECT_EQ(session.Console().NextReplies(kCommands, kAllReplies), DelayCommands(kCommands));
  session.Console().SendCommand("Delay 29999");
  EXPECT_EQ(session.Console().NextReply(), "Delay 29999") << "no reply came twice";
}

}  // namespace
}  // namespace e2e
