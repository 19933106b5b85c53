#include "sensor/i2c_d2xx_device.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>

#include "framework/clock.h"
#include "framework/console_application.h"
#include "framework/event_loop.h"
#include "framework/mbs.h"
#include "framework/soft_function.h"
#include "framework/text.h"

namespace {

constexpr const char* kDriverLibrary = "libftd2xx.1.4.16.dylib";

// A driver function: its name in the driver library and its type, declared together once. Calling it
// binds the name anew (nothing keeps an address between calls), so a function that cannot be bound
// throws FunctionNotFoundError before anything is called.
template <class Signature>
class DriverFunction;

template <class... Args>
class DriverFunction<int32_t(Args...)> {
 public:
  explicit constexpr DriverFunction(const char* name) : mName(name) {}

  int32_t operator()(Args... args) const {
    return SoftFunction<int32_t(Args...)>(kDriverLibrary, mName)(args...);
  }

 private:
  const char* mName;
};

// The driver's functions as this program calls them: every one returns the driver's 32-bit status, and
// a handle is an unsigned 64-bit value. The types must be exactly the driver's, or the call goes
// through a pointer of the wrong function type.
namespace d2xx {
constexpr DriverFunction<int32_t(uint32_t* deviceCount)> FT_CreateDeviceInfoList{"FT_CreateDeviceInfoList"};
constexpr DriverFunction<int32_t(void* entries, uint32_t* entryCount)> FT_GetDeviceInfoList{
    "FT_GetDeviceInfoList"};
constexpr DriverFunction<int32_t(int32_t deviceIndex, uint64_t* handle)> FT_Open{"FT_Open"};
constexpr DriverFunction<int32_t(const char* argument, uint32_t flags, uint64_t* handle)> FT_OpenEx{
    "FT_OpenEx"};
constexpr DriverFunction<int32_t(uint64_t handle)> FT_Close{"FT_Close"};
constexpr DriverFunction<int32_t(uint64_t handle)> FT_ResetDevice{"FT_ResetDevice"};
constexpr DriverFunction<int32_t(uint64_t handle, uint32_t inTransferSize, uint32_t outTransferSize)>
    FT_SetUSBParameters{"FT_SetUSBParameters"};
constexpr DriverFunction<int32_t(uint64_t handle, uint32_t eventChar, uint32_t eventCharEnabled,
                                 uint32_t errorChar, uint32_t errorCharEnabled)>
    FT_SetChars{"FT_SetChars"};
constexpr DriverFunction<int32_t(uint64_t handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs)>
    FT_SetTimeouts{"FT_SetTimeouts"};
constexpr DriverFunction<int32_t(uint64_t handle, uint32_t latencyMs)> FT_SetLatencyTimer{
    "FT_SetLatencyTimer"};
constexpr DriverFunction<int32_t(uint64_t handle, uint32_t mask, uint32_t mode)> FT_SetBitMode{
    "FT_SetBitMode"};
constexpr DriverFunction<int32_t(uint64_t handle, int32_t* bytesWaiting)> FT_GetQueueStatus{
    "FT_GetQueueStatus"};
constexpr DriverFunction<int32_t(uint64_t handle, void* buffer, uint32_t bytesToRead, int32_t* bytesRead)>
    FT_Read{"FT_Read"};
constexpr DriverFunction<int32_t(uint64_t handle, const void* buffer, uint32_t bytesToWrite,
                                 int32_t* bytesWritten)>
    FT_Write{"FT_Write"};
}  // namespace d2xx

// The object keeps the handle as a signed 64-bit value; the driver takes the same bits unsigned.
uint64_t DriverHandle(int64_t handle) {
  return static_cast<uint64_t>(handle);
}

uint64_t* DriverHandle(int64_t* handle) {
  return reinterpret_cast<uint64_t*>(handle);
}

// ---- driver settings ----

constexpr uint32_t kOpenByDescription = 2;
// The bit mode's line mask; the MPSSE sets its line directions by its own commands.
constexpr uint32_t kBitModeMask = 0;
constexpr uint32_t kBitModeReset = 0;
constexpr uint32_t kBitModeMPSSE = 2;
constexpr uint32_t kInTransferSizeBytes = 65536;
constexpr uint32_t kOutTransferSizeBytes = 65535;
// Neither an event character nor an error character.
constexpr uint32_t kNoCharacter = 0;
constexpr uint32_t kCharacterDisabled = 0;
constexpr uint32_t kReadTimeoutMs = 0;
constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint32_t kLatencyTimerMs = 1;

// ---- timings ----

constexpr int64_t kMPSSESettleMs = 50;
constexpr double kPollPauseSeconds = 0.01;
constexpr int64_t kEchoTimeoutMs = 5000;
constexpr int64_t kReadByteTimeoutMs = 5000;
// From the write that clocks the acknowledge bit in to the read of it.
constexpr double kAcknowledgePauseSeconds = 0.003;

// ---- MPSSE opcodes (FTDI's MPSSE command set), with the operands that follow each ----

constexpr uint8_t kClockBytesOutFallingEdgeMSBFirst = 0x11;  // length low, length high, the bytes
constexpr uint8_t kClockBitsOutFallingEdgeMSBFirst = 0x13;   // length, the byte whose top bits go out
constexpr uint8_t kClockBytesInRisingEdgeMSBFirst = 0x20;    // length low, length high
constexpr uint8_t kClockBitsInRisingEdgeMSBFirst = 0x22;     // length
constexpr uint8_t kSetDataBitsLowByte = 0x80;                // value, direction
constexpr uint8_t kSetDataBitsHighByte = 0x82;               // value, direction
constexpr uint8_t kConnectLoopback = 0x84;                   // data output to data input, inside the chip
constexpr uint8_t kDisconnectLoopback = 0x85;
constexpr uint8_t kSetClockDivisor = 0x86;  // divisor low, divisor high
constexpr uint8_t kSendImmediate = 0x87;    // what has been read goes back to the host at once
// The next four are commands of FTDI's high-speed chips.
constexpr uint8_t kDisableClockDivideBy5 = 0x8A;     // the 60 MHz base clock
constexpr uint8_t kEnableThreePhaseClocking = 0x8C;  // data stays valid on both clock edges, as I2C needs
constexpr uint8_t kDisableAdaptiveClocking = 0x97;
constexpr uint8_t kDriveOnlyZero = 0x9E;  // low-byte lines, high-byte lines

// Length operands count from zero: one byte is 0x00 0x00, one bit 0x00.
constexpr uint8_t kOneByteLengthLow = 0x00;
constexpr uint8_t kOneByteLengthHigh = 0x00;
constexpr uint8_t kOneBitLength = 0x00;

// The MPSSE answers an opcode it does not know with this byte followed by the opcode.
constexpr uint8_t kBadCommandReply = 0xFA;
constexpr uint8_t kFirstBadOpcode = 0xAA;
constexpr uint8_t kSecondBadOpcode = 0xAB;

// ---- clock ----

constexpr int64_t kBaseClockHz = 60000000;
// Three-phase clocking leaves two thirds of the divided clock on the bus: the double nearest to 2/3.
constexpr double kThreePhaseShare = 0.6666666666666666;

// ---- lines ----
//
// Bit n of a value or direction byte is line n (value 1 = high, direction 1 = output). Low-byte line 0
// is the I2C clock and line 1 the data the chip drives, both open drain after kDriveOnlyZero: a 1
// releases the line to the bus's pull-up, a 0 pulls it low. Line 2 reads the data back and is an input
// in every direction used.

constexpr uint8_t kOpenDrainLowLines = 0x07;  // lines 0 to 2
constexpr uint8_t kOpenDrainHighLines = 0x00;

// While the bus runs, lines 0, 1 and 3 to 5 are outputs (3 and 4 high, 5 low) and 6 and 7 inputs.
constexpr uint8_t kBusDirection = 0x3B;
constexpr uint8_t kClockReleasedDataReleased = 0x1B;  // idle
constexpr uint8_t kClockReleasedDataLow = 0x19;
constexpr uint8_t kClockLowDataLow = 0x18;
constexpr uint8_t kClockLowDataReleased = 0x1A;  // after a data byte, and after a byte read

// After an address byte every line but the data input is driven: the clock low, the data released,
// lines 3 to 7 high.
constexpr uint8_t kAfterAddressValue = 0xFE;
constexpr uint8_t kAfterAddressDirection = 0xFB;

// SetPins: the clock released and the data driven low, lines 3, 6 and 7 high and 4 and 5 low; only
// line 2 an input.
constexpr uint8_t kPinsValue = 0xC9;
constexpr uint8_t kPinsDirection = 0xFB;

// High-byte line 6 is the only high-byte output; it is low from a start condition to the next stop or
// idle.
constexpr uint8_t kHighDirection = 0x40;
constexpr uint8_t kHighLine6High = 0xFF;
constexpr uint8_t kHighLine6Low = 0xBF;

// ---- I2C ----

// The acknowledge bit is sent as the top bit of one of these.
constexpr uint8_t kAckOutByte = 0x00;
constexpr uint8_t kNakOutByte = 0xFF;
// The acknowledge bit read back arrives at bit 0.
constexpr uint8_t kAcknowledgeBit = 0x01;
// Bit 0 of an address byte: 1 asks to read, 0 to write.
constexpr uint8_t kReadBit = 0x01;

constexpr uint8_t kGeneralCallAddress = 0x00;
constexpr uint8_t kUSBStateCommand = 0x16;
constexpr uint8_t kUSBStateReadAddress = 0x22;
constexpr uint8_t kHighestI2CAddress = 127;
constexpr int kAddressTries = 2;

// Text of a fixed-length, NUL-padded field.
std::string TextBeforeNul(std::string_view field) {
  return std::string(field.substr(0, field.find('\0')));
}

void ReverseBytes(uint8_t* first, size_t count) {
  std::reverse(first, first + count);
}

}  // namespace

