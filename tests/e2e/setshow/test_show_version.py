#!/usr/bin/env python3
"""SHOW VERSION names this host as the host itself describes it: the
operating system and architecture (uname), the processors online, the
pointer size, and the regular-expression library the binary is linked with
(ldd). The banner at start-up is the brief form."""
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import home_env, programs  # noqa: E402


def main():
    _, testm = programs()

    # A fresh directory as HOME and working directory: no start-up file runs.
    with tempfile.TemporaryDirectory(prefix="zar-version-") as tmp:
        proc = subprocess.run([testm], input=b"show version\n", capture_output=True, timeout=60,
                              cwd=tmp, env=home_env(tmp))
    out = proc.stdout.decode()
    lines = out.split("\n")
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    banner = lines[1] if len(lines) > 1 else ""
    expect(re.fullmatch(r"TESTM simulator V4\.0-0 Current        git commit id: .{8}", banner),
           "banner: " + banner)
    host = os.uname()
    expect(f"\n        OS: {host.sysname} {host.nodename} {host.release} {host.version} "
           f"{host.machine}\n" in out, "OS line")
    expect(f"\n        Architecture: {host.machine}, Processors: "
           f"{os.sysconf('SC_NPROCESSORS_ONLN')}\n" in out, "Architecture line")
    expect(f"\n        Memory Pointer Size: {struct.calcsize('P') * 8} bits\n" in out,
           "pointer size")
    expect(f"\n        Memory Access: {sys.byteorder.capitalize()} Endian\n" in out, "byte order")
    expect("Windows" not in out, "no Windows facts")
    model_names = [l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                   if l.startswith("model name")] if os.path.exists("/proc/cpuinfo") else []
    if model_names:
        expect(f"\n        Processor Id: {model_names[0]}, Level: " in out, "processor line")
    linked = subprocess.run(["ldd", testm], capture_output=True).stdout.decode()
    if "libpcre2-8" in linked:
        expect(re.search(r"\n        PCRE2 RegEx \(Version \d+\.\d+.*\) support for EXPECT commands\n",
                         out), "PCRE2 version line")
    else:
        expect("\n        No RegEx support for EXPECT commands\n" in out, "no regex line")
    expect(re.search(r"\n        git commit time: \S+\n", out), "commit time line")

    if failures:
        print("failed: " + "; ".join(failures))
        print(out)
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
