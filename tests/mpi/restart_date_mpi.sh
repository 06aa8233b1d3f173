#!/usr/bin/env bash
# The date line of the state file under the distributed program: the example split as the restart
# tests split it, over two days at 2 January 08 h, the first half from the shared-memory program, the
# second half on 3 processes, each reading its own copy of the first half's state file. Copies of one
# file continue without a word. Process 1's copy with a date 6 hours older, or with a 30-minute step,
# still runs, and process 0 tells it in the console and its diagnostics file: process 1's own WARNING,
# named with the process, and one more naming process 1's state and process 0's.
#   restart_date_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64> [mpirun flags...]
set -u
mpirun=$1; mpiprog=$(readlink -f "$2"); src=$(readlink -f "$3"); prog=$(readlink -f "$4"); shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
DAYS=2 SPLIT_DAY=2 SPLIT_HOUR=8
. "$src/tests/e2e/exact_restart_common.sh"
label='(date of the last step: year, month, day, hour, minute; time step in minutes)'

make_halves "$work" 1
check "[ \"\$(tail -1 '$work/first/output/storage.ftz_0')\" = '2020 1 2 7 0 60 $label' ]" \
      "the first half's state file ends with the date of its last step"

flags=("$@")
# second <name> [the numbers of the last line of process 1's state file]: the second half on 3
# processes, run
second() {
    local d="$work/$1" k
    make_second "$d" "$work/first"
    for k in 1 2; do cp "$d/grids/storage.ftz_0" "$d/grids/storage.ftz_$k"; done
    [ $# -lt 2 ] || sed -i "\$s/.*/$2 $label/" "$d/grids/storage.ftz_1"
    (cd "$d" && OMP_NUM_THREADS=1 "$mpirun" "${flags[@]}" -np 3 "$mpiprog" example.ctl -diagfile:diag.xml \
        >console.txt 2>&1)
}
# said <dir> <text>: a WARNING of the diagnostics file and the console hold the text
said() {
    grep -F 'level="2"' "$1/diag_0.xml" | grep -qF "$2" && grep -qF "$2" "$1/console.txt"
}

second copies; rc=$?
check "[ $rc -eq 0 ]" "copies of one state file: exit 0 (got $rc)"
check "! grep -q 'state file' '$work/copies/diag_0.xml'" "copies of one state file: no WARNING about the state file"

older='process 1: the state file ./grids/storage.ftz_1 holds the state after the step of 2.1.2020 01:00, but this run starts at 2.1.2020 08:00, not at the step after it, 2.1.2020 02:00: the 6 hours from 2.1.2020 02:00 are run by neither'
differ="state files hold different states: the state file ./grids/storage.ftz_0 of process 0 holds the state after the step of 2.1.2020 07:00 of a run of 60-minute steps; the state file ./grids/storage.ftz_1 of process 1 holds the state after the step of"
for case in "older|2020 1 2 1 0 60|$older|2.1.2020 01:00 of a run of 60-minute steps" \
            "step|2020 1 2 7 30 30|process 1: the state file ./grids/storage.ftz_1 holds the state after the step of 2.1.2020 07:30 of a run of 30-minute steps, but this run has 60-minute steps|2.1.2020 07:30 of a run of 30-minute steps"; do
    IFS='|' read -r name line own state <<<"$case"
    second "$name" "$line"; rc=$?
    check "[ $rc -eq 0 ]" "process 1's state file $name: exit 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$work/$name/console.txt"
    check "said '$work/$name' \"\$own\"" "process 1's state file $name: its WARNING, named with the process"
    check "said '$work/$name' \"\$differ \$state\"" "process 1's state file $name: process 1 named with both states"
    check "[ \$(grep -c 'level=\"2\" description= \"[^\"]*state file' '$work/$name/diag_0.xml') -eq 2 ]" \
          "process 1's state file $name: two WARNINGs about the state files"
    check "! grep -q 'process 2' '$work/$name/diag_0.xml'" "process 1's state file $name: process 2 (process 0's state) not named"
done
exit $fail
