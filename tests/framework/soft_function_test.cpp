#include "framework/soft_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kProbe = SOFT_FUNCTION_PROBE_PATH;

TEST(SoftFunction, CallsTheBoundFunctionAndKeepsTheLibraryState) {
  SoftFunction<int32_t(int32_t, int32_t)> add(kProbe, "ProbeAdd");
  EXPECT_EQ(add(2, 40), 42);

  SoftFunction<int32_t()> next(kProbe, "ProbeNextCount");
  const int32_t first = next();
  for (int32_t i = 1; i <= 1000; ++i) {
    ASSERT_EQ(next(), first + i);
  }
}

TEST(SoftFunction, MissingLibraryThrowsSayingTheLibraryCannotBeLoadedAndWhy) {
  SoftFunction<int32_t()> missing("libhumilogger-no-such-library.dylib", "FT_Close");
  try {
    missing();
    FAIL() << "no error raised";
  } catch (const FunctionNotFoundError& error) {
    EXPECT_EQ(error.FunctionName(), "FT_Close");
    EXPECT_EQ(error.LibraryFile(), "libhumilogger-no-such-library.dylib");
    EXPECT_EQ(error.ErrorNumber(), -1);
    // The function is not to blame and is not named; the loader's reason follows.
    const std::string said = "Library libhumilogger-no-such-library.dylib cannot be loaded: ";
    EXPECT_THAT(error.Message(), StartsWith(said));
    EXPECT_GT(error.Message().size(), said.size()) << "no reason given";
    EXPECT_THAT(error.Message(), Not(HasSubstr("FT_Close")));
  }
}

TEST(SoftFunction, MissingFunctionThrowsAndTheLibraryStillWorks) {
  SoftFunction<int32_t()> missing(kProbe, "ProbeDoesNotExist");
  // The first lookup opens the library and keeps it open; every later one opens it once more and
  // closes it again, and must still say the loader's own reason, which names the symbol.
  for (int lookup = 1; lookup <= 2; ++lookup) {
    SCOPED_TRACE("lookup " + std::to_string(lookup));
    try {
      missing();
      FAIL() << "no error raised";
    } catch (const FunctionNotFoundError& error) {
      EXPECT_EQ(error.FunctionName(), "ProbeDoesNotExist");
      EXPECT_EQ(error.LibraryFile(), kProbe);
      EXPECT_EQ(error.ErrorNumber(), -1);
      const std::string said = "Function ProbeDoesNotExist not found in " + kProbe + ": ";
      EXPECT_THAT(error.Message(), StartsWith(said));
      EXPECT_THAT(error.Message().substr(said.size()), HasSubstr("ProbeDoesNotExist"))
          << "not the loader's reason";
    }
  }
  // A failed lookup is a kind of the general error object too.
  EXPECT_THROW(missing(), RuntimeError);
  EXPECT_EQ((SoftFunction<int32_t(int32_t, int32_t)>(kProbe, "ProbeAdd")(1, 1)), 2);
}

}  // namespace
