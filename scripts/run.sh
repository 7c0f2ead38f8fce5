#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vistrel Desk. On a machine without a
# display it first starts a virtual display and a sound server (scripts/test-env.sh
# with a window manager and a tray) and says how to look at it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$build/bin/vistrel" "$@"
fi
echo "No X display: starting a virtual one with a sound server."
exec "$here/scripts/test-env.sh" --wm --tray -- bash -c '
  echo "Vistrel Desk runs on DISPLAY=$DISPLAY (XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR)."
  echo "Look at it from another shell with:"
  echo "  DISPLAY=$DISPLAY import -window root /tmp/vistrel-screen.png"
  echo "Stop it with Ctrl+C."
  "$0" "$@"' "$build/bin/vistrel" "$@"
