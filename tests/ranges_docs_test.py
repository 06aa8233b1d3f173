#!/usr/bin/env python3
"""docs/ranges.md is the page the declarations generate, and the control-file reference links to it.

Usage: ranges_docs_test.py <source root> <generator>
       ranges_docs_test.py --self-test <source root> <generator>
Fails when the committed page differs from the generator's output (regenerate it with
`<generator> > docs/ranges.md`), when a section of the control file that has its part on the page
is described in docs/control-file.md without a link to that part, or when a link "ranges.md#..." of a
page of docs/ names no heading of the page. --self-test runs the link check on a copy of docs/ with one
link broken on purpose and fails unless the check finds it.
"""
import difflib
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile


def anchor_of(heading):
    """The anchor a Markdown renderer makes of a heading: lower case, blanks to '-', others dropped."""
    return re.sub(r"[^a-z0-9_ -]", "", heading.lower()).replace(" ", "-")


def broken_links(docs, page):
    """The links "ranges.md#anchor" of the pages in docs that name no heading of page."""
    anchors = {anchor_of(h) for h in re.findall(r"^#+ (.+)$", page, re.M)}
    broken = []
    for path in sorted(glob.glob(os.path.join(docs, "*.md"))):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for anchor in re.findall(r"ranges\.md#([^)\s]*)", line):
                    if anchor not in anchors:
                        broken.append("%s:%d links ranges.md#%s, which no heading of the page makes"
                                      % (os.path.basename(path), number, anchor))
    return broken


def self_test(root, page):
    """The link check finds a link broken on purpose in a copy of docs/ (and none in the copy as it is)."""
    with tempfile.TemporaryDirectory() as tmp:
        docs = os.path.join(tmp, "docs")
        shutil.copytree(os.path.join(root, "docs"), docs)
        if broken_links(docs, page):
            print("the copy of docs/ has broken links already; run the test without --self-test")
            return 1
        with open(os.path.join(docs, "control-file.md"), "a", encoding="utf-8") as f:
            f.write("\nSee [ranges.md](ranges.md#lake_model-channel-routing).\n")
        found = broken_links(docs, page)
        if len(found) != 1 or "lake_model-channel-routing" not in found[0]:
            print("the link check missed the link broken on purpose: %r" % found)
            return 1
    return 0


def main():
    args = sys.argv[1:]
    testing = bool(args) and args[0] == "--self-test"
    if testing:
        args = args[1:]
    if len(args) != 2 or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args and args[0] in ("-h", "--help") else 2
    root, generator = args
    page = subprocess.run([generator], check=True, capture_output=True, text=True).stdout
    if testing:
        return self_test(root, page)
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
    anchors = {heading: anchor_of(heading) for heading in re.findall(r"^## (.+)$", page, re.M)}
    for heading, anchor in anchors.items():
        if not heading.startswith("["):
            continue  # tables and files are described elsewhere
        # a section the reference describes in a heading of its own must link to its ranges
        described = re.search(r"^#+ .*" + re.escape(heading), reference, re.M)
        if described and f"ranges.md#{anchor})" not in reference:
            faults.append(f"docs/control-file.md describes {heading} without a link to ranges.md#{anchor}")
    faults += broken_links(os.path.join(root, "docs"), page)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
