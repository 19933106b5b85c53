// Bad input from the host's socket and on standard input, each with what it must lead to (replies,
// none, a line on standard error) and the helper answering the next command afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

// Its period makes a reply that nothing else sends, and one so long that no timer scan follows it.
constexpr const char* kNextCommand = "Delay 29999";
constexpr const char* kNextReply = "Delay 29999";
constexpr size_t kMebibyte = 1024 * 1024;
// A "Delay" argument whose report on standard error follows every report that bad input caused.
constexpr const char* kErrorMark = "end-of-errors";

enum class Road { Socket, Console };

// The helper seen through one road: the messages of the host's socket, or the lines of standard
// input and output when no host listens.
class RoadSession {
 public:
  explicit RoadSession(Road road)
      : mRoad(road),
        mSession(scenario::kNoCable, road == Road::Socket ? HostMode::Listening : HostMode::Absent) {}

  // Waits for the greeting where there is one, and for the timer's first scan, so that nothing the
  // helper does unasked comes between the test's commands and their replies: without a cable the
  // next timer scan is 30 s away.
  bool Start() {
    if (mRoad == Road::Socket && !mSession.AcceptGreeting()) {
      return false;
    }
    return Channel().NextScan() == NoCableScan();
  }

  CommandChannel& Channel() {
    return mRoad == Road::Socket ? static_cast<CommandChannel&>(mSession.Socket()) : mSession.Console();
  }
  // What ends a message on this road.
  std::string End() const { return mRoad == Road::Socket ? std::string(kDelimiter) : "\n"; }
  void SendRaw(const std::string& bytes) {
    if (mRoad == Road::Socket) {
      mSession.Host().SendRaw(bytes);
    } else {
      mSession.Helper().WriteRaw(bytes);
    }
  }
  Session& Whole() { return mSession; }

 private:
  Road mRoad;
  Session mSession;
};

struct BadInput {
  const char* name;
  std::vector<Road> roads;
  // The bytes sent, given what ends a message on the road.
  std::function<std::string(const std::string& end)> bytes;
  Replies replies;
  // A text that standard error then holds; none: standard error stays empty.
  const char* errorLine = nullptr;
  // The link gave up on the host: the next command is answered on standard input.
  bool consoleAfter = false;
};

struct BadInputCase {
  Road road;
  const BadInput* input;
};

std::ostream& operator<<(std::ostream& out, const BadInputCase& test) {
  return out << (test.road == Road::Socket ? "Socket_" : "Console_") << test.input->name;
}

std::string Times(const std::string& text, size_t count) {
  std::string repeated;
  repeated.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) {
    repeated += text;
  }
  return repeated;
}

// A message: `text` and what ends it.
std::function<std::string(const std::string&)> Message(std::string text) {
  return [text](const std::string& end) { return text + end; };
}

const std::vector<Road> kBothRoads = {Road::Socket, Road::Console};
const char* const kNotAWholeNumber = "is not a whole number";

const BadInput kBadInputs[] = {
    // Text that is not UTF-8 is taken byte for byte: an unknown command, an argument that is no
    // number, or ignored arguments.
    {"InvalidUtf8CommandWord", kBothRoads, Message("\xC3\x28\xFF\xFE"), {}},
    {"InvalidUtf8DelayArgument", kBothRoads, Message("Delay \xE2\x82"), {}, kNotAWholeNumber},
    {"InvalidUtf8ScanArguments", kBothRoads, Message("ScanData \xC0\xAF\xED\xA0\x80"), NoCableScan()},
    {"OnlyNulBytes", kBothRoads, Message(std::string("\0\0\0", 3)), {}},
    {"NulInsideTheCommandWord", kBothRoads, Message(std::string("Del\0ay", 6)), {}},
    {"NulAfterTheDelayArgument", kBothRoads, Message(std::string("Delay 5\0", 8)), {}, kNotAWholeNumber},
    {"NulAfterTheHelpWord", kBothRoads, Message(std::string("Help\0 Quit", 10)), {}},
    // Many messages that are blank: no reply, no report, no growth.
    {"HundredThousandEmptyMessages",
     kBothRoads,
     [](const std::string& end) { return Times(end, 100000); },
     {}},
    {"HundredThousandBlankMessages",
     kBothRoads,
     [](const std::string& end) { return Times(" \t " + end, 100000); },
     {}},
    // "Delay" with arguments it cannot take, or takes as the timer's least period; without a cable
    // the timer's scan after a period of 1 ms sets 30000 again.
    {"DelayWithoutArgument", kBothRoads, Message("Delay "), {"Delay 30000"}},
    {"DelayNotANumber", kBothRoads, Message("Delay abc"), {}, "\"abc\" is not a whole number"},
    {"DelayNegative", kBothRoads, Message("Delay -1"), {"Delay 1", "NoDeviceFound", "DeviceDisconnected"}},
    {"DelayZero", kBothRoads, Message("Delay 0"), {"Delay 1", "NoDeviceFound", "DeviceDisconnected"}},
    {"DelayBeyondAnyWholeNumber",
     kBothRoads,
     Message("Delay 99999999999999999999"),
     {},
     "\"99999999999999999999\" is beyond the range of a whole number"},
    // A message of 1 MiB is one unknown command; a line that long is dropped whole.
    {"MessageOfOneMebibyte", {Road::Socket}, Message(std::string(kMebibyte, 'x')), {}},
    {"LineOfOneMebibyte",
     {Road::Console},
     Message(std::string(kMebibyte, 'x')),
     {},
     "Ignored an input line longer than"},
    {"LineOfOneMebibyteThenACommand",
     {Road::Console},
     Message(std::string(kMebibyte, 'x') + "\nDelay"),
     {"Delay 30000"},
     "Ignored an input line longer than"},
    // More than 1 MiB that holds no delimiter can never become a message: the link drops it and
    // gives up on the host.
    {"MebibyteWithoutADelimiter",
     {Road::Socket},
     [](const std::string&) { return std::string(kMebibyte + std::string(kDelimiter).size(), 'x'); },
     {},
     nullptr,
     true},
    {"CarriageReturnLineEnd", {Road::Console}, Message("Delay 4321\r"), {"Delay 4321"}},
};

