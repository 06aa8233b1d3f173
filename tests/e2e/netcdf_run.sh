#!/usr/bin/env bash
# The example basin with "WriteNetcdfGrids = 1": every netCDF output agrees with the ASCII output of
# the same run written as text, and 1 and 4 threads write the same netCDF values.
#   netcdf_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=3
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

run_basin() {  # dir threads netcdf
    "$src/scripts/make-example-run" "$1" "$days" >/dev/null
    sed -i "s|^WriteNetcdfGrids = .*|WriteNetcdfGrids = $3|" "$1/example.ctl"
    (cd "$1" && OMP_NUM_THREADS=$2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

run_basin "$work/ascii" 1 0; rc=$?
check "[ $rc -eq 0 ]" "ASCII run exits with 0 (got $rc)"
for threads in $counts; do
    run_basin "$work/nc$threads" "$threads" 1; rc=$?
    check "[ $rc -eq 0 ]" "netCDF run with $threads threads exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$work/nc$threads/console.txt"
    check "! grep -q 'level=\"0\"' '$work/nc$threads/diag.xml'" "no FATAL line ($threads threads)"
done
check "python3 '$src/tests/e2e/netcdf_vs_ascii.py' '$work/ascii/output' '$work/nc$lo/output'" \
      "netCDF outputs agree with the ASCII outputs"
for f in "$work"/nc$lo/output/*.nc; do
    n=$(basename "$f")
    check "[ \"\$(ncdump '$f' | tail -n +2)\" = \"\$(ncdump '$work/nc$hi/output/$n' | tail -n +2)\" ]" \
          "$n equal with 1 and 4 threads"
done
exit $fail
