/*
 * Checks how a byte stream is cut into messages at a delimiter, from a table of inputs run through
 * one loop. Each case gives the bytes, the messages expected from them and the tail that must stay
 * unconsumed because its delimiter has not arrived. Text is compared byte for byte, so white
 * space, zero bytes and invalid UTF-8 must come through unchanged.
 */
#include "instrument/frame_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/link.h"

namespace {

using test_support::Frame;
using test_support::kDelimiter;

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string_view> messages;
  // The bytes left unconsumed, the start of a frame still to come.
  std::string_view rest;
};

// For Frame("Quit") + "Dela" the split consumes 4 bytes plus the delimiter and leaves "Dela", to
// be completed by later input.
TEST(SplitFrames, CutsAtEachDelimiterByteForByteAndLeavesTheUnfinishedFrame) {
  const SplitCase cases[] = {
      {"Empty", "", {}, ""},
      {"NoDelimiter", "ScanD", {}, "ScanD"},
      {"OneFrame", Frame("Quit"), {"Quit"}, ""},
      {"DelimiterAlone", std::string(kDelimiter), {""}, ""},
      {"BackToBackDelimiters", Frame("") + Frame(""), {"", ""}, ""},
      {"WhiteSpaceIsLeftToTheCaller", Frame("  Delay \t 5000\r\n"), {"  Delay \t 5000\r\n"}, ""},
      {"FramesInStreamOrder",
       Frame("Help") + Frame("Quit") + Frame("ScanData"),
       {"Help", "Quit", "ScanData"},
       ""},
      {"UnfinishedFrameStays", Frame("Quit") + "Dela", {"Quit"}, "Dela"},
      {"PartOfADelimiterStays", "Quit<**PWB", {}, "Quit<**PWB"},
      {"TwoByteLettersCountAsBytes", Frame("Grüße") + Frame("äöü") + "ß", {"Grüße", "äöü"}, "ß"},
      {"NulAndInvalidUtf8Bytes",
       Frame(std::string("\0\xC3\x28\xFF", 4)),
       {std::string_view("\0\xC3\x28\xFF", 4)},
       ""},
      {"DelimiterIsMatchedExactly", Frame("Quit<**pwbl**><**PWBL*>"), {"Quit<**pwbl**><**PWBL*>"}, ""},
      {"StartOfADelimiterBeforeTheDelimiter", Frame("<**PWBL") + Frame("<"), {"<**PWBL", "<"}, ""},
      {"EndOfADelimiterAfterTheDelimiter", Frame("ab") + "**PWBL**>", {"ab"}, "**PWBL**>"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameSplit split = SplitFrames(c.bytes, kDelimiter);
    EXPECT_EQ(split.messages, c.messages);
    // substr throws when it starts beyond the end, so a wrong count has to stop the test here.
    ASSERT_LE(split.consumed, c.bytes.size());
    EXPECT_EQ(std::string_view(c.bytes).substr(split.consumed), c.rest);
  }
}

}  // namespace
