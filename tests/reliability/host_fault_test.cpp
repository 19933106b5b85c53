// Faults of the host and of what the helper finds at the socket path, and hosts that read slowly or are
// done sending. A fault leaves the helper on standard input and output, where "Quit" still ends it with
// status 0, and replies that did not reach the host are printed there, in order, before any later
// reply; a host that goes on reading gets every reply on the socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected_replies.h"
#include "session.h"

namespace e2e {
namespace {

constexpr const char* kNextCommand = "Delay 29999";
constexpr const char* kNextReply = "Delay 29999";
constexpr const char* kFileText = "not a socket\n";

// Console mode: the helper answers on standard input. Before the answer it may have printed replies
// that were on their way when the link went: the timer's first scan and the rest of a help listing.
void ExpectConsoleModeAndQuit(HelperProcess& helper) {
  ConsoleChannel console(helper);
  Replies mayComeFirst = NoCableScan();
  for (const std::string& line : HelpListing()) {
    mayComeFirst.push_back(line);
  }
  const std::set<std::string> allowed(mayComeFirst.begin(), mayComeFirst.end());
  console.SendCommand(kNextCommand);
  std::optional<std::string> reply;
  while ((reply = console.NextReply()) && allowed.count(*reply) > 0) {
  }
  EXPECT_EQ(reply, kNextReply) << "console mode did not begin";
  console.SendCommand("Quit");
  EXPECT_EQ(console.NextReply(), "Quit");
  helper.ExpectExitStatusZero();
}

HelperProcess StartHelper(const test_support::PrivateFolder& folder) {
  HelperOptions options;
  options.temporaryFolder = folder.Path();
  options.simScenario = scenario::kNoCable;
  return HelperProcess(options);
}

struct HostFault {
  const char* name;
  // Prepares the socket path before the helper starts; a host listening there is made after it.
  std::function<void(const std::string& path)> prepare;
  // Plays the host once the helper runs; without it no host listens.
  std::function<void(TestHost& host)> host;
};

std::ostream& operator<<(std::ostream& out, const HostFault& fault) {
  return out << fault.name;
}

const HostFault kHostFaults[] = {
    {"NoHostListening", nullptr, nullptr},
    {"PathIsARegularFile", [](const std::string& path) { std::ofstream(path) << kFileText; }, nullptr},
    {"PathIsADirectory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, nullptr},
    {"HostClosesAfterConnect", nullptr,
     [](TestHost& host) {
       ASSERT_TRUE(host.Accept());
       ASSERT_EQ(host.NextMessage(), "Connect");
       host.CloseConnection();
     }},
    {"HostClosesInTheMiddleOfAListing", nullptr,
     [](TestHost& host) {
       ASSERT_TRUE(host.Accept());
       ASSERT_EQ(host.NextMessage(), "Connect");
       ASSERT_EQ(HostChannel(host).NextScan(), NoCableScan());
       host.Send("Help");
       // Five more help messages are queued or on their way when the host goes.
       ASSERT_EQ(host.NextMessage(), HelpListing().front());
       host.CloseConnection();
     }},
};

class HostFaultTest : public ::testing::TestWithParam<HostFault> {};

TEST_P(HostFaultTest, EndsInConsoleModeAndQuitStillEndsWithStatusZero) {
  const HostFault& fault = GetParam();
  test_support::PrivateFolder folder;
  const std::string path = folder.ItemPath(std::string(kSocketName));
  if (fault.prepare) {
    fault.prepare(path);
  }
  std::optional<TestHost> host;
  if (fault.host) {
    host.emplace(folder.Path());
  }
  HelperProcess helper = StartHelper(folder);
  if (fault.host) {
    fault.host(*host);
    host->StopListening();
  }
  ExpectConsoleModeAndQuit(helper);

  if (fault.prepare) {
    // The helper leaves what it found alone.
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << "the helper removed " << path;
    if (S_ISREG(info.st_mode)) {
      std::ifstream file(path);
      std::stringstream text;
      text << file.rdbuf();
      EXPECT_EQ(text.str(), kFileText);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultTest, ::testing::ValuesIn(kHostFaults),
                         [](const auto& row) { return std::string(row.param.name); });

// A listener of another user at the path: the connection is made, but the helper refuses the peer
// before it sends anything, and goes on in console mode. Only root can make such a listener.
TEST(HostFault, AListenerOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to listen under another user id";
  }
  test_support::PrivateFolder folder;
  ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
  const std::string path = folder.ItemPath(std::string(kSocketName));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t listener = fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {
    // Only async-signal-safe calls: the test runner has threads. Listens as nobody, takes the one
    // connection and reports how many bytes came on it before it closed (255: no connection).
    close(report[0]);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    unsigned char count = 255;
    if (setgid(65534) == 0 && setuid(65534) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
      count = 254;  // listening
      if (write(report[1], &count, 1) != 1) {
        _exit(1);
      }
      pollfd waiting{fd, POLLIN, 0};
      const int connection = poll(&waiting, 1, 20000) == 1 ? accept(fd, nullptr, nullptr) : -1;
      count = 255;
      if (connection >= 0) {
        count = 0;
        char chunk[64];
        pollfd readable{connection, POLLIN, 0};
        ssize_t got = 0;
        while (poll(&readable, 1, 20000) == 1 && (got = read(connection, chunk, sizeof chunk)) > 0) {
          count = static_cast<unsigned char>(count + got > 250 ? 250 : count + got);
        }
      }
    }
    _exit(write(report[1], &count, 1) == 1 ? 0 : 1);
  }
  close(report[1]);
  unsigned char state = 0;
  ASSERT_EQ(read(report[0], &state, 1), 1);
  ASSERT_EQ(state, 254) << "the other user could not listen";

  HelperProcess helper = StartHelper(folder);
  unsigned char received = 255;
  EXPECT_EQ(read(report[0], &received, 1), 1);
  EXPECT_EQ(received, 0) << "the helper connected, and should have sent nothing before refusing";
  close(report[0]);
  waitpid(listener, nullptr, 0);
  ExpectConsoleModeAndQuit(helper);
}

// Every message the host had not read when the helper gave it up.
Replies ReadToTheEnd(TestHost& host) {
  Replies received;
  while (std::optional<std::string> message = host.NextMessage()) {
    received.push_back(*message);
  }
  EXPECT_TRUE(host.PeerClosed());
  return received;
}

// More "Delay" commands than the connection holds replies while the host reads nothing (some 280).
constexpr int kMoreThanTheConnectionHolds = 400;

// How long nothing more arrives before a host that reads nothing takes the connection to be full: many
// times the write thread's pace of one message every 25 ms.
constexpr std::chrono::milliseconds kFullConnectionQuiet{500};

// A host that fills its connection, with "Quit" behind its commands, and then reads nothing: the helper
// waits for it 2 s from the last time it took a reply, then prints what it did not take and ends. The
// bounds are loose, so that a busy machine cannot fail the helper, yet apart from ending at once and
// from waiting the 5 s after which the link gives up by itself. The host's frames and the printed lines
// hold every reply once, in order, "Quit" included.
TEST(HostFault, AHostThatStopsReadingAfterQuitIsWaitedForTwoSecondsFromItsLastTake) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  Replies expected = DelayCommands(kMoreThanTheConnectionHolds);
  session.Host().SendRaw(Frames(expected) + Frame("Quit"));

  // What the helper sends lands unread at the host at once, so the host's last take is the last growth
  // of its unread count.
  size_t unread = 0;
  auto lastTake = std::chrono::steady_clock::now();
  std::optional<ExitStatus> status;
  while (!(status = session.Helper().WaitForExit(std::chrono::milliseconds(5)))) {
    if (const size_t now = session.Host().UnreadBytes(); now != unread) {
      unread = now;
      lastTake = std::chrono::steady_clock::now();
    }
    ASSERT_LT(std::chrono::steady_clock::now() - lastTake, kPatience) << "the helper did not end";
  }
  const auto waited = std::chrono::steady_clock::now() - lastTake;
  EXPECT_GE(waited, std::chrono::seconds(1)) << "the helper did not wait for the host";
  EXPECT_LE(waited, std::chrono::seconds(4)) << "the helper waited too long for the host";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  ASSERT_GT(unread, 0U);

  Replies received = ReadToTheEnd(session.Host());
  ASSERT_LT(received.size(), expected.size()) << "the connection did not fill";
  while (std::optional<std::string> line = session.Helper().NextOutputLine()) {
    received.push_back(*line);
  }
  expected.push_back("Quit");
  EXPECT_EQ(received, expected);
}

// A host that falls behind until its connection is full, then reads steadily but more slowly than the
// link sends, one reply at a time, is never given up on, however long its backlog takes: with "Quit"
// behind its commands, and with "Quit" sent once every reply has come.
struct SlowReader {
  const char* name;
  bool quitAmongTheCommands;
};

void PrintTo(const SlowReader& row, std::ostream* out) {
  *out << row.name;
}

class SlowReaderTest : public ::testing::TestWithParam<SlowReader> {};

TEST_P(SlowReaderTest, GetsEveryReplyOnTheSocketAndNoneIsPrinted) {
  // About 30 replies a second, against the link's nearly 40.
  constexpr int kPauseBetweenRepliesMs = 33;
  constexpr size_t kPieceBytes = 8;
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  const Replies expected = DelayCommands(kMoreThanTheConnectionHolds);
  session.Host().SendRaw(Frames(expected) + (GetParam().quitAmongTheCommands ? Frame("Quit") : ""));
  ASSERT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(kFullConnectionQuiet));

  session.Host().ReadInPiecesOf(kPieceBytes);
  Replies received;
  while (received.size() < expected.size()) {
    std::optional<std::string> message = session.Host().NextMessage();
    ASSERT_TRUE(message) << "the link was given up after " << received.size() << " replies";
    received.push_back(*message);
    poll(nullptr, 0, kPauseBetweenRepliesMs);
  }
  EXPECT_EQ(received, expected);
  if (!GetParam().quitAmongTheCommands) {
    session.Host().Send("Quit");
  }
  EXPECT_EQ(session.Host().NextMessage(), "Quit");
  session.Helper().ExpectExitStatusZero();
  EXPECT_EQ(session.Helper().NextOutputLine(), std::nullopt) << "a reply was printed";
}

INSTANTIATE_TEST_SUITE_P(Quit, SlowReaderTest,
                         ::testing::Values(SlowReader{"AmongTheCommands", true},
                                           SlowReader{"AfterEveryReply", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Once the link is given up: `received` (what the host got), followed by the lines printed on standard
// output, is `expected`, each reply exactly once and in order.
void ExpectTheRestPrintedInOrder(Session& session, Replies received, const Replies& expected) {
  ASSERT_LE(received.size(), expected.size());
  for (size_t printed = received.size(); printed < expected.size(); ++printed) {
    std::optional<std::string> line = session.Helper().NextOutputLine();
    ASSERT_TRUE(line) << "only " << printed << " of " << expected.size() << " replies came";
    received.push_back(*line);
  }
  EXPECT_EQ(received, expected);
}

// As above; then a typed command is answered next, with nothing printed before it, and "Quit" ends
// the helper.
void ExpectTheRestPrintedInOrderThenConsoleMode(Session& session, Replies received, const Replies& expected) {
  ExpectTheRestPrintedInOrder(session, std::move(received), expected);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  session.Console().SendCommand("Delay 777");
  EXPECT_EQ(session.Console().NextReply(), "Delay 777");
  session.Console().SendCommand("Quit");
  EXPECT_EQ(session.Console().NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

// A host that takes nothing for longer than the link waits: the link is given up, every reply still
// queued is printed at once, in order, and a typed command is answered after them.
TEST(HostFault, RepliesQueuedWhenTheLinkIsGivenUpArePrintedInOrderBeforeLaterOnes) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  // Far more than the connection holds while nobody reads it.
  const Replies commands = DelayCommands(1200);
  session.Host().SendRaw(Frames(commands));
  // Nothing is read until the helper prints: it waits 5 s for a message to leave, after the
  // connection has filled at the write thread's pace.
  std::optional<std::string> firstPrinted = session.Helper().NextOutputLine(std::chrono::seconds(120));
  ASSERT_TRUE(firstPrinted) << "the link was not given up";

  Replies received = ReadToTheEnd(session.Host());
  ASSERT_LT(received.size(), commands.size());
  received.push_back(*firstPrinted);
  ExpectTheRestPrintedInOrderThenConsoleMode(session, received, commands);
}

// The host reads nothing until the connection is full, with a message stuck half sent; then it reads
// its backlog, waits for the next whole message and closes at once. That message was finished by the
// socket on the main thread, which then sees the close before the write thread looks again: it has
// reached the host, and is not printed as well.
TEST(HostFault, AMessageThatReachedAHostThatClosedAtOnceIsNotPrintedAsWell) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  const Replies commands = DelayCommands(kMoreThanTheConnectionHolds);
  session.Host().SendRaw(Frames(commands));
  ASSERT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(kFullConnectionQuiet));

  Replies received = session.Host().ArrivedMessages();
  std::optional<std::string> next = session.Host().NextMessage();
  ASSERT_TRUE(next);
  received.push_back(*next);
  session.Host().CloseConnection();
  for (const std::string& message : session.Host().ArrivedMessages()) {
    received.push_back(message);
  }
  ExpectTheRestPrintedInOrderThenConsoleMode(session, received, commands);
}

// The write thread gives up on a stuck message while a scan holds the main thread, so the error waits
// until the scan's replies have started the thread again; the host is reading again by then. The stuck
// message reaches the host once or is printed once: it is never written a second time.
TEST(HostFault, AMessageTheWriteThreadGaveUpOnIsNotWrittenAgainWhenAScanStartsItAnew) {
  // The second scan's first driver call takes 8 s, more than the write thread's 5 s wait.
  Session session(std::string(scenario::kSteady) + " stall=FT_CreateDeviceInfoList:3:8000");
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), ChangedScan("45.6 -10.1"));
  const Replies commands = DelayCommands(kMoreThanTheConnectionHolds);
  session.Host().SendRaw(Frames(commands));
  ASSERT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(kFullConnectionQuiet));
  const size_t threads = session.Helper().ThreadCount();
  session.Host().Send("ScanData");
  // The write thread is the one that ends: it has given up waiting.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (session.Helper().ThreadCount() >= threads) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write thread did not give up";
    poll(nullptr, 0, 1);
  }

