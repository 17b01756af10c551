#!/usr/bin/env python3
"""The DMC11 with a VAX program (pdp11/progs/dmcstart.s: BASE IN, CNTL IN,
RCV BA/CC and XMT BA/CC by the RQI/RDI handshake) and a TCP peer of our own
listening on 127.0.0.1, as a DDCMP peer would:

- the call made at attach, before DTR, is closed at once; the real one
  follows CNTL IN and brings STRT 05 06 C0 00 00 01 75 95 (CRC low byte first);
- the STRT sent back brings STACK 05 07 C0 00 00 01 48 55 (repeated STRTs
  may come first while the reply timer runs);
- both messages check to a CRC of 0 with crcmod's CRC-16."""
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs  # noqa: E402

PROGS = os.path.normpath(os.path.join(VAX_PROGS, "..", "..", "pdp11", "progs"))
STRT = bytes.fromhex("0506C00000017595")
STACK = bytes.fromhex("0507C00000014855")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def read_exact(conn, n, deadline):
    data = b""
    while len(data) < n and time.time() < deadline:
        r, _, _ = select.select([conn], [], [], 0.5)
        if not r:
            continue
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None  # closed
        data += chunk
    return data


def crc16_ok(msg):
    """crcmod's CRC-16 of the message with its CRC is 0 (through Debian's
    python3, which has python3-crcmod, when this interpreter lacks it)."""
    try:
        import crcmod.predefined
    except ImportError:
        code = f"import crcmod.predefined; print(crcmod.predefined.mkCrcFun('crc-16')(bytes.fromhex('{msg.hex()}')))"
        r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=60)
        return r.returncode == 0 and r.stdout.strip() == "0"
    return crcmod.predefined.mkCrcFun("crc-16")(msg) == 0


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-dmc-") as tmp:
        with open(os.path.join(PROGS, "dmcstart.bin"), "rb") as src, \
                open(os.path.join(tmp, "dmcstart.bin"), "wb") as dst:
            dst.write(src.read())
        # Where autoconfiguration puts the enabled DMC.
        probe = os.path.join(tmp, "probe.sim")
        with open(probe, "w") as f:
            f.write("SET DMC ENABLED\nSHOW DMC ADDRESS\nEXIT\n")
        out = subprocess.run([zar820, "-Q", probe], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60).stdout.decode(errors="replace")
        m = re.search(r"address=([0-9A-F]{8})", out)
        check("address shown", m is not None, out)
        if m is None:
            return finish()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        peer = listener.getsockname()[1]
        script = os.path.join(tmp, "dmc.sim")
        with open(script, "w") as f:
            f.write("\n".join(["SET DMC ENABLED", f"SET DMC PEER=127.0.0.1:{peer}", f"ATTACH DMC0 {free_port()}",
                               f"DEPOSIT 1FC {m.group(1)}", "LOAD -O dmcstart.bin 200", "RUN 200"]) + "\n")
        sim = subprocess.Popen([zar820, "-Q", script], cwd=tmp, env=home_env(tmp), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        got = []
        try:
            deadline = time.time() + 60
            conn = None
            strt = None
            listener.settimeout(30)
            while strt is None and time.time() < deadline:
                conn, _ = listener.accept()
                strt = read_exact(conn, 8, deadline)
                if strt is None:
                    conn.close()
            check("STRT after CNTL IN", strt == STRT, strt.hex() if strt else "none")
            if strt:
                got.append(strt)
                conn.sendall(strt)
                reply = read_exact(conn, 8, deadline)
                while reply == STRT:
                    reply = read_exact(conn, 8, deadline)
                check("STACK after the echo", reply == STACK, reply.hex() if reply else "none")
                if reply:
                    got.append(reply)
            for msg in got:
                check(f"CRC of {msg.hex()}", crc16_ok(msg), msg.hex())
        finally:
            sim.kill()
            sim.communicate(timeout=30)
            listener.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
