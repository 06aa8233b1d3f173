#!/usr/bin/env python3
"""The interrupt menu seen from outside: the example basin runs in the background, gets SIGINT and
the menu is answered on standard input.

usage: interrupt_test.py <tevalvzo64> <source dir>

0 continues (and the handler is armed again: a second interrupt brings the menu again), 1 ends the
run with the current step, every buffer written, exit code 99; 2 ends at once with 98 and a
well-formed diagnostics file; 3 flushes and goes on. Nothing already written is lost or truncated.
Without a terminal the end of standard input answers 1, and SIGTERM ends the run as 1 does; a second
SIGTERM stops a step that would run for minutes (soils of 500 layers of 2 mm), or a glacier evaluation
that would run for hours (band 0 weighted 1e8), at once, exit code 98.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# the interrupts are sent as soon as the handler is armed, within the first hours of the run: two
# days keep them inside it, in slow (sanitizer) builds as well
DAYS = int(os.environ.get("INTERRUPT_TEST_DAYS", "2"))
MENU = b"choose one of the above options"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def handler_caught(pid, signum):
    """Whether the process has a handler installed for the signal (its SigCgt mask)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (signum - 1)) != 0
    except OSError:
        pass
    return False


def sigint_caught(pid):
    return handler_caught(pid, signal.SIGINT)


def wait_for(predicate, proc, seconds=60.0):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        if proc.poll() is not None:
            return predicate()
        time.sleep(0.001)
    return False


def interrupt_until(predicate, proc, seconds=120.0):
    """Sends SIGINT whenever the handler is armed until predicate holds. The run ignores SIGINT while
    it reads or writes a file, so an interrupt that arrives then is lost by design, as a key pressed
    then would be; it is sent again once the handler is back."""
    end = time.time() + seconds
    while time.time() < end:
        if not wait_for(lambda: sigint_caught(proc.pid) or predicate(), proc, end - time.time()):
            return False
        if predicate():
            return True
        os.kill(proc.pid, signal.SIGINT)
        # once heard, the handler ignores further interrupts until the menu has been served
        if wait_for(predicate, proc, 2.0):
            return True
        if proc.poll() is not None:
            return predicate()
    return predicate()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(prog, basin, answers):
    """Runs the basin; for each answer an interrupt is sent once the handler is armed and the menu
    is answered. Returns the exit code, the console text and whether every menu was served."""
    console = os.path.join(basin, "console.txt")
    with open(console, "wb") as out:
        proc = subprocess.Popen([prog, "example.ctl", "-diagfile:diag.xml"], cwd=basin, stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.STDOUT)
    served = True
    try:
        for n, answer in enumerate(answers, 1):
            if not interrupt_until(lambda: read(console).count(MENU) >= n, proc):
                served = False
                break
            proc.stdin.write(answer.encode() + b"\n")
            proc.stdin.flush()
        proc.stdin.close()
        rc = proc.wait(timeout=600)
    finally:
        stop(proc)
    return rc, read(console).decode(errors="replace"), served


def stop(proc):
    """Leaves no run behind, whatever went wrong."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def run_batch(prog, basin, signals):
    """Runs the basin as a batch job: standard input at its end from the start; the signals are sent
    one after the other as soon as the handlers are armed. Returns the exit code and the console."""
    console = os.path.join(basin, "console.txt")
    with open(console, "wb") as out:
        proc = subprocess.Popen([prog, "example.ctl", "-diagfile:diag.xml"], cwd=basin, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
    try:
        if wait_for(lambda: sigint_caught(proc.pid), proc):
            for sig in signals:
                if sig == signal.SIGINT:
                    interrupt_until(lambda: MENU in read(console), proc)
                else:
                    os.kill(proc.pid, sig)
        rc = proc.wait(timeout=600)
    finally:
        stop(proc)
    return rc, read(console).decode(errors="replace")


def edit_control(basin, edits):
    """Applies (pattern, replacement, count) to the basin's control file; count 0 replaces every match."""
    control = os.path.join(basin, "example.ctl")
    with open(control) as f:
        text = f.read()
    for pattern, replacement, count in edits:
        text, n = re.subn(pattern, replacement, text, count=count, flags=re.M)
        assert n > 0, "the example's control file holds no %r" % pattern
    with open(control, "w") as f:
        f.write(text)


