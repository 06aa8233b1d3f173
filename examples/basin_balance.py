#!/usr/bin/env python3
"""Water balance of a basin (the example's, or one of its kind), per subbasin and for the whole
basin, from a run's outputs.

usage: basin_balance.py <start run dir> <end run dir> [--limit PERCENT] [--digits | --basin-digits]
                        [--routing-limit PERCENT] [--control NAME]
       basin_balance.py --balance-control <control file>   (rewritten in place by balance_control())
       basin_balance.py --per-step-tables <control file> [<control file> ...]   (every table one line
                        per step, rewritten in place)
Both rewriting forms print each file with the count of codes they rewrote.

Two runs of the same basin that differ only in their end date give the balance of the period between
their ends: the start run ends where the period starts. What a run holds at its end is read from its
own outputs; the fluxes of the period are the lines of the end run's tables that lie after the start
run's last line. Both runs need the control file that --balance-control prepares: every table the
balance reads with one line per model step. A table whose lines are not one step apart (a daily table
of an hourly run, from its dates and the start and time step of [model_time] and [output_interval])
is refused with its name and this step; its sums would count days as steps.

    P - ET - canopy sublimation - Qg + soil water of resized glaciers + wells + fixed heads
      + routed water returned to the lakes + assimilation + unserved baseflow + river infiltration
      + surface water irrigation
        = d(interception) + d(canopy snow) + d(snow) + d(soil water) + d(pond) + d(lakes)
          + d(glaciers: snow, firn and ice) + d(runoff concentration) + d(glacier storages)
          + d(aquifer)

- P: the zone means of "precipitation.sum" (the corrected precipitation that the sub-models take),
  the end run's minus the start run's.
- ET: "etr.zon" (transpiration, interception evaporation, soil evaporation and the snow model's
  sublimation, on the glacier-free and the glacierized part of the cells); the sublimation of the
  snow held in the canopy is in "scn_sublim.zon" only.
- Qg: "qg.zon", the total runoff at the subbasin outlets, glacier outflow included; with surface
  routing on, "qgsr.zon", its total runoff (the soil's runoff only passes through it).
- Assimilation (when "[data_assimilation]" is on and a date of its grid rule on "snow_storage_total"
  falls in the period): the snow the mapped total puts in place of the glacier-free part's snow, the
  zone means of (1 - glacierized share) * map less "snow_without_glaciers.zon" of the step before the
  date (the glacierized part counts its water by its mass balance, which the replacement leaves).
  Needs the per-step tables. With layered snow on the levels of the soil column keep their snow and
  the replacement moves no water (no term); other grid rules in the period are refused. A level of a
  reservoir rule in the period adds the water it puts in the lake: the volume of the level along the
  lake's level-volume table ("W_V_Table_NN.dat" in the run directory) less the volume of the lake's
  table line of the step before (the water of its cells' ponds that the level replaces), in mm over
  the lake's subbasin. Only reservoir rules of the list format "teval" are counted (another format
  is refused).
- Water from outside the basin that the channel routing brings (inflows "ZL": constant, from a file)
  stays in the channels, which this balance of the land leaves out: it enters only where routed
  water reaches the land, as the lakes' routed water and river infiltration below.
- Storages, the last line of each table: "intercept_storage.zon", "scn_load.zon",
  "snow_without_glaciers.zon" (the snow of the glacier-free part of the cells; with layered snow it
  is the snow in the levels of the soil column; "snow_storage.zon" without glaciers), "sb2.zon",
  "pond.zon", "glacier_mb.zon" (everything on the glacierized part of the cells: snow, firn and ice),
  "surface_storage.zon" (the surface water of surface routing, "SurfStorSiltingUp").
  A table that the run does not write counts 0. A storage is the value at the end of the run only
  when its table has one line per step: run the basin with balance_control() applied to its control
  file.
- The water on its way to the outlets, in the flow-time queues and the two linear storages of the
  soil model (of surface routing when it is on: the soil then bypasses its own) and in the three
  glacier storages of the snow model, is written by no table: it is read from the state file the run
  writes at its end ("storage.ftz_0").
- Lakes (a "lake_codes" grid and "[lake_model]" on): a lake's water is the ponding water of its cells,
  in "pond.zon"; the result table of its reservoir ("file =" of its "SP" entry) gives per step its
  volume V after the routing and the routed water it returned to its cells' ponds, Qin - Qout -
  Irrig - Abstr ("lakes: routed water"; negative when it released more than it received). A line of
  "pond.zon" holds the ponds before the routing of its step: the lakes' part of it is V less that
  step's return ("d lakes"; what the ponds of the land hold is "d pond", the rest), and the routed
  water of the period is that of the steps from the start run's last one to the one before the end.
  Both in mm over the subbasin of the lake's cells.
- The groundwater model (when "[groundwater_flow]" is on): its top layer is the soil column, whose
  water is the soil's; the layers below it hold S h (storage coefficient "gw_storage_coeff_<l>" times
  the heads of "gw_head<l>.asc" at the end of the run). The top layer hands what it gained or gave in
  a sub-step to the soil as "baseflow", which the soil takes in its next sub-step: what the last
  sub-step left there (the soil's "baseflow" grid at the end, "deltagw.asc") is aquifer water too.
  Wells: the fixed fluxes "gw_boundary_fix_q_<l>" over the steps of the period, less what a well
  could not take (a well below the top layer draws its head at most to the layer's bottom), which
  the balance grids of its cells hold ("gw_balance<l>.sum", summed over the run). Fixed heads: the
  water they gave, the balance grids of their cells summed the same way.
  River infiltration: "gwin.zon", the river water the soil columns took (surface water interaction
  2), an inflow. Unserved baseflow: what the top layer released but no soil column held to give, the grid
  "unserved_baseflow" (a standard grid the soil sums into, mm since the start of the run) at the end
  of the end run minus at the end of the start run; 0 when the control file has no such grid.
  balance_control() applied to the control file writes these grids. Water that flows between
  subbasins under ground is written by no output: with the groundwater model the subbasins balance
  only with flow control parameter 3 (no flow between zones).
- Irrigation (when "[irrigation]" is on): its two tables, the file names of its section (per
  subbasin and step: balance_control() sets their codes to 4001). Water from surface water comes
  from the rivers and lakes ("surface water irrigation", an inflow of the land; the lakes' part is
  already out of their routed water). Water from groundwater comes out of the soil columns: it is in
  "d soil water" and shown in brackets only. The residual's share (--limit) is that of P plus both.

Grids are read as ASCII or as double binary files: a run with double_grids() applied to its control
file writes the values as the model holds them, whose rounding counts 0.

--routing-limit: the balance of the channels, reservoirs and lakes of the channel routing as well
(RoutingBalance below), its residual at most this share of its inflow (percent);
--limit: every residual at most this share of P (percent) or within what the rounding of the
tables' printed digits can make of it (in a dry period any residual is a large share of P; a residual
beyond the share is reported with the bound that decided; a column without P and irrigation in the
period has no share, "dry" in the report, and the rounding alone judges it); --digits: every residual within that
rounding, whatever its share; --basin-digits: the same for the whole basin
only (overland flow of surface routing carries water across subbasin borders, and the water that
leaves the land goes to the river cells of all subbasins in proportion to their discharges: an
exchange between subbasins that no table records); --control: the control file in both run
directories (example.ctl).
"""
import array
import datetime
import math
import os
import re
import sys

BASIN = "basin"  # the key of the whole basin next to the subbasin codes
GRID_DIGITS = 5e-6  # relative rounding of a value in an ASCII grid (six significant digits)


class StepError(ValueError):
    """A table the balance reads whose lines are not one model step each."""


def _decimals(field):
    return len(field) - field.index(".") - 1 if "." in field else 0


def _significant(fields):
    """Whether a table's printed values are six significant digits ("%.6g", the tables of the
    irrigation and the tracers), not a fixed count of decimals: such a table drops trailing zeros and
    writes 0 as "0" and small values with an exponent, while a table of fixed decimals writes every value
    with the same count of them."""
    return any("e" in f.lower() or "." not in f for f in fields) or len({_decimals(f) for f in fields}) > 1


def _half_unit(field, significant):
    """The largest rounding of a value printed as field: half a unit of its sixth significant digit (0
    for a 0, which is exact), or of its last decimal."""
    if not significant:
        return 0.5 * 10.0 ** -_decimals(field)
    value = abs(float(field))
    return 0.0 if value == 0 else 0.5 * 10.0 ** (int(("%e" % value).split("e")[1]) - 5)


class Table:
    """A zonal statistics table: subbasin codes and the lines (date, values); the last value of a
    line is the area-weighted average over the basin. half_unit is the largest rounding of a printed
    value (half a unit of its last digit), units the largest of each line."""

    def __init__(self, path, basin=True):
        self.path, self.basin = path, basin
        self.codes, self.lines, self.units, self.half_unit = [], [], [], 0.0
        printed = []
        with open(path) as f:
            head = f.readline().rstrip("\n").split("\t")
            date_columns = 5 if len(head) > 4 and head[4] == "mm" else 4
            self.codes = [c.strip('"') for c in head[date_columns:len(head) - (1 if basin else 0)]]
            f.readline()  # the quantity
            # the area fractions: each subbasin's share of the basin (of its whole catchment in the
            # routed-discharge table)
            self.fractions = dict(zip(self.codes, [float(x) for x in
                                                   f.readline().rstrip("\n").split("\t")[date_columns:]]))
            width = len(self.keys())
            for line in f:
                parts = line.rstrip("\n").split("\t")
                # (the routed-discharge table ends with its blocks of fit statistics)
                if len(parts) < date_columns + width or not parts[0].strip().isdigit():
                    continue
                date = tuple(int(x) for x in parts[:date_columns]) + (0,) * (5 - date_columns)
                fields = [x.strip() for x in parts[date_columns:date_columns + width]]
                self.lines.append((date, [float(x) for x in fields]))
                # (a column without a value holds -9999, no water; a value that is no finite number
                # makes its sums none)
                printed.append([x for x in fields if float(x) != -9999 and math.isfinite(float(x))])
        significant = _significant([x for fields in printed for x in fields])
        self.units = [max([_half_unit(x, significant) for x in fields] or [0.0]) for fields in printed]
        self.half_unit = max(self.units or [0.0])

    def keys(self):
        return self.codes + [BASIN] if self.basin else list(self.codes)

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

    def lines_after(self, date):
        return [values for d, values in self.lines if date is None or d > date]

    def rounding_after(self, date):
        """The largest rounding a sum of the lines after date (all lines when date is None) can hold."""
        return sum(u for (d, _), u in zip(self.lines, self.units) if date is None or d > date)

    def sum_after(self, date):
        """The sums of the lines after date (all lines when date is None)."""
        sums = [0.0] * (len(self.codes) + 1)
        for values in self.lines_after(date):
            sums = [s + v for s, v in zip(sums, values)]
        return dict(zip(self.keys(), sums))


