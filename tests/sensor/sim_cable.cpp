/*
 * Turns the simulator's call trace into lists a test can compare, logs a device's Error events,
 * and builds the expected MPSSE byte groups. Writes filters through CallsNamed, which like
 * CallNames copies out of ftdisim::Calls(), so a result is a snapshot that later driver calls do
 * not change. The groups are spelled out byte by byte, so a changed command sequence shows up as a
 * mismatch.
 */
#include "sim_cable.h"

#include "framework/event_loop.h"

void ErrorLog::Attach(I2CD2XXDevice& device) {
  // The handler refers to this log and to the device, so both must still exist whenever the device
  // raises an Error.
  device.Error.Attach(
      [this, &device](I2CD2XXDevice& sender, I2CD2XXDevice::FT_STATUS status, const std::string& message) {
        EXPECT_EQ(&sender, &device) << "the sender is the device that saw the failure";
        mRecords.push_back({static_cast<int64_t>(status), message});
      });
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const ftdisim::CallRecord& call : ftdisim::Calls()) {
    names.push_back(call.function);
  }
  return names;
}

std::vector<ftdisim::CallRecord> CallsNamed(const std::string& function) {
  std::vector<ftdisim::CallRecord> calls;
  for (const ftdisim::CallRecord& call : ftdisim::Calls()) {
    if (call.function == function) {
      calls.push_back(call);
    }
  }
  return calls;
}

std::vector<std::vector<uint8_t>> Writes() {
  std::vector<std::vector<uint8_t>> writes;
  for (const ftdisim::CallRecord& call : CallsNamed("FT_Write")) {
    writes.push_back(call.bytesIn);
  }
  return writes;
}

std::vector<uint8_t> Repeat(std::initializer_list<uint8_t> group, int times) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < times; ++i) {
    bytes.insert(bytes.end(), group);
  }
  return bytes;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

void RunPendingCalls() {
  EventLoop::Main().Pass(20);
}

void PreloadReceive(I2CD2XXDevice& device, std::vector<uint8_t> bytes) {
  // Armed first, then triggered: QueueStatus makes the driver call the injection waits for, so the
  // bytes are queued on return.
  ftdisim::InjectReceive("FT_GetQueueStatus", 1, std::move(bytes));
  device.QueueStatus();
}

std::vector<uint8_t> IdleGroup() {
  return {0x80, 0x1B, 0x3B, 0x82, 0xFF, 0x40};
}

std::vector<uint8_t> StartGroup() {
  // Data is low under a high clock for 7 repeats, then the clock is low too: 7 * 3 + 8 * 3 + 3 =
  // 48 bytes.
  return Concat({Repeat({0x80, 0x19, 0x3B}, 7), Repeat({0x80, 0x18, 0x3B}, 8), {0x82, 0xBF, 0x40}});
}

std::vector<uint8_t> StopGroup() {
  return Concat({Repeat({0x80, 0x18, 0x3B}, 6),
                 Repeat({0x80, 0x19, 0x3B}, 7),
                 Repeat({0x80, 0x1B, 0x3B}, 7),
                 {0x82, 0xFF, 0x40}});
}

std::vector<uint8_t> ByteOutGroup(uint8_t byte, bool afterAddress) {
  if (afterAddress) {
    return {0x11, 0x00, 0x00, byte, 0x80, 0xFE, 0xFB, 0x22, 0x00, 0x87};
  }
  return {0x11, 0x00, 0x00, byte, 0x80, 0x1A, 0x3B, 0x22, 0x00, 0x87};
}

std::vector<uint8_t> ByteInGroup(bool nak) {
  return {0x20, 0x00, 0x00, 0x13, 0x00, static_cast<uint8_t>(nak ? 0xFF : 0x00), 0x80, 0x1A, 0x3B, 0x87};
}
