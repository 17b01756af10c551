#!/usr/bin/env python3
"""In a network namespace of its own (unshare -rn; skipped where that is
refused): the MUX listener is one dual-stack socket (ss lists it as *:P,
an IPv6 socket that takes IPv4 too), nc -4 to 127.0.0.1 and nc -6 to ::1
both reach it, and a line that listens for its CONNECT= peer turns away a
caller from a second loopback address."""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, failures, finish, programs  # noqa: E402

BANNER = "Connected to the TESTM simulator MUX device"


def nc(*args, data=b"", timeout=4):
    proc = subprocess.run(["timeout", str(timeout), "nc", "-q", "1", *args], input=data, capture_output=True)
    return proc.stdout


def inside(testm):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # Fixed ports are safe here: the namespace is this test's alone.
    p, q, r = 4101, 4102, 4103
    with Console(testm, args=(), tty=False, prefix="zar-netns-") as s:
        s.read_until("sim> ")
        s.command("deposit 0 2")
        s.command("attach mux %d,LINE=1,%d,CONNECT=127.0.0.1:%d" % (p, q, r))
        s.line("run 0")
        time.sleep(0.3)
        ss = subprocess.run(["ss", "-ltn"], capture_output=True, text=True).stdout
        check("ss lists one dual-stack listener", ("*:%d " % p) in ss and ("0.0.0.0:%d " % p) not in ss, ss)
        got4 = nc("-4", "127.0.0.1", str(p))
        check("nc -4 127.0.0.1 reaches the listener", BANNER.encode() in got4, got4)
        got6 = nc("-6", "::1", str(p))
        check("nc -6 ::1 reaches the listener", BANNER.encode() in got6, got6)
        stranger = nc("-s", "127.0.0.2", "127.0.0.1", str(q))
        check("a caller from 127.0.0.2 is turned away",
              stranger == b"Rejecting connection from unexpected source\r\n", stranger)
        s.proc.send_signal(signal.SIGINT)
        s.read_until("sim> ")
    return finish()


def main():
    is_inside = "--inside" in sys.argv
    if is_inside:
        sys.argv.remove("--inside")
    _, testm = programs()
    if is_inside:
        return inside(testm)
    for tool in ("unshare", "ip", "ss", "nc"):
        if shutil.which(tool) is None:
            print("%s missing: skipped" % tool)
            return 0
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        print("unshare -rn refused: skipped (%s)" % probe.stderr.decode().strip())
        return 0
    proc = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), *sys.argv[1:], "--inside"],
                          capture_output=True, timeout=120)
    sys.stdout.write(proc.stdout.decode(errors="replace"))
    if proc.returncode != 0:
        failures.append("inside the namespace: %s" % proc.stderr.decode(errors="replace")[-2000:])
    return finish()


if __name__ == "__main__":
    sys.exit(main())
