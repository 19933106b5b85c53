// Text helpers. Text is UTF-8 bytes in std::string; the helpers work on ASCII and never decode.
#pragma once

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
