#!/usr/bin/env bash
# Runs one libFuzzer target of fuzz/ for SECONDS seconds, for a developer's longer
# look than the short runs of the check (scripts/fuzz-check.sh, which builds it
# first into build-fuzz/, or $VISTREL_FUZZ_BUILD_DIR, with clang).
#   bench/fuzz.sh TARGET SECONDS [libFuzzer options...]
# Targets: the fuzz/*_fuzzer.cpp names without "_fuzzer" (ini_file,
# product_help_cipher, option_string, capture_options, cli_arguments,
# filter_arguments, encode_input). "-jobs=N -workers=N" runs N at once.
# The seeds in fuzz/corpus/TARGET are only read; what the run learns goes to
# build-fuzz/corpus/TARGET, and an input that fails lands in
# build-fuzz/artifacts/TARGET/ (crash-*, leak-*, timeout-*, oom-*), named in the log.
# A single input is replayed with: build-fuzz/fuzz/TARGET path/to/input
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
exec "$here/scripts/fuzz-check.sh" --one "$@"
