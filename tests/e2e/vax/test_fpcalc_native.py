#!/usr/bin/env python3
"""The double-precision results of the VAX builds of fpcalc.c against the same
program compiled for the host (tests/vax/progs/fpcalc_native.txt).

fpcalc.sim, the command file beside this script, loads and runs the D-float
and the G-float image and examines their results; this script runs it
through the real program, reads the examined longwords back from the output
and compares them with the host's doubles:

- G-float is IEEE double with the exponent biased 2 higher, so every result
  whose computation met no exact tie is bit-identical to the host's. A tie
  the VAX rounds away from zero and the host to even, so those results only
  agree closely; the last one is the bare tie 1 + 2^-53, one unit higher on
  the VAX.
- D-float has three more fraction bits than a double, so its results are at
  least as accurate as the host's and agree with them to twelve digits.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
PROGS = os.path.normpath(os.path.join(HERE, "..", "..", "vax", "progs"))

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
    return condition


def native_results():
    """(bits, value, tie) per result line of the host's run."""
    out = []
    with open(os.path.join(PROGS, "fpcalc_native.txt")) as f:
        for line in f:
            _, bits, _, tie = line.split()
            b = int(bits, 16)
            out.append((b, Fraction(struct.unpack("<d", struct.pack("<Q", b))[0]), tie == "1"))
    return out


def symbols():
    """{(build, name): address} from fpcalc.sym."""
    syms = {}
    with open(os.path.join(PROGS, "fpcalc.sym")) as f:
        for line in f:
            build, name, addr = line.split()
            syms[(build, name)] = int(addr, 16)
    return syms


def word_swapped(lo, hi):
    """A VAX double from its two longwords, the first 16-bit word most
    significant (sign, exponent and the high fraction bits)."""
    sw = lambda x: ((x << 16) | (x >> 16)) & 0xFFFFFFFF
    return (sw(lo) << 32) | sw(hi)


def d_value(f):
    """The exact value of a D-float: 8-bit exponent biased 128, a hidden bit
    and 55 fraction bits, the binary point before the hidden bit."""
    exp = (f >> 55) & 0xFF
    if exp == 0:
        return Fraction(0)
    mant = (f & ((1 << 55) - 1)) | (1 << 55)
    x = Fraction(mant) * Fraction(2) ** (exp - 128 - 56)
    return -x if f >> 63 else x


def run_program(zar820):
    """Runs fpcalc.sim; returns the program's output."""
    with tempfile.TemporaryDirectory(prefix="zar-fpcalc-") as tmp:
        for image in ("fpcalc_d.bin", "fpcalc_g.bin"):
            shutil.copy(os.path.join(PROGS, image), tmp)
        proc = subprocess.run([zar820, "-Q", os.path.join(HERE, "fpcalc.sim")], cwd=tmp,
                              env=dict(os.environ, HOME=tmp), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=100)
    check("exit status", proc.returncode == 0, str(proc.returncode))
    return proc.stdout.decode(errors="replace")


def results(build, memory, syms):
    """The (lo, hi) longword pairs of one build's results."""
    count = memory.get(syms[(build, "fp_count")])
    if not check(f"{build}: fp_count examined", count is not None):
        return []
    base = syms[(build, "fp_results")]
    pairs = []
    for i in range(count):
        lo, hi = memory.get(base + 8 * i), memory.get(base + 8 * i + 4)
        if not check(f"{build}: result {i} examined", lo is not None and hi is not None):
            break
        pairs.append((lo, hi))
    return pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    opts = ap.parse_args()

    native = native_results()
    syms = symbols()
    out = run_program(os.path.abspath(opts.zar820))

    # One part of the output per build, each from its stop line on.
    parts = re.split(r"^HALT instruction, PC: [0-9A-F]{8} \(HALT\)$", out, flags=re.M)
    if check("both builds halt", len(parts) == 3, repr(out[:2000])):
        for build, part in zip("dg", parts[1:]):
            memory = {int(a, 16): int(v, 16)
                      for a, v in re.findall(r"^([0-9A-F]+):\t([0-9A-F]{8})$", part, flags=re.M)}
            check(f"{build}: kernel mode, IPL 31, interrupt stack",
                  re.search(r"^PSL:\t041F000[0-9A-F]$", part, flags=re.M), part[:200])
            vax = results(build, memory, syms)
            if not check(f"{build}: result count", len(vax) == len(native),
                         f"{len(vax)} results, the host has {len(native)}"):
                continue
            for i, ((lo, hi), (bits, value, tie)) in enumerate(zip(vax, native)):
                f = word_swapped(lo, hi)
                if build == "g":
                    ieee = f - (2 << 52) if f else 0
                    if not tie:
                        check(f"g: result {i}", ieee == bits, f"{ieee:016x}, the host {bits:016x}")
                    else:
                        g = Fraction(struct.unpack("<d", struct.pack("<Q", ieee))[0])
                        check(f"g: result {i} (a tie on the way)",
                              abs(g - value) <= abs(value) * Fraction(1, 10**13),
                              f"{float(g)!r}, the host {float(value)!r}")
                else:
                    d = d_value(f)
                    check(f"d: result {i}", abs(d - value) <= abs(value) * Fraction(1, 10**12),
                          f"{float(d)!r}, the host {float(value)!r}")
            if build == "g" and len(vax) == len(native):
                lo, hi = vax[-1]
                check("g: 1 + 2^-53 rounds up", word_swapped(lo, hi) - (2 << 52) == 0x3FF0000000000001,
                      f"{word_swapped(lo, hi):016x}")
                check("the host rounds 1 + 2^-53 to 1", native[-1][0] == 0x3FF0000000000000)

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