std::vector<BadInputCase> BadInputCases() {
  std::vector<BadInputCase> cases;
  for (const BadInput& input : kBadInputs) {
    for (Road road : input.roads) {
      cases.push_back({road, &input});
    }
  }
  return cases;
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, GetsItsOutcomeAndTheHelperAnswersOn) {
  const BadInput& input = *GetParam().input;
  RoadSession helper(GetParam().road);
  ASSERT_TRUE(helper.Start());

  helper.SendRaw(input.bytes(helper.End()));
  EXPECT_EQ(helper.Channel().NextReplies(input.replies.size()), input.replies);

  CommandChannel& next = input.consoleAfter ? helper.Whole().Console() : helper.Channel();
  next.SendCommand(kNextCommand);
  EXPECT_EQ(next.NextReply(), kNextReply) << "nothing else, and the helper still answers";
  // Standard error is its own stream; a rejected argument of our own marks how far it has come.
  next.SendCommand(std::string("Delay ") + kErrorMark);
  const std::optional<std::string> firstError = helper.Whole().Helper().NextErrorLine();
  ASSERT_TRUE(firstError);
  EXPECT_NE(firstError->find(input.errorLine != nullptr ? input.errorLine : kErrorMark), std::string::npos)
      << *firstError;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(BadInputCases()), [](const auto& row) {
  std::ostringstream name;
  name << row.param;
  return name.str();
});

// One frame cut in two at each of its byte boundaries, each half its own arrival, and one frame
// arriving a byte at a time: each gives exactly one reply.
TEST(SplitFrames, EveryCutGivesTheOneMessage) {
  RoadSession helper(Road::Socket);
  ASSERT_TRUE(helper.Start());
  TestHost& host = helper.Whole().Host();
  const size_t length = Frame("Delay 40000").size();
  for (size_t cut = 1; cut < length; ++cut) {
    const std::string period = std::to_string(40000 + cut);
    const std::string frame = Frame("Delay " + period);
    host.SendRaw(frame.substr(0, cut));
    ASSERT_TRUE(host.WaitUntilAllRead());
    host.SendRaw(frame.substr(cut));
    EXPECT_EQ(host.NextMessage(), "Delay " + period) << "cut after " << cut << " bytes";
  }
  for (char byte : Frame("Delay 41000")) {
    host.SendRaw(std::string(1, byte));
    ASSERT_TRUE(host.WaitUntilAllRead());
  }
  EXPECT_EQ(host.NextMessage(), "Delay 41000");
}

TEST(SplitFrames, ALineTypedAByteAtATimeIsOneCommand) {
  RoadSession helper(Road::Console);
  ASSERT_TRUE(helper.Start());
  for (char byte : std::string("Delay 41000\n")) {
    helper.SendRaw(std::string(1, byte));
  }
  EXPECT_EQ(helper.Channel().NextReply(), "Delay 41000");
}

// A message as long as a message may be, whose delimiter comes in a later arrival than the message.
TEST(SplitFrames, ALongestMessageWithItsDelimiterSplitOffIsKept) {
  RoadSession helper(Road::Socket);
  ASSERT_TRUE(helper.Start());
  TestHost& host = helper.Whole().Host();
  const std::string frame = Frame(std::string(kMebibyte, 'x'));
  const size_t cut = frame.size() - 3;
  host.SendRaw(frame.substr(0, cut));
  ASSERT_TRUE(host.WaitUntilAllRead());
  host.SendRaw(frame.substr(cut));
  host.Send(kNextCommand);
  EXPECT_EQ(host.NextMessage(), kNextReply) << "the link gave the message up";
}

}  // namespace
}  // namespace e2e
