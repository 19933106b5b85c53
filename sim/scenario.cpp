/*
 * Turns scenario text into a Scenario by starting from its defaults and letting each item change
 * them in turn. ParseScenario cuts the text into items and hands them to ApplyItem, which picks a
 * branch by word or by the key before the first '=' and parses the rest with the small helpers.
 * The helpers take the whole item along with the piece they parse, so that a refusal quotes the
 * item as it was written.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace {

// A run of these counts as one gap, so blank lines and a trailing semicolon add no item. No item
// can therefore hold a space or a semicolon itself.
constexpr std::string_view kSeparators = " \t\r\n;";

// Differs from the default cable in serial number and location only, so both cables keep the same
// values in their other fields.
ftdisim::CableSpec SecondCable() {
  ftdisim::CableSpec cable;
  cable.serialNumber = "FTC7M9PZ";
  cable.locId = 0x1122;
  return cable;
}

[[noreturn]] void Fail(std::string_view item) {
  throw std::invalid_argument("cannot read the scenario item \"" + std::string(item) + "\"");
}

// The whole text must be a number that fits: "12x", an empty text, a leading '+' and an
// overflowing value are all refused, as is a minus sign for an unsigned type.
template <class Number>
Number ParseNumber(std::string_view text, std::string_view item, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) {
    Fail(item);
  }
  return value;
}

double ParseDouble(std::string_view text, std::string_view item) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    Fail(item);
  }
  return value;
}

// Splits at every `separator`; an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator, start)) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Two digits make one byte, in either case: "01fF" gives 0x01, 0xFF. An empty text or an odd
// number of digits is refused.
std::vector<uint8_t> ParseHex(std::string_view text, std::string_view item) {
  if (text.empty() || text.size() % 2 != 0) {
    Fail(item);
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(ParseNumber<uint8_t>(text.substr(i, 2), item, 16));
  }
  return bytes;
}

// Items act in the order written: a later "echo" or "serial" replaces an earlier one, while
// "fail", "stall", "stray" and the short transfers add up.
void ApplyItem(Scenario& scenario, std::string_view item) {
  const size_t equals = item.find('=');
  // Without an '=' this is the whole item, since a count of npos runs to the end.
  const std::string_view key = item.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
  if (item == "nocable") {
    scenario.cables.clear();
  } else if (item == "twocables") {
    scenario.cables = {ftdisim::CableSpec{}, SecondCable()};
  } else if (item == "nosensor") {
    scenario.sensor.present = false;
  } else if (equals == std::string_view::npos) {
    Fail(item);
  } else if (key == "response") {
    if (value == "function") {
      scenario.sensor.responseFault = ftdisim::ResponseFault::WrongFunction;
    } else if (value == "count") {
      scenario.sensor.responseFault = ftdisim::ResponseFault::WrongCount;
    } else if (value == "crc") {
      scenario.sensor.responseFault = ftdisim::ResponseFault::WrongCrc;
    } else {
      Fail(item);
    }
  } else if (key == "echo") {
    if (value == "missing") {
      scenario.echo = ftdisim::EchoFault::Missing;
    } else if (value == "wrong") {
      scenario.echo = ftdisim::EchoFault::Wrong;
    } else {
      Fail(item);
    }
  } else if (key == "readings") {
    // Replaces the readings held so far. "45.5/21,46/22" gives two readings; an empty value gives
    // one empty part, which has no '/' and is refused.
    scenario.sensor.readings.clear();
    for (std::string_view reading : Split(value, ',')) {
      const auto parts = Split(reading, '/');
      if (parts.size() != 2) {
        Fail(item);
      }
      scenario.sensor.readings.push_back({ParseDouble(parts[0], item), ParseDouble(parts[1], item)});
    }
  } else if (key == "serial") {
    const auto bytes = ParseHex(value, item);
    // The target has a fixed size, so the length must match exactly before the copy.
    if (bytes.size() != scenario.sensor.serialBytes.size()) {
      Fail(item);
    }
    std::copy(bytes.begin(), bytes.end(), scenario.sensor.serialBytes.begin());
  } else if (key == "fail") {
    const auto parts = Split(value, ':');
    if (parts.size() != 3) {
      Fail(item);
    }
    // "fail=FT_Write:2:4" arms status 4 for the second FT_Write. The function name is taken as it
    // stands, not checked here.
    scenario.failures.push_back(
        {std::string(parts[0]), ParseNumber<unsigned>(parts[1], item), ParseNumber<int32_t>(parts[2], item)});
  } else if (key == "stall") {
    const auto parts = Split(value, ':');
    if (parts.size() != 3) {
      Fail(item);
    }
    scenario.stalls.push_back({std::string(parts[0]), ParseNumber<unsigned>(parts[1], item),
                               std::chrono::milliseconds(ParseNumber<unsigned>(parts[2], item))});
  } else if (key == "shortread") {
    scenario.shortReads.push_back(ParseNumber<unsigned>(value, item));
  } else if (key == "shortwrite") {
    scenario.shortWrites.push_back(ParseNumber<unsigned>(value, item));
  } else if (key == "stray") {
    const auto parts = Split(value, ':');
    if (parts.size() != 3) {
      Fail(item);
    }
    scenario.injections.push_back(
        {std::string(parts[0]), ParseNumber<unsigned>(parts[1], item), ParseHex(parts[2], item)});
  } else {
    Fail(item);
  }
}

}  // namespace

Scenario ParseScenario(std::string_view text) {
  Scenario scenario;
  size_t start = text.find_first_not_of(kSeparators);
  while (start != std::string_view::npos) {
    const size_t end = text.find_first_of(kSeparators, start);
    ApplyItem(scenario, text.substr(start, end == std::string_view::npos ? end : end - start));
    // After the last item `end` is npos; the search from there finds nothing and ends the loop.
    start = text.find_first_not_of(kSeparators, end);
  }
  return scenario;
}
