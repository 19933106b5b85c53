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
};

constexpr Settings kFull{20, 30, 200, std::chrono::seconds(60), 20};
constexpr Settings kBrief{5, 5, 40, std::chrono::seconds(5), 5};

void Row(const char* figure, const std::string& measured, const char* target) {
  std::printf("| %-44s | %-34s | %-9s |\n", figure, measured.c_str(), target);
}

std::string Format(const char* format, double a, double b = 0.0, double c = 0.0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string Percent(double cpuSeconds, double wallSeconds) {
  return Format("%.3f %% (%.3f s CPU in %.0f s)", 100.0 * cpuSeconds / wallSeconds, cpuSeconds, wallSeconds);
}

void PrintTable(const Settings& settings) {
  // The whole-process figures first: their measurements fork, which wants this process single-threaded.
  const bench::Distribution connect = bench::StartToConnect(settings.starts);
  const bench::Distribution reply = bench::CommandToReply(settings.commands);
  const bench::HelperUsage baseline = bench::BaselineUsage();
  const bench::HelperUsage idle = bench::IdleUsage(settings.idle);
  const bench::HelperUsage scans = bench::ScansUsage(settings.scansInHelper);
  const bench::ScanFigures scan = bench::MeasureScans(settings.scansInProcess);

  const double idleSeconds = static_cast<double>(settings.idle.count());
  const double idleCpu = idle.cpuSeconds - baseline.cpuSeconds;
  const double scansCpu = scans.cpuSeconds - baseline.cpuSeconds;

  std::printf("| %-44s | %-34s | %-9s |\n", "figure", "measured", "target");
  std::printf("|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(36, '-').c_str(),
              std::string(11, '-').c_str());
  Row("scan: wall time / floor of its pauses",
      Format("%.3f (%.1f ms / %.1f ms)", scan.wallMs / scan.pauseFloorMs, scan.wallMs, scan.pauseFloorMs),
      "<= 1.05");
  Row("idle, connected: CPU of one core",
      Percent(idleCpu, idleSeconds) + Format(", %.0f scans", static_cast<double>(idle.result)), "<= 0.2 %");
  Row("idle, connected: peak RSS", Format("%.2f MiB", idle.peakRssMiB), "<= 5 MiB");
  Row("scans from the host: CPU per scan",
      Format("%.1f ms (%.0f scans)", 1000.0 * scansCpu / static_cast<double>(scans.result),
             static_cast<double>(scans.result)),
      "");
  Row("scans from the host: peak RSS", Format("%.2f MiB", scans.peakRssMiB), "<= 5 MiB");
  Row("start -> \"Connect\": median, p99",
      Format("%.1f ms, %.1f ms (%.0f starts)", connect.median, connect.p99,
             static_cast<double>(connect.samples)),
      "<= 70 ms");
  Row("command -> reply: median, p99",
      Format("%.1f ms, %.1f ms (%.0f commands)", reply.median, reply.p99, static_cast<double>(reply.samples)),
      "<= 55 ms");
  Row("driver calls per scan", Format("%.0f", static_cast<double>(scan.driverCalls)), "");
  Row("bytes written per scan", Format("%.0f", static_cast<double>(scan.bytesWritten)), "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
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
