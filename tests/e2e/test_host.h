// The host application's side of the link, as a test plays it: it listens on the socket file
// "PigmentwardenRHT" in a folder, accepts the helper, sends framed commands and takes the helper's
// framed replies apart again. Every wait has a deadline, so a helper that stays silent fails a test
// instead of hanging it. Not thread-safe: one test thread drives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/link.h"
#include "support/wait_until_all_read.h"

namespace e2e {

using test_support::Frame;
using test_support::Frames;
using test_support::kDelimiter;
using test_support::kPatience;
using test_support::WaitUntilAllRead;

inline constexpr std::string_view kSocketName = "PigmentwardenRHT";

class TestHost {
 public:
  // Listens at `folder`/PigmentwardenRHT.
  explicit TestHost(const std::string& folder);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Waits for the helper to connect and accepts it.
  bool Accept(std::chrono::milliseconds timeout = kPatience);
  bool IsConnected() const { return mConnection >= 0; }

  // Sends `message` framed by the delimiter; SendRaw sends the bytes as they are. Both throw
  // std::runtime_error when there is no connection or the helper has gone.
  void Send(std::string_view message);
  void SendRaw(std::string_view bytes);

  // Waits until the helper has read every byte sent to it so far, so that what is sent next arrives
  // apart from it; false when it did not in time.
  bool WaitUntilAllRead(std::chrono::milliseconds timeout = kPatience);

  // How many bytes the helper has sent that the host has not read yet.
  size_t UnreadBytes() const;
  // Waits, reading nothing, until bytes wait unread and for `quiet` no more have come: a helper that
  // sends all the time has then filled the connection. False when that did not happen in time.
  bool WaitUntilUnreadStopsGrowing(std::chrono::milliseconds quiet,
                                   std::chrono::milliseconds timeout = kPatience);
  // The most bytes that one read takes from the connection; a few play a host that reads slowly,
  // making room for the helper's next message only as it takes this one.
  void ReadInPiecesOf(size_t bytes) { mPieceBytes = bytes; }
  // Every message that has arrived by now, without waiting for more.
  std::vector<std::string> ArrivedMessages();

  // The next message the helper sent, exactly the bytes before its delimiter; nullopt when none
  // arrived in time or the helper closed its end (see PeerClosed).
  std::optional<std::string> NextMessage(std::chrono::milliseconds timeout = kPatience);
  // True once the helper's end of the connection is closed and everything before it has been read.
  bool PeerClosed() const { return mPeerClosed; }
  // Bytes received after the last complete frame.
  const std::string& Unframed() const { return mReceived; }

  // Shuts the host's sending side, as a host that is done sending does: the helper sees the end of
  // the stream, and the host still reads. Throws std::runtime_error when there is no connection.
  void ShutSending();
  // Closes the accepted connection, as a host that goes away does. What had arrived by then is kept
  // for NextMessage.
  void CloseConnection();
  // Closes the accepted connection with a plain close(), reading nothing more first, as most hosts end:
  // what has arrived unread is lost with it.
  void CloseAtOnce();
  // Stops listening and removes the socket file, so that no helper can connect any more.
  void StopListening();

 private:
  std::optional<std::string> TakeFrame();
  // Reads what has arrived, waiting at most until `deadline`. False on time-out or end of stream.
  bool Receive(std::chrono::steady_clock::time_point deadline);

  std::string mPath;
  int mListener = -1;
  int mConnection = -1;
  bool mPeerClosed = false;
  size_t mPieceBytes = 4096;
  std::string mReceived;
};

}  // namespace e2e
