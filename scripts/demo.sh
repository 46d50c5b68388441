#!/usr/bin/env bash
# The whole job on a sample BBS in the build's own scratch folder (made anew
# on each demo, so nothing piles up): the preview, the run, the notices and
# the summary read back, and a check of the result.
set -euo pipefail

build=${1:-build}
bin=$(cd "$build" && pwd)
bbs="$bin/demo-bbs"
rm -rf "$bbs"

if [ -t 1 ]; then
  step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  step() { printf '\n== %s\n' "$*"; }
fi

"$bin/quorvane-inspect" sample "$bbs" >/dev/null
export QUORVANE_DRIVE_C="$bbs"
cd "$bbs"

step "1. Preview: quorvane-inspect users 'C:\\EZY' -E20 -W7, and what is coming"
"$bin/quorvane-inspect" users 'C:\EZY' -E20 -W7
"$bin/quorvane-inspect" upcoming 'C:\EZY' -E20 -D14

step "2. A dry run, then the run: quorvane 'C:\\EZY' -L10 -E20 -U2 -S1 -W7"
"$bin/quorvane" 'C:\EZY' -L10 -E20 -U2 -S1 -W7 --dry-run
"$bin/quorvane" 'C:\EZY' -L10 -E20 -U2 -S1 -W7

step "3. A notice and a warning (area 2), and both messages to the SysOp (area 1)"
"$bin/quorvane-inspect" area 'C:\EZY' 2 --last 3
"$bin/quorvane-inspect" area 'C:\EZY' 1

step "4. The run log, and a check: quorvane-inspect check 'C:\\EZY'"
cat EZY/QUORVANE.LOG
"$bin/quorvane-inspect" check 'C:\EZY'

step "5. The history of runs, and what an undo of the night would put back"
"$bin/quorvane-inspect" runs 'C:\EZY'
night=$("$bin/quorvane-inspect" runs 'C:\EZY' | sed -n 4p | cut -d' ' -f1)
"$bin/quorvane" 'C:\EZY' --undo "$night" -N

printf '\nThe sample BBS stays in %s (QUORVANE_DRIVE_C=%s); the next demo makes it anew.\n' "$bbs" "$bbs"
