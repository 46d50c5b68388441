#!/usr/bin/env bash
# Builds the .deb from the build tree, unpacks it into a scratch root, and
# runs the installed programs: a sample BBS, a run on it, and a check.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/quorvane_*.deb)
# Outputs are taken whole before they are searched: grep -q leaving a pipe
# early would fail the writer with SIGPIPE.
contains() { grep -q -- "$2" <<<"$1" || { echo "expected '$2' in: $1"; exit 1; }; }
info=$(dpkg-deb --info "$deb")
contains "$info" 'Package: quorvane'
# The program's own version, and a Description whose lines are its text.
contains "$info" 'Version: 1.00a'
if grep -q '^ *;' <<<"$info"; then echo "a Description line starts with ';': $info"; exit 1; fi
contains "$info" ' the SysOp one summary; it can warn users ahead of their date'
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
for f in usr/bin/quorvane usr/bin/quorvane-inspect \
         usr/share/man/man1/quorvane.1.gz usr/share/man/man1/quorvane-inspect.1.gz \
         usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz \
         usr/share/doc/quorvane/journal.md.gz; do
  test -e "$root/$f" || { echo "missing from the package: $f"; exit 1; }
done
# Manual pages and the changelog gzipped, as Debian keeps them.
for f in usr/share/man/man1/quorvane.1.gz usr/share/man/man1/quorvane-inspect.1.gz \
         usr/share/doc/quorvane/changelog.gz; do
  gzip -t "$root/$f" || { echo "not gzipped: $f"; exit 1; }
done
contains "$(zcat "$root/usr/share/man/man1/quorvane.1.gz")" 'QUORVANE.LOG'
changelog=$(zcat "$root/usr/share/doc/quorvane/changelog.gz")
contains "$(head -1 <<<"$changelog")" '^quorvane (1.00a) '
contains "$changelog" 'Warnings ahead of expiry (-W'
contains "$changelog" 'QUORVANE_LOCK_WAIT'
contains "$(cat "$root/usr/share/doc/quorvane/copyright")" 'License: Expat'
# Release binaries stripped: no symbol table left in them.
for f in usr/bin/quorvane usr/bin/quorvane-inspect; do
  if readelf -S "$root/$f" | grep -q '\.symtab'; then echo "not stripped: $f"; exit 1; fi
done
# What a Debian user's lintian says: no error.
if command -v lintian >/dev/null; then
  out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true)
  if grep -q '^E:' <<<"$out"; then echo "lintian: $out"; exit 1; fi
fi

bin="$scratch/root/usr/bin"
"$bin/quorvane-inspect" sample "$scratch/bbs" >/dev/null
cd "$scratch/bbs"
export QUORVANE_DRIVE_C="$scratch/bbs"
contains "$("$bin/quorvane" 'C:\EZY' -L10 -E20 -U2 -S1)" 'expired user'
contains "$("$bin/quorvane-inspect" check 'C:\EZY')" 'No problems found'
contains "$("$bin/quorvane" --help)" 'Usage: QUORVANE'
echo "package installs and runs: $(basename "$deb")"
