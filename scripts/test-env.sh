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
# With --wayland the desktop is a Wayland one instead, as most Linux desktops
# now are: a headless sway compositor (one output, HEADLESS-1, 1920x1080, blue
# #336699, at --scale N) with Xwayland for X11 programs, PipeWire's sound as
# with --pipewire, and the screen-sharing portal (xdg-desktop-portal with its
# wlroots backend, which never asks whom to share: it shares HEADLESS-1).
# --no-portal leaves the portals unstarted (the session bus may still start
# them when asked); --bare-bus gives a session bus that starts nothing, so
# there is no portal at all.
#
#   scripts/test-env.sh [--pipewire] [--wm] [--tray] -- command [args...]
#   scripts/test-env.sh --wayland [--scale N] [--no-portal] [--bare-bus] -- command [args...]
#
# The command sees DISPLAY, XDG_RUNTIME_DIR, VISTREL_TEST_ENV=1,
# VISTREL_SOUND_SERVER (pulseaudio or pipewire) and the sources' names in
# VISTREL_TEST_SOURCE_440, VISTREL_TEST_SOURCE_1000 and VISTREL_TEST_SOURCE_SILENT.
# On the Wayland desktop also WAYLAND_DISPLAY (a full path), SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, a private HOME, XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=sway and VISTREL_WAYLAND_WORK: the run's folder, with the
# daemons' logs (portal-wlr.log, portal.log, sway.log, pipewire.log, ...) and
# "pids", a "NAME PID" line per daemon (sway, xwayland, dbus, pipewire,
# wireplumber, pipewire-pulse, portal-wlr, portal) for tests that stop one.
#
# Stop it with a signal to the script's own PID: the compositor runs in a
# session of its own, which a signal to the process group does not reach.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: $0 [--pipewire] [--wm] [--tray] -- command...
       $0 --wayland [--scale N] [--no-portal] [--bare-bus] -- command..."
want_wm=0; want_tray=0; want_pipewire=0
want_wayland=0; wayland_scale=1; want_portal=1; want_bare_bus=0; wayland_only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pipewire) want_pipewire=1 ;;
    --wm) want_wm=1 ;;
    --tray) want_tray=1 ;;
    --wayland) want_wayland=1 ;;
    --scale) wayland_scale=${2:-}; wayland_only+=("$1"); shift ;;
    --no-portal) want_portal=0; wayland_only+=("$1") ;;
    --bare-bus) want_bare_bus=1; want_portal=0; wayland_only+=("$1") ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
if [ $want_wayland -eq 1 ]; then
  if [ $want_wm -eq 1 ] || [ $want_tray -eq 1 ]; then
    echo "--wm and --tray are for the X11 desktop; sway is the window manager of --wayland" >&2; exit 2
  fi
  [[ "$wayland_scale" =~ ^[0-9]+(\.[0-9]+)?$ ]] ||
    { echo "--scale needs a number, not \"$wayland_scale\"" >&2; exit 2; }
  want_pipewire=1
