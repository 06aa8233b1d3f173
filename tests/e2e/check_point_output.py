#!/usr/bin/env python3
"""Point output of the example basin against the result grids of the same run.

usage: check_point_output.py <output dir> <steps>

Every point file has its three head lines and one line per step; the values of its last line are
the cells of the result grids written at the end of the period, the cell named by each column's
label (Symbol/column/row).
"""
import os
import sys

GRIDS = {"P": "precipitation.asc", "T": "temperature.asc", "U": "air_humidity.asc",
         "WS": "wind_speed.asc", "G": "global_radiation.asc"}
FILES = ["stations_forcing.txt", "outlet_radiation.txt"]


def read_asc(path):
    with open(path) as f:
        head = {}
        for _ in range(6):
            k, v = f.readline().split()
            head[k.lower()] = float(v)
        rows = [[float(x) for x in line.split()] for line in f if line.strip()]
    return rows


def main():
    out, steps = sys.argv[1], int(sys.argv[2])
    grids = {}
    failures = 0
    for name in FILES:
        with open(os.path.join(out, name)) as f:
            lines = f.read().splitlines()
        if len(lines) != 3 + steps:
            print("%s: %d lines, expected 3 head lines and %d steps" % (name, len(lines), steps))
            failures += 1
            continue
        labels = lines[0].split("\t")[4:]
        values = [float(v) for v in lines[-1].split("\t")[4:]]
        if len(labels) != len(values):
            print("%s: %d labels but %d values" % (name, len(labels), len(values)))
            failures += 1
            continue
        for label, value in zip(labels, values):
            symbol, col, row = label.split("/")[:3]
            grid = grids.setdefault(symbol, read_asc(os.path.join(out, GRIDS[symbol])))
            cell = grid[int(row) - 1][int(col) - 1]
            if abs(cell - value) > 1e-5 * max(1.0, abs(cell)):
                print("%s: %s is %g, the grid cell holds %g" % (name, label, value, cell))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
