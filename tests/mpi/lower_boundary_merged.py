#!/usr/bin/env python3
"""Whether the lower-boundary temperature grids that the processes write for their own rows make the
shared-memory program's grid together.

usage: lower_boundary_merged.py <reference grid> <grid of a process>...
"""
import sys


def cells(path):
    lines = open(path).read().split("\n")
    return [line.split() for line in lines[6:] if line.strip()], lines[:6]


ref, head = cells(sys.argv[1])
merged = [["-9999"] * len(row) for row in ref]
for path in sys.argv[2:]:
    part, h = cells(path)
    assert h == head and len(part) == len(ref)
    for r, row in enumerate(part):
        for c, v in enumerate(row):
            if v != "-9999":
                assert merged[r][c] == "-9999"
                merged[r][c] = v
sys.exit(0 if merged == ref else 1)
