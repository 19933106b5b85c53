/*
 * Checks how an instrument turns messages into commands, where its replies go, and how it moves
 * from a host's socket to console mode when the link fails. A test calls the instrument directly
 * or through the peer, or lets a listening host or a child process feed it. Much of that work
 * happens in later passes of the event loop, so tests pump the loop until a recorded effect shows,
 * and pump once more before asserting that something did not happen. The recording hooks of
 * TestInstrument hold the evidence: calls, errors and counters that grow for the length of one
 * test.
 */
#include "instrument/remote_intrument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/child_process.h"
#include "framework/event_loop.h"
#include "instrument_test_support.h"
#include "test_instrument.h"

namespace {

using namespace instrument_test;
using Peer = PWRemoteIntrumentTestPeer;
using Calls = std::vector<std::pair<std::string, std::string>>;

// The host listens under the same item name that TestInstrument gives as its default socket name;
// a test that wants a failing link changes socketName before Initialize.
class RemoteIntrumentTest : public ::testing::Test {
 protected:
  // Sets up the link and waits until the host has accepted it and the instrument knows.
  void ConnectToHost() {
    ASSERT_TRUE(instrument->Initialize());
    ASSERT_TRUE(PumpUntil([this] {
      if (!host.IsConnected()) {
        // Accepting is tried inside the condition because the host does not accept by itself:
        // without this call the wait could not end.
        host.TryAccept();
      }
      // connectedHooks counts every link of the test, so this condition fits the first link only.
      // A test that makes a second link has to wait for 2 itself.
      return host.IsConnected() && instrument->connectedHooks == 1;
    }));
    ASSERT_TRUE(instrument->IPCSocketConnected());
  }

