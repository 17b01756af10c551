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
PROGRAM = os.path.join(HERE, "..", "..", "vax", "progs", "ttyecho.bin")

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
    return condition


class Session:
    """zar820 with a pseudo-terminal as its console, run in a directory that
    holds the test program."""

    def __init__(self, binary):
        self.master, self.slave = os.openpty()
        self.home = tempfile.mkdtemp(prefix="zar-tty-")
        shutil.copy(PROGRAM, os.path.join(self.home, "ttyecho.bin"))
        self.before = self.stty()
        self.output = b""
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.close(self.master)
                os.chdir(self.home)
                env = dict(os.environ, HOME=self.home)
                os.execve(binary, [binary, "-Q"], env)
            finally:
                os._exit(127)
        self.pid = pid
        self.status = None

    def stty(self):
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True,
                              text=True, check=True).stdout.strip()

    def read_until(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while text.encode() not in self.output:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                self.output += data
        return True

    def send(self, text):
        os.write(self.master, text.encode())

    def command(self, text, expect="sim> "):
        self.output = b""
        self.send(text + "\r")
        return self.read_until(expect)

    def examine_long(self, address):
        """The longword at a physical address, read with EXAMINE."""
        self.command(f"EXAMINE -L {address:X}")
        m = re.search(rb"%X:\s+([0-9A-F]{8})" % address, self.output)
        return int(m.group(1), 16) if m else None

    def wait(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return True
            self.read_until("\0", 0.05)  # keep the terminal drained
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return False

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.home, ignore_errors=True)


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
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    binary = os.path.abspath(ap.parse_args().zar820)

    # Greeting, echo, timer interrupts, halt on "q"; the settings around it.
    s = Session(binary)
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
        check("echo: characters echoed", s.examine_long(0x4008) == 9, repr(s.output))
        ticks = s.examine_long(0x4000)
        check("echo: timer interrupts taken", ticks is not None and ticks > 0, repr(s.output))
    s.command("EXIT", expect="Goodbye")
    check("echo: ends", s.wait() and os.WIFEXITED(s.status) and os.WEXITSTATUS(s.status) == 0,
          str(s.status))
    check("echo: settings back after EXIT", s.stty() == s.before)
    s.close()

    # Ctrl-C (the host's interrupt key) and Ctrl-E (the console's interrupt
    # character, seen by the console input poll) stop the run; the prompt
    # works, and CONTINUE goes on with the same program.
    for key, name in (("\x03", "Ctrl-C"), ("\x05", "Ctrl-E")):
        s = Session(binary)
        if start_program(s, name):
            type_and_see(s, name, "ab")
            s.output = b""
            s.send(key)
            check(f"{name}: stop message",
                  s.read_until("Simulation stopped, PC: ") and s.read_until("sim> "), repr(s.output))
            check(f"{name}: settings back", s.stty() == s.before)
            check(f"{name}: prompt works", s.examine_long(0x4008) == 2, repr(s.output))
            s.output = b""
            s.send("CONTINUE\r")
            time.sleep(0.3)
            type_and_see(s, f"{name} after CONTINUE", "c")
            s.output = b""
            s.send("q")
            check(f"{name}: halt after CONTINUE", s.read_until("HALT instruction"), repr(s.output))
            s.read_until("sim> ")
            check(f"{name}: all echoed", s.examine_long(0x4008) == 4, repr(s.output))
        s.command("EXIT", expect="Goodbye")
        s.wait()
        check(f"{name}: settings back after EXIT", s.stty() == s.before)
        s.close()

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
