#!/usr/bin/env python3
"""The minimal basin of examples/minimal, the start of an own basin as docs/own-basin.md describes it:

- the code blocks of the page's first section run as written, from a scratch directory that stands
  for the project's root, with the program on the PATH; every command succeeds;
- the basin they make runs its ten days to exit 0 without a FATAL, ERROR or WARNING entry in the
  diagnostics file, writes no nan or inf, and a runoff above 0 on every day and below the
  precipitation;
- the water balance the blocks print, from the end of day 1 to the end of day 10, holds the figures
  the page gives (precipitation, evapotranspiration, runoff, change of storage, residual) and closes
  within the rounding of the tables;
- every section of its control file is required: without it the set-up ends with code 17 and
  "[<section>]; (EOF)not found!";
- its standard grids are those of the table "The grids a plain run needs" of docs/own-basin.md, and
  without each of them the set-up ends with the code and the message the table gives.

    minimal_basin_test.py <tevalvzo64> <source dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CONTROL = "minimal.ctl"
NOT_A_NUMBER = re.compile(r"(?<![\w.])[-+]?(nan|inf)(?!\w)", re.IGNORECASE)


def run(program, base, work, text):
    """The program on a copy of the basin with the control text: exit code, console and the
    (level, description) entries of the diagnostics file."""
    os.makedirs(work)
    for sub in ("grids", "meteo"):
        shutil.copytree(os.path.join(base, sub), os.path.join(work, sub))
    os.makedirs(os.path.join(work, "output"))
    with open(os.path.join(work, CONTROL), "w") as f:
        f.write(text)
    p = subprocess.run([program, CONTROL, "-diagfile:diag.xml"], cwd=work, capture_output=True, text=True,
                       errors="replace", env=dict(os.environ, OMP_NUM_THREADS="2"), timeout=600)
    return p.returncode, p.stdout + p.stderr, diagnostics(os.path.join(work, "diag.xml"))


def sections(text):
    return [line.split()[0][1:-1] for line in text.split("\n") if line.startswith("[")]


def without_section(text, section):
    out, inside = [], False
    for line in text.split("\n"):
        if line.startswith("["):
            inside = line.split()[0] == "[%s]" % section
        if not inside:
            out.append(line)
    return "\n".join(out)


def standard_grids(text):
    """The names of the grids of [standard_grids]."""
    lines = text.split("[standard_grids]\n", 1)[1].split("\n")
    return [line.split()[1] for line in lines[1:1 + int(lines[0].split()[0])]]


def without_grid(text, name):
    head, rest = text.split("[standard_grids]\n", 1)
    count, rest = rest.split("\n", 1)
    lines = rest.split("\n")
    n = int(count.split()[0])
    kept = [line for line in lines[:n] if line.split()[1] != name]
    return head + "[standard_grids]\n%d\n" % len(kept) + "\n".join(kept + lines[n:])


def documented_grids(src):
    """The rows of the table of required grids in docs/own-basin.md: name -> (code, message)."""
    with open(os.path.join(src, "docs", "own-basin.md")) as f:
        rows = re.findall(r'(?m)^\| "(\w+)" \|.*\| code (\d+), "([^"]*)" \|$', f.read())
    return {name: (int(code), message) for name, code, message in rows}


def with_end_day(text, day):
    out, n = re.subn(r"(?m)^endday = \d+$", "endday = %d" % day, text)
    assert n == 1, "no endday line"
    return out


def check_run(rc, console, entries, output):
    """What a successful run of the shipped file must show; the list of faults."""
    faults = []
    if rc != 0:
        faults.append("exit %d: %s" % (rc, console.strip().split("\n")[-3:]))
    for level, text in entries:
        if level in "012":
            faults.append("a %s entry: %s" % ({"0": "FATAL", "1": "ERROR", "2": "WARNING"}[level], text[:200]))
    for name in sorted(os.listdir(output)):
        with open(os.path.join(output, name), errors="replace") as f:
            found = NOT_A_NUMBER.search(f.read())
        if found:
            faults.append("%s holds %s" % (name, found.group(0)))
    return faults


def diagnostics(path):
    """The (level, description) entries of a diagnostics file."""
    with open(path, errors="replace") as f:
        return re.findall(r'level="(\d)" description= "([^"]*)"', f.read())


def first_section(src):
    """The first section of docs/own-basin.md: its text and its code blocks, in order."""
    with open(os.path.join(src, "docs", "own-basin.md")) as f:
        text = f.read()
    text = text[:text.index("\n## ")]
    return {"text": text, "blocks": re.findall(r"(?ms)^```\n(.*?)^```$", text), "output": []}


def run_blocks(page, root, program, src, report):
    """Runs the blocks with bash from root, which stands for the project's root (its examples and
    scripts), with the program on the PATH; page["output"] gets the output of each."""
    os.makedirs(os.path.join(root, "bin"))
    for name in ("examples", "scripts"):
        os.symlink(os.path.join(src, name), os.path.join(root, name))
    os.symlink(program, os.path.join(root, "bin", "tevalvzo64"))
    env = dict(os.environ, OMP_NUM_THREADS="2")
    env["PATH"] = os.path.join(root, "bin") + os.pathsep + env.get("PATH", "")
    if len(page["blocks"]) < 2:
        report("the page's blocks", ["the first section holds %d code blocks" % len(page["blocks"])])
        return
    for k, block in enumerate(page["blocks"], 1):
        p = subprocess.run(["bash", "-e", "-c", block], cwd=root, env=env, capture_output=True, text=True,
                           errors="replace", timeout=900)
        page["output"].append(p.stdout)
        report("block %d of the page runs as written" % k,
               [] if p.returncode == 0 else ["status %d:\n%s\n%s" % (p.returncode, block, (p.stdout + p.stderr)[-2000:])])


def printed_terms(output):
    """The basin column (the last) of every line of the balance's report: name -> value."""
    terms = {}
    for line in output.split("\n"):
        m = re.match(r"(\S.*?)\s{2,}(?:[-\d.]+\s+)*([-\d.]+)$", line)
        if m:
            terms[m.group(1)] = float(m.group(2))
    return terms


