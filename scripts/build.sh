#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VISTREL_BUILD_DIR). Arguments
# go to the configure step (for example -DVISTREL_SANITIZE=ON).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
