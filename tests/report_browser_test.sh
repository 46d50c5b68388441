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
# The page as drawn, measured in the browser at a desktop's width and a
# phone's: the page is loaded in a frame of that width by a page of the
# test's own, whose script reads the layout (the report has none).
cat >"$scratch/bbs/measure.html" <<'EOF'
<!DOCTYPE html><html><body style="margin:0">
<iframe id="f" src="page.html" style="border:0;height:4000px"></iframe>
<pre id="out">not measured</pre>
<script>
const frame = document.getElementById('f');
frame.style.width = location.hash.substring(1) + 'px';
frame.onload = () => {
  const d = frame.contentDocument, out = [];
  const view = d.documentElement.clientWidth;
  out.push('view=' + view);
  // The runs table's State heading in view without scrolling sideways.
  const state = [...d.querySelectorAll('#runs th')].find(e => e.textContent === 'State');
  out.push('state-right=' + Math.ceil(state.getBoundingClientRect().right));
  // An option is one piece, never broken at its hyphen.
  out.push('option-lines=' + Math.max(...[...d.querySelectorAll('code')].map(
      e => e.getClientRects().length)));
  // The months' bars side by side: no two bars of the history at one x.
  const rects = [...d.querySelectorAll('#history rect')];
  out.push('bars=' + rects.length);
  out.push('bar-places=' + new Set(rects.map(r => r.getAttribute('x'))).size);
  // A short history drawn at the width of its months.
  out.push('history-width=' + Math.ceil(d.querySelector('#history svg')
      .getBoundingClientRect().width));
  document.getElementById('out').textContent = out.join(' ');
};
</script></body></html>
EOF
measure() {
  timeout 120 "$browser" "${flags[@]}" --allow-file-access-from-files --virtual-time-budget=10000 \
    --window-size="$1",4000 --dump-dom "file://$scratch/bbs/measure.html#$1" 2>/dev/null |
    sed -n 's/.*<pre id="out">\([^<]*\)<\/pre>.*/\1/p'
}
field() { sed -n "s/.* \?$1=\([0-9-]*\).*/\1/p" <<<" $2"; }
for width in 1000 390; do
  got=$(measure "$width")
  [ -n "$(field view "$got")" ] || { echo "at $width px the page was not measured: '$got'"; exit 1; }
  [ "$(field state-right "$got")" -le "$(field view "$got")" ] ||
    { echo "at $width px the runs' State is out of view: $got"; exit 1; }
  [ "$(field option-lines "$got")" -eq 1 ] ||
    { echo "at $width px an option breaks across lines: $got"; exit 1; }
  [ "$(field bars "$got")" -gt 2 ] && [ "$(field bar-places "$got")" -eq "$(field bars "$got")" ] ||
    { echo "at $width px the history's bars are stacked: $got"; exit 1; }
  # Two months of three bars: some 140 px, far from the page's width.
  [ "$(field history-width "$got")" -le 200 ] ||
    { echo "at $width px the history of two months is drawn too wide: $got"; exit 1; }
  echo "report at $width px: $got"
done
timeout 120 "$browser" "${flags[@]}" --window-size=1000,2400 \
  --screenshot="$build/report.png" "file://$scratch/bbs/page.html" 2>/dev/null
[ -s "$build/report.png" ] || { echo "no screenshot"; exit 1; }
echo "report: chromium loaded the page (3 runs named, no error); screenshot $build/report.png"
