#include "framework/text.h"

#include <gtest/gtest.h>

TEST(Text, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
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
  EXPECT_EQ(Join({}, " "), "");
  EXPECT_EQ(Join({"Help", "Quit()", "\t", "Quits."}, " "), "Help Quit() \t Quits.");
}

TEST(Text, EqualsIgnoreCaseFoldsAsciiOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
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
