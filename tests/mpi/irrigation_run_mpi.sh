#!/usr/bin/env bash
# The distributed program on the example basin irrigated from groundwater on 2 January (each process
# pumps the water out of its own columns), with 1 and 2 processes: its outputs are those of the
# shared-memory program byte for byte (but for the grids each process writes of its own rows). Without
# the shared-memory program the one-process run is the reference.
#   irrigation_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
[ "$shared" = "-" ] || shared=$(readlink -f "$shared")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
basin() {  # dir
    "$src/scripts/make-example-run" "$1" 2 >/dev/null && python3 "$src/tests/e2e/irrigated_example.py" "$1/example.ctl" 1
}

if [ "$shared" != "-" ]; then
    basin "$work/ref"
    (cd "$work/ref" && OMP_NUM_THREADS=2 "$shared" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs the irrigated basin"
fi
for np in 1 2; do
    d="$work/np$np"
    basin "$d"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    check "awk -F'\t' 'NR > 3 { s += \$NF } END { exit !(s > 20) }' '$d/output/irr_gw.sta'" \
          "$np processes: water taken from groundwater"
    [ $np -eq 1 ] && [ "$shared" = "-" ] && cp -r "$d" "$work/ref"
    # each process writes its own regions, state file and lower-boundary temperatures (its rows)
    rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
    check "diff -r -x 'T_Lower_Boundary_Condition_*' '$work/ref/output' '$d/output' >/dev/null" \
          "$np processes: outputs byte-identical to the reference"
done
exit $fail
