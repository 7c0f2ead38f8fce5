#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private test
# desktop (scripts/test-env.sh). Tests labelled "wm" run in a second desktop that
# has a window manager and a tray. Last, scripts/package.sh makes the Debian
# package and, as root, installs and tries it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
cd "$build"
jobs=${VISTREL_TEST_JOBS:-1}
status=0
"$here/scripts/test-env.sh" -- ctest --output-on-failure -j "$jobs" -LE wm "$@" || status=1
if ctest -N -L wm 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  "$here/scripts/test-env.sh" --wm --tray -- ctest --output-on-failure -L wm "$@" || status=1
fi
"$here/scripts/package.sh" || status=1
exit $status
