#!/usr/bin/env python3
"""Host block devices as RAW disk containers, on loop devices set up by
the test (needs root and losetup; skipped with a message otherwise).

- the unit's capacity is the device's size (blockdev --getsize64);
- the device is opened with O_DSYNC and without O_DIRECT (strace);
- deposits through 512- and 256-byte units on devices with 512- and
  4096-byte sectors leave the same bytes as on a ZELK copy (cmp);
- a read-only loop device attaches read-only.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

check = e2elib.check
_, TESTM = e2elib.programs()


def usable():
    if os.geteuid() != 0 or shutil.which("losetup") is None or shutil.which("blockdev") is None:
        return False
    probe = tempfile.NamedTemporaryFile(prefix="zar-loop-probe-")
    probe.truncate(4096)
    r = subprocess.run(["losetup", "-f", "--show", probe.name], capture_output=True, text=True)
    if r.returncode != 0:
        return False
    subprocess.run(["losetup", "-d", r.stdout.strip()])
    return True


if not usable():
    print("SKIP: loop devices need root and a working losetup")
    sys.exit(0)

WORK = tempfile.mkdtemp(prefix="zar-loop-e2e-")
loops = []


def losetup(path, *options):
    r = subprocess.run(["losetup", "-f", "--show", *options, path], capture_output=True, text=True,
                       timeout=30)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    dev = r.stdout.strip()
    loops.append(dev)
    return dev


def release(dev):
    subprocess.run(["blockdev", "--flushbufs", dev], timeout=30)
    subprocess.run(["losetup", "-d", dev], timeout=30)
    loops.remove(dev)


def run(lines, strace=False):
    path = os.path.join(WORK, "cmds.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    args = [TESTM, path]
    if strace:
        args = ["strace", "-f", "-e", "trace=openat", "-o", os.path.join(WORK, "strace.txt")] + args
    proc = subprocess.run(args, cwd=WORK, env=e2elib.home_env(WORK), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return proc.stdout.decode(errors="replace")


def at(name):
    return os.path.join(WORK, name)


def capacity():
    with open(at("grow.img"), "wb") as f:
        f.truncate(3 * 1024 * 1024)
    dev = losetup(at("grow.img"))
    size = int(subprocess.run(["blockdev", "--getsize64", dev], capture_output=True,
                              text=True).stdout)
    out = run([f"attach dk0 {dev}", "show dk0", "deposit dk0 100 abcd", "detach dk0"],
              strace=shutil.which("strace") is not None)
    words = size // 2
    check("capacity is the device's size", f"DK0\t{words // 1000}KW, attached to {dev}, RAW format" in out, out)
    if shutil.which("strace"):
        opens = [line for line in open(at("strace.txt")) if dev in line]
        writable = [line for line in opens if "O_RDWR" in line]
        check("written through", bool(writable) and all("O_DSYNC" in line for line in writable), "".join(opens))
        check("no O_DIRECT", not any("O_DIRECT" in line for line in opens), "".join(opens))
    release(dev)
    with open(at("grow.img"), "rb") as f:
        f.seek(0x200)
        check("deposit reached the device", f.read(2) == b"\xcd\xab")


def matches_zelk():
    cases = [("dk2", 512 * 1024, "512"), ("dk2", 512 * 1024, "4096"), ("dk1", 655360, "512"),
             ("dk1", 655360, "4096")]
    for unit, size, sector in cases:
        rng = random.Random(f"{unit}{sector}")
        data = bytes(rng.getrandbits(8) for _ in range(size))
        for name in ("loop.img", "copy.dsk"):
            with open(at(name), "wb") as f:
                f.write(data)
        words = size // 2
        deposits = [f"deposit {unit} {rng.randrange(words):x} {rng.getrandbits(16):x}" for _ in range(150)]
        reads = [f"examine {unit} {rng.randrange(words):x}" for _ in range(20)]
        dev = losetup(at("loop.img"), "--sector-size", sector)
        raw_out = run([f"attach {unit} {dev}", *deposits, *reads, f"detach {unit}"])
        release(dev)
        zelk_out = run([f"attach -f {unit} zelk copy.dsk", *deposits, *reads, f"detach {unit}"])
        label = f"{unit} on {sector}-byte sectors"
        cmp = subprocess.run(["cmp", at("loop.img"), at("copy.dsk")], capture_output=True, text=True)
        check(f"{label}: same bytes as ZELK", cmp.returncode == 0, cmp.stdout + cmp.stderr)
        strip = lambda out: [line for line in out.splitlines() if line.endswith(tuple("0123456789ABCDEF"))
                             and ":\t" in line]
        check(f"{label}: same reads", strip(raw_out) == strip(zelk_out) and strip(raw_out),
              raw_out[-300:])


def read_only():
    with open(at("ro.img"), "wb") as f:
        f.truncate(512 * 1024)
    dev = losetup(at("ro.img"), "-r")
    out = run([f"attach dk2 {dev}", "show dk2", "detach dk2"])
    check("read-only device", "DK2: unit is read only\n" in out and "read only" in out.split("unit is read only")[1],
          out)
    release(dev)


try:
    capacity()
    matches_zelk()
    read_only()
finally:
    for dev in list(loops):
        release(dev)
    shutil.rmtree(WORK, ignore_errors=True)
sys.exit(e2elib.finish())
