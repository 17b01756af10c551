"""What the remote console scripts share: a simulator running a small
guest loop with the remote console listening on a free loopback port, and
telnet sessions to it under pseudo-terminals."""
import os
import shutil
import socket
import tempfile
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console  # noqa: E402

TELNET = "/usr/bin/telnet"
WRU = "\x05"

# The guest: INCL R1 / BRB back, at 200, run forever.
GUEST = ["dep -b 200 d6", "dep -b 201 51", "dep -b 202 11", "dep -b 203 fc"]


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_sim(zar820, settings, run=True, env=None):
    """Starts zar820 on a pseudo-terminal in a fresh directory with a command
    file: the settings (%P stands for the port), the guest, and RUN 200.
    env adds environment variables. Returns (console, port)."""
    port = free_port()
    lines = [s.replace("%P", str(port)) for s in settings] + GUEST + (["run 200"] if run else [])
    staging = tempfile.mkdtemp(prefix="zar-rem-")
    path = os.path.join(staging, "remote.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    saved = dict(os.environ)
    os.environ.update(env or {})
    try:
        sim = Console(zar820, args=("-Q", "remote.sim"), files=(path,), prefix="zar-rem-")
    finally:
        os.environ.clear()
        os.environ.update(saved)
    shutil.rmtree(staging)
    return sim, port


def session(port, ready="Simulator Running...", timeout=15):
    """A telnet session to the port, read until the ready text (None: not
    read at all). The listener may not be open yet: telnet is started again
    while the connection is refused."""
    end = time.monotonic() + timeout
    while True:
        t = Console(TELNET, args=("127.0.0.1", str(port)), prefix="zar-tel-")
        if t.wait_for(lambda out: b"Connected to" in out or b"refused" in out, max(0.5, end - time.monotonic())) \
                and b"refused" not in t.output:
            break
        t.close()
        if time.monotonic() > end:
            raise RuntimeError(f"no listener on port {port}")
        time.sleep(0.2)
    if ready is not None:
        t.read_until(ready, max(1.0, end - time.monotonic()))
    return t


def settle(console, seconds):
    """Keeps reading for a while, so that all the output has come."""
    console.wait_for(lambda _: False, seconds)
    return console.text


def command(t, text, expect, timeout=10):
    """Types a command line on a session and reads until expect (a text)."""
    t.line(text)
    return t.read_until(expect, timeout)
