#!/usr/bin/env python3
"""The console terminal on a pseudo-terminal, typed into as a user would.

The VAX program progs/ttyecho.s greets with "hello" through the console
terminal, echoes every key typed, counts interval-timer interrupts, and halts
on "q". The screen shows the greeting and the echoes; while the machine runs
the terminal is in run mode, and the settings the user had (`stty -g`) are
back at the prompt and after EXIT. Ctrl-C during the run, and the console's
interrupt character Ctrl-E read by the console input poll, stop the machine
with the stop message; the prompt works again and CONTINUE resumes the
program where it was.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, Console, check, finish, programs  # noqa: E402

PROGRAM = os.path.join(VAX_PROGS, "ttyecho.bin")


def session(binary):
    """zar820 in a directory that holds the test program."""
    return Console(binary, files=[PROGRAM], prefix="zar-tty-")


def examine_long(s, address):
    """The longword at a physical address, read with EXAMINE."""
    s.command(f"EXAMINE -L {address:X}")
    m = re.search(rb"%X:\s+([0-9A-F]{8})" % address, s.output)
    return int(m.group(1), 16) if m else None


def start_program(s, name):
    """LOAD and RUN the echo program; true when it has greeted."""
    check(f"{name}: first prompt", s.read_until("sim> "), repr(s.output))
    s.command("LOAD -O ttyecho.bin 200")
    s.output = b""
    s.send("RUN 200\r")
    return check(f"{name}: greeting", s.read_until("hello\r"), repr(s.output))


def type_and_see(s, name, keys):
    """Types keys one at a time; each must come back on the screen."""
    for key in keys:
        s.output = b""
        s.send(key)
        check(f"{name}: echo of {key!r}", s.read_until(key, 5), repr(s.output))


def main():
    binary, _ = programs()

    # Greeting, echo, timer interrupts, halt on "q"; the settings around it.
    s = session(binary)
    if start_program(s, "echo"):
        check("echo: run mode while running", s.stty() != s.before,
              "the terminal is unchanged while running")
        type_and_see(s, "echo", "Hi, VAX!")
        time.sleep(0.2)  # a few timer ticks at 100 per second
        s.output = b""
        s.send("q")
        check("echo: halt on q", s.read_until("HALT instruction") and s.read_until("sim> "),
              repr(s.output))
        check("echo: q echoed before the halt", s.output.startswith(b"q"), repr(s.output))
        check("echo: settings back at the prompt", s.stty() == s.before)
        check("echo: characters echoed", examine_long(s, 0x4008) == 9, repr(s.output))
        ticks = examine_long(s, 0x4000)
        check("echo: timer interrupts taken", ticks is not None and ticks > 0, repr(s.output))
    s.command("EXIT", expect="Goodbye")
    check("echo: ends", s.wait() and s.returncode == 0, str(s.returncode))
    check("echo: settings back after EXIT", s.stty() == s.before)
    s.close()

    # Ctrl-C (the host's interrupt key) and Ctrl-E (the console's interrupt
    # character, seen by the console input poll) stop the run; the prompt
    # works, and CONTINUE goes on with the same program.
    for key, name in (("\x03", "Ctrl-C"), ("\x05", "Ctrl-E")):
        s = session(binary)
        if start_program(s, name):
            type_and_see(s, name, "ab")
            s.output = b""
            s.send(key)
            check(f"{name}: stop message",
                  s.read_until("Simulation stopped, PC: ") and s.read_until("sim> "), repr(s.output))
            check(f"{name}: settings back", s.stty() == s.before)
            check(f"{name}: prompt works", examine_long(s, 0x4008) == 2, repr(s.output))
            s.output = b""
            s.send("CONTINUE\r")
            time.sleep(0.3)
            type_and_see(s, f"{name} after CONTINUE", "c")
            s.output = b""
            s.send("q")
            check(f"{name}: halt after CONTINUE", s.read_until("HALT instruction"), repr(s.output))
            s.read_until("sim> ")
            check(f"{name}: all echoed", examine_long(s, 0x4008) == 4, repr(s.output))
        s.command("EXIT", expect="Goodbye")
        s.wait()
        check(f"{name}: settings back after EXIT", s.stty() == s.before)
        s.close()

    return finish()


if __name__ == "__main__":
    sys.exit(main())
