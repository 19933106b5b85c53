#include "instrument/ipc_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/clock.h"
#include "framework/event_loop.h"
#include "instrument_test_support.h"
#include "support/error_report.h"

namespace {

using namespace instrument_test;

constexpr const char* kSocketName = "TestHostSocket";

// The link with its write thread in view, and the thread's updates recorded.
class ObservedLink : public PWIPCSocket {
 public:
  using PWIPCSocket::PWIPCSocket;
  using PWIPCSocket::WriteThread;

  std::vector<bool> written;

 protected:
  void WriteThreadUpdate(Thread& thread, const std::vector<Dictionary>& updates) override {
    for (const Dictionary& update : updates) {
      if (update.HasKey("Written")) {
        written.push_back(std::get<bool>(update.Value("Written")));
      }
    }
    PWIPCSocket::WriteThreadUpdate(thread, updates);
  }
};

class IPCSocketTest : public ::testing::Test {
 protected:
  void MakeLink(const std::string& name = kSocketName) {
    link = std::make_unique<ObservedLink>(name, 1024);
    link->Connected.Attach([this](PWIPCSocket& sender) {
      EXPECT_EQ(&sender, link.get());
      ++connects;
    });
    link->NewMessage.Attach(
        [this](PWIPCSocket&, const std::string& message) { messages.push_back(message); });
    link->Error.Attach([this](PWIPCSocket&, int64_t code, const std::string& message) {
      errors.push_back({code, message});
    });
  }

  void Connect() {
    MakeLink();
    ASSERT_TRUE(PumpUntil([this] {
      if (!host.IsConnected()) {
        host.TryAccept();
      }
      return host.IsConnected() && connects == 1;
    }));
    ASSERT_TRUE(link->isConnected());
  }

  // Sends bytes and returns once the link has read them and handled what they completed.
  void Deliver(std::string_view bytes) {
    host.Send(bytes);
    ASSERT_TRUE(PumpUntil([this] {
      host.Poll();
      return host.ClientHasReadEverything();
    }));
    PumpDeferredCalls();
  }

  void GiveUpOnAStuckMessage();

  bool PumpUntilHostHas(size_t count) {
    return PumpUntil([&] {
      host.Poll();
      return host.Messages().size() >= count;
    });
  }

