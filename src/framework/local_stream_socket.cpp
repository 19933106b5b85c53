#include "framework/local_stream_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/event_loop.h"
#include "framework/system_call.h"

namespace {

constexpr size_t kReceiveChunkBytes = 16 * 1024;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE on the socket does the same
#endif

sockaddr_un AddressFor(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.find('\0') != std::string::npos) {
    throw RuntimeError(EINVAL, "The socket path holds a NUL byte");
  }
  if (path.size() >= sizeof address.sun_path) {
    throw RuntimeError(ENAMETOOLONG, "The socket path is longer than " +
                                         std::to_string(sizeof address.sun_path - 1) + " bytes: " + path);
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  return address;
}

// Non-blocking, not inherited by child processes, and never a SIGPIPE on a write to a gone peer.
// Closes `fd` when it cannot be configured, so that the throw leaves nothing open.
void Configure(int fd) {
  try {
    ConfigureDescriptor(fd, IoMode::NonBlocking);
  } catch (...) {
    close(fd);
    throw;
  }
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

int NewSocket() {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    throw RuntimeError::FromErrno(errno, "Creating a local socket");
  }
  Configure(fd);
  return fd;
}

// An error object when the peer runs under another user id than this process, or cannot be asked.
std::optional<RuntimeError> PeerRefusal(int fd, const std::string& path) {
  uid_t peerUid;
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return RuntimeError::FromErrno(errno, "Checking the peer of " + path);
  }
  peerUid = credentials.uid;
#else
  gid_t peerGid;
  if (getpeereid(fd, &peerUid, &peerGid) != 0) {
    return RuntimeError::FromErrno(errno, "Checking the peer of " + path);
  }
#endif
  if (peerUid != geteuid()) {
    return RuntimeError(EACCES, "Refused the peer at " + path + ": it runs as user " +
                                    std::to_string(peerUid) + ", not as this program's user " +
                                    std::to_string(geteuid()));
  }
  return std::nullopt;
}

// Received bytes not consumed yet. Consuming only moves the start, and the consumed bytes are dropped
// once they are the larger part, so that reading many small pieces off a large buffer stays linear.
class InputBuffer {
 public:
  size_t Size() const { return mBytes.size() - mStart; }
  void Append(const char* data, size_t count) { mBytes.append(data, count); }
  void Clear() {
    mBytes.clear();
    mStart = 0;
  }
  std::string Unconsumed() const { return mBytes.substr(mStart); }
  std::string Consume(size_t count) {
    std::string taken = mBytes.substr(mStart, std::min(count, Size()));
    mStart += taken.size();
    if (mStart > mBytes.size() / 2) {
      mBytes.erase(0, mStart);
      mStart = 0;
    }
    return taken;
  }

 private:
  std::string mBytes;
  size_t mStart = 0;
};

}  // namespace

// What one run of the ready handler found, raised once the mutex is free.
struct LocalStreamSocket::Outcome {
  bool connected = false;
  bool dataAvailable = false;
  std::optional<RuntimeError> error;
};

struct LocalStreamSocket::State {
  enum class Phase { Closed, Connecting, Listening, Connected };

  mutable std::mutex mutex;
  // What the watch and the deferred calls reach; they do nothing once the socket has gone.
  const WeakPtr<LocalStreamSocket> weakSocket;
  std::string path;
  Phase phase = Phase::Closed;
  int fd = -1;
  bool removePathOnClose = false;
  // Counts connections; a deferred outcome of an earlier one is dropped.
  uint64_t generation = 0;
  DescriptorWatch watch;
  InputBuffer input;
  // The peer has shut its sending side: it sends nothing more, but it has not gone, and still reads.
  bool peerDoneSending = false;
  // A send failed: the peer takes nothing more, and has most likely closed. What it sent before may
  // still wait in the system's buffer, so the failure is reported only once that has been read.
  std::optional<RuntimeError> sendFailure;
  std::string output;
  uint64_t bytesSent = 0;

