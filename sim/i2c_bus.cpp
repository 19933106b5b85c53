/*
 * Decodes line levels into I2C traffic and answers for the sensor. Drive() turns a level change
 * into a clock edge, a start or a stop. Rising edges collect bits and, at the eighth, consult the
 * sensor; falling edges put its acknowledge or next data bit on the line. Start and stop reset the
 * frame, and the tokens gathered in mLine go to the trace when the transaction ends.
 */
#include "sim/i2c_bus.h"

#include <cstdio>
#include <utility>

namespace {

constexpr int kBitsPerByte = 8;
// Eight data bits and the acknowledge; mBitCount stays at 9 from the ninth rising edge to the
// falling edge after it.
constexpr int kFrameBits = 9;
// Bounds a transaction that goes on without a stop; the cut mark may run a few characters past it.
constexpr size_t kMaxLineLength = 4096;
constexpr const char* kLineCut = "...";

std::string Hex(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFU);
  return text;
}

}  // namespace

I2CBus::I2CBus(Am2315Model* sensor, TraceLog& trace, std::string linePrefix)
    : mSensor(sensor), mTrace(trace), mLinePrefix(std::move(linePrefix)) {}

// The sensor's pull shows only while the chip releases the line, so the chip must let go of it to
// see an acknowledge or read data.
bool I2CBus::Data() const {
  if (mData == LineDrive::Released) {
    return !mSensorPullsData;
  }
  return mData == LineDrive::High;
}

void I2CBus::Drive(LineDrive clock, LineDrive data, SimTime now) {
  const bool clockHigh = clock != LineDrive::Low;  // nothing on this bus stretches the clock
  if (clockHigh != mClockHigh) {
    mClockHigh = clockHigh;
    if (clockHigh) {
      RisingEdge(now);
    } else {
      FallingEdge(now);
    }
  }
  const bool before = Data();
  mData = data;
  const bool after = Data();
  // The clock edge is already handled here: a command that lowers both lines at once finds the
  // clock low and makes no start.
  if (mClockHigh && before != after) {
    if (after) {
      StopCondition(now);
    } else {
      StartCondition(now);
    }
  }
}

void I2CBus::RisingEdge(SimTime now) {
  if (!mInTransaction) {
    return;
  }
  const bool bit = Data();
  if (mBitCount < kBitsPerByte) {
    mShift = static_cast<uint8_t>((mShift << 1) | (bit ? 1 : 0));
    if (++mBitCount == kBitsPerByte) {
      ByteDone(now);
    }
  } else if (mBitCount == kBitsPerByte) {
    mBitCount = kFrameBits;
    Append(bit ? "NAK" : "ACK");
    // The address byte is acknowledged by the sensor itself, so only later bytes carry the
    // master's answer.
    if (mRole == Role::Transmitting && mByteIndex > 0) {
      mMasterAcknowledged = !bit;
    }
  }
}

void I2CBus::ByteDone(SimTime now) {
  if (mByteIndex == 0) {
    // The address sits above the direction bit: 0xB8 is 0x5C with W, 0xB9 is 0x5C with R.
    const uint8_t address = static_cast<uint8_t>(mShift >> 1);
    const bool read = (mShift & 1) != 0;
    Append(Hex(address) + (read ? " R" : " W"));
    mAcknowledge = mSensor != nullptr && mSensor->Address(address, read, now);
    mRole = !mAcknowledge ? Role::None : read ? Role::Transmitting : Role::Receiving;
  } else {
    Append(Hex(mShift));
    // The role is Receiving only after a sensor accepted its address, so mSensor is not null here.
    // While the sensor transmits this yields false, which leaves the ninth bit to the master.
    mAcknowledge = mRole == Role::Receiving && mSensor->Write(mShift);
  }
}

// The sensor changes the data line only while the clock is low.
void I2CBus::FallingEdge(SimTime) {
  if (!mInTransaction) {
    return;
  }
  // The role is already set for the bytes to come, so the address byte needs its own test: the
  // sensor received it even when it will transmit next.
  const bool sensorReceived = mByteIndex == 0 || mRole == Role::Receiving;
  if (mBitCount == kBitsPerByte) {
    mSensorPullsData = sensorReceived && mAcknowledge;
  } else if (mBitCount == kFrameBits) {
    mBitCount = 0;
    mShift = 0;
    mSensorPullsData = false;
    const bool firstByte = mByteIndex++ == 0;
    if (mRole == Role::Transmitting) {
      // The first bit of a byte must be on the line before the next rising edge, so the byte is
      // fetched on the falling edge that ends the previous frame.
      if (firstByte || mMasterAcknowledged) {
        mSending = mSensor->Read();
        mSensorPullsData = (mSending & 0x80) == 0;
      } else {
        mRole = Role::None;  // a NAK from the master ends the response
      }
    }
  } else if (mRole == Role::Transmitting && mByteIndex > 0 && mBitCount > 0) {
    // After one bit, bit 6 is next. For 0x44 the sensor first pulls low for bit 7, then releases
    // the line for bit 6.
    mSensorPullsData = ((mSending >> (kBitsPerByte - 1 - mBitCount)) & 1) == 0;
  }
}

void I2CBus::StartCondition(SimTime now) {
  if (mInTransaction) {
    CutByte();
    CloseLine();
    Append("Sr");
  } else {
    Append("S");
  }
  mInTransaction = true;
  mBitCount = 0;
  mShift = 0;
  mByteIndex = 0;
  mRole = Role::None;
  mSensorPullsData = false;
  if (mSensor != nullptr) {
    mSensor->Start(now);
  }
}

void I2CBus::StopCondition(SimTime now) {
  CutByte();
  Append("P");
  CloseLine();
  mInTransaction = false;
  mBitCount = 0;
  mRole = Role::None;
  mSensorPullsData = false;
  if (mSensor != nullptr) {
    mSensor->Stop(now);
  }
}

// The clock pulse that leads into a start or stop is taken like a bit before the condition shows what it
// was, so a cut byte shows the bits before that pulse.
void I2CBus::CutByte() {
  // A single bit is just the pulse leading into the condition, and eight bits are already in the
  // trace as a byte. With four bits taken, the loop prints bits 3 to 1 of mShift.
  if (mBitCount < 2 || mBitCount >= kBitsPerByte) {
    return;
  }
  std::string bits = "~";
  for (int bit = mBitCount - 1; bit >= 1; --bit) {
    bits += ((mShift >> bit) & 1) != 0 ? '1' : '0';
  }
  Append(bits);
}

void I2CBus::Append(const std::string& token) {
  if (mLineFull) {
    return;
  }
  if (mLine.empty()) {
    mLine = mLinePrefix;
  } else {
    mLine += ' ';
  }
  if (mLine.size() + token.size() > kMaxLineLength) {
    mLine += kLineCut;
    // Later tokens are dropped until CloseLine(), while decoding and the sensor's answers go on.
    mLineFull = true;
    return;
  }
  mLine += token;
}

void I2CBus::CloseLine() {
  if (!mLine.empty()) {
    mTrace.AddBusLine(std::move(mLine));
  }
  // A moved-from string has unspecified content, and Append() relies on an empty line to know
  // where to put the prefix.
  mLine.clear();
  mLineFull = false;
}
