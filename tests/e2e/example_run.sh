#!/usr/bin/env bash
# The example basin, shortened to a few days, run end to end: its outputs equal the expected files
# within the tolerance table, with 1 and with 4 threads alike, and a run over two control files
# runs both. UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   example_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected"
tolerances="$src/tests/e2e/tolerances.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

run_basin() {  # dir threads [extra control files...]
    local dir=$1 threads=$2
    shift 2
    "$src/scripts/make-example-run" "$dir" "$days" >/dev/null
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example.ctl "$@" -diagfile:diag.xml >console.txt 2>&1)
}

for threads in 1 4; do
    run_basin "$work/t$threads" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc; see console below)"
    [ $rc -eq 0 ] || tail -20 "$work/t$threads/console.txt"
    check "xmllint --noout '$work/t$threads/diag.xml'" "diagnostics file well-formed ($threads threads)"
    check "! grep -q 'level=\"0\"' '$work/t$threads/diag.xml'" "a successful run has no FATAL line ($threads threads)"
    check "grep -q 'exitcode 0' '$work/t$threads/console.txt'" "exit code entry ($threads threads)"
done

if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    cp -r "$work/t1/output/." "$expected/"
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi

check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/t1/output'" \
      "outputs equal the expected files"
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$work/t1/output' '$work/t4/output'" \
      "outputs with 4 threads equal those with 1 thread"
check "[ \$(ls '$work/t1/output' | wc -l) -eq \$(ls '$work/t4/output' | wc -l) ]" "same files with 1 and 4 threads"
check "python3 '$src/tests/e2e/check_point_output.py' '$work/t1/output' $((days * 24))" \
      "point output equals the cells of the result grids"
for f in stations_forcing.txt outlet_radiation.txt; do
    check "cmp -s '$work/t1/output/$f' '$work/t4/output/$f'" "$f byte-identical with 1 and 4 threads"
done

# two control files in one process: both run, one after the other, each with its own period and output
"$src/scripts/make-example-run" "$work/two" "$days" >/dev/null
sed -e 's|^\$set \$out = \$basin//output/|$set $out = $basin//output2/|' -e 's|^endday = .*|endday = 2|' \
    "$work/two/example.ctl" >"$work/two/second.ctl"
mkdir -p "$work/two/output2"
(cd "$work/two" && "$prog" example.ctl second.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -eq 0 ]" "two control files exit with 0 (got $rc)"
check "[ \$(grep -c 'end of initialization reached...' '$work/two/console.txt') -eq 2 ]" "both control files set up"
check "[ \$(grep -c 'reached end of simulation sucessfully' '$work/two/console.txt') -eq 2 ]" "both control files run"
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/two/output'" \
      "the first control file writes the expected results"
check "[ \"\$(head -n 5 '$expected/elevation.zon')\" = \"\$(cat '$work/two/output2/elevation.zon')\" ]" \
      "the second control file writes its two days"
check "xmllint --noout '$work/two/diag.xml'" "one well-formed diagnostics file for both"

exit $fail
