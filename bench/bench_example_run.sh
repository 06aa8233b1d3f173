#!/usr/bin/env bash
# The example basin for one year (8784 hourly steps, 100 x 80 cells), meteorology only (its six
# station, regression and radar inputs, precipitation and radiation correction, land-use phenology:
# bench/meteo_only_example.py), with 1 thread as the reference, with 8 threads, and with 8 threads
# and 1 thread while 8 busy processes started here load the machine: seconds, cells x inputs x steps
# per second and the ratios.
#   bench_example_run.sh <tevalvzo64> <source dir> [days (366)]
set -euo pipefail
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=${3:-366}
work=$(mktemp -d)
busy=()
cleanup() {
    for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
"$src/scripts/make-example-run" "$work/basin" "$days" >/dev/null
python3 "$src/bench/meteo_only_example.py" "$work/basin/example.ctl"
run() {  # threads -> seconds
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$work/basin" && OMP_NUM_THREADS=$1 "$prog" example.ctl -diagfile:diag.xml >/dev/null 2>&1)
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}
inputs=$(awk '/^\[meteo_data_count\]/ { getline; print $1; exit }' "$work/basin/example.ctl")
work_units=$(echo "100 * 80 * $inputs * $days * 24" | bc)
report() {  # label seconds reference
    printf "%-34s %8.2f s  %6.1f million cells x inputs x steps/s  %5.2fx the 1-thread time\n" "$1" "$2" \
        "$(echo "$work_units / $2 / 1000000" | bc -l)" "$(echo "$2 / $3" | bc -l)"
}
one=$(run 1)
report "1 thread" "$one" "$one"
eight=$(run 8)
report "8 threads" "$eight" "$one"
for i in 1 2 3 4 5 6 7 8; do
    (while :; do :; done) &
    busy+=($!)
done
loadedOne=$(run 1)
report "1 thread, 8 busy processes" "$loadedOne" "$one"
loadedEight=$(run 8)
report "8 threads, 8 busy processes" "$loadedEight" "$loadedOne"
echo "(the last ratio is against the 1-thread time under the same load)"
verdict() {  # text value comparison target
    if [ "$(echo "$2 $3 $4" | bc -l)" = 1 ]; then m=met; else m="NOT met"; fi
    printf "RESULT %s: %.2f, target %s %s: %s\n" "$1" "$2" "$3" "$4" "$m"
}
# the goal: about 22 ns per cell, input and step on one thread
verdict "1 thread, million cells x inputs x steps/s" "$(echo "$work_units / $one / 1000000" | bc -l)" ">=" 45
verdict "8 threads, times the 1-thread time" "$(echo "$eight / $one" | bc -l)" "<=" 1
verdict "8 threads with 8 busy processes, times the 1-thread time under the same load" \
    "$(echo "$loadedEight / $loadedOne" | bc -l)" "<=" 1.5
