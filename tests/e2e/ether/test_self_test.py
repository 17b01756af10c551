#!/usr/bin/env python3
"""zar820 -T runs the library self tests; for each Ethernet controller the
Ethernet library checks its CRC against its table and compiles every form
of the capture filter with libpcap: both pass (no "Error:" line, no
"Unexpected CRC", no BPF failure), and the program goes on to its prompt."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402


def main():
    zar820, _ = programs()
    with tempfile.TemporaryDirectory(prefix="zar-ether-") as tmp:
        proc = subprocess.run([zar820, "-T"], cwd=tmp, env=home_env(tmp), input=b"exit\n",
                              capture_output=True, timeout=120)
        out = proc.stdout.decode()
        for dev in ("XU", "XUB"):
            check(f"{dev} tested", f"Testing {dev} device sim_ether APIs\n" in out, out)
        check("no failed step", "Error:" not in out and "Unexpected CRC" not in out, out)
        check("no filter failure", "Error producing a BPF filter" not in out, out)
        check("prompt reached", "Goodbye" in out, out)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
