#!/usr/bin/env python3
"""The example basin (scripts/make-example-run) with its data-assimilation dates inside a short run:
the mapped snow of the grid list on 2 January 6 h and 18 h and on 3 January 23 h (the last step of a
three-day run, so that the grids written at the end show the replaced storages) and the observed
levels of lake 2 on 2 January 9 h, 2 January 20 h (-9999) and 3 January 12 h, without layered snow, whose levels in the soil
column would hold the snow in place of the storages replaced, and with the outputs of the basin
balance (tables of one line per step, the groundwater's grids) and the ponds at the end.
    dataassim_variant.py <basin dir> [off | no-rules | no-section]  (example.ctl and the lists rewritten in place)
    dataassim_variant.py <basin dir> only-off (only the method of "[data_assimilation]" set to 0)
    dataassim_variant.py <basin dir> topmodel [off]   (example-topmodel.ctl: the dates and tables)
    dataassim_variant.py <basin dir> no-section-only (only the section left out)
off: the same with the method of "[data_assimilation]" set to 0; no-rules: with a rule count of 0 (and
no rule texts); no-section: without the section. topmodel: the TOPMODEL program's control file, which
has neither layered snow nor groundwater, with the same dates."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import basin_balance as bb  # noqa: E402

DATES = ["2020 01 02 06", "2020 01 02 18", "2020 01 03 23"]
LAKE_DATES = ["2020 01 02 09", "2020 01 02 20", "2020 01 03 12"]


def redate(path, dates):
    """The rows of a list file below its five head lines dated anew, one date a row."""
    lines = open(path).read().split("\n")
    head, rows = lines[:5], [line for line in lines[5:] if line.strip()]
    if len(rows) != len(dates):
        print("%s: %d rows, %d dates to give" % (path, len(rows), len(dates)))
        return False
    rows = [date + " " + " ".join(row.split()[4:]) for date, row in zip(dates, rows)]
    open(path, "w").write("\n".join(head + rows) + "\n")
    return True


def main():
    basin = sys.argv[1]
    topmodel = sys.argv[2:3] == ["topmodel"]
    args = sys.argv[3:] if topmodel else sys.argv[2:]
    control = os.path.join(basin, "example-topmodel.ctl" if topmodel else "example.ctl")
    text = open(control).read()
    how = args[0] if args else ""
    if how in ("off", "only-off"):
        text = bb.set_switch(text, "method (0: no data assimilation)", 0)
    elif how == "no-rules":
        values = bb.section_values(text, "data_assimilation")
        lines = text.split("\n")
        lines[values[2][0]] = "0       number of data-assimilation rules"
        text = "\n".join(l for i, l in enumerate(lines) if i not in {at for at, _ in values[3:]})
    elif how in ("no-section", "no-section-only"):
        lines = text.split("\n")
        start = lines.index("[data_assimilation]")
        end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("["))
        text = "\n".join(lines[:start] + lines[end:])
    if how in ("only-off", "no-section-only"):
        open(control, "w").write(text)
        return 0
    if topmodel:
        open(control, "w").write(bb.per_step_tables(text))
    else:
        text = bb.balance_control(text)
        # the ponds at the end
        text = text.replace("pond.asc       name of the POND-Grids\n0       Writegrid",
                            "pond.asc       name of the POND-Grids\n3       Writegrid")
        open(control, "w").write(bb.set_switch(text, "switch (0: no layered snow", 0))
    if not redate(os.path.join(basin, "grids", "snow_maps.dat"), DATES):
        return 1
    levels = os.path.join(basin, "meteo", "lake_levels.dat")
    return 0 if topmodel or not os.path.exists(levels) or redate(levels, LAKE_DATES) else 1


if __name__ == "__main__":
    sys.exit(main())
