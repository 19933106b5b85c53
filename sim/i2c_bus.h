// The I2C bus behind one cable, decoded from its two line levels the way a device on the bus sees them:
// a data change while the clock is high is a start (falling) or a stop (rising), and a bit is taken on
// each rising clock edge. It plays the sensor's part on the data line and writes the traffic, one
// transaction a line, to the trace. The chip engine reports every change of what it drives.
#pragma once

#include <cstdint>
#include <string>

#include "sim/am2315_model.h"
#include "sim/trace_log.h"

// What the chip does with a line: leaves it to the pull-up, pulls it low or pushes it high. A push
// overpowers the sensor's open-drain output.
enum class LineDrive { Released, Low, High };

class I2CBus {
 public:
  // `sensor` is null on a bus without one; `linePrefix` starts each trace line.
  I2CBus(Am2315Model* sensor, TraceLog& trace, std::string linePrefix);

  // Lines that one command switches together change at the same moment; a device sees the clock first.
  void Drive(LineDrive clock, LineDrive data, SimTime now);
  bool Data() const;
  // The transaction line not finished yet, empty when the bus is free.
  const std::string& OpenLine() const { return mLine; }

 private:
  enum class Role { None, Receiving, Transmitting };

  void RisingEdge(SimTime now);
  void FallingEdge(SimTime now);
  void ByteDone(SimTime now);
  void StartCondition(SimTime now);
  void StopCondition(SimTime now);
  void CutByte();
  void Append(const std::string& token);
  void CloseLine();

  Am2315Model* mSensor;
  TraceLog& mTrace;
  std::string mLinePrefix;
  std::string mLine;
  bool mLineFull = false;
  bool mClockHigh = true;
  LineDrive mData = LineDrive::Released;
  bool mSensorPullsData = false;
  bool mInTransaction = false;
  int mBitCount = 0;  // bits of the current nine-bit frame taken so far
  uint8_t mShift = 0;
  size_t mByteIndex = 0;
  bool mAcknowledge = false;  // the sensor's answer to the byte just taken
  Role mRole = Role::None;
  uint8_t mSending = 0;
  bool mMasterAcknowledged = false;
};
