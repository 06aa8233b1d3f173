#!/usr/bin/env python3
"""Irrigates the example basin: every cell of irrigation type 1, 24 mm on 2 January from groundwater
(origin 1) or from surface water (origin 2); origin 0 leaves the irrigation off. Both irrigation tables
one line per step. Optionally the groundwater model's flow control, the method of the channel routing
(2, the example's: the observed discharge replaces the routed one at the gauge of subbasin 1) and the
outputs the balance reads (examples/basin_balance.py: balance_control() and double_grids()).

usage: irrigated_example.py <control file> <origin 0, 1 or 2> [--flow N] [--routing N] [--balance]   (in place)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import basin_balance as bb  # noqa: E402


def irrigated(text, origin):
    if origin == "0":
        return text
    old = "[irrigation]\n0       irrigation switch (0: off)\n60      time step (minutes)\n"
    if old not in text:
        raise ValueError("no switched-off [irrigation] section in the control file")
    text = text.replace(old, "[irrigation]\n1       irrigation switch\n60      time step\n"
                             "irr_gw.sta 1001  groundwater statistics\nirr_sw.sta 1001  surface-water statistics\n\n"
                             "[irrigation_table]\n1\n1 maize 1 %s 20 3.45\n1\n1 2 24\n" % origin, 1)
    head = "[standard_grids]\n"
    at = text.index(head) + len(head)
    end = text.index("\n", at)
    return (text[:at] + str(int(text[at:end].split()[0]) + 1) + "\n"
            + "irr.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0" + text[end:])


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if argv[1:2] in (["-h"], ["--help"]) else 2
    path, origin = argv[1], argv[2]
    with open(path) as f:
        text = irrigated(f.read(), origin)
    if "--flow" in argv:
        text = bb.set_switch(text, "flow control parameter (0: no groundwater model", argv[argv.index("--flow") + 1])
    if "--routing" in argv:
        text = bb.set_switch(text, "method (2: routing, observed discharge", argv[argv.index("--routing") + 1])
    if "--balance" in argv:
        text = bb.double_grids(bb.balance_control(text))
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
