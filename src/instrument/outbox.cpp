/*
 * Only the head of the queue is ever written; sending or printing a message removes it and counts
 * it once as done.
 */
#include "instrument/outbox.h"

#include <cassert>
#include <utility>

size_t Outbox::Append(std::string message) {
  mMessages.push_back(Message{std::move(message), false, std::nullopt});
  return mMessages.size();
}

bool Outbox::IsEmpty() const {
  return mMessages.empty();
}

bool Outbox::HeadIsUnwritten() const {
  return !mMessages.empty() && !mMessages.front().written;
}

void Outbox::WriteHead(const WriteFunction& write) {
  assert(HeadIsUnwritten());
  Message& head = mMessages.front();
  // Set before the call: if `write` throws, the head keeps no leftAt and is still not written
  // again.
  head.written = true;
  head.leftAt = write(head.text);
}

std::string Outbox::TakeHeadToPrint() {
  assert(!mMessages.empty());
  std::string text = std::move(mMessages.front().text);
  mMessages.pop_front();
  ++mDone;
  return text;
}

bool Outbox::RemoveHeadIfLeft(uint64_t bytesSent) {
  if (mMessages.empty() || !mMessages.front().written) {
    return true;
  }
  const std::optional<uint64_t> leftAt = mMessages.front().leftAt;
  // With leftAt at 120, a count of 119 keeps the head and 120 removes it.
  if (!leftAt || bytesSent < *leftAt) {
    return false;
  }
  mMessages.pop_front();
  ++mDone;
  return true;
}

std::vector<std::string> Outbox::TakeUnsent(uint64_t bytesSent) {
  // Drops and counts a head that has left, so that it is not printed too.
  RemoveHeadIfLeft(bytesSent);
  std::vector<std::string> unsent;
  for (Message& message : mMessages) {
    unsent.push_back(std::move(message.text));
  }
  mMessages.clear();
  mDone += unsent.size();
  return unsent;
}
