// The framed link to the host application: a client on the host's local stream socket in the
// temporary folder. Every message, in both directions, is UTF-8 text followed by the delimiter
// "<**PWBL**>". Incoming frames are raised one by one as NewMessage; outgoing messages are queued
// by Write and sent by the link's write thread, so that no caller ever waits for the host.
//
// Made and used on the main thread; its events are raised there. The write thread touches only the
// shared state below, never the link itself, because the link may be released while that thread
// still sleeps in one of its pauses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dictionary.h"
#include "framework/event.h"
#include "framework/local_stream_socket.h"
#include "framework/thread.h"
#include "framework/weakable.h"
#include "instrument/outbox.h"

// The plug-in pack's Windows named pipe; on this platform the link only declares a field of it.
class WindowsPipeMBS;

class PWIPCSocket : public Weakable<PWIPCSocket> {
 public:
  static constexpr std::string_view kDelimiter = "<**PWBL**>";
  // The longest message: buffered input that holds no delimiter and is too long to become one is
  // dropped, so that no host can make us grow without bound.
  static constexpr size_t kMaximumPendingInputBytes = 1024 * 1024;
  static_assert(LocalStreamSocket::kMaximumBufferedInputBytes > kMaximumPendingInputBytes,
                "the socket must go on reading past the link's limit, or the link would never see it");
  // How long the write thread waits for the system to take anything more of the message it sends
  // before it gives up. The system makes room only as the host reads whole messages, so a host that
  // takes at least one whole reply within this time is waited for, however long its backlog.
  static constexpr int64_t kDrainTimeoutMs = 5000;
  static constexpr int64_t kDrainPollMs = 5;
  static constexpr int64_t kPauseAfterMessageMs = 25;
  // The most replies that may wait for the host. The link sends fewer than 40 a second, so a host
  // whose commands make replies faster than that, while it goes on reading, would otherwise make the
  // queue grow without bound; past this the link reports Error, as for a host that stops reading.
  static constexpr size_t kMaximumQueuedMessages = 10000;

  // Points the socket at `socketName` in the temporary folder and defers the connect to a later pass,
  // so that the owner can attach its handlers first.
  PWIPCSocket(std::string socketName, int64_t bufferSize);
  virtual ~PWIPCSocket();
  PWIPCSocket(const PWIPCSocket&) = delete;
  PWIPCSocket& operator=(const PWIPCSocket&) = delete;

  const std::string& SocketName() const { return mSocketName; }
  bool isConnected() const;

  // Queues `message` and makes sure the write thread runs; returns whether the socket is connected
  // now (not whether the message has left). A failure is reported through Error and yields false.
  virtual bool Write(const std::string& message);
  // Closes the socket and prints every queued message that has not left, in order, at once, so that
  // the replies made after the link is given up, which are printed directly, cannot overtake them.
  virtual void Close();
  // True while messages wait in the queue to be sent.
  bool HasQueuedMessages() const;
  // Messages that have left for the host or have been printed so far: it grows while the host takes
  // what is queued.
  uint64_t MessagesDone() const;

  int64_t BufferSize = 32768;

  Event<void(PWIPCSocket&)> Connected;
  Event<void(PWIPCSocket&, int64_t code, const std::string& message)> Error;
  Event<void(PWIPCSocket&, const std::string& message)> NewMessage;

 protected:
  virtual void DelayedConnect();
  virtual void WriteThreadUpdate(Thread& thread, const std::vector<Dictionary>& updates);
  Thread& WriteThread();

 public:
  // Nothing in the program listens; the link is always the client.
  virtual void Listen();

 private:
  // What the write thread shares with the link: the socket and the outgoing queue, behind one mutex.
  // Each step below is one step under that mutex, so that the write thread and Close never handle
  // the same message twice or lose one between them. The link's destructor takes the socket out, so
  // that it is always destroyed on the main thread, and empties the queue, so that a thread still
  // running ends at its next test.
  //
  // Lock order: this mutex first, then the socket's own and the console's output lock, since the
  // steps below write to the socket and print while they hold it. Neither of those is ever held while
  // this one is taken.
  struct Shared {
    // What has become of the head.
    enum class Outcome { Waiting, Sent, Printed };

    // Appends at the tail; returns how many messages are queued then.
    size_t Append(const std::string& message);
    // nullopt when the queue is empty. When the socket is connected, writes the head and its
    // delimiter in one piece, and the head stays queued until it has left (Waiting); otherwise
    // prints the head and removes it (Printed). A head written by an earlier run, which gave up
    // waiting for it, is never written again: it is only waited for.
    std::optional<Outcome> SendOrPrintHead();
    // For a written head: offers what is left of it to the socket again; Sent once it has left, and
    // removed then; Printed, and removed, when the socket has closed before it had left, since it
    // never will; Waiting until one or the other. Sent as well when no written head waits any more
    // (Close has printed it, or the link has gone).
    Outcome SettleHead();
    // The socket's count of bytes the system has taken, which grows as the host reads.
    uint64_t BytesSent();
    bool IsEmpty();
    // Closes the socket; then prints what has not left, a head cut off by the close included, and
    // empties the queue.
    void CloseAndPrintRest();

    std::mutex mutex;
    std::unique_ptr<LocalStreamSocket> macSocket;
    Outbox MessageStack;
  };

  static void ThreadedWrite(Thread& thread, Shared& shared);

  void MacSocketConnectHandler(LocalStreamSocket& socket);
  void MacSocketDataAvailableHandler(LocalStreamSocket& socket);
  void MacSocketErrorHandler(LocalStreamSocket& socket, const RuntimeError& err);

  void WinSocketConnectHandler(WindowsPipeMBS& pipe);
  void WinSocketDataAvailableHandler(WindowsPipeMBS& pipe, int64_t, int64_t);
  void WinSocketErrorHandler(WindowsPipeMBS& pipe);

  std::shared_ptr<Shared> mShared = std::make_shared<Shared>();
  std::string mSocketName;
  std::shared_ptr<WindowsPipeMBS> WinSocket;
  std::unique_ptr<Thread> mWriteThread;
  // Set while the receive loop runs, so that a nested pass inside a NewMessage handler cannot start a
  // second loop over the same buffered bytes.
  bool mReceiving = false;
  // Set once the socket has reported a failure, which ends its connection for good. A write-thread
  // error that reaches the main thread after that is the same end seen from the thread's side (its own
  // failed send, which the socket reports first, or a write that met the socket closed under it), and
  // raises no second Error.
  bool mSocketFailed = false;
};
