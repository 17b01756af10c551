#!/usr/bin/env python3
"""Exact-rational reference for VAX F, D, G and H floating point.

Writes tests/vax/data/fp_ref.txt: random operands (fixed seed) and the results
of add, subtract, multiply, divide and the conversions, computed with
fractions.Fraction and rounded as the VAX rounds (to nearest, ties away from
zero), with the exponent checked after rounding.

Line format (fields separated by blanks, packed words in hex, longwords in
the order they sit in memory, several longwords joined by ':'):

    OP FMT SRC1 SRC2 RESULT STATUS        (add, sub, mul, div)
    cvt FROM-TO SRC RESULT STATUS         (conversions)

FMT is F, D, G or H. For add/sub/mul/div the result is SRC2 op SRC1, as the
instructions compute it (SUBx3 sub, min, dif: dif = min - sub). For the
conversions FROM and TO are F, D, G, H, or B, W, L (integers) with RL for the
rounded longword. STATUS is ok, iov (integer overflow: RESULT holds the low
32 bits), ovf, unf (RESULT holds the zero stored when PSL<FU> is clear),
dvz or rsv (reserved operand).

Usage: fp_ref.py [output-file]
"""

import random
import sys
from fractions import Fraction
from pathlib import Path

FORMATS = {
    # name: (precision with hidden bit, exponent bits, bias, longwords)
    "F": (24, 8, 128, 1),
    "D": (56, 8, 128, 2),
    "G": (53, 11, 1024, 2),
    "H": (113, 15, 16384, 4),
}


class Fault(Exception):
    def __init__(self, kind, zero=None):
        super().__init__(kind)
        self.kind = kind
        self.zero = zero


def words_to_longs(words):
    return [words[i] | (words[i + 1] << 16) for i in range(0, len(words), 2)]


def longs_to_words(longs):
    out = []
    for l in longs:
        out += [l & 0xFFFF, l >> 16]
    return out


def encode(fmt, sign, exp, mant):
    """Pack sign (0/1), biased exponent and a p-bit mantissa (hidden bit set)."""
    p, ebits, _, nlong = FORMATS[fmt]
    frac_bits = 16 * 2 * nlong - 1 - ebits  # stored fraction bits
    stored = mant & ((1 << (p - 1)) - 1)
    field = (sign << (15 + 16 * (2 * nlong - 1))) | (exp << (frac_bits)) | stored
    # field is the value with the first 16-bit word most significant.
    words = [(field >> (16 * (2 * nlong - 1 - i))) & 0xFFFF for i in range(2 * nlong)]
    return words_to_longs(words)


def decode(fmt, longs):
    """Exact value of packed longwords; raises Fault('rsv') for -0."""
    p, ebits, bias, nlong = FORMATS[fmt]
    words = longs_to_words(longs)
    field = 0
    for w in words:
        field = (field << 16) | w
    total = 32 * nlong
    sign = field >> (total - 1)
    exp = (field >> (total - 1 - ebits)) & ((1 << ebits) - 1)
    if exp == 0:
        if sign:
            raise Fault("rsv")
        return Fraction(0)
    stored = field & ((1 << (p - 1)) - 1)
    mant = stored | (1 << (p - 1))
    v = Fraction(mant) * Fraction(2) ** (exp - bias - p)
    return -v if sign else v


def round_vax(fmt, x):
    """Round exactly to the format; raises Fault for overflow and underflow."""
    p, ebits, bias, nlong = FORMATS[fmt]
    if x == 0:
        return [0] * nlong
    sign = 1 if x < 0 else 0
    a = -x if sign else x
    e = a.numerator.bit_length() - a.denominator.bit_length()
    while a >= Fraction(2) ** e:
        e += 1
    while a < Fraction(2) ** (e - 1):
        e -= 1
    scaled = a * Fraction(2) ** (p - e)
    m = (scaled + Fraction(1, 2)).__floor__()
    if m == 1 << p:
        m >>= 1
        e += 1
    exp = e + bias
    if exp > (1 << ebits) - 1:
        raise Fault("ovf")
    if exp <= 0:
        raise Fault("unf", [0] * nlong)
    return encode(fmt, sign, exp, m)


