#!/usr/bin/env python3
"""The example basin with each of its sub-model sections switched off alone, as a user does to see what
a sub-model does: the first value of the section (its flow control parameter, the number of tracers of
"[substance_transport]") set to 0, the rest of the section left as it is.

The sections are those of the reference's table "The sections each program requires" that the program
reads and that a line switches off (not "left out"), with "[evapotranspiration]", the soil model's section,
"[ice_firn]" and "[permafrost]"; each one whose value is not 0 in the example. For each program
(tevalvzo64 on example.ctl, tevalvco64 on example-topmodel.ctl) the run either
- ends with one FATAL entry (beside the program's closing ones) that names the section switched off, its
  code the exit status, or
- runs to its end with exit 0 and no FATAL entry; for tevalvzo64 the water balance of the basin then
  closes (examples/basin_balance.py: every subbasin within 0.5 % of the precipitation and within the
  rounding of the tables' digits, the channels and lakes within 0.1 % of their inflow) between a run
  that ends at 11 h of 1 January and one that ends with the day (rain and snow fall between them).

    switch_one_off_test.py <tevalvzo64> <tevalvco64 or -> <source dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples"))
import basin_balance as bb  # noqa: E402
from sections_off_test import documented, example_basin, run_cases  # noqa: E402

PROGRAMS = [("tevalvzo64", "example.ctl", "unsatzon_model"), ("tevalvco64", "example-topmodel.ctl", "soil_model")]
# the program's closing entries after a failure
CLOSING = re.compile(r"^(exceptions in ModellApplication::init\(\) caught!|Ex[ec]*ption -?\d+ caught at top level!"
                     r"|Program aborted with exit code -?\d+)$")


def switched_off(text, section):
    """The control text with the first value of the section 0, or None when it is 0 already."""
    values = bb.section_values(text, section)
    if not values:
        return None
    at, line = values[0]
    word = line.split()[0]
    if float(word) == 0:
        return None
    lines = text.split("\n")
    lines[at] = "0" + line[line.index(word) + len(word):]
    return "\n".join(lines)


def run(program, base, work, control, text, end_hour=None):
    """Runs the program on a copy of the basin with the control text (ending at end_hour of the first
    day when given): (exit code, FATAL entries but the closing ones)."""
    shutil.copytree(base, work, ignore=shutil.ignore_patterns("output"))
    os.makedirs(os.path.join(work, "output"))
    if end_hour is not None:
        text, n = re.subn(r"(?m)^endhour = \d+", "endhour = %d" % end_hour, text)
        assert n == 1, "no endhour in the key form of [model_time]"
    with open(os.path.join(work, control), "w") as f:
        f.write(text)
    p = subprocess.run([program, control, "-diagfile:diag.xml"], cwd=work, env=dict(os.environ, OMP_NUM_THREADS="2"),
                       capture_output=True, text=True, errors="replace", timeout=1800)
    with open(os.path.join(work, "diag.xml"), errors="replace") as f:
        entries = re.findall(r'level="0" description= "([^"]*)"', f.read())
    return p.returncode, [e for e in entries if not CLOSING.match(e)], entries


def judge(section, program, base, work, control, text, balance):
    """The failure of one section switched off, or None; and how the run ended."""
    rc, fatal, entries = run(program, base, os.path.join(work, "end"), control, text)
    if rc != 0:
        code = re.match(r"Program aborted with exit code (-?\d+)$", entries[-1]) if entries else None
        if not code or rc != (int(code.group(1)) % 256 or 1):
            return "exit %d, the last FATAL entry %r" % (rc, entries[-1:] and entries[-1]), None
        if len(fatal) != 1:
            return "exit %d with %d FATAL entries: %s" % (rc, len(fatal), " | ".join(f[:200] for f in fatal)), None
        if "[%s]" % section not in fatal[0]:
            return "exit %d, its FATAL entry does not name [%s]: %s" % (rc, section, fatal[0][:400]), None
        return None, "code %s: %s" % (code.group(1), fatal[0][:300])
    if fatal:
        return "exit 0 with FATAL entries: %s" % " | ".join(f[:200] for f in fatal), None
    if not balance:
        return None, "runs"
    rc, fatal, _ = run(program, base, os.path.join(work, "start"), control, text, end_hour=11)
    if rc != 0:
        return "the run to 11 h ends with %d: %s" % (rc, fatal[:1]), None
    routing = bb.section_values(text, "routing_model")
    command = [sys.executable, os.path.join(HERE, "..", "..", "examples", "basin_balance.py"),
               os.path.join(work, "start"), os.path.join(work, "end"), "--limit", "0.5", "--digits",
               "--control", control]
    if routing and float(routing[0][1].split()[0]) != 0:
        command += ["--routing-limit", "0.1"]
    p = subprocess.run(command, capture_output=True, text=True)
    if p.returncode != 0:
        return "the basin balance does not close:\n" + p.stdout + p.stderr, None
    return None, "runs, its basin balance closes"


def main():
    vzo, vco, src = [a if a == "-" else os.path.abspath(a) for a in sys.argv[1:4]]
    rows = documented(src)
    work = tempfile.mkdtemp()
    try:
        base = example_basin(src, work)
        cases = []
        for name, control, soil in PROGRAMS:
            program = vzo if name == "tevalvzo64" else vco
            if program == "-":
                continue
            with open(os.path.join(base, control)) as f:
                shipped = f.read()
            sections = [s for s, status, off in rows if status[name] != "not read" and off is not None]
            sections += ["evapotranspiration", soil, "ice_firn", "permafrost"]
            # the balance reads the tables with one line per step and the grids as doubles
            prepared = bb.double_grids(bb.balance_control(shipped)) if name == "tevalvzo64" else shipped
            for section in sections:
                text = switched_off(prepared, section)
                if text is not None:
                    cases.append(("%s, [%s] switched off" % (name, section), section, program, control, text,
                                  name == "tevalvzo64"))
        if len(cases) < 20:
            raise SystemExit("FAILED: only %d sections switched off" % len(cases))

        def one(case, out):
            name, section, program, control, text, balance = case
            return (name,) + judge(section, program, base, out, control, text, balance)
        return run_cases(cases, one, 3, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
