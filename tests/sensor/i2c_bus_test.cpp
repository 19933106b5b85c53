// The I2C bus primitives of the bus master against the simulated cable: the exact command groups,
// the acknowledge bit, and the bus utilities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sensor/i2c_d2xx_device.h"
#include "sim_cable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint8_t kSensor = 0x5C;

std::string Hex(uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// A cable set up for I2C as the sensor driver does it, with a bus that the test chooses.
class I2CBusTest : public SimCableTest {
 protected:
  void SetUp() override {
    SimCableTest::SetUp();
    device = I2CD2XXDevice::Create(kCable);
    errors.Attach(*device);
    // The steps run in this order and && stops at the first that fails. A fatal failure in SetUp
    // keeps the test body from running on a half-configured cable.
    ASSERT_TRUE(device->EnableMPSSE() && device->VerifyMPSEE() && device->SetI2CClock(100000) &&
                device->SetI2CLinesIdle() && device->SetPins());
    // SetPins drives the data line low under the released clock, which the bus sees as a start; idle
    // lines end it before the traces begin.
    ASSERT_TRUE(device->SetI2CLinesIdle());
    ftdisim::ClearTrace();
  }

  void RemoveSensor() {
    ftdisim::SensorState sensor = ftdisim::Sensor();
    sensor.present = false;
    ftdisim::SetSensor(sensor);
  }

  // Declared before the device and so destroyed after it: the fixture lets go of the device while
  // the log its handler writes to still exists.
  ErrorLog errors;
  std::shared_ptr<I2CD2XXDevice> device;
};

TEST_F(I2CBusTest, LineStatesAreOneWriteEachWithTheirRepetitions) {
  EXPECT_TRUE(device->SetI2CLinesIdle());
  EXPECT_TRUE(device->SetI2CStart());
  EXPECT_TRUE(device->SetI2CStop());
  EXPECT_THAT(Writes(), ElementsAre(IdleGroup(), StartGroup(), StopGroup()));
  // The sizes are plain numbers, so a change in the repetition count shows here even if the group
  // helpers change with it.
  EXPECT_EQ(Writes()[0].size(), 6u);
  EXPECT_EQ(Writes()[1].size(), 48u);
  EXPECT_EQ(Writes()[2].size(), 63u);
  EXPECT_THAT(ftdisim::BusTrace(), ElementsAre("S P"));
  EXPECT_THAT(CallsNamed("FT_Read"), IsEmpty());

  // All three are armed at once and count from here: the first, second and third write, one for
  // each call below.
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  ftdisim::FailCall("FT_Write", 2, ftdisim::kIoError);
  ftdisim::FailCall("FT_Write", 3, ftdisim::kIoError);
  EXPECT_FALSE(device->SetI2CLinesIdle());
  EXPECT_FALSE(device->SetI2CStart());
  EXPECT_FALSE(device->SetI2CStop());
}

TEST_F(I2CBusTest, MakeAddress) {
  struct Case {
    uint8_t address;
    bool read;
    uint8_t expected;
  };
  // The address moves up one bit and the read flag takes bit 0: 0x5C << 1 is 0xB8, with read 0xB9.
  // For 0xFF the shift gives 0x1FE, of which the byte keeps 0xFE.
  for (const Case& c : {Case{0x5C, false, 0xB8}, Case{0x5C, true, 0xB9}, Case{0xFF, false, 0xFE},
                        Case{0x00, true, 0x01}, Case{0x22, true, 0x45}}) {
    EXPECT_EQ(device->MakeAddress(c.address, c.read), c.expected) << Hex(c.address) << " " << c.read;
  }
}

TEST_F(I2CBusTest, ByteWritesClockTheAcknowledgeBack) {
  RemoveSensor();
  ASSERT_TRUE(device->SetI2CStart());
  // Clearing the trace does not forget the transaction in progress: its start, sent before this
  // line, still opens the bus entry checked at the end.
  ftdisim::ClearTrace();
  // Nobody answers: the released data line reads as NAK.
  EXPECT_FALSE(device->SendAddressAndCheckAck(kSensor, false));
  EXPECT_FALSE(device->SendByteAndCheckACK(0x03));
  EXPECT_TRUE(device->SendByteAndCheckNAK(0x00));
  EXPECT_THAT(Writes(),
              ElementsAre(ByteOutGroup(0xB8, true), ByteOutGroup(0x03, false), ByteOutGroup(0x00, false)));
  EXPECT_THAT(CallNames(), ElementsAre("FT_Write", "FT_Read", "FT_Write", "FT_Read", "FT_Write", "FT_Read"));
  for (const ftdisim::CallRecord& read : CallsNamed("FT_Read")) {
    EXPECT_EQ(read.arguments, (std::vector<int64_t>{device->Handle(), 1}));
  }
  ASSERT_TRUE(device->SetI2CStop());
  EXPECT_THAT(ftdisim::BusTrace(), ElementsAre("S 5C W NAK 03 NAK 00 NAK P"));
  EXPECT_THAT(errors.Records(), IsEmpty()) << "a missing acknowledge is no error";
}

TEST_F(I2CBusTest, OnlyBitZeroOfTheAcknowledgeByteCounts) {
  struct Case {
    uint8_t reply;
    bool ack;
  };
  // Even replies are ACK and odd ones NAK, whatever the other bits hold: 0xFE has seven bits set
  // and still counts as ACK.
  for (const Case& c : {Case{0xFE, true}, Case{0x00, true}, Case{0x01, false}, Case{0xFF, false}}) {
    SCOPED_TRACE(Hex(c.reply));
    // The reply is taken from the queue ahead of the chip's own bit, which is dropped afterwards.
    PreloadReceive(*device, {c.reply});
    EXPECT_EQ(device->SendAddressAndCheckAck(kSensor, true), c.ack);
    // Each primitive's own write queues a real bit behind the preloaded one. Left there, it would
    // be read ahead of the next preload.
    ASSERT_TRUE(device->ClearInputQueue());
    PreloadReceive(*device, {c.reply});
    EXPECT_EQ(device->SendByteAndCheckACK(0x12), c.ack);
    ASSERT_TRUE(device->ClearInputQueue());
    PreloadReceive(*device, {c.reply});
    EXPECT_EQ(device->SendByteAndCheckNAK(0x12), !c.ack);
    ASSERT_TRUE(device->ClearInputQueue());
  }
}

TEST_F(I2CBusTest, AFailedTransferEndsAPrimitiveWithoutItsRead) {
  // Each FailCall counts from its own arming, so the number is 1 every time although writes were
  // made before.
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->SendAddressAndCheckAck(kSensor, false));
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->SendByteAndCheckACK(0x00));
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->SendByteAndCheckNAK(0x00));
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->ReadByteAndSendNAK(true));
  EXPECT_THAT(CallsNamed("FT_Read"), IsEmpty()) << "no read after a failed write";
  EXPECT_EQ(errors.Records(),
            std::vector<ErrorReport>(4, ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.WriteToDevice Write"}));

  // A failed read is as good as no acknowledge, and no byte.
  errors.Clear();
  ftdisim::FailCall("FT_Read", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->SendAddressAndCheckAck(kSensor, false));
  ftdisim::FailCall("FT_Read", 1, ftdisim::kIoError);
  // A NAK check is true only when a NAK was read, so a failed read gives false, the same answer as
  // an ACK.
  EXPECT_FALSE(device->SendByteAndCheckNAK(0x00));
  ftdisim::FailCall("FT_Read", 1, ftdisim::kIoError);
  EXPECT_FALSE(device->ReadByteAndSendNAK(false));
  EXPECT_EQ(errors.Records(),
            std::vector<ErrorReport>(3, ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.ReadBytes"}));
}

TEST_F(I2CBusTest, ByteReadsAnswerWithAckOrNak) {
  RemoveSensor();
  ASSERT_TRUE(device->SetI2CStart());
  // The address byte leaves the data line released for the reads.
  ASSERT_FALSE(device->SendAddressAndCheckAck(kSensor, true));
  ftdisim::ClearTrace();
  // Nobody drives the bus: every bit reads as 1.
  EXPECT_EQ(device->ReadByteAndSendNAK(false), 0xFF);
  EXPECT_EQ(device->ReadByteAndSendNAK(true), 0xFF);
  EXPECT_THAT(Writes(), ElementsAre(ByteInGroup(false), ByteInGroup(true)));
  EXPECT_THAT(CallNames(), ElementsAre("FT_Write", "FT_Read", "FT_Write", "FT_Read"));

  ftdisim::ClearTrace();
  // Despite the plural in its name it reads a single byte, answers it with NAK and returns it as a
  // buffer of size 1.
  std::optional<ByteBuffer> bytes = device->ReadBytesAndSendNAK();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->Size(), 1u);
  EXPECT_EQ(bytes->Byte(0), 0xFF);
  EXPECT_THAT(Writes(), ElementsAre(ByteInGroup(true)));
  EXPECT_EQ(CallsNamed("FT_Read").at(0).arguments, (std::vector<int64_t>{device->Handle(), 1}));
  ASSERT_TRUE(device->SetI2CStop());
  EXPECT_THAT(ftdisim::BusTrace(), ElementsAre("S 5C R NAK FF ACK FF NAK FF NAK P"));
}

TEST_F(I2CBusTest, PingTriesTwiceAndStopsOnlyAfterANak) {
  RemoveSensor();
  // A NAK ends the first try with a stop and leads to the second, which makes two tries of four
  // writes.
  EXPECT_FALSE(device->PingI2cAddress(kSensor));
  EXPECT_THAT(Writes(), ElementsAre(IdleGroup(), StartGroup(), ByteOutGroup(0xB9, true), StopGroup(),
                                    IdleGroup(), StartGroup(), ByteOutGroup(0xB9, true), StopGroup()));
  EXPECT_THAT(ftdisim::BusTrace(), ElementsAre("S 5C R NAK P", "S 5C R NAK P"));

  ftdisim::ClearTrace();
  PreloadReceive(*device, {0x00});
  // Cleared again so that nothing PreloadReceive did on the device counts among the ping's writes.
  // With an ACK at the front of the queue the first try succeeds: three writes, no second try, and
  // the transaction left open.
  ftdisim::ClearTrace();
  EXPECT_TRUE(device->PingI2cAddress(kSensor));
  EXPECT_THAT(Writes(), ElementsAre(IdleGroup(), StartGroup(), ByteOutGroup(0xB9, true))) << "no stop";
}

TEST_F(I2CBusTest, ConnectedAddressesOnABusWithoutDevices) {
  RemoveSensor();
  EXPECT_THAT(device->ConnectedI2CAddresses(), IsEmpty());
  std::vector<std::string> expected;
  for (int address = 0; address < 128; ++address) {
    const std::string line = "S " + Hex(static_cast<uint8_t>(address)) + " R NAK P";
    expected.push_back(line);
    expected.push_back(line);
  }
  EXPECT_EQ(ftdisim::BusTrace(), expected);
  const std::vector<std::vector<uint8_t>> writes = Writes();
  ASSERT_EQ(writes.size(), 128u * 2 * 4);
  for (size_t i = 0; i < writes.size(); i += 4) {
    // Each address takes 8 writes, two tries of four, so i / 8 is the address: i = 736 gives 92 =
    // 0x5C, and the address byte is 0xB9.
    const auto addressByte = static_cast<uint8_t>(((i / 8) << 1) | 1);
    ASSERT_EQ(writes[i], IdleGroup());
    ASSERT_EQ(writes[i + 1], StartGroup());
    ASSERT_EQ(writes[i + 2], ByteOutGroup(addressByte, true));
    ASSERT_EQ(writes[i + 3], StopGroup());
  }
}

TEST_F(I2CBusTest, ConnectedAddressesEndAtAFailedStep) {
  RemoveSensor();
  // The second try's stop of address 0 fails.
  ftdisim::FailCall("FT_Write", 8, ftdisim::kIoError);
  EXPECT_THAT(device->ConnectedI2CAddresses(), IsEmpty());
  // Addresses 1 to 127 are not tried: a failed write ends the whole scan, unlike a NAK, which only
  // moves it on.
  EXPECT_EQ(Writes().size(), 8u);
  ftdisim::ClearTrace();
  // The start of the first try fails.
  ftdisim::FailCall("FT_Write", 2, ftdisim::kIoError);
  EXPECT_THAT(device->ConnectedI2CAddresses(), IsEmpty());
  EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(I2CBusTest, CheckUSBStateIgnoresItsArgument) {
  RemoveSensor();
  // The general call is not acknowledged: -1 at once, without a stop.
  EXPECT_EQ(device->CheckUSBState(0x00), -1);
  const std::vector<std::vector<uint8_t>> firstWrites = Writes();
  EXPECT_THAT(firstWrites, ElementsAre(IdleGroup(), StartGroup(), ByteOutGroup(0x00, true)));
  ftdisim::ClearTrace();
  EXPECT_EQ(device->CheckUSBState(kSensor), -1);
  EXPECT_EQ(Writes(), firstWrites);
}

TEST_F(I2CBusTest, CheckUSBStateReadsOneByteFromAddress0x22) {
  RemoveSensor();
  // Acknowledges for the general call, the 0x16 and the read address, ahead of the chip's own bits.
  PreloadReceive(*device, {0x00, 0x00, 0x00});
  ftdisim::ClearTrace();
  const int64_t state = device->CheckUSBState(0x00);
  // The three preloaded zeros serve the three acknowledges, so the chip's own bits are still
  // queued and the fourth read returns the first of them, not the byte from the bus. The state is
  // therefore compared with what FT_Read handed out instead of a fixed value.
  EXPECT_EQ(state, CallsNamed("FT_Read").back().bytesOut.at(0)) << "the byte read";
  EXPECT_THAT(Writes(), ElementsAre(IdleGroup(), StartGroup(), ByteOutGroup(0x00, true),
                                    ByteOutGroup(0x16, false), IdleGroup(), StartGroup(),
                                    ByteOutGroup(0x45, true), ByteInGroup(true), StopGroup()));
  // Two of the chip's own acknowledge bits and the byte clocked in are still queued, and they
  // would come ahead of the next preload.
  ASSERT_TRUE(device->ClearInputQueue());

  PreloadReceive(*device, {0x00, 0x00, 0x00});
  // The closing stop fails.
  ftdisim::FailCall("FT_Write", 9, ftdisim::kIoError);
  // The ninth write is the stop, made after the byte was read. The value is dropped and the result
  // is -1, the same as for an unacknowledged general call.
  EXPECT_EQ(device->CheckUSBState(0x00), -1);
}

TEST(GetByteDataTest, TakesTheLowBytes) {
  // Only the low eight bits of each argument are kept, in argument order: 0x1234 gives 0x34 and
  // 0xFFABCD gives 0xCD.
  const ByteBuffer data = I2CD2XXDevice::GetByteData(0x1234, 0xFFABCD);
  EXPECT_EQ(data.Size(), 2u);
  EXPECT_EQ(data.Byte(0), 0x34);
  EXPECT_EQ(data.Byte(1), 0xCD);
}

}  // namespace
