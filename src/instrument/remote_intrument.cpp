#include "instrument/remote_intrument.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "framework/console.h"
#include "framework/console_application.h"
#include "framework/event_loop.h"
#include "framework/temporary_change.h"
#include "framework/text.h"

namespace {

constexpr int64_t kInitializePassMs = 10;
constexpr int64_t kHelpMessagePassMs = 1;
constexpr int kInputThreadPriority = 2;
constexpr int64_t kUnknownCommandError = -1002;

}  // namespace

bool PWRemoteIntrument::Initialize() {
  if (Comm_IPCSocket) {
    // The old link is only dropped, not closed first.
    DetachFrom(*Comm_IPCSocket);
    Comm_IPCSocket.reset();
  }
  try {
    Comm_IPCSocket = std::make_unique<PWIPCSocket>(Subclass_GetSocketPath(), BufferSize);
    const std::weak_ptr<PWRemoteIntrument> self = weak_from_this();
    Comm_IPCSocket->Connected.Attach(BindWeak(self, &PWRemoteIntrument::IPCConnectHandler));
    Comm_IPCSocket->NewMessage.Attach(BindWeak(self, &PWRemoteIntrument::IPCNewMessageHandler));
    Comm_IPCSocket->Error.Attach(BindWeak(self, &PWRemoteIntrument::IPCErrorHandler));
    ConsoleApplication::DoEvents(kInitializePassMs);
    return true;
  } catch (const std::exception&) {
    // The caller learns only that the set-up failed, so the cause is said here.
    Console::ReportCurrentException();
    return false;
  }
}

RuntimeError PWRemoteIntrument::MakeException(int64_t errorNumber, const std::string& message) {
  return RuntimeError(errorNumber, message);
}

bool PWRemoteIntrument::WriteToSocket(const std::string& text) {
  if (Comm_IPCSocket && Comm_IPCSocket->isConnected()) {
    return Comm_IPCSocket->Write(text);
  }
  Console::PrintLine(text);
  return true;
}

void PWRemoteIntrument::Log(const std::string& text) {
  Console::PrintLine("Log " + text);
}

bool PWRemoteIntrument::Write(const std::vector<std::string>& parts) {
  return WriteToSocket(Join(parts, " "));
}

void PWRemoteIntrument::Constructor() {
  EventLoop::Main().CallLater([self = shared_from_this()] { self->RaiseOpen(); });
}

bool PWRemoteIntrument::CreateInputThread() {
  try {
    // The thread object may go at once: its body runs on by itself until it returns.
    Thread thread;
    thread.SetPriority(kInputThreadPriority);
    thread.SetRunHandler([weakSelf = weak_from_this()](Thread& running) {
      // Held for the run, so that the body's object stays; released on the main thread afterwards,
      // because the instrument owns the link, whose socket belongs to the main thread.
      std::shared_ptr<PWRemoteIntrument> self = weakSelf.lock();
      if (!self) {
        return;
      }
      self->InputThreadHandler(running);
      EventLoop::Main().CallLater([last = std::move(self)] {});
    });
    thread.Start();
    return true;
  } catch (const std::exception&) {
    // The caller learns only that console mode cannot start, and quits, so the cause is said here.
    Console::ReportCurrentException();
    return false;
  }
}

void PWRemoteIntrument::InputThreadHandler(Thread&) {
  while (!HelperQuitting()) {
    const std::optional<std::string> line = Console::ReadLine();
    if (!line) {
      return;  // the end of input: nothing more can come, and reading on would only spin
    }
    const std::string command = Trim(*line);
    if (!command.empty()) {
      std::lock_guard lock(EventLoop::Main().DispatchLock());
      try {
        ProcessCommand(command);
      } catch (...) {
        // As for a command from the link: reported, and the next line is read.
        Console::ReportCurrentException();
      }
    }
    Thread::YieldNow();
  }
}

