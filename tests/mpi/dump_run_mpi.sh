#!/usr/bin/env bash
# Dump mode under mpirun: the dump basins of the end-to-end tests (cells with a bottom layer above
# saturation; with heat transfer and layered snow also a snow level above saturation) run by the
# distributed program with 1 to 4 processes write the dump files of the shared-memory program byte for
# byte, each named by the process that holds its cell.
#   dump_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the shared-memory reference: the end-to-end dump test, its directories kept
WORK="$work" KEEP=1 bash "$src/tests/e2e/dump_run.sh" "$shared" "$src" >"$work/e2e.txt" 2>&1
check "[ $? -eq 0 ]" "the shared-memory dump run passes"
for basin in soil snow; do
    ref="$work/$basin/dump1"
    nref=$(ls "$ref"/*.dmp 2>/dev/null | wc -l)
    check "[ $nref -gt 0 ]" "the shared-memory program writes dumps ($basin)"

    for np in 1 2 3 4; do
        d="$work/$basin/mpi$np"
        mkdir -p "$d"
        cp -r "$ref/example.ctl" "$ref/grids" "$d/"
        for f in "$ref"/*; do  # the basin's inputs beside the control file
            case "$(basename "$f")" in *.dmp | *.dmp_asc | output | grids | console.txt | diag*.xml | modell_*.log) ;; *) cp -r "$f" "$d/" ;; esac
        done
        mkdir -p "$d/output"
        (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -dumpmode -diagfile:diag.xml \
            >console.txt 2>&1)
        rc=$?
        check "[ $rc -eq 0 ]" "$np processes exit with 0 ($basin, got $rc)"
        [ $rc -eq 0 ] || tail -20 "$d/console.txt"
        n=$(ls "$d"/*.dmp 2>/dev/null | wc -l)
        check "[ $n -eq $nref ]" "$np processes write as many dumps as the shared-memory program ($basin: $n, $nref)"
        for f in "$ref"/*.dmp; do
            [ -e "$f" ] || continue
            rest=$(basename "$f"); rest=${rest#MPI_0_}
            got=$(ls "$d"/MPI_[0-9]*_"$rest" 2>/dev/null)
            check "[ \$(echo '$got' | grep -c .) -eq 1 ] && cmp -s '$f' '$got'" "$np processes: $rest equal to the shared-memory dump"
        done
    done
done
exit $fail
