#!/usr/bin/env bash
# Runs a command inside a private test desktop: a virtual X display (Xvfb) and a
# sound server with three sources: a 440 Hz tone (the default source), the
# monitor of a "Desktop Sound" sink playing 1 kHz, and the silent monitor of a
# null sink (the default sink). The sound server is PulseAudio, or with
# --pipewire PipeWire's own PulseAudio server (pipewire-pulse, with PipeWire,
# WirePlumber and a session bus of its own). With --wm an openbox window manager
# runs too, with --tray a tray (trayer). Everything started here is private to
# the run's own folder and stopped by PID on exit.
#
#   scripts/test-env.sh [--pipewire] [--wm] [--tray] -- command [args...]
#
# The command sees DISPLAY, XDG_RUNTIME_DIR, VISTREL_TEST_ENV=1,
# VISTREL_SOUND_SERVER (pulseaudio or pipewire) and the sources' names in
# VISTREL_TEST_SOURCE_440, VISTREL_TEST_SOURCE_1000 and VISTREL_TEST_SOURCE_SILENT.
set -uo pipefail
want_wm=0; want_tray=0; want_pipewire=0
while [ $# -gt 0 ]; do
  case "$1" in
    --pipewire) want_pipewire=1 ;;
    --wm) want_wm=1 ;;
    --tray) want_tray=1 ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--pipewire] [--wm] [--tray] -- command..." >&2; exit 2; }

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

# A null sink whose monitor is a source; the description is what users read
# ("Monitor of <description>"). Single quotes round the proplist, double quotes
# round the value, or the server cuts the description at its first blank.
null_sink() { # name description
  pactl load-module module-null-sink sink_name="$1" rate=48000 channels=2 \
    "sink_properties='device.description=\"$2\"'" >/dev/null
}

start_pulseaudio() {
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
  # A second source with a sound of its own. Nothing else plays into "desktop":
  # the default sink stays "null".
  null_sink desktop "Desktop Sound" || { echo "cannot load the desktop sink" >&2; exit 1; }
  pactl load-module module-sine sink=desktop frequency=1000 >/dev/null ||
    { echo "cannot play 1 kHz into the desktop sink" >&2; exit 1; }
  parec --latency-msec=20 -d desktop.monitor >/dev/null 2>&1 &
  pids+=($!)
  export VISTREL_SOUND_SERVER=pulseaudio VISTREL_TEST_SOURCE_440=sine
}

# PipeWire has no module-sine: tones are played into null sinks by pacat.
# $! after the pipeline is the pacat; sox ends on SIGPIPE when pacat goes.
tone_into() { # sink frequency amplitude
  sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth sine "$2" vol "$3" |
    pacat --playback -d "$1" --rate=48000 --channels=2 --format=s16le --latency-msec=20 \
      --client-name=vistrel-test-tone >/dev/null 2>&1 &
  pids+=($!)
}

start_pipewire() {
  local tool
  for tool in dbus-daemon pipewire wireplumber pipewire-pulse sox pacat; do
    command -v "$tool" >/dev/null || { echo "--pipewire needs $tool (see packages.txt)" >&2; exit 1; }
  done
  mkdir -p "$workdir/pw-config" "$workdir/pw-state"
  # Private configuration and state: WirePlumber must neither read nor write the
  # user's own. WirePlumber needs a session bus (without one it exits and no
  # stream ever runs); only the PipeWire daemons get it, since pipewire-pulse
  # holds the name org.PulseAudio1 there, which a test's own private PulseAudio
  # would then fail to take.
  local pwenv=(env -u DISPLAY XDG_CONFIG_HOME="$workdir/pw-config" XDG_STATE_HOME="$workdir/pw-state"
               DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/bus")
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$workdir/bus" >"$workdir/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -S "$workdir/bus" || { echo "D-Bus did not start" >&2; cat "$workdir/dbus.log" >&2; exit 1; }
  "${pwenv[@]}" pipewire >"$workdir/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" ||
    { echo "PipeWire did not start" >&2; cat "$workdir/pipewire.log" >&2; exit 1; }
  "${pwenv[@]}" wireplumber >"$workdir/wireplumber.log" 2>&1 &
  pids+=($!)
  "${pwenv[@]}" pipewire-pulse >"$workdir/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  wait_for 15 pactl info ||
    { echo "pipewire-pulse did not start" >&2; cat "$workdir/pipewire-pulse.log" "$workdir/wireplumber.log" >&2; exit 1; }
  null_sink null "Null Output" && null_sink sine "Sine 440 Hz" && null_sink desktop "Desktop Sound" ||
    { echo "cannot load the null sinks" >&2; exit 1; }
  tone_into sine 440 0.5
  tone_into desktop 1000 0.5
  wait_for 10 sh -c 'pactl list sources short | grep -q "desktop.monitor"' ||
    { echo "the desktop sink's monitor did not appear" >&2; exit 1; }
  pactl set-default-sink null
  pactl set-default-source sine.monitor
  export VISTREL_SOUND_SERVER=pipewire VISTREL_TEST_SOURCE_440=sine.monitor
}

# Sound server, private to this run.
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ $want_pipewire -eq 1 ]; then start_pipewire; else start_pulseaudio; fi
export VISTREL_TEST_SOURCE_1000=desktop.monitor VISTREL_TEST_SOURCE_SILENT=null.monitor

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
