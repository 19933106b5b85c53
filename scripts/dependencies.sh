# Sourced by the build scripts: makes sure the Debian packages that building and testing need are
# there. As root it installs what is missing; otherwise it names the missing packages and fails. All it
# prints goes to standard error, since the standard output of scripts/run.sh is the helper's.

# libclang-rt-dev holds clang's sanitizer and libFuzzer run-time libraries, which clang only recommends.
HUMILOGGER_PACKAGES=(cmake ninja-build g++ clang libclang-rt-dev googletest libgtest-dev libgmock-dev libbenchmark-dev)

ensure_dependencies() {
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "Not a Debian system: make sure these are installed: ${HUMILOGGER_PACKAGES[*]}" >&2
    return 0
  fi
  local missing=()
  local package
  for package in "${HUMILOGGER_PACKAGES[@]}"; do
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
