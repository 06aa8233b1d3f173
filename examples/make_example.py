#!/usr/bin/env python3
"""Generates the project's example basin: grids, tables and hourly station data.

usage: make_example.py <output dir> [--days N] [--scale K]
       make_example.py --siltingup <example.ctl> <variant.ctl>

A 100 x 80 raster of 100 m cells: a main valley draining east with a northern and a southern
tributary, three subbasins as zones, soil and land-use grids (with a land-use map for the first
of every month), and four meteorological stations with hourly precipitation, temperature,
humidity, wind speed and global radiation, a regular mesh of 5 x 4 precipitation stations (for the
spline interpolation) with a grid of two precipitation regions, the hourly observed discharge of two
subbasins, the hourly inflow through a tunnel, daily radar images of precipitation (GIF, by
gdal_translate) and a soil-depth grid in netCDF (by ncgen), two lakes on the southern tributary (lake
codes and maximum ponding depths), the hourly withdrawal of a water works from one of them, the travel
times to the subbasin outlets and the topographic index of the TOPMODEL soil model. Everything follows
from a fixed seed, so two runs give identical files.
"""
import datetime
import math
import os
import random
import subprocess
import sys

NCOLS, NROWS, CELL = 100, 80, 100.0
# --scale K (K = 2, 4, 5, ...) draws the same basin on K x K finer cells, for benchmarks; the
# landscape is defined on the 100 x 80 grid of SCALE 1
SCALE = 1


def base(i):
    """The coordinate on the 100 x 80 grid of the centre of fine cell i."""
    return (i + 0.5) / SCALE - 0.5
XLL, YLL = 600000.0, 5300000.0
NODATA = -9999
LATITUDE = 47.5
START_YEAR = 2020


def valley_surfaces(r, c):
    """Elevation surfaces of the three valleys at a cell (row r from the north, column c)."""
    def centre(col):
        return 40 + 6 * math.sin(col / 15.0)

    def floor(col):  # main valley floor, rising westwards from the outlet
        return 400 + 4.0 * (100 - 1 - col)

    main = floor(c) + 22.0 * abs(r - centre(c))
    # northern tributary joins at column 60; its floor rises to the north
    yn = centre(60)
    along = yn - r
    north = floor(60) + 5.0 * along + 12.0 * abs(c - (60 - 0.15 * along)) if along > 0 else 1e9
    # southern tributary joins at column 30; its floor rises to the south
    ys = centre(30)
    along = r - ys
    south = floor(30) + 5.0 * along + 12.0 * abs(c - (30 + 0.2 * along)) if along > 0 else 1e9
    return main, north, south


def in_domain(r, c):
    # a rounded basin outline: cells outside carry nodata in every grid
    dx = (c - 49.5) / 50.0
    dy = (r - 39.5) / 40.0
    return abs(dx) ** 4 + abs(dy) ** 4 <= 0.92


def build_grids():
    dem, zones, soil, landuse = [], [], [], []
    for fr in range(NROWS):
        drow, zrow, srow, lrow = [], [], [], []
        r = base(fr)
        for fc in range(NCOLS):
            c = base(fc)
            if not in_domain(r, c):
                for row in (drow, zrow, srow, lrow):
                    row.append(NODATA)
                continue
            main, north, south = valley_surfaces(r, c)
            hills = 12 * math.sin(r / 7.0) * math.cos(c / 9.0) + 6 * math.sin((r + c) / 5.0)
            z = min(main, north, south) + hills
            zone = 1 if north <= min(main, south) else (2 if south <= main else 3)
            slope_proxy = z - min(main, north, south)
            soil_code = 11 if z < 600 else (12 if z < 900 else 13)
            if c > 90 and abs(r - (40 + 6 * math.sin(c / 15.0))) < 6:
                lu = 1  # settlement near the outlet
            elif z < 600:
                lu = 2  # arable land on the valley floor
            elif z < 900 and slope_proxy < 15:
                lu = 5 if zone == 2 else 3  # orchards in the southern valley, else grassland
            else:
                lu = 4  # forest on the slopes and heights
            drow.append(round(z, 2))
            zrow.append(zone)
            srow.append(soil_code)
            lrow.append(lu)
        dem.append(drow)
        zones.append(zrow)
        soil.append(srow)
        landuse.append(lrow)
    return dem, zones, soil, landuse


def monthly_landuse(landuse, month):
    """The land-use map of a month: arable fields lie under a grass cover from November to March."""
    if 4 <= month <= 10:
        return landuse
    return [[3 if v == 2 else v for v in row] for row in landuse]


def write_grid(path, rows, fmt):
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nNODATA_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))
        for row in rows:
            f.write(" ".join(str(NODATA) if v == NODATA else fmt % v for v in row) + "\n")


