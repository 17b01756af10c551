#!/usr/bin/env python3
"""An interrupt signal during a run ends it with the stop message, and the
prompt comes back: the test machine loops on a BRSELF at 0004, the signal
arrives while it runs, the stop line names the PC and the instruction, and a
command typed after it still runs."""
import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import time


def read_until(proc, text, timeout):
    """Reads the program's output until text appears; returns all of it."""
    out = b""
    deadline = time.monotonic() + timeout
    while text.encode() not in out:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if not ready:
            break
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    return out.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    opts = ap.parse_args()

    failures = []
    with tempfile.TemporaryDirectory(prefix="zar-sigint-") as tmp:
        with open(os.path.join(tmp, "prog.bin"), "wb") as f:
            f.write(bytes([3, 3, 3, 4, 2]))
        proc = subprocess.Popen([os.path.abspath(opts.testm)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=tmp,
                                env=dict(os.environ, HOME=tmp))
        try:
            proc.stdin.write(b"load prog.bin\n")
            proc.stdin.flush()
            read_until(proc, "sim> sim> ", 10)
            started = time.monotonic()
            proc.stdin.write(b"run 0\n")
            proc.stdin.flush()
            time.sleep(0.5)
            if proc.poll() is not None:
                failures.append("the program ended during the run")
            proc.send_signal(signal.SIGINT)
            out = read_until(proc, "sim> ", 10)
            if "\nSimulation stopped, PC: 0004 (BRSELF)\n" not in out:
                failures.append("stop message after the signal: %r" % out)
            if time.monotonic() - started > 8:
                failures.append("the run did not end promptly")
            proc.stdin.write(b"step\n")
            proc.stdin.flush()
            out = read_until(proc, "sim> ", 10)
            if "Step expired, PC: 0004 (BRSELF)" not in out:
                failures.append("command after the interrupted run: %r" % out)
            proc.stdin.write(b"exit\n")
            proc.stdin.close()
            rc = proc.wait(timeout=10)
            if rc != 0:
                failures.append("exit status %d" % rc)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
