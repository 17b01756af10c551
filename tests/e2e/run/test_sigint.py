#!/usr/bin/env python3
"""An interrupt signal during a run ends it with the stop message, and the
prompt comes back: the test machine loops on a BRSELF at 0004, the signal
arrives while it runs, the stop line names the PC and the instruction, and a
command typed after it still runs."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, failures, finish, programs  # noqa: E402


def main():
    _, testm = programs()
    with Console(testm, args=(), tty=False, prefix="zar-sigint-") as s:
        with open(os.path.join(s.home, "prog.bin"), "wb") as f:
            f.write(bytes([3, 3, 3, 4, 2]))
        s.line("load prog.bin")
        s.read_until("sim> sim> ")
        started = time.monotonic()
        s.line("run 0")
        time.sleep(0.5)
        if s.proc.poll() is not None:
            failures.append("the program ended during the run")
        s.proc.send_signal(signal.SIGINT)
        s.read_until("sim> ")
        if "\nSimulation stopped, PC: 0004 (BRSELF)\n" not in s.text:
            failures.append("stop message after the signal: %r" % s.text)
        if time.monotonic() - started > 8:
            failures.append("the run did not end promptly")
        s.command("step")
        if "Step expired, PC: 0004 (BRSELF)" not in s.text:
            failures.append("command after the interrupted run: %r" % s.text)
        s.line("exit")
        s.proc.stdin.close()
        if not s.wait():
            failures.append("exit: the program did not end")
        elif s.returncode != 0:
            failures.append("exit status %d" % s.returncode)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