STATIONS = [  # name, column, row (cell centres), altitude from the DEM at run time
    ("Outlet", 96, 41),
    ("Midvalley", 45, 38),
    ("Northridge", 62, 10),
    ("Southslope", 28, 70),
]


def station_table(dem):
    out = []
    for name, c, r in STATIONS:
        c, r = c * SCALE + SCALE // 2, r * SCALE + SCALE // 2
        x = XLL + (c + 0.5) * CELL
        y = YLL + (NROWS - r - 0.5) * CELL
        out.append((name, x, y, dem[r][c]))
    return out


def solar_elevation(doy, hour):
    decl = 23.45 * math.sin(math.radians(360.0 * (284 + doy) / 365.0))
    ha = 15.0 * (hour + 0.5 - 12.0)
    lat = math.radians(LATITUDE)
    d = math.radians(decl)
    s = math.sin(lat) * math.sin(d) + math.cos(lat) * math.cos(d) * math.cos(math.radians(ha))
    return max(0.0, s)


def days_in_year(y):
    return 366 if (y % 4 == 0 and y % 100 != 0) or y % 400 == 0 else 365


def generate_meteo(stations, days, seed=20201):
    rng = random.Random(seed)
    rows = {k: [] for k in ("precipitation", "temperature", "humidity", "wind", "radiation")}
    month_len = [31, 29 if days_in_year(START_YEAR) == 366 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    wet, storm_left, storm_int, cloud, t_anom = False, 0, 0.0, 0.4, 0.0
    doy = 0
    year, month, day = START_YEAR, 1, 1
    for _ in range(days):
        doy += 1
        season = -math.cos(2 * math.pi * (doy - 15) / 365.0)
        # a two-state weather chain: rainy spells in which storms of a few hours occur
        wet = rng.random() < (0.55 if wet else 0.25)
        cloud = min(1.0, max(0.0, 0.75 * cloud + 0.25 * (0.8 if wet else 0.25) + rng.gauss(0, 0.1)))
        t_anom = 0.7 * t_anom + rng.gauss(0, 1.2)
        for hour in range(24):
            if storm_left == 0 and wet and rng.random() < 0.07:
                storm_left = rng.randint(2, 9)
                storm_int = rng.expovariate(1 / (0.9 + 1.1 * max(0.0, season)))
            rain_base = 0.0
            if storm_left > 0:
                storm_left -= 1
                rain_base = storm_int * (0.5 + rng.random())
            daily = -math.cos(2 * math.pi * (hour - 4) / 24.0)
            elev = solar_elevation(doy, hour)
            vals = {k: [] for k in rows}
            for i, (_, _, _, z) in enumerate(stations):
                oro = 1.0 + (z - 400) / 800.0
                p = round(rain_base * oro * (0.85 + 0.3 * rng.random()), 1) if rain_base > 0 else 0.0
                t = 8.5 + 9.5 * season + 4.0 * daily - 0.0065 * (z - 400) + t_anom + rng.gauss(0, 0.3)
                rh = 72 - 14 * daily + (18 if p > 0 else 0) + rng.gauss(0, 3)
                u = max(0.2, 2.2 + 0.8 * daily + 0.002 * (z - 400) + rng.gauss(0, 0.6))
                g = 1100 * elev * (1 - 0.7 * cloud) * (1 + 0.00008 * (z - 400))
                vals["precipitation"].append(p)
                vals["temperature"].append(round(t, 2))
                vals["humidity"].append(round(min(100.0, max(20.0, rh)), 1))
                vals["wind"].append(round(u, 2))
                vals["radiation"].append(round(max(0.0, g), 1))
            for k in rows:
                rows[k].append((year, month, day, hour, vals[k]))
        day += 1
        if day > month_len[month - 1]:
            day, month = 1, month + 1
            if month > 12:
                month, year = 1, year + 1
                month_len[1] = 29 if days_in_year(year) == 366 else 28
    return rows


def write_observed_discharge(path, precipitation):
    """Hourly observed discharge (mm per hour) of subbasins 1 and 3: two linear reservoirs fed by the
    mean station precipitation, the outlet's slower and with more base flow."""
    q1, q3 = 0.05, 0.08
    k1, k3 = math.exp(-1 / 18.0), math.exp(-1 / 36.0)
    with open(path, "w") as f:
        f.write("observed discharge in mm per hour\n")
        f.write("YY\tMM\tDD\tHH\tQ1\tQ3\n")
        for y, m, d, h, vals in precipitation:
            p = sum(vals) / len(vals)
            q1 = k1 * q1 + (1 - k1) * (0.35 * p + 0.02)
            q3 = k3 * q3 + (1 - k3) * (0.3 * p + 0.04)
            f.write("%d\t%02d\t%02d\t%02d\t%.4f\t%.4f\n" % (y, m, d, h, q1, q3))


def write_tunnel_inflow(path, precipitation):
    """Hourly inflow through a tunnel from a neighbouring catchment (m3/s) with the concentrations of
    the three tracers: a slow linear reservoir fed by the mean station precipitation. The first line
    below the header is the hour before the example's start."""
    q = 0.15
    k = math.exp(-1 / 72.0)
    with open(path, "w") as f:
        f.write("inflow through the tunnel in m3/s, tracer concentrations\n")
        f.write("YY\tMM\tDD\tHH\tQ\tchl\tdeu\ttri\n")
        f.write("%d\t12\t31\t23\t%.4f\t1.5\t8.0\t0.5\n" % (START_YEAR - 1, q))
        for y, m, d, h, vals in precipitation:
            p = sum(vals) / len(vals)
            q = k * q + (1 - k) * (0.1 + 0.8 * p)
            f.write("%d\t%02d\t%02d\t%02d\t%.4f\t%.3f\t%.2f\t%.3f\n"
                    % (y, m, d, h, q, 1.5 - 0.5 * min(p, 1.0), 8.0 + 2 * min(p, 1.0), 0.5))


def write_station_file(path, title, stations, rows, fmt):
    with open(path, "w") as f:
        f.write(title + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % s[3] for s in stations) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % s[1] for s in stations) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join("%.1f" % s[2] for s in stations) + "\n")
        f.write("YY\tMM\tDD\tHH\t" + "\t".join(s[0] for s in stations) + "\n")
        for y, m, d, h, vals in rows:
            f.write("%d\t%02d\t%02d\t%02d\t" % (y, m, d, h) + "\t".join(fmt % v for v in vals) + "\n")


