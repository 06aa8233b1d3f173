#!/usr/bin/env bash
# tevalvco64 on the example basin, shortened to a few days: its soil, infiltration and routing
# tables equal the expected files, with 1 and 4 threads byte for byte; the command line of the
# program; and a run split through the state file continues from its soil and snow blocks.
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
for option in -mode:routing -dumpmode; do
    "$prog" "$option" -diagfile:mode.xml >mode.txt 2>&1; rc=$?
    check "[ $rc -ne 0 ] && grep -q -- '$option' mode.txt && grep -q 'caught at top level!' mode.txt" \
          "$option is a control file here (exit $rc)"
done

# ---- a run split through the state file ---------------------------------------------------------
# the first two days write the state file; the third day, started with read control 2, reads the soil
# and snow blocks back (a block that does not match the control file would end it with 71)
split="$work/split"
"$src/scripts/make-example-run" "$split" "$days" >/dev/null
sed -e 's/^endday = 3$/endday = 2/' "$split/example-topmodel.ctl" >"$split/first.ctl"
run_basin "$split" "$lo" "$days" first.ctl; rc=$?
check "[ $rc -eq 0 ]" "first part of the split run exits with 0 (got $rc)"
cp "$split/output/storage.ftz" "$split/grids/storage.ftz"
# (the land-use map of January is the one read at the start: its dated copy is read on the 1st only)
sed -e 's/^startday = 1$/startday = 3/' -e 's/ periodicity = 1 M 1//' \
    -e 's/^0       read control parameter for storage grids/2       read control parameter for storage grids/' \
    "$split/example-topmodel.ctl" >"$split/second.ctl"
check "grep -q '^2       read control parameter' '$split/second.ctl' && grep -q '^startday = 3' '$split/second.ctl'" \
      "the second part's control file"
run_basin "$split" "$lo" "$days" second.ctl; rc=$?
check "[ $rc -eq 0 ]" "second part of the split run exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$split/console.txt"
check "! grep -q 'cold start' '$split/console.txt'" "the snow block is read back"
check "[ \$(grep -c \$'^2020\t 1\t 3' '$split/output/qg.zon') -eq 24 ]" "the second part runs the third day"
# a block of another basin: the soil model refuses it
sed -i 's/^3 (number of subasins)$/4 (number of subasins)/' "$split/grids/storage.ftz"
run_basin "$split" "$lo" "$days" second.ctl; rc=$?
check "[ $rc -eq 71 ] && grep -q 'error in storage file content reading' '$split/console.txt'" \
      "a soil block that does not match ends the run with 71 (got $rc)"

exit $fail
