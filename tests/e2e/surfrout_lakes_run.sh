#!/usr/bin/env bash
# The example's surface-routing variants (example_surfrout.ctl, method 6, and
# example_surfrout_method1.ctl, method 1) on two wet days with their lakes on and off: the station
# precipitation of the gauges and of the mesh eight times over plus 1 mm per hour, 10 degrees warmer,
# so that rain runs off the land into the lakes and fills them to their tops. With the lakes on, the
# lakes' tables close (the Err of each lake within 1 % of its inflow over the two days), the lake
# cells hold no surface water of surface routing at the end (it is the lake's, which the routing
# brings to it), and the total runoff of the lakes' subbasin 2 (qgsr.zon) stays within 10 % of the
# run without lakes, whose cells are land.
#   surfrout_lakes_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }

for variant in example_surfrout example_surfrout_method1; do
    for lakes in on off; do
        d="$work/$variant/$lakes"
        "$src/scripts/make-example-run" "$d" 2 >/dev/null
        python3 - "$d" "$variant" "$lakes" "$src/examples" <<'EOF'
import sys
d, variant, lakes = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
import basin_balance as bb

def change(path, f):
    """A station file with every value f(value), missing values kept."""
    out = []
    for line in open(path).read().split("\n"):
        w = line.split("\t")
        if len(w) > 4 and w[0].isdigit():
            w = w[:4] + ["%.2f" % f(float(v)) if float(v) > -999 else v for v in w[4:]]
        out.append("\t".join(w))
    open(path, "w").write("\n".join(out))

for name in ("precipitation.dat", "precipitation_mesh.dat"):
    change(d + "/meteo/" + name, lambda v: 8 * v + 1)
change(d + "/meteo/temperature.dat", lambda v: v + 10)
if lakes == "off":
    control = d + "/" + variant + ".ctl"
    text = bb.without_lakes(open(control).read())
    open(control, "w").write(text)
EOF
        (cd "$d" && OMP_NUM_THREADS=2 "$prog" $variant.ctl -diagfile:diag.xml >console.txt 2>&1); rc=$?
        check "[ $rc -eq 0 ]" "$variant, lakes $lakes: the run exits with 0 (got $rc)"
        [ $rc -eq 0 ] || tail -20 "$d/console.txt"
    done
    python3 - "$work/$variant" <<'EOF'
import sys
base = sys.argv[1]

def table(path):
    '''The header and the dated rows of a table (a lake's: its header line repeated after its name).'''
    header, rows = None, []
    for line in open(path):
        w = line.split()
        if w[:1] == ['YY']:
            header = w
        elif w and w[0].isdigit() and header:
            rows.append([float(x) for x in w])
    return header, rows

ok = True
for lake in (1, 2):
    header, rows = table('%s/on/output/lake_%d.txt' % (base, lake))
    qin = sum(r[header.index('Qin[m3]')] for r in rows)
    err = sum(r[header.index('Err[m3]')] for r in rows)
    print('lake %d: inflow %.6g m3, Err %.6g m3 (%.3f %%)' % (lake, qin, err, 100 * err / qin))
    ok = ok and qin > 0 and abs(err) <= 0.01 * qin
    # a step that begins and ends below the lake's top (the first level of its level-volume table)
    # leaves no pond overflowing: its Err is the rounding of the volumes only
    top = float(open('%s/on/W_V_Table_%02d.dat' % (base, lake)).read().split('\n')[2].split()[0])
    level, errors = header.index('W[m]'), header.index('Err[m3]')
    below = [r[errors] for p, r in zip(rows, rows[1:]) if max(p[level], r[level]) < top - 0.01]
    print('lake %d: %d steps below its top, the largest |Err| %.3g m3' % (lake, len(below), max(map(abs, below))))
    ok = ok and len(below) > 0 and max(map(abs, below)) <= 1
runoff = {}
for lakes in ('on', 'off'):
    header, rows = table('%s/%s/output/qgsr.zon' % (base, lakes))
    runoff[lakes] = sum(r[header.index('"2"')] for r in rows)
print('subbasin 2: qgsr.zon %.6g mm with the lakes, %.6g mm without' % (runoff['on'], runoff['off']))
ok = ok and abs(runoff['on'] / runoff['off'] - 1) <= 0.1
# the surface water at the end: none on the lake cells
def grid(path):
    return [float(x) for line in open(path).read().split('\n')[6:] for x in line.split()]
codes, surface = grid(base + '/on/grids/lake_codes.asc'), grid(base + '/on/output/SurfStorSiltingUp.asc')
held = [surface[i] for i, c in enumerate(codes) if c >= 0]
print('surface water on the %d lake cells: %s mm' % (len(held), held))
ok = ok and len(held) == 7 and all(v == 0 for v in held)
sys.exit(0 if ok else 1)
EOF
    rc=$?
    check "[ $rc -eq 0 ]" \
          "$variant: the lakes close their balance, hold no surface water and leave subbasin 2's runoff as without them"
done
exit $fail
