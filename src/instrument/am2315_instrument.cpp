#include "instrument/am2315_instrument.h"

#include "framework/console.h"
#include "framework/event_loop.h"
#include "framework/runtime_error.h"
#include "framework/text.h"

namespace {

constexpr int64_t kConnectionBufferSize = 1024;
constexpr int64_t kFirstScanDelayMs = 100;
constexpr int64_t kNoDevicePeriodMs = 30000;
constexpr int64_t kReadErrorPeriodMs = 100;

constexpr int64_t kInitializeFailed = -1000;
constexpr int64_t kConnectNotWritten = -1001;

}  // namespace

PWAM2315::PWAM2315() {
  // Capturing `this` is safe: each hook is a member of this same object.
  Subclass_GetSocketPath.Attach([this] { return Event_Subclass_GetSocketPath(); });
  Subclass_GetHelperAppname.Attach([this] { return Event_Subclass_GetHelperAppname(); });
  subclass_GetHelperPath.Attach([this] { return Event_subclass_GetHelperPath(); });
  HelperConnectedHook.Attach([this] { Event_HelperConnected(); });
  Subclass_ProcessCommand.Attach([this](const std::string& command, const std::string& arguments) {
    return Event_Subclass_ProcessCommand(command, arguments);
  });
  PWRemoteIntrument::Error.Attach(
      [this](int64_t code, const std::string& message) { Event_Error(code, message); });
  Subclass_AddCommands.Attach([this](Dictionary& commands) { Event_Subclass_AddCommands(commands); });
}

void PWAM2315::Constructor() {
  BufferSize = kConnectionBufferSize;
  // Holds the instrument until the set-up has run.
  EventLoop::Main().CallLater(
      [self = std::static_pointer_cast<PWAM2315>(shared_from_this())] { self->DelayedInit(); });
}

void PWAM2315::DelayedInit() {
  try {
    // Made here, on the main thread, whatever happens next: in console mode the first command to use
    // it could otherwise come from the input thread.
    Timer& timer = UpdateTimer();
    if (Initialize()) {
      timer.SetMode(RunMode::Repeating);
      return;
    }
  } catch (const RuntimeError& error) {
    Error(*this, error.ErrorNumber(), error.Message());
    return;
  }
  Error(*this, kInitializeFailed, "Could not initialize PWRemoteInstrument Socket Connection");
}

std::string PWAM2315::Event_Subclass_GetSocketPath() {
  return kSocketName;
}

std::string PWAM2315::Event_Subclass_GetHelperAppname() {
  return kHelperName;
}

std::string PWAM2315::Event_subclass_GetHelperPath() {
  return kHelperName;
}

void PWAM2315::Event_HelperConnected() {
  try {
    if (Write({"Connect"})) {
      return;
    }
  } catch (const RuntimeError& error) {
    // An error object thrown on the reply's way (by a handler of the link's Error) is reported too.
    Error(*this, error.ErrorNumber(), error.Message());
    return;
  }
  Error(*this, kConnectNotWritten, "Could not write to socket");
}

bool PWAM2315::Event_Subclass_ProcessCommand(const std::string& command, const std::string& arguments) {
  return ProcessCommand(command, arguments);
}

void PWAM2315::Event_Error(int64_t code, const std::string& message) {
  Error(*this, code, message);
}

void PWAM2315::Event_Subclass_AddCommands(Dictionary& commands) {
  commands.Set(
      "ScanData()",
      std::string("Connects to RHT sensor, queries Serial and value and reports if values have changed."));
  commands.Set("Delay(optional milliseconds as Integer) As Integer",
               std::string("Reads or sets the update delay."));
}

void PWAM2315::HandleDeviceError(AM2315& /*device*/, I2CD2XXDevice::FT_STATUS status,
                                 const std::string& message) {
  Error(*this, static_cast<int64_t>(status), " at " + message);
}

void PWAM2315::UpdateDevice(Timer& /*timer*/) {
  if (HelperQuitting()) {
    return;  // no scan starts once "Quit" has run
  }
  ProcessCommand("ScanData", "");
}

