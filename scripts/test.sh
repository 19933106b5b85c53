#!/usr/bin/env bash
# Builds Humilogger and runs every test suite: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, then one with ThreadSanitizer. Every suite runs even when an earlier one
# failed; the script exits non-zero when any of them did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

# Seconds one test may take before CTest stops it; far above what any test needs.
readonly TEST_TIMEOUT_SECONDS=300
FAILED_SUITES=()

# run_suite <build folder> [cmake options...]: configures, builds and runs all tests there.
run_suite() {
  local folder=$1
  shift
  echo "=== ${folder} $*"
  if cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$folder" &&
    ctest --test-dir "$folder" --output-on-failure --timeout "$TEST_TIMEOUT_SECONDS" -j "$(nproc)"; then
    return 0
  fi
  FAILED_SUITES+=("$folder")
}

ensure_dependencies
run_suite build
run_suite build-asan -DHUMILOGGER_ASAN=ON
run_suite build-tsan -DHUMILOGGER_TSAN=ON
bash scripts/bench.sh --brief || FAILED_SUITES+=(bench)

if ((${#FAILED_SUITES[@]} > 0)); then
  echo "FAILED suites: ${FAILED_SUITES[*]}" >&2
  exit 1
fi
echo "All test suites passed."