// ---- device-list entry ----

uint32_t I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::UInt32At(size_t offset) const {
  uint32_t value = 0;
  std::memcpy(&value, mBytes.data() + offset, sizeof value);
  return value;
}

std::string I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::SerialNumber() const {
  return std::string(reinterpret_cast<const char*>(mBytes.data() + kSerialNumberOffset), kSerialNumberSize);
}

std::string I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::Description() const {
  return std::string(reinterpret_cast<const char*>(mBytes.data() + kDescriptionOffset), kDescriptionSize);
}

int64_t I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::ftHandle() const {
  int64_t value = 0;
  std::memcpy(&value, mBytes.data() + kHandleOffset, sizeof value);
  return value;
}

std::string I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::StringValue(bool littleEndian) const {
  FT_DEVICE_LIST_INFO_NODE copy = *this;
  if (!littleEndian) {
    copy.EndianSwap();
  }
  return std::string(reinterpret_cast<const char*>(copy.mBytes.data()), kSize);
}

void I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::SetStringValue(bool littleEndian, std::string_view value) {
  // A value of another length fills what it covers; the rest of the record becomes zero.
  mBytes.fill(0);
  std::memcpy(mBytes.data(), value.data(), std::min(value.size(), kSize));
  if (!littleEndian) {
    EndianSwap();
  }
}

