#!/usr/bin/env python3
"""SET REMOTE MASTER: refused without a listener and from a session; with
the console on the host window the master session is told that the
console must be on Telnet or a serial port, said goodbye to, and the
simulator ends; with the console on Telnet the master session examines,
deposits, starts the guest with GO, stops it with WRU and ends the
simulator with EXIT."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs, run_file  # noqa: E402
from remlib import GUEST, WRU, command, free_port, session, start_sim  # noqa: E402


def telnet_console_case(zar820):
    """The console on Telnet: the master session runs the simulator."""
    cport = free_port()
    sim, port = start_sim(zar820, [f"set console telnet=127.0.0.1:{cport}", "set remote telnet=%P"] + GUEST +
                          ["set remote master"], run=False)
    con = session(cport, ready=None)
    m = session(port, ready="sim> ", timeout=30)
    try:
        check("master banner", "Master Mode Session" in m.text and "Simulator Running" not in m.text, m.text)
        check("master examines", command(m, "examine r1", "sim> ") and "R1:" in m.text, m.text)
        command(m, "deposit pc 200", "sim> ")
        check("master show remote", command(m, "show remote", "sim> ") and
              "Running from Master Mode Remote Console Connection" in m.text, m.text)
        check("master go", command(m, "go", "Simulator Running..."), m.text)
        time.sleep(0.5)
        m.output = b""
        m.send(WRU)
        check("master WRU", m.read_until("sim> ", 10), m.text)
        check("master sees the guest", command(m, "examine r1", "sim> ") and
              re.search(r"R1:\s+0*[1-9A-F]", m.text), m.text)
        m.output = b""
        m.line("exit")
        check("master exit ends the simulator", sim.wait(15), sim.text)
    finally:
        for c in (m, con, sim):
            c.close()


def main():
    zar820, _ = programs()
    d = tempfile.mkdtemp(prefix="zar-rem-")
    with open(os.path.join(d, "m.sim"), "w") as f:
        f.write("set remote master\nexit\n")
    out = run_file(zar820, d, "m.sim").stdout.decode()
    shutil.rmtree(d)
    check("master needs a listener", "Can't enable Remote Console Master mode with Remote Console disabled" in out,
          out)
    sim, port = start_sim(zar820, ["set remote telnet=%P", "set remote master"], run=False)
    try:
        t = session(port, ready="Goodbye")
        check("master session told", "Console port must be Telnet or Serial with Master Remote Console" in t.text,
              t.text)
        check("master session closed", t.read_until("Connection closed", 10), t.text)
        check("simulator says why", sim.read_until("Console port must be Telnet or Serial with Master Remote Console",
                                                   10), sim.text)
        check("simulator ends", sim.wait(10), sim.text)
        t.close()
    finally:
        sim.close()
    telnet_console_case(zar820)
    sim, port = start_sim(zar820, ["set remote connections=2", "set remote telnet=%P"])
    a = session(port)
    b = session(port)
    try:
        b.output = b""
        b.send(WRU)
        b.read_until("sim> ", 10)
        check("second session may not take master",
              command(b, "set remote master", "Can't change Remote Console mode from Remote Console"), b.text)
        check("first session told", a.read_until("Entering Commands", 10), a.text)
        check("back to running", command(b, "continue", "Simulator Running..."), b.text)
    finally:
        for c in (a, b, sim):
            c.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
