/*
 * Checks that RuntimeError hands back exactly the number and text it was built with, and that its
 * errno factory joins the caller's context to the system's description.
 */
#include "framework/runtime_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(RuntimeError, CarriesNumberAndMessage) {
  const RuntimeError error(-1000, "Could not start");
  EXPECT_EQ(error.ErrorNumber(), -1000);
  EXPECT_EQ(error.Message(), "Could not start");
  EXPECT_STREQ(error.what(), "Could not start");

  // The smallest 64-bit value shows that the number is not narrowed to an int.
  const RuntimeError wide(INT64_MIN, "");
  EXPECT_EQ(wide.ErrorNumber(), INT64_MIN);
}

TEST(RuntimeError, FromErrnoKeepsTheNumberAndTheSystemText) {
  const RuntimeError error = RuntimeError::FromErrno(ENOENT, "Opening the socket");
  EXPECT_EQ(error.ErrorNumber(), ENOENT);
  EXPECT_EQ(error.Message(), std::string("Opening the socket: ") + std::strerror(ENOENT));
  // An empty context drops the colon and space as well.
  EXPECT_EQ(RuntimeError::FromErrno(EPIPE, "").Message(), std::strerror(EPIPE));
}
