// A whole set-up of the simulated cable: what is attached and which faults are armed. Parsed from the
// text of the HUMILOGGER_SIM environment variable (syntax in README.md) or built by Reset().
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ftd2xx_sim.h"

struct Scenario {
  struct Failure {
    std::string function;
    unsigned nth = 1;
    int32_t status = ftdisim::kIoError;
  };
  struct Stall {
    std::string function;
    unsigned nth = 1;
    std::chrono::milliseconds duration{};
  };
  struct Injection {
    std::string function;
    unsigned nth = 1;
    std::vector<uint8_t> bytes;
  };

  std::vector<ftdisim::CableSpec> cables{ftdisim::CableSpec{}};
  ftdisim::SensorState sensor;
  ftdisim::EchoFault echo = ftdisim::EchoFault::None;
  std::vector<Failure> failures;
  std::vector<Stall> stalls;
  std::vector<unsigned> shortReads;
  std::vector<unsigned> shortWrites;
  std::vector<Injection> injections;
};

// Throws std::invalid_argument naming the item it cannot read.
Scenario ParseScenario(std::string_view text);
