#!/usr/bin/env bash
# The example basin with its data assimilation due inside a three-day run (tests/e2e/dataassim_variant.py):
# the snow storages, on and off glacier, the runoff, and lake 2's table, level-volume table and ponds
# equal the expected files, the replaced ones differ from a run without the section; the outputs with
# 1 and 4 threads are the same byte for byte; the water balance from the end of day 1 closes with the
# replaced snow as its assimilation term;
# the section switched off (method 0), without rules (rule count 0) and left out give the same outputs,
# and so does routing-only mode with and without it; the example with the section switched off writes
# the example's expected files, as does the example itself, whose list dates lie after its three days.
# UPDATE_EXPECTED=1 rewrites the expected files from the one-thread run.
#   dataassim_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
expected="$src/tests/e2e/expected_dataassim"
tolerances="$src/tests/e2e/tolerances.txt"
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
# the replaced storages at the end of the run (the last date is its last step), their tables and the
# runoff; the lake of the reservoir rule: its table, its level-volume table and the ponds
kept="snow_total.asc snow_solid.asc snow_liquid.asc glacier_snow_total.asc glacier_snow_solid.asc
      glacier_snow_liquid.asc snow_storage.zon snow_without_glaciers.zon glacier_mb.zon qg.zon
      lake_2.txt W_V_Table_02.dat pond.asc pond.zon"

run_basin() {  # dir threads [variant argument] [days]
    "$src/scripts/make-example-run" "$1" "${4:-$days}" >/dev/null
    python3 "$src/tests/e2e/dataassim_variant.py" "$1" ${3:-} || return 1
    (cd "$1" && OMP_NUM_THREADS=$2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    local rc=$?
    # the channel routing writes its water-level/discharge and level-volume tables into the working directory
    cp "$1"/wq_ta* "$1"/W_V_Table_* "$1/output/" 2>/dev/null
    return $rc
}

for threads in $counts; do
    dir="$work/t$threads"
    run_basin "$dir" "$threads"; rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$dir/console.txt"
    check "! grep -q 'level=\"0\"' '$dir/diag.xml'" "a successful run has no FATAL line ($threads threads)"
done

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

# the balance from the end of the first day: the replaced snow is its assimilation term
run_basin "$work/start" "$lo" "" 1; rc=$?
check "[ $rc -eq 0 ]" "the one-day run exits with 0 (got $rc)"
python3 "$src/examples/basin_balance.py" "$work/start" "$work/t$lo" --limit 0.5 --digits >"$work/balance.txt"
check "[ $? -eq 0 ]" "the water balance closes with the assimilation term"
check "grep -Eq '^assimilation +-?[0-9.]+ +-?[0-9.]+' '$work/balance.txt' && ! grep -Eq '^assimilation +0\.00000 +0\.00000' '$work/balance.txt'" \
      "the balance counts the replaced snow"
cat "$work/balance.txt"

# the same basin with the section switched off: the replaced storages are not there
run_basin "$work/off" "$lo" off; rc=$?
check "[ $rc -eq 0 ]" "run without data assimilation exits with 0 (got $rc)"
for f in snow_total.asc glacier_snow_total.asc snow_storage.zon qg.zon; do
    check "! cmp -s '$work/off/output/$f' '$work/t$lo/output/$f'" "$f differs from the run without data assimilation"
done
# without rules and without the section: the outputs of method 0 byte for byte
for how in no-rules no-section; do
    run_basin "$work/$how" "$lo" $how; rc=$?
    check "[ $rc -eq 0 ]" "run $how exits with 0 (got $rc)"
    check "diff -r '$work/off/output' '$work/$how/output' >/dev/null" "the outputs of the run $how equal those of method 0"
done
# routing-only mode on the runoff of the run with data assimilation: the same with and without the section
for how in with no-section; do
    dir="$work/routing-$how"
    cp -r "$work/t$lo" "$dir"
    [ $how = with ] || python3 "$src/tests/e2e/dataassim_variant.py" "$dir" no-section-only
    find "$dir/output" -type f ! -name qg.zon -delete
    (cd "$dir" && OMP_NUM_THREADS=$lo "$prog" example.ctl -mode:routing -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "routing-only run $how the section exits with 0 (got $rc)"
done
check "diff -r '$work/routing-with/output' '$work/routing-no-section/output' >/dev/null" \
      "routing-only mode writes the same with and without the section"
# the example itself with the section off equals the example's expected files: method 0 is no section
run_basin "$work/example-off" "$lo" only-off; rc=$?
check "[ $rc -eq 0 ]" "the example with data assimilation off exits with 0 (got $rc)"
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$src/tests/e2e/expected' '$work/example-off/output' >/dev/null" \
      "the example with data assimilation off writes the example's expected files"
exit $fail
