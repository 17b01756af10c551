#!/usr/bin/env python3
"""The compiled-C differential suite through the real program, on the console.

Every program of tests/vax/progs/csuite is loaded and run from a command file
by zar820; what it prints through the console terminal (its runtime writes
each byte to TXDB) is what zar820 writes on standard output before the stop
message, and it must equal, byte for byte, the output of the same program
built natively (NAME.expected). Each program runs twice: as it is, and with
memory management on, started through progs/mmstart.s (loaded at 0x30000),
which maps low memory page for page and enters the program at 0x200 with
MAPEN set. Both runs end at the program's own HALT with main's result, 0,
in R0.
"""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, programs, run_file  # noqa: E402

CSUITE = os.path.join(VAX_PROGS, "csuite")


# The command files: the program loaded where it was linked and run to its
# HALT; then the registers that tell how it ended.
PLAIN = """load -o {name}.bin 200
run 200
examine r0
exit
"""
MAPPED = """load -o {name}.bin 200
load -o mmstart.bin 30000
run 30000
examine r0
examine mapen
exit
"""

# What follows the program's output: the stop line at its HALT, the
# examined registers and the goodbye.
TAIL = re.compile(rb"\nHALT instruction, PC: ([0-9A-F]{8}) \(HALT\)\n"
                  rb"R0:\t([0-9A-F]{8})\n(?:MAPEN:\t([0-9A-F]+)\n)?Goodbye\n\Z")


def run(zar820, tmp, name, mapped):
    do = os.path.join(tmp, f"{name}_{'mapped' if mapped else 'plain'}.do")
    with open(do, "w") as f:
        f.write((MAPPED if mapped else PLAIN).format(name=name))
    proc = run_file(zar820, tmp, do)
    label = f"{name}{' (memory management on)' if mapped else ''}"
    check(f"{label}: exit status", proc.returncode == 0, str(proc.returncode))
    check(f"{label}: standard error", proc.stderr == b"", proc.stderr[:500])
    return label, proc.stdout


def main():
    zar820, _ = programs()

    names = sorted(f[:-len(".expected")] for f in os.listdir(CSUITE) if f.endswith(".expected"))
    check("programs found", len(names) > 0)
    with tempfile.TemporaryDirectory(prefix="zar-csuite-") as tmp:
        shutil.copy(os.path.join(VAX_PROGS, "mmstart.bin"), tmp)
        for name in names:
            shutil.copy(os.path.join(CSUITE, name + ".bin"), tmp)
            with open(os.path.join(CSUITE, name + ".expected"), "rb") as f:
                expected = f.read()
            halts = []
            for mapped in (False, True):
                label, out = run(zar820, tmp, name, mapped)
                m = TAIL.search(out)
                if not check(f"{label}: ends at its HALT", m, repr(out[-300:])):
                    continue
                console = out[:m.start()]
                check(f"{label}: console output equals the native build's", console == expected,
                      f"\n--- expected:\n{expected.decode(errors='replace')}"
                      f"\n--- console:\n{console.decode(errors='replace')}")
                check(f"{label}: main returned 0", m.group(2) == b"00000000", m.group(2))
                if mapped:
                    check(f"{label}: MAPEN set", m.group(3) == b"1", m.group(3))
                else:
                    check(f"{label}: no MAPEN line", m.group(3) is None)
                halts.append(m.group(1))
            check(f"{name}: both runs halt at the same place", len(set(halts)) <= 1, halts)

    return finish()


if __name__ == "__main__":
    sys.exit(main())
