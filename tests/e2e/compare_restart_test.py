#!/usr/bin/env python3
"""compare_restart.py on a small state file of its own: with tracers that restart inexactly it leaves
out their values in every block and in the irrigation part and names what it left out, and still
fails on any water value, label or count that differs; without them it compares every value.

    compare_restart_test.py <source dir>
"""
import os
import subprocess
import sys
import tempfile

SRC = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
SCRIPT = os.path.join(SRC, "tests", "e2e", "compare_restart.py")

# one description with a reservoir, one with a tributary (tracers 0..2, two sub-intervals) and an
# inflow whose positions run on into the next header; the soil block's sections of tracers 0..2; the
# irrigation part
STATE = """[routing_model]
2 (routing subbasin with tributaries
1 (number of reservoirs)
500.5 1.5 2.5  (reservoir 1)
0 (useRunningAvg reservoir 1)

3 (routing subbasin with tributaries 1
0 1 (tracer/flow index and tributary subbasin)
0.5 0.5 0.25 0.25 
1 1 (tracer/flow index and tributary subbasin)
1.5 1.5 1.25 1.25 
2 1 (tracer/flow index and tributary subbasin)
8.5 8.5 8.25 8.25 
0.4 0.3  (wqtab[local tributary 1].Qaus[subchannel 1][1..2])
0.125 3 0.01 0.02 1.1 1.2 8.1 8.2 1.3 1.4 8.3 8.4 (wqtab[local tributary 1].qvzuq[subchannel 1])
0.06 1.1 8.1 (riverflow_table[1].flow_mm[3])
0.39 0.79 (riverflow_table[1].flowm3s/speed
0 4 (tracer/flow index and external inflow)
0.14 0.15 0.16 1 4 (tracer/flow index and external inflow)
1.7 1.8 1.9 2 4 (tracer/flow index and external inflow)
7.7 7.8 7.9 
0.14 0.13  (wqtab[local tributary 2].Qaus[subchannel 1][1..2])
0 3 0 0 1.7 1.8 7.7 7.8 0 0 0 0 (wqtab[local tributary 2].qvzuq[subchannel 1])
0 (number of reservoirs)
1 0.0017 (water owed by reach 1, mm per step)

[unsatzon_model]
1 (number of subasins)
1\t(code)
2 (number of tracers)
0 (0=runoff, 1...9 = tracers)
1 1 (zone 1 and maxzeit)
10 3.5 1 0.5 10 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)
10 0.5 1 0.5 10 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)
0.0625 (QDd[0][1])
0.03125 (QIi[0][1])
1 (0=runoff, 1...9 = tracers)
1 1 (zone 1 and maxzeit)
3.5 4.25 1 0.5 3.5 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)
0.5 0.75 1 0.5 0.5 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)
1.1875 (QDd[1][1])
1.0625 (QIi[1][1])
2 (0=runoff, 1...9 = tracers)
1 1 (zone 1 and maxzeit)
3.5 30.5 1 0.5 3.5 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)
0.5 4.5 1 0.5 0.5 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)
9.0625 (QDd[2][1])
8.5 (QIi[2][1])
1 3 (lake cells and soil layers: row, column, theta of layers 1..3, groundwater distance and level)
49 31 0.44 0.45 0.45 1.5 700

[snow_model]
1 (number of subasins)
1\t0(TG code and Qice_slr value)

1 2 (irrigation: subbasins and tracers of the limits of the next step)
0.0625 (irrigation: river limit maxirrig per subbasin, tracer 0)
1.1875 (irrigation: river limit maxirrig per subbasin, tracer 1)
9.0625 (irrigation: river limit maxirrig per subbasin, tracer 2)
0.25 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 0)
1.5 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 1)
2.5 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 2)
1 (irrigation: cells whose amount goes on: row, column, mm per step)
75 81 5.25
2020 1 4 23 0 60 (date of the last step: year, month, day, hour, minute; time step in minutes)
"""

# every tracer value of the file, in every block and the irrigation part
TRACERS = [
    ("500.5 1.5 2.5  (reservoir 1)", "500.5 1.6 2.6  (reservoir 1)"),
    ("1.5 1.5 1.25 1.25 \n2 1", "1.6 1.5 1.25 1.2 \n2 1"),
    ("8.5 8.5 8.25 8.25 \n0.4", "8.6 8.5 8.25 8.2 \n0.4"),
    ("0.01 0.02 1.1 1.2 8.1 8.2 1.3 1.4 8.3 8.4 (", "0.01 0.02 1.15 1.2 8.1 8.2 1.3 1.4 8.3 8.45 ("),
    ("0.06 1.1 8.1 (riverflow", "0.06 1.15 8.15 (riverflow"),
    ("1.7 1.8 1.9 2 4", "1.75 1.8 1.9 2 4"),
    ("7.7 7.8 7.9 \n", "7.7 7.8 7.95 \n"),
    ("0 3 0 0 1.7 1.8 7.7 7.8 0 0 0 0", "0 3 0 0 1.75 1.8 7.7 7.8 0 0 0 0.5"),
    ("3.5 4.25 1 0.5 3.5", "3.5 4.5 1 0.5 3.5"),
    ("1.1875 (QDd[1][1])", "1.25 (QDd[1][1])"),
    ("0.5 4.5 1 0.5 0.5", "0.5 4.75 1 0.5 0.5"),
    ("8.5 (QIi[2][1])", "8.75 (QIi[2][1])"),
    ("1.1875 (irrigation: river limit maxirrig per subbasin, tracer 1)",
     "1.25 (irrigation: river limit maxirrig per subbasin, tracer 1)"),
    ("2.5 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 2)",
     "2.75 (irrigation: reservoir limit maxirrigFromReservoirs per subbasin, tracer 2)"),
]
LEFT_OUT = "storage.ftz_0: tracer values left out: 34 values of the routing block, " \
           "10 lines of [unsatzon_model], 4 lines of irrigation part"

