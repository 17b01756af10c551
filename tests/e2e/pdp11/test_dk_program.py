#!/usr/bin/env python3
"""The four small disk controllers driven by one VAX program
(vax/progs/dkall.s) through their own registers, DMA and the Unibus map:
HK (RK06 and RK07) cylinder 10 surface 1 sector 5, RL cylinder 100 head 1
sector 7 (after GSTA, SEEK, RHDR), RK cylinder 202 surface 1 sector 11, RY
track 1 sector 1 double density. The program writes byte i = 7 i + seed,
reads back, write-checks (and write-checks a changed buffer, which must
fail). After DETACH, xxd reads each container: the pattern sits at its
published offset and nothing else was written. The RL header's check word
is compared with crcmod's CRC-16/ARC. Before the run the RL drive is
unloaded and loaded again, so the program sees volume check until GSTA
with reset clears it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import crcmod.predefined
except ImportError:  # Debian's python3-crcmod, under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import crcmod.predefined

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

check = e2elib.check
ZAR820, _ = e2elib.programs()
WORK = tempfile.mkdtemp(prefix="zar-dk-e2e-")
PROG = os.path.join(e2elib.VAX_PROGS, "dkall.bin")

# unit, container size (autosized type), offset of the sector, its bytes,
# the program's seed, and the controller's success status after write,
# read and write check.
HK_OK = lambda dt: [0x4080 | 9 << 1 | dt, 0x4080 | 8 << 1 | dt, 1, 0x4080 | 12 << 1 | dt]
ROWS = [
    ("HK0", 13888512, (10 * 66 + 22 + 5) * 512, 512, 0x11, HK_OK(0)),
    ("HK1", 27540480, (10 * 66 + 22 + 5) * 512, 512, 0x22, HK_OK(0x400)),
    # RLCS: ready, function, drive ready.
    ("RL0", 5242880, ((100 * 2 + 1) * 40 + 7) * 256, 256, 0x33, [0x81 | 5 << 1, 0x81 | 6 << 1, 1, 0x81 | 1 << 1]),
    # RKCS: done, function; the last sector of the pack.
    ("RK0", 2494464, 2494464 - 512, 512, 0x44, [0x80 | 1 << 1, 0x80 | 2 << 1, 1, 0x80 | 3 << 1]),
    # RYCS: RX02, double density, done, the last function (WRITE; EMPTY).
    ("RY0", 512512, 26 * 256, 256, 0x55, [0x0920 | 2 << 1, 0x0920 | 1 << 1, 1, 0]),
]


def run(directory, name, lines):
    """Runs the command file name (lines, then EXIT) in directory; what
    the program printed, its exit status checked."""
    with open(os.path.join(directory, name), "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    proc = e2elib.run_file(ZAR820, directory, os.path.join(directory, name), timeout=120)
    check(f"{name}: exit status 0", proc.returncode == 0, proc.stderr.decode(errors="replace"))
    return proc.stdout.decode(errors="replace")


def pattern(seed, n):
    return bytes((7 * i + seed) & 0xFF for i in range(n))


def xxd(path, offset, length):
    r = subprocess.run(["xxd", "-s", str(offset), "-l", str(length), "-p", path], capture_output=True,
                       text=True, timeout=30)
    return "".join(r.stdout.split())


def words(out, start, count):
    found = {}
    for line in out.splitlines():
        head, _, value = line.partition(":\t")
        if value:
            found[head] = value
    return [int(found.get(f"{start + 2 * i:04X}", "-1"), 16) for i in range(count)]


files = {}
for unit, size, _, _, _, _ in ROWS:
    files[unit] = os.path.join(WORK, unit.lower() + ".dsk")
    with open(files[unit], "wb") as f:
        f.truncate(size)
lines = ["set rk enabled"] + [f"attach {unit} {files[unit]}" for unit, *_ in ROWS] + [
    "show hk0 type", "show hk1 type", "show rl0 type",
    # Unload and load the RL drive while a loop runs (INCL R5; BRB .-2):
    # volume check comes back, and GO (not RUN) keeps it for the program.
    "set rl0 unload", "deposit -l 200 FC1155D6", "deposit pc 200", "step 5000", "show rl0 dstate",
    "set rl0 load", "step 9000", "show rl0 dstate",
    f"load -o {PROG} 200", "go 200", "examine -w 1000/32", "examine -w 1080/a", "detach all"]
out = run(WORK, "dk.sim", lines)
check("types by size", "RK06\nRK07\nRL01\n" in out, out)
check("unloaded: volume check", "drive state: Load Cartridge\n" in out and out.count("vck:1") == 2, out)
check("loaded again", "drive state: Lock On\n" in out, out)
check("the program ends", "HALT instruction" in out, out)

results = words(out, 0x1000, 5 * len(ROWS))
for n, (unit, size, offset, length, seed, ok) in enumerate(ROWS):
    got = results[5 * n:5 * n + 5]
    check(f"{unit}: write, read, data, write check", got[:4] == ok, [hex(v) for v in got])
    if unit != "RY0":
        check(f"{unit}: write check of a changed buffer fails", got[4] & 0x8000 != 0, hex(got[4]))
    path = files[unit]
    check(f"{unit}: size kept", os.path.getsize(path) == size, str(os.path.getsize(path)))
    check(f"{unit}: xxd finds the pattern at {offset}", xxd(path, offset, length) == pattern(seed, length).hex(),
          xxd(path, offset, length))
    # Nothing else: the bytes before and after the sector are still zero.
    with open(path, "rb") as f:
        data = f.read()
    check(f"{unit}: nothing written elsewhere",
          data[:offset].count(0) == offset and data[offset + length:].count(0) == size - offset - length)

gsta, gsta_reset, hdr0, hdr1, hdr2 = words(out, 0x1080, 5)
check("GSTA: Lock On, heads out, brushes home, volume check", gsta == 0x021D, hex(gsta))
check("GSTA with reset: volume check cleared", gsta_reset == 0x001D, hex(gsta_reset))
check("RHDR: cylinder 100, head 1, sector 0; then 0", hdr0 == (100 << 7 | 1 << 6) and hdr1 == 0,
      f"{hdr0:#x} {hdr1:#x}")
arc = crcmod.predefined.mkCrcFun("crc-16")
check("crcmod is CRC-16/ARC", arc(b"123456789") == 0xBB3D)
check("RHDR check word is CRC-16/ARC of the header words",
      hdr2 == arc(bytes([hdr0 & 0xFF, hdr0 >> 8, hdr1 & 0xFF, hdr1 >> 8])), f"{hdr2:#x}")

shutil.rmtree(WORK, ignore_errors=True)
sys.exit(e2elib.finish())
