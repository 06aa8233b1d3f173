#!/usr/bin/env python3
"""docs/ranges.md is the page the declarations generate, and the control-file reference links to it.

Usage: ranges_docs_test.py <source root> <generator>
Fails when the committed page differs from the generator's output (regenerate it with
`<generator> > docs/ranges.md`), or when a section of the control file that has its part on the page
is described in docs/control-file.md without a link to that part.
"""
import difflib
import re
import subprocess
import sys


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help") else 2
    root, generator = sys.argv[1], sys.argv[2]
    page = subprocess.run([generator], check=True, capture_output=True, text=True).stdout
    with open(f"{root}/docs/ranges.md", encoding="utf-8") as f:
        committed = f.read()
    faults = []
    if page != committed:
        diff = difflib.unified_diff(committed.splitlines(), page.splitlines(), "docs/ranges.md", "generated",
                                    lineterm="", n=1)
        faults.append("docs/ranges.md differs from the declarations (regenerate it: "
                      f"{generator} > docs/ranges.md):\n" + "\n".join(list(diff)[:60]))
    with open(f"{root}/docs/control-file.md", encoding="utf-8") as f:
        reference = f.read()
    anchors = {}
    for heading in re.findall(r"^## (.+)$", page, re.M):
        anchor = re.sub(r"[^a-z0-9_ -]", "", heading.lower()).replace(" ", "-")
        anchors[heading] = anchor
    for heading, anchor in anchors.items():
        if not heading.startswith("["):
            continue  # tables and files are described elsewhere
        # a section the reference describes in a heading of its own must link to its ranges
        described = re.search(r"^#+ .*" + re.escape(heading), reference, re.M)
        if described and f"ranges.md#{anchor})" not in reference:
            faults.append(f"docs/control-file.md describes {heading} without a link to ranges.md#{anchor}")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
