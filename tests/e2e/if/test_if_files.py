#!/usr/bin/env python3
"""IF -F compares the contents of two files: the results of ==, < and > for
pairs of real files agree with cmp(1), which tells whether two files are
equal, which one ends first, and the first pair of bytes that differs.
Missing files compare as the command defines: both missing are equal, a
missing file is below an existing one."""
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import programs, run_file  # noqa: E402


def cmp_order(a, b):
    """-1, 0 or 1 for the contents of files a and b, as cmp reports them."""
    plain = subprocess.run(["cmp", a, b], capture_output=True, text=True)
    if plain.returncode == 0:
        return 0
    eof = re.search(r"EOF on (\S+)", plain.stderr + plain.stdout)
    if eof:
        return -1 if eof.group(1) == a else 1
    first = subprocess.run(["cmp", "-l", a, b], capture_output=True, text=True).stdout.split("\n")[0]
    _, byte_a, byte_b = first.split()
    return -1 if int(byte_a, 8) < int(byte_b, 8) else 1


def main():
    _, testm = programs()
    rng = random.Random(820)

    with tempfile.TemporaryDirectory(prefix="zar-if-files-") as tmp:
        contents = {
            "empty": b"",
            "text": b"hello world\n",
            "text_prefix": b"hello",
            "text_copy": b"hello world\n",
            "low_then_high": b"\x01\xff\xff",
            "high_then_low": b"\x02\x00",
            "top_bit": b"\x80abc",
            "seven_bit": b"\x7fabc",
        }
        blob = bytes(rng.randrange(256) for _ in range(5000))
        contents["blob"] = blob
        contents["blob_copy"] = blob
        changed = bytearray(blob)
        changed[4321] = (changed[4321] + 1) % 256
        contents["blob_changed"] = bytes(changed)
        contents["blob_longer"] = blob + b"\x00"
        for name, data in contents.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        names = sorted(contents)
        pairs = [(a, b) for a in names for b in names]
        lines = []
        for i, (a, b) in enumerate(pairs):
            for op in ("==", "<", ">"):
                lines.append(f'IF -F "{a}" {op} "{b}" ECHO {i} {op}')
        missing = [("nothing1", "nothing2", 0), ("text", "nothing", 1), ("nothing", "empty", -1)]
        for j, (a, b, _) in enumerate(missing):
            for op in ("==", "<", ">"):
                lines.append(f'IF -F "{a}" {op} "{b}" ECHO m{j} {op}')
        script = os.path.join(tmp, "files.sim")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\nEXIT\n")
        proc = run_file(testm, tmp, script)
        got = set(proc.stdout.decode().split("\n"))
        expected_ops = {-1: "<", 0: "==", 1: ">"}
        failed = 0
        for i, (a, b) in enumerate(pairs):
            want = expected_ops[cmp_order(os.path.join(tmp, a), os.path.join(tmp, b))]
            for op in ("==", "<", ">"):
                if (f"{i} {op}" in got) != (op == want):
                    failed += 1
                    print(f"{a} {op} {b}: simulator {'true' if f'{i} {op}' in got else 'false'}, "
                          f"cmp says {want}")
        for j, (a, b, order) in enumerate(missing):
            for op in ("==", "<", ">"):
                if (f"m{j} {op}" in got) != (op == expected_ops[order]):
                    failed += 1
                    print(f"{a} {op} {b} (missing files): wrong")
    print("1 passed, 0 failed" if failed == 0 else "0 passed, 1 failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