  PrivateTemporaryFolder folder;
  ListeningHost host{folder.ItemPath(kSocketName)};
  std::unique_ptr<ObservedLink> link;
  int connects = 0;
  std::vector<std::string> messages;
  std::vector<test_support::ErrorReport> errors;
};

struct FramingCase {
  const char* name;
  std::vector<std::string> arrivals;
  // The messages handed on once each arrival has been read.
  std::vector<std::vector<std::string>> messagesAfter;
};

// A row shows as its name, in CTest's list of tests as in a failure's message.
std::ostream& operator<<(std::ostream& out, const FramingCase& framing) {
  return out << framing.name;
}

const FramingCase kFramingCases[] = {
    {"OneFrame", {Frame("Quit")}, {{"Quit"}}},
    {"WhiteSpaceTrimmed",
     {Frame("  Quit  "), Frame("\t\r\nScanData \r\n")},
     {{"Quit"}, {"Quit", "ScanData"}}},
    {"DelimiterAlone", {std::string(kDelimiter)}, {{""}}},
    {"BlanksOnly", {Frame("    ")}, {{""}}},
    {"InnerSpacingKept", {Frame("Delay   5000")}, {{"Delay   5000"}}},
    {"SeveralFramesInOneArrival", {Frames({"Help", "Quit"})}, {{"Help", "Quit"}}},
    {"SplitFrame", {"ScanD", Frame("ata")}, {{}, {"ScanData"}}},
    {"SplitDelimiter", {"Quit<**P", "WBL**>"}, {{}, {"Quit"}}},
    {"LeftoverStartsNextFrame",
     {Frame("Quit") + "Dela", Frame("y 5000")},
     {{"Quit"}, {"Quit", "Delay 5000"}}},
    {"TwoByteLettersDoNotShiftTheCut",
     {Frames({"Help", "Grüße äöü", "Quit"}), Frame("X")},
     {{"Help", "Grüße äöü", "Quit"}, {"Help", "Grüße äöü", "Quit", "X"}}},
};

class IPCSocketFramingTest : public IPCSocketTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(IPCSocketFramingTest, CutsTheStreamAtEachDelimiter) {
  Connect();
  const FramingCase& framing = GetParam();
  for (size_t i = 0; i < framing.arrivals.size(); ++i) {
    Deliver(framing.arrivals[i]);
    EXPECT_EQ(messages, framing.messagesAfter[i]) << "after arrival " << i;
  }
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Arrivals, IPCSocketFramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(IPCSocketTest, FramesOfOneArrivalAreHandedOnInOneRun) {
  Connect();
  std::vector<std::string> log;
  // A call deferred by a handler runs only after the handler's run: between two runs it would show.
  link->NewMessage.Attach([&log](PWIPCSocket&, const std::string& message) {
    log.push_back(message);
    EventLoop::Main().CallLater([&log] { log.push_back("|"); });
  });
  Deliver(Frames({"One", "Two", "Three"}));
  EXPECT_EQ(log, (std::vector<std::string>{"One", "Two", "Three", "|", "|", "|"}));
}

TEST_F(IPCSocketTest, AHandlerThatClosesTheLinkEndsTheRun) {
  Connect();
  link->NewMessage.Attach([this](PWIPCSocket&, const std::string& message) {
    messages.push_back(message);
    link->Close();
  });
  Deliver(Frames({"One", "Two", "Three"}));
  EXPECT_EQ(messages, std::vector<std::string>{"One"});
}

TEST_F(IPCSocketTest, FramesWithoutAHandlerAreConsumedAndDropped) {
  Connect();
  link->NewMessage.Detach();
  Deliver(Frame("Dropped"));
  link->NewMessage.Attach([this](PWIPCSocket&, const std::string& message) { messages.push_back(message); });
  Deliver(Frame("Kept"));
  EXPECT_EQ(messages, std::vector<std::string>{"Kept"});
}

TEST_F(IPCSocketTest, KnowsItsNameAndPathButIsNotConnectedBeforeTheDeferredConnect) {
  MakeLink();
  EXPECT_EQ(link->SocketName(), kSocketName);
  EXPECT_EQ(link->BufferSize, 1024);
  EXPECT_FALSE(link->isConnected());
  ASSERT_TRUE(PumpUntil([this] { return host.TryAccept() || host.IsConnected(); }));
  ASSERT_TRUE(PumpUntil([this] { return connects == 1; }));
  EXPECT_TRUE(link->isConnected());
}

TEST_F(IPCSocketTest, ConnectFailuresAreReportedWithThePlatformsNumber) {
  // A socket file that nobody listens on.
  const std::string deaf = folder.ItemPath("Deaf");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, deaf.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);

  const std::pair<const char*, int> cases[] = {{"Missing", ENOENT}, {"Deaf", ECONNREFUSED}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    errors.clear();
    MakeLink(name);
    ASSERT_TRUE(PumpUntil([this] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].code, expected);
    EXPECT_FALSE(errors[0].message.empty());
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(connects, 0);
  }
}

TEST_F(IPCSocketTest, StaysNotConnectedAfterClose) {
  Connect();
  link->Close();
  EXPECT_FALSE(link->isConnected());
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return host.PeerClosed();
  }));
  EXPECT_FALSE(link->isConnected());
}