void PWAM2315::SetUpdateTimerDelay(int64_t delay, RunMode mode) {
  UpdateTimerDelay = delay;
  UpdateTimer().SetPeriod(delay);
  UpdateTimer().SetMode(mode);
}

Timer& PWAM2315::UpdateTimer() {
  // Made once for the whole process and never released, so it can neither dangle nor fire during
  // the process's exit.
  static Timer* const mupdatetimer = [this] {
    auto* timer = new Timer();
    timer->SetPeriod(kFirstScanDelayMs);
    timer->SetMode(RunMode::Off);
    timer->SetAction(
        [timer, self = std::weak_ptr<PWAM2315>(std::static_pointer_cast<PWAM2315>(shared_from_this()))] {
          if (auto instrument = self.lock()) {
            instrument->UpdateDevice(*timer);
          }
        });
    return timer;
  }();
  return *mupdatetimer;
}

bool PWAM2315::ProcessCommand(const std::string& command, const std::string& arguments) {
  if (EqualsIgnoreCase(command, "ScanData")) {
    Scan();  // whatever the argument string holds
    return true;
  }
  if (EqualsIgnoreCase(command, "Delay")) {
    Delay(arguments);
    return true;
  }
  return false;
}

void PWAM2315::Scan() {
  // Released when the command ends, after "DeviceDisconnected": releasing it closes the cable.
  std::shared_ptr<AM2315> device;
  bool deviceConnectedSent = false;
  try {
    // Opens and sets up the cable; failures in there reach no handler yet.
    device = AM2315::Create();
    std::weak_ptr<PWAM2315> self = std::static_pointer_cast<PWAM2315>(shared_from_this());
    device->Error.Attach(
        [self](I2CD2XXDevice& sender, I2CD2XXDevice::FT_STATUS status, const std::string& message) {
          if (auto instrument = self.lock()) {
            // The sender is the scan's AM2315, the only object this handler is attached to.
            instrument->HandleDeviceError(static_cast<AM2315&>(sender), status, message);
          }
        });

    if (!device->Initialized()) {
      Write({"NoDeviceFound"});
      mDeviceConnected = false;
      UpdateTimer().SetPeriod(kNoDevicePeriodMs);
    } else {
      mDeviceConnected = true;
      Write({"DeviceConnected"});
      deviceConnectedSent = true;
      Write({"SerialNumber", device->SerialNumber()});
      if (!device->GetData()) {
        UpdateTimer().SetPeriod(kReadErrorPeriodMs);
        Write({"ReadError"});
      } else {
        // A good read ends the quick retries after a read error, whether or not the values changed.
        UpdateTimer().SetPeriod(UpdateTimerDelay);
        uint32_t sensorSerial = device->GetSerial();
        if (sensorSerial != 0) {
          Write({"SensorSerial", FormatInteger(sensorSerial)});
        }
        double humidity = device->Humidity();
        double temperature = device->Temperature();
        // Stored only once the host has it, so that a report that did not get through is repeated.
        if ((humidity != mHumidity || temperature != mTemperatureCelsius) &&
            Write({"ScanData " + FormatDouble(humidity) + " " + FormatDouble(temperature)})) {
          mHumidity = humidity;
          mTemperatureCelsius = temperature;
        }
      }
    }
  } catch (const RuntimeError&) {
    // A driver that cannot be bound: said on standard error, and the scan still ends as the host
    // expects, like one that found no cable, so that a host waiting for its end is not left waiting.
    Console::ReportCurrentException();
    if (!deviceConnectedSent) {
      mDeviceConnected = false;
      Write({"NoDeviceFound"});
    }
    UpdateTimer().SetPeriod(kNoDevicePeriodMs);
  }

  if (device) {
    device->Error.Detach();
  }
  Write({"DeviceDisconnected"});
}

void PWAM2315::Delay(const std::string& arguments) {
  if (!arguments.empty()) {
    UpdateTimer().SetPeriod(ParseInteger(arguments));
    UpdateTimerDelay = UpdateTimer().Period();
  }
  Write({"Delay", FormatInteger(UpdateTimer().Period())});
}
