#!/usr/bin/env bash
# Sustained capture rate of our device against ffmpeg's x11grab, on the same
# display in one run: 1920x1080 at 60 frames a second for N seconds each, nothing
# encoded (frames are read and thrown away). Prints frames, fps, CPU seconds and
# the ratios ours / x11grab.
#
#   bench/capture-vs-x11grab.sh [build-dir] [seconds]
#
# Runs inside its own test desktop (scripts/test-env.sh) unless DISPLAY is set by it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
seconds=${2:-10}
if [ "${VISTREL_TEST_ENV:-}" != 1 ]; then
  exec "$here/../scripts/test-env.sh" -- "$0" "$build" "$seconds"
fi
rate_bin="$build/bench/bench_capture_rate"
[ -x "$rate_bin" ] || { echo "build bench_capture_rate first ($rate_bin)" >&2; exit 1; }

# Something that changes on screen, so neither side sees a still picture only.
if command -v xclock >/dev/null 2>&1; then
  xclock -update 1 -geometry 400x400+100+100 >/dev/null 2>&1 & clock_pid=$!
  trap 'kill $clock_pid 2>/dev/null' EXIT
fi

ours=$("$rate_bin" "$seconds" 60 1920x1080)
echo "gdicapture: $ours"
our_frames=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' <<<"$ours")
our_cpu=$(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$ours")

log=$(mktemp)
start_cpu=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
TIMEFORMAT='%U %S'
{ time ffmpeg -hide_banner -nostdin -loglevel info -f x11grab -framerate 60 -video_size 1920x1080 \
    -i "$DISPLAY" -t "$seconds" -f null - 2>"$log" ; } 2>"$log.time"
peer_frames=$(tr '\r' '\n' <"$log" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
peer_cpu=$(awk '{printf "%.3f", $1+$2}' "$log.time")
rm -f "$log" "$log.time"
echo "x11grab:    frames=$peer_frames seconds=$seconds fps=$(awk -v f="$peer_frames" -v s="$seconds" 'BEGIN{printf "%.2f", f/s}') cpu_seconds=$peer_cpu"
awk -v a="$our_frames" -v b="$peer_frames" -v c="$our_cpu" -v d="$peer_cpu" 'BEGIN{
  printf "ratio frames ours/x11grab: %.3f\n", (b > 0 ? a / b : 0);
  printf "ratio cpu    ours/x11grab: %.3f\n", (d > 0 ? c / d : 0) }'
