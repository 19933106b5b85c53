// The helper's life with a host: the greeting, the help listing and the way out.
#include <gtest/gtest.h>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

TEST(Session, GreetsWithConnectThenScansUnasked) {
  Session session(scenario::kSteady);
  ASSERT_TRUE(session.Host().Accept());
  // Nothing is sent by the host: the greeting comes first, the update timer's first scan after it.
  EXPECT_EQ(session.Host().NextMessage(), "Connect");
  EXPECT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
}

TEST(Session, ListsSixHelpMessagesForHelpAndListCommands) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  for (const char* command : {"Help", "ListCommands", "help with words"}) {
    session.Socket().SendCommand(command);
    EXPECT_EQ(session.Socket().NextReplies(6), HelpListing()) << command;
  }
  // Nothing after the last help message.
  session.Socket().SendCommand("Delay");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 30000");
}

TEST(Session, UnknownCommandsGetNoReply) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  for (const char* command : {"Initialize", "StopHelper", "Delay\t5000", "Bogus 1 2", ""}) {
    session.Socket().SendCommand(command);
  }
  session.Socket().SendCommand("Delay");
  EXPECT_EQ(session.Socket().NextReply(), "Delay 30000");
}

TEST(Session, QuitEndsWithStatusZeroAndIgnoresArguments) {
  HelperOptions options;
  options.arguments = {"--verbose", "ScanData", "two words"};
  Session session(scenario::kNoCable, HostMode::Listening, options);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());

  session.Socket().SendCommand("Quit");
  // "Quit" reaches the host, nothing else does, and the connection then closes.
  EXPECT_EQ(session.Host().NextMessage(), "Quit");
  EXPECT_EQ(session.Host().NextMessage(), std::nullopt);
  EXPECT_TRUE(session.Host().PeerClosed());
  session.Helper().ExpectExitStatusZero();
}

}  // namespace
}  // namespace e2e