TEST_F(IPCSocketTest, MessagesLeaveInOrderEachWithItsDelimiter) {
  Connect();
  const std::vector<std::string> sent = {"Hello", "", "  spaced  ", "Grüße äöü"};
  for (const std::string& message : sent) {
    EXPECT_TRUE(link->Write(message));
  }
  ASSERT_TRUE(PumpUntilHostHas(sent.size()));
  EXPECT_EQ(host.Messages(), sent);
  EXPECT_EQ(host.Unframed(), "");
  EXPECT_EQ(link->written, std::vector<bool>(sent.size(), true));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, MessagesArePausedAfterEachOther) {
  Connect();
  const int64_t start = Microseconds();
  EXPECT_TRUE(link->Write("A"));
  EXPECT_TRUE(link->Write("B"));
  EXPECT_TRUE(link->Write("C"));
  ASSERT_TRUE(PumpUntilHostHas(3));
  // A lower bound only: the pauses never end early, so this holds however loaded the machine is.
  EXPECT_GE(Microseconds() - start, 2 * PWIPCSocket::kPauseAfterMessageMs * 1000);
  EXPECT_EQ(host.Messages(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, WritesWhileNotConnectedArePrintedAsLines) {
  OutputCapture output;
  MakeLink();
  EXPECT_FALSE(link->Write("Early"));
  // No pass may run before the thread is done, or the deferred connect would come first.
  ASSERT_TRUE(WaitUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  ASSERT_TRUE(PumpUntil([&] { return link->written.size() == 1; }));
  EXPECT_EQ(link->written, std::vector<bool>{false});

  ASSERT_TRUE(PumpUntil([this] { return host.TryAccept() || connects == 1; }));
  ASSERT_TRUE(PumpUntil([this] { return connects == 1; }));
  link->Close();
  EXPECT_FALSE(link->Write("Late"));
  ASSERT_TRUE(PumpUntil([&] { return link->written.size() == 2; }));

  EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Early", "Late"}));
  host.Poll();
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, AnEndedThreadIsStartedAgain) {
  Connect();
  EXPECT_TRUE(link->Write("One"));
  Thread* thread = &link->WriteThread();
  ASSERT_TRUE(PumpUntil([&] { return thread->CurrentState() == Thread::State::Ended; }));
  EXPECT_TRUE(link->Write("Two"));
  EXPECT_EQ(&link->WriteThread(), thread);
  ASSERT_TRUE(PumpUntilHostHas(2));
  EXPECT_EQ(host.Messages(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, NoMessageIsLostWhileTheThreadEnds) {
  Connect();
  // Each Write lands in a different phase of the thread: just after a message has gone (the thread
  // is in its pause, often its last), or once the thread has ended.
  constexpr int kCount = 24;
  std::vector<std::string> sent;
  for (int i = 0; i < kCount; ++i) {
    sent.push_back("Message " + std::to_string(i));
    EXPECT_TRUE(link->Write(sent.back()));
    if (i % 3 == 2) {
      ASSERT_TRUE(PumpUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return link->written.size() == sent.size(); }));
    }
  }
  ASSERT_TRUE(PumpUntilHostHas(sent.size()));
  EXPECT_EQ(host.Messages(), sent);
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, AFailedWriteKeepsItsMessageAtTheHead) {
  Connect();
  OutputCapture output;
  host.CloseConnection();
  // No pass runs, so the link has not yet noticed that the host has gone: the write itself fails.
  link->Write("Lost");
  ASSERT_TRUE(WaitUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty() && !link->isConnected(); }));
  EXPECT_EQ(errors[0].code, EPIPE);
  EXPECT_TRUE(link->written.empty());

  EXPECT_FALSE(link->Write("Next"));
  ASSERT_TRUE(PumpUntil([&] { return link->written.size() == 2; }));
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Lost", "Next"}));
}

// How the owner answers the link's Error.
enum class OnError { KeepTheLink, CloseTheLink };

std::ostream& operator<<(std::ostream& out, OnError answer) {
  return out << (answer == OnError::KeepTheLink ? "KeepTheLink" : "CloseTheLink");
}

class IPCSocketFailedSendTest : public IPCSocketTest, public ::testing::WithParamInterface<OnError> {};

// The host has shut its reading side, so the write thread's send fails; the frame the host sent just
// before is still waiting to be read then. The owner sees that frame, then one Error, whatever it does
// in answer, and the failed message stays at the head, to be printed before a later one.
TEST_P(IPCSocketFailedSendTest, OneSendThatFailsOnTheWriteThreadIsOneErrorAfterWhatTheHostSent) {
  Connect();
  OutputCapture output;
  std::vector<std::string> seen;
  link->NewMessage.Attach([&seen](PWIPCSocket&, const std::string& message) { seen.push_back(message); });
  link->Error.Attach([&seen, this](PWIPCSocket&, int64_t code, const std::string&) {
    seen.push_back("Error " + std::to_string(code));
    if (GetParam() == OnError::CloseTheLink) {
      link->Close();
    }
  });
  host.ShutReading();
  host.Send(Frame("A"));
  EXPECT_TRUE(link->Write("reply"));
  // No pass runs until the thread has ended, so its send is the first to meet the shut side.
  ASSERT_TRUE(WaitUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  ASSERT_TRUE(PumpUntil([&seen] { return seen.size() >= 2; }));
  PumpDeferredCalls();
  const std::vector<std::string> expected = {"A", "Error " + std::to_string(EPIPE)};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(link->written.empty());

  EXPECT_FALSE(link->Write("Next"));
  ASSERT_TRUE(PumpUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  PumpDeferredCalls();
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{"reply", "Next"}));
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Owner, IPCSocketFailedSendTest,
                         ::testing::Values(OnError::KeepTheLink, OnError::CloseTheLink),
                         [](const auto& test) { return ::testing::PrintToString(test.param); });

TEST_F(IPCSocketTest, CloseAtOncePrintsWhatHasNotLeftInOrderAndNothingTwice) {
  Connect();
  host.SetReading(false);
  OutputCapture output;
  // More than the connection holds while the host reads nothing, so the thread waits for it to leave.
  const std::string stuck(1024 * 1024, 'y');
  EXPECT_TRUE(link->Write(stuck));
  EXPECT_TRUE(link->Write("A"));
  EXPECT_TRUE(link->Write("B"));
  ASSERT_TRUE(PumpUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Sleeping; }));
  link->Close();
  EXPECT_FALSE(link->HasQueuedMessages());
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{stuck, "A", "B"}));
  ASSERT_TRUE(PumpUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  EXPECT_EQ(output.Lines().size(), 3u) << "the thread printed a message again";
  EXPECT_TRUE(errors.empty());
}

