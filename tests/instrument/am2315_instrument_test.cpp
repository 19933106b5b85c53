// PWAM2315 in-process against the simulated cable: its set-up and greeting, the scan's replies and
// periods for each situation, "Delay", and the command table. Replies are recorded where the
// instrument hands them on (WriteToSocket), which also lets a test refuse one.
#include "instrument/am2315_instrument.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "instrument_test_support.h"
#include "sim/ftd2xx_sim.h"
#include "support/error_report.h"

namespace {

using Replies = std::vector<std::string>;

using test_support::ErrorReport;

// Stands in for the instrument at its two points of contact with the host: setting up the link and
// handing on a reply. Everything between them is the real PWAM2315. The using-declarations make
// the timer and its delay reachable from the tests.
class RecordingAM2315 : public PWAM2315 {
 public:
  using PWAM2315::UpdateTimer;
  using PWAM2315::UpdateTimerDelay;

  // Grows until somebody clears it; Command() does so before each command, while the greeting
  // tests let it add up.
  Replies replies;
  bool handOnReplies = true;  // what handing on a reply yields
  int initializeCalls = 0;
  std::function<bool()> initialize = [] { return true; };

  // The link itself is tested elsewhere; here only what the instrument makes of the result counts.
  bool Initialize() override {
    // Counted before the call, so a set-up that throws is counted as well.
    ++initializeCalls;
    return initialize();
  }

 protected:
  bool WriteToSocket(const std::string& text) override {
    // Recorded before the result is given, so a refused reply still appears in the list: with
    // handOnReplies false a scan shows its full set of replies.
    replies.push_back(text);
    return handOnReplies;
  }
};

constexpr const char* kCableSerial = "FTB4X2KQ";
constexpr const char* kSensorSerial = "123456789";

// Without a cable there is no "DeviceConnected" and no serial number, yet "DeviceDisconnected"
// still closes the list.
Replies NoCable() {
  return {"NoDeviceFound", "DeviceDisconnected"};
}
// The cable's serial number goes out before the sensor is read, so it is there even when that read
// fails.
Replies ReadError() {
  return {"DeviceConnected", std::string("SerialNumber ") + kCableSerial, "ReadError", "DeviceDisconnected"};
}
// The values are humidity first, then temperature, in their shortest form: 50.0 and 25.0 are
// expected as "50 25".
Replies Reported(const std::string& values, bool withSensorSerial = true) {
  Replies replies = {"DeviceConnected", std::string("SerialNumber ") + kCableSerial};
  if (withSensorSerial) {
    replies.push_back(std::string("SensorSerial ") + kSensorSerial);
  }
  replies.push_back("ScanData " + values);
  replies.push_back("DeviceDisconnected");
  return replies;
}
// A good read with nothing new differs from Reported() only by the absent "ScanData" line; the
// sensor's serial number is sent all the same.
Replies Unchanged() {
  return {"DeviceConnected", std::string("SerialNumber ") + kCableSerial,
          std::string("SensorSerial ") + kSensorSerial, "DeviceDisconnected"};
}

// Starts from the sensor's current state, so that a serial number or fault set by an earlier step
// stays in force.
void SetReading(double humidity, double temperature) {
  ftdisim::SensorState sensor = ftdisim::Sensor();
  sensor.readings = {{humidity, temperature}};
  ftdisim::SetSensor(sensor);
}

// The handler is attached before any deferred call runs, so errors of the set-up are caught too.
// It keeps a reference to the caller's vector, and a raw pointer to the instrument because a
// shared one would make the instrument own itself.
std::shared_ptr<RecordingAM2315> MakeInstrument(std::vector<ErrorReport>& errors) {
  auto instrument = PWRemoteIntrument::Create<RecordingAM2315>();
  instrument->Error.Attach(
      [&errors, raw = instrument.get()](PWAM2315& sender, int64_t code, const std::string& message) {
        EXPECT_EQ(&sender, raw);
        errors.push_back({code, message});
      });
  return instrument;
}

class AM2315InstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // The timer belongs to the process and outlasts the instrument, so it must not be left running
  // for the next test.
  void TearDown() override {
    instrument->UpdateTimer().SetMode(RunMode::Off);
    ftdisim::Reset();
  }

