/*
 * Listens on a Unix-domain stream socket, holds at most one accepted connection and turns the
 * helper's byte stream into messages. Receive appends what one recv() brings to mReceived,
 * TakeFrame cuts complete frames off its front, and NextMessage alternates the two until a frame
 * is there, the deadline passes or the stream ends. Sending and counting unread bytes throw
 * without a connection. Time-outs come back as false or nullopt, while system calls that fail
 * unexpectedly throw.
 */
#include "test_host.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Milliseconds left until `deadline` as poll() takes them, never negative.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left becomes 0 and the last poll() only checks without
  // waiting.
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // After a signal the wait resumes with the time left until the same deadline, so interruptions
    // cannot stretch it.
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      throw SystemError("poll");
    }
  }
}

}  // namespace

TestHost::TestHost(const std::string& folder) : mPath(folder + "/" + std::string(kSocketName)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL: with the 108 bytes of sun_path on Linux, 107
  // characters fit and 108 are refused.
  if (mPath.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + mPath);
  }
  std::memcpy(address.sun_path, mPath.c_str(), mPath.size() + 1);
  mListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mListener < 0) {
    throw SystemError("socket");
  }
  if (bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(mListener, 4) != 0) {
    // The message is built before close(), which may overwrite errno. The descriptor is closed by
    // hand because no destructor runs for an object whose constructor throws.
    auto error = SystemError("listen at " + mPath);
    close(mListener);
    throw error;
  }
}

TestHost::~TestHost() {
  CloseConnection();
  StopListening();
}

bool TestHost::Accept(std::chrono::milliseconds timeout) {
  if (mListener < 0) {
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (WaitFor(mListener, POLLIN, deadline)) {
    int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
      // The earlier connection goes only once a new one is there, so a time-out leaves it usable.
      // Closing it may set mPeerClosed and add to mReceived, so both are reset afterwards.
      CloseConnection();
      mConnection = connection;
      mPeerClosed = false;
      mReceived.clear();
      return true;
    }
    if (errno != EINTR && errno != ECONNABORTED) {
      throw SystemError("accept");
    }
  }
  return false;
}

void TestHost::Send(std::string_view message) {
  SendRaw(Frame(message));
}

void TestHost::SendRaw(std::string_view bytes) {
  if (mConnection < 0) {
    throw std::runtime_error("TestHost::SendRaw without a connection");
  }
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a helper that has gone must fail the test, not kill the test runner.
    ssize_t sent = send(mConnection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("send");
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool TestHost::WaitUntilAllRead(std::chrono::milliseconds timeout) {
  // On a Unix-domain stream socket the output queue counts the bytes the peer has not read yet.
  return test_support::WaitUntilAllRead(mConnection, SIOCOUTQ, timeout);
}

size_t TestHost::UnreadBytes() const {
  int unread = 0;
  if (mConnection < 0 || ioctl(mConnection, FIONREAD, &unread) != 0) {
    throw SystemError("the count of unread bytes");
  }
  return static_cast<size_t>(unread);
}

bool TestHost::WaitUntilUnreadStopsGrowing(std::chrono::milliseconds quiet,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t lastUnread = 0;
  auto lastGrowth = std::chrono::steady_clock::now();
  for (;;) {
    const size_t unread = UnreadBytes();
    const auto now = std::chrono::steady_clock::now();
    // Any change restarts the quiet period, and an empty queue never ends the wait with true. With
    // quiet at 50 ms, a count that reaches 700 at 15 ms and stays there gives true at the first
    // check from 65 ms on.
    if (unread != lastUnread) {
      lastUnread = unread;
      lastGrowth = now;
    } else if (unread > 0 && now - lastGrowth >= quiet) {
      return true;
    }
    if (now >= deadline) {
      return false;
    }
    poll(nullptr, 0, 5);
  }
}

std::vector<std::string> TestHost::ArrivedMessages() {
  std::vector<std::string> messages;
  while (std::optional<std::string> message = NextMessage(std::chrono::milliseconds(0))) {
    messages.push_back(*message);
  }
  return messages;
}

std::optional<std::string> TestHost::NextMessage(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered frames are taken before the socket is looked at, so messages that came ahead of the
    // helper's close are still returned.
    if (auto message = TakeFrame()) {
      return message;
    }
    if (!Receive(deadline)) {
      return std::nullopt;
    }
  }
}

std::optional<std::string> TestHost::TakeFrame() {
  size_t at = mReceived.find(kDelimiter);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  std::string message = mReceived.substr(0, at);
  mReceived.erase(0, at + kDelimiter.size());
  return message;
}

bool TestHost::Receive(std::chrono::steady_clock::time_point deadline) {
  if (mConnection < 0 || mPeerClosed) {
    return false;
  }
  if (!WaitFor(mConnection, POLLIN, deadline)) {
    return false;
  }
  char chunk[4096];
  // The piece size must be above zero: recv() asked for 0 bytes returns 0, which is taken below
  // for the end of the stream.
  ssize_t got = recv(mConnection, chunk, std::min(sizeof(chunk), mPieceBytes), 0);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return true;
    }
    if (errno != ECONNRESET) {
      throw SystemError("recv");
    }
    // A reset counts as the helper's close, not as an error.
    got = 0;
  }
  if (got == 0) {
    mPeerClosed = true;
    return false;
  }
  mReceived.append(chunk, static_cast<size_t>(got));
  return true;
}

void TestHost::ShutSending() {
  if (mConnection < 0) {
    throw std::runtime_error("TestHost::ShutSending without a connection");
  }
  if (shutdown(mConnection, SHUT_WR) != 0) {
    throw SystemError("shutdown");
  }
}

void TestHost::CloseConnection() {
  if (mConnection >= 0) {
    // Once reading is shut, nothing more can arrive, and what has arrived is taken before the close:
    // every message that left the helper is then one the host has, so a test can count them.
    shutdown(mConnection, SHUT_RD);
    while (!mPeerClosed && Receive(std::chrono::steady_clock::now())) {
    }
    close(mConnection);
    mConnection = -1;
  }
}

void TestHost::CloseAtOnce() {
  if (mConnection >= 0) {
    close(mConnection);
    mConnection = -1;
  }
}

void TestHost::StopListening() {
  if (mListener >= 0) {
    close(mListener);
    mListener = -1;
    // Closing a Unix-domain listener leaves its socket file behind, so the file is removed
    // separately.
    unlink(mPath.c_str());
  }
}

}  // namespace e2e
