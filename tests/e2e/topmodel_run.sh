#!/usr/bin/env bash
# tevalvco64 on the example basin, shortened to a few days: its soil, infiltration and routing
# tables equal the expected files, with 1 and 4 threads byte for byte; the command line of the
# program; a run split through the state file, which continues from its routing, soil and snow
# blocks and its state grids; and the basin's water balance over two days of melting glaciers.
# UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   topmodel_run.sh <tevalvco64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected_topmodel"
tolerances="$src/tests/e2e/tolerances.txt"
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

run_basin() {  # dir threads days [control file]
    local dir=$1 threads=$2 n=$3 ctl=${4:-example-topmodel.ctl}
    [ -f "$dir/$ctl" ] || "$src/scripts/make-example-run" "$dir" "$n" >/dev/null
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" "$ctl" -diagfile:diag.xml >console.txt 2>&1)
}

for threads in $counts; do
    run_basin "$work/t$threads" "$threads" "$days"; rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc; see console below)"
    [ $rc -eq 0 ] || tail -20 "$work/t$threads/console.txt"
    check "xmllint --noout '$work/t$threads/diag.xml'" "diagnostics file well-formed ($threads threads)"
    check "! grep -q 'level=\"0\"' '$work/t$threads/diag.xml'" "a successful run has no FATAL line ($threads threads)"
    check "grep -q 'exitcode 0' '$work/t$threads/console.txt'" "exit code entry ($threads threads)"
done

# the soil model's nine tables, the infiltration excess, the routed discharge, the state file and the
# soil state grids at the end
files="qd.zon qi.zon qb.zon qbb.zon qg.zon sb.zon suz.zon sif.zon sd.zon infex.zon qrouted.zon storage.ftz
       sd.asc suz.asc sif.asc sbia.asc nfkia.asc ssp.asc soil_storage.asc"
if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    for f in $files; do cp "$work/t$lo/output/$f" "$expected/"; done
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/t$lo/output'" \
      "outputs equal the expected files"
check "diff -r '$work/t$lo/output' '$work/t$hi/output' >/dev/null" \
      "outputs with $hi threads equal those with $lo thread byte for byte"
check "[ \"\$(grep -o '^\[[a-z_]*\]' '$work/t$lo/output/storage.ftz' | tr '\n' ' ')\" = '[routing_model] [soil_model] [snow_model] ' ]" \
      "the state file holds the routing block, the soil block, then the snow block"

# ---- the command line --------------------------------------------------------------------------
cd "$work"
"$prog" >none.txt 2>&1; rc=$?
check "[ $rc -eq 2 ]" "no argument: exit 2 (got $rc)"
check "grep -q '^usage: tevalvc\[o\]<32|64> <1st cntrl-file>' none.txt" "no argument: the usage"
check "grep -q 'Execption 2 caught at top level!' none.txt" "no argument: the top-level entry"
"$prog" -diagfile:opt.xml -diaglevel:info >options.txt 2>&1; rc=$?
check "[ $rc -eq 0 ] && grep -q 'exitcode 0' options.txt" "options alone: exit 0 and its entry (got $rc)"
check "! grep -q 'usage' options.txt" "options alone: no usage"
check "xmllint --noout opt.xml && ! grep -q 'level=\"4\"' opt.xml" "-diaglevel:info keeps DEBUG entries out of the file"
check "grep -q 'level=\"3\"' opt.xml" "-diaglevel:info: INFO entries in the file"
"$prog" -diagfile:first.xml -diagfile:second.xml >twofiles.txt 2>&1; rc=$?
check "[ $rc -ne 0 ] && [ -f second.xml ] && [ ! -f first.xml ]" "two -diagfile: the last names the file"
check "grep -q 'error opening -diagfile:first.xml\|-diagfile:first.xml' twofiles.txt" \
      "two -diagfile: the first is taken as a control file"
# the Richards programs' options, and any other, are options this program does not take: code 28
# naming the option before any control file runs
for option in -mode:routing -dumpmode -dumpmode:5 -diaglevl:info; do
    "$prog" example-topmodel.ctl "$option" -diagfile:mode.xml >mode.txt 2>&1; rc=$?
    check "[ $rc -eq 28 ] && grep -qF 'unknown option $option: the options of this program are -diagfile:' mode.txt" \
          "$option is an unknown option, code 28 (exit $rc)"
    check "! grep -q 'error opening' mode.txt && xmllint --noout mode.xml && grep -q 'Execption 28 caught at top level!' mode.xml" \
          "$option: no control file is opened; the failure in the diagnostics file"
