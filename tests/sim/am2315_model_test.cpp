// The sensor on the simulated bus, reached through hand-made MPSSE groups: wake-up, the timing of the
// response, the register frames with their CRC, and the response faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_cable.h"
#include "sim/ftd2xx_sim.h"

namespace {

using namespace std::chrono_literals;

// The 7-bit address 0x5C shifted left by one, with the direction in bit 0: 0x5C * 2 = 0xB8 to
// write, 0xB9 to read. The bus trace prints the two as "5C W" and "5C R".
constexpr uint8_t kSensorWrite = 0xB8;
constexpr uint8_t kSensorRead = 0xB9;

// Gives each test a freshly reset simulator, a sensor with one fixed reading and a cable already
// set up for I2C.
class SensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ftdisim::Reset();
    SetReading(50.0, 25.0);
    cable = std::make_unique<RawCable>();
    cable->SetUpI2C();
    // Comes last so that the traffic of the set-up is gone and a test can compare BusTrace() from
    // its first entry.
    ftdisim::ClearTrace();
  }

  static void SetReading(double humidity, double temperature) {
    // Copies the current settings, replaces the readings and stores the copy, so settings such as
    // awakeTime or responseFault survive. With a single reading in the list, repeated measurements
    // give the same values.
    auto sensor = ftdisim::Sensor();
    sensor.readings = {{humidity, temperature}};
    ftdisim::SetSensor(sensor);
  }

  // Wakes the sensor and sends a request; the caller closes the transaction.
  void Request(const Bytes& frame) {
    // The first transaction only wakes the sensor. The results of SendByte are ignored here
    // because a sleeping sensor does not acknowledge its address. The second transaction carries
    // the frame and is left open, so the caller has to write the stop.
    cable->Write(mpsse::Idle() + mpsse::Start());
    cable->SendByte(kSensorWrite);
    cable->SendByte(0x00);
    cable->Write(mpsse::Stop());
    cable->Write(mpsse::Start());
    cable->SendByte(kSensorWrite);
    for (uint8_t byte : frame) {
      cable->SendByte(byte);
    }
  }

  std::unique_ptr<RawCable> cable;
};

TEST_F(SensorTest, ReadOfFourRegistersFromWakeUpToCrc) {
  const auto response = cable->ReadRegisters(0x00, 4);

  ASSERT_TRUE(response.has_value());
  // Function and byte count, then 0x01F4 = 500 for 50.0 % humidity, 0x00FA = 250 for 25.0 degrees,
  // and the CRC with its low byte first.
  EXPECT_EQ(*response, (Bytes{0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0x31, 0xA5}));
  EXPECT_EQ(ftdisim::BusTrace(), (std::vector<std::string>{
                                     "S 5C W NAK 00 NAK P",
                                     "S 5C W ACK 03 ACK 00 ACK 04 NAK P",
                                     "S 5C R ACK 03 ACK 04 ACK 01 ACK F4 ACK 00 ACK FA ACK 31 ACK A5 NAK P",
                                 }));
}

TEST_F(SensorTest, RegistersHoldTenthsWithTheTemperatureSignInBit7) {
  struct Case {
    double humidity, temperature;
    Bytes data;
  };
  // Values are tenths, high byte first, and the sign is a flag rather than two's complement: -10.1
  // gives 101 = 0x0065, and bit 7 of the high byte makes it 0x80 0x65. For -25.6 the 256 = 0x0100
  // becomes 0x81 0x00, so the flag shares its byte with magnitude bits. 12.34 rounds to 123 =
  // 0x007B.
  const Case cases[] = {
      {45.6, -10.1, {0x01, 0xC8, 0x80, 0x65}}, {99.9, -40.0, {0x03, 0xE7, 0x81, 0x90}},
      {0.0, -25.6, {0x00, 0x00, 0x81, 0x00}},  {12.34, 30.0, {0x00, 0x7B, 0x01, 0x2C}},
      {0.0, -0.04, {0x00, 0x00, 0x00, 0x00}},  // rounds to zero, which carries no sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temperature);
    SetReading(c.humidity, c.temperature);
    const auto response = cable->ReadRegisters(0x00, 4);
    ASSERT_TRUE(response.has_value());
    // Skips function and count at the front and the two CRC bytes at the end.
    EXPECT_EQ(Bytes(response->begin() + 2, response->begin() + 6), c.data);
  }
}