  // Members are destroyed in reverse order: the instrument goes first, then the host it may be
  // linked to, and last the folder that holds the host's socket.
  PrivateTemporaryFolder folder;
  ListeningHost host{folder.ItemPath("TestHostSocket")};
  std::shared_ptr<TestInstrument> instrument = PWRemoteIntrument::Create<TestInstrument>();
};

TEST_F(RemoteIntrumentTest, StartsWithItsInitialValues) {
  EXPECT_EQ(instrument->BufferSize, 32768);
  EXPECT_EQ(instrument->ConsoleSleepPeriod, 0.05);
  EXPECT_FALSE(instrument->HelperConnected());
  EXPECT_FALSE(instrument->DeviceConnected());
  EXPECT_FALSE(instrument->DeviceWasConnected());
  EXPECT_FALSE(instrument->HelperQuitting());
  EXPECT_FALSE(instrument->IPCSocketConnected());
  EXPECT_EQ(Peer::Link(*instrument), nullptr);
  PWRemoteDevice& device = *instrument;
  EXPECT_FALSE(device.HelperConnected());
  EXPECT_FALSE(device.DeviceConnected());
}

class QuietConstructorInstrument : public TestInstrument {
 public:
  // Replacing this hook with nothing also drops the opening that the base class would have
  // scheduled, which is how the next test gets an instrument whose Open never fires.
  void Constructor() override {}
};

// Both instruments exist before the single pump, so the count of 0 for the quiet one is not just a
// matter of its pass still being due.
TEST_F(RemoteIntrumentTest, OpenComesInALaterPassUnlessTheConstructorIsReplaced) {
  auto quiet = PWRemoteIntrument::Create<QuietConstructorInstrument>();
  EXPECT_EQ(instrument->opens, 0);
  PumpDeferredCalls();
  EXPECT_EQ(instrument->opens, 1);
  EXPECT_EQ(quiet->opens, 0);
}

TEST_F(RemoteIntrumentTest, MakeExceptionMakesWithoutRaising) {
  const RuntimeError error = instrument->MakeException(-1000, "Could not do it");
  EXPECT_EQ(error.ErrorNumber(), -1000);
  EXPECT_EQ(error.Message(), "Could not do it");
}

// One message and all it must cause. subclassCalls lists what the subclass hook was offered,
// including words it refused; quits is last and defaults to false, so rows that do not quit leave
// it out.
struct CommandCase {
  const char* name;
  std::string message;
  Calls subclassCalls;
  std::vector<ErrorReport> errors;
  std::vector<std::string> output;
  bool quits = false;
};

// A row shows as its name, in CTest's list of tests as in a failure's message.
std::ostream& operator<<(std::ostream& out, const CommandCase& command) {
  return out << command.name;
}

// The word ends at the first space and the rest is trimmed at its ends: "Known   a  b  " gives
// "Known" and "a  b". Quit, Help and ListCommands match in any case and never reach the subclass
// hook, hence their empty call lists. Any other word is offered to the hook first, and -1002 is
// reported only when the hook returns false, so "Bogus" appears both as a call and as an error.
const CommandCase kCommandCases[] = {
    {"Empty", "", {}, {}, {}},
    {"WhiteSpaceOnly", " \t \r\n ", {}, {}, {}},
    {"HandledBySubclass", "Known", {{"Known", ""}}, {}, {}},
    {"ArgumentsTrimmedInnerSpacingKept", "Known   a  b  ", {{"Known", "a  b"}}, {}, {}},
    {"TabDoesNotSeparate",
     "Known\t5000",
     {{"Known\t5000", ""}},
     {{-1002, "Unknown Command Known\t5000"}},
     {}},
    {"UnknownCommand", "Bogus x", {{"Bogus", "x"}}, {{-1002, "Unknown Command Bogus"}}, {}},
    {"InitializeIsOnlyAHelpText",
     "Initialize",
     {{"Initialize", ""}},
     {{-1002, "Unknown Command Initialize"}},
     {}},
    {"StopHelperIsOnlyAHelpText",
     "StopHelper",
     {{"StopHelper", ""}},
     {{-1002, "Unknown Command StopHelper"}},
     {}},
    {"QuitWithFurtherWords", "Quit now please", {}, {}, {"Quit"}, true},
    {"QuitInAnyCase", "qUIT", {}, {}, {"Quit"}, true},
    {"Help", "Help", {}, {}, kTestListing},
    {"ListCommandsWithWords", "listcommands all of them", {}, {}, kTestListing},
};

// Each row runs on a fresh fixture, so the recorded calls and counters start empty and can be
// compared whole.
class ProcessCommandTest : public RemoteIntrumentTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ProcessCommandTest, DispatchesTheCommandWord) {
  const CommandCase& command = GetParam();
  // No link exists in this test, so replies go to standard output; the capture must be in place
  // before the command runs.
  OutputCapture output;
  Peer::ProcessCommand(*instrument, command.message);
  EXPECT_EQ(instrument->commands, command.subclassCalls);
  EXPECT_EQ(instrument->errors, command.errors);
  EXPECT_EQ(output.Lines(), command.output);
  EXPECT_EQ(instrument->HelperQuitting(), command.quits);
  EXPECT_EQ(instrument->quittingHooks, command.quits ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, ProcessCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& test) { return std::string(test.param.name); });

// No hook implemented at all.
class BareInstrument : public PWRemoteIntrument {
 protected:
  // Answers that a thread started without starting one, so a test with this class never reads the
  // test program's standard input.
  bool CreateInputThread() override { return true; }
};

TEST_F(RemoteIntrumentTest, WithoutHooksAnUnknownCommandDoesNothingAndTheListingHasTheBuiltIns) {
  auto bare = PWRemoteIntrument::Create<BareInstrument>();
  OutputCapture output;
  Peer::ProcessCommand(*bare, "ScanData");
  Peer::ProcessCommand(*bare, "Help");
  // The first four entries of kTestListing are the built-in commands; the last two come from the
  // Subclass_AddCommands hook, which this class leaves unattached. "ScanData" adds no line of its
  // own.
  EXPECT_EQ(output.Lines(), std::vector<std::string>(kTestListing.begin(), kTestListing.begin() + 4));
}

TEST_F(RemoteIntrumentTest, HelpMessagesHaveSpaceTabSpaceBetweenSignatureAndDescription) {
  instrument->addedCommands.clear();
  OutputCapture output;
  instrument->ListCommands();
  EXPECT_EQ(output.Text(),
            "Help ListCommands() \t Lists the available commands\n"
            "Help Initialize() As Boolean \t Starts helper application and establishes Socket communication\n"
            "Help StopHelper() As Boolean \t Stops the helper application, quits communication.\n"
            "Help Quit() \t Quits helper app execution.\n");
}

