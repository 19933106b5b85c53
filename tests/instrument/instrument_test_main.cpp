#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Console-mode tests run the program's standard input in a child process; the child starts afresh
  // (exec) rather than as a fork of a process whose other threads hold locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
