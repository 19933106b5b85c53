#!/usr/bin/env bash
# Builds Humilogger and runs it. Without an installed FTDI D2XX driver it runs against the simulated
# cable that the build makes, so that it can be tried on any machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dependencies.sh

readonly DRIVER=libftd2xx.1.4.16.dylib

# True when the loader would find a driver library of its own, outside this build.
real_driver_installed() {
  local folder
  local IFS=:
  for folder in ${LD_LIBRARY_PATH:-} /lib /usr/lib /usr/local/lib; do
    if [[ -n $folder && -e $folder/$DRIVER ]]; then
      return 0
    fi
  done
  ldconfig -p 2>/dev/null | grep -qF "$DRIVER"
}

ensure_dependencies
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if ! real_driver_installed && [[ -e build/sim/$DRIVER ]]; then
  echo "No D2XX driver installed: using the simulated cable in build/sim." >&2
  export LD_LIBRARY_PATH="$PWD/build/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
exec build/humilogger "$@"
