#!/usr/bin/env python3
"""The example basin for one day with its sections switched off as docs/control-file.md gives them.

The table "The sections each program requires" of the reference names, per program, whether a section
is required, optional, required with another section on or not read, and the lines of the section
switched off. For each program (tevalvzo64 on example.ctl, tevalvco64 on example-topmodel.ctl):
- every section of the table switched off by those lines (or left out) at once, the glacier grids left
  out with "[ice_firn]" as the snow model switched off needs: the run ends with 0, without a FATAL
  entry, and writes none of the files the sections write when they are on;
- the same with every optional section left out;
- each required section left out: code 17 and "[<section>]; (EOF)not found!";
and, for tevalvzo64, a section switched off by its "0" alone (code 17 naming the section and the line of its missing time step) and
with a time step shorter than min_to_int_end (code 63).

    sections_off_test.py <tevalvzo64> <tevalvco64 or -> <source dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import basin_balance  # noqa: E402

PROGRAMS = [("tevalvzo64", "example.ctl"), ("tevalvco64", "example-topmodel.ctl")]
# what a section writes in the example when it is on: switched off, the run must not write it
WRITES = {
    "radiation_correction": "radiation_correction.asc",
    "interception_model": "intercept_storage.zon",
    "substance_transport": "chlsnow_.sta",
    "routing_model": "qrouted.zon",
    "groundwater_flow": "gw_head1.asc",
    "lake_model": "lake_1.txt",
    "heat_transfer": "soil_temperature.stack",
    "LayeredSnowModel": "swes.stk",
    "special_output": "stations_forcing.txt",
    "RegionalSuperposition": "precipitation_blend.zon",
    "infiltration_model": "infex.zon",
}


def documented(src):
    """Rows of the reference's table: (section, {program: status}, lines switched off or None for
    "left out")."""
    with open(os.path.join(src, "docs", "control-file.md")) as f:
        text = f.read()
    head = "| section | `tevalvzo64` | `tevalvco64` | switched off |"
    if head not in text:
        raise SystemExit("FAILED: docs/control-file.md has no table %s" % head)
    rows = []
    for line in text.split(head, 1)[1].split("\n")[2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        section = re.fullmatch(r"`\[(\w+)\]`", cells[0]).group(1)
        status = {"tevalvzo64": cells[1], "tevalvco64": cells[2]}
        off = None if cells[3].startswith("left out") else re.findall(r"`([^`]*)`", cells[3])
        rows.append((section, status, off))
    if len(rows) < 15:
        raise SystemExit("FAILED: only %d rows in the table of docs/control-file.md" % len(rows))
    return rows


def set_section(text, section, lines):
    """The control text with the section's lines replaced (appended when absent), or the section
    removed (lines None)."""
    all_lines = text.split("\n")
    at = [i for i, l in enumerate(all_lines) if l.split()[:1] == ["[%s]" % section]]
    if not at:
        return text if lines is None else text + "\n[%s]\n%s\n" % (section, "\n".join(lines))
    end = next((i for i in range(at[0] + 1, len(all_lines)) if all_lines[i].startswith("[")), len(all_lines))
    body = [] if lines is None else [all_lines[at[0]]] + lines + [""]
    return "\n".join(all_lines[:at[0]] + body + all_lines[end:])


def without_glaciers(text):
    """The control text without the glacier grids and "[ice_firn]": the glaciers are the snow model's."""
    return set_section(basin_balance.without_grids(text, ["GlacierizedCells", "GlacierCodes", "ice_firn"]),
                       "ice_firn", None)


def run(program, base, work, control, text):
    """Runs the program on a copy of the basin with the control text: (exit code, console, FATAL lines)."""
    shutil.copytree(base, work, ignore=shutil.ignore_patterns("output"))
    os.makedirs(os.path.join(work, "output"))
    with open(os.path.join(work, control), "w") as f:
        f.write(text)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    p = subprocess.run([program, control, "-diagfile:diag.xml"], cwd=work, env=env, capture_output=True,
                       text=True, errors="replace", timeout=1800)
    with open(os.path.join(work, "diag.xml"), errors="replace") as f:
        fatal = re.findall(r'level="0" description= "([^"]*)"', f.read())
    return p.returncode, p.stdout + p.stderr, fatal


