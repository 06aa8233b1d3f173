#!/usr/bin/env bash
# The surface-routing variants of the example basin (example_surfrout.ctl, method 6, and
# example_surfrout_method1.ctl, the explicit method 1): their five tables and two stacks equal the
# expected files, and all their outputs are byte for byte the same with 1 and with 4 threads.
# UPDATE_EXPECTED=1 rewrites the expected files from the one-thread runs.
#   surfrout_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
tolerances="$src/tests/e2e/tolerances.txt"
files="qdsr.zon qisr.zon qbsr.zon qgsr.zon surface_storage.zon surfrout_velocity.stk surfrout_fluxes.stk"
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

for variant in example_surfrout example_surfrout_method1; do
expected="$src/tests/e2e/expected_surfrout"
[ $variant = example_surfrout ] || expected="$src/tests/e2e/expected_surfrout_method1"
for threads in $counts; do
    d="$work/$variant/t$threads"
    "$src/scripts/make-example-run" "$d" "$days" >/dev/null
    (cd "$d" && OMP_NUM_THREADS=$threads "$prog" $variant.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
    check "[ $rc -eq 0 ]" "run with $threads threads exits with 0 (got $rc; see console below)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag.xml'" "a successful run has no FATAL line ($threads threads)"
    for f in $files; do check "[ -s '$d/output/$f' ]" "$f written ($threads threads)"; done
    # the soil hands its runoff to surface routing: its own storages are bypassed
    check "grep -q '^\[SurfaceRoutingModel\]' '$d/output/storage.ftz_0'" "the state file holds the surface-routing block"
    check "grep -q \$'^TG\t   1\t(' '$d/modell_0.log'" "the flow-time shares of surface routing in modell_0.log"
done

mkdir -p "$work/$variant/selected"
for f in $files; do cp "$work/$variant/t$lo/output/$f" "$work/$variant/selected/" 2>/dev/null; done
if [ "${UPDATE_EXPECTED:-0}" = 1 ] && [ $fail -eq 0 ]; then
    rm -rf "$expected"
    mkdir -p "$expected"
    cp "$work/$variant/selected/"* "$expected/"
    echo "expected files rewritten: $(ls "$expected" | wc -l) files"
fi
check "python3 '$src/tests/e2e/compare_outputs.py' '$tolerances' '$expected' '$work/$variant/selected'" \
      "$variant: the surface-routing tables and stacks equal the expected files"
check "diff -r '$work/$variant/t$lo/output' '$work/$variant/t$hi/output' >/dev/null" \
      "$variant: outputs with $hi threads equal those with $lo byte for byte"
done
exit $fail
