/*
 * Gathers several replies through NextReply under one deadline for the whole call, and hands back
 * whatever arrived when time runs out.
 */
#include "command_channel.h"

namespace e2e {

std::vector<std::string> CommandChannel::NextReplies(size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> replies;
  while (replies.size() < count) {
    // With a 1000 ms timeout, a first reply after 400 ms leaves about 600 ms for the rest.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto reply = NextReply(std::max(left, std::chrono::milliseconds(0)));
    if (!reply) {
      break;
    }
    replies.push_back(std::move(*reply));
  }
  return replies;
}

std::vector<std::string> CommandChannel::NextScan(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> scan;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the difference is negative, so NextReply is asked with zero instead.
    auto reply = NextReply(std::max(left, std::chrono::milliseconds(0)));
    if (!reply) {
      return scan;  // incomplete: the comparison shows what did come
    }
    scan.push_back(std::move(*reply));
    // Stopping here leaves later replies unread for the next call.
    if (scan.back() == "DeviceDisconnected") {
      return scan;
    }
  }
}

}  // namespace e2e
