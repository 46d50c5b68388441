#!/usr/bin/env bash
# make windows: quorvane.exe and quorvane-inspect.exe cross-built with
# Debian's MinGW-w64, linked statically (no DLL beside them), for 64-bit
# Windows (x86-64, in build-windows/win64) and for 32-bit Windows (i686,
# where a DOS BBS runs natively, in build-windows/win32), side by side; and
# each one's zip, build-windows/quorvane-1.00a-win64.zip and -win32.zip,
# holding both programs, README.txt, the manuals written for Windows as
# text, the journal's description, the example templates and a Task
# Scheduler task. "windows.sh win64" (or win32) builds that one alone.
set -eEuo pipefail
# A step that stops the build says which it was: no failure is silent.
trap 'echo "windows: stopped by line $LINENO of windows.sh: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD:-build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
version=1.00a
flavours=("$@")
[ ${#flavours[@]} -gt 0 ] || flavours=(win64 win32)
triplet() { case $1 in win64) echo x86_64-w64-mingw32 ;; win32) echo i686-w64-mingw32 ;; esac; }
toolchain() { case $1 in win64) echo cmake/mingw-w64.cmake ;; win32) echo cmake/mingw-w64-i686.cmake ;; esac; }
# MinGW-w64, and groff and col for the manuals as text.
missing=()
for flavour in "${flavours[@]}"; do
  [ -n "$(triplet "$flavour")" ] || { echo "windows: no such build: $flavour (win64 or win32)" >&2; exit 2; }
  command -v "$(triplet "$flavour")-g++-posix" >/dev/null || missing+=(mingw-w64)
done
command -v groff >/dev/null || missing+=(groff-base)
command -v col >/dev/null || missing+=(bsdextrautils)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
  else
    echo "the Windows build needs: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
say_on_failure() { local out; out=$("$@" 2>&1) || { echo "$out"; return 1; }; }
# Text files as Windows reads them: CR LF.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
# A manual page as text, as written for Windows (the register WINDOWS
# picks the page's Windows paragraphs), 78 columns.
windows_manual() { groff -man -Tascii -P-c -rLL=78n -rHY=0 -rWINDOWS=1 "$1" | col -bx; }

# build FLAVOUR: the programs, the test programs run under Wine, and the zip.
build() {
  local flavour=$1 dir="$build/$1" prefix
  prefix=$(triplet "$flavour")
  say_on_failure cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/$(toolchain "$flavour")" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON \
    ${QUORVANE_WERROR:+-DQUORVANE_WERROR=$QUORVANE_WERROR}
  say_on_failure cmake --build "$dir" -j"$jobs" \
    --target quorvane quorvane-inspect win_lock_holder quorvane_win_tests
  local name="quorvane-$version-$flavour"
  local dist="$build/$name"
  rm -rf "$dist" "$dist.zip"
  mkdir -p "$dist/examples"
  for program in quorvane quorvane-inspect; do
    "$prefix-strip" -o "$dist/$program.exe" "$dir/$program.exe"
  done
  local which="64-bit Windows (win64)"
  [ "$flavour" = win32 ] && which="32-bit Windows (win32)"
  sed "s/@BUILD@/$which/" packaging/README-windows.txt >"$dist/README.txt.lf"
  crlf "$dist/README.txt.lf" "$dist/README.txt"
  for page in quorvane quorvane-inspect; do
    windows_manual "man/$page.1" >"$dist/$page.txt.lf"
    crlf "$dist/$page.txt.lf" "$dist/$page.txt"
  done
  rm "$dist"/*.lf
  crlf doc/journal.md "$dist/journal.txt"
  crlf LICENSE "$dist/LICENSE.txt"
  cp examples/USERMSG.TXT examples/USERWARN.TXT "$dist/examples/"
  crlf examples/quorvane-task.xml "$dist/examples/quorvane-task.xml"
  (cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
}

# Both side by side (neither reads what the other writes); each one's
# output is shown if it fails.
mkdir -p "$build"
pids=()
for flavour in "${flavours[@]}"; do
  build "$flavour" >"$build/$flavour.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!flavours[@]}"; do
  if wait "${pids[$i]}"; then
    echo "windows: $build/quorvane-$version-${flavours[$i]}.zip"
  else
    cat "$build/${flavours[$i]}.log"
    echo "windows: the ${flavours[$i]} build failed" >&2
    failed=1
  fi
done
exit $failed
