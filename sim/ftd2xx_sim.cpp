/*
 * These functions let a test steer the simulated cable and read back what happened. Apart from the
 * printing of a CallRecord they hold no logic or state: they pass their arguments to the object
 * that Simulator::Instance() returns. A scenario text is parsed first and reaches that object as a
 * Scenario. The load-time function takes the same path, so a scenario from the environment and one
 * from a test are read alike.
 */
#include "sim/ftd2xx_sim.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <utility>

#include "sim/scenario.h"
#include "sim/simulator.h"

namespace {

// A scenario for the helper run as a separate process comes from its environment, once, at load time.
// A scenario it cannot read leaves the defaults and says so, rather than stopping the process.
__attribute__((constructor)) void ApplyEnvironmentScenario() {
  // getenv() returns null for an unset variable, and a string_view must not be built from null,
  // hence the replacement below.
  const char* scenario = std::getenv("HUMILOGGER_SIM");
  try {
    ftdisim::Reset(scenario == nullptr ? "" : scenario);
  } catch (const std::exception& error) {
    // An exception that left this load-time function would find no handler and end the process, so
    // the message is printed here.
    std::fprintf(stderr, "HUMILOGGER_SIM: %s; the simulated cable keeps its defaults\n", error.what());
  }
}

// The unary plus promotes a uint8_t to int; without it the stream would print a character. The
// bytes 0x5C and 0x03 give "[5C 03]" in hex and "[92 3]" in decimal.
template <class T>
void PrintList(std::ostream& out, const std::vector<T>& values, bool hex) {
  out << '[';
  for (size_t i = 0; i < values.size(); ++i) {
    out << (i == 0 ? "" : " ");
    if (hex) {
      // setw() holds for one value only and is set anew each time; std::dec is put back because
      // the status and results that follow are decimal.
      out << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << +values[i] << std::dec;
    } else {
      out << +values[i];
    }
  }
  out << ']';
}

}  // namespace

namespace ftdisim {

// Empty lists are left out. An FT_Read with arguments 1 and 2, bytesOut 5C 03, status 0 and result
// 2 prints as "FT_Read(1, 2) out=[5C 03] -> 0 [2]".
std::ostream& operator<<(std::ostream& out, const CallRecord& record) {
  out << record.function << '(';
  for (size_t i = 0; i < record.arguments.size(); ++i) {
    out << (i == 0 ? "" : ", ") << record.arguments[i];
  }
  out << ")";
  if (!record.bytesIn.empty()) {
    out << " in=";
    PrintList(out, record.bytesIn, true);
  }
  if (!record.bytesOut.empty()) {
    out << " out=";
    PrintList(out, record.bytesOut, true);
  }
  out << " -> " << record.status;
  if (!record.results.empty()) {
    out << ' ';
    PrintList(out, record.results, false);
  }
  return out;
}

void Reset() {
  Simulator::Instance().Reset(Scenario{});
}

// ParseScenario() finishes before the simulator's Reset() is entered, so a text that makes it
// throw causes no reset.
void Reset(std::string_view scenario) {
  Simulator::Instance().Reset(ParseScenario(scenario));
}

void SetCables(std::vector<CableSpec> cables) {
  Simulator::Instance().SetCables(cables);
}

SensorState Sensor() {
  return Simulator::Instance().Sensor();
}

void SetSensor(SensorState state) {
  Simulator::Instance().SetSensor(std::move(state));
}

bool SensorAwake() {
  return Simulator::Instance().SensorAwake();
}

ChipState Chip(size_t cableIndex) {
  return Simulator::Instance().Chip(cableIndex);
}

void FailCall(std::string_view function, unsigned nth, int32_t status) {
  Simulator::Instance().FailCall(function, nth, status);
}

void StallCall(std::string_view function, unsigned nth, std::chrono::milliseconds duration) {
  Simulator::Instance().StallCall(function, nth, duration);
}

void ShortRead(unsigned nth) {
  Simulator::Instance().ShortRead(nth);
}

void ShortWrite(unsigned nth) {
  Simulator::Instance().ShortWrite(nth);
}

void OverstateListCount(unsigned nth, uint32_t extra) {
  Simulator::Instance().OverstateListCount(nth, extra);
}

void InjectReceive(std::string_view function, unsigned nth, std::vector<uint8_t> bytes) {
  Simulator::Instance().InjectReceive(function, nth, std::move(bytes));
}

void SetEchoFault(EchoFault fault) {
  Simulator::Instance().SetEchoFault(fault);
}

std::vector<CallRecord> Calls() {
  return Simulator::Instance().Calls();
}

std::vector<std::string> BusTrace() {
  return Simulator::Instance().BusTrace();
}

void ClearTrace() {
  Simulator::Instance().ClearTrace();
}

}  // namespace ftdisim
