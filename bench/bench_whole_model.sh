#!/usr/bin/env bash
# The whole model on the example basin (7116 cells of 100 x 80, hourly): evapotranspiration, interception,
# energy-balance snow with glaciers, layered snow and the Richards soil with heat transfer, after the
# fixed control file bench/whole_model.ctl.in. Runs of 1 thread and of N threads alternate (pairs);
# then the same pairs among 8 busy processes started here. Prints microseconds of wall and CPU time
# per cell and model hour, the N/1 speed-up (median of the pairs and their range), and with perf
# installed the share of the N-thread run's cycles spent in the OpenMP runtime, and the serial stretches of
# an N-thread run (wall time outside parallel regions, bench/region_gaps.c). The program's threads
# wait passively unless the environment says otherwise; one N-thread run in each series spins as the
# OpenMP runtime does by default (GOMP_SPINCOUNT=300000), for comparison.
#   bench_whole_model.sh <tevalvzo64> <source dir> [days (10)] [threads (8)] [pairs (3)]
# It builds nothing: give it a release build's program. The outputs of every run must equal those
# of the first 1-thread run byte for byte, else it stops.
set -euo pipefail
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=${3:-10}
threads=${4:-8}
pairs=${5:-3}
work=$(mktemp -d)
busy=()
cleanup() {
    for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

basin=$work/basin
python3 "$src/examples/make_example.py" "$basin" --days "$days" >/dev/null
read -r month day < <(python3 -c "import datetime as d; t = d.date(2020, 1, 1) + d.timedelta(days=$days - 1); print(t.month, t.day)")
sed -e "s|@BASIN@|./|" -e "s|@ENDMONTH@|$month|" -e "s|@ENDDAY@|$day|" "$src/bench/whole_model.ctl.in" >"$basin/whole.ctl"
ncols=$(awk 'tolower($1) == "ncols" { print $2; exit }' "$basin/grids/zones.asc")
nrows=$(awk 'tolower($1) == "nrows" { print $2; exit }' "$basin/grids/zones.asc")
# the basin's cells: those of the zone grid that hold a zone
cells=$(awk 'tolower($1) == "nodata_value" { nd = $2; next } $1 ~ /^[a-zA-Z]/ { next }
             { for (i = 1; i <= NF; ++i) if ($i != nd) ++n } END { print n }' "$basin/grids/zones.asc")
cellHours=$((cells * days * 24))

reference=""
run() {  # threads -> "wall cpu" seconds; the outputs are checked against the first run
    local t=$1 dir=$work/run
    rm -rf "$dir"
    cp -r "$basin" "$dir"
    local times
    times=$(cd "$dir" && OMP_NUM_THREADS=$t python3 -c '
import os, resource, subprocess, sys, time
t0 = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t0
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print(wall, ru.ru_utime + ru.ru_stime, rc)' "$prog" whole.ctl -diagfile:diag.xml)
    set -- $times
    if [ "$3" != 0 ]; then
        echo "the run with $t threads ended with $3" >&2
        exit 1
    fi
    if [ -z "$reference" ]; then
        reference=$work/reference
        cp -r "$dir/output" "$reference"
    elif ! diff -r "$reference" "$dir/output" >/dev/null; then
        echo "the outputs of the run with $t threads differ from those of the first run" >&2
        exit 1
    fi
    echo "$1 $2"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
us() { echo "$1 * 1000000 / $cellHours" | bc -l; }

series() {  # label -> prints the figures of $pairs alternating pairs
    local label=$1 i one many ratios="" oneWall="" oneCpu="" manyWall="" manyCpu=""
    for ((i = 1; i <= pairs; ++i)); do
        one=$(run 1)
        many=$(run "$threads")
        oneWall+="${one% *}"$'\n'
        oneCpu+="${one#* }"$'\n'
        manyWall+="${many% *}"$'\n'
        manyCpu+="${many#* }"$'\n'
        ratios+="$(echo "${one% *} / ${many% *}" | bc -l)"$'\n'
    done
    local w1 c1 wn cn r rlo rhi
    w1=$(printf %s "$oneWall" | median)
    c1=$(printf %s "$oneCpu" | median)
    wn=$(printf %s "$manyWall" | median)
    cn=$(printf %s "$manyCpu" | median)
    r=$(printf %s "$ratios" | median)
    rlo=$(printf %s "$ratios" | sort -g | head -1)
    rhi=$(printf %s "$ratios" | sort -g | tail -1)
    printf "%s, 1 thread:   %6.2f s wall %6.2f s CPU = %5.2f / %5.2f us per cell and model hour (wall / CPU)\n" \
        "$label" "$w1" "$c1" "$(us "$w1")" "$(us "$c1")"
    printf "%s, %d threads: %6.2f s wall %6.2f s CPU = %5.2f / %5.2f us per cell and model hour (wall / CPU)\n" \
        "$label" "$threads" "$wn" "$cn" "$(us "$wn")" "$(us "$cn")"
    printf "%s, speed-up %d/1: %.2fx (median of %d pairs, %.2f-%.2fx)\n" "$label" "$threads" "$r" "$pairs" "$rlo" "$rhi"
    eval "${2}=$r ${3}=$w1"
}

spinning() {  # label, 1-thread wall -> one N-thread run with the runtime's default spinning wait
    local spin
    spin=$(GOMP_SPINCOUNT=300000 run "$threads")
    printf "%s, %d threads spinning as the runtime's default (GOMP_SPINCOUNT=300000): %.2f s wall, %.2fx the 1-thread speed\n" \
        "$1" "$threads" "${spin% *}" "$(echo "$2 / ${spin% *}" | bc -l)"
}

echo "$cells basin cells of $ncols x $nrows, $days days hourly, $pairs pairs of 1 and $threads threads; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
series "no added load" quietRatio quietOne
spinning "no added load" "$quietOne"

# the share of the cycles of an N-thread run spent in the OpenMP runtime (its waits and spins)
runtimeShare=""
if command -v perf >/dev/null 2>&1; then
    rm -rf "$work/run"
    cp -r "$basin" "$work/run"
    if (cd "$work/run" && OMP_NUM_THREADS=$threads perf record -q -o "$work/perf.data" -F 2000 \
        "$prog" whole.ctl -diagfile:diag.xml >/dev/null 2>&1); then
        runtimeShare=$(perf report -i "$work/perf.data" --sort dso --stdio 2>/dev/null |
            awk '$1 ~ /%$/ && $2 ~ /gomp|omp/ { s += $1 } END { printf "%.1f", s + 0 }')
        printf "cycles in the OpenMP runtime with %d threads: %s %%\n" "$threads" "$runtimeShare"
    fi
fi

# the serial stretches of an N-thread run: wall time outside the parallel regions, the largest stretches
# by the regions around them (bench/region_gaps.c, GNU OpenMP runtime; needs cc and addr2line)
if command -v cc >/dev/null 2>&1 && command -v addr2line >/dev/null 2>&1 && ldd "$prog" | grep -q libgomp &&
    cc -O2 -shared -fPIC -o "$work/region_gaps.so" "$src/bench/region_gaps.c" -ldl 2>/dev/null; then
    rm -rf "$work/run"
    cp -r "$basin" "$work/run"
    if (cd "$work/run" && OMP_NUM_THREADS=$threads REGION_GAPS_OUT="$work/gaps.txt" \
        LD_PRELOAD="$work/region_gaps.so" "$prog" whole.ctl -diagfile:diag.xml >/dev/null 2>&1); then
        name() {  # module offset -> the function's name, its OpenMP outlining cut off
            if [ "$1" = 0x0 ]; then echo "$2"; return; fi
            addr2line -f -C -e "$prog" "$1" | head -1 | sed -e 's/ \[clone .*//' -e 's/(.*//' | cut -c1-70
        }
        read -r _ wall inside outside < <(grep '^TOTAL' "$work/gaps.txt")
        printf "serial with %d threads: %.2f s of %.2f s wall outside parallel regions (%.1f %%); the largest stretches:\n" \
            "$threads" "$outside" "$wall" "$(echo "100 * $outside / $wall" | bc -l)"
        grep '^GAP' "$work/gaps.txt" | sort -k2 -g -r | head -8 | while read -r _ t n before after; do
            printf "  %7.3f s in %4d stretches after %s, before %s\n" "$t" "$n" "$(name "$before" "the start")" \
                "$(name "$after" "the end")"
        done
    fi
fi

for i in 1 2 3 4 5 6 7 8; do
    (while :; do :; done) &
    busy+=($!)
done
series "8 busy processes" busyRatio busyOne
spinning "8 busy processes" "$busyOne"
for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
busy=()
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

verdict() {  # text value comparison target
    local m="NOT met"
    [ "$(echo "$2 $3 $4" | bc -l)" = 1 ] && m=met
    printf "RESULT %s: %.2f, target %s %s: %s\n" "$1" "$2" "$3" "$4" "$m"
}
verdict "1 thread, us of wall time per cell and model hour" "$(us "$quietOne")" "<=" 10
verdict "speed-up of $threads threads over 1" "$quietRatio" ">=" 6
verdict "speed-up of $threads threads over 1 among 8 busy processes" "$busyRatio" ">=" 1
[ -n "$runtimeShare" ] && verdict "% of the cycles in the OpenMP runtime, $threads threads" "$runtimeShare" "<" 10
exit 0
