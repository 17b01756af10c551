#!/usr/bin/env python3
"""ATTACH XU nat: through the real program, as a user types it:

- nat:tcp=PORT:10.0.2.15:23 prints the NAT report (gateway 10.0.2.2/24,
  DNS 10.0.2.3, DHCP from 10.0.2.15, the redirection) and the host port
  listens on 127.0.0.1 only, as ss -ltn shows; SHOW XU ETH repeats the
  report; after DETACH nothing listens there;
- bad option texts fail the attach with their messages: a redirection
  without its guest part, an unknown option, and options after an empty
  item (which used to be dropped without a word)."""
import os
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    zar820, _ = programs()
    port = free_port()
    ss = f"ss -ltnH 'sport = :{port}' | awk '{{print \"LISTEN \" $4}}'"
    script = "\n".join([
        "SET XU ENABLE",
        f"ATTACH XU nat:tcp={port}:10.0.2.15:23",
        f"! {ss}",
        "SHOW XU ETH",
        "DETACH XU",
        f"! {ss}",
        "ECHO after detach",
        "ATTACH XU nat:tcp=2323",
        "ATTACH XU nat:bogus",
        f"ATTACH XU nat:dhcp ,tcp={port}:10.0.2.15:23",
        "EXIT",
    ]) + "\n"
    with tempfile.TemporaryDirectory(prefix="zar-nat-") as tmp:
        path = os.path.join(tmp, "nat.sim")
        with open(path, "w") as f:
            f.write(script)
        r = subprocess.run([zar820, "-Q", path], cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    out = r.stdout.decode(errors="replace")
    check("exit status 0 (no sanitizer report)", r.returncode == 0, f"{r.returncode}\n{out}")
    before, _, after = out.partition("after detach")
    check("report at attach", "NAT network setup:\n        gateway       =10.0.2.2/24(255.255.255.0)\n"
          "        DNS           =10.0.2.3\n        dhcp_start    =10.0.2.15\n" in before, out)
    check("redirection in the report", f"        redir TCP     ={port}:10.0.2.15:23\n" in before, out)
    check("SHOW XU ETH repeats the report", before.count("NAT network setup:") >= 2, out)
    check("listens on 127.0.0.1", f"LISTEN 127.0.0.1:{port}\n" in before, out)
    check("on no other address", before.count("LISTEN ") == 1, out)
    check("nothing listens after DETACH", "LISTEN " not in after, out)
    check("syntax error", "redir TCP syntax error\n" in after, out)
    check("unknown option", "Unexpected NAT argument: BOGUS\n" in after, out)
    check("options after an empty item", f"Empty NAT argument before: tcp={port}:10.0.2.15:23\n" in after, out)
    check("no redirection from the refused attach", after.count("NAT network setup:") == 0, out)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
