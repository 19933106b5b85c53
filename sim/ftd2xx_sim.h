// Control of the simulated cable: an FTDI MPSSE chip with an AM2315 sensor on its I2C bus, built as the
// driver library "libftd2xx.1.4.16.dylib". A test links this library and steers it through these
// functions; the code under test binds the same loaded library by name, so both see one cable. Every
// function here is safe to call from any thread. Time is the real steady clock.
//
// Call trace: one CallRecord per driver call, in the order the calls returned, each with the time it was
// made; only a stalled call (StallCall) can return after calls made later. The newest 4096 are kept, some
// forty scans, so that a helper left running on the simulated cable stays well under a megabyte.
//
// Bus trace: the I2C traffic decoded from the line levels, one transaction a line (the newest 1024
// lines are kept), tokens separated by single blanks:
//   "S"       start condition on a free bus
//   "Sr"      start condition inside an open transaction; the previous line then ends without "P"
//   "5C W"    the first byte after a start: 7-bit address in hex, "W" (write) or "R" (read)
//   "03"      any later byte, in hex, whoever sent it
//   "ACK"     the ninth bit was 0; "NAK" it was 1
//   "~101"    a byte cut short by a start or stop: the bits clocked before the clock pulse that leads
//             into the condition
//   "P"       stop condition; ends the line (a stop on a free bus is a line "P" of its own)
// e.g. "S 5C W ACK 03 ACK 00 ACK 04 NAK P". Lines from the bus of the second cable begin with "[1] ".
// A line that is still open is the last element of BusTrace().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/d2xx_api.h"

