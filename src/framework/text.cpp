#include "framework/text.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include "framework/runtime_error.h"

namespace {

bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string Trim(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsAsciiWhiteSpace(text[first])) {
    ++first;
  }
  while (last > first && IsAsciiWhiteSpace(text[last - 1])) {
    --last;
  }
  return std::string(text.substr(first, last - first));
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t position = text.find(separator); position != std::string_view::npos;
       position = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, position - start));
    start = position + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += parts[i];
  }
  return joined;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

std::string FormatDouble(double value) {
  char text[32];  // the longest shortest form of a double is 24 characters
  auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

std::string FormatInteger(int64_t value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof(text), value);
  return std::string(text, result.ptr);
}

int64_t ParseInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);  // from_chars takes a minus sign but not a plus sign
    if (!digits.empty() && digits.front() == '-') {
      digits = {};
    }
  }
  const char* const last = digits.data() + digits.size();
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), last, value);
  // A failed conversion leaves `end` at the start, and one that runs out of range still passes every
  // digit; so trailing characters make the text no number, however many digits come before them.
  if (digits.empty() || end != last) {
    throw RuntimeError(EINVAL, "\"" + std::string(text) + "\" is not a whole number");
  }
  if (error == std::errc::result_out_of_range) {
    throw RuntimeError(ERANGE, "\"" + std::string(text) + "\" is beyond the range of a whole number");
  }
  return value;
}
