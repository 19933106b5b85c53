// The AM2315 driver: its frame checks and scaling from known vectors, then whole transactions against
// the simulated cable and sensor, asserted on the decoded bus traffic.
#include "sensor/am2315.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_cable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Returns an optional so that literal frames and std::nullopt fit the same column of the case
// table. An empty list would give a present but empty buffer, which differs from no response.
std::optional<ByteBuffer> Frame(std::vector<uint8_t> bytes) {
  ByteBuffer buffer(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    buffer.SetByte(i, bytes[i]);
  }
  return buffer;
}

// A response on the bus: the read address acknowledged, then `bytes` bytes, each but the last answered
// with ACK, the last with NAK, then the stop.
::testing::Matcher<std::string> ResponseOf(int bytes) {
  // The last byte has its own pattern, so the repetition is one less: 8 bytes are seven with ACK
  // and one with NAK. The count takes in the whole frame, with function code, byte count and CRC.
  return ::testing::MatchesRegex("S 5C R ACK( [0-9A-F]{2} ACK){" + std::to_string(bytes - 1) +
                                 "} [0-9A-F]{2} NAK P");
}

// ---- frame checks and scaling ----

TEST(AM2315FrameTest, ResponseChecks) {
  struct Case {
    const char* name;
    std::optional<ByteBuffer> response;
    uint8_t functionCode, secondByte;
    bool accepted;
  };
  // The CRC closes the frame low byte first, so 31 A5 stands for 0xA531 and the swapped row must
  // fail. The rows marked "CRC matching" carry a correct CRC, so only the comparison with the
  // expected front bytes can reject them; the wrong-count row is even the accepted user-data
  // frame, now asked for with count 0x04. The short row agrees with both expected bytes but has no
  // room for a CRC after them.
  const std::vector<Case> cases = {
      {"measurement", Frame({0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0x31, 0xA5}), 0x03, 0x04, true},
      {"serial number", Frame({0x03, 0x04, 0xE8, 0x03, 0x00, 0x00, 0x34, 0x48}), 0x03, 0x04, true},
      {"user data", Frame({0x03, 0x02, 0xAB, 0xCD, 0x1F, 0x05}), 0x03, 0x02, true},
      {"write", Frame({0x10, 0x05, 0x12, 0x34, 0x19, 0x92}), 0x10, 0x05, true},
      {"no response", std::nullopt, 0x03, 0x04, false},
      {"CRC bytes swapped", Frame({0x03, 0x04, 0x01, 0xF4, 0x00, 0xFA, 0xA5, 0x31}), 0x03, 0x04, false},
      {"a data byte changed", Frame({0x03, 0x04, 0x01, 0xF5, 0x00, 0xFA, 0x31, 0xA5}), 0x03, 0x04, false},
      {"another function code, CRC matching", Frame({0x10, 0x02, 0xAB, 0xCD, 0x1B, 0x81}), 0x03, 0x02, false},
      {"another byte count, CRC matching", Frame({0x03, 0x02, 0xAB, 0xCD, 0x1F, 0x05}), 0x03, 0x04, false},
      {"too short for a frame", Frame({0x03, 0x00, 0x00}), 0x03, 0x00, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedResponse(c.response, c.functionCode, c.secondByte), c.accepted) << c.name;
  }
}

TEST(AM2315FrameTest, Scaling) {
  struct Case {
    uint8_t high, low;
    double temperature;
  };
  // Temperature is sign and magnitude, not two's complement: the top bit of the high byte is the
  // sign and the other 15 bits are tenths of a degree. 80 65 is 0x0065 = 101 with the sign set, so
  // -10.1; 81 90 is 0x0190 = 400, so -40.0. 81 00 checks that the high byte still counts when the
  // low one is zero: 256 tenths, -25.6.
  for (const Case& c :
       {Case{0x00, 0xFA, 25.0}, Case{0x80, 0x65, -10.1}, Case{0x81, 0x90, -40.0}, Case{0x81, 0x00, -25.6},
        Case{0x80, 0x00, 0.0}, Case{0x01, 0x2C, 30.0}, Case{0x00, 0x00, 0.0}}) {
    const double temperature = TemperatureFromRegisters(c.high, c.low);
    EXPECT_DOUBLE_EQ(temperature, c.temperature) << int{c.high} << " " << int{c.low};
    // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign bit is looked at separately. The
    // row that needs this is 80 00, a zero magnitude with the sign set.
    EXPECT_FALSE(std::signbit(temperature) && temperature == 0.0) << "no negative zero";
  }
  // Humidity has no sign bit: all 16 bits count as tenths of a percent, so FF FF is 65535 tenths,
  // 6553.5, and nothing is capped at 100.
  EXPECT_DOUBLE_EQ(HumidityFromRegisters(0x01, 0xF4), 50.0);
  EXPECT_DOUBLE_EQ(HumidityFromRegisters(0x03, 0xE8), 100.0);
  EXPECT_DOUBLE_EQ(HumidityFromRegisters(0x00, 0x00), 0.0);
  EXPECT_DOUBLE_EQ(HumidityFromRegisters(0xFF, 0xFF), 6553.5);
}

