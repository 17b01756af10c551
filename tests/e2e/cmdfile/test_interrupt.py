#!/usr/bin/env python3
"""The interrupt key (SIGINT) while command files run: an ON CONTROL_C
trap takes it and the file goes on; without a trap every level ends and,
with commands coming from a pipe, the program ends normally; SLEEP is cut
short and consumes the interrupt.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, failures, finish, home_env, programs  # noqa: E402


def run_interrupted(binary, files, main, delay=0.5):
    with tempfile.TemporaryDirectory(prefix="zar-intr-") as tmp:
        for name, text in files.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        env = home_env(tmp)
        proc = subprocess.Popen([binary, "-Q", main], cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(delay)
        started = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            failures.append(f"{main}: no end after the interrupt")
        return proc.returncode, out.decode(), err.decode(), time.monotonic() - started


def main():
    binary, _ = programs()

    # A CONTROL_C trap (any abbreviation, SIGINT too) runs its actions and the
    # file continues behind them.
    for condition in ("CONTROL_C", "CONT", "SIGINT"):
        rc, out, err, _ = run_interrupted(binary, {"trap.sim": (
            f"ON {condition} ECHO caught the interrupt; GOTO done\n"
            ":loop\nGOTO loop\n:done\nECHO after the loop\nEXIT 4\n")}, "trap.sim")
        check(f"ON {condition}", rc == 4 and out == "caught the interrupt\nafter the loop\n",
              f"{rc} {out!r} {err!r}")

    # Without a trap the interrupt ends every level; piped input then ends
    # the program with status 0.
    rc, out, err, _ = run_interrupted(binary, {
        "outer.sim": "DO inner.do\nECHO outer goes on\nEXIT 9\n",
        "inner.do": ":loop\nGOTO loop\n"}, "outer.sim")
    check("no trap ends all levels", rc == 0 and out == "", f"{rc} {out!r} {err!r}")

    # SLEEP ends early and consumes the interrupt: the file continues.
    rc, out, err, took = run_interrupted(binary, {
        "sleep.sim": "SLEEP 20\nECHO woke up\nEXIT 2\n"}, "sleep.sim")
    check("SLEEP interrupted", rc == 2 and out == "woke up\n" and took < 5, f"{rc} {out!r} {took}")

    return finish()


if __name__ == "__main__":
    sys.exit(main())
