#!/usr/bin/env python3
"""The generators of the example basins and the pictures of a run answer -h/--help with their usage
and exit 0, and wrong arguments with their usage on the error stream and exit 2, without writing
anything. The scripts README names are run as written there, by their own path.

    example_scripts_test.py <source dir>
"""
import os
import subprocess
import sys
import tempfile

SRC = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
EXAMPLE = [os.path.join(SRC, "scripts", "make-example-run")]
GENERATOR = [os.path.join(SRC, "examples", "make_example.py")]
MINIMAL = [sys.executable, os.path.join(SRC, "examples", "minimal", "make_minimal.py")]
PLOT = [sys.executable, os.path.join(SRC, "examples", "plot_example.py")]

# command, arguments (DIR: a directory that must not be created), exit code, the stream with the usage
CASES = [
    (EXAMPLE, ["--help"], 0, "stdout"),
    (EXAMPLE, ["-h"], 0, "stdout"),
    (EXAMPLE, [], 2, "stderr"),
    (EXAMPLE, ["DIR"], 2, "stderr"),
    (EXAMPLE, ["DIR", "0"], 2, "stderr"),
    (EXAMPLE, ["DIR", "367"], 2, "stderr"),
    (EXAMPLE, ["DIR", "three"], 2, "stderr"),
    (EXAMPLE, ["DIR", "3", "4"], 2, "stderr"),
    (GENERATOR, ["--help"], 0, "stdout"),
    (GENERATOR, ["-h"], 0, "stdout"),
    (GENERATOR, [], 2, "stderr"),
    (GENERATOR, ["--days"], 2, "stderr"),
    (MINIMAL, ["--help"], 0, "stdout"),
    (MINIMAL, [], 2, "stderr"),
    (MINIMAL, ["DIR", "--days"], 2, "stderr"),
    (MINIMAL, ["DIR", "--days", "0"], 2, "stderr"),
    (PLOT, ["--help"], 0, "stdout"),
    (PLOT, ["-h"], 0, "stdout"),
    (PLOT, [], 2, "stderr"),
    (PLOT, ["DIR"], 2, "stderr"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "basin")
        for command, args, code, stream in CASES:
            args = [target if a == "DIR" else a for a in args]
            faults = []
            try:
                p = subprocess.run(command + args, capture_output=True, text=True)
            except OSError as e:  # a script without its execute bit
                p = None
                faults.append("cannot be run: %s" % e.strerror)
            if p is not None:
                out = {"stdout": p.stdout, "stderr": p.stderr}
                if p.returncode != code:
                    faults.append("exit %d, not %d" % (p.returncode, code))
                if "usage" not in out[stream]:
                    faults.append("no usage on %s" % stream)
            if os.path.exists(target):
                faults.append("%s written" % target)
            name = " ".join(os.path.basename(c) for c in command[-1:]) + " " + " ".join(args)
            print("%s: %s" % ("FAILED" if faults else "ok", name) + ("" if not faults else " (%s)" % "; ".join(faults)))
            failures += bool(faults)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