done
# asking for the usage: exit 2 as without arguments, no diagnostics file
for ask in --help -h; do
    rm -f Teval_Diag.xml asked.xml
    "$prog" "$ask" -diagfile:asked.xml >help.txt 2>&1; rc=$?
    check "[ $rc -eq 2 ] && grep -q '^usage: tevalvc\[o\]<32|64> <1st cntrl-file>' help.txt" "$ask: the usage and exit 2 (got $rc)"
    check "[ ! -f asked.xml ] && [ ! -f Teval_Diag.xml ]" "$ask leaves no diagnostics file"
    check "! grep -q -- '-mode:routing\|-dumpmode' help.txt" "$ask: the usage lists no option this program does not take"
done

# ---- a run split through the state file ---------------------------------------------------------
# four days run at once and split at 3 January 08:00 (the day after the glaciers' evaluation day);
# the first part writes every state at its end, the second reads all of it back with the soil's read
# control 1: the soil's state grids, and the routing, soil and snow blocks of the state file. The
# soil block does not hold the delayed baseflow: the second part starts it from its QBBini, which a
# continuing run sets to the first part's last delayed baseflow (its table, five decimals).
split_day=3
split_hour=8
for part in cont first second; do
    "$src/scripts/make-example-run" "$work/$part" 4 >/dev/null
    python3 "$src/tests/e2e/topmodel_split.py" "$work/$part/example-topmodel.ctl" \
        "$([ $part = second ] && echo second || echo all)" $split_day $split_hour
done
sed -i -e "s|^endday = .*|endday = $split_day|" -e "s|^endhour = .*|endhour = $((split_hour - 1))|" \
    "$work/first/example-topmodel.ctl"
for part in cont first; do
    run_basin "$work/$part" "$lo" 4; rc=$?
    check "[ $rc -eq 0 ]" "$part run of the split exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$work/$part/console.txt"
done
second="$work/second"
cp -r "$work/first/output/." "$second/grids/"
qbb=$(awk -F'\t' 'END { print $5 "\t" $6 "\t" $7 }' "$work/first/output/qbb.zon")
sed -i "s|^[0-9. ]*QBBini|$qbb    QBBini|" "$second/example-topmodel.ctl"
check "grep -q '^1       read control parameter' '$second/example-topmodel.ctl' && grep -q \"^$qbb    QBBini\" '$second/example-topmodel.ctl'" \
      "the second part's control file"
cp "$second/grids/storage.ftz" "$work/storage.ftz"
run_basin "$second" "$lo" 4; rc=$?
check "[ $rc -eq 0 ]" "second part of the split run exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$second/console.txt"
for f in sd suz sif sbia nfkia ssp; do
    check "grep -q 'reading ./grids/$f.asc for soil_model' '$second/console.txt'" "the second part reads the soil's $f grid"
done
check "! grep -q 'cold start' '$second/console.txt'" "the snow block is read back"
check "! grep -q 'routing the initialization discharges' '$second/console.txt'" \
      "the second part's channels take their water from the routing block, not from initial routing"
# byte for byte from the split on: snow, glaciers, interception, evapotranspiration, the soil's direct
# runoff, root-zone, drainage and interflow storages and infiltration excess, and the soil and snow
# blocks of the state file; what follows the mean deficit and the delayed baseflow, which the soil
# block does not carry, within the restart tolerances (the routed discharge routes the total runoff)
inexact="qb.,qbb.,qg.,qi.,qrouted.,sd.,ssp.,peakflow."
check "python3 '$src/tests/e2e/compare_restart.py' '$work/cont' '$work/first' '$second' $split_day $split_hour '$inexact' --no-start-log --routed-inexact" \
      "the second part equals the continuous run from the split on"
