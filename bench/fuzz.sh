#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/ with clang (into build-fuzz/, or
# $VISTREL_FUZZ_BUILD_DIR) and runs it for SECONDS seconds.
#   bench/fuzz.sh TARGET SECONDS [libFuzzer options...]
# Targets: the fuzz/*_fuzzer.cpp names without "_fuzzer" (ini_file,
# product_help_cipher, option_string, capture_options, cli_arguments,
# filter_arguments).
# The seeds in fuzz/corpus/TARGET are only read; what the run learns goes to
# build-fuzz/corpus/TARGET, and an input that fails lands in
# build-fuzz/artifacts/TARGET/ (crash-*, leak-*, timeout-*), named in the log.
# A single input is replayed with: build-fuzz/TARGET path/to/input
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [ ! -f "$here/fuzz/${target}_fuzzer.cpp" ]; then
  echo "fuzz.sh: no target \"$target\"; there are:" $(cd "$here/fuzz" && ls *_fuzzer.cpp | sed 's/_fuzzer\.cpp$//') >&2
  exit 2
fi
build=${VISTREL_FUZZ_BUILD_DIR:-$here/build-fuzz}
cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "$target"

mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$here/fuzz/corpus/$target"
dict=()
[ -f "$here/fuzz/$target.dict" ] && dict=(-dict="$here/fuzz/$target.dict")
# Leaks are reported like crashes; UBSan's own report stops the run (see fuzz/CMakeLists.txt).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/artifacts/$target/" "${dict[@]}" "$@" \
  "$build/corpus/$target" "$here/fuzz/corpus/$target"
