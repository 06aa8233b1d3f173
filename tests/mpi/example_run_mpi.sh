#!/usr/bin/env bash
# The distributed program on the example basin with one process: the same results as the
# shared-memory program. With more processes the run must fail cleanly (the distributed grid
# readers are not part of this build), with a well-formed diagnostics file.
#   example_run_mpi.sh <mpirun> <tevalmpi64> <source dir> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shift 3
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

"$src/scripts/make-example-run" "$work/b" 3 >/dev/null
(cd "$work/b" && "$mpirun" "$@" -np 1 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -eq 0 ]" "one process exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$work/b/console.txt"
check "xmllint --noout '$work/b/diag_0.xml'" "diagnostics file of process 0 well-formed"
check "! grep -q 'level=\"0\"' '$work/b/diag_0.xml'" "no FATAL line"
check "python3 '$src/tests/e2e/compare_outputs.py' '$src/tests/e2e/tolerances.txt' '$src/tests/e2e/expected' '$work/b/output'" \
      "outputs equal the expected files of the shared-memory program"

"$src/scripts/make-example-run" "$work/c" 3 >/dev/null
(cd "$work/c" && "$mpirun" "$@" -np 2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
check "[ $rc -ne 0 ]" "two processes stop with a failure code (got $rc)"
check "xmllint --noout '$work/c/diag_0.xml'" "diagnostics file well-formed after the failure"
check "grep -q 'caught at top level!' '$work/c/diag_0.xml'" "the failure is reported at top level"
[ $fail -ne 0 ] && tail -30 "$work/c/console.txt"
exit $fail
