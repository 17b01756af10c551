#!/usr/bin/env python3
"""Disk containers on the test machine's DK units, checked from the host
side with stat, cmp, dd, od and Python: new containers, detection, formats,
the sector-address pattern (-I, -K), the bad-block table (-Y, -N) and the
file-system recognisers growing an autosizing unit.

DK0: 512-byte sectors, autosizing, 1 MB; DK1: 256-byte sectors, 40-sector
tracks with a bad-block table, 640 KB; DK2, DK3: 512-byte sectors, 512 KB,
fixed size.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fslayouts  # noqa: E402

check = e2elib.check
_, TESTM = e2elib.programs()
WORK = tempfile.mkdtemp(prefix="zar-disk-e2e-")


def run(lines, quiet=False, stdin=b""):
    """Runs the commands in WORK, with stdin as its input; what the program
    printed."""
    path = os.path.join(WORK, "cmds.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    args = [TESTM] + (["-Q"] if quiet else []) + [path]
    proc = subprocess.run(args, cwd=WORK, env=e2elib.home_env(WORK), input=stdin,
                          capture_output=True, timeout=60)
    return proc.stdout.decode(errors="replace")


def sh(*args):
    return subprocess.run(args, cwd=WORK, capture_output=True, text=True, timeout=30)


def at(name):
    return os.path.join(WORK, name)


def new_containers():
    out = run(["attach dk2 new.dsk", "show dk2", "detach dk2", "show dk2 format",
               "attach dk2 new.dsk", "show dk2 format", "detach dk2"])
    check("creating", "DK2: creating new file\n" in out, out)
    check("attached ZELK", "attached to new.dsk, ZELK format" in out, out)
    size = sh("stat", "-c", "%s", "new.dsk").stdout.strip()
    check("size is the capacity", size == str(512 * 1024), size)
    blocks = int(sh("stat", "-c", "%b", "new.dsk").stdout.strip())
    check("sparse", blocks < 64, f"{blocks} blocks allocated")
    cmp = sh("cmp", "-n", str(512 * 1024), "new.dsk", "/dev/zero")
    check("zeros", cmp.returncode == 0, cmp.stdout + cmp.stderr)
    formats = [line for line in out.splitlines() if line.endswith("format")]
    check("detection returns to AUTO, then RAW", formats[-2:] == ["AUTO format", "RAW format"], out)
    # -F AUTO is refused; SET FORMAT survives DETACH.
    out = run(["attach -f dk2 auto new.dsk", "set dk2 format=zelk", "attach dk2 new.dsk",
               "show dk2 format", "detach dk2", "show dk2 format", "set dk2 format=bogus"])
    check("-F AUTO", "Invalid Override Disk Format: AUTO\n" in out, out)
    formats = [line for line in out.splitlines() if line.endswith("format")]
    check("SET FORMAT stays", formats == ["ZELK format", "ZELK format"], out)
    check("unknown format", "Unknown disk format: BOGUS" in out, out)
    check("nothing deleted", os.path.getsize(at("new.dsk")) == 512 * 1024)


def pattern():
    # -I: every 32-bit word holds its sector's LBN.
    out = run(["attach -i dk2 pat.dsk", "detach dk2"])
    check("-I progress", "DK2: Initialized To Sector Address 0MB.  100% complete.\n" in out, out)
    data = open(at("pat.dsk"), "rb").read()
    words = struct.unpack(f"<{len(data) // 4}I", data)
    bad = [i for i, w in enumerate(words) if w != i * 4 // 512]
    check("-I pattern", len(data) == 512 * 1024 and not bad, f"first bad word {bad[:1]}")
    # -Q: no progress lines.
    out = run(["attach -i dk3 quiet.dsk", "detach dk3"], quiet=True)
    check("-Q no progress", "Initialized" not in out and "creating" not in out, out)
    # -K: a sector spoiled from the host side is reported, the rest not.
    dd = sh("dd", "if=/dev/urandom", "of=pat.dsk", "bs=512", "seek=300", "count=1", "conv=notrunc")
    check("dd", dd.returncode == 0, dd.stderr)
    # A container without the pattern: every sector that is not all its LBN.
    with open(at("plain.dsk"), "wb") as f:
        f.write(b"\x55" * 512 * 1024)
    out = run(["attach -k dk3 plain.dsk", "detach dk3"])
    check("-K reports every sector", out.count("Verification Error on lbn") == 1024, out[-300:])
    out = run(["attach -k dk2 pat.dsk", "deposit dk2 8 1234", "detach dk2"])
    check("-K reports the spoiled sector",
          "\nDK2: Verification Error on lbn 300(0x12C) of 1024(0x400).\n" in out, out)
    check("-K only that sector", out.count("Verification Error on lbn") == 2, out)
    check("write verification", "DK2: Write Address Verification Error on lbn 0(0x0) of 1024(0x400)." in out, out)
    data = open(at("pat.dsk"), "rb").read()
    check("written anyway", data[16:18] == b"\x34\x12", data[16:18].hex())


def bad_block_table():
    out = run(["attach -y dk1 bbt.dsk", "detach dk1", "attach -n dk1 none.dsk", "detach dk1"])
    serial = zlib.crc32(b"bbt.dsk")
    od = sh("od", "-An", "-v", "-tu2", "-w512", "bbt.dsk").stdout.split("\n")
    sectors = len(od) - 1  # od prints 512 bytes a line: two 256-byte sectors
    words = [int(w) for line in od for w in line.split()]
    total = 655360 // 256
    last = total - 40
    for s in range(last, last + 10):
        sector = words[s * 128:(s + 1) * 128]
        ok = (sector[0] == serial & 0xFFFF and sector[1] == (serial >> 16) & 0x7FFF
              and sector[2:4] == [0, 0] and all(w == 0xFFFF for w in sector[4:]))
        if not check(f"table in sector {s}", ok, str(sector[:6])):
            break
    rest = words[:last * 128] + words[(last + 10) * 128:]
    check("nothing else written", not any(rest), f"{sectors} lines")
    cmp = sh("cmp", "-n", "655360", "none.dsk", "/dev/zero")
    check("-N writes nothing", cmp.returncode == 0 and os.path.getsize(at("none.dsk")) == 655360,
          cmp.stdout)
    # Without -Y or -N the question is asked; the answer comes from the
    # console.
    out = run(["attach dk1 asked.dsk", "detach dk1"], stdin=b"y\n")
    check("question asked", "Overwrite last track? [N]" in out, out)
    with open(at("asked.dsk"), "rb") as f:
        f.seek((total - 40) * 256)
        check("answered yes", struct.unpack("<H", f.read(2))[0] == zlib.crc32(b"asked.dsk") & 0xFFFF)
    out = run(["attach dk1 refused.dsk", "detach dk1"], stdin=b"\n")
    check("default answer no", "Overwrite last track? [N]" in out and
          sh("cmp", "-n", "655360", "refused.dsk", "/dev/zero").returncode == 0, out)


def recognisers():
    cases = [
        ("ods2.dsk", fslayouts.ods2(6000), "DK0: '{}' Contains ODS2 File system",
         "DK0: Volume Name: ZELKVOL2     Format: DECFILE11B   Sectors In Volume: 6000", 6000),
        ("ods5.dsk", fslayouts.ods2(5000, level=5), "DK0: '{}' Contains ODS5 File system",
         "Sectors In Volume: 5000", 5000),
        ("ods1.dsk", fslayouts.ods1(7000), "DK0: '{}' Contains an ODS1 File system",
         "DK0: Volume Name: ZELKVOL1     Format: DECFILE11A   Sectors In Volume: 7000", 7000),
        ("ultrix.dsk", fslayouts.ultrix([(1000, 0), (3000, 1000), (500, 4000), (4500, 0)]),
         "DK0: '{}' Contains Ultrix partitions",
         "Partition with highest sector: c, Sectors On Disk: 4500", 4500),
    ]
    for name, image, first, second, sectors in cases:
        with open(at(name), "wb") as f:
            f.write(image)
        out = run([f"attach dk0 {name}", "show dk0", "detach dk0"])
        check(f"{name} recognised", first.format(name) in out, out)
        check(f"{name} details", second in out, out)
        words = sectors * 256
        shown = f"{words // 1000}KW" if words < 10_000_000 else f"{words // 1000000}MW"
        check(f"{name} grows the unit", f"DK0\t{shown}, attached to {name}" in out, out)
    # A fixed-size unit refuses a file system larger than itself.
    out = run(["attach dk2 ods2.dsk"])
    check("larger file system refused",
          "DK2: The file system on the disk ods2.dsk is larger than simulated device (1536KW > 262KW)" in out, out)
    # A plain larger container grows the autosizing unit to its size.
    with open(at("big.dsk"), "wb") as f:
        f.truncate(3 * 1024 * 1024)
    out = run(["attach dk0 big.dsk", "show dk0"])
    check("container size", "DK0\t1572KW, attached to big.dsk" in out, out)


new_containers()
pattern()
bad_block_table()
recognisers()
sys.exit(e2elib.finish())
