#!/usr/bin/env bash
# Builds Humilogger and runs it. Without an installed FTDI D2XX driver it runs against the simulated
# cable that the build makes, so that it can be tried on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

readonly DRIVER=libftd2xx.1.4.16.dylib

# Where the loader finds a driver library by its bare name, as the helper's run-time binding asks for
# it; empty when it finds none. ldd maps what it lists and runs none of it.
installed_driver() {
  LD_PRELOAD=$DRIVER ldd build/humilogger 2>/dev/null | sed -n "s|^[[:space:]]*$DRIVER => \(/[^ ]*\).*|\1|p"
}

ensure_dependencies
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
driver=$(installed_driver || true)
if [[ -n $driver ]]; then
  echo "Using the D2XX driver $driver." >&2
else
  echo "No D2XX driver installed: using the simulated cable in build/sim." >&2
  export LD_LIBRARY_PATH="$PWD/build/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
exec build/humilogger "$@"