void I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE::EndianSwap() {
  for (size_t offset : {kFlagsOffset, kTypeOffset, kIDOffset, kLocIdOffset}) {
    ReverseBytes(mBytes.data() + offset, sizeof(uint32_t));
  }
  ReverseBytes(mBytes.data() + kHandleOffset, sizeof(int64_t));
}

// ---- device list ----

int64_t I2CD2XXDevice::DeviceCount() {
  uint32_t count = 0;
  int32_t status = d2xx::FT_CreateDeviceInfoList(&count);
  return status == 0 ? static_cast<int64_t>(count) : -1;
}

std::vector<I2CD2XXDevice::FT_DEVICE_LIST_INFO_NODE> I2CD2XXDevice::DeviceInfoList() {
  std::vector<FT_DEVICE_LIST_INFO_NODE> list;
  const int64_t firstCount = DeviceCount();
  // The second count only makes room for a device attached between the two reads.
  const int64_t secondCount = DeviceCount();
  if (secondCount <= 0 || firstCount == -1) {
    return list;
  }
  const uint32_t room = static_cast<uint32_t>(std::max(firstCount & 0xFFFFFFFF, secondCount));
  ByteBuffer entries(static_cast<size_t>(room) * FT_DEVICE_LIST_INFO_NODE::kSize);
  uint32_t entryCount = room;
  int32_t status = d2xx::FT_GetDeviceInfoList(entries.Data(), &entryCount);
  if (status != 0) {
    return list;
  }
  const uint32_t taken = std::min(entryCount, room);
  for (uint32_t i = 0; i < taken; ++i) {
    FT_DEVICE_LIST_INFO_NODE node;
    node.SetStringValue(true,
                        entries.Mid(i * FT_DEVICE_LIST_INFO_NODE::kSize, FT_DEVICE_LIST_INFO_NODE::kSize));
    list.push_back(node);
  }
  return list;
}