MESH_COLS, MESH_ROWS, MESH_SPACING = 5, 4, 2000.0  # stations 1000 m .. 9000 m east, 1000 .. 7000 m north


def mesh_table(dem):
    """The mesh stations, west to east and south to north: name, x, y, altitude (700 m outside the basin)."""
    out = []
    for q in range(MESH_COLS):
        for k in range(MESH_ROWS):
            x = XLL + 1000.0 + MESH_SPACING * q
            y = YLL + 1000.0 + MESH_SPACING * k
            c, r = int((x - XLL) / CELL), int(NROWS - (y - YLL) / CELL)
            z = dem[r][c] if dem[r][c] != NODATA else 700.0
            out.append(("M%d%d" % (q + 1, k + 1), x, y, z))
    return out


def mesh_precipitation(stations, mesh, rows):
    """Mesh values from the mean of the four gauges of each hour, raised with the node's altitude and
    rising eastwards; the node M32 reports nothing at 6 and 7 h on 1 January (-9999). No random draws: the data of the
    gauges stay those of the fixed seed."""
    out = []
    for y, m, d, h, vals in rows:
        mean = sum(vals) / len(vals)
        node = []
        for name, x, _, z in mesh:
            if name == "M32" and (m, d) == (1, 1) and h in (6, 7):
                node.append(-9999.0)
                continue
            east = (x - XLL) / (NCOLS * CELL)
            node.append(round(mean * (1.0 + (z - 400) / 800.0) * (0.8 + 0.4 * east), 1) if mean > 0 else 0.0)
        out.append((y, m, d, h, node))
    return out


def regions_grid(zones):
    """Precipitation regions: 1 north of the main valley's centre line, 2 south of it."""
    out = []
    for fr in range(NROWS):
        r = base(fr)
        row = []
        for fc in range(NCOLS):
            if zones[fr][fc] == NODATA:
                row.append(NODATA)
            else:
                row.append(1 if r < 40 + 6 * math.sin(base(fc) / 15.0) else 2)
        out.append(row)
    return out


def write_soil_depth(grids, dem):
    """A standard grid as a netCDF slice (t, y, x), y falling, made with ncgen from its CDL text."""
    cdl = os.path.join(grids, "soil_depth.cdl")
    with open(cdl, "w") as f:
        f.write("netcdf soil_depth {\ndimensions:\n t = UNLIMITED ; y = %d ; x = %d ;\nvariables:\n" % (NROWS, NCOLS))
        f.write(" double y(y) ; double x(x) ;\n float depth(t, y, x) ;\n  depth:_FillValue = -9999.f ;\n"
                "  depth:units = \"m\" ;\ndata:\n")
        f.write(" y = " + ", ".join("%.1f" % (YLL + (NROWS - 0.5 - r) * CELL) for r in range(NROWS)) + " ;\n")
        f.write(" x = " + ", ".join("%.1f" % (XLL + (c + 0.5) * CELL) for c in range(NCOLS)) + " ;\n")
        values = []
        for row in dem:  # shallow soils up the slopes
            values += ["_" if z == NODATA else "%.2f" % max(0.3, 2.0 - (z - 400) / 250.0) for z in row]
        f.write(" depth = " + ", ".join(values) + " ;\n}\n")
    subprocess.run(["ncgen", "-k", "nc4", "-o", os.path.join(grids, "soil_depth.nc"), cdl], check=True)
    os.remove(cdl)


