#!/usr/bin/env python3
"""The DH11 (VH) under a VAX program against real peers. vhecho (polled)
writes "pio-zero" on line 0 by programmed output and "dma-one" on line 1
by DMA while CSR selects line 2: a socat on line 0 and an nc on line 1 each
get only their own text, and every transmit action names the line that
sent. Then FORCE_XOFF is set on line 0 while socat streams 300 bytes into
it, and cleared: socat gets exactly one XOFF (0x13) and one XON (0x11).
SHOW VH CONNECTIONS names both calls, line 1's log holds its text byte for
byte (cmp), DISCONNECT=1 hangs up nc.
socat pty pairs check the line parameters each PARITY_ENAB/EVEN_PARITY
pair gives a serial line (stty on the far end)."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, Console, check, finish, programs  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Peer:
    """A peer program whose standard output is collected as it comes."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.data = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def got(self):
        with self.lock:
            return self.data

    def wait_for(self, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.got():
                return True
            time.sleep(0.05)
        return False

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(2)


def two_peers(zar):
    port = free_port()
    s = Console(zar, tty=False, files=[os.path.join(VAX_PROGS, "vhecho.bin")], prefix="zar-vh-")
    peers = []
    try:
        s.read_until("sim> ")
        s.command("set vh enabled")
        s.command("show vh")
        check("VH board 0 at 760500", "address=2053E140-2053E14F" in s.text, s.text)
        s.command("load -o vhecho.bin 200")
        s.command("attach vh 127.0.0.1:%d;notelnet" % port)
        log = os.path.join(s.home, "line1.log")
        s.command("set vh log=1=%s" % log)
        s.line("run 200")
        # The first caller gets line 0, the second line 1.
        zero = Peer(["socat", "-", "TCP:127.0.0.1:%d" % port])
        peers.append(zero)
        time.sleep(0.3)
        one = Peer(["nc", "-d", "127.0.0.1", str(port)])  # it only listens, and ends when the line hangs up
        peers.append(one)
        check("line 0 gets its programmed output", zero.wait_for(b"pio-zero\r\n", 30), zero.got())
        check("line 1 gets its DMA output", one.wait_for(b"dma-one\r\n", 30), one.got())
        zero.write(bytes(48 + i % 10 for i in range(300)))
        check("HALT after 300 characters", s.read_until("HALT instruction", 60), s.text)
        s.read_until("sim> ")
        check("line 0 gets the last text", zero.wait_for(b"end\r\n", 10), zero.got())
        time.sleep(0.2)
        got0, got1 = zero.got(), one.got()
        check("line 0: its own text only", b"dma" not in got0, got0)
        check("line 1: its own text only", got1 == b"dma-one\r\n", got1)
        check("one XOFF on line 0", got0.count(b"\x13") == 1, got0)
        check("one XON on line 0", got0.count(b"\x11") == 1, got0)
        check("XOFF before XON", got0.find(b"\x13") < got0.find(b"\x11"), got0)
        s.command("examine -w 4000/c")
        check("eleven actions", "4000:\t000B" in s.text, s.text)
        s.command("examine 4004")
        check("300 characters of line 0", "4004:\t0000012C" in s.text, s.text)
        s.command("examine 4008")
        check("no entries of other lines", "4008:\t00000000" in s.text, s.text)
        s.command("examine -w 4100/16")
        words = [int(w, 16) for line in s.text.splitlines() if ":" in line for w in line.split(":\t")[1].split()]
        check("each action names its line: ten of line 0, one of line 1",
              sorted(w & 0xFF00 for w in words[:11]) == [0x8000] * 10 + [0x8100], s.text)
        s.command("show vh connections")
        shown = s.text
        for n, peer in ((0, zero), (1, one)):
            check("SHOW VH CONNECTIONS: line %d" % n, "line %d: Connection from IP address" % n in shown, shown)
        s.command("set vh nolog=1")
        s.command("show vh log")
        check("SHOW VH LOG after NOLOG", "line 1: no logging" in s.text, s.text)
        expected = os.path.join(s.home, "expected.txt")
        with open(expected, "wb") as f:
            f.write(b"dma-one\r\n")
        same = subprocess.run(["cmp", log, expected], capture_output=True, text=True)
        check("line 1's log holds its text (cmp)", same.returncode == 0, same.stdout + same.stderr)
        s.command("set vh disconnect=1")
        ended = False
        for _ in range(100):
            if one.proc.poll() is not None:
                ended = True
                break
            time.sleep(0.05)
        check("DISCONNECT=1 hangs up nc", ended)
        s.command("show vh connections")
        check("line 0 stays", "line 0: Connection" in s.text and "line 1:" not in s.text, s.text)
    finally:
        for p in peers:
            p.close()
        s.close()


def parity_on_a_pty(zar):
    """LPR parity pairs to a serial line, seen by stty on the other end."""
    d = tempfile.mkdtemp(prefix="zar-vh-")
    a, b = os.path.join(d, "vsA"), os.path.join(d, "vsB")
    pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(a) and os.path.exists(b):
                break
            time.sleep(0.05)
        with Console(zar, tty=False, files=[os.path.join(VAX_PROGS, "vhlpr.bin")], prefix="zar-vh-") as s:
            s.read_until("sim> ")
            s.command("set vh enabled")
            s.command("load -o vhlpr.bin 200")
            s.command("attach vh LINE=0,CONNECT=%s" % a)
            check("VH line 0 on the pty", "rror" not in s.text and "nvalid" not in s.text, s.text)
            rows = [
                (0xDD18, "9600-8N1", ["speed 9600 baud", "-parenb"]),
                (0xDD58, "9600-8N1", ["speed 9600 baud", "-parenb"]),  # EVEN_PARITY alone: none
                (0xBB38, "4800-8O1", ["speed 4800 baud", "parodd"]),
                (0xBB78, "4800-8E1", ["speed 4800 baud", "-parodd"]),
                (0x33B8, "134-8O2", ["speed 134 baud", "cstopb"]),
            ]
            for lpr, config, words in rows:
                s.command("deposit -w 4000 %X" % lpr)
                s.command("run 200", expect="HALT instruction")
                s.read_until("sim> ")
                stty = subprocess.run(["stty", "-F", a, "-a"], capture_output=True, text=True).stdout
                for word in words:
                    check("LPR %04X (%s): stty shows %s" % (lpr, config, word),
                          re.search(r"(^|\s)%s(\s|;|$)" % re.escape(word), stty) is not None, stty)
    finally:
        pair.terminate()
        pair.wait()
        shutil.rmtree(d, ignore_errors=True)


def main():
    zar, _ = programs()
    if shutil.which("socat") is None or shutil.which("nc") is None:
        print("socat or nc missing: VH cases skipped")
        return finish()
    two_peers(zar)
    parity_on_a_pty(zar)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
