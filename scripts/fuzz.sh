#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each for FUZZ_SECONDS (default 20) from a copy of its seed corpus. A
# crash, a sanitizer report or a failed check fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
passed=0
for target in options integer day_number template summary records run_log; do
  mkdir -p "$scratch/$target"
  cp fuzz/corpus/$target/* "$scratch/$target/"
  log="$scratch/$target.log"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
       -artifact_prefix="$scratch/$target-" \
       -print_final_stats=1 "$scratch/$target" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz_$target FAILED" >&2
    echo "fuzz: $passed passed, 1 failed"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  echo "fuzz_$target: $runs executions in ${seconds}s, no crash"
  passed=$((passed + 1))
done
echo "fuzz: $passed passed, 0 failed"