elif [ ${#wayland_only[@]} -gt 0 ]; then
  echo "${wayland_only[0]} is an option of --wayland" >&2; exit 2
fi

# Every path below is inside this folder: without it, none may be used.
workdir=$(mktemp -d /tmp/vistrel-env.XXXXXX) || workdir=""
[ -n "$workdir" ] || { echo "cannot make the run's folder in /tmp" >&2; exit 1; }
chmod 700 "$workdir"
pids=()
sway_pid=""; bus_pid=""; command_pid=""
# A process that ended, or one that did but whose parent has not reaped it yet:
# sway's double-forked children (swaybg, Xwayland) and the bus's activated
# services end up under PID 1, which here can leave them zombies for a while.
gone() { # pid
  local state
  [ -e "/proc/$1" ] || return 0
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}
stop_pids() { # pid...: a polite stop for all, then up to 5 s each before SIGKILL
  local p
  [ $# -gt 0 ] || return 0
  kill "$@" 2>/dev/null
  for p in "$@"; do
    for _ in $(seq 250); do gone "$p" && break; sleep 0.02; done
    gone "$p" || kill -9 "$p" 2>/dev/null
  done
}
# The processes of sway's session but sway itself: swaybg, Xwayland, and
# whatever a test started through swaymsg exec.
sway_session() {
  [ -n "$sway_pid" ] || return 0
  ps -o pid= -s "$sway_pid" 2>/dev/null | awk -v sway="$sway_pid" '$1 != sway { print $1 }'
}
descendants() { # pid: its children, theirs, and so on
  local child
  for child in $(pgrep -P "$1"); do echo "$child"; descendants "$child"; done
}
stop_all() {
  local i reversed=()
  # A command stopped early (a signal to the script) takes along what it
  # started: a shell's children outlive it.
  # shellcheck disable=SC2046  # one PID a word
  [ -n "$command_pid" ] && ! gone "$command_pid" && stop_pids "$command_pid" $(descendants "$command_pid")
  if [ $want_wayland -eq 1 ]; then
    # The document portal (started by the bus) serves a FUSE mount in the
    # runtime folder; it exits once that is unmounted, and the folder can go.
    mountpoint -q "$workdir/runtime/doc" 2>/dev/null && fusermount3 -u "$workdir/runtime/doc"
    # shellcheck disable=SC2046  # one PID a word
    [ -n "$bus_pid" ] && stop_pids $(pgrep -P "$bus_pid")
    # shellcheck disable=SC2046
    stop_pids $(sway_session)
  fi
  for (( i=${#pids[@]}-1; i>=0; i-- )); do reversed+=("${pids[$i]}"); done
  stop_pids "${reversed[@]}"
  # shellcheck disable=SC2046  # anything sway started while it was stopping
  stop_pids $(sway_session)
  rm -rf "$workdir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

wait_for() { # seconds, command...
  local t=$1; shift
  for _ in $(seq $((t * 50))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.02; done
  return 1
}
# Remembers the process started last ($!): stopped on exit, and listed by name
# in the run's "pids" for the tests that stop a daemon themselves.
track() { # name
  pids+=($!)
  echo "$1 $!" >>"$workdir/pids"
}

start_xvfb() {
  # -noreset keeps selections alive when the last client leaves.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$workdir/display" 2>"$workdir/xvfb.log" &
  track xvfb
  wait_for 10 test -s "$workdir/display" || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(cat "$workdir/display")"
  wait_for 10 xdpyinfo || { echo "X display $DISPLAY does not answer" >&2; exit 1; }
}

# sway refuses to run as root, so the compositor runs as nobody, with a clean
# environment and a runtime folder and HOME of its own (the run's folder must
# then be reachable by that user). Headless output, software rendering, no
# input devices: the tests bring their own pointer.
sway_uid=65534
as_sway() { # command...: as sway's user, in sway's environment
  setpriv --reuid=$sway_uid --regid=$sway_uid --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$workdir/sway-home" XDG_RUNTIME_DIR="$workdir/sway-run" \
    ${SWAYSOCK:+SWAYSOCK="$SWAYSOCK"} "$@"
}
sway_socket() { # pattern: the first socket in sway's runtime folder that matches
  local f
  for f in "$workdir/sway-run"/$1; do [ -S "$f" ] && { echo "$f"; return 0; }; done
  return 1
}
start_sway() {
  local tool run="$workdir/sway-run"
  for tool in sway Xwayland swaymsg xhost setpriv; do
    command -v "$tool" >/dev/null || { echo "--wayland needs $tool (see packages.txt)" >&2; exit 1; }
  done
  chmod 711 "$workdir"
  mkdir -m 700 "$run" "$workdir/sway-home"
  chown $sway_uid:$sway_uid "$run" "$workdir/sway-home"
  cat >"$workdir/sway.conf" <<CONF
output HEADLESS-1 resolution 1920x1080 position 0,0 scale $wayland_scale bg #336699 solid_color
default_border none
xwayland enable
CONF
  chmod 644 "$workdir/sway.conf"
  # setsid: sway's double-forked children (swaybg, Xwayland) stay findable as
  # the members of its session.
  setsid setpriv --reuid=$sway_uid --regid=$sway_uid --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$workdir/sway-home" XDG_RUNTIME_DIR="$run" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$workdir/sway.conf" >"$workdir/sway.log" 2>&1 &
  track sway
  sway_pid=$!
  wait_for 10 sway_socket 'wayland-[0-9]*' || { echo "sway did not start" >&2; cat "$workdir/sway.log" >&2; exit 1; }
  WAYLAND_DISPLAY=$(sway_socket 'wayland-[0-9]*')
  wait_for 10 sway_socket 'sway-ipc.*.sock' || { echo "sway has no IPC socket" >&2; exit 1; }
  SWAYSOCK=$(sway_socket 'sway-ipc.*.sock')
  export WAYLAND_DISPLAY SWAYSOCK
}
# Xwayland starts with its first client. Only sway's user may connect at first;
# root, who runs the tests, is let in by name.
start_xwayland() {
  local run="$workdir/sway-run" xwayland
  as_sway swaymsg -q exec "echo \$DISPLAY > $run/display" ||
    { echo "swaymsg exec failed" >&2; cat "$workdir/sway.log" >&2; exit 1; }
  wait_for 10 test -s "$run/display" || { echo "sway did not tell its Xwayland display" >&2; exit 1; }
  DISPLAY=$(cat "$run/display")
  export DISPLAY
  wait_for 10 as_sway env DISPLAY="$DISPLAY" xhost +si:localuser:root ||
    { echo "Xwayland on $DISPLAY does not answer" >&2; cat "$workdir/sway.log" >&2; exit 1; }
  xwayland=$(ps -o pid=,comm= -s "$sway_pid" | awk '$2 == "Xwayland" { print $1; exit }')
  [ -n "$xwayland" ] && echo "xwayland $xwayland" >>"$workdir/pids"
}
# Root's own runtime folder serves the bus, PipeWire and the sound server
# (libpulse refuses one another user owns); the private HOME keeps the
# daemons' state (WirePlumber's, the portal's restore tokens) in the run.
prepare_wayland_session() {
  export HOME="$workdir/home" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
  mkdir -m 700 "$HOME"
  # Share HEADLESS-1 without asking (there is nobody to ask), at most 60 times a second.
  mkdir -p "$HOME/.config/xdg-desktop-portal-wlr"
  printf '[screencast]\noutput_name=HEADLESS-1\nmax_fps=60\nchooser_type=none\n' \
    >"$HOME/.config/xdg-desktop-portal-wlr/config"
}
has_bus_name() { busctl --user list --acquired --no-legend 2>/dev/null | awk '{ print $1 }' | grep -qx "$1"; }
# The wlroots backend first, preloaded with scripts/wayland/portal-shm-shim.c
# (this compositor has no DMA-BUF; see there), then the portal the programs call.
start_portals() {
  local shim="$workdir/portal-shm-shim.so"
  cc -shared -fPIC -O2 -o "$shim" "$here/wayland/portal-shm-shim.c" -ldl >"$workdir/shim-build.log" 2>&1 ||
    { echo "cannot build the portal's shim" >&2; cat "$workdir/shim-build.log" >&2; exit 1; }
  LD_PRELOAD="$shim" /usr/libexec/xdg-desktop-portal-wlr -l DEBUG >"$workdir/portal-wlr.log" 2>&1 &
  track portal-wlr
  wait_for 10 has_bus_name org.freedesktop.impl.portal.desktop.wlr ||
    { echo "xdg-desktop-portal-wlr did not start" >&2; cat "$workdir/portal-wlr.log" >&2; exit 1; }
  grep -q 'portal-shm-shim: ScreenCast version set to 2' "$workdir/portal-wlr.log" ||
    { echo "the shim did not find xdg-desktop-portal-wlr's ScreenCast version: Start would fail" >&2
      cat "$workdir/portal-wlr.log" >&2; exit 1; }
  /usr/libexec/xdg-desktop-portal >"$workdir/portal.log" 2>&1 &
  track portal
  wait_for 10 has_bus_name org.freedesktop.portal.Desktop ||
    { echo "xdg-desktop-portal did not start" >&2; cat "$workdir/portal.log" >&2; exit 1; }
}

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
  track pulseaudio
  wait_for 15 pactl info || { echo "PulseAudio did not start" >&2; cat "$workdir/pulse.log" >&2; exit 1; }
  pactl set-default-sink null
  pactl set-default-source sine
  # A reader on the monitor keeps the sink running with a short latency.
  parec --latency-msec=20 -d null.monitor >/dev/null 2>&1 &
  track parec-null
  # A second source with a sound of its own. Nothing else plays into "desktop":
  # the default sink stays "null".
  null_sink desktop "Desktop Sound" || { echo "cannot load the desktop sink" >&2; exit 1; }
  pactl load-module module-sine sink=desktop frequency=1000 >/dev/null ||
    { echo "cannot play 1 kHz into the desktop sink" >&2; exit 1; }
  parec --latency-msec=20 -d desktop.monitor >/dev/null 2>&1 &
  track parec-desktop
  export VISTREL_SOUND_SERVER=pulseaudio VISTREL_TEST_SOURCE_440=sine
}

# PipeWire has no module-sine: tones are played into null sinks by pacat.
# $! after the pipeline is the pacat; sox ends on SIGPIPE when pacat goes.
tone_into() { # sink frequency amplitude
  sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth sine "$2" vol "$3" |
    pacat --playback -d "$1" --rate=48000 --channels=2 --format=s16le --latency-msec=20 \
      --client-name=vistrel-test-tone >/dev/null 2>&1 &
  track "tone-$2"
}

start_pipewire() {
  local tool bus_config=(--session)
  for tool in dbus-daemon pipewire wireplumber pipewire-pulse sox pacat; do
    command -v "$tool" >/dev/null || { echo "--pipewire needs $tool (see packages.txt)" >&2; exit 1; }
  done
  [ $want_bare_bus -eq 1 ] && bus_config=(--config-file="$here/wayland/bare-bus.conf")
  mkdir -p "$workdir/pw-config" "$workdir/pw-state"
  # Private configuration and state: WirePlumber must neither read nor write the
  # user's own. WirePlumber needs a session bus (without one it exits and no
  # stream ever runs); on the X11 desktop only the PipeWire daemons get it,
  # since pipewire-pulse holds the name org.PulseAudio1 there, which a test's
  # own private PulseAudio would then fail to take. The Wayland desktop's
  # programs need the bus for the portal, so there it is everyone's.
  local pwenv=(env -u DISPLAY XDG_CONFIG_HOME="$workdir/pw-config" XDG_STATE_HOME="$workdir/pw-state"
               DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/bus")
  dbus-daemon "${bus_config[@]}" --nofork --nopidfile --address="unix:path=$workdir/bus" >"$workdir/dbus.log" 2>&1 &
  track dbus
  bus_pid=$!
  wait_for 10 test -S "$workdir/bus" || { echo "D-Bus did not start" >&2; cat "$workdir/dbus.log" >&2; exit 1; }
  "${pwenv[@]}" pipewire >"$workdir/pipewire.log" 2>&1 &
  track pipewire
  wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" ||
    { echo "PipeWire did not start" >&2; cat "$workdir/pipewire.log" >&2; exit 1; }
  "${pwenv[@]}" wireplumber >"$workdir/wireplumber.log" 2>&1 &
  track wireplumber
  # pipewire-pulse fails ("mkdir() ... pulse failed: File exists") when it
  # loses the race for this folder against the first pactl (libpulse makes it
  # too); made beforehand, there is no race.
  mkdir -m 700 "$XDG_RUNTIME_DIR/pulse"
  "${pwenv[@]}" pipewire-pulse >"$workdir/pipewire-pulse.log" 2>&1 &
  track pipewire-pulse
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

if [ $want_wayland -eq 1 ]; then
  start_sway
  start_xwayland
else
  start_xvfb
fi

# Sound server, private to this run.
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
[ $want_wayland -eq 1 ] && prepare_wayland_session
if [ $want_pipewire -eq 1 ]; then start_pipewire; else start_pulseaudio; fi
export VISTREL_TEST_SOURCE_1000=desktop.monitor VISTREL_TEST_SOURCE_SILENT=null.monitor

if [ $want_wayland -eq 1 ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/bus" VISTREL_WAYLAND_WORK="$workdir"
  [ $want_portal -eq 1 ] && start_portals
fi

if [ $want_wm -eq 1 ]; then
  openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  track openbox
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTED | grep -q _NET_WM_MOVERESIZE' || echo "warning: openbox not ready" >&2
fi
if [ $want_tray -eq 1 ]; then
  trayer --edge top --align right --widthtype pixel --width 100 --heighttype pixel --height 24 >"$workdir/trayer.log" 2>&1 &
  track trayer
  wait_for 10 xdotool search --classname trayer || echo "warning: trayer not ready" >&2
  sleep 0.5
fi

export VISTREL_TEST_ENV=1
# In the background so that a signal to the script stops the command and the
# desktop at once (bash runs a trap only after the command in the foreground
# has ended); the command keeps the script's input.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
