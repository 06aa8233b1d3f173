#!/usr/bin/env python3
"""A stand-in for an external program coupled to the model through the synchronisation files.

    coupling_partner.py <basin dir> <period letter> <command...>

The basin directory holds the example basin (scripts/make-example-run). Its control file gains an
"[ExternalCoupling]" section: the model reads "soil_depth" from a grid the partner writes before
every exchange, and writes the precipitation grid as "Sum", "Mean" and "SumTotal_D" together with
two statistic tables of the precipitation statistic ("Sum", "Mean"). The partner releases the model
by its file, waits for the model's answer, keeps a copy of everything the model wrote for the
exchange (below <basin dir>/exchanges/<n>/) and, after the run, checks:
  - "Sum" and "Mean" grids are the sums and means of the model's hourly precipitation grids of the
    period, "SumTotal_D" grids and their end-of-day files the running sums;
  - the table values are the period's sums (means) of the model's zonal-table lines, the "average"
    their area-weighted sum;
  - every grid the partner wrote is in the model's soil-depth output of the steps of its period;
  - every read grid was renamed once, under a name of its own.
Exit status 0 when all holds; failures are printed.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import time

NODATA = -9999.0
# seconds a model run may take (sanitizer builds set more)
TIMEOUT = int(os.environ.get("COUPLING_TIMEOUT", "600"))


def read_grid(path):
    with open(path) as f:
        words = f.read().split()
    header = {words[i].lower(): float(words[i + 1]) for i in range(0, 12, 2)}
    return header, [float(v) for v in words[12:]]


def grid_text(header, values, cols):
    lines = ["ncols %d" % header["ncols"], "nrows %d" % header["nrows"], "xllcorner %r" % header["xllcorner"],
             "yllcorner %r" % header["yllcorner"], "cellsize %r" % header["cellsize"], "NODATA_value -9999"]
    for r in range(0, len(values), cols):
        lines.append(" ".join("%g" % v for v in values[r:r + cols]))
    return "\n".join(lines) + "\n"


def simulated_days(basin):
    """The days of the run: the example starts on 1 January, its control file names the last day."""
    with open(os.path.join(basin, "example.ctl")) as f:
        text = f.read()
    day, month = (int(re.search(r"^%s = (\d+)" % key, text, re.M).group(1)) for key in ("endday", "endmonth"))
    return (datetime.date(2020, month, day) - datetime.date(2020, 1, 1)).days + 1


def configure(basin, mode):
    ctl = os.path.join(basin, "example.ctl")
    with open(ctl) as f:
        text = f.read()
    section = text.index("[precipitation]")
    head, rest = text[:section], text[section:]
    # hourly dated precipitation grids and one table line per step; soil depth written every step
    rest = re.sub(r"^13( +write code of the result grid)", r"12\1", rest, count=1, flags=re.M)
    rest = re.sub(r"^precipitation\.zon 2024", "precipitation.zon 2001", rest, count=1, flags=re.M)
    head = head.replace("soil_depth fillcode = 1 readcode = 1 writecode = 3",
                        "soil_depth fillcode = 1 readcode = 1 writecode = 2")
    stat = "precipitation_submodel:precipitation_interpolated"
    coupling = ("\n[ExternalCoupling]\n1 coupling mode\nto_model.sem\n5 wait interval in ms\n%s\n60\n"
                "1 grid to read\next_depth.asc soil_depth 0 1\n"
                "3 grids to write\next_sum.asc precipitation Sum\next_mean.asc precipitation Mean\n"
                "ext_total.asc precipitation SumTotal_D\n"
                "2 statistics\nstat_sum.txt %s Sum\nstat_mean.txt %s Mean\n"
                "to_partner.sem\nCommand=Continue;\n" % (mode, stat, stat))
    with open(ctl, "w") as f:
        f.write(head + rest + coupling)


class Failures:
    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)
        return ok


def close(a, b, tol):
    return abs(a - b) <= tol


def main():
    basin, mode, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    configure(basin, mode)
    out = os.path.join(basin, "output")
    grids = os.path.join(basin, "grids")
    keep = os.path.join(basin, "exchanges")
    os.makedirs(keep, exist_ok=True)
    header, zone = read_grid(os.path.join(grids, "zones.asc"))
    cols = int(header["ncols"])
    domain = [i for i, v in enumerate(zone) if v != header.get("nodata_value", NODATA)]
    inside = set(domain)
    outside_cells = [i for i in range(len(zone)) if i not in inside]

    def offer(n):
        values = [NODATA] * len(zone)
        for i in domain:
            values[i] = 100 + n + (i % 7) * 0.25
        with open(os.path.join(grids, "ext_depth.asc"), "w") as f:
            f.write(grid_text(header, values, cols))
        with open(os.path.join(basin, "to_model.sem"), "w") as f:
            f.write("Command=Continue;\n")
        return values

    with open(os.path.join(basin, "console.txt"), "w") as console:
        model = subprocess.Popen(command, cwd=basin, stdout=console, stderr=subprocess.STDOUT)
        offered = [offer(0)]
        answer = os.path.join(basin, "to_partner.sem")
        start = time.time()
        n = 0
        finished = False
        while not finished:
            while not os.path.exists(answer):
                if model.poll() is not None or time.time() - start > TIMEOUT:
                    break
                time.sleep(0.002)
            if not os.path.exists(answer):
                break
            with open(answer) as f:
                content = f.read()
            os.remove(answer)
            n += 1
            snap = os.path.join(keep, "%03d" % n)
            os.makedirs(snap)
            for name in os.listdir(out):
                if name.startswith("ext_") or name.startswith("stat_") or name.startswith("SumTotal_EndOf_"):
                    shutil.copy(os.path.join(out, name), snap)
            with open(os.path.join(snap, "hourly.txt"), "w") as f:
                f.write("\n".join(sorted(x for x in os.listdir(out) if re.match(r"precipitation_\d{8}\.\d{4}$", x))))
            finished = "Finish" in content
            if not finished:
                offered.append(offer(n))
        rc = model.wait(timeout=TIMEOUT)

    fail = Failures()
    fail.check(rc == 0, "the coupled model exits with 0 (got %s)" % rc)
    fail.check(finished, "the model ends the coupling with its closing content")
    fail.check(os.path.exists(answer + "_Done"), "the closing file with \"_Done\" is written")
    exchanges = n
    days = simulated_days(basin)
    steps = 24 * days
    fail.check(exchanges == (steps if mode == "I" else days),
               "%d exchanges for period %s (got %d)" % (steps if mode == "I" else days, mode, exchanges))

    # the model's zonal table: one line per step, its area fractions in the third header line
    with open(os.path.join(out, "precipitation.zon")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()]
    areas = [float(x) for x in rows[2][4:-1]]
    table = [[float(x) for x in row[4:-1]] for row in rows[3:]]
    fail.check(len(table) == steps, "one table line per step (%d)" % len(table))

    seen = set()
    total = None
    day_files = 0
    for k in range(1, exchanges + 1):
        snap = os.path.join(keep, "%03d" % k)
        with open(os.path.join(snap, "hourly.txt")) as f:
            hourly = f.read().split()
        new = [h for h in hourly if h not in seen]
        seen.update(new)
        want_steps = 1 if mode == "I" else 24
        if not fail.check(len(new) == want_steps, "exchange %d: %d new hourly grids (got %d)" % (k, want_steps, len(new))):
            continue
        grids_of_period = [read_grid(os.path.join(out, h))[1] for h in new]
        sums = [sum(g[i] for g in grids_of_period) for i in range(len(zone))]
        total = sums if total is None else [a + b for a, b in zip(total, sums)]
        for name, want in (("ext_sum.asc", sums), ("ext_mean.asc", [s / len(new) for s in sums]),
                           ("ext_total.asc", total)):
            got = read_grid(os.path.join(snap, name))[1]
            bad = [i for i in domain if not close(got[i], want[i], 1e-5 * (abs(want[i]) + 1) * len(new))]
            fail.check(not bad, "exchange %d: %s differs at %d cells (first %s: %s vs %s)" %
                       (k, name, len(bad), bad[:1], got[bad[0]] if bad else "", want[bad[0]] if bad else ""))
            outside = [i for i in outside_cells if got[i] != NODATA]
            fail.check(not outside, "exchange %d: %s has values outside the basin" % (k, name))
        ends = [x for x in os.listdir(snap) if x.startswith("SumTotal_EndOf_Day_")]
        previous = set(os.listdir(os.path.join(keep, "%03d" % (k - 1)))) if k > 1 else set()
        for name in ends:
            if name in previous:
                continue
            day_files += 1
            got = read_grid(os.path.join(snap, name))[1]
            bad = [i for i in domain if not close(got[i], total[i], 1e-5 * (abs(total[i]) + 1) * 24)]
            fail.check(name.endswith("_ext_total.asc") and not bad, "exchange %d: %s is the running sum" % (k, name))
        # the tables
        lines = table[(k - 1) * want_steps:k * want_steps]
        period = [sum(line[z] for line in lines) for z in range(len(areas))]
        for name, divisor in (("stat_sum.txt", 1), ("stat_mean.txt", want_steps)):
            with open(os.path.join(snap, name)) as f:
                text = f.read().splitlines()
            fail.check(text[0].startswith("date: ") and text[1].startswith("hour: ") and
                       text[2].startswith("precipitation_submodel:") and text[2].endswith("; 3 zones"),
                       "exchange %d: %s header" % (k, name))
            values = [float(line.split("\t")[1]) for line in text[3:-1]]
            codes = [line.split("\t")[0] for line in text[3:-1]]
            fail.check(codes == ["1", "2", "3"], "exchange %d: %s zone codes %s" % (k, name, codes))
            want = [p / divisor for p in period]
            tol = 0.0005 * want_steps / divisor + 1e-5
            fail.check(len(values) == 3 and all(close(a, b, tol + 1e-5 * abs(b)) for a, b in zip(values, want)),
                       "exchange %d: %s values %s are the period's %s %s" %
                       (k, name, values, "sums" if divisor == 1 else "means", want))
            average = float(text[-1].split("\t")[1])
            fail.check(text[-1].startswith("average\t") and
                       close(average, sum(a * v for a, v in zip(areas, values)), 1e-4 * (abs(average) + 1)),
                       "exchange %d: %s average %s is the area-weighted sum" % (k, name, average))
    fail.check(day_files == days, "one end-of-day running total per day (got %d)" % day_files)

    # the read grids: in the soil-depth output of the steps of their period, each renamed once
    depth = sorted(x for x in os.listdir(out) if re.match(r"soil_depth_\d{8}\.\d{4}$", x))
    fail.check(len(depth) == steps, "soil depth written every step (%d)" % len(depth))
    per = 1 if mode == "I" else 24
    for s, name in enumerate(depth):
        got = read_grid(os.path.join(out, name))[1]
        want = offered[s // per]
        bad = [i for i in domain if not close(got[i], want[i], 1e-4)]
        if not fail.check(not bad, "%s holds the grid of exchange %d" % (name, s // per)):
            break
    renamed = [x for x in os.listdir(grids) if x.startswith("ext_depth.asc_")]
    fail.check(len(renamed) == exchanges, "one renamed read grid per exchange (%d of %d)" % (len(renamed), exchanges))
    fail.check(len(set(renamed)) == len(renamed), "renamed read grids have names of their own")

    for item in fail.items:
        print("FAILED:", item)
    if fail.items:
        with open(os.path.join(basin, "console.txt")) as f:
            print("".join(f.readlines()[-15:]))
    return 1 if fail.items else 0


if __name__ == "__main__":
    sys.exit(main())
