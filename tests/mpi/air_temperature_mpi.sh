#!/usr/bin/env bash
# Air temperatures no air has are judged cell by cell over every process: with the example's
# temperature moved from the nearest station by a lapse rate of -0.2 K/m, 1 and 3 processes give the
# one WARNING of the shared-memory program (the first cell outside [-90, 60] °C in row order, written
# once in the run); with -0.65 K/m they end with its code 55 and FATAL entry (a cell below absolute zero).
#   air_temperature_mpi.sh <mpirun> <tevalmpi64> <source dir> <tevalvzo64 or "-"> [mpirun flags...]
set -u
mpirun=$1; prog=$(readlink -f "$2"); src=$(readlink -f "$3"); shared=$4; shift 4
flags=("$@")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the entries that name a cell of the temperature
entries() { grep -o 'level="[02]" description= "\[temperature\] at [^"]*"' "$1"; }
basin() {  # <dir> <lapse rate>
    "$src/scripts/make-example-run" "$1" 1 >/dev/null
    sed -i -e "s/^10\( *method: elevation regression\)/12\1/" -e "s/^300 2000 200 0 50 /$2 /" "$1/example.ctl"
}

for case in "-0.2 0 outside" "-0.65 55 below"; do
    read -r rate code what <<<"$case"
    reference=
    if [ "$shared" != "-" ]; then
        d="$work/ref$rate"
        basin "$d" "$rate"
        (cd "$d" && OMP_NUM_THREADS=2 timeout 600 "$(readlink -f "$shared")" example.ctl -diagfile:diag.xml \
            >console.txt 2>&1 </dev/null)
        rc=$?
        check "[ $rc -eq $code ]" "lapse rate $rate: the shared-memory program ends with $code (got $rc)"
        reference=$(entries "$d/diag.xml")
        check "[[ \"\$reference\" == *' °C, $what '* ]]" "lapse rate $rate: the shared-memory program names a cell $what"
    fi
    for np in 1 3; do
        d="$work/np$np$rate"
        basin "$d" "$rate"
        (cd "$d" && OMP_NUM_THREADS=1 timeout 600 "$mpirun" "${flags[@]}" -np $np "$prog" example.ctl \
            -diagfile:diag.xml >console.txt 2>&1 </dev/null)
        rc=$?
        check "[ $rc -eq $code ]" "lapse rate $rate, $np processes end with $code (got $rc)"
        check "xmllint --noout '$d/diag_0.xml'" "lapse rate $rate, $np processes: the diagnostics file is well-formed"
        text=$(entries "$d/diag_0.xml")
        check "[ \$(entries '$d/diag_0.xml' | wc -l) -eq 1 ]" "lapse rate $rate, $np processes: one entry names a cell"
        check "[[ \"\$text\" == *' °C, $what '* ]]" "lapse rate $rate, $np processes: a cell $what (got: $text)"
        [ -z "$reference" ] || check "[ \"\$text\" = \"\$reference\" ]" \
            "lapse rate $rate, $np processes: the entry is the shared-memory program's"
        [ $fail -eq 0 ] || tail -20 "$d/console.txt"
    done
done
exit $fail
