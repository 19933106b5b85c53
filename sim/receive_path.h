// The way bytes take from the chip to the program: the chip collects its answers in its buffer and sends
// them on to the driver's receive queue on a send-immediate command, when the buffer is full, or when the
// latency timer has run out since the first byte waiting in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/am2315_model.h"

class ReceivePath {
 public:
  void Put(uint8_t byte, SimTime now);
  void SendImmediate();
  // Bytes that arrive in the driver's queue without passing the chip, such as stray input.
  void Inject(const std::vector<uint8_t>& bytes);
  size_t Waiting(SimTime now);
  // Moves up to `count` bytes out of the driver's queue; returns how many.
  size_t Take(uint8_t* destination, size_t count, SimTime now);
  void Purge();
  void SetLatency(std::chrono::milliseconds latency) { mLatency = latency; }

 private:
  void Deliver(SimTime now);
  void Queue(uint8_t byte);

  std::vector<uint8_t> mChipBuffer;
  SimTime mChipBufferSince{};
  std::chrono::milliseconds mLatency{16};
  std::deque<uint8_t> mDriverQueue;
};
