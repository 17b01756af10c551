#!/usr/bin/env python3
"""The console floppy through a VAX program (sysfloppy.bin) on an image
built here with struct: block n holds 128 longwords of n, so the block a
read lands on is the number it returns.

Each function's CS0, CS1 (ECODE), CS2 (track), the first longword of the
sector buffer and the interrupts it raised are checked against this table,
which follows the RX50 interleave (track 1 sector 2 is block 5, track 2
sector 1 block 14, track 0 uses the 80th track's place); after DETACH or
EXIT the image holds exactly the three sectors written, and a locked or
read-only drive, a short, a long and a missing image behave."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs  # noqa: E402

BLOCKS = 800
ORIGINAL = b"".join(struct.pack("<128I", *([n] * 128)) for n in range(BLOCKS))


def pattern(n):
    """The bytes the program fills into the buffer for its function n."""
    return bytes((7 * i + n) & 0xFF for i in range(512))


def first(n):
    return struct.unpack("<I", pattern(n)[:4])[0]


# function: (CS0, CS1, CS2, first longword of the buffer, interrupts)
EXPECTED = [
    (0x48, 0x00, 1, 0, 1),            # read 1/1: block 0
    (0x48, 0x00, 1, 5, 1),            # 1/2: block 5
    (0x48, 0x00, 2, 14, 1),           # 2/1: block 14
    (0x48, 0x00, 79, 782, 1),         # 79/1
    (0x48, 0x00, 0, 791, 1),          # 0/1: the 80th track's place
    (0x48, 0x00, 0, 795, 1),          # 0/10
    (0x48, 0xB8, 1, 795, 1),          # sector 11: refused, buffer kept
    (0x48, 0x20, 80, 795, 1),         # track 80: refused
    (0x48, 0x20, 1, 0, 1),            # read again: the last error stays
    (0x4A, 0x50, 1, 0, 1),            # drive 1, nothing attached
    (0x78, 0x50, 1, first(10), 1),    # write 1/3 (block 1)
    (0x48, 0x50, 1, first(10), 1),    # read it back
    (0x78, 0x50, 79, first(12), 1),   # write 79/10 (block 786)
    (0x78, 0x50, 0, first(13), 1),    # write 0/1 (block 791)
    (0x48, 0x50, 0, first(13), 1),    # read it back
    (0x58, 0x05, 5, first(13), 0),    # extended function: nothing at all
    (0x08, 0x50, 0, first(13), 0),    # read status: no interrupt
    (0x28, 0x50, 0, first(13), 0),    # restore drive: track 0
]
WRITTEN = {1: pattern(10), 786: pattern(12), 791: pattern(13)}


def run(zar, directory, lines):
    path = os.path.join(directory, "fl.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    proc = subprocess.run([zar, "-Q", path], cwd=directory, env=home_env(directory),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=100)
    out = proc.stdout.decode(errors="replace")
    check(f"{lines[0]} exit", proc.returncode == 0, f"status {proc.returncode}\n{out}{proc.stderr.decode()}")
    words = {int(a, 16): int(v, 16) for a, v in re.findall(r"^([0-9A-F]{4}):\t([0-9A-F]{8})$", out, re.M)}
    return out, words


PROGRAM = ["LOAD -O sysfloppy.bin 200", "RUN 200", "EXAMINE -L 5000/240"]


def results(words):
    return [tuple(words.get(0x5000 + 0x20 * n + 4 * i, -1) for i in range(7)) for n in range(len(EXPECTED))]


def image_with(blocks, base=ORIGINAL):
    data = bytearray(base)
    for n, content in blocks.items():
        data[512 * n:512 * n + 512] = content
    return bytes(data)


def write_image(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_image(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    zar, _ = programs()
    d = tempfile.mkdtemp(prefix="floppy")
    try:
        shutil.copy(os.path.join(VAX_PROGS, "sysfloppy.bin"), d)
        img = os.path.join(d, "fl.img")

        # reads, errors and writes, saved at DETACH
        write_image(img, ORIGINAL)
        _, w = run(zar, d, ["ATTACH CS0 fl.img"] + PROGRAM + ["DETACH CS0", "EXIT"])
        got = results(w)
        for n, (want, have) in enumerate(zip(EXPECTED, got)):
            check(f"function {n}", want == have[:5], f"{[hex(x) for x in have[:5]]} vs {[hex(x) for x in want]}")
        last = pattern(10)[511]
        check("EB stops at the last byte", got[10][5:] == (last, last), str(got[10][5:]))
        check("image after DETACH", read_image(img) == image_with(WRITTEN), "differs")

        # saved at EXIT as well
        write_image(img, ORIGINAL)
        run(zar, d, ["ATTACH CS0 fl.img"] + PROGRAM + ["EXIT"])
        check("image after EXIT", read_image(img) == image_with(WRITTEN), "differs")

        # a locked drive and a read-only attach refuse the writes with B0
        for how in (["ATTACH CS0 fl.img", "SET CS0 LOCKED"], ["ATTACH -R CS0 fl.img"]):
            write_image(img, ORIGINAL)
            _, w = run(zar, d, how + PROGRAM + ["DETACH CS0", "SET CS0 WRITEENABLED", "EXIT"])
            got = results(w)
            check(f"{how[-1]}: write refused", got[10][:3] == (0x78, 0xB0, 1), str(got[10][:3]))
            check(f"{how[-1]}: read back finds the old block", got[11][3] == 1, hex(got[11][3]))
            check(f"{how[-1]}: image unchanged", read_image(img) == ORIGINAL, "differs")

        # a short image reads zeros past its end and grows by what is
        # written; a long one keeps its tail
        short = ORIGINAL[:1000]
        write_image(img, short)
        _, w = run(zar, d, ["ATTACH CS0 fl.img"] + PROGRAM + ["DETACH CS0", "EXIT"])
        got = results(w)
        check("short image: block 5 reads zeros", got[1][3] == 0, hex(got[1][3]))
        data = read_image(img)
        check("short image grows to the last sector written", len(data) == 792 * 512, str(len(data)))
        want = bytearray(792 * 512)
        want[:1000] = short
        for n, content in WRITTEN.items():
            want[512 * n:512 * n + 512] = content
        check("short image content", data == bytes(want), "differs")
        tail = bytes(range(256)) * 100
        write_image(img, ORIGINAL + tail)
        run(zar, d, ["ATTACH CS0 fl.img"] + PROGRAM + ["DETACH CS0", "EXIT"])
        check("long image keeps its tail", read_image(img) == image_with(WRITTEN) + tail, "differs")

        # no image: a directory and a missing file with -E are refused, and
        # the drive answers 50
        os.mkdir(os.path.join(d, "adir"))
        out, w = run(zar, d, ["ATTACH CS0 adir", "ATTACH -E CS0 none.img"] + PROGRAM + ["EXIT"])
        check("bad images refused", out.count("File open error") == 2, out)
        check("no image: 50", results(w)[0][:2] == (0x48, 0x50), str(results(w)[0]))
        check("no file made", not os.path.exists(os.path.join(d, "none.img")), "none.img exists")
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