// ---- against the simulated sensor ----

class AM2315Test : public SimCableTest {
 protected:
  // Starts from the current simulated state and replaces the readings alone, so serial number,
  // user data and fault settings stay as they were. The readings are handed out in list order, one
  // for each GetData.
  void SetSensor(std::vector<ftdisim::Reading> readings) {
    ftdisim::SensorState sensor = ftdisim::Sensor();
    sensor.readings = std::move(readings);
    ftdisim::SetSensor(sensor);
  }

  // A set-up sensor with empty traces. SetPins at the end of the set-up drives the data line low under
  // the released clock, which the bus sees as a start; the idle lines end it before the traces begin.
  std::shared_ptr<AM2315> CreateSensor() {
    std::shared_ptr<AM2315> sensor = AM2315::Create();
    errors.Attach(*sensor);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, so they cannot be used in a
    // function that returns one.
    EXPECT_TRUE(sensor->SetI2CLinesIdle());
    ftdisim::ClearTrace();
    return sensor;
  }

  ErrorLog errors;
};

TEST_F(AM2315Test, CreationOpensTheCableAndSetsUpI2C) {
  std::shared_ptr<AM2315> sensor = AM2315::Create();
  EXPECT_TRUE(sensor->Initialized());
  EXPECT_EQ(sensor->SerialNumber(), "FTB4X2KQ");
  // Before the first accepted response humidity is -1, a value no register pair can scale to.
  // Temperature starts at 0.0, which is also a real reading, so only the humidity tells that
  // nothing has been read yet.
  EXPECT_DOUBLE_EQ(sensor->Humidity(), -1.0);
  EXPECT_DOUBLE_EQ(sensor->Temperature(), 0.0);

  const ftdisim::ChipState chip = ftdisim::Chip();
  EXPECT_TRUE(chip.mpsse);
  EXPECT_FALSE(chip.loopback);
  // The divisor bytes C8 00 are 200: 60 MHz / (2 * (1 + 200)) is about 149254 Hz, and three-phase
  // clocking makes each bit half as long again, which leaves 99502 Hz.
  EXPECT_NEAR(chip.busClockHz, 99502.0, 100.0);
  EXPECT_EQ(chip.lowDriveZeroOnly, 0x07);
  EXPECT_EQ(chip.lowValue, 0xC9);
  EXPECT_EQ(chip.lowDirection, 0xFB);
  // Each inner list is one FT_Write, so the split into writes is asserted along with the bytes.
  // The order counts: the invalid commands AA and AB are tried with loopback on, and 85 turns it
  // off before the bus is configured.
  EXPECT_THAT(Writes(),
              ElementsAre(ElementsAre(0x84), ElementsAre(0xAA), ElementsAre(0xAB), ElementsAre(0x85),
                          ElementsAre(0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85),
                          ElementsAre(0x86, 0xC8, 0x00), IdleGroup(), ElementsAre(0x80, 0xC9, 0xFB)));

  int opened = 0;
  // Attaching after Create is not too late: the event is delivered through RunPendingCalls, so one
  // raised during the set-up would still be heard here.
  sensor->Opened.Attach([&opened] { ++opened; });
  RunPendingCalls();
  EXPECT_EQ(opened, 0) << "a successful set-up raises no Opened";

  ftdisim::ClearTrace();
  sensor.reset();
  EXPECT_THAT(CallNames(), ElementsAre("FT_SetBitMode", "FT_Close"));
}

