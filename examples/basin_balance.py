#!/usr/bin/env python3
"""Water balance of the example basin, per subbasin and for the whole basin, from a run's outputs.

usage: basin_balance.py <start run dir> <end run dir> [--limit PERCENT]

Two runs of the same basin that differ only in their end date give the balance of the period between
their ends: the start run ends where the period starts. What a run holds at its end is read from its
own outputs; the fluxes of the period are the lines of the end run's tables that lie after the start
run's last line.

    P - ET - canopy sublimation - Qg + soil water of resized glaciers
        = d(interception) + d(canopy snow) + d(snow) + d(soil water) + d(pond)
          + d(glaciers: snow, firn and ice) + d(runoff concentration) + d(glacier storages)

- P: the zone means of "precipitation.sum" (the corrected precipitation that the sub-models take),
  the end run's minus the start run's.
- ET: "etr.zon" (transpiration, interception evaporation, soil evaporation and the snow model's
  sublimation); the sublimation of snow held in the canopy is in "scn_sublim.zon" only.
- Qg: "qg.zon", the total runoff at the subbasin outlets (glacier outflow included).
- Storages, the last line of each table: "intercept_storage.zon", "scn_load.zon",
  "snow_without_glaciers.zon" (the snow of the glacier-free part of the cells; with layered snow it
  holds the snow levels of the soil column), "sb2.zon", "pond.zon", "glacier_mb.zon" (everything on
  the glacierized part of the cells: snow, firn and ice). A table that the run does not write counts 0.
  Storages are exact at the end of a run only when their tables have one line per step: run the
  basin with per_step_tables() applied to its control file.
- The water on its way to the outlets, in the flow-time queues and the linear storages of the soil
  model and in the three glacier storages of the snow model, is written by no table: it is read from
  the state file the run writes at its end ("storage.ftz_0").
"""
import math
import os
import re
import sys

BASIN = "basin"  # the key of the whole basin next to the subbasin codes


class Table:
    """A zonal statistics table: subbasin codes, their area fractions and the lines (date, values);
    the last value of a line is the area-weighted average over the basin."""

    def __init__(self, path):
        self.path = path
        self.codes, self.areas, self.lines = [], [], []
        with open(path) as f:
            head = f.readline().rstrip("\n").split("\t")
            date_columns = 5 if len(head) > 4 and head[4] == "mm" else 4
            self.codes = [c.strip('"') for c in head[date_columns:-1]]
            f.readline()  # the quantity
            self.areas = [float(a) for a in f.readline().split("\t")[date_columns:]]
            for line in f:
                parts = line.split("\t")
                if len(parts) < date_columns + len(self.codes) + 1:
                    continue
                date = tuple(int(x) for x in parts[:date_columns]) + (0,) * (5 - date_columns)
                self.lines.append((date, [float(x) for x in parts[date_columns:date_columns + len(self.codes) + 1]]))

    def keys(self):
        return self.codes + [BASIN]

    def last(self):
        """The values of the last line by subbasin code (and BASIN)."""
        if not self.lines:
            raise ValueError("%s holds no line" % self.path)
        return dict(zip(self.keys(), self.lines[-1][1]))

    def last_date(self):
        return self.lines[-1][0] if self.lines else None

    def at(self, date):
        for d, values in self.lines:
            if d == date:
                return dict(zip(self.keys(), values))
        return None

    def sum_after(self, date):
        """The sums of the lines after date (all lines when date is None)."""
        sums = [0.0] * (len(self.codes) + 1)
        for d, values in self.lines:
            if date is None or d > date:
                sums = [s + v for s, v in zip(sums, values)]
        return dict(zip(self.keys(), sums))


def read_ascii_grid(path):
    """The header (lower-case keys) and the rows of an ASCII grid."""
    head, rows = {}, []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0][0].isalpha():
                head[parts[0].lower()] = float(parts[1])
            else:
                rows.append([float(x) for x in parts])
    return head, rows