  explicit State(WeakPtr<LocalStreamSocket> self) : weakSocket(std::move(self)) {}

  short WantedEventsLocked() const {
    switch (phase) {
      case Phase::Connecting:
        return POLLOUT;
      case Phase::Listening:
        return POLLIN;
      case Phase::Connected:
        return static_cast<short>(
            (!peerDoneSending && input.Size() < LocalStreamSocket::kMaximumBufferedInputBytes ? POLLIN : 0) |
            (output.empty() ? 0 : POLLOUT));
      case Phase::Closed:
        break;
    }
    return 0;
  }

  // Where a connect and a listen start: a socket not in use, a new descriptor with the path's
  // address, and no input left from an earlier connection.
  std::pair<sockaddr_un, int> OpenLocked() {
    if (phase != Phase::Closed) {
      throw RuntimeError(EISCONN, "The socket " + path + " is already in use");
    }
    const sockaddr_un address = AddressFor(path);
    const int newFd = NewSocket();
    input.Clear();
    peerDoneSending = false;
    sendFailure.reset();
    return {address, newFd};
  }

  void WatchLocked() {
    watch = EventLoop::Main().Watch(fd, WantedEventsLocked(),
                                    [socket = weakSocket, watchedGeneration = generation](short revents) {
                                      if (LocalStreamSocket* alive = socket.Get()) {
                                        alive->OnReady(watchedGeneration, revents);
                                      }
                                    });
  }

  // The loop's watches belong to the main thread; a worker that changes what the socket waits for
  // hands the change over by a deferred call, which reads the state anew when it runs.
  void UpdateWatchLocked() {
    if (!watch) {
      return;
    }
    if (EventLoop::Main().IsMainThread()) {
      watch.SetEvents(WantedEventsLocked());
      return;
    }
    EventLoop::Main().CallLater([socket = weakSocket] {
      if (LocalStreamSocket* alive = socket.Get()) {
        std::lock_guard<std::mutex> lock(alive->mState->mutex);
        alive->mState->UpdateWatchLocked();
      }
    });
  }

  void CloseLocked() {
    ++generation;
    watch.Reset();
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
    if (removePathOnClose) {
      unlink(path.c_str());
      removePathOnClose = false;
    }
    phase = Phase::Closed;
    // Received bytes stay readable: the handlers of the last data event still get them after the
    // peer has gone. Close() and a new connection drop them.
    output.clear();
  }

  void RequireConnectedLocked() const {
    if (phase != Phase::Connected) {
      throw RuntimeError(ENOTCONN, "The socket " + path + " is not connected");
    }
  }

  // Sends what the system takes now, without blocking. False when bytes were left and a send has
  // failed, now or before: they are dropped then, since none can leave any more, and a waiter for the
  // queue to drain must not wait for ever.
  bool SendPendingLocked() {
    while (!output.empty() && !sendFailure) {
      const ssize_t sent =
          RetryOnInterrupt([&] { return send(fd, output.data(), output.size(), kSendFlags); });
      if (sent >= 0) {
        output.erase(0, static_cast<size_t>(sent));
        bytesSent += static_cast<uint64_t>(sent);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        const int error = errno;
        FailSendingLocked(RuntimeError::FromErrno(error, "Writing to " + path));
      }
    }
    if (sendFailure && !output.empty()) {
      output.clear();
      return false;
    }
    return true;
  }

  // The report of a failed send is left to a pass on the main thread, which first reads what the peer
  // sent before it. It is queued now, before the sender learns of the failure, so that whatever the
  // sender posts to the main thread in answer comes after it. When the send that failed was the loop's
  // own, that pass reports the failure at once and closes the socket, so this call finds the
  // generation changed and does nothing.
  void FailSendingLocked(RuntimeError failure) {
    sendFailure = std::move(failure);
    EventLoop::Main().CallLater([socket = weakSocket, failedGeneration = generation] {
      if (LocalStreamSocket* alive = socket.Get()) {
        alive->OnReady(failedGeneration, 0);
      }
    });
  }

