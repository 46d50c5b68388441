#!/usr/bin/env bash
# make check: every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, the format, layer and clang-tidy checks, each fuzz
# target, then the Windows build under Wine against this one. The last line
# says whether every one of them passed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
asan=${ASAN_BUILD:-build-asan}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
step() {  # step NAME COMMAND...
  local name=$1 started=$SECONDS
  shift
  if ! "$@"; then
    echo "check: FAILED in $name; the steps before it passed"
    exit 1
  fi
  echo "check: $name passed in $((SECONDS - started)) s"
}
step "the format check" scripts/check-format.sh
step "the layer check" scripts/check-layers.sh
step "the tests" ctest --test-dir "$build" --output-on-failure -j"$jobs"
step "the tests under the sanitizers" ctest --test-dir "$asan" --output-on-failure -j"$jobs"
# clang-tidy reads every source while the fuzz targets run (one core each);
# its verdict is taken after them. Neither runs beside the tests, whose
# run-time is their own.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
scripts/check-tidy.sh "$build" >"$tidy_log" 2>&1 &
tidy=$!
step "the fuzz targets" scripts/fuzz.sh
step "the Windows build under Wine" scripts/windows-check.sh
tidy_ok() { wait "$tidy"; local status=$?; cat "$tidy_log"; return $status; }
step "clang-tidy" tidy_ok
echo "check: every test passed (tests, sanitizer tests, format, layers, clang-tidy, fuzz targets, Windows under Wine)"
