#!/usr/bin/env bash
# Fails when an include runs uphill. The layers, each using only those
# before it: host < common < bbsdata < compose, msgbase < driver; msgbase
# uses neither bbsdata nor compose; inspect uses everything but driver.
set -euo pipefail
cd "$(dirname "$0")/../src"
allowed() {  # allowed LAYER: the folders LAYER may include from
  case $1 in
    host) echo "host" ;;
    common) echo "host common" ;;
    bbsdata) echo "host common bbsdata" ;;
    compose) echo "host common bbsdata compose" ;;
    msgbase) echo "host common msgbase" ;;
    driver) echo "host common bbsdata compose msgbase driver" ;;
    inspect) echo "host common bbsdata compose msgbase inspect" ;;
    *) echo "" ;;
  esac
}
bad=0
files=0
for file in */*.h */*.cc; do
  files=$((files + 1))
  layer=${file%%/*}
  ok=" $(allowed "$layer") "
  while IFS= read -r target; do
    if [[ $ok != *" $target "* ]]; then
      echo "layers: $file includes from $target/, which $layer/ may not use"
      bad=$((bad + 1))
    fi
  done < <(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$file")
done
if [ "$bad" -ne 0 ]; then
  echo "layers: $bad uphill includes"
  exit 1
fi
echo "layers: $files sources, every include runs downhill"
