#!/usr/bin/env python3
"""The CH11 Chaosnet interface with VAX programs (pdp11/progs/chxmt.s and
chrcv.s) and socat as the network peer on 127.0.0.1:

- SET CH NODE and PEER, then ATTACH CH port; ATTACH before NODE is refused;
- chxmt.s loads ten words and sends: `socat -u UDP-RECV` gets 28 bytes,
  01 01 00 00, the words, the node 0401 and a checksum that makes scapy's
  RFC 1071 checksum of the twelve words 0;
- a datagram sent with `socat UDP-SENDTO` from the peer's port before chrcv.s clears the
  receiver is read back: bit count 191 for twelve words, the words in
  memory, no checksum error;
- the same over TCP (ATTACH CH port,TCP; socat TCP-LISTEN as the peer),
  where each packet carries a two-byte length."""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs  # noqa: E402

PROGS = os.path.normpath(os.path.join(VAX_PROGS, "..", "..", "pdp11", "progs"))
WORDS = [0x0100, 0x0010, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0xFFFF, 0x8001]


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rfc1071(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def scapy_checksum(data):
    """scapy's checksum of the bytes, or None where scapy is absent."""
    proc = subprocess.run(["/usr/bin/python3", "-c",
                           "import sys; from scapy.utils import checksum; "
                           f"print(checksum(bytes.fromhex('{data.hex()}')))"],
                          capture_output=True, text=True, timeout=60)
    return int(proc.stdout) if proc.returncode == 0 and proc.stdout.strip() else None


def packet(words):
    body = b"".join(struct.pack(">H", w) for w in words)
    return b"\x01\x01\x00\x00" + body + struct.pack(">H", rfc1071(body))


def run_case(zar820, tmp, tcp):
    peer = free_port(socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
    local = free_port(socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
    incoming = packet([0x0A00, 0x0014, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777,
                       0x8888, 0x0101])
    name = "tcp" if tcp else "udp"
    with open(os.path.join(tmp, f"in-{name}.bin"), "wb") as f:
        f.write((struct.pack(">H", len(incoming)) if tcp else b"") + incoming)
    if tcp:
        # The peer listens; it sends our packet once the simulator calls.
        listen = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{peer},bind=127.0.0.1,reuseaddr",
                                   "OPEN:/dev/stdout"], stdout=subprocess.PIPE)
        send = f"! socat -u OPEN:in-{name}.bin TCP:127.0.0.1:{local}"
    else:
        # The line takes datagrams from its peer only: the reply leaves from
        # the peer's port, which the receiving socat shares.
        listen = subprocess.Popen(["socat", "-u", f"UDP-RECV:{peer},bind=127.0.0.1,reuseaddr", "-"],
                                  stdout=subprocess.PIPE)
        send = f"! socat -u OPEN:in-{name}.bin UDP-SENDTO:127.0.0.1:{local},sourceport={peer},reuseaddr"
    time.sleep(0.3)
    attach = f"{local},TCP" if tcp else f"{local}"
    lines = ["SET CH ENABLED", f"SET CH PEER=127.0.0.1:{peer}", f"ATTACH CH {attach}",
             "SET CH NODE=401", f"ATTACH CH {attach}", "SHOW CH NODE", "SHOW CH PEER",
             "LOAD -O chxmt.bin 200", "RUN 200", "EXAMINE R4"]
    if not tcp:
        lines += [send, "LOAD -O chrcv.bin 200", "RUN 200", "EXAMINE R5", "EXAMINE R6",
                  "EXAMINE -W 1000/16"]
    lines += ["DETACH CH", "EXIT"]
    script = os.path.join(tmp, f"ch-{name}.sim")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = subprocess.run([zar820, "-Q", script], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    out = proc.stdout.decode(errors="replace")
    try:
        got, _ = listen.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        listen.kill()
        got, _ = listen.communicate()

    check(f"{name}: node first", 'Must set Chaosnet NODE address first "SET CH NODE=val"' in out, out)
    check(f"{name}: settings", f"node=401\npeer=127.0.0.1:{peer}\n" in out, out)
    check(f"{name}: sent", "R4:\t00000101" in out, out)
    if tcp:
        check(f"{name}: length prefix", got[:2] == b"\x00\x1c", got.hex())
        got = got[2:]
    check(f"{name}: 28 bytes", len(got) == 28, got.hex())
    check(f"{name}: header and words", got[:4] == b"\x01\x01\x00\x00" and
          list(struct.unpack(">10H", got[4:24])) == WORDS and got[24:26] == b"\x01\x01", got.hex())
    check(f"{name}: checksum", rfc1071(got[4:]) == 0, got.hex())
    scapy = scapy_checksum(got[4:])
    if scapy is not None:
        check(f"{name}: scapy checksum", scapy == 0, str(scapy))
    if not tcp:
        check(f"{name}: bit count", "R5:\t000000BF" in out, out)
        check(f"{name}: csr RXD, no CRC", "R6:\t00008080" in out, out)
        words = [int(m.group(1), 16) for m in re.finditer(r"^[0-9A-F]{4}:\t([0-9A-F]{4})$", out, re.M)]
        check(f"{name}: words in memory", words[:11] == [0x0A00, 0x0014, 0x1111, 0x2222, 0x3333, 0x4444,
                                                        0x5555, 0x6666, 0x7777, 0x8888, 0x0101], out)


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-ch-") as tmp:
        for prog in ("chxmt.bin", "chrcv.bin"):
            with open(os.path.join(PROGS, prog), "rb") as src, open(os.path.join(tmp, prog), "wb") as dst:
                dst.write(src.read())
        run_case(zar820, tmp, tcp=False)
        run_case(zar820, tmp, tcp=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
