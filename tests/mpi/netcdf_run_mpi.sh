#!/usr/bin/env bash
# The example basin writing netCDF ("WriteNetcdfGrids = 1") with 1, 2 and 3 processes: process 0
# writes the gathered grids, and every netCDF file holds the values of the shared-memory program's
# file; all other outputs are byte-identical.
#   netcdf_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
days=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

make_basin() {
    "$src/scripts/make-example-run" "$1" "$days" >/dev/null
    sed -i "s|^WriteNetcdfGrids = .*|WriteNetcdfGrids = 1|" "$1/example.ctl"
}

make_basin "$work/ref"
(cd "$work/ref" && OMP_NUM_THREADS=2 "$shared" example.ctl -diagfile:diag.xml >console.txt 2>&1)
check "[ $? -eq 0 ]" "the shared-memory program writes netCDF"
ls "$work"/ref/output/*.nc >/dev/null 2>&1 || check false "the reference run writes netCDF files"

for np in 1 2 3; do
    d="$work/np$np"
    make_basin "$d"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    # every process writes its own state file; process 0's holds the glacier storages
    rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
    # the lower-boundary temperature is written by every process for its own rows (the ASCII run
    # checks that together they make the shared-memory grid)
    check "[ \$(ls '$d'/output/T_Lower_Boundary_Condition_*.nc | wc -l) -eq $np ]" \
          "$np processes: one lower-boundary temperature grid each"
    for f in "$work"/ref/output/*.nc; do
        n=$(basename "$f")
        case "$n" in T_Lower_Boundary_Condition_*) continue ;; esac
        check "[ -f '$d/output/$n' ] && [ \"\$(ncdump '$f' | tail -n +2)\" = \"\$(ncdump '$d/output/$n' | tail -n +2)\" ]" \
              "$np processes: $n holds the values of the shared-memory run"
    done
    check "diff -r -x '*.nc' '$work/ref/output' '$d/output' >/dev/null" "$np processes: other outputs byte-identical"
    diff -rq -x '*.nc' "$work/ref/output" "$d/output" | head -5
done
exit $fail