  // POLLHUP or POLLERR when the peer has hung up or failed, asked of the system now.
  short HangUpEventsLocked() const {
    pollfd state{fd, 0, 0};
    if (RetryOnInterrupt([&] { return poll(&state, 1, 0); }) < 0) {
      return 0;
    }
    return static_cast<short>(state.revents & (POLLHUP | POLLERR));
  }

  // Reads what has arrived. The end of the stream alone means that the peer has shut its sending
  // side ("done sending"): readability stays raised from then on, so the socket stops asking for it,
  // and the hang-up, which poll() reports unasked, tells when the peer has closed.
  void ReceiveLocked(Outcome& outcome, short revents) {
    // A peer that has hung up can send no more, so what is left to read is bounded by the system's
    // buffer, and is read now whatever the limit: the hang-up is reported at every poll until then.
    const bool peerGone = (revents & (POLLHUP | POLLERR)) != 0;
    while (peerGone || input.Size() < LocalStreamSocket::kMaximumBufferedInputBytes) {
      char chunk[kReceiveChunkBytes];
      const size_t room =
          peerGone ? sizeof chunk
                   : std::min(sizeof chunk, LocalStreamSocket::kMaximumBufferedInputBytes - input.Size());
      const ssize_t count = RetryOnInterrupt([&] { return recv(fd, chunk, room, 0); });
      if (count > 0) {
        input.Append(chunk, static_cast<size_t>(count));
        outcome.dataAvailable = true;
      } else if (count == 0) {
        if (peerGone) {
          outcome.error = RuntimeError::FromErrno(ECONNRESET, "The peer closed " + path);
        } else {
          peerDoneSending = true;
        }
        return;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else {
        outcome.error = RuntimeError::FromErrno(errno, "Reading from " + path);
        return;
      }
    }
  }

  void FinishConnectLocked(Outcome& outcome) {
    if (auto refusal = PeerRefusal(fd, path)) {
      outcome.error = std::move(refusal);
      return;
    }
    phase = Phase::Connected;
    UpdateWatchLocked();
    outcome.connected = true;
  }

  void AcceptLocked(Outcome& outcome) {
    const int accepted = RetryOnInterrupt([&] { return accept(fd, nullptr, nullptr); });
    if (accepted < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
        outcome.error = RuntimeError::FromErrno(errno, "Accepting a peer at " + path);
      }
      return;
    }
    // One peer only: the listening socket and its path go, the connection takes their place.
    Configure(accepted);
    CloseLocked();
    fd = accepted;
    phase = Phase::Connecting;
    WatchLocked();
    FinishConnectLocked(outcome);
  }

  // What the descriptor's readiness brings, for the socket to raise.
  Outcome Ready(uint64_t watchedGeneration, short revents) {
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (watchedGeneration != generation || fd < 0) {
        return outcome;
      }
      try {
        if ((revents & POLLNVAL) != 0) {
          outcome.error = RuntimeError::FromErrno(EBADF, "Waiting on " + path);
        } else if (phase == Phase::Connecting) {
          int error = 0;
          socklen_t length = sizeof error;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
          }
          if (error != 0) {
            outcome.error = RuntimeError::FromErrno(error, "Connecting to " + path);
          } else {
            FinishConnectLocked(outcome);
          }
        } else if (phase == Phase::Listening) {
          AcceptLocked(outcome);
        } else if (phase == Phase::Connected) {
          if ((revents & POLLOUT) != 0) {
            SendPendingLocked();
          }
          if (sendFailure) {
            // Whatever ended the connection, what the peer sent before it is handed on first.
            ReceiveLocked(outcome, static_cast<short>(revents | HangUpEventsLocked()));
            outcome.error = sendFailure;
          } else if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReceiveLocked(outcome, revents);
          }
          UpdateWatchLocked();
        }
      } catch (const RuntimeError& error) {
        outcome.error = error;
      }
      if (outcome.error) {
        CloseLocked();
      }
    }
    return outcome;
  }
};

