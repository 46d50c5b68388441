#!/usr/bin/env bash
# clang-tidy over the program and its tests with the checks of .clang-tidy
# (tests/.clang-tidy drops the performance ones there); any finding fails.
# The sources are those of the build's compile_commands.json. The program's
# are read as one translation unit and the tests' as another, each made here
# of an #include of every source: each header is parsed once, not once a
# source (a tenth of the time), and a check sees across sources what a
# source alone hides. Every name a source keeps to itself is therefore its
# own in the program, and in the tests, as the batched builds need too.
# gcc's own warning options are not clang's: those it does not know are
# passed over.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v clang-tidy >/dev/null; then
  echo "clang-tidy is missing: make check-deps installs it (apt-get install clang-tidy)" >&2
  exit 1
fi
root=$(pwd)
sources=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
# The whole units, in the build directory (nothing is written into the
# sources): each with the compile command of a source of its folder and the
# .clang-tidy of that folder, copied beside it as clang-tidy looks for them.
units="$root/$build/tidy"
case $build in /*) units="$build/tidy" ;; esac
program="$units/src/.tidy-all.cc"
tests="$units/tests/.tidy-all.cc"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
mkdir -p "$units/src" "$units/tests"
cp .clang-tidy "$units/.clang-tidy"
cp tests/.clang-tidy "$units/tests/.clang-tidy"
gather() {  # gather FOLDER [LEFT_OUT]: an #include of each of its sources
  grep "^$root/$1/" <<<"$sources" | grep -v "${2:-^$}" |
    sed 's|.*|#include "&"  // NOLINT(bugprone-suspicious-include)|'
}
# quorvane-inspect's main is read alone: the unit holds quorvane's.
gather src 'inspect_main\.cc$' >"$program"
# The BBS-tree maker's main is read alone too: the unit holds the killed
# program's.
gather tests 'random_bbs_main\.cc$' >"$tests"
# commands_of SOURCE UNIT: the compile command of SOURCE, made UNIT's.
commands_of() {
  awk -v source="$1" -v unit="$2" '
    /^{/ { entry = ""; next }
    /^}/ { if (entry ~ "\"file\": \"" source "\"") { gsub(source, unit, entry); print "{" entry "}"; exit } next }
    { entry = entry $0 "\n" }' "$build/compile_commands.json"
}
{
  echo "["
  commands_of "$root/src/common/console.cc" "$program"
  echo ","
  commands_of "$root/tests/test_support.cc" "$tests"
  echo "]"
} >"$units/compile_commands.json"
count=$(($(grep -c . "$program") + $(grep -c . "$tests") + 2))
tidy() {  # tidy NAME HEADER_FILTER FILE [DATABASE]: its findings in $logs/NAME
  clang-tidy -p "${4:-$units}" --quiet --header-filter="$2" -extra-arg=-Wno-unknown-warning-option \
    "$3" >"$logs/$1" 2>&1
}
pids=()
tidy program "$root/src/" "$program" &
pids+=($!)
tidy tests "$root/(src|tests)/" "$tests" &
pids+=($!)
tidy inspect_main "$root/src/" "$root/src/inspect/inspect_main.cc" "$build" &
pids+=($!)
tidy random_bbs "$root/(src|tests)/" "$root/tests/random_bbs_main.cc" "$build" &
pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then
  cat "$logs"/* | sed 's/\x1b\[[0-9;]*m//g' | grep -E 'error:|warning:' | sort -u
  echo "clang-tidy: findings above"
  exit 1
fi
echo "clang-tidy: $count sources, no finding"