TEST_F(RemoteIntrumentTest, ManyHelpsAtOnceAreEachListedInFullWithoutNestingListingInListing) {
  // As a host's burst of "Help"s arrives: one deferred command per message, all pending at once.
  // Each listing's passes would otherwise run the next listing inside them, as deep as the burst.
  constexpr size_t kBurst = 50000;
  OutputCapture output;
  for (size_t i = 0; i < kBurst; ++i) {
    EventLoop::Main().CallLater([this] { Peer::ProcessCommand(*instrument, "Help"); });
  }
  PumpDeferredCalls();
  const std::vector<std::string> lines = output.Lines();
  ASSERT_EQ(lines.size(), kBurst * kTestListing.size());
  // The first listing's passes run the others, each whole, between its first and second message.
  EXPECT_EQ(lines.front(), kTestListing.front());
  for (size_t i = 1; i + kTestListing.size() - 1 < lines.size(); i += kTestListing.size()) {
    // ASSERT ends the test at the first listing that differs, where EXPECT could print tens of
    // thousands of failures.
    ASSERT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                       lines.begin() + static_cast<std::ptrdiff_t>(i + kTestListing.size())),
              kTestListing)
        << "at line " << i;
  }
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(kTestListing.size() - 1),
                                     lines.end()),
            std::vector<std::string>(kTestListing.begin() + 1, kTestListing.end()));
}

TEST_F(RemoteIntrumentTest, WriteJoinsThePartsWithSingleSpaces) {
  // A space goes between neighbours even when a part is empty: {"", "a", ""} has two gaps and
  // gives " a ", and an empty last part leaves a trailing space.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Connect"}, "Connect"},
      {{"Delay", "5000"}, "Delay 5000"},
      {{"SerialNumber", ""}, "SerialNumber "},
      {{"", "a", ""}, " a "},
      {{"Help", "Quit()", "\t", "Quits."}, "Help Quit() \t Quits."},
  };
  OutputCapture output;
  std::vector<std::string> expected;
  for (const auto& [parts, line] : cases) {
    EXPECT_TRUE(instrument->Write(parts));
    expected.push_back(line);
  }
  EXPECT_EQ(output.Lines(), expected);
}

TEST_F(RemoteIntrumentTest, RepliesGoToTheConnectedLinkAndOtherwiseToStandardOutput) {
  // Closing the host's end later in this test sets off console mode; this answer keeps it from
  // starting a real thread on standard input.
  instrument->inputThreadAnswer = true;
  OutputCapture output;
  EXPECT_TRUE(instrument->WriteToSocket("Before any link"));
  ConnectToHost();
  EXPECT_TRUE(instrument->WriteToSocket("Connect"));
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return host.Messages().size() == 1;
  }));
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Connect"});

  host.CloseConnection();
  ASSERT_TRUE(PumpUntil([this] { return instrument->errors.size() == 1; }));
  // The helper flag outlives the link. Replies follow the state of the link, not this flag, so the
  // next Write goes to standard output.
  EXPECT_TRUE(instrument->HelperConnected());
  EXPECT_FALSE(instrument->IPCSocketConnected());
  EXPECT_TRUE(instrument->Write({"After", "the", "link"}));
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Before any link", "After the link"}));
}

TEST_F(RemoteIntrumentTest, InitializeAgainReplacesTheLinkAndKeepsTheConnectedFlag) {
  ConnectToHost();
  ASSERT_TRUE(instrument->Initialize());
  EXPECT_NE(Peer::Link(*instrument), nullptr);
  // Checked before the host accepts the second link, so the flag seen here is the one left from
  // the first.
  EXPECT_TRUE(instrument->HelperConnected());
  // The old link is dropped with its handlers: its end neither starts console mode nor counts.
  ASSERT_TRUE(PumpUntil([this] { return host.TryAccept(); }));
  ASSERT_TRUE(PumpUntil([this] { return instrument->connectedHooks == 2; }));
  EXPECT_TRUE(instrument->IPCSocketConnected());
  EXPECT_TRUE(instrument->errors.empty());
  EXPECT_EQ(instrument->inputThreadRequests, 0);
}