void PWRemoteIntrument::ListCommands() {
  Dictionary commands;
  commands.Set("ListCommands()", std::string("Lists the available commands"));
  commands.Set("Initialize() As Boolean",
               std::string("Starts helper application and establishes Socket communication"));
  commands.Set("StopHelper() As Boolean", std::string("Stops the helper application, quits communication."));
  commands.Set("Quit()", std::string("Quits helper app execution."));
  Subclass_AddCommands(commands);
  // A listing that starts inside another listing's pass makes no passes of its own: each would run
  // the next pending command inside it, so a host that sends many "Help"s at once would nest
  // listings without bound until the stack overflows.
  const bool nested = mListing;
  const TemporaryChange listing(mListing, true);
  for (const auto& [signature, description] : commands) {
    Write({"Help", signature, "\t", std::get<std::string>(description)});
    if (!nested) {
      ConsoleApplication::DoEvents(kHelpMessagePassMs);
    }
    Thread::YieldNow();
  }
}

void PWRemoteIntrument::IPCConnectHandler(PWIPCSocket&) {
  mHelperConnected = true;
  HelperConnectedHook();
}

void PWRemoteIntrument::RaiseOpen() {
  Open();
}

void PWRemoteIntrument::IPCNewMessageHandler(PWIPCSocket&, const std::string& message) {
  EventLoop::Main().CallLater([self = shared_from_this(), message] { self->ProcessCommand(message); });
}

void PWRemoteIntrument::ProcessCommand(const std::string& message) {
  // Once "Quit" has run, the commands still deferred or typed are not run: the program is ending.
  if (HelperQuitting() || Trim(message).empty()) {
    return;
  }
  // Only the space character separates the command word; a TAB stays inside it.
  const size_t space = message.find(' ');
  const std::string command = Trim(message.substr(0, space));
  const std::string arguments = space == std::string::npos ? std::string() : Trim(message.substr(space + 1));
  if (EqualsIgnoreCase(command, "Quit")) {
    mHelperQuitting = true;
    Write({"Quit"});
    HelperQuittingHook();
  } else if (EqualsIgnoreCase(command, "Help") || EqualsIgnoreCase(command, "ListCommands")) {
    ListCommands();
  } else if (!Subclass_ProcessCommand(command, arguments)) {
    Error(kUnknownCommandError, "Unknown Command " + command);
  }
}

void PWRemoteIntrument::IPCErrorHandler(PWIPCSocket& link, int64_t code, const std::string& message) {
  Error(code, message);
  // Every failure of the link ends here: a connect that failed, the host's close, a send or read that
  // failed, the write thread's time-out, a full queue. Where the host has gone, the link has handed on
  // what it sent before, so its last commands wait as deferred calls now: console mode starts behind
  // them, so that they are answered before any typed command, and not at all once they hold "Quit".
  EventLoop::Main().CallLater([self = shared_from_this()] { self->StartConsoleMode(); });
  // Detached, the link can reach the instrument no more, so console mode begins at most once.
  DetachFrom(link);
  try {
    link.Close();
  } catch (const std::exception&) {
    // Console mode goes on whether or not the close succeeded; the cause is still said.
    Console::ReportCurrentException();
  }
}

void PWRemoteIntrument::StartConsoleMode() {
  if (!HelperQuitting() && !CreateInputThread()) {
    mHelperQuitting = true;
  }
}

void PWRemoteIntrument::CloseLink() {
  if (Comm_IPCSocket) {
    Comm_IPCSocket->Close();
  }
}

void PWRemoteIntrument::ShellCompletedHandler(ChildProcess& process) {
  HelperQuit();
  mDeviceConnected = false;
  mDeviceWasConnected = false;
  mHelperConnected = false;
  process.Completed.Detach();
  process.DataAvailable.Detach();
  try {
    process.Close();
  } catch (const std::exception&) {
    // The helper process is given up either way; the cause is still said.
    Console::ReportCurrentException();
  }
}

void PWRemoteIntrument::ShellDataAvailableHandler(ChildProcess& process) {
  if (IPCSocketConnected()) {
    return;
  }
  const std::string message = Trim(process.ReadAll());
  EventLoop::Main().CallLater([self = shared_from_this(), message] { self->ProcessCommand(message); });
}

void PWRemoteIntrument::DetachFrom(PWIPCSocket& link) {
  link.Connected.Detach();
  link.NewMessage.Detach();
  link.Error.Detach();
}