ByteBuffer I2CD2XXDevice::GetByteData(uint32_t first, uint32_t second) {
  ByteBuffer data(2);
  data.SetByte(0, static_cast<uint8_t>(first & 0xFF));
  data.SetByte(1, static_cast<uint8_t>(second & 0xFF));
  return data;
}

// ---- the device object ----

std::shared_ptr<I2CD2XXDevice> I2CD2XXDevice::Create() {
  std::shared_ptr<I2CD2XXDevice> device(new I2CD2XXDevice());
  device->Constructor();
  return device;
}

std::shared_ptr<I2CD2XXDevice> I2CD2XXDevice::Create(const std::string& description) {
  std::shared_ptr<I2CD2XXDevice> device(new I2CD2XXDevice());
  device->Constructor(description);
  return device;
}

void I2CD2XXDevice::Constructor() {
  std::vector<FT_DEVICE_LIST_INFO_NODE> list = DeviceInfoList();
  if (list.size() != 1) {
    return;
  }
  InfoNode = list.front();
  int32_t status = d2xx::FT_Open(0, DriverHandle(&mHandle));
  if (!CheckError(status, "I2CD2XXDevice.Constructor")) {
    return;
  }
  FinishOpen();
}

void I2CD2XXDevice::Constructor(const std::string& description) {
  int32_t status = d2xx::FT_OpenEx(description.c_str(), kOpenByDescription, DriverHandle(&mHandle));
  if (!CheckError(status, "I2CD2XXDevice.Constructor")) {
    return;
  }
  // The list is read after the open; its first entry with this description describes the device,
  // which need not be the one the driver opened when two share the description.
  for (const FT_DEVICE_LIST_INFO_NODE& node : DeviceInfoList()) {
    if (EqualsIgnoreCase(TextBeforeNul(node.Description()), description)) {
      InfoNode = node;
      break;
    }
    ConsoleApplication::YieldToNextThread();
  }
  FinishOpen();
}

void I2CD2XXDevice::FinishOpen() {
  if (SubClassInit()) {
    return;
  }
  // Held weakly: a device released before the call runs is neither kept open nor touched.
  EventLoop::Main().CallLater([device = weak_from_this()] {
    if (auto strong = device.lock()) {
      strong->RaiseOpened();
    }
  });
}

void I2CD2XXDevice::RaiseOpened() {
  Opened();
}

I2CD2XXDevice::~I2CD2XXDevice() {
  if (mHandle == 0) {
    return;
  }
  // Each step on its own: a bit-mode reset that cannot be bound must not keep the cable from being
  // closed. Nothing may leave a destructor.
  try {
    d2xx::FT_SetBitMode(DriverHandle(mHandle), kBitModeMask, kBitModeReset);
  } catch (...) {
  }
  try {
    d2xx::FT_Close(DriverHandle(mHandle));
    mHandle = 0;
  } catch (...) {
  }
}

bool I2CD2XXDevice::CheckError(int32_t status, const std::string& message) {
  if (status == 0) {
    return true;
  }
  Error(*this, static_cast<FT_STATUS>(static_cast<int64_t>(status)), message);
  return false;
}

std::string I2CD2XXDevice::SerialNumber() const {
  return TextBeforeNul(InfoNode.SerialNumber());
}

std::string I2CD2XXDevice::Description() const {
  return TextBeforeNul(InfoNode.Description());
}

I2CD2XXDevice::DeviceType I2CD2XXDevice::Type() const {
  return static_cast<DeviceType>(static_cast<int32_t>(InfoNode.Type()));
}

// ---- raw transfer ----

bool I2CD2XXDevice::WriteToDevice(const std::vector<uint8_t>& data) {
  return WriteBytes(data);
}