RADAR_PATTERNS = 7  # one radar image a day, the week's images repeating


def write_radar(meteo, days):
    """Daily radar images as GIFs (colour index 0: dry, up to 250: heavy, 255: no echo outside the
    basin) made with gdal_translate, and the grid list naming one for every hour."""
    os.makedirs(os.path.join(meteo, "radar"), exist_ok=True)
    for k in range(RADAR_PATTERNS):
        cx, cy = 15 + 12 * k, 20 + 7 * (k % 4)  # a shower cell moving east
        rows = []
        for fr in range(NROWS):
            row = []
            r = base(fr)
            for fc in range(NCOLS):
                c = base(fc)
                if not in_domain(r, c):
                    row.append(255)
                    continue
                d2 = ((c - cx) / 18.0) ** 2 + ((r - cy) / 12.0) ** 2
                row.append(0 if d2 > 4 else int(round(120 * math.exp(-d2)) + 5 * (k % 3)))
            rows.append(row)
        asc = os.path.join(meteo, "radar", "day%d.asc" % k)
        with open(asc, "w") as f:
            f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\n" % (NCOLS, NROWS, XLL, YLL, CELL))
            for row in rows:
                f.write(" ".join(str(v) for v in row) + "\n")
        subprocess.run(["gdal_translate", "-q", "-ot", "Byte", "-of", "GIF", asc,
                        os.path.join(meteo, "radar", "day%d.gif" % k)], check=True,
                       env=dict(os.environ, GDAL_PAM_ENABLED="NO"))
        os.remove(asc)
    with open(os.path.join(meteo, "radar.dat"), "w") as f:
        # the grid list's header: cell size, lower-left x and y of the images, then the list's name
        f.write("radar images of precipitation\n")
        f.write("YY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\tradar\n"
                % (CELL, XLL, YLL))
        date = datetime.date(START_YEAR, 1, 1)
        for d in range(days):
            for h in range(24):
                f.write("%d\t%02d\t%02d\t%02d\t../meteo/radar/day%d.gif\n"
                        % (date.year, date.month, date.day, h, d % RADAR_PATTERNS))
            date += datetime.timedelta(days=1)


def write_alpine_grids(grids, dem):
    """Snow slides, a small glacier on the highest cells and permafrost above 1000 m.

    slidefraction1..4 share the sliding snow of a cell among its northern, western, eastern and
    southern neighbours by the drop towards each (slope and aspect of the cell's faces); the glacier
    ("ice_firn") holds ice (1) on the highest cells and firn (2) just below them.
    """
    rows, cols = len(dem), len(dem[0])
    inside = [[z != NODATA for z in row] for row in dem]
    top = max(z for row in dem for z in row if z != NODATA)
    steps = ((-1, 0), (0, -1), (0, 1), (1, 0))
    fractions = [[[NODATA] * cols for _ in range(rows)] for _ in steps]
    for r in range(rows):
        for c in range(cols):
            if not inside[r][c]:
                continue
            drops = []
            for dr, dc in steps:
                rr, cc = r + dr, c + dc
                ok = 0 <= rr < rows and 0 <= cc < cols and inside[rr][cc]
                drops.append(max(0.0, dem[r][c] - dem[rr][cc]) if ok else 0.0)
            total = sum(drops)
            for k in range(4):
                fractions[k][r][c] = drops[k] / total if total > 0 else 0.0
    for k in range(4):
        write_grid(os.path.join(grids, "slidefraction%d.asc" % (k + 1)), fractions[k], "%.4f")
    glacier = [[NODATA if not inside[r][c] else (1 if dem[r][c] > top - 40 else (2 if dem[r][c] > top - 80 else 0))
                for c in range(cols)] for r in range(rows)]
    write_grid(os.path.join(grids, "ice_firn.asc"), glacier, "%d")
    # the same cells as dynamic glaciers: fully covered ice cells, partly covered firn cells, one
    # glacier per subbasin (its code the subbasin's); cells without glacier carry no code
    zones = build_grids()[1]
    share = [[NODATA if not inside[r][c] else (1.0 if glacier[r][c] == 1 else (0.6 if glacier[r][c] == 2 else 0.0))
              for c in range(cols)] for r in range(rows)]
    write_grid(os.path.join(grids, "GlacierizedCells.asc"), share, "%.1f")
    codes = [[zones[r][c] if inside[r][c] and glacier[r][c] > 0 else NODATA for c in range(cols)] for r in range(rows)]
    write_grid(os.path.join(grids, "GlacierCodes.asc"), codes, "%d")
    coefficient = [[NODATA if not inside[r][c] else (0.05 if dem[r][c] > 1000 else 0.0) for c in range(cols)]
                   for r in range(rows)]
    write_grid(os.path.join(grids, "thaw_coefficient.asc"), coefficient, "%.2f")
    depth = [[NODATA if not inside[r][c] else 0.0 for c in range(cols)] for r in range(rows)]
    write_grid(os.path.join(grids, "thaw_depth.asc"), depth, "%.1f")


