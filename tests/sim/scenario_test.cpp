// The scenario text that sets the cable up for a helper run as a separate process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "raw_cable.h"
#include "sim/ftd2xx_sim.h"

namespace {

// Each use is itself one FT_CreateDeviceInfoList call, which matters to scenarios that pick a call
// by its number.
uint32_t DeviceCount() {
  uint32_t count = 0;
  EXPECT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
  return count;
}

// Every case starts from its own Reset, so call numbers and the call log begin afresh and nothing
// set by an earlier case carries over.
TEST(Scenario, ItemsSetUpCablesSensorAndFaults) {
  struct Case {
    const char* scenario;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"", [] { EXPECT_EQ(DeviceCount(), 1u); }},
      {"nocable", [] { EXPECT_EQ(DeviceCount(), 0u); }},
      {"twocables", [] { EXPECT_EQ(DeviceCount(), 2u); }},
      {"nosensor", [] { EXPECT_FALSE(ftdisim::Sensor().present); }},
      {"response=function",
       [] { EXPECT_EQ(ftdisim::Sensor().responseFault, ftdisim::ResponseFault::WrongFunction); }},
      {"response=count",
       [] { EXPECT_EQ(ftdisim::Sensor().responseFault, ftdisim::ResponseFault::WrongCount); }},
      {"response=crc", [] { EXPECT_EQ(ftdisim::Sensor().responseFault, ftdisim::ResponseFault::WrongCrc); }},
      {"readings=50/25,20.5/-5.5",
       [] {
         const auto readings = ftdisim::Sensor().readings;
         // ASSERT leaves only this lambda, so it guards the index below while the remaining cases
         // still run.
         ASSERT_EQ(readings.size(), 2u);
         EXPECT_EQ(readings[1].humidity, 20.5);
         EXPECT_EQ(readings[1].temperature, -5.5);
       }},
      {"serial=E8030000",
       [] {
         EXPECT_EQ(ftdisim::Sensor().serialBytes, (std::array<uint8_t, 4>{0xE8, 0x03, 0x00, 0x00}));
       }},
      {"echo=missing",
       [] {
         RawCable cable;
         cable.Write({0xAA, 0x87});
         EXPECT_EQ(cable.Waiting(), 0);
       }},
      {"echo=wrong",
       [] {
         RawCable cable;
         cable.Write({0xAA, 0x87});
         // The chip answers an unknown command with 0xFA and the command itself; here the echo of
         // 0xAA comes back as 0xAB.
         EXPECT_EQ(cable.Answer(2), (Bytes{0xFA, 0xAB}));
       }},
      {"fail=FT_CreateDeviceInfoList:2:4",
       [] {
         uint32_t count = 0;
         EXPECT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kOk);
         // The 2 picks the second call and the 4 is the status it returns; the first call is
         // untouched.
         EXPECT_EQ(FT_CreateDeviceInfoList(&count), ftdisim::kIoError);
       }},
      {"stall=FT_CreateDeviceInfoList:2:40 stall=FT_CreateDeviceInfoList:2:40",
       [] {
         for (int i = 0; i < 3; ++i) {
           DeviceCount();
         }
         const auto calls = ftdisim::Calls();
         ASSERT_EQ(calls.size(), 3u);
         // The gap between the second and third call holds the second call's stalls, 2 * 40 ms,
         // which is why a third call is made.
         EXPECT_GE(calls[2].time - calls[1].time, std::chrono::milliseconds(80))
             << "the two stalls of the second call add up";
       }},
      {"shortread=1",
       [] {
         RawCable cable;
         cable.Write({0xAA, 0x87});
         Bytes buffer(2);
         int32_t read = 0;
         // A short read still reports success; only the count tells, so the driver is called
         // directly instead of through Answer.
         EXPECT_EQ(FT_Read(cable.Handle(), buffer.data(), 2, &read), ftdisim::kOk);
         EXPECT_EQ(read, 1);
       }},
      {"shortwrite=2",
       [] {
         RawCable cable;
         const uint8_t bytes[] = {0xAA, 0x87};
         int32_t written = 0;
         EXPECT_EQ(FT_Write(cable.Handle(), bytes, 2, &written), ftdisim::kOk);
         EXPECT_EQ(written, 2);
         // The constructor writes nothing, so this is the second write, and it takes one byte of
         // the two.
         EXPECT_EQ(FT_Write(cable.Handle(), bytes, 2, &written), ftdisim::kOk);
         EXPECT_EQ(written, 1);
       }},
      {"stray=FT_SetBitMode:2:55AA",
       [] {
         RawCable cable;
         // The constructor's second FT_SetBitMode, the switch to MPSSE, queues these bytes without
         // any command being written.
         EXPECT_EQ(cable.Answer(2), (Bytes{0x55, 0xAA}));
       }},
      {" nosensor;serial=00000000\ttwocables ",
       [] {
         // Spaces, semicolons and tabs all separate items, and blanks at either end are skipped.
         EXPECT_FALSE(ftdisim::Sensor().present);
         EXPECT_EQ(ftdisim::Sensor().serialBytes, (std::array<uint8_t, 4>{}));
         EXPECT_EQ(DeviceCount(), 2u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    ftdisim::Reset(c.scenario);
    c.check();
  }
}

// A valid "nosensor" stands before each refused item, so applying items while still parsing would
// show as a missing sensor.
TEST(Scenario, ItemItCannotReadIsRefusedAndChangesNothing) {
  // Among the refusals are unknown names, half a hex byte, a serial of two bytes and call number
  // 0, as calls count from 1.
  const char* refused[] = {"bogus",           "nocable=1",         "response=maybe",   "echo=",
                           "readings=50",     "readings=50/x",     "readings=-1/20",   "serial=E803",
                           "serial=E80300ZZ", "fail=FT_Write:1",   "fail=FT_Wrte:1:4", "fail=FT_Write:0:4",
                           "shortread=0",     "stray=FT_Read:1:5", "stray=FT_Read:1:", "shortwrite=0",
                           "shortwrite=",     "stall=FT_Read:1",   "stall=FT_Rad:1:5", "stall=FT_Read:1:-5"};
  for (const char* scenario : refused) {
    SCOPED_TRACE(scenario);
    // Starting from no cable, unlike the default of one, also reveals a refused text that falls
    // back to the defaults.
    ftdisim::Reset("nocable");
    EXPECT_THROW(ftdisim::Reset(std::string("nosensor ") + scenario), std::invalid_argument);
    EXPECT_EQ(DeviceCount(), 0u);
    EXPECT_TRUE(ftdisim::Sensor().present);
  }
}

}  // namespace
