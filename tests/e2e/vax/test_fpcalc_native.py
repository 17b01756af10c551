#!/usr/bin/env python3
"""The double-precision results of the VAX builds of fpcalc.c against the same
program compiled for the host (tests/vax/progs/fpcalc_native.txt).

fpcalc.sim, the command file beside this script, loads and runs the D-float
and the G-float image, each of which prints its results on the console
terminal (index and the 64 bits of each VAX double), and then examines the
results in memory; this script runs it through the real program, compares
the printed results with the host's doubles, and checks that the examined
longwords hold the same bits:

- G-float is IEEE double with the exponent biased 2 higher, so every result
  whose computation met no exact tie is bit-identical to the host's. A tie
  the VAX rounds away from zero and the host to even, so those results only
  agree closely; the last one is the bare tie 1 + 2^-53, one unit higher on
  the VAX.
- D-float has three more fraction bits than a double, so its results are at
  least as accurate as the host's and agree with them to twelve digits.
"""
import os
import re
import shutil
import struct
import sys
import tempfile
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, programs, run_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def native_results():
    """(bits, value, tie) per result line of the host's run."""
    out = []
    with open(os.path.join(VAX_PROGS, "fpcalc_native.txt")) as f:
        for line in f:
            _, bits, _, tie = line.split()
            b = int(bits, 16)
            out.append((b, Fraction(struct.unpack("<d", struct.pack("<Q", b))[0]), tie == "1"))
    return out


def symbols():
    """{(build, name): address} from fpcalc.sym."""
    syms = {}
    with open(os.path.join(VAX_PROGS, "fpcalc.sym")) as f:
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
            shutil.copy(os.path.join(VAX_PROGS, image), tmp)
        proc = run_file(zar820, tmp, os.path.join(HERE, "fpcalc.sim"))
    check("exit status", proc.returncode == 0, str(proc.returncode))
    return proc.stdout.decode(errors="replace")


def printed(build, text):
    """The results one build printed on the console: index, then the 64 bits
    of the VAX double with its first 16-bit word most significant."""
    lines = re.findall(r"^ ?(\d+) ([0-9a-f]{16})$", text, flags=re.M)
    check(f"{build}: printed in order", [int(i) for i, _ in lines] == list(range(len(lines))),
          repr(lines[:5]))
    return [int(bits, 16) for _, bits in lines]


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
    zar820, _ = programs()

    native = native_results()
    syms = symbols()
    out = run_program(zar820)

    # The stop lines part the output: before each one what that build
    # printed on the console, after it what was examined.
    parts = re.split(r"^HALT instruction, PC: [0-9A-F]{8} \(.*\)$", out, flags=re.M)
    if check("both builds halt", len(parts) == 3, repr(out[:2000])):
        for build, console, part in zip("dg", parts[:2], parts[1:]):
            memory = {int(a, 16): int(v, 16)
                      for a, v in re.findall(r"^([0-9A-F]+):\t([0-9A-F]{8})$", part, flags=re.M)}
            check(f"{build}: kernel mode, IPL 31, interrupt stack",
                  re.search(r"^PSL:\t041F000[0-9A-F]$", part, flags=re.M), part[:200])
            vax = printed(build, console)
            check(f"{build}: memory holds what was printed",
                  [word_swapped(lo, hi) for lo, hi in results(build, memory, syms)] == vax)
            if not check(f"{build}: result count", len(vax) == len(native),
                         f"{len(vax)} results, the host has {len(native)}"):
                continue
            for i, (f, (bits, value, tie)) in enumerate(zip(vax, native)):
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
                check("g: 1 + 2^-53 rounds up", vax[-1] - (2 << 52) == 0x3FF0000000000001,
                      f"{vax[-1]:016x}")
                check("the host rounds 1 + 2^-53 to 1", native[-1][0] == 0x3FF0000000000000)

    return finish()


if __name__ == "__main__":
    sys.exit(main())
