#!/usr/bin/env python3
"""Builds the DECtape images the controller's tests compare against.

  make_images.py OUTDIR

writes, for each image format, blank.FMT (all zero, the exact file size
of a full tape) and written.FMT: the same tape after blocks 100 and the
last block were written with the test pattern

    word i of block b = (b * 0o1001 + i * 0o37) & 0o177777

(16-bit words, as a word DMA moves them). Formats:
  16  256 words a block, 578 blocks, each word 16 bits little-endian
  18  the same blocks, each word 32 bits little-endian
  12  86 words a block, 1474 blocks; each pair of 18-bit words is three
      12-bit values (a >> 6, (a & 0o77) << 6 | b >> 12, b & 0o7777), each
      stored as 16 bits little-endian; 129 values (258 bytes) a block
"""
import os
import struct
import sys

FORMATS = {"16": (256, 578), "18": (256, 578), "12": (86, 1474)}


def pattern(b, i):
    return (b * 0o1001 + i * 0o37) & 0o177777


def pack(fmt, words):
    if fmt == "16":
        return struct.pack("<%dH" % len(words), *words)
    if fmt == "18":
        return struct.pack("<%dI" % len(words), *words)
    out = []
    for a, b in zip(words[0::2], words[1::2]):
        out += [a >> 6, ((a & 0o77) << 6) | (b >> 12), b & 0o7777]
    return struct.pack("<%dH" % len(out), *out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for fmt, (wpb, blocks) in FORMATS.items():
        image = [0] * (wpb * blocks)
        with open(os.path.join(outdir, "blank." + fmt), "wb") as f:
            f.write(pack(fmt, image))
        for b in (100, blocks - 1):
            for i in range(wpb):
                image[b * wpb + i] = pattern(b, i)
        with open(os.path.join(outdir, "written." + fmt), "wb") as f:
            f.write(pack(fmt, image))


main()
