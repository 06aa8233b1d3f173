#!/usr/bin/env bash
# The example as shipped into its snow melt, 1 January to the end of day MELT_DAYS (90: 30 March),
# whose floods fill the lakes to their shores: the basin balance of examples/basin_balance.py within
# 0.5 % of P for the basin and every subbasin; no lake above its spill level, none WARNED above its top,
# every lake's balance error within 1 % of its inflow, and the runoff of no subbasin above what it
# received and released (tests/e2e/check_melt.py). Two runs, to the end of day 1 and to the end of the
# period, with the outputs the balance reads (balance_control()) and every grid as double values.
#   melt_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=${MELT_DAYS:-90}
threads=${MELT_THREADS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

run() {  # dir days
    "$src/scripts/make-example-run" "$1" "$2" >/dev/null
    python3 - "$1/example.ctl" "$src/examples" <<'PY' || return 1
import sys
sys.path.insert(0, sys.argv[2])
import basin_balance as bb
text = bb.double_grids(bb.balance_control(open(sys.argv[1]).read()))
open(sys.argv[1], "w").write(text)
PY
    (cd "$1" && OMP_NUM_THREADS=$threads "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

run "$work/start" 1 & first=$!
run "$work/end" "$days"; rc=$?
wait $first || rc=1
if [ $rc -ne 0 ]; then
    echo "FAILED: the runs of the example (see their consoles)"
    tail -5 "$work/start/console.txt" "$work/end/console.txt" 2>/dev/null
    exit 1
fi
if grep -q 'level="0"' "$work/end/diag.xml"; then echo "FAILED: a FATAL entry in a successful run"; fail=1; fi
if grep -q "WARNING: lake" "$work/end/diag.xml"; then
    echo "FAILED: a lake stood above its top"; grep -o "WARNING: lake[^<]*" "$work/end/diag.xml" | head -5; fail=1
fi
python3 "$src/examples/basin_balance.py" "$work/start" "$work/end" --limit 0.5 || fail=1
python3 "$src/tests/e2e/check_melt.py" "$work/start" "$work/end" "$src/examples" || fail=1
exit $fail
