#!/usr/bin/env bash
# The layer check passes on the tree and catches includes planted against the order.
set -euo pipefail
src=$1
check="$src/scripts/check-layers"
"$check" "$src"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{framework,meteo,snow,submodel,routing,topmodel,app/driver,app/topmodel}
# allowed: downwards, own layer, system headers
printf '#include "framework/a.h"\n#include "meteo/b.h"\n#include <vector>\n' >"$tmp/snow/ok.cpp"
printf '#include "unsatzone/unsatzon.h"\n#include "app/common/x.h"\n' >"$tmp/app/driver/ok.cpp"
"$check" "$tmp" >/dev/null

plant() {  # file, include: the check must fail and name both
  printf '#include "framework/a.h"\n#include "%s"\n' "$2" >"$tmp/$1"
  if out=$("$check" "$tmp"); then echo "not caught: $1 -> $2"; exit 1; fi
  grep -q "$1:2: includes \"$2\"" <<<"$out" || { echo "wrong report: $out"; exit 1; }
  rm "$tmp/$1"
}
plant meteo/up.cpp snow/snowmod.h                # upwards
plant submodel/up.h app/driver/modapuzr.h        # into a program
plant routing/side.cpp unsatzone/unsatzon.h      # sideways between sub-models
plant topmodel/side.cpp unsatzone/unsatzon.h     # the TOPMODEL program links no Richards code
plant framework/up.cpp tests/common/testsupport.h
plant app/topmodel/side.cpp app/driver/modapuzr.h
echo "layer check: all plants caught"
