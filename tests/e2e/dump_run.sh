#!/usr/bin/env bash
# Dump mode on the example basin. A first run writes the soil state at its end as double binary grids;
# three cells of that state get a bottom layer above saturation, far below the table, where the
# Richards iteration never reaches, and the soil model reads the state back (read control 3). Then:
# every ".dmp" file reads with a record type built from its layout; the first water sub-step of the
# last step holds the theta, head and flux stacks of a run ending one step earlier bit for bit, its
# layer thicknesses, water contents and date are right; "-dumpmode" changes no output; the dumps of 1
# and 4 threads are equal byte for byte; the expected file names of one cell are there.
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

# edit <control file> <read control> <end hour>: soil state grids and stacks as double binary at the end,
# without soil heat transfer (and so without layered snow)
edit() {
    $py - "$@" <<'EOF'
import sys
path, readgrid, endhour = sys.argv[1], sys.argv[2], sys.argv[3]
state = {"theta.stack", "hh.stack", "hgeo.stack", "qunten.stack", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
         "deltagw.asc", "pond.asc"}
out, section, previous = [], "", ""
for line in open(path).read().split("\n"):
    s = line.strip()
    if s.startswith("["):
        section = s.split("]")[0] + "]"
    if line.startswith("WriteAsciiGrids ="):
        line = "WriteAsciiGrids = 0"
    elif line.startswith("WriteDoubleGrids ="):
        line = "WriteDoubleGrids = 1"
    elif line.startswith("endhour ="):
        line = "endhour = " + endhour
    elif section == "[heat_transfer]" and s.endswith("soil heat transfer on"):
        line = "0       no soil heat transfer: the record of the water alone"
    elif section == "[LayeredSnowModel]" and "switch (0: no layered snow" in s:
        line = "0       no layered snow (it needs the heat transfer)"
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

# the state: one day, its end written
"$src/scripts/make-example-run" "$work/base" 1 >/dev/null
cp -r "$work/base" "$work/state"
edit "$work/state/example.ctl" 0 23
run "$work/state" 2; rc=$?
check "[ $rc -eq 0 ]" "the state run exits with 0 (got $rc)"
[ $rc -eq 0 ] || tail -20 "$work/state/console.txt"

# a layer above saturation at the bottom of three cells
cells=$($py - "$work/state/output" <<'EOF'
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
for name in short plain dump1 dump4; do
    cp -r "$work/base" "$work/$name"
    edit "$work/$name/example.ctl" 3 "$([ $name = short ] && echo 5 || echo 6)"
    cp "$work/state/output/"*.stack "$work/state/output/"*.asc* "$work/$name/grids/" 2>/dev/null
    for f in gwstand gwtheta gwlevel deltagw pond; do cp "$work/state/output/$f"* "$work/$name/grids/" 2>/dev/null; done
done
run "$work/short" 2; rc1=$?
run "$work/plain" 2; rc2=$?
run "$work/dump1" 1 -dumpmode; rc3=$?
run "$work/dump4" 4 -dumpmode; rc4=$?
check "[ $rc1$rc2$rc3$rc4 = 0000 ]" "the runs from the state exit with 0 (got $rc1 $rc2 $rc3 $rc4)"
[ $rc3 -eq 0 ] || tail -20 "$work/dump1/console.txt"

check "diff -r '$work/plain/output' '$work/dump1/output' >/dev/null" "-dumpmode changes no output"
check "diff <(cd '$work/dump1' && ls *.dmp* | sort) <(cd '$work/dump4' && ls *.dmp* | sort) >/dev/null" \
      "1 and 4 threads write the same dump files"
for f in "$work"/dump1/*.dmp; do
    [ -e "$f" ] || continue
    check "cmp -s '$f' '$work/dump4/$(basename "$f")'" "$(basename "$f") equal for 1 and 4 threads"
done
check "! ls '$work'/dump1/*.dmp_asc >/dev/null 2>&1" "no readable companion without heat transfer and layered snow"

check "$py - '$work' '$cells' <<'EOF'
import glob, os, re, sys
import numpy as np
work, cells = sys.argv[1], [tuple(map(int, c.split(','))) for c in sys.argv[2].split()]
def stack(path):
    head = np.fromfile(path, dtype='<f8', count=12)
    ncols, nrows, levels = int(head[0]), int(head[1]), int(head[11])
    return np.fromfile(path, dtype='<f8', offset=96).reshape(nrows, ncols, levels + 1)
short = {k: stack(work + '/short/output/' + f) for k, f in (('theta', 'theta.stack'), ('hh', 'hh.stack'), ('q', 'qunten.stack'))}
n = short['theta'].shape[2] - 1
arrays = ['A', 'B', 'psiold', 'thetaold', 'thetanew', 'hh', 'hgeo', 'q', 'I', 'thetasat', 'dz', 'thetabal', 'thetares', 'theta']
def record(L):
    return np.dtype([('rootlayers', '<i4'), ('meansuction', '<f8'), ('inputrate', '<f8'), ('baseflow', '<f8'),
                     ('transpiration', '<f8', (L + 1,))] + [(a, '<f8', (n + 1,)) for a in arrays] +
                    [('soiltype', '<i4'), ('landuse', '<f8', (L,)), ('hour', '<i4'), ('day', '<i4'), ('month', '<i4'),
                     ('year', '<i4'), ('nw', '<f8'), ('dt', '<f8'), ('from', '<i4')])
name = re.compile(r'MPI_0_theta\((\d+)\)_dump_row_(\d+)_col_(\d+)_substep_(\d+)_(\d{4})(\d\d)(\d\d)(\d\d)\.dmp$')
files = sorted(glob.glob(work + '/dump1/*.dmp'))
assert len(files) >= 3 * 7, 'at least one dump per cell and step: %d' % len(files)
last = set()
for f in files:
    m = name.search(os.path.basename(f))
    assert m, f
    level, row, col, sub, y, mo, d, h = map(int, m.groups())
    assert (row, col) in cells, (row, col)
    size = os.path.getsize(f)
    L = next(L for L in range(1, 20) if record(L).itemsize == size)
    r = np.fromfile(f, dtype=record(L))[0]
    assert level == n and r['theta'][n] == 0.99, (f, level)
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
exit $fail
