#!/usr/bin/env bash
# The distributed program on the example basin with its data assimilation due inside the run
# (tests/e2e/dataassim_variant.py), with 1 and 3 processes: its outputs are those of the shared-memory
# program byte for byte, the grids of the lower-boundary temperature, which every process writes for
# its own rows, merged. Without the shared-memory program the one-process run is the reference,
# checked against the expected files.
#   dataassim_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

prepare() {  # dir
    "$src/scripts/make-example-run" "$1" 3 >/dev/null && python3 "$src/tests/e2e/dataassim_variant.py" "$1"
}
# the channel routing writes its water-level/discharge tables and the lakes their level-volume tables
# into the working directory (process 0)
collect_tables() { cp "$1"/wq_ta* "$1"/W_V_Table_* "$1/output/" 2>/dev/null; return 0; }

if [ "$shared" != "-" ]; then
    prepare "$work/ref"
    (cd "$work/ref" && OMP_NUM_THREADS=2 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs the basin"
    collect_tables "$work/ref"
fi

for np in 1 3; do
    d="$work/np$np"
    prepare "$d"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    collect_tables "$d"
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    if [ $np -eq 1 ]; then
        check "python3 '$src/tests/e2e/compare_outputs.py' '$src/tests/e2e/tolerances.txt' \
                '$src/tests/e2e/expected_dataassim' '$d/output' >/dev/null" "one process: outputs equal the expected files"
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
