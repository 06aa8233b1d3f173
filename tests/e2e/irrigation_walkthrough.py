#!/usr/bin/env python3
"""The irrigation walk-through of docs/control-file.md ("Irrigating the example"), performed from the
docs' own blocks.

  irrigation_walkthrough.py <tevalvzo64> <source dir>

Takes the code blocks of the section in order: a block under a paragraph that names control files
(`.../example.ctl`) holds control-file lines, pasted into each by the rule the section gives; any
other block holds commands, run with bash from a scratch directory that stands for the project's root
(its `scripts` and `examples`) with the program on the PATH. Every command must succeed: the last
computes the water balance, which closes within the limits it is given. Then what the section says of
where the water shows: the irrigation table of each origin holds the amount the text names in the
subbasin it names and nothing elsewhere; the balance of the land shows the water from groundwater in
brackets and the river's as its inflow, in the same subbasins; the balance of the channels and lakes
shows the river's as its outflow "irrigation". Last, the section to copy of the reference of
"[irrigation_table]" reads: the example with it runs its first day. KEEP=<dir> keeps the runs there.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from restart_recipe import PasteError, blocks, check_counts, scratch_root, section_range  # noqa: E402

HEADING = "\n### Irrigating the example\n"


def walkthrough_section(text):
    start = text.index(HEADING)
    end = text.find("\n### ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def paste(path, pasted):
    """Pastes one block into a control file by the section's rule: each section of the block replaces
    the section of its name, or follows the block's section before it where the control file has
    none; "[standard_grids]" keeps its lines, its count becomes the block's and the block's grid
    lines are added at its end."""
    lines = open(path).read().split("\n")
    sections, name = [], None
    for p in pasted:
        s = p.strip()
        if s.startswith("["):
            sections.append((s.split()[0], []))
        elif s:
            if not sections:
                raise PasteError("line outside a section: " + s)
            sections[-1][1].append(p)
    previous = None
    for name, body in sections:
        present = any(l.split()[:1] == [name] for l in lines)
        if name == "[standard_grids]":
            i, j = section_range(lines, name)
            counts = [k for k in range(i, j) if re.fullmatch(r"\s*\d+\s*", lines[k])]
            if len(counts) != 1 or not re.fullmatch(r"\s*\d+\s*", body[0]):
                raise PasteError("[standard_grids]: no count to replace")
            lines[counts[0]] = body[0].strip()
            lines[j:j] = body[1:]
        elif present:
            i, j = section_range(lines, name)
            lines[i:j] = body
        elif previous is None:
            raise PasteError("section %s is new and follows no section of the block" % name)
        else:
            _, j = section_range(lines, previous)
            lines[j:j] = ["", name] + body
        previous = name
    open(path, "w").write("\n".join(lines))


def table_sums(path):
    """Per column (the zone codes and tot_average) the sum of a table's dated lines, and their count."""
    codes, sums, lines = None, {}, 0
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if codes is None and fields[0].strip() == "YY":
                codes = [x.strip().strip('"') for x in fields[4:]]
            elif codes and re.fullmatch(r"\d{4}", fields[0].strip()):
                lines += 1
                for code, value in zip(codes, fields[4:]):
                    sums[code] = sums.get(code, 0.0) + float(value)
    return sums, lines


def report_line(output, name):
    """The values of a line of the balance's report (its name, then one number per column)."""
    for line in output.split("\n"):
        if line.startswith(name + " ") or line.startswith(name + "\t"):
            return [float(x) for x in line[len(name):].split()]
    return None


