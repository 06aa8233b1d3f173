#!/usr/bin/env python3
"""The second half of a split run against the continuous run, from the split on.

  compare_restart.py <continuous dir> <first-half dir> <second-half dir> <split day> <split hour> [prefixes]
                     [--no-start-log] [--routed-inexact]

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
those tracers in other tables (the lakes' concentrations) are left out, and so are the tracers' values
(tracer 1 and above) of the state file: in the routing block the translation positions under a tracer
header, the concentrations of the storages, of the reaches' records and of the reservoirs; in the
other blocks the rows of each tracer's section; in the irrigation part the tracers' limits. Every water
value, every label and every count of the state file is still compared byte for byte, and the values
left out are named (the run without the groundwater model compares the whole file byte for byte).
--no-start-log: the program logs no soil water at model start and end (the TOPMODEL program).
--routed-inexact: the routed water restarts inexactly too (the TOPMODEL program, whose routed runoff
follows a mean deficit no block carries): of the routing block only its lines, labels and reservoir
volumes are compared.
Prints every difference; exit status 1 when there is one.
"""
import os
import re
import sys

cont, first, second = sys.argv[1:4]
split = (1, int(sys.argv[4]), int(sys.argv[5]))
inexact = tuple(p for p in (sys.argv[6] if len(sys.argv) > 6 else "").split(",") if p)
start_log = "--no-start-log" not in sys.argv[7:]
routed_inexact = "--routed-inexact" in sys.argv[7:]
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


def routing_water(block):
    """The routing block as a list of its labels and water values, and the count of tracer values left
    out. Numbers run on across lines up to the label that closes them: a header "t g (tracer/flow
    index ...)" closes the positions of the header before, whose tracer they carry; a sub-channel's
    outflows "(....Qaus[subchannel s][1..O])" are its O last numbers, any before them positions; its
    line "(....qvzuq[...])" holds the flood-plain share, the last position and the O flood-plain
    outflows, then the storages' concentrations; a reach's "(....flow_mm[...])" and a reservoir's line
    hold the water first, then the concentrations."""
    kept, left = [], 0
    tracer, width, numbers = 0, None, []

    def positions(values):
        nonlocal left
        if tracer == 0:
            kept.extend(values)
        else:
            left += len(values)

    for line in block:
        head, bracket, label = line.partition("(")
        numbers += head.split()
        if not bracket:
            continue
        label = label.strip()
        m = re.search(r"\.Qaus\[.*\]\[1\.\.(\d+)\]", label)
        if label.startswith("tracer/flow index") and len(numbers) >= 2:
            positions(numbers[:-2])
            kept.extend(numbers[-2:])
            tracer = int(numbers[-2])
        elif m and len(numbers) >= int(m.group(1)):
            width = int(m.group(1))
            positions(numbers[:-width])
            kept.extend(numbers[-width:])
            tracer = 0
        elif ".qvzuq[" in label and width is not None:
            kept.extend(numbers[:2 + width])
            left += len(numbers[2 + width:])
        elif ".flow_mm[" in label or re.fullmatch(r"reservoir \d+\)", label):
            kept.extend(numbers[:1])
            left += len(numbers[1:])
        else:
            kept.extend(numbers)
        kept.append("(" + label)
        numbers = []
    kept.extend(numbers)
    return kept, left


# the rows of a tracer's section in a block written line by line: its zones' queues and storages
SECTION_ROW = re.compile(r"\((zone \d+ and maxzeit|zoneFZT_\w+\.n/|QDd\[|QIi\[)")


def line_water(lines):
    """The lines after the routing block without the tracers' rows, and per place the count left out:
    a block's section "t (0=runoff, 1...9 = tracers)" of tracer 1 and above (its head line kept), and
    the irrigation part's lines of a tracer's limits."""
    kept, left = [], {}
    block, tracer = "", 0
    for line in lines:
        if line.startswith("["):
            block, tracer = line.strip(), 0
        m = re.match(r"\s*(\d+) \(0=runoff, 1\.\.\.9 = tracers\)", line)
        if m:
            tracer = int(m.group(1))
            kept.append(line)
            continue
        if tracer and SECTION_ROW.search(line):
            left[block] = left.get(block, 0) + 1
            continue
        tracer = 0
        m = re.search(r"\(irrigation: .*, tracer (\d+)\)", line)
        if m and int(m.group(1)) > 0:
            left["irrigation part"] = left.get("irrigation part", 0) + 1
            continue
        kept.append(line)
    return kept, left


def label(line):
    return line[line.find("("):] if "(" in line else ""


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i, x, y
    return min(len(a), len(b)), "(%d items)" % len(a), "(%d items)" % len(b)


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
        # the blocks carry the tracers' concentrations beside the water: with tracers that restart
        # inexactly those are left out, every water value, label and count compared
        ta, tb = open(a).read().split("\n"), open(b).read().split("\n")
        ra, rb = routing_block(ta), routing_block(tb)
        (wa, routed), (wb, _) = routing_water(ra), routing_water(rb)
        if routed_inexact:
            # the routed water itself differs: the block keeps its lines, labels and reservoir volumes
            if len(ra) != len(rb) or any(label(x) != label(y) for x, y in zip(ra, rb)):
                problems.append("%s: the routing blocks differ in their lines or labels" % name)
            elif any(x.split()[0] != y.split()[0] for x, y in zip(ra, rb) if "(reservoir " in x):
                problems.append("%s: the reservoir volumes of the routing block differ" % name)
            routed = 0
        elif wa != wb:
            i, x, y = first_difference(wa, wb)
            problems.append("%s: the water of the routing block differs at its item %d: %s, the second half %s"
                            % (name, i, x, y))
        (la, left), (lb, _) = line_water(ta[len(ra):]), line_water(tb[len(rb):])
        if la != lb:
            i, x, y = first_difference(la, lb)
            problems.append("%s: differs after the routing block, line %d of its water:\n  %s\n  %s"
                            % (name, i, x, y))
        places = (["the routing block's water"] if routed_inexact else
                  ["%d values of the routing block" % routed] if routed else []) + \
                 ["%d lines of %s" % (n, place) for place, n in sorted(left.items())]
        print("%s: tracer values left out: %s" % (name, ", ".join(places) or "none"))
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