bool I2CD2XXDevice::WriteToDevice(std::initializer_list<uint8_t> data) {
  return WriteBytes(std::span<const uint8_t>(data.begin(), data.size()));
}

bool I2CD2XXDevice::WriteBytes(std::span<const uint8_t> data) {
  ByteBuffer buffer(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    buffer.SetByte(i, data[i]);
    // Each byte copied is a turn for the other threads; they are preemptive, so the yield returns at once.
    ConsoleApplication::YieldToNextThread();
  }
  // A short write that the driver reports as successful counts as success.
  int32_t written = 0;
  int32_t status =
      d2xx::FT_Write(DriverHandle(mHandle), buffer.Data(), static_cast<uint32_t>(buffer.Size()), &written);
  return CheckError(status, "I2CD2XXDevice.WriteToDevice Write");
}

std::optional<ByteBuffer> I2CD2XXDevice::ReadBytes(int64_t count) {
  ByteBuffer buffer(static_cast<size_t>(count));
  int32_t read = 0;
  int32_t status = d2xx::FT_Read(DriverHandle(mHandle), buffer.Data(), static_cast<uint32_t>(count), &read);
  if (!CheckError(status, "I2CD2XXDevice.ReadBytes")) {
    return std::nullopt;
  }
  if (read < count) {
    Error(*this, FT_STATUS::FT_SHORT_READ, "I2CD2XXDevice.ReadBytes");
    return std::nullopt;
  }
  return buffer;
}

bool I2CD2XXDevice::WaitForBytes(int64_t& count, int64_t timeoutMs) {
  const int64_t start = Microseconds();
  const int64_t limitMicroseconds = timeoutMs * 1000;
  int32_t waiting = 0;
  bool pollFailed = false;
  for (;;) {
    int32_t status = d2xx::FT_GetQueueStatus(DriverHandle(mHandle), &waiting);
    pollFailed = !CheckError(status, "I2CD2XXDevice.WaitForBytes");
    SleepMBS(kPollPauseSeconds);
    ConsoleApplication::YieldToNextThread();
    if (waiting == count) {
      return true;
    }
    if (Microseconds() - start >= limitMicroseconds || pollFailed) {
      break;
    }
  }
  if (pollFailed) {
    return false;
  }
  if (waiting > count) {
    count = waiting;
    return true;
  }
  Error(*this, FT_STATUS::FT_WAIT_TIMEOUT, "I2CD2XXDevice.WaitForBytes");
  return false;
}

int64_t I2CD2XXDevice::QueueStatus() {
  int32_t waiting = 0;
  int32_t status = d2xx::FT_GetQueueStatus(DriverHandle(Handle()), &waiting);
  return CheckError(status, "I2CD2XXDevice.QueueStatus.Get") ? waiting : 0;
}

bool I2CD2XXDevice::ClearInputQueue() {
  int32_t waiting = 0;
  int32_t status = d2xx::FT_GetQueueStatus(DriverHandle(mHandle), &waiting);
  if (!CheckError(status, "I2CD2XXDevice.ClearInputQueue")) {
    return false;
  }
  if (waiting > 0) {
    return ReadBytes(waiting).has_value();
  }
  return true;
}

// ---- MPSSE set-up ----

namespace {

// One driver step of EnableMPSSE: the message its Error carries, and the call on the cable's handle.
struct DriverStep {
  const char* message;
  int32_t (*call)(uint64_t handle);
};

// EnableMPSSE's driver settings after the reset, in order: transfer sizes, no event or error character,
// time-outs, latency, then the bit mode reset and switched to MPSSE. The bit-mode reset's message has
// no blank before "Reset".
constexpr DriverStep kMPSSESettings[] = {
    {"I2CD2XXDevice.EnableMPSSE Set USB",
     [](uint64_t handle) {
       return d2xx::FT_SetUSBParameters(handle, kInTransferSizeBytes, kOutTransferSizeBytes);
     }},
    {"I2CD2XXDevice.EnableMPSSE Set Chars",
     [](uint64_t handle) {
       return d2xx::FT_SetChars(handle, kNoCharacter, kCharacterDisabled, kNoCharacter, kCharacterDisabled);
     }},
    {"I2CD2XXDevice.EnableMPSSE Set Timeouts",
     [](uint64_t handle) { return d2xx::FT_SetTimeouts(handle, kReadTimeoutMs, kWriteTimeoutMs); }},
    {"I2CD2XXDevice.EnableMPSSE Set Latency",
     [](uint64_t handle) { return d2xx::FT_SetLatencyTimer(handle, kLatencyTimerMs); }},
    {"I2CD2XXDevice.EnableMPSSEReset Bitmode",
     [](uint64_t handle) { return d2xx::FT_SetBitMode(handle, kBitModeMask, kBitModeReset); }},
    {"I2CD2XXDevice.EnableMPSSE Set Bitmode",
     [](uint64_t handle) { return d2xx::FT_SetBitMode(handle, kBitModeMask, kBitModeMPSSE); }},
};

}  // namespace

