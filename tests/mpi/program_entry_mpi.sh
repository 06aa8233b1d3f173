#!/usr/bin/env bash
# The distributed program entry: instance report, diagnostics file of process 0 only, exit code.
set -u
mpirun=$1; np=$2; prog=$3; shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=2
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

"$mpirun" "$@" -np "$np" "$prog" -diagfile:m.xml >out.txt 2>&1; rc=$?
check '[ $rc -eq 2 ]' "exit code 2 (got $rc)"
check 'grep -q "Teval-Ryx (MPI) " out.txt' "banner"
check 'grep -q "here is instance 1 of '"$np"'" out.txt' "instance of process 0"
for ((i = 2; i <= np; i++)); do
  check 'grep -q "here is instance '"$i"' of '"$np"'" out.txt' "instance $i"
done
check '[ $(grep -c "There are 2 OpenMP threads total for MPI process" out.txt) -eq '"$np"' ]' "thread report per process"
check '[ -f m_0.xml ]' "diagnostics file of process 0"
check '[ $(ls m_*.xml | wc -l) -eq 1 ]' "only process 0 writes a diagnostics file"
check 'xmllint --noout m_0.xml' "well-formed"
check 'grep -q "Program aborted with exit code 2" m_0.xml' "top-level entry"
[ $fail -ne 0 ] && cat out.txt

# asking for the usage: exit 2 as without arguments, and no diagnostics file on any process
mkdir help && cd help
"$mpirun" "$@" -np "$np" "$prog" --help -diagfile:m.xml >out.txt 2>&1; rc=$?
before=$fail
check '[ $rc -eq 2 ]' "--help exits with 2 (got $rc)"
check 'grep -q "^usage: tevalvz\[o\]<32|64>|tevalmpi64" out.txt' "--help: the usage"
check '[ -z "$(ls *.xml 2>/dev/null)" ]' "--help: no diagnostics file"
check '! grep -qE "caught at top level|Program aborted|MPI_ABORT" out.txt' "--help: no top-level or abort text"
[ $fail -ne $before ] && cat out.txt
exit $fail
