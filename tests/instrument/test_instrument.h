// A small instrument for the base class's tests: it implements every hook by recording what it was
// given, handles the command words in `handled`, and can answer CreateInputThread itself so that
// tests of the switch to console mode need no thread on the test's standard input.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime_error.h"
#include "instrument/remote_intrument.h"
#include "support/error_report.h"

// The base class's private operations, for the tests.
class PWRemoteIntrumentTestPeer {
 public:
  static void ProcessCommand(PWRemoteIntrument& instrument, const std::string& message) {
    instrument.ProcessCommand(message);
  }
  static PWIPCSocket* Link(PWRemoteIntrument& instrument) { return instrument.Comm_IPCSocket.get(); }
  static void ShellCompletedHandler(PWRemoteIntrument& instrument, ChildProcess& process) {
    instrument.ShellCompletedHandler(process);
  }
  static void ShellDataAvailableHandler(PWRemoteIntrument& instrument, ChildProcess& process) {
    instrument.ShellDataAvailableHandler(process);
  }
  static void SetAllConnected(PWRemoteIntrument& instrument) {
    instrument.mHelperConnected = true;
    instrument.mDeviceConnected = true;
    instrument.mDeviceWasConnected = true;
  }
};

namespace instrument_test {

using test_support::ErrorReport;

class TestInstrument : public PWRemoteIntrument {
 public:
  TestInstrument() {
    Subclass_GetSocketPath.Attach([this] {
      if (socketNameError) {
        throw *socketNameError;
      }
      return socketName;
    });
    Subclass_ProcessCommand.Attach([this](const std::string& command, const std::string& arguments) {
      commands.emplace_back(command, arguments);
      if (command == "Boom") {
        throw RuntimeError(7, "boom");
      }
      return handled.count(command) > 0;
    });
    Subclass_AddCommands.Attach([this](Dictionary& table) {
      for (const auto& [signature, description] : addedCommands) {
        table.Set(signature, description);
      }
    });
    Error.Attach([this](int64_t code, const std::string& message) { errors.push_back({code, message}); });
    HelperConnectedHook.Attach([this] { ++connectedHooks; });
    HelperQuittingHook.Attach([this] { ++quittingHooks; });
    HelperQuit.Attach([this] { ++helperQuitHooks; });
    Open.Attach([this] { ++opens; });
  }

  using PWRemoteIntrument::MakeException;
  using PWRemoteIntrument::WriteToSocket;

  std::string socketName = "TestHostSocket";
  std::optional<RuntimeError> socketNameError;
  std::set<std::string> handled = {"Known"};
  std::vector<std::pair<std::string, std::string>> addedCommands = {
      {"ScanData()", "Scans now."}, {"Delay(ms) As Integer", "Sets the delay."}};
  // When set, CreateInputThread answers this without starting a thread.
  std::optional<bool> inputThreadAnswer;

  std::vector<std::pair<std::string, std::string>> commands;
  std::vector<ErrorReport> errors;
  int connectedHooks = 0;
  int quittingHooks = 0;
  int helperQuitHooks = 0;
  int opens = 0;
  int inputThreadRequests = 0;
  // The commands run by the time the first input thread was asked for.
  std::optional<std::vector<std::pair<std::string, std::string>>> commandsBeforeInputThread;
  std::atomic<bool> inputThreadEnded{false};

 protected:
  bool CreateInputThread() override {
    ++inputThreadRequests;
    if (!commandsBeforeInputThread) {
      commandsBeforeInputThread = commands;
    }
    if (inputThreadAnswer) {
      return *inputThreadAnswer;
    }
    return PWRemoteIntrument::CreateInputThread();
  }

  void InputThreadHandler(Thread& thread) override {
    PWRemoteIntrument::InputThreadHandler(thread);
    inputThreadEnded = true;
  }
};

// The help messages of TestInstrument's listing, in order.
inline const std::vector<std::string> kTestListing = {
    "Help ListCommands() \t Lists the available commands",
    "Help Initialize() As Boolean \t Starts helper application and establishes Socket communication",
    "Help StopHelper() As Boolean \t Stops the helper application, quits communication.",
    "Help Quit() \t Quits helper app execution.",
    "Help ScanData() \t Scans now.",
    "Help Delay(ms) As Integer \t Sets the delay.",
};

}  // namespace instrument_test
