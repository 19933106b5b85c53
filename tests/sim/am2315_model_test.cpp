// The sensor on the simulated bus, reached through hand-made MPSSE groups: wake-up, the timing of the
// response, the register frames with their CRC, and the response faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "raw_cable.h"
#include "sim/ftd2xx_sim.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kSensorWrite = 0xB8;
constexpr uint8_t kSensorRead = 0xB9;

class SensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ftdisim::Reset();
    SetReading(50.0, 25.0);
    cable = std::make_unique<RawCable>();
    cable->SetUpI2C();
    ftdisim::ClearTrace();
  }

  static void SetReading(double humidity, double temperature) {
    auto sensor = ftdisim::Sensor();
    sensor.readings = {{humidity, temperature}};
    ftdisim::SetSensor(sensor);
  }

  // Wakes the sensor and sends a request; the caller closes the transaction.
  void Request(const Bytes& frame) {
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
    EXPECT_EQ(Bytes(response->begin() + 2, response->begin() + 6), c.data);
  }
}

TEST_F(SensorTest, SerialNumberRegistersAndChangingReadings) {
  auto sensor = ftdisim::Sensor();
  sensor.serialBytes = {0xE8, 0x03, 0x00, 0x00};
  sensor.readings = {{50.0, 25.0}, {45.6, -10.1}};
  ftdisim::SetSensor(sensor);

  EXPECT_EQ(cable->ReadRegisters(0x0B, 4), (Bytes{0x03, 0x04, 0xE8, 0x03, 0x00, 0x00, 0x34, 0x48}));
  // Only a read of the measurement registers measures; the list starts over after its end.
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xF4);
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xC8);
  EXPECT_EQ(cable->ReadRegisters(0x00, 4)->at(3), 0xF4);
}

TEST_F(SensorTest, AsleepItIgnoresTheWakingAddressThenAnswersUntilItSleepsAgain) {
  auto sensor = ftdisim::Sensor();
  sensor.awakeTime = 200ms;
  ftdisim::SetSensor(sensor);
  const Bytes addressOnly = mpsse::Idle() + mpsse::Start();

  EXPECT_FALSE(ftdisim::SensorAwake());
  cable->Write(addressOnly);
  EXPECT_FALSE(cable->SendByte(kSensorWrite));
  cable->Write(mpsse::Stop());
  EXPECT_TRUE(ftdisim::SensorAwake());
  cable->Write(addressOnly);
  EXPECT_TRUE(cable->SendByte(kSensorWrite));
  cable->Write(mpsse::Stop());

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
  EXPECT_EQ(early[0] & 1, 1);
  cable->Write(mpsse::Stop());

  std::this_thread::sleep_for(2ms);
  cable->Write(mpsse::Start());
  EXPECT_TRUE(cable->SendByte(kSensorRead));
  EXPECT_EQ(cable->ReceiveByte(true), 0x03);
  cable->Write(mpsse::Stop());
  EXPECT_EQ(ftdisim::BusTrace().back(), "S 5C R ACK 03 NAK P");
}

TEST_F(SensorTest, ResponseFaultsSpoilOnlyTheirField) {
  struct Case {
    ftdisim::ResponseFault fault;
    Bytes response;
  };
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
  EXPECT_FALSE(cable->SendByte(kSensorRead));
  cable->Write(mpsse::Stop());
  EXPECT_EQ(ftdisim::Sensor().userData, (std::array<uint8_t, 2>{0x00, 0x00}));

  ftdisim::ClearTrace();
  Request({0x10, 0x10, 0x02, 0x12, 0x34, 0x4D, 0xB4});
  cable->Write(mpsse::Stop());
  std::this_thread::sleep_for(2ms);
  cable->Write(mpsse::Start());
  ASSERT_TRUE(cable->SendByte(kSensorRead));
  Bytes response;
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
  cable->Write(mpsse::Start());
  cable->SendByte(kSensorRead);
  EXPECT_EQ(cable->ReceiveByte(true), 0xFF);
  EXPECT_EQ(ftdisim::BusTrace().back(), "Sr 5C R NAK FF NAK");
}

TEST_F(SensorTest, BusTraceShowsRepeatedStartsAndCutBytes) {
  // Three bits out, then the lines go idle and a new start follows; one bit out, then a stop.
  cable->Write(mpsse::Idle() + mpsse::Start() + Bytes{0x13, 0x02, 0xA0} + mpsse::Idle() + mpsse::Start() +
               Bytes{0x13, 0x00, 0x00} + mpsse::Stop());

  EXPECT_EQ(ftdisim::BusTrace(), (std::vector<std::string>{"S ~101", "Sr ~0 P"}));
}

}  // namespace
