#!/usr/bin/env bash
# A failure of one process alone reaches the user: on 3 processes, process 2's own state file is
# damaged, so process 2 alone fails while the others wait for it. Process 0, the only one that
# writes, puts process 2's FATAL entries with the process number and the code on the console and into
# its diagnostics file, and every process ends with the code (no hang).
#   process_failure_mpi.sh <mpirun> <tevalmpi64> <source dir> [mpirun flags...]
set -u
mpirun=$1; mpiprog=$(readlink -f "$2"); src=$(readlink -f "$3"); shift 3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the restart variant of the example: a first part of four hours on one process writes every state,
# the second part reads them back on three processes, each its own state file
DAYS=1 SPLIT_DAY=1 SPLIT_HOUR=4
. "$src/tests/e2e/exact_restart_common.sh"
prog="$work/one_process"
printf '#!/bin/sh\nexec "%s" %s -np 1 "%s" "$@"\n' "$mpirun" "$*" "$mpiprog" >"$prog"
chmod +x "$prog"
"$src/scripts/make-example-run" "$work/first" $days >/dev/null
edit "$work/first/example.ctl" all
sed -i -e "s|^endday = .*|endday = $split_day|" -e "s|^endhour = .*|endhour = $((split_hour - 1))|" \
    "$work/first/example.ctl"
OMP_NUM_THREADS=2 run "$work/first" 2; rc=$?
check "[ $rc -eq 0 ]" "the first part exits with 0 (got $rc)"
[ $rc -eq 0 ] || { tail -20 "$work/first/console.txt"; exit 1; }

d="$work/second"
make_second "$d" "$work/first"
state="$d/grids/storage.ftz"
cp "${state}_0" "${state}_1"
# process 2's copy names another number of subbasins in the soil's block
sed -e '/^\[unsatzon_model\]/,/^$/s/^3 (number of subasins)$/4 (number of subasins)/' "${state}_0" >"${state}_2"
check "! cmp -s '${state}_0' '${state}_2'" "process 2's state file is damaged"

cd "$d"
start=$(date +%s)
OMP_NUM_THREADS=1 timeout 600 "$mpirun" "$@" -np 3 "$mpiprog" example.ctl -diagfile:diag.xml >console.txt 2>&1; rc=$?
check "[ $rc -ne 124 ]" "the run ends by itself, no process waits for ever"
check "[ $rc -eq 71 ]" "every process ends with the failure's code 71 (got $rc)"
message='process 2: error in storage file content reading number of subbasins'
check "grep -qF '$message' console.txt" "the console shows process 2's FATAL entry with its number"
check "grep -qF 'process 2: Program aborted with exit code 71' console.txt" "the console shows process 2's code"
check "[ \$(ls diag_*.xml | tr '\n' ' ') = 'diag_0.xml' ]" "process 0 alone writes a diagnostics file"
check "xmllint --noout diag_0.xml" "process 0's diagnostics file is well-formed"
check "grep -qF 'level=\"0\" description= \"$message' diag_0.xml" "process 0's file holds process 2's FATAL entry"
check "[ \"\$(grep 'level=\"0\"' diag_0.xml | tail -1 | sed 's/.*description= \"\(.*\)\".*/\1/')\" = 'Program aborted with exit code 71' ]" \
      "the last FATAL line of process 0's file gives the code"
check "[ \$(grep -c 'process [01]: ' diag_0.xml) -eq 0 ]" "no other process reports a failure"
[ $fail -eq 0 ] || tail -30 console.txt
echo "the failing run took $(( $(date +%s) - start )) s"
exit $fail
