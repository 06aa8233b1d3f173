#!/usr/bin/env bash
# The example basin irrigated on 2 January (irrigation type 1 in every cell, 24 mm from origin 1,
# groundwater, or origin 2, surface water) closes its water balance (examples/basin_balance.py) from
# the end of day 1 to the end of day 3 within 0.5 % of precipitation plus irrigation, in every
# subbasin and the basin: water from groundwater comes out of the soil columns, water from surface
# water out of the channels and lakes. With the groundwater model on, its top layer follows the soil's
# table: irrigation from groundwater leaves its head below that of the basin without irrigation.
#   irrigation_balance_run.sh <tevalvzo64> <source dir> <groundwater flow control: 3 on, 0 off>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
flow=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the example with every output the balance reads, irrigated from origin 1 or 2 (0: not irrigated)
balance_run() {  # dir days origin
    local dir=$1
    "$src/scripts/make-example-run" "$dir" "$2" >/dev/null
    python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" "$3" --flow "$flow" --balance || return 1
    (cd "$dir" && OMP_NUM_THREADS=2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

# no irrigation on day 1: one start run serves both origins
start="$work/start"
if ! balance_run "$start" 1 1; then
    echo "FAILED: the start run"; tail -5 "$start/console.txt"; exit 1
fi
for origin in 1 2; do
    end="$work/end$origin"
    if ! balance_run "$end" 3 $origin; then
        echo "FAILED: origin $origin: the run"; tail -5 "$end/console.txt"; fail=1
        continue
    fi
    echo "== irrigation from origin $origin, groundwater flow control $flow"
    python3 "$src/examples/basin_balance.py" "$start" "$end" --limit 0.5 >"$work/balance.txt" || fail=1
    cat "$work/balance.txt"
    term=$([ $origin = 1 ] && echo "(groundwater irrigation)" || echo "surface water irrigation")
    check "grep -F '$term' '$work/balance.txt' | awk '{ exit !(\$NF > 1) }'" \
          "origin $origin: the balance holds the irrigation water (more than 1 mm over the basin)"
done
if [ "$flow" != 0 ]; then
    if balance_run "$work/none" 3 0; then
        check "python3 - '$work/none' '$work/end1' '$src/examples' <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
import basin_balance as bb
head = [bb.Run(d).zone_means(bb.read_grid(d + '/output/gw_head1.asc')[1])['basin'] for d in sys.argv[1:3]]
print('mean head of the top aquifer layer: %.4f m without irrigation, %.4f m with water from groundwater' % tuple(head))
sys.exit(0 if head[1] < head[0] - 0.01 else 1)
PY" "irrigation from groundwater lowers the head of the groundwater model's top layer"
    else
        echo "FAILED: the run without irrigation"; tail -5 "$work/none/console.txt"; fail=1
    fi
fi
exit $fail