def per_step_tables(control_text):
    """The control file with every zonal statistics table written with one line per step: the steps
    per line of every statistic code (kind * 1000 + steps) become 1."""
    def one_step(match):
        code = int(match.group(2))
        return match.group(1) + str(code // 1000 * 1000 + 1) if code > 1000 else match.group(0)
    text = re.sub(r"(?m)^(\S+\.zon\s+)(\d+)(?=\s|$)", one_step, control_text)
    return re.sub(r"(statcode\s*=\s*)(\d+)", one_step, text)


def section_values(control_text, section):
    """The lines of a control-file section up to the next section, without comment lines."""
    lines, inside = [], False
    for line in control_text.splitlines():
        if line.startswith("["):
            if inside:
                break
            inside = line.split()[0] == "[" + section + "]"
            continue
        if inside and line.strip() and not line.lstrip().startswith("#"):
            lines.append(line)
    return lines


class Run:
    """The outputs of one run of the basin: <dir>/output, its control file <dir>/example.ctl and the
    zone grid <dir>/grids/zones.asc."""

    def __init__(self, run_dir, control="example.ctl", output="output", zones="grids/zones.asc"):
        self.dir = run_dir
        self.output = os.path.join(run_dir, output)
        with open(os.path.join(run_dir, control)) as f:
            self.control = f.read()
        self.zones_path = os.path.join(run_dir, zones)
        self._tables = {}

    def has(self, name):
        return os.path.exists(os.path.join(self.output, name))

    def table(self, name):
        if name not in self._tables:
            self._tables[name] = Table(os.path.join(self.output, name))
        return self._tables[name]

    def zone_means(self, grid_name):
        """Mean of an output grid per subbasin code and over the basin (cells of the zone grid)."""
        _, zones = read_ascii_grid(self.zones_path)
        head, rows = read_ascii_grid(os.path.join(self.output, grid_name))
        nodata = head.get("nodata_value", -9999.0)
        sums, counts = {}, {}
        for zrow, row in zip(zones, rows):
            for z, v in zip(zrow, row):
                if z == -9999 or v == nodata:
                    continue
                key = "%d" % z
                sums[key] = sums.get(key, 0.0) + v
                counts[key] = counts.get(key, 0) + 1
        means = {k: sums[k] / counts[k] for k in sums}
        means[BASIN] = sum(sums.values()) / sum(counts.values())
        return means

    def zone_shares(self):
        """Each subbasin's share of the basin's cells."""
        _, zones = read_ascii_grid(self.zones_path)
        counts = {}
        for row in zones:
            for z in row:
                if z != -9999:
                    counts["%d" % z] = counts.get("%d" % z, 0) + 1
        total = sum(counts.values())
        return {k: v / total for k, v in counts.items()}

    def timestep_minutes(self):
        m = re.search(r"(?m)^\s*timestep\s*=\s*([0-9.eE+-]+)", self.control)
        return float(m.group(1)) if m else 60.0

    def state_blocks(self):
        """The blocks of the state file written at the end of the run, by section name."""
        blocks, name = {}, None
        with open(os.path.join(self.output, "storage.ftz_0")) as f:
            for line in f:
                if line.startswith("["):
                    name = line.strip()[1:-1]
                    blocks[name] = []
                elif name and line.strip():
                    blocks[name].append(line.rstrip("\n"))
        return blocks

    def runoff_concentration(self):
        """Water in the flow-time queues and the two linear storages of every subbasin (mm over the
        subbasin): the queue zones beyond the outlet zone hold their sums, to be divided by the weight
        the outlet zone carries when they leave; a linear storage with outflow O and recession factor
        h = exp(-dt / k) holds O h / (1 - h)."""
        lines = self.state_blocks().get("unsatzon_model", [])
        if not lines:
            return {}
        m = int(lines[0].split()[0])
        codes = lines[1].split()[:m]
        kd = [float(x) for x in lines[2].split()[:m]]
        ki = [float(x) for x in lines[3].split()[:m]]
        dt = self.timestep_minutes()
        at = lines.index(next(l for l in lines if l.endswith("(0=runoff, 1...9 = tracers)")))
        at += 1
        water = {}
        for s in range(m):
            zones = int(lines[at].split()[1])
            at += 1
            held = 0.0
            for queue in range(2):  # direct runoff, interflow
                records = [[float(x) for x in lines[at + 2 * k + queue].split()[:5]] for k in range(zones)]
                # every cell adds its weight to a record on its way down, so a record leaves
                # carrying the weight of the whole subbasin, as zone 1 did in the last step
                outlet_weight = records[0][4] if records else 0.0
                for r in records[1:]:
                    held += r[1] / outlet_weight if outlet_weight > 0 else 0.0
            at += 2 * zones
            qdd = float(lines[at].split()[0])
            qii = float(lines[at + 1].split()[0])
            at += 2
            for outflow, k in ((qdd, kd[s]), (qii, ki[s])):
                h = math.exp(-dt / k) if k > 0 else 0.0
                held += outflow * h / (1 - h) if h < 1 else 0.0
            water[codes[s]] = held
        return water

    def glacier_storages(self):
        """Water in the snow model's ice, firn and snow storages of every subbasin (mm over the
        subbasin): outflow per glacier area times h / (1 - h), times the subbasin's glacier share."""
        lines = self.state_blocks().get("snow_model", [])
        if len(lines) < 2:
            return {}
        recession = {}
        for line in section_values(self.control, "ice_firn"):
            for key in ("kice_els", "kfirn_els", "ksnow_els"):
                if re.search(r"\b%s\b" % key, line):
                    recession.setdefault(key, float(line.split()[0]))
        if len(recession) < 3:
            return {}
        dt = self.timestep_minutes() / 60.0
        shares = self.glacier_shares()
        keys = ("kice_els", "kfirn_els", "ksnow_els")
        water = {}
        for i, line in enumerate(lines[1:]):
            m = re.match(r"\s*(\d+)\s+([0-9.eE+-]+)", line)
            if not m:
                continue
            code = m.group(1)
            h = math.exp(-dt / recession[keys[i % 3]])
            water[code] = water.get(code, 0.0) + float(m.group(2)) * h / (1 - h) * shares.get(code, 0.0)
        return water

    def glacier_shares(self):
        """The mean glacier share of every subbasin at the end of the run."""
        path = os.path.join(self.output, "GlacierizedCells.asc")
        if not os.path.exists(path):
            return {}
        _, zones = read_ascii_grid(self.zones_path)
        _, shares = read_ascii_grid(path)
        sums, counts = {}, {}
        for zrow, row in zip(zones, shares):
            for z, g in zip(zrow, row):
                if z == -9999:
                    continue
                key = "%d" % z
                sums[key] = sums.get(key, 0.0) + min(max(g, 0.0), 1.0)
                counts[key] = counts.get(key, 0) + 1
        return {k: sums[k] / counts[k] for k in sums}


STORAGE_TABLES = [
    ("interception", "intercept_storage.zon"),
    ("canopy snow", "scn_load.zon"),
    ("snow", "snow_without_glaciers.zon"),
    ("soil water", "sb2.zon"),
    ("pond", "pond.zon"),
    ("glaciers", "glacier_mb.zon"),
]
FLUX_TABLES = [  # name, table, sign in the balance (inflows positive)
    ("ET", "etr.zon", -1),
    ("canopy sublimation", "scn_sublim.zon", -1),
    ("Qg", "qg.zon", -1),
    ("resized glaciers", "sb2_immo.zon", +1),
]


def storages(run):
    """What the run holds at its end, per term and subbasin code (and BASIN)."""
    held = {}
    for name, table in STORAGE_TABLES:
        if run.has(table):
            held[name] = run.table(table).last()
        elif table == "snow_without_glaciers.zon" and run.has("snow_storage.zon"):
            held[name] = run.table("snow_storage.zon").last()  # no glaciers: the same snow
    shares = run.zone_shares()
    for name, per_subbasin in (("runoff concentration", run.runoff_concentration()),
                               ("glacier storages", run.glacier_storages())):
        if per_subbasin:
            values = dict(per_subbasin)
            values[BASIN] = sum(shares.get(k, 0.0) * v for k, v in per_subbasin.items())
            held[name] = values
    return held


def balance(start, end):
    """The balance of the period between the ends of two runs (Run objects): per key (subbasin code
    and BASIN) an ordered list of (term, value) whose last entries are the residual and its share of
    P in percent. Inflows and outflows are per period, storage terms are changes."""
    zero = lambda: {}
    p_end, p_start = end.zone_means("precipitation.sum"), start.zone_means("precipitation.sum")
    first = end.table("qg.zon")
    since = start.table("qg.zon").last_date()
    keys = first.keys()
    result = {k: [("P", p_end[k] - p_start.get(k, 0.0))] for k in keys}
    for name, table, sign in FLUX_TABLES:
        sums = end.table(table).sum_after(since) if end.has(table) else zero()
        for k in keys:
            result[k].append((name, sign * sums.get(k, 0.0)))
    held_start, held_end = storages(start), storages(end)
    for name in list(held_end) + [n for n in held_start if n not in held_end]:
        a, b = held_start.get(name, {}), held_end.get(name, {})
        for k in keys:
            result[k].append(("d " + name, b.get(k, 0.0) - a.get(k, 0.0)))
    for k in keys:
        terms = result[k]
        inflow = sum(v for n, v in terms if not n.startswith("d "))
        change = sum(v for n, v in terms if n.startswith("d "))
        residual = inflow - change
        p = terms[0][1]
        terms.append(("residual", residual))
        terms.append(("residual % of P", 100.0 * residual / p if p > 0 else float("nan")))
    return result


def report(result):
    keys = list(result)
    names = [n for n, _ in result[keys[0]]]
    lines = ["%-24s" % "" + "".join("%14s" % k for k in keys)]
    for i, n in enumerate(names):
        lines.append("%-24s" % n + "".join("%14.5f" % result[k][i][1] for k in keys))
    return "\n".join(lines)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    limit = float(argv[argv.index("--limit") + 1]) if "--limit" in argv else None
    result = balance(Run(argv[1]), Run(argv[2]))
    print(report(result))
    if limit is None:
        return 0
    bad = [k for k, terms in result.items() if not abs(terms[-1][1]) <= limit]
    for k in bad:
        print("FAILED: %s: residual %.3f %% of P (limit %.3f %%)" % (k, result[k][-1][1], limit))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
