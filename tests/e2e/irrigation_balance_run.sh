#!/usr/bin/env bash
# The example basin irrigated on 2 January (irrigation type 1 in every cell, 24 mm from origin 1,
# groundwater, or origin 2, surface water) closes its water balance (examples/basin_balance.py) from
# the end of day 1 to the end of day 3 within 0.5 % of precipitation plus irrigation, in every
# subbasin and the basin: water from groundwater comes out of the soil columns, water from surface
# water out of the channels and lakes. The channels and lakes close their own balance within 0.02 %
# of their inflow, with routing method 2 (the example's: the observed discharge replaces the routed one
# at the gauge of subbasin 1, whose reach the irrigation draws from) and with routing method 1: what
# the irrigation applied leaves the reaches and lakes also where their water fell below the limit of
# the step before. With the groundwater model on, its top layer follows the soil's table: irrigation
# from groundwater leaves its head below that of the basin without irrigation. Without the groundwater
# model a dry July irrigated by method 4 from the river closes both balances too, from the end of day 1
# to the end of day 6, while its cells' irrigation goes on at the end.
#   irrigation_balance_run.sh <tevalvzo64> <source dir> <groundwater flow control: 3 on, 0 off>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
flow=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

# the example with every output the balance reads, irrigated from origin 1 or 2 (0: not irrigated),
# with routing method 1 or 2; "july": days 1 to <days> of a dry July, irrigation method 4 (it goes on
# from step to step while the soil is dry, its cells' amounts carried in the state file after the
# last block)
balance_run() {  # dir days origin routing [july]
    local dir=$1
    "$src/scripts/make-example-run" "$dir" "$([ "${5:-}" = july ] && echo 366 || echo "$2")" >/dev/null
    python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" "$3" --flow "$flow" --routing "$4" --balance \
        || return 1
    if [ "${5:-}" = july ]; then
        python3 - "$dir/example.ctl" "$2" <<'PY' || return 1
import re, sys
path, days = sys.argv[1], int(sys.argv[2])
text = open(path).read()
text, n = re.subn(r"(?m)^(1 maize) 1 (\d) 20 3\.45\n1\n1 2 24\n", r"\1 4 \2 0.9\n", text)
for key, value in (("startday", 1), ("startmonth", 7), ("endday", days), ("endmonth", 7), ("endhour", 23)):
    text, k = re.subn(r"(?m)^%s = \d+" % key, "%s = %d" % (key, value), text, count=1)
    n += k
open(path, "w").write(text)
sys.exit(0 if n == 6 else 1)
PY
    fi
    (cd "$dir" && OMP_NUM_THREADS=1 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

# no irrigation on day 1: one start run per routing method serves both origins; the runs in parallel
runs="start2:1:1:2 start1:1:1:1 end1:3:1:2 end2:3:2:2 end2r1:3:2:1"
[ "$flow" != 0 ] && runs="$runs none:3:0:2"
[ "$flow" = 0 ] && runs="$runs jstart:1:2:2:july jend:6:2:2:july"
for run in $runs; do
    IFS=: read -r name days origin routing window <<<"$run"
    (balance_run "$work/$name" "$days" "$origin" "$routing" "$window"; echo $? >"$work/$name.rc") &
done
wait
for run in $runs; do
    name=${run%%:*}
    if [ "$(cat "$work/$name.rc")" != 0 ]; then
        echo "FAILED: the run $name"; tail -5 "$work/$name/console.txt"; fail=1
    fi
done
[ $fail = 0 ] || exit 1
pairs="start2:end1:1:2:1 start2:end2:2:2:1 start1:end2r1:2:1:1"
[ "$flow" = 0 ] && pairs="$pairs jstart:jend:2:2:0.05"
for pair in $pairs; do
    IFS=: read -r start end origin routing least <<<"$pair"
    echo "== $end: irrigation from origin $origin, routing method $routing, groundwater flow control $flow"
    python3 "$src/examples/basin_balance.py" "$work/$start" "$work/$end" --limit 0.5 --routing-limit 0.02 \
        >"$work/balance.txt" || fail=1
    cat "$work/balance.txt"
    term=$([ $origin = 1 ] && echo "(groundwater irrigation)" || echo "surface water irrigation")
    check "grep -F '$term' '$work/balance.txt' | awk '{ exit !(\$NF > $least) }'" \
          "origin $origin: the balance holds the irrigation water (more than $least mm over the basin)"
done
if [ "$flow" = 0 ]; then
    check "grep -q 'irrigation: cells whose amount goes on' '$work/jend/output/storage.ftz_0' \
           && ! grep -q '^0 (irrigation: cells whose amount goes on' '$work/jend/output/storage.ftz_0'" \
          "the July run ends with cells whose irrigation goes on (the state file's irrigation part)"
fi
if [ "$flow" != 0 ]; then
    check "python3 - '$work/none' '$work/end1' '$src/examples' <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
import basin_balance as bb
head = [bb.Run(d).zone_means(bb.read_grid(d + '/output/gw_head1.asc')[1])['basin'] for d in sys.argv[1:3]]
print('mean head of the top aquifer layer: %.4f m without irrigation, %.4f m with water from groundwater' % tuple(head))
sys.exit(0 if head[1] < head[0] - 0.01 else 1)
PY" "irrigation from groundwater lowers the head of the groundwater model's top layer"
fi
exit $fail
