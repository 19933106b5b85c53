// The base of a remote instrument: an object that a host application drives over the IPC link. It
// sets the link up, parses the host's commands and runs "Quit", "Help" and "ListCommands" itself,
// sends every reply through Write, and falls back to console mode (commands from standard input,
// replies on standard output) when the link fails. A subclass names the socket, adds its commands
// and learns of the connection and of errors through the hooks below.
//
// Instruments are shared: make one with Create<T>(), which runs Constructor once the shared
// reference exists. Deferred calls keep the instrument until they have run; the handlers that it
// attaches to the link refer to it without owning it.
//
// Main thread, except in console mode, where the input thread runs commands while holding the event
// loop's dispatch lock, so that they never overlap with work on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/child_process.h"
#include "framework/dictionary.h"
#include "framework/event.h"
#include "framework/runtime_error.h"
#include "framework/thread.h"
#include "instrument/ipc_socket.h"
#include "instrument/remote_device.h"

class PWRemoteIntrument : public PWRemoteDevice, public std::enable_shared_from_this<PWRemoteIntrument> {
 public:
  template <class T>
  static std::shared_ptr<T> Create() {
    auto instrument = std::make_shared<T>();
    instrument->Constructor();
    return instrument;
  }

  PWRemoteIntrument() = default;
  PWRemoteIntrument(const PWRemoteIntrument&) = delete;
  PWRemoteIntrument& operator=(const PWRemoteIntrument&) = delete;

  // Hooks, in their declared order. A subclass implements one by attaching its Event_… method in its
  // constructor (capturing `this` is safe: the hook is a member of the same object); a hook that
  // nobody implements yields false, 0 or empty text. The four whose names the status queries below
  // already carry have the suffix Hook.
  Event<void()> HelperQuittingHook;   // after "Quit"
  Event<void()> HelperQuit;           // when a child helper process has completed
  Event<void()> HelperConnectedHook;  // once the link has connected
  Event<void()> DeviceConnectedHook;  // never raised
  Event<void(int64_t code, const std::string& message)> Error;
  Event<std::string()> Subclass_GetSocketPath;
  Event<std::string()> subclass_GetHelperPath;     // never raised
  Event<std::string()> Subclass_GetHelperAppname;  // never raised
  Event<void()> LogHook;                           // never raised
  Event<void()> DeviceDisconnected;                // never raised
  Event<void()> HelperStarting;                    // never raised
  // True when the subclass has handled the command.
  Event<bool(const std::string& command, const std::string& arguments)> Subclass_ProcessCommand;
  Event<void()> Open;
  // The subclass adds its entries (signature → description, both text) to the command table.
  Event<void(Dictionary& commands)> Subclass_AddCommands;

  // Virtual operations, in their order.

  // Creates the link with the name from Subclass_GetSocketPath, attaches the handlers and gives the
  // event loop one 10 ms pass, in which the connect may already complete. False when a step failed.
  virtual bool Initialize();

 protected:
  // Made, not raised: the caller raises it. Kept for the instrument's interface; nothing in this program
  // calls it, since the instrument raises its own reports as events directly.
  virtual RuntimeError MakeException(int64_t errorNumber, const std::string& message);
  // To the link when it is connected; otherwise printed as one line on standard output (true).
  virtual bool WriteToSocket(const std::string& text);
  virtual void Log(const std::string& text);

 public:
  // Joins the parts with single spaces (empty parts keep their spaces) and hands the reply on.
  virtual bool Write(const std::vector<std::string>& parts);
  // Schedules the Open hook; a subclass that replaces it without calling it schedules nothing.
  virtual void Constructor();
  ~PWRemoteIntrument() override = default;

 protected:
  // Starts the console input thread; false when it cannot be started.
  virtual bool CreateInputThread();
  // The input thread's body: runs each non-empty line of standard input as a command until quitting
  // or the end of input.
  virtual void InputThreadHandler(Thread& thread);

 public:
  bool HelperConnected() override { return mHelperConnected; }
  bool DeviceConnected() override { return mDeviceConnected; }
  // Sends one help message per entry of the command table.
  virtual void ListCommands();

  // Read on any thread: the main loop polls it.
  bool HelperQuitting() const { return mHelperQuitting.load(); }
  bool DeviceWasConnected() const { return mDeviceWasConnected; }
  bool IPCSocketConnected() const { return Comm_IPCSocket && Comm_IPCSocket->isConnected(); }
  // True while replies handed to the link wait to be sent.
  bool RepliesPending() const { return Comm_IPCSocket && Comm_IPCSocket->HasQueuedMessages(); }
  // Replies handed to the link that have left for the host or have been printed so far.
  uint64_t RepliesDone() const { return Comm_IPCSocket ? Comm_IPCSocket->MessagesDone() : 0; }
  // Gives the link up at the end: the replies it has not sent are printed on standard output.
  void CloseLink();

  int64_t BufferSize = 32768;
  double ConsoleSleepPeriod = 0.05;

 protected:
  bool mDeviceConnected = false;
  bool mDeviceWasConnected = false;
  std::vector<std::string> ShellAdditions;

 private:
  friend class PWRemoteIntrumentTestPeer;

  void IPCConnectHandler(PWIPCSocket& link);
  void RaiseOpen();
  void IPCNewMessageHandler(PWIPCSocket& link, const std::string& message);
  void ProcessCommand(const std::string& message);
  void IPCErrorHandler(PWIPCSocket& link, int64_t code, const std::string& message);
  // Starts the input thread unless the program is quitting; quits when it cannot be started.
  void StartConsoleMode();
  // Kept for the instrument's interface; nothing attaches them in this program, which starts no
  // desktop shell.
  void ShellCompletedHandler(ChildProcess& process);
  void ShellDataAvailableHandler(ChildProcess& process);
  void DetachFrom(PWIPCSocket& link);

  std::unique_ptr<ChildProcess> DesktopShell;
  std::string HelperFolder;
  std::string HelperName;
  std::unique_ptr<PWIPCSocket> Comm_IPCSocket;
  bool mHelperConnected = false;
  std::atomic<bool> mHelperQuitting{false};
  // Set while ListCommands runs; commands run one at a time (the dispatch lock), so a plain flag.
  bool mListing = false;
};
