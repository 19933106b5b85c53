/*
 * Checks the text helpers against tables of inputs and exact results: trimming, splitting and
 * joining, ASCII case folding, and conversion between numbers and text. Each table is run in a
 * loop that names the failing input or shows the differing values, so a new case needs only a new
 * row. Refused numbers are checked for both the error number and the full message.
 */
#include "framework/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "framework/runtime_error.h"

TEST(Text, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // White space inside the text is untouched: the two spaces in the Delay case survive while the
  // control characters around them go.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"Quit", "Quit"},
      {"  Quit  ", "Quit"},
      {"\t\r\n\v\fDelay  5000\r\n", "Delay  5000"},
      // Non-breaking space (UTF-8 C2 A0) is not ASCII white space and stays.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.out) << "input [" << c.in << "]";
  }
}

// Every separator makes a cut, so n separators give n + 1 parts. The three spaces in the third
// Delay case give four parts, two of them empty, and that is what lets Join rebuild the input
// exactly.
TEST(Text, SplitKeepsEmptyPartsAndJoinReverses) {
  struct Case {
    std::string_view in;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {""}},
      {"ScanData", {"ScanData"}},
      {"Delay 5000", {"Delay", "5000"}},
      {"Delay   5000", {"Delay", "", "", "5000"}},
      {" a ", {"", "a", ""}},
      {"Delay\t5000", {"Delay\t5000"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.in, ' '), c.parts) << "input [" << c.in << "]";
    EXPECT_EQ(Join(c.parts, " "), c.in);
  }
  // No parts and one empty part both join to empty text, so Split cannot tell them apart and gives
  // one empty part.
  EXPECT_EQ(Join({}, " "), "");
  EXPECT_EQ(Join({"Help", "Quit()", "\t", "Quits."}, " "), "Help Quit() \t Quits.");
}

TEST(Text, EqualsIgnoreCaseFoldsAsciiOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // The bytes of the last case, 0x40 and 0x60, differ by 0x20 just as A and a do. Folding by that
  // bit without checking for a letter would make them equal.
  const Case cases[] = {
      {"Quit", "quit", true},
      {"QUIT", "quit", true},
      {"ScanData", "scandata", true},
      {"Quit", "Quit ", false},
      {"Quit", "Quiz", false},
      {"", "", true},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: only ASCII letters fold
      {"@", "`", false},                // neighbours of the letter ranges do not fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << "[" << c.a << "] vs [" << c.b << "]";
  }
}

TEST(Text, FormatDoubleGivesTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs 17 digits to read back as the
  // same value. Negative zero keeps its sign for the same reason.
  const Case cases[] = {
      {45.6, "45.6"},
      {-10.1, "-10.1"},
      {50.0, "50"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},  // as long as the shortest form gets
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDouble(c.value), c.text);
  }
}

TEST(Text, FormatIntegerCoversTheWholeRange) {
  struct Case {
    int64_t value;
    std::string_view text;
  };
  // 4294967295 does not fit a signed 32-bit integer. The minimum has no positive counterpart in 64
  // bits, so negating it before formatting would overflow.
  const Case cases[] = {
      {0, "0"},
      {15000, "15000"},
      {-1000, "-1000"},
      {4294967295, "4294967295"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInteger(c.value), c.text);
  }
}

TEST(Text, ParseIntegerReadsASignAndDecimalDigits) {
  struct Case {
    std::string_view text;
    int64_t value;
  };
  // Leading zeros do not mean octal: 0042 is 42, not 34. The magnitude of the minimum is one more
  // than the maximum, so it cannot be read as a positive int64_t and then negated.
  const Case cases[] = {
      {"0", 0},
      {"5000", 5000},
      {"+7000", 7000},
      {"-25", -25},
      {"-0", 0},
      {"0042", 42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInteger(c.text), c.value) << "[" << c.text << "]";
  }
}

TEST(Text, ParseIntegerRefusesEverythingElseQuotingTheText) {
  struct Case {
    std::string_view text;
    int64_t errorNumber;
    std::string_view message;
  };
  // Form is judged before range: twenty nines followed by x give EINVAL although the digits alone
  // would overflow. ERANGE is kept for well-formed numbers that lie outside 64 bits, such as one
  // past either limit.
  const Case cases[] = {
      {"", EINVAL, "\"\" is not a whole number"},
      {"abc", EINVAL, "\"abc\" is not a whole number"},
      {"12abc", EINVAL, "\"12abc\" is not a whole number"},
      {" 5", EINVAL, "\" 5\" is not a whole number"},
      {"5 ", EINVAL, "\"5 \" is not a whole number"},
      {"5 000", EINVAL, "\"5 000\" is not a whole number"},
      {"1.5", EINVAL, "\"1.5\" is not a whole number"},
      {"0x10", EINVAL, "\"0x10\" is not a whole number"},
      {"1e3", EINVAL, "\"1e3\" is not a whole number"},
      {"--5", EINVAL, "\"--5\" is not a whole number"},
      {"+-5", EINVAL, "\"+-5\" is not a whole number"},
      {"-+5", EINVAL, "\"-+5\" is not a whole number"},
      {"++5", EINVAL, "\"++5\" is not a whole number"},
      {"-", EINVAL, "\"-\" is not a whole number"},
      {"+", EINVAL, "\"+\" is not a whole number"},
      {"\xC2\xB5", EINVAL, "\"\xC2\xB5\" is not a whole number"},
      {"99999999999999999999x", EINVAL, "\"99999999999999999999x\" is not a whole number"},
      {"9223372036854775808", ERANGE, "\"9223372036854775808\" is beyond the range of a whole number"},
      {"-9223372036854775809", ERANGE, "\"-9223372036854775809\" is beyond the range of a whole number"},
      {"+99999999999999999999", ERANGE, "\"+99999999999999999999\" is beyond the range of a whole number"},
  };
  for (const Case& c : cases) {
    // Appended, not "[" + std::string(...): g++ 12 at -O3 warns falsely (-Wrestrict) on that.
    SCOPED_TRACE(std::string("[").append(c.text).append("]"));
    try {
      ParseInteger(c.text);
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "no error object";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.ErrorNumber(), c.errorNumber);
      EXPECT_EQ(error.Message(), c.message);
    }
  }
  // The text's length counts, not a C string's end.
  EXPECT_THROW(ParseInteger(std::string_view("12\0"
                                             "3",
                                             4)),
               RuntimeError);
  // The view ends after two characters though a third digit follows in memory; reading up to the
  // terminator would give 123.
  EXPECT_EQ(ParseInteger(std::string_view("123", 2)), 12);
}