bool I2CD2XXDevice::EnableMPSSE() {
  const uint64_t handle = DriverHandle(Handle());
  // The first driver failure ends the set-up: no later step and no pause.
  if (!CheckError(d2xx::FT_ResetDevice(handle), "I2CD2XXDevice.EnableMPSSE Reset")) {
    return false;
  }
  // Whatever it reports it reports itself; the set-up goes on.
  ClearInputQueue();
  for (const DriverStep& step : kMPSSESettings) {
    if (!CheckError(step.call(handle), step.message)) {
      return false;
    }
  }
  ConsoleApplication::SleepCurrentThread(kMPSSESettleMs);
  return true;
}

bool I2CD2XXDevice::EnableLoopback() {
  return WriteToDevice({kConnectLoopback});
}

bool I2CD2XXDevice::DisableLoopback() {
  return WriteToDevice({kDisconnectLoopback});
}

bool I2CD2XXDevice::VerifyMPSEE() {
  if (!EnableLoopback()) {
    return false;
  }
  // Stale bytes would be taken for the echo.
  if (QueueStatus() > 0) {
    Error(*this, FT_STATUS::FT_QUEUE_NOT_EMPTY, "I2CD2XXDevice.VerifyMPSEE");
    return false;
  }
  // A failed test leaves the loopback on.
  if (!EchoBadOpcode(kFirstBadOpcode) || !EchoBadOpcode(kSecondBadOpcode)) {
    return false;
  }
  return DisableLoopback();
}

bool I2CD2XXDevice::EchoBadOpcode(uint8_t opcode) {
  // A failed write shows as a missing echo.
  WriteToDevice({opcode});
  int64_t count = 2;
  if (!WaitForBytes(count, kEchoTimeoutMs)) {
    return false;
  }
  // Only the last two bytes received are the echo.
  if (count > 2) {
    ReadBytes(count - 2);
  }
  std::optional<ByteBuffer> reply = ReadBytes(2);
  return reply && reply->Byte(0) == kBadCommandReply && reply->Byte(1) == opcode;
}

bool I2CD2XXDevice::SetI2CClock(int64_t frequency) {
  // 8A 97 8C 9E 07 00 85: the 60 MHz base clock, no adaptive clocking, three-phase clocking, open
  // drain on low-byte lines 0 to 2 and no high-byte line, loopback off.
  if (!WriteToDevice({kDisableClockDivideBy5, kDisableAdaptiveClocking, kEnableThreePhaseClocking,
                      kDriveOnlyZero, kOpenDrainLowLines, kOpenDrainHighLines, kDisconnectLoopback})) {
    return false;
  }
  // Requests outside 1 Hz to the 60 MHz base clock would divide by zero or overflow; beyond the base
  // clock the divisor is 0 anyway.
  const int64_t requested = std::clamp<int64_t>(frequency, 1, kBaseClockHz);
  // 60 MHz / ((1 + divisor) * 2), of which three-phase clocking leaves two thirds on the bus.
  const double quotient = static_cast<double>(kBaseClockHz) / static_cast<double>(2 * (requested + 1));
  const auto divisor = static_cast<int32_t>(std::round(quotient * kThreePhaseShare));
  // 86 low high: the divisor, low byte first.
  return WriteToDevice(
      {kSetClockDivisor, static_cast<uint8_t>(divisor & 0xFF), static_cast<uint8_t>((divisor >> 8) & 0xFF)});
}

