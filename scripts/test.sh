#!/usr/bin/env bash
# Builds Humilogger and runs every test suite: a plain build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, then one with ThreadSanitizer. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

# Seconds one test may take before CTest stops it; far above what any test needs.
readonly TEST_TIMEOUT_SECONDS=300

# run_suite <build folder> [cmake options...]: configures, builds and runs all tests there.
run_suite() {
  local folder=$1
  shift
  echo "=== ${folder} $*"
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$folder"
  ctest --test-dir "$folder" --output-on-failure --timeout "$TEST_TIMEOUT_SECONDS" -j "$(nproc)"
}

ensure_dependencies
run_suite build
run_suite build-asan -DHUMILOGGER_ASAN=ON
run_suite build-tsan -DHUMILOGGER_TSAN=ON
echo "All test suites passed."
