#!/usr/bin/env python3
"""SET REMOTE MASTER: refused without a listener and from a session; with
the console on the host window the master session is told that the
console must be on Telnet or a serial port, said goodbye to, and the
simulator ends."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs, run_file  # noqa: E402
from remlib import WRU, command, session, start_sim  # noqa: E402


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
