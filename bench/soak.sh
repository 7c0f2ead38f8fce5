#!/usr/bin/env bash
# A long recording of a busy 1280x720 scene, with a red flash on the screen and a
# 1 kHz tone in the sound at the same instant every 10 s. Prints the recorder's
# resident memory every minute, the frames kept, and the sound's offset from the
# picture over the first and the last minute of the file: memory that grows or
# sound that drifts over an hour shows here.
#
#   bench/soak.sh [--two-sources] MINUTES [BUILD_DIR]      (default build: ./build)
#
# The scene: bench/busy_scene.c over the top 600 rows, the root window (where the
# flash shows) below it; the sound comes from soak_scene's private sound server.
#
# --two-sources records two sources of that server into separate tracks, a mark
# every 5 s in each: "fast", fed 100 ppm faster than real time (a sound card whose
# crystal runs fast: 60 ms over 10 minutes if nothing corrected it), with the
# 1 kHz tone, and "avsync", fed in real time, with a 2 kHz tone at the same
# instant. Each track's marks are measured against the picture on their own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
two_sources=0
if [ "${1:-}" = --two-sources ]; then two_sources=1; shift; fi
minutes=${1:?usage: bench/soak.sh [--two-sources] MINUTES [BUILD_DIR]}
build=$(cd "${2:-$here/build}" && pwd)
ppm=100
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "MINUTES must be a whole number above 0" >&2; exit 2; }
[ -x "$build/bench/soak_scene" ] || { echo "build soak_scene first (cmake --build $build --target soak_scene)" >&2; exit 1; }

if [ "${VISTREL_TEST_ENV:-}" != 1 ]; then
  flags=(); [ "$two_sources" = 1 ] && flags=(--two-sources)
  exec "$here/scripts/test-env.sh" -- "$0" "${flags[@]}" "$minutes" "$build"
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
period=10; [ "$two_sources" = 1 ] && period=5
if [ "$two_sources" = 1 ]; then
  "$build/bench/soak_scene" scene2 "$period" "$ppm" >"$work/scene.out" 2>"$work/scene.err" & pids+=($!)
else
  "$build/bench/soak_scene" scene "$period" >"$work/scene.out" 2>"$work/scene.err" & pids+=($!)
fi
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
sound=(); what="with sound"
if [ "$two_sources" = 1 ]; then
  sound=(--audio-source fast --audio-source avsync --audio-tracks separate)
  what="with two sources in separate tracks (fast: ${ppm} ppm fast, 1 kHz marks; avsync: real time, 2 kHz marks)"
fi
echo "Soak: ${minutes} min of a busy 1280x720 scene at 29.95 fps $what; a mark every ${period} s; $(nproc) cores"
PULSE_SERVER=$server "$build/bin/vistrel-cli" record --region 0,0,1280x720 --seconds "$seconds" \
  --output "$out" --options "$work/Options.ini" "${sound[@]}" >"$work/record.log" 2>&1 &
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
# measure FILE LABEL HZ: the marks of the first and the last span, and the drift
# between them (median against median). The lines stay in $work/start.txt and
# $work/end.txt.
measure() {
  local file=$1 label=$2 hz=$3 a b
  echo "-- ${label}first ${span} s"
  "$build/bench/soak_scene" measure "$file" 0 "$span" 640 660 "$hz" | tee "$work/start.txt"
  echo "-- ${label}last ${span} s"
  "$build/bench/soak_scene" measure "$file" "$(echo "$duration - $span" | bc -l)" "$span" 640 660 "$hz" |
    tee "$work/end.txt"
  a=$(awk '/^median offset/ {print $3}' "$work/start.txt"); b=$(awk '/^median offset/ {print $3}' "$work/end.txt")
  if [ -n "$a" ] && [ -n "$b" ]; then
    awk -v l="$label" -v s="$span" -v a="$a" -v b="$b" -v ma="$(awk '/^median offset/ {print $6}' "$work/start.txt")" \
      -v mb="$(awk '/^median offset/ {print $6}' "$work/end.txt")" \
      'BEGIN {printf "%sfirst %d s median %+.1f ms (largest %+.1f), last %d s median %+.1f ms (largest %+.1f); drift (last minus first) %+.1f ms (one frame is 33.4 ms)\n", l, s, a, ma, s, b, mb, b - a}' |
      tee -a "$work/summary.txt"
  fi
}
if [ "$two_sources" = 1 ]; then
  # Each track alone beside the picture, so the measurement reads that source's
  # marks; a stream copy keeps every packet's time.
  track=0
  for source in fast:1000 avsync:2000; do
    ffmpeg -nostdin -v error -y -i "$out" -map 0:v:0 -map "0:a:$track" -c copy "$work/track$track.mp4"
    # The copy must keep the sound's place against the picture, or the figures
    # below measure the copy.
    shift_ms=$(for f in "$out:v:0" "$out:a:$track" "$work/track$track.mp4:v:0" "$work/track$track.mp4:a:0"; do
        ffprobe -v error -select_streams "${f##*.mp4:}" -show_entries stream=start_time -of csv=p=0 "${f%:*:*}"
      done | awk '{t[NR] = $1} END {printf "%.3f", 1000 * ((t[2] - t[1]) - (t[4] - t[3]))}')
    echo "track $track: the copy moves the sound by ${shift_ms} ms against the picture"
    measure "$work/track$track.mp4" "${source%%:*} (${source##*:} Hz): " "${source##*:}"
    cp "$work/start.txt" "$work/start$track.txt"; cp "$work/end.txt" "$work/end$track.txt"
    track=$((track + 1))
  done
  # Both tones start at the same instant and share the picture, whose frame grid
  # moves each mark by up to a frame: the sources' difference, mark by mark, is
  # free of it and shows the fast source's own drift.
  for part in start end; do
    join <(awk '/^mark at .*sound/ {print $3, $6}' "$work/${part}0.txt" | sort) \
         <(awk '/^mark at .*sound/ {print $3, $6}' "$work/${part}1.txt" | sort) |
      awk '{print $2 - $3}' | sort -n | awk -v part="$part" '
        {d[NR] = $1} END {if (NR) printf "%s %.1f %.1f %.1f %d\n", part, (NR % 2 ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2), d[1], d[NR], NR}'
  done >"$work/between.txt"
  awk -v s="$span" '{m[$1] = $2; lo[$1] = $3; hi[$1] = $4; n[$1] = $5}
    END {if (("start" in m) && ("end" in m))
      printf "fast minus avsync, mark by mark: first %d s median %+.1f ms (%+.1f to %+.1f, %d marks), last %d s median %+.1f ms (%+.1f to %+.1f, %d marks); drift %+.1f ms\n",
        s, m["start"], lo["start"], hi["start"], n["start"], s, m["end"], lo["end"], hi["end"], n["end"], m["end"] - m["start"]}' \
    "$work/between.txt" >>"$work/summary.txt"
  echo "== summary"
  cat "$work/summary.txt"
else
  measure "$out" "" 1000
fi
