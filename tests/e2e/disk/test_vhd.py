#!/usr/bin/env python3
"""VHD containers on the test machine's DK units and on zar820's RQ disks,
with qemu-img and qemu-io as the outside oracle both ways, and every VHD
the simulator writes checked against the published layout (vhdlayout.py):
copies (-C, -X, -V), qemu's files read and written, differencing disks
found again after both files moved (-D), merges (-M), a child with partial
sector bitmaps built here, 256-byte sectors, and recorded drive types.

DK0: 512-byte sectors, autosizing, DK20 (1 MB); DK1: 256-byte sectors,
640 KB; DK2, DK3: 512-byte sectors, DK10 (512 KB), fixed size. EXAMINE and
DEPOSIT of a DK unit address 16-bit words (hex).
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vhdlayout  # noqa: E402

check = e2elib.check
ZAR820, TESTM = e2elib.programs()
WORK = tempfile.mkdtemp(prefix="zar-vhd-e2e-")
MB = 1 << 20


def run(lines, cwd=WORK, program=None):
    path = os.path.join(cwd, "cmds.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    proc = subprocess.run([program or TESTM, path], cwd=cwd, env=e2elib.home_env(WORK),
                          capture_output=True, timeout=120)
    return proc.stdout.decode(errors="replace")


def sh(*args, cwd=WORK):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=60)


def at(*names):
    return os.path.join(WORK, *names)


def vpc(path):
    return f"driver=vpc,force_size_calc=current_size,file.filename={path}"


def compare(vhd, raw):
    """qemu-img's verdict on the VHD against a raw image."""
    r = sh("qemu-img", "compare", "--image-opts", vpc(vhd), f"driver=raw,file.filename={raw}")
    return r.returncode == 0 and "Images are identical" in r.stdout, r.stdout + r.stderr


