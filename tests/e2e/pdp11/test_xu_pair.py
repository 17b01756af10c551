#!/usr/bin/env python3
"""Two zar820 whose DELUAs are joined by udp: transports on 127.0.0.1
(udp:P1:127.0.0.1:P2 and its mirror), each running pdp11/progs/xupair.s:
set up by port commands and the PCB, a broadcast frame sent by PDMD
until the peer's frame is in, a few more after it, then HALT. Each side
must hold the other's frame: its station address as the source, EtherType
0x6006, the other side's number and the counting payload. As root with
tshark, the loopback is captured and decoded as Ethernet inside UDP
(-d udp.port==P,eth): frames go both ways, each from its sender's MAC,
and each side's system id goes to the MOP multicast AB-00-00-02-00-00."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs, start_loopback_capture, stop_capture  # noqa: E402

PROGS = os.path.normpath(os.path.join(VAX_PROGS, "..", "..", "pdp11", "progs"))
MACS = {1: "08-00-2B-00-00-01", 2: "08-00-2B-00-00-02"}


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def frame(out):
    """The bytes EXAMINE -B printed of the receive buffer."""
    return bytes(int(v, 16) for v in re.findall(r"^22[0-9A-F]{3}:\t([0-9A-F]{2})$", out, re.M))


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-xupair-") as tmp:
        shutil.copy(os.path.join(PROGS, "xupair.bin"), tmp)
        ports = {1: free_udp_port(), 2: free_udp_port()}
        while ports[2] == ports[1]:
            ports[2] = free_udp_port()
        capture, why = start_loopback_capture(tmp, f"udp port {ports[1]} or udp port {ports[2]}", "xu.pcap")
        if capture is None:
            print("capture skipped:", why)
        procs = {}
        for side, other in ((1, 2), (2, 1)):
            script = os.path.join(tmp, f"side{side}.sim")
            with open(script, "w") as f:
                f.write("\n".join([
                    "SET XU ENABLED", f"SET XU MAC={MACS[side]}",
                    f"ATTACH XU udp:{ports[side]}:127.0.0.1:{ports[other]}",
                    "DEPOSIT 1F8 0", f"DEPOSIT 1F4 {side}", "LOAD -O xupair.bin 200", "RUN 200",
                    "EXAMINE R6", "EXAMINE R7", "EXAMINE R9", "EXAMINE -B 22000/40", "EXIT"]) + "\n")
            procs[side] = subprocess.Popen([zar820, "-Q", script], cwd=tmp, env=home_env(tmp),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
        outs = {}
        for side, proc in procs.items():
            try:
                outs[side] = proc.communicate(timeout=150)[0].decode(errors="replace")
            except subprocess.TimeoutExpired:
                for p in procs.values():
                    p.kill()
                outs[side] = proc.communicate()[0].decode(errors="replace") + "\n(timed out)"
        for side, other in ((1, 2), (2, 1)):
            out = outs[side]
            check(f"side {side} halts", "HALT instruction" in out, out)
            check(f"side {side}: a whole frame in one buffer (STP, ENP)", re.search(r"^R6:\t0000030", out, re.M),
                  out)
            got = frame(out)
            want = (b"\xff" * 6 + bytes.fromhex(MACS[other].replace("-", "")) + b"\x60\x06" + bytes([other])
                    + bytes(range(1, 50)))
            check(f"side {side} holds side {other}'s frame", got == want, got.hex() + "\n" + out)
        if capture is not None:
            pcap = stop_capture(capture)
            r = subprocess.run(["tshark", "-r", pcap, "-d", f"udp.port=={ports[1]},eth", "-d",
                                f"udp.port=={ports[2]},eth", "-T", "fields", "-E", "separator=|",
                                "-e", "udp.srcport", "-e", "eth.src", "-e", "eth.dst", "-e", "eth.type"],
                               capture_output=True, text=True, timeout=120)
            # The loopback's own Ethernet header comes first in each field:
            # the simulators' frame is the last value.
            rows = [[field.split(",")[-1] for field in line.split("|")] for line in r.stdout.splitlines()]
            print("capture:", *rows, sep="\n")
            for side in (1, 2):
                mac = MACS[side].replace("-", ":").lower()
                sent = [row for row in rows if row[0] == str(ports[side])]
                mine = [row for row in sent if row[3] == "0x6006"]
                check(f"side {side}'s frames on the wire", mine and all(
                    row[1] == mac and row[2] == "ff:ff:ff:ff:ff:ff" for row in mine), r.stdout + r.stderr)
                check(f"side {side}'s system id to the MOP multicast", any(
                    row[1:] == [mac, "ab:00:00:02:00:00", "0x6002"] for row in sent), r.stdout + r.stderr)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
