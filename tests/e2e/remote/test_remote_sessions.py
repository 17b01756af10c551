#!/usr/bin/env python3
"""The remote console with real telnet sessions on 127.0.0.1 while a guest
loop runs: single commands (SHOW CLOCKS, DEPOSIT refused), WRU pausing the
simulator with the second session told, DEPOSIT and STEP while paused,
CONTINUE announced on both sessions, a read timeout continuing by itself,
an over-long line dropped whole, the write rules, and Control-D."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs  # noqa: E402
from remlib import WRU, command, session, settle, start_sim  # noqa: E402


def r1_value(t):
    """The value of R1 the session printed last."""
    found = re.findall(r"R1:\s+([0-9A-F]{8})", t.text)
    return int(found[-1], 16) if found else None


def pause(t):
    """WRU on a session, read up to its first prompt."""
    t.output = b""
    t.send(WRU)
    return t.read_until("Simulator paused.", 10) and t.read_until("sim> ", 5)


def main():
    zar820, _ = programs()
    sim, port = start_sim(zar820, ["set remote connections=2", "set remote telnet=%P"])
    a = session(port)
    b = session(port)
    try:
        check("banner", "ZAR820 Remote Console" in a.text and "^E character" in a.text, a.text)
        check("second banner", "Simulator Running..." in b.text, b.text)

        # Single-command mode: the command runs and the guest keeps going.
        check("show clocks", command(a, "show clocks", "Execution Rate:"), a.text)
        command(a, "examine r1", "R1:")
        first = r1_value(a)
        time.sleep(0.5)
        command(a, "examine r1", "R1:")
        check("guest runs between single commands",
              first is not None and r1_value(a) is not None and r1_value(a) != first, a.text)
        check("deposit refused in single mode",
              command(a, "deposit r1 0", "Invalid remote console command"), a.text)

        # WRU pauses; the other session is told.
        a.output = b""
        b.output = b""
        a.send(WRU)
        check("paused", a.read_until("Simulator paused.", 10), a.text)
        check("stop message", "Simulation stopped, PC:" in a.text, a.text)
        check("other session told",
              b.read_until("Remote Console 0(127.0.0.1) Entering Commands", 10), b.text)
        check("prompt", a.read_until("sim> ", 5), a.text)
        command(a, "examine r1", "sim> ")
        held = r1_value(a)
        time.sleep(0.5)
        command(a, "examine r1", "sim> ")
        check("paused guest holds still", held is not None and r1_value(a) == held, a.text)
        command(a, "deposit r1 100", "sim> ")
        command(a, "deposit pc 200", "sim> ")
        check("deposit when paused", command(a, "examine r1", "sim> ") and r1_value(a) == 0x100, a.text)
        # The loop adds one to R1 every second instruction.
        check("step", command(a, "step 4", "Step expired, PC: 00000200") and
              command(a, "examine r1", "sim> ") and r1_value(a) == 0x102, a.text)
        b.output = b""
        check("continue", command(a, "continue", "Simulator Running..."), a.text)
        check("continue seen by the other session", b.read_until("Simulator Running...", 10), b.text)
        command(a, "examine r1", "R1:")
        time.sleep(0.3)
        command(a, "examine r1", "R1:")
        check("runs again", (r1_value(a) or 0) > 0x102, a.text)

        # A read timeout set from the session continues by itself.
        pause(a)
        check("session sets its timeout", command(a, "set remote timeout=2", "sim> ") and
              "Invalid" not in a.text, a.text)
        check("session may not set other items",
              command(a, "set remote connections=3", "Invalid remote console command"), a.text)
        command(a, "continue", "Simulator Running...")
        settle(a, 0.5)
        a.output = b""
        started = time.monotonic()
        a.send(WRU)
        check("timeout announced",
              a.read_until("Simulation will resume automatically if input is not received in 2 seconds", 10),
              a.text)
        check("timeout continues",
              a.read_until("CONTINUE         ! Automatic continue due to timeout", 10) and
              a.read_until("Simulator Running...", 5), a.text)
        waited = time.monotonic() - started
        check("after about 2 seconds", 1.5 <= waited <= 6, f"{waited:.1f}s")

        # A line over 2559 characters is ignored, its tail included.
        a.output = b""
        a.line("x" * 2600 + " examine r1")
        check("long line reported", a.read_until("Line too long. Ignored.", 10), a.text[-300:])
        settle(a, 1.0)
        check("tail of a long line not run", "R1:" not in a.text, a.text[-300:])
        check("next line runs", command(a, "examine r1", "R1:"), a.text[-300:])

        # File writes and alias planting are refused without SET REMOTE WRITE.
        for cmd in ["examine @out.txt r1", "show @out.txt time", "attach rq0 disk.dsk",
                    "debug rem-con", "set log rem.log"]:
            a.output = b""
            a.line(cmd)
            check(f"refused: {cmd}", a.read_until("Invalid remote console command", 10), a.text)
        settle(a, 0.3)
        pause(a)
        for cmd in ["save state.sav", "set environment X=1", "set cpu history=10:h.txt"]:
            a.output = b""
            a.line(cmd)
            check(f"refused paused: {cmd}", a.read_until("Invalid remote console command", 10), a.text)
        command(a, "continue", "Simulator Running...")
        for name in ["out.txt", "disk.dsk", "rem.log", "state.sav", "h.txt"]:
            check(f"no {name}", not os.path.exists(os.path.join(sim.home, name)), name)
        check("local console saw the commands",
              "Remote Console Command from 127.0.0.1> show clocks" in settle(sim, 0.5), sim.text[-500:])

        # Control-D in single mode says goodbye and closes.
        b.output = b""
        b.send("\x04")
        check("goodbye", b.read_until("Goodbye", 10), b.text)
        check("closed", b.read_until("Connection closed", 10), b.text)
    finally:
        for c in (a, b, sim):
            c.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
