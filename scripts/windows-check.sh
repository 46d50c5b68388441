#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, on copies of one
# sample BBS: a dry run, a night, a night with -W the next day, an undo, and
# quorvane-inspect users, check and runs. Each pair must print the same
# report (run ids and the journal's host path aside, which name the
# process and the machine) and leave every BBS file byte for byte the same
# (the journal aside, for the same reason). Then a record held with
# LockFileEx by a second Windows process: that user is left alone tonight,
# the others are lowered, status 0; and an area held past
# QUORVANE_LOCK_WAIT (0: no wait at all): status 33.
set -eEuo pipefail
# A step that stops the check says which it was: no failure is silent.
trap 'echo "windows: stopped by line $LINENO of windows-check.sh: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
linux=${BUILD:-build}
windows=${WINDOWS_BUILD:-build-windows}
if ! command -v wine >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q wine wine64 >/dev/null
  else
    echo "the Windows check needs Wine: sudo apt-get install -y wine wine64" >&2
    exit 1
  fi
fi
if ! built=$(scripts/windows.sh 2>&1); then
  echo "$built"
  echo "windows: the Windows build failed" >&2
  exit 1
fi
linux=$(cd "$linux" && pwd)
windows=$(cd "$windows" && pwd)
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$windows/wine}
# Wine's first start makes its prefix and says so: made here, before any
# output is compared.
# The first program in a new Wine prefix makes the prefix; on a loaded
# machine that may fail once (its wineserver is slow to answer): tried
# three times, and said why if it never starts.
for try in 1 2 3; do
  if started=$(wine "$windows/quorvane.exe" --version 2>&1); then break; fi
  if [ "$try" -eq 3 ]; then
    echo "$started"
    echo "windows: Wine did not start quorvane.exe" >&2
    exit 1
  fi
  wineserver -w 2>/dev/null || true
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "windows: $*"
  failures=$((failures + 1))
}
# The host path /x/y as Wine's Windows programs see it: Z:\x\y.
win_path() { printf 'Z:%s' "${1//\//\\}"; }
# Every sample BBS is made for the day its nights run, whatever the clock
# says: who is due is the sample's own reading of "today".
export QUORVANE_NOW="2026-12-25 03:30:00"
"$linux/quorvane-inspect" sample "$scratch/linux" >/dev/null
cp -r "$scratch/linux" "$scratch/windows"
# side SIDE PROGRAM ARGS...: runs the side's build of PROGRAM in its tree,
# its report in $scratch/SIDE.out, its status in $scratch/SIDE.status.
side() {
  local which=$1 program=$2
  shift 2
  local root="$scratch/$which" status=0
  if [ "$which" = linux ]; then
    (cd "$root" && QUORVANE_DRIVE_C="$root" QUORVANE_NOW="$now" \
      "$linux/$program" "$@" >"$scratch/$which.out" 2>&1) || status=$?
  else
    (cd "$root" && QUORVANE_DRIVE_C="$(win_path "$root")" QUORVANE_NOW="$now" \
      wine "$windows/$program.exe" "$@" >"$scratch/$which.out" 2>&1) || status=$?
  fi
  echo "$status" >"$scratch/$which.status"
}
# The same run on both sides, compared.
both() {
  local what=$1
  shift
  side linux "$@"
  side windows "$@"
  local l w
  l=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g; /^Journal: /d' "$scratch/linux.out")
  w=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g; /^Journal: /d' "$scratch/windows.out")
  [ "$l" = "$w" ] || fail "$what: the reports differ: $(diff <(echo "$l") <(echo "$w") | head -20)"
  [ "$(cat "$scratch/linux.status")" = "$(cat "$scratch/windows.status")" ] ||
    fail "$what: status $(cat "$scratch/linux.status") on Linux, $(cat "$scratch/windows.status") on Windows"
  local differ
  differ=$(diff -rq -x QUORVANE.LOG -x QUORVANE.OLD "$scratch/linux" "$scratch/windows" || true)
  [ -z "$differ" ] || fail "$what: files differ: $differ"
}
night=('C:\EZY' -L10 -E20 -U2 -S1)
now="2026-12-25 03:30:00"
both "quorvane-inspect users" quorvane-inspect users 'C:\EZY' -E20 -W7
both "the dry run" quorvane "${night[@]}" -W7 -N
both "the night" quorvane "${night[@]}"
both "quorvane-inspect check" quorvane-inspect check 'C:\EZY'
now="2026-12-26 03:30:00"
both "a night with -W" quorvane "${night[@]}" -W7
both "quorvane-inspect runs" quorvane-inspect runs 'C:\EZY'
# The undo of each side's own first night.
first_run() { "$linux/quorvane-inspect" runs "$1" | grep -E '^R[0-9]' | tail -1 | cut -d' ' -f1; }
linux_id=$(QUORVANE_DRIVE_C="$scratch/linux" first_run 'C:\EZY')
windows_id=$(QUORVANE_DRIVE_C="$scratch/windows" first_run 'C:\EZY')
now="2026-12-26 09:00:00"
side linux quorvane 'C:\EZY' --undo "$linux_id"
side windows quorvane 'C:\EZY' --undo "$windows_id"
l=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g' "$scratch/linux.out")
w=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g' "$scratch/windows.out")
[ "$l" = "$w" ] || fail "the undo: the reports differ: $(diff <(echo "$l") <(echo "$w") | head -20)"
differ=$(diff -rq -x QUORVANE.LOG -x QUORVANE.OLD "$scratch/linux" "$scratch/windows" || true)
[ -z "$differ" ] || fail "the undo: files differ: $differ"

