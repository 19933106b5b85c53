/*
 * Runs the command stream that the program writes to the chip. Process() collects bytes in
 * mPending, measures each command with CommandLength() and hands complete ones to Execute().
 * Clocking commands work bit by bit through ClockBit(), which changes mLowValue; UpdateBus() then
 * turns values, directions and drive-zero mask into the levels given to the bus. Bits read gather
 * in mInputShift and leave through the ReceivePath.
 */
#include "sim/mpsse_engine.h"

namespace {

// Opcodes of the MPSSE command set that the chip carries out.
constexpr uint8_t kBytesOutFallingMsb = 0x11;
constexpr uint8_t kBitsOutFallingMsb = 0x13;
constexpr uint8_t kBytesInRisingMsb = 0x20;
constexpr uint8_t kBitsInRisingMsb = 0x22;
constexpr uint8_t kSetLowByte = 0x80;
constexpr uint8_t kSetHighByte = 0x82;
constexpr uint8_t kLoopbackOn = 0x84;
constexpr uint8_t kLoopbackOff = 0x85;
constexpr uint8_t kSetDivisor = 0x86;
constexpr uint8_t kSendImmediate = 0x87;
constexpr uint8_t kDivideBy5Off = 0x8A;
constexpr uint8_t kDivideBy5On = 0x8B;
constexpr uint8_t kThreePhaseOn = 0x8C;
constexpr uint8_t kThreePhaseOff = 0x8D;
constexpr uint8_t kAdaptiveOn = 0x96;
constexpr uint8_t kAdaptiveOff = 0x97;
constexpr uint8_t kDriveZeroOnly = 0x9E;
constexpr uint8_t kBadCommandAnswer = 0xFA;

// Bit numbers within the low byte's value, direction and drive-zero mask.
constexpr int kClockLine = 0;
constexpr int kDataOutLine = 1;
constexpr int kDataInLine = 2;
constexpr int kBitsPerByte = 8;
constexpr double kBaseClockHz = 60.0e6;
constexpr double kDividedBaseClockHz = 12.0e6;

bool Bit(uint8_t value, int bit) {
  return ((value >> bit) & 1) != 0;
}

}  // namespace

MpsseEngine::MpsseEngine(I2CBus& bus, ReceivePath& answers) : mBus(bus), mAnswers(answers) {}

// Pin values start at 0, so a line that `lowDirection` makes an output is pulled low at once: 0x03
// lowers clock and data. mActive must be set before UpdateBus(), because Drive() releases the
// lines of an inactive engine. The echo fault is kept.
void MpsseEngine::Enter(uint8_t lowDirection, SimTime now) {
  mActive = true;
  mEnteredAt = now;
  mPending.clear();
  mLowValue = 0;
  mLowDirection = lowDirection;
  mHighValue = 0;
  mHighDirection = 0;
  mLowDriveZeroOnly = 0;
  mHighDriveZeroOnly = 0;
  mLoopback = false;
  mDivideBy5 = true;
  mThreePhase = false;
  mDivisor = 0;
  UpdateBus(now);
}

// Clearing mActive first makes UpdateBus() release all lines. If clock and data were both low, the
// clock rises before the data, which the bus takes as a stop unless the sensor holds the data
// line.
void MpsseEngine::Leave(SimTime now) {
  mActive = false;
  mPending.clear();
  UpdateBus(now);
}

void MpsseEngine::Process(const uint8_t* bytes, size_t count, SimTime now) {
  if (now - mEnteredAt < ftdisim::kMpsseSettleTime) {
    return;  // not settled yet: the bytes are lost, as on a chip that is not ready for them
  }
  // New bytes go behind the start of a command left from an earlier write, so that both parts are
  // read as one.
  mPending.insert(mPending.end(), bytes, bytes + count);
  size_t position = 0;
  while (position < mPending.size()) {
    const size_t length = CommandLength(position);
    if (length == 0 || position + length > mPending.size()) {
      break;  // the rest of the command comes with a later write
    }
    Execute(&mPending[position], now);
    position += length;
  }
  // Finished commands are removed in one go after the loop, which keeps `position` and the pointer
  // given to Execute() valid meanwhile.
  mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(position));
}