def read_grid(path):
    """The header (lower-case keys) and the rows of a grid, ASCII or double binary (twelve header
    values: columns, rows, corner, cell size, nodata, statistics)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data[:5].lower() == b"ncols":
        values = array.array("d")
        values.frombytes(data)
        cols, rows = int(values[0]), int(values[1])
        head = {"ncols": values[0], "nrows": values[1], "nodata_value": values[5]}
        return head, [list(values[12 + r * cols:12 + (r + 1) * cols]) for r in range(rows)]
    head, rows = {}, []
    for line in data.decode().split("\n"):
        parts = line.split()
        if not parts:
            continue
        if parts[0][0].isalpha():
            head[parts[0].lower()] = float(parts[1])
        else:
            rows.append([float(x) for x in parts])
    return head, rows


def read_grid_cellsize(path):
    """The cell size of an ASCII grid."""
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0].lower() == "cellsize":
                return float(parts[1])
    raise ValueError("%s has no cell size" % path)


def per_step_tables(control_text, names=None):
    """The control file with every zonal statistics table written with one line per step: the steps
    per line of every statistic code (kind * 1000 + steps) become 1. With names, only the tables
    "<name> <code>" of these names (the statcode keys of the grids are then left alone)."""
    def one_step(match):
        code = int(match.group(2))
        if names is not None and os.path.basename(match.group(1).split()[0]) not in names:
            return match.group(0)
        return match.group(1) + str(code // 1000 * 1000 + 1) if code > 1000 else match.group(0)
    text = re.sub(r"(?m)^(\S+\.zon\s+)(\d+)(?=\s|$)", one_step, control_text)
    return text if names is not None else re.sub(r"(statcode\s*=\s*)(\d+)", one_step, text)


def double_grids(control_text):
    """The control file with every grid written as double binary: the values as the model holds
    them, without the rounding of the ASCII grids' six digits."""
    text = re.sub(r"(?m)^WriteAsciiGrids\s*=.*$", "WriteAsciiGrids = 0", control_text)
    return re.sub(r"(?m)^WriteDoubleGrids\s*=.*$", "WriteDoubleGrids = 1", text)


def set_switch(control_text, comment, value):
    """The control file with the value of the line whose comment starts with comment replaced."""
    text, count = re.subn(r"(?m)^\S+(\s+%s)" % re.escape(comment), lambda m: str(value) + m.group(1), control_text)
    if count != 1:
        raise ValueError("no single line \"%s\" in the control file" % comment)
    return text


def without_lakes(control_text):
    """The control file without the "lake_codes" grid: the lakes need ponding, a run without it has
    none (nor the data assimilation's reservoir rules)."""
    return without_grids(without_reservoir_rules(control_text), ["lake_codes"])


def without_grids(control_text, names):
    """The control file without the standard grids of these registry names (their count lowered)."""
    head, rest = control_text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    lines = rest.split("\n")
    n = int(count.split()[0])
    grids = [l for l in lines[:n] if not set(l.split()[1:2]) & set(names)]
    return head + "[standard_grids]\n%d%s\n" % (len(grids), count[len(count.split()[0]):]) + "\n".join(grids + lines[n:])


def without_reservoir_rules(control_text):
    """The control file without the reservoir rules of "[data_assimilation]" (its rule count
    lowered): a level sets a lake's volume only where the lake model gives the reservoir its
    level-volume table, and a run without lakes refuses the rule."""
    lines = control_text.split("\n")
    values = section_values(control_text, "data_assimilation")
    if len(values) < 3:
        return control_text
    count_at, count_line = values[2]
    drop, removed, depth, inside = set(), 0, 0, False
    for i, line in values[3:]:
        if depth == 0 and line.split()[:1] == ["reservoir"]:
            inside, removed = True, removed + 1
        if inside:
            drop.add(i)
        depth += line.count("{") - line.count("}")
        if depth == 0:
            inside = False
    if not removed:
        return control_text
    words = count_line.split(None, 1)
    lines[count_at] = "%d%s" % (int(words[0]) - removed, count_line[len(words[0]):])
    return "\n".join(l for i, l in enumerate(lines) if i not in drop)


def section_values(control_text, section):
    """(line number, line) of every value line of a control-file section up to the next section,
    without comment and empty lines."""
    values, inside = [], False
    for i, line in enumerate(control_text.split("\n")):
        line = line.rstrip("\r")
        if line.startswith("["):
            if inside:
                break
            inside = line.split()[0] == "[" + section + "]"
            continue
        if inside and line.strip() and not line.lstrip().startswith("#"):
            values.append((i, line))
    return values


def section_lines(control_text, section):
    """The lines of a control-file section up to the next section, without comment lines."""
    return [line for _, line in section_values(control_text, section)]


class Aquifer:
    """The groundwater model as "[groundwater_flow]" sets it up: on or off, the length of its
    sub-step, and per layer the names of its heads and balance grids and the line of the balance
    grid's write code."""

    def __init__(self, control_text):
        self.on, self.substep_seconds, self.layers = False, 0.0, []
        values = section_values(control_text, "groundwater_flow")
        if len(values) < 12 or int(values[0][1].split()[0]) == 0:
            return
        self.on = True
        substeps = section_lines(control_text, "soil_surface_groundwater_substeps")
        count = int(substeps[0].split()[0]) if substeps else 1
        self.substep_seconds = 60.0 * float(values[1][1].split()[0]) / count
        at = 12 if values[11][1][:1] in ("0", "1") else 11  # the Use-Pond flag, when it is there
        for layer in range(int(values[8][1].split()[0])):
            block = values[at + 8 * layer:at + 8 * layer + 8]
            self.layers.append({"heads": block[0][1].split()[0], "balance": block[6][1].split()[0],
                                "balance code line": block[7][0]})


class Irrigation:
    """The irrigation model as "[irrigation]" sets it up: on or off and its two statistics tables, the
    water it took from groundwater and from surface water, by origin (name, line number of the
    table's line)."""

    ORIGINS = ("groundwater", "surface water")  # the order of the section's table lines

    def __init__(self, control_text):
        self.on, self.tables = False, {}
        values = section_values(control_text, "irrigation")
        if len(values) < 4 or values[0][1].split()[0] in ("0", "0.0"):
            return
        self.on = True
        for origin, (at, line) in zip(self.ORIGINS, values[2:4]):
            self.tables[origin] = (os.path.basename(line.split()[0]), at)


def irrigation_tables(control_text):
    """The control file with both tables of the irrigation written with a column per subbasin and one
    line per step (code 4001): the balance reads the water of each origin per subbasin."""
    lines = control_text.split("\n")
    for _, at in Irrigation(control_text).tables.values():
        lines[at] = re.sub(r"^(\s*\S+\s+)\S+", r"\g<1>4001", lines[at])
    return "\n".join(lines)


def balance_tables():
    """The names of every table the balance and its picture read: one line per step each, so that
    their last lines are the storages at the end of a run and their lines after the start run's last
    one the fluxes of the period."""
    names = {t for _, tables in STORAGE_TABLES for t in tables}
    names |= {t for _, t, _ in FLUX_TABLES if t} | set(RUNOFF_TABLES)
    names |= {t for _, t in RUNOFF_COMPONENTS}
    names.add("gwin.zon")  # river infiltration
    names.add("qrouted.zon")  # the example's routed discharge: the balance of the channels and lakes
    return sorted(names)


def balance_control(control_text):
    """The control file of the example with every output the balance and the pictures
    (plot_example.py) read written: the balance tables with one line per step, with the groundwater
    model on its grids, with the irrigation on its tables per subbasin. The one place that prepares a
    run for them."""
    text = per_step_tables(control_text, balance_tables())
    if Aquifer(text).on:
        text = groundwater_outputs(text)
    return irrigation_tables(text)


def groundwater_outputs(control_text):
    """The control file with what the balance needs of the groundwater model written: every layer's
    balance grid summed over the run (write code 13; in fixed-head cells the water they gave) and
    the soil's "baseflow" grid at the end of the run (the DELTAGW grid)."""
    lines = control_text.split("\n")
    for layer in Aquifer(control_text).layers:
        at = layer["balance code line"]
        lines[at] = re.sub(r"^\S+", "13", lines[at])
    soil = section_values(control_text, "unsatzon_model")
    at = next((k for k, (_, line) in enumerate(soil) if "DELTAGW" in line), None)
    if at is None or at + 1 >= len(soil):
        raise ValueError("no DELTAGW grid in [unsatzon_model]")
    lines[soil[at + 1][0]] = re.sub(r"^\S+", "3", lines[soil[at + 1][0]])
    return "\n".join(lines)


