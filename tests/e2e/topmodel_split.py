#!/usr/bin/env python3
"""The TOPMODEL example's control file for a run split through the state file.

  topmodel_split.py <control file> all|second <split day> <split hour>

"all": every state written at the end of the run (the soil's six state grids, the root-zone storage,
snow, glacier, interception and the land use's state grids as double binary grids), tables with one
line per step, land-use parameters that keep their value all year (a run fills them for its start day,
a running model at the last step of each day for the day that ends) and leave the albedo to its state
grid, interception without canopy snow (method 12: its storage is all its state), the delayed baseflow
starting at 0.05 mm per step. The root depth is
no state here: the set-up derives the root-zone capacity from it, and the land use's depth, which the
capacity belongs to, is the one to start from (the permafrost cuts the grid to the thaw depth). "second" in addition starts at the split and reads all of it back: the soil's read control 1
(its state grids from files; the routing, soil and snow blocks of the state file), snow, glacier and
interception read flags 1, the land use's state grids read.
"""
import re
import sys

path, mode, split_day, split_hour = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
second = mode == "second"
read = 1 if second else 0
# standard grids that hold states: written at the end, read by the second part
state_standard = [
    ("albedo.asc", "albedo", "defaultValue = 0.2"),
    ("snow_free_days.asc", "SnowFreeDaysGrid", "defaultValue = 0"),
    ("snow_cover_days.asc", "SnowCoverDaysGrid", "defaultValue = 0"),
    ("forcing.asc", "SumOfForcingUnits1", "defaultValue = 0"),
    ("pheno_start.asc", "Pheno_start1", "defaultValue = 0"),
    ("chilling.asc", "SumOfChillingUnits1", "defaultValue = 0"),
    ("fstar.asc", "FStar_ForcingThreshold1", "defaultValue = 0"),
    ("temperature_avg.asc", "TemperatureAVG", "defaultValue = 0"),
    ("vegstart.asc", "VegetationStart1", "defaultValue = 0"),
]
names = {n for _, n, _ in state_standard}
lines = open(path).read().split("\n")
out, section = [], ""
count_at = None
standard = []
for line in lines:
    s = line.strip()
    words = s.split()
    if s.startswith("["):
        section = s.split("]")[0] + "]"
    if line.startswith("WriteAsciiGrids ="):
        line = "WriteAsciiGrids = 0"
    elif line.startswith("WriteDoubleGrids ="):
        line = "WriteDoubleGrids = 1"
    elif second and line.startswith("startday ="):
        line = "startday = %d" % split_day
    elif second and line.startswith("starthour ="):
        line = "starthour = %d" % split_hour
    elif section == "[standard_grids]" and re.fullmatch(r"\d+", s):
        count_at = len(out)
    elif section == "[standard_grids]" and len(words) > 1 and "fillcode" in words[2:3]:
        if words[1] in names:
            line = None
            if words[1] == "albedo":
                line = "\n".join("%s %s fillcode = 0 readcode = %d %s writecode = 3" % (f, n, read, d)
                                 for f, n, d in state_standard)
                standard += state_standard
        else:
            if words[1] == "soil_storage":
                # the root-zone storage: the soil model's state, held by a standard grid
                line = re.sub(r"readcode = \d+", "readcode = %d" % read, line)
            # the land-use map current at the split is the one of its month: no dated copies
            line = line.replace(" periodicity = 1 M 1", "")
            standard.append(words[1])
    elif section == "[soil_model]" and s.endswith("QBBini: start of the delayed baseflow (mm per step)"):
        # the second part starts the delayed baseflow from the first part's last value, five decimals
        # of its table (the state file does not carry it): from 0.05 mm per step that rounding is
        # 1e-4 of it; from the example's own start of 0.003 mm it was 1e-3, and the routed discharge
        # at the outlet of one hour differed by 6 % from the continuous run's
        line = "0.05    0.05    0.05    QBBini: start of the delayed baseflow (mm per step)"
    elif section == "[interception_model]" and words[:1] == ["22"]:
        line = "12      method for interception (12: a bucket before the snow model)"
    elif second and "readgrid for storage grids" in s:
        line = "1       readgrid for storage grids"
    elif second and "read grid parameter for glacier model" in s:
        line = "1       read grid parameter for glacier model"
    elif second and "read control parameter for storage grids" in s:
        line = "1       read control parameter for storage grids"
    elif second and section == "[interception_model]" and "readgrid parameter" in s:
        line = "1       readgrid parameter"
    elif section == "[landuse_table]":
        line = line.replace("F* = 20", "F* = 0.001").replace("DP1_T_Bf = -5", "DP1_T_Bf = -60")

        def constant(m):
            values = m.group(2).split()
            return m.group(1) + " ".join([values[0]] * len(values)) + ";"
        line = re.sub(r"\b((?:Albedo|rsc|LAI|Z0|VCF|RootDepth) = )([^;]*);", constant, line)
        line = re.sub(r"AltDep = ([^;]*);", lambda m: "AltDep = " + " ".join(["0"] * len(m.group(1).split())) + ";",
                      line)
        line = re.sub(r"(\{ method = \w+;)", r"\1 useInternalParameters = 10111110;", line)
    if line is not None:
        line = re.sub(r"(\.zon\s+)([1-9])024\b", r"\g<1>\g<2>001", line)
        line = re.sub(r"(statcode = )([1-9])\d\d\d\b", r"\g<1>\g<2>001", line)
        out.append(line)
out[count_at] = str(len(standard))
open(path, "w").write("\n".join(out))
