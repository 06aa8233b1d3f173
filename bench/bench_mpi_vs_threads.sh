#!/usr/bin/env bash
# The example basin drawn on finer cells (make_example.py --scale, 4 by default: 400 x 320 cells)
# run by tevalmpi64 with 1, 2 and 4 processes of 1 thread each against tevalvzo64 with 1, 2 and 4
# threads: wall-clock seconds and the ratio processes / threads per count (goal: 4 processes within
# 1.2x of 4 threads). Each pair runs back to back, so a load from other jobs hits both alike; with
# several repeats the median ratio and its spread end the report.
#   bench_mpi_vs_threads.sh <tevalvzo64> <source dir> [days (7)] [scale (4)] [repeats (1)]
# tevalmpi64 is taken from beside tevalvzo64 or from $TEVAL_MPI_PROGRAM, mpirun from $TEVAL_MPIRUN
# (default mpirun.openmpi --oversubscribe); without tevalmpi64 the benchmark says so and ends.
set -euo pipefail
shared=$(readlink -f "$1")
src=$(readlink -f "$2")
days=${3:-7}
scale=${4:-4}
repeats=${5:-1}
mpi=${TEVAL_MPI_PROGRAM:-$(dirname "$shared")/tevalmpi64}
read -r -a mpirun <<< "${TEVAL_MPIRUN:-mpirun.openmpi --oversubscribe}"
if [ ! -x "$mpi" ]; then
    echo "tevalmpi64 not built (configure with MPI, or set TEVAL_MPI_PROGRAM): skipped"
    exit 0
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/scripts/make-example-run" "$work/basin" "$days" >/dev/null
python3 "$src/examples/make_example.py" "$work/basin" --days "$days" --scale "$scale" >/dev/null
# equal speeds, as on a homogeneous machine: no speed test at the start of each distributed run
echo "1.0" > "$work/basin/MpiSpeedFactor.dat"
seconds() {  # label command... -> wall seconds of a run in the basin directory; outputs kept under label
    local t0 t1 label=$1
    shift
    rm -rf "$work/basin/output" && mkdir "$work/basin/output"
    t0=$(date +%s.%N)
    (cd "$work/basin" && "$@" example.ctl -diagfile:diag.xml >console.txt 2>&1) || {
        echo "run failed: $*" >&2
        tail -5 "$work/basin/console.txt" >&2
        exit 1
    }
    t1=$(date +%s.%N)
    # what only the distributed run writes: the region map and the files each process writes for its rows
    rm -f "$work"/basin/output/MPIRegions_0* "$work"/basin/output/storage.ftz_[1-9]* \
          "$work"/basin/output/T_Lower_Boundary_Condition_*
    mv "$work/basin/output" "$work/$label"
    echo "$t1 - $t0" | bc -l
}
echo "example basin x$scale ($((100 * scale)) x $((80 * scale)) cells), $days days, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A ratios
for ((rep = 1; rep <= repeats; rep++)); do
    for n in 1 2 4; do
        rm -rf "$work/t$n" "$work/p$n"
        threads=$(OMP_NUM_THREADS=$n seconds "t$n" "$shared")
        procs=$(OMP_NUM_THREADS=1 seconds "p$n" "${mpirun[@]}" -np "$n" "$mpi")
        same=$(diff -rq "$work/t1" "$work/p$n" >/dev/null && diff -rq "$work/t1" "$work/t$n" >/dev/null &&
            echo "outputs identical" || echo "OUTPUTS DIFFER")
        ratio=$(echo "$procs / $threads" | bc -l)
        ratios[$n]+="$ratio "
        printf "%d: %d threads %7.2f s   %d processes %7.2f s   ratio %.2f   %s\n" "$n" "$n" "$threads" "$n" "$procs" \
            "$ratio" "$same"
    done
done
if [ "$repeats" -gt 1 ]; then
    for n in 1 2 4; do
        # shellcheck disable=SC2086
        printf "%d: median ratio %s\n" "$n" "$(printf "%s\n" ${ratios[$n]} | sort -g |
            awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                 printf "%.2f (%.2f-%.2f over %d runs)", m, v[1], v[NR], NR}')"
    done
    echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
