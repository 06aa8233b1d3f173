#!/usr/bin/env python3
"""Every section header of the example's control files is documented in docs/control-file.md.

The control files are examples/example.ctl.in and the variants the scripts, end-to-end tests and
benchmarks make from it (they add sections such as "[SpinUp]" or "[ExternalCoupling]" as text in
their sources), and the control files below examples/ (the minimal basin's). A section counts as documented when its header, brackets included, appears in the
reference.

    control_file_docs_test.py <source dir>
"""
import glob
import os
import re
import sys

NAME = r"[A-Za-z_][A-Za-z0-9_]*"
# a header standing alone on a line of a control file
HEADER_LINE = re.compile(r"^\s*\[(%s)\]\s*(#.*)?$" % NAME)
# a header written by a script: at the start of a line, behind a quote or behind an escaped line end
HEADER_IN_SOURCE = re.compile(r"""(?:^|["'])\s*\[(%s)\]|\\n\[(%s)\]""" % (NAME, NAME), re.M)


def example_sections(src):
    with open(os.path.join(src, "examples", "example.ctl.in")) as f:
        return {m.group(1) for m in map(HEADER_LINE.match, f) if m}


def generated_sections(src):
    found = {}
    patterns = ["tests/e2e/*.sh", "tests/e2e/*.py", "tests/mpi/*.sh", "scripts/*", "bench/*.sh", "bench/*.py",
                "examples/*.py", "examples/*/*.ctl"]
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(src, pattern))):
            if not os.path.isfile(path):
                continue
            with open(path, errors="replace") as f:
                text = f.read()
            for m in HEADER_IN_SOURCE.finditer(text):
                found.setdefault(m.group(1) or m.group(2), os.path.relpath(path, src))
    return found


def main():
    src = sys.argv[1]
    with open(os.path.join(src, "docs", "control-file.md")) as f:
        doc = f.read()
    sections = {name: "examples/example.ctl.in" for name in example_sections(src)}
    for name, where in generated_sections(src).items():
        sections.setdefault(name, where)
    if len(sections) < 30:
        print("FAILED: only %d sections found in the example's control files: the scan is broken" % len(sections))
        return 1
    missing = sorted((name, where) for name, where in sections.items() if "[%s]" % name not in doc)
    for name, where in missing:
        print("FAILED: section [%s] (from %s) is not documented in docs/control-file.md" % (name, where))
    print("%d sections checked, %d missing" % (len(sections), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
