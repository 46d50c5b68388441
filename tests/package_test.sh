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
         usr/share/doc/quorvane/journal.md.gz \
         usr/share/doc/quorvane/examples/quorvane.service \
         usr/share/doc/quorvane/examples/quorvane.timer \
         usr/share/doc/quorvane/examples/quorvane.cron \
         usr/share/doc/quorvane/examples/USERMSG.TXT \
         usr/share/doc/quorvane/examples/USERWARN.TXT; do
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

# The example units as systemd reads them: systemd-analyze verify accepts
# them without a word (an escape it does not know, a key it does not know, a
# man: page that is not there would each be said), run on copies that name
# the unpacked program.
examples="$root/usr/share/doc/quorvane/examples"
mkdir "$scratch/units"
sed "s|/usr/bin/quorvane|$bin/quorvane|" "$examples/quorvane.service" >"$scratch/units/quorvane.service"
cp "$examples/quorvane.timer" "$scratch/units/"
verified=$(MANPATH="$root/usr/share/man" systemd-analyze verify \
  "$scratch/units/quorvane.timer" "$scratch/units/quorvane.service" 2>&1) ||
  { echo "systemd-analyze verify failed: $verified"; exit 1; }
[ -z "$verified" ] || { echo "systemd-analyze verify said: $verified"; exit 1; }
contains "$(cat "$examples/quorvane.service")" '^Type=oneshot$'
contains "$(cat "$examples/quorvane.service")" '^WorkingDirectory=/'
contains "$(cat "$examples/quorvane.service")" '^User='
contains "$(cat "$examples/quorvane.service")" '^Environment=QUORVANE_DRIVE_C='
contains "$(cat "$examples/quorvane.service")" 'C:\\\\EZY'
contains "$(cat "$examples/quorvane.timer")" '^Persistent=true$'

# The cron line: five time fields, a user, and a command with no bare % (cron
# would end the command there); then the command itself, run by the shell as
# cron runs it, on a sample BBS laid out as the example says (templates in
# the working directory), with the shipped templates: it lowers the due
# users and, being quiet, prints nothing.
lines=$(grep -v -e '^#' -e '^[A-Z]*=' -e '^$' "$examples/quorvane.cron")
[ "$(wc -l <<<"$lines")" -eq 1 ] || { echo "one job line expected in the cron file: $lines"; exit 1; }
read -r minute hour dom month dow user command <<<"$lines"
for field in "$minute" "$hour" "$dom" "$month" "$dow"; do
  [[ $field =~ ^(\*|[0-9]+([-,][0-9]+)*)(/[0-9]+)?$ ]] || { echo "not a cron time field: $field"; exit 1; }
done
[[ $user =~ ^[a-z_][a-z0-9_-]*$ ]] || { echo "not a user name in the cron line: $user"; exit 1; }
if grep -q '[^\\]%' <<<"$command"; then echo "a bare % in the cron command: $command"; exit 1; fi
[[ $command == *"'C:\\EZY'"* ]] || { echo "C:\\EZY once, in single quotes, expected: $command"; exit 1; }
cronbbs="$scratch/cronbbs"
"$bin/quorvane-inspect" sample "$cronbbs" >/dev/null
# One text of each template: the sample's and the example's.
cmp "$examples/USERMSG.TXT" "$cronbbs/USERMSG.TXT"
cmp "$examples/USERWARN.TXT" "$cronbbs/USERWARN.TXT"
mkdir "$cronbbs/work"
cp "$examples/USERMSG.TXT" "$examples/USERWARN.TXT" "$cronbbs/work/"
command=${command//\/srv\/bbs/$cronbbs}
said=$(cd / && PATH="$bin:/usr/bin:/bin" sh -c "$command" 2>&1) ||
  { echo "the cron command failed: $command: $said"; exit 1; }
[ -z "$said" ] || { echo "the quiet cron command said: $said"; exit 1; }
contains "$(QUORVANE_DRIVE_C="$cronbbs" "$bin/quorvane-inspect" runs 'C:\EZY')" '  done'
contains "$("$bin/quorvane" --version)" '^quorvane 1.00a$'

# The examples name the program where the install puts it: the package's
# in /usr/bin, which it holds; make install's with another prefix in that
# prefix's bin, in ExecStart= and first on the cron line's PATH. The unit
# runs without --quiet (the journal of systemd keeps each night's report),
# the cron line with it (cron mails only trouble).
unit_program=$(sed -n 's|^ExecStart=\([^ ]*\) .*|\1|p' "$examples/quorvane.service")
[ -x "$root$unit_program" ] || { echo "the unit starts $unit_program, which the package lacks"; exit 1; }
if grep -q '^ExecStart=.*--quiet' "$examples/quorvane.service"; then
  echo "the unit's night is quiet: the journal of systemd would not show it"; exit 1
fi
grep -q -- '--quiet' "$examples/quorvane.cron" || { echo "the cron line is not quiet"; exit 1; }
DESTDIR="$scratch/inst" cmake --install "$build" --prefix /opt/quorvane >/dev/null
installed="$scratch/inst/opt/quorvane/share/doc/quorvane/examples"
contains "$(cat "$installed/quorvane.service")" '^ExecStart=/opt/quorvane/bin/quorvane C:'
cron_path=$(sed -n 's|^PATH=||p' "$installed/quorvane.cron")
found=""
IFS=: read -r -a dirs <<<"$cron_path"
for dir in "${dirs[@]}"; do
  if [ -x "$scratch/inst$dir/quorvane" ]; then found=$dir; break; fi
done
[ "$found" = /opt/quorvane/bin ] || { echo "the cron PATH $cron_path finds no installed quorvane"; exit 1; }

echo "package installs and runs: $(basename "$deb")"
