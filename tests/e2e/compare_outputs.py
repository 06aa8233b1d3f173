#!/usr/bin/env python3
"""Compares the files of a run with expected files under a table of tolerances.

usage: compare_outputs.py <tolerance table> <expected dir> <actual dir>

The table has one line per file pattern: <glob> <quantity> <absolute tolerance> [<relative tolerance>].
Every expected file must match a pattern and exist in the actual directory. ASCII grids must have the
same header and every value within tolerance (nodata only against nodata); tables must have the same
non-numeric cells and every number within tolerance; other files must be equal byte for byte.
"""
import fnmatch
import math
import os
import sys


def read_table(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            abs_tol = float(parts[2])
            rel_tol = float(parts[3]) if len(parts) > 3 else 0.0
            rows.append((parts[0], parts[1], abs_tol, rel_tol))
    return rows


def as_number(tok):
    try:
        return float(tok)
    except ValueError:
        return None


def close(a, b, abs_tol, rel_tol):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= abs_tol + rel_tol * max(abs(a), abs(b))


def is_ascii_grid(lines):
    return len(lines) >= 6 and lines[0].lower().startswith("ncols")


def compare_grid(exp, act, abs_tol, rel_tol):
    if exp[:6] != act[:6]:
        return "grid headers differ"
    nodata = float(exp[5].split()[1])
    ev = " ".join(exp[6:]).split()
    av = " ".join(act[6:]).split()
    if len(ev) != len(av):
        return "value counts differ (%d vs %d)" % (len(ev), len(av))
    worst = 0.0
    for i, (e, a) in enumerate(zip(ev, av)):
        x, y = float(e), float(a)
        if (x == nodata) != (y == nodata):
            return "nodata pattern differs at value %d" % i
        if not close(x, y, abs_tol, rel_tol):
            return "value %d: expected %s, got %s" % (i, e, a)
        worst = max(worst, abs(x - y))
    return None


def compare_table(exp, act, abs_tol, rel_tol):
    if len(exp) != len(act):
        return "line counts differ (%d vs %d)" % (len(exp), len(act))
    for n, (le, la) in enumerate(zip(exp, act), 1):
        te, ta = le.split(), la.split()
        if len(te) != len(ta):
            return "line %d: column counts differ" % n
        for e, a in zip(te, ta):
            x, y = as_number(e), as_number(a)
            if x is None or y is None:
                if e != a:
                    return "line %d: %r vs %r" % (n, e, a)
            elif not close(x, y, abs_tol, rel_tol):
                return "line %d: expected %s, got %s" % (n, e, a)
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    table = read_table(sys.argv[1])
    exp_dir, act_dir = sys.argv[2], sys.argv[3]
    failures = 0
    checked = 0
    for root, _, files in os.walk(exp_dir):
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(root, name), exp_dir)
            rule = next((r for r in table if fnmatch.fnmatch(rel, r[0])), None)
            if rule is None:
                print("FAIL %s: no tolerance given for this file" % rel)
                failures += 1
                continue
            actual = os.path.join(act_dir, rel)
            if not os.path.exists(actual):
                print("FAIL %s: not produced" % rel)
                failures += 1
                continue
            with open(os.path.join(exp_dir, rel), "rb") as f:
                eb = f.read()
            with open(actual, "rb") as f:
                ab = f.read()
            try:
                el = eb.decode().splitlines()
                al = ab.decode().splitlines()
                text = True
            except UnicodeDecodeError:
                text = False
            if not text or rule[1] == "bytes":
                err = None if eb == ab else "bytes differ"
            elif is_ascii_grid(el):
                err = compare_grid(el, al, rule[2], rule[3])
            else:
                err = compare_table(el, al, rule[2], rule[3])
            checked += 1
            if err:
                print("FAIL %s (%s): %s" % (rel, rule[1], err))
                failures += 1
    print("%d files compared, %d failures" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
