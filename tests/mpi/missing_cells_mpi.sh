#!/usr/bin/env bash
# Cells without a value that end a step (code 55) are counted over every process: with the example's
# precipitation reaching no cell beyond 500 m of its stations, 1 and 3 processes end with the same
# FATAL entry as the shared-memory program, naming the first cell in row order and the count of the
# whole basin (6816 cells), and process 0 writes it alone.
#   missing_cells_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the text of the FATAL entry that names the cells without a value
fatal() { grep -o 'level="0" description= "\[precipitation\] has no value at [^"]*"' "$1"; }
basin() {
    "$src/scripts/make-example-run" "$1" 1 >/dev/null
    # the first section's maximum distance is the precipitation's
    sed -i '0,/^30000 *maximum distance in m/s//500     maximum distance in m/' "$1/example.ctl"
}

expected='(6816 cells of the step)'
reference=
if [ "$shared" != "-" ]; then
    basin "$work/ref"
    (cd "$work/ref" && OMP_NUM_THREADS=2 timeout 600 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml \
        >console.txt 2>&1 </dev/null)
    rc=$?
    check "[ $rc -eq 55 ]" "the shared-memory program ends with 55 (got $rc)"
    reference=$(fatal "$work/ref/diag.xml")
    check "[[ \"\$reference\" == *'$expected'* ]]" "the shared-memory program counts the basin's cells"
fi
for np in 1 3; do
    d="$work/np$np"
    basin "$d"
    (cd "$d" && OMP_NUM_THREADS=1 timeout 600 "$mpirun" "$@" -np $np "$prog" example.ctl -diagfile:diag.xml \
        >console.txt 2>&1 </dev/null)
    rc=$?
    check "[ $rc -eq 55 ]" "$np processes end with 55 (got $rc)"
    check "[ \"\$(ls '$d'/diag_*.xml | xargs -n1 basename | tr '\n' ' ')\" = 'diag_0.xml ' ]" \
          "$np processes: process 0 alone writes a diagnostics file"
    check "xmllint --noout '$d/diag_0.xml'" "$np processes: the diagnostics file is well-formed"
    text=$(fatal "$d/diag_0.xml")
    check "[ \$(fatal '$d/diag_0.xml' | wc -l) -eq 1 ]" "$np processes: one entry names the cells"
    check "[[ \"\$text\" == *'$expected'* ]]" "$np processes: the count is the basin's (got: $text)"
    [ -z "$reference" ] || check "[ \"\$text\" = \"\$reference\" ]" "$np processes: the entry is the shared-memory program's"
    check "! grep -q 'process [12]: ' '$d/diag_0.xml'" "$np processes: no other process reports a failure of its own"
    [ $fail -eq 0 ] || tail -20 "$d/console.txt"
done
exit $fail
