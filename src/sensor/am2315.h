// The AM2315 humidity and temperature sensor at I2C address 0x5C, on the cable "C232HM-EDHSL-0".
// The scan creates one per scan with Create(), which opens the cable and sets up MPSSE I2C, reads it
// and releases it, which closes the cable. Every register operation is a complete transaction with its
// own wake-up, so they may be called in any order and repeated; a failed exchange shows only in the
// result, while driver failures of the bus steps reach the inherited Error event.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include "framework/byte_buffer.h"
#include "sensor/i2c_d2xx_device.h"

class AM2315 : public I2CD2XXDevice {
 public:
  // Opens the cable and runs the MPSSE set-up. The result is open (Initialized) even when the set-up
  // failed; the register operations can then still be called.
  static std::shared_ptr<AM2315> Create();

  // Percent relative humidity and degrees Celsius from the last accepted GetData; -1.0 and 0.0 before.
  double Humidity() const { return mHumidity; }
  double Temperature() const { return mTemperature; }

 protected:
  AM2315();

  using I2CD2XXDevice::Constructor;
  void Constructor() override;

 public:
  // The MPSSE set-up; true when every step succeeded.
  virtual bool Event_SubClassInit();
  // The bus master's CheckUSBState at the sensor's address.
  virtual int64_t CheckusbState();
  // True when humidity and temperature were read and stored; on false the previous values stay.
  virtual bool GetData();
  // The sensor's serial number, 0 on any failure.
  virtual uint32_t GetSerial();
  virtual bool GetUserData();
  // One transaction: the request, then `count` + 4 response bytes (0xFF where a byte could not be
  // read); no buffer when a bus step before the response failed.
  virtual std::optional<ByteBuffer> SendReadFrame(uint8_t functionCode, uint8_t startAddress, uint8_t count,
                                                  std::initializer_list<uint8_t> data);
  virtual bool WakeupDevice();
  virtual bool WriteUserData(uint8_t userByte1, uint8_t userByte2);

 private:
  double mHumidity = -1.0;
  double mTemperature = 0.0;
};

// The checks every register operation makes on a response, in this order: a response came back, its
// byte 0 is the function code sent, its byte 1 is `secondByte`, and its last two bytes (low first) are
// the CRC of the bytes before them.
bool IsAcceptedResponse(const std::optional<ByteBuffer>& response, uint8_t functionCode, uint8_t secondByte);
// Register pairs in tenths: humidity unsigned, temperature with its sign in bit 7 of the high byte.
double HumidityFromRegisters(uint8_t high, uint8_t low);
double TemperatureFromRegisters(uint8_t high, uint8_t low);
