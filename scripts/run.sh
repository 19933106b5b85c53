#!/usr/bin/env bash
# Builds Humilogger and runs it. Without an installed FTDI D2XX driver it runs against the simulated
# cable that the build makes, so that it can be tried on any machine. It builds only those two, not the
# tests, and everything it says of its own goes to standard error: standard output carries only the
# helper's replies, for a host or a pipe to read.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

readonly DRIVER=libftd2xx.1.4.16.dylib

# Where the loader finds a driver library by its bare name, as the helper's run-time binding asks for
# it; empty when it finds none. ldd maps what it lists and runs none of it.
installed_driver() {
  LD_PRELOAD=$DRIVER ldd build/humilogger 2>/dev/null | sed -n "s|^[[:space:]]*$DRIVER => \(/[^ ]*\).*|\1|p"
}

ensure_dependencies "${HUMILOGGER_BUILD_PACKAGES[@]}"
# scripts/test.sh builds the tests in the same folder, with the same build type, so that neither
# rebuilds it all after the other. Until the folder has been generated it gets no tests, so that running
# needs no GoogleTest; after that it keeps the setting it has, so that neither script flips what the
# other set.
testing=()
if [[ ! -f build/build.ninja ]]; then
  testing=(-DBUILD_TESTING=OFF)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${testing[@]}" >&2
cmake --build build --target humilogger ftd2xx_sim >&2
driver=$(installed_driver || true)
if [[ -n $driver ]]; then
  echo "Using the D2XX driver $driver." >&2
else
  echo "No D2XX driver installed: using the simulated cable in build/sim." >&2
  export LD_LIBRARY_PATH="$PWD/build/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
exec build/humilogger "$@"
