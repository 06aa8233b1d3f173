#!/usr/bin/env python3
"""The second half of a split run against the continuous run, from the split on.

  compare_restart.py <continuous dir> <first-half dir> <second-half dir> <split day> <split hour> [prefixes]
                     [--no-start-log]

Table lines dated at or after the split (January of the example year), grids written at the end and
dated grids of the split day or later equal byte for byte; period sums, means and extremes (".sum",
".mit", ".min", ".max") start at the split and are left out. The control-point files of the run
directory (tracer concentrations per layer) equal from the split on as the tables do; the channels'
water-level/discharge tables and the lakes' level-volume tables there equal whole. The state file
is equal, and the soil water at model start of the second half is the first half's at model end: the
values, since the start and end lines are worded differently; the control point's line is in the
log of the process that owns its cell. Files whose names begin with one of the comma-separated
prefixes (the tracers' outputs of a run with the groundwater model, whose top layer takes the soil's
concentration at the set-up) must be written but may differ; they are counted apart, the columns of
those tracers in other tables (the lakes' concentrations) are left out, and the state file's routing
block, which holds those tracers' concentrations, then keeps its lines, labels and reservoir volumes
(the run without the groundwater model compares it byte for byte).
--no-start-log: the program logs no soil water at model start and end (the TOPMODEL program).
Prints every difference; exit status 1 when there is one.
"""
import os
import re
import sys

cont, first, second = sys.argv[1:4]
split = (1, int(sys.argv[4]), int(sys.argv[5]))
inexact = tuple(p for p in (sys.argv[6] if len(sys.argv) > 6 else "").split(",") if p)
start_log = "--no-start-log" not in sys.argv[7:]
allowed = []
aggregates = {".sum", ".mit", ".min", ".max"}
tables = {".zon", ".txt", ".sta"}
problems = []


def routing_block(lines):
    """The lines of the state file's leading "[routing_model]" block (none without it)."""
    if not lines or lines[0].strip() != "[routing_model]":
        return []
    for i in range(1, len(lines)):
        if lines[i].startswith("["):
            return lines[:i]
    return lines


def label(line):
    return line[line.find("("):] if "(" in line else ""


def dated_lines(path):
    """The table's lines from the split on (month, day, hour after the year)."""
    out = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = line.split("\t")
            if len(fields) > 4 and re.fullmatch(r"\d{4}", fields[0].strip()):
                try:
                    when = tuple(int(x) for x in fields[1:4])
                except ValueError:
                    continue
                if when >= split:
                    out.append(line)
    return out


def water_columns(path, lines):
    """The lines without the columns whose header names a tracer of the inexact prefixes (a lake's
    table holds its concentrations beside its water balance)."""
    header = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("YY\t"):
                header = line.rstrip("\n").split("\t")
                break
    if not header:
        return lines
    drop = {i for i, name in enumerate(header) if name.strip().lower().startswith(inexact)}
    if not drop:
        return lines
    return ["\t".join(x for i, x in enumerate(l.rstrip("\n").split("\t")) if i not in drop) for l in lines]


out_c, out_s = os.path.join(cont, "output"), os.path.join(second, "output")
# the control-point files go to the run directory, and so do the channels' water-level/discharge
# tables and the lakes' level-volume tables, which the set-up writes whole (compared as other files)
points = sorted(n for n in os.listdir(cont) if (n.endswith(".sta") or n.startswith(("wq_ta", "W_V_Table_")))
                and os.path.isfile(os.path.join(cont, n)))
names = [(out_c, out_s, n) for n in sorted(os.listdir(out_c))] + [(cont, second, n) for n in points]
compared = 0
for dir_c, dir_s, name in names:
    a, b = os.path.join(dir_c, name), os.path.join(dir_s, name)
    ext = os.path.splitext(name)[1]
    if ext in aggregates:
        continue
    m = re.search(r"_2020(\d\d)(\d\d)\.(\d\d)\d\d$", name)
    if m and (int(m.group(1)), int(m.group(2)), int(m.group(3))) < split:
        continue
    if not os.path.exists(b):
        problems.append("%s: not written by the second half" % name)
        continue
    if inexact and name.lower().startswith(inexact):
        allowed.append(name)
        continue
    if ext in tables:
        la, lb = dated_lines(a), dated_lines(b)
        if inexact:
            la, lb = water_columns(a, la), water_columns(a, lb)
        if not la and dir_c == cont:
            problems.append("%s: no line from the split on" % name)
        if not la:
            continue
        if la != lb:
            for i, (x, y) in enumerate(zip(la, lb)):
                if x != y:
                    problems.append("%s: line %d from the split differs:\n  %s  %s" % (name, i, x, y))
                    break
            else:
                problems.append("%s: %d lines from the split, the second half %d" % (name, len(la), len(lb)))
        compared += 1
        continue
    if inexact and name.startswith("storage.ftz"):
        # the routing block carries the tracers' concentrations beside the water: with tracers that
        # restart inexactly its lines keep their labels and counts, and its reservoir volumes are equal
        ta, tb = open(a).read().split("\n"), open(b).read().split("\n")
        ra, rb = routing_block(ta), routing_block(tb)
        if ta[len(ra):] != tb[len(rb):]:
            problems.append("%s: differs after the routing block" % name)
        elif len(ra) != len(rb) or any(label(x) != label(y) for x, y in zip(ra, rb)):
            problems.append("%s: the routing blocks differ in their lines or labels" % name)
        elif any(x.split()[0] != y.split()[0] for x, y in zip(ra, rb) if "(reservoir " in x):
            problems.append("%s: the reservoir volumes of the routing block differ" % name)
        compared += 1
        continue
    if open(a, "rb").read() != open(b, "rb").read():
        problems.append("%s: differs" % name)
    compared += 1


def log_lines(directory, when):
    """The values logged at model start or end: the means from modell_0.log, then the control point's
    from the log of whichever process owns its cell."""
    means, points = [], []
    for name in sorted(n for n in os.listdir(directory) if re.fullmatch(r"modell_\d+\.log", n)):
        for l in open(os.path.join(directory, name)):
            if "at model-" + when not in l:
                continue
            # the value with its unit: the wording around it differs between start and end
            value = l.split("at model-" + when, 1)[1].lstrip(":").strip()
            if "control point" in l:
                points.append(value)
            elif name == "modell_0.log":
                means.append(value)
    return means + points


end_first, start_second = log_lines(first, "end"), log_lines(second, "start")
if start_log and (not end_first or end_first != start_second):
    problems.append("modell_*.log: model-start lines of the second half %s, model-end lines of the first %s"
                    % (start_second, end_first))
for p in problems:
    print(p)
print("%d files compared, %d differ%s" % (compared, len(problems),
                                         ", %d tracer files written and not compared" % len(allowed) if inexact else ""))
sys.exit(1 if problems else 0)