def second_sigterm(prog, basin, ready, ready_seconds, pause):
    """Runs the basin as a batch job; once ready(proc) holds and pause seconds have passed, SIGTERM twice.
    Returns the exit code (None: not ready, or no end within SECOND_SIGTERM_SECONDS of the second), the
    console and the seconds after the second."""
    console = os.path.join(basin, "console.txt")
    with open(console, "wb") as out:
        proc = subprocess.Popen([prog, "example.ctl", "-diagfile:diag.xml"], cwd=basin, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
    try:
        if not wait_for(lambda: ready(proc), proc, ready_seconds):
            return None, read(console).decode(errors="replace"), None
        time.sleep(pause)
        os.kill(proc.pid, signal.SIGTERM)
        wait_for(lambda: b"SIGTERM received:" in read(console), proc, 10)
        os.kill(proc.pid, signal.SIGTERM)
        sent = time.time()
        try:
            rc = proc.wait(timeout=SECOND_SIGTERM_SECONDS)
        except subprocess.TimeoutExpired:
            rc = None
        return rc, read(console).decode(errors="replace"), time.time() - sent
    finally:
        stop(proc)


def second_sigterm_in_a_long_step(prog, basin):
    """Thin soil layers make the first step take minutes: the first SIGTERM waits for its end, the second
    ends the run within seconds."""
    # the air temperature's grid written every step: its file tells that the first step's forcing is done
    edit_control(basin, [(r"layers = 10;", "layers = 500;", 0), (r"thickness = 0\.1;", "thickness = 0.002;", 0),
                         (r"^353(\s+write code of the result grid)", r"351\1", 1)])
    forced = os.path.join(basin, "output", "temperature.asc")
    # the rest of the step before the soil takes a second or two (unloaded): well inside its columns then
    return second_sigterm(prog, basin, lambda proc: handler_caught(proc.pid, signal.SIGTERM) and os.path.exists(forced),
                          300, 10)


def second_sigterm_in_the_glacier_evaluation(prog, basin):
    """A weight of 1e8 on band 0 of 100 bands makes the glaciers' evaluation at the end of 2 January (the last
    step) run for hours: both SIGTERMs arrive within it, the second ends the run within seconds."""
    edit_control(basin, [(r"^28\.5 1\.36 3 1\b", "28.5 1.36 100 100000000", 1)])
    console = os.path.join(basin, "console.txt")
    # the last entry before the cycle over the bands
    return second_sigterm(prog, basin, lambda proc: b"fraction of cells to add per iteration" in read(console), 600, 1)


# the first step of the thin layers takes minutes, each of its sub-steps tens of seconds; the columns
# stop within a fraction of a second (a loaded machine and a sanitizer build included)
SECOND_SIGTERM_SECONDS = 5


def outputs(basin):
    d = os.path.join(basin, "output")
    return {name: read(os.path.join(d, name)) for name in sorted(os.listdir(d))}


# grids written every day under dated names exist up to the shortened end only, and their copy under
# the plain name comes with the last day's grid, which a run ended within a day lacks
dated = re.compile(r"_\d{8}\.\d{4}$")


def optional(reference):
    daily = {n for n in reference if dated.search(n)}
    return daily | {n for n in reference if any(m.startswith(n.split(".")[0] + "_") for m in daily)}


def complete(got, reference):
    """Whether a run ended early wrote every file of the full run but those it cannot have."""
    return set(got) <= set(reference) and set(reference) - optional(reference) <= set(got)


def well_formed(path):
    return subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode == 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    prog, src = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        base = os.path.join(work, "base")
        subprocess.run([os.path.join(src, "scripts", "make-example-run"), base, str(DAYS)], check=True,
                       stdout=subprocess.DEVNULL)

        def fresh(name):
            d = os.path.join(work, name)
            shutil.copytree(base, d)
            return d

        ref_dir = fresh("reference")
        rc, _, _ = run(prog, ref_dir, [])
        check(rc == 0, "the uninterrupted run exits with 0 (got %d)" % rc)
        reference = outputs(ref_dir)
        check(len(reference) > 0, "the run writes output files")

        # 0 goes on and arms the handler again; the second interrupt, answered 1, ends the run
        d = fresh("answer0")
        rc, console, served = run(prog, d, ["0", "1"])
        check(served, "answer 0: a second interrupt brings the menu again")
        check(rc == 99, "answers 0 then 1 end with 99 (got %d)" % rc)

        # 3 flushes and goes on: the results are those of the uninterrupted run
        d = fresh("answer3")
        rc, console, served = run(prog, d, ["3"])
        check(served and rc == 0, "answer 3 goes on to the end (exit %d)" % rc)
        check(outputs(d) == reference, "answer 3: the results equal the uninterrupted run's")

        # 1 ends with the current step, every buffer written
        d = fresh("answer1")
        rc, console, served = run(prog, d, ["1"])
        check(served and rc == 99, "answer 1 ends with 99 (got %d)" % rc)
        check("exitcode 99" in console, "answer 1: the entry 'exitcode 99'")
        check("reached end of simulation sucessfully" in console, "answer 1: the clean-up runs")
        check(well_formed(os.path.join(d, "diag.xml")), "answer 1: diagnostics file well-formed")
        got = outputs(d)
        check(complete(got, reference),
              "answer 1: every output file is there (missing %s, extra %s)"
              % (sorted(set(reference) - optional(reference) - set(got)), sorted(set(got) - set(reference))))
        for name in (n for n in got if dated.search(n)):
            check(got[name] == reference[name] or name == max(n for n in got if dated.search(n)),
                  "answer 1: %s equals the full run's" % name)
        for name, data in got.items():
            lines, ref_lines = data.split(b"\n"), reference.get(name, b"").split(b"\n")
            if data.startswith(b"ncols") or data.startswith(b"stack_ncols") or name.endswith(".stk"):
                # a grid or stack of the end of the period is written at the shortened end: complete,
                # other values
                check(lines[:6] == ref_lines[:6] and len(lines) == len(ref_lines),
                      "answer 1: %s is a complete grid" % name)
                continue
            if name.startswith("storage.ftz"):
                # the state file holds the states of the shortened end: the same blocks, other values;
                # a run ended within its first day names the day of its land-use parameters in one line more
                lines = [l for l in lines if b"(land use:" not in l]
                ref_lines = [l for l in ref_lines if b"(land use:" not in l]
                check(data.endswith(b"\n") and len(lines) == len(ref_lines)
                      and [l[:1] == b"[" for l in lines] == [l[:1] == b"[" for l in ref_lines],
                      "answer 1: %s holds the blocks of the full run's" % name)
                continue
            fit = b"----------------------\n"
            if fit in data:
                # the routed discharge ends with its fit blocks, formed over the shortened period: as
                # many lines as the full run's, after the lines of the steps
                data, tail = data.split(fit, 1)
                ref_tail = reference.get(name, b"").split(fit, 1)[-1]
                check(len(tail.split(b"\n")) == len(ref_tail.split(b"\n")),
                      "answer 1: %s ends with the fit blocks of the full run" % name)
                lines = data.split(b"\n")
            # every line but the one of the shortened last interval is that of the full run
            check(data.endswith(b"\n") and lines[:-2] == ref_lines[:len(lines) - 2],
                  "answer 1: %s holds complete lines of the full run" % name)

        # batch jobs: Ctrl-C without a terminal (end of standard input) and SIGTERM end the run like
        # answer 1 (a second SIGTERM, answer 2, is tested on the driver: two signals sent from here
        # may arrive as one)
        for what, signals, code in (("end of input at the menu", [signal.SIGINT], 99),
                                    ("SIGTERM", [signal.SIGTERM], 99)):
            d = fresh(what.replace(" ", "_"))
            rc, console = run_batch(prog, d, signals)
            check(rc == code, "%s ends with %d (got %d)" % (what, code, rc))
            check(well_formed(os.path.join(d, "diag.xml")), "%s: diagnostics file well-formed" % what)
            if code == 99:
                check(complete(outputs(d), reference), "%s: every output file is there" % what)

        # a second SIGTERM within a step that would take minutes: stopped there, without saving
        d = fresh("second_sigterm")
        rc, console, seconds = second_sigterm_in_a_long_step(prog, d)
        check(rc == 98, "a second SIGTERM within a long step ends it with 98 (got %s after %s s)" % (rc, seconds))
        check("a second SIGTERM stops it at once" in console, "the first SIGTERM's message names the second")
        diag = os.path.join(d, "diag.xml")
        check(well_formed(diag), "second SIGTERM: diagnostics file well-formed")
        text = read(diag).decode(errors="replace")
        # the run's own stop takes the end: the watchdog that ends a run where no loop looks adds nothing
        check(text.count("program terminated by a second SIGTERM: stopped without saving buffers!") == 1,
              "second SIGTERM: the warning entry, once")
        check('level="0"' not in text, "second SIGTERM: no FATAL entry")
        check(not any(n.startswith("storage.ftz") for n in os.listdir(os.path.join(d, "output"))),
              "second SIGTERM: no state file written")

        # a second SIGTERM within the glaciers' evaluation, which band 0's weight makes last for hours; the
        # weight's cost is warned before the first step
        d = fresh("second_sigterm_glaciers")
        rc, console, seconds = second_sigterm_in_the_glacier_evaluation(prog, d)
        text = read(os.path.join(d, "diag.xml")).decode(errors="replace")
        check(rc == 98, "a second SIGTERM within the glaciers' evaluation ends it with 98 (got %s after %s s)"
              % (rc, seconds))
        check(text.count("program terminated by a second SIGTERM: stopped without saving buffers!") == 1,
              "second SIGTERM in the glaciers' evaluation: the warning entry, once")
        cost = text.find("extraWeightFactorBand0 = 100000000 with numElevBands = 100 distributes band 0 of a "
                         "glacier 100 x (1 + 100000000) = 10000000100 times")
        check(0 <= cost < text.find("(time of meteo data)"), "the weight's cost is warned before the first step")

        # 2 stops at once: exit 98, no FATAL entry, the files already written intact
        d = fresh("answer2")
        rc, console, served = run(prog, d, ["2"])
        check(served and rc == 98, "answer 2 ends with 98 (got %d)" % rc)
        diag = os.path.join(d, "diag.xml")
        check(well_formed(diag), "answer 2: diagnostics file well-formed")
        text = read(diag).decode(errors="replace")
        check("program manually killed by pressing Ctrl-C and selecting 2!" in text, "answer 2: the warning entry")
        check('level="0"' not in text, "answer 2: no FATAL entry")
        for name, data in outputs(d).items():
            check(reference.get(name, b"").startswith(data), "answer 2: %s is not truncated" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("interrupt test: " + ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