  // A new instrument whose deferred set-up has run, with the cable and the process's update timer as
  // the first instrument of a process finds them.
  void Fresh() {
    ftdisim::Reset();
    errors.clear();
    instrument = MakeInstrument(errors);
    // The set-up starts the repeating timer, so the timer is switched off after this call and not
    // before; from then on a scan happens only when a test asks for one.
    instrument_test::PumpDeferredCalls();
    instrument->UpdateTimer().SetMode(RunMode::Off);
    instrument->UpdateTimer().SetPeriod(100);
  }

  // Returns the replies to this one command. A command the instrument does not recognise fails the
  // test here, so callers need not check for it.
  Replies Command(const std::string& command, const std::string& arguments = "") {
    instrument->replies.clear();
    EXPECT_TRUE(instrument->Event_Subclass_ProcessCommand(command, arguments)) << command;
    return instrument->replies;
  }

  int64_t Period() { return instrument->UpdateTimer().Period(); }

  std::shared_ptr<RecordingAM2315> instrument;
  std::vector<ErrorReport> errors;
};

// A temperature of -999 stands for "none yet", whereas humidity simply starts at 0. The one
// Initialize call is the one that Fresh() let through.
TEST_F(AM2315InstrumentTest, StartsWithNothingReported) {
  EXPECT_EQ(instrument->TemperatureCelsius(), -999.0);
  EXPECT_EQ(instrument->Humidity(), 0.0);
  EXPECT_EQ(instrument->FTDISerial(), "");
  EXPECT_EQ(instrument->UpdateTimerDelay, 15000);
  EXPECT_EQ(instrument->BufferSize, 1024);
  EXPECT_EQ(instrument->ConsoleSleepPeriod, 0.05);
  EXPECT_FALSE(instrument->SentDataAfterConnect);
  EXPECT_EQ(instrument->Event_Subclass_GetSocketPath(), "PigmentwardenRHT");
  EXPECT_EQ(instrument->Event_Subclass_GetHelperAppname(), "Humilogger");
  EXPECT_EQ(instrument->Event_subclass_GetHelperPath(), "Humilogger");
  EXPECT_EQ(instrument->initializeCalls, 1);
  EXPECT_TRUE(errors.empty());
}

// Works without the fixture, whose SetUp would already have run the deferred set-up before a case
// could choose its outcome.
TEST(AM2315InstrumentSetUp, StartsTheRepeatingTimerOnlyWhenTheLinkIsUp) {
  struct Case {
    const char* what;
    std::function<bool()> initialize;
    std::vector<ErrorReport> errors;
    RunMode timer;
  };
  const Case cases[] = {
      {"link set up", [] { return true; }, {}, RunMode::Repeating},
      {"link not set up",
       [] { return false; },
       {{-1000, "Could not initialize PWRemoteInstrument Socket Connection"}},
       RunMode::Off},
      {"error object on the way",
       []() -> bool { throw RuntimeError(42, "no socket for you"); },
       {{42, "no socket for you"}},
       RunMode::Off},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<ErrorReport> errors;
    auto instrument = MakeInstrument(errors);
    // The timer may still carry a mode from elsewhere in the process. Switching it off first means
    // that Repeating at the end can only come from this set-up, and Off that it started nothing.
    instrument->UpdateTimer().SetMode(RunMode::Off);
    // There is still time to replace the outcome, since creating the instrument only queues the
    // set-up.
    instrument->initialize = test.initialize;
    EXPECT_EQ(instrument->initializeCalls, 0) << "the set-up is deferred";
    instrument_test::PumpDeferredCalls();
    EXPECT_EQ(instrument->initializeCalls, 1);
    // A link that reports failure gives the instrument's own -1000, while a thrown error keeps its
    // code and text, here 42.
    EXPECT_EQ(errors, test.errors);
    EXPECT_EQ(instrument->UpdateTimer().Mode(), test.timer);
    instrument->UpdateTimer().SetMode(RunMode::Off);
  }
}

