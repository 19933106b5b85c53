// The AM2315 sensor as a device on the I2C bus: asleep until its address wakes it, then a register
// device answering read and write requests framed like Modbus functions 0x03 and 0x10. The bus decoder
// calls it byte by byte; it keeps its registers and its settings as the control interface gave them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/ftd2xx_sim.h"

using SimTime = std::chrono::steady_clock::time_point;

class Am2315Model {
 public:
  explicit Am2315Model(ftdisim::SensorState state);

  const ftdisim::SensorState& State() const { return mState; }
  // Takes new settings; the next measurement is the first of the new readings.
  void SetState(ftdisim::SensorState state);
  bool Awake(SimTime now) const;

  // Bus side. A start or stop ends whatever transaction the sensor was in.
  void Start(SimTime now);
  void Stop(SimTime now);
  // True acknowledges the byte.
  bool Address(uint8_t address, bool read, SimTime now);
  bool Write(uint8_t byte);
  // The next response byte; past the end of the response the sensor leaves the line released.
  uint8_t Read();

 private:
  enum class Phase { Idle, Request, Response };

  void EndTransaction(SimTime now);
  size_t RequestLength() const;
  void Serve(SimTime now);
  void Measure();
  std::vector<uint8_t> Registers() const;

  ftdisim::SensorState mState;
  size_t mNextReading = 0;
  ftdisim::Reading mMeasured;
  SimTime mAwakeUntil{};
  Phase mPhase = Phase::Idle;
  std::vector<uint8_t> mRequest;
  std::vector<uint8_t> mResponse;
  bool mResponsePending = false;
  SimTime mResponseReadyAt{};
  size_t mResponseCursor = 0;
};
