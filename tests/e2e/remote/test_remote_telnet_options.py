#!/usr/bin/env python3
"""The remote console's Telnet start, as seen on the wire: inside a network
namespace of its own (unshare -n, so the capture holds nothing else),
tshark captures the loopback while a real telnet client connects to the
remote console of a running guest. Decoded as Telnet (-d tcp.port==P,
telnet), the server opens with WILL Linemode, WILL Suppress Go Ahead, WILL
Echo, WILL Binary and DO Binary, and the client answers each of them.
Needs root (for the namespace) and tshark; skips saying why otherwise."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
from e2elib import check, finish, programs, start_loopback_capture, stop_capture  # noqa: E402

WILL, WONT, DO, DONT = 251, 252, 253, 254
LINEMODE, SGA, ECHO, BINARY = 34, 3, 1, 0
OPENING = [(WILL, LINEMODE), (WILL, SGA), (WILL, ECHO), (WILL, BINARY), (DO, BINARY)]


def inside(zar820):
    """In the namespace: the capture, the simulator, one telnet session."""
    import tempfile
    from remlib import session, start_sim
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="zar-remtn-") as tmp:
        sim, port = start_sim(zar820, ["set remote telnet=%P"])
        capture, why = start_loopback_capture(tmp, "tcp", "telnet.pcap")
        if not check("tshark starts", capture is not None, why):
            sim.close()
            return finish()
        t = session(port, ready="ZAR820 Remote Console")
        time.sleep(1)
        t.close()
        sim.close()
        pcap = stop_capture(capture)
        r = subprocess.run(["tshark", "-r", pcap, "-d", f"tcp.port=={port},telnet", "-T", "fields", "-E",
                            "separator=|", "-e", "tcp.srcport", "-e", "telnet.cmd", "-e", "telnet.subcmd"],
                           capture_output=True, text=True, timeout=120)
        server, client = [], []
        for line in r.stdout.splitlines():
            src, cmds, opts = (line.split("|") + ["", ""])[:3]
            if not cmds:
                continue
            pairs = list(zip((int(c) for c in cmds.split(",")), (int(o) for o in opts.split(","))))
            (server if src == str(port) else client).extend(pairs)
        print("server:", server, "client:", client)
        check("the server opens with WILL Linemode, SGA, Echo, Binary and DO Binary",
              server[:len(OPENING)] == OPENING, r.stdout + r.stderr)
        for cmd, opt in OPENING:
            answers = (DO, DONT) if cmd == WILL else (WILL, WONT)
            check(f"the client answers option {opt}", any(c in answers and o == opt for c, o in client), str(client))
    return finish()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        return inside(sys.argv[2])
    zar820, _ = programs()
    if os.geteuid() != 0 or shutil.which("tshark") is None or shutil.which("unshare") is None:
        print("skipped: needs root, tshark and unshare for a network namespace of its own")
        return 0
    r = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--inside", zar820],
                       capture_output=True, text=True, timeout=240)
    print(r.stdout, r.stderr)
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
