#!/usr/bin/env bash
# The river-exchange variant of the example basin (example_river.ctl: the rivers also feed the soil
# columns of their links, every link's cells solved together in one helper row, no tracers): its
# runoff, river-exchange and routed tables equal the expected files, and all its outputs are byte for
# byte the same with 1 and with 4 threads. UPDATE_EXPECTED=1 rewrites the expected files from the
# one-thread run. The land and the channels close their balance from the end of day 1 to the end of
# day 3 (the river water the soil takes leaves the gauged tributary before its observed value
# replaces its flow: the replacement is booked from what entered its channel).
#   river_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
tolerances="$src/tests/e2e/tolerances.txt"
expected="$src/tests/e2e/expected_river"
files="qg.zon qb.zon gwin.zon gwex.zon qrouted.zon sb2.zon unserved_baseflow.asc"
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

for threads in $counts; do
    d="$work/t$threads"
    "$src/scripts/make-example-run" "$d" "$days" >/dev/null
    (cd "$d" && OMP_NUM_THREADS=$threads "$prog" example_river.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc; see console below)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag.xml'" "a successful run has no FATAL line ($threads threads)"
    for f in $files; do check "[ -s '$d/output/$f' ]" "$f written ($threads threads)"; done
done
# the groundwater drains into the main channel; the tributaries, above their tables, feed the soil
exchange() {  # table column: the sum of a subbasin's column over the run
    awk -v k="$2" '$1 ~ /^[0-9]+$/ { s += $k } END { printf "%.9f", s }' "$1"
}
check "awk 'BEGIN { exit !($(exchange "$work/t$lo/output/gwex.zon" 7) > 0) }'" "the main channel takes exfiltration"
check "awk 'BEGIN { exit !($(exchange "$work/t$lo/output/gwin.zon" 5) + $(exchange "$work/t$lo/output/gwin.zon" 6) > 0) }'" \
      "the tributaries feed the soil"

mkdir -p "$work/selected"
for f in $files; do cp "$work/t$lo/output/$f" "$work/selected/" 2>/dev/null; done
if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    cp "$work/selected/"* "$expected/"
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/selected'" \
      "the river-exchange variant's tables equal the expected files"
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" \
      "outputs with $hi threads equal those with $lo byte for byte"

for r in start:1 end:$days; do
    d="$work/balance_${r%%:*}"
    "$src/scripts/make-example-run" "$d" "${r##*:}" >/dev/null
    python3 "$src/examples/basin_balance.py" --balance-control "$d/example_river.ctl" >/dev/null
    (cd "$d" && OMP_NUM_THREADS=4 "$prog" example_river.ctl -diagfile:diag.xml >console.txt 2>&1) ||
        { echo "FAILED: the balance run to day ${r##*:}"; tail -5 "$d/console.txt"; fail=1; }
done
# the soil takes at most what the river held in the step before: where the reach has receded since,
# it gives what entered it and owes the rest, never a discharge below 0
check "awk '\$1 ~ /^[0-9]+\$/ { for (i = 5; i <= NF; i++) if (\$i < -1e-9) bad = 1 } END { exit bad }' \
       '$work/t$lo/output/qrouted.zon'" "no routed discharge below -1e-9 mm"
check "python3 '$src/examples/basin_balance.py' '$work/balance_start' '$work/balance_end' --control example_river.ctl \
       --limit 0.5 --routing-limit 0.1" "the river-exchange variant closes its balance, land and channels"
exit $fail
