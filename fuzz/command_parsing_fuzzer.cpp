// Command parsing and dispatch of the AM2315 instrument: each input is one message, handled the way
// a message from the host is, by the instrument's own ProcessCommand on a simulated cable without a
// cable attached. The split into command word and argument string must be what a plain reference
// split makes of it, the replies those of the command, and nothing may crash. Errors that leave the
// command are the framework's error objects only, as the event loop expects them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/event_loop.h"
#include "framework/runtime_error.h"
#include "framework/timer.h"
#include "instrument/am2315_instrument.h"
#include "sim/ftd2xx_sim.h"

// The base class's message handling, which it keeps private, reached as its tests reach it.
class PWRemoteIntrumentTestPeer {
 public:
  static void ProcessCommand(PWRemoteIntrument& instrument, const std::string& message) {
    instrument.ProcessCommand(message);
  }
};

namespace {

using Replies = std::vector<std::string>;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "command_parsing_fuzzer: %s\n", what.c_str());
  std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The period a "Delay" argument sets, as the timer clamps it; nullopt for an argument that is not a
// whole number of 64 bits.
std::optional<int64_t> ReferencePeriod(const std::string& argument) {
  std::string_view digits = argument;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros do not count towards the range.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 19 ||
      (digits.size() == 19 && digits > (negative ? "9223372036854775808" : "9223372036854775807"))) {
    return std::nullopt;
  }
  if (negative) {
    return Timer::kMinimumPeriodMs;
  }
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
  }
  return std::clamp(value, Timer::kMinimumPeriodMs, Timer::kMaximumPeriodMs);
}

const Replies kHelpListing = {
    "Help ListCommands() \t Lists the available commands",
    "Help Initialize() As Boolean \t Starts helper application and establishes Socket communication",
    "Help StopHelper() As Boolean \t Stops the helper application, quits communication.",
    "Help Quit() \t Quits helper app execution.",
    "Help ScanData() \t Connects to RHT sensor, queries Serial and value and reports if values have changed.",
    "Help Delay(optional milliseconds as Integer) As Integer \t Reads or sets the update delay.",
};

// The instrument with its replies, the commands its hook was given and its errors recorded, and no
// link: every reply is taken where it would be handed on.
class RecordingAM2315 : public PWAM2315 {
 public:
  RecordingAM2315() {
    Subclass_ProcessCommand.Attach([this](const std::string& command, const std::string& arguments) {
      hooked.emplace_back(command, arguments);
      return Event_Subclass_ProcessCommand(command, arguments);
    });
  }

  using PWAM2315::UpdateTimer;

  bool Initialize() override { return true; }

  Replies replies;
  std::vector<std::pair<std::string, std::string>> hooked;

 protected:
  bool WriteToSocket(const std::string& text) override {
    replies.push_back(text);
    return true;
  }
};

struct Instrument {
  std::shared_ptr<RecordingAM2315> am;
  std::vector<std::pair<int64_t, std::string>> errors;
  // What the timer's period is by the commands so far: 30000 after a scan without cable, and what
  // "Delay" set. The timer is the process's one update timer, shared by every instrument made here.
  int64_t period = 0;

  Instrument() {
    Start();
    // One scan of a working cable first, which calls every driver function the program binds, so that
    // this build's sanitizers check each call; then no cable, which keeps every later scan short.
    ftdisim::Reset();
    PWRemoteIntrumentTestPeer::ProcessCommand(*am, "ScanData");
    if (am->replies.size() != 5 || !errors.empty()) {
      Fail("the first scan of a working cable failed");
    }
    ftdisim::Reset("nocable");
    period = am->UpdateTimer().Period();
  }

  // A fresh instrument: one that has run "Quit" runs no further command.
  void Start() {
    am = PWRemoteIntrument::Create<RecordingAM2315>();
    am->Error.Attach(
        [this](PWAM2315&, int64_t code, const std::string& message) { errors.emplace_back(code, message); });
    // The deferred set-up starts the update timer; its scans would come between the inputs.
    EventLoop::Main().Pass(10);
    am->UpdateTimer().SetMode(RunMode::Off);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Instrument* const instrument = new Instrument;
  if (instrument->am->HelperQuitting()) {
    instrument->Start();
  }
  RecordingAM2315& am = *instrument->am;
  const std::string message(reinterpret_cast<const char*>(data), size);
  am.replies.clear();
  am.hooked.clear();
  instrument->errors.clear();

  std::optional<RuntimeError> escaped;
  try {
    PWRemoteIntrumentTestPeer::ProcessCommand(am, message);
  } catch (const RuntimeError& error) {
    escaped = error;
  }

  // The reference: only the first space separates, and both parts are trimmed.
  Replies expectedReplies;
  std::vector<std::pair<std::string, std::string>> expectedHooked;
  std::vector<std::pair<int64_t, std::string>> expectedErrors;
  bool expectEscape = false;
  if (!Trimmed(message).empty()) {
    const size_t space = message.find(' ');
    const std::string word = Trimmed(message.substr(0, space));
    const std::string arguments = space == std::string::npos ? "" : Trimmed(message.substr(space + 1));
    const std::string command = Lower(word);
    if (command == "quit") {
      expectedReplies = {"Quit"};
      if (!am.HelperQuitting()) {
        Fail("Quit did not quit");
      }
    } else if (command == "help" || command == "listcommands") {
      expectedReplies = kHelpListing;
    } else {
      expectedHooked = {{word, arguments}};
      if (command == "scandata") {
        expectedReplies = {"NoDeviceFound", "DeviceDisconnected"};
        instrument->period = 30000;
      } else if (command == "delay") {
        if (!arguments.empty()) {
          const std::optional<int64_t> period = ReferencePeriod(arguments);
          expectEscape = !period;
          instrument->period = period.value_or(instrument->period);
        }
        if (!expectEscape) {
          expectedReplies = {"Delay " + std::to_string(instrument->period)};
        }
      } else {
        expectedErrors = {{-1002, "Unknown Command " + word}};
      }
    }
  }

  if (am.hooked != expectedHooked) {
    Fail("the command word or the argument string differs from the reference split");
  }
  if (am.replies != expectedReplies) {
    Fail("the replies differ: " + std::to_string(am.replies.size()) + " where " +
         std::to_string(expectedReplies.size()) + " were expected");
  }
  if (instrument->errors != expectedErrors) {
    Fail("the reported errors differ");
  }
  if (escaped.has_value() != expectEscape) {
    Fail(escaped ? "an unexpected error left the command: " + escaped->Message()
                 : "a bad Delay argument was taken");
  }
  if (am.UpdateTimer().Period() != instrument->period) {
    Fail("the timer's period is " + std::to_string(am.UpdateTimer().Period()) + ", not " +
         std::to_string(instrument->period));
  }
  return 0;
}
