#!/usr/bin/env python3
"""Damaged inputs of the example basin's routing, lakes, abstractions, inflows, routing-only mode and
data assimilation, one run of the example (one day unless a case asks for more) per case.

A case that ends must end with its code: the exit status is the code modulo 256 (1 where that is 0),
and the diagnostics file is well-formed XML whose FATAL (or ERROR) entries hold the expected text and
end with "Program aborted with exit code <code>". A case that runs on must run to its end with exit status 0, no FATAL
entry, its WARNING texts, and sound outputs: no nan or inf in any text output, no negative routed
discharge, and every lake's balance error below 1 % of its volume in every step.

    bad_inputs.py <tevalvzo64> <tevalvco64 or -> <source dir> [--select PHASES] [--short] [--jobs N]
                  [--mpi <tevalmpi64> --mpirun "<mpirun> [flags]"] [name ...]

PHASES is a comma-separated list of "setup" (the cases that end in the set-up), "run" (those that end
after it, in a step: the failures the sanitizer build must see, since the objects are then released
after a failure) and "warn" (those that run on with a WARNING), or "all" (the default). --short keeps
the few cases marked short (for slow builds); names select cases by a part of their name. The
undamaged example is run first when a case needs it: the checks of a case that runs on must pass on
it. BAD_INPUTS_JOBS sets the default of --jobs (3), BAD_INPUTS_TIMEOUT the seconds a run may take.

A case is one row of CASES:
    Case(name, phase, damage, code=None, text=(), warn=(), program="vzo", control="example.ctl",
         args=(), from_run=False, days=1, short=False, info=(), memory=None, processes=1)
phase: "setup", "run" or "warn" (checked: a case of phase "setup" ends with the driver's init
failure, one of phase "run" without it). damage: a function of the run directory, or a list of them:
ctl() and edit() replace a regular expression in the control file or another file of the basin and
fail when it matches nowhere (so that a case cannot go stale unnoticed); lines() hands the list of a
file's lines to a function. code with text (one text or several): the run ends with that code and
those texts in its FATAL or ERROR entries; warn: the run runs on (or ends) with those texts in WARNING
entries; info: likewise in INFO entries.
program "vco" runs tevalvco64 (control example-topmodel.ctl), "mpi" tevalmpi64 under mpirun on
`processes` processes (each entry then held by one FATAL or ERROR entry of process 0's diagnostics
file; such cases are skipped without --mpi), args are further command-line
arguments (e.g. "-mode:routing"), from_run copies the undamaged run with its outputs (routing-only
mode routes its "qg.zon"). memory: the run's address space is limited to that many GiB (a count that
asks for more must end with its code, not be ended by the system, and not after minutes of allocating:
such a case has MEMORY_SECONDS at most); such cases are skipped where the program is built with a
sanitizer, which needs a large address space of its own.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

CTL = "example.ctl"
TOPMODEL_CTL = "example-topmodel.ctl"
INIT_FAILED = "exceptions in ModellApplication::init() caught!"
# a count refused for its memory ends at once, one that fits runs the example's day: neither allocates or
# loops for many minutes (the limit leaves room for a loaded machine)
MEMORY_SECONDS = 300


class Case:
    def __init__(self, name, phase, damage, code=None, text=(), warn=(), program="vzo", control=None,
                 args=(), from_run=False, days=1, short=False, info=(), memory=None, processes=1):
        assert phase in ("setup", "run", "warn"), phase
        assert (code is None) == (phase == "warn"), name
        self.name, self.phase, self.code, self.program, self.args = name, phase, code, program, list(args)
        self.damage = damage if isinstance(damage, list) else [damage]
        self.text = [text] if isinstance(text, str) else list(text)
        self.warn = [warn] if isinstance(warn, str) else list(warn)
        self.info = [info] if isinstance(info, str) else list(info)
        self.control = control or (TOPMODEL_CTL if program == "vco" else CTL)
        self.from_run, self.days, self.short, self.memory = from_run, days, short, memory
        self.processes = processes
        # a distributed run's process 0 writes the diagnostics file, under its number
        self.diagnostics = "diag_0.xml" if program == "mpi" else "diag.xml"


# ---- damages ------------------------------------------------------------------------------------------

def edit(path, pattern, repl, count=1):
    """Replaces the first count matches (0: all) of pattern (multi-line) in the basin's file path."""
    def apply(run):
        full = os.path.join(run, path)
        with open(full) as f:
            text = f.read()
        new, n = re.subn(pattern, repl, text, count=count, flags=re.M)
        if n == 0:
            raise AssertionError("damage of %s: %r matches nothing" % (path, pattern))
        with open(full, "w") as f:
            f.write(new)
    return apply


def ctl(pattern, repl, count=1, control=CTL):
    return edit(control, pattern, repl, count)


def lines(path, change):
    """change(list of the file's lines without their ends) returns the new list."""
    def apply(run):
        full = os.path.join(run, path)
        with open(full) as f:
            rows = f.read().split("\n")
        with open(full, "w") as f:
            f.write("\n".join(change(rows)))
    return apply


def row_of(date):
    """Regular expression of the data row of a dated table: its date fields (with or without leading
    zeros), separated by blanks or tabs."""
    return r"^\s*" + r"\s+".join("0*" + str(int(f)) for f in date.split()) + r"\s.*$"


def value_on(date, value, column=0):
    """The value column (0 = first after the date) of the table row of date replaced by value."""
    def change(rows):
        for i, row in enumerate(rows):
            if re.match(row_of(date), row):
                fields = row.split()
                fields[4 + column] = value
                rows[i] = "\t".join(fields)
                return rows
        raise AssertionError("no row dated %s" % date)
    return change


def in_line(path, index, old, new):
    """old replaced by new in line index (0: the first) of the basin's file path; fails where old is not in it."""
    def change(rows):
        if old not in rows[index]:
            raise AssertionError("damage of %s: %r is not in line %d" % (path, old, index + 1))
        rows[index] = rows[index].replace(old, new, 1)
        return rows
    return lines(path, change)


def values_plus(offset, count=None):
    """Every value of the first count data rows of a table (behind its five head lines and the four date
    fields; all rows when count is None) plus offset, written with two decimals."""
    def change(rows):
        for i in range(5, len(rows) if count is None else min(5 + count, len(rows))):
            fields = rows[i].split()
            if len(fields) > 4:
                rows[i] = "\t".join(fields[:4] + ["%.2f" % (float(v) + offset) for v in fields[4:]])
        return rows
    return change


def ending_before(date):
    """The table cut before the row of date."""
    def change(rows):
        for i, row in enumerate(rows):
            if re.match(row_of(date), row):
                return rows[:i] + [""]
        raise AssertionError("no row dated %s" % date)
    return change


def without_rows(first, last):
    """The table without its rows dated from first to last ("YYYY MM DD HH"): a gap in its data."""
    def change(rows):
        kept = [r for r in rows if not (len(r.split()) > 4 and r.split()[0].isdigit()
                                        and first <= " ".join("%02d" % int(x) for x in r.split()[:4]) <= last)]
        if len(kept) == len(rows):
            raise AssertionError("no row dated from %s to %s" % (first, last))
        return kept
    return change


# the observed-discharge file as the routing names it
OBSERVED = "./meteo/observed_discharge.dat"
# its row of 1 January 12 h dated a year ahead (line 15)
OBSERVED_YEAR_AHEAD = edit("meteo/observed_discharge.dat", r"^2020(\s+0?1\s+0?1\s+12\s)", r"2021\1")


def qg_row(date, value, column=0):
    return lines("output/qg.zon", value_on(date, value, column))


# the routing-only run: the runoff table of the undamaged run, routed again
ROUTING = dict(args=["-mode:routing"], from_run=True)
# the grid rule of the data assimilation due at the first day's 6 h step
DA_DUE = edit("grids/snow_maps.dat", r"^2020 01 12 06", "2020 01 01 06")
# the tunnel's inflow file feeding the TOPMODEL program's spring instead of its constant
TOPMODEL_TUNNEL = ctl(r"ZL 1 spring = constant 0\.2", "ZL 1 tunnel = extern $meteo//inflow_tunnel.dat 3 5",
                      control=TOPMODEL_CTL)

# ---- damages of the state file: the run continues a first half --------------------------------------

# the programs of the table, for the first halves that the state-file damages run
PROGRAMS = {}
# the launcher of program "mpi" and its flags
MPIRUN = []
# the split of those runs: the second half starts on 2 January 08 h
SPLIT_DAY, SPLIT_HOUR = 2, 8
_first_halves = {}
_first_halves_lock = threading.Lock()


def _halves_control(control, mode, irrigated=False):
    """The control file as the exact-restart test edits it: "all" writes every state at the end, "second"
    reads them back at the split; irrigated: its irrigated variant."""
    common = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exact_restart_common.sh")
    env = dict(os.environ, DAYS="2", SPLIT_DAY=str(SPLIT_DAY), SPLIT_HOUR=str(SPLIT_HOUR),
               IRRIGATED="1" if irrigated else "0")
    subprocess.run(["bash", "-c", '. "$1"; edit "$2" "$3"', "_", common, control, mode], check=True, env=env)
    if irrigated:
        # every type from groundwater: the variant's surface water draws the routed flows of this split below 0
        # (and leaves lake 2's table off its balance), which the checks of a case that runs on refuse
        edit(os.path.basename(control), r"^(\d maize \d) 2( \S+ \S+)$", r"\1 1\2", count=0)(os.path.dirname(control))


