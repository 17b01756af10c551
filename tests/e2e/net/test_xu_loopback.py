#!/usr/bin/env python3
"""The Ethernet loopback answer through the real program, with frames
built by scapy (Debian's /usr/bin/python3) and sent over the XU's udp:
attachment from a UDP socket on 127.0.0.1: a loopback frame to the XU's
address with a forward function is answered to the forward address with
the skip count 8 and the reply function next; frames that do not fit
(header only, skip 0xFFF0, skip past the end, an unpadded runt) and an
IPv4 frame cut inside its header get no answer, and the program still
exits cleanly (a sanitizer build would fail the exit status). No guest
runs: RESET XU puts the port in its ready state, which gives the library
the station address, and the library's reader thread answers."""
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402

XU_MAC = "08:00:2b:00:00:0a"
PEER_MAC = "08:00:2b:00:00:0b"

# Frames as bytes, built by scapy in Debian's python3 (this interpreter may
# lack it). Loopback payload: skip count, function 2 (forward) with the
# forward address, function 1 (reply), filler.
BUILD = f'''
from scapy.all import Ether, IP, Raw
import struct
def loop(skip, pad=True):
    body = struct.pack("<HH", skip, 2) + bytes.fromhex("{PEER_MAC.replace(":", "")}") + struct.pack("<H", 1)
    if pad:
        body += bytes([0xA5]) * (46 - len(body))
    return bytes(Ether(dst="{XU_MAC}", src="{PEER_MAC}", type=0x9000) / Raw(body))
frames = [
    ("forward", loop(0)),
    ("header only", bytes(Ether(dst="{XU_MAC}", src="{PEER_MAC}", type=0x9000))),
    ("skip 0xFFF0", loop(0xFFF0)),
    ("skip past the end", loop(40)),
    ("unpadded runt", bytes(Ether(dst="{XU_MAC}", src="{PEER_MAC}", type=0x9000) / Raw(bytes([0, 0, 2])))),
    ("cut IPv4 header", bytes(Ether(dst="{XU_MAC}", src="{PEER_MAC}") / IP(dst="10.0.2.15"))[:14 + 12]),
]
for name, f in frames:
    print(name + "|" + f.hex())
'''


def main():
    zar820, _ = programs()
    built = subprocess.run(["/usr/bin/python3", "-c", BUILD], capture_output=True, text=True, timeout=120)
    if not check("scapy builds the frames", built.returncode == 0, built.stderr):
        return finish()
    frames = [(name, bytes.fromhex(h)) for name, h in
              (line.split("|") for line in built.stdout.splitlines() if "|" in line)]
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    xu_port = probe.getsockname()[1]
    probe.close()
    with tempfile.TemporaryDirectory(prefix="zar-xuloop-") as tmp:
        script = os.path.join(tmp, "xu.sim")
        with open(script, "w") as f:
            f.write("\n".join(["SET XU ENABLED", f"SET XU MAC={XU_MAC.replace(':', '-').upper()}",
                               f"ATTACH XU udp:{xu_port}:127.0.0.1:{peer.getsockname()[1]}",
                               "RESET XU", "ECHO attached"]) + "\n")
        sim = subprocess.Popen([zar820, "-Q", script], cwd=tmp, env=home_env(tmp), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            line = b""
            deadline = time.time() + 60
            while b"attached" not in line and time.time() < deadline:
                line = sim.stdout.readline()
                if not line:
                    break
            check("XU attached", b"attached" in line, line.decode(errors="replace"))

            def answer(frame, wait):
                # Frames the simulator sends of its own (probes, its system
                # id) are not answers to ours: only loopback frames to the
                # peer count.
                peer.sendto(frame, ("127.0.0.1", xu_port))
                end = time.time() + wait
                while time.time() < end:
                    r, _, _ = select.select([peer], [], [], 0.2)
                    if r:
                        data = peer.recv(2048)
                        if data[:6] == bytes.fromhex(PEER_MAC.replace(":", "")) and data[12:14] == b"\x90\x00":
                            return data
                return None

            for name, frame in frames:
                got = answer(frame, 10 if name == "forward" else 2)
                if name == "forward":
                    ok = (got is not None and got[6:12] == bytes.fromhex(XU_MAC.replace(":", ""))
                          and got[14:16] == b"\x08\x00" and got[24:26] == b"\x01\x00")
                    check("a loopback forward is answered with skip 8 to the forward address", ok,
                          got.hex() if got else "no answer")
                else:
                    check(f"{name}: no answer", got is None, got.hex() if got else "")
            out, _ = sim.communicate(b"EXIT\n", timeout=60)
            check("the program exits cleanly", sim.returncode == 0, out.decode(errors="replace"))
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.communicate()
            peer.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