TEST_F(IPCSocketTest, InputWithoutADelimiterIsBounded) {
  Connect();
  host.Send(std::string(PWIPCSocket::kMaximumPendingInputBytes + PWIPCSocket::kDelimiter.size(), 'x'));
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return !errors.empty();
  }));
  EXPECT_EQ(errors[0].code, EMSGSIZE);
  EXPECT_NE(errors[0].message.find("delimiter"), std::string::npos) << errors[0].message;
  EXPECT_TRUE(messages.empty());
  // The dropped bytes do not become the start of the next message.
  ASSERT_TRUE(host.AllSent());
  Deliver(Frame("After"));
  EXPECT_EQ(messages, std::vector<std::string>{"After"});
}

// A host that is done sending can never complete a message it left without its delimiter: that is
// dropped unanswered, with no error, and the link goes on serving the host.
TEST_F(IPCSocketTest, AnUnfinishedFrameAtTheEndOfTheHostsStreamIsNeverHandedOn) {
  Connect();
  host.Send(Frame("Help") + "Quit");
  host.ShutSending();
  Deliver("");
  EXPECT_TRUE(link->Write("Still here"));
  ASSERT_TRUE(PumpUntilHostHas(1));
  PumpDeferredCalls();
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"Still here"});
  EXPECT_EQ(messages, std::vector<std::string>{"Help"});
  EXPECT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_TRUE(link->isConnected());
}

// More than the connection holds while the host reads nothing.
const std::string kStuck(1024 * 1024, 'y');