TEST_F(SensorTest, SerialNumberRegistersAndChangingReadings) {
  auto sensor = ftdisim::Sensor();
  sensor.serialBytes = {0xE8, 0x03, 0x00, 0x00};
  sensor.readings = {{50.0, 25.0}, {45.6, -10.1}};
  ftdisim::SetSensor(sensor);

  // Read ahead of the measurements on purpose: if it used up a reading, the next read would start
  // with the second one.
  EXPECT_EQ(cable->ReadRegisters(0x0B, 4), (Bytes{0x03, 0x04, 0xE8, 0x03, 0x00, 0x00, 0x34, 0x48}));
  // Only a read of the measurement registers measures; the list starts over after its end.
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xF4);
  // Index 3 is the low byte of the humidity: 50.0 gives 0x01F4 and 45.6 gives 0x01C8, so 0xF4,
  // 0xC8, 0xF4 shows the list wrapping around.
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xC8);
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xF4);
}

TEST_F(SensorTest, AsleepItIgnoresTheWakingAddressThenAnswersUntilItSleepsAgain) {
  auto sensor = ftdisim::Sensor();
  // Long enough for the second address to arrive while the sensor is awake, short enough to wait
  // out below.
  sensor.awakeTime = 200ms;
  ftdisim::SetSensor(sensor);
  const Bytes addressOnly = mpsse::Idle() + mpsse::Start();

  EXPECT_FALSE(ftdisim::SensorAwake());
  cable->Write(addressOnly);
  // The address that wakes the sensor goes unacknowledged; the same address sent again is
  // answered.
  EXPECT_FALSE(cable->SendByte(kSensorWrite));
  cable->Write(mpsse::Stop());
  EXPECT_TRUE(ftdisim::SensorAwake());
  cable->Write(addressOnly);
  EXPECT_TRUE(cable->SendByte(kSensorWrite));
  cable->Write(mpsse::Stop());

  // The margin of 50 ms keeps the check off the very edge of the awake time.
  std::this_thread::sleep_for(sensor.awakeTime + 50ms);
  EXPECT_FALSE(ftdisim::SensorAwake());
  cable->Write(addressOnly);
  EXPECT_FALSE(cable->SendByte(kSensorWrite));
  cable->Write(mpsse::Stop());
}

TEST_F(SensorTest, ReadAddressBeforeTheResponseIsReadyIsNotAcknowledged) {
  Request({0x03, 0x00, 0x04});
  // Stop, start and address in one write reach the bus at one and the same moment.
  cable->Write(mpsse::Stop() + mpsse::Start() + mpsse::ByteOut(kSensorRead));
  const Bytes early = cable->Answer(1);
  ASSERT_EQ(early.size(), 1u);
  // The acknowledge bit is shifted into bit 0, and a 1 means nobody pulled the data line low.
  EXPECT_EQ(early[0] & 1, 1);
  cable->Write(mpsse::Stop());

  // Gives the sensor time to prepare its response; the request is not sent again, so the early
  // read address did not discard it.
  std::this_thread::sleep_for(2ms);
  cable->Write(mpsse::Start());
  EXPECT_TRUE(cable->SendByte(kSensorRead));
  // Passing true answers with NAK, which ends the read after one byte of the response.
  EXPECT_EQ(cable->ReceiveByte(true), 0x03);
  cable->Write(mpsse::Stop());
  EXPECT_EQ(ftdisim::BusTrace().back(), "S 5C R ACK 03 NAK P");
}

TEST_F(SensorTest, ResponseFaultsSpoilOnlyTheirField) {
  struct Case {
    ftdisim::ResponseFault fault;
    Bytes response;
  };
  // The wrong function and the wrong count come with a CRC that matches the altered bytes, so a
  // check of the CRC alone would accept them. The wrong CRC is the right pair 0x31 0xA5 with its
  // bits inverted: 0xCE 0x5A.
  const Case cases[] = {
      {ftdisim::ResponseFault::WrongFunction, {0x04, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0x30, 0x12}},
      {ftdisim::ResponseFault::WrongCount, {0x03, 0x05, 0x01, 0xF4, 0x00, 0xFA, 0x0C, 0x65}},
      {ftdisim::ResponseFault::WrongCrc, {0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0xCE, 0x5A}},
  };
  for (const auto& c : cases) {
    auto sensor = ftdisim::Sensor();
    sensor.responseFault = c.fault;
    ftdisim::SetSensor(sensor);
    EXPECT_EQ(cable->ReadRegisters(0x00, 4), c.response);
  }
}

