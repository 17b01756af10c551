#!/usr/bin/env python3
"""ATTACH XU to a host interface without the capture capabilities (capsh
drops cap_net_raw and cap_net_admin): the attach fails with libpcap's
reason and the advice to give the program the capabilities with setcap,
never to run it as root; the unit stays unattached. Needs root for capsh
(skipped, saying so, otherwise)."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402

COMMANDS = """\
set xu enabled
attach xu lo
show xu
exit
"""


def main():
    zar820, _ = programs()
    if os.geteuid() != 0 or shutil.which("capsh") is None:
        print("skipped: needs root and capsh to drop the capture capabilities")
        return 0
    with tempfile.TemporaryDirectory(prefix="zar-ether-") as tmp:
        path = os.path.join(tmp, "advice.sim")
        with open(path, "w") as f:
            f.write(COMMANDS)
        proc = subprocess.run(["capsh", "--drop=cap_net_raw,cap_net_admin", "--", "-c",
                               f"exec '{zar820}' -Q '{path}'"],
                              cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        out = proc.stdout.decode()
        check("pcap's reason", "Eth: pcap_open_live error - " in out, out)
        check("setcap advice", f"setcap cap_net_raw,cap_net_admin=eip {zar820}" in out, out)
        check("no run-as-root advice", "as root" not in out, out)
        check("attach refused", "File open error" in out, out)
        check("unit not attached", "\tnot attached" in out, out)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
