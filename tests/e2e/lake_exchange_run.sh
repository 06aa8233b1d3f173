#!/usr/bin/env bash
# The lakes of the example exchange water with the soil columns below them: two variants in which
# that exchange is large, the groundwater model switched off (the columns drain as baseflow and refill
# from the ponds) and soil layers of 100 m (the lakes drain into the deep columns within hours), from
# the end of the first step to the end of day 1 (examples/basin_balance.py): the basin balance closes
# within 0.5 % of the precipitation and the rounding of the tables' digits, the channels and lakes
# within 0.1 % of their inflow, and every row of the lakes' tables closes: Err, what the ponds did that
# no column books, stays within the evaporation the row books (which the soil below a shallow pond may
# give), and in a row with precipitation within that precipitation too (rain on a full lake runs off
# its ponds, snow on cells dry when it fell stays in the snow cover).
#   lake_exchange_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

run() {  # dir flow thickness endhour
    local dir=$1
    "$src/scripts/make-example-run" "$dir" 1 >/dev/null
    python3 "$src/tests/e2e/irrigated_example.py" "$dir/example.ctl" 0 --flow "$2" --balance || return 1
    python3 - "$dir/example.ctl" "$3" "$4" <<'EOF' || return 1
import re, sys
path, thickness, hour = sys.argv[1:4]
text = open(path).read()
text, n = re.subn(r"thickness = 0\.1;", "thickness = %s;" % thickness, text)
assert n == 3, "three soils of layers 0.1 m thick"
text, n = re.subn(r"(?m)^endhour = 23$", "endhour = %s" % hour, text)
assert n == 1, "one end hour"
open(path, "w").write(text)
EOF
    (cd "$dir" && OMP_NUM_THREADS=2 "$prog" example.ctl -diagfile:diag.xml >console.txt 2>&1)
}

for variant in "groundwater model off:0:0.1" "soil layers of 100 m:3:100"; do
    IFS=: read -r name flow thickness <<<"$variant"
    start="$work/start$flow" end="$work/end$flow"
    if ! run "$start" "$flow" "$thickness" 0 || ! run "$end" "$flow" "$thickness" 23; then
        echo "FAILED: $name: the runs"; tail -5 "$start/console.txt" "$end/console.txt" 2>/dev/null
        fail=1
        continue
    fi
    echo "== $name"
    python3 "$src/examples/basin_balance.py" "$start" "$end" --limit 0.5 --digits --routing-limit 0.1 || fail=1
    python3 - "$start" "$end" "$src/examples" <<'PY' || fail=1
import sys
sys.path.insert(0, sys.argv[3])
import basin_balance as bb
since = bb.Run(sys.argv[1]).lakes()
bad, exchanged = [], 0.0
for code, (_, rows) in sorted(bb.Run(sys.argv[2]).lakes().items()):
    first = since[code][1][-1][0]
    for date, v in rows:
        if date <= first:
            continue
        qgw, etr, prec, err = (v[i] for i in (bb.LAKE_QGW, bb.LAKE_ETR, bb.LAKE_PREC, bb.LAKE_ERR))
        exchanged += abs(qgw)
        # the printed digits of the three values
        tol = 1e-5 * (abs(etr) + abs(prec) + abs(err)) + 1e-3
        if not -prec - abs(etr) - tol <= err <= abs(etr) + tol:
            bad.append("lake %d, %s: Err %g m3 with QGW %g, ETR %g, PREC %g m3" % (code, date, err, qgw, etr, prec))
print("the lakes' exchange with the ground: %.1f m3 over the period, %d rows beyond their bounds" % (exchanged, len(bad)))
for line in bad[:10]:
    print("FAILED: " + line)
if exchanged < 1000:
    bad.append("FAILED: the lakes exchanged less than 1000 m3 with the ground")
    print(bad[-1])
sys.exit(1 if bad else 0)
PY
done
exit $fail