class Run:
    """The outputs of one run of the basin: <dir>/output, its control file <dir>/example.ctl and the
    zone grid <dir>/grids/zones.asc."""

    def __init__(self, run_dir, control="example.ctl", output="output", zones="grids/zones.asc"):
        self.dir = run_dir
        self.output = os.path.join(run_dir, output)
        with open(os.path.join(run_dir, control)) as f:
            self.control = f.read()
        _, self.zones = read_grid(os.path.join(run_dir, zones))
        ascii_grids = not (re.search(r"(?m)^WriteAsciiGrids\s*=\s*0\s*$", self.control)
                           and re.search(r"(?m)^WriteDoubleGrids\s*=\s*1\s*$", self.control))
        self.grid_digits = GRID_DIGITS if ascii_grids else 0.0  # the rounding of the grids written
        self._tables = {}

    def has(self, name):
        return os.path.exists(os.path.join(self.output, name))

    def table(self, name):
        """A zonal statistics table of the run; one the balance reads must hold one line per model
        step (StepError otherwise)."""
        if name not in self._tables:
            table = Table(os.path.join(self.output, name))
            if name in balance_tables():
                self.check_steps(table)
            self._tables[name] = table
        return self._tables[name]

    def model_start(self):
        """The first step of the run (year, month, day, hour, minute) from the key form of
        "[model_time]", or None."""
        keys = {}
        for line in section_lines(self.control, "model_time"):
            m = re.match(r"\s*start(year|month|day|hour|minute)\s*=\s*(\d+)", line)
            if m:
                keys[m.group(1)] = int(m.group(2))
        if not all(k in keys for k in ("year", "month", "day", "hour")):
            return None
        return (keys["year"], keys["month"], keys["day"], keys["hour"], keys.get("minute", 0))

    def check_steps(self, table):
        """Refuses a table whose lines do not close one model step each: the span of every line (from
        the line before, the first from the start of the run) must be the time step."""
        step = datetime.timedelta(minutes=self.timestep_minutes())
        start = self.model_start()
        before = datetime.datetime(*start) - step if start else None
        for date, _ in table.lines:
            when = datetime.datetime(*date)
            if before is not None and when - before != step:
                raise StepError(
                    "%s: its line of %s closes %g minutes, not one model step of %g minutes: the balance reads "
                    "one line per step. Apply \"basin_balance.py --balance-control <control file>\" to the "
                    "control file of both runs and run them again." % (
                        table.path, when.strftime("%d.%m.%Y %H:%M"), (when - before).total_seconds() / 60,
                        step.total_seconds() / 60))
            before = when

    def zone_means(self, rows, clamp=None):
        """Means of grid rows per subbasin code and over the basin (the cells of the zone grid);
        nodata counts 0."""
        sums, counts = {}, {}
        for zrow, row in zip(self.zones, rows):
            for z, v in zip(zrow, row):
                if z == -9999:
                    continue
                v = 0.0 if v == -9999 else (min(max(v, clamp[0]), clamp[1]) if clamp else v)
                key = "%d" % z
                sums[key] = sums.get(key, 0.0) + v
                counts[key] = counts.get(key, 0) + 1
        means = {k: sums[k] / counts[k] for k in sums}
        means[BASIN] = sum(sums.values()) / sum(counts.values())
        return means

    def grid_means(self, name, clamp=None):
        return self.zone_means(read_grid(os.path.join(self.output, name))[1], clamp)

    def zone_shares(self):
        """Each subbasin's share of the basin's cells."""
        counts = {}
        for row in self.zones:
            for z in row:
                if z != -9999:
                    counts["%d" % z] = counts.get("%d" % z, 0) + 1
        total = sum(counts.values())
        return {k: v / total for k, v in counts.items()}

    def standard_grid(self, name):
        """The rows of a standard grid of the control file: its file in <dir>/grids when it is read,
        else its default value in every cell."""
        for line in section_lines(self.control, "standard_grids"):
            words = line.split()
            if len(words) > 1 and words[1] == name:
                read = re.search(r"\breadcode\s*=\s*(\d+)", line)
                if read and int(read.group(1)) == 1:
                    return read_grid(os.path.join(self.dir, "grids", words[0]))[1]
                default = re.search(r"\bdefaultValue\s*=\s*(\S+)", line)
                value = float(default.group(1)) if default else -9999.0
                return [[value] * len(row) for row in self.zones]
        raise ValueError("no standard grid %s in the control file" % name)

    def symbol_text(self, text):
        """A control-file text with the "$set" symbols replaced and "//" joins removed."""
        symbols = {}
        for m in re.finditer(r"(?m)^\$set\s+(\$\w+)\s*=\s*(\S+)", self.control):
            symbols[m.group(1)] = m.group(2)
        for _ in range(10):
            for name in sorted(symbols, key=len, reverse=True):
                text = text.replace(name, symbols[name])
        return re.sub(r"/+", lambda m: "/" * (len(m.group(0)) % 2 if len(m.group(0)) > 1 else 1), text)

    def assimilation_rules(self, kind):
        """The texts of the rules of a kind ("grid", "reservoir") of "[data_assimilation]", up to their
        first "}" (their keys and options), when its method is not 0."""
        values = section_values(self.control, "data_assimilation")
        if not values or values[0][1].split()[0] == "0":
            return []
        text = "\n".join(line for _, line in values)
        return [m.group(0) for m in re.finditer(r"(?m)^%s\b[^}]*" % kind, text)]

    def assimilation_rows(self):
        """(grid-ID, (year, month, day, hour), grid file path) of every row of the grid rules of
        "[data_assimilation]" when its method is not 0."""
        rows = []
        for rule in self.assimilation_rules("grid"):
            gid = re.search(r"grid-ID\s*=\s*([^;\s]+)", rule)
            name = re.search(r"listfilename\s*=\s*([^;\s]+)", rule)
            if not gid or not name:
                continue
            path = os.path.join(self.dir, self.symbol_text(name.group(1)))
            with open(path) as f:
                for line in f.read().split("\n")[5:]:
                    words = line.split()
                    if len(words) >= 5:
                        rows.append((gid.group(1), tuple(int(w) for w in words[:4]),
                                     os.path.join(self.dir, "grids", words[4])))
        return rows

    def level_rows(self):
        """(lake code, (year, month, day, hour), level) of every row of the reservoir rules of
        "[data_assimilation]" that the rule applies (when its method is not 0): the rows of a teval
        list after its five head lines, skiprows rows passed over after each applied one."""
        rows = []
        for rule in self.assimilation_rules("reservoir"):
            lake = re.search(r"lake-ID\s*=\s*([^;\s]+)", rule)
            name = re.search(r"listfilename\s*=\s*([^;\s]+)", rule)
            if not lake or not name:
                continue
            kind = re.search(r"\bformat\s*=\s*([^;\s]+)", rule)
            if kind and kind.group(1) != "teval":
                raise ValueError("a reservoir rule of format %s: its levels are not counted" % kind.group(1))
            skip = re.search(r"\bskiprows\s*=\s*(\d+)", rule)
            skip = int(skip.group(1)) if skip else 0
            with open(os.path.join(self.dir, self.symbol_text(name.group(1)))) as f:
                listed = [line.split() for line in f.read().split("\n")[5:] if len(line.split()) >= 5]
            for words in listed[::skip + 1]:
                rows.append((int(lake.group(1)), tuple(int(w) for w in words[:4]), float(words[4])))
        return rows

    def level_volume(self, code, level):
        """The volume of a lake at a level along its level-volume table ("W_V_Table_NN.dat" in the run
        directory, the levels falling), as the lake model reads it."""
        table = []
        with open(os.path.join(self.dir, "W_V_Table_%02d.dat" % code)) as f:
            for line in f.read().split("\n")[2:]:
                words = line.split()
                if len(words) >= 2:
                    table.append((float(words[0]), float(words[1])))
        # the segment whose lower level the level reaches, the first one above the table, the last below it
        k = next((k for k in range(len(table) - 1) if level >= table[k + 1][0]), len(table) - 2)
        (h0, v0), (h1, v1) = table[k], table[k + 1]
        return v0 if h0 == h1 else ((h0 - level) * v1 + (level - h1) * v0) / (h0 - h1)

    def lake_assimilation(self, since, until):
        """The water the reservoir rules put in place in the steps after since up to until: per
        applied level the volume it sets less the lake's volume at the end of the step before (its
        cells' ponds, which the level replaces), mm over the lake's subbasin and the basin; with the
        rounding of the lakes' tables (None when no level falls in the period)."""
        rows = [r for r in self.level_rows()
                if (since is None or since[:4] < r[1] <= until[:4]) and r[2] > -9999]
        if not rows:
            return None
        lakes, areas = self.lakes(), self.zone_areas()
        volume, rounding = {}, {}
        for code, date, level in rows:
            if code not in lakes:
                raise ValueError("a level of lake %d, which has no table of its own: not counted" % code)
            subbasin, table = lakes[code]
            before = [v for d, v in table if d[:4] < date]
            if not before:
                raise ValueError("no line of lake %d before %s" % (code, date))
            change = self.level_volume(code, level) - before[-1][LAKE_V]
            for k in (subbasin, BASIN):
                volume[k] = volume.get(k, 0.0) + change
                rounding[k] = rounding.get(k, 0.0) + LAKE_DIGITS * abs(before[-1][LAKE_V])
        return ({k: 1000.0 * volume.get(k, 0.0) / areas[k] for k in areas},
                {k: 1000.0 * rounding.get(k, 0.0) / areas[k] for k in areas})

    def assimilation(self, since, until):
        """The water the rules of "[data_assimilation]" put in place in the steps after since up to
        until, per subbasin code and BASIN, with its rounding: the snow of the grid rules and the
        lakes' water of the reservoir rules (None when no date falls in the period)."""
        snow = self.snow_assimilation(since, until)
        lakes = self.lake_assimilation(since, until)
        if snow is None and lakes is None:
            return None
        water, rounding = lakes if lakes else ({}, {})
        keys = set(water) | set(snow or {})
        return ({k: water.get(k, 0.0) + (snow or {}).get(k, 0.0) for k in keys}, rounding)

    def snow_assimilation(self, since, until):
        """The snow the grid rules put in place in the steps after since up to until, per subbasin
        code and BASIN (None when no date falls in the period)."""
        rows = [r for r in self.assimilation_rows() if since is None or since[:4] < r[1] <= until[:4]]
        if not rows:
            return None
        if any(gid != "snow_storage_total" for gid, _, _ in rows):
            raise ValueError("data assimilation of other grids than snow_storage_total in the period: not counted")
        if re.search(r"(?m)^1\s+switch \(0: no layered snow", self.control):
            return None  # the snow levels of the soil column keep the snow: no water is replaced
        table = self.table("snow_without_glaciers.zon") if self.has("snow_without_glaciers.zon") \
            else self.table("snow_storage.zon")
        shares = self.grid_means_rows("GlacierizedCells.asc") if self.has("GlacierizedCells.asc") else None
        total = {k: 0.0 for k in table.keys()}
        for _, date, path in rows:
            before = None
            for d, values in table.lines:
                if d[:4] >= date:
                    break
                before = dict(zip(table.keys(), values))
            if before is None or table.at(date + (0,)) is None:
                raise ValueError("no table line of the step before %s (a table with one line per step is needed)"
                                 % (date,))
            mapped = read_grid(path)[1]
            if shares:
                mapped = [[-9999 if v == -9999 else (1 - min(max(g, 0.0), 1.0)) * v for v, g in zip(rm, rg)]
                          for rm, rg in zip(mapped, shares)]
            after = self.zone_means(mapped)
            for k in total:
                total[k] += after[k] - before[k]
        return total

    def grid_means_rows(self, name):
        return read_grid(os.path.join(self.output, name))[1]

    def lakes(self):
        """The lakes of the run: per reservoir code its subbasin code (that of its cells) and the rows
        (date, values behind the date) of its result table; empty without lakes."""
        if not any(l.split()[1:2] == ["lake_codes"] for l in section_lines(self.control, "standard_grids")):
            return {}
        flag = section_lines(self.control, "lake_model")
        if not flag or int(flag[0].split()[0]) == 0:
            return {}
        channels = section_lines(self.control, "routing_model")
        if not channels or int(channels[0].split()[0]) == 0:  # no reservoirs: the lakes' ponds are the land's
            return {}
        codes = self.standard_grid("lake_codes")
        routing = " ".join(section_lines(self.control, "routing_model"))
        lakes = {}
        for code, name in re.findall(r"SP\s+(\d+)[^=]*?file\s*=\s*([^\s)]+)", routing):
            cells = [self.zones[r][c] for r, row in enumerate(codes) for c, v in enumerate(row) if v == int(code)]
            if not cells:
                continue
            rows = []
            with open(os.path.join(self.output, os.path.basename(name))) as f:
                for line in f:
                    parts = line.rstrip("\n").split("\t")
                    if len(parts) > 30 and parts[0].strip().isdigit():
                        date = tuple(int(float(x)) for x in parts[:4]) + (0,)
                        rows.append((date, [float(x) for x in parts[4:]]))
            lakes[int(code)] = ("%d" % cells[0], rows)
        return lakes

    def zone_areas(self):
        """The area of every subbasin and of the basin, m2."""
        cell = read_grid_cellsize(os.path.join(self.dir, "grids", "zones.asc"))
        counts = {}
        for row in self.zones:
            for z in row:
                if z != -9999:
                    counts["%d" % z] = counts.get("%d" % z, 0) + 1
        areas = {k: v * cell * cell for k, v in counts.items()}
        areas[BASIN] = sum(areas.values())
        return areas

    def aquifer(self):
        """Water of the groundwater model at the end of the run, mm per subbasin and over the basin:
        S h of the layers below the top one, and what the top layer gained in its last sub-step and
        the soil takes in its next one (- "baseflow" dt); with the rounding of the printed values."""
        aquifer = Aquifer(self.control)
        if not aquifer.on:
            return {}, {}
        water = [[0.0] * len(row) for row in self.zones]
        rounding = [[0.0] * len(row) for row in self.zones]

        def add(rows, factor):
            for r, row in enumerate(rows):
                for c, v in enumerate(row):
                    if v != -9999 and self.zones[r][c] != -9999:
                        water[r][c] += factor[r][c] * v
                        rounding[r][c] += abs(factor[r][c] * v) * self.grid_digits
        for number, layer in enumerate(aquifer.layers[1:], 2):
            s = self.standard_grid("gw_storage_coeff_%d" % number)
            add(read_grid(os.path.join(self.output, layer["heads"]))[1],
                [[1000.0 * x for x in row] for row in s])
        dt = -1000.0 * aquifer.substep_seconds
        add(read_grid(os.path.join(self.output, self.deltagw_name()))[1],
            [[dt] * len(row) for row in self.zones])
        return self.zone_means(water), self.zone_means(rounding)

    def deltagw_name(self):
        soil = section_lines(self.control, "unsatzon_model")
        return soil[next(k for k, line in enumerate(soil) if "DELTAGW" in line)].split()[0]

    def fixed_head_water(self, grid="gw_boundary_fix_h_%d"):
        """The water the fixed heads gave the aquifer from the start of the run: per cell of the grid
        the sum over the layers of their balance sums ("gw_balance<l>.sum") in their fixed-head
        cells, mm. With grid "gw_boundary_fix_q_%d", the same in the cells of the fixed fluxes: the
        water the wells could not take."""
        water = [[0.0] * len(row) for row in self.zones]
        for number, layer in enumerate(Aquifer(self.control).layers, 1):
            fixed = self.standard_grid(grid % number)
            if all(v == -9999 for row in fixed for v in row):
                continue
            name = os.path.splitext(layer["balance"])[0] + ".sum"
            for r, row in enumerate(read_grid(os.path.join(self.output, name))[1]):
                for c, v in enumerate(row):
                    if fixed[r][c] != -9999 and v != -9999:
                        water[r][c] += v
        return water

    def irrigation(self, since):
        """Per origin of the irrigation ("groundwater", "surface water") the water it gave in the steps
        after since, by subbasin code and BASIN, with the rounding of its table; empty when the
        irrigation is off."""
        out = {}
        for origin, (name, _) in Irrigation(self.control).tables.items():
            table = Table(os.path.join(self.output, name))
            self.check_steps(table)
            if not table.codes:
                raise StepError("%s: no column per subbasin: apply \"basin_balance.py --balance-control <control "
                                "file>\" to the control file of both runs and run them again." % table.path)
            out[origin] = (table.sum_after(since), table.rounding_after(since))
        return out

    def unserved_baseflow(self):
        """Per cell the water the top layer released that no column could give, mm since the start
        of the run (the grid "unserved_baseflow" written at the end), or None without that grid."""
        for line in section_lines(self.control, "standard_grids"):
            words = line.split()
            if len(words) > 1 and words[1] == "unserved_baseflow":
                return read_grid(os.path.join(self.output, words[0]))[1]
        return None

    def well_rates(self):
        """Per cell the fixed fluxes of all layers, m/s (a well negative)."""
        rate = [[0.0] * len(row) for row in self.zones]
        for number in range(1, len(Aquifer(self.control).layers) + 1):
            for r, row in enumerate(self.standard_grid("gw_boundary_fix_q_%d" % number)):
                for c, v in enumerate(row):
                    if v != -9999:
                        rate[r][c] += v
        return rate

    def timestep_minutes(self):
        m = re.search(r"(?m)^\s*timestep\s*=\s*([0-9.eE+-]+)", self.control)
        return float(m.group(1)) if m else 60.0

    def state_blocks(self):
        """The blocks of the state file written at the end of the run, by section name. The irrigation's
        part, the land-use line and the date line follow the last block and belong to none: the
        irrigation's cells are rows of numbers that the last block's reader would take for its own."""
        blocks, name = {}, None
        # the Richards programs add the process number to the name, the TOPMODEL program does not
        path = os.path.join(self.output, "storage.ftz" if self.topmodel() else "storage.ftz_0")
        if not os.path.exists(path):
            return blocks
        with open(path) as f:
            for line in f:
                if line.startswith("["):
                    name = line.strip()[1:-1]
                    blocks[name] = []
                elif "(irrigation: " in line or "(land use: " in line or "(date of the last step" in line:
                    name = None
                elif name and line.strip():
                    blocks[name].append(line.rstrip("\n"))
        return blocks

    def topmodel(self):
        """Whether the run is the TOPMODEL program's: "[soil_model]" in place of "[unsatzon_model]"."""
        return bool(section_values(self.control, "soil_model")) and not section_values(self.control, "unsatzon_model")

    def glacier_shares(self):
        """The rows of the glacier share g of every cell at the end of the run (clamped to 0..1; 0
        without glaciers): "GlacierizedCells" of the dynamic glaciers, else the static "ice_firn"."""
        for name in ("GlacierizedCells", "ice_firn"):
            try:
                rows = self.standard_grid(name)
            except ValueError:
                continue
            if self.has(name + ".asc"):  # the dynamic glaciers change their shares: those at the end
                rows = read_grid(os.path.join(self.output, name + ".asc"))[1]
            return [[0.0 if v == -9999 else min(max(v, 0.0), 1.0) for v in row] for row in rows]
        return [[0.0] * len(row) for row in self.zones]

    def topmodel_soil(self):
        """The water of the TOPMODEL soil at the end of the run, mm per subbasin and over the basin, with
        the rounding of the grids: per cell its glacier-free part's root zone (SB times the capacity
        "available_soil_moisture", which the set-up writes as "<soil grid>.intern.fk"), drainage and
        interflow storage, less the empty part of its inactive store ((1 - SBia) nFKia); and less the
        mean deficit of each subbasin ("sd.zon"), the saturated zone's, whose cells' deficits spread
        around it by the index."""
        soil = os.path.basename(self.standard_grid_file("soil_types"))
        grids = {}
        for key, name in (("SB", "soil_storage"), ("SUZ", "unsaturated_zone_storage"), ("SIF", "interflow_storage"),
                          ("SBia", "inaktive_soil_moisture"), ("nFKia", "inaktive_field_capacity")):
            grids[key] = read_grid(os.path.join(self.output, self.output_grid_name(name)))[1]
        grids["nFK"] = read_grid(os.path.join(self.output, os.path.splitext(soil)[0] + ".intern.fk"))[1]
        shares = self.glacier_shares()
        water = [[0.0] * len(row) for row in self.zones]
        rounding = [[0.0] * len(row) for row in self.zones]
        for r, zrow in enumerate(self.zones):
            for c, z in enumerate(zrow):
                if z == -9999:
                    continue
                v = {k: g[r][c] for k, g in grids.items()}
                if any(x == -9999 for x in v.values()):
                    continue
                parts = (v["SB"] * v["nFK"], v["SUZ"], v["SIF"], -(1 - v["SBia"]) * v["nFKia"])
                free = 1.0 - shares[r][c]
                water[r][c] = free * sum(parts)
                rounding[r][c] = free * self.grid_digits * sum(abs(x) for x in parts) * 2
        held, digits = self.zone_means(water), self.zone_means(rounding)
        deficit = self.table("sd.zon")
        for k, d in deficit.last().items():
            held[k] = held.get(k, 0.0) - d
            digits[k] = digits.get(k, 0.0) + deficit.half_unit
        return held, digits

    def standard_grid_file(self, name):
        """The file of a standard grid of the control file."""
        for line in section_lines(self.control, "standard_grids"):
            words = line.split()
            if len(words) > 1 and words[1] == name:
                return words[0]
        raise ValueError("no standard grid %s in the control file" % name)

    def output_grid_name(self, name):
        """The file a grid of the control file is written to: the standard grid's ("outname =" or its
        file), or the one named in the line before the grid's write code in "[soil_model]"."""
        for line in section_lines(self.control, "standard_grids"):
            words = line.split()
            if len(words) > 1 and words[1] == name:
                out = re.search(r"\boutname\s*=\s*(\S+)", line)
                return out.group(1) if out else words[0]
        labels = {"unsaturated_zone_storage": "SUZ-Grids", "interflow_storage": "SIF-Grids",
                  "inaktive_soil_moisture": "SBia-Grids", "inaktive_field_capacity": "nFKia-Grids"}
        for line in section_lines(self.control, "soil_model"):
            if name in labels and labels[name] in line:
                return line.split()[0]
        raise ValueError("no grid %s in the control file" % name)

    def topmodel_on_its_way(self):
        """The water on its way to the outlets in the TOPMODEL soil, mm per subbasin: its flow-time queues
        and the routed direct runoff QD of its block of the state file (k_ELS_QD in minutes), and the
        delayed-baseflow storage, the last line of "qbb.zon" times h / (1 - h) (h = exp(-step /
        k_ELS_QBB)), which the state file does not carry; with the rounding of that table."""
        lines = self.state_blocks().get("soil_model", [])
        if not lines:
            return {}, {}
        m = int(lines[0].split()[0])
        codes = lines[1].split()[:m]
        kd = next([float(x) for x in l.split()[:m]] for l in lines if "(k_ELS_QD:" in l)
        dt = self.timestep_minutes()
        water, rounding = {}, {}
        for s in range(m):
            at = next(i for i, l in enumerate(lines) if l.endswith("(zone %d and maxzeit)" % (s + 1)))
            zones = int(lines[at].split()[1])
            records = [[float(x) for x in lines[at + 1 + z].split()[:5]] for z in range(zones)]
            weight = records[0][4] if records else 0.0
            held = sum(r[1] for r in records[1:]) / weight if weight > 0 else 0.0
            h = math.exp(-dt / kd[s]) if kd[s] > 0 else 0.0
            held += float(lines[at + 1 + zones].split()[0]) * h / (1 - h)
            water[codes[s]] = held
        if self.has("qbb.zon"):
            table = self.table("qbb.zon")
            for code, hours in self.topmodel_parameter("k_ELS_QBB").items():
                k = 60.0 * (hours if hours >= 0.001 else 1.0)
                h = math.exp(-dt / k)
                water[code] += table.last()[code] * h / (1 - h)
                rounding[code] = table.half_unit * h / (1 - h)
        return water, rounding

    def topmodel_parameter(self, name):
        """A row of the subbasin table of "[soil_model]" by subbasin code: the code row lists codes, each
        row a value per listed code; a subbasin takes the values of the listed code at or below its
        own."""
        rows = [line.split() for line in section_lines(self.control, "soil_model")[29:45]]
        names = ["m", "Tkorr", "Kkorr", "k_ELS_QD", "SHmax", "k_ELS_QI", "k_ELS_QBB", "alpha", "QBBini", "SUZini",
                 "SDini", "Pgrenz", "Rrueck", "QDsnow"]
        listed = []
        for word in rows[0]:
            listed.append(int(word))
            if listed[-1] >= max(int(z) for row in self.zones for z in row if z != -9999):
                break
        values = [float(x) for x in rows[1 + names.index(name)][:len(listed)]]
        codes = sorted({int(z) for row in self.zones for z in row if z != -9999})
        return {"%d" % c: values[max(i for i, l in enumerate(listed) if l <= c)] for c in codes}

    def surface_routing(self):
        """True when surface routing concentrated the runoff (its block is in the state file)."""
        return "SurfaceRoutingModel" in self.state_blocks()

    def runoff_table(self):
        return "qgsr.zon" if self.surface_routing() else "qg.zon"

    def runoff_concentration(self):
        """Water in the flow-time queues and the two linear storages of every subbasin (mm over the
        subbasin): the soil's, or surface routing's when it is on, whose block has the same queues and
        storages in the same subbasin order, under the soil's recession constants. A queue zone beyond
        the outlet zone holds a sum that is divided, when it leaves, by the weight of the whole
        subbasin, which the outlet zone carried in the last step; a linear storage with outflow O per
        step and recession factor h = exp(-dt / k) holds O h / (1 - h)."""
        blocks = self.state_blocks()
        lines = blocks.get("unsatzon_model", [])
        if not lines:
            return {}
        m = int(lines[0].split()[0])
        codes = lines[1].split()[:m]
        kd = [float(x) for x in lines[2].split()[:m]]
        ki = [float(x) for x in lines[3].split()[:m]]
        dt = self.timestep_minutes()
        if "SurfaceRoutingModel" in blocks:
            lines = blocks["SurfaceRoutingModel"]
        at = next(i for i, l in enumerate(lines) if l.endswith("(0=runoff, 1...9 = tracers)")) + 1
        water = {}
        for s in range(m):
            zones = int(lines[at].split()[1])
            at += 1
            held = 0.0
            for queue in range(2):  # direct runoff, interflow
                records = [[float(x) for x in lines[at + 2 * k + queue].split()[:5]] for k in range(zones)]
                weight = records[0][4] if records else 0.0
                if weight > 0:
                    held += sum(r[1] for r in records[1:]) / weight
            at += 2 * zones
            for outflow, k in ((float(lines[at].split()[0]), kd[s]), (float(lines[at + 1].split()[0]), ki[s])):
                h = math.exp(-dt / k) if k > 0 else 0.0
                held += outflow * h / (1 - h)
            at += 2
            water[codes[s]] = held
        return water

    def glacier_storages(self):
        """Water in the snow model's ice, firn and snow storages of every subbasin (mm over the
        subbasin): outflow per glacier area times h / (1 - h), times the subbasin's glacier share."""
        lines = self.state_blocks().get("snow_model", [])
        keys = ("kice_els", "kfirn_els", "ksnow_els")
        recession = {}
        for line in section_lines(self.control, "ice_firn"):
            for key in keys:
                if re.search(r"\b%s\b" % key, line) and key not in recession:
                    recession[key] = float(line.split()[0])
        if len(lines) < 2 or len(recession) < 3 or not self.has("GlacierizedCells.asc"):
            return {}
        dt = self.timestep_minutes() / 60.0
        shares = self.grid_means("GlacierizedCells.asc", (0.0, 1.0))
        water = {}
        for i, line in enumerate(lines[1:]):
            m = re.match(r"\s*(\d+)\s+([0-9.eE+-]+)", line)
            if not m:
                continue
            h = math.exp(-dt / recession[keys[i % 3]])
            code = m.group(1)
            water[code] = water.get(code, 0.0) + float(m.group(2)) * h / (1 - h) * shares.get(code, 0.0)
        return water


