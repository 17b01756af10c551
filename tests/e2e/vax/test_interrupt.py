#!/usr/bin/env python3
"""Interrupting a long VAX run: the loop of tests/vax/progs/bench.s with a
pass count that would take minutes. An interrupt signal (SIGINT), and the
Ctrl-C key on a terminal, end the run with "Simulation stopped", the PC and
the instruction inside the loop; the prompt comes back, the registers show
the passes made, and CONTINUE goes on from there.
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.normpath(os.path.join(HERE, "..", "..", "vax", "progs", "bench.bin"))
# The loop lies from 200 to the HALT at 273, its subroutine from 274 to the
# RSB at 280.
IN_LOOP = r"00000(?:2[0-7][0-9A-F]|280)"
STOP = re.compile(r"\r?\nSimulation stopped, PC: (" + IN_LOOP + r") \([A-Z].*\)\r?\n")

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
    return condition


class Session:
    """The program with its console on a pipe, or on a pseudo-terminal."""

    def __init__(self, binary, home, tty):
        self.output = b""
        self.tty = tty
        if tty:
            self.fd, slave = os.openpty()
            self.proc = subprocess.Popen([binary, "-Q"], stdin=slave, stdout=slave, stderr=slave,
                                         cwd=home, env=dict(os.environ, HOME=home),
                                         preexec_fn=lambda: (os.setsid(),
                                                             fcntl.ioctl(0, termios.TIOCSCTTY, 0)))
            os.close(slave)
        else:
            self.proc = subprocess.Popen([binary, "-Q"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, cwd=home,
                                         env=dict(os.environ, HOME=home))
            self.fd = self.proc.stdout.fileno()

    def read_until(self, pattern, timeout=10.0):
        """Reads until the regular expression matches the output since the
        last send; returns the match or None."""
        end = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.output.decode(errors="replace"))
            left = end - time.monotonic()
            if m or left <= 0:
                return m
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return None
            if not data:
                return re.search(pattern, self.output.decode(errors="replace"))
            self.output += data

    def send(self, line):
        self.output = b""
        data = (line + ("\r" if self.tty else "\n")).encode()
        if self.tty:
            os.write(self.fd, data)
        else:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

    def command(self, line, pattern="sim> "):
        self.send(line)
        return self.read_until(pattern)

    def register(self, name):
        m = self.command(f"examine {name}", rf"{name}:\t([0-9A-F]{{8}})\r?\n(.|\n)*sim> ")
        return int(m.group(1), 16) if m else None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.tty:
            os.close(self.fd)


def interrupt_run(name, s, command, stop):
    """Starts the long run with the command, interrupts it with stop() after
    half a second; returns the stop PC or None."""
    started = time.monotonic()
    s.send(command)
    time.sleep(0.5)
    check(f"{name}: still running", s.proc.poll() is None and b"Simulation stopped" not in s.output,
          repr(s.output))
    stop()
    m = s.read_until(STOP.pattern + "(.|\n)*sim> ")
    check(f"{name}: stop line and prompt", m, repr(s.output))
    check(f"{name}: ends promptly", time.monotonic() - started < 8)
    return int(m.group(1), 16) if m else None


def session(binary, tty):
    kind = "Ctrl-C on a terminal" if tty else "SIGINT"
    with tempfile.TemporaryDirectory(prefix="zar-vaxint-") as home:
        shutil.copy(BENCH, home)
        s = Session(binary, home, tty)
        try:
            check(f"{kind}: prompt", s.read_until("sim> "), repr(s.output))
            s.command("load -o bench.bin 200")
            s.command("deposit r11 7FFFFFFF")
            if tty:
                stop = lambda: os.write(s.fd, b"\x03")
            else:
                stop = lambda: s.proc.send_signal(signal.SIGINT)
            pc = interrupt_run(f"{kind} during RUN", s, "run 200", stop)
            passes = s.register("R9")
            left = s.register("R11")
            check(f"{kind}: passes made", passes is not None and 0 < passes < 0x7FFFFFFF, str(passes))
            # R11 counts down at the end of a pass, R9 up in its middle.
            check(f"{kind}: passes left", None not in (passes, left)
                  and left in (0x7FFFFFFF - passes, 0x7FFFFFFF - passes + 1), f"R9 {passes}, R11 {left}")
            check(f"{kind}: PC", pc is not None and s.register("PC") == pc)
            # The machine goes on where it stopped, and stops again.
            interrupt_run(f"{kind} during CONTINUE", s, "continue", stop)
            more = s.register("R9")
            check(f"{kind}: CONTINUE went on", None not in (passes, more) and more > passes,
                  f"{passes} then {more}")
            check(f"{kind}: STEP afterwards", s.command("step", r"Step expired, PC: " + IN_LOOP + " "),
                  repr(s.output))
            s.read_until("sim> ")
            s.send("exit")
            s.read_until("Goodbye")
            try:
                check(f"{kind}: exit status", s.proc.wait(timeout=10) == 0, str(s.proc.returncode))
            except subprocess.TimeoutExpired:
                check(f"{kind}: EXIT ends the program", False, repr(s.output))
        finally:
            s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    binary = os.path.abspath(ap.parse_args().zar820)
    session(binary, tty=False)
    session(binary, tty=True)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