bool I2CD2XXDevice::SetPins() {
  // 80 C9 FB.
  return WriteToDevice({kSetDataBitsLowByte, kPinsValue, kPinsDirection});
}

// ---- I2C bus primitives ----
//
// Each is one MPSSE command group in one write.

namespace {

// A command group whose bytes are all known when the program is built.
template <size_t N>
using CommandGroup = std::array<uint8_t, N>;

// `Times` copies of the command that sets the low-byte lines to `value` in the bus's directions.
// Repeated, it changes nothing but the time for which the lines hold that state, which gives the bus
// its set-up and hold times.
template <size_t Times>
constexpr CommandGroup<3 * Times> HoldLowLines(uint8_t value) {
  CommandGroup<3 * Times> group{};
  for (size_t i = 0; i < group.size(); i += 3) {
    group[i] = kSetDataBitsLowByte;
    group[i + 1] = value;
    group[i + 2] = kBusDirection;
  }
  return group;
}

constexpr CommandGroup<3> SetHighLines(uint8_t value) {
  return {kSetDataBitsHighByte, value, kHighDirection};
}

template <size_t... N>
constexpr CommandGroup<(N + ...)> Join(const CommandGroup<N>&... groups) {
  CommandGroup<(N + ...)> joined{};
  auto next = joined.begin();
  ((next = std::copy(groups.begin(), groups.end(), next)), ...);
  return joined;
}

// Hands a built group to the variable form of WriteToDevice, like every other command group.
template <size_t N>
bool WriteGroup(I2CD2XXDevice& device, const CommandGroup<N>& group) {
  return std::apply([&device](auto... bytes) { return device.WriteToDevice({bytes...}); }, group);
}

}  // namespace

bool I2CD2XXDevice::SetI2CLinesIdle() {
  // 80 1B 3B, 82 FF 40: both lines released; high-byte line 6 high.
  static constexpr auto kIdle =
      Join(HoldLowLines<1>(kClockReleasedDataReleased), SetHighLines(kHighLine6High));
  static_assert(kIdle.size() == 6);
  return WriteGroup(*this, kIdle);
}

bool I2CD2XXDevice::SetI2CStart() {
  // (80 19 3B) x 7, (80 18 3B) x 8, 82 BF 40: the data line falls while the clock is released, then
  // the clock falls; high-byte line 6 low. It starts from released lines.
  static constexpr auto kStart = Join(HoldLowLines<7>(kClockReleasedDataLow),
                                      HoldLowLines<8>(kClockLowDataLow), SetHighLines(kHighLine6Low));
  static_assert(kStart.size() == 48);
  return WriteGroup(*this, kStart);
}

bool I2CD2XXDevice::SetI2CStop() {
  // (80 18 3B) x 6, (80 19 3B) x 7, (80 1B 3B) x 7, 82 FF 40: both lines low, the clock released, then
  // the data line rises while the clock is high; high-byte line 6 high.
  static constexpr auto kStop =
      Join(HoldLowLines<6>(kClockLowDataLow), HoldLowLines<7>(kClockReleasedDataLow),
           HoldLowLines<7>(kClockReleasedDataReleased), SetHighLines(kHighLine6High));
  static_assert(kStop.size() == 63);
  return WriteGroup(*this, kStop);
}

uint8_t I2CD2XXDevice::MakeAddress(uint8_t address, bool read) {
  const auto shifted = static_cast<uint8_t>((address << 1) & 0xFF);
  return read ? static_cast<uint8_t>(shifted | kReadBit) : shifted;
}

std::optional<uint8_t> I2CD2XXDevice::WriteByteAndReadAcknowledge(uint8_t byte, uint8_t lowValue,
                                                                  uint8_t lowDirection) {
  // 11 00 00 B: the byte out on the falling edge, MSB first; 80 value direction: the data line
  // released for the receiver's answer; 22 00: one bit in on the rising edge; 87: send immediate.
  if (!WriteToDevice({kClockBytesOutFallingEdgeMSBFirst, kOneByteLengthLow, kOneByteLengthHigh, byte,
                      kSetDataBitsLowByte, lowValue, lowDirection, kClockBitsInRisingEdgeMSBFirst,
                      kOneBitLength, kSendImmediate})) {
    return std::nullopt;
  }
  SleepMBS(kAcknowledgePauseSeconds);
  std::optional<ByteBuffer> reply = ReadBytes(1);
  if (!reply) {
    return std::nullopt;
  }
  // The bit is shifted in at bit 0; whatever else the byte holds is not the bus's.
  return static_cast<uint8_t>(reply->Byte(0) & kAcknowledgeBit);
}

