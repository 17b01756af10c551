#!/usr/bin/env python3
"""Terminal multiplexer benchmark, run by tools/bench: the test machine's
MUX writes its pattern as fast as a line takes it, and a socat reader on
127.0.0.1 counts the bytes. Reports the bytes per second through one
unthrottled Telnet line, and the bytes per wall second of a SPEED=9600 line
(paced in simulated time at the calibrated rate: 960 expected); then the
characters per second of DZ line 0 written by tests/vax/progs/dzbench.s
with LPR 9600 and SPEED=*32 (31,250 expected).
Usage: tools/bench_mux.py [build-dir]   (BENCH_MUX_SECONDS: seconds each
measurement reads, 5)"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def measure(testm, attach, seconds, settle, commands=None):
    """Bytes per second a socat reader receives from MUX line 0 (or the
    line the commands attach, {port} in them the port), counted over
    `seconds` after `settle` seconds of warm-up."""
    port = free_port()
    home = tempfile.mkdtemp(prefix="zar-bench-mux-")
    cmd = os.path.join(home, "bench.sim")
    with open(cmd, "w") as f:
        if commands is not None:
            f.write(commands.format(port=port))
        else:
            f.write("deposit 0 2\ndeposit mux mode 1\ndeposit mux period 200\n")
            f.write("attach mux %d%s\nrun 0\n" % (port, attach))
    sim = subprocess.Popen([testm, "-Q", cmd], cwd=home, env=dict(os.environ, HOME=home),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        reader = None
        for _ in range(100):
            reader = subprocess.Popen(["socat", "-u", "TCP:127.0.0.1:%d" % port, "-"], stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.1)
            if reader.poll() is None:
                break
        fd = reader.stdout.fileno()
        end_settle = time.monotonic() + settle
        while time.monotonic() < end_settle:
            os.read(fd, 1 << 20)
        count = 0
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            count += len(os.read(fd, 1 << 20))
        elapsed = time.monotonic() - start
        reader.kill()
        reader.wait()
        return count / elapsed
    finally:
        sim.send_signal(signal.SIGKILL)
        sim.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "zar_testm"], check=True,
                   stdout=subprocess.DEVNULL)
    testm = os.path.join(build, "tests", "zar_testm")
    seconds = float(os.environ.get("BENCH_MUX_SECONDS", "5"))
    fast = measure(testm, "", seconds, 1.0)
    print("multiplexer, one unthrottled Telnet line: %.2f MB/s" % (fast / 1e6))
    # Pacing follows the calibrated rate, which settles over the first
    # seconds of the run.
    slow = measure(testm, ",SPEED=9600", seconds, 6.0)
    print("multiplexer, one SPEED=9600 line: %.0f bytes per wall second (960 expected)" % slow)
    # The DZ: a VAX program writes line 0 whenever TRDY shows it ready; LPR
    # sets 9600 and SPEED=*32 multiplies it.
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "zar820"], check=True, stdout=subprocess.DEVNULL)
    image = os.path.join(root, "tests", "vax", "progs", "dzbench.bin")
    dz = measure(os.path.join(build, "zar820"), "", seconds, 6.0,
                 "load -o %s 200\nattach dz {port};notelnet,SPEED=*32\nrun 200\n" % image)
    print("DZ line 0 at LPR 9600, SPEED=*32: %.0f characters per wall second (31250 expected)" % dz)


if __name__ == "__main__":
    main()
