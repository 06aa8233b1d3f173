#!/usr/bin/env bash
# The example basin coupled to a stand-in partner (coupling_partner.py) for two days, exchanging
# every step (I) and every day (D; two days give a second period after the first and a running total
# over both): the partner checks what the model wrote at each exchange, and the outputs and
# exchanged files with 4 threads equal those with 1 thread byte for byte.
#   coupling_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
# E2E_THREADS: the thread counts to run, first and last compared (one count in slow sanitizer builds)
counts=${E2E_THREADS:-1 4}
lo=${counts%% *}
hi=${counts##* }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

for mode in I D; do
    for threads in $counts; do
        d="$work/$mode$threads"
        "$src/scripts/make-example-run" "$d" 2 >/dev/null
        OMP_NUM_THREADS=$threads python3 "$src/tests/e2e/coupling_partner.py" "$d" "$mode" \
            "$prog" example.ctl -diagfile:diag.xml
        check "[ $? -eq 0 ]" "period $mode, $threads threads: the partner's checks hold"
        check "! grep -q 'level=\"0\"' '$d/diag.xml'" "period $mode, $threads threads: no FATAL line"
    done
    for part in output exchanges; do
        check "diff -r '$work/${mode}$lo/$part' '$work/${mode}$hi/$part' >/dev/null" \
              "period $mode: $part with 4 threads equal those with 1 thread"
    done
    check "diff <(ls '$work/${mode}$lo/grids') <(ls '$work/${mode}$hi/grids')" "period $mode: the same renamed read grids"
done
exit $fail