TEST_F(AM2315Test, WithoutTheCableNothingIsSetUpOrClosed) {
  ftdisim::SetCables({});
  std::shared_ptr<AM2315> sensor = AM2315::Create();
  EXPECT_FALSE(sensor->Initialized());
  EXPECT_EQ(sensor->SerialNumber(), "");
  // The failed open is the only call. Without a handle no set-up step is tried, and the destructor
  // below has nothing to reset or close.
  EXPECT_THAT(CallNames(), ElementsAre("FT_OpenEx"));
  ftdisim::ClearTrace();
  sensor.reset();
  EXPECT_THAT(ftdisim::Calls(), IsEmpty());
}

TEST_F(AM2315Test, GetDataIsWakeUpRequestPauseAndResponse) {
  SetSensor({{45.2, 21.7}});
  // Create is used directly, so the start left by SetPins is still open on the bus. It gives this
  // trace four entries, where a whole transaction after CreateSensor has three.
  std::shared_ptr<AM2315> sensor = AM2315::Create();
  errors.Attach(*sensor);
  ftdisim::ClearTrace();
  ASSERT_TRUE(sensor->GetData());
  EXPECT_DOUBLE_EQ(sensor->Humidity(), 45.2);
  EXPECT_DOUBLE_EQ(sensor->Temperature(), 21.7);

  // 45.2 % is 0x01C4 and 21.7 C 0x00D9 tenths.
  const std::vector<std::string> bus = ftdisim::BusTrace();
  ASSERT_EQ(bus.size(), 4u);
  EXPECT_EQ(bus[0], "S P") << "the start that SetPins made, ended by the wake-up's idle lines";
  EXPECT_EQ(bus[1], "S 5C W NAK 00 NAK P") << "the sleeping sensor is woken, not answered";
  // The sensor does not acknowledge the count, and the request goes on.
  EXPECT_EQ(bus[2], "S 5C W ACK 03 ACK 00 ACK 04 NAK P");
  EXPECT_THAT(bus[3], StartsWith("S 5C R ACK 03 ACK 04 ACK 01 ACK C4 ACK 00 ACK D9 ACK "));
  EXPECT_THAT(bus[3], ResponseOf(8));

  // The address bytes are 0x5C shifted left with the read flag in bit 0: B8 to write, B9 to read.
  // The groups add up to 5 for the wake-up, 6 for the request, 2 for the read address, 8 for the
  // bytes and 2 to close; later tests index and count writes by these figures.
  EXPECT_THAT(Writes(),
              ElementsAre(IdleGroup(), StartGroup(), ByteOutGroup(0xB8, true), ByteOutGroup(0x00, false),
                          StopGroup(),  // the wake-up
                          StartGroup(), ByteOutGroup(0xB8, true), ByteOutGroup(0x03, false),
                          ByteOutGroup(0x00, false), ByteOutGroup(0x04, false), StopGroup(),  // request
                          StartGroup(), ByteOutGroup(0xB9, true), ByteInGroup(false), ByteInGroup(false),
                          ByteInGroup(false), ByteInGroup(false), ByteInGroup(false), ByteInGroup(false),
                          ByteInGroup(false), ByteInGroup(true), StopGroup(), IdleGroup()));
  for (const ftdisim::CallRecord& read : CallsNamed("FT_Read")) {
    EXPECT_EQ(read.arguments.at(1), 1) << "every acknowledge and byte is read on its own";
  }
  EXPECT_THAT(errors.Records(), IsEmpty());
}