def check_where(section, end, output, failures):
    """The water of each origin where the section says it shows: the subbasin and amount its text
    names, in the irrigation tables of the end run (end: its directory) and the lines of the balance."""
    text = " ".join(section.split())
    for origin, table, words, line_name in ((1, "irr_gw.sta", "from groundwater", "(groundwater irrigation)"),
                                            (2, "irr_sw.sta", "from their river", "surface water irrigation")):
        said = re.search(r"subbasin (\d+) take ([\d.]+) mm " + words, text)
        if not said:
            failures.append("the walk-through names no subbasin that takes water %s" % words)
            continue
        own, amount = said.group(1), float(said.group(2))
        sums, lines = table_sums(os.path.join(end, "output", table))
        given = sums.get(own, 0.0)
        # all the text says, within the rounding of the table's lines
        if abs(given - amount) > lines * 0.5e-4 + 1e-9:
            failures.append("%s: subbasin %s took %.4f mm %s, the walk-through says %g" % (table, own, given, words, amount))
        others = {k: v for k, v in sums.items() if k not in (own, "tot_average")}
        if any(v != 0 for v in others.values()):
            failures.append("%s: water %s in other subbasins: %s" % (table, words, others))
        # the head line: the period ("<date> .. <date>"), then the columns
        header = next((l.split()[3:] for l in output.split("\n") if re.match(r"\d{4}-\S+ \.\. ", l)), None)
        shown = report_line(output, line_name)
        if not header or not shown or len(shown) != len(header):
            failures.append("the balance shows no line %s" % line_name)
            continue
        shown = dict(zip(header, shown))
        if abs(shown[own] - given) > 1e-4 or any(shown[k] != 0 for k in header if k not in (own, "basin")):
            failures.append("the balance's line %s is %s, the table holds %.5f mm in subbasin %s"
                            % (line_name, shown, given, own))
        if origin == 2:
            channels = report_line(output, "irrigation")
            if not channels or not channels[0] < 0:
                failures.append("the balance of the channels and lakes shows no irrigation leaving them")


def check_section_to_copy(src, work, env, failures):
    """The reference's section to copy reads: the example with it and every cell of its type 3 runs
    its first day to the end."""
    text = open(os.path.join(src, "docs", "control-file.md")).read()
    start = text.index("\n### `[irrigation]` and `[irrigation_table]` (tables)\n")
    end = text.find("\n#", start + 1)
    copied = [lines for _, lines in blocks(text[start:end]) if "[irrigation_table]" in lines]
    if len(copied) != 1:
        failures.append("the reference of [irrigation_table] has no section to copy")
        return
    run = os.path.join(work, "copied")
    subprocess.run([os.path.join(src, "scripts", "make-example-run"), run, "1"], check=True,
                   stdout=subprocess.DEVNULL)
    path = os.path.join(run, "example.ctl")
    i, _ = section_range(open(path).read().split("\n"), "[standard_grids]")
    count = int(open(path).read().split("\n")[i].split()[0])
    grid = "irrigation_codes.asc irrigation_codes fillcode = 0 readcode = 0 defaultValue = 3 writecode = 0"
    try:
        paste(path, ["[standard_grids]", str(count + 1), grid, ""] + copied[0])
        check_counts(path)
    except PasteError as e:
        failures.append("pasting the section to copy: %s" % e)
        return
    done = subprocess.run(["tevalvzo64", "example.ctl"], cwd=run, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        failures.append("the example with the section to copy ends with %d:\n%s" % (done.returncode, done.stdout[-3000:]))


def main():
    prog, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    section = walkthrough_section(open(os.path.join(src, "docs", "control-file.md")).read())
    work, env = scratch_root(prog, src)
    failures, output, pasted, end = [], "", False, None
    try:
        for para, lines in blocks(section):
            targets = re.findall(r"`([^`]*\.ctl)`", para)
            if targets:
                for target in targets:
                    path = os.path.join(work, target)
                    try:
                        paste(path, lines)
                        check_counts(path)
                    except (PasteError, OSError) as e:
                        failures.append("pasting into %s: %s" % (target, e))
                pasted = True
                if failures:
                    break
                continue
            script = "\n".join(lines)
            run = subprocess.run(["bash", "-e", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            print(run.stdout[-6000:])
            if run.returncode != 0:
                failures.append("the commands end with status %d:\n%s" % (run.returncode, script))
                break
            output = run.stdout
            balance = re.search(r"basin_balance\.py\s+(?!-)(\S+)\s+(\S+)", script)
            end = os.path.join(work, balance.group(2)) if balance else end
        if not failures and not pasted:
            failures.append("the walk-through pastes no control-file lines")
        if not failures and end is None:
            failures.append("the walk-through computes no balance")
        if not failures:
            check_where(section, end, output, failures)
        check_section_to_copy(src, work, env, failures)
    finally:
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
