#!/usr/bin/env python3
"""Interrupting a long VAX run: the loop of tests/vax/progs/bench.s with a
pass count that would take minutes. An interrupt signal (SIGINT), and the
Ctrl-C key on a terminal, end the run with "Simulation stopped", the PC and
the instruction inside the loop; the prompt comes back, the registers show
the passes made, and CONTINUE goes on from there.
"""
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, Console, check, finish, programs  # noqa: E402

BENCH = os.path.join(VAX_PROGS, "bench.bin")
# The loop lies from 200 to the HALT at 273, its subroutine from 274 to the
# RSB at 280.
IN_LOOP = r"00000(?:2[0-7][0-9A-F]|280)"
STOP = re.compile(r"\r?\nSimulation stopped, PC: (" + IN_LOOP + r") \([A-Z].*\)\r?\n")


def command(s, line, pattern="sim> "):
    """Types a command line; returns the match of the pattern in what
    follows, or None."""
    s.line(line)
    return s.search(pattern)


def register(s, name):
    m = command(s, f"examine {name}", rf"{name}:\t([0-9A-F]{{8}})\r?\n(.|\n)*sim> ")
    return int(m.group(1), 16) if m else None


def interrupt_run(name, s, command, stop):
    """Starts the long run with the command, interrupts it with stop() after
    half a second; returns the stop PC or None."""
    started = time.monotonic()
    s.line(command)
    time.sleep(0.5)
    check(f"{name}: still running", s.proc.poll() is None and b"Simulation stopped" not in s.output,
          repr(s.output))
    stop()
    m = s.search(STOP.pattern + "(.|\n)*sim> ")
    check(f"{name}: stop line and prompt", m, repr(s.output))
    check(f"{name}: ends promptly", time.monotonic() - started < 8)
    return int(m.group(1), 16) if m else None


def session(binary, tty):
    kind = "Ctrl-C on a terminal" if tty else "SIGINT"
    with Console(binary, tty=tty, files=[BENCH], prefix="zar-vaxint-") as s:
        check(f"{kind}: prompt", s.search("sim> "), repr(s.output))
        command(s, "load -o bench.bin 200")
        command(s, "deposit r11 7FFFFFFF")
        if tty:
            stop = lambda: os.write(s.fd, b"\x03")
        else:
            stop = lambda: s.proc.send_signal(signal.SIGINT)
        pc = interrupt_run(f"{kind} during RUN", s, "run 200", stop)
        passes = register(s, "R9")
        left = register(s, "R11")
        check(f"{kind}: passes made", passes is not None and 0 < passes < 0x7FFFFFFF, str(passes))
        # R11 counts down at the end of a pass, R9 up in its middle.
        check(f"{kind}: passes left", None not in (passes, left)
              and left in (0x7FFFFFFF - passes, 0x7FFFFFFF - passes + 1), f"R9 {passes}, R11 {left}")
        check(f"{kind}: PC", pc is not None and register(s, "PC") == pc)
        # The machine goes on where it stopped, and stops again.
        interrupt_run(f"{kind} during CONTINUE", s, "continue", stop)
        more = register(s, "R9")
        check(f"{kind}: CONTINUE went on", None not in (passes, more) and more > passes,
              f"{passes} then {more}")
        check(f"{kind}: STEP afterwards", command(s, "step", r"Step expired, PC: " + IN_LOOP + " "),
              repr(s.output))
        s.search("sim> ")
        s.line("exit")
        s.search("Goodbye")
        if s.wait(timeout=10):
            check(f"{kind}: exit status", s.returncode == 0, str(s.returncode))
        else:
            check(f"{kind}: EXIT ends the program", False, repr(s.output))


def main():
    binary, _ = programs()
    session(binary, tty=False)
    session(binary, tty=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