def _first_half(basin, irrigated=False):
    """The first half of the basin up to the split, every state written at its end; run once per basin and
    kept beside the cases' runs."""
    end = re.search(r"^endday = (\d+)", open(os.path.join(basin, CTL)).read(), re.M).group(1)
    if int(end) < SPLIT_DAY:
        raise AssertionError("a split run needs a basin of %d days or more (days=...)" % SPLIT_DAY)
    key = os.path.join(os.path.dirname(basin), "first_half_%s%s_days" % ("irrigated_" if irrigated else "", end))
    with _first_halves_lock:
        if key not in _first_halves:
            shutil.copytree(basin, key)
            _halves_control(os.path.join(key, CTL), "all", irrigated)
            ctl(r"^endday = .*$", "endday = %d" % SPLIT_DAY)(key)
            ctl(r"^endhour = .*$", "endhour = %d" % (SPLIT_HOUR - 1))(key)
            with open(os.path.join(key, "console.txt"), "w") as console:
                rc = subprocess.run([PROGRAMS["vzo"], CTL, "-diagfile:diag.xml"], cwd=key, stdout=console,
                                    stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1")).returncode
            if rc != 0:
                raise AssertionError("the first half in %s ends with %d" % (key, rc))
            _first_halves[key] = key
    return _first_halves[key]


def restarted(change, irrigated=False, processes=1, process=0):
    """The run becomes the second half of the split run: it reads the states the first half left, after
    change(text) has damaged the state file "grids/storage.ftz_0" (the first damage of a case).
    irrigated: both halves are the exact-restart test's irrigated variant (every type from groundwater).
    processes: the copies of the state file for a run on that many processes, the one of process
    damaged (None: every copy)."""
    def apply(run):
        first = _first_half(run, irrigated)
        _halves_control(os.path.join(run, CTL), "second", irrigated)
        grids = os.path.join(run, "grids")
        for f in os.listdir(os.path.join(first, "output")):
            if os.path.isfile(os.path.join(first, "output", f)):
                shutil.copy(os.path.join(first, "output", f), grids)
        # the land-use map current at the split, at the set-up and at the first step
        for name in ("landuse.asc", "landuse.asc_202001%02d%02d" % (SPLIT_DAY, SPLIT_HOUR)):
            shutil.copy(os.path.join(grids, "landuse.asc_2020010100"), os.path.join(grids, name))

        def damage(full):
            text = open(full).read()
            new = change(text)
            if new == text:
                raise AssertionError("the damage of the state file changes nothing")
            with open(full, "w") as f:
                f.write(new)
        if process is None:
            damage(os.path.join(grids, "storage.ftz_0"))
        for k in range(1, processes):
            shutil.copy(os.path.join(grids, "storage.ftz_0"), os.path.join(grids, "storage.ftz_%d" % k))
        if process is not None:
            damage(os.path.join(grids, "storage.ftz_%d" % process))
    return apply


_topmodel_states = {}


def topmodel_restarted(change):
    """tevalvco64 reads back the soil block (read control 2: the state grids start anew) of the state file
    that an undamaged run of the basin left, after change(text) has damaged it."""
    def apply(run):
        end = re.search(r"^endday = (\d+)", open(os.path.join(run, TOPMODEL_CTL)).read(), re.M).group(1)
        key = os.path.join(os.path.dirname(run), "topmodel_state_%s_days" % end)
        with _first_halves_lock:
            if key not in _topmodel_states:
                shutil.copytree(run, key)
                with open(os.path.join(key, "console.txt"), "w") as console:
                    rc = subprocess.run([PROGRAMS["vco"], TOPMODEL_CTL, "-diagfile:diag.xml"], cwd=key,
                                        stdout=console, stderr=subprocess.STDOUT,
                                        env=dict(os.environ, OMP_NUM_THREADS="1")).returncode
                if rc != 0:
                    raise AssertionError("the run in %s ends with %d" % (key, rc))
                _topmodel_states[key] = open(os.path.join(key, "output", "storage.ftz")).read()
        text = _topmodel_states[key]
        new = change(text)
        if new == text:
            raise AssertionError("the damage of the state file changes nothing")
        with open(os.path.join(run, "grids", "storage.ftz"), "w") as f:
            f.write(new)
        ctl(r"^0(\s+read control parameter for storage grids)", r"2\1", control=TOPMODEL_CTL)(run)
    return apply


def stored(label, value, every=False):
    """The state file with each value of the (first, or every) line whose label (the text in parentheses
    behind its values) begins with the regular expression label replaced by value."""
    pattern = re.compile(r"^([^(\n]*?)( \(" + label + ")", re.M)

    def change(text):
        def line(m):
            return " ".join([value] * len(m.group(1).split())) + m.group(2)
        return pattern.sub(line, text, count=0 if every else 1)
    return change


def lake_column(row, col=None, theta=None, line=0):
    """The state file with the line of the lake cells' soil columns number line (from 0) given the cell
    (row, col), or with every theta of the line set to theta; a row of "+" appends the line once more."""
    def change(text):
        head = text.index("(lake cells and soil layers")
        starts = [text.index("\n", head) + 1]
        for _ in range(line):
            starts.append(text.index("\n", starts[-1]) + 1)
        start = starts[-1]
        end = text.index("\n", start)
        fields = text[start:end].split()
        if row == "+":
            return text[:end + 1] + text[start:end + 1] + text[end + 1:]
        if theta is not None:
            fields = fields[:2] + [theta] * (len(fields) - 4) + fields[-2:]
        else:
            fields = [str(row), str(col)] + fields[2:]
        return text[:start] + " ".join(fields) + text[end:]
    return change


def snow_block(items, value):
    """The state file with subbasin 1's values of items (Qice_slr, Qfirn_slr, Qsnow_slr, separated by blanks)
    in the "[snow_model]" block replaced by value."""
    patterns = [re.compile(r"^1\t[^(\n]*(?=\(TG code and " + item + r" value\))", re.M) for item in items.split()]

    def change(text):
        for pattern in patterns:
            text = pattern.sub("1\t" + value, text, count=1)
        return text
    return change


# lake 2's four cells (row, column, ground in m a.s.l.) in the example's grids
LAKE_2_CELLS = [(49, 31, 689.08), (49, 32, 687.84), (50, 32, 687.96), (51, 32, 688.30)]


def grid_cells(path, values):
    """The cells {(row, column): text} of an ASCII grid of the basin replaced (rows from 1 below its
    six header lines)."""
    def change(rows):
        for (r, c), v in values.items():
            fields = rows[5 + r].split()
            fields[c - 1] = v
            rows[5 + r] = " ".join(fields)
        return rows
    return lines(path, change)


def state_line(label, change):
    r"""change(list of the words before the label) on the first line of the state file holding label,
    or (label ending in "\n+") on the line after it."""
    def apply(text):
        after = label.endswith("\n+")
        at = text.index(label[:-2] if after else label)
        start = text.index("\n", at) + 1 if after else text.rfind("\n", 0, at) + 1
        end = text.index("\n", start)
        line = text[start:end]
        cut = len(line) if after else line.index("(")
        return text[:start] + " ".join(change(line[:cut].split())) + " " + line[cut:] + text[end:]
    return apply


# the irrigated run: the example with every cell of irrigation type 1 (tests/e2e/irrigation_run.sh,
# case with_routing), its table given
IRRIGATION_GRIDS = ["irr.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0"] + [
    "%s.asc %s fillcode = 0 readcode = 0 defaultValue = %s writecode = 0" % (g, g, v)
    for g, v in (("Max_Pumping", 10), ("irrigation_amounts", 0), ("SB_1_grid", 0.2), ("SBLOW_grid", 0.1),
                 ("SBHIGH_grid", 0.3), ("ETR2ETP", 1), ("concflux_tracer_1_input", 0),
                 ("concstor_tracer_1_unsatzon_model", 0))]


def irrigation_part_unlabelled(process):
    """The FATAL texts of a state file ("storage.ftz_" + its process) whose irrigation part lost the label of
    its first line."""
    return ["error in state file ./grids/storage.ftz_%d, irrigation part, line " % process,
            "\" is a line of the part, but the part's first line, \"U T (irrigation: subbasins and tracers of the limits "
            "of the next step)\", is missing (line ",
            " reads \"3 3\"): the part's limits and cells would be lost"]


def without_irrigation_label(text):
    """The state file with its irrigation part's first line, "3 3 (irrigation: subbasins ...)", unlabelled."""
    return re.sub(r"(?m)^(\d+ \d+) \(irrigation: subbasins and tracers[^\n]*", r"\1", text)


def without_irrigation_part(text):
    """The state file without its irrigation part: its labelled lines and its cells."""
    return re.sub(r"(?m)^.*\(irrigation: .*\n(\d+ \d+ \S+\n)*", "", text)


# the date line of the split's state file, which the lines after the blocks stand before
SPLIT_DATE_LINE = r"^(2020 1 2 7 0 60 \(date)"
OWED_LABEL = " (water owed by reach 3, mm per step)"


def before_date_line(line):
    """The state file with line added just before its date line."""
    return lambda text: re.sub(SPLIT_DATE_LINE, line.replace("\\", "\\\\") + "\n\\1", text, count=1, flags=re.M)


def owed_line(line):
    """The state file with line where the routing block's lines of the water the reaches owe stand: between the
    empty line that closes its descriptions and the one that closes the block."""
    def change(text):
        head = "\n\n\n[unsatzon_model]"
        if head not in text:
            raise AssertionError("the routing block holds lines of water owed already")
        return text.replace(head, "\n\n" + line + "\n\n[unsatzon_model]", 1)
    return change


def with_grids(grids):
    """The grid lines read as standard grids besides the example's (their count raised)."""
    return lines(CTL, lambda l: (lambda at: l[:at] + [str(int(l[at].split()[0]) + len(grids))] + grids
                                 + l[at + 1:])(l.index("[standard_grids]") + 1))


def irrigated(table, types=1, grids=IRRIGATION_GRIDS):
    return [ctl(r"^\[irrigation\]\n0 .*\n60 .*\n",
                "[irrigation]\n1       irrigation switch\n60      time step\n"
                "irr_gw.sta 1001  groundwater statistics\nirr_sw.sta 1001  surface-water statistics\n\n"
                "[irrigation_table]\n%d\n" % types + table + "\n"),
            with_grids(grids)]


# six tracers more than the example's three: the most a run carries
MORE_TRACERS = ["Sulfate", "Nitrate", "Bromide", "Lithium", "Fluoride", "Oxygen18"]


def soil_layers(layers, thickness):
    """Every soil of the example in that many layers of that thickness (m)."""
    return [ctl(r"layers = 10;", "layers = %d;" % layers, count=0),
            ctl(r"thickness = 0\.1;", "thickness = %s;" % thickness, count=0)]


def nine_tracers():
    grids = ["tracer%d_input.asc concflux_tracer_%d_input fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0"
             % (t, t) for t in range(4, 10)]
    rows = ["%s non_radioactive non_evaporating min_conc = 0 soilini = 0.5 gwini = 0.2 statcode = %d gridcode = 0 "
            "path = ./ statext = sta gridext = asc max_conc = 0" % (n, 1004 + k) for k, n in enumerate(MORE_TRACERS)]
    return [with_grids(grids),
            ctl(r"^3(\s+number of tracers)", r"9\1"),
            ctl(r"^(Deuterium .*)$", lambda m: m.group(1) + "\n" + "\n".join(rows)),
            # the tunnel brings every tracer (the date, the discharge and a column per tracer)
            lines("meteo/inflow_tunnel.dat", lambda l: l[:1] + [r + "\t" + "\t".join(
                ["t%d" % t for t in range(4, 10)] if i == 0 else ["1.0"] * 6) if r.strip() else r
                for i, r in enumerate(l[1:])])]


# sub-models switched off by their first line, as a user does to see what one does
SNOW_OFF = ctl(r"^1(\s+method \(0: no snow model\))", r"0\1")
NO_GLACIERS = [ctl(r"^(\[standard_grids\]\n)42", r"\g<1>40"), ctl(r"^GlacierizedCells\.asc .*\n", ""),
               ctl(r"^GlacierCodes\.asc .*\n", "")]
NO_CANOPY_SNOW = ctl(r"^22(\s+method for interception)", r"12\1")
NO_LAYERED_SNOW = ctl(r"^1(\s+switch \(0: no layered snow)", r"0\1")
SOIL_OFF = ctl(r"^1(\s+flow control parameter \(0: no soil model\))", r"0\1")
LAKES_OFF = ctl(r"^1(\s+flow control parameter \(0: no lakes\))", r"0\1")


CASES = [
    # data assimilation: a grid that sizes lists of the model is no state to replace
    Case("assimilation replaces the soil's zone grid", "setup",
         [ctl(r"grid-ID = snow_storage_total;", "grid-ID = zonegrid_soilmodel;"), DA_DUE], code=1210,
         text="entity zonegrid_soilmodel sizes cell lists", short=True),
    Case("assimilation replaces the flow times", "setup",
         [ctl(r"grid-ID = snow_storage_total;", "grid-ID = flow_times;"), DA_DUE], code=1210,
         text="entity flow_times sizes cell lists"),
    # the liquid snow would take 150 % of the total and the solid snow -50 %
    Case("assimilation liquid percentage above 100", "setup",
         ctl(r"default-liquid-percentage = 10;", "default-liquid-percentage = 150;"), code=1299,
         text="section [data_assimilation], line 879 of example.ctl, grid rule snow_storage_total: "
              "default-liquid-percentage = 150 % is outside its range [0, 100] %"),
    Case("assimilation map of another size", "warn",
         [DA_DUE, lines("grids/snow_map_20200112.asc",
                        lambda l: ["ncols 50"] + l[1:6] + [" ".join(r.split()[:50]) for r in l[6:] if r.strip()])],
         warn="the map snow_map_20200112.asc has 50 columns"),

    # routing section and descriptions
    Case("routing method 9", "setup", ctl(r"^2(\s+method \(2: routing)", r"9\1"), code=17,
         text="section [routing_model], its first line: method = 9 is outside its range 0, 1 or 2"),
    Case("tributary routed twice in a description", "setup",
         ctl(r"^(OL 2 .*)$", r"\1\nOL 1 (k = 1 kf = 5 b = 4 bf = 30 d = 0.8 m = 25 mf = 12 slope = 0.02 "
                             r"l = 5000 area = 22.25)"),
         code=41, text="subbasin 1 is a tributary of subbasin 3 already", short=True),
    Case("descriptions in a cycle", "setup",
         ctl(r"^(SP 2 .*)$", r"\1\nOL 3 (k = 1 kf = 5 b = 4 bf = 30 d = 0.8 m = 25 mf = 12 slope = 0.02 "
                             r"l = 5000 area = 22.25)"),
         code=41, text="form a cycle: subbasin 2 -> 3 -> 2"),
    Case("subbasin with two descriptions", "setup",
         ctl(r"^(ZL 3 .*)$", r"\1\nTG 2 (catchment = 16.89 km2, area factor = 1)\n"
                             r"SP 3 (file = lake_3.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)"),
         code=41, text="subbasin 2 has a routing description already"),
    Case("two abstractions with one code", "setup", ctl(r"^AL 4 = from_file", "AL 3 = from_file"), code=44,
         text="abstraction code 3 in routing description 1 (TG 2) is given twice"),
    Case("negative constant inflow", "setup", ctl(r"spring = constant 0\.2", "spring = constant -0.2"), code=17,
         text="ZL 1 of routing description 2 (TG 3): ZL constant inflow = -0.2 m3/s is outside its range"),
    Case("channel values of 0", "warn",
         [ctl(r"l = 5000 area = 22\.25", "l = 0 area = 22.25"), ctl(r"l = 4000 area = 16\.89", "l = 4000 area = 0"),
          ctl(r"m = 30 mf = 10 slope = 0\.01 l = 2000", "m = 0 mf = 10 slope = 0 l = 2000"),
          ctl(r"b = 1 bf = 2", "b = 0 bf = 2")],
         warn=["OL 1: the length (value 9) is 0", "OL 2: the catchment area of the channel (value 10) is 0",
               "ZL 1: the roughness of the main channel (value 6) is 0",
               "ZL 1: the slope (value 8) is 0", "ZL 2: the width of the main channel (value 3) is 0"], short=True),
    # a length of -5000 m was routed as 1 m; a storage constant below 0 as 0.01 h
    Case("channel length below 0", "setup", ctl(r"l = 5000 area = 22\.25", "l = -5000 area = 22.25"), code=17,
         text="line 683 of example.ctl, OL 1 of routing description 2 (TG 3): length (value 9) = -5000 m is outside "
              "its range [0, inf) m"),
    Case("channel storage constant below 0", "setup", ctl(r"OL 1 \(k = 1 kf", "OL 1 (k = -1 kf"), code=17,
         text="line 683 of example.ctl, OL 1 of routing description 2 (TG 3): storage constant of the main channel "
              "(value 1) = -1 h is outside its range [0, inf) h", short=True),
    Case("channel storage constant above a year", "warn", ctl(r"OL 1 \(k = 1 kf", "OL 1 (k = 9000 kf"),
         warn="line 683 of example.ctl, OL 1 of routing description 2 (TG 3): storage constant of the main channel "
              "(value 1) = 9000 h is outside the range a basin holds, (-inf, 8760] h: is its unit right?"),
    Case("lake volume at the start written with a blank", "setup",
         ctl(r"(SP 2 \(file = lake_2\.txt V0 = )30000", r"\g<1>30 000"), code=17,
         text='line 681 of example.ctl, reservoir 2: V0: "30 000" is not a number'),

    # reservoir rules and the channel between the lakes
    Case("connection roughness below 0", "setup", ctl(r"RoughnessCoeff = 25;", "RoughnessCoeff = -25;"), code=29,
         text="HydraulicConnection of SP 1: RoughnessCoeff = -25 m^(1/3)/s is outside its range (0, inf)", short=True),
    Case("connection roughness 0", "setup", ctl(r"RoughnessCoeff = 25;", "RoughnessCoeff = 0;"), code=29,
         text="RoughnessCoeff = 0 m^(1/3)/s is outside its range (0, inf)"),
    Case("connection of a lake to itself", "setup", ctl(r"TargetReservoir = 2;", "TargetReservoir = 1;"), code=29,
         text="TargetReservoir is the reservoir itself"),
    Case("connection to no reservoir", "setup", ctl(r"TargetReservoir = 2;", "TargetReservoir = 7;"), code=29,
         text="TargetReservoir 7 is defined by no routing description"),
    Case("connection block without its brace", "setup", ctl(r"^  RoughnessCoeff = 25;\n}$", "  RoughnessCoeff = 25;"),
         code=29, text="is not closed by \"}\" before the next section"),
    # whole numbers of the soil model, the routing, its rules and the data assimilation by one rule: written
    # 10.0, 1e1 or +10 they are read; a fraction, a value beyond the int, hexadecimal or glued text is refused
    # naming the section, the line and the item
    Case("whole numbers of the routing written with a fraction or an exponent", "warn",
         [ctl(r"^1 2000 30 4(\s+smallest)", r"1 2000 3e1 4.0\1"), ctl(r"^4 1 121 274$", "4.0 1 121 274.0"),
          ctl(r"(\[abstraction_rule_abstraction_2\]\n)3\n", r"\g<1>3.0\n"), ctl(r"lake-ID = 2;", "lake-ID = 2.0;"),
          ctl(r"^max_iterations = 100$", "max_iterations = 1e2")]),
    Case("soil iterations beyond the int", "setup", ctl(r"^max_iterations = 100$", "max_iterations = 1e12"), code=17,
         text="section [unsatzon_tuning], line 499 of example.ctl: max_iterations = 1e+12 is outside its range "
              "[1, 2147483647]"),
    Case("soil iterations a fraction", "setup", ctl(r"^max_iterations = 100$", "max_iterations = 0.5"), code=17,
         text='section [unsatzon_tuning], line 499 of example.ctl: max_iterations: "0.5" is not read: it is not a '
              "whole number; a whole number is written in decimal digits as a word of its own, such as 10, +10, "
              "10.0 or 1e1"),
    Case("rule column day a fraction", "setup", ctl(r"^4 1 121 274$", "4 1 121 274.5"), code=17,
         text='section [abstraction_rule_reservoir_2], line 714 of example.ctl: day of the year of a rule column: '
              '"274.5" is not read: it is not a whole number'),
    Case("routing sub-intervals in hexadecimal", "setup", ctl(r"^1 2000 30 4(\s+smallest)", r"1 2000 30 0x4\1"),
         code=17, text='section [routing_model], line 669 of example.ctl: sub-intervals of a step: "0x4" is not read: '
                       "it is written in hexadecimal"),
    Case("data assimilation lake a fraction", "setup", ctl(r"lake-ID = 2;", "lake-ID = 2.5;"), code=1299,
         text='section [data_assimilation], line 884 of example.ctl, reservoir rule: lake-ID: "2.5" is not read: it '
              "is not a whole number"),
    Case("rule table keys decreasing", "setup", ctl(r"^50000(\s+0\.05)", r"10000\1"), code=17,
         text="[abstraction_rule_reservoir_2], line 717 of example.ctl: table row 3: its key 10000 lies below"),
    # below 0 a reservoir's TargetCap caps nothing: taken, but said
    Case("rule TargetCap below 0", "warn", ctl(r"^TargetCap = 2 1 2", "TargetCap = 2 -1.5 2"),
         warn="section [abstraction_rule_reservoir_2], line 719 of example.ctl: TargetCap = -1.5 m3/s is outside the "
              "range a basin holds, [0, inf) m3/s"),

    # lakes outside their level-volume table
    Case("lake volume at the start above its top", "setup", ctl(r"(SP 2 \(file = lake_2\.txt V0 = )30000", r"\g<1>1e12"),
         code=35, text='for reservoir 2: "V0 =" 1000000000000 m3 lies above 68199.99999999936 m3, the volume of '
                       'the lake at its top'),
    Case("lake volume at the start below 0", "setup", ctl(r"(SP 2 \(file = lake_2\.txt V0 = )30000", r"\g<1>-5"),
         code=35, text="line 681 of example.ctl, reservoir 2: V0 = -5 m3 is outside its range [0, inf) m3"),
    Case("observed lake level far above the spill level", "warn",
         edit("meteo/lake_levels.dat", r"^2020 01 13 06 689\.14", "2020 01 01 06 800"),
         warn="the observed level 800 m a.s.l. of lake 2 in line 6 of the list file ./meteo/lake_levels.dat"),
    Case("observed lake level below the bottom", "warn",
         edit("meteo/lake_levels.dat", r"^2020 01 13 06 689\.14", "2020 01 01 06 600"),
         warn="lies below the lake's bottom, 687.84 m a.s.l.; the row is skipped"),

    # inflow files
    Case("negative inflow in a step", "run", lines("meteo/inflow_tunnel.dat", value_on("2020 01 01 05", "-5")),
         code=38, text="the inflow -5 m3/s on line 9 of ./meteo/inflow_tunnel.dat for inflow 3 is negative",
         short=True),
    Case("negative inflow at the start", "setup", lines("meteo/inflow_tunnel.dat", value_on("2020 01 01 00", "-5")),
         code=38, text="the inflow -5 m3/s on line 4"),
    Case("word in an inflow file", "setup", edit("meteo/inflow_tunnel.dat", r"^(2020\t01\t01\t03\t)0\.1473", r"\1x"),
         code=38, text="line 7 of ./meteo/inflow_tunnel.dat cannot be read"),
    Case("inflow file ending in the run", "run",
         lines("meteo/inflow_tunnel.dat", ending_before("2020 01 01 12")),
         code=39, text="reached end of file!"),

    # abstraction input tables
    Case("negative abstraction in a step", "run", lines("meteo/abstraction.dat", value_on("2020 01 01 05", "-5")),
         code=38, text="the abstraction -5 m3/s on line 8 of ./meteo/abstraction.dat for abstraction 4 is negative",
         short=True),
    Case("abstraction file ending in the run", "run",
         lines("meteo/abstraction.dat", ending_before("2020 01 01 12")),
         code=39, text="error reading from ./meteo/abstraction.dat for abstraction 4\nreached end of file!"),
    Case("abstraction column the file lacks", "setup", ctl(r"column = 1 result", "column = 2 result"), code=38,
         text="column 2 is asked for, the file has 1 value columns"),
    Case("abstraction rows out of order", "run",
         lines("meteo/abstraction.dat", lambda l: l[:4] + [l[5], l[4]] + l[6:]), code=36,
         text="error comparing dates in ./meteo/abstraction.dat for abstraction 4 (line 5)"),
    Case("word in an abstraction file", "setup", edit("meteo/abstraction.dat", r"^(2020\t01\t01\t03\t)0\.001", r"\1x"),
         code=38, text="line 6 of ./meteo/abstraction.dat cannot be read"),
    # a negative fraction or maximum would take water the river does not carry
    Case("abstraction fraction below 0", "setup",
         ctl(r"abstraction_3\.txt 0\.01 0\.5 0\.004", "abstraction_3.txt 0.01 -0.5 0.004"), code=44,
         text="line 678 of example.ctl, abstraction 3: AL fraction = -0.5 is outside its range [0, 1]"),
    Case("abstraction maximum below 0", "setup",
         ctl(r"abstraction_3\.txt 0\.01 0\.5 0\.004", "abstraction_3.txt 0.01 0.5 -0.004"), code=44,
         text="line 678 of example.ctl, abstraction 3: AL maximum = -0.004 mm or m3/s is outside its range [0, inf)"),

    # lakes
    Case("unreadable line of the lake section", "setup", ctl(r"^0\.08(\s+albedo of open water)", r"abc\1"), code=17,
         text=["control file, section [lake_model], line", 'Albedo_OpenWater: "abc" is not a number']),
    Case("lake albedo above 1", "setup", ctl(r"^0\.08(\s+albedo of open water)", r"1.5\1"), code=17,
         text=["section [lake_model], line", "Albedo_OpenWater = 1.5 is outside its range [0, 1]"]),
    Case("lake roughness length 0", "warn", ctl(r"^0\.001(\s+roughness length of open water)", r"0\1"),
         warn=["section [lake_model], line", "z0_OpenWater = 0 m is outside the range a basin holds"]),

    # routing-only mode: the runoff table of an earlier run
    Case("routing only: negative runoff", "run", qg_row("2020 01 01 05", "-100"), code=1400,
         text="line 9 holds -100 as the runoff of subbasin 1", short=True, **ROUTING),
    Case("routing only: short last line", "run", lines("output/qg.zon", lambda l: l[:-2] + ["2020\t 1\t 1\t23"] + l[-1:]),
         code=1400, text="line 27 holds -9999 as the runoff of subbasin 1", **ROUTING),
    Case("routing only: missing value", "run", qg_row("2020 01 01 03", "-9999", 2), code=1400,
         text="line 7 holds -9999 as the runoff of subbasin 3", **ROUTING),
    Case("routing only: word in the runoff table", "setup", qg_row("2020 01 01 06", "x"), code=1400,
         text="./output/qg.zon: line 10 cannot be read", **ROUTING),
    Case("routing only: a column missing", "setup",
         lines("output/qg.zon", lambda l: ["\t".join(r.split("\t")[:-1]) for r in l]), code=1410,
         text="number of expected columns", **ROUTING),

    # groundwater: values no aquifer has, settings of the over-relaxation, wells and boundaries
    Case("groundwater storage coefficient 0", "setup",
         ctl(r"(gw_storage_coeff_2 .*defaultValue = )0\.02", r"\g<1>0"), code=17,
         text=['grid "gw_storage_coeff_2" (gw_s2.asc)', "gw_storage_coeff_l = 0 is outside its range (0, inf)"],
         short=True),
    Case("groundwater thickness below 0", "setup",
         ctl(r"(aquifer_thickness_2 .*defaultValue = )20", r"\g<1>-1"), code=17, text='grid "aquifer_thickness_2"'),
    Case("groundwater conductivity below 0", "setup",
         ctl(r"(gw_k_x_2 .*defaultValue = )5e-5", r"\g<1>-5e-5"), code=17, text='grid "gw_k_x_2"'),
    Case("over-relaxation factor of 3", "setup",
         [ctl(r"^2(\s+method \(1: over-relaxation)", r"1\1"), ctl(r"^1(\s+maxiter)", r"50\1"),
          ctl(r"^1(\s+sor-parameter)", r"3\1")], code=17, text="sor-parameter: 3 is 2 or more"),
    Case("no sweep of the over-relaxation", "setup",
         [ctl(r"^2(\s+method \(1: over-relaxation)", r"1\1"), ctl(r"^1(\s+maxiter)", r"0\1")], code=17,
         text="maxiter: 0 is below 1 (method 1)"),
    Case("well taking more than its layer holds", "warn", edit("grids/gw_well2.asc", r" -1e-07 ", " -1 ")),
    Case("well taking more than its layer holds, over-relaxation", "warn",
         [edit("grids/gw_well2.asc", r" -1e-07 ", " -1 "), ctl(r"^2(\s+method \(1: over-relaxation)", r"1\1"),
          ctl(r"^1(\s+maxiter)", r"50\1")]),
    Case("groundwater boundaries outside the basin", "warn",
         [lines("grids/gw_fix_h2.asc", lambda l: l[:6] + ["500 500" + l[6][len("-9999 -9999"):]] + l[7:]),
          lines("grids/gw_well2.asc", lambda l: l[:6] + ["-9999 " * 5 + "-1e-7" + l[6][len("-9999 " * 6) - 1:]] + l[7:])],
         warn=['the grid "gw_boundary_fix_h_2" (gw_fix_h2.asc) holds fixed heads in 2 cells outside the basin',
               '"gw_boundary_fix_q_2"']),
    Case("unknown key of the groundwater tuning", "warn",
         ctl(r"^\[groundwater_flow\]", "[groundwater_tuning]\nfrozenDepthScalin = 2\n\n[groundwater_flow]"),
         warn='unknown key "frozenDepthScalin"'),

    # parameter tables: a value without meaning ends the set-up naming its line; a conductivity in
    # another unit runs with one WARNING
    Case("soil conductivity in mm/h", "warn", ctl(r"ksat = 1\.2e-5;", "ksat = 36;"),
         warn="section [soil_table], line 588 of example.ctl, soil 11, horizon 1, layers 1 to 10: ksat = 36 m/s is "
              "outside the range a basin holds, [0, 0.01] m/s: is its unit right?", short=True),
    Case("land-use fix days out of order", "setup", ctl(r"JulDays = 1 110 200 366; Albedo = 0\.2 0\.2 0\.25",
                                                        "JulDays = 1 200 110 366; Albedo = 0.2 0.2 0.25"),
         code=29, text="section [landuse_table], line 602 of example.ctl, land use 2, fix points 2 and 3: JulDays = 200 "
                       "is above JulDays = 110"),
    Case("irrigation amount below 0", "setup", irrigated("1 maize 1 2 20 3.45\n1\n1 1 -24"), code=29,
         text="section [irrigation_table], line 635 of example.ctl, irrigation type 1, date 1: amount = -24 mm/d is "
              "outside its range [0, inf) mm/d", short=True),
    Case("irrigation schedule with an amount below 0", "setup",
         irrigated("1 maize 2 2 20 3.45 starting from 01 01 with -24 mm 2 times every 1 days"), code=29,
         text="irrigation type 1, rule 1: XX, YY (schedule rule) = -24 mm/d is outside its range [0, inf) mm/d"),
    Case("irrigation date in month 13", "setup", irrigated("1 maize 1 2 20 3.45\n1\n13 1 24"), code=29,
         text="irrigation type 1, date 1: month = 13 is outside its range 1 to 12"),
    Case("irrigation from an unknown origin", "setup", irrigated("1 maize 1 3 20 3.45\n1\n1 1 24"), code=29,
         text="section [irrigation_table], line 633 of example.ctl, irrigation type 1: origin = 3 is outside its "
              "range 1 or 2"),
    # the soil model's values outside their ranges: its step control and a value written in another unit
    Case("soil model's minimum dynamic time step 0", "setup", ctl(r"^300(\s+minimum dynamic time step)", r"0\1"),
         code=17, text="section [unsatzon_model], line 419 of example.ctl: minimum dynamic time step = 0 s is outside "
                       "its range [1, inf) s", short=True),
    Case("clay conductivity with a d exponent", "setup", ctl(r"^1e-8(\s+k_sat\. for clay)", r"1d-8\1"), code=17,
         text='section [unsatzon_model], line 337 of example.ctl: k_sat for clay: "1d-8" is not a number'),
    Case("heat sub-step of 0 s", "setup", ctl(r"^300(\s+dTModShortestStep)", r"0\1"), code=17,
         text="section [heat_transfer], line 446 of example.ctl: dTModShortestStep = 0 s is outside its range (0, inf) s"),
    Case("interflow storage constant above a year", "warn", ctl(r"^20 40(\s+kelsqi)", r"20 9000\1"),
         warn="section [unsatzon_model], line 412 of example.ctl, subbasin 3: kelsqi = 9000 h is outside the range a "
              "basin holds, (-inf, 8760] h: is its unit right?"),
    Case("ponding depth below 0 on land cells", "setup",
         grid_cells("grids/max_pond.asc", {(20, 20): "-5", (21, 20): "-5"}), code=17,
         text='grid "max_ponding_storage" (max_pond.asc) at row 20, column 20: max_ponding_storage = -5 m is outside '
              'its range [0, inf) m: it must not be below 0; 2 cells of the basin'),

    # silting-up
    Case("silting-up initial rate below 0", "setup",
         ctl(r"^10(\s+parameter A for method 2)", r"-10\1", control="example_siltingup.ctl"),
         control="example_siltingup.ctl", code=17, text="A (I_0) = -10 mm/h is outside its range [0, inf) mm/h"),
    Case("silting-up minimum rain pause below 0", "setup",
         ctl(r"^0\.5 0\.5(\s+minimum rain pause)", r"0.5 -0.5\1", control="example_siltingup.ctl"),
         control="example_siltingup.ctl", code=10,
         text="subbasin 3: minimum rain pause = -0.5 d is outside its range [0, inf) d"),
    Case("silting-up subbasin codes out of order", "setup",
         ctl(r"^1 3(\s+subbasin codes: the first)", r"3 1\1", control="example_siltingup.ctl"), code=10,
         text="is not larger than the code 3 before it", control="example_siltingup.ctl"),
    Case("silting-up formulas without their brace", "setup",
         [ctl(r"^2(\s+method \(1: built-in parameters)", r"3\1", control="example_siltingup.ctl"),
          ctl(r"^-0\.19(\s+parameter H.*)$", "SiltingUpExpressions\n{\n  X = A;\n  V = X * R / 60;\n",
              control="example_siltingup.ctl")],
         code=401, text="(the section [soil_table] began before it)", control="example_siltingup.ctl"),
    Case("silting-up formula block empty", "setup",
         [ctl(r"^2(\s+method \(1: built-in parameters)", r"3\1", control="example_siltingup.ctl"),
          ctl(r"^-0\.19(\s+parameter H.*)$", "SiltingUpExpressions {}", control="example_siltingup.ctl")],
         code=402, text="holds no formula", control="example_siltingup.ctl"),

    # surface routing
    Case("surface routing's concentration factor below 0", "setup",
         ctl(r"^1(\s+Concentration factor)", r"-1\1", control="example_surfrout.ctl"), control="example_surfrout.ctl",
         code=17, text="section [SurfaceRoutingModel], line 974 of example_surfrout.ctl: concentration factor = -1 is "
                       "outside its range [0, inf)"),
    Case("surface routing's inner steps out of order", "warn",
         [ctl(r"^300(\s+minimum sub time step)", r"900\1", control="example_surfrout.ctl"),
          ctl(r"^900(\s+maximum sub time step)", r"300\1", control="example_surfrout.ctl")],
         warn="the shortest allowed subtimestep (900 s) is above the longest (300 s)", control="example_surfrout.ctl"),

    # a day's gap in a station file: the model time takes its steps from the first input's rows, every
    # input needs a row for each; the file with the gap is named with its line and the dates on both sides
    Case("a day's gap in the first input's station file", "run",
         lines("meteo/precipitation.dat", without_rows("2020 01 01 12", "2020 01 02 11")), days=2, code=52,
         text=["gap in ./meteo/precipitation.dat, line 18: 2.1.2020 12:00 follows 1.1.2020 11:00",
               "the model time, taken from [precipitation], jumps to 2.1.2020 12:00 over the step of 1.1.2020 12:00 "
               "that [temperature] holds next"],
         warn="gap in ./meteo/precipitation.dat, line 18", short=True),
    Case("a day's gap in another input's station file", "run",
         lines("meteo/temperature.dat", without_rows("2020 01 01 12", "2020 01 02 11")), days=2, code=52,
         text="gap in ./meteo/temperature.dat, line 18: 2.1.2020 12:00 follows 1.1.2020 11:00, more than one step: "
              "[temperature] has no row for the step of 1.1.2020 12:00"),

    # the TOPMODEL program fails after its set-up as the others do
    Case("TOPMODEL: negative inflow in a step", "run",
         [TOPMODEL_TUNNEL, lines("meteo/inflow_tunnel.dat", value_on("2020 01 01 05", "-5"))], program="vco",
         code=38, text="the inflow -5 m3/s on line 9", short=True),

    # evapotranspiration: the twelve monthly values run across lines, so a comment behind them is a value
    Case("comment behind the monthly Hamon factors", "setup",
         ctl(r"^(0\.20 0\.20 0\.21 0\.29 0\.29 0\.28 0\.26 0\.25 0\.23 0\.22 0\.20 0\.20)$",
             r"\1   Hamon factors, January to December"),
         code=45, text=("fh-parameter for \nHAUDE-evaporation",
                        'read "Hamon factors, January to December" where value 1 of 12 was expected')),
    Case("a comment glued with # to the monthly Hamon factors", "warn",
         ctl(r"^(0\.20 0\.20 0\.21 0\.29 0\.29 0\.28 0\.26 0\.25 0\.23 0\.22 0\.20 0\.20)$", r"\1#Hamon factors")),
    Case("a monthly row of eleven Hamon factors", "setup",
         ctl(r"^(0\.20 0\.20 0\.21 0\.29 0\.29 0\.28 0\.26 0\.25 0\.23 0\.22 0\.20) 0\.20$", r"\1"),
         code=45, text=("PEC-parameter for \nHAMON-evaporation",
                        'the row "0.20 0.20 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.20" holds 11 of them: the '
                        "twelfth came from the rows after it")),

    # the meaningless values the last round found, each refused naming its section, line and value
    Case("tracer start concentration in the soil below 0", "setup", ctl(r"soilini = 0\.5", "soilini = -0.5"),
         code=56, text="section [substance_transport], line 128 of example.ctl, tracer 1: soilini = -0.5 is outside "
                       "its range [0, inf)"),
    Case("tracer largest concentration below 0", "setup", ctl(r"max_conc = 100 mg/l", "max_conc = -100 mg/l"),
         code=56, text="tracer 1: max_conc = -100 is outside its range [0, inf)"),
    Case("permafrost reduced conductivity below 0", "setup", ctl(r"^1e-7(\s+reduced k_sat)", r"-1e-7\1"), code=17,
         text="section [permafrost], line 320 of example.ctl: reduced k_sat = -1e-07 m/s is outside its range"),
    Case("snow canopy LAI scaling below 0", "setup", ctl(r"^1\.0(\s+LAI scaling factor)", r"-1\1"), code=17,
         text="section [interception_model], line 551 of example.ctl: LAI scaling factor = -1 is outside its range"),
    Case("direct-runoff storage constant below 0", "setup", ctl(r"^2 4(\s+kelsqd)", r"-2 4\1"), code=10,
         text="section [unsatzon_model], line 411 of example.ctl, subbasin 1: kelsqd = -2 h is outside its range"),
    Case("TOPMODEL: start deficit above the field capacity", "setup",
         ctl(r"^0\.45(\s+0\.32\s+0\.68\s+SDini)", r"2\1", control=TOPMODEL_CTL), program="vco", code=1,
         text="section [soil_model], line 433 of example-topmodel.ctl, subbasin table, subbasin 1: SDini = 2 is "
              "outside its range [0, 1]"),
    Case("TOPMODEL: delayed-baseflow input below 0", "setup",
         ctl(r"^0\.02(\s+0\.02\s+0\.02\s+alpha)", r"-0.02\1", control=TOPMODEL_CTL), program="vco", code=1,
         text="subbasin table, subbasin 1: alpha = -0.02 mm/h is outside its range [0, inf) mm/h"),

    # snow and glaciers: values that hold no water or give it from nowhere, a least albedo above the largest
    Case("snow water-holding capacity below 0", "setup", ctl(r"^0\.1(\s+CWH for)", r"-0.1\1"), code=17,
         text=["section [snow_model], line", "CWH = -0.1 is outside its range [0, 1]"], short=True),
    Case("least snow albedo above the largest", "setup", ctl(r"^0\.45(\s+ALBsnow_min)", r"0.95\1"), code=17,
         text=["section [snow_model], line", "ALBsnow_min = 0.95 is above ALBsnow_max = 0.9"]),
    Case("glacier degree-day factor below 0", "setup", ctl(r"^7\.0(\s+DDFice)", r"-7\1"), code=17,
         text=["section [ice_firn], line", "DDFice = -7 mm/(°C day) is outside its range [0, inf)"]),
    # 0 passes the melt on in its step
    Case("glacier ice recession constant 0", "warn", ctl(r"^40(\s+kice_els)", r"0\1")),
    Case("initial glacier ice outflow below 0", "setup", ctl(r"^0(\s+initial Qice_els)", r"-50\1"), code=17,
         text=["section [ice_firn], line", "initial Qice_els = -50 mm per step is outside its range [0, inf)"]),

    # numbers with text glued to them, and whole numbers written with a fraction: no prefix is taken
    Case("lake albedo with a decimal comma", "setup", ctl(r"^0\.08(\s+albedo of open water)", r"0,08\1"), code=17,
         text=["control file, section [lake_model], line", 'Albedo_OpenWater: "0,08" is not a number'], short=True),
    Case("channel storage constant with a decimal comma", "setup", ctl(r"OL 1 \(k = 1 kf", "OL 1 (k = 1,5 kf"),
         code=17, text='section [routing_model], line 683 of example.ctl, OL 1 of routing description 2 (TG 3): '
                       'storage constant of the main channel (value 1): "1,5" is not a number'),
    Case("lake volume at the start with text glued to it", "setup",
         ctl(r"(SP 2 \(file = lake_2\.txt V0 = )30000", r"\g<1>30000abc"), code=17,
         text='section [routing_model], line 681 of example.ctl, reservoir 2: V0: "30000abc" is not a number'),
    Case("outflow sub-step with text glued to it", "setup", ctl(r"dTmin = 300 ", "dTmin = 300abc "), code=17,
         text='section [routing_model], line 680 of example.ctl, reservoir 1: dTmin: "300abc" is not a number'),
    Case("end day with text glued to it", "setup", ctl(r"^endday = (\d+)$", r"endday = \g<1>abc"), code=17,
         text=["section [model_time], line ", 'endday: "', 'abc" is not read: text is glued to the number']),
    Case("time step with text glued to it", "setup", ctl(r"^timestep = 60$", "timestep = 60abc"), code=17,
         text=["section [output_interval], line ", 'timestep: "60abc" is not read: text is glued to the number']),
    Case("routing method with a fraction", "setup", ctl(r"^2(\s+method \(2: routing)", r"1.5\1"), code=17,
         text=["section [routing_model], line ", 'method: "1.5" is not read: it is not a whole number']),
    Case("tracer count with a fraction", "setup", ctl(r"^3(\s+number of tracers)", r"2.5\1"), code=17,
         text=["section [substance_transport], line ", 'number of tracers: "2.5" is not read: it is not a whole number']),
    # the TOPMODEL program's subbasin table and soil block: water from nowhere, a storage constant in minutes
    Case("TOPMODEL: Pgrenz below 0", "setup",
         ctl(r"^15\s+15\s+15(\s+Pgrenz)", r"-15\t-15\t-15\1", control=TOPMODEL_CTL), program="vco", code=1,
         text="section [soil_model], line 434 of example-topmodel.ctl, subbasin table, subbasin 1: Pgrenz = -15 mm/h "
              "is outside its range [0, inf) mm/h", short=True),
    Case("TOPMODEL: storage constant above a year", "warn",
         ctl(r"^300(\s+300\s+400\s+k_ELS_QBB)", r"18000\1", control=TOPMODEL_CTL), program="vco",
         warn="section [soil_model], line 429 of example-topmodel.ctl, subbasin table, subbasin 1: k_ELS_QBB = "
              "18000 h is outside the range a basin holds, (-inf, 8760] h: is its unit right?"),
    Case("TOPMODEL: state file's routed direct runoff below 0", "setup",
         topmodel_restarted(lambda t: re.sub(r"^\S+( \(QD\[1\]\))", r"-5\1", t, count=1, flags=re.M)),
         program="vco", code=71,
         text=["block [soil_model], line ", ", subbasin 1: QD = -5 mm per step is outside its range [-1e-06, "]),
    Case("TOPMODEL: state file's routed direct runoff at its bound", "warn",
         topmodel_restarted(lambda t: re.sub(r"^\S+( \(QD\[1\]\))", r"10000\1", t, count=1, flags=re.M)),
         program="vco"),
    Case("TOPMODEL: state file's routed direct runoff just above its bound", "setup",
         topmodel_restarted(lambda t: re.sub(r"^\S+( \(QD\[1\]\))", r"10000.001\1", t, count=1, flags=re.M)),
         program="vco", code=71,
         text="subbasin 1: QD = 10000.001 mm per step is outside its range [-1e-06, 10000] mm per step"),
    Case("TOPMODEL: state file's date line without its label", "warn",
         topmodel_restarted(lambda t: re.sub(r" \(date of the last step[^\n]*", "", t, flags=re.M)), program="vco",
         warn=["ends with text where its date line stands, line ", "the file is read as one without a date line"]),
    Case("TOPMODEL: state file's line after the blocks without a label", "setup",
         topmodel_restarted(lambda t: re.sub(r"^(.*\(date of the last step)", "2020 1 1\n\\1", t, count=1, flags=re.M)),
         program="vco", code=71,
         text=["error in state file ./grids/storage.ftz, line ", '"2020 1 1" stands after the blocks, before the date line']),
    Case("TOPMODEL: soil model interval with text glued to it", "setup",
         ctl(r"^60(\s+time interval for soil model)", r"60abc\1", control=TOPMODEL_CTL), program="vco", code=17,
         text=["section [soil_model], line ", 'time step: "60abc" is not read: text is glued to the number']),

    # values that create water: leakage and river grids below 0, flows and lake columns of the state
    # file (the second half of a run split on 2 January 08 h), humidity in percent
    Case("groundwater leakage below 0", "setup", ctl(r"(gw_kolmation_1 .*defaultValue = )1e-9", r"\g<1>-1e-3"),
         code=17, text=['grid "gw_kolmation_1" (gw_leakage.asc) at row', "gw_kolmation_l = -0.001 1/s is outside its range"],
         short=True),
    Case("groundwater leakage a trace below 0", "setup", ctl(r"(gw_kolmation_1 .*defaultValue = )1e-9", r"\g<1>-1e-9"),
         code=17, text='grid "gw_kolmation_1"'),
    Case("river bed conductance below 0", "setup",
         edit("grids/kolmation.asc", r"(?<=\s)[12]e-06(?=\s)", "-1", count=0), control="example_river.ctl", code=17,
         text=['section [unsatzon_model], grid "kolmation" (kolmation.asc) at row', "kolmation = -1 1/s is outside its range"],
         short=True),
    Case("river width below 0", "setup", edit("grids/river_width.asc", r"(?<=\s)[48]\.0(?=\s)", "-5", count=0),
         control="example_river.ctl", code=17, text='grid "river_width" (river_width.asc)'),
    Case("river bed depth below 0", "setup",
         edit("grids/river_depth_shallow.asc", r"(?<=\s)(0\.2|1\.5)(?=\s)", "-0.5", count=0),
         control="example_river.ctl", code=17, text='grid "river_depth" (river_depth_shallow.asc)'),
    Case("state file: interflow storage below 0", "setup", restarted(stored(r"QIi\[0\]\[3\]\)", "-100")), days=2,
         code=71, text=["storage content file ./grids/storage.ftz_0, block [unsatzon_model], line",
                        "subbasin 3: QIi = -100 mm per step is outside its range [-1e-06, 10000] mm per step"],
         short=True),
    Case("state file: direct-runoff storage of 1e300", "setup", restarted(stored(r"QDd\[0\]\[2\]\)", "1e300")),
         days=2, code=71, text="subbasin 2: QDd = 1e+300 mm per step is outside its range"),
    Case("state file: direct-runoff storage of -1", "setup", restarted(stored(r"QDd\[0\]\[2\]\)", "-1")), days=2,
         code=71, text="subbasin 2: QDd = -1 mm per step is outside its range"),
    # the bounds of the flows: ten metres of water in a step from a subbasin (its lakes carry that),
    # 1e7 m3/s in a channel (1617977 mm per step over the 22.25 km2 of channel 1 of TG 3)
    Case("state file: soil storages' outflows at their bound", "warn",
         restarted(lambda t: stored(r"QIi\[0\]\[2\]\)", "10000")(stored(r"QDd\[0\]\[2\]\)", "10000")(t))), days=2),
    Case("state file: direct-runoff storage just above its bound", "setup",
         restarted(stored(r"QDd\[0\]\[2\]\)", "10000.001")), days=2, code=71,
         text="subbasin 2: QDd = 10000.001 mm per step is outside its range [-1e-06, 10000] mm per step"),
    Case("state file: a channel's flows at the bound of their discharge", "warn",
         restarted(lambda t: stored(r"riverflow_table\[1\]\.flow_mm", "1617977")(
             stored(r"wqtab\[local tributary 1\]\.Qaus\[subchannel 1\]", "1617977")(t))), days=2),
    Case("state file: a channel outflow just above the bound of its discharge", "setup",
         restarted(stored(r"wqtab\[local tributary 1\]\.Qaus\[subchannel 1\]", "1618000")), days=2, code=71,
         text="Qaus[subchannel 1][1] of channel 1 of TG 3 (1618000 mm per step over 22.25 km2): discharge over the "
              "channel's area = 10000138.91 m3/s is outside its range (-inf, 10000000] m3/s"),
    Case("state file: every channel outflow below 0", "setup",
         restarted(stored(r"wqtab\[local tributary \d+\]\.Qaus", "-0.5", every=True)), days=2, code=71,
         text=["Qaus[subchannel 1][1] of channel 1 of TG",
               "Qaus = -0.5 mm per step is outside its range [-1e-06, inf) mm per step",
               "error in the block [routing_model] of the storage content file ./grids/storage.ftz_0, line"]),
    Case("state file: a channel outflow of 1e300", "setup",
         restarted(stored(r"wqtab\[local tributary 1\]\.Qaus\[subchannel 2\]", "1e300")), days=2, code=71,
         text=["(1e+300 mm per step over 22.25 km2): discharge over the channel's area = ",
               "m3/s is outside its range (-inf, 10000000] m3/s"]),
    # a state file cut short, or written by the other soil model's program: the block that is cut, or
    # the program that wrote it, is named
    Case("state file cut inside its routing block", "setup",
         restarted(lambda text: text[:text.index("[unsatzon_model]") // 2]), days=2, code=71,
         text="error locking for the section [unsatzon_model] in ./grids/storage.ftz_0: the file ends in or after "
              "its block [routing_model] (from line 1 to its last, line "),
    Case("state file of the TOPMODEL program", "setup",
         restarted(lambda text: text.replace("[unsatzon_model]", "[soil_model]")), days=2, code=71,
         text="the file holds the block [soil_model] of tevalvco64, the TOPMODEL program: it was written by that "
              "program"),
    Case("TOPMODEL: the state file of the Richards programs", "setup",
         [ctl(r"^0(\s+read control parameter for storage grids for soil model)", r"2\1", control=TOPMODEL_CTL),
          lambda run: open(os.path.join(run, "grids", "storage.ftz"), "w").write(
              "[routing_model]\n1 (TG code)\n\n[unsatzon_model]\n3 (number of subbasins)\n")],
         program="vco", code=71,
         text="error locking for the section soil_model in ./grids/storage.ftz: the file holds the block "
              "[unsatzon_model] of tevalvzo64 and tevalmpi64"),
    Case("state file: a rounding's trace below 0 is taken", "warn",
         restarted(stored(r"QDd\[0\]\[1\]\)", "-1e-7")), days=2),
    Case("state file: theta 2 in a lake cell", "setup", restarted(lake_column(None, theta="2")), days=2, code=71,
         text=["block [unsatzon_model], line", ": lake cell theta = 2 is outside its range [0, 1]"],
         short=True),
    Case("state file: theta below 0 in a lake cell", "setup", restarted(lake_column(None, theta="-0.5", line=6)),
         days=2, code=71, text="lake cell theta = -0.5 is outside its range [0, 1]"),
    Case("state file: a lake column of a land cell", "setup", restarted(lake_column(1, 1)), days=2, code=71,
         text="the cell at row 1, column 1 is no lake cell of the grid \"lake_codes\""),
    Case("state file: a lake column outside the grid", "setup", restarted(lake_column(999, 1)), days=2, code=71,
         text="the cell at row 999, column 1 lies outside the grid of 80 rows and 100 columns"),
    Case("state file: a lake column given twice", "setup", restarted(lake_column("+", line=2)), days=2, code=71,
         text=["the lake cells' soil columns: the cell at row", "is given twice"]),
    Case("state file: a lake column beyond the count", "setup", restarted(lake_column("+", line=6)), days=2, code=71,
         text="lake cells is followed by further lines of lake cells"),
    Case("state file: glacier ice outflow below 0", "setup", restarted(snow_block("Qice_slr", "-50")), days=2,
         code=71, text=["error in state file ./grids/storage.ftz_0, block [snow_model], line ",
                        "subbasin 1: Qice_slr = -50 mm per step is outside its range [-1e-06, 10000] mm per step"],
         short=True),
    Case("state file: glacier storages at their bound", "warn",
         restarted(snow_block("Qice_slr Qfirn_slr Qsnow_slr", "10000")), days=2),
    Case("state file: glacier snow outflow of 1e300", "setup", restarted(snow_block("Qsnow_slr", "1e300")), days=2,
         code=71, text=["block [snow_model], line", "subbasin 1: Qsnow_slr = 1e+300 mm per step is outside"]),
    Case("relative humidity in percent", "run", ctl(r"^0\.01(\s+scaling factor \(percent)", r"1\1"), code=49,
         text="error in station file ./meteo/humidity.dat, line 6: the relative air humidity of station 1 is 80.8 "
              "(80.8 as read, times the scaling factor 1 of [air_humidity]): 2 or more is no fraction (1 = "
              "saturated air); percent values need the scaling factor 0.01", short=True),

    # lakes: their sub-steps, their codes, a pond top below the bottom, a start at the top, the running
    # average and the translation positions of the state file
    Case("lake sub-step longer than the step", "warn", ctl(r"(lake_2\.txt.*dTmin = )600", r"\g<1>3601"),
         warn='for reservoir 2: "dTmin =" 3601 s is longer than the time step (3600 s)', short=True),
    Case("lake sub-step of a day and more", "warn", ctl(r"(lake_2\.txt.*dTmin = )600", r"\g<1>1e6"),
         warn='for reservoir 2: "dTmin =" 1e+06 s is longer than the time step (3600 s)'),
    Case("lake sub-step that does not divide the step", "warn", ctl(r"(lake_2\.txt.*dTmin = )600", r"\g<1>1300")),
    Case("lake sub-step below a second", "setup", ctl(r"(lake_1\.txt.*dTmin = )300", r"\g<1>1e-300"), code=35,
         text="line 680 of example.ctl, reservoir 1: dTmin = 1e-300 s is outside its range [1, inf) s"),
    Case("lake code without its reservoir", "setup", grid_cells("grids/lake_codes.asc", {(9, 92): "3"}), code=103,
         text='the grid "lake_codes" holds the lake code 3 (first at row 9, col 92), which no reservoir'),
    Case("lake pond top below its bottom", "setup",
         grid_cells("grids/max_pond.asc", {(r, c): "%.2f" % (686.84 - z) for r, c, z in LAKE_2_CELLS}), code=213,
         text="Error in initialization for lake 2: the top of its ponds, 686.84 m a.s.l. (DEM + MAXPOND), lies below "
              "its bottom: at row 49, col 32 the ground lies at 687.84 m a.s.l."),
    Case("lake volume at the start as its level-volume table gives the top", "warn",
         ctl(r"(SP 2 \(file = lake_2\.txt V0 = )30000", r"\g<1>68200")),
    Case("state file: lake running average cut short", "setup",
         restarted(state_line("(useRunningAvg reservoir 2)\n+", lambda w: w[:3])), days=2, code=71,
         text='"reservoir 2" (reservoir 2 of TG 2) holds 3 running-average volumes; the control file gives '
              'UseRunningAvg = 24 h, a window of 24 volumes'),
    Case("state file: lake running average of another window", "setup",
         restarted(state_line("(useRunningAvg reservoir 2)", lambda w: ["12"])), days=2, code=71,
         text='"reservoir 2" (reservoir 2 of TG 2) was written with UseRunningAvg = 12 h; the control file gives '
              'UseRunningAvg = 24 h'),
    Case("state file: last translation position in another sub-channel", "warn",
         restarted(state_line("(wqtab[local tributary 1].qvzuq[subchannel 1])", lambda w: w[:1] + ["29"] + w[2:])),
         days=2),

    # the observed discharge read by date, the largest inflow and runoff, routing-only lakes, qMin
    Case("observed rows missing", "warn",
         lines("meteo/observed_discharge.dat", lambda l: [r for r in l if not re.match(row_of("2020 01 01 03"), r)
                                                          and not re.match(row_of("2020 01 01 04"), r)
                                                          and not re.match(row_of("2020 01 01 05"), r)]),
         warn=OBSERVED + " gives no usable observed discharge for 3 steps of the run, the first on 01.01.2020 03:00"),
    Case("observed file ending in the run", "warn",
         lines("meteo/observed_discharge.dat", ending_before("2020 01 01 12")),
         warn="for 12 steps of the run, the first on 01.01.2020 12:00"),
    Case("observed value below 0", "warn", lines("meteo/observed_discharge.dat", value_on("2020 01 01 05", "-5")),
         warn="for 1 steps of the run, the first on 01.01.2020 05:00", short=True),
    Case("observed value of 1e30", "warn", lines("meteo/observed_discharge.dat", value_on("2020 01 01 05", "1e30")),
         warn="for 1 steps of the run, the first on 01.01.2020 05:00"),
    Case("observed row given twice", "setup",
         lines("meteo/observed_discharge.dat", lambda l: l[:8] + [l[7]] + l[8:]), code=36,
         text="error comparing dates in %s (line 9):\n     read: 2020.1.1, 5:0 h,\nafter the row of 2020.1.1, 5:0 h"
              % OBSERVED),
    Case("observed rows swapped", "run",
         lines("meteo/observed_discharge.dat", lambda l: l[:18] + [l[19], l[18]] + l[20:]), code=36,
         text="error comparing dates in %s (line 20):\n     read: 2020.1.1, 16:0 h,\nafter the row of 2020.1.1, 17:0 h"
              % OBSERVED),
    # a year mistyped ahead held back every row behind it: the row after it tells
    Case("observed date mistyped a year ahead", "run", OBSERVED_YEAR_AHEAD, code=36,
         text="error comparing dates in %s (line 16):\n     read: 2020.1.1, 13:0 h,\nafter the row of 2021.1.1, 12:0 h "
              "(line 15): the rows of an observed-discharge file follow one another in time (a date mistyped"
              % OBSERVED),
    Case("observed date mistyped a year ahead (TOPMODEL program)", "run", OBSERVED_YEAR_AHEAD, code=36,
         text="after the row of 2021.1.1, 12:0 h (line 15)", program="vco"),
    Case("observed file of its head only", "setup", lines("meteo/observed_discharge.dat", lambda l: l[:2] + [""]),
         code=203, text="it holds no data row (empty, or its head lines only)"),
    Case("inflow above 1e9 m3/s", "run", lines("meteo/inflow_tunnel.dat", value_on("2020 01 01 05", "2e9")),
         code=38, text="the inflow 2e+09 m3/s on line 9 of ./meteo/inflow_tunnel.dat for inflow 3 is not finite or "
                       "above 1e9 m3/s"),
    Case("routing only: runoff of 1e300", "run", qg_row("2020 01 01 05", "1e300"), code=1400,
         text="line 9 holds 1e+300 as the runoff of subbasin 1 (value column 1): a runoff above 1e9 mm per step",
         **ROUTING),
    Case("routing only: runoff rows out of order", "run",
         lines("output/qg.zon", lambda l: l[:8] + [l[9], l[8]] + l[10:]), code=36,
         text="error comparing dates in ./output/qg.zon (line 9):\n     read: 2020.1.1, 6:0 h,\nafter the row of "
              "2020.1.1, 4:0 h: the rows of the runoff table follow one another at the time step of 60 minutes",
         **ROUTING),
    Case("routing only: lakes off", "warn", [],
         warn="lakes are off in routing-only mode: a reservoir whose only rule is its HydraulicConnection has no "
              "level to drain by and passes its inflow on to the connection's target: reservoir 1 (to reservoir 2)",
         **ROUTING),
    Case("routing only: qMin 1e-9", "setup", ctl(r"^1 2000 30 4(\s+smallest and largest)", r"1e-9 2000 30 4\1"),
         code=17, text="section [routing_model], line 669 of example.ctl: qMin = 1e-09 l/s/km2 is outside its range "
                       "[1e-06, inf) l/s/km2", **ROUTING),

    # section headers, sub-model time steps, the model time and names with blanks
    Case("routing section given twice", "setup", ctl(r"^\[special_output\]", "[routing_model]\n1\n60\n\n[special_output]"),
         code=17, text="[routing_model] is given twice, on lines 666 and 852", short=True),
    Case("model time given twice", "setup", ctl(r"^\[coordinates\]", "[model_time]\nstarthour = 5\n\n[coordinates]"),
         code=17, text="[model_time] is given twice, on lines 30 and 39"),
    Case("rule table given twice", "setup",
         ctl(r"^\[special_output\]", "[abstraction_rule_reservoir_2]\n1\n0 0\n\n[special_output]"), code=17,
         text="[abstraction_rule_reservoir_2] is given twice, on lines 713 and 852"),
    Case("TOPMODEL: soil model given twice", "setup",
         ctl(r"^\[RegionalSuperposition\]", "[soil_model]\n1\n60\n\n[RegionalSuperposition]", control=TOPMODEL_CTL),
         program="vco", code=17, text="[soil_model] is given twice, on lines 392 and 673"),
    Case("misspelled point-output header", "warn", ctl(r"^\[special_output\]", "[special_outputs]"),
         warn="no program reads the section [special_outputs] (line 852) of example.ctl: its lines are skipped"),
    # a header the readers cannot find by its first word: blanks inside the brackets, a colon behind them
    Case("point-output header with blanks inside", "warn", ctl(r"^\[special_output\]", "[ special_output ]"),
         warn='no program reads the section "[ special_output ]" (line 852) of example.ctl: its lines are skipped'),
    Case("TOPMODEL: point-output header with a colon", "warn",
         ctl(r"^\[special_output\]", "[special_output]:", control=TOPMODEL_CTL), program="vco",
         warn='no program reads the section "[special_output]:" (line 592) of example-topmodel.ctl'),
    Case("irrigation header in capitals", "setup", ctl(r"^\[irrigation\]", "[Irrigation]"), code=17,
         text='error in control file, [irrigation]; (EOF)not found! line 616 of example.ctl reads "[Irrigation]": a '
              'header is written [irrigation], in this case, as the first word of its line'),
    Case("TOPMODEL: spin-up section", "warn",
         ctl(r"^\[special_output\]", "[SpinUp]\n0\n\n[special_output]", control=TOPMODEL_CTL), program="vco",
         info="the section [SpinUp] (line 592 of example-topmodel.ctl) is read by tevalvzo64 and tevalmpi64, "
              "not by tevalvco64"),
    Case("routing step of a day in an hourly run", "setup", ctl(r"^60(\s+time step in minutes\n1 2000 30 4)", r"1440\1"),
         code=63, text="[routing_model]: the time step (line 2) of 1440 minutes is not the model's time step of 60 "
                       "minutes", short=True),
    Case("silting-up step of a day in an hourly run", "setup",
         ctl(r"(^\[SiltingUpModel\]\n.*\n)60", r"\g<1>1440", control="example_siltingup.ctl"),
         control="example_siltingup.ctl", code=63, text="[SiltingUpModel]: the time step (line 2) of 1440 minutes"),
    Case("TOPMODEL: routing step of two hours", "setup",
         ctl(r"^60(\s+time step in minutes\n1 2000 30 4)", r"120\1", control=TOPMODEL_CTL), program="vco", code=63,
         text="[routing_model]: the time step (line 2) of 120 minutes is not the model's time step of 60 minutes"),
    # a sub-model switched off: one FATAL naming the switch, what needs the sub-model and what to change
    Case("lakes switched off under a reservoir rule", "setup", LAKES_OFF, code=1220,
         text="reservoir 2 as defined for data assimilation has no waterlevel-volume table: its level is set through "
              "the lake's table, and [lake_model] is switched off (flow control parameter 0):\nremove this reservoir "
              "rule from [data_assimilation] (or switch data assimilation off), or switch [lake_model] on", short=True),
    Case("channel routing switched off under a reservoir rule", "setup",
         ctl(r"^2(\s+method \(2: routing)", r"0\1"), code=1220,
         text="reservoir 2 as defined for data assimilation not found in the actual model configuration: the "
              "reservoirs are those of the channel routing, and [routing_model] is switched off (flow control "
              "parameter 0):\nremove this reservoir rule"),
    Case("snow model switched off with glaciers", "setup", SNOW_OFF, code=80,
         text="[snow_model] is switched off (flow control parameter 0), but the grid GlacierizedCells is registered: "
              "the glaciers ([ice_firn]) are part of the snow model"),
    # a routing-only run reads no sub-model: the glaciers of a snow model switched off are not its concern
    Case("routing-only run with the snow model switched off and glaciers", "warn", SNOW_OFF, **ROUTING),
    Case("TOPMODEL: snow model switched off with glaciers", "setup",
         ctl(r"^1(\s+method \(0: no snow model\))", r"0\1", control=TOPMODEL_CTL), program="vco", code=80,
         text="[snow_model] is switched off (flow control parameter 0), but the grid GlacierizedCells is registered"),
    # without glaciers the snow the canopy lets through would be lost
    Case("snow model switched off under canopy snow", "setup", [SNOW_OFF] + NO_GLACIERS, code=1160,
         text="[interception_model] method 22 holds snow in the canopy and hands the snow reaching the ground to the "
              "snow model, but [snow_model] is switched off (flow control parameter 0): that snow would be lost",
         short=True),
    Case("snow model switched off under layered snow", "setup", [SNOW_OFF, NO_CANOPY_SNOW] + NO_GLACIERS, code=1041,
         text="[LayeredSnowModel] is switched on, and its snow levels in the soil column take their snow from the "
              "snow model, but [snow_model] is switched off (flow control parameter 0). Switch [LayeredSnowModel] off "
              "too, or [snow_model] on"),
    Case("snow model switched off under a snow grid rule", "setup",
         [SNOW_OFF, NO_CANOPY_SNOW, NO_LAYERED_SNOW] + NO_GLACIERS, code=1210,
         text="entity snow_storage_total not available as grid in the actual model configuration: snow_storage_total "
              "is made by [snow_model], which is switched off (flow control parameter 0):\nremove this grid rule from "
              "[data_assimilation] (or switch data assimilation off), or switch [snow_model] on"),
    Case("evapotranspiration switched off", "setup",
         ctl(r"^1(\s+flow control parameter \(0: no evapotranspiration\))", r"0\1"), code=33,
         text="cloudiness is made by [evapotranspiration], which is switched off (flow control parameter 0):\nswitch "
              "[evapotranspiration] on (with its method 0 on line 3 it computes no evapotranspiration and still makes "
              "its radiation and cloudiness grids), or read cloudiness in as a standard grid, or switch off what needs "
              "it in snow_model"),
    Case("TOPMODEL: evapotranspiration switched off", "setup",
         ctl(r"^1(\s+flow control parameter \(0: no evapotranspiration\))", r"0\1", control=TOPMODEL_CTL),
         program="vco", code=33, text="cloudiness is made by [evapotranspiration], which is switched off"),
    Case("soil model switched off under lakes", "setup", SOIL_OFF, code=28,
         text="LAKE-grid was found, but no POND-Grid.\n[lake_model] switches the lakes on, and ponding_storage is made "
              "by [unsatzon_model], which is switched off (flow control parameter 0):\nswitch [lake_model] off too "
              "(its first line 0), or [unsatzon_model] on"),
    Case("soil model and lakes switched off under the groundwater model", "setup", [SOIL_OFF, LAKES_OFF], code=33,
         text="groundwater_recharge is made by [unsatzon_model], which is switched off (flow control parameter 0)"),
    Case("soil model switched off under the channel routing", "setup",
         [SOIL_OFF, LAKES_OFF, ctl(r"^3(\s+flow control parameter \(0: no groundwater model)", r"0\1")], code=43,
         text="[unsatzon_model] is switched off (flow control parameter 0): switch [routing_model] off too, or "
              "[unsatzon_model] on"),
    Case("TOPMODEL: soil model switched off under infiltration", "setup",
         ctl(r"^1(\s+flow control parameter for soil model)", r"0\1", control=TOPMODEL_CTL), program="vco", code=47,
         text="[soil_model] is switched off (flow control parameter 0): switch [infiltration_model] off too (its "
              "first line 0), or [soil_model] on"),
    Case("glaciers switched off by their method", "setup", ctl(r"^13(\s+Glacier-Method)", r"0\1"), code=80,
         text="Glacier-Method = 0 is outside its range 1, 2, 11, 12 or 13: the glaciers are switched off by leaving "
              "their grids (GlacierizedCells and GlacierCodes, or ice_firn) out of [standard_grids]"),
    Case("permafrost switched off by its method", "setup", ctl(r"^1(\s+Permafrost-Method)", r"0\1"), code=80,
         text="Permafrost-Method = 0 is outside its range 1: the permafrost is switched off by leaving its grids"),
    Case("start hour 25", "setup", ctl(r"^starthour = 0", "starthour = 25"), code=17,
         text=["section [model_time], line ", "starthour = 25 is outside its range [0, 24]"]),
    Case("folder name with a blank", "setup",
         [lambda run: os.rename(os.path.join(run, "meteo"), os.path.join(run, "me teo")),
          ctl(r"^\$set \$meteo = \$basin//meteo/", "$set $meteo = $basin//me teo/")],
         code=49, text='error opening ./meprecipitation.dat, named by the line "./meprecipitation.dat" of [precipitation]',
         warn='defines $meteo as "$basin//me": "teo/" is not part of its value (a value ends at a blank)'),
    Case("file name with a blank", "setup", ctl(r"^\$meteo//precipitation\.dat", "./me teo/precipitation.dat"),
         code=49, text='error opening ./me, named by the line "./me teo/precipitation.dat" of [precipitation]'),

    # values with no meaning in the sections of the set-up and the meteorological inputs, and the heads of
    # their station files
    Case("transition distance of -500 m", "setup", ctl(r"^500(\s+transition distance)", r"-500\1"), code=17,
         text=["section [region_transition_distance], line 122 of example.ctl: ",
               "transition distance = -500 m is outside its range [0, inf) m"]),
    Case("latitude of 95", "setup", ctl(r"^47\.5(\s+latitude)", r"95\1"), code=17,
         text=["section [coordinates], line 31 of example.ctl: ",
               "geographic latitude = 95 degrees is outside its range [-90, 90] degrees"]),
    Case("precipitation correction's rain constant -1.03", "setup", ctl(r"^1\.03(\s+rain constant)", r"-1.03\1"),
         code=17, text=["section [precipitation_correction], line 739 of example.ctl: ",
                        "rain constant = -1.03 is outside its range [0, inf)"]),
    Case("station altitude nan", "setup",
         lines("meteo/temperature.dat", lambda l: [l[0], l[1].replace("424.8", "nan")] + l[2:]), code=49,
         text="station file ./meteo/temperature.dat, line 2, station 1: altitude = nan is not a finite number"),
    # no station reaches a cell: the missing value would be a precipitation of -9999 mm
    Case("stations' x and y swapped", "run", lines("meteo/precipitation.dat", lambda l: l[:2] + [l[3], l[2]] + l[4:]),
         code=55, text=["[precipitation] has no value at 1.1.2020 0:0 for the cell at row ",
                        "beyond the maximum distance of 30000 m"],
         warn="[precipitation] station 1 of ./meteo/precipitation.dat at x = 5303850, y = 609650 lies outside the "
              "grid's extent widened by the maximum distance of 30000 m"),
    # a weight whose every station's weight underflows at 3845 m: a station in reach gives the cell its value
    Case("precipitation weight of inverse distances 1000", "warn",
         ctl(r"^2(\s+weight of inverse distances)", r"1000\1")),
    # a statistics code whose lines hold no step would write a table of head lines only, wherever it is read
    *[Case("statistics code %s" % what, "setup", damage, code=17, program=program,
           # the range as the declaration writes it: any number, or the int's
           text=["section %s, line %d of %s: %s = %d is outside its range " % (section, line, control, item, code),
                 "but a multiple of 1000 above 1000: its lines would hold no step, so its table no line; write %d for "
                 "a line every step, or 1000 or less for no table" % (code + 1)])
      for what, damage, program, section, line, control, item, code in (
          ("2000 of the routed discharge", ctl(r"^qrouted\.zon 2001", "qrouted.zon 2000"), "vzo",
           "[routing_model]", 670, CTL, "statistics code of the routed-discharge table", 2000),
          ("3000 of a standard grid", ctl(r"statfile = elevation\.zon statcode = 2024",
                                          "statfile = elevation.zon statcode = 3000"), "vzo",
           "[standard_grids]", 77, CTL, "statcode", 3000),
          ("2000 of TOPMODEL's QD", ctl(r"^qd\.zon 2001", "qd.zon 2000", control=TOPMODEL_CTL), "vco",
           "[soil_model]", 413, TOPMODEL_CTL, "QD statistic code", 2000))],

    # values with a meaning, taken: a basin south of the equator, the codes of nothing written and of no
    # evapotranspiration, thermal values not given, a method read and not used, a start at hour 24
    Case("southern basin: RMFMIN above RMFMAX", "warn",
         [ctl(r"^1\.5(\s+RMFMIN)", r"3.5\1"), ctl(r"^3\.5(\s+RMFMAX)", r"1.5\1")]),
    Case("southern basin: glacier radiation factors' minima above their maxima", "warn",
         [ctl(r"^0\.004(\s+Aice_min)", r"0.012\1"), ctl(r"^0\.012(\s+Aice_max)", r"0.004\1"),
          ctl(r"^0\.002(\s+Asnow_min)", r"0.008\1"), ctl(r"^0\.008(\s+Asnow_max)", r"0.002\1")]),
    Case("glacier recession constants all 0", "warn",
         [ctl(r"^40(\s+kice_els)", r"0\1"), ctl(r"^150(\s+kfirn_els)", r"0\1"), ctl(r"^20(\s+ksnow_els)", r"0\1")]),
    Case("negative write code", "warn", ctl(r"^13(\s+Writegrid ETP for potential transpiration)", r"-1\1"),
         warn=["write code -1 of grid pot_transpiration",
               "a negative code: nothing is written and no statistic grids are kept"]),
    Case("write code of six digits", "warn", ctl(r"^13(\s+Writegrid ETP for potential transpiration)", r"120013\1"),
         warn="write code 120013 of grid pot_transpiration"),
    Case("soil thermal values below 0 other than -1", "warn",
         ctl(r"MacroDepth = 0\.4; \}", "MacroDepth = 0.4; DryDensity = -5; DryHeatCapacity = -100; "
                                       "KMinFrozenSoil = -9999; }")),
    Case("snow type's thermal values below 0 other than -1", "warn",
         ctl(r"DryDensity = 150 250 350; \}", "DryDensity = 150 250 350; DryThermalConduct = -2; "
                                             "KMinFrozenSoil = -9999; }")),
    Case("evapotranspiration method 0", "warn", ctl(r"^1(\s+Methode fuer evapotranspiration)", r"0\1"),
         warn="section [evapotranspiration], line 154 of example.ctl: method = 0: no evapotranspiration is computed; "
              "an irrigation type of method 4 then never starts"),
    Case("evapotranspiration method 5", "setup", ctl(r"^1(\s+Methode fuer evapotranspiration)", r"5\1"), code=17,
         text="section [evapotranspiration], line 154 of example.ctl: method = 5 is outside its range 0 (off), "
              "1 (Penman-Monteith), 2 (Hamon), 3 (Wendling) or 4 (Haude)"),
    Case("layered-snow method 3", "warn", ctl(r"^0(\s+method of layered snow model)", r"3\1")),
    Case("layered-snow method -1", "warn", ctl(r"^0(\s+method of layered snow model)", r"-1\1")),
    # hour 24 of 31 December is the first row of the data, 0 h of 1 January
    Case("start at hour 24 of the day before the data", "warn",
         [ctl(r"^starthour = 0$", "starthour = 24"), ctl(r"^startday = 1$", "startday = 31"),
          ctl(r"^startmonth = 1$", "startmonth = 12"), ctl(r"^startyear = 2020$", "startyear = 2019")]),
    # the monthly land-use maps begin on the first of a month: without them the run may begin on the 2nd
    Case("start at hour 24 of the first day", "warn",
         [ctl(r"^starthour = 0$", "starthour = 24"), ctl(r" periodicity = 1 M 1", "")], days=2),

    # values written in another unit: the lower-boundary temperature of the soil's heat transfer at every
    # cell, the clear-sky transmissivity of the season, depths in mm, a reservoir that starts above its top
    Case("lapse rate of the lower boundary per 100 m", "setup",
         ctl(r"^-0\.007(\s+dTModLapseRate)", r"-0.65\1"), code=17,
         text="section [heat_transfer], row 2, column 26: dTModLowBoundBase = 12 degC + dTModLapseRate = -0.65 K/m x "
              "elevation 1079.37 m: lower-boundary temperature = -689.5905 degC is outside its range [-273.15, inf) "
              "degC: it must not be below -273.15; 7106 cells of the basin",
         warn="section [heat_transfer], line 432 of example.ctl: dTModLapseRate = -0.65 K/m is outside the range a "
              "basin holds, [-0.05, 0.05] K/m: is its unit right?"),
    Case("lapse rate of the lower boundary per km", "setup", ctl(r"^-0\.007(\s+dTModLapseRate)", r"-6.5\1"),
         code=17, text="lower-boundary temperature = -7003.905 degC is outside its range [-273.15, inf) degC"),
    Case("lapse rate of the lower boundary of -0.06 K/m", "warn", ctl(r"^-0\.007(\s+dTModLapseRate)", r"-0.06\1"),
         warn="dTModLapseRate = -0.06 K/m is outside the range a basin holds, [-0.05, 0.05] K/m: is its unit right?"),
    Case("lower-boundary base of 12 degC written in K", "warn",
         ctl(r"^12\.0(\s+dTModLowBoundBase)", r"285\1"),
         warn="section [heat_transfer], row 2, column 26: dTModLowBoundBase = 285 degC + dTModLapseRate = -0.007 K/m "
              "x elevation 1079.37 m: lower-boundary temperature = 277.44441 degC is outside the range a basin holds, "
              "[-30, 40] degC: is its unit right?; 7116 cells of the basin"),
    Case("lower-boundary base of 1e6 degC", "warn", ctl(r"^12\.0(\s+dTModLowBoundBase)", r"1e6\1"),
         warn="lower-boundary temperature = 999992.4444 degC is outside the range a basin holds"),
    Case("lower-boundary base below absolute zero", "setup", ctl(r"^12\.0(\s+dTModLowBoundBase)", r"-300\1"),
         code=17, text="lower-boundary temperature = -307.55559 degC is outside its range [-273.15, inf) degC"),
    Case("clear-sky transmissivity negative in January", "setup",
         ctl(r"^0\.7 0\.05(\s+clear-sky transmissivity)", r"0.3 -0.5\1"), code=17,
         text="section [evapotranspiration], line 179 of example.ctl: transmissivity mean = 0.3 - |transmissivity "
              "amplitude| = 0.5 gives -0.2 in one season, a negative transmissivity"),
    Case("clear-sky transmissivity negative in July", "setup",
         ctl(r"^0\.7 0\.05(\s+clear-sky transmissivity)", r"0.1 0.2\1"), code=17,
         text="transmissivity mean = 0.1 - |transmissivity amplitude| = 0.2 gives -0.1 in one season"),
    Case("clear-sky transmissivity above 1", "warn",
         ctl(r"^0\.7 0\.05(\s+clear-sky transmissivity)", r"0.9 0.2\1"),
         warn="section [evapotranspiration], line 179 of example.ctl: transmissivity mean = 0.9 + |transmissivity "
              "amplitude| = 0.2 gives 1.1 in one season, above 1"),
    # the ridge's sand only: 100 m layers of the valley's soils leave the lakes' balance open, a fault of its own
    Case("soil layers of 100 mm", "warn", ctl(r"Par_n = 2\.68; thickness = 0\.1;", "Par_n = 2.68; thickness = 100;"),
         warn="thickness = 100 m is outside the range a basin holds, [0, 5] m: is its unit right?"),
    Case("soil layers of 10 cm", "warn", ctl(r"thickness = 0\.1;", "thickness = 10;", count=0),
         warn="thickness = 10 m is outside the range a basin holds, [0, 5] m: is its unit right?"),
    Case("root depths in mm", "warn", ctl(r"RootDepth = \.2 \.3 \.3 \.2;", "RootDepth = 200 300 300 200;"),
         warn="RootDepth = 200 m is outside the range a basin holds, [0, 10] m: is its unit right? (the first of 4 "
              "such values of RootDepth)"),
    Case("routing only: reservoir above its top", "warn",
         ctl(r"^(SP 2 .*)V0 = 30000", r"\1V0 = 100000"),
         warn=['reservoir 2 starts above its top without its lake: "V0 =" 100000 m3, top 68000 m3 (the largest '
               'volume of [abstraction_rule_reservoir_2]); the first step releases the 32000 m3 above the top',
               "lakes are off in routing-only mode"],
         **ROUTING),
    Case("routing only: reservoir at ten times its top", "warn", ctl(r"^(SP 2 .*)V0 = 30000", r"\1V0 = 680000"),
         warn=['reservoir 2 starts above its top without its lake: "V0 =" 680000 m3, top 68000 m3',
               "lakes are off in routing-only mode"],
         **ROUTING),
    Case("routing only: reservoir 14 700 times its top", "setup", ctl(r"^(SP 2 .*)V0 = 30000", r"\1V0 = 1e9"),
         code=35, text='for reservoir 2: "V0 =" 1000000000 m3 lies more than 10 times above 68000 m3, its top (the '
                       'largest volume of [abstraction_rule_reservoir_2])',
         **ROUTING),
    Case("routing only: reservoir just above ten times its top", "setup",
         ctl(r"^(SP 2 .*)V0 = 30000", r"\1V0 = 680001"), code=35,
         text='"V0 =" 680001 m3 lies more than 10 times above 68000 m3', **ROUTING),

    # the state file's date line: damaged it is refused; a state of another hour is taken with its WARNING
    Case("state file: a date line of month 13", "setup", restarted(stored(r"date of the last step", "13")), days=2,
         code=71, text=["error in state file ./grids/storage.ftz_0, date line, line ",
                        "month of the last step = 13 is outside its range [1, 12]"]),
    Case("state file: a state 6 hours older than the run's start", "warn",
         restarted(lambda text: re.sub(r"^2020 1 2 7 0 60 \(date", "2020 1 2 1 0 60 (date", text, flags=re.M)),
         days=2, warn="holds the state after the step of 2.1.2020 01:00, but this run starts at 2.1.2020 08:00, not "
                      "at the step after it, 2.1.2020 02:00: the 6 hours from 2.1.2020 02:00 are run by neither"),
    # a year of the model time beyond 99 999 is read back as it is written
    Case("state file: a state of the year 100000", "warn",
         restarted(lambda text: re.sub(r"^2020 1 2 7 0 60 \(date", "100000 1 2 7 0 60 (date", text, flags=re.M)),
         days=2, warn="holds the state after the step of 2.1.100000 07:00, but this run starts at 2.1.2020 08:00"),
    # a line no block reads where the date line should stand: the file is read as one without it
    Case("state file: the date line without its label", "warn",
         restarted(lambda text: re.sub(r"^(2020 1 2 7 0 60) \(date of the last step[^\n]*", r"\1", text, flags=re.M)),
         days=2, warn=['ends with text where its date line stands, line ', ', "2020 1 2 7 0 60", which is no date line',
                       "the file is read as one without a date line"]),
    Case("state file: the date line at the top", "warn",
         restarted(lambda text: text[text.rstrip("\n").rindex("\n") + 1:] + text[:text.rstrip("\n").rindex("\n") + 1]),
         days=2, warn='holds a date line at line 1, "2020 1 2 7 0 60 (date of the last step'),

    # the state file's land-use line (the day whose land-use parameters the first run held): damaged it is
    # refused as the date line is
    Case("state file: a land-use line of month 13", "setup",
         restarted(lambda text: re.sub(r"^(2020 1 2 7 0 60 \(date)", "2020 13 1 (land use: the day whose parameters "
                                       "the run holds: year, month, day)\n\\1", text, flags=re.M)),
         days=2, code=71, text=["error in state file ./grids/storage.ftz_0, land-use line, line ",
                                "month of the land-use parameters = 13 is outside its range [1, 12]"]),

    # the lines of the water a reach owes end the routing block: one without its label, or outside its place, is
    # read by no one, and its water would be given a second time; no bound holds its amount (the end tells it)
    Case("state file: a line of the water a reach owes without its label", "setup",
         restarted(owed_line("3 0.0017088571780682765")), days=2, code=71,
         text=["error in the block [routing_model] of the storage content file ./grids/storage.ftz_0, line ",
               ': "3 0.0017088571780682765" stands where the lines of the water the reaches owe and of the water on '
               "its way to internal inflows stand, after the descriptions' blocks, without their labels \"(water owed "
               "by reach g, mm per step)\" and \"(water on its way to inflow c, m3/s ...)\""],
         short=True),
    Case("state file: a line of the water a reach owes just before the date line", "setup",
         restarted(before_date_line("3 0.0017088571780682765" + OWED_LABEL)), days=2, code=71,
         text=["error in the block [routing_model] of the storage content file ./grids/storage.ftz_0, line ",
               '"3 0.0017088571780682765%s" is a line of the water a reach owes outside the block\'s lines of them, '
               "where no reader takes it: they stand at the end of the block [routing_model], after its descriptions' "
               "blocks (line " % OWED_LABEL]),
    Case("state file: 1e30 mm owed by a reach", "warn", restarted(owed_line("3 1e30" + OWED_LABEL)), days=2,
         info="the reaches still owe "),
    # the water on its way to an inflow stands there too; the example feeds its internal inflow in the step
    Case("state file: water on its way to an inflow fed in its step", "setup",
         restarted(owed_line("2 1.5 0 0 0 (water on its way to inflow 2, m3/s, then the concentrations of tracers 1 "
                             "to 3)")), days=2, code=71,
         text=["error in the block [routing_model] of the storage content file ./grids/storage.ftz_0, line ",
               ": water is on its way to inflow 2, but inflow 2 of this run is no internal inflow fed from a "
               "description listed after its own (such inflows: none): no inflow would take it"]),
    # the lines after the blocks are the irrigation part and the land-use line: a line there without its label
    # is refused, as is a land-use line of a day the state's run cannot hold (July's parameters until midnight)
    Case("state file: the land-use line without its label", "setup", restarted(before_date_line("2020 1 1")), days=2,
         code=71, text=["error in state file ./grids/storage.ftz_0, line ",
                        ': "2020 1 1" stands after the blocks, before the date line (line ',
                        "its three numbers read as the land-use line without its label"], short=True),
    Case("state file: a land-use line of July", "setup",
         restarted(before_date_line("2020 7 1 (land use: the day whose parameters the run holds: year, month, day)")),
         days=2, code=71,
         text=["error in state file ./grids/storage.ftz_0, land-use line, line ",
               "a run that ended with the step of 2.1.2020 07:00, of 60-minute steps ending 60 minutes after their "
               "time stamps (min_to_int_end), holds at its end the land-use parameters of a day from 1.1.2020 to "
               "2.1.2020, not those of 1.7.2020"]),
    Case("state file: process 1's land-use line without its label (3 processes)", "setup",
         restarted(before_date_line("2020 1 1"), processes=3, process=1), days=2, code=71, program="mpi",
         processes=3, text=['process 1: error in state file ./grids/storage.ftz_1, line ',
                            '"2020 1 1" stands after the blocks, before the date line']),
    Case("state file: a line of the water a reach owes without its label (3 processes)", "setup",
         restarted(owed_line("3 0.0017088571780682765"), processes=3, process=None), days=2, code=71,
         program="mpi", processes=3,
         text='"3 0.0017088571780682765" stands where the lines of the water the reaches owe and of the water on its '
              'way to internal inflows stand'),

    # the state file's irrigation part (the irrigated split of the exact-restart test): a row its count or its
    # lost first line would leave unread is refused, a state without the part is told; under mpirun each
    # process's file is judged so, one process's failure told once
    Case("state file: the irrigation part's first line without its label", "setup",
         restarted(without_irrigation_label, irrigated=True), days=2, code=71, text=irrigation_part_unlabelled(0),
         short=True),
    Case("state file: an irrigation part's count of cells below its cells", "setup",
         restarted(state_line("(irrigation: cells whose amount goes on", lambda w: [str(int(w[0]) - 2)]),
                   irrigated=True),
         days=2, code=71, text=["error in state file ./grids/storage.ftz_0, irrigation part, line ",
                                "reads as a cell of the part after the cells its count names (line "]),
    Case("state file: no irrigation part while irrigation is on", "warn",
         restarted(without_irrigation_part, irrigated=True),
         days=2, warn="the state file ./grids/storage.ftz_0 holds no irrigation part (a state of a run without "
                      "irrigation, or one written before the part was), while this run irrigates: the rivers' and "
                      "reservoirs' limits of the first step start from 0"),
    Case("state file: process 1's irrigation part's first line without its label (3 processes)", "setup",
         restarted(without_irrigation_label, irrigated=True, processes=3, process=1), days=2, code=71, program="mpi",
         processes=3, text=["process 1: " + irrigation_part_unlabelled(1)[0]] + irrigation_part_unlabelled(1)[1:]),
    Case("state file: every process's irrigation part's first line without its label (3 processes)", "setup",
         restarted(without_irrigation_label, irrigated=True, processes=3, process=None), days=2, code=71,
         program="mpi", processes=3, text=irrigation_part_unlabelled(0)),
    Case("state file: process 2's without the irrigation part (3 processes)", "warn",
         restarted(without_irrigation_part, irrigated=True, processes=3, process=2),
         days=2, program="mpi", processes=3,
         warn="the state file ./grids/storage.ftz_2 of process 2 holds no irrigation part (a state of a run without "
              "irrigation, or one written before the part was), while this run irrigates: the amounts that "
              "irrigation methods 3 and 4 carried start from 0 on the cells of that process"),

    # an irrigation type no cell has runs with its WARNING; a cap of the water from groundwater below 0 is refused
    Case("irrigation type no cell has", "warn",
         irrigated("1 maize 1 1 20 3.45\n1\n6 1 24\n2 rice 1 1 20 3.45\n1\n6 1 24", types=2),
         warn='the irrigation type 2 (rice) of [irrigation_table] irrigates no cell: no cell of the basin holds its code '
              'in the grid "irrigation_codes" (irr.asc)'),
    Case("irrigation's Max_Pumping grid below 0", "setup",
         irrigated("1 maize 1 1 20 3.45\n1\n1 1 24",
                   grids=[g.replace("defaultValue = 10 ", "defaultValue = -1 ") for g in IRRIGATION_GRIDS]),
         code=17, text='error in control file, section [irrigation], grid "Max_Pumping" (Max_Pumping.asc) at row 2, '
                       'column 26: Max_Pumping = -1 mm per step is outside its range [0, inf) mm per step'),

    # station files: a decimal comma, a humidity a little high, the scaling factor of each input, altitudes
    # not given or far from the basin, and an input no sub-model reads with cells of no value
    Case("temperature with decimal commas", "run",
         lines("meteo/temperature.dat", lambda l: [r.replace(".", ",") if r.startswith("2020\t01\t01\t03\t")
                                                   else r for r in l]),
         code=49, text='error in station file ./meteo/temperature.dat, line 9, column 5: value of station 1: '
                       '"-4,34" is not a number: the file needs a decimal point (-4.34)'),
    Case("humidity with a decimal comma in the start row", "setup",
         lines("meteo/humidity.dat", lambda l: l[:5] + [l[5].replace("81.9", "81,9")] + l[6:]), code=49,
         text='error in station file ./meteo/humidity.dat, line 6, column 7: value of station 3: "81,9" is not a '
              'number: the file needs a decimal point (81.9)'),
    Case("temperature NA stays a missing value", "warn",
         lines("meteo/temperature.dat", lambda l: [r.replace("-4.34", "NA") for r in l]),
         warn='unreadable value "NA" in ./meteo/temperature.dat, line 9, column 5: stored as missing value -9999'),
    Case("humidity with the scaling factor 0.015", "warn", ctl(r"^0\.01(\s+scaling factor \(percent)", r"0.015\1"),
         warn="[air_humidity] station 1 of ./meteo/humidity.dat at 1.1.2020 0:0 holds 80.8, 1.212 after the "
              "scaling factor 0.015: above 1.05"),
    Case("precipitation scaling factor -1", "setup", ctl(r"^1(\s+scaling factor\nprecipitation\.zon)", r"-1\1"),
         code=17, text=["section [precipitation], line ",
                        "scaling factor of precipitation = -1 is outside its range [0, inf): it must not be below 0"]),
    Case("wind scaling factor -1", "setup", ctl(r"^1(\s+scaling factor\nwind_speed\.zon)", r"-1\1"), code=17,
         text="scaling factor of wind_speed = -1 is outside its range [0, inf)"),
    Case("precipitation scaling factor 0", "warn", ctl(r"^1(\s+scaling factor\nprecipitation\.zon)", r"0\1")),
    Case("temperature station altitude -9999 with the elevation regression", "setup",
         lines("meteo/temperature.dat", lambda l: [l[0], l[1].replace("424.8", "-9999")] + l[2:]), code=49,
         text="station file ./meteo/temperature.dat, line 2, station 1: altitude = -9999 m is outside its range "
              "[-500, inf) m: it must not be below -500"),
    Case("precipitation station altitudes -9999 with inverse distances", "warn",
         lines("meteo/precipitation.dat", lambda l: [l[0], l[1].replace("424.8", "-9999").replace("892.2", "-9999")]
               + l[2:]),
         warn="station file ./meteo/precipitation.dat, line 2, station 1: altitude (methods 1 to 9) = -9999 m is "
              "outside the range a basin holds, [-500, inf) m: is its unit right? (the first of 2 such values"),
    Case("temperature station altitudes 3000 m too high", "warn",
         lines("meteo/temperature.dat", lambda l: [l[0], "\t".join(
             f if i < 4 else "%.1f" % (float(f) + 3000) for i, f in enumerate(l[1].split("\t")))] + l[2:]),
         warn=["[temperature] station %d of ./meteo/temperature.dat at the altitude %s m lies " % (k + 1, a)
               for k, a in enumerate(["3424.8", "3671.4", "3768.7", "3892.2"])]
              + ["m above the highest cell of the grid ("]),
    Case("radar grids with cells of no value that no sub-model reads", "warn",
         [edit("meteo/radar.dat", r"\.\./meteo/radar/day\d\.gif", "../grids/lake_codes.asc", count=0),
          ctl(r"(\[radar_precipitation\][^\[]*?)^0(\s+lower limit\n)0(\s+value below)", r"\1-10000\2-10000\3")],
         warn="[radar_precipitation] had no value for "),
    # station heads written in another number format (read as their first digits: a station 1.424 m high,
    # one 609 km away), and air temperatures no air has (a lapse rate per 100 m read as per m, a station
    # file in kelvin)
    Case("temperature station altitude with a thousands point and a decimal comma", "setup",
         lines("meteo/temperature.dat", lambda l: [l[0], l[1].replace("424.8", "1.424,8")] + l[2:]), code=49,
         text='error in station file ./meteo/temperature.dat, line 2, station 1: altitude "1.424,8" is not a number: '
              'the file needs a decimal point, without thousands separators or a unit (1424.8)'),
    Case("temperature station x with a thousands point", "setup",
         lines("meteo/temperature.dat", lambda l: l[:2] + [l[2].replace("609650.0", "609.650,0")] + l[3:]), code=49,
         text='error in station file ./meteo/temperature.dat, line 3, station 1: x "609.650,0" is not a number: the '
              'file needs a decimal point, without thousands separators or a unit (609650.0)'),
    Case("precipitation station y with a unit", "setup",
         lines("meteo/precipitation.dat", lambda l: l[:3] + [l[3].replace("5306950.0", "5306950.0m")] + l[4:]),
         code=49, text='line 4, station 3: y "5306950.0m" is not a number'),
    Case("temperature station altitude no number with the elevation regression", "setup",
         lines("meteo/temperature.dat", lambda l: [l[0], l[1].replace("671.4", "NA")] + l[2:]), code=49,
         text='error in station file ./meteo/temperature.dat, line 2, station 2: altitude "NA" is no number, and '
              'interpolation method 10 of [temperature] computes with it'),
    Case("precipitation station altitude no number with inverse distances", "warn",
         lines("meteo/precipitation.dat", lambda l: [l[0], l[1].replace("671.4", "NA")] + l[2:]),
         warn='altitude of station 2 in ./meteo/precipitation.dat, line 2 is no number ("NA"): 0 is used'),
    Case("temperature lapse rate per 100 m", "run",
         ctl(r"^10(\s+method: elevation regression)(.*\n.*\n)300 2000 200 0 50", r"12\1\2-0.65"), code=55,
         warn="section [temperature], line 772 of example.ctl: lapse rate of a temperature = -0.65 K/m is outside the "
              "range a basin holds, [-0.05, 0.05] K/m: is its unit right?",
         text=["[temperature] at 1.1.2020 0:0: the air temperature of the cell at row ",
               "below absolute zero (-273.15 °C), from interpolation method 12 with the lapse rate -0.65 K/m and the "
               "scaling factor 1 of [temperature]"]),
    Case("temperature lapse rate above the upper inversion per 100 m", "run",
         ctl(r"^300 2000 200 0 50", "300 2000 200 0 50 -0.65"), code=55,
         warn="lapse rate above of a temperature = -0.65 K/m is outside the range a basin holds",
         text="(the section's -0.65 K/m above the upper inversion) and the scaling factor 1 of [temperature]"),
    Case("global radiation with a gradient of 0.1 per m", "warn",
         ctl(r"^1(\s+method\n\$meteo//radiation\.dat\n)none", r"12\g<1>0.1 -9999 -9999 P-type")),
    # two hours only: the lakes' evaporation at 270 °C drops the water level of lake 1 through a step of
    # its area table, where its balance does not close
    Case("temperature station file in kelvin", "warn",
         lines("meteo/temperature.dat", values_plus(273.15, count=2)),
         warn=["[temperature] station 1 of ./meteo/temperature.dat, line 6 (1.1.2020 0:0) holds 270.56, 270.56 °C "
               "after the scaling factor 1: outside [-90, 60] °C, the air temperatures of the earth: is it in kelvin or "
               "in °F (270.56 K would be -2.59 °C)?",
               "[temperature] at 1.1.2020 0:0: the air temperature of the cell at row ",
               "°C, outside [-90, 60] °C, the air temperatures of the earth, from interpolation method 10 with the "
               "lapse rates "]),

    # station heads whose lines hold unlike counts (a number split by a blank, an altitude left out or left
    # empty): named by the line that differs and both counts, before a value of a station that is none is
    # read; thousands apostrophes name the number meant, a number in doubt none; a station value in °F
    Case("temperature station altitude split by a blank", "setup",
         in_line("meteo/temperature.dat", 1, "892.2", "1 424,8"), code=49,
         text="line 2 of ./meteo/temperature.dat holds 5 altitudes, but lines 3 and 4 hold the x and y of 4 "
              "stations: one altitude per station, a number without blanks in it"),
    Case("precipitation station altitude left out", "setup",
         in_line("meteo/precipitation.dat", 1, "\t671.4", ""), code=49,
         text="line 2 of ./meteo/precipitation.dat holds 3 altitudes, but lines 3 and 4 hold the x and y of 4 "
              "stations: one altitude per station"),
    Case("temperature station altitude field empty", "setup",
         in_line("meteo/temperature.dat", 1, "424.8", ""), code=49,
         text="line 2 of ./meteo/temperature.dat holds 3 altitudes, but lines 3 and 4 hold the x and y of 4 "
              "stations: one altitude per station; the altitude field of station 1 is empty (two tabs in a row)"),
    Case("temperature station x split by a blank", "setup",
         in_line("meteo/temperature.dat", 2, "604550.0", "604 550.0"), code=49,
         text="line 3 of ./meteo/temperature.dat holds more x values than the 4 stations of line 2 (5)"),
    Case("temperature station altitude with thousands apostrophes", "setup",
         in_line("meteo/temperature.dat", 1, "892.2", "1'424.8"), code=49,
         text='error in station file ./meteo/temperature.dat, line 2, station 4: altitude "1\'424.8" is not a '
              'number: the file needs a decimal point, without thousands separators or a unit (1424.8)'),
    Case("temperature station altitude in doubt", "setup",
         in_line("meteo/temperature.dat", 1, "892.2", "1,424"), code=49,
         text='line 2, station 4: altitude "1,424" is not a number: the file needs a decimal point, without '
              'thousands separators or a unit'),
    Case("temperature station value in °F", "warn",
         lines("meteo/temperature.dat", value_on("2020 1 1 0", "66.9")),
         warn="[temperature] station 1 of ./meteo/temperature.dat, line 6 (1.1.2020 0:0) holds 66.9, 66.9 °C after "
              "the scaling factor 1: outside [-90, 60] °C, the air temperatures of the earth: is it in kelvin or in "
              "°F (66.9 °F would be 19.39 °C)?"),

    # counts that size memory: above their bound refused before anything is allocated, at it (under an
    # address-space limit that leaves less than the count asks for) ended by the failed allocation naming
    # the count; messages that named the wrong thing, and numbers no reader of their kind holds
    Case("routing sub-intervals of 1e9", "setup", ctl(r"^1 2000 30 4", "1 2000 30 1000000000"), code=17, memory=4,
         text="section [routing_model], line 669 of example.ctl: sub-intervals of a step = 1000000000 is outside its "
              "range [1, 6200000]"),
    # what the run multiplies a count with (channels, tracers, cells, stacks) is counted before anything is
    # allocated: refused at once under a 4 GB limit, naming the count
    Case("routing sub-intervals at their bound", "setup", ctl(r"^1 2000 30 4", "1 2000 30 6200000"), code=1, memory=4,
         text=["memory allocation error of the routing: the sub-interval arrays of 5 channels and 6 flow indexes, "
               "for the water and 3 tracers would take 10.3 GB",
               "more than the process may use, 4.29 GB (the smaller of the machine's memory, ",
               "the address-space limit, 4.29 GB): asked for by [routing_model] sub-intervals of a step = 6200000"]),
    Case("routing intervals at their former bound", "setup", ctl(r"^1 2000 30 4", "1 2000 2147483645 4"), code=17,
         memory=4, text="intervals of a water-level/discharge table = 2147483645 is outside its range [1, 10000000]"),
    Case("routing intervals at their bound", "setup", ctl(r"^1 2000 30 4", "1 2000 10000000 4"), code=1, memory=4,
         text=["memory allocation error of the routing: the water-level/discharge tables of 5 channels would take 5 GB",
               "the address-space limit, 4.29 GB): asked for by [routing_model] intervals of a water-level/discharge "
               "table = 10000000"]),
    Case("radiation sub-intervals of 1e9", "setup", ctl(r"^4(\s+number of splittings)", r"1000000000\1"), code=17,
         memory=4, text="section [radiation_correction], line 146 of example.ctl: sub-intervals of a step = 1000000000 "
                        "is outside its range [1, 15000000]"),
    Case("firn levels above their bound", "setup", ctl(r"^3 1300 0.5", "3000000000 1300 0.5"), code=80, memory=4,
         text="firn_levels = 3000000000 is outside its range [0, 120000000]"),
    # a stack beyond what the process may use fails before its first row is taken
    Case("firn levels at their bound", "setup", ctl(r"^3 1300 0.5", "120000000 1300 0.5"), code=1, memory=4,
         text="memory allocation error (3) in 3_d_matrix(): asked for by [ice_firn] firn_levels = 120000000"),
    Case("glacier elevation bands above their bound", "setup", ctl(r"^28.5 1.36 3 1", "28.5 1.36 7800001 1"),
         code=80, memory=4, text="numElevBands = 7800001 is outside its range [1, 7800000]"),
    # the yearly evaluation counts band 0's 1 + extraWeightFactorBand0 distributions in an int
    Case("glacier band 0 weight beyond the evaluation's int", "setup", ctl(r"^28.5 1.36 3 1", "28.5 1.36 3 3000000000"),
         code=80, short=True, text="section [ice_firn], line 286 of example.ctl: extraWeightFactorBand0 = 3000000000 "
                                   "is outside its range [0, 2147483646]"),
    # a whole number with an exponent is the number it writes: 1e6 is 1000000, read and run
    *[Case("glacier %s written with an exponent" % item, "warn", ctl(r"^28.5 1.36 3 1", "28.5 1.36 " + line))
      for item, line in (("numElevBands", "1e6 1"), ("extraWeightFactorBand0", "3 1e6"))],
    # a whole number is read however it is written, in every reader of the tables and sections; anything
    # else is refused with one message naming section, line, item and how a whole number is written
    Case("soil layers 10.0, point-output file count 2.0 and irrigation date 1 2.0", "warn",
         [ctl(r"layers = 10;", "layers = 10.0;", count=0), ctl(r"^numfiles = 2;", "numfiles = 2.0;"),
          *irrigated("1 maize 1 2 20 3.45\n1\n1 2.0 24")]),
    Case("soil layers with a fraction", "setup", ctl(r"layers = 10;", "layers = 10.5;", count=0), code=29,
         text='section [soil_table], line 588 of example.ctl, soil 11, horizon 1: layers: "10.5" is not read: it is '
              "not a whole number; a whole number is written in decimal digits as a word of its own, such as 10, +10, "
              "10.0 or 1e1", short=True),
    Case("point-output file count in hexadecimal", "setup", ctl(r"^numfiles = 2;", "numfiles = 0x2;"), code=17,
         text='section [special_output], line 855 of example.ctl: numfiles: "0x2" is not read: it is written in '
              "hexadecimal"),
    Case("irrigation date with a fraction", "setup", irrigated("1 maize 1 2 20 3.45\n1\n1 2.5 24"), code=29,
         text='section [irrigation_table], line 635 of example.ctl, irrigation type 1, date 1: day: "2.5" is not read: '
              "it is not a whole number"),
    # the evaluation (2 January) lies beyond the day: the weight's cost is warned at the set-up, the day runs
    *[Case("glacier band 0 weight %s with 100 bands%s" % (weight, " (3 processes)" if program == "mpi" else ""),
           "warn", ctl(r"^28.5 1.36 3 1", "28.5 1.36 100 %d" % weight), program=program, processes=processes,
           warn="section [ice_firn], line 286 of example.ctl: extraWeightFactorBand0 = %d with numElevBands = 100 "
                "distributes band 0 of a glacier 100 x (1 + %d) = %d times in each cycle of the yearly evaluation, "
                "more than the 7800000 times the largest band count costs without the weight" % (weight, weight,
                                                                                               100 * (1 + weight)))
      for weight, program, processes in ((1000000, "vzo", 1), (100000000, "vzo", 1), (1000000000, "vzo", 1),
                                         (100000000, "mpi", 3))],
    # the bands of every glacier: the example's three at the bound take 2.4 GB
    Case("glacier elevation bands at their bound", "warn", ctl(r"^28.5 1.36 3 1", "28.5 1.36 7800000 1"), memory=4),
    Case("glacier elevation bands beyond the limit", "setup", ctl(r"^28.5 1.36 3 1", "28.5 1.36 7800000 1"), code=81,
         memory=2, text=["memory allocation error in snow_model: the elevation bands of 3 glaciers would take 2.43 GB",
                         "more than the process may use, 2.15 GB (the smaller of the machine's memory, ",
                         "the address-space limit, 2.15 GB): asked for by [ice_firn] numElevBands = 7800000"]),
    Case("snow types above their bound", "setup", ctl(r"^1(\s+number of snow types)", r"240001\1"), code=17,
         memory=4, text="number of snow types = 240001 is outside its range [1, 240000]"),
    # the bound's entries fit the limit: the reading ends where the second entry should stand
    Case("snow types at their bound", "setup", ctl(r"^1(\s+number of snow types)", r"240000\1"), code=17, memory=1,
         text='section [LayeredSnowProperties], line 497 of example.ctl: "[unsatzon_tuning]" begins the next section, '
              "not snow type 2: the count 240000 names 240000 snow types, the section lists 1; make it 1"),
    Case("aquifer layers above their bound", "setup", ctl(r"^2(\s+number of layers)", r"970001\1"), code=17,
         memory=4, text="number of layers = 970001 is outside its range [1, 970000]"),
    Case("aquifer layers at their bound", "setup", ctl(r"^2(\s+number of layers)", r"970000\1"), code=17, memory=1,
         text="write code: \"./meteo/observed_discharge.dat\" is not read: it is not a number"),
    Case("scenario rows above their bound", "setup", ctl(r"^0(\s+no monthly scenarios)", "1\n1\n7800001"), code=17,
         memory=4, text="section [precipitation], line 769 of example.ctl: row count = 7800001 is outside its range "
                        "[0, 7800000]"),
    Case("scenario rows at their bound", "setup", ctl(r"^0(\s+no monthly scenarios)", "1\n1\n7800000"), code=81,
         memory=1, text="memory allocation error in precipitation (81): asked for by [precipitation] row count = "
                        "7800000"),
    Case("rule-table rows above their bound", "setup", ctl(r"^4 1 121 274", "25000001 1 121 274"), code=17, memory=4,
         text="section [abstraction_rule_reservoir_2], line 714 of example.ctl: number of table rows = 25000001 is "
              "outside its range [0, 25000000]"),
    Case("rule-table rows at their bound", "setup", ctl(r"^4 1 121 274", "25000000 1 121 274"), code=1, memory=1,
         text="memory allocation error of the rule table in control file, section [abstraction_rule_reservoir_2], "
              "line 714 of example.ctl (3 columns): asked for by [abstraction_rule_reservoir_2] number of table rows "
              "= 25000000"),
    Case("tracers at their bound", "warn", nine_tracers(), memory=4),
    Case("soil layers above their bound", "setup", ctl(r"layers = 10;", "layers = 10001;"), code=29, memory=4,
         text="section [soil_table], line 588 of example.ctl, soil 11, horizon 1: layers = 10001 is outside its range "
              "[1, 10000]"),
    # every soil's column of 10000 layers of 0.1 mm: nine stacks (heads, water, flows, heat, three tracers)
    Case("soil layers at their bound", "setup", soil_layers(10000, 0.0001), code=81, memory=4,
         text=["memory allocation error in unsatzon_model: the 9 soil stacks of 8080 cells with 10001 levels each "
               "would take 5.82 GB",
               "more than the process may use, 4.29 GB (the smaller of the machine's memory, ",
               "the address-space limit, 4.29 GB): asked for by [soil_table] soil 11 layers = 10000"]),
    # each sub-interval is a pass over the grid: far beyond one a minute a step runs for hours, told at the start
    Case("radiation sub-intervals above the warned range", "warn", ctl(r"^4(\s+number of splittings)", r"1441\1"),
         warn="section [radiation_correction], line 146 of example.ctl: sub-intervals of a step = 1441 is outside the "
              "range a basin holds, [1, 1440]: each sub-interval passes over every cell of the grid"),
    Case("timestep 0 with the key form of [model_time]", "setup", ctl(r"^timestep = 60", "timestep = 0"), code=17,
         text='section [model_time], line 37 of example.ctl: "startminute = 0" is a key = value line, but timestep = 0 '
              "of [output_interval] (or no timestep there) selects the positional form of [model_time]"),
    Case("n-factor given once for four fix days", "setup",
         ctl(r"AltDep = 0 0 0 0; \}", "AltDep = 0 0 0 0; n-factor = -9999.9; }"), code=29,
         text="section [landuse_table], line 600 of example.ctl, land use 1: n-factor holds 1 value, but land use 1 "
              "has 4 fix points: one value for each"),
    Case("C0 with twelve values", "setup",
         ctl(r"C0 = 2 10 1 0 0 0 0 0 0 dTmin = 300", "C0 = 2 10 1 0 0 0 0 0 0 0 0 0 dTmin = 300"), code=35,
         text="line 680 of example.ctl, reservoir 1: C0 holds 12 numbers, but takes nine, one for each place of a "
              "tracer (the run has 3 tracers)"),
    Case("snow-model step of 45 minutes in an hourly model", "setup",
         ctl(r"^60(\s+time step in minutes\n6\s+method for melt)", r"45\1"), code=63,
         text="is shorter than the parameter min_to_int_end with 60 minutes\nfrom the [output_interval] section"),
    Case("irrigation amount of 1e400", "setup", irrigated("1 maize 1 2 20 3.45\n1\n1 1 1e400"), code=29,
         text="irrigation type 1, date 1: amount: \"1e400\" is too large: the largest number taken is "
              "1.797693135e+308"),
    Case("soil ksat nan", "setup", ctl(r"ksat = 1.2e-5;", "ksat = nan;"), code=29,
         text="section [soil_table], line 588 of example.ctl, soil 11: ksat = nan is not a finite number"),
    Case("column descriptors above the largest int", "setup", ctl(r"^2(\s+column descriptors)", r"3000000000\1"),
         code=17, text="line 672 of example.ctl: number of column descriptors = 3000000000 is outside its range "
                       "[0, 2147483647]"),
    Case("timestep above the largest int", "setup", ctl(r"^timestep = 60", "timestep = 3000000000"), code=17,
         text="section [output_interval], line 16 of example.ctl: timestep = 3000000000 min is outside its range "
              "[0, 2147483647] min"),
    Case("maximum distance inf", "setup",
         ctl(r"^30000(\s+maximum distance in m\n0\s+anisotropy slope\n1\s+anisotropy ratio\n-1e9\s+lower limit\n0 )",
             r"inf\1"), code=17,
         text="section [precipitation], line 760 of example.ctl: maximum distance = inf is not a finite number: where "
              "a value is to have no bound, write a large number such as 1e30"),
    Case("upper limit inf", "setup", ctl(r"^1e9(\s+upper limit)", r"inf\1"), code=17,
         text="line 765 of example.ctl: upper limit = inf is not a finite number: where a value is to have no bound, "
              "write a large number such as 1e30"),
    Case("maximum distance nan", "setup", ctl(r"^30000(\s+maximum distance in m)", r"nan\1"), code=17,
         text="section [precipitation], line 760 of example.ctl: maximum distance = nan is not a finite number"),
    # a line behind the entries a count names is read by no one: it runs on, warned with its line and the
    # count that reads it
    Case("a 43rd standard grid under the count of 42", "warn",
         ctl(r"^(unserved_baseflow\.asc .*)$",
             r"\1\ntemperature_avg.asc TemperatureAVG fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3"),
         warn='section [standard_grids], line 117 of example.ctl: "temperature_avg.asc TemperatureAVG fillcode = 0 '
              'readcode = 0 defaultValue = 0 wr..." is not read: the count 42 names 42 grids; make it 43'),
    Case("a second irrigation type under the count of 1", "warn",
         irrigated("1 maize 3 2 20 3.45\n2 wheat 3 2 20 3.45"),
         warn='section [irrigation_table], line 634 of example.ctl: "2 wheat 3 2 20 3.45" is not read: the count 1 '
              "names 1 irrigation type; make it 2"),
    Case("a second point-output block under the count of 1", "warn", ctl(r"^numfiles = 2;", "numfiles = 1;"),
         warn='section [special_output], line 864 of example.ctl: "{" is not read: the count 1 names 1 output file; '
              "make it 2"),
    # a count larger than its list ends at the next section's header, naming the count and the list
    Case("[meteo_data_count] of 8 for 7 names", "setup", ctl(r"^(\[meteo_data_count\]\n)7", r"\g<1>8"), code=17,
         text='section [meteo_names], line 59 of example.ctl: "[zone_grid]" begins the next section, not input 8: '
              "the count 8 of [meteo_data_count] names 8 inputs, the section lists 7; make it 7"),
    Case("[standard_grids] of 43 for 42 grids", "setup", ctl(r"^(\[standard_grids\]\n)42", r"\g<1>43"), code=17,
         text='section [standard_grids], line 118 of example.ctl: "[variable_grids]" begins the next section, not grid '
              "43: the count 43 names 43 grids, the section lists 42; make it 42"),
    # the output list's codes beyond the basin's three subbasins are dropped by every statistic, told once
    Case("an output list of 2000 codes in a basin of 3", "warn",
         ctl(r"^(\[output_list\]\n)3\n1\n2\n3\n", r"\g<1>2000\n" + "".join("%d\n" % c for c in range(1, 2001))),
         warn="section [output_list], line 25 of example.ctl: the count 2000 names 2000 subbasins, the basin has 3: the "
              "statistics take the first 3 codes and drop the other 1997"),
    # a key line below the empty line that ends [output_interval]'s key lines: both named by their lines of the
    # control file, its comment and "$set" lines counted
    Case("a key line below the empty line of [output_interval]", "warn",
         ctl(r"^(DefaultOutputDirectory = \$out\n\n)", r"\1WriteAsciiGrids = 0\n"),
         warn='section [output_interval], line 23 of example.ctl: "WriteAsciiGrids = 0" is not read: the key lines of '
              "the section end at its empty line 22; remove that line"),

    # counts inside their bound that ran for ever: glacier bands beyond the glaciers' elevation range are warned
    # and the yearly evaluation (2 January 24 h, the last step of 2 days) costs what its bands cost; soil stacks
    # and routing tables the process cannot hold beside what it holds already are refused before any is taken,
    # the soils' step estimated on the way
    Case("glacier elevation bands: 2e6 for 2 days", "warn", ctl(r"^28.5 1.36 3 1", "28.5 1.36 2000000 1"), days=2,
         warn="control file, section [ice_firn], line 286 of example.ctl: numElevBands = 2000000 is more bands than "
              "the glaciers' elevation range can use: the widest glacier spans 79.34 m (1297.4 to 1376.74 m), 7933 cm"),
    *[Case("soil layers: %d under 4 GB" % layers, "setup", soil_layers(layers, 0.0001), code=81, memory=4,
           text=["memory allocation error in unsatzon_model: the 9 soil stacks of 8080 cells with %d levels each "
                 "would take %s GB, with the " % (layers + 1, size),
                 "the run holds already, more than the process may use, 4.29 GB (the smaller of the machine's "
                 "memory, ",
                 "the address-space limit, 4.29 GB): asked for by [soil_table] soil 11 layers = %d" % layers],
           warn=["a step of unsatzon_model may take about ", " at this grid's 7116 cells with 1 thread: [soil_table] "
                 "soil 12 (slope_silt_loam) of 3495 cells holds %d layers, the thinnest 0.1 mm" % layers])
      for layers, size in ((7000, "4.07"), (7300, "4.25"))],
    # steps of hours in range are told at the set-up: heat sub-steps and surface routing's inner steps of 1 ms
    # (3.6e6 a step of every cell; method 6 of example_surfrout.ctl, method 1 of its second variant), the
    # radiation correction's largest sub-intervals; the routing's set-up after them refuses 0 sub-intervals,
    # so that no step is paid
    Case("heat sub-steps of 1 ms told at the set-up", "setup",
         [ctl(r"^300(\s+dTModShortestStep)", r"0.001\1"), ctl(r"^1800(\s+dTModLongestStep)", r"0.001\1"),
          ctl(r"^1 2000 30 4", "1 2000 30 0")],
         code=17, text="sub-intervals of a step = 0 is outside its range [1, 6200000]",
         warn=["a step of unsatzon_model may take about ", " at this grid's 7116 cells with 1 thread: [heat_transfer] "
               "dTModLongestStep = 0.001 s makes at least 3600000 heat sub-steps of every column each step of 60 min, "
               "over 10 layers, "]),
    Case("radiation sub-intervals 15000000 told at the set-up", "setup",
         [ctl(r"^4(\s+number of splittings of a step)", r"15000000\1"), ctl(r"^1 2000 30 4", "1 2000 30 0")],
         code=17, text="sub-intervals of a step = 0 is outside its range [1, 6200000]",
         warn="a step of radiation_correction may take about 960 s at this grid's 8000 cells with 1 thread: "
              "[radiation_correction] 15000000 sub-intervals of a step, each in daylight a pass over every cell after "
              "the sweep of its shadow"),
    *[Case("surface routing inner steps of 1 ms told at the set-up, %s" % control, "setup",
           [ctl(r"^%s(\s+minimum sub time step)" % shortest, r"0.001\1", control=control),
            ctl(r"^%s(\s+maximum sub time step)" % longest, r"0.001\1", control=control),
            ctl(r"^1 2000 30 4", "1 2000 30 0", control=control)],
           control=control, code=17, text="sub-intervals of a step = 0 is outside its range [1, 6200000]",
           warn=["a step of SurfaceRoutingModel may take about ", " at this grid's 7116 cells with 1 thread: "
                 "[SurfaceRoutingModel] maximum sub time step = 0.001 s makes at least 3600000 inner steps of every "
                 "cell each step of 60 min, each " + iterations])
      for control, shortest, longest, iterations in (
          ("example_surfrout.ctl", 300, 900, "sweeping the levels up to 50 times (maximum iteration steps for "
                                             "velocity = 50)"),
          ("example_surfrout_method1.ctl", 60, 300, "iterating the velocities up to 20 times (maximum iteration "
                                                    "steps for velocity = 20), on the "))],
    Case("routing intervals: 8e6 under 4 GB", "setup", ctl(r"^1 2000 30 4", "1 2000 8000000 4"), code=1, memory=4,
         text=["memory allocation error of the routing: the water-level/discharge tables of 5 channels would take 4 GB, "
               "with the ",
               "asked for by [routing_model] intervals of a water-level/discharge table = 8000000"]),
]


# ---- running and checking ------------------------------------------------------------------------------

def diagnostics(run, name="diag.xml"):
    """The (level, text) of every entry of the run's diagnostics file; fails when it is no XML."""
    root = ET.parse(os.path.join(run, name)).getroot()
    return [(int(e.get("level")), e.get("description")) for e in root.iter() if e.tag.endswith("line")]


def numbers(row):
    try:
        return [float(x) for x in row.split()]
    except ValueError:
        return None


def unsound_outputs(run):
    """What is wrong with the outputs of a run that ran on (empty: nothing)."""
    found = []
    bad = re.compile(r"(?<![A-Za-z_])-?(nan|inf)(?![A-Za-z_])", re.I)
    places = [os.path.join(run, "output", f) for f in sorted(os.listdir(os.path.join(run, "output")))]
    places += [os.path.join(run, f) for f in sorted(os.listdir(run)) if f.startswith(("wq_ta", "W_V_Table"))]
    for path in places:
        if not os.path.isfile(path):
            continue
        data = open(path, "rb").read()
        if b"\0" in data:
            continue  # a binary grid or stack
        m = bad.search(data.decode("latin-1"))
        if m:
            found.append("%s holds %r" % (os.path.relpath(path, run), m.group(0)))
    routed = os.path.join(run, "output", "qrouted.zon")
    if os.path.exists(routed):
        for row in open(routed):
            v = numbers(row)
            # the data rows (the fit blocks at the end of the table may be negative)
            if v and len(v) > 4 and row.split()[0].isdigit() and min(v[4:]) < 0:
                found.append("negative routed discharge: " + row.strip())
                break
    for name in sorted(os.listdir(os.path.join(run, "output"))):
        if not re.fullmatch(r"lake_\d+\.txt", name):
            continue
        rows = open(os.path.join(run, "output", name)).read().split("\n")
        head = rows[0].split("\t")
        volume, error = head.index("V[m3]"), head.index("Err[m3]")
        for row in rows[1:]:
            v = numbers(row)
            if v and len(v) == len(head) and abs(v[error]) > 0.01 * abs(v[volume]):
                found.append("%s: balance error %g m3 at volume %g m3: %s" % (name, v[error], v[volume], row))
                break
    return found


def check(case, run, rc):
    """The failures of a finished case (empty: it passed)."""
    failures = []
    try:
        entries = diagnostics(run, case.diagnostics)
    except (ET.ParseError, OSError) as e:
        return ["the diagnostics file is not well-formed: %s" % e]
    fatal = [t for level, t in entries if level == 0]
    # under mpirun process 0 tells the failure of another process named with its number
    init_failed = any(t == INIT_FAILED or re.fullmatch(r"process \d+: " + re.escape(INIT_FAILED), t) for t in fatal)
    failures += ["no INFO holds %r" % i for i in case.info if not any(i in t for level, t in entries if level == 3)]
    if case.code is None:
        if rc != 0:
            failures.append("exit status %d, expected 0" % rc)
        failures += ["FATAL entry: " + t for t in fatal]
        warnings = [t for level, t in entries if level == 2]
        failures += ["no WARNING holds %r" % w for w in case.warn if not any(w in t for t in warnings)]
        if rc == 0:
            failures += unsound_outputs(run)
        return failures
    # the low byte of the code; a code whose low byte is 0 leaves with 1, never with success
    status = case.code % 256 or 1
    if rc != status:
        failures.append("exit status %d, expected %d (code %d)" % (rc, status, case.code))
    if not fatal or fatal[-1] != "Program aborted with exit code %d" % case.code:
        failures.append("the last FATAL entry is %r, not the code %d" % (fatal[-1] if fatal else None, case.code))
    failures += ["no WARNING holds %r" % w for w in case.warn if not any(w in t for level, t in entries if level == 2)]
    failing = [t for level, t in entries if level <= 1]
    # the diagnostics file writes a line break of a message as ";"
    failures += ["no FATAL or ERROR entry holds %r" % t for t in case.text
                 if not any(t.replace("\n", ";") in f for f in failing)]
    if case.program == "mpi":
        # one process's failure is told once, not by every process
        failures += ["%d FATAL or ERROR entries hold %r" % (n, t) for t in case.text
                     for n in [sum(t.replace("\n", ";") in f for f in failing)] if n > 1]
    if init_failed != (case.phase == "setup"):
        failures.append("it ends %s the set-up, the case says %s" % ("in" if init_failed else "after", case.phase))
    return failures


def sanitizer_build(program):
    """Whether the program carries a sanitizer's run-time (which reserves more address space than any
    limit of a case leaves)."""
    with open(program, "rb") as f:
        data = f.read()
    return any(m in data for m in (b"__asan_init", b"__tsan_init", b"__msan_init"))


def prepare(base, days, program_of, source, work):
    """The example basin of that many days, generated once (and run once for the cases that need a run)."""
    key = days
    if key not in base:
        basin = os.path.join(work, "basin_%d" % days)
        subprocess.run([os.path.join(source, "scripts", "make-example-run"), basin, str(days)], check=True,
                       stdout=subprocess.DEVNULL)
        base[key] = basin
    return base[key]


def run_case(case, basin, baserun, programs, work, timeout):
    run = os.path.join(work, re.sub(r"[^A-Za-z0-9]+", "_", case.name))
    source = baserun if case.from_run else basin
    shutil.copytree(source, run)
    if case.from_run:
        # the outputs of the run but its runoff table
        for f in os.listdir(os.path.join(run, "output")):
            if f != "qg.zon":
                os.remove(os.path.join(run, "output", f))
        for f in ("diag.xml", "console.txt"):
            if os.path.exists(os.path.join(run, f)):
                os.remove(os.path.join(run, f))
    try:
        for d in case.damage:
            d(run)
    except (AssertionError, IndexError, OSError) as e:
        return ["the damage does not apply: %s" % e], 0.0
    env = dict(os.environ, OMP_NUM_THREADS="1")
    command = [programs[case.program], case.control] + case.args + ["-diagfile:diag.xml"]
    if case.program == "mpi":
        command = MPIRUN + ["-np", str(case.processes)] + command
    if case.memory:
        # the shell sets the limit (a preexec function is not safe beside the pool's threads)
        command = ["sh", "-c", 'ulimit -v %d && exec "$0" "$@"' % int(case.memory * 2 ** 20)] + command
    if case.memory:
        timeout = min(timeout, MEMORY_SECONDS)
    start = time.time()
    with open(os.path.join(run, "console.txt"), "w") as console:
        try:
            rc = subprocess.run(command, cwd=run, stdout=console, stderr=subprocess.STDOUT, env=env,
                                timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return ["no end within %d s" % timeout], time.time() - start
    seconds = time.time() - start
    failures = check(case, run, rc)
    if failures:
        tail = open(os.path.join(run, "console.txt"), errors="replace").read().splitlines()[-15:]
        failures.append("console:\n      " + "\n      ".join(tail))
    else:
        shutil.rmtree(run, ignore_errors=True)
    return failures, seconds


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("vzo")
    p.add_argument("vco")
    p.add_argument("source")
    p.add_argument("--select", default="all")
    p.add_argument("--short", action="store_true")
    p.add_argument("--jobs", type=int, default=int(os.environ.get("BAD_INPUTS_JOBS", "3")))
    p.add_argument("--mpi", help="tevalmpi64, for the cases of program mpi")
    p.add_argument("--mpirun", default="mpirun", help="the launcher and its flags, in one argument")
    p.add_argument("names", nargs="*")
    a = p.parse_intermixed_args()
    programs = {"vzo": os.path.abspath(a.vzo), "vco": None if a.vco == "-" else os.path.abspath(a.vco),
                "mpi": os.path.abspath(a.mpi) if a.mpi else None}
    PROGRAMS.update(programs)
    MPIRUN[:] = a.mpirun.split()
    timeout = int(os.environ.get("BAD_INPUTS_TIMEOUT", "1800"))
    phases = {"setup", "run", "warn"} if a.select == "all" else set(a.select.split(","))
    if not phases <= {"setup", "run", "warn"}:
        p.error("--select: phases setup, run, warn or all")
    cases = [c for c in CASES if c.phase in phases and (c.short or not a.short)]
    cases = [c for c in cases if not a.names or any(n in c.name for n in a.names)]
    skipped = [c for c in cases if programs[c.program] is None]
    cases = [c for c in cases if programs[c.program] is not None]
    sanitized = {k: sanitizer_build(v) for k, v in programs.items() if v}
    unlimited = [c for c in cases if c.memory and sanitized[c.program]]
    cases = [c for c in cases if c not in unlimited]
    names = [c.name for c in CASES]
    assert len(set(names)) == len(names), "two cases with one name"

    work = tempfile.mkdtemp(prefix="bad_inputs_")
    failed = 0
    try:
        base = {}
        baseruns = {}
        for c in cases:
            prepare(base, c.days, programs, a.source, work)
        # the undamaged example: it runs to its end with sound outputs, the ground of every case
        for days in sorted({c.days for c in cases if c.from_run or c.phase == "warn"}):
            run = os.path.join(work, "undamaged_%d" % days)
            shutil.copytree(base[days], run)
            rc = subprocess.run([programs["vzo"], CTL, "-diagfile:diag.xml"], cwd=run, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, env=dict(os.environ, OMP_NUM_THREADS="1")).returncode
            problems = ([] if rc == 0 else ["exit status %d" % rc]) + unsound_outputs(run)
            if problems:
                print("FAILED: the undamaged example (%d days): %s" % (days, "; ".join(problems)))
                return 1
            baseruns[days] = run
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            futures = {pool.submit(run_case, c, base[c.days], baseruns.get(c.days), programs, work, timeout): c
                       for c in cases}
            for f in concurrent.futures.as_completed(futures):
                c = futures[f]
                failures, seconds = f.result()
                print("%-6s %-50s %6.1f s" % ("ok" if not failures else "FAILED", c.name, seconds))
                for x in failures:
                    print("    " + x)
                failed += bool(failures)
                sys.stdout.flush()
        for c in skipped:
            print("skipped %s (no %s program)" % (c.name, c.program))
        for c in unlimited:
            print("skipped %s (no address-space limit under a sanitizer)" % c.name)
        print("%d cases, %d failed" % (len(cases), failed))
    finally:
        if failed == 0:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("the runs of the failed cases stay in " + work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
