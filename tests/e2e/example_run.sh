#!/usr/bin/env bash
# The example basin, shortened to a few days, run end to end: its outputs equal the expected files
# within the tolerance table, with 1 and with 4 threads byte for byte, a run whose data end before its
# end date writes the same outputs, and a run over two control files runs both. UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   example_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected"
expected_routing="$src/tests/e2e/expected_routing_only"
tolerances="$src/tests/e2e/tolerances.txt"
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the channel routing writes its water-level/discharge tables and the lakes their level-volume tables
# into the working directory: they join the outputs compared
collect_tables() { cp "$1"/wq_ta* "$1"/W_V_Table_* "$1/output/" 2>/dev/null; return 0; }

run_basin() {  # dir threads [extra control files...]
    local dir=$1 threads=$2 rc
    shift 2
    "$src/scripts/make-example-run" "$dir" "$days" >/dev/null
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example.ctl "$@" -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    collect_tables "$dir"
    return $rc
}

# routing only: the channel routing alone on the runoff table of a run, in a copy of its basin that
# keeps only that table of the outputs
run_routing_only() {  # run dir threads
    local dir=$2 rc
    cp -r "$1" "$dir"
    find "$dir/output" -type f ! -name qg.zon -delete
    rm -f "$dir"/wq_ta* "$dir/diag.xml"
    (cd "$dir" && OMP_NUM_THREADS=$3 "$prog" example.ctl -mode:routing -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    collect_tables "$dir"
    return $rc
}

for threads in $counts; do
    run_basin "$work/t$threads" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc; see console below)"
    [ $rc -eq 0 ] || tail -20 "$work/t$threads/console.txt"
    check "xmllint --noout '$work/t$threads/diag.xml'" "diagnostics file well-formed ($threads threads)"
    check "! grep -q 'level=\"0\"' '$work/t$threads/diag.xml'" "a successful run has no FATAL line ($threads threads)"
    check "grep -q 'exitcode 0' '$work/t$threads/console.txt'" "exit code entry ($threads threads)"
    run_routing_only "$work/t$threads" "$work/r$threads" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "routing-only run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$work/r$threads/console.txt"
    check "! grep -q 'level=\"0\"' '$work/r$threads/diag.xml'" "a routing-only run has no FATAL line ($threads threads)"
done

if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected" "$expected_routing"
    mkdir -p "$expected" "$expected_routing"
    cp -r "$work/t$lo/output/." "$expected/"
    for f in qrouted.zon chlrouti.sta trirouti.sta deurouti.sta wq_table.001 wq_table.002 wq_tabZL.001 wq_tabZL.002 wq_tabZL.003 \
             lake_1.txt lake_2.txt abstraction_3.txt abstraction_4.txt; do
        cp "$work/r$lo/output/$f" "$expected_routing/"
    done
    echo "expected files rewritten: $(ls "$expected" | wc -l) files, routing only: $(ls "$expected_routing" | wc -l)"
fi

# the routing-only run: its tables as expected, the same for every thread count, one step per row of
# the runoff table, and the day in its progress lines
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected_routing' '$work/r$lo/output'" \
      "routing-only outputs equal the expected files"
check "diff -r '$work/r$lo/output' '$work/r$hi/output' >/dev/null" \
      "routing-only outputs with 4 threads equal those with 1 thread byte for byte"
check "[ \$(grep -c \$'^2020\t' '$work/r$lo/output/qrouted.zon') -eq \$(grep -c \$'^2020\t' '$work/t$lo/output/qg.zon') ]" \
      "the routing-only run routes every row of the runoff table"
check "grep -q 'routing only for day 2020-01-03' '$work/r$lo/console.txt'" "the routing-only progress names the day"
check "! grep -q 'special output' '$work/r$lo/diag.xml' && ! ls '$work/r$lo/output' | grep -q -e stations_forcing -e outlet_radiation" \
      "the routing-only run leaves out the point output of the grids it does not compute, without a WARNING"
check "[ \$(grep -c 'level=\"3\" description= \"routing-only mode: the point output of grids this mode does not compute is left out: precipitation, temperature, air_humidity, wind_speed (./output/stations_forcing.txt, not written); global_radiation (./output/outlet_radiation.txt, not written)' '$work/r$lo/diag.xml') -eq 1 ]" \
      "one INFO names the point output left out by the routing-only run"
check "[ \$(grep -c '^LIN. R-SQUARE' '$work/t$lo/output/qrouted.zon') -eq 1 ] && [ \$(grep -c '^COEFF.VAR.LOG' '$work/t$lo/output/qrouted.zon') -eq 1 ]" \
      "the routed-discharge table ends with the four fit blocks"