# A node's LockFileEx on the second user's record (128 bytes from 128):
# that user is left alone tonight, the others are lowered, status 0.
locked="$scratch/locked"
"$linux/quorvane-inspect" sample "$locked" >/dev/null
users=$(cd "$locked" && find . -iname USERS.BBS | head -1)
users_win=$(win_path "$locked/${users#./}")
coproc holder { cd "$locked" && wine "$windows/win_lock_holder.exe" "$users_win" 128 128; }
read -r word <&"${holder[0]}" || true
if [ "${word%$'\r'}" != locked ]; then
  fail "the lock holder did not lock: $word"
else
  status=0
  out=$(cd "$locked" && QUORVANE_DRIVE_C="$(win_path "$locked")" QUORVANE_NOW="2026-12-25 03:30:00" \
    wine "$windows/quorvane.exe" 'C:\EZY' -L10 -E20 -U2 -S1 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "a record held by LockFileEx: status $status: $out"
  grep -q 'Left alone tonight, its record stays locked (BORIS BAKER)' <<<"$out" ||
    fail "a record held by LockFileEx: the user is not left alone: $out"
  grep -q 'Found 2 expired users, done!' <<<"$out" ||
    fail "a record held by LockFileEx: the others are not lowered: $out"
fi
echo done >&"${holder[1]}"
wait "$holder_PID" 2>/dev/null || true

# An area's header file held past QUORVANE_LOCK_WAIT: status 33.
area="$scratch/area"
"$linux/quorvane-inspect" sample "$area" >/dev/null
headers=$(cd "$area" && find . -iname MH00002.BBS | head -1)
if [ -z "$headers" ]; then
  mkdir -p "$area/EZY/MSG/AREA1"
  : >"$area/EZY/MSG/AREA1/MH00002.BBS"
  headers=./EZY/MSG/AREA1/MH00002.BBS
fi
coproc area_holder { cd "$area" && wine "$windows/win_lock_holder.exe" "$(win_path "$area/${headers#./}")" 0 1; }
read -r word <&"${area_holder[0]}" || true
status=0
out=$(cd "$area" && QUORVANE_DRIVE_C="$(win_path "$area")" QUORVANE_LOCK_WAIT=0 \
  QUORVANE_NOW="2026-12-25 03:30:00" wine "$windows/quorvane.exe" 'C:\EZY' -L10 -E20 -U2 -S1 2>&1) ||
  status=$?
[ "$status" -eq 33 ] || fail "an area held past QUORVANE_LOCK_WAIT: status $status: $out"
echo done >&"${area_holder[1]}"
wait "$area_holder_PID" 2>/dev/null || true

# The module tests and the real program's in-process tests, as Windows
# builds them, in shards side by side (gtest's own sharding). The rotation's
# power-cut sweep keeps the unsynced writes one way here, at random: the
# Linux build sweeps all three ways, and under Wine each way takes a minute
# of a core.
shards=8
pids=()
for ((i = 0; i < shards; ++i)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    wine "$windows/tests/windows/quorvane_win_tests.exe" --gtest_brief=1 \
    --gtest_filter='-Cuts/RotationCutTest.*/KeepAll*:Cuts/RotationCutTest.*/KeepNone*' \
    >"$scratch/shard$i.log" 2>&1 &
  pids+=($!)
done
for ((i = 0; i < shards; ++i)); do
  if ! wait "${pids[$i]}"; then
    grep -v '^[0-9a-f]*:err:' "$scratch/shard$i.log" | tail -40
    fail "the tests under Wine, shard $((i + 1)) of $shards"
  fi
done
tests=$(cat "$scratch"/shard*.log | grep -o '^\[==========\] [0-9]* tests' | grep -o '[0-9]*' |
  awk '{n += $1} END {print n}')

if [ "$failures" -ne 0 ]; then
  echo "windows: $failures failed"
  exit 1
fi
echo "windows: under Wine, $tests tests passed; the same reports and the same files as the Linux build (7 runs and an undo); a record held with LockFileEx left alone; an area held too long status 33"
