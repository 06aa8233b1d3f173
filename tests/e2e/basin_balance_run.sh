#!/usr/bin/env bash
# The water balance of the example basin, whole and per subbasin, from the end of its first day to
# the end of day BALANCE_DAYS (snowfall, rain on snow, melt, the glaciers' evaluation at the end of
# day 2 and outflow): precipitation, evapotranspiration, canopy sublimation and runoff against the
# change of every storage, the water on its way to the outlets and in the aquifer layers included,
# with the groundwater model's wells and fixed heads. Four variants: layered snow on and off, ponding
# on and off; and the surface-routing variant (example_surfrout.ctl), whose surface water, flow-time
# queues and linear storages join the balance, with ponding on and off. Each variant runs twice, to
# the end of day 1 and to the end of the period, with the outputs the balance reads (balance_control()
# of examples/basin_balance.py) and every grid as double binary values. The residual
# must stay within 0.5 % of the precipitation and within what the rounding of the tables' printed
# digits can make; with surface routing the latter holds for the whole basin only, since its overland
# flow exchanges water between the subbasins. The channels, reservoirs and lakes of the routing close
# their own balance (runoff, inflows, observed replacements and the lakes' vertical terms against the
# outlet, the abstractions leaving and the change of lakes and channels) within 0.1 % of the inflow,
# and so do they in a routing-only run on the runoff of the example as it is (lakes off there).
# The example as it is (both on) draws its picture of the balance, as scripts/run-example does.
#   basin_balance_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
days=${BALANCE_DAYS:-10}
threads=${BALANCE_THREADS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

run() {  # dir days layered pond [control file]
    local dir=$1 control=${5:-example.ctl}
    "$src/scripts/make-example-run" "$dir" "$2" >/dev/null
    python3 - "$dir/$control" "$3" "$4" "$src/examples" <<'EOF' || return 1
import sys
sys.path.insert(0, sys.argv[4])
import basin_balance as bb
path, layered, pond = sys.argv[1], sys.argv[2], sys.argv[3]
text = bb.double_grids(bb.balance_control(open(path).read()))
text = bb.set_switch(text, "switch (0: no layered snow", layered)
text = bb.set_switch(text, "pond parameter", pond)
if pond == "0":
    text = bb.without_lakes(text)
open(path, "w").write(text)
EOF
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" "$control" -diagfile:diag.xml >console.txt 2>&1)
}

for layered in 1 0; do
    for pond in 1 0; do
        name="layered snow $layered, ponding $pond"
        start="$work/s$layered$pond" end="$work/e$layered$pond"
        if ! run "$start" 1 $layered $pond || ! run "$end" "$days" $layered $pond; then
            echo "FAILED: the runs with $name"
            tail -5 "$start/console.txt" "$end/console.txt" 2>/dev/null
            fail=1
            continue
        fi
        echo "== $name"
        python3 "$src/examples/basin_balance.py" "$start" "$end" --limit 0.5 --digits --routing-limit 0.1 || fail=1
        if [ $layered$pond = 11 ]; then  # the example as it is: the picture scripts/run-example draws
            if ! python3 "$src/examples/plot_example.py" "$end" "$start" >"$work/plot.txt" 2>&1 ||
               [ ! -s "$end/output/water_balance.png" ]; then
                echo "FAILED: no water_balance.png"; cat "$work/plot.txt"; fail=1
            fi
        fi
    done
done
# routing alone on the runoff of the example as it is: lakes are off there, so lake 1, whose only rule
# is its channel to lake 2, passes its inflow on in every step; the channels and reservoirs still close
# their balance within 0.1 % of the inflow
for run in s11 e11; do
    dir="$work/routing-$run"
    cp -r "$work/$run" "$dir"
    find "$dir/output" -type f ! -name qg.zon -delete
    if ! (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example.ctl -mode:routing -diagfile:diag.xml >console.txt 2>&1); then
        echo "FAILED: the routing-only run of $run"; tail -5 "$dir/console.txt"; fail=1
    fi
    # the balance reads the channels' water from the state file under the full run's name
    cp "$dir/output/storage.ftz" "$dir/output/storage.ftz_0" 2>/dev/null
done
echo "== routing only"
python3 - "$work/routing-s11" "$work/routing-e11" "$src/examples" <<'PY' || fail=1
import sys
sys.path.insert(0, sys.argv[3])
import basin_balance as bb
balance = bb.RoutingBalance(bb.Run(sys.argv[1]), bb.Run(sys.argv[2]))
print(balance.report())
bad = balance.failures(0.1)
head = None
for row in open(sys.argv[2] + "/output/lake_1.txt"):
    fields = row.rstrip("\n").split("\t")
    if head is None and "Qin[m3]" in fields:
        head = fields
    elif head and fields[0].strip().isdigit():
        qin, qout = float(fields[head.index("Qin[m3]")]), float(fields[head.index("Qout[m3]")])
        if abs(qout - qin) > 1e-6 * max(1.0, qin):
            bad.append("lake 1 keeps its inflow: Qin %g m3, Qout %g m3: %s" % (qin, qout, row.strip()))
            break
for line in bad:
    print("FAILED: " + line)
sys.exit(1 if bad else 0)
PY
for pond in 1 0; do
    name="surface routing, ponding $pond"
    start="$work/sr$pond" end="$work/er$pond"
    if ! run "$start" 1 1 $pond example_surfrout.ctl || ! run "$end" "$days" 1 $pond example_surfrout.ctl; then
        echo "FAILED: the runs with $name"
        tail -5 "$start/console.txt" "$end/console.txt" 2>/dev/null
        fail=1
        continue
    fi
    echo "== $name"
    python3 "$src/examples/basin_balance.py" "$start" "$end" --limit 0.5 --basin-digits --routing-limit 0.1 \
        --control example_surfrout.ctl || fail=1
done
exit $fail
