#!/usr/bin/env python3
"""The time-of-year register and the watch chip against the host's `date`,
with the host's wall clock stopped by faketime at dates that matter (the
monotonic clock runs on, for the timer calibration at start-up), so every
value is exact.

systoy.bin reads TODR by MFPR and every watch chip register, writes the
chip's CSRs and TODR, and halts; the command files examine its results.

- Unattached, TODR after the reset of RUN is the time since 1 January in
  local time, in 10 ms units, plus 0x10000000: checked against `date +%j
  %H %M %S` under the same fake time and time zone.
- The watch chip reports `date`'s time of day and day of the week, the year
  as 82, and, in a leap year from 29 February to 30 December, the date of
  the next day (`date -d "+1 day"`): the same day of the year of a common
  year. 31 December of a leap year stays.
- A battery file: a new one makes TODR count from 0 and, after DETACH,
  holds the attach time, its milliseconds and the mark 3 (read back with
  struct); a file whose mark is 2 or 3 keeps its base, any other mark is
  cleared; short, long and unreadable files never crash the program.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, home_env, programs  # noqa: E402

VMS_OFFSET = 0x10000000


def preload(zar):
    """libfaketime, behind a sanitizer build's runtime, which must come
    first among the preloaded libraries."""
    out = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    libs = [p for p in out.split() if p.endswith("/libfaketime.so.1")]
    faketime = libs[0] if libs else "libfaketime.so.1"
    linked = subprocess.run(["ldd", zar], capture_output=True, text=True).stdout
    for line in linked.split("\n"):
        if "libasan" in line and "=>" in line:
            return line.split("=>")[1].split()[0] + " " + faketime
    return faketime


PRELOAD = []


def fake_env(directory, when, tz, lib):
    return home_env(directory, TZ=tz, FAKETIME=when, FAKETIME_DONT_FAKE_MONOTONIC="1", LD_PRELOAD=lib)


def date(when, tz, fmt, shift=""):
    """`date` under the same fake clock and zone; shift is a -d offset."""
    cmd = ["faketime", "-f", when, "date", "+" + fmt] + (["-d", shift] if shift else [])
    return subprocess.run(cmd, env=dict(os.environ, TZ=tz), capture_output=True, text=True,
                          check=True).stdout.split()


def run(zar, directory, when, tz, lines):
    """Runs the command lines under the fake clock; returns stdout and the
    examined longwords {address: value}."""
    path = os.path.join(directory, "toy.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    proc = subprocess.run([zar, "-Q", path], cwd=directory, env=fake_env(directory, when, tz, PRELOAD[0]),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=100)
    out = proc.stdout.decode(errors="replace")
    check(f"{when} {tz} exit", proc.returncode == 0, f"status {proc.returncode}\n{out}{proc.stderr.decode()}")
    words = {int(a, 16): int(v, 16) for a, v in re.findall(r"^([0-9A-F]{4}):\t([0-9A-F]{8})$", out, re.M)}
    return out, words


PROGRAM = ["LOAD -O systoy.bin 200", "RUN 200", "EXAMINE -L 4000/80"]


def vms_todr(when, tz):
    yday, h, m, s = (int(x, 10) for x in date(when, tz, "%j %H %M %S"))
    return ((((yday - 1) * 24 + h) * 60 + m) * 60 + s) * 100 + VMS_OFFSET


def check_vms_mode(zar, directory, when, tz, leap_shift):
    _, w = run(zar, directory, when, tz, PROGRAM)
    name = f"{when} {tz}"
    expected = vms_todr(when, tz)
    check(f"{name} TODR", w.get(0x4000) == expected, f"{w.get(0x4000, 0):#x} vs {expected:#x}")
    h, m, s, dow = (int(x, 10) for x in date(when, tz, "%H %M %S %w"))
    day, month = (int(x, 10) for x in date(when, tz, "%d %m", "+1 day" if leap_shift else ""))
    reg = [w.get(0x4010 + 4 * n, -1) for n in range(16)]
    expected_regs = {0: s, 2: m, 4: h, 6: dow, 7: day, 8: month, 9: 82}
    for n in (1, 3, 5, 10, 11, 12, 13, 14, 15):
        expected_regs[n] = 0
    for n, v in expected_regs.items():
        check(f"{name} register {n}", reg[n] == v, f"{reg[n]} vs {v}")
    check(f"{name} word and repeated YEAR", (w.get(0x4050), w.get(0x4054)) == (82, 82), str(w.get(0x4050)))
    check(f"{name} CSR writes", [w.get(0x4060 + 4 * i) for i in range(4)] == [0x7F, 0x87, 0, 0x80],
          str([w.get(0x4060 + 4 * i) for i in range(4)]))
    check(f"{name} TODR written with 0", w.get(0x4070) == 0, str(w.get(0x4070)))


def epoch(when, tz):
    return int(date(when, tz, "%s")[0])


def battery_cases(zar, directory):
    when, tz = "2028-07-04 12:00:00", "UTC"
    start = epoch(when, tz)
    bat = os.path.join(directory, "toy.bat")

    # a new file counts from 0 and holds the attach time and this host's mark
    _, w = run(zar, directory, when, tz, ["ATTACH TODR toy.bat", "DETACH TODR", "ATTACH TODR toy.bat"] + PROGRAM)
    check("new file TODR", w.get(0x4000) == 0, str(w.get(0x4000)))
    with open(bat, "rb") as f:
        data = f.read()
    check("new file size", len(data) == 12, str(len(data)))
    if len(data) == 12:
        secs, ms, mark = struct.unpack("<III", data)
        check("new file attach time", (secs, ms) == (start, 0), f"{secs} {ms} vs {start}")
        check("new file mark", mark == 3, str(mark))

    # marks: 2 and 3 keep the base, others clear it
    for mark, kept in ((0, False), (2, True), (3, True), (5, False)):
        with open(bat, "wb") as f:
            f.write(struct.pack("<III", start - 1000, 500, mark))
        _, w = run(zar, directory, when, tz, ["ATTACH TODR toy.bat"] + PROGRAM + ["DETACH TODR"])
        expected = 99950 if kept else 0
        todr = w.get(0x4000, -1)
        check(f"mark {mark} TODR", todr == expected, f"{todr} vs {expected}")
        with open(bat, "rb") as f:
            secs, ms, new_mark = struct.unpack("<III", f.read(12))
        check(f"mark {mark} written back", new_mark == 3, str(new_mark))
        if not kept:
            check(f"mark {mark} base is the attach time", (secs, ms) == (start, 0), f"{secs} {ms} vs {start}")

    # a short file is cleared; a long one keeps its tail; a directory and an
    # unreadable name are refused
    for name, content in (("short.bat", b"\x01\x02\x03\x04\x05"), ("long.bat", bytes(range(100)))):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content)
        _, w = run(zar, directory, when, tz, [f"ATTACH TODR {name}"] + PROGRAM + ["DETACH TODR"])
        check(f"{name} TODR counts from 0", w.get(0x4000) == 0, str(w.get(0x4000)))
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        check(f"{name} record", len(data) >= 12 and struct.unpack("<III", data[:12])[2] == 3, data[:12].hex())
        if name == "long.bat":
            check("long file tail kept", data[12:] == content[12:], data[12:].hex())
    os.mkdir(os.path.join(directory, "adir"))
    out, w = run(zar, directory, when, tz, ["ATTACH TODR adir"] + PROGRAM)
    check("directory refused", "File open error" in out, out)
    check("directory: VMS mode stays", w.get(0x4000) == vms_todr(when, tz), str(w.get(0x4000)))


def main():
    zar, _ = programs()
    if shutil.which("faketime") is None:
        print("faketime is not installed (tools/packages lists it)")
        return 1
    PRELOAD.append(preload(zar))
    directory = tempfile.mkdtemp(prefix="toy")
    try:
        shutil.copy(os.path.join(VAX_PROGS, "systoy.bin"), directory)
        for when, tz, shift in (("2028-02-29 10:20:30", "UTC", True), ("2028-03-01 00:00:05", "UTC", True),
                                ("2028-11-30 23:59:30", "UTC", True), ("2028-12-31 18:30:00", "UTC", False),
                                ("2028-01-31 07:00:00", "UTC", False), ("2027-06-15 08:09:10", "UTC", False),
                                ("2027-12-31 22:30:00", "XST-3", False)):
            check_vms_mode(zar, directory, when, tz, shift)
        battery_cases(zar, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
