// The chip's MPSSE command processor as a program on the USB side sees it: bad-command answers, when
// it takes commands after the switch to MPSSE mode, when answers reach the receive queue, the clock
// set-up, and how the lines meet the bus.
#include <gtest/gtest.h>

#include "raw_cable.h"
#include "sim/ftd2xx_sim.h"

namespace {

constexpr uint8_t kSensorWrite = 0xB8;

TEST(MpsseEngine, BadOpcodesAreAnsweredWith0xFAAndTheOpcodeAlsoInLoopback) {
  struct Case {
    ftdisim::EchoFault fault;
    Bytes answer;
  };
  // Wrong swaps the two opcodes in the answers, and Missing drops the answers altogether.
  const Case cases[] = {
      {ftdisim::EchoFault::None, {0xFA, 0xAA, 0xFA, 0xAB}},
      {ftdisim::EchoFault::Wrong, {0xFA, 0xAB, 0xFA, 0xAA}},
      {ftdisim::EchoFault::Missing, {}},
  };
  for (const auto& c : cases) {
    ftdisim::Reset();
    ftdisim::SetEchoFault(c.fault);
    RawCable cable;
    cable.Write({0x84});
    cable.Write({0xAA});
    // The 0x87 pushes the answers out at once, so the exact count can be checked without waiting.
    cable.Write({0xAB, 0x87});
    ASSERT_EQ(cable.Waiting(), static_cast<int32_t>(c.answer.size()));
    if (!c.answer.empty()) {
      EXPECT_EQ(cable.Answer(c.answer.size()), c.answer);
    }
    EXPECT_TRUE(ftdisim::Chip().loopback);
  }
}

TEST(MpsseEngine, OutsideMpsseModeWrittenBytesGoNowhere) {
  ftdisim::Reset();
  RawCable cable;
  ASSERT_EQ(FT_SetBitMode(cable.Handle(), 0, 0), ftdisim::kOk);
  cable.Write({0xAA, 0x87});
  EXPECT_EQ(cable.Waiting(), 0);
  EXPECT_FALSE(ftdisim::Chip().mpsse);
}

TEST(MpsseEngine, CommandsBeforeTheChipHasSettledInMpsseModeAreLost) {
  ftdisim::Reset();
  RawCable cable;
  // Leaving MPSSE mode and entering it again starts the settling anew.
  ASSERT_EQ(FT_SetBitMode(cable.Handle(), 0, 0), ftdisim::kOk);
  ASSERT_EQ(FT_SetBitMode(cable.Handle(), 0, 2), ftdisim::kOk);
  cable.Write({0xAA, 0x87});
  const auto calls = ftdisim::Calls();
  // The last two calls are the mode switch and the write. If they lie too far apart, the chip had
  // already settled and the test would prove nothing.
  if (calls.back().time - calls[calls.size() - 2].time >= ftdisim::kMpsseSettleTime) {
    GTEST_SKIP() << "the machine took longer than the settle time between two calls";
  }
  LetMpsseSettle();
  cable.Write({0xAB, 0x87});
  EXPECT_EQ(cable.Answer(2), (Bytes{0xFA, 0xAB}));
  EXPECT_EQ(cable.Waiting(), 0) << "0xAA was not answered";
}

TEST(MpsseEngine, AnswersWaitInTheChipForSendImmediateOrTheLatencyTimer) {
  ftdisim::Reset();
  RawCable cable;
  // A timer this long keeps out of the way, so only 0x87 can deliver the first answer.
  ASSERT_EQ(FT_SetLatencyTimer(cable.Handle(), 60000), ftdisim::kOk);
  cable.Write({0xAA});
  EXPECT_EQ(cable.Waiting(), 0);
  cable.Write({0x87});
  EXPECT_EQ(cable.Waiting(), 2);

  ASSERT_EQ(FT_SetLatencyTimer(cable.Handle(), 1), ftdisim::kOk);
  cable.Write({0xAB});
  // The first two bytes were counted above but not read, so they come ahead of the new answer.
  EXPECT_EQ(cable.Answer(4), (Bytes{0xFA, 0xAA, 0xFA, 0xAB}));
}

TEST(MpsseEngine, ClockFollowsDivisorDivideBy5AndThreePhaseEvenAcrossWrites) {
  ftdisim::Reset();
  RawCable cable;
  struct Case {
    Bytes commands;
    double hz;
  };
  // The clock is the base over 2 * (1 + divisor), times 2/3 with three phases: 60 MHz / 402 * 2/3
  // = 99502.5 Hz for 0x00C8. The middle cases keep the settings of the first; the last goes back
  // to a 12 MHz base and two phases, 12 MHz / 2 = 6 MHz.
  const Case cases[] = {
      {{0x8A, 0x97, 0x8C, 0x86, 0xC8, 0x00}, 99502.5},
      {{0x86, 0x32, 0x00}, 392156.9},
      {{0x86, 0xD0, 0x07}, 9995.0},
      {{0x8B, 0x8D, 0x86, 0x00, 0x00}, 6.0e6},
  };
  for (const auto& c : cases) {
    // The last byte of the divisor comes in a write of its own.
    cable.Write(Bytes(c.commands.begin(), c.commands.end() - 1));
    cable.Write({c.commands.back()});
    EXPECT_NEAR(ftdisim::Chip().busClockHz, c.hz, 0.1);
  }
  EXPECT_EQ(cable.Waiting(), 0);
}

TEST(MpsseEngine, PushPullDataLineHidesTheSensorsAcknowledge) {
  ftdisim::Reset();
  RawCable cable;
  cable.SetUpI2C();
  cable.Write(mpsse::Start());
  EXPECT_FALSE(cable.SendByte(kSensorWrite));  // wakes the sensor
  cable.Write(mpsse::Stop() + mpsse::Start());
  ASSERT_TRUE(cable.SendByte(kSensorWrite));
  cable.Write(mpsse::Stop());

  // Ends the drive-only-low mode, so the chip holds data high while the sensor pulls it low. The
  // acknowledge seen just before rules out a sleeping sensor.
  cable.Write({0x9E, 0x00, 0x00});
  cable.Write(mpsse::Start());
  EXPECT_FALSE(cable.SendByte(kSensorWrite));
  cable.Write(mpsse::Stop());
  EXPECT_EQ(ftdisim::BusTrace().back(), "S 5C W NAK P");
}

TEST(MpsseEngine, BitReadsShiftIntoBit0AndLoopbackReadsTheDataOutput) {
  ftdisim::Reset();
  RawCable cable;
  // Clock line an output, data output low but not driven: the bus floats high.
  cable.Write({0x80, 0x00, 0x01, 0x20, 0x00, 0x00, 0x22, 0x00, 0x87});
  EXPECT_EQ(cable.Answer(2), (Bytes{0xFF, 0xFF}));

  // Loopback reads the low data output, not the high bus: 0xFF shifted left with a 0 gives 0xFE.
  cable.Write({0x84, 0x22, 0x00, 0x87});
  EXPECT_EQ(cable.Answer(1), (Bytes{0xFE}));
  cable.Write({0x80, 0x02, 0x01, 0x22, 0x01, 0x85, 0x22, 0x00, 0x87});
  // Two 1 bits turn 0xFE into 0xFD and then 0xFB; with loopback off, a 1 from the bus gives 0xF7.
  // Earlier bits stay in the register between commands.
  EXPECT_EQ(cable.Answer(2), (Bytes{0xFB, 0xF7}));
}

}  // namespace