TEST_F(SensorTest, WriteRequestStoresUserDataOnlyWithItsCrc) {
  Request({0x10, 0x10, 0x02, 0x12, 0x34, 0x00, 0x00});  // wrong CRC: ignored
  cable->Write(mpsse::Stop());
  std::this_thread::sleep_for(2ms);
  cable->Write(mpsse::Start());
  // A request with a bad CRC yields no response, so even after the wait the read address is not
  // acknowledged.
  EXPECT_FALSE(cable->SendByte(kSensorRead));
  cable->Write(mpsse::Stop());
  EXPECT_EQ(ftdisim::Sensor().userData, (std::array<uint8_t, 2>{0x00, 0x00}));

  // Makes the request below entry 1 of the bus trace, after the waking transaction at entry 0.
  ftdisim::ClearTrace();
  Request({0x10, 0x10, 0x02, 0x12, 0x34, 0x4D, 0xB4});
  cable->Write(mpsse::Stop());
  std::this_thread::sleep_for(2ms);
  cable->Write(mpsse::Start());
  ASSERT_TRUE(cable->SendByte(kSensorRead));
  Bytes response;
  // The response has five bytes: function, register, count and the CRC 0xFC 0x04. The sixth read
  // runs past its end, where the released line reads as 0xFF.
  for (int i = 0; i < 6; ++i) {
    response.push_back(cable->ReceiveByte(i == 5));
  }
  cable->Write(mpsse::Stop());

  EXPECT_EQ(response, (Bytes{0x10, 0x10, 0x02, 0xFC, 0x04, 0xFF}));
  EXPECT_EQ(ftdisim::Sensor().userData, (std::array<uint8_t, 2>{0x12, 0x34}));
  EXPECT_EQ(ftdisim::BusTrace().at(1), "S 5C W ACK 10 ACK 10 ACK 02 ACK 12 ACK 34 ACK 4D ACK B4 ACK P");
  EXPECT_EQ(cable->ReadRegisters(0x10, 2), (Bytes{0x03, 0x02, 0x12, 0x34, 0xAC, 0xD7}));
}

TEST_F(SensorTest, AbsentSensorLeavesEveryByteUnanswered) {
  auto sensor = ftdisim::Sensor();
  sensor.present = false;
  ftdisim::SetSensor(sensor);

  EXPECT_FALSE(cable->ReadRegisters(0x00, 4).has_value());
  // The failed read left its transaction open, so this start appears as "Sr" in the trace. With no
  // sensor to pull the line low, the byte reads as 0xFF.
  cable->Write(mpsse::Start());
  cable->SendByte(kSensorRead);
  EXPECT_EQ(cable->ReceiveByte(true), 0xFF);
  EXPECT_EQ(ftdisim::BusTrace().back(), "Sr 5C R NAK FF NAK");
}

TEST_F(SensorTest, BusTraceShowsRepeatedStartsAndCutBytes) {
  // Three bits out, then the lines go idle and a new start follows; one bit out, then a stop.
  cable->Write(mpsse::Idle() + mpsse::Start() + Bytes{0x13, 0x02, 0xA0} + mpsse::Idle() + mpsse::Start() +
               Bytes{0x13, 0x00, 0x00} + mpsse::Stop());

  // The length byte of command 0x13 is the bit count less one, sent from the top bit: 0x02 with
  // 0xA0 = 1010 0000 sends 101, and 0x00 sends a single 0. The "~" marks a byte cut short.
  EXPECT_EQ(ftdisim::BusTrace(), (std::vector<std::string>{"S ~101", "Sr ~0 P"}));
}

}  // namespace

namespace {

Bytes Repeat(const Bytes& group, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) {
    bytes = bytes + group;
  }
  return bytes;
}

