#!/usr/bin/env bash
# The distributed program coupled to the stand-in partner (tests/e2e/coupling_partner.py) with 1, 2
# and 3 processes over two days, exchanging every step and every day: the partner's checks hold, and
# the outputs, the exchanged files and the renamed read grids equal those of the shared-memory program
# byte for byte.
#   coupling_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
# Without the shared-memory program the one-process run is the reference.
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
partner="$src/tests/e2e/coupling_partner.py"

for mode in D I; do
    ref="$work/ref$mode"
    if [ "$shared" != "-" ]; then
        "$src/scripts/make-example-run" "$ref" 2 >/dev/null
        OMP_NUM_THREADS=2 python3 "$partner" "$ref" "$mode" "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml
        check "[ $? -eq 0 ]" "period $mode: the shared-memory program passes the partner's checks"
    fi
    for np in 1 2 3; do
        d="$work/$mode$np"
        "$src/scripts/make-example-run" "$d" 2 >/dev/null
        OMP_NUM_THREADS=1 python3 "$partner" "$d" "$mode" "$mpirun" "$@" -np $np "$prog" example.ctl -diagfile:diag.xml
        check "[ $? -eq 0 ]" "period $mode, $np processes: the partner's checks hold"
        check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "period $mode, $np processes: no FATAL line"
        # every process writes its own state file; process 0's holds the glacier storages
        rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
    # the lower-boundary temperature of soil heat transfer is written per process (its own rows)
    rm -f "$d"/output/T_Lower_Boundary_Condition_* "$work"/ref*/output/T_Lower_Boundary_Condition_*
        [ "$shared" = "-" ] && [ $np -eq 1 ] && cp -r "$d" "$ref"
        for part in output exchanges; do
            check "diff -r '$ref/$part' '$d/$part' >/dev/null" "period $mode, $np processes: $part equal the reference"
        done
        check "diff <(ls '$ref/grids') <(ls '$d/grids')" "period $mode, $np processes: the same renamed read grids"
    done
done
exit $fail