  Replies received = ReadToTheEnd(session.Host());
  Replies expected = commands;
  for (const std::string& reply : UnchangedScan()) {
    expected.push_back(reply);
  }
  ExpectTheRestPrintedInOrderThenConsoleMode(session, received, expected);
}

// A host that shuts its sending side once "Quit" is on its way is done sending, not gone: reading to the
// end of the stream, it gets every reply on the socket and nothing is printed. Right after its commands,
// the helper finds them and the end of the stream in one read; after the host has let its connection
// fill, the helper still holds replies of its own, which leave only after that end.
struct DoneSendingAfterQuit {
  const char* name;
  Replies commands;  // "Quit" follows them
  Replies replies;   // to `commands`, in order
  bool fillTheConnectionFirst;
};

void PrintTo(const DoneSendingAfterQuit& row, std::ostream* out) {
  *out << row.name;
}

std::vector<DoneSendingAfterQuit> DoneSendingAfterQuitRows() {
  Replies listing = {"Delay 100000"};
  for (const std::string& line : HelpListing()) {
    listing.push_back(line);
  }
  const Replies delays = DelayCommands(kMoreThanTheConnectionHolds);
  return {
      {"RightAfterItsCommands", {"Delay 100000", "Help"}, listing, false},
      {"WithAFullConnection", delays, delays, true},
  };
}