def figures_against_page(text, printed):
    """The page's figures (to their last digit) against the printed balance."""
    text = " ".join(text.split())
    m = re.search(r"finds ([\d.]+) mm of precipitation against ([\d.]+) mm of evapotranspiration, ([\d.]+) mm of "
                  r"runoff and ([\d.]+) mm more storage .*? a residual of ([\d.]+) mm", text)
    if not m:
        return ["the page states no figures of the balance"]
    if not all(k in printed for k in ("P", "ET", "Qg", "residual")):
        return ["the balance printed no terms P, ET, Qg and residual: %s" % sorted(printed)]
    storage = sum(v for k, v in printed.items() if k.startswith("d "))
    faults = []
    for (name, value), figure in zip((("precipitation", printed["P"]), ("evapotranspiration", -printed["ET"]),
                                      ("runoff", -printed["Qg"]), ("change of storage", storage),
                                      ("residual", abs(printed["residual"]))), m.groups()):
        digits = len(figure.split(".")[1]) if "." in figure else 0
        if abs(value - float(figure)) > 0.5 * 10 ** -digits + 1e-9:
            faults.append("%s: the page gives %s mm, the balance %.5f mm" % (name, figure, value))
    return faults


def main():
    program, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sys.path.insert(0, os.path.join(src, "examples"))
    import basin_balance as bb
    failures = []

    def report(name, faults):
        for fault in faults:
            failures.append("%s: %s" % (name, fault))
        print("%s: %s" % ("FAILED" if faults else "ok", name) + ("".join("\n  " + f for f in faults)))

    work = tempfile.mkdtemp()
    try:
        # ---- the page's first section as written
        page = first_section(src)
        root = os.path.join(work, "root")
        run_blocks(page, root, program, src, report)
        if failures:
            return finish(None, failures)
        base = os.path.join(root, "mybasin")
        with open(os.path.join(base, CONTROL)) as f:
            shipped = f.read()

        # ---- the ten days as shipped
        faults = check_run(0, "", diagnostics(os.path.join(base, "own_diag.xml")), os.path.join(base, "output"))
        end = bb.Run(base, CONTROL)
        runoff = end.table("qg.zon")
        precipitation = end.grid_means("precipitation.sum")[bb.BASIN]
        daily = {}
        for date, values in runoff.lines:
            daily[date[:3]] = daily.get(date[:3], 0.0) + values[-1]
        daily = [daily[d] for d in sorted(daily)]
        if len(daily) != 10 or not all(0 < q for q in daily) or not sum(daily) < precipitation:
            faults.append("daily runoff %s against %.2f mm of precipitation" % (daily, precipitation))
        report("the ten days as shipped", faults)

        # ---- the water balance from the end of day 1 to the end of day 10, as the page prints it
        balance = bb.Balance(bb.Run(os.path.join(root, "balance", "day1"), CONTROL),
                             bb.Run(os.path.join(root, "balance", "day10"), CONTROL))
        faults = balance.failures(0.5, digits=True)
        printed = printed_terms(page["output"][-1])
        faults += figures_against_page(page["text"], printed)
        report("the water balance of days 2 to 10 holds the page's figures", faults)

        # ---- every section required, the standard grids those the docs list
        grids = documented_grids(src)
        if sorted(grids) != sorted(standard_grids(shipped)):
            report("the grids of docs/own-basin.md", ["the docs list %s, %s holds %s"
                                                      % (sorted(grids), CONTROL, sorted(standard_grids(shipped)))])
        short = with_end_day(shipped, 1)
        cases = [("without [%s]" % s, without_section(short, s), 17, "[%s]; (EOF)not found!" % s)
                 for s in sections(shipped)]
        cases += [("without the grid \"%s\"" % g, without_grid(short, g), code, message)
                  for g, (code, message) in sorted(grids.items())]

        def one(numbered):
            k, (name, text, code, message) = numbered
            rc, console, _ = run(program, base, os.path.join(work, "case%d" % k), text)
            shutil.rmtree(os.path.join(work, "case%d" % k), ignore_errors=True)
            return name, [] if rc == code and message in console else \
                ["exit %d (wanted %d with \"%s\"): %s" % (rc, code, message, console.strip().split("\n")[-3:])]
        with ThreadPoolExecutor(2) as pool:
            for name, faults in pool.map(one, enumerate(cases)):
                report(name, faults)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return finish(None, failures)


def finish(work, failures):
    if work:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
