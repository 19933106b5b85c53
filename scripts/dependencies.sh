# Sourced by the build scripts: makes sure the Debian packages that each of them needs are there. As
# root it installs what is missing; otherwise it names the missing packages and fails. All it prints
# goes to standard error, since the standard output of scripts/run.sh is the helper's.

# The program and the simulated cable.
HUMILOGGER_BUILD_PACKAGES=(cmake ninja-build g++)
# The test suites and the end-to-end harness, which the benchmark drives the helper through too.
HUMILOGGER_GOOGLETEST_PACKAGES=(googletest libgtest-dev libgmock-dev)
# The fuzzers. libclang-rt-dev holds clang's sanitizer and libFuzzer run-time libraries, which clang
# only recommends.
HUMILOGGER_FUZZ_PACKAGES=(clang libclang-rt-dev)
HUMILOGGER_BENCH_PACKAGES=(libbenchmark-dev)

# ensure_dependencies <package>...: the calling script names the lists above that it needs.
ensure_dependencies() {
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "Not a Debian system: make sure these are installed: $*" >&2
    return 0
  fi
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg -s "$package" >/dev/null 2>&1; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >&2
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null >&2
}
