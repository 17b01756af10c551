#!/usr/bin/env python3
"""The DZ11 under VAX programs against real peers. dzecho (line 0 at
9600-8N1, echo by interrupts through the adapter's vector offset) with a
telnet under a pseudo-terminal: the banner, the echo, "q" ending in a HALT;
SHOW DZ CONNECTIONS names the sockets ss lists, the line's log holds the
echo byte for byte (cmp), DISCONNECT=0 tells telnet. SAVE with DZ attached
and logging, RESTORE in a new process listening and logging again. dzlpr
writes line parameter words to line 0 on one end of a socat pty pair, each
read back with stty (a Linux pty keeps speed, stop bits and parity sense;
it holds 8 bits without parity whatever is asked)."""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, Console, check, finish, programs  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def echo_with_telnet(zar, port):
    """Returns the directory with the saved state."""
    s = Console(zar, tty=False, files=[os.path.join(VAX_PROGS, "dzecho.bin")], prefix="zar-dz-")
    s.read_until("sim> ")
    s.command("load -o dzecho.bin 200")
    s.command("attach dz 127.0.0.1:%d" % port)
    saved = tempfile.mkdtemp(prefix="zar-dz-")  # the saved state and the log outlive the run's directory
    log = os.path.join(saved, "line0.log")
    s.command("set dz log=0=%s" % log)
    s.line("run 200")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
    got = b""
    stage = 0
    end = time.monotonic() + 30
    while time.monotonic() < end and stage < 3:
        after = got.split(b"line 0", 1)[-1] if b"line 0" in got else b""
        if stage == 0 and b"DZ device, line 0" in got:
            os.write(fd, b"hello-dz")
            stage = 1
        elif stage == 1 and b"hello-dz" in after:
            os.write(fd, b"q")
            stage = 2
        elif stage == 2 and b"q" in after.split(b"hello-dz", 1)[-1]:
            stage = 3
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                got += os.read(fd, 4096)
            except OSError:
                break
    check("telnet gets the banner", b"Connected to the ZAR820 simulator DZ device, line 0" in got, got)
    check("telnet reads its echo", stage >= 2, got)
    check("HALT instruction after q", s.read_until("HALT instruction", 30), s.text)
    s.read_until("sim> ")
    s.command("examine 4004")
    check("nine characters received by interrupts", "4004:\t00000009" in s.text, s.text)
    s.command("show dz connections")
    shown = s.text
    ss = subprocess.run(["ss", "-tnH", "state", "established", "sport", "=", ":%d" % port],
                        capture_output=True, text=True).stdout.split()
    peers = [a for a in ss if a.startswith("127.0.0.1:") and a != "127.0.0.1:%d" % port]
    check("ss lists the telnet call", len(peers) == 1, ss)
    if peers:
        want = "Connection [127.0.0.1]:%d->[127.0.0.1]:%s" % (port, peers[0].split(":")[1])
        check("SHOW DZ CONNECTIONS names the sockets ss lists", want in shown, shown)
    s.command("show dz log")
    check("SHOW DZ LOG names the log", "line 0: logging to %s" % log in s.text, s.text)
    s.command("save dz.sav")
    check("SAVE with DZ attached", os.path.exists(os.path.join(s.home, "dz.sav")), s.text)
    s.command("set dz nolog=0")
    expected = os.path.join(s.home, "echo.txt")
    with open(expected, "wb") as f:
        f.write(b"hello-dzq")
    same = subprocess.run(["cmp", log, expected], capture_output=True, text=True)
    check("the line log holds the echo (cmp)", same.returncode == 0, same.stdout + same.stderr)
    s.command("set dz disconnect=0")
    end = time.monotonic() + 10
    while b"Operator disconnected line" not in got and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            got += data
    check("DISCONNECT=0: telnet prints the notice", b"Operator disconnected line" in got, got)
    s.command("show dz connections")
    check("the line is free again", "all disconnected" in s.text, s.text)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    shutil.copy(os.path.join(s.home, "dz.sav"), saved)
    s.close()
    return saved


def restore_listens_again(zar, saved, port):
    s = Console(zar, tty=False, prefix="zar-dz-")
    try:
        s.read_until("sim> ")
        s.command("restore %s" % os.path.join(saved, "dz.sav"))
        restored = s.text
        s.command("show dz")
        check("RESTORE re-attaches DZ", "attached to 127.0.0.1:%d" % port in s.text, restored + s.text)
        s.command("show dz log")
        check("and logs line 0 again", "line 0: logging to" in s.text, s.text)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            listening = True
        except OSError:
            listening = False
        check("the restored DZ listens on its port", listening)
    finally:
        s.close()
        shutil.rmtree(saved, ignore_errors=True)


def lpr_on_a_pty(zar):
    if shutil.which("socat") is None:
        print("socat missing: LPR case skipped")
        return
    d = tempfile.mkdtemp(prefix="zar-dz-")
    a, b = os.path.join(d, "vsA"), os.path.join(d, "vsB")
    pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(a) and os.path.exists(b):
                break
            time.sleep(0.05)
        with Console(zar, tty=False, files=[os.path.join(VAX_PROGS, "dzlpr.bin")], prefix="zar-dz-") as s:
            s.read_until("sim> ")
            s.command("load -o dzlpr.bin 200")
            s.command("attach dz LINE=0,CONNECT=%s" % a)
            rows = [
                (0x1E18, "9600-8N1", ["speed 9600 baud", " -cstopb"]),
                (0x1A50, "2400-7E1", ["speed 2400 baud", " -cstopb", " -parodd"]),
                (0x1CF8, "4800-8O2", ["speed 4800 baud", " cstopb", " parodd"]),
                (0x1520, "300-5N1.5", ["speed 300 baud", " cstopb"]),  # termios: 2 for 1.5
                (0x1318, "134-8N1", ["speed 134 baud", " -cstopb"]),
            ]
            for lpr, config, words in rows:
                s.command("deposit -w 4000 %X" % lpr)
                s.command("run 200", expect="HALT instruction")
                s.read_until("sim> ")
                stty = subprocess.run(["stty", "-F", a, "-a"], capture_output=True, text=True).stdout
                for word in words:
                    check("LPR %04X (%s): stty shows%s" % (lpr, config, word), word in stty, stty)
    finally:
        pair.terminate()
        pair.wait()
        shutil.rmtree(d, ignore_errors=True)


def main():
    zar, _ = programs()
    if shutil.which("telnet") is not None:
        port = free_port()
        saved = echo_with_telnet(zar, port)
        restore_listens_again(zar, saved, port)
    else:
        print("telnet missing: echo case skipped")
    lpr_on_a_pty(zar)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
