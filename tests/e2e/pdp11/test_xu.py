#!/usr/bin/env python3
"""The DELUA with a VAX program (pdp11/progs/xuframe.s: RESET, GET PCBB,
ring format and mode by GET CMD, START, one frame by PDMD, then a wait for
one received frame) and XU attached to udp: with a UDP socket of ours on
127.0.0.1 as the other station:

- the frame arrives as one datagram: 64 bytes to FF:FF:FF:FF:FF:FF from the
  controller's station address (08:00:2B:...), EtherType 0x6006, its payload;
- our reply to that address lands in receive descriptor 0 with STP and ENP,
  a length of 68 with the FCS, which zlib's CRC-32 confirms (low byte first),
  and PCSR0 shows DNI, TXI and RXI;
- in the internal loopback mode (MODE 0x84) the frame comes back to the
  program without reaching the wire."""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs  # noqa: E402

PROGS = os.path.normpath(os.path.join(VAX_PROGS, "..", "..", "pdp11", "progs"))
PAYLOAD = bytes(range(50))
OTHER = bytes.fromhex("08002B112233")


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def frames_of_type(peer, ethertype, seconds):
    """Datagrams from the controller with that EtherType (the library's own
    probes are skipped)."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        r, _, _ = select.select([peer], [], [], 0.2)
        if not r:
            continue
        data, _ = peer.recvfrom(4096)
        if len(data) >= 14 and struct.unpack(">H", data[12:14])[0] == ethertype:
            return data
    return None


def memory_bytes(out, start, count):
    """The bytes that EXAMINE -B printed from start on ("addr:\tXX" lines);
    None when some are missing."""
    got = {}
    for m in re.finditer(r"^([0-9A-F]+):\s+([0-9A-F]{2})\s*$", out, re.M):
        got[int(m.group(1), 16)] = int(m.group(2), 16)
    if any((start + i) not in got for i in range(count)):
        return None
    return bytes(got[start + i] for i in range(count))


def register(out, name):
    m = re.search(r"^%s:\s+([0-9A-F]+)\s*$" % name, out, re.M)
    return int(m.group(1), 16) if m else None


def run(zar820, tmp, mode, peer, xu_port):
    script = os.path.join(tmp, f"xu{mode}.sim")
    with open(script, "w") as f:
        f.write("\n".join([
            "SET XU ENABLED",
            f"ATTACH XU udp:{xu_port}:127.0.0.1:{peer.getsockname()[1]}",
            f"DEPOSIT 1F8 {mode:X}",
            "LOAD -O xuframe.bin 200",
            "RUN 200",
            "EXAMINE R6", "EXAMINE R7", "EXAMINE R8",
            "EXAMINE -B 22000/44",
            "SHOW XU MAC",
            "DETACH XU",
            "EXIT"]) + "\n")
    return subprocess.Popen([zar820, "-Q", script], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def finished(sim):
    try:
        return sim.communicate(timeout=60)[0].decode(errors="replace")
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.communicate(timeout=30)


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-xu-") as tmp:
        with open(os.path.join(PROGS, "xuframe.bin"), "rb") as src, \
                open(os.path.join(tmp, "xuframe.bin"), "wb") as dst:
            dst.write(src.read())
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.bind(("127.0.0.1", 0))
        try:
            # On the wire: the frame out, our reply in.
            xu_port = free_udp_port()
            sim = run(zar820, tmp, 0, peer, xu_port)
            try:
                sent = frames_of_type(peer, 0x6006, 60)
                check("the frame arrives", sent is not None)
                reply = None
                if sent is not None:
                    check("64 bytes", len(sent) == 64, sent.hex())
                    check("to the broadcast address", sent[0:6] == b"\xff" * 6, sent.hex())
                    check("from a station address", sent[6:9] == bytes.fromhex("08002B"), sent.hex())
                    check("its payload", sent[14:] == PAYLOAD, sent.hex())
                    reply = sent[6:12] + OTHER + struct.pack(">H", 0x6007) + bytes(range(100, 150))
                    peer.sendto(reply, ("127.0.0.1", xu_port))
            finally:
                out = finished(sim)
            if reply is not None:
                check("descriptor word 2: STP, ENP", register(out, "R6") == 0x0300, out)
                check("descriptor word 3: 68 bytes with the FCS", (register(out, "R7") or 0) & 0xFFF == 68, out)
                check("PCSR0: DNI, TXI, RXI", ((register(out, "R8") or 0) & 0x3800) == 0x3800, out)
                data = memory_bytes(out, 0x22000, 68)
                check("the reply in the buffer", data is not None and data[:64] == reply, out)
                if data is not None:
                    check("its FCS, low byte first", data[64:68] == struct.pack("<I", zlib.crc32(reply)),
                          data.hex())
                mac = re.search(r"MAC=([0-9A-F:]{17})", out)
                check("sent from the station address",
                      mac is not None and sent[6:12] == bytes.fromhex(mac.group(1).replace(":", "")), out)

            # Internal loopback: the frame comes back without reaching the wire.
            sim = run(zar820, tmp, 0x84, peer, free_udp_port())
            try:
                leaked = frames_of_type(peer, 0x6006, 3)
            finally:
                out = finished(sim)
            check("nothing on the wire", leaked is None, leaked.hex() if leaked else "")
            check("descriptor word 2: STP, ENP", register(out, "R6") == 0x0300, out)
            check("descriptor word 3: 64 bytes", (register(out, "R7") or 0) & 0xFFF == 64, out)
            data = memory_bytes(out, 0x22000, 64)
            mac = re.search(r"MAC=([0-9A-F:]{17})", out)
            check("the frame came back", data is not None and mac is not None and
                  data == b"\xff" * 6 + bytes.fromhex(mac.group(1).replace(":", "")) + b"\x60\x06" + PAYLOAD, out)
        finally:
            peer.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