def layout_ok(name, path):
    try:
        info = vhdlayout.check(path)
    except AssertionError as e:
        return check(f"{name}: layout", False, str(e))
    r = sh("qemu-img", "info", "-f", "vpc", path)
    check(f"{name}: qemu-img info", r.returncode == 0, r.stderr)
    return info


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def mapped_blocks(path, block=2 * MB):
    """Blocks in which qemu-img map finds data."""
    r = sh("qemu-img", "map", "--output=json", "--image-opts", vpc(path))
    found = set()
    for e in json.loads(r.stdout or "[]"):
        if e.get("data"):
            found.update(range(e["start"] // block, (e["start"] + e["length"] - 1) // block + 1))
    return sorted(found)


def sim_to_qemu():
    # 6 MB: block 1 (2-4 MB) all zeros, so never allocated.
    rnd = random.Random(1)
    src = bytearray(rnd.randbytes(6 * MB))
    src[2 * MB:4 * MB] = bytes(2 * MB)
    src[5 * MB:5 * MB + 4096] = bytes(4096)
    write(at("src.img"), bytes(src))
    out = run(["attach -c -v dk0 s.vhd src.img", "show dk0", "detach dk0",
               "attach -c -x dk0 f.vhd src.img", "detach dk0"])
    check("-C progress", "DK0: creating new virtual disk 's.vhd'\n" in out and
          "DK0: Copied 6MB. Done.\n" in out and "DK0: Verified 6MB. Done.\n" in out, out)
    check("attached as VHD", "attached to s.vhd, VHD format" in out, out)
    for name in ("s.vhd", "f.vhd"):
        same, text = compare(at(name), at("src.img"))
        check(f"{name} equals its source (qemu-img compare)", same, text)
        layout_ok(name, at(name))
    info = vhdlayout.check(at("f.vhd"))
    check("-X: fixed", info["type"] == vhdlayout.FIXED and info["size"] == 6 * MB, str(info["type"]))
    check("drive type recorded", info["drive_type"] == b"DK20", repr(info["drive_type"]))
    blocks = vhdlayout.allocated(at("s.vhd"))
    check("zero block not allocated", blocks == [0, 2], str(blocks))
    check("qemu-img map shows the allocated blocks", mapped_blocks(at("s.vhd")) == blocks,
          f"{mapped_blocks(at('s.vhd'))} vs {blocks}")
    # CHS as qemu computes it for the same sizes.
    for mb in (1, 6, 100, 1000):
        q = at(f"q{mb}.vhd")
        sh("qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=fixed", q, f"{mb}M")
        qinfo = vhdlayout.check(q)
        s = at(f"z{mb}.img")
        write(s, b"")
        os.truncate(s, qinfo["size"])
        out = run([f"attach -c -x dk0 z{mb}.vhd z{mb}.img", "detach dk0"])
        zinfo = vhdlayout.check(at(f"z{mb}.vhd"))
        check(f"CHS of {mb} MB as qemu's", zinfo["geometry"] == qinfo["geometry"],
              f"{zinfo['geometry']} vs {qinfo['geometry']}")
        for f in (q, s, at(f"z{mb}.vhd")):
            os.remove(f)


def qemu_to_sim():
    for sub in ("dynamic", "fixed"):
        q = at(f"qemu-{sub}.vhd")
        r = sh("qemu-img", "create", "-q", "-f", "vpc", "-o", f"subformat={sub}", q, "8M")
        check(f"qemu-img create {sub}", r.returncode == 0, r.stderr)
        r = sh("qemu-io", "-f", "vpc", "-c", "write -P 0x5a 1M 64k", q)
        check(f"qemu-io write {sub}", r.returncode == 0, r.stderr)
        size = vhdlayout.check(q)["size"]
        # The simulator reads qemu's data and writes a word at 3 MB + 2
        # (a new block on the dynamic disk) and one inside qemu's data.
        out = run([f"attach dk0 {q}", "examine dk0 80000", "deposit dk0 180001 1234",
                   "deposit dk0 80010 beef", "detach dk0"])
        check(f"{sub}: qemu's data read", "80000:\t5A5A" in out, out)
        expected = bytearray(size)
        expected[MB:MB + 65536] = b"\x5a" * 65536
        expected[0x80010 * 2:0x80010 * 2 + 2] = b"\xef\xbe"
        expected[0x180001 * 2:0x180001 * 2 + 2] = b"\x34\x12"
        write(at("expected.img"), bytes(expected))
        same, text = compare(q, at("expected.img"))
        check(f"{sub}: qemu-img compare after the simulator wrote", same, text)
        r = sh("qemu-io", "-f", "vpc", "-c", "read -P 0x5a 1M 32", "-c", "read -P 0x5a 1060896 64", q)
        check(f"{sub}: qemu-io reads its pattern", r.returncode == 0 and "Pattern verification failed"
              not in r.stdout, r.stdout + r.stderr)
        layout_ok(f"qemu {sub} after writes", q)


def differencing():
    a = at("A")
    os.makedirs(os.path.join(a, "kids"))
    rnd = random.Random(2)
    base = rnd.randbytes(4 * MB)
    write(os.path.join(a, "base.img"), base)
    out = run(["attach -c dk0 base.vhd base.img", "detach dk0",
               "attach -d dk0 kids/kid.vhd base.vhd", "deposit dk0 0 1111", "deposit dk0 100000 2222",
               "detach dk0"], cwd=a)
    check("-D attached", "kid.vhd" not in out or "Unable" not in out, out)
    info = layout_ok("differencing child", os.path.join(a, "kids", "kid.vhd"))
    check("child type", info and info["type"] == vhdlayout.DIFFERENCING)
    hdr = info["header"] if info else b""
    rel = hdr[576 + 24:580 + 24] if info else b""
    check("relative locator", rel == b"W2ru", repr(rel))
    os.remove(os.path.join(a, "base.img"))
    # Both files moved elsewhere; attached from a third directory.
    shutil.move(a, at("C"))
    os.makedirs(at("D"))
    out = run(["attach dk0 ../C/kids/kid.vhd", "examine dk0 0", "examine dk0 1", "examine dk0 100000",
               "detach dk0"], cwd=at("D"))
    word1 = struct.unpack("<H", base[2:4])[0]
    check("found through W2ru", "0:\t1111" in out and f"1:\t{word1:04X}" in out and "100000:\t2222" in out, out)
    # The parent changed: the message; -O attaches anyway.
    os.utime(at("C", "base.vhd"), (time.time() + 100, time.time() + 100))
    out = run(["attach dk0 ../C/kids/kid.vhd", "attach -o dk0 ../C/kids/kid.vhd", "show dk0", "detach dk0"],
              cwd=at("D"))
    check("modified parent refused", "has been modified since Differencing VHD" in out, out)
    check("-O attaches", "attached to ../C/kids/kid.vhd, VHD format" in out, out)
    out = run(["attach -o -u dk0 ../C/kids/kid.vhd", "detach dk0", "attach dk0 ../C/kids/kid.vhd",
               "show dk0", "detach dk0"], cwd=at("D"))
    check("-U records the parent", out.count("attached to ../C/kids/kid.vhd") == 1 and "modified" not in out, out)
    # -M: the parent gets the writes; the child is gone.
    out = run(["attach -m dk0 ../C/kids/kid.vhd", "show dk0", "detach dk0"], cwd=at("D"))
    check("merge progress", "Merging ../C/kids/kid.vhd\ninto " in out and "Merged 4MB.  100% complete.\n" in out, out)
    check("child deleted", not os.path.exists(at("C", "kids", "kid.vhd")))
    expected = bytearray(base)
    expected[0:2] = b"\x11\x11"
    expected[0x200000:0x200002] = b"\x22\x22"
    write(at("merged.img"), bytes(expected))
    same, text = compare(at("C", "base.vhd"), at("merged.img"))
    check("-M: parent equals the expected raw", same, text)
    layout_ok("merged parent", at("C", "base.vhd"))


def partial_bitmaps():
    rnd = random.Random(3)
    base = rnd.randbytes(4 * MB)
    write(at("pb.img"), base)
    run(["attach -c dk0 pb.vhd pb.img", "detach dk0"])
    # Block 0: sectors 0-7 and 100 written in the child; the others hold
    # stale bytes the bitmap says are not there.
    bitmap = bytearray(512)
    bitmap[0] = 0xFF
    bitmap[100 // 8] |= 0x80 >> (100 % 8)
    vhdlayout.differencing_child(at("pbkid.vhd"), at("pb.vhd"), {0: (bytes(bitmap), b"\xcc" * (2 * MB))})
    out = run(["attach -c dk1 flat.vhd pbkid.vhd", "detach dk1"])
    # DK1 is 640 KB: its copy holds the first 640 KB of what the child reads.
    expected = bytearray(base[:640 * 1024])
    for s in list(range(8)) + [100]:
        expected[s * 512:(s + 1) * 512] = b"\xcc" * 512
    write(at("pbexp.img"), bytes(expected))
    same, text = compare(at("flat.vhd"), at("pbexp.img"))
    check("clear bits read the parent", same, text + out)
    out = run(["attach -m dk0 pbkid.vhd", "detach dk0"])
    expected = bytearray(base)
    for s in list(range(8)) + [100]:
        expected[s * 512:(s + 1) * 512] = b"\xcc" * 512
    write(at("pbexp.img"), bytes(expected))
    same, text = compare(at("pb.vhd"), at("pbexp.img"))
    check("-M leaves the clear-bit sectors alone", same, text + out)


def small_sectors():
    rnd = random.Random(4)
    src = rnd.randbytes(640 * 1024)
    write(at("rl.img"), src)
    shutil.copy(at("rl.img"), at("rl-copy.img"))
    out = run(["attach -c dk1 rl.vhd rl.img", "detach dk1"])
    same, text = compare(at("rl.vhd"), at("rl.img"))
    check("256-byte sectors: VHD equals its source", same, text + out)
    # The same word deposits into both: each odd 256-byte sector is half
    # of a VHD sector, read-modify-written.
    deposits = ["deposit dk1 81 4321", "deposit dk1 13ff 5555", "deposit dk1 4ff80 7777"]
    run(["attach dk1 rl.vhd"] + deposits + ["detach dk1",
         "attach -f dk1 zelk rl-copy.img"] + deposits + ["detach dk1"])
    same, text = compare(at("rl.vhd"), at("rl-copy.img"))
    check("256-byte sectors: VHD equals its ZELK copy after writes", same, text)
    info = layout_ok("256-byte VHD", at("rl.vhd"))
    check("BAT in 512-byte units", info and all(e == 0xFFFFFFFF or e * 512 % 4096 == 4096 - 512
                                                for e in info["bat"]), str(info and info["bat"]))


def drive_types():
    # A DK20 VHD on a DK10 unit switches the unit to DK20.
    write(at("t.img"), bytes(MB))
    run(["attach -c dk0 t.vhd t.img", "detach dk0"])
    out = run(["show dk2", "attach dk2 t.vhd", "show dk2", "detach dk2"])
    check("recorded type switches the unit", "DK2\t262KW" in out and "DK2\t524KW, attached to t.vhd" in out, out)
    # zar820: an RA81 disk made on RQ0 makes RQ1 an RA81; a footer naming
    # "RA81,LOCKED" is warned about and changes nothing.
    out = run(["set rq0 ra81", "attach -f rq0 vhd ra81.vhd", "detach rq0", "attach rq1 ra81.vhd", "show rq1",
               "detach rq1"], program=ZAR820)
    check("RQ1 takes the recorded RA81", "\tRA81, UNIT=1" in out and "VHD format" in out, out)
    data = bytearray(open(at("ra81.vhd"), "rb").read())
    footer = bytearray(data[-512:])
    footer[96:112] = b"RA81,LOCKED".ljust(16, b"\0")
    footer = vhdlayout.seal(footer, 64)
    data[:512] = footer
    data[-512:] = footer
    write(at("ra81.vhd"), bytes(data))
    out = run(["attach rq2 ra81.vhd", "show rq2", "detach rq2"], program=ZAR820)
    check("RA81,LOCKED warned", "unknown drive type 'RA81,LOCKED'" in out, out)
    check("and ignored", "\tRD54, UNIT=2" in out, out)
    layout_ok("RA81 VHD", at("ra81.vhd"))


sim_to_qemu()
qemu_to_sim()
differencing()
partial_bitmaps()
small_sectors()
drive_types()
shutil.rmtree(WORK, ignore_errors=True)
sys.exit(e2elib.finish())
