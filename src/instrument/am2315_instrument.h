// The AM2315 instrument: the one remote instrument of the program. It ties the base class's link and
// command protocol to the sensor: "ScanData" opens the cable, reads the sensor, reports to the host
// and closes the cable again; "Delay" reads or sets the scan period; an update timer repeats the scan
// on its own once the link is set up. App's run handler makes the one instance with
// PWRemoteIntrument::Create<PWAM2315>().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/dictionary.h"
#include "framework/event.h"
#include "framework/timer.h"
#include "instrument/remote_intrument.h"
#include "sensor/am2315.h"

class PWAM2315 : public PWRemoteIntrument {
 public:
  static constexpr const char* kSocketName = "PigmentwardenRHT";
  static constexpr const char* kHelperName = "Humilogger";

  // Attaches the base class's hooks; the set-up follows from Constructor.
  PWAM2315();

  double TemperatureCelsius() const { return mTemperatureCelsius; }
  double Humidity() const { return mHumidity; }
  const std::string& FTDISerial() const { return mFTDISerial; }

  bool SentDataAfterConnect = false;

  // Own events, after the base class's hooks. Only Error is ever raised; it receives the instrument,
  // the code and the message. It is a separate event from the base class's Error hook, which this
  // class implements with Event_Error and passes on to it.
  Event<void()> HelperConnectedEvent;
  Event<void()> NewData;
  Event<void(PWAM2315& instrument, int64_t code, const std::string& message)> Error;
  Event<void()> UpdateServerDataLog;
  Event<void()> NoDeviceFound;
  Event<void()> UpdateDelaySet;

  // Sets the inherited BufferSize and defers the set-up of the link to a later event-loop pass.
  void Constructor() override;

  virtual std::string Event_Subclass_GetSocketPath();
  virtual std::string Event_Subclass_GetHelperAppname();
  virtual std::string Event_subclass_GetHelperPath();
  // Greets the host with "Connect" once the link has connected.
  virtual void Event_HelperConnected();
  // Runs "ScanData" and "Delay"; false for any other command word.
  virtual bool Event_Subclass_ProcessCommand(const std::string& command, const std::string& arguments);
  virtual void Event_Error(int64_t code, const std::string& message);
  virtual void Event_Subclass_AddCommands(Dictionary& commands);
  // Attached to the scan's sensor while the scan runs; raises Error with " at " and the device's message.
  virtual void HandleDeviceError(AM2315& device, I2CD2XXDevice::FT_STATUS status, const std::string& message);

 protected:
  // The update timer's action.
  virtual void UpdateDevice(Timer& timer);

 public:
  virtual void SetUpdateTimerDelay(int64_t delay, RunMode mode);

 protected:
  // The one update timer of the process, shared by all instances: made on first use with a period of
  // 100 ms, off, its action calling back into the instance that made it without owning it. Never
  // released.
  Timer& UpdateTimer();

  // The period the timer takes after a scan that reported changed values.
  int64_t UpdateTimerDelay = 15000;

 private:
  void DelayedInit();
  bool ProcessCommand(const std::string& command, const std::string& arguments);
  void Scan();
  void Delay(const std::string& arguments);

  double mTemperatureCelsius = -999.0;
  double mHumidity = 0.0;
  std::string mFTDISerial;
};
