#!/usr/bin/env python3
"""The interception balance of the example run, cell by cell from its period grids: the precipitation
equals the snow reaching the ground, the throughfall, the interception evaporation and sublimation,
and the water and snow held at the end (both start empty), within the precision the grids are written
with (6 significant digits); partly glacierized cells are left out.
    check_interception_balance.py <output dir>"""
import os
import sys


def read_grid(path):
    nodata, rows = -9999.0, []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0][0].isalpha():
                if parts[0].lower() == "nodata_value":
                    nodata = float(parts[1])
            else:
                rows.append([float(x) for x in parts])
    return nodata, rows


def main():
    out = sys.argv[1]
    nodata, precipitation = read_grid(os.path.join(out, "precipitation.sum"))
    names = ["scn_unload.sum", "throughfall.sum", "ei.sum", "scn_sublim.sum", "intercept_storage.asc", "scn_load.asc"]
    terms = [read_grid(os.path.join(out, n))[1] for n in names]
    # the canopy grids of a partly glacierized cell hold its glacier-free part only: such cells (at
    # the start or at the end of the period) have no balance of their own here
    partial = set()
    for path in (os.path.join(out, "..", "grids", "GlacierizedCells.asc"), os.path.join(out, "GlacierizedCells.asc")):
        if os.path.exists(path):
            for r, row in enumerate(read_grid(path)[1]):
                for c, g in enumerate(row):
                    if 0 < g < 1:
                        partial.add((r, c))
    cells = bad = 0
    for r, row in enumerate(precipitation):
        for c, p in enumerate(row):
            if p == nodata or (r, c) in partial:
                continue
            values = [t[r][c] for t in terms]
            if any(v == nodata for v in values):
                print("cell %d %d: nodata in a term" % (r + 1, c + 1))
                bad += 1
                continue
            cells += 1
            tolerance = 1e-5 * (abs(p) + sum(abs(v) for v in values)) + 1e-6 * len(values)
            if abs(p - sum(values)) > tolerance:
                bad += 1
                if bad <= 5:
                    print("cell %d %d: precipitation %g, terms %s" % (r + 1, c + 1, p, values))
    print("%d cells, %d without balance" % (cells, bad))
    return 0 if cells > 0 and bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
