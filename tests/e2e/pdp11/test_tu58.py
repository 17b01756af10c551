#!/usr/bin/env python3
"""TU58 through a VAX program (pdp11/progs/tu58.bin) that speaks the radial
serial protocol by a script built here and keeps every byte it receives.
The packets are split and their checksums checked here: a break release
answers with a continue byte; READ 300 with data packets of 128, 128 and
44 bytes (the cartridge's bytes) and an end packet counting 300; WRITE 100
to block 3 with a continue byte and an end packet, after which xxd shows
the 100 bytes at 1536 and zeros to the block's end; block 512 gives 0xC9,
an empty drive 0xF7 and a locked one 0xF5."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, run_file, programs  # noqa: E402

PROGS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pdp11", "progs"))


def checksum(data):
    s = 0
    for i in range(0, len(data), 2):
        s += data[i] | (data[i + 1] << 8 if i + 1 < len(data) else 0)
        s = (s & 0xFFFF) + (s >> 16)
    return s


def with_checksum(p):
    s = checksum(p)
    return bytes(p) + bytes([s & 0xFF, s >> 8])


def command(op, unit, count, block):
    return with_checksum([2, 10, op, 0, unit, 0, 0, 0, count & 0xFF, count >> 8, block & 0xFF, block >> 8])


def script(*steps):
    out = bytearray()
    for s in steps:
        if s in ("recv", "break"):
            out.append(2 if s == "recv" else 3)
        else:
            out += bytes([1]) + struct.pack("<H", len(s)) + s
    return bytes(out + b"\0")


def packets(data):
    """(kind, details) per packet; a bad checksum is a failed check."""
    out, i = [], 0
    while i < len(data):
        if data[i] == 0x10:
            out.append(("CONTINUE",))
            i += 1
            continue
        n = data[i + 1]
        body, cks = data[i:i + 2 + n], data[i + 2 + n:i + 4 + n]
        check("checksum of packet at %d" % i, len(cks) == 2 and checksum(body) == cks[0] | cks[1] << 8,
              body.hex())
        if data[i] == 1:
            out.append(("DATA", n, body[2:]))
        else:
            out.append(("END", body[3], body[4], body[8] | body[9] << 8))
        i += 4 + n
    return out


def received(out, name):
    """The bytes the program kept, from R10 and the dump of 0x20000."""
    m = re.search(r"^R10:\s+([0-9A-F]+)$", out, re.M)
    count = int(m.group(1), 16) if m else 0
    dump = {int(a, 16): int(v, 16) for a, v in re.findall(r"^([0-9A-F]{5}):\s+([0-9A-F]{2})$", out, re.M)}
    data = bytes(dump.get(0x20000 + k, -1) & 0xFF for k in range(count))
    check(name + ": bytes kept", count > 0 and all(0x20000 + k in dump for k in range(count)), out)
    return data


def main():
    zar, _ = programs()
    d = tempfile.mkdtemp(prefix="zar-tu58-")
    try:
        image = bytes((i * 7 + i // 512) & 0xFF for i in range(262144))
        with open(os.path.join(d, "cart.img"), "wb") as f:
            f.write(image)
        shutil.copy(os.path.join(PROGS, "tu58.bin"), d)
        write_data = bytes((0xA0 + i) & 0xFF for i in range(100))
        with open(os.path.join(d, "a.bin"), "wb") as f:
            f.write(script("break", "recv", command(2, 0, 300, 2), "recv", command(3, 0, 100, 3), "recv",
                           with_checksum([1, 100, *write_data]), "recv", command(2, 0, 512, 512), "recv",
                           command(2, 1, 512, 0), "recv"))
        with open(os.path.join(d, "b.bin"), "wb") as f:
            f.write(script(command(3, 0, 512, 7), "recv"))
        lines = ["set tdc enabled", "attach tdc0 cart.img", "load -o tu58.bin 200",
                 "load -o a.bin 8000", "run 200", "echo ==a==", "examine r10", "examine -b 20000/300",
                 "set tdc0 locked", "load -o b.bin 8000", "run 200", "echo ==b==", "examine r10",
                 "examine -b 20000/20", "detach tdc0", "exit"]
        with open(os.path.join(d, "tu58.sim"), "w") as f:
            f.write("\n".join(lines) + "\n")
        proc = run_file(zar, d, os.path.join(d, "tu58.sim"), timeout=120)
        out = proc.stdout.decode()
        a_out, b_out = out.split("==a==", 1)[-1].split("==b==", 1) if "==b==" in out else ("", "")
        got = packets(received(a_out, "script a"))
        want = [("CONTINUE",), ("DATA", 128, image[1024:1152]), ("DATA", 128, image[1152:1280]),
                ("DATA", 44, image[1280:1324]), ("END", 0, 0, 300), ("CONTINUE",), ("END", 0, 0, 100),
                ("END", 0xC9, 0, 0), ("END", 0xF7, 1, 0)]
        check("script a packets", got == want, "%r\n%s" % (got, out))
        check("script b: write to a locked drive", packets(received(b_out, "script b")) == [("END", 0xF5, 0, 0)],
              b_out)
        xxd = subprocess.run(["xxd", "-s", "1536", "-l", "512", "-p", "-c", "512", os.path.join(d, "cart.img")],
                             capture_output=True, text=True).stdout.strip()
        check("xxd of block 3", xxd == (write_data + bytes(412)).hex(), xxd)
        check("other blocks as they were",
              open(os.path.join(d, "cart.img"), "rb").read()[:1536] == image[:1536])
    finally:
        shutil.rmtree(d)
    return finish()


sys.exit(main())
