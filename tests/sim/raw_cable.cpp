/*
 * Builds MPSSE command groups as plain bytes and plays them to the simulated cable through the FT_
 * driver calls, so that one I2C step is one or more groups joined and written. The groups that
 * move a byte end in a send-immediate, after which Answer polls the queue and reads the single
 * byte that comes back. ReadRegisters strings these steps into a whole sensor transaction and
 * relies on SetUpI2C having run after the constructor.
 */
#include "raw_cable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/ftd2xx_sim.h"

namespace {

constexpr uint8_t kSensorWrite = 0xB8;
constexpr uint8_t kSensorRead = 0xB9;
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr auto kPollPause = std::chrono::milliseconds(1);
// The sensor needs 1.5 ms after the request's stop; sleeping guarantees at least this much.
constexpr auto kRequestPause = std::chrono::milliseconds(2);
constexpr auto kMpsseSettlePause = std::chrono::milliseconds(50);

Bytes Repeat(const Bytes& group, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) {
    bytes.insert(bytes.end(), group.begin(), group.end());
  }
  return bytes;
}

}  // namespace

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

namespace mpsse {

Bytes I2CSetup() {
  // The divisor 0x00C8 is 200: 60 MHz / (2 * 201) is about 149 kHz, and three-phase clocking makes
  // each bit half as long again, which leaves about 100 kHz.
  return {0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85, 0x86, 0xC8, 0x00};
}

Bytes Idle() {
  return {0x80, 0x1B, 0x3B, 0x82, 0xFF, 0x40};
}

Bytes Start() {
  // Data falls while the clock is still high, then the clock falls; repeating each state holds it
  // long enough for the bus.
  return Repeat({0x80, 0x19, 0x3B}, 4) + Repeat({0x80, 0x18, 0x3B}, 4);
}

Bytes Stop() {
  return Repeat({0x80, 0x18, 0x3B}, 4) + Repeat({0x80, 0x19, 0x3B}, 4) + Repeat({0x80, 0x1B, 0x3B}, 4);
}

Bytes ByteOut(uint8_t value) {
  return {0x11, 0x00, 0x00, value, 0x80, 0x1A, 0x3B, 0x22, 0x00, 0x87};
}

Bytes ByteIn(bool nak) {
  return {0x20, 0x00, 0x00, 0x13, 0x00, static_cast<uint8_t>(nak ? 0xFF : 0x00), 0x80, 0x1A, 0x3B, 0x87};
}

}  // namespace mpsse

void LetMpsseSettle() {
  std::this_thread::sleep_for(kMpsseSettlePause);
}

RawCable::RawCable() {
  EXPECT_EQ(FT_OpenEx("C232HM-EDHSL-0", 2, &mHandle), ftdisim::kOk);
  EXPECT_EQ(FT_SetLatencyTimer(mHandle, 1), ftdisim::kOk);
  EXPECT_EQ(FT_SetBitMode(mHandle, 0, 0), ftdisim::kOk);
  EXPECT_EQ(FT_SetBitMode(mHandle, 0, 2), ftdisim::kOk);
  LetMpsseSettle();
}

RawCable::~RawCable() {
  FT_Close(mHandle);
}

void RawCable::Write(const Bytes& bytes) {
  int32_t written = 0;
  EXPECT_EQ(FT_Write(mHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), ftdisim::kOk);
  EXPECT_EQ(written, static_cast<int32_t>(bytes.size()));
}

int32_t RawCable::Waiting() {
  int32_t waiting = -1;
  EXPECT_EQ(FT_GetQueueStatus(mHandle, &waiting), ftdisim::kOk);
  return waiting;
}

Bytes RawCable::Answer(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (Waiting() < static_cast<int32_t>(count) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollPause);
  }
  Bytes bytes(count);
  int32_t read = 0;
  EXPECT_EQ(FT_Read(mHandle, bytes.data(), static_cast<uint32_t>(count), &read), ftdisim::kOk);
  if (read != static_cast<int32_t>(count)) {
    return {};
  }
  return bytes;
}

void RawCable::SetUpI2C() {
  Write(mpsse::I2CSetup());
  Write(mpsse::Idle());
}

bool RawCable::SendByte(uint8_t value) {
  Write(mpsse::ByteOut(value));
  const Bytes answer = Answer(1);
  // The ninth bit is shifted in at the low end, so only bit 0 counts; no answer is treated like a
  // NAK.
  return !answer.empty() && (answer[0] & 1) == 0;
}

uint8_t RawCable::ReceiveByte(bool nak) {
  Write(mpsse::ByteIn(nak));
  const Bytes answer = Answer(1);
  return answer.empty() ? 0 : answer[0];
}

std::optional<Bytes> RawCable::ReadRegisters(uint8_t first, uint8_t count) {
  Write(mpsse::Idle() + mpsse::Start());
  // The wake-up's acknowledgements are ignored, so a sleeping sensor's NAK does not end the
  // transaction.
  SendByte(kSensorWrite);
  SendByte(0x00);
  Write(mpsse::Stop());
  Write(mpsse::Start());
  if (!SendByte(kSensorWrite) || !SendByte(0x03) || !SendByte(first)) {
    return std::nullopt;
  }
  SendByte(count);
  Write(mpsse::Stop());
  std::this_thread::sleep_for(kRequestPause);
  Write(mpsse::Start());
  if (!SendByte(kSensorRead)) {
    return std::nullopt;
  }
  Bytes response;
  // Four bytes frame the registers: a count of 4 reads 8 bytes, and the NAK at index 7 tells the
  // sensor to stop sending.
  for (int i = 0; i < count + 4; ++i) {
    response.push_back(ReceiveByte(i == count + 3));
  }
  Write(mpsse::Stop());
  return response;
}