def write_flow_times(grids, zones):
    """Travel times in seconds from every cell to the outlet of its subbasin: the straight distance
    at 0.5 m/s; the northern and southern tributaries end where they join the main valley, the main
    valley at the eastern edge."""
    def centre(col):
        return 40 + 6 * math.sin(col / 15.0)
    outlets = {1: (centre(60), 60.0), 2: (centre(30), 30.0), 3: (centre(99), 99.0)}
    times = []
    for fr in range(NROWS):
        row = []
        r = base(fr)
        for fc in range(NCOLS):
            z = zones[fr][fc]
            if z == NODATA:
                row.append(NODATA)
                continue
            orow, ocol = outlets[z]
            metres = math.hypot(r - orow, base(fc) - ocol) * 100.0
            row.append(round(metres / 0.5))
        times.append(row)
    write_grid(os.path.join(grids, "flow_times.asc"), times, "%d")


def write_topographic_index(grids, dem):
    """The topographic index ln(a / tan b) of the TOPMODEL soil model: a the area that drains through
    the cell per metre of contour (D8 flow directions, every cell to its steepest lower neighbour),
    tan b the gradient towards that neighbour, at least 0.001."""
    rows, cols = len(dem), len(dem[0])
    steps = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]
    area = [[CELL * CELL if dem[r][c] != NODATA else 0.0 for c in range(cols)] for r in range(rows)]
    slope = [[0.001] * cols for _ in range(rows)]
    target = {}
    for r in range(rows):
        for c in range(cols):
            if dem[r][c] == NODATA:
                continue
            best, to = 0.0, None
            for dr, dc in steps:
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and dem[rr][cc] != NODATA:
                    g = (dem[r][c] - dem[rr][cc]) / (CELL * math.hypot(dr, dc))
                    if g > best:
                        best, to = g, (rr, cc)
            slope[r][c] = max(best, 0.001)
            if to:
                target[(r, c)] = to
    # from the highest cell down, each hands its area on
    for r, c in sorted(target, key=lambda rc: -dem[rc[0]][rc[1]]):
        rr, cc = target[(r, c)]
        area[rr][cc] += area[r][c]
    index = [[NODATA if dem[r][c] == NODATA else round(math.log(area[r][c] / CELL / slope[r][c]), 4)
              for c in range(cols)] for r in range(rows)]
    write_grid(os.path.join(grids, "topographic_faktor.asc"), index, "%.4f")


def write_aquifer_grids(grids, dem):
    """The boundaries of the lower aquifer layer: fixed heads half a metre below the ground along the
    main valley at the eastern edge (where the aquifer drains into the river), and a well of 1 l/s
    in the middle of the valley (a flux of -1e-7 m/s over its 100 m cell)."""
    def centre(col):
        return 40 + 6 * math.sin(col / 15.0)
    heads, fluxes = [], []
    for fr in range(NROWS):
        hrow, qrow = [], []
        r = base(fr)
        for fc in range(NCOLS):
            c = base(fc)
            z = dem[fr][fc]
            outlet = z != NODATA and c >= 95 and abs(r - centre(c)) < 2.5
            hrow.append(round(z - 0.5, 2) if outlet else NODATA)
            well = z != NODATA and abs(r - 38) < 0.5 and abs(c - 45) < 0.5
            qrow.append(-1e-7 if well else NODATA)
        heads.append(hrow)
        fluxes.append(qrow)
    write_grid(os.path.join(grids, "gw_fix_h2.asc"), heads, "%.2f")
    write_grid(os.path.join(grids, "gw_well2.asc"), fluxes, "%g")


