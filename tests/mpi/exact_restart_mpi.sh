#!/usr/bin/env bash
# Exact restart across programs: the split variant of the example basin (tests/e2e/exact_restart_run.sh)
# with its continuous run and first half from the shared-memory program (1 thread) and its second
# half from the distributed program on 2 and 4 processes (1 thread each). Every process reads its
# own state file: the first half's one file for each of them, as a run moving from one process to
# several gets it (process 0 alone sums the runoff queues and the glacier storages, so the copies'
# values on the other processes must not count). From the split on, the second halves equal the
# continuous run as the threads' second halves do, and each other byte for byte (period sums
# included). Files written per process are checked as in example_run_mpi.sh and set aside. The
# irrigated variant's second half on 2 and 4 processes equals its continuous run too.
#   exact_restart_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; mpiprog=$(readlink -f "$2"); src=$(readlink -f "$3"); prog=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
. "$src/tests/e2e/exact_restart_common.sh"

base="$work/shared"
make_halves "$base" 1
# "2e": two processes with equal speeds from "MpiSpeedFactor.dat", whose stretches meet at the end of
# a row (the speed test moves the boundary from run to run)
for run in 2 4 2e; do
    np=${run%e}
    d="$work/np$run"
    make_second "$d" "$base/first"
    [ "$run" = "$np" ] || echo "1.0" >"$d/MpiSpeedFactor.dat"
    for ((k = 1; k < np; ++k)); do cp "$d/grids/storage.ftz_0" "$d/grids/storage.ftz_$k"; done
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$mpiprog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "second half on $run processes exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    check "! grep -q 'level=\"0\"' '$d/diag_0.xml'" "$run processes: no FATAL line"
    check "ls '$d'/output/MPIRegions_0* >/dev/null 2>&1" "$run processes: process 0 writes MPIRegions_0"
    rm -f "$d"/output/MPIRegions_0*
    check "[ \$(ls '$d'/output/storage.ftz_* | wc -l) -eq $np ]" "$run processes: one state file each"
    rm -f "$d"/output/storage.ftz_[1-9]*
    # the lower-boundary temperature of each process's rows (binary doubles): together the
    # continuous run's cells
    check "[ \$(ls '$d'/output/T_Lower_Boundary_Condition_* | wc -l) -eq $np ]" \
          "$run processes: one lower-boundary temperature grid each"
    check "python3 - '$base/cont/output/T_Lower_Boundary_Condition_000' '$d'/output/T_Lower_Boundary_Condition_* <<'PY'
import struct, sys
def cells(path):
    data = open(path, 'rb').read()
    head = struct.unpack('<12d', data[:96])
    n = int(head[0]) * int(head[1])
    assert len(data) == 96 + 8 * n, path
    return head[:6], list(struct.unpack('<%dd' % n, data[96:]))
head, ref = cells(sys.argv[1])
merged = [-9999.0] * len(ref)
for path in sys.argv[2:]:
    h, part = cells(path)
    assert h == head, path
    for i, v in enumerate(part):
        if v != -9999.0:
            assert merged[i] == -9999.0, path
            merged[i] = v
sys.exit(0 if merged == ref else 1)
PY" "$run processes: the lower-boundary grids of the processes make the continuous run's"
    mkdir -p "$d/lower"
    mv "$d"/output/T_Lower_Boundary_Condition_* "$d/lower/"
    cp "$base/cont/output/T_Lower_Boundary_Condition_000" "$d/output/"
    check_second "$base/cont" "$base/first" "$d" "$run processes"
done
for run in 4 2e; do
    check "diff -r '$work/np2/output' '$work/np$run/output' >/dev/null" \
          "second half on $run processes equals the one on 2 byte for byte"
    diff -rq "$work/np2/output" "$work/np$run/output" | head -5
done

# the irrigated variant (exact_restart_run.sh): the irrigation works out the limits and supply on process
# 0 and the amounts of its cells on every process; each process takes the limits and its cells' amounts
# from its copy of the state file and writes the same part, every cell's amount, to its own
groundwater=0 days=4 split_day=3 irrigated=1
base="$work/irrigated"
make_halves "$base" 1
for np in 2 4; do
    d="$work/irrigated$np"
    make_second "$d" "$base/first"
    for ((k = 1; k < np; ++k)); do cp "$d/grids/storage.ftz_0" "$d/grids/storage.ftz_$k"; done
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${@}" -np $np "$mpiprog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
    rc=$?
    check "[ $rc -eq 0 ]" "irrigated second half on $np processes exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    for ((k = 1; k < np; ++k)); do
        check "[ \"\$(grep 'irrigation:' '$d/output/storage.ftz_$k')\" = \"\$(grep 'irrigation:' '$d/output/storage.ftz_0')\" ] &&
               [ \"\$(sed -n '/(irrigation: cells/,\$p' '$d/output/storage.ftz_$k')\" = \"\$(sed -n '/(irrigation: cells/,\$p' '$d/output/storage.ftz_0')\" ]" \
              "irrigated, $np processes: process $k writes the irrigation's part of process 0"
    done
    rm -f "$d"/output/MPIRegions_0* "$d"/output/storage.ftz_[1-9]* "$d"/output/T_Lower_Boundary_Condition_*
    cp "$base/cont/output/T_Lower_Boundary_Condition_000" "$d/output/"
    check_second "$base/cont" "$base/first" "$d" "irrigated, $np processes"
done
exit $fail