STORAGE_TABLES = [
    ("interception", ["intercept_storage.zon"]),
    ("canopy snow", ["scn_load.zon"]),
    ("snow", ["snow_without_glaciers.zon", "snow_storage.zon"]),  # the first the run writes
    ("soil water", ["sb2.zon"]),
    ("pond", ["pond.zon"]),
    ("glaciers", ["glacier_mb.zon"]),
    ("surface water", ["surface_storage.zon"]),
]
# the columns of a reservoir's result table behind its date: V, and Qin, Qout, Irrig, Abstr in m3
LAKE_V, LAKE_QIN, LAKE_QOUT, LAKE_IRRIG, LAKE_ABSTR = 2, 3, 6, 9, 24
LAKE_DIGITS = 5e-6  # relative rounding of a value of its table (six significant digits)
RUNOFF_TABLES = ["qg.zon", "qgsr.zon"]  # the soil's total runoff; surface routing's when it is on
# the runoff of Qg by its source: their sum is Qg
RUNOFF_COMPONENTS = [
    ("direct runoff", "qd.zon"),
    ("interflow", "qi.zon"),
    ("baseflow", "qb.zon"),
    ("glacier outflow", "glacier_runoff.zon"),
]
FLUX_TABLES = [  # name, table, sign in the balance (inflows positive)
    ("ET", "etr.zon", -1),
    ("canopy sublimation", "scn_sublim.zon", -1),
    ("Qg", None, -1),  # the run's runoff table
    ("resized glaciers", "sb2_immo.zon", +1),
]


