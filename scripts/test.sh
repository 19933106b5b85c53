#!/usr/bin/env bash
# Builds Humilogger and runs every test suite: a plain Release build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, then one with ThreadSanitizer; then each libFuzzer target for a bounded
# time, built with clang. Every suite runs even when an earlier one failed; the script exits non-zero
# when any of them did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

# Seconds one test may take before CTest stops it; far above what any test needs.
readonly TEST_TIMEOUT_SECONDS=300
# Seconds each fuzzer runs, and seconds one input may take before the fuzzer calls it a hang.
readonly FUZZ_SECONDS=60
readonly FUZZ_INPUT_TIMEOUT_SECONDS=10
readonly FUZZERS=(frame_splitter command_parsing)
FAILED_SUITES=()

# A sanitizer report stops the process that made it, so that it fails its test. That holds for the
# helper that the end-to-end tests start too: it ends through _Exit, which no sanitizer sees, so a
# report that did not stop it would not show in its exit status. The harness also searches the
# helper's standard error for reports.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# run_suite <build folder> <build type> [cmake options...]: configures, builds and runs all tests
# there, with warnings as errors.
run_suite() {
  local folder=$1 type=$2
  shift 2
  echo "=== ${folder} ${type} $*"
  if cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DBUILD_TESTING=ON -DHUMILOGGER_WERROR=ON \
    "$@" &&
    cmake --build "$folder" &&
    ctest --test-dir "$folder" --output-on-failure --timeout "$TEST_TIMEOUT_SECONDS" -j "$(nproc)"; then
    return 0
  fi
  FAILED_SUITES+=("$folder")
}

# Builds the fuzzers with clang and runs them side by side, each from its seed corpus in fuzz/corpus/
# (read only) and the inputs it found in earlier runs in build-fuzz/corpus/. A crash, a sanitizer
# report, a hang or a mismatch with the fuzzer's reference fails the run and leaves the input in
# build-fuzz/.
run_fuzzers() {
  local folder=build-fuzz
  echo "=== ${folder}: ${FUZZERS[*]} for ${FUZZ_SECONDS} s each"
  local targets=("${FUZZERS[@]/%/_fuzzer}")
  if ! CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHUMILOGGER_ASAN=ON -DHUMILOGGER_FUZZ=ON -DBUILD_TESTING=OFF -DHUMILOGGER_WERROR=ON ||
    ! cmake --build "$folder" --target "${targets[@]}"; then
    FAILED_SUITES+=("$folder")
    return 0
  fi
  local fuzzer pids=()
  for fuzzer in "${FUZZERS[@]}"; do
    mkdir -p "$folder/corpus/$fuzzer"
    "$folder/fuzz/${fuzzer}_fuzzer" -max_total_time="$FUZZ_SECONDS" -timeout="$FUZZ_INPUT_TIMEOUT_SECONDS" \
      -print_final_stats=1 -artifact_prefix="$folder/${fuzzer}-" \
      "$folder/corpus/$fuzzer" "fuzz/corpus/$fuzzer" >"$folder/${fuzzer}.log" 2>&1 &
    pids+=($!)
  done
  local index
  for index in "${!FUZZERS[@]}"; do
    fuzzer=${FUZZERS[$index]}
    if wait "${pids[$index]}"; then
      echo "${fuzzer}: $(grep -m1 '^stat::number_of_executed_units' "$folder/${fuzzer}.log" | cut -d: -f4) inputs, no failure"
    else
      tail -n 40 "$folder/${fuzzer}.log"
      FAILED_SUITES+=("$folder ($fuzzer)")
    fi
  done
}

# Everything bench.sh needs too, so that a missing package shows before the suites run, not after.
ensure_dependencies "${HUMILOGGER_BUILD_PACKAGES[@]}" "${HUMILOGGER_GOOGLETEST_PACKAGES[@]}" \
  "${HUMILOGGER_FUZZ_PACKAGES[@]}" "${HUMILOGGER_BENCH_PACKAGES[@]}"
# The plain build is a Release build, as a packager's first one is: g++ warns at -O3 where it does not
# at lower levels. The sanitizer builds keep their debug information for the reports.
run_suite build Release
run_suite build-asan RelWithDebInfo -DHUMILOGGER_ASAN=ON
run_suite build-tsan RelWithDebInfo -DHUMILOGGER_TSAN=ON
run_fuzzers
bash scripts/bench.sh --brief || FAILED_SUITES+=(bench)

if ((${#FAILED_SUITES[@]} > 0)); then
  echo "FAILED suites: ${FAILED_SUITES[*]}" >&2
  exit 1
fi
echo "All test suites passed."