// 0 when the command's length field has not arrived yet.
size_t MpsseEngine::CommandLength(size_t position) const {
  switch (mPending[position]) {
    case kBytesOutFallingMsb:
      if (mPending.size() - position < 3) {
        return 0;
      }
      // Opcode and length field take three bytes, and the field, low byte first, holds the data
      // count less one. 11 04 01 means 0x104 + 1 = 261 data bytes, 264 in all.
      return 3 + 1 + (mPending[position + 1] | (size_t{mPending[position + 2]} << 8));
    case kBytesInRisingMsb:
    case kBitsOutFallingMsb:
    case kSetLowByte:
    case kSetHighByte:
    case kSetDivisor:
    case kDriveZeroOnly:
      return 3;
    case kBitsInRisingMsb:
      return 2;
    default:
      // An unknown opcode is taken as one byte, so whatever follows it is read as the next
      // command.
      return 1;
  }
}

void MpsseEngine::Execute(const uint8_t* command, SimTime now) {
  switch (command[0]) {
    case kBytesOutFallingMsb: {
      const size_t count = 1 + (command[1] | (size_t{command[2]} << 8));
      for (size_t i = 0; i < count; ++i) {
        for (int bit = kBitsPerByte - 1; bit >= 0; --bit) {
          ClockBit(Bit(command[3 + i], bit), now);
        }
      }
      break;
    }
    case kBitsOutFallingMsb: {
      // The low three bits hold the count less one, giving 1 to 8 bits. They are taken from the
      // top of the data byte: a count field of 2 with 0xA0 sends 1, 0, 1.
      const int count = 1 + (command[1] & 0x07);
      for (int i = 0; i < count; ++i) {
        ClockBit(Bit(command[2], kBitsPerByte - 1 - i), now);
      }
      break;
    }
    case kBytesInRisingMsb: {
      const size_t count = 1 + (command[1] | (size_t{command[2]} << 8));
      for (size_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < kBitsPerByte; ++bit) {
          // Without an output bit the data output keeps its level. The program must have released
          // it beforehand, or the chip reads its own level instead of the sensor's.
          ClockBit(std::nullopt, now);
        }
        mAnswers.Put(mInputShift, now);
      }
      break;
    }
    case kBitsInRisingMsb: {
      const int count = 1 + (command[1] & 0x07);
      for (int i = 0; i < count; ++i) {
        ClockBit(std::nullopt, now);
      }
      // Fewer than eight bits leave older ones above them. After 0xFF, a single 0 bit answers
      // 0xFE, in which only bit 0 is new.
      mAnswers.Put(mInputShift, now);
      break;
    }
    case kSetLowByte:
      mLowValue = command[1];
      mLowDirection = command[2];
      UpdateBus(now);
      break;
    // No bus line hangs on the high byte; its values are kept for Describe(), so the bus needs no
    // update.
    case kSetHighByte:
      mHighValue = command[1];
      mHighDirection = command[2];
      break;
    case kLoopbackOn:
      mLoopback = true;
      break;
    case kLoopbackOff:
      mLoopback = false;
      break;
    case kSetDivisor:
      mDivisor = static_cast<uint16_t>(command[1] | (command[2] << 8));
      break;
    case kSendImmediate:
      mAnswers.SendImmediate();
      break;
    case kDivideBy5Off:
      mDivideBy5 = false;
      break;
    case kDivideBy5On:
      mDivideBy5 = true;
      break;
    case kThreePhaseOn:
      mThreePhase = true;
      break;
    case kThreePhaseOff:
      mThreePhase = false;
      break;
    case kAdaptiveOn:
    case kAdaptiveOff:
      break;  // the clock never waits for a return clock: nothing on this bus sends one
    case kDriveZeroOnly:
      mLowDriveZeroOnly = command[1];
      mHighDriveZeroOnly = command[2];
      // A line that is high may change between driven and released at this moment, so the bus is
      // told at once.
      UpdateBus(now);
      break;
    default:
      BadCommand(command[0], now);
      break;
  }
}