def lake_return(values):
    """The routed water a lake returned to its cells' ponds in a step of its table, m3."""
    return values[LAKE_QIN] - values[LAKE_QOUT] - values[LAKE_IRRIG] - values[LAKE_ABSTR]


def storages(run):
    """What the run holds at its end: per term the values by subbasin code (and BASIN) and the
    rounding of the values."""
    held = {}
    for name, tables in STORAGE_TABLES:
        table = next((t for t in tables if run.has(t)), None)
        if table:
            held[name] = (run.table(table).last(), run.table(table).half_unit, table)
    shares = run.zone_shares()
    for name, per_subbasin in (("runoff concentration", run.runoff_concentration()),
                               ("glacier storages", run.glacier_storages())):
        if per_subbasin:
            values = dict(per_subbasin)
            values[BASIN] = sum(shares.get(k, 0.0) * v for k, v in per_subbasin.items())
            held[name] = (values, 0.0, None)
    if run.topmodel():
        held["TOPMODEL soil"] = run.topmodel_soil() + (None,)
        water, rounding = run.topmodel_on_its_way()
        if water:
            water[BASIN] = sum(shares.get(k, 0.0) * v for k, v in water.items())
            rounding[BASIN] = sum(shares.get(k, 0.0) * v for k, v in rounding.items())
            held["soil: on its way"] = (water, rounding, None)
    water, rounding = run.aquifer()
    if water:
        held["aquifer"] = (water, rounding, None)
    lakes = run.lakes()
    if lakes and "pond" in held:
        # the lakes' water out of the ponds: their volumes at the end of the run
        areas = run.zone_areas()
        volume = {}
        for code, rows in lakes.values():
            v = rows[-1][1][LAKE_V] - lake_return(rows[-1][1]) if rows else 0.0
            for k in (code, BASIN):
                volume[k] = volume.get(k, 0.0) + v
        mm = {k: 1000.0 * volume.get(k, 0.0) / areas[k] for k in areas}
        ponds, half_unit, _ = held["pond"]
        # (no longer the values of the table: the check that both runs agree there leaves it alone)
        held["pond"] = ({k: v - mm.get(k, 0.0) for k, v in ponds.items()}, half_unit, None)
        held["lakes"] = (mm, {k: LAKE_DIGITS * v for k, v in mm.items()}, None)
    return held


