#include "framework/local_stream_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pass_until.h"
#include "support/private_folder.h"

namespace {

// A folder of its own for each test's socket file.
class SocketFolder : public test_support::PrivateFolder {
 public:
  std::string Item() const { return ItemPath("PigmentwardenRHT"); }
};

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// A host made with the plain system calls, so that the socket is proved against something it did
// not build itself.
class RawListener {
 public:
  explicit RawListener(const std::string& path) : mFd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    const sockaddr_un address = Address(path);
    EXPECT_EQ(bind(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(mFd, 4), 0);
  }
  ~RawListener() {
    CloseListener();
    if (mPeer >= 0) {
      close(mPeer);
    }
  }
  // Waits (with a watchdog) for the client and accepts it.
  bool Accept() {
    pollfd ready{mFd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) {
      return false;
    }
    mPeer = accept(mFd, nullptr, nullptr);
    return mPeer >= 0;
  }
  void CloseListener() {
    if (mFd >= 0) {
      close(mFd);
      mFd = -1;
    }
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(mPeer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads until `count` bytes have come, with a watchdog.
  std::string Receive(size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd ready{mPeer, POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1) {
        break;
      }
      char chunk[4096];
      const ssize_t got = recv(mPeer, chunk, sizeof chunk, 0);
      if (got <= 0) {
        break;
      }
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
  }
  void ClosePeer() {
    close(mPeer);
    mPeer = -1;
  }
  // "Done sending": the peer still reads.
  void ShutSending() { ASSERT_EQ(shutdown(mPeer, SHUT_WR), 0); }

 private:
  int mFd;
  int mPeer = -1;
};

// Records the events of one socket.
struct Recorder {
  explicit Recorder(LocalStreamSocket& socket) {
    socket.Connected.Attach([this](LocalStreamSocket& s) {
      connected = true;
      connectedWhileFlagSet = s.IsConnected();
    });
    socket.DataAvailable.Attach([this](LocalStreamSocket&) { ++dataEvents; });
    socket.Error.Attach([this](LocalStreamSocket&, const RuntimeError& e) { error = e; });
  }
  bool connected = false;
  bool connectedWhileFlagSet = false;
  int dataEvents = 0;
  std::optional<RuntimeError> error;
};

// A socket connected to a host made with the plain system calls, for the tests of a live connection.
class ConnectedSocketTest : public testing::Test {
 protected:
  // Handlers the test attaches before this see the connection's first events.
  void ConnectToHost() {
    socket.SetPath(folder.Item());
    socket.Connect();
    ASSERT_TRUE(host.Accept());
    ASSERT_TRUE(PassUntil([&] { return events.connected; }));
  }

  SocketFolder folder;
  RawListener host{folder.Item()};
  LocalStreamSocket socket;
  Recorder events{socket};
};

TEST(LocalStreamSocket, ConnectsExchangesBytesAndLooksAhead) {
  SocketFolder folder;
  RawListener host(folder.Item());
  LocalStreamSocket socket;
  Recorder events(socket);
  socket.SetPath(folder.Item());
  EXPECT_EQ(socket.Path(), folder.Item());
  socket.Connect();
  EXPECT_FALSE(events.connected) << "the outcome must come in a later pass";
  EXPECT_FALSE(socket.IsConnected());
  ASSERT_TRUE(PassUntil([&] { return events.connected || events.error; }));
  ASSERT_FALSE(events.error) << events.error->Message();
  EXPECT_TRUE(events.connectedWhileFlagSet);
  ASSERT_TRUE(host.Accept());

  host.Send("Help<**PWBL**>Qu");
  ASSERT_TRUE(PassUntil([&] { return socket.Lookahead().size() == 16; }));
  EXPECT_GE(events.dataEvents, 1);
  EXPECT_EQ(socket.Lookahead(), "Help<**PWBL**>Qu");
  EXPECT_EQ(socket.Read(14), "Help<**PWBL**>");
  EXPECT_EQ(socket.Lookahead(), "Qu");
  EXPECT_EQ(socket.Read(100), "Qu");
  EXPECT_EQ(socket.Read(1), "");

  socket.Write("Connect<**PWBL**>");
  socket.Flush();
  EXPECT_EQ(socket.BytesLeftToSend(), 0U);
  EXPECT_EQ(host.Receive(17), "Connect<**PWBL**>");

  socket.Close();
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_THROW(socket.Write("x"), RuntimeError);
}

TEST(LocalStreamSocket, SmallReadsOffALargeInputGiveEveryByteOnceInOrder) {
  SocketFolder folder;
  RawListener host(folder.Item());
  LocalStreamSocket socket;
  Recorder events(socket);
  socket.SetPath(folder.Item());
  socket.Connect();
  ASSERT_TRUE(PassUntil([&] { return events.connected || events.error; }));
  ASSERT_TRUE(host.Accept());

  // Pieces of changing sizes, with the look ahead checked between them, across the points where the
  // consumed bytes are given back.
  std::string sent;
  for (size_t i = 0; i < 100000; ++i) {
    sent += static_cast<char>('a' + i % 23);
  }
  host.Send(sent);
  ASSERT_TRUE(PassUntil([&] { return socket.Lookahead().size() == sent.size(); }));
  size_t consumed = 0;
  for (size_t piece = 1; consumed < sent.size(); piece = piece % 17 + 1) {
    const std::string bytes = socket.Read(piece);
    ASSERT_EQ(bytes, sent.substr(consumed, piece)) << "at byte " << consumed;
    consumed += bytes.size();
    if (consumed % 997 < piece) {
      ASSERT_EQ(socket.Lookahead(), sent.substr(consumed)) << "at byte " << consumed;
    }
  }
  EXPECT_EQ(socket.Lookahead(), "");
  EXPECT_EQ(socket.Read(1), "");
}

TEST(LocalStreamSocket, FailedConnectsArriveAsErrorEvents) {
  SocketFolder folder;
  struct Case {
    const char* what;
    bool makeStalePath;
    int errorNumber;
  };
  const Case cases[] = {{"no listener on the path", true, ECONNREFUSED}, {"no such path", false, ENOENT}};
  for (const Case& c : cases) {
    std::optional<RawListener> stale;
    if (c.makeStalePath) {
      // A socket file whose listener has gone, as a host that crashed leaves it.
      stale.emplace(folder.Item());
      stale->CloseListener();
    }
    LocalStreamSocket socket;
    Recorder events(socket);
    socket.SetPath(folder.Item());
    socket.Connect();
    EXPECT_FALSE(events.error) << c.what << ": the outcome must come in a later pass";
    ASSERT_TRUE(PassUntil([&] { return events.connected || events.error; })) << c.what;
    EXPECT_FALSE(events.connected) << c.what;
    ASSERT_TRUE(events.error) << c.what;
    EXPECT_EQ(events.error->ErrorNumber(), c.errorNumber) << c.what << ": " << events.error->Message();
    EXPECT_NE(events.error->Message().find(folder.Item()), std::string::npos) << events.error->Message();
    EXPECT_FALSE(socket.IsConnected());
    stale.reset();
    unlink(folder.Item().c_str());
  }
}

TEST(LocalStreamSocket, PathTooLongForTheAddressThrows) {
  LocalStreamSocket socket;
  socket.SetPath("/tmp/" + std::string(200, 'x'));
  try {
    socket.Connect();
    FAIL() << "no error raised";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.ErrorNumber(), ENAMETOOLONG);
  }
  EXPECT_FALSE(socket.IsConnected());
}

TEST_F(ConnectedSocketTest, PeerCloseDeliversTheLastDataThenAnError) {
  std::string lastData;
  socket.DataAvailable.Attach([&](LocalStreamSocket& s) { lastData += s.Read(1000); });
  // The owner's usual answer to an error: close the socket from inside the handler.
  socket.Error.Attach([&](LocalStreamSocket& s, const RuntimeError& e) {
    events.error = e;
    s.Close();
  });
  ConnectToHost();
  host.Send("Quit<**PWBL**>");
  host.ClosePeer();
  ASSERT_TRUE(PassUntil([&] { return events.error.has_value(); }));
  EXPECT_EQ(lastData, "Quit<**PWBL**>");
  EXPECT_FALSE(socket.IsConnected());
  EventLoop::Main().Pass(10);
}

TEST_F(ConnectedSocketTest, APeerThatIsDoneSendingIsStillSentToAndOnlyItsCloseIsAnError) {
  std::string received;
  socket.DataAvailable.Attach([&](LocalStreamSocket& s) { received += s.Read(1000); });
  ConnectToHost();
  EXPECT_NE(socket.WatchedEvents() & POLLIN, 0);

  host.Send("Help<**PWBL**>Quit<**PWBL**>");
  host.ShutSending();
  // The end of the stream stays readable for good: a socket that went on asking would spin.
  ASSERT_TRUE(PassUntil([&] { return (socket.WatchedEvents() & POLLIN) == 0 || events.error; }));
  ASSERT_FALSE(events.error) << events.error->Message();
  EXPECT_EQ(received, "Help<**PWBL**>Quit<**PWBL**>");
  EXPECT_TRUE(socket.IsConnected());
  // With nothing to send it asks for nothing at all: writability, raised nearly always, would spin too.
  EXPECT_EQ(socket.WatchedEvents(), 0);
  socket.Write("Quit<**PWBL**>");
  socket.Flush();
  EXPECT_EQ(host.Receive(14), "Quit<**PWBL**>");
  EventLoop::Main().Pass(10);
  EXPECT_EQ(socket.WatchedEvents(), 0);
  EXPECT_FALSE(events.error);

  // Asked for nothing now, the socket still hears the hang-up.
  host.ClosePeer();
  ASSERT_TRUE(PassUntil([&] { return events.error.has_value(); }));
  EXPECT_EQ(events.error->ErrorNumber(), ECONNRESET) << events.error->Message();
  EXPECT_FALSE(socket.IsConnected());
}

// The peer sends a frame and closes while the socket still holds output that it will never take, so
// the close first shows as a failed send: in the loop's own pass, which sends before it reads, or in a
// flush from another thread, as a writer thread makes it, which then posts its own report to the main
// thread. Either way the frame comes first, then the error, and then what the writer posted.
struct SendMeetsTheClose {
  const char* name;
  bool flushFromAnotherThread;
};

void PrintTo(const SendMeetsTheClose& row, std::ostream* out) {
  *out << row.name;
}

class SendMeetsTheCloseTest : public ConnectedSocketTest,
                              public testing::WithParamInterface<SendMeetsTheClose> {};

TEST_P(SendMeetsTheCloseTest, WhatThePeerSentIsRaisedBeforeTheError) {
  const bool fromAnotherThread = GetParam().flushFromAnotherThread;
  std::vector<std::string> log;
  bool writerReported = false;
  socket.DataAvailable.Attach([&](LocalStreamSocket& s) { log.push_back("data " + s.Lookahead()); });
  socket.Error.Attach([&](LocalStreamSocket& s, const RuntimeError& e) {
    log.push_back("error " + std::to_string(e.ErrorNumber()));
    events.error = e;
    s.Close();  // the owner's usual answer
  });
  ConnectToHost();
  // Far more than the connection holds while the peer reads nothing.
  socket.Write(std::string(4 * 1024 * 1024, 'x'));
  ASSERT_GT(socket.BytesLeftToSend(), 0U);
  host.Send("Quit<**PWBL**>");
  host.ClosePeer();
  if (fromAnotherThread) {
    // No pass runs before the writer has posted.
    std::thread writer([&] {
      EXPECT_THROW(socket.Flush(), RuntimeError);
      EventLoop::Main().CallLater([&] {
        log.push_back("the writer's report");
        writerReported = true;
      });
    });
    writer.join();
  }
  ASSERT_TRUE(PassUntil([&] { return events.error && (writerReported || !fromAnotherThread); }));
  std::vector<std::string> expected = {"data Quit<**PWBL**>", "error " + std::to_string(EPIPE)};
  if (fromAnotherThread) {
    expected.push_back("the writer's report");
  }
  EXPECT_EQ(log, expected);
  EventLoop::Main().Pass(10);
  EXPECT_EQ(log.size(), expected.size()) << "an event came after the error";
}

INSTANTIATE_TEST_SUITE_P(Send, SendMeetsTheCloseTest,
                         testing::Values(SendMeetsTheClose{"InTheLoopsOwnPass", false},
                                         SendMeetsTheClose{"InAFlushFromAnotherThread", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ConnectedSocketTest, APeerThatClosesWhileTheInputIsFullIsReadToTheEndThenReported) {
  ConnectToHost();
  // More than the socket buffers before it pauses, and nobody reads: the last of it waits in the
  // system's buffer when the peer closes, and the hang-up that follows must neither spin nor lose it.
  const std::string sent(LocalStreamSocket::kMaximumBufferedInputBytes + 4096, 'x');
  std::thread sender([&] {
    host.Send(sent);
    host.ClosePeer();
  });
  const bool reported = PassUntil([&] { return events.error.has_value(); });
  if (!reported) {
    socket.Close();  // or the sender might wait for ever for room
  }
  sender.join();
  ASSERT_TRUE(reported);
  EXPECT_EQ(events.error->ErrorNumber(), ECONNRESET) << events.error->Message();
  EXPECT_EQ(socket.Lookahead().size(), sent.size());
}

TEST(LocalStreamSocket, AHandlerMayDestroyItsSocketWhileMoreEventsWait) {
  SocketFolder folder;
  RawListener host(folder.Item());
  auto socket = std::make_unique<LocalStreamSocket>();
  bool connected = false;
  std::string data;
  int errorsRaised = 0;
  socket->Connected.Attach([&](LocalStreamSocket&) { connected = true; });
  socket->DataAvailable.Attach([&](LocalStreamSocket& s) {
    data = s.Read(100);
    socket.reset();
  });
  socket->Error.Attach([&](LocalStreamSocket&, const RuntimeError&) { ++errorsRaised; });
  socket->SetPath(folder.Item());
  socket->Connect();
  ASSERT_TRUE(host.Accept());
  ASSERT_TRUE(PassUntil([&] { return connected; }));
  // Both arrive before the next pass, so one readiness brings the data and the peer's close.
  host.Send("Quit<**PWBL**>");
  host.ClosePeer();
  ASSERT_TRUE(PassUntil([&] { return socket == nullptr; }));
  EventLoop::Main().Pass(10);
  EXPECT_EQ(data, "Quit<**PWBL**>");
  EXPECT_EQ(errorsRaised, 0);
}

TEST(LocalStreamSocket, ASocketDestroyedBeforeItsFailedConnectIsReportedHearsNothing) {
  SocketFolder folder;
  int errorsRaised = 0;
  {
    LocalStreamSocket socket;
    socket.Error.Attach([&](LocalStreamSocket&, const RuntimeError&) { ++errorsRaised; });
    socket.SetPath(folder.Item());
    socket.Connect();  // no such path: the failure is reported in a later pass
  }
  EventLoop::Main().Pass(10);
  EXPECT_EQ(errorsRaised, 0);
}

TEST_F(ConnectedSocketTest, WriteToAGonePeerThrowsInsteadOfRaisingSigpipe) {
  // SIGPIPE keeps its default action here, which would end this test process.
  ConnectToHost();
  host.ClosePeer();
  // No pass has seen the close yet, so the socket still believes it is connected.
  ASSERT_TRUE(socket.IsConnected());
  std::optional<RuntimeError> failure;
  // From a worker thread, as the write thread does it.
  std::thread writer([&] {
    try {
      for (int i = 0; i < 100; ++i) {
        socket.Write("ScanData 45.1 21.3<**PWBL**>");
        socket.Flush();
      }
    } catch (const RuntimeError& error) {
      failure = error;
    }
  });
  writer.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->ErrorNumber(), EPIPE) << failure->Message();
  EXPECT_EQ(socket.BytesLeftToSend(), 0U);
  ASSERT_TRUE(PassUntil([&] { return events.error.has_value(); }));
  EXPECT_FALSE(socket.IsConnected());
}

TEST(LocalStreamSocket, ListenerAndClientCarryALargeTransferFromAWorker) {
  SocketFolder folder;
  LocalStreamSocket host;
  Recorder hostEvents(host);
  std::string received;
  const size_t total = 3 * LocalStreamSocket::kMaximumBufferedInputBytes;
  bool holdBack = true;
  size_t largestBuffered = 0;
  host.DataAvailable.Attach([&](LocalStreamSocket& s) {
    largestBuffered = std::max(largestBuffered, s.Lookahead().size());
    if (!holdBack) {
      received += s.Read(SIZE_MAX);
    }
  });
  host.SetPath(folder.Item());
  host.Listen();
  EXPECT_THROW(host.Connect(), RuntimeError);

  LocalStreamSocket client;
  Recorder clientEvents(client);
  client.SetPath(folder.Item());
  client.Connect();
  ASSERT_TRUE(PassUntil([&] { return hostEvents.connected && clientEvents.connected; }));
  ASSERT_FALSE(hostEvents.error);
  ASSERT_FALSE(clientEvents.error);
  // One peer only: the listening path is gone once it has connected.
  EXPECT_NE(access(folder.Item().c_str(), F_OK), 0);

  std::atomic<bool> drained{false};
  uint64_t lastLeftAt = 0;
  std::thread writer([&] {
    std::string block(64 * 1024, '\0');
    for (size_t sent = 0; sent < total; sent += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((sent + i) % 251);
      }
      lastLeftAt = client.Write(block);
      client.Flush();
    }
    const int64_t deadline = Microseconds() + 20'000'000;
    while (client.BytesLeftToSend() > 0 && client.IsConnected() && Microseconds() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drained = client.BytesLeftToSend() == 0;
  });
  // The host reads nothing for a while: its buffer must stay bounded and nothing may be lost.
  const int64_t holdUntil = Microseconds() + 300'000;
  EXPECT_TRUE(PassUntil([&] { return Microseconds() > holdUntil; }));
  holdBack = false;
  received += host.Read(SIZE_MAX);
  const bool complete = PassUntil([&] { return received.size() >= total; }, 20000);
  writer.join();
  ASSERT_TRUE(complete) << received.size() << " of " << total;
  EXPECT_TRUE(drained);
  EXPECT_LE(largestBuffered, LocalStreamSocket::kMaximumBufferedInputBytes);
  EXPECT_GT(largestBuffered, 0U);
  ASSERT_EQ(received.size(), total);
  for (size_t i = 0; i < total; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(received[i]), (i % 251)) << "at byte " << i;
  }
  // Each write says the count at which it has left; the count is the system's, and outlives the close.
  EXPECT_EQ(lastLeftAt, total);
  EXPECT_EQ(client.BytesSent(), total);
  client.Close();
  EXPECT_EQ(client.BytesSent(), total);
}

TEST(LocalStreamSocket, RefusesAPeerOfAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a listener under another user id";
  }
  SocketFolder folder;
  chmod(folder.Path().c_str(), 0777);
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string path = folder.Item();
  const sockaddr_un address = Address(path);
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    char byte = 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 &&
                    bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    listen(fd, 1) == 0;
    byte = ok ? 1 : 0;
    if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0) {
      _exit(2);
    }
    _exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1) << "the child could not listen as another user";

  LocalStreamSocket socket;
  Recorder events(socket);
  socket.SetPath(path);
  socket.Connect();
  const bool settled = PassUntil([&] { return events.connected || events.error; });
  byte = 0;
  EXPECT_EQ(write(done[1], &byte, 1), 1);
  waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) {
    close(fd);
  }
  ASSERT_TRUE(settled);
  EXPECT_FALSE(events.connected);
  ASSERT_TRUE(events.error);
  EXPECT_EQ(events.error->ErrorNumber(), EACCES);
  EXPECT_NE(events.error->Message().find("65534"), std::string::npos) << events.error->Message();
  EXPECT_FALSE(socket.IsConnected());
}

}  // namespace