TEST_F(RemoteIntrumentTest, InitializeWithoutASocketNameHookMakesALinkWithAnEmptyName) {
  auto bare = PWRemoteIntrument::Create<BareInstrument>();
  ASSERT_TRUE(bare->Initialize());
  ASSERT_NE(Peer::Link(*bare), nullptr);
  EXPECT_EQ(Peer::Link(*bare)->SocketName(), "");
}

// The error thrown by the socket name hook is caught inside Initialize. It is turned into a false
// result and a line on standard error, and the Error hook is not called.
TEST_F(RemoteIntrumentTest, InitializeIsFalseWhenASetUpStepRaisesAndSaysWhyOnStandardError) {
  instrument->socketNameError = RuntimeError(3, "no name");
  OutputCapture standardError(STDERR_FILENO);
  EXPECT_FALSE(instrument->Initialize());
  standardError.Stop();
  EXPECT_TRUE(instrument->errors.empty());
  EXPECT_NE(standardError.Text().find("3: no name"), std::string::npos) << standardError.Text();
}

TEST_F(RemoteIntrumentTest, ALinkErrorStartsConsoleModeOnlyOnce) {
  instrument->socketName = "NobodyListensHere";
  instrument->inputThreadAnswer = true;
  // Initialize succeeds even though nobody listens: a failed connection is reported later through
  // the link's Error event, here as ENOENT because no such socket exists.
  ASSERT_TRUE(instrument->Initialize());
  ASSERT_TRUE(PumpUntil([this] { return instrument->errors.size() == 1; }));
  PumpDeferredCalls();
  EXPECT_EQ(instrument->errors[0].code, ENOENT);
  EXPECT_EQ(instrument->inputThreadRequests, 1);
  EXPECT_FALSE(instrument->HelperQuitting());

  PWIPCSocket& link = *Peer::Link(*instrument);
  EXPECT_FALSE(link.isConnected());
  EXPECT_FALSE(link.Connected.IsAttached());
  EXPECT_FALSE(link.NewMessage.IsAttached());
  EXPECT_FALSE(link.Error.IsAttached());
  // The link object is kept after its failure, so the event can be raised again by hand. With the
  // handlers detached, neither the error count nor the number of thread requests moves.
  link.Error(link, 5, "a second error");
  PumpDeferredCalls();
  EXPECT_EQ(instrument->errors.size(), 1u);
  EXPECT_EQ(instrument->inputThreadRequests, 1);
}

TEST_F(RemoteIntrumentTest, ALinkErrorAfterQuitStartsNoInputThreadButClosesTheLink) {
  OutputCapture output;  // the reply "Quit" is printed when the link has gone before it could leave
  ConnectToHost();
  Peer::ProcessCommand(*instrument, "Quit");
  // The quit flag has to be set before the host closes, because the link error that follows is
  // what must find it set.
  ASSERT_TRUE(instrument->HelperQuitting());
  host.CloseConnection();
  ASSERT_TRUE(PumpUntil([this] { return instrument->errors.size() == 1; }));
  PumpDeferredCalls();
  EXPECT_EQ(instrument->inputThreadRequests, 0);
  EXPECT_FALSE(instrument->IPCSocketConnected());
  EXPECT_FALSE(Peer::Link(*instrument)->Error.IsAttached());
}

// The host sends its last commands and closes: they have run before console mode starts to read
// standard input, so that they are answered before anything typed; once they hold "Quit", it never does.
TEST_F(RemoteIntrumentTest, ConsoleModeStartsBehindTheCommandsTheHostSentBeforeItClosed) {
  instrument->inputThreadAnswer = true;
  ConnectToHost();
  host.Send(Frames({"Known 1", "Known 2"}));
  host.CloseConnection();
  ASSERT_TRUE(PumpUntil([this] { return instrument->inputThreadRequests == 1; }));
  // The snapshot is taken when the thread is first asked for, so it proves the order; the plain
  // command list would look the same had the commands run afterwards.
  EXPECT_EQ(instrument->commandsBeforeInputThread, (Calls{{"Known", "1"}, {"Known", "2"}}));
}