LocalStreamSocket::LocalStreamSocket() : mState(std::make_unique<State>(MakeWeakPtr())) {}

LocalStreamSocket::~LocalStreamSocket() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->CloseLocked();
}

void LocalStreamSocket::OnReady(uint64_t watchedGeneration, short revents) {
  Raise(mState->Ready(watchedGeneration, revents));
}

// Main thread, with the mutex free: handlers call back into the socket, and may close or even
// destroy it, so it is looked up anew before each event.
void LocalStreamSocket::Raise(const Outcome& outcome) {
  const WeakPtr<LocalStreamSocket> self = MakeWeakPtr();
  if (outcome.connected) {
    Connected(*this);
  }
  if (outcome.dataAvailable && self) {
    DataAvailable(*this);
  }
  if (outcome.error && self) {
    Error(*this, *outcome.error);
  }
}

void LocalStreamSocket::SetPath(std::string path) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->path = std::move(path);
}

std::string LocalStreamSocket::Path() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->path;
}

void LocalStreamSocket::Connect() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  const auto [address, fd] = mState->OpenLocked();
  ++mState->generation;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS ||
      errno == EINTR) {
    // Both an immediate and a pending connection show as writable; the outcome comes in a pass.
    mState->fd = fd;
    mState->phase = State::Phase::Connecting;
    mState->WatchLocked();
    return;
  }
  const RuntimeError failure = RuntimeError::FromErrno(errno, "Connecting to " + mState->path);
  close(fd);
  EventLoop::Main().CallLater([self = MakeWeakPtr(), generation = mState->generation, failure] {
    LocalStreamSocket* socket = self.Get();
    if (socket == nullptr) {
      return;
    }
    {
      std::lock_guard<std::mutex> stateLock(socket->mState->mutex);
      if (socket->mState->generation != generation) {
        return;
      }
    }
    Outcome outcome;
    outcome.error = failure;
    socket->Raise(outcome);
  });
}

void LocalStreamSocket::Listen() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  const auto [address, fd] = mState->OpenLocked();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    throw RuntimeError::FromErrno(error, "Listening at " + mState->path);
  }
  if (listen(fd, 1) != 0) {
    const int error = errno;
    close(fd);
    unlink(mState->path.c_str());
    throw RuntimeError::FromErrno(error, "Listening at " + mState->path);
  }
  ++mState->generation;
  mState->fd = fd;
  mState->removePathOnClose = true;
  mState->phase = State::Phase::Listening;
  mState->WatchLocked();
}

void LocalStreamSocket::Close() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->CloseLocked();
  mState->input.Clear();
}

bool LocalStreamSocket::IsConnected() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->phase == State::Phase::Connected;
}

uint64_t LocalStreamSocket::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->RequireConnectedLocked();
  const bool wasEmpty = mState->output.empty();
  mState->output.append(bytes);
  const uint64_t leftAt = mState->bytesSent + mState->output.size();
  if (!mState->SendPendingLocked()) {
    throw *mState->sendFailure;
  }
  if (wasEmpty && !mState->output.empty()) {
    mState->UpdateWatchLocked();
  }
  return leftAt;
}

void LocalStreamSocket::Flush() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  if (mState->phase == State::Phase::Connected && !mState->SendPendingLocked()) {
    throw *mState->sendFailure;
  }
}

short LocalStreamSocket::WatchedEvents() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->watch.Events();
}

size_t LocalStreamSocket::BytesLeftToSend() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->output.size();
}

uint64_t LocalStreamSocket::BytesSent() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->bytesSent;
}

std::string LocalStreamSocket::Lookahead() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->input.Unconsumed();
}

std::string LocalStreamSocket::Read(size_t count) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  const bool wasFull = mState->input.Size() >= LocalStreamSocket::kMaximumBufferedInputBytes;
  std::string bytes = mState->input.Consume(count);
  if (wasFull && !bytes.empty()) {
    mState->UpdateWatchLocked();
  }
  return bytes;
}
