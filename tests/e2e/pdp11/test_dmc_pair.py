#!/usr/bin/env python3
"""Two zar820 joined by their DMC11 lines on 127.0.0.1, first over TCP,
then with ",UDP". Each runs pdp11/progs/dmcpair.s: BASE IN, CNTL IN, a
receive buffer and a transmit buffer given by the RQI/RDI handshake, the
completions taken by output interrupts. Each side's message must arrive
whole at the other side, and both must halt with their transmit done.
As root with tshark, the loopback is captured and ddcmp_reframe.py
(Debian's python3 with crcmod) re-frames both directions: every CRC,
STRT first, a STACK before data, every data message acknowledged."""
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
REFRAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ddcmp_reframe.py")
MESSAGES = {"A": b"Hello from A, over the DMC line.", "B": b"B answers the other way round, a little longer."}


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def examine(out, address):
    m = re.search(rf"^{address:X}:\t([0-9A-F]+)$", out, re.M)
    return int(m.group(1), 16) if m else None


def received(out, length):
    data = bytearray()
    for a in range(0x2000, 0x2000 + length):
        v = examine(out, a)
        if v is None:
            return None
        data.append(v)
    return bytes(data)


def run_pair(zar820, tmp, address, vector, udp):
    kind = socket.SOCK_DGRAM if udp else socket.SOCK_STREAM
    ports = {"A": free_port(kind), "B": free_port(kind)}
    while ports["B"] == ports["A"]:
        ports["B"] = free_port(kind)
    capture, why = start_loopback_capture(tmp, f"port {ports['A']} or port {ports['B']}", "line.pcap")
    if capture is None:
        print("capture skipped:", why)
    procs = {}
    for side, other in (("A", "B"), ("B", "A")):
        with open(os.path.join(tmp, f"msg{side}.bin"), "wb") as f:
            f.write(MESSAGES[side])
        script = os.path.join(tmp, f"{side}.sim")
        with open(script, "w") as f:
            f.write("\n".join([
                "SET DMC ENABLED", f"SET DMC PEER=127.0.0.1:{ports[other]}",
                f"ATTACH DMC0 {ports[side]}" + (",UDP" if udp else ""),
                f"DEPOSIT 1FC {address}", f"DEPOSIT 1F8 {vector}", f"DEPOSIT 1F4 {len(MESSAGES[side]):X}",
                f"LOAD -O msg{side}.bin 3000", "LOAD -O dmcpair.bin 200", "RUN 200",
                "EXAMINE -L 4000:4010", f"EXAMINE -B 2000:{0x2000 + len(MESSAGES[other]) - 1:X}", "EXIT"]) + "\n")
        procs[side] = subprocess.Popen([zar820, "-Q", script], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    outs = {}
    for side, proc in procs.items():
        try:
            outs[side] = proc.communicate(timeout=150)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            for p in procs.values():
                p.kill()
            outs[side] = proc.communicate()[0].decode(errors="replace") + "\n(timed out)"
    label = "UDP" if udp else "TCP"
    for side, other in (("A", "B"), ("B", "A")):
        out = outs.get(side, "")
        check(f"{label} {side} halts", "HALT instruction" in out, out)
        check(f"{label} {side} transmit done", examine(out, 0x4004) == 1, out)
        check(f"{label} {side} receive done", examine(out, 0x4000) == 1, out)
        check(f"{label} {side} count", examine(out, 0x4008) == len(MESSAGES[other]), out)
        check(f"{label} {side} got {other}'s message", received(out, len(MESSAGES[other])) == MESSAGES[other], out)
    if capture is not None:
        pcap = stop_capture(capture)
        r = subprocess.run(["/usr/bin/python3", REFRAME, pcap, str(ports["A"]), str(ports["B"])],
                           capture_output=True, text=True, timeout=120)
        print(label, "capture:", r.stdout, r.stderr, sep="\n")
        check(f"{label} capture re-framed", r.returncode == 0 and r.stdout.rstrip().endswith("ok"),
              r.stdout + r.stderr)


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-dmcpair-") as tmp:
        shutil.copy(os.path.join(PROGS, "dmcpair.bin"), tmp)
        probe = os.path.join(tmp, "probe.sim")
        with open(probe, "w") as f:
            f.write("SET DMC ENABLED\nSHOW DMC ADDRESS\nSHOW DMC VECTOR\nEXIT\n")
        out = subprocess.run([zar820, "-Q", probe], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60).stdout.decode(errors="replace")
        a = re.search(r"address=([0-9A-F]{8})", out)
        v = re.search(r"vector=([0-9A-F]+)-", out)
        check("address and vector shown", a is not None and v is not None, out)
        if a is None or v is None:
            return finish()
        for udp in (False, True):
            run_pair(zar820, tmp, a.group(1), v.group(1), udp)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
