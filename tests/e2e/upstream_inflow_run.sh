#!/usr/bin/env bash
# An internal abstraction that feeds the inflow of a description routed before its own: AL 4 at the
# reservoir of TG 3 gives up to 50 m3/s to ZL 4 of TG 2 (tests/e2e/irrigated_example.py --reservoir
# --upstream), which takes it in the next step. The example (its groundwater model off) split on 3
# January at 08 h by the restart recipe of tests/e2e/exact_restart_common.sh: the first half ends with
# water on its way, its state file carries it, and the second half equals the continuous run byte for
# byte from the split on (the reservoir, lake and routed tables among them); from the first half's end
# to the continuous run's, the channels and lakes close their balance within 20 m3 (0.1 % of their
# inflow is some 1 000 m3; examples/basin_balance.py, the water on its way a store of its own).
#   upstream_inflow_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
DAYS=3 SPLIT_DAY=3 SPLIT_HOUR=8 GROUNDWATER=0 UPSTREAM=1
. "$src/tests/e2e/exact_restart_common.sh"

threads=2
make_halves "$work" $threads
check "grep -Eq '^4 [0-9.e+-]+ .*\(water on its way to inflow 4, m3/s' '$work/first/output/storage.ftz_0' &&
       ! grep -q '^4 0 .*(water on its way to inflow 4' '$work/first/output/storage.ftz_0'" \
      "the first half's state file carries the water on its way to inflow 4"
make_second "$work/second" "$work/first"
run "$work/second" $threads; rc=$?
check "[ $rc -eq 0 ]" "the second half exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$work/second/console.txt"
check_second "$work/cont" "$work/first" "$work/second" "water on its way"
python3 "$src/examples/basin_balance.py" "$work/first" "$work/cont" --routing-limit 0.1 >"$work/balance" ||
    { echo "FAILED: the channels and lakes do not close from the split to the end"; fail=1; }
sed -n '/^channels and lakes/,$p' "$work/balance" | grep -E '^d on its way|^residual|^FAILED'
# the water on its way at the two ends differs by some 175 m3, which the balance would leave over
check "sed -n '/^channels and lakes/,\$p' '$work/balance' |
       awk '\$1 == \"residual\" && \$2 != \"%\" { found = 1; v = \$2 < 0 ? -\$2 : \$2; if (v > 20) bad = 1 }
            END { exit !(found && !bad) }'" "the channels and lakes close within 20 m3"
exit $fail