TEST_F(RemoteIntrumentTest, AHostsQuitBeforeItClosesStartsNoConsoleMode) {
  instrument->inputThreadAnswer = true;
  OutputCapture output;
  ConnectToHost();
  host.Send(Frames({"Known 1", "Quit"}));
  host.CloseConnection();
  // Quit and the link error are both awaited, since either alone would leave the other's effect
  // unchecked. The pump after it gives a pending console start its chance to show up.
  ASSERT_TRUE(PumpUntil([this] { return instrument->HelperQuitting() && !instrument->errors.empty(); }));
  PumpDeferredCalls();
  EXPECT_EQ(instrument->commands, (Calls{{"Known", "1"}}));
  EXPECT_EQ(instrument->inputThreadRequests, 0);
  EXPECT_EQ(output.Lines(), std::vector<std::string>{"Quit"});
}

// With the link gone and no input thread there is no source of commands left, so a false answer
// from CreateInputThread must lead to quitting.
TEST_F(RemoteIntrumentTest, AnInputThreadThatCannotStartMakesTheProgramQuit) {
  instrument->socketName = "NobodyListensHere";
  instrument->inputThreadAnswer = false;
  ASSERT_TRUE(instrument->Initialize());
  ASSERT_TRUE(PumpUntil([this] { return instrument->HelperQuitting(); }));
  EXPECT_EQ(instrument->errors.size(), 1u);
  EXPECT_EQ(instrument->inputThreadRequests, 1);
}

TEST_F(RemoteIntrumentTest, CommandsFromTheHostRunInLaterPassesInArrivalOrder) {
  ConnectToHost();
  // Four frames leave in one send. The blank one produces no call, so three recorded calls mean
  // that all four have been handled.
  host.Send(Frame("Known 1") + Frame("  ") + Frame("Bogus") + Frame("Known 2"));
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return instrument->commands.size() == 3;
  }));
  EXPECT_EQ(instrument->commands, (Calls{{"Known", "1"}, {"Bogus", ""}, {"Known", "2"}}));
  EXPECT_EQ(instrument->errors, (std::vector<ErrorReport>{{-1002, "Unknown Command Bogus"}}));
}

TEST_F(RemoteIntrumentTest, ChildProcessOutputIsACommandOnlyWhileTheLinkIsDown) {
  // Sets the three flags without making a link. The output is still taken as a command, which
  // shows that the link itself decides, and the flags give the completion handler something to
  // clear.
  Peer::SetAllConnected(*instrument);
  OutputCapture output;
  ChildProcess process;
  bool completed = false;
  process.DataAvailable.Attach(
      [this](ChildProcess& child) { Peer::ShellDataAvailableHandler(*instrument, child); });
  process.Completed.Attach([this, &completed](ChildProcess& child) {
    Peer::ShellCompletedHandler(*instrument, child);
    completed = true;
  });
  process.Execute("printf '  Quit  '");
  // Both conditions are needed: the end of the process and the command read from its output are
  // separate events.
  ASSERT_TRUE(PumpUntil([&] { return completed && instrument->HelperQuitting(); }));
  EXPECT_EQ(instrument->helperQuitHooks, 1);
  EXPECT_FALSE(instrument->HelperConnected());
  EXPECT_FALSE(instrument->DeviceConnected());
  EXPECT_FALSE(instrument->DeviceWasConnected());
  EXPECT_FALSE(process.DataAvailable.IsAttached());
  EXPECT_FALSE(process.Completed.IsAttached());
  EXPECT_EQ(output.Lines(), std::vector<std::string>{"Quit"});
}

TEST_F(RemoteIntrumentTest, ChildProcessOutputIsLeftUnreadWhileTheLinkIsConnected) {
  ConnectToHost();
  ChildProcess process;
  bool completed = false;
  process.DataAvailable.Attach(
      [this](ChildProcess& child) { Peer::ShellDataAvailableHandler(*instrument, child); });
  // ShellCompletedHandler is left out here so that only the data handler could have consumed the
  // output. ReadAll still returning "Quit" shows that it took nothing.
  process.Completed.Attach([&completed](ChildProcess&) { completed = true; });
  process.Execute("printf 'Quit'");
  ASSERT_TRUE(PumpUntil([&] { return completed; }));
  PumpDeferredCalls();
  EXPECT_FALSE(instrument->HelperQuitting());
  EXPECT_EQ(process.ReadAll(), "Quit");
}

}  // namespace
