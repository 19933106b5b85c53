/*
 * Plays the sensor's half of each bus transaction. Address picks the request or response phase and
 * Write collects request bytes, but nothing is carried out until the next start or stop reaches
 * EndTransaction, which hands a complete request to Serve. Serve leaves one response with a ready
 * time, and a later read address lets Read give it out byte by byte. Time comes from the callers'
 * now arguments, so the model itself never waits.
 */
#include "sim/am2315_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "framework/mbs.h"

namespace {

constexpr uint8_t kAddress = 0x5C;
constexpr uint8_t kReadRegisters = 0x03;
constexpr uint8_t kWriteRegisters = 0x10;
constexpr size_t kRegisterCount = 0x20;
constexpr size_t kFirstMeasurementRegister = 0x00;
constexpr size_t kMeasurementRegisterCount = 4;
constexpr size_t kModelRegister = 0x08;
constexpr size_t kSerialRegister = 0x0B;
constexpr size_t kUserDataRegister = 0x10;
constexpr size_t kUserDataRegisterCount = 2;
constexpr uint8_t kTemperatureSignBit = 0x80;
constexpr long kLargestHumidityTenths = 0xFFFF;
// Leaves the top bit of the 16-bit temperature free for the sign.
constexpr long kLargestTemperatureTenths = 0x7FFF;
constexpr size_t kRequestHeaderLength = 3;  // function, first register, register count
constexpr size_t kCrcLength = 2;
constexpr auto kResponseDelay = std::chrono::microseconds(1500);
constexpr uint8_t kReleasedLine = 0xFF;

uint16_t Crc(const std::vector<uint8_t>& bytes, size_t count) {
  return CRC16MBS(std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
}

// Returns the magnitude only, so a caller that needs the sign must add it. 23.46 gives 234.6 and
// rounds to 235; -0.04 gives 0.
long Tenths(double value, long largest) {
  return std::clamp(std::lround(std::fabs(value) * 10.0), 0L, largest);
}

// Measure takes an index modulo the number of readings, so an empty list would divide by zero. The
// finiteness test is needed because NaN passes the comparison with 0, and a negative humidity
// would lose its sign in Tenths.
void CheckReadings(const ftdisim::SensorState& state) {
  if (state.readings.empty()) {
    throw std::invalid_argument("the sensor needs at least one reading");
  }
  for (const auto& reading : state.readings) {
    if (!std::isfinite(reading.humidity) || !std::isfinite(reading.temperature) || reading.humidity < 0.0) {
      throw std::invalid_argument("a reading must be finite, with a humidity of at least 0");
    }
  }
}

}  // namespace

// The check reads mState because the parameter has already been moved from.
Am2315Model::Am2315Model(ftdisim::SensorState state) : mState(std::move(state)) {
  CheckReadings(mState);
}

// Checks before assigning, so a rejected state leaves the old settings and the reading position in
// place. A pending response and the awake time carry over.
void Am2315Model::SetState(ftdisim::SensorState state) {
  CheckReadings(state);
  mState = std::move(state);
  mNextReading = 0;
}

bool Am2315Model::Awake(SimTime now) const {
  return mState.present && now < mAwakeUntil;
}

void Am2315Model::Start(SimTime now) {
  EndTransaction(now);
}

void Am2315Model::Stop(SimTime now) {
  EndTransaction(now);
}

// The awake period runs from the address that woke the sensor; later transactions do not extend
// it. A false return leaves the phase alone, so the bus must have signalled a start first.
bool Am2315Model::Address(uint8_t address, bool read, SimTime now) {
  if (!mState.present || address != kAddress) {
    return false;
  }
  if (!Awake(now)) {
    // Waking up takes the whole transaction; a response from before the sleep is gone.
    mAwakeUntil = now + mState.awakeTime;
    mResponsePending = false;
    return false;
  }
  // A new request discards a response that was not yet read.
  if (!read) {
    mPhase = Phase::Request;
    mRequest.clear();
    mResponsePending = false;
    return true;
  }
  // Reading too early is refused but keeps the response, so the host can try again after the
  // delay.
  if (!mResponsePending || now < mResponseReadyAt) {
    return false;
  }
  mPhase = Phase::Response;
  mResponseCursor = 0;
  return true;
}

bool Am2315Model::Write(uint8_t byte) {
  if (mPhase != Phase::Request) {
    return false;
  }
  // An unknown function drops the phase to Idle, which refuses the remaining bytes and leaves
  // nothing to serve.
  if (mRequest.empty() && byte != kReadRegisters && byte != kWriteRegisters) {
    mPhase = Phase::Idle;
    return false;
  }
  // Length 0 means a write request whose count byte has not arrived, so it must not be taken for a
  // complete frame.
  const size_t length = RequestLength();
  if (length != 0 && mRequest.size() == length) {
    return false;  // the frame is complete; anything more is ignored
  }
  // The byte is stored before the answer is chosen, so a read request counts as complete even
  // though its last byte gets a NAK.
  mRequest.push_back(byte);
  // A read request needs nothing after its register count, so the sensor answers that byte with NAK.
  return !(mRequest[0] == kReadRegisters && mRequest.size() == RequestLength());
}

uint8_t Am2315Model::Read() {
  if (mPhase != Phase::Response || mResponseCursor >= mResponse.size()) {
    return kReleasedLine;
  }
  return mResponse[mResponseCursor++];
}

void Am2315Model::EndTransaction(SimTime now) {
  // A request cut short is dropped here. A repeated start completes a request just as a stop does.
  if (mPhase == Phase::Request && RequestLength() != 0 && mRequest.size() == RequestLength()) {
    Serve(now);
  } else if (mPhase == Phase::Response) {
    mResponsePending = false;  // one read transaction takes the response, however much of it was read
  }
  mPhase = Phase::Idle;
}

// 0 while the length is not known yet.
size_t Am2315Model::RequestLength() const {
  if (mRequest.empty()) {
    return 0;
  }
  if (mRequest[0] == kReadRegisters) {
    return kRequestHeaderLength;
  }
  if (mRequest.size() < kRequestHeaderLength) {
    return 0;
  }
  // The third byte counts data bytes: a write of 2 registers is 3 + 2 + 2 = 7 bytes long.
  return kRequestHeaderLength + mRequest[2] + kCrcLength;
}

// A request the sensor cannot serve is dropped without a response, so the read address goes unanswered.
void Am2315Model::Serve(SimTime now) {
  // EndTransaction passes only complete requests, so the header, data and CRC indexes used below
  // exist.
  const uint8_t function = mRequest[0];
  const size_t first = mRequest[1];
  const size_t count = mRequest[2];
  std::vector<uint8_t> response{function, 0};
  if (function == kReadRegisters) {
    if (count == 0 || first + count > kRegisterCount) {
      return;
    }
    // Measuring must come before Registers builds the bytes. A read starting at register 4 or
    // above does not use up a reading.
    if (first < kFirstMeasurementRegister + kMeasurementRegisterCount) {
      Measure();
    }
    const auto registers = Registers();
    response[1] = static_cast<uint8_t>(count);
    response.insert(response.end(), registers.begin() + static_cast<long>(first),
                    registers.begin() + static_cast<long>(first + count));
  } else {
    const size_t dataEnd = kRequestHeaderLength + count;
    // The CRC arrives low byte first and covers the header and the data.
    const uint16_t sent = static_cast<uint16_t>(mRequest[dataEnd] | (mRequest[dataEnd + 1] << 8));
    if (sent != Crc(mRequest, dataEnd) || count == 0 || first < kUserDataRegister ||
        first + count > kUserDataRegister + kUserDataRegisterCount) {
      return;
    }
    std::copy(mRequest.begin() + kRequestHeaderLength, mRequest.begin() + static_cast<long>(dataEnd),
              mState.userData.begin() + static_cast<long>(first - kUserDataRegister));
    // A write is answered with its first register and count instead of data.
    response[1] = static_cast<uint8_t>(first);
    response.push_back(static_cast<uint8_t>(count));
  }
  // These faults are applied before the CRC is computed, so the checksum still matches and only
  // the chosen field is wrong.
  if (mState.responseFault == ftdisim::ResponseFault::WrongFunction) {
    ++response[0];
  } else if (mState.responseFault == ftdisim::ResponseFault::WrongCount) {
    ++response[1];
  }
  uint16_t crc = Crc(response, response.size());
  if (mState.responseFault == ftdisim::ResponseFault::WrongCrc) {
    // Inverting all bits guarantees a value different from the right CRC.
    crc = static_cast<uint16_t>(~crc);
  }
  response.push_back(static_cast<uint8_t>(crc & 0xFF));
  response.push_back(static_cast<uint8_t>(crc >> 8));
  mResponse = std::move(response);
  mResponsePending = true;
  mResponseReadyAt = now + kResponseDelay;
}

// Readings are used in turn and start over after the last one.
void Am2315Model::Measure() {
  mMeasured = mState.readings[mNextReading % mState.readings.size()];
  mNextReading = (mNextReading + 1) % mState.readings.size();
}

std::vector<uint8_t> Am2315Model::Registers() const {
  std::vector<uint8_t> registers(kRegisterCount, 0);
  const long humidity = Tenths(mMeasured.humidity, kLargestHumidityTenths);
  const long temperature = Tenths(mMeasured.temperature, kLargestTemperatureTenths);
  // The temperature is sign and magnitude, not two's complement: -10.5 gives 105, sent as 0x80
  // 0x69. A value such as -0.04 that rounds to 0 is sent without the sign.
  const bool negative = mMeasured.temperature < 0.0 && temperature != 0;
  registers[0] = static_cast<uint8_t>(humidity >> 8);
  registers[1] = static_cast<uint8_t>(humidity & 0xFF);
  registers[2] = static_cast<uint8_t>((temperature >> 8) | (negative ? kTemperatureSignBit : 0));
  registers[3] = static_cast<uint8_t>(temperature & 0xFF);
  std::copy(mState.modelAndVersion.begin(), mState.modelAndVersion.end(), registers.begin() + kModelRegister);
  std::copy(mState.serialBytes.begin(), mState.serialBytes.end(), registers.begin() + kSerialRegister);
  std::copy(mState.userData.begin(), mState.userData.end(), registers.begin() + kUserDataRegister);
  return registers;
}
