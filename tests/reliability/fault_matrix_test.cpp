// The driver failing at every call place that a scan reaches, one row each: a failure status, a
// short read, or a function that cannot be bound. Every row checks the scan's replies, how the
// failure was reported, and that the cable was closed afterwards.
//
// Status and short-read rows scan in-process, so that the cable's own state and call trace show what
// happened and the leak checker of the sanitizer build sees every object of the scan. A missing
// function cannot be had in a process that has bound the full driver, so those rows run the helper on
// a driver library that lacks the one function; there a second scan shows that the cable was closed,
// since the simulated cable cannot be opened twice.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "expected_replies.h"
#include "framework/event_loop.h"
#include "instrument/am2315_instrument.h"
#include "session.h"
#include "sim/ftd2xx_sim.h"
#include "support/error_report.h"

namespace {

using e2e::Replies;

// One reading that never changes, so that every successful scan reports the same values.
constexpr const char* kScenario = "readings=45.6/-10.1";
constexpr const char* kValues = "45.6 -10.1";
constexpr int32_t kFailureStatus = ftdisim::kIoError;

enum class Fault { Status, ShortRead, Missing };

// What the scan replies, by what the fault leaves of it.
enum class Outcome {
  Reported,            // the full scan: both serial numbers and the values
  WithoutCableSerial,  // the device list failed: "SerialNumber" with nothing after it
  WithoutSensorSerial,
  ReadError,
  NoDevice,
  // An error object ended the scan before "DeviceConnected": it still closes its reply sequence.
  EndedByErrorObject,
};

using test_support::ErrorReport;

struct FaultCase {
  const char* name;
  Fault fault;
  // The driver function and which of its calls within one scan fails (counted from 1).
  const char* function;
  unsigned nth;
  Outcome outcome;
  // What reaches the instrument's Error event first: failures while the cable is opened and set up
  // reach no handler, but the read that follows a failed set-up may fail on its own.
  std::optional<ErrorReport> reported = std::nullopt;
  bool cableClosed = true;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& test) {
  return out << test.name;
}

// The instrument passes each device error on with " at " before the device's message.
const ErrorReport kWrite{kFailureStatus, " at I2CD2XXDevice.WriteToDevice Write"};
const ErrorReport kRead{kFailureStatus, " at I2CD2XXDevice.ReadBytes"};
const ErrorReport kShortRead{1001, " at I2CD2XXDevice.ReadBytes"};

// The call numbers follow one scan of the simulated cable: the open and the device list; the MPSSE
// set-up and its echo test (writes 1-4, reads 1-2, queue polls 1-6); clock, idle and pins (writes 5-8);
// the measurement (writes 9-31, reads 3-17) and the serial number (writes 32-54, reads 18-32); release.
const FaultCase kFaultCases[] = {
    // Opening the cable.
    {"OpenFails", Fault::Status, "FT_OpenEx", 1, Outcome::NoDevice},
    {"FirstDeviceCountFails", Fault::Status, "FT_CreateDeviceInfoList", 1, Outcome::WithoutCableSerial},
    {"SecondDeviceCountFails", Fault::Status, "FT_CreateDeviceInfoList", 2, Outcome::WithoutCableSerial},
    {"DeviceListFails", Fault::Status, "FT_GetDeviceInfoList", 1, Outcome::WithoutCableSerial},
    // The MPSSE set-up: the cable stays open and the sensor is read on the cable as the failed step
    // left it. Before MPSSE mode the chip answers nothing, so the read itself fails; the echo test
    // leaves the loopback on; without the clock divisor, the idle lines or the pins the simulated bus
    // still works. A failed queue query is no failure of the set-up.
    {"ResetFails", Fault::Status, "FT_ResetDevice", 1, Outcome::ReadError, kShortRead},
    {"ClearingTheQueueFails", Fault::Status, "FT_GetQueueStatus", 1, Outcome::Reported},
    {"USBParametersFail", Fault::Status, "FT_SetUSBParameters", 1, Outcome::ReadError, kShortRead},
    {"CharsFail", Fault::Status, "FT_SetChars", 1, Outcome::ReadError, kShortRead},
    {"TimeoutsFail", Fault::Status, "FT_SetTimeouts", 1, Outcome::ReadError, kShortRead},
    {"LatencyTimerFails", Fault::Status, "FT_SetLatencyTimer", 1, Outcome::ReadError, kShortRead},
    {"BitModeResetFails", Fault::Status, "FT_SetBitMode", 1, Outcome::ReadError, kShortRead},
    {"BitModeMPSSEFails", Fault::Status, "FT_SetBitMode", 2, Outcome::ReadError, kShortRead},
    {"LoopbackOnFails", Fault::Status, "FT_Write", 1, Outcome::ReadError},
    {"QueueCheckBeforeEchoFails", Fault::Status, "FT_GetQueueStatus", 2, Outcome::Reported},
    {"EchoOpcodeWriteFails", Fault::Status, "FT_Write", 2, Outcome::ReadError},
    {"EchoWaitFails", Fault::Status, "FT_GetQueueStatus", 3, Outcome::ReadError},
    {"EchoReadFails", Fault::Status, "FT_Read", 1, Outcome::ReadError},
    {"EchoReadShort", Fault::ShortRead, "FT_Read", 1, Outcome::ReadError},
    {"LoopbackOffFails", Fault::Status, "FT_Write", 4, Outcome::ReadError},
    {"ClockSetUpFails", Fault::Status, "FT_Write", 5, Outcome::ReadError},
    {"ClockDivisorFails", Fault::Status, "FT_Write", 6, Outcome::Reported},
    {"LinesIdleFails", Fault::Status, "FT_Write", 7, Outcome::Reported},
    {"PinsFail", Fault::Status, "FT_Write", 8, Outcome::Reported},
    // The measurement.
    {"WakeUpWriteFails", Fault::Status, "FT_Write", 9, Outcome::ReadError, kWrite},
    {"WakeUpAcknowledgeReadFails", Fault::Status, "FT_Read", 3, Outcome::ReadError, kRead},
    {"WakeUpAcknowledgeReadShort", Fault::ShortRead, "FT_Read", 3, Outcome::ReadError, kShortRead},
    {"RequestAddressWriteFails", Fault::Status, "FT_Write", 15, Outcome::ReadError, kWrite},
    {"RequestAcknowledgeReadFails", Fault::Status, "FT_Read", 5, Outcome::ReadError, kRead},
    {"ResponseAddressWriteFails", Fault::Status, "FT_Write", 21, Outcome::ReadError, kWrite},
    {"ResponseByteClockFails", Fault::Status, "FT_Write", 22, Outcome::ReadError, kWrite},
    {"FirstResponseByteReadFails", Fault::Status, "FT_Read", 10, Outcome::ReadError, kRead},
    {"FirstResponseByteReadShort", Fault::ShortRead, "FT_Read", 10, Outcome::ReadError, kShortRead},
    {"LastResponseByteReadFails", Fault::Status, "FT_Read", 17, Outcome::ReadError, kRead},
    {"StopAfterResponseFails", Fault::Status, "FT_Write", 30, Outcome::Reported, kWrite},
    // The sensor's serial number: without it the values are still reported.
    {"SerialWakeUpWriteFails", Fault::Status, "FT_Write", 32, Outcome::WithoutSensorSerial, kWrite},
    {"SerialAcknowledgeReadFails", Fault::Status, "FT_Read", 24, Outcome::WithoutSensorSerial, kRead},
    {"SerialResponseByteReadFails", Fault::Status, "FT_Read", 25, Outcome::WithoutSensorSerial, kRead},
    {"SerialResponseByteReadShort", Fault::ShortRead, "FT_Read", 25, Outcome::WithoutSensorSerial,
     kShortRead},
    // Releasing the cable: failures there are ignored. A driver that refuses to close keeps it open.
    {"BitModeResetOnReleaseFails", Fault::Status, "FT_SetBitMode", 3, Outcome::Reported},
    {"CloseFails", Fault::Status, "FT_Close", 1, Outcome::Reported, std::nullopt, false},
    // A function that cannot be bound ends the scan where it is first called, as if there were no
    // cable; the cable is released.
    {"WithoutOpenEx", Fault::Missing, "FT_OpenEx", 1, Outcome::EndedByErrorObject},
    {"WithoutCreateDeviceInfoList", Fault::Missing, "FT_CreateDeviceInfoList", 1,
     Outcome::EndedByErrorObject},
    {"WithoutGetDeviceInfoList", Fault::Missing, "FT_GetDeviceInfoList", 1, Outcome::EndedByErrorObject},
    {"WithoutResetDevice", Fault::Missing, "FT_ResetDevice", 1, Outcome::EndedByErrorObject},
    {"WithoutGetQueueStatus", Fault::Missing, "FT_GetQueueStatus", 1, Outcome::EndedByErrorObject},
    {"WithoutSetUSBParameters", Fault::Missing, "FT_SetUSBParameters", 1, Outcome::EndedByErrorObject},
    {"WithoutSetChars", Fault::Missing, "FT_SetChars", 1, Outcome::EndedByErrorObject},
    {"WithoutSetTimeouts", Fault::Missing, "FT_SetTimeouts", 1, Outcome::EndedByErrorObject},
    {"WithoutSetLatencyTimer", Fault::Missing, "FT_SetLatencyTimer", 1, Outcome::EndedByErrorObject},
    {"WithoutSetBitMode", Fault::Missing, "FT_SetBitMode", 1, Outcome::EndedByErrorObject},
    {"WithoutWrite", Fault::Missing, "FT_Write", 1, Outcome::EndedByErrorObject},
    {"WithoutRead", Fault::Missing, "FT_Read", 1, Outcome::EndedByErrorObject},
    // Only the release needs it, and a failure there is ignored: the scan is complete, but the cable
    // cannot be closed, so the next scan cannot open it.
    {"WithoutClose", Fault::Missing, "FT_Close", 1, Outcome::Reported, std::nullopt, false},
};

Replies ExpectedReplies(Outcome outcome) {
  switch (outcome) {
    case Outcome::Reported:
      return e2e::ChangedScan(kValues);
    case Outcome::WithoutCableSerial: {
      Replies replies = e2e::ChangedScan(kValues);
      replies[1] = "SerialNumber ";
      return replies;
    }
    case Outcome::WithoutSensorSerial:
      return e2e::ChangedScan(kValues, false);
    case Outcome::ReadError:
      return e2e::ReadErrorScan();
    case Outcome::NoDevice:
    case Outcome::EndedByErrorObject:
      return e2e::NoCableScan();
  }
  return {};
}

// The instrument with its replies recorded where it hands them on, and no link.
class RecordingAM2315 : public PWAM2315 {
 public:
  using PWAM2315::UpdateTimer;

