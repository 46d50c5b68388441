#!/usr/bin/env bash
# The layer check catches an uphill include however it is spelt: each of
# these, put into a header of common/, must fail it; the tree as it is must
# pass it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
SRC="$root/src" "$root/scripts/check-layers.sh" >/dev/null || {
  echo "the tree as it is fails the layer check"
  exit 1
}
for spelling in '#include <driver/run.h>' '#include "../msgbase/message_base.h"' \
                '  #  include "driver/options.h"'; do
  rm -rf "$scratch/src"
  cp -r "$root/src" "$scratch/src"
  printf '%s\n' "$spelling" >>"$scratch/src/common/coding.h"
  if SRC="$scratch/src" "$root/scripts/check-layers.sh" >"$scratch/out" 2>&1; then
    echo "the layer check let through: $spelling"
    exit 1
  fi
  grep -q 'common/coding.h includes' "$scratch/out" || {
    echo "the layer check failed, but not on common/coding.h, for: $spelling"
    cat "$scratch/out"
    exit 1
  }
done
echo "layer check: each spelling of an uphill include is caught"
