#!/usr/bin/env python3
"""The example basin (scripts/make-example-run) with its data-assimilation dates inside a short run:
the mapped snow of the grid list on 2 January 6 h and 18 h and on 3 January 23 h (the last step of a
three-day run, so that the grids written at the end show the replaced storages), without layered
snow, whose levels in the soil column would hold the snow in place of the storages replaced, and with
the outputs of the basin balance (tables of one line per step, the groundwater's grids).
    dataassim_variant.py <basin dir> [off]    (example.ctl and grids/snow_maps.dat rewritten in place)
    dataassim_variant.py <basin dir> only-off (only the method of "[data_assimilation]" set to 0)
    dataassim_variant.py <basin dir> topmodel [off]   (example-topmodel.ctl: the dates and tables)
off: the same with the method of "[data_assimilation]" set to 0. topmodel: the TOPMODEL program's
control file, which has neither layered snow nor groundwater, with the same dates."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import basin_balance as bb  # noqa: E402

DATES = ["2020 01 02 06", "2020 01 02 18", "2020 01 03 23"]


def main():
    basin = sys.argv[1]
    topmodel = sys.argv[2:3] == ["topmodel"]
    args = sys.argv[3:] if topmodel else sys.argv[2:]
    control = os.path.join(basin, "example-topmodel.ctl" if topmodel else "example.ctl")
    text = open(control).read()
    how = args[0] if args else ""
    if how in ("off", "only-off"):
        text = bb.set_switch(text, "method (0: no data assimilation)", 0)
    if how == "only-off":
        open(control, "w").write(text)
        return 0
    if topmodel:
        open(control, "w").write(bb.per_step_tables(text))
    else:
        text = bb.groundwater_outputs(bb.per_step_tables(text))
        open(control, "w").write(bb.set_switch(text, "switch (0: no layered snow", 0))
    path = os.path.join(basin, "grids", "snow_maps.dat")
    lines = open(path).read().split("\n")
    head, rows = lines[:5], [line for line in lines[5:] if line.strip()]
    if len(rows) != len(DATES):
        print("%s: %d rows, %d dates to give" % (path, len(rows), len(DATES)))
        return 1
    rows = [date + " " + row.split()[4] for date, row in zip(DATES, rows)]
    open(path, "w").write("\n".join(head + rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