class DoneSendingAfterQuitTest : public ::testing::TestWithParam<DoneSendingAfterQuit> {};

TEST_P(DoneSendingAfterQuitTest, GetsEveryReplyOnTheSocketAndNoneIsPrinted) {
  const DoneSendingAfterQuit& row = GetParam();
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  session.Host().SendRaw(Frames(row.commands) + Frame("Quit"));
  if (row.fillTheConnectionFirst) {
    ASSERT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(kFullConnectionQuiet));
    ASSERT_LT(session.Host().UnreadBytes(), Frames(row.replies).size()) << "the connection did not fill";
  }
  session.Host().ShutSending();
  Replies received = ReadToTheEnd(session.Host());
  // The pass after each help message may run the "Quit" that came with the "Help", so its reply can come
  // inside the listing: it comes once, and the other replies in order.
  EXPECT_EQ(std::erase(received, "Quit"), 1U) << "the reply to Quit did not come once";
  EXPECT_EQ(received, row.replies);
  session.Helper().ExpectExitStatusZero();
  EXPECT_EQ(session.Helper().NextOutputLine(), std::nullopt) << "a reply was printed";
}

INSTANTIATE_TEST_SUITE_P(Shut, DoneSendingAfterQuitTest, ::testing::ValuesIn(DoneSendingAfterQuitRows()),
                         [](const auto& row) { return std::string(row.param.name); });

