/*
 * Gives the instrument tests their surroundings: waiting with a time limit, a temporary folder of
 * their own, a host on a Unix socket and a capture of output descriptors. The host never blocks:
 * bytes to send wait in a buffer, and polling moves what the socket takes and cuts what has
 * arrived into messages. The folder and the capture change state of the whole process, the
 * environment and a descriptor, and put it back when destroyed.
 */
#include "instrument_test_support.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/event_loop.h"

namespace instrument_test {

namespace {

// Reads errno, so it has to be called straight after the failed system call.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// Runs the main loop on the calling thread between checks. The condition is looked at before the
// clock, so one that comes true in the last pass still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    EventLoop::Main().Pass(5);
  }
  return true;
}

void PumpDeferredCalls() {
  bool ran = false;
  EventLoop::Main().CallLater([&ran] { ran = true; });
  if (!PumpUntil([&ran] { return ran; })) {
    throw std::runtime_error("a deferred call did not run in time");
  }
}

// Only sleeps between checks and never runs the main loop, so something else, such as another
// thread, must bring the condition about.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

PrivateTemporaryFolder::PrivateTemporaryFolder() {
  // A variable that was not set is remembered as such, and the destructor then removes it instead
  // of leaving it empty.
  if (const char* old = std::getenv("TMPDIR")) {
    mOldTmpdir = old;
  }
  setenv("TMPDIR", Path().c_str(), 1);
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
  if (mOldTmpdir) {
    setenv("TMPDIR", mOldTmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

ListeningHost::ListeningHost(const std::string& path) : mPath(path) {
  mListener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (mListener < 0) {
    Fail("socket");
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path exactly as long as the field is already
  // refused.
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(mListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind " + path);
  }
  if (listen(mListener, 4) != 0) {
    Fail("listen");
  }
}

ListeningHost::~ListeningHost() {
  CloseConnection();
  close(mListener);
  unlink(mPath.c_str());
}

bool ListeningHost::TryAccept() {
  const int connection = accept4(mListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (connection < 0) {
    return false;
  }
  // Also drops bytes queued by Send() before the client was accepted. The received byte count is
  // not reset and runs on across connections.
  CloseConnection();
  mConnection = connection;
  mPeerClosed = false;
  mReceived.clear();
  mMessages.clear();
  return true;
}

void ListeningHost::Send(std::string_view bytes) {
  mOutgoing += bytes;
  Poll();
}

void ListeningHost::Poll() {
  if (mConnection < 0) {
    return;
  }
  while (!mOutgoing.empty()) {
    const ssize_t sent = send(mConnection, mOutgoing.data(), mOutgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // The unsent rest stays in the buffer for the next Poll().
        break;
      }
      mOutgoing.clear();  // the client has gone
      break;
    }
    mOutgoing.erase(0, static_cast<size_t>(sent));
  }
  if (mReading) {
    ReadArrived();
  }
}

void ListeningHost::ReadAtMost(size_t bytes) {
  if (mConnection >= 0) {
    ReadArrived(bytes);
  }
}

// Takes what is there without waiting, up to the given number of bytes. A frame that arrives in
// pieces stays in mReceived until its delimiter is complete.
void ListeningHost::ReadArrived(size_t most) {
  for (size_t taken = 0; taken < most && !mPeerClosed;) {
    char chunk[65536];
    const ssize_t count = recv(mConnection, chunk, std::min(sizeof chunk, most - taken), MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        mPeerClosed = true;
      }
      break;
    }
    if (count == 0) {
      mPeerClosed = true;
      break;
    }
    taken += static_cast<size_t>(count);
    mBytesReceived += static_cast<size_t>(count);
    mReceived.append(chunk, static_cast<size_t>(count));
    for (size_t pos = mReceived.find(kDelimiter); pos != std::string::npos;
         pos = mReceived.find(kDelimiter)) {
      mMessages.push_back(mReceived.substr(0, pos));
      mReceived.erase(0, pos + kDelimiter.size());
    }
  }
}

bool ListeningHost::ClientHasReadEverything() const {
  // The kernel's count of sent data the client has not read yet; only its being zero matters here.
  int unread = 0;
  if (mConnection < 0 || ioctl(mConnection, SIOCOUTQ, &unread) != 0) {
    return false;
  }
  return mOutgoing.empty() && unread == 0;
}

void ListeningHost::ShutSending() {
  // Whatever is still queued must go out first, as nothing can be sent after the shutdown.
  Poll();
  if (!mOutgoing.empty() || shutdown(mConnection, SHUT_WR) != 0) {
    throw std::runtime_error("the host could not shut its sending side");
  }
}

void ListeningHost::ShutReading() {
  if (shutdown(mConnection, SHUT_RD) != 0) {
    Fail("shutdown");
  }
}

void ListeningHost::CloseConnection() {
  if (mConnection >= 0) {
    // Once reading is shut, nothing more can arrive, and what has arrived is taken before the close:
    // every message that left the client is then one the host has, so a test can count them.
    shutdown(mConnection, SHUT_RD);
    ReadArrived();
    close(mConnection);
    mConnection = -1;
  }
  mOutgoing.clear();
}

OutputCapture::OutputCapture(int fd) : mFd(fd) {
  // Text buffered before the capture goes to the old destination and not into the file.
  std::fflush(nullptr);
  char pattern[] = "/tmp/instrument-output-XXXXXX";
  mFile = mkstemp(pattern);
  if (mFile < 0) {
    Fail("mkstemp");
  }
  // The file has no name from here on and vanishes when its last descriptor is closed.
  unlink(pattern);
  mSaved = dup(mFd);
  dup2(mFile, mFd);
}

OutputCapture::~OutputCapture() {
  // The descriptor must be restored first, or the text printed for a failed test would go into the
  // capture file itself.
  Stop();
  if (::testing::Test::HasFailure()) {
    const std::string text = "--- captured output of descriptor " + std::to_string(mFd) + ":\n" + Text();
    (void)!write(mFd, text.data(), text.size());
  }
  close(mFile);
}

void OutputCapture::Stop() {
  if (mSaved < 0) {
    return;
  }
  // Flushed while the descriptor still points to the file, so that buffered output is captured.
  // Later calls do nothing, as mSaved is then -1.
  std::fflush(nullptr);
  dup2(mSaved, mFd);
  close(mSaved);
  mSaved = -1;
}

std::string OutputCapture::Text() const {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    // Reads at its own offset because the captured descriptor shares the file position; moving it
    // would make later output land in the wrong place.
    const ssize_t count = pread(mFile, chunk, sizeof chunk, offset);
    if (count <= 0) {
      return text;
    }
    text.append(chunk, static_cast<size_t>(count));
    offset += count;
  }
}

std::vector<std::string> OutputCapture::Lines() const {
  std::vector<std::string> lines;
  const std::string text = Text();
  size_t start = 0;
  // Only finished lines count: "a\nb" gives just "a".
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace instrument_test
