// The USB-to-I2C bus master: one FTDI cable driven through the D2XX driver library in MPSSE mode.
// Creating an object opens the cable, releasing it resets the chip's bit mode and closes it. The sensor
// driver AM2315 derives from it; the scan creates one per scan and reads it on the thread that runs it.
//
// Every driver function is bound by name at each call, so the library may come and go between calls;
// a function that cannot be bound throws FunctionNotFoundError out of the operation (except out of the
// destructor). Driver failures are reported through Error and show as false, no buffer, -1 or 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/byte_buffer.h"
#include "framework/event.h"

class I2CD2XXDevice : public std::enable_shared_from_this<I2CD2XXDevice> {
 public:
  // The driver's status widened with its sign, plus the codes of failures that the driver cannot see.
  enum class FT_STATUS : int64_t {
    FT_WAIT_TIMEOUT = 1000,
    FT_SHORT_READ = 1001,
    FT_QUEUE_NOT_EMPTY = 1002,
  };

  // The driver's device-type code, exactly as the driver wrote it.
  enum class DeviceType : int32_t {};

  // The driver's 104-byte device-list entry, laid out as the driver writes it (integer fields in the
  // platform's byte order). It is filled only as a whole, through SetStringValue.
  class FT_DEVICE_LIST_INFO_NODE {
   public:
    static constexpr size_t kSize = 104;

    uint32_t Flags() const { return UInt32At(kFlagsOffset); }
    uint32_t Type() const { return UInt32At(kTypeOffset); }
    uint32_t ID() const { return UInt32At(kIDOffset); }
    uint32_t LocId() const { return UInt32At(kLocIdOffset); }
    // The whole fixed-length fields, NUL padding included.
    std::string SerialNumber() const;
    std::string Description() const;
    int64_t ftHandle() const;

    // The record's bytes; with littleEndian false the integer fields most-significant byte first.
    std::string StringValue(bool littleEndian) const;
    void SetStringValue(bool littleEndian, std::string_view value);

    // Reverses the byte order of the integer fields; the text fields stay as they are.
    void EndianSwap();

   private:
    static constexpr size_t kFlagsOffset = 0;
    static constexpr size_t kTypeOffset = 4;
    static constexpr size_t kIDOffset = 8;
    static constexpr size_t kLocIdOffset = 12;
    static constexpr size_t kSerialNumberOffset = 16;
    static constexpr size_t kSerialNumberSize = 16;
    static constexpr size_t kDescriptionOffset = 32;
    static constexpr size_t kDescriptionSize = 64;
    static constexpr size_t kHandleOffset = 96;

    uint32_t UInt32At(size_t offset) const;

    std::array<uint8_t, kSize> mBytes{};
  };

  // Opens device 0 when the driver lists exactly one device.
  static std::shared_ptr<I2CD2XXDevice> Create();
  // Opens the device with this USB description.
  static std::shared_ptr<I2CD2XXDevice> Create(const std::string& description);

  I2CD2XXDevice(const I2CD2XXDevice&) = delete;
  I2CD2XXDevice& operator=(const I2CD2XXDevice&) = delete;

  // The number of attached devices, -1 when the driver fails.
  static int64_t DeviceCount();
  static std::vector<FT_DEVICE_LIST_INFO_NODE> DeviceInfoList();
  // A 2-byte buffer of the low bytes of `first` and `second`.
  static ByteBuffer GetByteData(uint32_t first, uint32_t second);

  // These describe the opened device by its handle and list entry and never call the driver. The
  // texts are empty when the cable was not found in the list.
  std::string DeviceName() const { return Description(); }
  int64_t Handle() const { return mHandle; }
  // The cable was opened; says nothing about whether a subclass's set-up succeeded.
  bool Initialized() const { return mHandle != 0; }
  // The number of received bytes waiting in the driver, 0 after a driver failure.
  int64_t QueueStatus();
  std::string SerialNumber() const;
  std::string Description() const;
  DeviceType Type() const;

  // Attached at run time: receives the sending object, the status and the message.
  Event<void(I2CD2XXDevice&, FT_STATUS, const std::string&)> Error;
  // Raised from a later event-loop pass when SubClassInit did not succeed.
  Event<void()> Opened;
  // Implemented by a subclass to set the opened device up; raised inside the creation.
  Event<bool()> SubClassInit;

 protected:
  // For subclasses, whose own factory then runs one of the Constructor operations.
  I2CD2XXDevice() = default;

  virtual bool CheckError(int32_t status, const std::string& message);

 public:
  virtual int64_t CheckUSBState(uint8_t address);
  virtual bool ClearInputQueue();
  virtual std::vector<uint8_t> ConnectedI2CAddresses();

 protected:
  virtual void Constructor();

 public:
  // Failures while closing are ignored, and no exception leaves it.
  virtual ~I2CD2XXDevice();

  virtual bool DisableLoopback();
  virtual bool EnableLoopback();
  virtual bool EnableMPSSE();
  virtual uint8_t MakeAddress(uint8_t address, bool read);
  virtual bool PingI2cAddress(uint8_t address);
  virtual std::optional<uint8_t> ReadByteAndSendNAK(bool nak);
  virtual std::optional<ByteBuffer> ReadBytes(int64_t count);
  virtual std::optional<ByteBuffer> ReadBytesAndSendNAK();
  virtual bool SendAddressAndCheckAck(uint8_t address, bool read);
  virtual bool SendByteAndCheckACK(uint8_t value);
  virtual bool SendByteAndCheckNAK(uint8_t value);
  virtual bool SetI2CClock(int64_t frequency);
  virtual bool SetI2CLinesIdle();
  virtual bool SetI2CStart();
  virtual bool SetI2CStop();
  virtual bool SetPins();
  virtual bool VerifyMPSEE();
  // True with exactly `count` bytes waiting, or with more at the time-out (then `count` says how many).
  virtual bool WaitForBytes(int64_t& count, int64_t timeoutMs);
  virtual bool WriteToDevice(const std::vector<uint8_t>& data);
  virtual bool WriteToDevice(std::initializer_list<uint8_t> data);

 protected:
  virtual void Constructor(const std::string& description);

 private:
  void RaiseOpened();

  // Both forms of WriteToDevice: the whole command group in one driver write.
  bool WriteBytes(std::span<const uint8_t> data);
  // Clocks `byte` out, leaves the lines as `lowValue`/`lowDirection` and reads the acknowledge bit.
  std::optional<uint8_t> WriteByteAndReadAcknowledge(uint8_t byte, uint8_t lowValue, uint8_t lowDirection);
  // Writes the group that clocks one byte in and answers it with the top bit of `answer` (0x00 for ACK,
  // 0xFF for NAK), leaving the data line released; the byte then waits to be read.
  bool ClockByteInAndAnswer(uint8_t answer);
  // One round of the echo test: `opcode` must come back as 0xFA followed by `opcode`.
  bool EchoBadOpcode(uint8_t opcode);
  // SubClassInit, then Opened from a later pass when it did not succeed.
  void FinishOpen();

  FT_DEVICE_LIST_INFO_NODE InfoNode;
  int64_t mHandle = 0;
};
