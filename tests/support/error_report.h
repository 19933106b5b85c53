// An error object as a test records it: the code and the message it was reported with.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace test_support {

struct ErrorReport {
  int64_t code;
  std::string message;
  bool operator==(const ErrorReport&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ErrorReport& report) {
  return out << report.code << " \"" << report.message << "\"";
}

}  // namespace test_support
