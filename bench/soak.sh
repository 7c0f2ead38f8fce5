#!/usr/bin/env bash
# A long recording of a busy 1280x720 scene, with a red flash on the screen and a
# 1 kHz tone in the sound at the same instant every 10 s. Prints the recorder's
# resident memory every minute, the frames kept, and the sound's offset from the
# picture over the first and the last minute of the file: memory that grows or
# sound that drifts over an hour shows here.
#
#   bench/soak.sh MINUTES [BUILD_DIR]      (default build: ./build)
#
# The scene: bench/busy_scene.c over the top 600 rows, the root window (where the
# flash shows) below it; the sound comes from soak_scene's private sound server.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:?usage: bench/soak.sh MINUTES [BUILD_DIR]}
build=$(cd "${2:-$here/build}" && pwd)
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "MINUTES must be a whole number above 0" >&2; exit 2; }
[ -x "$build/bench/soak_scene" ] || { echo "build soak_scene first (cmake --build $build --target soak_scene)" >&2; exit 1; }

if [ "${VISTREL_TEST_ENV:-}" != 1 ]; then
  exec "$here/scripts/test-env.sh" -- "$0" "$minutes" "$build"
fi

work=$(mktemp -d /tmp/vistrel-soak.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/busy_scene" "$here/bench/busy_scene.c" -lxcb
"$build/bench/soak_scene" scene 10 >"$work/scene.out" 2>"$work/scene.err" & pids+=($!)
for _ in $(seq 100); do grep -q '^PULSE_SERVER ' "$work/scene.out" && break; sleep 0.1; done
server=$(awk '/^PULSE_SERVER / {print $2}' "$work/scene.out")
[ -n "$server" ] || { echo "the scene did not start:" >&2; cat "$work/scene.err" >&2; exit 1; }
"$work/busy_scene" 0 0 1280 600 & pids+=($!)
sleep 1

cat >"$work/Options.ini" <<INI
[Options]
outputfolder=$work
videoquality=Normal Quality
allowAudio=1
auduiochannel=2(Stereo)
audioquality=Normal Quality
present=Default
addlogo=0
addtimestample=0
hidemouse=1
usewindowdc=0
INI

seconds=$((minutes * 60))
out=$work/soak.mp4
echo "Soak: ${minutes} min of a busy 1280x720 scene at 29.95 fps with sound; a mark every 10 s; $(nproc) cores"
PULSE_SERVER=$server "$build/bin/vistrel-cli" record --region 0,0,1280x720 --seconds "$seconds" \
  --output "$out" --options "$work/Options.ini" >"$work/record.log" 2>&1 &
rec=$!
rss=()
for m in $(seq "$minutes"); do
  for _ in $(seq 60); do kill -0 "$rec" 2>/dev/null || break; sleep 1; done
  kill -0 "$rec" 2>/dev/null || break
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$rec/status")
  rss+=("$kb")
  printf 'minute %3d: RSS %7.1f MB  load %s\n' "$m" "$(echo "$kb / 1024" | bc -l)" "$(cut -d' ' -f1 /proc/loadavg)"
done
status=0; wait "$rec" || status=$?
if [ "$status" != 0 ]; then echo "the recording failed ($status):" >&2; tail -20 "$work/record.log" >&2; exit 1; fi

frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
         -of default=nokey=1:noprint_wrappers=1 "$out")
duration=$(ffprobe -v error -show_entries format=duration -of default=nokey=1:noprint_wrappers=1 "$out")
printf 'file: %.2f s, %d frames kept of %.0f expected (%.2f %%)\n' "$duration" "$frames" \
  "$(echo "$seconds * 29.95" | bc -l)" "$(echo "100 * $frames / ($seconds * 29.95)" | bc -l)"

if [ "${#rss[@]}" -ge 2 ]; then
  # The first minute is the warm-up: pools and the encoder's lookahead fill there.
  printf '%s\n' "${rss[@]:1}" | sort -n | awk -v first="${rss[1]}" -v last="${rss[${#rss[@]}-1]}" '
    NR == 1 {min = $1} {max = $1}
    END {printf "RSS after the first minute: min %.1f MB, max %.1f MB, spread %.1f %% of the min; minute 2 %.1f MB, last %.1f MB\n",
         min / 1024, max / 1024, 100 * (max - min) / min, first / 1024, last / 1024}'
fi

span=60; [ "$seconds" -lt 120 ] && span=$((seconds / 2))
echo "-- first ${span} s"
"$build/bench/soak_scene" measure "$out" 0 "$span" 640 660 | tee "$work/start.txt"
echo "-- last ${span} s"
"$build/bench/soak_scene" measure "$out" "$(echo "$duration - $span" | bc -l)" "$span" 640 660 | tee "$work/end.txt"
a=$(awk '/^mean offset/ {print $3}' "$work/start.txt"); b=$(awk '/^mean offset/ {print $3}' "$work/end.txt")
if [ -n "$a" ] && [ -n "$b" ]; then
  awk -v a="$a" -v b="$b" 'BEGIN {printf "drift over the file (last minus first): %+.1f ms (one frame is 33.4 ms)\n", b - a}'
fi