// A host that shuts its sending side, takes some replies and then hangs up: the link serves it until the
// hang-up, and console mode follows with every reply once, on the socket or printed. It hangs up with
// replies still on their way, or once every reply has come, when the helper has nothing to send and its
// socket waits for nothing but the hang-up.
struct HangUpAfterDoneSending {
  const char* name;
  int commands;
};

void PrintTo(const HangUpAfterDoneSending& row, std::ostream* out) {
  *out << row.name;
}

// With the link's pause after every message, these take it over 200 ms after the host has shut its
// side, several times the main loop's period: a link given up at the end of the stream cannot send them
// all before it notices.
constexpr int kTakenBeforeTheHangUp = 10;

class HangUpAfterDoneSendingTest : public ::testing::TestWithParam<HangUpAfterDoneSending> {};

TEST_P(HangUpAfterDoneSendingTest, ConsoleModeFollowsWithEveryReplyOnce) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  const Replies commands = DelayCommands(GetParam().commands);
  session.Host().SendRaw(Frames(commands));
  session.Host().ShutSending();
  const auto taken = static_cast<size_t>(kTakenBeforeTheHangUp);
  Replies received = session.Socket().NextReplies(taken);
  ASSERT_EQ(received.size(), taken) << "the link was given up once the host was done sending";
  session.Host().CloseConnection();
  for (const std::string& message : session.Host().ArrivedMessages()) {
    received.push_back(message);
  }
  ExpectTheRestPrintedInOrderThenConsoleMode(session, received, commands);
}

