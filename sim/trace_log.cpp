/*
 * Keeps two separate bounded queues, one of calls and one of bus lines, and hands out copies of
 * them, oldest first.
 */
#include "sim/trace_log.h"

#include <utility>

namespace {

constexpr size_t kMaxCalls = 4096;
constexpr size_t kMaxBusLines = 1024;

template <class T>
void AppendBounded(std::deque<T>& entries, T entry, size_t limit) {
  // Testing for equality is enough, as entries come one at a time: the 4097th call pushes out the
  // first.
  if (entries.size() == limit) {
    entries.pop_front();
  }
  entries.push_back(std::move(entry));
}

}  // namespace

void TraceLog::AddCall(ftdisim::CallRecord record) {
  AppendBounded(mCalls, std::move(record), kMaxCalls);
}

void TraceLog::AddBusLine(std::string line) {
  AppendBounded(mBusLines, std::move(line), kMaxBusLines);
}

std::vector<ftdisim::CallRecord> TraceLog::Calls() const {
  return {mCalls.begin(), mCalls.end()};
}

std::vector<std::string> TraceLog::BusLines() const {
  return {mBusLines.begin(), mBusLines.end()};
}

void TraceLog::Clear() {
  mCalls.clear();
  mBusLines.clear();
}