TEST_F(AM2315InstrumentTest, GreetsTheHostAndReportsAGreetingThatWasNotTaken) {
  instrument->HelperConnectedHook();
  EXPECT_EQ(instrument->replies, Replies{"Connect"});
  EXPECT_TRUE(errors.empty());

  instrument->handOnReplies = false;
  instrument->HelperConnectedHook();
  EXPECT_EQ(instrument->replies, (Replies{"Connect", "Connect"}));  // one attempt, no retry
  EXPECT_EQ(errors, (std::vector<ErrorReport>{{-1001, "Could not write to socket"}}));
}

TEST_F(AM2315InstrumentTest, PassesTheBaseClassErrorsOn) {
  // The qualified name reaches the base class's Error function; plain Error on this object is the
  // event that MakeInstrument attaches to.
  instrument->PWRemoteIntrument::Error(-1002, "Unknown Command Bogus");
  EXPECT_EQ(errors, (std::vector<ErrorReport>{{-1002, "Unknown Command Bogus"}}));
}

TEST_F(AM2315InstrumentTest, AddsItsTwoCommandsAfterTheOthers) {
  Dictionary commands;
  // An entry put in beforehand shows that the instrument appends to the dictionary and neither
  // clears nor reorders it.
  commands.Set("Quit()", std::string("Quits helper app execution."));
  instrument->Event_Subclass_AddCommands(commands);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [signature, description] : commands) {
    entries.emplace_back(signature, std::get<std::string>(description));
  }
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, std::string>>{
                {"Quit()", "Quits helper app execution."},
                {"ScanData()",
                 "Connects to RHT sensor, queries Serial and value and reports if values have changed."},
                {"Delay(optional milliseconds as Integer) As Integer", "Reads or sets the update delay."}}));
}