bool I2CD2XXDevice::SendAddressAndCheckAck(uint8_t address, bool read) {
  std::optional<uint8_t> bit =
      WriteByteAndReadAcknowledge(MakeAddress(address, read), kAfterAddressValue, kAfterAddressDirection);
  return bit == 0;
}

bool I2CD2XXDevice::SendByteAndCheckACK(uint8_t value) {
  return WriteByteAndReadAcknowledge(value, kClockLowDataReleased, kBusDirection) == 0;
}

bool I2CD2XXDevice::SendByteAndCheckNAK(uint8_t value) {
  return WriteByteAndReadAcknowledge(value, kClockLowDataReleased, kBusDirection) == kAcknowledgeBit;
}

bool I2CD2XXDevice::ClockByteInAndAnswer(uint8_t answer) {
  // 20 00 00: one byte in on the rising edge, MSB first; 13 00 N: one bit out, the top bit of N
  // (0 = ACK, 1 = NAK); 80 1A 3B: the data line released; 87: send immediate.
  return WriteToDevice({kClockBytesInRisingEdgeMSBFirst, kOneByteLengthLow, kOneByteLengthHigh,
                        kClockBitsOutFallingEdgeMSBFirst, kOneBitLength, answer, kSetDataBitsLowByte,
                        kClockLowDataReleased, kBusDirection, kSendImmediate});
}

std::optional<uint8_t> I2CD2XXDevice::ReadByteAndSendNAK(bool nak) {
  if (!ClockByteInAndAnswer(nak ? kNakOutByte : kAckOutByte)) {
    return std::nullopt;
  }
  std::optional<ByteBuffer> reply = ReadBytes(1);
  if (!reply) {
    return std::nullopt;
  }
  return reply->Byte(0);
}

std::optional<ByteBuffer> I2CD2XXDevice::ReadBytesAndSendNAK() {
  if (!ClockByteInAndAnswer(kNakOutByte)) {
    return std::nullopt;
  }
  int64_t count = 1;
  if (!WaitForBytes(count, kReadByteTimeoutMs)) {
    return std::nullopt;
  }
  return ReadBytes(count);
}

bool I2CD2XXDevice::PingI2cAddress(uint8_t address) {
  for (int attempt = 0; attempt < kAddressTries; ++attempt) {
    if (!SetI2CLinesIdle() || !SetI2CStart()) {
      return false;
    }
    if (SendAddressAndCheckAck(address, true)) {
      return true;
    }
    SetI2CStop();
    ConsoleApplication::YieldToNextThread();
  }
  return false;
}

std::vector<uint8_t> I2CD2XXDevice::ConnectedI2CAddresses() {
  std::vector<uint8_t> found;
  for (uint8_t address = 0; address <= kHighestI2CAddress; ++address) {
    for (int attempt = 0; attempt < kAddressTries; ++attempt) {
      if (!SetI2CLinesIdle() || !SetI2CStart()) {
        return found;
      }
      if (SendAddressAndCheckAck(address, true)) {
        found.push_back(address);
        break;
      }
      const bool stopped = SetI2CStop();
      ConsoleApplication::YieldToNextThread();
      if (!stopped && attempt == kAddressTries - 1) {
        return found;
      }
    }
    ConsoleApplication::YieldToNextThread();
  }
  return found;
}

int64_t I2CD2XXDevice::CheckUSBState(uint8_t /*address*/) {
  if (!SetI2CLinesIdle() || !SetI2CStart() || !SendAddressAndCheckAck(kGeneralCallAddress, false) ||
      !SendByteAndCheckACK(kUSBStateCommand) || !SetI2CLinesIdle() || !SetI2CStart() ||
      !SendAddressAndCheckAck(kUSBStateReadAddress, true)) {
    return -1;
  }
  std::optional<uint8_t> byte = ReadByteAndSendNAK(true);
  if (!byte) {
    return -1;
  }
  if (!SetI2CStop()) {
    return -1;
  }
  return *byte;
}
