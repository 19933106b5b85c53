// The program's application object. The framework makes the one App and raises its run event on the
// main thread; the run event holds the one instrument and paces the main loop until it quits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/console_application.h"
#include "sensor/i2c_d2xx_device.h"

class AM2315;

class App : public ConsoleApplication {
 public:
  App();

  int64_t Event_Run(const std::vector<std::string>& args) override;
  // Writes "Device Error <status> at <message>" as one line on standard output. Kept for the
  // application's interface; nothing attaches it in this program: during a scan the instrument's own
  // handler takes the device's errors.
  void HandleDeviceError(AM2315& device, I2CD2XXDevice::FT_STATUS status, const std::string& message);

  // After "Quit", how long the replies still queued for the host may hold the exit once the host has
  // taken none: long enough for a host that is only slow, short enough that one that has stopped
  // reading cannot hold the helper. What it has not taken then is printed. The program never
  // changes it.
  int64_t QuitWaitLimitMs = 2000;
};
