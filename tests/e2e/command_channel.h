// One road into the helper's command processing and back out: the host's socket, or standard input
// and output in console mode. Tests that must hold on both roads are written once against this.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper_process.h"
#include "test_host.h"

namespace e2e {

class CommandChannel {
 public:
  virtual ~CommandChannel() = default;
  virtual void SendCommand(std::string_view command) = 0;
  // The next reply: a message on the socket, or a line on standard output.
  virtual std::optional<std::string> NextReply(std::chrono::milliseconds timeout = kPatience) = 0;

  // The next `count` replies; fewer when the rest did not come in time.
  std::vector<std::string> NextReplies(size_t count, std::chrono::milliseconds timeout = kPatience);
  // The replies up to and including the next "DeviceDisconnected", which ends every scan; when
  // it did not come in time, what came before it.
  std::vector<std::string> NextScan(std::chrono::milliseconds timeout = kPatience);
};

class HostChannel : public CommandChannel {
 public:
  explicit HostChannel(TestHost& host) : mHost(host) {}
  void SendCommand(std::string_view command) override { mHost.Send(command); }
  std::optional<std::string> NextReply(std::chrono::milliseconds timeout = kPatience) override {
    return mHost.NextMessage(timeout);
  }

 private:
  TestHost& mHost;
};

class ConsoleChannel : public CommandChannel {
 public:
  explicit ConsoleChannel(HelperProcess& helper) : mHelper(helper) {}
  void SendCommand(std::string_view command) override { mHelper.WriteLine(command); }
  std::optional<std::string> NextReply(std::chrono::milliseconds timeout = kPatience) override {
    return mHelper.NextOutputLine(timeout);
  }

 private:
  HelperProcess& mHelper;
};

}  // namespace e2e
