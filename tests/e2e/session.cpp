/*
 * Builds the fixture in the order its parts depend on each other: the host listens before the
 * helper starts and looks for its socket, and the channels wrap both afterwards.
 */
#include "session.h"

#include <utility>

namespace e2e {

Session::Session(std::string simScenario, HostMode hostMode, HelperOptions options) {
  if (hostMode == HostMode::Listening) {
    mHost.emplace(mFolder.Path());
  }
  options.temporaryFolder = mFolder.Path();
  options.simScenario = std::move(simScenario);
  mHelper = std::make_unique<HelperProcess>(options);
  if (mHost) {
    mSocket = std::make_unique<HostChannel>(*mHost);
  }
  mConsole = std::make_unique<ConsoleChannel>(*mHelper);
}

bool Session::AcceptGreeting() {
  return mHost && mHost->Accept() && mHost->NextMessage() == "Connect";
}

}  // namespace e2e