def example_basin(src, work):
    """The example basin of one day in work/base."""
    base = os.path.join(work, "base")
    subprocess.run([os.path.join(src, "scripts", "make-example-run"), base, "1"], check=True, stdout=subprocess.DEVNULL)
    return base


def run_cases(cases, one, workers, work):
    """one(case, its own empty directory below work) -> (name, failure or None, how it ended) of every
    case, workers at a time, each printed: the exit status of the test."""
    def numbered(k_case):
        k, case = k_case
        out = os.path.join(work, "case%d" % k)
        os.makedirs(out)
        result = one(case, out)
        shutil.rmtree(out, ignore_errors=True)
        return result
    failures = 0
    with ThreadPoolExecutor(workers) as pool:
        for name, failure, how in pool.map(numbered, enumerate(cases)):
            print("FAILED: %s (%s)" % (name, failure) if failure else "ok: %s%s" % (name, ": " + how if how else ""))
            failures += bool(failure)
    print("%d failed" % failures)
    return 1 if failures else 0


def main():
    vzo, vco, src = [a if a == "-" else os.path.abspath(a) for a in sys.argv[1:4]]
    rows = documented(src)
    work = tempfile.mkdtemp()
    try:
        base = example_basin(src, work)
        cases = []  # name, program, control, text, check(rc, console, fatal, output dir) -> failure or None
        for name, control in PROGRAMS:
            program = vzo if name == "tevalvzo64" else vco
            if program == "-":
                continue
            with open(os.path.join(base, control)) as f:
                shipped = f.read()
            read = [(s, st[name], off) for s, st, off in rows if st[name] != "not read"]
            off = shipped
            for section, _, lines in read:
                off = set_section(off, section, lines)
            off = without_glaciers(off)
            without = off
            for section, status, _ in read:
                if status == "optional":  # a section required with another one on stays switched off
                    without = set_section(without, section, None)

            def runs(rc, console, fatal, out, sections=tuple(s for s, _, _ in read)):
                if rc != 0 or fatal:
                    return "exit %d, %s" % (rc, (fatal or console.strip().split("\n")[-1:])[0][:300])
                written = [WRITES[s] for s in sections if s in WRITES and os.path.exists(os.path.join(out, WRITES[s]))]
                return "writes %s although switched off" % ", ".join(written) if written else None
            cases.append(("%s, every section switched off" % name, program, control, off, runs))
            cases.append(("%s, the optional sections left out" % name, program, control, without, runs))

            def missing(section):
                def check(rc, console, fatal, out):
                    wanted = "[%s]; (EOF)not found!" % section
                    return None if rc == 17 and wanted in console else "exit %d without %s" % (rc, wanted)
                return check
            for section, status, _ in read:
                if status == "required":
                    cases.append(("%s without [%s]" % (name, section), program, control,
                                  set_section(off, section, None), missing(section)))
            if name == "tevalvzo64":
                def code(wanted_rc, *wanted):
                    return lambda rc, console, fatal, out: None if rc == wanted_rc and all(w in console for w in wanted) \
                        else "exit %d without %s" % (rc, " ... ".join(wanted))
                cases.append(("tevalvzo64, [SiltingUpModel] with its 0 alone", program, control,
                              set_section(off, "SiltingUpModel", ["0"]),
                              code(17, "section [SiltingUpModel], line ", ": time step of a section switched off: ")))
                cases.append(("tevalvzo64, [routing_model] switched off with a step below min_to_int_end",
                              program, control, set_section(off, "routing_model", ["0", "30"]),
                              code(63, "is shorter than the parameter min_to_int_end")))

        def one(case, out):
            name, program, control, text, check = case
            rc, console, fatal = run(program, base, os.path.join(out, "run"), control, text)
            return name, check(rc, console, fatal, os.path.join(out, "run", "output")), None
        return run_cases(cases, one, 2, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
