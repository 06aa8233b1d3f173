#!/usr/bin/env bash
# The surface-routing variants of the example basin (method 6 and the explicit method 1) on one and on
# several processes (3 for method 6, 4 for method 1) give the files of the shared-memory program byte
# for byte (tables, stacks, grids, the state file of process 0) over two days; the lower-boundary
# temperature grids that every process writes of its own rows are left aside.
#   surfrout_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
skip="-x MPIRegions_0* -x T_Lower_Boundary_Condition_*"

days=2
for variant in example_surfrout example_surfrout_method1; do
several=3
[ $variant = example_surfrout_method1 ] && several=4
"$src/scripts/make-example-run" "$work/$variant/ref" $days >/dev/null
(cd "$work/$variant/ref" && OMP_NUM_THREADS=2 "$shared" $variant.ctl -diagfile:diag.xml >console.txt 2>&1)
check "[ $? -eq 0 ]" "the shared-memory program runs $variant"

for np in 1 $several; do
    d="$work/$variant/np$np"
    "$src/scripts/make-example-run" "$d" $days >/dev/null
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" $variant.ctl -diagfile:diag.xml \
        >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$variant, $np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$variant, $np processes: no FATAL line"
    rm -f "$d"/output/storage.ftz_[1-9]*
    check "diff -r $skip '$work/$variant/ref/output' '$d/output' >/dev/null" \
          "$variant, $np processes: outputs byte-identical to the reference"
    diff -rq $skip "$work/$variant/ref/output" "$d/output" | head -5
    check "diff <(grep -A3 'Flow time distribution' '$work/$variant/ref/modell_0.log') <(grep -A3 'Flow time distribution' '$d/modell_0.log') >/dev/null" \
          "$variant, $np processes: the flow-time shares of surface routing equal the reference's"
done
done
exit $fail
