#include "sensor/am2315.h"

#include <string>

#include "framework/console_application.h"
#include "framework/mbs.h"

namespace {

constexpr const char* kCableDescription = "C232HM-EDHSL-0";
constexpr uint8_t kSensorAddress = 0x5C;
constexpr int64_t kI2CClockHz = 100000;
constexpr double kWriteToReadPauseSeconds = 0.002;

constexpr uint8_t kReadRegisters = 0x03;
constexpr uint8_t kWriteRegisters = 0x10;
constexpr uint8_t kHumidityRegister = 0x00;  // humidity high, low; temperature high, low
constexpr uint8_t kSerialRegister = 0x0B;
constexpr uint8_t kUserDataRegister = 0x10;
constexpr uint8_t kMeasurementRegisterCount = 4;
constexpr uint8_t kSerialRegisterCount = 4;
constexpr uint8_t kUserDataRegisterCount = 2;
// What byte 1 of a write's response must hold.
constexpr uint8_t kWriteResponseSecondByte = 0x05;

// A response: function code, byte count, the registers, then the CRC low and high byte.
constexpr size_t kFirstDataOffset = 2;
constexpr size_t kFrameOverheadBytes = 4;

constexpr uint8_t kWakeupByte = 0x00;
constexpr uint8_t kTemperatureSignBit = 0x80;
constexpr uint8_t kTemperatureMagnitudeMask = 0x7F;

}  // namespace

bool IsAcceptedResponse(const std::optional<ByteBuffer>& response, uint8_t functionCode, uint8_t secondByte) {
  if (!response || response->Size() < kFrameOverheadBytes) {
    return false;
  }
  if (response->Byte(0) != functionCode || response->Byte(1) != secondByte) {
    return false;
  }
  const size_t crcOffset = response->Size() - 2;
  return response->UInt16LE(crcOffset) == CRC16MBS(response->Left(crcOffset));
}

double HumidityFromRegisters(uint8_t high, uint8_t low) {
  return (high * 256 + low) / 10.0;
}

double TemperatureFromRegisters(uint8_t high, uint8_t low) {
  const int magnitude = (high & kTemperatureMagnitudeMask) * 256 + low;
  // A magnitude of 0 is 0.0 whatever the sign bit says, never -0.0.
  if (magnitude == 0) {
    return 0.0;
  }
  const double celsius = magnitude / 10.0;
  return (high & kTemperatureSignBit) != 0 ? -celsius : celsius;
}

std::shared_ptr<AM2315> AM2315::Create() {
  std::shared_ptr<AM2315> sensor(new AM2315());
  sensor->Constructor();
  return sensor;
}

AM2315::AM2315() {
  // The hook is bound before the open that raises it; the object owns the event, so `this` outlives it.
  SubClassInit.Attach([this] { return Event_SubClassInit(); });
}

void AM2315::Constructor() {
  I2CD2XXDevice::Constructor(kCableDescription);
}

bool AM2315::Event_SubClassInit() {
  return EnableMPSSE() && VerifyMPSEE() && SetI2CClock(kI2CClockHz) && SetI2CLinesIdle() && SetPins();
}

int64_t AM2315::CheckusbState() {
  return CheckUSBState(kSensorAddress);
}

bool AM2315::WakeupDevice() {
  // S B8 00 P. A sleeping sensor acknowledges neither byte: the attempt itself wakes it.
  if (!SetI2CLinesIdle() || !SetI2CStart()) {
    return false;
  }
  SendAddressAndCheckAck(kSensorAddress, false);
  SendByteAndCheckNAK(kWakeupByte);
  return SetI2CStop();
}

std::optional<ByteBuffer> AM2315::SendReadFrame(uint8_t functionCode, uint8_t startAddress, uint8_t count,
                                                std::initializer_list<uint8_t> data) {
  // Wake-up; S B8 function start count [data] P; 2 ms; S B9, count + 4 bytes (the last one NAKed), P.
  // A step that fails before the response sends no stop: the next wake-up releases the lines first.
  if (!WakeupDevice() || !SetI2CStart() || !SendAddressAndCheckAck(kSensorAddress, false) ||
      !SendByteAndCheckACK(functionCode) || !SendByteAndCheckACK(startAddress)) {
    return std::nullopt;
  }
  if (data.size() == 0) {
    // A read request ends with its count, whose acknowledge is not examined.
    SendByteAndCheckNAK(count);
  } else {
    if (!SendByteAndCheckACK(count)) {
      return std::nullopt;
    }
    for (uint8_t byte : data) {
      if (!SendByteAndCheckACK(byte)) {
        return std::nullopt;
      }
      ConsoleApplication::YieldToNextThread();
    }
  }
  if (!SetI2CStop()) {
    return std::nullopt;
  }
  DelayMBS(kWriteToReadPauseSeconds);
  if (!SetI2CStart() || !SendAddressAndCheckAck(kSensorAddress, true)) {
    return std::nullopt;
  }
  const size_t responseSize = count + kFrameOverheadBytes;
  ByteBuffer response(responseSize);
  for (size_t i = 0; i < responseSize; ++i) {
    // A byte that cannot be read does not end the response: the sensor still expects its clocks.
    std::optional<uint8_t> byte = ReadByteAndSendNAK(i == responseSize - 1);
    response.SetByte(i, byte.value_or(0xFF));
    ConsoleApplication::YieldToNextThread();
  }
  SetI2CStop();
  SetI2CLinesIdle();
  return response;
}

bool AM2315::GetData() {
  std::optional<ByteBuffer> response =
      SendReadFrame(kReadRegisters, kHumidityRegister, kMeasurementRegisterCount, {});
  if (!IsAcceptedResponse(response, kReadRegisters, kMeasurementRegisterCount)) {
    return false;
  }
  mHumidity = HumidityFromRegisters(response->Byte(kFirstDataOffset), response->Byte(kFirstDataOffset + 1));
  mTemperature =
      TemperatureFromRegisters(response->Byte(kFirstDataOffset + 2), response->Byte(kFirstDataOffset + 3));
  return true;
}

uint32_t AM2315::GetSerial() {
  std::optional<ByteBuffer> response =
      SendReadFrame(kReadRegisters, kSerialRegister, kSerialRegisterCount, {});
  if (!IsAcceptedResponse(response, kReadRegisters, kSerialRegisterCount)) {
    return 0;
  }
  return response->UInt32LE(kFirstDataOffset);
}

bool AM2315::GetUserData() {
  std::optional<ByteBuffer> response =
      SendReadFrame(kReadRegisters, kUserDataRegister, kUserDataRegisterCount, {});
  return IsAcceptedResponse(response, kReadRegisters, kUserDataRegisterCount);
}

bool AM2315::WriteUserData(uint8_t userByte1, uint8_t userByte2) {
  // 10 10 02 b1 b2, closed by the CRC of those five bytes, low byte first.
  const std::string request{static_cast<char>(kWriteRegisters), static_cast<char>(kUserDataRegister),
                            static_cast<char>(kUserDataRegisterCount), static_cast<char>(userByte1),
                            static_cast<char>(userByte2)};
  const uint16_t crc = CRC16MBS(request);
  std::optional<ByteBuffer> response =
      SendReadFrame(kWriteRegisters, kUserDataRegister, kUserDataRegisterCount,
                    {userByte1, userByte2, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)});
  return IsAcceptedResponse(response, kWriteRegisters, kWriteResponseSecondByte);
}
