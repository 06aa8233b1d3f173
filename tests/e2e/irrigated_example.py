#!/usr/bin/env python3
"""Irrigates the example basin: every cell of irrigation type 1, 24 mm on 2 January from groundwater
(origin 1) or from surface water (origin 2); origin 0 leaves the irrigation off. Both irrigation tables
one line per step. Optionally the groundwater model's flow control, the method of the channel routing
(2, the example's: the observed discharge replaces the routed one at the gauge of subbasin 1) and the
outputs the balance reads (examples/basin_balance.py: balance_control() and double_grids()).

Further variants: --entry "<lines>" the irrigation table's entry in place of "1 maize 1 <origin> 20 3.45",
"1", "1 2 24" (lines separated by "/", origin written as {origin}); --date "M D MM" its date line;
--days M D1 D2 the model time from day D1 00 h to day D2 23 h of month M; --rain F the precipitation
scaled by F; --only CODES irrigation type 1 on the cells of these subbasins only (comma separated,
the grid irr.asc beside the control file); --reservoir a reservoir at the outlet of TG 3, whose
subbasin is 0.45 of its catchment (the lakes and the data assimilation off); --upstream an internal
abstraction at the outlet of TG 3 (AL 4, up to 50 m3/s, from the reservoir with --reservoir) that
feeds an inflow of TG 2 (ZL 4), routed before it, so that its water reaches the inflow a step late
(the water works becomes AL 5).

usage: irrigated_example.py <control file> <origin 0, 1 or 2> [--flow N] [--routing N] [--balance]
       [--entry TEXT] [--date TEXT] [--days M D1 D2] [--rain F] [--only CODES] [--reservoir]
       [--upstream]   (in place)
"""
import re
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


def option(argv, name, count=1):
    if name not in argv:
        return None
    at = argv.index(name) + 1
    return argv[at] if count == 1 else argv[at:at + count]


def substitute(text, pattern, replacement, what, count=1):
    text, n = re.subn(pattern, replacement, text, count=count, flags=re.M)
    if n != count:
        raise ValueError("%s: not found in the control file" % what)
    return text


def only_subbasins(text, path, codes):
    """Irrigation type 1 on the cells of the subbasins codes only: the grid irr.asc from the zones."""
    folder = os.path.dirname(os.path.abspath(path))
    with open(os.path.join(folder, "grids", "zones.asc")) as f:
        lines = f.read().split("\n")
    head, rows = lines[:6], [r for r in lines[6:] if r.strip()]
    cells = [" ".join("1" if v in codes else "0" for v in r.split()) for r in rows]
    with open(os.path.join(folder, "grids", "irr.asc"), "w") as f:
        f.write("\n".join(head + cells) + "\n")
    return text.replace("irr.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 1",
                        "irr.asc irrigation_codes fillcode = 0 readcode = 1", 1)


def reservoir(code):
    """A reservoir at the outlet of TG 3 and its rule section: its line, its section."""
    return ("SP %d (file = res_%d.txt V0 = 20000 C0 = 2 10 1 0 0 0 0 0 0 dTmin = 300)\n" % (code, code),
            "[abstraction_rule_reservoir_%d]\n3\n0 0\n10000 0.05\n100000 2\n\n" % code)


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if argv[1:2] in (["-h"], ["--help"]) else 2
    path, origin = argv[1], argv[2]
    with open(path) as f:
        text = irrigated(f.read(), origin)
    entry, date = option(argv, "--entry"), option(argv, "--date")
    if entry is not None:
        text = text.replace("1 maize 1 %s 20 3.45\n1\n1 2 24\n" % origin,
                            entry.replace("{origin}", origin).replace("/", "\n") + "\n", 1)
    if date is not None:
        text = substitute(text, r"^1 2 24$", date, "the irrigation's date line")
    days = option(argv, "--days", 3)
    if days:
        for key, value in (("startday", days[1]), ("startmonth", days[0]), ("endday", days[2]),
                           ("endmonth", days[0]), ("endhour", 23)):
            text = substitute(text, r"^%s = \d+" % key, "%s = %s" % (key, value), key)
    rain = option(argv, "--rain")
    if rain is not None:
        text = substitute(text, r"(\[precipitation\]\n(?:.*\n){5})1       scaling factor", r"\g<1>%s       scaling factor" % rain,
                          "the precipitation's scaling factor")
    only = option(argv, "--only")
    if only is not None:
        text = only_subbasins(text, path, set(only.split(",")))
    if "--reservoir" in argv:
        text = bb.set_switch(text, "flow control parameter (0: no lakes)", "0")
        text = bb.set_switch(text, "method (0: no data assimilation)", "0")
        line, section = reservoir(3)
        text = substitute(text, r"^(ZL 3 tunnel = .*\n)", r"\g<1>" + line, "ZL 3 of TG 3")
        text = substitute(text, r"^(# lake 1 drains)", section + r"\g<1>", "the rule sections")
    if "--upstream" in argv:
        text = substitute(text, r"^AL 4 = from_file", "AL 5 = from_file", "AL 4 of TG 2")
        text = substitute(text, r"^(SP 1 \(file = lake_1\.txt)",
                          "ZL 4 back = intern (k = 0.5 kf = 1 b = 1 bf = 2 d = 0.5 m = 30 mf = 10 slope = 0.01 "
                          r"l = 1500 area = 5)\n\g<1>", "SP 1 of TG 2")
        text = substitute(text, r"^(TG 3 \(catchment = 71\.16 km2, area factor = 1\)\n)",
                          r"\g<1>AL 4 = intern 0 1 50 m3/s\n", "TG 3")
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
