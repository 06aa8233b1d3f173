#!/usr/bin/env bash
# The river-exchange variant of the example basin (example_river.ctl: river links whose cells lie on
# several processes are solved in the helper row of the process that owns the link) on 1 and 4
# processes gives the files of the shared-memory program byte for byte over two days (tables, grids,
# the state file of process 0); the lower-boundary temperature grids that every process writes of its
# own rows are left aside.
#   river_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
skip="-x MPIRegions_0* -x T_Lower_Boundary_Condition_*"

days=2
"$src/scripts/make-example-run" "$work/ref" $days >/dev/null
(cd "$work/ref" && OMP_NUM_THREADS=2 "$shared" example_river.ctl -diagfile:diag.xml >console.txt 2>&1)
check "[ $? -eq 0 ]" "the shared-memory program runs the river-exchange variant"

for np in 1 4; do
    d="$work/np$np"
    "$src/scripts/make-example-run" "$d" $days >/dev/null
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example_river.ctl -diagfile:diag.xml \
        >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    rm -f "$d"/output/storage.ftz_[1-9]*
    check "diff -r $skip '$work/ref/output' '$d/output' >/dev/null" "$np processes: outputs byte-identical to the reference"
    diff -rq $skip "$work/ref/output" "$d/output" | head -5
done
exit $fail