def write_river_grids(grids, zones):
    """The channels as river cells: the main valley's line and the two tributaries' lines (the travel
    times' outlets), with depth and width (m), the link each belongs to (the code of the subbasin whose
    channel it is: 3 the main valley, 1 the northern, 2 the southern tributary) and the conductance of
    the river bed ("kolmation", 1/s: exfiltration k (table - bed) width / cell size); nodata
    elsewhere."""
    def centre(col):
        return 40 + 6 * math.sin(col / 15.0)
    depth = [[NODATA] * NCOLS for _ in range(NROWS)]
    width = [[NODATA] * NCOLS for _ in range(NROWS)]
    links = [[NODATA] * NCOLS for _ in range(NROWS)]
    kolmation = [[NODATA] * NCOLS for _ in range(NROWS)]
    bed = {3: 2e-6, 1: 1e-6, 2: 1e-6}

    def mark(fr, fc, d, w, link):
        if 0 <= fr < NROWS and 0 <= fc < NCOLS and zones[fr][fc] != NODATA:
            depth[fr][fc], width[fr][fc], links[fr][fc] = d, w, link
            kolmation[fr][fc] = bed[link]

    def fine(x):  # the fine cell of a coordinate on the 100 x 80 grid
        return int(round((x + 0.5) * SCALE - 0.5))
    for fc in range(NCOLS):  # the main valley, west to east
        mark(fine(centre(base(fc))), fc, 1.5, 8.0, 3)
    for fr in range(NROWS):
        r = base(fr)
        along = centre(60) - r  # the northern tributary, north of its mouth
        if 2 < along < 30:
            mark(fr, fine(60 - 0.15 * along), 0.8, 4.0, 1)
        along = r - centre(30)  # the southern tributary, south of its mouth
        if 2 < along < 30:
            mark(fr, fine(30 + 0.2 * along), 0.8, 4.0, 2)
    write_grid(os.path.join(grids, "river_depth.asc"), depth, "%.1f")
    write_grid(os.path.join(grids, "river_width.asc"), width, "%.1f")
    write_grid(os.path.join(grids, "river_links.asc"), links, "%d")
    write_grid(os.path.join(grids, "kolmation.asc"), kolmation, "%g")


# the dates (year, month, day, hour) of the mapped snow that the data assimilation puts in place of the
# modelled snow: after the first ten days, the window of the basin balance
SNOW_MAP_DATES = [(START_YEAR, 1, 12, 6), (START_YEAR, 1, 15, 6), (START_YEAR, 1, 20, 6)]


def write_snow_maps(grids, dem):
    """Mapped snow water equivalent (mm) for the data assimilation: none below a snow line that
    rises from map to map, more with height above it; and their list in the layout of a station
    file, one row per date naming its grid."""
    names = []
    for k, date in enumerate(SNOW_MAP_DATES):
        line, rate = 650 + 50 * k, 0.12 - 0.02 * k
        rows = [[NODATA if z == NODATA else max(0.0, (z - line) * rate) for z in row] for row in dem]
        name = "snow_map_%04d%02d%02d.asc" % date[:3]
        write_grid(os.path.join(grids, name), rows, "%.2f")
        names.append(name)
    with open(os.path.join(grids, "snow_maps.dat"), "w") as f:
        f.write("mapped snow water equivalent in mm\n")
        f.write("YY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\tsnow_maps\n"
                % (CELL, XLL, YLL))
        for date, name in zip(SNOW_MAP_DATES, names):
            f.write("%d %02d %02d %02d %s\n" % (date + (name,)))


# The two lakes on the southern tributary's channel (subbasin 2): cells (row, column) of the 100 x 80
# grid and the level of the lake's top (m a.s.l.). Lake 1 lies upstream and drains through a channel
# into lake 2, the dammed one.
LAKES = {
    1: ([(53, 31), (53, 32), (54, 32)], 706.5),
    2: ([(48, 30), (48, 31), (49, 31), (50, 31)], 690.0),
}


def write_lake_grids(grids, dem):
    """The lake codes and the maximum ponding depth (m): 3 mm on land, down to the lake's top on the
    lake cells, so that every cell of a lake has the same elevation + maximum ponding."""
    codes = [[NODATA] * NCOLS for _ in range(NROWS)]
    pond = [[NODATA if dem[r][c] == NODATA else 0.003 for c in range(NCOLS)] for r in range(NROWS)]
    for code, (cells, top) in LAKES.items():
        for fr in range(NROWS):
            for fc in range(NCOLS):
                if (int(round(base(fr))), int(round(base(fc)))) in cells and dem[fr][fc] != NODATA:
                    codes[fr][fc] = code
                    pond[fr][fc] = round(top - dem[fr][fc], 4)
    write_grid(os.path.join(grids, "lake_codes.asc"), codes, "%d")
    write_grid(os.path.join(grids, "max_pond.asc"), pond, "%.4f")


