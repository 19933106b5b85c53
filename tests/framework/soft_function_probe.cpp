// A library with state of its own, to prove that it stays loaded between bound calls.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t ProbeAdd(int32_t a, int32_t b) {
  return a + b;
}

__attribute__((visibility("default"))) int32_t ProbeNextCount() {
  static int32_t count = 0;
  return ++count;
}
}
