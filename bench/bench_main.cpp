// The benchmark of the whole program: one table of what the program costs beyond the pauses it is
// meant to take, and of its footprint. `--brief` runs every figure with fewer samples and a short
// idle, only to show that it runs. Targets are printed beside the figures to be read, not enforced.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "child_usage.h"
#include "process_figures.h"
#include "scan_figures.h"

namespace {

struct Settings {
  size_t scansInProcess;
  size_t starts;
  size_t commands;
  std::chrono::seconds idle;
  size_t scansInHelper;
  size_t busyRounds;
  size_t scansPerBusyRound;
};

constexpr Settings kFull{20, 30, 200, std::chrono::seconds(60), 20, 4, 5};
constexpr Settings kBrief{5, 5, 40, std::chrono::seconds(5), 5, 2, 2};

template <class... Values>
std::string Format(const char* format, Values... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

void Row(const std::string& figure, const std::string& measured, const std::string& target) {
  std::printf("| %-38s | %-46s | %-9s |\n", figure.c_str(), measured.c_str(), target.c_str());
}

// The rows of one idle run; `host` says what the host did meanwhile. The run includes the baseline's
// start, connect and first scan; the difference is the idle.
void IdleRows(const char* host, std::chrono::seconds idle, const bench::HelperUsage& usage,
              const bench::HelperUsage& baseline) {
  const auto seconds = static_cast<double>(idle.count());
  const double cpu = usage.cpuSeconds - baseline.cpuSeconds;
  const auto wakeUps = static_cast<double>(usage.contextSwitches - baseline.contextSwitches);
  Row(Format("idle %.0f s, %s: CPU", seconds, host),
      Format("%.3f %% of one core (%.3f s, %lld timer scans)", 100.0 * cpu / seconds, cpu,
             static_cast<long long>(usage.result)),
      "<= 0.1 %");
  Row(Format("idle %.0f s, %s: wake-ups", seconds, host),
      Format("%.1f a second (%.0f)", wakeUps / seconds, wakeUps), "");
  Row(Format("idle %.0f s, %s: CPU a wake-up", seconds, host), Format("%.1f us", 1e6 * cpu / wakeUps), "");
  Row(Format("idle %.0f s, %s: peak RSS", seconds, host), Format("%.2f MiB", usage.peakRssMiB), "<= 5 MiB");
}

void PrintTable(const Settings& settings) {
  // The whole-process figures first: their measurements fork, which wants this process single-threaded.
  const bench::Distribution connect = bench::StartToConnect(settings.starts);
  const bench::Distribution reply = bench::CommandToReply(settings.commands);
  const bench::HelperUsage baseline = bench::BaselineUsage();
  const bench::HelperUsage idle = bench::IdleUsage(settings.idle, bench::IdleHost::Silent);
  const bench::HelperUsage halfClosed = bench::IdleUsage(settings.idle, bench::IdleHost::DoneSending);
  const bench::HelperUsage scans = bench::ScansUsage(settings.scansInHelper);
  const bench::ScanFigures scan = bench::MeasureScans(settings.scansInProcess);
  const bench::LoadedScanFigures loaded =
      bench::MeasureScansOnBusyMachine(settings.scansPerBusyRound, settings.busyRounds);

  // The run includes the baseline's start, connect and first scan; the difference is the rest.
  const double scansCpu = scans.cpuSeconds - baseline.cpuSeconds;
  const auto scanCount = static_cast<double>(scans.result);

  Row("figure", "measured", "target");
  std::printf("|%s|%s|%s|\n", std::string(40, '-').c_str(), std::string(48, '-').c_str(),
              std::string(11, '-').c_str());
  Row("scan: wall time / floor of its pauses",
      Format("%.3f (%.1f ms / %.1f ms, %zu scans)", scan.wallMs / scan.pauseFloorMs, scan.wallMs,
             scan.pauseFloorMs, scan.scans),
      "<= 1.05");
  Row("scan, every core busy / quiet: median",
      Format("%.3f (%.1f ms / %.1f ms, %zu busy processes)", loaded.busyMs.median / loaded.quietMs.median,
             loaded.busyMs.median, loaded.quietMs.median, loaded.busyProcesses),
      "<= 1.2");
  Row("scan, every core busy: read errors",
      Format("%zu of %zu scans (quiet: %zu of %zu)", loaded.busyReadErrors, loaded.busyMs.samples,
             loaded.quietReadErrors, loaded.quietMs.samples),
      "0");
  IdleRows("connected", settings.idle, idle, baseline);
  IdleRows("half-closed", settings.idle, halfClosed, baseline);
  Row(Format("%.0f scans from the host: CPU", scanCount),
      Format("%.3f s (%.2f ms a scan)", scansCpu, 1000.0 * scansCpu / scanCount), "");
  Row(Format("%.0f scans from the host: peak RSS", scanCount), Format("%.2f MiB", scans.peakRssMiB),
      "<= 5 MiB");
  Row("start -> \"Connect\": median, p99",
      Format("%.1f ms, %.1f ms (%zu starts)", connect.median, connect.p99, connect.samples), "<= 70 ms");
  Row("command -> reply: median, p99",
      Format("%.1f ms, %.1f ms (%zu commands)", reply.median, reply.p99, reply.samples), "<= 55 ms");
  Row("driver calls per scan", Format("%zu", scan.driverCalls), "");
  Row("bytes written per scan", Format("%zu", scan.bytesWritten), "");

  std::string calls;
  for (const auto& [function, count] : scan.callsByFunction) {
    calls += (calls.empty() ? "" : ", ") + function + " " + std::to_string(count);
  }
  std::printf("\nDriver calls in one scan: %s.\n", calls.c_str());
  std::printf(
      "Half-closed: the host shut its sending side after \"Connect\" and went on reading; it ended\n"
      "the run by closing the connection and typing \"Quit\" on the helper's standard input.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc == 2 && std::strcmp(argv[1], "--brief") == 0;
  if (argc > 2 || (argc == 2 && !brief)) {
    std::fprintf(stderr, "usage: %s [--brief]\n", argv[0]);
    return 2;
  }
  int benchmarkArgc = 1;
  benchmark::Initialize(&benchmarkArgc, argv);
  try {
    PrintTable(brief ? kBrief : kFull);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
