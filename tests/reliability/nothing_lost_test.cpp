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

// Distinct periods, all long enough that no timer scan comes between the replies.
Replies Commands() {
  Replies commands;
  for (int i = 0; i < kCommands; ++i) {
    commands.push_back("Delay " + std::to_string(100000 + i));
  }
  return commands;
}

TEST(NothingLost, EveryCommandFromTheHostIsAnsweredOnceInOrder) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  std::string burst;
  for (const std::string& command : Commands()) {
    burst += Frame(command);
  }
  session.Host().SendRaw(burst);
  EXPECT_EQ(session.Socket().NextReplies(kCommands, kAllReplies), Commands());
  session.Socket().SendCommand("Delay 29999");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 29999") << "no reply came twice";
}

TEST(NothingLost, EveryTypedCommandIsAnsweredOnceInOrder) {
  Session session(scenario::kNoCable, HostMode::Absent);
  ASSERT_EQ(session.Console().NextScan(), NoCableScan());
  std::string burst;
  for (const std::string& command : Commands()) {
    burst += command + "\n";
  }
  session.Helper().WriteRaw(burst);
  EXPECT_EQ(session.Console().NextReplies(kCommands, kAllReplies), Commands());
  session.Console().SendCommand("Delay 29999");
  EXPECT_EQ(session.Console().NextReply(), "Delay 29999") << "no reply came twice";
}

}  // namespace
}  // namespace e2e
