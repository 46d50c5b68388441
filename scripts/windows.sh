#!/usr/bin/env bash
# make windows: quorvane.exe and quorvane-inspect.exe cross-built with
# Debian's MinGW-w64, linked statically (no DLL beside them), and
# build-windows/quorvane-1.00a-win64.zip holding both, README, the manual
# pages as text, the example templates and a Task Scheduler task.
set -eEuo pipefail
# A step that stops the build says which it was: no failure is silent.
trap 'echo "windows: stopped by line $LINENO of windows.sh: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD:-build-windows}
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q mingw-w64 >/dev/null
  else
    echo "the Windows build needs MinGW-w64: sudo apt-get install -y mingw-w64" >&2
    exit 1
  fi
fi
say_on_failure() { local out; out=$("$@" 2>&1) || { echo "$out"; return 1; }; }
say_on_failure cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON
say_on_failure cmake --build "$build" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target quorvane quorvane-inspect win_lock_holder quorvane_win_tests
dist="$build/quorvane-1.00a-win64"
rm -rf "$dist" "$dist.zip"
mkdir -p "$dist/examples"
for program in quorvane quorvane-inspect; do
  x86_64-w64-mingw32-strip -o "$dist/$program.exe" "$build/$program.exe"
done
# Text files as Windows reads them: CR LF.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
crlf packaging/README-windows.txt "$dist/README.txt"
for page in quorvane quorvane-inspect; do
  MANWIDTH=78 man -l "man/$page.1" | col -bx >"$dist/$page.txt.lf"
  crlf "$dist/$page.txt.lf" "$dist/$page.txt"
  rm "$dist/$page.txt.lf"
done
crlf LICENSE "$dist/LICENSE.txt"
cp examples/USERMSG.TXT examples/USERWARN.TXT "$dist/examples/"
crlf examples/quorvane-task.xml "$dist/examples/quorvane-task.xml"
(cd "$build" && cmake -E tar cf "quorvane-1.00a-win64.zip" --format=zip "quorvane-1.00a-win64")
echo "windows: $build/quorvane-1.00a-win64.zip"