def hexl(longs):
    return ":".join("%08X" % l for l in longs)


def rand_operand(rng, fmt, exp=None):
    p, ebits, bias, nlong = FORMATS[fmt]
    emax = (1 << ebits) - 1
    if exp is None:
        exp = rng.randint(1, emax)
    exp = max(1, min(emax, exp))
    kind = rng.random()
    if kind < 0.55:
        mant = rng.getrandbits(p - 1) | (1 << (p - 1))
    elif kind < 0.85:
        # few significant bits: exact products, ties, cancellations
        nb = rng.randint(1, 10)
        mant = ((rng.getrandbits(nb) | (1 << nb)) << (p - 1 - nb)) & ((1 << p) - 1)
        mant |= 1 << (p - 1)
    else:
        # long runs of ones or zeros
        nb = rng.randint(1, p - 1)
        mant = (1 << p) - (1 << nb) if rng.random() < 0.5 else (1 << (p - 1)) | rng.getrandbits(3)
    return encode(fmt, rng.getrandbits(1), exp, mant)


def special_operand(rng, fmt):
    p, ebits, bias, nlong = FORMATS[fmt]
    r = rng.random()
    if r < 0.4:
        return [0] * nlong
    if r < 0.7:  # dirty zero: exponent 0, sign 0, fraction bits set
        longs = encode(fmt, 0, 1, rng.getrandbits(p - 1) | (1 << (p - 1)))
        words = longs_to_words(longs)
        words[0] &= 0x8000 | ((1 << (15 - ebits)) - 1)
        return words_to_longs(words)
    longs = encode(fmt, 1, 1, rng.getrandbits(p - 1) | (1 << (p - 1)))
    words = longs_to_words(longs)
    words[0] &= 0x8000 | ((1 << (15 - ebits)) - 1)  # reserved operand
    return words_to_longs(words)


def outcome(fn):
    try:
        return hexl(fn()), "ok"
    except Fault as f:
        if f.kind == "unf":
            return hexl(f.zero), "unf"
        return "-", f.kind


