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
# Warnings are errors here (and in CI, which runs this): every build below.
export QUORVANE_WERROR=ON
step() {  # step NAME COMMAND...
  local name=$1 started=$SECONDS
  shift
  if ! "$@"; then
    echo "check: FAILED in $name; the steps before it passed"
    exit 1
  fi
  echo "check: $name passed in $((SECONDS - started)) s"
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The four builds side by side (normal, sanitizers, fuzz targets, Windows):
# none reads what another writes, and a machine with cores to spare builds
# them in the time of the longest. Each one's output is shown if it fails.
builds() {
  local names=(normal sanitizers fuzz windows) pids=() failed=0 i
  make --no-print-directory build BUILD="$build" JOBS="$jobs" >"$scratch/normal.log" 2>&1 &
  pids+=($!)
  make --no-print-directory asan ASAN_BUILD="$asan" JOBS="$jobs" >"$scratch/sanitizers.log" 2>&1 &
  pids+=($!)
  JOBS=$jobs scripts/fuzz.sh build >"$scratch/fuzz.log" 2>&1 &
  pids+=($!)
  scripts/windows.sh >"$scratch/windows.log" 2>&1 &
  pids+=($!)
  for i in "${!names[@]}"; do
    if ! wait "${pids[$i]}"; then
      tail -60 "$scratch/${names[$i]}.log"
      echo "check: the ${names[$i]} build failed"
      failed=1
    fi
  done
  return $failed
}
step "the format check" scripts/check-format.sh
step "the layer check" scripts/check-layers.sh
step "the builds" builds
step "the tests" ctest --test-dir "$build" --output-on-failure -j"$jobs"
step "the tests under the sanitizers" ctest --test-dir "$asan" --output-on-failure -j"$jobs"
# clang-tidy reads every source while the fuzz targets run (one core each);
# its verdict is taken after them. Neither runs beside the tests, whose
# run-time is their own.
scripts/check-tidy.sh "$build" >"$scratch/tidy.log" 2>&1 &
tidy=$!
step "the fuzz targets" scripts/fuzz.sh
step "both Windows builds under Wine" scripts/windows-check.sh
tidy_ok() { wait "$tidy"; local status=$?; cat "$scratch/tidy.log"; return $status; }
step "clang-tidy" tidy_ok
echo "check: every test passed (tests, sanitizer tests, format, layers, clang-tidy, fuzz targets, both Windows builds under Wine)"
