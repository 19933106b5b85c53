// What almost every end-to-end test sets up: a private folder as the helper's TMPDIR, a host
// listening there (or none), and the helper started against them with a sim scenario.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "command_channel.h"
#include "helper_process.h"
#include "support/private_folder.h"
#include "test_host.h"

namespace e2e {

enum class HostMode { Listening, Absent };

class Session {
 public:
  // `options.temporaryFolder` becomes the session's private folder and `options.simScenario` becomes
  // `simScenario`; the rest is kept.
  explicit Session(std::string simScenario = {}, HostMode hostMode = HostMode::Listening,
                   HelperOptions options = {});

  // Only with HostMode::Listening.
  TestHost& Host() { return *mHost; }
  HelperProcess& Helper() { return *mHelper; }
  HostChannel& Socket() { return *mSocket; }
  ConsoleChannel& Console() { return *mConsole; }

  // Accepts the helper's connection and takes its first message; true when that was "Connect".
  bool AcceptGreeting();

 private:
  test_support::PrivateFolder mFolder;
  std::optional<TestHost> mHost;
  std::unique_ptr<HelperProcess> mHelper;
  std::unique_ptr<HostChannel> mSocket;
  std::unique_ptr<ConsoleChannel> mConsole;
};

}  // namespace e2e