def arith_lines(rng, fmt, n):
    p, ebits, bias, nlong = FORMATS[fmt]
    emax = (1 << ebits) - 1
    lines = []
    for op in ("add", "sub", "mul", "div"):
        for i in range(n):
            r = rng.random()
            if r < 0.04:
                s1, s2 = special_operand(rng, fmt), rand_operand(rng, fmt)
                if rng.random() < 0.5:
                    s1, s2 = s2, s1
            elif op in ("add", "sub"):
                s2 = rand_operand(rng, fmt)
                e2 = (s2[0] >> (15 - ebits)) & emax
                spread = rng.choice([0, 1, 2, 3, p // 2, p, p + 2, 3 * p])
                s1 = rand_operand(rng, fmt, e2 + rng.randint(-spread, spread))
                if r < 0.12:  # exponent at the edges of the range
                    s2 = rand_operand(rng, fmt, rng.choice([1, 2, emax - 1, emax]))
                    s1 = rand_operand(rng, fmt, (s2[0] >> (15 - ebits)) & emax)
            else:
                if r < 0.5:
                    e1 = rng.randint(bias - 40, bias + 40)
                    e2 = rng.randint(bias - 40, bias + 40)
                else:
                    e1, e2 = rng.randint(1, emax), rng.randint(1, emax)
                s1, s2 = rand_operand(rng, fmt, e1), rand_operand(rng, fmt, e2)

            def compute():
                a, b = decode(fmt, s1), decode(fmt, s2)
                if op == "add":
                    return round_vax(fmt, b + a)
                if op == "sub":
                    return round_vax(fmt, b - a)
                if op == "mul":
                    return round_vax(fmt, b * a)
                if a == 0:
                    raise Fault("dvz")
                return round_vax(fmt, b / a)

            res, st = outcome(compute)
            lines.append(f"{op} {fmt} {hexl(s1)} {hexl(s2)} {res} {st}")
    return lines


INT_RANGE = {"B": 8, "W": 16, "L": 32, "RL": 32}


def to_int(x, kind):
    neg = x < 0
    a = -x if neg else x
    v = (a + Fraction(1, 2)).__floor__() if kind == "RL" else a.__floor__()
    if neg:
        v = -v
    bits = INT_RANGE[kind]
    ovf = not (-(1 << (bits - 1)) <= v < (1 << (bits - 1)))
    return v & 0xFFFFFFFF, ovf


def cvt_lines(rng, n):
    lines = []
    pairs = [("F", "D"), ("D", "F"), ("F", "G"), ("G", "F"),
             ("F", "H"), ("D", "H"), ("G", "H"), ("H", "F"), ("H", "D"), ("H", "G")]
    for src, dst in pairs:
        p, ebits, bias, _ = FORMATS[src]
        emax = (1 << ebits) - 1
        for i in range(n):
            r = rng.random()
            if r < 0.03:
                s = special_operand(rng, src)
            elif r < 0.25 and FORMATS[dst][1] < ebits:
                # near and beyond the narrower range
                dbias = FORMATS[dst][2]
                e = bias + rng.choice([-dbias - 2, -dbias - 1, -dbias, -dbias + 1,
                                       dbias - 2, dbias - 1, dbias, dbias + 1])
                s = rand_operand(rng, src, e)
            else:
                dp, debits, dbias, _ = FORMATS[dst]
                lo = max(1, bias - dbias + 1)
                hi = min(emax, bias + dbias - 1)
                s = rand_operand(rng, src, rng.randint(lo, hi))
            res, st = outcome(lambda: round_vax(dst, decode(src, s)))
            lines.append(f"cvt {src}-{dst} {hexl(s)} {res} {st}")
    for fmt in ("F", "D", "G", "H"):
        for i in range(n):
            k = rng.random()
            if k < 0.1:
                v = rng.choice([0, 1, -1, 0x7FFFFFFF, -0x80000000, 0x7FFFFFC0, 0x7FFFFFBF,
                                0x00FFFFFF, 0x01000001, -0x01000003])
            else:
                v = rng.getrandbits(rng.randint(1, 32))
                v = v - (1 << 32) if v >= 1 << 31 else v
            res, st = outcome(lambda: round_vax(fmt, Fraction(v)))
            lines.append(f"cvt L-{fmt} {v & 0xFFFFFFFF:08X} {res} {st}")
        p, ebits, bias, _ = FORMATS[fmt]
        for kind in ("B", "W", "L", "RL"):
            for i in range(n // 2):
                r = rng.random()
                if r < 0.03:
                    s = special_operand(rng, fmt)
                elif r < 0.3:
                    # exact halves, near the destination's limits
                    bits = INT_RANGE[kind]
                    v = rng.choice([0, 1, (1 << (bits - 1)) - 1, 1 << (bits - 1),
                                    rng.getrandbits(bits - 1)])
                    x = Fraction(v) + rng.choice([0, Fraction(1, 2), Fraction(-1, 2),
                                                  Fraction(1, 4), Fraction(3, 4)])
                    if rng.random() < 0.5:
                        x = -x
                    try:
                        s = round_vax(fmt, x)
                    except Fault:
                        continue
                else:
                    s = rand_operand(rng, fmt, bias + rng.randint(-3, INT_RANGE[kind] + 3))

                def conv():
                    v, ovf = to_int(decode(fmt, s), kind)
                    if ovf:
                        raise Fault("iov", [v])
                    return [v]

                try:
                    res, st = hexl(conv()), "ok"
                except Fault as f:
                    res, st = (hexl(f.zero), "iov") if f.kind == "iov" else ("-", f.kind)
                lines.append(f"cvt {fmt}-{kind} {hexl(s)} {res} {st}")
    return lines


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "data" / "fp_ref.txt"
    rng = random.Random(820)
    lines = ["# Generated by tests/vax/gen/fp_ref.py; do not edit."]
    for fmt, n in (("F", 1000), ("D", 1000), ("G", 1000), ("H", 700)):
        lines += arith_lines(rng, fmt, n)
    lines += cvt_lines(rng, 400)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines) + "\n")
    print(f"{out}: {len(lines) - 1} cases")


if __name__ == "__main__":
    main()
