#!/usr/bin/env bash
# tevalvco64 on the TOPMODEL example with its data assimilation due inside a three-day run
# (tests/e2e/dataassim_variant.py topmodel: the mapped snow of 2 January 6 h and 18 h and of 3 January
# 23 h, the last step, so that the grids written at the end show the replaced storages): the snow
# storages, on and off glacier, the soil's total runoff and the routed discharge equal the expected
# files and differ from a run with the section switched off; 1 and 4 threads give the same outputs
# byte for byte; with the section switched off (method 0) the outputs are those of a run whose
# control file has no such section.
# UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   topmodel_dataassim_run.sh <tevalvco64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected_topmodel_dataassim"
tolerances="$src/tests/e2e/tolerances.txt"
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
kept="snow_total.asc snow_solid.asc snow_liquid.asc glacier_snow_total.asc glacier_snow_solid.asc
      glacier_snow_liquid.asc snow_storage.zon snow_without_glaciers.zon qg.zon qrouted.zon"

run_basin() {  # dir threads [variant argument ...]
    local dir=$1 threads=$2
    shift 2
    "$src/scripts/make-example-run" "$dir" $days >/dev/null
    python3 "$src/tests/e2e/dataassim_variant.py" "$dir" topmodel "$@" || return 1
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example-topmodel.ctl -diagfile:diag.xml >console.txt 2>&1)
}

for threads in $counts; do
    dir="$work/t$threads"
    run_basin "$dir" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$dir/console.txt"
    check "! grep -q 'level=\"0\"' '$dir/diag.xml'" "a successful run has no FATAL line ($threads threads)"
done
# the three dates of the list, each grid read once
check "[ \$(grep -c '^reading ./grids/snow_map_2020[0-9]*.asc for data_assimilation' '$work/t$lo/console.txt') -eq 3 ]" \
      "the three mapped grids are read"

if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    for f in $kept; do cp "$work/t$lo/output/$f" "$expected/"; done
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/t$lo/output'" \
      "outputs with data assimilation equal the expected files"
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" \
      "outputs with $hi threads equal those with $lo thread byte for byte"

# the section switched off: the replaced storages are not there, and the outputs are those of a run
# without the section
run_basin "$work/off" "$lo" off; rc=$?
check "[ $rc -eq 0 ]" "run with data assimilation off exits with 0 (got $rc)"
for f in snow_total.asc snow_solid.asc glacier_snow_total.asc snow_storage.zon qg.zon; do
    check "! cmp -s '$work/off/output/$f' '$work/t$lo/output/$f'" "$f differs from the run with data assimilation off"
done
# the snow is replaced at the step of the first date, before the step's snow model runs: the snow
# table's lines before it are those of the run without, its line differs
dated() { awk -F'\t' -v before="$2" '$1 ~ /^2020/ { h = ($3 + 0) * 100 + $4; if ((before && h < 206) || (!before && h == 206)) print }' "$1"; }
check "[ -n \"\$(dated '$work/off/output/snow_storage.zon' 1)\" ] && [ \"\$(dated '$work/off/output/snow_storage.zon' 1)\" = \"\$(dated '$work/t$lo/output/snow_storage.zon' 1)\" ]" \
      "the snow before the first date is that of the run without data assimilation"
check "[ -n \"\$(dated '$work/off/output/snow_storage.zon' 0)\" ] && [ \"\$(dated '$work/off/output/snow_storage.zon' 0)\" != \"\$(dated '$work/t$lo/output/snow_storage.zon' 0)\" ]" \
      "the snow of the first date's step is the replaced one"
"$src/scripts/make-example-run" "$work/none" $days >/dev/null
python3 "$src/tests/e2e/dataassim_variant.py" "$work/none" topmodel
python3 - "$work/none/example-topmodel.ctl" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path).read()
text, n = re.subn(r"(?ms)^\[data_assimilation\]\n.*?\n(?=\n)", "", text)
assert n == 1, "no [data_assimilation] section"
open(path, "w").write(text)
EOF
check "! grep -q 'data_assimilation' '$work/none/example-topmodel.ctl'" "the control file without the section"
(cd "$work/none" && OMP_NUM_THREADS=$lo "$prog" example-topmodel.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -eq 0 ]" "run without the section exits with 0 (got $rc)"
check "diff -r '$work/off/output' '$work/none/output'" \
      "method 0 writes the outputs of a run without the section byte for byte"
exit $fail
