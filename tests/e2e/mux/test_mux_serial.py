#!/usr/bin/env python3
"""A MUX line on a host serial port: one end of a socat pty pair. The port
takes the line's configuration (stty reads it back), what the far end types
is echoed by the line, SHOW SERIAL lists the open port with its line, and a
second open of the port, a plain file and a serial number the host lacks are
refused."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, finish, programs  # noqa: E402


def pty_keeps_size(path):
    subprocess.run(["stty", "-F", path, "cs7", "parenb"], capture_output=True)
    kept = " cs7" in subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True).stdout
    subprocess.run(["stty", "-F", path, "cs8", "-parenb"], capture_output=True)
    return kept


def main():
    _, testm = programs()
    if shutil.which("socat") is None:
        print("socat missing: skipped")
        return 0
    d = tempfile.mkdtemp(prefix="zar-serial-")
    a, b = os.path.join(d, "vsA"), os.path.join(d, "vsB")
    pair = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(a) and os.path.exists(b):
                break
            time.sleep(0.05)
        with open(os.path.join(d, "plain.txt"), "w") as f:
            f.write("not a port\n")
        with Console(testm, args=(), tty=False, prefix="zar-serial-") as s:
            s.read_until("sim> ")
            s.command("deposit 0 2")
            s.command("attach mux LINE=0,CONNECT=%s;19200-7E1" % a)
            check("attach to the pty", "sim> " in s.text and "rror" not in s.text, s.text)
            stty = subprocess.run(["stty", "-F", a, "-a"], capture_output=True, text=True).stdout
            words = ["speed 19200 baud", " -parodd", " -cstopb", " -hupcl"]
            # Linux ptys hold every character as 8 bits without parity,
            # whatever is asked (stty itself is refused there); the size
            # and parity are checked where the pty keeps them.
            if pty_keeps_size(b):
                words += [" cs7", " parenb"]
            for word in words:
                check("stty shows%s" % word, word in stty, stty)
            s.command("show mux")
            s.read_until("sim> ", 1)
            check("attach string names the port and its configuration",
                  "Connect=%s;19200-7E1" % a in s.text, s.text)
            s.command("show serial")
            check("SHOW SERIAL lists the open port", "Open Serial Devices:" in s.text and "MUX\tLn00 " + a in s.text,
                  s.text)
            s.command("attach mux LINE=1,CONNECT=%s" % a)
            check("a second open of the port is refused", "Can't open serial port: " + a in s.text, s.text)
            s.command("attach mux LINE=2,CONNECT=%s" % os.path.join(d, "plain.txt"))
            check("a plain file is no port", "Invalid destination: " in s.text, s.text)
            s.command("attach mux LINE=2,CONNECT=ser99")
            check("ser99 is refused", "Invalid destination: ser99" in s.text, s.text)
            # The far end types; the line echoes.
            s.line("run 0")
            fd = os.open(b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            time.sleep(0.3)
            os.write(fd, b"serial-echo")
            got = b""
            end = time.monotonic() + 8
            while b"serial-echo" not in got and time.monotonic() < end:
                r, _, _ = select.select([fd], [], [], 0.1)
                if r:
                    try:
                        got += os.read(fd, 4096)
                    except BlockingIOError:
                        pass
            os.close(fd)
            check("the line echoes what the port receives", b"serial-echo" in got, got)
            s.proc.send_signal(signal.SIGINT)
            s.read_until("sim> ")
            s.command("detach mux")
            s.command("show serial")
            check("detach closes the port", "Open Serial Devices:" not in s.text, s.text)
    finally:
        pair.kill()
        pair.wait()
        shutil.rmtree(d, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