def write_abstraction_table(path, days):
    """The water works' withdrawal from lake 2 in m3/s, hourly: more by day than by night; the row of
    2 January 12 h reports nothing (-9999)."""
    date = datetime.date(START_YEAR, 1, 1)
    with open(path, "w") as f:
        f.write("water works withdrawal in m3/s\nYY\tMM\tDD\tHH\tQ\n")
        for _ in range(days):
            for h in range(24):
                q = -9999 if (date.month, date.day, h) == (1, 2, 12) else (0.004 if 6 <= h <= 21 else 0.001)
                f.write("%d\t%02d\t%02d\t%02d\t%g\n" % (date.year, date.month, date.day, h, q))
            date += datetime.timedelta(days=1)


# the dates of the observed levels of lake 2 that the data assimilation sets: after the first ten days;
# the row of 15 January reports nothing (-9999)
LAKE_LEVEL_DATES = [(START_YEAR, 1, 13, 6), (START_YEAR, 1, 15, 6), (START_YEAR, 1, 17, 6)]


def write_lake_levels(path, dem):
    """Observed levels of lake 2 (m a.s.l.) in the layout of a station file: two levels between the
    lake's bottom (its lowest cell) and its top, and a missing value between them."""
    cells, top = LAKES[2]
    bottom = min(dem[fr][fc] for fr in range(NROWS) for fc in range(NCOLS)
                 if (int(round(base(fr))), int(round(base(fc)))) in cells and dem[fr][fc] != NODATA)
    levels = [round(bottom + 0.6 * (top - bottom), 2), -9999, round(bottom + 0.4 * (top - bottom), 2)]
    with open(path, "w") as f:
        f.write("observed levels of lake 2 in m a.s.l.\n")
        f.write("YY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\t%.1f\nYY\tMM\tDD\tHH\tlake_2\n"
                % (CELL, XLL, YLL))
        for date, level in zip(LAKE_LEVEL_DATES, levels):
            f.write("%d %02d %02d %02d %g\n" % (date + (level,)))


# grain sizes (sand, silt, clay, stones 1..4) of the three soils, for the silting-up variant
GRAIN_SIZES = {
    "valley_loam": "0.4 0.4 0.2 0 0 0 0",
    "slope_silt_loam": "0.2 0.6 0.2 0 0 0 0",
    "ridge_sand": "0.75 0.1 0.05 0.05 0.05 0 0",
}


