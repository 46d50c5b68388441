#!/usr/bin/env bash
# clang-tidy over the program and its tests with the checks of .clang-tidy
# (tests/.clang-tidy drops the performance ones there), from the build's
# compile_commands.json; any finding fails. gcc's own warning options are
# not clang's: those it does not know are passed over.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy is missing: make check-deps installs it (apt-get install clang-tidy)" >&2
  exit 1
fi
if ! out=$("$tidy" -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
    "$(pwd)/(src|tests)/" 2>&1); then
  sed 's/\x1b\[[0-9;]*m//g' <<<"$out" | grep -E 'error:|warning:' | sort -u
  echo "clang-tidy: findings above"
  exit 1
fi
echo "clang-tidy: $(grep -c '"file":' "$build/compile_commands.json") sources, no finding"
