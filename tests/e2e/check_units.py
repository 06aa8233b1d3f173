#!/usr/bin/env python3
"""Checks the response-unit grids of a spin-up run against a classification made here.

A cell of the basin (zone grid not nodata, elevation not nodata) falls into the unit of its
elevation class floor(z / width) and its soil type (the soil grid holds codes; their order of
first occurrence is what numbers the units, so codes and table indices give the same units).
Units are numbered in the order in which they first occur, rows top to bottom; the master grid
holds the unit number on that first cell only.

    check_units.py <run dir> <elevation class width>
"""
import math
import sys


def read_ascii(path):
    with open(path) as f:
        head = {}
        for _ in range(6):
            key, value = f.readline().split()
            head[key.lower()] = float(value)
        values = [[float(v) for v in line.split()] for line in f if line.strip()]
    return head, values


def main():
    run, width = sys.argv[1], float(sys.argv[2])
    _, zone = read_ascii(f"{run}/grids/zones.asc")
    head, dem = read_ascii(f"{run}/grids/dem.asc")
    _, soil = read_ascii(f"{run}/grids/soil.asc")
    _, units = read_ascii(f"{run}/output/All_HydrologicResponseUnits")
    _, masters = read_ascii(f"{run}/output/Master_HydrologicResponseUnits")
    nodata = head["nodata_value"]
    ids = {}
    errors = 0
    for r, row in enumerate(zone):
        for c, z in enumerate(row):
            want_unit = want_master = nodata
            if z != nodata and dem[r][c] != nodata:
                key = (math.floor(dem[r][c] / width),)
                if soil[r][c] != nodata:
                    key += (soil[r][c],)
                if key not in ids:
                    ids[key] = len(ids) + 1
                    want_master = ids[key]
                want_unit = ids[key]
            if units[r][c] != want_unit or masters[r][c] != want_master:
                errors += 1
                if errors <= 5:
                    print(f"row {r + 1} col {c + 1}: unit {units[r][c]} master {masters[r][c]}, "
                          f"expected {want_unit} {want_master}")
    if len(ids) < 2:
        print("fewer than two units: the check would not see a wrong numbering")
        errors += 1
    print(f"{len(ids)} units, {errors} cells differ")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
