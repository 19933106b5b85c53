#include "scan_figures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "busy_machine.h"
#include "framework/pause_accounting.h"
#include "instrument/am2315_instrument.h"
#include "sim/ftd2xx_sim.h"

namespace bench {
namespace {

// The instrument without its link: replies are counted where they would be handed on, so that the
// figures are the scan's and not the link's or the terminal's.
class CountingAM2315 : public PWAM2315 {
 public:
  void Scan() { Event_Subclass_ProcessCommand("ScanData", ""); }
  size_t Replies() const { return mReplies; }
  size_t ReadErrors() const { return mReadErrors; }

 protected:
  bool WriteToSocket(const std::string& text) override {
    ++mReplies;
    if (text == "ReadError") {
      ++mReadErrors;
    }
    return true;
  }

 private:
  size_t mReplies = 0;
  size_t mReadErrors = 0;
};

// Keeps Google Benchmark's runs for the table instead of printing them.
class KeepingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& /*context*/) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    mRuns.insert(mRuns.end(), runs.begin(), runs.end());
  }
  const std::vector<Run>& Runs() const { return mRuns; }

 private:
  std::vector<Run> mRuns;
};

constexpr const char* kPauseCounter = "pause_floor_ms";
// Only a watchdog for the busy processes, should the benchmark hang: far beyond any round.
constexpr std::chrono::seconds kBusyBound{300};

void ScanBenchmark(benchmark::State& state, CountingAM2315& instrument) {
  const int64_t pausedBefore = RequestedPauseMicroseconds();
  for (auto _ : state) {
    instrument.Scan();
  }
  const double pausedMs = static_cast<double>(RequestedPauseMicroseconds() - pausedBefore) / 1000.0;
  state.counters[kPauseCounter] = benchmark::Counter(pausedMs, benchmark::Counter::kAvgIterations);
}

// Times `scans` scans, appending each one's wall time in milliseconds; returns the read errors among them.
size_t TimeScans(CountingAM2315& instrument, size_t scans, std::vector<double>& wallMs) {
  const size_t errorsBefore = instrument.ReadErrors();
  for (size_t i = 0; i < scans; ++i) {
    const auto start = std::chrono::steady_clock::now();
    instrument.Scan();
    wallMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return instrument.ReadErrors() - errorsBefore;
}

}  // namespace

ScanFigures MeasureScans(size_t scans) {
  ftdisim::Reset();
  // Not Create(): Constructor would defer the set-up of the link, which these scans do without.
  auto instrument = std::make_shared<CountingAM2315>();

  // One scan for the driver trace, outside the timed ones.
  ScanFigures figures;
  figures.scans = scans;
  ftdisim::ClearTrace();
  instrument->Scan();
  figures.replies = instrument->Replies();
  for (const ftdisim::CallRecord& call : ftdisim::Calls()) {
    ++figures.driverCalls;
    ++figures.callsByFunction[call.function];
    if (call.function == "FT_Write") {
      figures.bytesWritten += call.bytesIn.size();
    }
  }
  ftdisim::ClearTrace();

  benchmark::RegisterBenchmark("Scan",
                               [&instrument](benchmark::State& state) { ScanBenchmark(state, *instrument); })
      ->Iterations(static_cast<benchmark::IterationCount>(scans))
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  if (reporter.Runs().size() != 1 || reporter.Runs().front().error_occurred) {
    throw std::runtime_error("the scan benchmark did not run");
  }
  const benchmark::BenchmarkReporter::Run& run = reporter.Runs().front();
  figures.wallMs = run.GetAdjustedRealTime();  // per iteration, in the unit set above
  figures.pauseFloorMs = run.counters.at(kPauseCounter).value;
  return figures;
}

LoadedScanFigures MeasureScansOnBusyMachine(size_t scansPerRound, size_t rounds) {
  ftdisim::Reset();
  auto instrument = std::make_shared<CountingAM2315>();
  LoadedScanFigures figures;
  figures.busyProcesses = BusyMachine::Cores();
  std::vector<double> quietMs;
  std::vector<double> busyMs;
  for (size_t round = 0; round < rounds; ++round) {
    figures.quietReadErrors += TimeScans(*instrument, scansPerRound, quietMs);
    const BusyMachine busy(figures.busyProcesses, kBusyBound);
    figures.busyReadErrors += TimeScans(*instrument, scansPerRound, busyMs);
  }
  figures.quietMs = Summarize(quietMs);
  figures.busyMs = Summarize(busyMs);
  return figures;
}

}  // namespace bench
