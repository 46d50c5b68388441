#!/usr/bin/env bash
# Fails when a C++ source is not as clang-format (.clang-format) lays it out.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'fuzz/*.cc' 'fuzz/*.h' |
  xargs clang-format --dry-run --Werror
echo "format: all sources as .clang-format lays them out"
