// Console mode reads the process's own standard input, whose end the framework's reader keeps for
// good; so each scenario runs in a child process of its own (a death test expected to end with
// status 0) with a pipe on standard input. The child checks for itself and says on standard error
// what went wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/event_loop.h"
#include "instrument/remote_intrument.h"
#include "instrument_test_support.h"
#include "test_instrument.h"

namespace {

using namespace instrument_test;
using Calls = std::vector<std::pair<std::string, std::string>>;

class ChildCheck {
 public:
  ChildCheck() : mReport(dup(STDERR_FILENO)) {}

  void Expect(bool ok, const std::string& what) {
    if (!ok) {
      mFailed = true;
      const std::string line = what + "\n";
      (void)!write(mReport, line.data(), line.size());
    }
  }
  int ExitCode() const { return mFailed ? 1 : 0; }

 private:
  int mReport;
  bool mFailed = false;
};

std::string Describe(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += "[" + line + "]";
  }
  return text;
}

std::string Describe(const Calls& calls) {
  std::string text;
  for (const auto& [command, arguments] : calls) {
    text += "[" + command + "|" + arguments + "]";
  }
  return text;
}

void FeedStandardInput(const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0 || write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::perror("pipe");
    std::_Exit(2);
  }
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
}

// Runs in the child: standard input holds `input` and then ends; the instrument has no host, so its
// link fails at once and console mode begins.
struct Console {
  ChildCheck& check;
  TestInstrument& instrument;
  const OutputCapture& output;
  const OutputCapture& errors;

  // Runs passes until the input thread has ended; `failure` is reported when it does not.
  void AwaitInputThreadEnd(const std::string& failure) {
    check.Expect(PumpUntil([this] { return instrument.inputThreadEnded.load(); }), failure);
  }
};

[[noreturn]] void RunConsoleScenario(const std::string& input,
                                     const std::function<void(Console&)>& scenario) {
  alarm(120);  // a hang ends the child, and fails the test, instead of holding the test run
  FeedStandardInput(input);
  ChildCheck check;
  {
    PrivateTemporaryFolder folder;
    OutputCapture output;
    OutputCapture errors(STDERR_FILENO);
    auto instrument = PWRemoteIntrument::Create<TestInstrument>();
    instrument->socketName = "NobodyListensHere";
    check.Expect(instrument->Initialize(), "Initialize failed");
    Console console{check, *instrument, output, errors};
    scenario(console);
    // A sanitizer's report in the child would otherwise be lost with the child's exit status.
    const std::string errorText = errors.Text();
    check.Expect(errorText.find("Sanitizer") == std::string::npos, "standard error: " + errorText);
  }
  std::fflush(nullptr);
  std::_Exit(check.ExitCode());
}

TEST(ConsoleModeTest, RunsEachTypedLineAsACommandUntilQuit) {
  EXPECT_EXIT(
      RunConsoleScenario(
          "\n   \n  Known  a  b \nhelp\nBogus x\nQuit\nKnown late\n",
          [](Console& console) {
            ChildCheck& check = console.check;
            TestInstrument& instrument = console.instrument;
            console.AwaitInputThreadEnd("the input thread did not end after Quit");
            std::lock_guard lock(EventLoop::Main().DispatchLock());
            const Calls calls = {{"Known", "a  b"}, {"Bogus", "x"}};
            check.Expect(instrument.commands == calls, "commands: " + Describe(instrument.commands));
            check.Expect(instrument.errors.size() == 2 && instrument.errors[0].code == ENOENT &&
                             instrument.errors[1] == ErrorReport{-1002, "Unknown Command Bogus"},
                         "errors: " + std::to_string(instrument.errors.size()));
            std::vector<std::string> expected = kTestListing;
            expected.push_back("Quit");
            check.Expect(console.output.Lines() == expected, "output: " + Describe(console.output.Lines()));
            check.Expect(instrument.HelperQuitting() && instrument.quittingHooks == 1, "not quitting");
          }),
      ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleModeTest, TheEndOfInputEndsTheInputThreadButNotTheProgram) {
  EXPECT_EXIT(RunConsoleScenario("",
                                 [](Console& console) {
                                   ChildCheck& check = console.check;
                                   TestInstrument& instrument = console.instrument;
                                   console.AwaitInputThreadEnd("the input thread still runs");
                                   check.Expect(!instrument.HelperQuitting(), "quitting at the end of input");
                                   check.Expect(instrument.commands.empty(), "commands ran");
                                   bool ran = false;
                                   EventLoop::Main().CallLater([&ran] { ran = true; });
                                   check.Expect(PumpUntil([&] { return ran; }), "the loop stopped");
                                 }),
              ::testing::ExitedWithCode(0), "");
}

TEST(ConsoleModeTest, AnErrorEscapingATypedCommandIsReportedOnceAndReadingGoesOn) {
  EXPECT_EXIT(RunConsoleScenario(
                  "Boom\nBoom\nKnown\nQuit\n",
                  [](Console& console) {
                    ChildCheck& check = console.check;
                    TestInstrument& instrument = console.instrument;
                    console.AwaitInputThreadEnd("the input thread did not end after Quit");
                    std::lock_guard lock(EventLoop::Main().DispatchLock());
                    const Calls calls = {{"Boom", ""}, {"Boom", ""}, {"Known", ""}};
                    check.Expect(instrument.commands == calls, "commands: " + Describe(instrument.commands));
                    const std::vector<std::string> reported = console.errors.Lines();
                    check.Expect(reported.size() == 1 && reported[0].find('7') != std::string::npos &&
                                     reported[0].find("boom") != std::string::npos,
                                 "standard error: " + Describe(reported));
                    check.Expect(console.output.Lines() == std::vector<std::string>{"Quit"},
                                 "output: " + Describe(console.output.Lines()));
                  }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
