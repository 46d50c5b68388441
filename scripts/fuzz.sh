#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each from a copy of its seed corpus. A crash, a sanitizer report or a
# failed check fails the script.
#
# In make check every target runs a fixed number of inputs from a fixed
# seed (FUZZ_SEED, default 1), about ten seconds each here, with address
# randomisation off and no corpus reloads (the comparisons libFuzzer learns
# from hold addresses, and a reload goes by the clock): the same inputs each
# time on a machine, so that the check passes or fails the same way every
# time. FUZZ_SECONDS=N instead explores for N seconds a target from a seed
# of its own: what a developer runs to look for new faults, whose finds go
# into fuzz/corpus. "fuzz.sh build" builds the targets and runs none.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-}
seed=${FUZZ_SEED:-1}
# Inputs per target in make check, each about ten seconds on a 2026 core.
declare -A runs=([options]=200000 [integer]=4000000 [day_number]=200000 [template]=200000
                 [summary]=150000 [records]=1000000 [run_log]=40000 [history]=80000)
build=${FUZZ_BUILD:-build-fuzz}
# Line tables for the sanitizers' reports; the sources compiled in batches.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUORVANE_FUZZ=ON -DQUORVANE_UNITY=ON \
  ${QUORVANE_WERROR:+-DQUORVANE_WERROR=$QUORVANE_WERROR} >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
[ "${1:-}" = build ] && exit 0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
passed=0
# Address randomisation off where the machine lets a process ask for it.
no_randomising=(setarch "$(uname -m)" -R)
"${no_randomising[@]}" true 2>/dev/null || no_randomising=()
targets=(options integer day_number template summary records run_log history)
# One target's run, its output in its log; the targets run side by side
# (each is alone in what it reads and writes, and its inputs do not depend
# on the others), and are told in their order once all have ended.
fuzz_one() {
  local target=$1 log="$scratch/$1.log"
  mkdir -p "$scratch/$target"
  cp fuzz/corpus/$target/* "$scratch/$target/"
  local fixed bound
  if [ -n "$seconds" ]; then
    fixed=()
    bound=(-max_total_time="$seconds")
  else
    fixed=("${no_randomising[@]}")
    bound=(-seed="$seed" -runs="${runs[$target]}" -reload=0)
  fi
  "${fixed[@]}" "$build/fuzz/fuzz_$target" "${bound[@]}" -max_len=8192 \
    -artifact_prefix="$scratch/$target-" \
    -print_final_stats=1 "$scratch/$target" >"$log" 2>&1
}
pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
done
passed=0
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log="$scratch/$target.log"
  if wait "${pids[$i]}"; then
    executed=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    echo "fuzz_$target: $executed executions, no crash"
    passed=$((passed + 1))
  else
    tail -40 "$log"
    echo "fuzz_$target FAILED" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
