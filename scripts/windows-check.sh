#!/usr/bin/env bash
# Both Windows builds under Wine, side by side: the 64-bit one in a 64-bit
# Wine prefix, the 32-bit one in a 32-bit prefix (WINEARCH=win32), as a
# 32-bit Windows runs it. For each:
# - against the Linux build, on copies of one sample BBS and of BBS trees
#   drawn from seeds (random users, names in code page 437, random filler):
#   quorvane-inspect users, a dry run, a night, quorvane-inspect check, a
#   night with -W the next day, quorvane-inspect runs and an undo. Each pair
#   must print the same report (run ids and the journal's host path aside,
#   which name the process and the machine) and leave every BBS file byte
#   for byte the same (the journal aside, for the same reason);
# - a record held with LockFileEx by a second Windows process: that user is
#   left alone tonight, the others are lowered, status 0; and an area held
#   past QUORVANE_LOCK_WAIT (0: no wait at all): status 33;
# - the shipped task: its XML's action in its working directory, then the
#   one-line schtasks command of README.txt, a night each, on a BBS at C:\EZY
#   of the prefix's own C: drive, the zip's programs at C:\Quorvane: each
#   night's report lands in NIGHTS.TXT, the second after the first, and a
#   failed third night with its error and its status;
# - the module tests and the real program's in-process tests as Windows
#   builds them.
set -eEuo pipefail
# A step that stops the check says which it was: no failure is silent.
trap 'echo "windows: stopped by line $LINENO of windows-check.sh: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
linux=${BUILD:-build}
windows=${WINDOWS_BUILD:-build-windows}
version=1.00a
# Wine, and its 32-bit half (Debian's wine32, of the i386 architecture).
wine32_installed() { dpkg-query -W -f '${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; }
if ! command -v wine >/dev/null || ! wine32_installed; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update -q >/dev/null
    apt-get install -y -q wine wine64 wine32:i386 >/dev/null
  else
    echo "the Windows check needs Wine, 64 and 32-bit: sudo dpkg --add-architecture i386 &&" \
      "sudo apt-get update && sudo apt-get install -y wine wine64 wine32:i386" >&2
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
# The host path /x/y as Wine's Windows programs see it: Z:\x\y.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# What Wine is on this machine: its version and its packages. A prefix made
# by another Wine cannot be trusted to start a program: one made before
# wine32 was installed fails every start ("could not load kernel32.dll").
wine_itself() {
  wine --version 2>/dev/null || true
  dpkg-query -W -f '${Package}:${Architecture} ${Version} ${Status}\n' 'wine*' 'libwine*' \
    2>/dev/null | sort || true
}
# ready_prefix PREFIX ARCH EXE: a Wine prefix of ARCH (win64, win32) at
# PREFIX in which Wine starts EXE. Made afresh when Wine's own packages
# changed since it was made (its stamp says which it was made by), or when
# Wine cannot start a program in it; the first start in a new prefix, on a
# loaded machine, may fail once (its wineserver slow to answer): three
# tries in all, and said why if it never starts. The prefixes are this
# check's own, in the build directory: no other is ever removed.
ready_prefix() {
  local prefix=$1 arch=$2 exe=$3 itself started try
  itself=$(wine_itself)
  if [ -e "$prefix" ] && [ "$(cat "$prefix/.made-by" 2>/dev/null)" != "$itself" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  fi
  for try in 1 2 3; do
    if started=$(WINEPREFIX=$prefix WINEARCH=$arch wine "$exe" --version 2>&1); then
      printf '%s\n' "$itself" >"$prefix/.made-by"
      return 0
    fi
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
  done
  echo "$started"
  echo "windows: Wine did not start $exe in a new $arch prefix" >&2
  return 1
}

# check_build FLAVOUR: every check of one build, its failures counted in
# $scratch/FLAVOUR.failures; run in a subshell, beside the other build's.
check_build() {
  local flavour=$1 arch=$1 exes="$windows/$1"
  local dist="$windows/quorvane-$version-$flavour"
  local scratch="$top/$flavour"
  mkdir -p "$scratch"
  export WINEPREFIX="$windows/wine-$flavour" WINEARCH=$arch
  # Every sample BBS is made for the day its nights run, whatever the clock
  # says: who is due is the sample's own reading of "today".
  export QUORVANE_NOW="2026-12-25 03:30:00"
  failures=0
  fail() {
    echo "windows ($flavour): $*"
    failures=$((failures + 1))
  }
  if ! ready_prefix "$WINEPREFIX" "$arch" "$exes/quorvane.exe"; then
    echo 1 >"$scratch/failures"
    return 0
  fi
  # The module tests and the real program's in-process tests, started
  # first (the longest part), in shards side by side (gtest's own
  # sharding), told at the end. The rotation's power-cut sweep keeps the
  # unsynced writes one way here, at random: the Linux build sweeps all
  # three ways, and under Wine each way takes a minute of a core.
  local shards=6 i pids=()
  for ((i = 0; i < shards; ++i)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      wine "$exes/tests/windows/quorvane_win_tests.exe" --gtest_brief=1 \
      --gtest_filter='-Cuts/RotationCutTest.*/KeepAll*:Cuts/RotationCutTest.*/KeepNone*' \
      >"$scratch/shard$i.log" 2>&1 &
    pids+=($!)
  done

  # side SIDE TREE PROGRAM ARGS...: runs the side's build of PROGRAM in
  # $scratch/TREE-SIDE (in its work directory when it has one), its report
  # in $scratch/SIDE.out, its status in $scratch/SIDE.status.
  side() {
    local which=$1 tree=$2 program=$3
    shift 3
    local root="$scratch/$tree-$which" status=0 cwd
    cwd=$root
    [ -d "$root/work" ] && cwd=$root/work
    if [ "$which" = linux ]; then
      (cd "$cwd" && QUORVANE_DRIVE_C="$root" QUORVANE_NOW="$now" \
        "$linux/$program" "$@" >"$scratch/$which.out" 2>&1) || status=$?
    else
      (cd "$cwd" && QUORVANE_DRIVE_C="$(win_path "$root")" QUORVANE_NOW="$now" \
        wine "$exes/$program.exe" "$@" >"$scratch/$which.out" 2>&1) || status=$?
    fi
    echo "$status" >"$scratch/$which.status"
  }
  # differ TREE WHAT: the two sides' reports and files compared.
  differ() {
    local tree=$1 what=$2 l w files
    l=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g; /^Journal: /d' "$scratch/linux.out")
    w=$(sed -E 's/R[0-9]{14}-[0-9]+ */RUN /g; /^Journal: /d' "$scratch/windows.out")
    [ "$l" = "$w" ] || fail "$tree, $what: the reports differ: $(diff <(echo "$l") <(echo "$w") | sed -n 1,20p)"
    [ "$(cat "$scratch/linux.status")" = "$(cat "$scratch/windows.status")" ] ||
      fail "$tree, $what: status $(cat "$scratch/linux.status") on Linux, $(cat "$scratch/windows.status") on Windows"
    files=$(diff -rq -x QUORVANE.LOG -x QUORVANE.OLD "$scratch/$tree-linux" "$scratch/$tree-windows" || true)
    [ -z "$files" ] || fail "$tree, $what: files differ: $files"
  }
  # The same run on both sides, compared.
  both() {
    local tree=$1 what=$2
    shift 2
    side linux "$tree" "$@"
    side windows "$tree" "$@"
    differ "$tree" "$what"
  }
  # compare TREE DAY SETTINGS...: the runs of a night and the next on both
  # sides' copies of TREE, then the undo of each side's own first night.
  compare() {
    local tree=$1 day=$2 next=$3
    shift 3
    local night=('C:\EZY' "$@")
    now="$day 03:30:00"
    both "$tree" "quorvane-inspect users" quorvane-inspect users 'C:\EZY' -E20 -W7
    both "$tree" "the dry run" quorvane "${night[@]}" -W7 -N
    both "$tree" "the night" quorvane "${night[@]}"
    both "$tree" "quorvane-inspect check" quorvane-inspect check 'C:\EZY'
    now="$next 03:30:00"
    both "$tree" "a night with -W" quorvane "${night[@]}" -W7
    both "$tree" "quorvane-inspect runs" quorvane-inspect runs 'C:\EZY'
    local linux_id windows_id
    linux_id=$(first_run "$scratch/$tree-linux")
    windows_id=$(first_run "$scratch/$tree-windows")
    now="$next 09:00:00"
    side linux "$tree" quorvane 'C:\EZY' --undo "$linux_id"
    side windows "$tree" quorvane 'C:\EZY' --undo "$windows_id"
    differ "$tree" "the undo"
  }
  first_run() {
    QUORVANE_DRIVE_C="$1" "$linux/quorvane-inspect" runs 'C:\EZY' | grep -E '^R[0-9]' | tail -1 |
      cut -d' ' -f1
  }
  local trees=0 seed
  "$linux/quorvane-inspect" sample "$scratch/sample-linux" >/dev/null
  cp -r "$scratch/sample-linux" "$scratch/sample-windows"
  compare sample 2026-12-25 2026-12-26 -L10 -E20 -U2 -S1
  trees=$((trees + 1))
  for seed in 11 12 13 14 15 16; do
    "$linux/tests/random_bbs" "$seed" "$scratch/seed$seed-linux"
    cp -r "$scratch/seed$seed-linux" "$scratch/seed$seed-windows"
    compare "seed$seed" 2026-12-22 2026-12-23 -L10 -E20 -U3 -S2
    trees=$((trees + 1))
  done

  # A node's LockFileEx on the second user's record (128 bytes from 128):
  # that user is left alone tonight, the others are lowered, status 0.
  local locked="$scratch/locked" users users_win word status out
  "$linux/quorvane-inspect" sample "$locked" >/dev/null
  users=$(cd "$locked" && find . -iname USERS.BBS | sed -n 1,1p)
  users_win=$(win_path "$locked/${users#./}")
  coproc holder { cd "$locked" && wine "$exes/win_lock_holder.exe" "$users_win" 128 128; }
  read -r word <&"${holder[0]}" || true
  if [ "${word%$'\r'}" != locked ]; then
    fail "the lock holder did not lock: $word"
  else
    status=0
    out=$(cd "$locked" && QUORVANE_DRIVE_C="$(win_path "$locked")" QUORVANE_NOW="2026-12-25 03:30:00" \
      wine "$exes/quorvane.exe" 'C:\EZY' -L10 -E20 -U2 -S1 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "a record held by LockFileEx: status $status: $out"
    grep -q 'Left alone tonight, its record stays locked (BORIS BAKER)' <<<"$out" ||
      fail "a record held by LockFileEx: the user is not left alone: $out"
    grep -q 'Found 2 expired users, done!' <<<"$out" ||
      fail "a record held by LockFileEx: the others are not lowered: $out"
  fi
  echo done >&"${holder[1]}"
  wait "$holder_PID" 2>/dev/null || true

  # An area's header file held past QUORVANE_LOCK_WAIT: status 33.
  local area="$scratch/area" headers
  "$linux/quorvane-inspect" sample "$area" >/dev/null
  headers=$(cd "$area" && find . -iname MH00002.BBS | sed -n 1,1p)
  if [ -z "$headers" ]; then
    mkdir -p "$area/EZY/MSG/AREA1"
    : >"$area/EZY/MSG/AREA1/MH00002.BBS"
    headers=./EZY/MSG/AREA1/MH00002.BBS
  fi
  coproc area_holder { cd "$area" && wine "$exes/win_lock_holder.exe" "$(win_path "$area/${headers#./}")" 0 1; }
  read -r word <&"${area_holder[0]}" || true
  status=0
  out=$(cd "$area" && QUORVANE_DRIVE_C="$(win_path "$area")" QUORVANE_LOCK_WAIT=0 \
    QUORVANE_NOW="2026-12-25 03:30:00" wine "$exes/quorvane.exe" 'C:\EZY' -L10 -E20 -U2 -S1 2>&1) ||
    status=$?
  [ "$status" -eq 33 ] || fail "an area held past QUORVANE_LOCK_WAIT: status $status: $out"
  echo done >&"${area_holder[1]}"
  wait "$area_holder_PID" 2>/dev/null || true

  task_nights "$dist" "$scratch"
  windows_texts "$dist"

  for ((i = 0; i < shards; ++i)); do
    if ! wait "${pids[$i]}"; then
      grep -v '^[0-9a-f]*:err:' "$scratch/shard$i.log" | tail -40
      fail "the tests under Wine, shard $((i + 1)) of $shards"
    fi
  done
  local tests
  tests=$(cat "$scratch"/shard*.log | grep -o '^\[==========\] [0-9]* tests' | grep -o '[0-9]*' |
    awk '{n += $1} END {print n}')
  echo "$failures" >"$scratch/failures"
  [ "$failures" -eq 0 ] || return 0
  echo "windows ($flavour): under Wine ($arch prefix), $tests tests passed; the same reports and" \
    "the same files as the Linux build on $trees BBS trees (7 runs and an undo each); a record" \
    "held with LockFileEx left alone; an area held too long status 33; the task's nights kept" \
    "in NIGHTS.TXT"
}

# task_nights DIST SCRATCH: the shipped task's nights on the prefix's own
# C: (no drive variable: C:\EZY is C:\EZY), the programs of the zip's
# folder DIST at C:\Quorvane, the templates of its examples in the task's
# working directory. Each night's report must be in NIGHTS.TXT as the
# console showed it (CR LF, in the console's code page, 437 under Wine),
# after the nights before it.
task_nights() {
  local dist=$1 scratch=$2 c="$WINEPREFIX/drive_c" xml="$1/examples/quorvane-task.xml"
  q() { xmllint --xpath "string(//*[local-name()=\"Exec\"]/*[local-name()=\"$1\"])" "$xml" | tr -d '\r'; }
  local command arguments directory
  command=$(q Command)
  arguments=$(q Arguments)
  directory=$(q WorkingDirectory)
  rm -rf "$c/EZY" "$c/Quorvane"
  mkdir -p "$c/Quorvane" "$scratch/task"
  cp "$dist"/*.exe "$c/Quorvane/"
  # The sample writes C:\EZY's tree under the folder given.
  "$linux/quorvane-inspect" sample "$scratch/task/tree" >/dev/null
  cp -r "$scratch/task/tree/EZY" "$c/EZY"
  local work="$c/$(tr '\\' / <<<"${directory#C:\\}")"
  mkdir -p "$work"
  cp "$dist"/examples/USERMSG.TXT "$dist"/examples/USERWARN.TXT "$work/"
  local kept="$work/NIGHTS.TXT" status words
  # The night as Task Scheduler starts it: the action's program and
  # arguments, in its working directory.
  read -r -a words <<<"$arguments"
  status=0
  (cd "$work" && env -u QUORVANE_DRIVE_C QUORVANE_NOW="2026-12-25 03:30:00" \
    wine "$command" "${words[@]}" >"$scratch/task/night1.out" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "the task's night: status $status: $(cat "$scratch/task/night1.out")"
  kept_night 1 "$status" "$scratch/task/night1.out" "$kept" "$scratch"
  # The next night as the one-line schtasks task of README.txt starts it.
  local line
  line=$(tr -d '\r' <"$dist/README.txt" | sed -n 's/.*schtasks \/Create .* \/TR "\(.*\)"$/\1/p')
  [ -n "$line" ] || fail "no one-line schtasks task in README.txt"
  read -r -a words <<<"$line"
  status=0
  (cd "$scratch" && env -u QUORVANE_DRIVE_C QUORVANE_NOW="2026-12-26 03:30:00" \
    wine "${words[@]}" >"$scratch/task/night2.out" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "the one-line task's night: status $status: $(cat "$scratch/task/night2.out")"
  kept_night 2 "$status" "$scratch/task/night2.out" "$kept" "$scratch"
  # A night that fails, its template gone: its lines and its status kept.
  rm "$work/USERMSG.TXT"
  read -r -a words <<<"$arguments"
  status=0
  (cd "$work" && env -u QUORVANE_DRIVE_C QUORVANE_NOW="2026-12-27 03:30:00" \
    wine "$command" "${words[@]}" >"$scratch/task/night3.out" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "the task's night without a template: status $status"
  kept_night 3 "$status" "$scratch/task/night3.out" "$kept" "$scratch"
  grep -q '^==== status 1: ' "$scratch/task/nights" || fail "NIGHTS.TXT: no status of the failed night"
  grep -q 'Cannot locate USERMSG.TXT' "$scratch/task/nights" ||
    fail "NIGHTS.TXT: the failed night's error is not there"
}

# windows_texts DIST: the zip's README.txt and manuals are written for
# Windows: no word of a Linux system's (its service manager, its
# scheduler, its superuser, its paths, its signals and shell), and the
# manuals hold the same options and statuses as the Linux pages.
windows_texts() {
  local dist=$1 file found page
  local linux_words='systemd|systemctl|journalctl|cron|crontab|root|sudo|apt-get|/usr/|/srv/|/etc/|/tmp/|/dev/null|SIGTERM|SIGINT|flock|POSIX|umask|export |\$HOME|~/'
  for file in README.txt quorvane.txt quorvane-inspect.txt; do
    [ -s "$dist/$file" ] || { fail "$file is not in the zip"; continue; }
    found=$(grep -n -i -w -E "$linux_words" "$dist/$file" || true)
    [ -z "$found" ] || fail "$file has words of Linux: $found"
  done
  # The options and statuses a page lists, each at the start of its
  # paragraph.
  listed() {
    { grep -o -E '^ {7}-[-A-Za-z?]+' <<<"$1" || true; } | sort -u
    { sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$1" | grep -o -E '^ {7}[0-9]+' || true; } | sort -u
  }
  for page in quorvane quorvane-inspect; do
    local want got
    want=$(listed "$(MANWIDTH=200 man -l "man/$page.1" 2>/dev/null | col -bx)")
    got=$(listed "$(tr -d '\r' <"$dist/$page.txt")")
    [ "$want" = "$got" ] ||
      fail "$page.txt: not the options and statuses of the Linux page: $(diff <(echo "$want") <(echo "$got") | sed -n 1,10p)"
  done
}

# kept_night N STATUS OUT KEPT SCRATCH: NIGHTS.TXT (KEPT) holds N nights,
# the last one OUT's report whole, between its opening and its status line.
kept_night() {
  local n=$1 status=$2 out=$3 kept=$4 scratch=$5 nights last
  [ -f "$kept" ] || { fail "night $n: no $kept"; return; }
  # Every line ends in CR LF.
  if tr -d '\r' <"$kept" | cmp -s - "$kept" ||
    [ "$(grep -c $'\r$' "$kept")" -ne "$(wc -l <"$kept")" ]; then
    fail "night $n: NIGHTS.TXT is not CR LF text"
  fi
  nights=$(tr -d '\r' <"$kept" | iconv -f CP437 -t UTF-8)
  printf '%s\n' "$nights" >"$scratch/task/nights"
  [ "$(grep -c '^==== [0-9]\{4\}-' <<<"$nights")" -eq "$n" ] ||
    fail "night $n: NIGHTS.TXT does not hold $n nights: $nights"
  last=$(awk '/^==== [0-9][0-9][0-9][0-9]-/ { night = "" } { night = night $0 "\n" } END { printf "%s", night }' \
    <<<"$nights")
  # The console's lines (what went to standard error too is in the report).
  local want
  want=$(grep -v '^quorvane: ' "$out")
  [ "$(sed '1d;$d' <<<"$last")" = "$want" ] ||
    fail "night $n: NIGHTS.TXT's last night is not its report: $(diff <(sed '1d;$d' <<<"$last") <(echo "$want") | sed -n 1,10p)"
  grep -q "^==== status $status: " <<<"$(tail -1 <<<"$last")" ||
    fail "night $n: the last line is not its status $status: $(tail -1 <<<"$last")"
}

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# The prefix of the check before it kept one for each build.
rm -rf "$windows/wine"
flavours=(win64 win32)
pids=()
for flavour in "${flavours[@]}"; do
  (check_build "$flavour") >"$top/$flavour.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!flavours[@]}"; do
  wait "${pids[$i]}" || failed=1
  [ "$(cat "$top/${flavours[$i]}/failures" 2>/dev/null)" = 0 ] || failed=1
  cat "$top/${flavours[$i]}.log"
done
if [ "$failed" -ne 0 ]; then
  echo "windows: failed"
  exit 1
fi
