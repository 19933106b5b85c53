// The pauses the program asks for, summed over every thread, so that the benchmark can set a scan's
// wall time against the time its pauses alone take. Counted only in builds with
// HUMILOGGER_PAUSE_ACCOUNTING (the benchmark build); elsewhere nothing is counted and the sum stays 0.
#pragma once

#include <cstdint>

// Called by the framework's pauses with the time they were asked for, before they sleep.
void CountPause(int64_t microseconds);
int64_t RequestedPauseMicroseconds();