INSTANTIATE_TEST_SUITE_P(HangUp, HangUpAfterDoneSendingTest,
                         ::testing::Values(HangUpAfterDoneSending{"WithRepliesOnTheirWay", 40},
                                           HangUpAfterDoneSending{"OnceEveryReplyHasCome",
                                                                  kTakenBeforeTheHangUp}),
                         [](const auto& row) { return std::string(row.param.name); });

// A host that reads what comes, then sends "Quit" and closes at once while replies are still on their
// way, as a host ends its helper: its close shows first as a failed send, yet the "Quit" that came
// before it is run, and the helper ends by itself with status 0, nothing typed. The replies that did not
// reach the host are printed once, in order, before "Quit". It closes after taking two replies, or once
// it has let its connection fill; it takes what has arrived before it closes, or closes plainly and
// loses what waited unread in its own receive buffer.
enum class HostClose { TakingWhatArrived, Plainly };

struct QuitAndClose {
  const char* name;
  int commands;
  size_t taken;
  bool fillTheConnectionFirst;
  HostClose close;
};

void PrintTo(const QuitAndClose& row, std::ostream* out) {
  *out << row.name;
}

// Some 40 replies take the link a second: far more than the host needs to take two and close.
constexpr int kManyRepliesOnTheirWay = 40;

