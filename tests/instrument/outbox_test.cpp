// The outgoing queue's rule, driven without a socket or threads: a written message has left once the
// socket's count of sent bytes reaches its mark, whatever else happened to the socket, and every
// message either leaves or is printed, exactly once, in order.
#include "instrument/outbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// A stand-in for the socket: the bytes written so far, and the count at which each write leaves.
class Wire {
 public:
  Outbox::WriteFunction Writer() {
    return [this](std::string_view message) {
      written.emplace_back(message);
      end += message.size();
      return end;
    };
  }

  Texts written;
  uint64_t end = 0;
};

Outbox Queued(const Texts& messages) {
  Outbox outbox;
  for (const std::string& message : messages) {
    outbox.Append(message);
  }
  return outbox;
}

TEST(Outbox, AWrittenHeadLeavesOnlyOnceTheCountReachesItsMarkAndIsNeverWrittenAgain) {
  Outbox outbox = Queued({"Delay 5000", "Quit"});
  Wire wire;
  ASSERT_TRUE(outbox.HeadIsUnwritten());
  outbox.WriteHead(wire.Writer());
  // Written and waiting: the next step for it is to wait, not to write it once more.
  EXPECT_FALSE(outbox.HeadIsUnwritten());
  EXPECT_FALSE(outbox.RemoveHeadIfLeft(wire.end - 1));
  EXPECT_FALSE(outbox.HeadIsUnwritten());
  EXPECT_EQ(outbox.DoneCount(), 0u);

  EXPECT_TRUE(outbox.RemoveHeadIfLeft(wire.end));
  EXPECT_EQ(outbox.DoneCount(), 1u);
  EXPECT_TRUE(outbox.HeadIsUnwritten()) << "the next message is up";
  outbox.WriteHead(wire.Writer());
  EXPECT_TRUE(outbox.RemoveHeadIfLeft(wire.end + 100));
  EXPECT_TRUE(outbox.IsEmpty());
  EXPECT_EQ(wire.written, (Texts{"Delay 5000", "Quit"}));
  EXPECT_EQ(outbox.DoneCount(), 2u);
}

struct GiveUpCase {
  const char* name;
  // How far the socket's count got beyond the head's mark (negative: short of it) when the link was
  // given up; nullopt when the head was never written.
  std::optional<int64_t> beyondMark;
  Texts unsent;
};

std::ostream& operator<<(std::ostream& out, const GiveUpCase& row) {
  return out << row.name;
}

class OutboxGiveUpTest : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(OutboxGiveUpTest, WhatHadNotLeftIsReturnedInOrderAndTheQueueIsEmpty) {
  const GiveUpCase& row = GetParam();
  Outbox outbox = Queued({"SerialNumber FTB4X2KQ", "ReadError", "DeviceDisconnected"});
  Wire wire;
  if (row.beyondMark) {
    outbox.WriteHead(wire.Writer());
  }
  const int64_t sent = static_cast<int64_t>(wire.end) + row.beyondMark.value_or(0);
  EXPECT_EQ(outbox.TakeUnsent(static_cast<uint64_t>(sent)), row.unsent);
  EXPECT_TRUE(outbox.IsEmpty());
  EXPECT_EQ(outbox.DoneCount(), 3u) << "every message is accounted for once";
  EXPECT_EQ(outbox.TakeUnsent(UINT64_MAX), Texts{});
}

INSTANTIATE_TEST_SUITE_P(
    Heads, OutboxGiveUpTest,
    ::testing::Values(
        GiveUpCase{
            "NothingWritten", std::nullopt, {"SerialNumber FTB4X2KQ", "ReadError", "DeviceDisconnected"}},
        // The host may have read it whole and closed at once: it is not printed as well.
        GiveUpCase{"HeadLeftWhole", 0, {"ReadError", "DeviceDisconnected"}},
        GiveUpCase{"HeadCutOffByTheClose", -1, {"SerialNumber FTB4X2KQ", "ReadError", "DeviceDisconnected"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Outbox, AHeadWhoseWriteFailedIsNotWrittenAgainAndIsPrintedWhenTheLinkIsGivenUp) {
  Outbox outbox = Queued({"ScanData 45.6 -10.1", "DeviceDisconnected"});
  EXPECT_THROW(outbox.WriteHead([](std::string_view) -> uint64_t { throw std::runtime_error("gone"); }),
               std::runtime_error);
  // Some of it may be on its way: it has not left, however far the count goes, and is not up again.
  EXPECT_FALSE(outbox.HeadIsUnwritten());
  EXPECT_FALSE(outbox.RemoveHeadIfLeft(UINT64_MAX));
  EXPECT_EQ(outbox.TakeUnsent(UINT64_MAX), (Texts{"ScanData 45.6 -10.1", "DeviceDisconnected"}));
}

TEST(Outbox, PrintedHeadsAreDoneAndTheNextOneIsUp) {
  Outbox outbox = Queued({"Connect", "NoDeviceFound"});
  EXPECT_EQ(outbox.TakeHeadToPrint(), "Connect");
  EXPECT_EQ(outbox.DoneCount(), 1u);
  EXPECT_TRUE(outbox.HeadIsUnwritten());
  // A head written and then cut off by a closed socket is printed the same way.
  Wire wire;
  outbox.WriteHead(wire.Writer());
  EXPECT_EQ(outbox.TakeHeadToPrint(), "NoDeviceFound");
  EXPECT_TRUE(outbox.IsEmpty());
  EXPECT_EQ(outbox.DoneCount(), 2u);
}

}  // namespace
