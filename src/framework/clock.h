// The steady microsecond clock that waits and timers are measured on.
#pragma once

#include <cstdint>

int64_t Microseconds();
