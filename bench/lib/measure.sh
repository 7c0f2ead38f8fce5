# The measuring part of the recording benchmarks (bench/record-vs-ffmpeg,
# bench/record-wayland-vs-x11), sourced by both so that a figure means the same
# in each: CPU seconds of a recorder and of the display server's side, frames
# kept, peak memory.
#
# The caller sets before use:
#   work          a folder for the runs' files and logs
#   build         the build folder (steady_sample looks for its vistrel-cli)
#   rate          the recording's frame rate
#   repeats       how many runs each recorder has (pick)
#   server_pids   the display server's side, PIDs separated by blanks: what a
#                 recorder makes those processes do counts as its server CPU
# and, once the scene runs, calls server_cpu_alone; for pick, offered_share
# (the share of the grid's frames that the screen offered new, 1 when unknown).
# shellcheck shell=bash disable=SC2154  # those are the caller's

hz=$(getconf CLK_TCK)
# User + system CPU ticks of a process (its name, in parentheses, may hold blanks).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
server_ticks() { local p; for p in $server_pids; do cpu_ticks "$p"; done; }

# The server side's CPU s per s over SECONDS with nothing recording, taken off
# every run's server figures below: what painting the scene costs it anyway.
# Sets scene_x_per_s (all of them) and scene_parts (each PID's, in order).
server_cpu_alone() { # seconds
  local -a x0 x1
  local i
  mapfile -t x0 < <(server_ticks); sleep "$1"; mapfile -t x1 < <(server_ticks)
  scene_parts=() scene_x_per_s=0
  for i in "${!x0[@]}"; do
    scene_parts+=("$(echo "(${x1[i]} - ${x0[i]}) / $hz / $1" | bc -l)")
    scene_x_per_s=$(echo "$scene_x_per_s + ${scene_parts[i]}" | bc -l)
  done
}

# Runs one recorder under /usr/bin/time; sets cpu (s), xcpu (s; xparts: each
# server PID's share), rss (MB), frames, duration, length, kept, lost.
measure() { # name output command...
  local name=$1 output=$2; shift 2
  local t0 t1 i part
  local -a x0 x1
  # A name that is taken gets the next free one: the figures must be this run's.
  rm -f "$output"
  mapfile -t x0 < <(server_ticks); t0=$(date +%s.%N)
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1 || {
    echo "$name failed:" >&2; tail -20 "$work/$name.log" >&2; exit 1; }
  mapfile -t x1 < <(server_ticks); t1=$(date +%s.%N)
  local user sys
  user=$(awk -F': ' '/User time/ {print $2}' "$work/$name.time")
  sys=$(awk -F': ' '/System time/ {print $2}' "$work/$name.time")
  cpu=$(echo "$user + $sys" | bc -l)
  # The server's work for the recorder: what it did beyond painting the scene.
  xparts=() xcpu=0
  for i in "${!x0[@]}"; do
    part=$(echo "(${x1[i]} - ${x0[i]}) / $hz - ${scene_parts[i]:-0} * ($t1 - $t0)" | bc -l)
    xparts+=("$part")
    xcpu=$(echo "$xcpu + $part" | bc -l)
  done
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.1f", $2 / 1024}' "$work/$name.time")
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
           -of default=nokey=1:noprint_wrappers=1 "$output")
  duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration \
           -of default=nokey=1:noprint_wrappers=1 "$output")
  # The recording's length (its longest stream): the frames it should hold are
  # that length times the rate.
  length=$(ffprobe -v error -show_entries format=duration -of default=nokey=1:noprint_wrappers=1 "$output")
  kept=$(echo "$frames / ($length * $rate)" | bc -l)
  # What the device says it missed: grid points passed by late, frames dropped
  # from a full queue (ours only; nothing for the others).
  lost=$({ grep -o 'We lost [0-9]* frames' "$work/$name.log" || true; } | awk '{n += $3} END {print n + 0}')
  lost=$((lost + $(grep -c 'frame dropped' "$work/$name.log" || true)))
}

# Samples the CPU time of the recorder writing OUTPUT from FROM to TO seconds
# after it started, into FILE as CPU s per s: what a recording costs once
# started, without its start and end.
steady_sample() { # file from to output
  local pid= a b
  for _ in $(seq 200); do pid=$(pgrep -n -f "^$build/bin/vistrel-cli .*--output $4") && break; sleep 0.02; done
  [ -n "$pid" ] || { echo nan >"$1"; return; }
  sleep "$2"; a=$(cpu_ticks "$pid")
  sleep "$(($3 - $2))"; b=$(cpu_ticks "$pid")
  echo "($b - $a) / $hz / ($3 - $2)" | bc -l >"$1"
}
median() { printf '%s\n' "$@" | sort -g | awk -v n="$#" 'NR == int((n + 1) / 2)'; }

# Frames of a picture stream (a grab, read by ffmpeg with the given input
# options) and how many of them differ from the one before; prints "FRAMES NEW".
count_new_frames() { # ffmpeg input options and input...
  ffmpeg -nostdin -loglevel error "$@" -f framemd5 - |
    awk -F', *' '!/^#/ {n++; if ($6 != last) d++; last = $6} END {print n, d}'
}

# Keeps the figures of measure's last run as run INDEX of NAME.
declare -A runs_of
keep() { # name index
  runs_of[$1,$2]="$cpu $xcpu $rss $frames $duration $kept $lost $length"
}
# Sets the figures of NAME from its runs: those of the run of median CPU time,
# except that frames and kept are the fewest and rss the highest of all runs,
# and that lost sums them; runs lists every run's CPU s and frames; offered is
# the fewest frames kept of what the screen offered (see offered_share).
pick() { # name
  local i m
  local -a c x r f d k l n
  for ((i = 0; i < repeats; i++)); do
    read -r c[i] x[i] r[i] f[i] d[i] k[i] l[i] n[i] <<<"${runs_of[$1,$i]}"
  done
  lost=$(printf '%s\n' "${l[@]}" | awk '{n += $1} END {print n + 0}')
  offered=$(for i in "${!f[@]}"; do echo "${f[i]} / (${n[i]} * $rate * ${offered_share:-1})" | bc -l; done | sort -g | head -1)
  m=$(for i in "${!c[@]}"; do echo "${c[i]} $i"; done | sort -g | awk -v n="$repeats" 'NR == int((n + 1) / 2) {print $2}')
  cpu=${c[m]} xcpu=${x[m]} duration=${d[m]}
  frames=$(printf '%s\n' "${f[@]}" | sort -n | head -1)
  kept=$(printf '%s\n' "${k[@]}" | sort -g | head -1)
  rss=$(printf '%s\n' "${r[@]}" | sort -g | tail -1)
  runs=$(for i in "${!c[@]}"; do printf '%.2f cpu s, %s frames; ' "${c[i]}" "${f[i]}"; done)
}
# CPU s per recorded s of run INDEX of NAME.
cpu_per_s_of() { # name index
  local c d
  read -r c _ _ _ d _ <<<"${runs_of[$1,$2]}"
  echo "$c / $d" | bc -l
}