check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/t$lo/output'" \
      "outputs equal the expected files"
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" "outputs with 4 threads equal those with 1 thread byte for byte"
# the soil water at model start in the solver log: three lines, the same for every thread count
check "[ \$(grep -c 'mean soil water content .*at model-start' '$work/t$lo/modell_0.log') -eq 3 ]" \
      "three start-of-run means in modell_0.log"
check "grep -q '^soil water content (for control point r=40 c=50) at model-start: ' '$work/t$lo/modell_0.log'" \
      "the control point's soil water at model start in modell_0.log"
check "diff <(grep 'model-start' '$work/t$lo/modell_0.log') <(grep 'model-start' '$work/t$hi/modell_0.log') >/dev/null" \
      "start-of-run lines with 4 threads equal those with 1 thread"
# the flow-time distribution of the three subbasins in the solver log, the same for every thread count
check "[ \$(grep -c \$'^TG\t' '$work/t$lo/modell_0.log') -eq 3 ] && grep -q '^flow time distribution:' '$work/t$lo/modell_0.log'" \
      "the flow-time distribution of three subbasins in modell_0.log"
check "diff <(grep -A3 'flow time distribution' '$work/t$lo/modell_0.log') <(grep -A3 'flow time distribution' '$work/t$hi/modell_0.log') >/dev/null" \
      "flow-time distribution with 4 threads equal to that with 1 thread"
check "awk '/partly or completely glacierized cells at model-start:/ { found = 1; if (\$(NF - 1) + 0 <= 0) bad = 1 } END { exit !(found && !bad) }' '$work/t$lo/modell_0.log'" \
      "the example's static glacier gives a glacierized mean above 0"
check "python3 '$src/tests/e2e/check_point_output.py' '$work/t$lo/output' $((days * 24))" \
      "point output equals the cells of the result grids"
check "python3 '$src/tests/e2e/check_interception_balance.py' '$work/t$lo/output'" \
      "the interception balance closes in every cell"
# the channel routing's set-up: its counts, one entry each, and a table per channel
for line in "number inbetween areas (routings)    : 2" "number tributaries  total      (OL)  : 2" \
            " - flowing into another at the end   : 2" " - flowing into another at the start : 0" \
            "so the total of routingchannels is   : 2" "number of inflows              (ZL)  : 3" \
            "number of abstractions         (AL)  : 3" "number reservoirs              (SP)  : 2"; do
    check "[ \$(grep -cxF -- '$line' '$work/t$lo/console.txt') -eq 1 ]" "the routing logs '$line' once"
done
for f in wq_table.001 wq_table.002 wq_tabZL.001 wq_tabZL.002 wq_tabZL.003 qrouted.zon; do
    check "[ -s '$work/t$lo/output/$f' ]" "the channel routing writes $f"
done
# the two lakes of the southern tributary: their tables and level-volume tables, and the tables of the
# abstractions that take water out of the basin; the water works' row without a value takes nothing
for f in lake_1.txt lake_2.txt W_V_Table_01.dat W_V_Table_02.dat abstraction_3.txt abstraction_4.txt; do
    check "[ -s '$work/t$lo/output/$f' ]" "the lakes and abstractions write $f"
done
check "grep -q \$'^2020\t 1\t 2\t12\t0\t' '$work/t$lo/output/abstraction_4.txt'" \
      "a missing value of the abstraction table abstracts nothing"
# the precipitation table counts what the sub-models take: the corrected grid, whose period sum is
# precipitation.sum (daily means of hourly steps, three decimals)
check "python3 - '$work/t$lo' <<'PY'
import sys
run = sys.argv[1]
def grid(path):
    lines = open(path).read().split(chr(10))
    nodata = float(lines[5].split()[1])
    return [[float(v) for v in line.split()] for line in lines[6:] if line.strip()], nodata
zones, zn = grid(run + '/grids/zones.asc')
sums, sn = grid(run + '/output/precipitation.sum')
cells = [sums[r][c] for r in range(len(zones)) for c in range(len(zones[0])) if zones[r][c] != zn]
table = sum(24 * float(line.split(chr(9))[-1]) for line in open(run + '/output/precipitation.zon')
            if line.split(chr(9))[0].strip().isdigit())
sys.exit(0 if abs(table - sum(cells) / len(cells)) < 0.05 else 1)
PY" "the precipitation table sums to the basin mean of precipitation.sum"

# the groundwater's balance grids of every step of a day: every cell but the fixed heads closes with
# the water its solver moved, and so does each layer (heads and storage coefficients of every step
# as double binary grids)
"$src/scripts/make-example-run" "$work/gw" 1 >/dev/null
sed -i -e 's|^3       Writegrid balances|2       Writegrid balances|' -e 's|^3       Writegrid (hydraulic heads)|2       Writegrid (hydraulic heads)|' \
    -e 's|^\(gw_s[12].asc .*\)writecode = 0|\1writecode = 2|' -e 's|^WriteAsciiGrids = .*|WriteAsciiGrids = 0|' \
    -e 's|^WriteDoubleGrids = .*|WriteDoubleGrids = 1|' "$work/gw/example.ctl"
