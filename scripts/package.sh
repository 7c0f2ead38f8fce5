#!/usr/bin/env bash
# Makes the Debian package vistrel-desk_<version>_<arch>.deb with CPack from the
# existing build folder (build/ or $VISTREL_BUILD_DIR; built first when missing or
# stale), into <build>/package/, and checks it with lintian (errors fail).
# As root it then installs the package with apt, runs the installed programs
# inside a private test desktop (scripts/test-env.sh): --version of both, a 2 s
# recording from /usr/bin/vistrel-cli and a start of /usr/bin/vistrel; and removes
# the package again (unless it was installed before).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VISTREL_BUILD_DIR:-$here/build}
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" -j 2 >/dev/null
else
  "$here/scripts/build.sh"
fi

out=$build/package
mkdir -p "$out"
rm -f "$out"/vistrel-desk_*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/vistrel-desk_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single .deb in $out" >&2; exit 1; }
deb=${debs[0]}
echo "Built $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" || { echo "package.sh: lintian found errors" >&2; exit 1; }
else
  echo "package.sh: lintian is not installed, not checked" >&2
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "package.sh: not root, so the package is not installed and tried"
  exit 0
fi

was_installed=0
[ "$(dpkg-query -W -f='${Status}' vistrel-desk 2>/dev/null || true)" = "install ok installed" ] && was_installed=1
scratch=$(mktemp -d /tmp/vistrel-package.XXXXXX)
cleanup() {
  if [ $was_installed -eq 0 ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=300 vistrel-desk >/dev/null 2>&1 ||
      echo "package.sh: could not remove vistrel-desk" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" \
  >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; exit 1; }
echo "Installed: $(dpkg-query -W -f='${Package} ${Version}' vistrel-desk)"

status=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; status=1; fi
}
version=$(dpkg-deb --field "$deb" Version)
check "vistrel-cli --version" sh -c "/usr/bin/vistrel-cli --version | grep -qx 'vistrel-cli $version'"
check "vistrel-steps /?" sh -c "env -u DISPLAY /usr/bin/vistrel-steps '/?' | grep -q '^Usage: vistrel-steps'"
check "vistrel --version" sh -c "env -u DISPLAY /usr/bin/vistrel --version | grep -qx 'vistrel $version'"

# Inside the test desktop, with a home of its own so root's settings stay as they are.
cat >"$scratch/run.sh" <<'RUN'
set -u
scratch=$1
export HOME=$scratch/home
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
cd "$scratch"
status=0
/usr/bin/vistrel-cli record --region 0,0,640x480 --seconds 2 --output "$scratch/rec.mp4" >"$scratch/cli.log" 2>&1 ||
  { echo "FAIL: vistrel-cli record exits $?" >&2; cat "$scratch/cli.log" >&2; status=1; }
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$scratch/rec.mp4" 2>/dev/null || echo 0)
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$scratch/rec.mp4" 2>/dev/null | sort | tr '\n' ' ')
if awk -v s="$seconds" 'BEGIN { exit !(s >= 1.5 && s <= 3.5) }' && [ "$streams" = "audio video " ]; then
  echo "ok: 2 s recording from /usr/bin/vistrel-cli: $seconds s, streams: $streams"
else
  echo "FAIL: recording is \"$seconds\" s with streams \"$streams\"" >&2; status=1
fi
# The window comes up and the program ends cleanly on SIGTERM.
/usr/bin/vistrel >"$scratch/gui.log" 2>&1 &
pid=$!
shown=0
for _ in $(seq 100); do
  if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then shown=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
rc=0
wait "$pid" || rc=$?
if [ $shown -eq 1 ] && [ $rc -eq 0 ]; then
  echo "ok: /usr/bin/vistrel starts, shows its window and ends on SIGTERM"
else
  echo "FAIL: /usr/bin/vistrel: window shown $shown, exit $rc" >&2; cat "$scratch/gui.log" >&2; status=1
fi
exit $status
RUN
"$here/scripts/test-env.sh" -- bash "$scratch/run.sh" "$scratch" || status=1
exit $status