SHOWN = "("  # a term in brackets is shown only: it is part of another
DRY = "dry"  # the residual's share in a column without P (and irrigation) in the period


def _at(rounding, key):
    """A rounding that is one value for all keys or one per key."""
    return rounding.get(key, 0.0) if isinstance(rounding, dict) else rounding


class Balance:
    """The balance of the period between the ends of two runs: per key (subbasin code and BASIN) the
    ordered terms (name, value; inflows and outflows of the period with their sign, storage terms
    as changes named "d ..."), the residual, its share of P in percent and the largest residual the
    rounding of the printed tables can make."""

    def __init__(self, start, end):
        since = start.table("qg.zon").last_date()
        self.period = (since, end.table("qg.zon").last_date())
        self.keys = end.table("qg.zon").keys()
        p_end, p_start = end.grid_means("precipitation.sum"), start.grid_means("precipitation.sum")
        self.terms = {k: [("P", p_end[k] - p_start.get(k, 0.0))] for k in self.keys}
        rounding = {k: end.grid_digits * (abs(p_end[k]) + abs(p_start.get(k, 0.0))) for k in self.keys}
        for name, table, sign in FLUX_TABLES:
            table = table or end.runoff_table()
            if not end.has(table):
                continue
            t = end.table(table)
            sums = t.sum_after(since)
            for k in self.keys:
                self.terms[k].append((name, sign * sums.get(k, 0.0)))
                rounding[k] += len(t.lines_after(since)) * t.half_unit
        # irrigation: water from the channels and lakes comes in; water from groundwater comes out of
        # the soil columns, whose storage it lowers: it is in "d soil water" and shown only
        self.irrigated = {k: 0.0 for k in self.keys}
        for origin, (sums, half_unit) in sorted(end.irrigation(since).items()):
            for k in self.keys:
                name = origin + " irrigation"
                self.terms[k].append((name if origin == "surface water" else "(%s)" % name, sums.get(k, 0.0)))
                self.irrigated[k] += sums.get(k, 0.0)
                rounding[k] += half_unit
        if Aquifer(end.control).on:
            seconds = 60.0 * end.timestep_minutes() * len(end.table("qg.zon").lines_after(since))
            # the wells' rates, less what they could not take
            a, b = start.fixed_head_water("gw_boundary_fix_q_%d"), end.fixed_head_water("gw_boundary_fix_q_%d")
            wells = end.zone_means([[1000.0 * seconds * q + y - x for q, x, y in zip(rq, ra, rb)]
                                    for rq, ra, rb in zip(end.well_rates(), a, b)])
            well_rounding = end.zone_means([[end.grid_digits * (abs(x) + abs(y)) for x, y in zip(ra, rb)]
                                            for ra, rb in zip(a, b)])
            a, b = start.fixed_head_water(), end.fixed_head_water()
            fixed = end.zone_means([[y - x for x, y in zip(ra, rb)] for ra, rb in zip(a, b)])
            fixed_rounding = end.zone_means([[end.grid_digits * (abs(x) + abs(y)) for x, y in zip(ra, rb)]
                                             for ra, rb in zip(a, b)])
            for k in self.keys:
                self.terms[k] += [("wells", wells.get(k, 0.0)), ("fixed heads", fixed.get(k, 0.0))]
                rounding[k] += fixed_rounding.get(k, 0.0) + well_rounding.get(k, 0.0)
            if end.has("gwin.zon"):  # routed water the rivers gave back to the soil
                t = end.table("gwin.zon")
                sums = t.sum_after(since)
                for k in self.keys:
                    self.terms[k].append(("river infiltration", sums.get(k, 0.0)))
                    rounding[k] += len(t.lines_after(since)) * t.half_unit
            a, b = start.unserved_baseflow(), end.unserved_baseflow()
            if b is not None:
                unserved = end.zone_means([[y - x for x, y in zip(ra, rb)] for ra, rb in zip(a, b)])
                unserved_rounding = end.zone_means([[end.grid_digits * (abs(x) + abs(y)) for x, y in zip(ra, rb)]
                                                    for ra, rb in zip(a, b)])
                for k in self.keys:
                    self.terms[k].append(("unserved baseflow", unserved.get(k, 0.0)))
                    rounding[k] += unserved_rounding.get(k, 0.0)
        assimilated = end.assimilation(since, self.period[1])
        if assimilated:
            water, water_rounding = assimilated
            for k in self.keys:
                self.terms[k].append(("assimilation", water.get(k, 0.0)))
                rounding[k] += water_rounding.get(k, 0.0)
        lakes = end.lakes()
        if lakes:
            areas = end.zone_areas()
            routed, routed_rounding = {}, {}
            last = end.table("qg.zon").last_date()
            for code, rows in lakes.values():
                for date, v in rows:
                    # the ponds of "pond.zon" are those before the routing of its step
                    if (since is not None and date < since) or date >= last:
                        continue
                    parts = (v[LAKE_QIN], -v[LAKE_QOUT], -v[LAKE_IRRIG], -v[LAKE_ABSTR])
                    for k in (code, BASIN):
                        routed[k] = routed.get(k, 0.0) + sum(parts)
                        routed_rounding[k] = routed_rounding.get(k, 0.0) + LAKE_DIGITS * sum(abs(x) for x in parts)
            for k in self.keys:
                self.terms[k].append(("lakes: routed water", 1000.0 * routed.get(k, 0.0) / areas[k]))
                rounding[k] += 1000.0 * routed_rounding.get(k, 0.0) / areas[k]
        held_start, held_end = storages(start), storages(end)
        for name in list(held_end) + [n for n in held_start if n not in held_end]:
            a, ua, table = held_start.get(name, ({}, 0.0, None))
            b, ub, _ = held_end.get(name, ({}, 0.0, None))
            self._check_same_runs(end, table, since, a)
            for k in self.keys:
                self.terms[k].append(("d " + name, b.get(k, 0.0) - a.get(k, 0.0)))
                rounding[k] += _at(ua, k) + _at(ub, k)
        self.residual, self.percent, self.rounding = {}, {}, rounding
        for k in self.keys:
            inflow = sum(v for n, v in self.terms[k] if not n.startswith(("d ", SHOWN)))
            change = sum(v for n, v in self.terms[k] if n.startswith("d "))
            self.residual[k] = inflow - change
            p = self.input(k)
            self.percent[k] = 100.0 * self.residual[k] / p if p > 0 else float("nan")

    def input(self, key):
        """The water the land surface received: P plus the irrigation of both origins."""
        return self.terms[key][0][1] + self.irrigated[key]

    @staticmethod
    def _check_same_runs(end, table, since, start_values):
        """The end run must have held what the start run holds at its end: the two runs are the
        same up to there."""
        if not table or not end.has(table):
            return
        at = end.table(table).at(since)
        if at is not None and any(abs(at[k] - v) > 1e-12 * max(1.0, abs(v)) for k, v in start_values.items()):
            raise ValueError("%s: the two runs differ at the end of the start run" % table)

    def report(self):
        names = [n for n, _ in self.terms[self.keys[0]]]
        lines = ["%-24s" % ("%s .. %s" % ("-".join("%d" % x for x in self.period[0][:4]),
                                          "-".join("%d" % x for x in self.period[1][:4])))
                 + "".join("%14s" % k for k in self.keys)]
        for i, n in enumerate(names):
            lines.append("%-24s" % n + "".join("%14.5f" % self.terms[k][i][1] for k in self.keys))
        lines.append("%-24s" % "residual" + "".join("%14.5f" % self.residual[k] for k in self.keys))
        irrigated = any(self.irrigated.values())
        dry = [k for k in self.keys if not self.input(k) > 0]
        lines.append("%-24s" % ("residual % of P" + (" + irr." if irrigated else ""))
                     + "".join("%14s" % DRY if k in dry else "%14.5f" % self.percent[k] for k in self.keys))
        lines.append("%-24s" % "rounding of the tables" + "".join("%14.5f" % self.rounding[k] for k in self.keys))
        if dry:
            # a share of nothing is no number: say what the column's residual is judged by instead
            lines.append("%s: no P%s in the period (%s), so the residual is no share of it: --limit judges it "
                         "by the rounding of the tables" % (DRY, " and no irrigation" if irrigated else "",
                                                            ", ".join(dry)))
        return "\n".join(lines)

    def failures(self, limit_percent=None, digits=False, digits_keys=None):
        """The keys whose residual breaks a limit, with a line saying why; the rounding bound holds for
        every key, or for digits_keys only when given."""
        return [line for failed, line in self.judgements(limit_percent, digits, digits_keys) if failed]

    def judgements(self, limit_percent=None, digits=False, digits_keys=None):
        """(failed, line) per key whose residual lies beyond its share of P (limit_percent) or beyond
        the rounding of the tables where that bound holds (digits, digits_keys as in failures()). A
        residual beyond the share passes when the rounding of the tables can make it: in a period of
        little or no precipitation and irrigation any residual is a large share; the line says which
        bound decided."""
        out = []
        for k in self.keys:
            rounded = abs(self.residual[k]) <= self.rounding[k]
            bounded = digits and (digits_keys is None or k in digits_keys)
            water = "P" + (" and irrigation" if self.irrigated[k] else "")
            wet = self.input(k) > 0
            if limit_percent is not None and not (wet and abs(self.percent[k]) <= limit_percent):
                share = ("residual %.5f mm is %.4f %% of %s" % (self.residual[k], self.percent[k], water) if wet
                         else "residual %.5f mm without %s" % (self.residual[k], water))
                if rounded:
                    out.append((False, "%s: %s (limit %g %%), within the rounding of the tables (%.5f mm): "
                                       "the rounding decides" % (k, share, limit_percent, self.rounding[k])))
                else:
                    out.append((True, "%s: %s (limit %g %%) and beyond the rounding of the tables (%.5f mm)"
                                      % (k, share, limit_percent, self.rounding[k])))
                    continue
            if bounded and not rounded:
                out.append((True, "%s: residual %.5f mm beyond the rounding of the tables (%.5f mm)"
                                  % (k, self.residual[k], self.rounding[k])))
        return out


# the columns of a reservoir's result table behind its date, in m3: its vertical terms
LAKE_QGW, LAKE_ETR, LAKE_PREC, LAKE_ERR = 12, 15, 18, 27
ROUTING_KEYWORDS = ("TG", "OL", "SUMTRIB", "ZL", "AL", "SP")