TEST_F(AM2315Test, PrescribedPausesSeparateTheCallsAroundThem) {
  // Lower bounds only: a busy machine makes a pause longer, never shorter.
  constexpr uint8_t kClockByteOut = 0x11;  // begins every group that writes a byte and reads its acknowledge
  struct Pause {
    const char* name;
    std::function<bool(const ftdisim::CallRecord&)> isCallBefore;
    std::chrono::microseconds least;
    // The number of calls that must match. Without it, a predicate that matches nothing would let
    // the test pass with no gap checked.
    size_t count;
  };
  const std::vector<Pause> pauses = {
      {"the chip settles after the switch to MPSSE mode",
       [](const ftdisim::CallRecord& call) {
         return call.function == "FT_SetBitMode" && call.arguments.at(2) == 2;
       },
       50ms, 1},
      // The read time-out is 0, so on a real cable a read that comes too soon comes back short.
      {"an acknowledge reaches the driver before it is read",
       [](const ftdisim::CallRecord& call) {
         return call.function == "FT_Write" && call.bytesIn.front() == kClockByteOut;
       },
       3ms, 7},  // wake-up address and byte, request address and three bytes, read address
  };
  // Create and not CreateSensor, which clears the trace: the MPSSE pause lies inside the set-up.
  std::shared_ptr<AM2315> sensor = AM2315::Create();
  EXPECT_TRUE(sensor->GetData());
  const std::vector<ftdisim::CallRecord> calls = ftdisim::Calls();
  for (const Pause& pause : pauses) {
    SCOPED_TRACE(pause.name);
    size_t seen = 0;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      if (pause.isCallBefore(calls[i])) {
        ++seen;
        const auto gap =
            std::chrono::duration_cast<std::chrono::microseconds>(calls[i + 1].time - calls[i].time);
        // The cast cuts off fractions, so a gap of 2999.9 microseconds counts as 2999 and fails
        // the 3 ms bound.
        EXPECT_GE(gap.count(), pause.least.count())
            << "microseconds between " << calls[i] << " and " << calls[i + 1];
      }
    }
    EXPECT_EQ(seen, pause.count);
  }
}

TEST_F(AM2315Test, ReadingsAreScaledWithTheirSign) {
  const std::vector<ftdisim::Reading> readings = {{50.0, 25.0},  {0.0, -10.1}, {100.0, -40.0},
                                                  {12.3, -25.6}, {55.5, 0.0},  {99.9, 30.0}};
  SetSensor(readings);
  std::shared_ptr<AM2315> sensor = CreateSensor();
  for (const ftdisim::Reading& reading : readings) {
    SCOPED_TRACE(reading.temperature);
    ASSERT_TRUE(sensor->GetData());
    EXPECT_DOUBLE_EQ(sensor->Humidity(), reading.humidity);
    EXPECT_DOUBLE_EQ(sensor->Temperature(), reading.temperature);
    // The same values on every read until the next accepted GetData.
    EXPECT_DOUBLE_EQ(sensor->Humidity(), reading.humidity);
  }
}

TEST_F(AM2315Test, RejectedResponsesKeepTheValues) {
  SetSensor({{50.0, 25.0}, {60.0, 30.0}});
  std::shared_ptr<AM2315> sensor = CreateSensor();
  ASSERT_TRUE(sensor->GetData());
  for (ftdisim::ResponseFault fault :
       {ftdisim::ResponseFault::WrongFunction, ftdisim::ResponseFault::WrongCount,
        ftdisim::ResponseFault::WrongCrc}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // The state is read back and written whole with only the fault changed. The fault then applies
    // to all three requests below, not just to the next one.
    ftdisim::SensorState state = ftdisim::Sensor();
    state.responseFault = fault;
    ftdisim::SetSensor(state);
    EXPECT_FALSE(sensor->GetData());
    EXPECT_DOUBLE_EQ(sensor->Humidity(), 50.0);
    EXPECT_DOUBLE_EQ(sensor->Temperature(), 25.0);
    EXPECT_EQ(sensor->GetSerial(), 0u);
    EXPECT_FALSE(sensor->GetUserData());
  }
  EXPECT_THAT(errors.Records(), IsEmpty()) << "a bad response is no error";
}

TEST_F(AM2315Test, SerialNumberIsLittleEndian) {
  struct Case {
    std::array<uint8_t, 4> bytes;
    uint32_t serial;
  };
  // The first byte is the lowest: E8 03 00 00 is 0x000003E8 = 1000, and 00 00 00 01 is 0x01000000
  // = 16777216. The third row has four different bytes, so any wrong order shows.
  for (const Case& c : {Case{{0xE8, 0x03, 0x00, 0x00}, 1000}, Case{{0x00, 0x00, 0x00, 0x01}, 16777216},
                        Case{{0x15, 0xCD, 0x5B, 0x07}, 0x075BCD15}}) {
    SCOPED_TRACE(c.serial);
    ftdisim::Reset();
    ftdisim::SensorState state = ftdisim::Sensor();
    state.serialBytes = c.bytes;
    ftdisim::SetSensor(state);
    std::shared_ptr<AM2315> sensor = CreateSensor();
    EXPECT_EQ(sensor->GetSerial(), c.serial);
    ASSERT_EQ(ftdisim::BusTrace().size(), 3u);
    EXPECT_EQ(ftdisim::BusTrace()[1], "S 5C W ACK 03 ACK 0B ACK 04 NAK P");
  }
}

