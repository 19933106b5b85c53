#!/usr/bin/env bash
# Builds the benchmark in build-bench and prints its table: a scan's time against its own pauses and,
# with one busy process per core, against the same scans on the quiet machine; the helper's CPU time,
# wake-ups and memory while idle and while scanning; start-up and reply latency; and the driver traffic
# of one scan, all against the simulated cable. `--brief` takes fewer samples and a short idle: CI runs
# it only to show that the benchmark works.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

if (($# > 1)) || { (($# == 1)) && [[ $1 != --brief ]]; }; then
  echo "usage: $0 [--brief]" >&2
  exit 2
fi

ensure_dependencies "${HUMILOGGER_BUILD_PACKAGES[@]}" "${HUMILOGGER_GOOGLETEST_PACKAGES[@]}" \
  "${HUMILOGGER_BENCH_PACKAGES[@]}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUMILOGGER_BENCH=ON \
  -DHUMILOGGER_WERROR=ON >/dev/null
cmake --build build-bench --target humilogger_bench
build-bench/bench/humilogger_bench "$@"