def without_comment_keywords(line):
    """A routing description's line with the keywords of its comments in small letters, as the model
    reads it: a comment is a group in parentheses without "=" at the end of the line (behind it only
    blanks or further such groups), behind a keyword of the line outside comments."""
    comments, end = [], len(line.rstrip(" \t\r"))
    while end > 0 and line[end - 1] == ")":
        start = line.rfind("(", 0, end - 1)
        if start < 0 or "=" in line[start + 1:end - 1] or ")" in line[start + 1:end - 1]:
            break
        comments.append((start, end))
        end = len(line[:start].rstrip(" \t\r"))
    if not comments or not any(k in line[:comments[-1][0]] for k in ROUTING_KEYWORDS):
        return line
    for start, stop in comments:
        group = line[start:stop]
        for k in ROUTING_KEYWORDS:
            group = group.replace(k, k.lower())
        line = line[:start] + group + line[stop:]
    return line


def dated_rows(path, skip_until_header=True):
    """(date (year, month, day, hour, minute), values) of the rows of a dated table below its column
    header line ("YY MM DD HH [mm]"); a year below 1000 is 19YY."""
    rows, minute = [], None
    with open(path) as f:
        for line in f:
            words = line.split()
            if minute is None:
                if words[:4] == ["YY", "MM", "DD", "HH"]:
                    minute = len(words) > 4 and words[4] == "mm"
                continue
            if len(words) < 4 or not words[0].lstrip("-").isdigit():
                continue
            date = [int(float(w)) for w in words[:5 if minute else 4]] + ([] if minute else [0])
            if date[0] < 1000:
                date[0] += 1900
            rows.append((tuple(date), [float(w) for w in words[5 if minute else 4:]]))
    return rows


class Routing:
    """The channel routing of a run as its control file sets it up: method, step, sub-intervals, the
    observed-discharge file and its columns, and per description ("TG") its code, area factor, OL and
    SUMTRIB codes, inflows ("ZL": code, mode, words behind the mode), abstractions ("AL": code, mode,
    words) and reservoirs ("SP": code, result table)."""

    def __init__(self, run):
        values = [line for _, line in section_values(run.control, "routing_model")]
        self.method = int(values[0].split()[0]) if values else 0
        if self.method == 0:
            return
        self.dt = float(values[1].split()[0])
        self.sub_intervals = int(values[2].split()[3])
        self.observed_file = run.symbol_text(values[4].split()[0])
        m = int(values[5].split()[0])
        self.observed_columns = {w[0]: int(w[1]) for w in (values[6 + i].split() for i in range(m))}
        self.descriptions, text = [], None
        for line in values[7 + m:]:
            line = without_comment_keywords(line)
            if not any(k in line for k in ROUTING_KEYWORDS):
                break
            if "TG" in line:
                if text:
                    self.descriptions.append(self._description(run, text))
                text = line
            else:
                text += " " + line
        if text:
            self.descriptions.append(self._description(run, text))

    @staticmethod
    def _description(run, text):
        text = run.symbol_text(text)
        entries = re.split(r"(?=\b(?:TG|OL|SUMTRIB|ZL|AL|SP)\s)", text)
        d = {"code": None, "factor": 1.0, "ol": [], "sumtrib": [], "zl": [], "al": [], "sp": []}
        for e in entries:
            words = e.split()
            if not words or words[0] not in ROUTING_KEYWORDS:
                continue
            kind, rest = words[0], e[len(words[0]):]
            if kind == "TG":
                d["code"] = re.match(r"\s*(\d+)", rest).group(1)
                after = re.findall(r"=\s*([0-9.eE+-]+)", rest)
                d["factor"] = float(after[1]) if len(after) > 1 else 1.0
            elif kind == "OL":
                d["ol"].append(re.match(r"\s*(\d+)", rest).group(1))
            elif kind == "SUMTRIB":
                d["sumtrib"].append(re.match(r"\s*([\d&]+)", rest).group(1).split("&"))
            else:
                code = re.match(r"\s*(\d+)", rest).group(1)
                behind = rest.split("=", 1)[1].split() if "=" in rest else []
                if kind == "SP":
                    name = re.search(r"file\s*=\s*([^\s)]+)", rest)
                    d["sp"].append((code, name.group(1) if name else None))
                else:
                    d[kind.lower()].append((code, behind[0] if behind else "", behind[1:], rest))
        return d

    def outlets(self):
        """The codes of the descriptions that no other description takes as a tributary."""
        tributaries = {c for d in self.descriptions for c in d["ol"]}
        tributaries |= {c for d in self.descriptions for group in d["sumtrib"] for c in group}
        return [d["code"] for d in self.descriptions if d["code"] not in tributaries]


class RoutingBalance:
    """The water balance of the channels, reservoirs and lakes of the channel routing over the period
    between the ends of two runs, in m3:

        land + inflows + observed replacements + lakes (P - ET + groundwater + Err) + assimilation
          = outlet + abstractions leaving + irrigation + river infiltration + d(lakes) + d(channels)
            + d(on its way) + d(debts)

    - land: the runoff the routing takes, "qg.zon" ("qgsr.zon" with surface routing) times each
      subbasin's area.
    - inflows "ZL": constant ones by their discharge, those from a file by its value column at each
      step's date (-9998 and below: 0); internal ones carry water between descriptions (no term, as
      their abstractions; what is on its way to one is a store, below).
    - observed replacements (method 2): where the observed-discharge file has a value (0 to 1e6) for
      a gauge that is a tributary ("OL", "SUMTRIB") of a description, the routing takes it in place
      of the gauge's routed discharge of the step: (observed - routed) over the gauge's catchment (the
      routed-discharge table gives the routed water and, in its third line, the catchment's share of
      the basin; the unit is that table's). The routed water of a reach the irrigation draws from is
      its runoff less the withdrawal: the observation supplies what the irrigation took.
    - lakes: the vertical terms of the reservoirs' result tables (precipitation, evaporation,
      groundwater exchange and Err, what the vertical models did to the ponds) and the levels the data
      assimilation put in place; d(lakes) their volumes V.
    - outlet: the routed discharge of every description no other takes as a tributary, over its
      catchment; abstractions leaving: the result tables of those that take water out of the basin
      ("extern", "from_file", "extern_with_rule"); irrigation: its water from surface water, which the
      rivers and the lakes gave (Balance); river infiltration: "gwin.zon".
    - d(on its way): the water an internal abstraction gave in the last step to the inflow of a
      description listed before its own, which that inflow takes in the next step; the state file's
      "[routing_model]" block holds it per inflow ("water on its way to inflow c", m3/s over a step).
    - d(debts): the water the reaches owe, a store below 0: what the irrigation or the soil took from
      a reach beyond what entered it in a step, which its next inflows give first; the state file's
      "[routing_model]" block holds it per reach ("water owed by reach g") as a depth over the area its
      routed discharge refers to. The store is minus what is owed, so its change is minus the change
      of what is owed (the report's "d debts (= -d owed)"): a debt that grew by 72.5 m3 is -72.5 m3.
    - d(channels): what the translation positions and the two linear storages of every sub-channel
      hold, read from the state file's "[routing_model]" block at both ends: the positions behind
      the outflow up to the last one held, and per sub-interval storage its outflow O times
      h / (1 - h), h = exp(-(dt/60)/k) with the storage constants k of the channel's
      water-level/discharge table. The values are depths per sub-interval over the channel's area:
      the catchment of a tributary, the area of an inflow's channel ("wq_tabZL.NNN").
    """

    def __init__(self, start, end, control="example.ctl"):
        self.routing = Routing(end)
        self.terms, self.residual, self.inflow = [], 0.0, 0.0
        if self.routing.method == 0:
            return
        r = self.routing
        runoff = end.table(end.runoff_table())
        since, until = start.table(end.runoff_table()).last_date(), runoff.last_date()
        self.period = (since, until)
        routed = Table(os.path.join(end.output, routed_table_name(end)), basin=False)
        areas = end.zone_areas()  # m2
        total_km2 = areas[BASIN] / 1e6
        step = 60.0 * r.dt
        unit = discharge_unit(end)
        factors = {d["code"]: d["factor"] for d in r.descriptions}

        def catchment_m2(code):  # the area the routed depth of a subbasin refers to
            return routed.fractions[code] * total_km2 * 1e6 / factors.get(code, 1.0)

        def routed_m3(code, value):
            return value * step if unit == 1 else value * catchment_m2(code) / 1000.0

        in_period = lambda date: (since is None or date > since) and date <= until
        if len([d for d, _ in routed.lines if in_period(d)]) != len([d for d, _ in runoff.lines if in_period(d)]):
            raise ValueError("%s: one line per step is needed" % routed.path)
        land = sum(sum(values[runoff.codes.index(c)] * areas[c] / 1000.0 for c in runoff.codes)
                   for date, values in runoff.lines if in_period(date))
        steps = [date for date, _ in routed.lines if in_period(date)]
        routed_at = {date: dict(zip(routed.codes, values)) for date, values in routed.lines}

        inflows = 0.0
        for d in r.descriptions:
            for code, mode, words, _ in d["zl"]:
                if mode == "constant":
                    inflows += float(words[0]) * step * len(steps)
                elif mode == "extern":
                    column = max(int(words[2]), 5) - 5
                    rows = dict(dated_rows(os.path.join(end.dir, words[0])))
                    for date in steps:
                        q = rows[date][column] if date in rows and column < len(rows[date]) else -9999.0
                        inflows += (q if q > -9998 else 0.0) * step

        replaced = 0.0
        if r.method == 2 and os.path.exists(os.path.join(end.dir, r.observed_file)):
            observed = dict(dated_rows(os.path.join(end.dir, r.observed_file)))
            gauged = {c for d in r.descriptions for c in d["ol"]}
            gauged |= {c for d in r.descriptions for group in d["sumtrib"] for c in group}
            for code, column in r.observed_columns.items():
                if code not in gauged or column <= 0:
                    continue
                for date in steps:
                    row = observed.get(date[:4] + (0,)) or observed.get(date)
                    # the routing replaces nothing by a missing value, one below 0 or above 1e6
                    if row is None or column > len(row) or not 0 <= row[column - 1] <= 1e6:
                        continue
                    replaced += routed_m3(code, row[column - 1] - routed_at[date][code])

        lake_terms = [0.0] * 4  # P, ET, groundwater, Err
        lakes_change = 0.0
        for d in r.descriptions:
            for code, name in d["sp"]:
                path = os.path.join(end.output, os.path.basename(name))
                rows_end = dated_rows(path)
                rows_start = dated_rows(os.path.join(start.output, os.path.basename(name)))
                for date, v in rows_end:
                    if in_period(date):
                        for i, column in enumerate((LAKE_PREC, LAKE_ETR, LAKE_QGW, LAKE_ERR)):
                            lake_terms[i] += v[column]
                lakes_change += rows_end[-1][1][LAKE_V] - (rows_start[-1][1][LAKE_V] if rows_start else 0.0)
        assimilated = end.lake_assimilation(since, until)
        assimilation = assimilated[0][BASIN] * areas[BASIN] / 1000.0 if assimilated else 0.0

        outlet = 0.0
        for code in r.outlets():
            outlet += sum(routed_m3(code, routed_at[date][code]) for date in steps)
        abstracted = 0.0
        for d in r.descriptions:
            for code, mode, words, rest in d["al"]:
                if mode == "from_file":
                    name = re.search(r"result\S*\s*=\s*(\S+)", rest)
                    name = name.group(1) if name else None
                elif mode in ("extern", "extern_with_rule"):
                    name = words[0] if words else None
                else:
                    continue  # internal: to an inflow of another description
                path = os.path.join(end.output, os.path.basename(name.rstrip(")")))
                abstracted += sum(v[0] * step for date, v in dated_rows(path) if in_period(date))
        # the irrigation's water from surface water, which the rivers and lakes gave
        irrigated = end.irrigation(since).get("surface water")
        irrigated = sum(irrigated[0].get(c, 0.0) * areas[c] / 1000.0 for c in areas if c != BASIN) if irrigated else 0.0
        infiltrated = 0.0
        if end.has("gwin.zon"):
            t = end.table("gwin.zon")
            infiltrated = sum(sum(v[t.codes.index(c)] * areas[c] / 1000.0 for c in t.codes)
                              for date, v in t.lines if in_period(date))

        channels = channel_water(end, r, catchment_m2) - channel_water(start, r, catchment_m2)
        owed = reach_debts(end, catchment_m2) - reach_debts(start, catchment_m2)
        on_way = water_on_its_way(end, step) - water_on_its_way(start, step)
        self.terms = [("land", land), ("inflows", inflows), ("observed replacements", replaced),
                      ("lakes: precipitation", lake_terms[0]), ("lakes: evaporation", -lake_terms[1]),
                      ("lakes: groundwater", lake_terms[2]), ("lakes: Err", lake_terms[3]),
                      ("lakes: assimilation", assimilation), ("outlet", -outlet),
                      ("abstractions leaving", -abstracted), ("irrigation", -irrigated),
                      ("river infiltration", -infiltrated),
                      ("d lakes", lakes_change), ("d channels", channels), (ON_WAY, on_way), (DEBTS, -owed)]
        self.inflow = land + inflows + lake_terms[0]
        self.residual = sum(v for n, v in self.terms if not n.startswith("d ")) \
            - sum(v for n, v in self.terms if n.startswith("d "))

    def report(self):
        if self.routing.method == 0:
            return "channel routing off: no balance of the channels and lakes"
        lines = ["channels and lakes, m3"]
        lines += ["%-24s%16.3f" % (n, v) for n, v in self.terms]
        lines.append("%-24s%16.3f" % ("residual", self.residual))
        lines.append("%-24s%16.5f" % ("residual % of inflow", self.percent()))
        return "\n".join(lines)

    def percent(self):
        return 100.0 * self.residual / self.inflow if self.inflow > 0 else float("nan")

    def failures(self, limit_percent):
        if self.routing.method == 0 or abs(self.percent()) <= limit_percent:
            return []
        return ["channels and lakes: residual %.3f m3 is %.4f %% of the inflow (limit %g %%)"
                % (self.residual, self.percent(), limit_percent)]


