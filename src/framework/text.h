// Text helpers. Text is UTF-8 bytes in std::string; the helpers work on ASCII and never decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Removes ASCII white space (space, TAB, CR, LF, VT, FF) at both ends.
std::string Trim(std::string_view text);
// Splits at every occurrence of `separator`; empty parts are kept.
std::vector<std::string> Split(std::string_view text, char separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Equal when equal after folding ASCII letters to one case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Number texts without a locale, so that the host reads the same text on every machine.
// The shortest text that reads back as the same double: "45.6", "-10.1", "50".
std::string FormatDouble(double value);
std::string FormatInteger(int64_t value);
// A whole number: an optional '+' or '-' and decimal digits, nothing else (no blanks, not empty).
// Throws RuntimeError with EINVAL for any other text and ERANGE beyond int64_t, quoting the text.
int64_t ParseInteger(std::string_view text);
