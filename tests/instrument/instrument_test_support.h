// What the instrument tests share: a private temporary folder that TMPDIR points at, a host that
// listens on a real Unix-domain socket in it and is driven without blocking between event-loop
// passes, a pump that runs passes until a condition holds (with a watchdog), and a capture of
// standard output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/link.h"
#include "support/private_folder.h"

namespace instrument_test {

using test_support::Frame;
using test_support::Frames;
using test_support::kDelimiter;
using test_support::kPatience;

// Runs event-loop passes until `done` holds; false when it did not within `timeout`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

// Runs passes until a call deferred now has run, so that everything deferred before it has run too.
void PumpDeferredCalls();

// Waits, without running passes, until `done` holds (another thread's progress); false on time-out.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

// A private folder that TMPDIR names while the object lives.
class PrivateTemporaryFolder : public test_support::PrivateFolder {
 public:
  PrivateTemporaryFolder();
  ~PrivateTemporaryFolder();

 private:
  std::optional<std::string> mOldTmpdir;
};

// The host application's end: listens at a path and takes one connection. Everything is
// non-blocking, so that a test calls it from PumpUntil conditions while the loop runs.
class ListeningHost {
 public:
  explicit ListeningHost(const std::string& path);
  ~ListeningHost();
  ListeningHost(const ListeningHost&) = delete;
  ListeningHost& operator=(const ListeningHost&) = delete;

  // Accepts a waiting client (replacing an accepted one); false when none is waiting.
  bool TryAccept();
  bool IsConnected() const { return mConnection >= 0; }

  // Queues bytes and sends what the socket takes now; Poll sends the rest.
  void Send(std::string_view bytes);
  // Sends what is queued and reads what has arrived. Reading can be switched off to play a host
  // that has stopped reading.
  void Poll();
  void SetReading(bool reading) { mReading = reading; }
  // Takes at most `bytes` of what has arrived, without waiting, however reading is set: a host that
  // reads slowly.
  void ReadAtMost(size_t bytes);

  bool AllSent() const { return mOutgoing.empty(); }
  // True when the client has read every byte sent to it so far (Linux: the socket's unread count).
  bool ClientHasReadEverything() const;
  bool PeerClosed() const { return mPeerClosed; }

  // Complete messages received so far, without their delimiters, and what followed the last one.
  const std::vector<std::string>& Messages() const { return mMessages; }
  const std::string& Unframed() const { return mReceived; }
  size_t BytesReceived() const { return mBytesReceived; }

  // Shuts the sending side once what is queued has gone, as a host that is done sending does; it
  // still reads.
  void ShutSending();
  // Shuts the reading side, as a host that takes no more replies does: a send to it then fails.
  void ShutReading();
  // Takes what has arrived, even when reading is switched off, and closes the connection.
  void CloseConnection();

 private:
  // Takes what has arrived, up to `most` bytes, without waiting.
  void ReadArrived(size_t most = SIZE_MAX);

  std::string mPath;
  int mListener = -1;
  int mConnection = -1;
  bool mReading = true;
  bool mPeerClosed = false;
  std::string mOutgoing;
  std::string mReceived;
  size_t mBytesReceived = 0;
  std::vector<std::string> mMessages;
};

// Sends standard output (or another descriptor) to a file while the object lives; Text() is what
// was written so far.
class OutputCapture {
 public:
  explicit OutputCapture(int fd = 1);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Gives the descriptor back; what was captured stays readable. The destructor does it too, and
  // then echoes the capture when the test has failed, since the failure messages went there as well.
  void Stop();

  std::string Text() const;
  std::vector<std::string> Lines() const;

 private:
  int mFd;
  int mSaved = -1;
  int mFile = -1;
};

}  // namespace instrument_test
