/*
 * Joins the parts of one cable behind the calls the driver makes. Written bytes go to the MPSSE
 * engine, which is built on this cable's bus and receive path, while reads and queue checks use
 * the receive path alone. A nonzero handle is the only record that the cable is open.
 */
#include "sim/cable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kOpenedFlag = 0x1;
constexpr size_t kSerialNumberOffset = 16;
constexpr size_t kSerialNumberSize = 16;
constexpr size_t kDescriptionOffset = 32;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kHandleOffset = 96;
constexpr uint32_t kResetMode = 0x00;
constexpr uint32_t kMpsseMode = 0x02;
constexpr auto kDefaultLatency = std::chrono::milliseconds(16);

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutUInt32(InfoEntry& entry, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) {
    entry[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Text that fills the field gets no terminator; shorter text relies on the entry having been
// zeroed.
void PutText(InfoEntry& entry, size_t offset, size_t size, const std::string& text) {
  std::copy_n(text.begin(), std::min(size, text.size()), entry.begin() + static_cast<long>(offset));
}

}  // namespace

// The engine takes references to mBus and mReceive, so both must stay declared before it in the
// class.
Cable::Cable(ftdisim::CableSpec listing, Am2315Model* sensor, TraceLog& trace, std::string busLinePrefix)
    : mSpec(std::move(listing)), mBus(sensor, trace, std::move(busLinePrefix)), mEngine(mBus, mReceive) {}

InfoEntry Cable::Entry() const {
  InfoEntry entry{};
  PutUInt32(entry, 0, mSpec.flags | (IsOpen() ? kOpenedFlag : 0));
  PutUInt32(entry, 4, mSpec.type);
  PutUInt32(entry, 8, mSpec.id);
  PutUInt32(entry, 12, mSpec.locId);
  PutText(entry, kSerialNumberOffset, kSerialNumberSize, mSpec.serialNumber);
  PutText(entry, kDescriptionOffset, kDescriptionSize, mSpec.description);
  // The handle fills bytes 96 to 103, the end of the entry, and is zero while closed.
  for (size_t i = 0; i < 8; ++i) {
    entry[kHandleOffset + i] = static_cast<uint8_t>(mHandle >> (8 * i));
  }
  return entry;
}

// Without a NUL, find returns npos and the field width wins, so 70 characters are cut to 64.
std::string Cable::ListedDescription() const {
  return mSpec.description.substr(0, std::min(kDescriptionSize, mSpec.description.find('\0')));
}

// The handle must not be 0, or IsOpen would still report the cable closed.
void Cable::Open(uint64_t handle) {
  mHandle = handle;
  mReceive.Purge();
  mReceive.SetLatency(kDefaultLatency);
  mEngine.Purge();
}

// Unlike Open, this sets no latency and keeps the handle.
void Cable::ResetDevice() {
  mReceive.Purge();
  mEngine.Purge();
}

void Cable::SetLatency(uint32_t latencyMs) {
  mReceive.SetLatency(std::chrono::milliseconds(latencyMs));
}

// The mask matters only when entering MPSSE mode; an unsupported mode changes nothing.
bool Cable::SetBitMode(uint8_t mask, uint32_t mode, SimTime now) {
  if (mode == kResetMode) {
    mEngine.Leave(now);
    return true;
  }
  if (mode == kMpsseMode) {
    mEngine.Enter(mask, now);
    return true;
  }
  return false;
}

// Outside MPSSE mode the bytes leave on the serial output, where nothing listens.
void Cable::Write(const uint8_t* bytes, size_t count, SimTime now) {
  if (mEngine.Active()) {
    mEngine.Process(bytes, count, now);
  }
}

ftdisim::ChipState Cable::State() const {
  ftdisim::ChipState state;
  state.open = IsOpen();
  mEngine.Describe(state);
  return state;
}
