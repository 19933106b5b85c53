// A client (or listening) socket on a Unix-domain stream path. Its events are raised on the main
// thread inside event-loop passes. Every operation is serialised by the socket's own mutex, so a
// worker thread may write, flush and ask for the connected flag while the main thread reads or
// closes. The socket itself is made and destroyed on the main thread; a handler may destroy it. Writing to a
// peer that has gone never raises SIGPIPE: it throws RuntimeError.
//
// A peer that shuts its sending side (shutdown with SHUT_WR, the usual "done sending") has not gone:
// the socket keeps what it received, reads no more and goes on sending. Only a peer that closes, or
// an error, is reported through Error; and however that shows first (a hang-up, a failed read, or a
// failed send on any thread), what the peer sent before it is raised as data before the Error: all of
// it, as the system buffered it, once the peer has gone; while it has not (a send failed to a peer
// that only shut its reading side), as much as the input limit below lets in.
//
// Before reporting Connected the socket checks the peer's credentials and refuses (an Error event
// with a clear message, and the socket closed) a peer that runs under another user id: the path
// lies in a temporary folder other users may share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "event.h"
#include "runtime_error.h"
#include "weakable.h"

class LocalStreamSocket : public Weakable<LocalStreamSocket> {
 public:
  // Reading from the peer pauses while this many received bytes wait unconsumed and goes on as the
  // owner reads them, so that a peer that never pauses cannot grow the buffer without bound. Owners
  // that bound their own input keep their limit below this one.
  static constexpr size_t kMaximumBufferedInputBytes = 4 * 1024 * 1024;

  LocalStreamSocket();
  ~LocalStreamSocket();
  LocalStreamSocket(const LocalStreamSocket&) = delete;
  LocalStreamSocket& operator=(const LocalStreamSocket&) = delete;

  void SetPath(std::string path);
  std::string Path() const;

  // Main thread. Starts a connect; its outcome arrives as Connected or Error in a later pass.
  // Throws RuntimeError when the request itself fails (for instance a path too long for the address).
  void Connect();
  // Main thread. Listens at the path for one peer; once it has connected, Connected is raised and
  // the socket carries that connection.
  void Listen();
  void Close();

  bool IsConnected() const;

  // Queues bytes for sending and sends what the socket takes without blocking; Flush and the loop
  // send the rest. Returns the count that BytesSent() reaches once the last of these bytes has left.
  // Throws RuntimeError when the socket is not connected or a send fails, now or before. A failed send is
  // also reported through Error, in a later pass, after what the peer sent before it; that report is queued
  // on the main thread before the throw, so that whatever the caller posts there in answer comes after.
  uint64_t Write(std::string_view bytes);
  // Sends what the system takes now of the queued bytes, without blocking. The loop does so only once
  // the system calls the socket writable, which for a full one means most of its buffer free, so a
  // writer that waits for its bytes to leave offers them itself. A socket that is not connected has
  // nothing to send: closing drops what had not left. Throws RuntimeError, as Write does, when a send
  // fails, now or before, while bytes wait to be sent; with nothing waiting it never throws.
  void Flush();
  size_t BytesLeftToSend() const;
  // Main thread. The poll() flags the loop waits for on the socket's behalf now (a hang-up and errors
  // reach it besides, see DescriptorWatch), so that what it asks for can be seen from outside.
  short WatchedEvents() const;
  // Every byte the system has taken from this socket since it was made. Closing does not reset it,
  // so a writer can still tell afterwards whether what it wrote had left before the connection
  // ended (the bytes it had not yet sent are dropped then, and never counted).
  uint64_t BytesSent() const;

  // All received bytes buffered so far, without consuming them.
  std::string Lookahead() const;
  // Consumes and returns up to `count` buffered bytes.
  std::string Read(size_t count);

  Event<void(LocalStreamSocket&)> Connected;
  Event<void(LocalStreamSocket&)> DataAvailable;
  // A peer that closes is an error too; one that only shuts its sending side is not.
  Event<void(LocalStreamSocket&, const RuntimeError&)> Error;

 private:
  struct Outcome;
  struct State;

  void OnReady(uint64_t watchedGeneration, short revents);
  void Raise(const Outcome& outcome);

  std::unique_ptr<State> mState;
};