TEST_F(AM2315Test, UserDataReadsTwoRegisters) {
  ftdisim::SensorState state = ftdisim::Sensor();
  state.userData = {0xAB, 0xCD};
  ftdisim::SetSensor(state);
  std::shared_ptr<AM2315> sensor = CreateSensor();
  EXPECT_TRUE(sensor->GetUserData());
  const std::vector<std::string> bus = ftdisim::BusTrace();
  ASSERT_EQ(bus.size(), 3u);
  EXPECT_EQ(bus[1], "S 5C W ACK 03 ACK 10 ACK 02 NAK P");
  EXPECT_THAT(bus[2], StartsWith("S 5C R ACK 03 ACK 02 ACK AB ACK CD ACK "));
  EXPECT_THAT(bus[2], ResponseOf(6));
}

TEST_F(AM2315Test, WriteUserDataSendsItsOwnCrc) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  // Unlike a read request, a write carries its data and a CRC, and the sensor acknowledges every
  // byte of it, the last one included.
  sensor->WriteUserData(0x12, 0x34);
  const std::vector<std::string> bus = ftdisim::BusTrace();
  ASSERT_EQ(bus.size(), 3u);
  // The CRC of 10 10 02 12 34 is 0xB44D, sent low byte first.
  EXPECT_EQ(bus[1], "S 5C W ACK 10 ACK 10 ACK 02 ACK 12 ACK 34 ACK 4D ACK B4 ACK P");
  EXPECT_THAT(bus[2], StartsWith("S 5C R ACK 10 "));
  EXPECT_THAT(bus[2], ResponseOf(6));
  EXPECT_EQ(ftdisim::Sensor().userData, (std::array<uint8_t, 2>{0x12, 0x34}));
}

TEST_F(AM2315Test, AnUnreadableByteIsStoredAs0xFFAndTheReadingGoesOn) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  // Reads: the two wake-up acknowledges, four request acknowledges, the read address, then the
  // response; the third response byte fails.
  ftdisim::FailCall("FT_Read", 7 + 3, ftdisim::kIoError);
  // SendReadFrame hands back the response as it was read, before any acceptance check, so the
  // substituted byte can be seen.
  std::optional<ByteBuffer> response = sensor->SendReadFrame(0x03, 0x00, 4, {});
  ASSERT_TRUE(response);
  ASSERT_EQ(response->Size(), 8u);
  EXPECT_EQ(response->Byte(0), 0x03);
  EXPECT_EQ(response->Byte(1), 0x04);
  EXPECT_EQ(response->Byte(2), 0xFF);
  EXPECT_THAT(errors.Records(), ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.ReadBytes"}));
  const std::vector<std::vector<uint8_t>> writes = Writes();
  // 13 writes come before the first response byte (5 wake-up, 6 request, start and read address),
  // then 8 byte reads, the stop and the idle lines.
  ASSERT_EQ(writes.size(), 13u + 8 + 2);
  EXPECT_EQ(writes[13 + 7], ByteInGroup(true)) << "all eight bytes are read, the last with NAK";
  EXPECT_EQ(writes[13 + 8], StopGroup());
  EXPECT_EQ(writes[13 + 9], IdleGroup());
}

TEST_F(AM2315Test, AnUnacknowledgedReadAddressEndsTheTransactionWithoutAStop) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  // Writes: five of the wake-up, six of the request, then the start and the read address; a NAK put
  // ahead of the chip's bit for that address.
  ftdisim::InjectReceive("FT_Write", 12, {0x01});
  EXPECT_FALSE(sensor->GetData());
  EXPECT_EQ(Writes().size(), 13u) << "no byte read and no stop";
  EXPECT_EQ(Writes().back(), ByteOutGroup(0xB9, true));
  EXPECT_DOUBLE_EQ(sensor->Humidity(), -1.0);

  // The next transaction begins by releasing the lines.
  ftdisim::ClearTrace();
  sensor->GetData();
  EXPECT_EQ(Writes().front(), IdleGroup());
}

