#!/usr/bin/env bash
# Runs a command inside a private test desktop: a virtual X display (Xvfb) and a
# PulseAudio server with a null sink, a 440 Hz sine source and a keep-alive
# reader on the sink's monitor. With --wm an openbox window manager runs too, with
# --tray a tray (trayer). Everything started here is stopped by PID on exit.
#
#   scripts/test-env.sh [--wm] [--tray] [--keep] -- command [args...]
#
# The command sees DISPLAY, XDG_RUNTIME_DIR and VISTREL_TEST_ENV=1.
set -uo pipefail
want_wm=0; want_tray=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) want_wm=1 ;;
    --tray) want_tray=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--wm] [--tray] -- command..." >&2; exit 2; }

workdir=$(mktemp -d /tmp/vistrel-env.XXXXXX)
chmod 700 "$workdir"
pids=()
stop_all() {
  local i
  for (( i=${#pids[@]}-1; i>=0; i-- )); do kill "${pids[$i]}" 2>/dev/null; done
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    for _ in $(seq 50); do kill -0 "${pids[$i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[$i]}" 2>/dev/null
  done
  rm -rf "$workdir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wait_for() { # seconds, command...
  local t=$1; shift
  for _ in $(seq $((t * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# X server. -noreset keeps selections alive when the last client leaves.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$workdir/display" 2>"$workdir/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$workdir/display" || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$workdir/display")"
wait_for 10 xdpyinfo || { echo "X display $DISPLAY does not answer" >&2; exit 1; }

# Sound server, private to this run.
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
env -u DISPLAY pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
  -L 'module-null-sink sink_name=null' \
  -L 'module-sine-source source_name=sine frequency=440' \
  -L 'module-native-protocol-unix' >"$workdir/pulse.log" 2>&1 &
pids+=($!)
wait_for 15 pactl info || { echo "PulseAudio did not start" >&2; cat "$workdir/pulse.log" >&2; exit 1; }
pactl set-default-sink null
pactl set-default-source sine
# A reader on the monitor keeps the sink running with a short latency.
parec --latency-msec=20 -d null.monitor >/dev/null 2>&1 &
pids+=($!)

if [ $want_wm -eq 1 ]; then
  openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTED | grep -q _NET_WM_MOVERESIZE' || echo "warning: openbox not ready" >&2
fi
if [ $want_tray -eq 1 ]; then
  trayer --edge top --align right --widthtype pixel --width 100 --heighttype pixel --height 24 >"$workdir/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 10 xdotool search --classname trayer || echo "warning: trayer not ready" >&2
  sleep 0.5
fi

export VISTREL_TEST_ENV=1
"$@"