namespace ftdisim {

// The driver's status codes.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidHandle = 1;
inline constexpr int32_t kDeviceNotFound = 2;
inline constexpr int32_t kDeviceNotOpened = 3;
inline constexpr int32_t kIoError = 4;
inline constexpr int32_t kInsufficientResources = 5;
inline constexpr int32_t kInvalidParameter = 6;

// One entry of the driver's device list. Bit 0 of `flags` (opened) is added while the cable is open.
// Texts longer than their fields (16 and 64 bytes) are cut; a text that fills its field has no NUL.
struct CableSpec {
  uint32_t flags = 0x2;  // high-speed device
  uint32_t type = 8;     // FT232H
  uint32_t id = 0x04036014;
  uint32_t locId = 0x1121;
  std::string serialNumber = "FTB4X2KQ";
  std::string description = "C232HM-EDHSL-0";
};

// A measurement in percent relative humidity and degrees Celsius; the sensor keeps tenths.
struct Reading {
  double humidity = 0.0;
  double temperature = 0.0;
};

// Faults in every response the sensor sends while set: the function code plus 1, byte 1 plus 1, or the
// CRC inverted. The frame keeps its length, and the first two carry the CRC of the changed bytes, so that
// only the named field is wrong.
enum class ResponseFault { None, WrongFunction, WrongCount, WrongCrc };

struct SensorState {
  // Present: the sensor hangs on the bus of the first cable; absent, nothing answers on any bus.
  bool present = true;
  // Each read request that covers registers 0x00-0x03 takes the next measurement from this list,
  // starting over after the last. SetSensor() starts again at the first. Never empty.
  std::vector<Reading> readings{{45.2, 21.7}, {45.3, 21.7}, {45.3, 21.8},
                                {45.1, 21.8}, {45.0, 21.6}, {45.1, 21.6}};
  std::array<uint8_t, 4> serialBytes{0x15, 0xCD, 0x5B, 0x07};  // registers 0x0B-0x0E, in register order
  std::array<uint8_t, 3> modelAndVersion{0x23, 0x15, 0x01};    // registers 0x08-0x0A
  std::array<uint8_t, 2> userData{0x00, 0x00};  // registers 0x10-0x11; write requests change them
  std::chrono::milliseconds awakeTime{3000};    // how long the sensor stays awake after being woken
  ResponseFault responseFault = ResponseFault::None;
};

// For this long after the switch to MPSSE mode the chip drops the commands it is sent: a real chip is
// not ready for them at once, and FTDI's application notes wait 50 ms before the first.
inline constexpr std::chrono::milliseconds kMpsseSettleTime{30};

// How the chip answers an opcode it does not know: 0xFA and the opcode, nothing, or 0xFA and the opcode
// with bit 0 flipped.
enum class EchoFault { None, Missing, Wrong };

// What the chip of a cable is doing, for assertions.
struct ChipState {
  bool open = false;
  bool mpsse = false;
  bool loopback = false;
  double busClockHz = 0.0;  // from the divisor, divide-by-5 and three-phase clocking
  uint8_t lowValue = 0, lowDirection = 0, highValue = 0, highDirection = 0;
  uint8_t lowDriveZeroOnly = 0, highDriveZeroOnly = 0;
};

struct CallRecord {
  std::string function;            // e.g. "FT_Write"
  std::vector<int64_t> arguments;  // the integer arguments passed by value, in order; for
                                   // FT_GetDeviceInfoList the room given in its count
  std::vector<uint8_t> bytesIn;    // handed to the driver: FT_Write's data, FT_OpenEx's text
  std::vector<uint8_t> bytesOut;   // handed back: FT_Read's data, FT_GetDeviceInfoList's entries
  std::vector<int64_t> results;    // written back through references: counts, handles
  int32_t status = kOk;
  // When the driver took the call, before it did anything, a stall included.
  std::chrono::steady_clock::time_point time;
};
FTDISIM_EXPORT std::ostream& operator<<(std::ostream& out, const CallRecord& record);

// Back to the defaults: one cable as CableSpec{}, the sensor as SensorState{} and asleep, no chip state,
// no faults, empty traces, no open handle. The form with a scenario then applies it (see README.md) and
// throws std::invalid_argument for an item it does not know. When the library loads it applies the
// scenario in the environment variable HUMILOGGER_SIM.
FTDISIM_EXPORT void Reset();
FTDISIM_EXPORT void Reset(std::string_view scenario);

// Replaces the attached cables (0, 1 or 2); every open handle becomes invalid. The driver's list changes
// at the next FT_CreateDeviceInfoList, as with a real plug-in.
FTDISIM_EXPORT void SetCables(std::vector<CableSpec> cables);

FTDISIM_EXPORT SensorState Sensor();
// Throws std::invalid_argument for no readings, or a reading not finite or with a negative humidity.
FTDISIM_EXPORT void SetSensor(SensorState state);
FTDISIM_EXPORT bool SensorAwake();

FTDISIM_EXPORT ChipState Chip(size_t cableIndex = 0);

// Faults. Calls are counted from the moment the fault is set: nth 1 is the next call. A name that is not
// one of the driver functions, or an nth of 0, throws std::invalid_argument.
// The nth call of `function` returns `status` and does nothing else.
FTDISIM_EXPORT void FailCall(std::string_view function, unsigned nth, int32_t status);
// The nth call of `function` waits `duration` before it does its work and then returns as usual, as a
// real driver call held up by the USB bus or a busy machine. Other threads' calls, and these functions,
// go on meanwhile. Stalls set for one call add up; a negative duration throws std::invalid_argument.
FTDISIM_EXPORT void StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration);
// The nth FT_Read delivers one byte fewer than asked; the byte stays in the receive queue.
FTDISIM_EXPORT void ShortRead(unsigned nth);
// The nth FT_Write succeeds but writes one byte fewer than given, and says so in its count: the last byte
// never reaches the chip.
FTDISIM_EXPORT void ShortWrite(unsigned nth);
// The nth FT_GetDeviceInfoList copies what fits of its list, as always, but writes back the list's size
// plus `extra`, as when cables were plugged in after the last FT_CreateDeviceInfoList.
FTDISIM_EXPORT void OverstateListCount(unsigned nth, uint32_t extra);
// Right after the nth call of `function`, `bytes` arrive in that cable's receive queue.
FTDISIM_EXPORT void InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes);
FTDISIM_EXPORT void SetEchoFault(EchoFault fault);

FTDISIM_EXPORT std::vector<CallRecord> Calls();
FTDISIM_EXPORT std::vector<std::string> BusTrace();
FTDISIM_EXPORT void ClearTrace();

}  // namespace ftdisim