TEST_F(AM2315Test, AnUnansweredRequestEndsWithoutAStop) {
  ftdisim::SensorState state = ftdisim::Sensor();
  // With the sensor gone nobody pulls the data line low, so each acknowledge reads as NAK. The
  // wake-up goes on regardless, since it expects no answer; the request ends at its address byte.
  state.present = false;
  ftdisim::SetSensor(state);
  std::shared_ptr<AM2315> sensor = CreateSensor();
  EXPECT_FALSE(sensor->GetData());
  EXPECT_EQ(sensor->GetSerial(), 0u);
  // The open request is ended by the next wake-up's start.
  EXPECT_THAT(ftdisim::BusTrace(),
              ElementsAre("S 5C W NAK 00 NAK P", "S 5C W NAK", "Sr 5C W NAK 00 NAK P", "S 5C W NAK"));
  EXPECT_THAT(errors.Records(), IsEmpty());
}

TEST_F(AM2315Test, ARequestWithDataStopsAtTheFirstUnacknowledgedByte) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  // Reads: two of the wake-up, then address, function, start register, count and the first data
  // byte; a NAK put ahead of the chip's bit for the second data byte.
  ftdisim::InjectReceive("FT_Read", 7, {0x01});
  EXPECT_FALSE(sensor->WriteUserData(0x12, 0x34));
  EXPECT_EQ(Writes().size(), 5u + 7) << "wake-up, start and six bytes; no stop";
  EXPECT_EQ(Writes().back(), ByteOutGroup(0x34, false));
}

TEST_F(AM2315Test, AfterAFailedSetUpTheCableStaysOpenAndReadsStartWithTheWakeUp) {
  ftdisim::FailCall("FT_SetLatencyTimer", 1, ftdisim::kIoError);
  std::shared_ptr<AM2315> sensor = AM2315::Create();
  EXPECT_TRUE(sensor->Initialized());
  EXPECT_EQ(CallNames().back(), "FT_SetLatencyTimer") << "no set-up step after the failed one";
  int opened = 0;
  sensor->Opened.Attach([&opened] { ++opened; });
  // The failure happened inside Create, before the handler was attached. The event waits for
  // RunPendingCalls, so it still arrives, and just once.
  RunPendingCalls();
  EXPECT_EQ(opened, 1);

  ftdisim::ClearTrace();
  sensor->GetData();
  ASSERT_GE(Writes().size(), 5u);
  EXPECT_EQ(Writes()[0], IdleGroup());
  EXPECT_EQ(Writes()[1], StartGroup());
  EXPECT_EQ(Writes()[2], ByteOutGroup(0xB8, true));
  EXPECT_EQ(Writes()[3], ByteOutGroup(0x00, false));
  EXPECT_EQ(Writes()[4], StopGroup());

  ftdisim::ClearTrace();
  sensor.reset();
  EXPECT_THAT(CallNames(), ElementsAre("FT_SetBitMode", "FT_Close"));
}

TEST_F(AM2315Test, BusFailuresReachAHandlerAttachedAfterCreation) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  // FailCall counts from the moment it is armed, so 1 is the idle-lines write that opens the
  // transaction.
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(sensor->GetData());
  // A single record, because the transaction stops at the first failed write. The report keeps the
  // bus master's own source text on its way through the sensor.
  EXPECT_THAT(errors.Records(),
              ElementsAre(ErrorReport{ftdisim::kIoError, "I2CD2XXDevice.WriteToDevice Write"}));
  EXPECT_DOUBLE_EQ(sensor->Humidity(), -1.0);

  sensor->Error.Detach();
  ftdisim::FailCall("FT_Write", 1, ftdisim::kIoError);
  EXPECT_FALSE(sensor->GetData());
  EXPECT_EQ(errors.Records().size(), 1u) << "a detached handler hears nothing";
}

TEST_F(AM2315Test, CheckusbStateAsksTheBusMaster) {
  std::shared_ptr<AM2315> sensor = CreateSensor();
  const int64_t state = sensor->CheckusbState();
  // Copied before the trace is cleared, so that the direct call can be compared with it write by
  // write.
  const std::vector<std::vector<uint8_t>> writes = Writes();
  ftdisim::ClearTrace();
  EXPECT_EQ(sensor->CheckUSBState(0x00), state);
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(writes.at(2), ByteOutGroup(0x00, true)) << "the general-call address";
}

}  // namespace
