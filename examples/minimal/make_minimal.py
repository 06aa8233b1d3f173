#!/usr/bin/env python3
"""Generates a minimal basin for tevalvzo64: the start of an own basin.

usage: make_minimal.py <output dir> [--days N]

A 20 x 20 raster of 100 m cells, all of them in the basin and in one subbasin (code 1): a small
valley falling eastwards, grassland on its floor and forest on its sides, one soil, and one
meteorological station in the middle with hourly precipitation (mm per hour), air temperature
(degrees C), relative humidity (percent), wind speed (m/s) and global radiation (W/m2) from
1 January 2020 for N days (default 366), drawn from a fixed seed: two runs give identical files.
It writes grids/ (zones.asc, dem.asc, soil.asc, landuse.asc), meteo/ (one station file per input),
an empty output/ and a copy of minimal.ctl, the control file next to this script, which runs the
first ten days. Run the program in the output directory: every relative file name of the control
file counts from the working directory.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import make_example  # noqa: E402  (its weather generator and station file writer)

NCOLS, NROWS, CELL = 20, 20, 100.0
XLL, YLL = 500000.0, 5200000.0
NODATA = -9999
SOIL, GRASSLAND, FOREST = 1, 1, 2
STATION = ("Valley", 10, 10)  # name, column and row (from the north) of its cell


def elevation(r, c):
    """A valley floor falling 2 m per cell to the east, its sides rising 4 m per cell."""
    return round(450.0 + 2.0 * (NCOLS - 1 - c) + 4.0 * abs(r - (NROWS - 1) / 2.0), 2)


def write_grid(path, rows, fmt):
    """An ASCII grid: six head lines, then the rows from the north."""
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nNODATA_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))
        for row in rows:
            f.write(" ".join(fmt % v for v in row) + "\n")


def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    out, days = argv[1], 366
    if "--days" in argv:
        at = argv.index("--days") + 1
        days = int(argv[at]) if at < len(argv) and argv[at].isdigit() else 0
        if days < 1:
            print(__doc__, file=sys.stderr)
            return 2
    for sub in ("grids", "meteo", "output"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    dem = [[elevation(r, c) for c in range(NCOLS)] for r in range(NROWS)]
    grids = os.path.join(out, "grids")
    write_grid(os.path.join(grids, "dem.asc"), dem, "%.2f")
    write_grid(os.path.join(grids, "zones.asc"), [[1] * NCOLS for _ in range(NROWS)], "%d")
    write_grid(os.path.join(grids, "soil.asc"), [[SOIL] * NCOLS for _ in range(NROWS)], "%d")
    write_grid(os.path.join(grids, "landuse.asc"),
               [[GRASSLAND if abs(r - (NROWS - 1) / 2.0) < 5 else FOREST for c in range(NCOLS)]
                for r in range(NROWS)], "%d")
    name, c, r = STATION
    station = (name, XLL + (c + 0.5) * CELL, YLL + (NROWS - r - 0.5) * CELL, dem[r][c])
    meteo = make_example.generate_meteo([station], days)
    files = [("precipitation", "precipitation in mm per hour", "%.1f"),
             ("temperature", "air temperature in degC", "%.2f"),
             ("humidity", "relative humidity in percent", "%.1f"),
             ("wind", "wind speed in m/s", "%.2f"),
             ("radiation", "global radiation in W/m2", "%.1f")]
    for key, title, fmt in files:
        make_example.write_station_file(os.path.join(out, "meteo", key + ".dat"), title, [station], meteo[key], fmt)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "minimal.ctl"), out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
