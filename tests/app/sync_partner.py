#!/usr/bin/env python3
"""Stand-in for an external program coupled with the model through synchronisation files.

usage: sync_partner.py DIR EXPECTED_CONTENT_FILE END COMMAND...

For every COMMAND it writes DIR/to_model (its first line "Command=<COMMAND>;", or the COMMAND as
it is when it starts with "-"), then waits for DIR/to_partner and checks that every time the file
is seen it is whole: the content of EXPECTED_CONTENT_FILE, or "Command=Finish;" once the run is over.
END is "finish" (the last command ends the run: "Command=Finish;" is expected in to_partner and
to_partner_Done) or "stop" (nothing is written after the last command).
Exits 0 when every check held, 1 with a message otherwise. Every wait is bounded.
"""
import os
import sys
import time

LIMIT = 60.0


def fail(text):
    print("partner: " + text, file=sys.stderr)
    sys.exit(1)


def write_atomic(path, text):
    tmp = path + ".partner.tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def wait_for(path, accept):
    """Polls path as fast as it can; every content seen must be acceptable."""
    start = time.monotonic()
    while time.monotonic() - start < LIMIT:
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            continue
        if not accept(text):
            fail("saw %s half-written or wrong: %d characters, begins %r" % (path, len(text), text[:40]))
        return text
    fail("no %s within %s s" % (path, LIMIT))


def main():
    directory, expected_file, end = sys.argv[1], sys.argv[2], sys.argv[3]
    commands = sys.argv[4:]
    with open(expected_file) as f:
        expected = f.read()
    to_model = os.path.join(directory, "to_model")
    to_partner = os.path.join(directory, "to_partner")
    for i, command in enumerate(commands):
        last = i == len(commands) - 1
        if os.path.exists(to_model):
            fail("the model did not take the previous file")
        line = command if command.startswith("-") else "Command=%s;" % command
        write_atomic(to_model, line + "\nsecond line\n")
        if last and end == "stop":
            return 0
        finish = last and end == "finish"
        want = "Command=Finish;" if finish else expected
        wait_for(to_partner, lambda text: text == want)
        os.remove(to_partner)
        if finish:
            done = wait_for(to_partner + "_Done", lambda text: text == "Command=Finish;")
            if done != "Command=Finish;":
                fail("wrong _Done file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
