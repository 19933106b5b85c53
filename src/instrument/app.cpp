#include "instrument/app.h"

#include <memory>

#include "framework/clock.h"
#include "framework/console.h"
#include "framework/mbs.h"
#include "framework/text.h"
#include "instrument/am2315_instrument.h"

namespace {

constexpr int64_t kMainLoopPassLimitMs = 1;
// How long the replies queued before "Quit" may hold the exit: long enough for a host that reads to
// take a scan's and a listing's replies, short enough that one that has stopped reading cannot hold
// the helper.
constexpr int64_t kQuitDrainLimitMs = 2000;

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
  const auto iterate = [&instrument] {
    SleepMBS(instrument->ConsoleSleepPeriod);
    DoEvents(kMainLoopPassLimitMs);
    YieldToNextThread();
  };
  while (!instrument->HelperQuitting()) {
    iterate();
  }
  // The replies handed on before "Quit", and "Quit" itself, still reach the host. The passes run no
  // command and no scan any more; they carry the socket's output and the write thread's reports.
  const int64_t deadline = Microseconds() + kQuitDrainLimitMs * 1000;
  while (instrument->RepliesPending() && Microseconds() < deadline) {
    iterate();
  }
  if (instrument->RepliesPending()) {
    instrument->CloseLink();
  }
  return 0;
}

void App::HandleDeviceError(AM2315& /*device*/, I2CD2XXDevice::FT_STATUS status, const std::string& message) {
  Console::PrintLine("Device Error " + FormatInteger(static_cast<int64_t>(status)) + " at " + message);
}
