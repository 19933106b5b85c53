// What the simulated cable has seen, for tests to assert on: every driver call and every finished bus
// transaction line. Only the newest entries are kept, so a helper that runs for days stays bounded.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "sim/ftd2xx_sim.h"

class TraceLog {
 public:
  void AddCall(ftdisim::CallRecord record);
  void AddBusLine(std::string line);
  std::vector<ftdisim::CallRecord> Calls() const;
  std::vector<std::string> BusLines() const;
  void Clear();

 private:
  std::deque<ftdisim::CallRecord> mCalls;
  std::deque<std::string> mBusLines;
};
