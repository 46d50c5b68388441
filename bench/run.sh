#!/usr/bin/env bash
# Builds a release quorvane and runs the benchmark; trees are kept in
# $BENCH_DIR (default: a folder in /tmp) between runs, as they take a while.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v strace >/dev/null || {
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -q strace; else
    echo "the benchmark needs strace: sudo apt-get install -y strace" >&2; exit 1; fi
}
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
exec python3 bench/run.py build-release/quorvane "${BENCH_DIR:-/tmp/quorvane-bench}" "$@"