// For the unknown opcode 0xAA the answer is FA AA without a fault and FA AB with EchoFault::Wrong.
void MpsseEngine::BadCommand(uint8_t opcode, SimTime now) {
  switch (mEchoFault) {
    case ftdisim::EchoFault::None:
      mAnswers.Put(kBadCommandAnswer, now);
      mAnswers.Put(opcode, now);
      break;
    case ftdisim::EchoFault::Wrong:
      mAnswers.Put(kBadCommandAnswer, now);
      mAnswers.Put(static_cast<uint8_t>(opcode ^ 1), now);
      break;
    case ftdisim::EchoFault::Missing:
      break;
  }
}

// One clock pulse from the clock's idle level and back. Data goes out while the clock is low, before the
// rising edge, and comes in on the rising edge; in loopback it comes from the data output, not the bus.
void MpsseEngine::ClockBit(std::optional<bool> out, SimTime now) {
  // Read before the pulse, because the pulse itself changes the clock bit in mLowValue.
  const bool idleHigh = Bit(mLowValue, kClockLine);
  if (idleHigh) {
    SetLowLine(kClockLine, false, now);
  }
  if (out) {
    SetLowLine(kDataOutLine, *out, now);
  }
  SetLowLine(kClockLine, true, now);
  const bool in = mLoopback ? Bit(mLowValue, kDataOutLine) : mBus.Data();
  mInputShift = static_cast<uint8_t>((mInputShift << 1) | (in ? 1 : 0));
  // From an idle-low clock this falling edge lets the sensor set up its next bit. From an
  // idle-high clock that edge comes only when the next pulse begins.
  if (!idleHigh) {
    SetLowLine(kClockLine, false, now);
  }
}

// Works on the same mLowValue that the set-low-byte command writes, so the last bit sent stays on
// the data output after the command.
void MpsseEngine::SetLowLine(int line, bool high, SimTime now) {
  const auto mask = static_cast<uint8_t>(1U << line);
  mLowValue = static_cast<uint8_t>(high ? (mLowValue | mask) : (mLowValue & ~mask));
  UpdateBus(now);
}

// With direction 0x03, value 0x03 and drive-zero mask 0x02, the clock is driven high but the data
// output is released, which leaves the sensor free to pull it low.
LineDrive MpsseEngine::Drive(int line) const {
  if (!mActive || !Bit(mLowDirection, line)) {
    return LineDrive::Released;
  }
  if (!Bit(mLowValue, line)) {
    return LineDrive::Low;
  }
  return Bit(mLowDriveZeroOnly, line) ? LineDrive::Released : LineDrive::High;
}

// The data output and the data input are both wired to the bus's data line.
void MpsseEngine::UpdateBus(SimTime now) {
  const LineDrive out = Drive(kDataOutLine);
  const LineDrive in = Drive(kDataInLine);
  LineDrive data = LineDrive::Released;
  // Low wins when the two pins disagree.
  if (out == LineDrive::Low || in == LineDrive::Low) {
    data = LineDrive::Low;
  } else if (out == LineDrive::High || in == LineDrive::High) {
    data = LineDrive::High;
  }
  mBus.Drive(Drive(kClockLine), data, now);
}

void MpsseEngine::Describe(ftdisim::ChipState& state) const {
  state.mpsse = mActive;
  state.loopback = mLoopback;
  const double base = mDivideBy5 ? kDividedBaseClockHz : kBaseClockHz;
  // Each clock period takes 2 * (1 + divisor) base cycles, and three-phase clocking stretches it
  // by half. With divide-by-5 off, divisor 199 and three phases: 60 MHz / 400 * 2/3 = 100 kHz. The
  // rate is only reported; the bits of one Process() call share a single `now`.
  state.busClockHz = base / ((1.0 + mDivisor) * 2.0) * (mThreePhase ? 2.0 / 3.0 : 1.0);
  state.lowValue = mLowValue;
  state.lowDirection = mLowDirection;
  state.highValue = mHighValue;
  state.highDirection = mHighDirection;
  state.lowDriveZeroOnly = mLowDriveZeroOnly;
  state.highDriveZeroOnly = mHighDriveZeroOnly;
}
