#!/usr/bin/env python3
"""A peer that logs in, asks for a large repeated output and never reads
(socat -u: it only sends) must not freeze the simulator: the guest keeps
running and a second telnet session keeps answering while the silent
peer's output waits, and after 30 seconds of taking nothing the peer is
dropped (ss no longer lists its connection as established)."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs  # noqa: E402
from remlib import command, session, start_sim  # noqa: E402


def established(port):
    """The simulator's ends of established connections on the port, as ss
    lists them (a dropped peer's end is past established at once)."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def r1(t):
    found = re.findall(r"R1:\s+([0-9A-F]{8})", t.text)
    return int(found[-1], 16) if found else None


def main():
    zar820, _ = programs()
    sim, port = start_sim(zar820, ["set remote connections=2", "set remote telnet=%P"])
    b = session(port)  # line 0
    script = os.path.join(sim.home, "silent.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nsleep 2\nprintf 'repeat every 100000 usecs examine 0-fffff\\r'\nexec sleep 600\n")
    os.chmod(script, 0o755)
    silent = subprocess.Popen(["socat", "-u", f"EXEC:{script}", f"TCP:127.0.0.1:{port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        check("silent peer connected", sim.read_until("examine 0-fffff", 20), sim.text[-300:])
        check("two connections", len(established(port)) == 2, str(established(port)))
        # Give the silent peer time to fill every buffer on its way.
        time.sleep(8)
        started = time.monotonic()
        samples = []
        while time.monotonic() - started < 20:
            b.output = b""
            ok = command(b, "examine r1", "R1:", timeout=5)
            check("second session answers", ok, b.text)
            if not ok:
                break
            samples.append(r1(b))
            time.sleep(2)
        check("guest keeps running", len(samples) >= 3 and samples == sorted(samples) and
              len(set(samples)) == len(samples), str(samples))
        end = time.monotonic() + 40
        while len(established(port)) > 1 and time.monotonic() < end:
            time.sleep(1)
        check("silent peer dropped", len(established(port)) == 1, str(established(port)))
        check("second session still answers", command(b, "examine r1", "R1:", timeout=5), b.text)
    finally:
        os.killpg(silent.pid, 9)
        silent.wait()
        b.close()
        sim.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
