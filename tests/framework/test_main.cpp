// The main thread of the test process owns the event loop, as the program's main thread does.
#include <gtest/gtest.h>

#include "framework/event_loop.h"

int main(int argc, char** argv) {
  EventLoop::Main();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
