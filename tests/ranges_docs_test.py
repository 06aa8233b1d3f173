#!/usr/bin/env python3
"""docs/ranges.md is the page the declarations generate, and the control-file reference links to it.

Usage: ranges_docs_test.py <source root> <generator>
       ranges_docs_test.py --self-test <source root> <generator>
Fails when the committed page differs from the generator's output (regenerate it with
`<generator> > docs/ranges.md`), when a section of the control file that has its part on the page
is described in docs/control-file.md without a link to that part, when a link "<page>.md#..." of a
page of docs/ (the ranges page's links to control-file.md, outputs.md and state-and-restart.md
among them) names no heading of that page, or when a code, switch or method of the page is "any
number" without a word of what its values mean. --self-test runs the link check on a copy of docs/
with links broken on purpose, one into the ranges page and one out of it, and fails unless the
check finds both.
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


def headings(text):
    return {anchor_of(h) for h in re.findall(r"^#+ (.+)$", text, re.M)}


def broken_links(docs, page):
    """The links "<page>.md#anchor" of the pages in docs that name no heading of their target. The
    ranges page is the generated one, whatever docs holds."""
    texts = {}
    for path in sorted(glob.glob(os.path.join(docs, "*.md"))):
        with open(path, encoding="utf-8") as f:
            texts[os.path.basename(path)] = f.read()
    texts["ranges.md"] = page
    anchors = {name: headings(text) for name, text in texts.items()}
    broken = []
    for name, text in sorted(texts.items()):
        for number, line in enumerate(text.splitlines(), 1):
            for target, anchor in re.findall(r"\]\(([\w.-]+\.md)#([^)\s]*)\)", line):
                if anchor not in anchors.get(target, set()):
                    broken.append("%s:%d links %s#%s, which no heading of %s makes"
                                  % (name, number, target, anchor, target))
    return broken


# Items that are codes, switches or methods by their name: their rows must say what their values mean.
CODE_ITEM = re.compile(r"(code|switch|method|flag|readgrids?|read control|read grid parameter)\b", re.I)


# A range that takes any number, as a real or as every whole number its integer holds.
ANY_NUMBER = ("any number", "[-2147483648, 2147483647], whole (int)",
              "[-9223372036854775808, 9223372036854775807], whole (int64)")


def codes_without_meaning(page):
    """The rows of the page whose item is a code, switch or method and whose range is a bare "any number"."""
    bare = []
    table = None
    for line in page.splitlines():
        if line.startswith("## "):
            table = line[3:]
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")] if line.startswith("| ") else []
        if len(cells) == 5 and cells[2] in ANY_NUMBER and CODE_ITEM.search(cells[0]):
            bare.append("%s: %s is \"any number\" without what its values mean" % (table, cells[0]))
    return bare


def self_test(root, page):
    """The link check finds the links broken on purpose in a copy of docs/ (and none in the copy as it
    is): one into the ranges page from control-file.md, one out of the page into control-file.md, whose
    heading is renamed; the check of codes finds a row stripped of its meaning."""
    with tempfile.TemporaryDirectory() as tmp:
        docs = os.path.join(tmp, "docs")
        shutil.copytree(os.path.join(root, "docs"), docs)
        if broken_links(docs, page):
            print("the copy of docs/ has broken links already; run the test without --self-test")
            return 1
        reference = os.path.join(docs, "control-file.md")
        with open(reference, encoding="utf-8") as f:
            text = f.read()
        renamed = "### Snow: `[snow_model]`"
        if renamed not in text or "](control-file.md#snow-snow_model)" not in page:
            print("the self-test's heading is gone: choose another one the ranges page links")
            return 1
        text = text.replace(renamed, "### Snow model: `[snow_model]`")
        text += "\nSee [ranges.md](ranges.md#lake_model-channel-routing).\n"
        with open(reference, "w", encoding="utf-8") as f:
            f.write(text)
        found = broken_links(docs, page)
        into = [b for b in found if "ranges.md#lake_model-channel-routing" in b]
        out = [b for b in found if b.startswith("ranges.md:") and "control-file.md#snow-snow_model" in b]
        if not into or not out or len(into) + len(out) != len(found):
            print("the link check missed a link broken on purpose: %r" % found)
            return 1
    # a readgrid row as it would stand with its meaning taken from its declaration
    lines = page.splitlines()
    row = next(i for i, line in enumerate(lines)
               if line.startswith("| readgrid | - | ") and any(line.startswith("| readgrid | - | %s: " % a)
                                                             for a in ANY_NUMBER))
    bare = lines[row][len("| readgrid | - | "):].split(": ")[0]
    lines[row] = "| readgrid | - | %s |  | 17 |" % bare
    if codes_without_meaning(page) or len(codes_without_meaning("\n".join(lines))) != 1:
        print("the check of codes without meaning missed the row stripped of its meaning")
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
    faults += codes_without_meaning(page)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
