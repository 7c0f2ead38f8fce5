#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private test
# desktop (scripts/test-env.sh). Tests labelled "wm" run in a second desktop that
# has a window manager and a tray, tests labelled "wayland" in a third, a
# Wayland desktop (test-env.sh --wayland: sway, Xwayland and the screen-sharing
# portal); tests labelled "sound" run once more in a desktop whose sound server
# is PipeWire's (test-env.sh --pipewire; not in the sanitizer run). Then
# scripts/fuzz-check.sh builds the
# libFuzzer targets with clang and runs each briefly from its seeds, and last,
# scripts/package.sh makes the Debian package and, as root, installs and tries it.
#
#   scripts/test.sh [--sanitize] [ctest arguments...]
#
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of its own (build-sanitize/ or $VISTREL_SANITIZE_BUILD_DIR) and runs the
# suite there: any memory error, leak or undefined behaviour fails its test. The
# only leaks let through are the system libraries' in scripts/lsan.supp. The
# fuzz targets (sanitizers of their own) and the package come with the normal
# run only.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
"$here/scripts/install-deps.sh"
# The folders' "may use" rules come first: a violation fails the run, and its
# file:line is printed before the long build and suite.
status=0
"$here/scripts/check-layering.sh" "$here" || status=1
if [ $sanitize = 1 ]; then
  build=${VISTREL_SANITIZE_BUILD_DIR:-$here/build-sanitize}
  VISTREL_BUILD_DIR=$build "$here/scripts/build.sh" -DVISTREL_SANITIZE=ON
  export ASAN_OPTIONS=detect_leaks=1
  export LSAN_OPTIONS=suppressions=$here/scripts/lsan.supp
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${VISTREL_BUILD_DIR:-$here/build}
  "$here/scripts/build.sh"
fi
cd "$build"
jobs=${VISTREL_TEST_JOBS:-1}
"$here/scripts/test-env.sh" -- ctest --output-on-failure -j "$jobs" -LE 'wm|wayland' "$@" || status=1
if ctest -N -L wm -LE wayland 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  "$here/scripts/test-env.sh" --wm --tray -- ctest --output-on-failure -L wm -LE wayland "$@" || status=1
fi
# One after the other: the Wayland tests share the one output of their desktop
# (a window of one test would cover another's).
if ctest -N -L wayland 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  echo "== Wayland tests (sway, Xwayland, the screen-sharing portal)"
  "$here/scripts/test-env.sh" --wayland -- ctest --output-on-failure -L wayland "$@" || status=1
  # Two more desktops for what changes the desktop itself, on a whole run only:
  # an output at scale 2 (X's pixels are half the stream's), and the desktop's
  # screen sharing ending mid-recording (its portal is killed, so nothing may run
  # after it there).
  if [ $# -eq 0 ]; then
    "$here/scripts/test-env.sh" --wayland --scale 2 -- ctest --output-on-failure -R '^wayland_portal_record$' ||
      status=1
    "$here/scripts/test-env.sh" --wayland -- ./tests/wayland_portal_refusals --gtest_filter='PortalSourceEnds.*' ||
      status=1
  fi
fi
# The sound tests again on PipeWire, which most desktops run. The packages bring
# it, so a PipeWire that does not start fails the run like any other test. The
# sanitizer build checks memory and threads, which the server does not change:
# it runs them on the first server only. (The Wayland desktop's sound is
# PipeWire's already.)
if [ $sanitize = 0 ] && ctest -N -L sound -LE wayland 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  echo "== sound tests on PipeWire's PulseAudio server"
  "$here/scripts/test-env.sh" --pipewire -- ctest --output-on-failure -j "$jobs" -L sound -LE wayland "$@" || status=1
fi
if [ $sanitize = 0 ]; then
  "$here/scripts/fuzz-check.sh" || status=1
  "$here/scripts/package.sh" || status=1
fi
exit $status
