#!/usr/bin/env python3
"""Checks the groundwater balances of every step of a run of the example basin.

usage: check_groundwater_balance.py <output dir> <fixed heads grid of layer 2 (ASCII)> <steps>

The run writes every step, as binary double grids, each layer's balance ("gw_balance<l>_<date>": the
storage change of every cell minus the water its solver moved into it, mm), heads, heads at the start
of the step ("gw_head<l>_..." and "gw_head<l>_old_...") and storage coefficients ("gw_s<l>_...").
Every cell but the fixed heads of layer 2 (whose balance is the water they gave) closes within
1e-9 mm, and so does each layer as a whole: the sum of those cells' balances is at most 1e-9 of the
water they stored or released in the step.
"""
import array
import glob
import os
import sys


def read_binary(path):
    values = array.array("d")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    cols, rows = int(values[0]), int(values[1])
    return [values[12 + r * cols:12 + (r + 1) * cols] for r in range(rows)]


def read_ascii(path):
    with open(path) as f:
        lines = f.read().split("\n")
    nodata = float(lines[5].split()[1])
    return nodata, [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


def main():
    out, fixed_path, steps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fixed_nodata, fixed = read_ascii(fixed_path)
    nodata = -9999.0
    bad = 0
    for layer in (1, 2):
        files = sorted(glob.glob(os.path.join(out, "gw_balance%d_*" % layer)))
        if len(files) != steps:
            print("layer %d: %d balance grids, expected %d" % (layer, len(files), steps))
            return 1
        for path in files:
            date = path[path.rindex("_") + 1:]
            balance = read_binary(path)
            head = read_binary(os.path.join(out, "gw_head%d_%s" % (layer, date)))
            start = read_binary(os.path.join(out, "gw_head%d_old_%s" % (layer, date)))
            storage = read_binary(os.path.join(out, "gw_s%d_%s" % (layer, date)))
            total, turnover, worst, cells = 0.0, 0.0, 0.0, 0
            for r, row in enumerate(balance):
                for c, v in enumerate(row):
                    if v == nodata or (layer == 2 and fixed[r][c] != fixed_nodata):
                        continue
                    cells += 1
                    total += v
                    worst = max(worst, abs(v))
                    turnover += abs(storage[r][c] * (head[r][c] - start[r][c]) * 1000)
            if cells == 0 or turnover == 0 or worst > 1e-9 or abs(total) > 1e-9 * turnover:
                print("%s: %d cells, largest balance %g mm, sum %g mm of %g mm stored or released"
                      % (os.path.basename(path), cells, worst, total, turnover))
                bad += 1
    print("%d balance grids of 2 layers checked, %d fail" % (2 * steps, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
