#!/usr/bin/env python3
"""The host console on a pseudo-terminal: the terminal settings the user had
(as `stty -g` prints them) are back after EXIT, after end of input at the
prompt, and after SIGTERM or SIGHUP, also when they arrive during a run; the
interrupt key (Ctrl-C) during RUN stops the machine with the stop message and
the prompt works again.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, finish, programs  # noqa: E402


def start(binary, name):
    s = Console(binary, prefix="zar-con-")
    check(f"{name}: first prompt", s.read_until("sim> "), repr(s.output))
    return s


def can_run(binary):
    """RUN needs DEPOSIT and RUN themselves; both are in the program."""
    s = start(binary, "probe")
    ok = s.command("DEPOSIT 0 2") and b"Command not allowed" not in s.output
    ok = ok and s.command("EXAMINE 0") and b"02" in s.output
    ok = ok and s.command("DEPOSIT 0 0") and s.command("RUN") and b"HALT instruction" in s.output
    s.command("EXIT", expect="Goodbye")
    s.wait()
    s.close()
    return ok


def start_running(binary, name):
    """A session whose machine runs a branch-to-itself loop."""
    s = start(binary, name)
    s.command("DEPOSIT 0 2")
    s.output = b""
    s.send("RUN\r")
    time.sleep(0.5)
    check(f"{name}: in run mode", s.stty() != s.before, "the terminal is unchanged while running")
    return s


def main():
    _, binary = programs()

    # EXIT, and end of input at the prompt (the console goes on after it).
    s = start(binary, "EXIT")
    check("EXIT: prompt answers", s.command("SHOW CLOCKS", "Calibration:"), repr(s.output))
    s.read_until("sim> ")
    s.command("EXIT", expect="Goodbye")
    check("EXIT: ends", s.wait() and s.returncode == 0, str(s.returncode))
    check("EXIT: settings back", s.stty() == s.before)
    s.close()

    s = start(binary, "end of input")
    s.output = b""
    s.send("\x04")
    check("end of input: prompt again", s.read_until("sim> "), repr(s.output))
    check("end of input: settings unchanged", s.stty() == s.before)
    s.command("EXIT", expect="Goodbye")
    s.wait()
    check("end of input: settings back", s.stty() == s.before)
    s.close()

    # Signals at the prompt end the program with the settings as they were.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        name = f"{signal.Signals(sig).name} at the prompt"
        s = start(binary, name)
        os.kill(s.pid, sig)
        check(f"{name}: ends", s.wait(), "still running")
        check(f"{name}: settings back", s.stty() == s.before)
        s.close()

    if not can_run(binary):
        print("run cases not checked: DEPOSIT or RUN is not in the program yet")
    else:
        # Ctrl-C during RUN: the stop message, then the prompt works again.
        s = start_running(binary, "Ctrl-C")
        s.send("\x03")
        check("Ctrl-C: stop message", s.read_until("Simulation stopped"), repr(s.output))
        check("Ctrl-C: prompt", s.read_until("sim> "), repr(s.output))
        check("Ctrl-C: settings back", s.stty() == s.before)
        check("Ctrl-C: prompt works", s.command("EXAMINE PC"), repr(s.output))
        s.command("EXIT", expect="Goodbye")
        s.wait()
        check("Ctrl-C: settings back after EXIT", s.stty() == s.before)
        s.close()

        # SIGTERM during a run stops it; SIGHUP ends the program. Either
        # way the settings are back.
        s = start_running(binary, "SIGTERM in a run")
        os.kill(s.pid, signal.SIGTERM)
        check("SIGTERM in a run: stops", s.read_until("sim> "), repr(s.output))
        check("SIGTERM in a run: settings back", s.stty() == s.before)
        s.command("EXIT", expect="Goodbye")
        s.wait()
        s.close()

        s = start_running(binary, "SIGHUP in a run")
        os.kill(s.pid, signal.SIGHUP)
        check("SIGHUP in a run: ends", s.wait(), "still running")
        check("SIGHUP in a run: settings back", s.stty() == s.before)
        s.close()

    return finish()


if __name__ == "__main__":
    sys.exit(main())
