#!/usr/bin/env python3
"""The restart recipe of docs/state-and-restart.md, performed from the docs' own blocks.

  restart_recipe.py <tevalvzo64> <source dir> [--report]

Takes the code blocks of the section "Restart recipe" in order: a block under a paragraph that names
a control file (`.../example.ctl`) holds control-file lines, pasted by the rule the recipe gives; any
other block holds commands, run with bash from a scratch directory that stands for the project's
root (its `scripts` and `examples`) with the program on the PATH. Every command must succeed. Beside
them the basin runs whole over the same period, its tables one line per step as the recipe sets them
for its two runs (which changes no value). Then the first run's table lines before the split equal
the whole run's (the two runs' tables join), and
the bounds the recipe states hold from the split on: the sum of each table the bounds name within the
stated per cent of the whole run's, the routed discharge at the outlet within the stated per cent in
its worst hour. --report prints every table's difference and the hours more than 1 % off (the figures
of the docs). KEEP=<dir> keeps the runs there.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

OUTLET = "3"  # the routed subbasin no other description takes as a tributary


def recipe_section(text):
    start = text.index("\n## Restart recipe\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def blocks(section):
    """(paragraph before the block, the block's lines without their indentation), in order."""
    out, para, lines, fence, fresh = [], [], None, None, True
    for line in section.split("\n"):
        s = line.strip()
        if lines is None and s.startswith("```"):
            lines, fence = [], len(line) - len(line.lstrip())
            continue
        if lines is not None:
            if s.startswith("```"):
                out.append((" ".join(para), lines))
                lines, para, fresh = None, [], True
            else:
                lines.append(line[fence:])
            continue
        if not s:
            fresh = True
        elif fresh:
            para, fresh = [s], False
        else:
            para.append(s)
    return out


class PasteError(Exception):
    pass


def section_range(lines, name):
    """The lines of a section of a control file: from the one after its header to its last line that
    is neither blank nor a comment."""
    starts = [i for i, l in enumerate(lines) if l.split()[:1] == [name]]
    if len(starts) != 1:
        raise PasteError("section %s found %d times" % (name, len(starts)))
    i = j = starts[0] + 1
    while j < len(lines) and not lines[j].startswith("["):
        j += 1
    while j > i and (not lines[j - 1].strip() or lines[j - 1].startswith("#")):
        j -= 1
    return i, j


def paste(path, pasted):
    """Pastes the lines of one block into a control file by the recipe's rule; each line must find
    exactly one line to replace."""
    lines = open(path).read().split("\n")

    def unique(candidates, what):
        if len(candidates) != 1:
            raise PasteError("%s matches %d lines of %s" % (what, len(candidates), section))
        return candidates[0]

    section, anchor = None, None
    for p in pasted:
        s = p.strip()
        if not s or s.startswith("["):
            section, anchor = (s.split()[0] if s else section), None
            continue
        if section is None:
            raise PasteError("line outside a section: " + s)
        i, j = section_range(lines, section)
        words = s.split()
        if re.match(r"\w+ = ", s):
            k = unique([k for k in range(i, j) if lines[k].split()[:2] == [words[0], "="]], "key " + words[0])
            anchor = None
        elif re.fullmatch(r"[-+]?[.\d]+([eE][-+]?\d+)?", words[0]):
            text = " ".join(words[1:])
            if anchor is not None:
                k = anchor + 1
            else:
                k = unique([k for k in range(i, j) if lines[k].split()[:1]
                            and " ".join(lines[k].split()[1:]).startswith(text)
                            and (text or len(lines[k].split()) == 1)], "'%s'" % (text or words[0]))
            anchor = None
        else:
            found = [k for k in range(i, j) if lines[k].split()[:1] == [words[0]]]
            if not found and section == "[standard_grids]":
                # a grid added at the end; the count on the section's first line takes it in
                lines.insert(j, s)
                c = next(k for k in range(i, j) if lines[k].strip() and not lines[k].startswith("#"))
                count = lines[c].split()
                lines[c] = " ".join([str(int(count[0]) + 1)] + count[1:])
                continue
            k = unique(found, "the name " + words[0])
            anchor = k
        lines[k] = s
    open(path, "w").write("\n".join(lines))


def check_pasted(path, pasted):
    """Every pasted line stands in its section, a number line pasted below a name line directly below
    that name: a paste that matched the number line's text first would put it on another line."""
    lines = [l.strip() for l in open(path).read().split("\n")]
    section, before = None, None
    for p in pasted:
        s = p.strip()
        if not s or s.startswith("["):
            section, before = (s.split()[0] if s else section), None
            continue
        start = next(k for k, l in enumerate(lines) if l.split()[:1] == [section])
        end = next((k for k in range(start + 1, len(lines)) if lines[k].startswith("[")), len(lines))
        at = [k for k in range(start + 1, end) if lines[k] == s]
        if not at:
            raise PasteError("%s: %r is not in %s" % (path, s, section))
        numbered = re.match(r"[-+]?[.\d]+(\s|$)", s)
        if before is not None and numbered and not any(lines[k - 1] == before for k in at):
            raise PasteError("%s: %r is not below %r in %s" % (path, s, before, section))
        before = s if not numbered and not re.match(r"\w+ = ", s) else None


def check_counts(path):
    """Every count of [standard_grids] says how many grid lines follow."""
    lines = open(path).read().split("\n")
    i = next(k for k, l in enumerate(lines) if l.split()[:1] == ["[standard_grids]"])
    n = int(lines[i + 1].split()[0])
    grids = 0
    for l in lines[i + 2:]:
        if l.startswith("[") or not l.strip():
            break
        if not l.startswith("#"):
            grids += 1
    if grids != n:
        raise PasteError("%s: [standard_grids] counts %d grids and holds %d" % (path, n, grids))


def read_table(path):
    """The header's column names and the dated lines (date, values) of a table."""
    rows, header = [], []
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if not header and fields[0].strip() == "YY":
                header = [x.strip().strip('"') for x in fields[4:]]
            if len(fields) > 4 and re.fullmatch(r"\d{4}", fields[0].strip()):
                try:
                    when = datetime.datetime(*(int(x) for x in fields[:4]))
                    values = [float(x) for x in fields[4:]]
                except ValueError:
                    continue  # the score lines after the data
                rows.append((when, values))
    return header, rows


def split_date(control):
    def key(name):
        return int(re.search(r"(?m)^%s = (\d+)" % name, control).group(1))
    return datetime.datetime(key("startyear"), key("startmonth"), key("startday"), key("starthour"))


def scratch_root(prog, src):
    """A scratch directory that stands for the project's root (KEEP=<dir>: that one), its scripts and
    examples the source's, and the environment that puts the program on the PATH."""
    work = os.environ.get("KEEP") or tempfile.mkdtemp()
    os.makedirs(os.path.join(work, "bin"), exist_ok=True)
    for name, target in (("scripts", os.path.join(src, "scripts")), ("examples", os.path.join(src, "examples")),
                         (os.path.join("bin", "tevalvzo64"), prog)):
        if not os.path.lexists(os.path.join(work, name)):
            os.symlink(target, os.path.join(work, name))
    env = dict(os.environ)
    env["PATH"] = os.path.join(work, "bin") + os.pathsep + env.get("PATH", "")
    env.setdefault("OMP_NUM_THREADS", "2")
    return work, env


def main():
    section = recipe_section(open(DOC).read())
    steps = blocks(section)
    commands = "\n".join("\n".join(lines) for para, lines in steps if not re.search(r"`[^`]*\.ctl`", para))
    days = re.search(r"make-example-run\s+\S+\s+(\d+)", commands)
    runs = re.findall(r"\(cd (\S+) && tevalvzo64 ", commands)
    if not days or len(runs) != 2:
        print("FAILED: the recipe's commands make no basin or run no two halves")
        return 1
    work, env = scratch_root(prog, src)
    # the whole run, beside the recipe's two
    whole = os.path.join(work, "whole")
    subprocess.run([os.path.join(src, "scripts", "make-example-run"), whole, days.group(1)], check=True,
                   stdout=subprocess.DEVNULL)
    control = os.path.join(whole, "example.ctl")
    sys.path.insert(0, os.path.join(src, "examples"))
    import basin_balance
    text = basin_balance.per_step_tables(open(control).read())
    open(control, "w").write(text)
    whole_run = subprocess.Popen([prog, "example.ctl"], cwd=whole, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.STDOUT)
    failures = []
    try:
        for para, lines in steps:
            target = re.findall(r"`([^`]*\.ctl)`", para)
            if target:
                path = os.path.join(work, target[-1])
                try:
                    paste(path, lines)
                    check_pasted(path, lines)
                    check_counts(path)
                except PasteError as e:
                    failures.append("pasting into %s: %s" % (target[-1], e))
                    break
                continue
            script = "\n".join(lines)
            run = subprocess.run(["bash", "-e", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                failures.append("the commands end with status %d:\n%s\n%s" % (run.returncode, script,
                                                                              run.stdout[-3000:]))
                break
        status = whole_run.wait()
        if status != 0:
            failures.append("the whole run ends with status %d" % status)
        if not failures:
            second = os.path.join(work, runs[1])
            compare(os.path.join(whole, "output"), os.path.join(work, runs[0], "output"),
                    os.path.join(second, "output"), split_date(open(os.path.join(second, "example.ctl")).read()),
                    section, failures)
    finally:
        if whole_run.poll() is None:
            whole_run.kill()
            whole_run.wait()
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


def bound(section, pattern, what, failures, group=1):
    m = re.search(pattern, " ".join(section.split()))
    if not m:
        failures.append("the recipe states no bound for %s" % what)
        return None
    return float(m.group(1)) if group == 1 else (m.group(1), float(m.group(2)))


def compare(whole, first, second, split, section, failures):
    """The first run's table lines before the split equal the whole run's; the second run's tables
    from the split on against the whole run's: the sum of each basin column (each column of a table
    without one) and its hours more than 1 % off."""
    # the list of the bounds' sentence: its last "sums of" (the page says "sums of" elsewhere too)
    sums_bound = bound(section, r"sums of ((?:(?!sums of).)*?) from the split on lie within ([0-9.]+) %", "the sums",
                       failures, 2)
    outlet_bound = bound(section, r"at the outlet within ([0-9.]+) % in its worst hour", "the outlet", failures)
    checked = set(re.findall(r"`([\w.]+\.zon)`", sums_bound[0])) if sums_bound else set()
    compared, lines = set(), []
    for name in sorted(os.listdir(whole)):
        if not name.endswith((".zon", ".sta", ".txt")):
            continue
        header, a = read_table(os.path.join(whole, name))
        if not a:
            continue
        if not all(os.path.exists(os.path.join(d, name)) for d in (first, second)):
            failures.append("%s: not written by both halves" % name)
            continue
        _, f = read_table(os.path.join(first, name))
        if [r for r in a if r[0] < split] != f:
            failures.append("%s: the first run's lines differ from the whole run's before the split" % name)
        _, b = read_table(os.path.join(second, name))
        a = [r for r in a if r[0] >= split]
        if [r[0] for r in a] != [r[0] for r in b]:
            failures.append("%s: the second run's lines are not dated as the whole run's from the split on" % name)
            continue
        width = min(len(r[1]) for r in a + b)
        columns = header[:width] if len(header) >= width else [str(c + 1) for c in range(width)]
        for c in [columns.index("tot_average")] if "tot_average" in columns else range(width):
            sa = sum(r[1][c] for r in a)
            sb = sum(r[1][c] for r in b)
            rel = (sb - sa) / abs(sa) * 100 if sa else (0.0 if sb == 0 else float("inf"))
            off = [abs(y[1][c] - x[1][c]) / abs(x[1][c]) * 100 for x, y in zip(a, b) if x[1][c]]
            worst = max(off, default=0.0)
            lines.append((name, columns[c], len(a), sa, sb, rel, worst, sum(1 for h in off if h > 1)))
            if name in checked:
                compared.add(name)
                if abs(rel) > sums_bound[1]:
                    failures.append("%s (%s): the sum from the split on differs by %+.3f %%, beyond %g %%"
                                    % (name, columns[c], rel, sums_bound[1]))
            if name == "qrouted.zon" and columns[c] == OUTLET and outlet_bound is not None:
                compared.add(name)
                if worst > outlet_bound:
                    failures.append("the outlet's routed discharge differs by %.2f %% in its worst hour, beyond %g %%"
                                    % (worst, outlet_bound))
    for name in sorted((checked | {"qrouted.zon"}) - compared):
        failures.append("%s: named by the bounds, not compared" % name)
    if report:
        for l in lines:
            print("%-28s %-12s %4d lines  %14.6g %14.6g  %+8.3f %%  worst %8.2f %%  %d above 1 %%" % l)


if __name__ == "__main__":
    prog, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    report = "--report" in sys.argv[3:]
    DOC = os.path.join(src, "docs", "state-and-restart.md")
    sys.exit(main())
