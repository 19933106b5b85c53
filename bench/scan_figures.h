// The scan measured in this process against the simulated cable: its wall time, timed by Google
// Benchmark, beside the pauses the scan itself asked for in the same run, and the driver calls it made.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "statistics.h"

namespace bench {

struct ScanFigures {
  size_t scans = 0;
  double wallMs = 0.0;        // mean wall time of one scan
  double pauseFloorMs = 0.0;  // mean time of the pauses one scan asked for
  size_t driverCalls = 0;     // in one scan
  std::map<std::string, size_t> callsByFunction;
  size_t bytesWritten = 0;  // handed to FT_Write in one scan
  size_t replies = 0;       // in one scan
};

// `scans` scans in a row with the simulated cable's default cable and sensor, whose readings change
// with every read, so that every scan takes the whole road: cable, sensor serial and a report.
ScanFigures MeasureScans(size_t scans);

struct LoadedScanFigures {
  size_t busyProcesses = 0;
  Distribution quietMs;  // wall time of one scan
  Distribution busyMs;
  size_t quietReadErrors = 0;  // scans that ended in "ReadError"
  size_t busyReadErrors = 0;
};

// The same scans on a quiet machine and with one busy process per core, in `rounds` rounds of
// `scansPerRound` quiet scans followed by as many busy ones, so that both see the same drift of the
// machine's own load.
LoadedScanFigures MeasureScansOnBusyMachine(size_t scansPerRound, size_t rounds);

}  // namespace bench
