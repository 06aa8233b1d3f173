#!/usr/bin/env bash
# Dump mode on the example basin, from a state read back (read control 3) that has misbehaving cells.
# Soil: without soil heat transfer (and so without layered snow). A first run writes the soil state at
# its end as double binary grids; three cells of that state get a bottom layer above saturation, far
# below the table, where the Richards iteration never reaches. Then: every ".dmp" file reads with a
# record type built from its layout; the first water sub-step of the last step holds the theta, head
# and flux stacks of a run ending one step earlier bit for bit, its layer thicknesses, water contents
# and date are right; the expected file names of one cell are there.
# Snow: with heat transfer and layered snow, a first run of a few hours writes the soil, heat and snow
# state; one cell's snow level on the soil gets a density above its pores, one cell a soil bottom layer
# above saturation, one cell loses its snow and gets soil surface values far out of range (index 0 of a
# column without snow, which stands for an absent level). Then: the first two cells dump with the
# expected names, the snow-free one never does, no named snow level is an absent one, and every ".dmp"
# reads with the record type of heat transfer and layered snow, snow fields included.
# Both: "-dumpmode" changes no output, and the dumps of 1 and 4 threads are equal byte for byte.
#   dump_run.sh <tevalvzo64> <source dir>
set -u
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=${WORK:-$(mktemp -d)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
py=python3
$py -c 'import numpy' 2>/dev/null || py=/usr/bin/python3
export PYTHONPATH="$src/tests/e2e${PYTHONPATH:+:$PYTHONPATH}"

# edit <control file> <read control> <end hour> <heat>: soil state grids and stacks as double binary at
# the end; heat 0: without soil heat transfer (and so without layered snow), 1: with both, the snow
# levels written at the end as states too
edit() {
    $py - "$@" <<'EOF'
import sys
path, readgrid, endhour, heat = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
state = {"theta.stack", "hh.stack", "hgeo.stack", "qunten.stack", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc", "pond.asc"}
out, section, previous = [], "", ""
for line in open(path).read().split("\n"):
    s = line.strip()
    words = s.split()
    if s.startswith("["):
        section = s.split("]")[0] + "]"
    if line.startswith("WriteAsciiGrids ="):
        line = "WriteAsciiGrids = 0"
    elif line.startswith("WriteDoubleGrids ="):
        line = "WriteDoubleGrids = 1"
    elif line.startswith("endhour ="):
        line = "endhour = " + endhour
    elif not heat and section == "[heat_transfer]" and s.endswith("soil heat transfer on"):
        line = "0       no soil heat transfer: the record of the water alone"
    elif not heat and section == "[LayeredSnowModel]" and "switch (0: no layered snow" in s:
        line = "0       no layered snow (it needs the heat transfer)"
    elif heat and section == "[LayeredSnowModel]" and words[1:2] == ["Writecode"]:
        line = "3       " + " ".join(words[1:])
    elif section == "[unsatzon_model]" and "read control parameter for storage grids" in s:
        line = readgrid + "       read control parameter for storage grids"
    elif section == "[unsatzon_model]" and previous.split()[:1] and previous.split()[0] in state and "Writegrid" in s:
        line = "3       Writegrid"
    out.append(line)
    previous = s
open(path, "w").write("\n".join(out))
EOF
}
run() {  # dir threads [options]
    local dir=$1 threads=$2
    shift 2
    (cd "$dir" && OMP_NUM_THREADS=$threads "$prog" example.ctl "$@" -diagfile:diag.xml >console.txt 2>&1)
}

# state <case dir> <heat> <end hour>: the run of day 1 up to the end hour, writing its state
state() {
    local rc
    mkdir -p "$1"
    cp -r "$work/base" "$1/state"
    edit "$1/state/example.ctl" 0 "$3" "$2"
    run "$1/state" 2; rc=$?
    check "[ $rc -eq 0 ]" "the state run of $(basename "$1") exits with 0 (got $rc)"
    [ $rc -eq 0 ] || tail -20 "$1/state/console.txt"
}

# from_state <case dir> <heat> <end hour> <name>: a run of day 1 up to the end hour from that state
from_state() {
    local dir=$1/$4 f
    cp -r "$work/base" "$dir"
    edit "$dir/example.ctl" 3 "$3" "$2"
    cp "$1/state/output/"*.stack "$1/state/output/"*.asc* "$dir/grids/" 2>/dev/null
    for f in gwstand gwtheta gwlevel deltagw pond; do cp "$1/state/output/$f"* "$dir/grids/" 2>/dev/null; done
    # read control 3 reads the channel routing's block of the state file
    cp "$1/state/output/storage.ftz_0" "$dir/grids/"
    [ "$2" = 0 ] || cp "$1/state/output/"sw*.stk "$1/state/output/"snow_*.stk "$dir/grids/"
}

# dump_runs <case dir> <heat> <end hour>: from the state, a run without dump mode and runs with it on 1
# and 4 threads; they exit with 0, "-dumpmode" changes no output, both thread counts write the same
# dumps byte for byte
dump_runs() {
    local case=$1 label rc2 rc3 rc4 f
    label=$(basename "$case")
    for f in plain dump1 dump4; do from_state "$case" "$2" "$3" $f; done
    run "$case/plain" 2; rc2=$?
    run "$case/dump1" 1 -dumpmode; rc3=$?
    run "$case/dump4" 4 -dumpmode; rc4=$?
    check "[ $rc2$rc3$rc4 = 000 ]" "the runs from the $label state exit with 0 (got $rc2 $rc3 $rc4)"
    [ $rc3 -eq 0 ] || tail -20 "$case/dump1/console.txt"
    check "diff -r '$case/plain/output' '$case/dump1/output' >/dev/null" "-dumpmode changes no output ($label)"
    check "diff <(cd '$case/dump1' && ls *.dmp* | sort) <(cd '$case/dump4' && ls *.dmp* | sort) >/dev/null" \
          "1 and 4 threads write the same dump files ($label)"
    for f in "$case"/dump1/*.dmp*; do
        [ -e "$f" ] || continue
        check "cmp -s '$f' '$case/dump4/$(basename "$f")'" "$(basename "$f") equal for 1 and 4 threads ($label)"
    done
}

"$src/scripts/make-example-run" "$work/base" 1 >/dev/null

# ---- soil: the state at the end of day 1, a layer above saturation at the bottom of three cells ----
soil=$work/soil
state "$soil" 0 23
cells=$($py - "$soil/state/output" <<'EOF'
import sys
import numpy as np
out = sys.argv[1]
head = np.fromfile(out + "/theta.stack", dtype="<f8", count=12)
ncols, nrows, levels = int(head[0]), int(head[1]), int(head[11])
theta = np.fromfile(out + "/theta.stack", dtype="<f8", offset=12 * 8).reshape(nrows, ncols, levels + 1)
valid = np.argwhere(theta[:, :, levels] > 0)
picked = valid[[0, len(valid) // 2, len(valid) - 1]]
for r, c in picked:
    theta[r, c, levels] = 0.99
with open(out + "/theta.stack", "wb") as f:
    head.tofile(f)
    theta.tofile(f)
print(" ".join("%d,%d" % (r + 1, c + 1) for r, c in picked))
EOF
)
check "[ -n '$cells' ]" "three cells of the state changed"

# from that state: a run ending at 05:00, and runs ending at 06:00 with and without dump mode
from_state "$soil" 0 5 short
run "$soil/short" 2; rc=$?
check "[ $rc -eq 0 ]" "the short run from the soil state exits with 0 (got $rc)"
dump_runs "$soil" 0 6
check "! ls '$soil'/dump1/*.dmp_asc >/dev/null 2>&1" "no readable companion without heat transfer and layered snow"

check "$py - '$soil' '$cells' <<'EOF'
import glob, sys
import numpy as np
import dump_record
work, cells = sys.argv[1], [tuple(map(int, c.split(','))) for c in sys.argv[2].split()]
def stack(path):
    head = np.fromfile(path, dtype='<f8', count=12)
    ncols, nrows, levels = int(head[0]), int(head[1]), int(head[11])
    return np.fromfile(path, dtype='<f8', offset=96).reshape(nrows, ncols, levels + 1)
short = {k: stack(work + '/short/output/' + f) for k, f in (('theta', 'theta.stack'), ('hh', 'hh.stack'), ('q', 'qunten.stack'))}
n = short['theta'].shape[2] - 1
files = sorted(glob.glob(work + '/dump1/*.dmp'))
assert len(files) >= 3 * 7, 'at least one dump per cell and step: %d' % len(files)
last = set()
for f in files:
    p = dump_record.name(f)
    assert p['rank'] == 0 and p['theta'] == n and p['heat'] is None and not p['dgw'] and p['thetasnow'] is None, f
    assert p['again'] is None, f
    row, col, sub, y, mo, d, h = (p[k] for k in ('row', 'col', 'sub', 'year', 'month', 'day', 'hour'))
    assert (row, col) in cells, (row, col)
    r = dump_record.read(f, n)
    assert r['theta'][n] == 0.99, f
    assert (r['year'], r['month'], r['day'], r['hour']) == (y, mo, d, h), f
    assert r['dt'] == 3600 / r['nw'] and 1 <= sub <= r['nw'], f
    assert np.all(r['dz'][1:] > 0) and np.allclose(r['dz'][1:], r['hgeo'][:-1] - r['hgeo'][1:]), f
    assert np.all((0 < r['thetares'][1:]) & (r['thetares'][1:] < r['thetasat'][1:]) & (r['thetasat'][1:] < 1)), f
    assert r['soiltype'] >= 1 and r['from'] == 0, f
    if sub == 1:
        assert r['rootlayers'] == 0 and r['meansuction'] == 0 and r['inputrate'] == 0 and not r['psiold'].any(), f
    if (y, mo, d, h) == (2020, 1, 1, 6) and sub == 1:
        for k in ('theta', 'hh', 'q'):
            assert np.array_equal(r[k][1:], short[k][row - 1, col - 1, 1:]), (f, k)
        last.add((row, col))
assert last == set(cells), last
EOF" "the dumps read with the record type and hold the state of a run ending one step earlier"

# ---- snow: the state after the first snowfall (08:00), runs of three steps from it ----
snow=$work/snow
state "$snow" 1 8
cells=$($py - "$snow/state/output" <<'EOF'
import sys
import numpy as np
out = sys.argv[1]
def load(name):
    head = np.fromfile(out + "/" + name, dtype="<f8", count=12)
    ncols, nrows, levels = int(head[0]), int(head[1]), int(head[11])
    return head, np.fromfile(out + "/" + name, dtype="<f8", offset=96).reshape(nrows, ncols, levels + 1)
names = ["swes.stk", "swel.stk", "snow_density.stk", "snow_thickness.stk", "snow_temperature.stk", "snow_theta.stk",
         "upper_snow_layer.asc", "theta.stack", "soil_temperature.stack"]
s = {k: load(k) for k in names}
swes, swel, density, thickness = (s[k][1] for k in names[:4])
nsnow, n = swes.shape[2] - 1, s["theta.stack"][1].shape[2] - 1
packs = np.argwhere(swes[:, :, nsnow] > 0)
assert len(packs) > 3, "snow on the soil at 08:00"
# S: the deepest pack, its level on the soil denser than its pores
S = packs[np.argmax(swes[packs[:, 0], packs[:, 1], nsnow])]
density[S[0], S[1], nsnow] = 0.95
thickness[S[0], S[1], nsnow] = (swes[S[0], S[1], nsnow] + swel[S[0], S[1], nsnow]) / 0.95 / 1000
# W: a soil bottom layer above saturation under snow
W = packs[len(packs) // 2]
s["theta.stack"][1][W[0], W[1], n] = 0.99
# B: no snow; level 0 of its soil stacks (the surface, index 0 of the column) far out of range
B = packs[-1]
swes[B[0], B[1], :] = 0
swel[B[0], B[1], :] = 0
for k in ("snow_density.stk", "snow_thickness.stk", "snow_temperature.stk", "snow_theta.stk"):
    s[k][1][B[0], B[1], 1:] = -9999
s["upper_snow_layer.asc"][1][B[0], B[1], 0] = nsnow + 1
s["theta.stack"][1][B[0], B[1], 0] = 0.99
s["soil_temperature.stack"][1][B[0], B[1], 0] = 90
for k in names:
    with open(out + "/" + k, "wb") as f:
        s[k][0].tofile(f)
        s[k][1].tofile(f)
print(" ".join("%d,%d" % (r + 1, c + 1) for r, c in (S, W, B)))
EOF
)
check "[ -n '$cells' ]" "three cells of the snow state changed"
dump_runs "$snow" 1 2
check "[ \$(ls '$snow'/dump1/*.dmp | wc -l) -eq \$(ls '$snow'/dump1/*.dmp_asc | wc -l) ]" \
      "a readable companion beside every dump with heat transfer and layered snow"

check "$py - '$snow' '$cells' <<'EOF'
import glob, sys
import numpy as np
import dump_record
work, cells = sys.argv[1], [tuple(map(int, c.split(','))) for c in sys.argv[2].split()]
S, W, B = cells
def levels(name):
    return int(np.fromfile(work + '/state/output/' + name, dtype='<f8', count=12)[11])
n, nsnow = levels('theta.stack'), levels('swes.stk')
dumps = {S: [], W: []}
for f in sorted(glob.glob(work + '/dump1/*.dmp')):
    p = dump_record.name(f)
    cell = (p['row'], p['col'])
    assert cell in dumps, 'only the made cells dump: ' + f
    dumps[cell].append(p)
    r = dump_record.read(f, n, nsnow, heat=True)
    assert (r['year'], r['month'], r['day'], r['hour']) == (p['year'], p['month'], p['day'], p['hour']), f
    assert r['dt'] == 3600 / r['nw'] and 1 <= p['sub'] <= r['nw'], f
    assert r['nh'] == r['heatperwater'] * r['nw'] and r['heatstep'] == 3600 / r['nh'], f
    assert -nsnow <= r['from'] <= 0 and 1 <= r['upperindexsnow'] <= nsnow + 1, f
    assert r['snowstorage_solid'] >= 0 and r['snow_storage_total'] >= r['snowstorage_solid'], f
    assert np.all(r['dz'][nsnow + 1:] > 0) and r['soiltype'] >= 1, f
    # a named snow level holds snow after the water sub-step (the solid water of the readable companion)
    current = next(l for l in open(f + '_asc').read().splitlines() if l.startswith('     swes '))
    swes = [float(v) for v in current.split()[1:]]
    assert len(swes) == nsnow, f
    for test in ('theta', 'heat'):
        j = p[test]
        assert j is None or j >= 1 or swes[j + nsnow - 1] > 0, (f, test, j, swes)
    if cell == W:
        assert p['theta'] == n and r['theta'][nsnow + n] == 0.99, f
first = min(dumps[S], key=lambda p: (p['hour'], p['sub']))
assert (first['hour'], first['sub'], first['theta']) == (0, 1, 0), first
r = dump_record.read(glob.glob(work + '/dump1/*_row_%d_col_%d_substep_1_2020010100.dmp' % S)[0], n, nsnow, heat=True)
assert r['snowdensity'][nsnow] == 0.95 and r['swes'][nsnow] > 0 and r['from'] == -1, r
assert r['theta'][nsnow] > r['thetasat'][nsnow] + 0.001, r
assert len({p['hour'] for p in dumps[W]}) == 3, 'W dumps in every step'
EOF" "the made cells dump with the expected names, the snow-free one never; the records read with heat and snow fields"
exit $fail