// The helper's own command groups, byte for byte, from opening the cable to a read of four registers.
TEST(SensorOnTheWire, HelpersCommandGroupsReadTheSensor) {
  ftdisim::Reset();
  auto sensor = ftdisim::Sensor();
  sensor.readings = {{50.0, 25.0}};
  ftdisim::SetSensor(sensor);
  uint64_t handle = 0;
  int32_t count = 0;
  ASSERT_EQ(FT_OpenEx("C232HM-EDHSL-0", 2, &handle), ftdisim::kOk);
  EXPECT_EQ(FT_ResetDevice(handle), ftdisim::kOk);
  EXPECT_EQ(FT_GetQueueStatus(handle, &count), ftdisim::kOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FT_SetUSBParameters(handle, 65536, 65535), ftdisim::kOk);
  EXPECT_EQ(FT_SetChars(handle, 0, 0, 0, 0), ftdisim::kOk);
  EXPECT_EQ(FT_SetTimeouts(handle, 0, 5000), ftdisim::kOk);
  EXPECT_EQ(FT_SetLatencyTimer(handle, 1), ftdisim::kOk);
  EXPECT_EQ(FT_SetBitMode(handle, 0, 0), ftdisim::kOk);
  EXPECT_EQ(FT_SetBitMode(handle, 0, 2), ftdisim::kOk);
  // Commands written before the chip has settled in MPSSE mode are lost, so the first write has to
  // wait.
  LetMpsseSettle();

  const auto write = [&](const Bytes& bytes) {
    int32_t written = 0;
    EXPECT_EQ(FT_Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), ftdisim::kOk);
  };
  // Polls until the wanted bytes are queued or 5 seconds pass, so a missing answer ends the
  // polling instead of hanging it.
  const auto read = [&](uint32_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (FT_GetQueueStatus(handle, &count) == ftdisim::kOk && count < static_cast<int32_t>(wanted) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    Bytes bytes(wanted);
    int32_t got = 0;
    EXPECT_EQ(FT_Read(handle, bytes.data(), wanted, &got), ftdisim::kOk);
    EXPECT_EQ(got, static_cast<int32_t>(wanted));
    return bytes;
  };
  // Bad opcodes serve as a handshake: each comes back as 0xFA and the opcode. No 0x87 follows
  // them, so the answers arrive through the latency timer set above.
  write({0x84});
  write({0xAA});
  EXPECT_EQ(read(2), (Bytes{0xFA, 0xAA}));
  write({0xAB});
  EXPECT_EQ(read(2), (Bytes{0xFA, 0xAB}));
  write({0x85});
  write({0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85});
  write({0x86, 0xC8, 0x00});
  const Bytes idle{0x80, 0x1B, 0x3B, 0x82, 0xFF, 0x40};
  write(idle);
  write({0x80, 0xC9, 0xFB});

  const Bytes start = Repeat({0x80, 0x19, 0x3B}, 7) + Repeat({0x80, 0x18, 0x3B}, 8) + Bytes{0x82, 0xBF, 0x40};
  const Bytes stop = Repeat({0x80, 0x18, 0x3B}, 6) + Repeat({0x80, 0x19, 0x3B}, 7) +
                     Repeat({0x80, 0x1B, 0x3B}, 7) + Bytes{0x82, 0xFF, 0x40};
  const auto address = [&](uint8_t value) {
    write({0x11, 0x00, 0x00, value, 0x80, 0xFE, 0xFB, 0x22, 0x00, 0x87});
    return (read(1)[0] & 1) == 0;
  };
  const auto data = [&](uint8_t value) {
    write({0x11, 0x00, 0x00, value, 0x80, 0x1A, 0x3B, 0x22, 0x00, 0x87});
    return (read(1)[0] & 1) == 0;
  };
  // Lets data rise under the high clock, which ends the start made by the pin setting and
  // completes the "S P" in the trace.
  write(idle);
  write(start);
  EXPECT_FALSE(address(0xB8));
  EXPECT_FALSE(data(0x00));
  write(stop);
  write(start);
  EXPECT_TRUE(address(0xB8));
  EXPECT_TRUE(data(0x03));
  EXPECT_TRUE(data(0x00));
  // The sensor leaves the last byte of this read request unacknowledged yet still answers it, so a
  // NAK here is no sign of failure.
  EXPECT_FALSE(data(0x04));
  write(stop);
  std::this_thread::sleep_for(2ms);
  write(start);
  EXPECT_TRUE(address(0xB9));
  Bytes response;
  for (int i = 0; i < 8; ++i) {
    // The bit sent after each byte is the host's acknowledge: 0 asks for more, and the 1 after the
    // eighth byte ends the read.
    write({0x20, 0x00, 0x00, 0x13, 0x00, static_cast<uint8_t>(i == 7 ? 0xFF : 0x00), 0x80, 0x1A, 0x3B, 0x87});
    response.push_back(read(1)[0]);
  }
  write(stop);
  write(idle);
  FT_SetBitMode(handle, 0, 0);
  FT_Close(handle);

  EXPECT_EQ(response, (Bytes{0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0x31, 0xA5}));
  // Setting the pins pulls the data line low under a high clock, which the bus takes for a start.
  EXPECT_EQ(ftdisim::BusTrace(), (std::vector<std::string>{
                                     "S P",
                                     "S 5C W NAK 00 NAK P",
                                     "S 5C W ACK 03 ACK 00 ACK 04 NAK P",
                                     "S 5C R ACK 03 ACK 04 ACK 01 ACK F4 ACK 00 ACK FA ACK 31 ACK A5 NAK P",
                                 }));
}

}  // namespace