# (the head of each table and its lines from the split on; the period's summary below them starts at
# the split)
mkdir -p "$work/cmp_cont" "$work/cmp_second"
for f in qb qbb qg qi qrouted sd; do
    for part in cont second; do
        awk -F'\t' -v d=$split_day -v h=$split_hour \
            '$1 ~ /^[0-9][0-9][0-9][0-9]$/ { dated = 1; if ($3 + 0 > d || ($3 + 0 == d && $4 + 0 >= h)) print; next }
             !dated' \
            "$work/$part/output/$f.zon" >"$work/cmp_$part/restart_$f.zon"
    done
done
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$work/cmp_cont' '$work/cmp_second'" \
      "the soil's tables and the routed discharge of the second part within the restart tolerances"
# the state file ends with the date of the first part's last step and the time step: the second part
# continues it without a word, one started 6 hours early runs with one WARNING naming both dates
check "[ \"\$(tail -1 '$work/storage.ftz')\" = '2020 1 3 7 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)' ]" \
      "the first part's state file ends with its date line"
check "! grep -q 'holds the state after the step' '$second/diag.xml'" "the second part continues the state without a WARNING"
sed "s/^starthour = .*/starthour = 2/" "$second/example-topmodel.ctl" >"$second/early.ctl"
run_basin "$second" "$lo" 4 early.ctl; rc=$?
check "[ $rc -eq 0 ] && [ \"\$(grep -c 'holds the state after the step of 3.1.2020 07:00, but this run starts at 3.1.2020 02:00, not at the step after it, 3.1.2020 08:00' '$second/diag.xml')\" = 1 ]" \
      "a second part 6 hours early runs (got $rc), with one WARNING naming the state's date and its start"
# every block is read: one that does not match this basin ends the run with 71
for block in routing soil snow; do
    case $block in
        routing) edit='2s/^3 (routing subbasin/4 (routing subbasin/'; message='error reading subbasin code in file' ;;
        soil) edit='/^\[soil_model\]/,/^$/s/^3 (number of subasins)$/4 (number of subasins)/'
              message='error in storage file content reading number of subbasins' ;;
        snow) edit='/^\[snow_model\]/,/^$/s/^3 (number of subasins)$/4 (number of subasins)/'
              message='(snow model) error in storage file content reading number of subbasins' ;;
    esac
    sed -e "$edit" "$work/storage.ftz" >"$second/grids/storage.ftz"
    check "! cmp -s '$work/storage.ftz' '$second/grids/storage.ftz'" "the $block block is changed"
    run_basin "$second" "$lo" 4; rc=$?
    check "[ $rc -eq 71 ] && grep -qF '$message' '$second/console.txt'" \
          "a $block block of another basin ends the run with 71 (got $rc)"
done

# ---- the basin's water balance with melting glaciers ---------------------------------------------
# two dry days of June (2 and 3 June, started on 1 June without snow) on which the glaciers' ice melts:
# precipitation, evapotranspiration and runoff against the change of every store (the glaciers, their
# storages and the TOPMODEL soil's stores and queues), within the rounding of the tables. The root
# depths are held constant: the root zone's capacity then does not follow the season.
for part in june1 june3; do
    dir="$work/$part"
    "$src/scripts/make-example-run" "$dir" 155 >/dev/null
    python3 - "$dir/example-topmodel.ctl" "$src/examples" "${part#june}" <<'EOF' || fail=1
import re, sys
sys.path.insert(0, sys.argv[2])
import basin_balance as bb
path = sys.argv[1]
text = bb.double_grids(bb.balance_control(open(path).read()))
text = re.sub(r"(?m)^startmonth = .*", "startmonth = 6", text)
text = re.sub(r"(?m)^endday = .*", "endday = " + sys.argv[3], text)
text = re.sub(r"RootDepth = ([0-9.]+)((?: [0-9.]+)+);",
              lambda m: "RootDepth = " + " ".join([m.group(1)] * (1 + m.group(2).count(" "))) + ";", text)
open(path, "w").write(text)
EOF
    run_basin "$dir" "$lo" 155; rc=$?
    check "[ $rc -eq 0 ] && ! grep -q 'WARNING' '$dir/diag.xml'" "the June run to day ${part#june} exits with 0 without a WARNING (got $rc)"
done
check "python3 '$src/examples/basin_balance.py' '$work/june1' '$work/june3' --control example-topmodel.ctl --digits" \
      "the basin's water balance of 2 and 3 June closes"

exit $fail
