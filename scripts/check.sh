#!/usr/bin/env bash
# make check: every test, in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer, the format and layer checks, then each fuzz
# target. The last line says whether every one of them passed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
asan=${ASAN_BUILD:-build-asan}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
step() {  # step NAME COMMAND...
  local name=$1
  shift
  if ! "$@"; then
    echo "check: FAILED in $name; the steps before it passed"
    exit 1
  fi
}
step "the format check" scripts/check-format.sh
step "the layer check" scripts/check-layers.sh
step "the tests" ctest --test-dir "$build" --output-on-failure -j"$jobs"
step "the tests under the sanitizers" ctest --test-dir "$asan" --output-on-failure -j"$jobs"
step "the fuzz targets" scripts/fuzz.sh
echo "check: every test passed (tests, sanitizer tests, format, layers, fuzz targets)"
