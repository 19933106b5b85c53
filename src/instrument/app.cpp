#include "instrument/app.h"

#include <memory>

#include "framework/console.h"
#include "framework/mbs.h"
#include "framework/text.h"
#include "instrument/am2315_instrument.h"

namespace {

constexpr int64_t kMainLoopPassLimitMs = 1;

}  // namespace

App::App() {
  MajorVersion = 1;
  MinorVersion = 0;
  BugVersion = 0;
  StageCode = 0;
  NonReleaseVersion = 0;
  LongVersion.clear();
  ShortVersion.clear();
  PackageInfo.clear();
}

int64_t App::Event_Run(const std::vector<std::string>& /*args*/) {
  // Its constructor defers the set-up of the link, so that runs in the first pass below.
  std::shared_ptr<PWAM2315> instrument = PWRemoteIntrument::Create<PWAM2315>();
  while (!instrument->HelperQuitting()) {
    SleepMBS(instrument->ConsoleSleepPeriod);
    DoEvents(kMainLoopPassLimitMs);
    YieldToNextThread();
  }
  return 0;
}

void App::HandleDeviceError(AM2315& /*device*/, I2CD2XXDevice::FT_STATUS status, const std::string& message) {
  Console::PrintLine("Device Error " + FormatInteger(static_cast<int64_t>(status)) + " at " + message);
}
