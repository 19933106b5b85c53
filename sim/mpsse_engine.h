// The MPSSE command processor of the cable's chip: it takes the byte stream the program writes in MPSSE
// mode, command by command (a command may span writes), sets the low- and high-byte lines, clocks data
// over the I2C bus and puts its answers on the way back to the program. Only the commands listed in
// Execute() are known; any other opcode is answered as a bad command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/ftd2xx_sim.h"
#include "sim/i2c_bus.h"
#include "sim/receive_path.h"

class MpsseEngine {
 public:
  MpsseEngine(I2CBus& bus, ReceivePath& answers);

  // Entering MPSSE mode starts the processor afresh; `lowDirection` is the mask of the bit-mode call.
  // For ftdisim::kMpsseSettleTime after it, the processor drops what it is sent.
  void Enter(uint8_t lowDirection, SimTime now);
  // Back in reset mode the lines are left to their pull-ups.
  void Leave(SimTime now);
  bool Active() const { return mActive; }
  // Forgets a command that is only partly written.
  void Purge() { mPending.clear(); }
  void Process(const uint8_t* bytes, size_t count, SimTime now);
  void SetEchoFault(ftdisim::EchoFault fault) { mEchoFault = fault; }
  void Describe(ftdisim::ChipState& state) const;

 private:
  size_t CommandLength(size_t position) const;
  void Execute(const uint8_t* command, SimTime now);
  void BadCommand(uint8_t opcode, SimTime now);
  void ClockBit(std::optional<bool> out, SimTime now);
  void SetLowLine(int line, bool high, SimTime now);
  LineDrive Drive(int line) const;
  void UpdateBus(SimTime now);

  I2CBus& mBus;
  ReceivePath& mAnswers;
  ftdisim::EchoFault mEchoFault = ftdisim::EchoFault::None;
  bool mActive = false;
  SimTime mEnteredAt{};
  std::vector<uint8_t> mPending;
  uint8_t mLowValue = 0;
  uint8_t mLowDirection = 0;
  uint8_t mHighValue = 0;
  uint8_t mHighDirection = 0;
  uint8_t mLowDriveZeroOnly = 0;
  uint8_t mHighDriveZeroOnly = 0;
  bool mLoopback = false;
  bool mDivideBy5 = true;
  bool mThreePhase = false;
  uint16_t mDivisor = 0;
  uint8_t mInputShift = 0;  // the bits clocked in last; a bit read answers its low eight bits
};
