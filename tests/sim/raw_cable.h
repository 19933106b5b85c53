// Drives the simulated cable the way an I2C bus master on a real cable would: raw driver calls and MPSSE
// command groups made by hand, so that the cable is checked against the chip's documented behaviour and
// not against our own driver.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The bytes of both, one after the other.
Bytes operator+(Bytes left, const Bytes& right);

// MPSSE command groups for an I2C master on lines 0 (clock), 1 (data out) and 2 (data in).
namespace mpsse {
Bytes I2CSetup();  // 60 MHz, no adaptive clocking, three-phase, open drain, loopback off, ~100 kHz
Bytes Idle();
Bytes Start();
Bytes Stop();
// One byte out, the data line released, the ninth bit clocked in, send immediate.
Bytes ByteOut(uint8_t value);
// One byte in, answered with ACK or NAK, send immediate.
Bytes ByteIn(bool nak);
}  // namespace mpsse

// Gives the chip the 50 ms after the switch to MPSSE mode that FTDI's application notes allow it before
// the first command, as the helper does.
void LetMpsseSettle();

class RawCable {
 public:
  // Opens the cable "C232HM-EDHSL-0", puts it into MPSSE mode and lets it settle; the caller resets the
  // simulation first.
  RawCable();
  ~RawCable();
  RawCable(const RawCable&) = delete;
  RawCable& operator=(const RawCable&) = delete;

  uint64_t Handle() const { return mHandle; }
  void Write(const Bytes& bytes);
  int32_t Waiting();
  // Waits up to 5 s for `count` bytes, then reads exactly that many; empty when they did not come.
  Bytes Answer(size_t count);

  // I2C on top of the groups; true means the ninth bit was 0 (ACK).
  void SetUpI2C();
  bool SendByte(uint8_t value);
  uint8_t ReceiveByte(bool nak);
  // The sensor's whole read transaction: wake-up, request, pause, response. Empty when an address or a
  // request byte that must be acknowledged was not.
  std::optional<Bytes> ReadRegisters(uint8_t first, uint8_t count);

 private:
  uint64_t mHandle = 0;
};
