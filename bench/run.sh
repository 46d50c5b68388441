#!/usr/bin/env bash
# Builds a release quorvane and runs the benchmark; trees are kept in
# $BENCH_DIR (default: a folder in /tmp) between runs, as they take a while.
# With BENCH_BEFORE=REVISION, that revision is built too and measured beside
# this one, alternately, on the same trees.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v strace >/dev/null || {
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q strace; else
    echo "the benchmark needs strace: sudo apt-get install -y strace" >&2; exit 1; fi
}
# The instructions each due user costs are counted by valgrind's callgrind.
command -v valgrind >/dev/null || {
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q valgrind; else
    echo "the benchmark needs valgrind: sudo apt-get install -y valgrind" >&2; exit 1; fi
}
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target quorvane quorvane-inspect >/dev/null
# The floor: the same system calls alone (bench/floor.cc).
${CXX:-g++} -O2 -std=c++20 -o build-release/floor bench/floor.cc
before=()
if [ -n "${BENCH_BEFORE:-}" ]; then
  tree=build-before/src
  rm -rf build-before
  mkdir -p build-before
  git worktree add --detach "$tree" "$BENCH_BEFORE" >/dev/null 2>&1
  trap 'git worktree remove --force "$tree"' EXIT
  cmake -S "$tree" -B build-before/out -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
  cmake --build build-before/out -j"$(nproc)" --target quorvane >/dev/null
  before=(--before build-before/out/quorvane)
fi
python3 bench/run.py build-release/quorvane "${BENCH_DIR:-/tmp/quorvane-bench}" "${before[@]}" "$@"
