#!/usr/bin/env python3
"""A second SIGTERM ends a run within seconds whatever it computes: the run of the test program computes
for ever in an OpenMP region and never looks for a stop request, so that only the program's watchdog
can end it. Every process gets two SIGTERMs, the second once the first was received; the process (or
mpirun) must end within 10 s of the second with exit status 98, and the diagnostics file (process 0's)
be well-formed, holding the stop's WARNING once and no FATAL entry.

usage: stop_watchdog_test.py <test program> [<mpirun> <processes> [mpirun flags...]]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupt_test as it  # noqa: E402  (the helpers of the interrupt menu's test)

LIMIT = 10.0  # seconds from the second SIGTERM to the end
WARNING = "program terminated by a second SIGTERM: stopped without saving buffers!"


def read(path):
    return it.read(path).decode(errors="replace") if os.path.exists(path) else ""


def children(pid):
    """Every descendant of pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, parent in parents.items() if parent == p]
        found += kids
        todo += kids
    return found


def runs(pid, program):
    try:
        return os.path.realpath("/proc/%d/exe" % pid) == program
    except OSError:
        return False


def stop(proc):
    """Leaves nothing running: the program's processes first (an mpirun killed leaves its own behind)."""
    if proc.poll() is None:
        for p in children(proc.pid):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        proc.kill()
        proc.wait()


def main():
    if len(sys.argv) < 2 or len(sys.argv) == 3:
        print(__doc__)
        return 2
    program = os.path.realpath(sys.argv[1])
    distributed = len(sys.argv) > 2
    count = int(sys.argv[3]) if distributed else 1
    command = [program, "run.ctl", "-diagfile:diag.xml"]
    if distributed:
        command = [sys.argv[2]] + sys.argv[4:] + ["-np", str(count)] + command
    env = dict(os.environ, OMP_NUM_THREADS="2", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    work = tempfile.mkdtemp()
    console = os.path.join(work, "console.txt")
    with open(console, "wb") as out:
        proc = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                env=env)

    def ranks():
        return [p for p in children(proc.pid) if runs(p, program)] if distributed else [proc.pid]

    def armed():
        found = ranks()
        return (len(found) == count and all(it.handler_caught(p, signal.SIGTERM) for p in found)
                and "computing for ever" in read(console))

    seconds = None
    try:
        ready = it.wait_for(armed, proc, 60)
        it.check(ready, "the run starts on %d process(es) with its handlers armed" % count)
        if ready:
            targets = ranks()
            for p in targets:
                os.kill(p, signal.SIGTERM)
            # two SIGTERMs that arrive together count as one: the second once the first was received
            it.check(it.wait_for(lambda: read(console).count("SIGTERM received:") >= count, proc, 10),
                     "every process tells the first SIGTERM")
            sent = time.time()
            for p in targets:
                os.kill(p, signal.SIGTERM)
            try:
                proc.wait(timeout=60)
                seconds = time.time() - sent
            except subprocess.TimeoutExpired:
                pass
    finally:
        stop(proc)
    what = "%d process(es)" % count
    it.check(seconds is not None and seconds < LIMIT,
             "%s: the run ends within %g s of the second SIGTERM (took %s s)" % (what, LIMIT, seconds))
    it.check(proc.returncode == 98, "%s: exit status 98 (got %s)" % (what, proc.returncode))
    diag = os.path.join(work, "diag_0.xml" if distributed else "diag.xml")
    it.check(it.well_formed(diag), "%s: the diagnostics file is well-formed" % what)
    text = read(diag)
    it.check(text.count(WARNING) == 1, "%s: the stop's WARNING once (%d)" % (what, text.count(WARNING)))
    it.check('level="0"' not in text, "%s: no FATAL entry" % what)
    if distributed:
        it.check(sorted(f for f in os.listdir(work) if f.endswith(".xml")) == ["diag_0.xml"],
                 "%s: process 0 alone writes a diagnostics file" % what)
    if it.failures:
        print(read(console)[-3000:])
    shutil.rmtree(work, ignore_errors=True)
    print("stop watchdog, %s: %s (ended %.1f s after the second SIGTERM)"
          % (what, "ok" if not it.failures else "%d failures" % len(it.failures), seconds or -1))
    return 1 if it.failures else 0


if __name__ == "__main__":
    sys.exit(main())
