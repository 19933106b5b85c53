#include "instrument/ipc_socket.h"

#include <cerrno>
#include <utility>
#include <variant>

#include "framework/clock.h"
#include "framework/console.h"
#include "framework/event_loop.h"
#include "framework/progress_watch.h"
#include "framework/temporary_change.h"
#include "framework/temporary_folder.h"
#include "framework/text.h"
#include "instrument/frame_splitter.h"

namespace {

Dictionary OneEntry(const std::string& key, DictionaryValue value) {
  Dictionary update;
  update.Set(key, std::move(value));
  return update;
}

}  // namespace

PWIPCSocket::PWIPCSocket(std::string socketName, int64_t bufferSize)
    : BufferSize(bufferSize), mSocketName(std::move(socketName)) {
  mShared->macSocket = std::make_unique<LocalStreamSocket>();
  LocalStreamSocket& socket = *mShared->macSocket;
  socket.SetPath(TemporaryItemPath(mSocketName));
  // The deferred connect, the socket's events and the write thread's updates can all come after the
  // link is gone; then they do nothing.
  const WeakPtr<PWIPCSocket> self = MakeWeakPtr();
  socket.Connected.Attach(BindWeak(self, &PWIPCSocket::MacSocketConnectHandler));
  socket.DataAvailable.Attach(BindWeak(self, &PWIPCSocket::MacSocketDataAvailableHandler));
  socket.Error.Attach(BindWeak(self, &PWIPCSocket::MacSocketErrorHandler));
  EventLoop::Main().CallLater(BindWeak(self, &PWIPCSocket::DelayedConnect));
}

PWIPCSocket::~PWIPCSocket() {
  // A write thread still running finds no socket and an empty queue, and ends at its next test.
  std::unique_ptr<LocalStreamSocket> socket;
  {
    std::lock_guard lock(mShared->mutex);
    socket = std::move(mShared->macSocket);
    mShared->MessageStack = Outbox();
  }
}

bool PWIPCSocket::isConnected() const {
  std::lock_guard lock(mShared->mutex);
  return mShared->macSocket && mShared->macSocket->IsConnected();
}

bool PWIPCSocket::Write(const std::string& message) {
  size_t queued = 0;
  try {
    queued = mShared->Append(message);
    // A thread that is running or sleeping finds the message itself before it ends (see EndIf).
    Thread& thread = WriteThread();
    if (!thread.IsActive()) {
      thread.Start();
    }
  } catch (const RuntimeError& err) {
    Error(*this, err.ErrorNumber(), err.Message());
    return false;
  }
  // Reported once the thread runs, so that what is queued is still sent, or printed once the owner
  // has closed the link in answer to the error.
  if (queued > kMaximumQueuedMessages) {
    Error(*this, ENOBUFS,
          "The host has not kept up: " + std::to_string(queued) + " replies are waiting to be sent");
    return false;
  }
  return isConnected();
}

void PWIPCSocket::Close() {
  mShared->CloseAndPrintRest();
}

bool PWIPCSocket::HasQueuedMessages() const {
  return !mShared->IsEmpty();
}

uint64_t PWIPCSocket::MessagesDone() const {
  std::lock_guard lock(mShared->mutex);
  return mShared->MessageStack.DoneCount();
}

void PWIPCSocket::DelayedConnect() {
  try {
    mShared->macSocket->Connect();
  } catch (const RuntimeError& err) {
    Error(*this, err.ErrorNumber(), err.Message());
  }
}

Thread& PWIPCSocket::WriteThread() {
  if (!mWriteThread) {
    auto thread = std::make_unique<Thread>();
    thread->SetRunHandler([shared = mShared](Thread& running) { ThreadedWrite(running, *shared); });
    thread->SetUpdateHandler(BindWeak(MakeWeakPtr(), &PWIPCSocket::WriteThreadUpdate));
    mWriteThread = std::move(thread);
  }
  return *mWriteThread;
}

void PWIPCSocket::ThreadedWrite(Thread& thread, Shared& shared) {
  using Outcome = Shared::Outcome;
  try {
    do {
      if (std::optional<Outcome> outcome = shared.SendOrPrintHead()) {
        if (*outcome == Outcome::Waiting) {
          // A host that goes on taking what is sent is never given up on, however long the message takes.
          ProgressWatch taking(kDrainTimeoutMs, shared.BytesSent(), Microseconds());
          while ((outcome = shared.SettleHead()) == Outcome::Waiting) {
            if (taking.HasStalled(shared.BytesSent(), Microseconds())) {
              throw RuntimeError(ETIMEDOUT,
                                 "The host has taken nothing for " + std::to_string(kDrainTimeoutMs) + " ms");
            }
            thread.Sleep(kDrainPollMs);
          }
        }
        thread.PostUpdate(OneEntry("Written", *outcome == Outcome::Sent));
        thread.Sleep(kPauseAfterMessageMs);
      }
      Thread::YieldNow();
    } while (!thread.EndIf([&shared] { return shared.IsEmpty(); }));
  } catch (const RuntimeError& err) {
    // The failed message stays at the head: Close prints it, or the next Write's run sends it first
    // (or, if it was written, waits for it again).
    thread.PostUpdate(OneEntry("Error", err));
  }
}