# the change of the channels' debts in the report: what is owed is a store below 0, so a debt that
# grows is a change below 0
DEBTS = "d debts (= -d owed)"
# the change of the water on its way from internal abstractions to inflows routed before them
ON_WAY = "d on its way"


def routed_table_name(run):
    values = section_lines(run.control, "routing_model")
    return os.path.basename(values[3].split()[0])


def discharge_unit(run):
    values = section_lines(run.control, "output_interval")
    return int(values[2].split()[0]) if len(values) > 2 else 0


def wq_table_values(path):
    """The input values of a water-level/discharge table by their label (blanks collapsed)."""
    values = {}
    with open(path) as f:
        for line in f:
            key, colon, value = line.partition(":")
            try:
                if colon:
                    values[" ".join(key.split())] = float(value.split()[0])
            except (ValueError, IndexError):
                pass
    return values


def channel_water(run, routing, catchment_m2):
    """The water the channels of the routing hold at the end of a run, m3, from the state file's
    "[routing_model]" block (see RoutingBalance)."""
    lines = run.state_blocks().get("routing_model", [])
    S = routing.sub_intervals
    codes = Table(os.path.join(run.output, routed_table_name(run)), basin=False).codes
    n = len(codes)
    channels, order, current, pending = {}, [], None, None
    for line in lines:
        for payload, label in _segments(line):
            if label is None:
                if pending is not None:
                    pending[1].extend(payload)
                continue
            if "tracer/flow index and" in label:
                t, g = int(payload[-2]), int(payload[-1])
                if pending is not None:
                    pending[1].extend(payload[:-2])
                if t == 0:
                    current = {"g": g, "positions": [], "sub": []}
                    order.append(current)
                    pending = (current, current["positions"])
                else:
                    pending = (current, [])
            elif ".Qaus[subchannel" in label:
                if pending is not None:
                    pending[1].extend(payload[:-S])
                    pending = None
                current["sub"].append({"qaus": payload[-S:]})
            elif ".qvzuq[subchannel" in label:
                current["sub"][-1].update(last=int(payload[1]), flood=payload[2:2 + S])
            else:
                if pending is not None:
                    pending[1].extend(payload)
                pending = None
    dt = routing.dt
    water = 0.0
    for ch in order:
        g = ch["g"]
        name = "wq_table.%03d" % g if g <= n else "wq_tabZL.%03d" % (g - n)
        table = wq_table_values(os.path.join(run.dir, name))
        E = len(ch["sub"])
        if E == 0:
            continue
        positions = [0.0] + ch["positions"]  # from 1
        block = (len(ch["positions"]) - S) // E
        held = 0.0
        for s, sub in enumerate(ch["sub"], 1):
            base = S + (s - 1) * block
            held += sum(positions[base + 1:sub["last"] + 1])
            for key, flood in (("storage constant mean channel [h]", False), ("storage constant flood plain [h]", True)):
                k = table[key]
                h = math.exp(-(dt / 60.0) / k) if k > 0 else 0.0
                for out, on_plain in zip(sub["qaus"], sub["flood"]):
                    part = on_plain if flood else out - on_plain
                    held += part * h / (1 - h) if h < 1 else 0.0
        area = catchment_m2(codes[g - 1]) if g <= n else table["catchment area [km^2]"] * 1e6
        water += held / S * area / 1000.0
    return water


def reach_debts(run, catchment_m2):
    """The water the reaches owe at the end of a run, m3, from the state file's "[routing_model]"
    block (see RoutingBalance)."""
    codes = Table(os.path.join(run.output, routed_table_name(run)), basin=False).codes
    owed = 0.0
    for line in run.state_blocks().get("routing_model", []):
        if "(water owed by reach" in line:
            g, mm = line.split()[:2]
            owed += float(mm) * catchment_m2(codes[int(g) - 1]) / 1000.0
    return owed


def water_on_its_way(run, step_seconds):
    """The water on its way from internal abstractions to the inflows of descriptions listed before
    theirs at the end of a run, m3, from the state file's "[routing_model]" block (see
    RoutingBalance)."""
    water = 0.0
    for line in run.state_blocks().get("routing_model", []):
        if "(water on its way to inflow" in line:
            water += float(line.split()[1]) * step_seconds
    return water


def _segments(line):
    """The numbers of a state-file line split at its labels "(...)" (a label may run to the end of
    the line): (numbers before a label, label) pairs and the numbers behind the last (label None)."""
    out, numbers = [], []
    for token in re.findall(r"\([^)]*\)?|[^\s(]+", line):
        if token.startswith("("):
            out.append((numbers, token))
            numbers = []
        else:
            numbers.append(float(token))
    out.append((numbers, None))
    return out


def rewrite(paths, change, what):
    """Rewrites each control file in place and says so with the count of codes it changed (each
    change rewrites the code of one line)."""
    for path in paths:
        with open(path) as f:
            old = f.read()
        text = change(old)
        with open(path, "w") as f:
            f.write(text)
        changed = sum(1 for a, b in zip(old.split("\n"), text.split("\n")) if a != b)
        print("%s: %d code%s rewritten (%s)" % (path, changed, "" if changed == 1 else "s", what))


def main(argv):
    if argv[1:2] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    if len(argv) == 3 and argv[1] == "--balance-control":
        rewrite(argv[2:], balance_control, "the outputs the balance reads")
        return 0
    if len(argv) >= 3 and argv[1] == "--per-step-tables":
        rewrite(argv[2:], per_step_tables, "every table one line per step")
        return 0
    if len(argv) < 3:
        print(__doc__)
        return 2
    limit = float(argv[argv.index("--limit") + 1]) if "--limit" in argv else None
    control = argv[argv.index("--control") + 1] if "--control" in argv else "example.ctl"
    start, end = Run(argv[1], control), Run(argv[2], control)
    try:
        result = Balance(start, end)
    except StepError as e:
        print("FAILED: %s" % e)
        return 1
    print(result.report())
    basin_only = "--basin-digits" in argv
    bad = []
    for failed, line in result.judgements(limit, "--digits" in argv or basin_only, [BASIN] if basin_only else None):
        if failed:
            bad.append(line)
        else:
            print(line)
    if "--routing-limit" in argv:
        routing = RoutingBalance(start, end)
        print(routing.report())
        bad += routing.failures(float(argv[argv.index("--routing-limit") + 1]))
    for line in bad:
        print("FAILED: " + line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
