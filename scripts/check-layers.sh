#!/usr/bin/env bash
# Fails when an include runs uphill. The layers, each using only those
# before it: host < common < bbsdata < journal, compose, msgbase < driver;
# msgbase uses neither bbsdata, journal nor compose; compose no journal;
# inspect uses everything but compose and driver.
# What each source includes is what the compiler says it includes (-MM), so
# no spelling of an include (<x/y.h>, "../x/y.h", an indented one, one
# behind a macro) can pass unseen. SRC may name another source tree.
set -euo pipefail
src=$(cd "${SRC:-$(dirname "$0")/../src}" && pwd)
cxx=${CXX:-g++}
allowed() {  # allowed LAYER: the folders LAYER may include from
  case $1 in
    host) echo "host" ;;
    common) echo "host common" ;;
    bbsdata) echo "host common bbsdata" ;;
    journal) echo "host common bbsdata journal" ;;
    compose) echo "host common bbsdata compose" ;;
    msgbase) echo "host common msgbase" ;;
    driver) echo "host common bbsdata journal compose msgbase driver" ;;
    inspect) echo "host common bbsdata journal msgbase inspect" ;;
    *) echo "" ;;
  esac
}
bad=0
files=0
cd "$src"
# The compiler's word on every source, all at once (one compiler a core).
deps_dir=$(mktemp -d)
trap 'rm -rf "$deps_dir"' EXIT
printf '%s\n' */*.h */*.cc |
  xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} sh -c \
    '"$1" -std=c++20 -x c++ -I"$2" -MM -MG "$3" >"$4/$(printf %s "$3" | tr / _).d" 2>&1 ||
       printf %s "$3" >"$4/$(printf %s "$3" | tr / _).failed"' \
    sh "$cxx" "$src" {} "$deps_dir"
for file in */*.h */*.cc; do
  files=$((files + 1))
  layer=${file%%/*}
  ok=" $(allowed "$layer") "
  out="$deps_dir/${file//\//_}"
  if [ -e "$out.failed" ]; then
    echo "layers: the compiler cannot read $file: $(cat "$out.d")"
    bad=$((bad + 1))
    continue
  fi
  # The files the compiler reads for this one, as absolute paths (one
  # realpath for them all).
  deps=$(<"$out.d")
  mapfile -t paths < <(tr -d '\\' <<<"${deps#*:}" | tr -s ' \n' '\n' | sed '/^$/d')
  [ "${#paths[@]}" -eq 0 ] && continue
  while IFS= read -r dep; do
    [[ $dep == "$src"/*/* ]] || continue
    target=${dep#"$src"/}
    target=${target%%/*}
    if [[ $ok != *" $target "* ]]; then
      echo "layers: $file includes ${dep#"$src"/}, which $layer/ may not use"
      bad=$((bad + 1))
    fi
  done < <(realpath -m "${paths[@]}")
done
if [ "$bad" -ne 0 ]; then
  echo "layers: $bad uphill includes"
  exit 1
fi
echo "layers: $files sources, every include runs downhill"