# name, edits of the second half's file, prefixes of the inexact tracers (and options), exit status, a
# line printed
CASES = [
    ("equal", [], "chl", 0, LEFT_OUT),
    ("every tracer value changed", TRACERS, "chl", 0, LEFT_OUT),
    ("every tracer value changed, the tracers exact", TRACERS, "", 1, "storage.ftz_0: differs"),
    ("the soil block's water", [("0.0625 (QDd[0][1])", "0.0626 (QDd[0][1])")], "chl", 1,
     "differs after the routing block"),
    ("the soil block's water queue", [("10 3.5 1 0.5 10", "10 3.75 1 0.5 10")], "chl", 1,
     "differs after the routing block"),
    ("a lake cell's soil column", [("49 31 0.44", "49 31 0.43")], "chl", 1, "differs after the routing block"),
    ("a tracer section's head", [("2 (0=runoff", "3 (0=runoff")], "chl", 1, "differs after the routing block"),
    ("the irrigation's water", [("0.25 (irrigation: reservoir", "0.5 (irrigation: reservoir")], "chl", 1,
     "differs after the routing block"),
    ("a channel's water", [("0.5 0.5 0.25 0.25 \n1 1", "0.5 0.5 0.25 0.26 \n1 1")], "chl", 1,
     "the water of the routing block differs"),
    ("an inflow's water", [("0.14 0.15 0.16 1 4", "0.14 0.15 0.17 1 4")], "chl", 1,
     "the water of the routing block differs"),
    ("a storage's outflow", [("0.4 0.3  (wqtab", "0.4 0.31  (wqtab")], "chl", 1,
     "the water of the routing block differs"),
    ("a flood plain's outflow", [("0.125 3 0.01 0.02", "0.125 3 0.01 0.03")], "chl", 1,
     "the water of the routing block differs"),
    ("a reach's depth", [("0.06 1.1 8.1 (riverflow", "0.07 1.1 8.1 (riverflow")], "chl", 1,
     "the water of the routing block differs"),
    ("a reservoir's volume", [("500.5 1.5", "500.25 1.5")], "chl", 1, "the water of the routing block differs"),
    ("what a reach owes", [("1 0.0017 (water", "1 0.0018 (water")], "chl", 1,
     "the water of the routing block differs"),
    ("a tracer header", [("2 1 (tracer/flow", "2 2 (tracer/flow")], "chl", 1,
     "the water of the routing block differs"),
    # the routed water restarting inexactly too: the routing block's lines, labels and reservoir volumes
    ("a channel's water, the routed water inexact", [("0.4 0.3  (wqtab", "0.4 0.31  (wqtab")], "chl --routed-inexact",
     0, "storage.ftz_0: tracer values left out: the routing block's water"),
    ("a label, the routed water inexact",
     [("(tracer/flow index and external inflow)\n7.7", "(tracer/flow index of external inflow)\n7.7")],
     "chl --routed-inexact", 1, "the routing blocks differ in their lines or labels"),
    ("a reservoir's volume, the routed water inexact", [("500.5 1.5", "500.25 1.5")], "chl --routed-inexact", 1,
     "the reservoir volumes of the routing block differ"),
    ("the soil block's water, the routed water inexact", [("0.0625 (QDd[0][1])", "0.0626 (QDd[0][1])")],
     "chl --routed-inexact", 1, "differs after the routing block"),
]


def main():
    failures = 0
    for name, edits, inexact, code, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            dirs = {}
            for part in ("cont", "first", "second"):
                dirs[part] = os.path.join(tmp, part)
                os.makedirs(os.path.join(dirs[part], "output"))
            second = STATE
            for old, new in edits:
                assert second.count(old) == 1, (name, old)
                second = second.replace(old, new)
            for part, text in (("cont", STATE), ("second", second)):
                with open(os.path.join(dirs[part], "output", "storage.ftz_0"), "w") as f:
                    f.write(text)
            prefixes, *options = inexact.split(" ") if inexact else [""]
            p = subprocess.run([sys.executable, SCRIPT, dirs["cont"], dirs["first"], dirs["second"], "3", "8", prefixes,
                                "--no-start-log"] + options, capture_output=True, text=True)
            faults = []
            if p.returncode != code:
                faults.append("exit %d, not %d" % (p.returncode, code))
            if expected not in p.stdout:
                faults.append("no line %r in:\n%s" % (expected, p.stdout))
            print("%s: %s%s" % ("FAILED" if faults else "ok", name, "" if not faults else " (%s)" % "; ".join(faults)))
            failures += bool(faults)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