def siltingup_variant(text):
    """The example's control file with silting-up on: without the glacier grids (the model refuses a
    glacier model) and glacier method, with a surface store for it, no snow model (January's
    precipitation reaches the fields as rain) and so no snow layers in the soil, interception after
    the snow model (its throughfall is silting-up's input), the summer land-use map all year (the
    fields lie open in January), the fields tilled on 1 January and in spring and autumn, and the
    grain sizes of the soils with the section's parameters A..H as their SU_PAR01..08, the variables
    of user formulas."""
    lines = text.split("\n")
    out = []
    section = None
    first_value = False
    parameters = []
    standard_count = None
    for line in lines:
        words = line.split()
        if line.startswith("["):
            section = words[0]
            first_value = True
            out.append(line)
            continue
        if section == "[standard_grids]":
            if standard_count is None and words:
                standard_count = len(out)
                out.append(line)
                continue
            if len(words) > 1 and words[1] in ("GlacierizedCells", "GlacierCodes"):
                continue
            if len(words) > 1 and words[1] == "landuse":
                line = line.replace(" periodicity = 1 M 1", "")
            if len(words) > 1 and words[1] == "max_ponding_storage":
                out.append(line)
                line = "surf_stor.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 0"
        elif section == "[ice_firn]" and first_value and words:
            line = "0       Glacier-Method (0: no glacier)"
            first_value = False
        elif section == "[snow_model]" and first_value and words:
            # no snow model: January's precipitation reaches the fields as rain
            line = "0       method (0: no snow model)"
            first_value = False
        elif section == "[LayeredSnowModel]" and first_value and words:
            # the soil's snow layers take their water from the snow model alone: without it they
            # would let neither the rain nor silting-up's share of it into the soil
            line = "0       switch (0: no layered snow; 1 needs [heat_transfer] on)"
            first_value = False
        elif section == "[data_assimilation]" and first_value and words:
            # no snow model: no snow storage to replace
            line = "0       method (0: no data assimilation)"
            first_value = False
        elif section == "[interception_model]" and "method for interception" in line:
            # after the snow model: its throughfall, silting-up's input, is written before silting-up
            # takes its share
            line = "2       method for interception (2: a bucket after the snow model)"
        elif section == "[SiltingUpModel]" and words:
            if first_value:
                line = "1       flow control parameter (0: no silting-up)"
                first_value = False
            elif "for method 2" in line:
                parameters.append(words[0])
        elif section == "[landuse_table]" and "arable_land" in line:
            line = line.replace("HReduDry = 3.45;", "HReduDry = 3.45; SoilTillage = 1 100 250;")
        out.append(line)
    # the grid count: the two glacier grids out, the surface store in
    count = int(out[standard_count].split()[0]) - 1
    out[standard_count] = str(count) + out[standard_count][len(out[standard_count].split()[0]):]
    result = "\n".join(out)
    su_par = " ".join("SU_PAR%02d = %s;" % (k + 1, p) for k, p in enumerate(parameters))
    for soil, grains in GRAIN_SIZES.items():
        result = result.replace(soil + " { method = MultipleHorizons;",
                                soil + " { method = MultipleHorizons; GrainSizeDist = %s; %s" % (grains, su_par))
    return result


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    if sys.argv[1].startswith("-") and sys.argv[1] != "--siltingup":
        # an option where the output folder belongs: never a folder to fill
        print("unknown option %s\n%s" % (sys.argv[1], __doc__), file=sys.stderr)
        return 2
    if sys.argv[1] == "--siltingup":
        # make_example.py --siltingup <example.ctl> <variant>: the silting-up variant of a control file
        with open(sys.argv[2]) as f:
            text = f.read()
        with open(sys.argv[3], "w") as f:
            f.write(siltingup_variant(text))
        return 0
    out = sys.argv[1]
    days = 366
    if "--days" in sys.argv:
        days = int(sys.argv[sys.argv.index("--days") + 1])
    global SCALE, NCOLS, NROWS, CELL
    if "--scale" in sys.argv:
        SCALE = int(sys.argv[sys.argv.index("--scale") + 1])
        if SCALE < 1 or (100.0 / SCALE) * 10 != int(1000 / SCALE):
            print("--scale must divide the 100 m cell into whole decimetres")
            return 2
        NCOLS, NROWS, CELL = 100 * SCALE, 80 * SCALE, 100.0 / SCALE
    os.makedirs(os.path.join(out, "grids"), exist_ok=True)
    os.makedirs(os.path.join(out, "meteo"), exist_ok=True)
    os.makedirs(os.path.join(out, "output"), exist_ok=True)
    dem, zones, soil, landuse = build_grids()
    write_grid(os.path.join(out, "grids", "dem.asc"), dem, "%.2f")
    write_grid(os.path.join(out, "grids", "zones.asc"), zones, "%d")
    write_grid(os.path.join(out, "grids", "soil.asc"), soil, "%d")
    write_grid(os.path.join(out, "grids", "landuse.asc"), landuse, "%d")
    # re-read at the first step of every month ("periodicity = 1 M 1")
    for month in range(1, 13):
        write_grid(os.path.join(out, "grids", "landuse.asc_%04d%02d0100" % (START_YEAR, month)),
                   monthly_landuse(landuse, month), "%d")
    stations = station_table(dem)
    meteo = generate_meteo(stations, days)
    titles = {
        "precipitation": ("precipitation in mm per hour", "%.1f"),
        "temperature": ("air temperature in degC", "%.2f"),
        "humidity": ("relative humidity in percent", "%.1f"),
        "wind": ("wind speed in m/s", "%.2f"),
        "radiation": ("global radiation in W/m2", "%.1f"),
    }
    for k, (title, fmt) in titles.items():
        write_station_file(os.path.join(out, "meteo", k + ".dat"), title, stations, meteo[k], fmt)
    mesh = mesh_table(dem)
    write_station_file(os.path.join(out, "meteo", "precipitation_mesh.dat"), "precipitation of the station mesh in mm per hour",
                       mesh, mesh_precipitation(stations, mesh, meteo["precipitation"]), "%.1f")
    write_observed_discharge(os.path.join(out, "meteo", "observed_discharge.dat"), meteo["precipitation"])
    write_tunnel_inflow(os.path.join(out, "meteo", "inflow_tunnel.dat"), meteo["precipitation"])
    write_grid(os.path.join(out, "grids", "regions.asc"), regions_grid(zones), "%d")
    write_soil_depth(os.path.join(out, "grids"), dem)
    write_alpine_grids(os.path.join(out, "grids"), dem)
    write_flow_times(os.path.join(out, "grids"), zones)
    write_topographic_index(os.path.join(out, "grids"), dem)
    write_aquifer_grids(os.path.join(out, "grids"), dem)
    write_river_grids(os.path.join(out, "grids"), zones)
    write_snow_maps(os.path.join(out, "grids"), dem)
    write_lake_levels(os.path.join(out, "meteo", "lake_levels.dat"), dem)
    write_radar(os.path.join(out, "meteo"), days)
    write_lake_grids(os.path.join(out, "grids"), dem)
    write_abstraction_table(os.path.join(out, "meteo", "abstraction.dat"), days)
    return 0


if __name__ == "__main__":
    sys.exit(main())
