#!/usr/bin/env bash
# The distributed program on the example basin with silting-up on (example_siltingup.ctl), with 1 and
# 2 processes: its outputs are those of the shared-memory program byte for byte, the grids of the
# lower-boundary temperature, which every process writes for its own rows, merged. Without the
# shared-memory program the one-process run is the reference, checked against the expected files.
#   siltingup_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

if [ "$shared" != "-" ]; then
    "$src/scripts/make-example-run" "$work/ref" 3 >/dev/null
    (cd "$work/ref" && OMP_NUM_THREADS=2 "$(readlink -f "$shared")" example_siltingup.ctl -diagfile:diag.xml \
        >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs the silting-up basin"
fi

for np in 1 2; do
    d="$work/np$np"
    "$src/scripts/make-example-run" "$d" 3 >/dev/null
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example_siltingup.ctl -diagfile:diag.xml \
        >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    if [ $np -eq 1 ]; then
        check "python3 '$src/tests/e2e/compare_outputs.py' '$src/tests/e2e/tolerances.txt' \
                '$src/tests/e2e/expected_siltingup' '$d/output' >/dev/null" "one process: outputs equal the expected files"
        [ "$shared" = "-" ] && cp -r "$d" "$work/ref"
    else
        rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
        check "python3 '$src/tests/mpi/lower_boundary_merged.py' '$work/ref/output/T_Lower_Boundary_Condition_000' \
                '$d'/output/T_Lower_Boundary_Condition_*" \
              "$np processes: the lower-boundary grids of the processes make the reference's"
        rm -f "$d"/output/T_Lower_Boundary_Condition_*
        cp "$work/ref/output/T_Lower_Boundary_Condition_000" "$d/output/"
    fi
    check "diff -r '$work/ref/output' '$d/output' >/dev/null" "$np processes: outputs byte-identical to the reference"
    diff -rq "$work/ref/output" "$d/output" | head -5
done
exit $fail