// The host's first replies, as it reads them, and what had arrived when it closed, unless it closed
// plainly.
Replies TakeThenClose(Session& session, const Replies& commands, size_t taken, bool fillTheConnectionFirst,
                      HostClose close, std::string_view lastCommand) {
  session.Host().SendRaw(Frames(commands));
  Replies received;
  if (fillTheConnectionFirst) {
    EXPECT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(kFullConnectionQuiet));
  } else {
    received = session.Socket().NextReplies(taken);
    EXPECT_EQ(received.size(), taken);
  }
  if (close == HostClose::Plainly) {
    // Returns as soon as bytes wait unread: a reply for the close to lose.
    EXPECT_TRUE(session.Host().WaitUntilUnreadStopsGrowing(std::chrono::milliseconds(0)));
    session.Host().Send(lastCommand);
    session.Host().CloseAtOnce();
  } else {
    session.Host().Send(lastCommand);
    session.Host().CloseConnection();
  }
  for (const std::string& message : session.Host().ArrivedMessages()) {
    received.push_back(message);
  }
  EXPECT_LT(received.size(), commands.size()) << "no reply was on its way when the host closed";
  return received;
}

// A host that closed plainly lost the replies that waited unread in its receive buffer: the system had
// taken them from the helper, which does not print them. So what it read is a head of `expected`, and
// what the helper printed until it ended is a tail, with no reply in both.
void ExpectAHeadReadAndTheTailPrinted(Session& session, const Replies& received, const Replies& expected) {
  Replies printed;
  while (std::optional<std::string> line = session.Helper().NextOutputLine()) {
    printed.push_back(*line);
  }
  ASSERT_FALSE(printed.empty()) << "not even Quit was printed";
  ASSERT_LE(received.size() + printed.size(), expected.size()) << "a reply came twice";
  EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin()))
      << "read: " << ::testing::PrintToString(received);
  EXPECT_TRUE(std::equal(printed.rbegin(), printed.rend(), expected.rbegin()))
      << "printed: " << ::testing::PrintToString(printed);
}

class QuitAndCloseTest : public ::testing::TestWithParam<QuitAndClose> {};

TEST_P(QuitAndCloseTest, TheQuitIsRunAndTheHelperEndsByItselfWithStatusZero) {
  const QuitAndClose& row = GetParam();
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  Replies expected = DelayCommands(row.commands);
  const Replies received =
      TakeThenClose(session, expected, row.taken, row.fillTheConnectionFirst, row.close, "Quit");
  expected.push_back("Quit");
  if (row.close == HostClose::Plainly) {
    ExpectAHeadReadAndTheTailPrinted(session, received, expected);
  } else {
    ExpectTheRestPrintedInOrder(session, received, expected);
  }
  session.Helper().ExpectExitStatusZero();
  EXPECT_EQ(session.Helper().NextOutputLine(), std::nullopt) << "a reply was printed twice";
}

INSTANTIATE_TEST_SUITE_P(Close, QuitAndCloseTest,
                         ::testing::Values(QuitAndClose{"WithRepliesOnTheirWay", kManyRepliesOnTheirWay, 2,
                                                        false, HostClose::TakingWhatArrived},
                                           QuitAndClose{"WithAFullConnection", kMoreThanTheConnectionHolds, 0,
                                                        true, HostClose::TakingWhatArrived},
                                           QuitAndClose{"PlainlyWithRepliesOnTheirWay",
                                                        kManyRepliesOnTheirWay, 2, false,
                                                        HostClose::Plainly}),
                         [](const auto& row) { return std::string(row.param.name); });

// The same host with another last command: it is answered, on standard output once the link is gone,
// before console mode answers a command typed even before the host closed.
TEST(HostFault, AHostsLastCommandBeforeItClosesIsAnsweredBeforeATypedOne) {
  Session session(scenario::kNoCable);
  ASSERT_TRUE(session.AcceptGreeting());
  ASSERT_EQ(session.Socket().NextScan(), NoCableScan());
  // Waiting on standard input when console mode begins.
  session.Console().SendCommand("Delay 555");
  Replies expected = DelayCommands(kManyRepliesOnTheirWay);
  const Replies received =
      TakeThenClose(session, expected, 2, false, HostClose::TakingWhatArrived, "Delay 777");
  expected.push_back("Delay 777");
  expected.push_back("Delay 555");
  ExpectTheRestPrintedInOrder(session, received, expected);
  session.Console().SendCommand("Quit");
  EXPECT_EQ(session.Console().NextReply(), "Quit");
  session.Helper().ExpectExitStatusZero();
}

}  // namespace
}  // namespace e2e
