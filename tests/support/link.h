// What the tests that play the host share: the link's delimiter, a framed message, and how long a
// watchdog waits.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline constexpr std::string_view kDelimiter = "<**PWBL**>";

// Generous on purpose: the machines are shared and the sanitizer builds are slow. Only a watchdog.
inline constexpr std::chrono::milliseconds kPatience{20000};

// `message` followed by the delimiter.
inline std::string Frame(std::string_view message) {
  std::string framed(message);
  framed += kDelimiter;
  return framed;
}

// The messages framed one after the other, as one arrival.
inline std::string Frames(const std::vector<std::string>& messages) {
  std::string framed;
  for (const std::string& message : messages) {
    framed += Frame(message);
  }
  return framed;
}

}  // namespace test_support
