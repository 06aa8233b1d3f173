#!/usr/bin/env python3
"""The lakes and the runoff of the example over a period that reaches its snow melt, from two runs of
the basin that differ in their end date (those of examples/basin_balance.py):

- no lake stands more than 1 cm above its spill level (the lower of its top, the first level of
  "W_V_Table_NN.dat", + 0.5 m and the level at which its cells' ponds are full, elevation +
  max_ponding_storage; in the example the top) at the end of any step of the end run;
- the balance error of every lake (its table's Err[m3]) summed over the period is within 1 % of its
  inflow over the period;
- the runoff qg.zon of no subbasin exceeds its precipitation, what flows into it (the balance's
  inflow terms other than the lakes' routed water: the lakes of the example take the runoff of their
  own subbasin, which does not flow into it) and the decrease of its storages.

usage: check_melt.py <start run dir> <end run dir> <examples dir>
"""
import os
import sys

W, ERR = 0, 27  # the values of a lake's table behind the date: level, balance error [m3]
OWN = ("P", "ET", "canopy sublimation", "Qg", "lakes: routed water")


def spill_level(run, code, top):
    elevation = run.standard_grid("elevation")
    pond = run.standard_grid("max_ponding_storage")
    codes = run.standard_grid("lake_codes")
    full = min(elevation[r][c] + pond[r][c] for r, row in enumerate(codes) for c, v in enumerate(row)
               if v == code)
    return min(top + 0.5, full)


def main(argv):
    sys.path.insert(0, argv[3])
    import basin_balance as bb
    start, end = bb.Run(argv[1]), bb.Run(argv[2])
    since = start.table("qg.zon").last_date()
    fail = []
    for code, (_, rows) in sorted(end.lakes().items()):
        with open(os.path.join(end.dir, "W_V_Table_%02d.dat" % code)) as f:
            top = float(f.read().split("\n")[2].split()[0])
        spill = spill_level(end, code, top)
        date, values = max(rows, key=lambda row: row[1][W])
        period = [v for d, v in rows if d > since]
        err = sum(v[ERR] for v in period)
        inflow = sum(v[bb.LAKE_QIN] for v in period)
        print("lake %d: top %.3f m, spill level %.3f m, highest level %.3f m on %s; Err %.6g m3 of an inflow "
              "of %.6g m3 (%.3f %%)" % (code, top, spill, values[W], "-".join("%d" % x for x in date[:4]),
                                        err, inflow, 100.0 * err / inflow if inflow else 0.0))
        if values[W] > spill + 0.01:
            fail.append("lake %d stands %.3f m above its spill level" % (code, values[W] - spill))
        if abs(err) > 0.01 * inflow:
            fail.append("lake %d: Err %.6g m3 beyond 1 %% of its inflow" % (code, err))
    balance = bb.Balance(start, end)
    for k in balance.keys:
        terms = balance.terms[k]
        value = dict(terms)
        inflow = sum(v for n, v in terms if not n.startswith("d ") and n not in OWN)
        decrease = -sum(v for n, v in terms if n.startswith("d "))
        bound = value["P"] + inflow + decrease
        print("%s: qg %.3f mm; P %.3f mm + inflows %.3f mm + decrease of the storages %.3f mm = %.3f mm"
              % (k, -value["Qg"], value["P"], inflow, decrease, bound))
        if -value["Qg"] > bound:
            fail.append("%s: qg %.3f mm above %.3f mm" % (k, -value["Qg"], bound))
    for line in fail:
        print("FAILED: " + line)
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