  Replies replies;
  std::vector<ErrorReport> errors;

  bool Initialize() override { return true; }

 protected:
  bool WriteToSocket(const std::string& text) override {
    replies.push_back(text);
    return true;
  }
};

// The call that the row's fault hit, from the cable's call trace; nullopt when none was hit.
std::optional<ftdisim::CallRecord> FaultedCall(const FaultCase& test) {
  unsigned seen = 0;
  for (const ftdisim::CallRecord& call : ftdisim::Calls()) {
    if (call.function == test.function && ++seen == test.nth) {
      return call;
    }
  }
  return std::nullopt;
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void ScanInProcess();
  void ScanInHelper();
};

void FaultMatrixTest::ScanInProcess() {
  const FaultCase& test = GetParam();
  ftdisim::Reset(kScenario);
  auto instrument = PWRemoteIntrument::Create<RecordingAM2315>();
  instrument->Error.Attach([raw = instrument.get()](PWAM2315&, int64_t code, const std::string& message) {
    raw->errors.push_back({code, message});
  });
  // Runs the deferred set-up; the update timer stays off, so the one scan is the test's.
  EventLoop::Main().Pass(20);
  instrument->UpdateTimer().SetMode(RunMode::Off);

  ftdisim::ClearTrace();
  if (test.fault == Fault::Status) {
    ftdisim::FailCall(test.function, test.nth, kFailureStatus);
  } else {
    ftdisim::ShortRead(test.nth);
  }
  ASSERT_TRUE(instrument->Event_Subclass_ProcessCommand("ScanData", ""));

  EXPECT_EQ(instrument->replies, ExpectedReplies(test.outcome));
  const std::optional<ftdisim::CallRecord> faulted = FaultedCall(test);
  ASSERT_TRUE(faulted) << "the scan never reached the faulted call";
  if (test.fault == Fault::Status) {
    EXPECT_EQ(faulted->status, kFailureStatus) << *faulted;
  } else {
    ASSERT_FALSE(faulted->results.empty());
    EXPECT_EQ(faulted->results[0] + 1, faulted->arguments.at(1)) << *faulted;
  }
  if (test.reported) {
    ASSERT_FALSE(instrument->errors.empty());
    EXPECT_EQ(instrument->errors.front(), *test.reported);
  } else {
    EXPECT_TRUE(instrument->errors.empty()) << instrument->errors.front();
  }
  EXPECT_EQ(ftdisim::Chip().open, !test.cableClosed);
  ftdisim::Reset();
}

void FaultMatrixTest::ScanInHelper() {
  const FaultCase& test = GetParam();
  e2e::HelperOptions options;
  options.libraryFolder = std::string(DRIVERS_WITHOUT_FOLDER) + "/" + test.function;
  e2e::Session session(kScenario, e2e::HostMode::Absent, options);
  e2e::CommandChannel& console = session.Console();

  // The update timer's first scan, then one asked for: the second shows whether the first left the
  // cable open, since an open cable cannot be opened again.
  EXPECT_EQ(console.NextScan(), ExpectedReplies(test.outcome));
  console.SendCommand("ScanData");
  if (!test.cableClosed) {
    EXPECT_EQ(console.NextScan(), e2e::NoCableScan()) << "the cable was closed after all";
  } else if (test.outcome == Outcome::EndedByErrorObject) {
    EXPECT_EQ(console.NextScan(), e2e::NoCableScan()) << "the same error ends the second scan";
  }
  console.SendCommand("Delay 29999");
  EXPECT_EQ(console.NextReply(), "Delay 29999") << "the helper goes on, and nothing else was replied";

  if (test.outcome == Outcome::EndedByErrorObject) {
    const std::optional<std::string> error = session.Helper().NextErrorLine();
    ASSERT_TRUE(error) << "the error was not reported";
    EXPECT_NE(error->find(std::string("Function ") + test.function + " not found"), std::string::npos)
        << *error;
  }
  console.SendCommand("Quit");
  EXPECT_EQ(console.NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

TEST_P(FaultMatrixTest, ScanRepliesAsTheFaultLeavesItAndClosesTheCable) {
  if (GetParam().fault == Fault::Missing) {
    ScanInHelper();
  } else {
    ScanInProcess();
  }
}

INSTANTIATE_TEST_SUITE_P(CallPlaces, FaultMatrixTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
