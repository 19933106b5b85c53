#include "framework/mbs.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/pause_accounting.h"

namespace {

constexpr uint16_t kCrcInitialValue = 0xFFFF;
constexpr uint16_t kCrcReflectedPolynomial = 0xA001;
// Far beyond any pause the program makes; it only keeps the conversion to clock ticks in range.
constexpr double kLongestPauseSeconds = 1.0e6;

void Pause(double seconds) {
  // Also false for NaN, which must not reach the clock conversion.
  if (!(seconds > 0.0)) {
    return;
  }
  const std::chrono::duration<double> pause(std::min(seconds, kLongestPauseSeconds));
  CountPause(std::chrono::round<std::chrono::microseconds>(pause).count());
  std::this_thread::sleep_for(pause);
}

}  // namespace

uint16_t CRC16MBS(std::string_view bytes) {
  uint16_t crc = kCrcInitialValue;
  for (char c : bytes) {
    crc = static_cast<uint16_t>(crc ^ static_cast<uint8_t>(c));
    for (int bit = 0; bit < 8; ++bit) {
      const bool lowBitSet = (crc & 1U) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (lowBitSet) {
        crc = static_cast<uint16_t>(crc ^ kCrcReflectedPolynomial);
      }
    }
  }
  return crc;
}

void SleepMBS(double seconds) {
  Pause(seconds);
}

void DelayMBS(double seconds) {
  Pause(seconds);
}
