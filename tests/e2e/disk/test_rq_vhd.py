#!/usr/bin/env python3
"""The MSCP disk controller on a VHD that qemu made, driven by a VAX program
(vax/progs/rqvhd.s) through the Unibus map: it reads the bytes qemu-io
wrote, writes 0xA5 into qemu's block and 0x3C into a block nobody allocated
yet, and reads both back. qemu-io (read -P) and qemu-img convert are the
oracle for the bytes, vhdlayout.py for the file's layout. Then a container
cut short while attached: the READ ends with the controller's drive error
status, never success. Both with and without asynchronous I/O.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vhdlayout  # noqa: E402

check = e2elib.check
ZAR820, _ = e2elib.programs()
WORK = tempfile.mkdtemp(prefix="zar-rqvhd-e2e-")
PROG = os.path.join(e2elib.VAX_PROGS, "rqvhd.bin")

# What the program leaves at 0x1000 when everything went well.
GOOD_TABLE = ["0000", "0000", "0000", "0001", "0000", "0000", "0000", "0001", "0000", "0001"]

# Cuts a dynamic VHD inside its first data block (4 KB of data left, so
# LBNs 10-11 are gone) and puts the footer back at the new end.
CUT = """import struct, sys
with open(sys.argv[1], "r+b") as f:
    d = f.read()
    bat = struct.unpack(">Q", d[512 + 16:512 + 24])[0]
    entry = struct.unpack(">I", d[bat:bat + 4])[0]
    cut = entry * 512 + 512 + 4096
    f.truncate(cut)
    f.seek(cut)
    f.write(d[-512:])
"""


def sh(*args):
    return subprocess.run(args, cwd=WORK, capture_output=True, text=True, timeout=60)


def at(name):
    return os.path.join(WORK, name)


def qemu_disk(name):
    """An 8 MB dynamic VHD from qemu-img, LBNs 10-11 filled with 0x5A by qemu-io."""
    r = sh("qemu-img", "create", "-q", "-f", "vpc", at(name), "8M")
    check(f"qemu-img create {name}", r.returncode == 0, r.stderr)
    r = sh("qemu-io", "-f", "vpc", "-c", "write -P 0x5a 5120 1024", at(name))
    check(f"qemu-io write {name}", r.returncode == 0, r.stderr)


def run(name, lines):
    path = at(name)
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    proc = subprocess.run([ZAR820, "-Q", path], cwd=WORK, env=e2elib.home_env(WORK),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    check(f"{name}: exit status 0", proc.returncode == 0, proc.stderr)
    return proc.stdout


def table(out):
    """The program's result words as EXAMINE -W 1000/14 printed them."""
    words = {}
    for line in out.splitlines():
        if len(line) > 6 and line[4] == ":" and line[:4] in [f"{0x1000 + 2 * i:04X}" for i in range(10)]:
            words[line[:4]] = line.split("\t")[-1]
    return [words.get(f"{0x1000 + 2 * i:04X}") for i in range(10)]


def qemu_reads(vhd, reads):
    """qemu-io's verdict on patterns at offsets: (pattern, offset, length)."""
    args = ["qemu-io", "-f", "vpc"]
    for pattern, offset, length in reads:
        args += ["-c", f"read -P 0x{pattern:02x} {offset} {length}"]
    r = sh(*args, vhd)
    return r.returncode == 0 and "Pattern verification failed" not in r.stdout, r.stdout + r.stderr


def workout(mode):
    vhd = f"w-{mode}.vhd"
    qemu_disk(vhd)
    size = vhdlayout.check(at(vhd))["size"]
    out = run(f"w-{mode}.sim", [f"set {mode}", "set rq0 rd51", f"attach rq0 {vhd}", "show rq0",
                                f"load -o {PROG} 200", "run 200", "examine r0", "examine -w 1000/14",
                                "detach rq0"])
    check(f"{mode}: attached as VHD", "attached to " + vhd in out and "VHD format" in out, out)
    check(f"{mode}: the program's checks pass", "R0:\t00000001" in out, out)
    check(f"{mode}: result table", table(out) == GOOD_TABLE, str(table(out)))
    same, text = qemu_reads(at(vhd), [(0x5A, 5120, 1024), (0xA5, 10240, 1024), (0x3C, 8200 * 512, 512),
                                      (0, 0, 5120), (0, 6144, 4096), (0, 11264, 8200 * 512 - 11264),
                                      (0, 8201 * 512, size - 8201 * 512)])
    check(f"{mode}: qemu-io reads each pattern where it belongs", same, text)
    r = sh("qemu-img", "convert", "-f", "vpc", "-O", "raw", at(vhd), at(f"w-{mode}.raw"))
    check(f"{mode}: qemu-img convert", r.returncode == 0, r.stderr)
    expected = bytearray(size)
    expected[5120:6144] = b"\x5a" * 1024
    expected[10240:11264] = b"\xa5" * 1024
    expected[8200 * 512:8201 * 512] = b"\x3c" * 512
    with open(at(f"w-{mode}.raw"), "rb") as f:
        raw = f.read()
    check(f"{mode}: the raw image qemu-img converted is the expected one", raw == bytes(expected),
          f"{len(raw)} bytes vs {size}")
    try:
        vhdlayout.check(at(vhd))
        blocks = vhdlayout.allocated(at(vhd))
        check(f"{mode}: blocks 0 (qemu's) and 2 (the simulator's) allocated", blocks == [0, 2], str(blocks))
    except AssertionError as e:
        check(f"{mode}: layout", False, str(e))


def read_error(mode):
    vhd = f"e-{mode}.vhd"
    qemu_disk(vhd)
    with open(at("cut.py"), "w") as f:
        f.write(CUT)
    out = run(f"e-{mode}.sim", [f"set {mode}", "set rq0 rd51", f"attach rq0 {vhd}",
                                f"! {sys.executable} cut.py {vhd}", f"load -o {PROG} 200", "run 200",
                                "examine -w 2210e", "continue", "examine r0", "examine -w 1000/14",
                                "detach rq0"])
    check(f"{mode}: the controller reports the failed read", "RQ0 RQ I/O error: Input/output error" in out, out)
    check(f"{mode}: the run stops on the I/O error", "\nI/O error, PC: " in out, out)
    # The response packet's status word (word 7 of the packet at Unibus 0x2100).
    check(f"{mode}: READ ends with drive error status", "2210E:\t000B" in out, out)
    words = table(out)
    check(f"{mode}: the program recorded the drive error", words[:4] == ["0000", "0000", "000B", "0000"],
          str(words))
    check(f"{mode}: and its checks fail", "R0:\t00000000" in out, out)
    # Cut short before ATTACH, the container is refused rather than read.
    qemu_disk("pre.vhd")
    sh(sys.executable, at("cut.py"), at("pre.vhd"))
    out = run(f"p-{mode}.sim", [f"set {mode}", f"attach rq0 pre.vhd", "show rq0"])
    check(f"{mode}: a cut container is not attached", "File open error" in out and "not attached" in out, out)


for mode in ("noasynch", "asynch"):
    workout(mode)
    read_error(mode)
shutil.rmtree(WORK, ignore_errors=True)
sys.exit(e2elib.finish())
