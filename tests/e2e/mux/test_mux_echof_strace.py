#!/usr/bin/env python3
"""ECHOF of 4 KB to a connected MUX line at the prompt, watched by strace:
the text arrives whole at the peer, and between the two markers the program
makes no per-byte sleeps (a line without a speed limit never sleeps)."""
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
from e2elib import check, finish, programs  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    _, testm = programs()
    if shutil.which("strace") is None:
        print("strace missing: skipped")
        return 0
    d = tempfile.mkdtemp(prefix="zar-strace-")
    port = free_port()
    chunk = "0123456789abcdef" * 128  # 2 KB
    cmd = os.path.join(d, "echof.sim")
    with open(cmd, "w") as f:
        f.write("deposit 0 2\n")
        f.write("attach mux %d;notelnet\n" % port)
        f.write("! sleep 1\n")  # the peer dials meanwhile
        f.write("step 2000000\n")  # the poll takes the call
        f.write("! true markA\n")
        f.write("echof -n mux:0 %s\n" % chunk)
        f.write("echof -n mux:0 %s\n" % chunk)
        f.write("! true markB\n")
        f.write("exit\n")
    got = bytearray()

    def peer():
        end = time.monotonic() + 20
        while time.monotonic() < end:
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                time.sleep(0.05)
        else:
            return
        c.settimeout(0.5)
        while time.monotonic() < end and len(got) < 4096:
            try:
                data = c.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            got.extend(data)
        c.close()

    t = threading.Thread(target=peer)
    t.start()
    trace = os.path.join(d, "trace.txt")
    env = dict(os.environ, HOME=d)
    # The leak checker cannot run under ptrace.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    proc = subprocess.run(["strace", "-f", "-o", trace, "-e", "trace=execve,sendto,nanosleep,clock_nanosleep",
                           testm, "-Q", cmd], cwd=d, env=env, capture_output=True, timeout=60)
    t.join(25)
    check("the program ran", proc.returncode == 0, proc.stdout.decode() + proc.stderr.decode())
    check("the peer received the 4 KB", bytes(got) == (chunk * 2).encode(), "%d bytes" % len(got))
    lines = open(trace).read().splitlines()
    start = next((i for i, l in enumerate(lines) if "markA" in l), None)
    stop = next((i for i, l in enumerate(lines) if "markB" in l), None)
    if check("markers in the trace", start is not None and stop is not None, "\n".join(lines[-20:])):
        between = lines[start:stop]
        sleeps = [l for l in between if re.search(r"\b(clock_)?nanosleep\(", l)]
        sends = [l for l in between if "sendto(" in l]
        check("no sleeps while writing the text", len(sleeps) == 0, "\n".join(sleeps[:10]))
        check("the text went out in few sends", 0 < len(sends) <= 40, "%d sends" % len(sends))
    shutil.rmtree(d, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
