#include "framework/soft_function.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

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

TEST(SoftFunction, MissingLibraryThrowsNamingFunctionAndLibrary) {
  SoftFunction<int32_t()> missing("libhumilogger-no-such-library.dylib", "FT_Close");
  try {
    missing();
    FAIL() << "no error raised";
  } catch (const FunctionNotFoundError& error) {
    EXPECT_EQ(error.FunctionName(), "FT_Close");
    EXPECT_EQ(error.LibraryFile(), "libhumilogger-no-such-library.dylib");
    EXPECT_NE(error.Message().find("FT_Close"), std::string::npos);
    EXPECT_NE(error.Message().find("libhumilogger-no-such-library.dylib"), std::string::npos);
  }
}

TEST(SoftFunction, MissingFunctionThrowsAndTheLibraryStillWorks) {
  SoftFunction<int32_t()> missing(kProbe, "ProbeDoesNotExist");
  try {
    missing();
    FAIL() << "no error raised";
  } catch (const FunctionNotFoundError& error) {
    EXPECT_EQ(error.FunctionName(), "ProbeDoesNotExist");
    EXPECT_EQ(error.LibraryFile(), kProbe);
    EXPECT_NE(error.Message().find("ProbeDoesNotExist"), std::string::npos);
  }
  // A failed lookup is a kind of the general error object too.
  EXPECT_THROW(missing(), RuntimeError);
  EXPECT_EQ((SoftFunction<int32_t(int32_t, int32_t)>(kProbe, "ProbeAdd")(1, 1)), 2);
}

}  // namespace