// One instrument through a run of scans, each step arranging the cable and sensor first: the replies,
// the period afterwards and the values last reported.
TEST_F(AM2315InstrumentTest, ScanRepliesPeriodsAndReportedValues) {
  // The steps share one instrument and build on each other, so their order matters: each
  // expectation rests on the values last reported and the period left by the step before.
  struct Step {
    const char* what;
    std::function<void(RecordingAM2315&)> arrange;
    Replies replies;
    int64_t period;
    double humidity;
    double temperature;
  };
  const Step steps[] = {
      {"first reading is always new", [](RecordingAM2315&) { SetReading(50.0, 25.0); }, Reported("50 25"),
       15000, 50.0, 25.0},
      {"same values: no report, and a good read sets UpdateTimerDelay",
       [](RecordingAM2315& am) { am.UpdateTimer().SetPeriod(777); }, Unchanged(), 15000, 50.0, 25.0},
      {"only the temperature changed", [](RecordingAM2315&) { SetReading(50.0, -10.1); },
       Reported("50 -10.1"), 15000, 50.0, -10.1},
      {"read error",
       [](RecordingAM2315&) {
         // Only the fault is changed, so the reading stays at 50 and -10.1. The failed read
         // shortens the period to 100 and leaves the reported values alone.
         ftdisim::SensorState sensor = ftdisim::Sensor();
         sensor.responseFault = ftdisim::ResponseFault::WrongCrc;
         ftdisim::SetSensor(sensor);
       },
       ReadError(), 100, 50.0, -10.1},
      {"good again but unchanged: the retries end",
       [](RecordingAM2315&) {
         // With the fault gone the sensor gives the values already reported, so no "ScanData"
         // follows, but the period still goes from 100 back to 15000.
         ftdisim::SensorState sensor = ftdisim::Sensor();
         sensor.responseFault = ftdisim::ResponseFault::None;
         ftdisim::SetSensor(sensor);
       },
       Unchanged(), 15000, 50.0, -10.1},
      {"no cable", [](RecordingAM2315&) { ftdisim::SetCables({}); }, NoCable(), 30000, 50.0, -10.1},
      {"cable back with the values last reported: a good read sets UpdateTimerDelay",
       [](RecordingAM2315&) { ftdisim::SetCables({ftdisim::CableSpec{}}); }, Unchanged(), 15000, 50.0, -10.1},
      {"report not taken: values kept, period still UpdateTimerDelay",
       [](RecordingAM2315& am) {
         // The new pair is sent but refused, so the instrument keeps 50 and -10.1 as last
         // reported. That is why the next step, with the same reading, sends it again.
         SetReading(45.6, 21.7);
         am.handOnReplies = false;
       },
       Reported("45.6 21.7"), 15000, 50.0, -10.1},
      {"so the same reading is reported again", [](RecordingAM2315& am) { am.handOnReplies = true; },
       Reported("45.6 21.7"), 15000, 45.6, 21.7},
      {"sensor serial number 0: no SensorSerial reply",
       [](RecordingAM2315&) {
         ftdisim::SensorState sensor = ftdisim::Sensor();
         sensor.serialBytes = {0, 0, 0, 0};
         // The humidity moves from 45.6 to 45.7 so that a "ScanData" reply is due, and only the
         // sensor's serial number is absent.
         sensor.readings = {{45.7, 21.7}};
         ftdisim::SetSensor(sensor);
       },
       Reported("45.7 21.7", false), 15000, 45.7, 21.7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.arrange(*instrument);
    EXPECT_EQ(Command("ScanData"), step.replies);
    EXPECT_EQ(Period(), step.period);
    EXPECT_EQ(instrument->Humidity(), step.humidity);
    EXPECT_EQ(instrument->TemperatureCelsius(), step.temperature);
    // The first reply tells whether a cable was found: a read error still counts as connected, a
    // scan without a cable does not.
    EXPECT_EQ(instrument->DeviceConnected(), step.replies.front() != "NoDeviceFound");
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(ftdisim::Chip().open) << "every scan closes the cable";
}

TEST_F(AM2315InstrumentTest, ACableWithoutSerialNumberGivesTheBareWord) {
  ftdisim::CableSpec cable;
  cable.serialNumber = "";
  ftdisim::SetCables({cable});
  Replies replies = Command("ScanData");
  // Stops the test before replies[1] is read from a list that is too short.
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(replies[1], "SerialNumber ");
}

TEST_F(AM2315InstrumentTest, ScanDataIgnoresArgumentsAndLetterCase) {
  SetReading(50.0, 25.0);
  EXPECT_EQ(Command("scandata", "with words"), Reported("50 25"));
  // The first scan has already reported 50 and 25, so the second one, on the same instrument,
  // finds nothing new.
  EXPECT_EQ(Command("SCANDATA"), Unchanged());
}

TEST_F(AM2315InstrumentTest, DriverErrorsDuringTheScanReachTheInstrument) {
  // Count the writes that opening and setting up the cable makes, so that the next write to fail is
  // the first of the sensor read.
  ftdisim::ClearTrace();
  std::shared_ptr<AM2315> opened = AM2315::Create();
  size_t setUpWrites = 0;
  for (const auto& call : ftdisim::Calls()) {
    if (call.function == "FT_Write") {
      ++setUpWrites;
    }
  }
  // Gives the cable back, so that the scan below opens it afresh and repeats the same set-up
  // writes.
  opened.reset();
  ASSERT_GT(setUpWrites, 0u);

  // If the set-up made 7 writes, say, the 8th would fail: the cable opens normally and the error
  // falls into the sensor read.
  ftdisim::FailCall("FT_Write", static_cast<unsigned>(setUpWrites + 1), ftdisim::kIoError);
  EXPECT_EQ(Command("ScanData"), ReadError());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().code, ftdisim::kIoError);
  // Finding the text at position 0 is a starts-with test; which device method failed is left open.
  EXPECT_EQ(errors.front().message.rfind(" at I2CD2XXDevice.", 0), 0u) << errors.front().message;
  EXPECT_EQ(Period(), 100);
}

TEST_F(AM2315InstrumentTest, HandleDeviceErrorPrefixesTheDeviceMessage) {
  ftdisim::SetCables({});
  std::shared_ptr<AM2315> device = AM2315::Create();
  instrument->HandleDeviceError(*device, I2CD2XXDevice::FT_STATUS::FT_SHORT_READ, "I2CD2XXDevice.ReadBytes");
  EXPECT_EQ(errors, (std::vector<ErrorReport>{{1001, " at I2CD2XXDevice.ReadBytes"}}));
}

TEST_F(AM2315InstrumentTest, DelayReadsAndSetsThePeriod) {
  // An empty argument only reads the period. Others are taken as decimal, so "0042" gives 42, and
  // anything below 1 ends up as 1: "-25" is answered with "Delay 1".
  struct Case {
    const char* arguments;
    const char* reply;
    int64_t period;
  };
  const Case cases[] = {
      {"", "Delay 100", 100}, {"5000", "Delay 5000", 5000}, {"+7000", "Delay 7000", 7000},
      {"-0", "Delay 1", 1},   {"0", "Delay 1", 1},          {"0042", "Delay 42", 42},
      {"-25", "Delay 1", 1},  // the timer's least period, as it reports it
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    Fresh();
    EXPECT_EQ(Command("Delay", test.arguments), Replies{test.reply});
    EXPECT_EQ(Period(), test.period);
    // The first character of an empty argument is the terminating zero, so that case expects the
    // delay untouched at 15000 although the timer itself stands at 100.
    EXPECT_EQ(instrument->UpdateTimerDelay, *test.arguments ? test.period : 15000);
    EXPECT_EQ(instrument->UpdateTimer().Mode(), RunMode::Off) << "Delay neither starts nor stops the timer";
  }
}

TEST_F(AM2315InstrumentTest, DelayWithoutAWholeNumberChangesNothingAndSendsNothing) {
  // 300 differs from both starting values, 100 and 15000, so a rejected argument that reset either
  // of them would show.
  EXPECT_EQ(Command("Delay", "300"), Replies{"Delay 300"});
  for (const char* arguments : {"abc", "12abc", "5 000", "1.5", "0x10", "1e3", "--5", "+-5", "-", "+",
                                "99999999999999999999", "\xC2\xB5"}) {
    SCOPED_TRACE(arguments);
    // The call below does not go through Command(), which would otherwise clear the list.
    instrument->replies.clear();
    EXPECT_THROW(instrument->Event_Subclass_ProcessCommand("Delay", arguments), RuntimeError);
    EXPECT_TRUE(instrument->replies.empty());
    EXPECT_EQ(Period(), 300);
    EXPECT_EQ(instrument->UpdateTimerDelay, 300);
  }
}

TEST_F(AM2315InstrumentTest, DelaySetsWhatChangedValuesRestoreButNotWhatNoCableSets) {
  SetReading(50.0, 25.0);
  EXPECT_EQ(Command("Delay", "5000"), Replies{"Delay 5000"});
  EXPECT_EQ(Command("ScanData"), Reported("50 25"));
  EXPECT_EQ(Period(), 5000);
  ftdisim::SetCables({});
  EXPECT_EQ(Command("ScanData"), NoCable());
  // The missing cable changed only the timer's period, to 30000, and "Delay" reports that period;
  // the chosen 5000 stays in UpdateTimerDelay for the next good read.
  EXPECT_EQ(Command("Delay"), Replies{"Delay 30000"});
  EXPECT_EQ(instrument->UpdateTimerDelay, 5000);
}

TEST_F(AM2315InstrumentTest, OtherCommandWordsAreNotItsOwn) {
  // "Scan" and "DelayX" show that the whole word must match, and "Quit" that this function leaves
  // the common commands to others.
  for (const char* command : {"Bogus", "Scan", "DelayX", "Quit", ""}) {
    EXPECT_FALSE(instrument->Event_Subclass_ProcessCommand(command, "5000")) << command;
  }
  EXPECT_TRUE(instrument->replies.empty());
  EXPECT_EQ(Period(), 100);
  EXPECT_EQ(instrument->UpdateTimerDelay, 15000);
}

TEST_F(AM2315InstrumentTest, SetUpdateTimerDelaySetsDelayPeriodAndMode) {
  instrument->SetUpdateTimerDelay(2500, RunMode::Once);
  EXPECT_EQ(instrument->UpdateTimerDelay, 2500);
  EXPECT_EQ(Period(), 2500);
  EXPECT_EQ(instrument->UpdateTimer().Mode(), RunMode::Once);
}

}  // namespace
