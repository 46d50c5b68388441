#!/usr/bin/env bash
# The report in a real browser: a sample BBS after a night, a warning night
# and an undo; quorvane-inspect report writes the page; headless chromium
# loads it and reports no script or page error, its DOM names every run,
# and a screenshot is kept in the build directory (report.png, looked at by
# a person, not compared pixel by pixel).
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "the report's browser test needs chromium: apt-get install -y chromium" >&2
  exit 1
fi
contains() { grep -qF -- "$2" <<<"$1" || { echo "expected '$2' in the page's DOM"; exit 1; }; }
# Made for a fixed day, whatever the clock says: who is due on the nights
# below is the sample's reading of that day.
QUORVANE_NOW="2026-12-20 00:00:00" "$build/quorvane-inspect" sample "$scratch/bbs" --users 300 >/dev/null
export QUORVANE_DRIVE_C=$scratch/bbs
cd "$scratch/bbs"
night() { QUORVANE_NOW=$1 "$build/quorvane" 'C:\EZY' -L10 -E20 -U2 -S1 "${@:2}" --quiet; }
night "2026-11-15 01:00:00"
night "2026-12-20 01:00:00" -W7
first=$(QUORVANE_NOW="2026-12-21 01:00:00" "$build/quorvane-inspect" runs 'C:\EZY' |
        awk '/^R[0-9]/ {id=$1} END {print id}')
QUORVANE_NOW="2026-12-21 01:00:00" "$build/quorvane" 'C:\EZY' --undo "$first" --quiet
QUORVANE_NOW="2026-12-22 01:00:00" "$build/quorvane-inspect" report 'C:\EZY' page.html
ids=$(QUORVANE_NOW="2026-12-22 01:00:00" "$build/quorvane-inspect" runs 'C:\EZY' |
      awk '/^R[0-9]/ {print $1}')
[ "$(wc -l <<<"$ids")" -eq 3 ] || { echo "expected three runs: $ids"; exit 1; }
# Root may run chromium only without its sandbox; no profile of the
# machine's own is read or written.
flags=(--headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run
       --user-data-dir="$scratch/profile" --enable-logging=stderr --v=0)
dom=$(timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$scratch/bbs/page.html" \
      2>"$scratch/dom.log")
for id in $ids; do contains "$dom" "<td>$id</td>"; done
contains "$dom" 'Users lowered, warned and restored per month'
contains "$dom" '<b>Lowered:</b>'
contains "$dom" '<b>Warned:</b>'
contains "$dom" '<svg'
if grep -E 'Uncaught|CONSOLE\(|SyntaxError' "$scratch/dom.log"; then
  echo "the page reported an error in the browser"
  exit 1
fi
timeout 120 "$browser" "${flags[@]}" --window-size=1000,2400 \
  --screenshot="$build/report.png" "file://$scratch/bbs/page.html" 2>/dev/null
[ -s "$build/report.png" ] || { echo "no screenshot"; exit 1; }
echo "report: chromium loaded the page (3 runs named, no error); screenshot $build/report.png"
