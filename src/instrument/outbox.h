// The link's queue of outgoing messages and the one rule they keep: each reaches the host whole or is
// printed on standard output, exactly once, in the order it was queued. The link tells the queue what
// it did with the head and how many bytes its socket has sent; the queue says what comes next and,
// once the link is given up, which messages have not left.
//
// Whether a written message has left is known from the socket's count of sent bytes, which closing
// does not reset, and never from whether the socket is still connected: the count stays right when
// the host reads a message and closes before anyone looks.
//
// No threads and no socket: the link calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Outbox {
 public:
  // Writes the bytes it is given and returns the count of sent bytes at which they will have left.
  using WriteFunction = std::function<uint64_t(std::string_view message)>;

  // Appends at the tail; returns how many messages are queued then.
  size_t Append(std::string message);
  bool IsEmpty() const;
  // Messages that have left or have been printed since the queue was made.
  uint64_t DoneCount() const { return mDone; }

  // True when the head has not been written yet: it is the one to write or print next.
  bool HeadIsUnwritten() const;
  // Hands the unwritten head to `write`. A head is written at most once: should `write` throw, some
  // of it may be on its way already, so it counts as written and not left, and is printed when the
  // link is given up.
  void WriteHead(const WriteFunction& write);
  // Removes the head to be printed: one not written yet, in place of being sent, or one that its
  // socket closed on before it had left.
  std::string TakeHeadToPrint();
  // Removes a written head once `bytesSent` has reached the count at which it has left. True when no
  // written head waits any more (also when the queue is empty or its head is unwritten).
  bool RemoveHeadIfLeft(uint64_t bytesSent);
  // The link is given up and its socket closed once it had sent `bytesSent` bytes: empties the queue
  // and returns the messages that had not left, in order, to be printed.
  std::vector<std::string> TakeUnsent(uint64_t bytesSent);

 private:
  struct Message {
    std::string text;
    bool written = false;
    // Known once the write has returned.
    std::optional<uint64_t> leftAt;
  };

  std::deque<Message> mMessages;
  uint64_t mDone = 0;
};
