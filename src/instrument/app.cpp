#include "instrument/app.h"

#include <memory>
#include <mutex>

#include "framework/clock.h"
#include "framework/console.h"
#include "framework/event_loop.h"
#include "framework/mbs.h"
#include "framework/progress_watch.h"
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
  const auto iterate = [&instrument] {
    SleepMBS(instrument->ConsoleSleepPeriod);
    DoEvents(kMainLoopPassLimitMs);
    YieldToNextThread();
  };
  while (!instrument->HelperQuitting()) {
    iterate();
  }
  {
    // A "Quit" typed on standard input is marked before its reply is printed. The input thread holds
    // the dispatch lock for the whole command, so once it is free here that reply is out.
    const std::lock_guard<std::recursive_mutex> command(EventLoop::Main().DispatchLock());
  }
  // The replies handed on before "Quit", and "Quit" itself, still reach the host for as long as it
  // goes on taking them. The passes run no command and no scan any more; they carry the socket's
  // output, notice a host that has gone (which prints the rest) and deliver the write thread's
  // reports.
  ProgressWatch taking(QuitWaitLimitMs, instrument->RepliesDone(), Microseconds());
  while (instrument->RepliesPending() && !taking.HasStalled(instrument->RepliesDone(), Microseconds())) {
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
