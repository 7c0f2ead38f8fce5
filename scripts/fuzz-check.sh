#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (the VISTREL_FUZZ configuration, with
# clang, in build-fuzz/ or $VISTREL_FUZZ_BUILD_DIR) and runs each one from its
# seeds in fuzz/corpus/TARGET for $VISTREL_FUZZ_SECONDS seconds (20 unless set),
# a target a core at a time. A target that does not build or link, or an input
# that crashes, leaks, hits undefined behaviour, runs over 10 s or takes over
# 2 GB, fails the check; the log then names the input, kept in
# build-fuzz/artifacts/TARGET/. scripts/test.sh runs this.
#
#   scripts/fuzz-check.sh [TARGET...]            every target, or those named
#   scripts/fuzz-check.sh --one TARGET SECONDS [libFuzzer options...]
#                                                one target in the foreground
#                                                (bench/fuzz.sh)
#
# The seeds in fuzz/corpus/TARGET are only read; what the runs learn goes to
# build-fuzz/corpus/TARGET and is read again by the next run. A failing input
# is replayed with: build-fuzz/fuzz/TARGET path/to/input
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VISTREL_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${VISTREL_FUZZ_SECONDS:-20}

all_targets() { (cd "$here/fuzz" && ls *_fuzzer.cpp | sed 's/_fuzzer\.cpp$//'); }

check_target() {
  if [ ! -f "$here/fuzz/$1_fuzzer.cpp" ]; then
    echo "fuzz-check.sh: no target \"$1\"; there are:" $(all_targets) >&2
    exit 2
  fi
}

# Configures the fuzzing build (clang; see the top-level CMakeLists.txt) and
# builds the targets named.
build_targets() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVISTREL_FUZZ=ON >/dev/null
  local names=()
  for target in "$@"; do names+=("fuzz_$target"); done
  cmake --build "$build" -j "$(nproc)" --target "${names[@]}"
}

# Runs one target from its seeds and what earlier runs learnt, for $1 seconds;
# further arguments go to libFuzzer. Leaks count as failures; UBSan's report stops
# the run (the build makes every check fatal).
run_target() {
  local target=$1 limit=$2
  shift 2
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  local dict=()
  [ -f "$here/fuzz/$target.dict" ] && dict=(-dict="$here/fuzz/$target.dict")
  ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer} \
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/$target" -max_total_time="$limit" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$target/" "${dict[@]}" "$@" \
    "$build/corpus/$target" "$here/fuzz/corpus/$target"
}

if [ "${1:-}" = "--one" ]; then
  if [ $# -lt 3 ]; then
    sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
  fi
  target=$2
  limit=$3
  shift 3
  check_target "$target"
  build_targets "$target"
  run_target "$target" "$limit" "$@"
  exit
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(all_targets)
fi
for target in "${targets[@]}"; do check_target "$target"; done
started=$(date +%s)
if ! build_targets "${targets[@]}"; then
  echo "fuzz-check: the fuzz targets do not build" >&2
  exit 1
fi

logs=$build/fuzz-check
rm -rf "$logs"
mkdir -p "$logs"
cores=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  ( status=0
    run_target "$target" "$seconds" || status=$?
    echo "$status" >"$logs/$target.status" ) >"$logs/$target.log" 2>&1 &
done
wait

status=0
for target in "${targets[@]}"; do
  result=$(cat "$logs/$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$target.log")
  if [ "$result" = 0 ]; then
    echo "fuzz-check: $target: ${runs:-?} inputs, no fault"
  else
    status=1
    echo "fuzz-check: $target FAILED (exit status $result); the end of its log ($logs/$target.log):" >&2
    tail -n 60 "$logs/$target.log" >&2
    echo "fuzz-check: replay with: $build/fuzz/$target $build/artifacts/$target/<the input named above>" >&2
  fi
done
echo "fuzz-check: ${#targets[@]} targets, ${seconds} s each, $(( $(date +%s) - started )) s in all"
exit $status
