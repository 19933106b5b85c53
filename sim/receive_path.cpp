/*
 * Carries answers through two queues: Put() fills the chip buffer, which moves to the driver queue
 * when it is full, on SendImmediate(), or once its oldest byte has waited mLatency. No timer runs;
 * Put(), Waiting() and Take() check that age through Deliver() when called.
 */
#include "sim/receive_path.h"

#include <algorithm>

namespace {

constexpr size_t kChipBufferSize = 1024;
// The driver's queue takes this much; beyond it answers are lost, as when a program stops reading.
constexpr size_t kDriverQueueSize = 65536;

}  // namespace

void ReceivePath::Put(uint8_t byte, SimTime now) {
  // Overdue bytes leave first, so that the new byte starts a wait of its own.
  Deliver(now);
  if (mChipBuffer.empty()) {
    mChipBufferSince = now;
  }
  mChipBuffer.push_back(byte);
  if (mChipBuffer.size() == kChipBufferSize) {
    SendImmediate();
  }
}

void ReceivePath::SendImmediate() {
  for (uint8_t byte : mChipBuffer) {
    Queue(byte);
  }
  mChipBuffer.clear();
}

// Injected bytes skip the chip buffer and so overtake answers still held there.
void ReceivePath::Inject(const std::vector<uint8_t>& bytes) {
  for (uint8_t byte : bytes) {
    Queue(byte);
  }
}

size_t ReceivePath::Waiting(SimTime now) {
  Deliver(now);
  return mDriverQueue.size();
}

// Never waits: a short queue gives fewer bytes than asked, and the return value tells how many.
size_t ReceivePath::Take(uint8_t* destination, size_t count, SimTime now) {
  Deliver(now);
  const size_t taken = std::min(count, mDriverQueue.size());
  std::copy_n(mDriverQueue.begin(), taken, destination);
  mDriverQueue.erase(mDriverQueue.begin(), mDriverQueue.begin() + static_cast<long>(taken));
  return taken;
}

void ReceivePath::Purge() {
  mChipBuffer.clear();
  mDriverQueue.clear();
}

void ReceivePath::Deliver(SimTime now) {
  if (!mChipBuffer.empty() && now - mChipBufferSince >= mLatency) {
    SendImmediate();
  }
}

void ReceivePath::Queue(uint8_t byte) {
  if (mDriverQueue.size() < kDriverQueueSize) {
    mDriverQueue.push_back(byte);
  }
}