// The host stops reading with kStuck part sent: the thread gives up waiting once the host has taken
// nothing for its limit, but the message is on its way already, and stays written at the head.
void IPCSocketTest::GiveUpOnAStuckMessage() {
  host.SetReading(false);
  EXPECT_TRUE(link->Write(kStuck));
  ASSERT_TRUE(PumpUntil([this] { return !errors.empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(errors[0].code, ETIMEDOUT);
  EXPECT_NE(errors[0].message.find("5000 ms"), std::string::npos) << errors[0].message;
  EXPECT_TRUE(link->written.empty());
  ASSERT_TRUE(WaitUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
}

// A Write that starts the thread again before the owner has answered the error waits for the stuck
// message, and never writes it a second time.
TEST_F(IPCSocketTest, AHostThatStopsReadingEndsTheWaitAfterTheTimeLimitAndTheMessageIsNotWrittenAgain) {
  Connect();
  GiveUpOnAStuckMessage();
  EXPECT_TRUE(link->Write("Next"));
  host.SetReading(true);
  ASSERT_TRUE(PumpUntilHostHas(2));
  ASSERT_TRUE(PumpUntil([&] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  host.Poll();
  EXPECT_EQ(host.Messages(), (std::vector<std::string>{kStuck, "Next"}));
  EXPECT_EQ(host.Unframed(), "");
}

// The host then reads the stuck message whole and closes, and the loop, seeing the close, closes the
// socket. The thread, started again, looks at the message before the owner closes the link: the
// socket's count shows it has left, so it is not printed as well, although the socket is closed.
TEST_F(IPCSocketTest, AMessageTheHostReadBeforeItClosedIsNotPrintedByAThreadThatLooksAfterTheClose) {
  Connect();
  OutputCapture output;
  GiveUpOnAStuckMessage();
  host.SetReading(true);
  ASSERT_TRUE(PumpUntilHostHas(1));
  host.CloseConnection();
  ASSERT_TRUE(PumpUntil([this] { return !link->isConnected(); }));
  EXPECT_FALSE(link->Write("Next"));
  ASSERT_TRUE(PumpUntil([&] { return link->written.size() == 2; }));
  link->Close();
  EXPECT_EQ(link->written, (std::vector<bool>{true, false}));
  EXPECT_EQ(output.Lines(), std::vector<std::string>{"Next"});
  EXPECT_EQ(host.Messages(), std::vector<std::string>{kStuck});
}

// A host that reads a large message slowly, for far longer in all than the thread waits for a host that
// takes nothing, is waited for: the limit counts from the host's last take.
TEST_F(IPCSocketTest, AHostThatReadsSlowlyIsWaitedForHoweverLongTheMessageTakes) {
  Connect();
  host.SetReading(false);
  // 4 KiB every 20 ms: the message takes some 8 s.
  const std::string large(1536 * 1024, 'r');
  constexpr size_t kPieceBytes = 4096;
  constexpr auto kPace = std::chrono::milliseconds(20);
  EXPECT_TRUE(link->Write(large));
  auto nextRead = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() >= nextRead) {
          host.ReadAtMost(kPieceBytes);
          nextRead = std::chrono::steady_clock::now() + kPace;
        }
        return !host.Messages().empty() || !errors.empty();
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_EQ(host.Messages(), std::vector<std::string>{large});
  ASSERT_TRUE(PumpUntil([&] { return link->written.size() == 1; }));
  EXPECT_EQ(link->written, std::vector<bool>{true});
}

// The first reply is too large for the socket to take while the host reads nothing, so it stays at the
// head and none of those behind it leaves: exactly 10 000 wait when the last one is accepted.
TEST_F(IPCSocketTest, RepliesPilingUpFasterThanTheHostTakesThemAreBounded) {
  Connect();
  host.SetReading(false);
  EXPECT_TRUE(link->Write(kStuck));
  for (int reply = 2; reply <= 10000; ++reply) {
    ASSERT_TRUE(link->Write("Help")) << "reply " << reply;
  }
  EXPECT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_FALSE(link->Write("Help"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, ENOBUFS);
  EXPECT_EQ(errors[0].message, "The host has not kept up: 10001 replies are waiting to be sent");
  EXPECT_TRUE(link->WriteThread().IsActive());
}

// The host goes while a large message is half sent: an error, not a signal, and the message, which
// never reached the host whole, is printed once the owner gives the link up, as the instrument does.
TEST_F(IPCSocketTest, AHostThatClosesDuringAWriteIsAnErrorAndTheCutOffMessageIsPrintedOnce) {
  Connect();
  OutputCapture output;
  link->Error.Attach([this](PWIPCSocket&, int64_t code, const std::string& message) {
    errors.push_back({code, message});
    link->Close();
  });
  const std::string large(8 * 1024 * 1024, 'z');
  EXPECT_TRUE(link->Write(large));
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return host.BytesReceived() >= 64 * 1024;
  }));
  host.CloseConnection();
  ASSERT_TRUE(PumpUntil([this] { return !errors.empty() && !link->isConnected(); }));
  ASSERT_TRUE(PumpUntil([this] { return link->WriteThread().CurrentState() == Thread::State::Ended; }));
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(output.Lines(), std::vector<std::string>{large});
}

TEST_F(IPCSocketTest, ReleasingTheLinkWhileItsThreadRunsIsSafe) {
  Connect();
  EXPECT_TRUE(link->Write("One"));
  EXPECT_TRUE(link->Write("Two"));
  EXPECT_TRUE(link->Write("Three"));
  link.reset();
  ASSERT_TRUE(PumpUntil([this] {
    host.Poll();
    return host.PeerClosed();
  }));
  // Whatever had left before the release arrived whole and in order.
  const std::vector<std::string> all = {"One", "Two", "Three"};
  ASSERT_LE(host.Messages().size(), all.size());
  EXPECT_EQ(host.Messages(),
            std::vector<std::string>(all.begin(),
                                     all.begin() + static_cast<std::ptrdiff_t>(host.Messages().size())));
  EXPECT_EQ(host.Unframed(), "");
}

}  // namespace
