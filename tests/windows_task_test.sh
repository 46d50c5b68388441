#!/usr/bin/env bash
# The Windows task as Task Scheduler imports it: well-formed XML, a
# principal whose id is the one the action runs as, and a working directory
# (where the templates are read); every schtasks line we offer, in the file
# and in the READMEs, sets that directory before the program runs.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
task=$source_dir/examples/quorvane-task.xml
xmllint --noout "$task"
q() { xmllint --xpath "$1" "$task"; }
context=$(q 'string(//*[local-name()="Actions"]/@Context)')
principal=$(q 'string(//*[local-name()="Principals"]/*[local-name()="Principal"]/@id)')
user=$(q 'string(//*[local-name()="Principal"]/*[local-name()="UserId"])')
dir=$(q 'string(//*[local-name()="Exec"]/*[local-name()="WorkingDirectory"])')
[ -n "$context" ] && [ "$context" = "$principal" ] ||
  { echo "the action runs as '$context', the principal is '$principal'"; exit 1; }
[ -n "$user" ] || { echo "the principal names no account"; exit 1; }
[ -n "$dir" ] || { echo "the task sets no working directory"; exit 1; }
# Each night's report kept beside the templates, where the SysOp looks.
arguments=$(q 'string(//*[local-name()="Exec"]/*[local-name()="Arguments"])')
[[ " $arguments " == *" --keep-report "[!\ -]* ]] ||
  { echo "the task keeps no report of its nights: $arguments"; exit 1; }
for file in "$task" "$source_dir/README.md" "$source_dir/packaging/README-windows.txt"; do
  while IFS= read -r line; do
    grep -q '/TR ' <<<"$line" || continue
    grep -q 'cd /d ' <<<"$line" || { echo "$file: a schtasks line without cd /d: $line"; exit 1; }
    grep -q -- '--keep-report ' <<<"$line" ||
      { echo "$file: a schtasks line that keeps no report: $line"; exit 1; }
  done < <(grep -A2 'schtasks /Create' "$file" | tr -d '\r')
done
echo "windows task: well-formed, principal $principal ($user), working directory $dir"
