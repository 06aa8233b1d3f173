#!/usr/bin/env python3
"""The interrupt menu of tevalvco64 seen from outside: the example basin runs in the background, gets
SIGINT and the menu is answered through a pipe.

usage: topmodel_interrupt_test.py <tevalvco64> <source dir>

0 goes on; 1 ends the run with the current step, every buffer and the state file written, exit 99;
2 ends with 98 through the FATAL entries of the run and of the top level, no state block written; 3
flushes and goes on; 7, -1, 12 and a word go on like 0. Without a terminal the end of standard input
answers 1, and SIGTERM ends the run as 1 does.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupt_test as it  # noqa: E402  (the helpers of the Richards programs' test)

DAYS = int(os.environ.get("INTERRUPT_TEST_DAYS", "10"))
CONTROL = "example-topmodel.ctl"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def start(prog, basin, stdin):
    console = os.path.join(basin, "console.txt")
    out = open(console, "wb")
    proc = subprocess.Popen([prog, CONTROL, "-diagfile:diag.xml"], cwd=basin, stdin=stdin, stdout=out,
                            stderr=subprocess.STDOUT)
    out.close()
    return proc, console


def run(prog, basin, answers):
    """For each answer an interrupt once the handler is armed, the menu answered through the pipe."""
    proc, console = start(prog, basin, subprocess.PIPE)
    served = True
    try:
        for n, answer in enumerate(answers, 1):
            if not it.interrupt_until(lambda: it.read(console).count(it.MENU) >= n, proc):
                served = False
                break
            proc.stdin.write(answer.encode() + b"\n")
            proc.stdin.flush()
        proc.stdin.close()
        rc = proc.wait(timeout=600)
    finally:
        it.stop(proc)
    return rc, it.read(console).decode(errors="replace"), served


def run_batch(prog, basin, sig):
    proc, console = start(prog, basin, subprocess.DEVNULL)
    try:
        if it.wait_for(lambda: it.sigint_caught(proc.pid), proc):
            if sig == signal.SIGINT:
                it.interrupt_until(lambda: it.MENU in it.read(console), proc)
            else:
                os.kill(proc.pid, sig)
        rc = proc.wait(timeout=600)
    finally:
        it.stop(proc)
    return rc, it.read(console).decode(errors="replace")


def blocks(basin):
    path = os.path.join(basin, "output", "storage.ftz")
    if not os.path.exists(path):
        return []
    return [l for l in it.read(path).decode().split("\n") if l.startswith("[")]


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
        reference = it.outputs(ref_dir)

        # answers that name no option go on like 0, and the handler hears the next interrupt
        for answer in ("0", "7", "-1", "12", "x"):
            d = fresh("answer" + answer)
            rc, console, served = run(prog, d, [answer, "1"])
            check(served, "answer %s: a second interrupt brings the menu again" % answer)
            check(rc == 99, "answer %s then 1 ends with 99 (got %d)" % (answer, rc))
            check("3 = flush buffers and go on with simulation" in console, "the menu of tevalvco64")

        # 3 flushes and goes on: the results are those of the uninterrupted run
        d = fresh("answer3")
        rc, console, served = run(prog, d, ["3"])
        check(served and rc == 0, "answer 3 goes on to the end (exit %d)" % rc)
        check(it.outputs(d) == reference, "answer 3: the results equal the uninterrupted run's")

        # 1 ends with the current step: the clean-up writes every buffer and the state file
        d = fresh("answer1")
        rc, console, served = run(prog, d, ["1"])
        check(served and rc == 99, "answer 1 ends with 99 (got %d)" % rc)
        check("exitcode 99" in console, "answer 1: the entry 'exitcode 99'")
        check("end of simulation reached successfully!" in console, "answer 1: the clean-up runs")
        check(it.well_formed(os.path.join(d, "diag.xml")), "answer 1: diagnostics file well-formed")
        check(it.complete(it.outputs(d), reference), "answer 1: every output file is there")
        check(blocks(d) == ["[routing_model]", "[soil_model]", "[snow_model]"], "answer 1: the state file holds its blocks")

        # batch jobs: the end of standard input at the menu and SIGTERM end the run like answer 1
        for what, sig in (("end of input at the menu", signal.SIGINT), ("SIGTERM", signal.SIGTERM)):
            d = fresh(what.replace(" ", "_"))
            rc, console = run_batch(prog, d, sig)
            check(rc == 99, "%s ends with 99 (got %d)" % (what, rc))
            check(it.complete(it.outputs(d), reference), "%s: every output file is there" % what)

        # 2 ends at once through the FATAL entries, with 98; no state block is written
        d = fresh("answer2")
        rc, console, served = run(prog, d, ["2"])
        check(served and rc == 98, "answer 2 ends with 98 (got %d)" % rc)
        diag = os.path.join(d, "diag.xml")
        check(it.well_formed(diag), "answer 2: diagnostics file well-formed")
        for entry in ("program manually killed by pressing Ctrl-C and selecting 2!",
                      "Exception in Modellapplication::run() caught!", "Execption 98 caught at top level!",
                      "Program aborted with exit code 98"):
            check(entry in console, "answer 2: the entry '%s'" % entry)
        check("end of simulation reached successfully!" not in console, "answer 2: no clean-up")
        check(blocks(d) == [], "answer 2: no state block")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("topmodel interrupt test: " + ("ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