(cd "$work/gw" && "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -eq 0 ]" "the run with the groundwater's balances of every step exits with 0 (got $rc)"
check "python3 '$src/tests/e2e/check_groundwater_balance.py' '$work/gw/output' '$work/gw/grids/gw_fix_h2.asc' 24" \
      "the groundwater balances close in every cell and layer at every step"

# inputs that end before the end date: the last day of data ends the run, every end-of-run output is
# written and equals that of the run whose end date is that day
"$src/scripts/make-example-run" "$work/short" "$days" >/dev/null
sed -i -e 's|^endday = .*|endday = 9|' "$work/short/example.ctl"
(cd "$work/short" && "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
collect_tables "$work/short"
check "[ $rc -eq 0 ]" "a run whose data end early exits with 0 (got $rc)"
check "[ \$(grep -c 'before the end date 9.1.2020 23:00: the run ends with this step' '$work/short/diag.xml') -eq 1 ]" \
      "one WARNING names the input, its last date and the end date"
check "grep -q 'end on 3.1.2020 23:00' '$work/short/diag.xml'" "the WARNING names the last date of the data"
check "! grep -q 'level=\"0\"' '$work/short/diag.xml'" "a run ended by its data has no FATAL line"
for f in precipitation.asc precipitation.sum temperature.mit temperature.min temperature.max wind_speed.max; do
    check "[ -s '$work/short/output/$f' ]" "end-of-run output $f written when the data end early"
done
check "diff -r '$work/t$lo/output' '$work/short/output' >/dev/null" "the outputs equal those of the run ending on the last day of data"

# a domain cell without elevation: the temperature regression, the land-use parameters, the radiation
# correction and the snow slides need it, so the set-up ends with 155 naming the count and the first cell
"$src/scripts/make-example-run" "$work/hole" 1 >/dev/null
python3 - "$work/hole/grids/dem.asc" <<'PY'
import sys
path = sys.argv[1]
lines = open(path).read().split('\n')
row = lines[6 + 39].split()
row[49] = '-9999'  # row 40, column 50: inside the basin
lines[6 + 39] = ' '.join(row)
open(path, 'w').write('\n'.join(lines))
PY
(cd "$work/hole" && "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -eq 155 ]" "a domain cell without elevation ends the set-up with 155 (got $rc)"
check "grep -q '1 cells of the domain have no elevation (nodata in the elevation model), the first at row 40, column 50; the elevation of every cell is needed by the land-use parameters (altitude correction), the interpolation of temperature by elevation (method 10), the radiation correction (slope, aspect and shading), the snow slides' '$work/hole/console.txt'" \
      "the FATAL entry names the count, the first cell and the parts that need the elevation"
check "! grep -q 'altitude correction resulted in a Julian day' '$work/hole/console.txt'" \
      "the run does not reach the altitude correction with a nodata elevation"

# two control files in one process: both run, one after the other, each with its own period and output;
# the second ends at 11 h, before its second day's lines are complete: one INFO names its tables
"$src/scripts/make-example-run" "$work/two" "$days" >/dev/null
sed -e 's|^\$set \$out = \$basin//output/|$set $out = $basin//output2/|' -e 's|^endday = .*|endday = 2|' \
    -e 's|^endhour = .*|endhour = 11|' \
    "$work/two/example.ctl" >"$work/two/second.ctl"
mkdir -p "$work/two/output2"
(cd "$work/two" && "$prog" example.ctl second.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
collect_tables "$work/two"
check "[ $rc -eq 0 ]" "two control files exit with 0 (got $rc)"
check "[ \$(grep -c 'end of initialization reached...' '$work/two/console.txt') -eq 2 ]" "both control files set up"
check "[ \$(grep -c 'reached end of simulation sucessfully' '$work/two/console.txt') -eq 2 ]" "both control files run"
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/two/output'" \
      "the first control file writes the expected results"
check "[ \"\$(head -n 4 '$expected/elevation.zon')\" = \"\$(cat '$work/two/output2/elevation.zon')\" ]" \
      "the second control file writes its first day"
unwritten="the last period of these tables is incomplete and is not written"
check "[ \$(grep -c '$unwritten' '$work/two/diag.xml') -eq 1 ]" "one INFO on the incomplete periods, of the second run only"
check "grep -q 'level=\"3\" description= \"$unwritten.*: 12 hours, the steps of 2.1.2020 00:00 to 2.1.2020 11:00, of .*/output2/etr.zon' '$work/two/diag.xml'" \
      "the INFO names the 12 hours and the daily tables of the second run"
check "xmllint --noout '$work/two/diag.xml'" "one well-formed diagnostics file for both"

exit $fail