size_t PWIPCSocket::Shared::Append(const std::string& message) {
  std::lock_guard lock(mutex);
  return MessageStack.Append(message);
}

std::optional<PWIPCSocket::Shared::Outcome> PWIPCSocket::Shared::SendOrPrintHead() {
  std::lock_guard lock(mutex);
  if (MessageStack.IsEmpty()) {
    return std::nullopt;
  }
  if (!MessageStack.HeadIsUnwritten()) {
    return Outcome::Waiting;
  }
  if (macSocket && macSocket->IsConnected()) {
    MessageStack.WriteHead([this](std::string_view message) {
      return macSocket->Write(std::string(message) + std::string(kDelimiter));
    });
    macSocket->Flush();
    return Outcome::Waiting;
  }
  Console::PrintLine(MessageStack.TakeHeadToPrint());
  return Outcome::Printed;
}

PWIPCSocket::Shared::Outcome PWIPCSocket::Shared::SettleHead() {
  std::lock_guard lock(mutex);
  if (!macSocket) {
    return Outcome::Sent;  // the link has gone, and its queue with it
  }
  // The system says a full socket is writable again only once most of its buffer is free, so the
  // loop alone would hold back what the host makes room for; offered here, the bytes leave as soon
  // as the system has room for them.
  macSocket->Flush();
  // Asked before the count: once the socket has closed, its count moves no more, so a head short of
  // its mark then never leaves.
  const bool connected = macSocket->IsConnected();
  if (MessageStack.RemoveHeadIfLeft(macSocket->BytesSent())) {
    return Outcome::Sent;
  }
  if (connected) {
    return Outcome::Waiting;
  }
  Console::PrintLine(MessageStack.TakeHeadToPrint());
  return Outcome::Printed;
}

uint64_t PWIPCSocket::Shared::BytesSent() {
  std::lock_guard lock(mutex);
  return macSocket ? macSocket->BytesSent() : 0;
}

bool PWIPCSocket::Shared::IsEmpty() {
  std::lock_guard lock(mutex);
  return MessageStack.IsEmpty();
}

void PWIPCSocket::Shared::CloseAndPrintRest() {
  std::lock_guard lock(mutex);
  macSocket->Close();
  // Counted once the socket is closed, so that nothing leaves after the count has been taken.
  for (const std::string& message : MessageStack.TakeUnsent(macSocket->BytesSent())) {
    Console::PrintLine(message);
  }
}

void PWIPCSocket::WriteThreadUpdate(Thread&, const std::vector<Dictionary>& updates) {
  for (const Dictionary& update : updates) {
    for (const auto& [key, value] : update) {
      const auto* err = std::get_if<RuntimeError>(&value);
      if (key == "Error" && err != nullptr && !mSocketFailed) {
        Error(*this, err->ErrorNumber(), err->Message());
      }
    }
  }
}

void PWIPCSocket::Listen() {
  mShared->macSocket->Listen();
}

void PWIPCSocket::MacSocketConnectHandler(LocalStreamSocket&) {
  Connected(*this);
}

void PWIPCSocket::MacSocketDataAvailableHandler(LocalStreamSocket& socket) {
  if (mReceiving) {
    return;  // the loop below, further up this thread's stack, takes the new input too
  }
  const TemporaryChange receiving(mReceiving, true);
  // Each snapshot of the buffered input is drained of all its frames before the next is taken,
  // which keeps a large arrival of small frames linear. Each frame is consumed only just before its
  // message is raised, so that a handler that fails leaves the later frames buffered.
  std::string pending = socket.Lookahead();
  FrameSplit split = SplitFrames(pending, kDelimiter);
  while (!split.messages.empty()) {
    for (const std::string_view message : split.messages) {
      const size_t frameLength = message.size() + kDelimiter.size();
      if (socket.Read(frameLength).size() != frameLength) {
        return;  // a handler has closed the socket
      }
      NewMessage(*this, Trim(message));
      Thread::YieldNow();
    }
    pending = socket.Lookahead();
    split = SplitFrames(pending, kDelimiter);
  }
  // Only input that can no longer end in a message of the longest length is dropped, so that the
  // outcome never depends on whether the delimiter came in the same arrival as its message.
  if (pending.size() >= kMaximumPendingInputBytes + kDelimiter.size()) {
    socket.Read(pending.size());
    Error(*this, EMSGSIZE,
          "Dropped " + std::to_string(pending.size()) + " bytes of input that held no message delimiter");
  }
}

void PWIPCSocket::MacSocketErrorHandler(LocalStreamSocket&, const RuntimeError& err) {
  mSocketFailed = true;
  Error(*this, err.ErrorNumber(), err.Message());
}

void PWIPCSocket::WinSocketConnectHandler(WindowsPipeMBS&) {}

void PWIPCSocket::WinSocketDataAvailableHandler(WindowsPipeMBS&, int64_t, int64_t) {}

void PWIPCSocket::WinSocketErrorHandler(WindowsPipeMBS&) {}
