#!/usr/bin/env bash
# The distributed program on the example basin with 1, 2 and 4 processes gives the files of the
# shared-memory program byte for byte (grids, stacks, tables, state files); only the diagnostics file
# name differs, and process 0 writes "MPIRegions_0" with more than one process. Routing alone on 1 and
# 4 processes, a smaller zone grid on 1 and 3, the turn of the month on 3.
#   example_run_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
# Without the shared-memory program the one-process run is the reference (checked against the
# expected files of the end-to-end tests).
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the channel routing writes its water-level/discharge tables and the lakes their level-volume tables
# into the working directory (process 0): they join the outputs compared
collect_tables() { cp "$1"/wq_ta* "$1"/W_V_Table_* "$1/output/" 2>/dev/null; return 0; }

# 1 thread per process; the reference with 2 threads
if [ "$shared" != "-" ]; then
    "$src/scripts/make-example-run" "$work/ref" 3 >/dev/null
    (cd "$work/ref" && OMP_NUM_THREADS=2 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs the basin"
    collect_tables "$work/ref"
fi

for np in 1 2 4; do
    d="$work/np$np"
    "$src/scripts/make-example-run" "$d" 3 >/dev/null
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    collect_tables "$d"
    check "[ $rc -eq 0 ]" "$np processes exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "xmllint --noout '$d/diag_0.xml'" "$np processes: diagnostics file of process 0 well-formed"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$np processes: no FATAL line"
    if [ $np -gt 1 ]; then
        check "ls '$d'/output/MPIRegions_0* >/dev/null 2>&1" "$np processes: process 0 writes MPIRegions_0"
        rm -f "$d"/output/MPIRegions_0*
        # every process writes its own state file; process 0's holds the glacier storages
        check "[ \$(ls '$d'/output/storage.ftz_* | wc -l) -eq $np ]" "$np processes: one state file each"
        rm -f "$d"/output/storage.ftz_[1-9]*
        # every process writes the lower-boundary temperature of its own rows; together they are the
        # reference's grid
        check "[ \$(ls '$d'/output/T_Lower_Boundary_Condition_* | wc -l) -eq $np ]" \
              "$np processes: one lower-boundary temperature grid each"
        check "python3 '$src/tests/mpi/lower_boundary_merged.py' '$work/ref/output/T_Lower_Boundary_Condition_000' \
                '$d'/output/T_Lower_Boundary_Condition_*" \
              "$np processes: the lower-boundary grids of the processes make the reference's"
        mkdir -p "$d/lower"
        mv "$d"/output/T_Lower_Boundary_Condition_* "$d/lower/"
        cp "$work/ref/output/T_Lower_Boundary_Condition_000" "$d/output/"
    fi
    if [ $np -eq 1 ]; then
        check "python3 '$src/tests/e2e/compare_outputs.py' '$src/tests/e2e/tolerances.txt' '$src/tests/e2e/expected' '$d/output' >/dev/null" \
              "one process: outputs equal the expected files"
        [ "$shared" = "-" ] && cp -r "$d" "$work/ref"
    fi
    check "diff -r '$work/ref/output' '$d/output' >/dev/null" "$np processes: outputs byte-identical to the reference"
    check "diff <(grep 'mean soil water.*model-start' '$work/ref/modell_0.log') <(grep 'mean soil water.*model-start' '$d/modell_0.log') >/dev/null" \
          "$np processes: soil water at model start equal to the reference"
    # the control point's line goes to the log of the process that owns its cell
    check "diff <(grep -h 'control point.*model-start' '$work/ref/modell_0.log') <(cat '$d'/modell_*.log | grep 'control point.*model-start') >/dev/null" \
          "$np processes: the control point's soil water at model start equal to the reference"
    check "diff <(grep -A3 'flow time distribution' '$work/ref/modell_0.log') <(grep -A3 'flow time distribution' '$d/modell_0.log') >/dev/null" \
          "$np processes: flow-time distribution equal to the reference"
    diff -rq "$work/ref/output" "$d/output" | head -5
done

# Routing only on the runoff table of each run: every process takes the date and the end of process
# 0's table, and the routed tables are those of the shared-memory program.
routing_only() {  # run dir, copy dir, command...
    local from=$1 dir=$2
    shift 2
    cp -r "$from" "$dir"
    find "$dir/output" -type f ! -name qg.zon -delete
    rm -f "$dir"/wq_ta* "$dir"/diag*.xml
    (cd "$dir" && OMP_NUM_THREADS=1 "$@" example.ctl -mode:routing -diagfile:diag.xml >console.txt 2>&1)
    local rc=$?
    collect_tables "$dir"
    rm -f "$dir"/output/MPIRegions_0*
    return $rc
}
ro_ref=""
if [ "$shared" != "-" ]; then
    routing_only "$work/ref" "$work/roref" "$(readlink -f "$shared")"
    check "[ $? -eq 0 ]" "the shared-memory program routes the runoff table alone"
    ro_ref="$work/roref"
fi
for np in 1 4; do
    d="$work/ro$np"
    routing_only "$work/np$np" "$d" "$mpirun" "${@}" -np $np "$prog"; rc=$?
    check "[ $rc -eq 0 ]" "$np processes, routing only: exit with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    [ -n "$ro_ref" ] || ro_ref="$d"
    check "python3 '$src/tests/e2e/compare_outputs.py' '$src/tests/e2e/tolerances.txt' '$src/tests/e2e/expected_routing_only' '$d/output' >/dev/null" \
          "$np processes, routing only: the routed tables equal the expected files"
    check "diff -r '$ro_ref/output' '$d/output' >/dev/null" "$np processes, routing only: outputs byte-identical to the reference"
done

# A zone grid smaller than the elevation model (the first three cells of every row out of the domain,
# their elevations kept): the grids derived from the elevation ("dem.intern.sl", "dem.intern.ex") and
# the grids read with values there are written with nodata outside the domain by 1 to 4 processes
# alike, and as the shared-memory program writes them.
cut_zones() {
    python3 - "$1/grids/zones.asc" <<'PY'
import sys
path = sys.argv[1]
lines = open(path).read().split(chr(10))
for i in range(6, len(lines)):
    cells = lines[i].split()
    taken = 0
    for k, v in enumerate(cells):
        if v != '-9999' and taken < 3:
            cells[k] = '-9999'
            taken += 1
    lines[i] = ' '.join(cells)
open(path, 'w').write(chr(10).join(lines))
PY
}
cut_ref=""
if [ "$shared" != "-" ]; then
    "$src/scripts/make-example-run" "$work/cutref" 1 >/dev/null
    cut_zones "$work/cutref"
    (cd "$work/cutref" && OMP_NUM_THREADS=2 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs the basin with the smaller zone grid"
    cut_ref="$work/cutref"
fi
for np in 1 3; do
    d="$work/cut$np"
    "$src/scripts/make-example-run" "$d" 1 >/dev/null
    cut_zones "$d"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "$np processes with the smaller zone grid exit with 0 (got $rc)"
    rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
    [ -n "$cut_ref" ] || cut_ref="$d"
    check "[ \"\$(awk 'NR == 8 { print \$26 }' '$d/output/dem.intern.sl')\" = -9999 ]" \
          "$np processes: the slope of a cell taken out of the domain (row 2, column 26) is nodata"
    check "diff -r -x 'T_Lower_Boundary_Condition_*' '$cut_ref/output' '$d/output' >/dev/null" \
          "$np processes with the smaller zone grid: outputs byte-identical"
    diff -rq -x 'T_Lower_Boundary_Condition_*' "$cut_ref/output" "$d/output" | head -5
done

# Into February, so that the monthly land-use map is read again by process 0 and sent to the windows,
# with the processes' speeds from "MpiSpeedFactor.dat" instead of the speed test. The run starts on
# 31 January and ends on 1 February: the map of its first step is January's, the one of 1 February
# the next month's.
into_february() {  # dir
    "$src/scripts/make-example-run" "$1" 32 >/dev/null
    sed -i -e 's|^startday = .*|startday = 31|' "$1/example.ctl"
    cp "$1/grids/landuse.asc_2020010100" "$1/grids/landuse.asc_2020013100"
}
if [ "$shared" != "-" ]; then
    into_february "$work/month"
    (cd "$work/month" && OMP_NUM_THREADS=2 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    check "[ $? -eq 0 ]" "the shared-memory program runs into February"
    check "grep -q 'landuse.asc_2020020100' '$work/month/diag.xml'" "the shared-memory program reads the February land-use map"
    d="$work/month3"
    into_february "$d"
    echo "1.0" > "$d/MpiSpeedFactor.dat"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np 3 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "3 processes into February exit with 0 (got $rc)"
    check "grep -q 'landuse.asc_2020020100' '$d/diag_0.xml'" "3 processes read the February land-use map"
    check "grep -q 'received MPI wtime: 1 for instance: 2' '$d/diag_0.xml'" "3 processes take their speeds from MpiSpeedFactor.dat"
    rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]*
    # the lower-boundary temperature of each process's rows: checked above against the shared grid
    check "diff -r -x 'T_Lower_Boundary_Condition_*' '$work/month/output' '$d/output' >/dev/null" \
          "3 processes into February: outputs byte-identical"
    diff -rq -x 'T_Lower_Boundary_Condition_*' "$work/month/output" "$d/output" | head -5
fi
exit $fail
