#!/usr/bin/env python3
"""The two tape controllers driven by one VAX program (vax/progs/tapes.s)
onto AWS tapes: TQ (port initialisation, ONLINE, WRITE of 80, 512 and
65,535 bytes, WRITE TAPE MARK, WRITE, two WRITE TAPE MARKs, rewind, READ
forward and reverse of every object) and TS (WRITE CHARACTERISTICS, two
WRITEs, two FMTs, rewind, READ forward and reverse). Run under SET
NOASYNCH and SET ASYNCH: the program's result table and the tape files
must be the same. The files are then read by a reader of the AWS framing
written here, by Hercules' tapemap and hetmap -t, and by zar820's own
ATTACH -V: all agree on files, records and sizes, and every record holds
the program's pattern.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib  # noqa: E402

check = e2elib.check
ZAR820, _ = e2elib.programs()
WORK = tempfile.mkdtemp(prefix="zar-tape-e2e-")
PROG = os.path.join(e2elib.VAX_PROGS, "tapes.bin")

# What the program writes: (length, seed); None is a tape mark.
TQ_TAPE = [(80, 0x10), (512, 0x20), (65535, 0x30), None, (100, 0x40), None, None]
TS_TAPE = [(80, 0x50), (512, 0x60), None, None]


def run(directory, name, lines):
    """Runs the command file name (lines, then EXIT) in directory; what
    the program printed, its exit status checked."""
    with open(os.path.join(directory, name), "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    proc = e2elib.run_file(ZAR820, directory, os.path.join(directory, name), timeout=120)
    check(f"{name}: exit status 0", proc.returncode == 0, proc.stderr.decode(errors="replace"))
    return proc.stdout.decode(errors="replace")


def pattern(length, seed):
    return bytes((7 * i + seed) & 0xFF for i in range(length))


def expected_tq():
    """Statuses of the END messages: success 0, tape mark 0x000E, beginning
    of tape 0x000D; each READ also its byte count and the data check."""
    table = [0, 0] + [0] * len(TQ_TAPE) + [0]
    forward = TQ_TAPE[:6]  # up to the second tape mark
    for obj in forward:
        table += [0, obj[0], 1] if obj else [0x000E, 0, 0]
    for obj in reversed(forward):
        table += [0, obj[0], 1] if obj else [0x000E, 0, 0]
    return table + [0x000D, 0, 0]


def expected_ts():
    """TSSR after each command (0x0080 subsystem ready; 0x8084 class 2, a
    tape mark; 0x8086 class 3, READ reverse at the beginning of tape);
    each READ also its residual count and the data check."""
    table = [0x0080] * (1 + len(TS_TAPE) + 1)
    forward = TS_TAPE[:3]
    for obj in forward:
        table += [0x0080, 0, 1] if obj else [0x8084, 512, 0]
    for obj in reversed(forward):
        table += [0x0080, 0, 1] if obj else [0x8084, 512, 0]
    return table + [0x8086, 0, 0]


def aws_objects(path):
    """The AWS framing read here: 6-byte headers (current length, previous
    length, flags 0xA0 a record, 0x40 a tape mark), each previous length
    checked. Returns [(bytes) or None for a tape mark]."""
    data = open(path, "rb").read()
    objects, at, prev = [], 0, 0
    while at < len(data):
        cur, back, flags = struct.unpack_from("<HHH", data, at)
        assert back == prev, f"{path}: previous length {back} at {at}, expected {prev}"
        at += 6
        if flags == 0x40:
            assert cur == 0, f"{path}: tape mark of length {cur} at {at - 6}"
            objects.append(None)
        else:
            assert flags == 0xA0, f"{path}: flags {flags:#x} at {at - 6}"
            objects.append(data[at:at + cur])
            at += cur
        prev = cur
    return objects


def files_of(objects):
    """(blocks, min, max) per file, as hetmap -t counts them: a tape mark
    ends each file."""
    files, current = [], []
    for obj in objects:
        if obj is None:
            files.append(current)
            current = []
        else:
            current.append(len(obj))
    return [(len(f), min(f, default=0), max(f, default=0)) for f in files]


def words(out, start, count):
    found = {}
    for line in out.splitlines():
        head, _, value = line.partition(":\t")
        if value:
            found[head] = value
    return [int(found.get(f"{start + 2 * i:04X}", "-1"), 16) for i in range(count)]


def run_program(mode):
    d = os.path.join(WORK, mode)
    os.mkdir(d)
    n_tq, n_ts = len(expected_tq()), len(expected_ts())
    lines = [f"set {mode}", "attach -f tq0 aws tq.aws", "attach -f ts0 aws ts.aws", f"load -o {PROG} 200",
             "run 200", "examine r0", f"examine -w 1000/{2 * n_tq:x}", f"examine -w 1200/{2 * n_ts:x}",
             "detach tq0", "detach ts0"]
    out = run(d, "tapes.sim", lines)
    check(f"{mode}: the program ends", "HALT instruction" in out and "R0:\t00000001" in out, out)
    tq, ts = words(out, 0x1000, n_tq), words(out, 0x1200, n_ts)
    check(f"{mode}: TQ results", tq == expected_tq(), f"{[hex(v) for v in tq]}")
    check(f"{mode}: TS results", ts == expected_ts(), f"{[hex(v) for v in ts]}")
    return d, tq + ts


def oracles(path, written):
    name = os.path.basename(path)
    objects = aws_objects(path)
    # The library leaves a tape-mark header after the last object it wrote.
    check(f"{name}: objects as written, then the trailing tape mark", [
        None if o is None else len(o) for o in objects] == [None if w is None else w[0] for w in written] + [None],
        str([None if o is None else len(o) for o in objects]))
    for obj, w in zip(objects, written):
        if w is not None:
            check(f"{name}: record of {w[0]} bytes holds the pattern", obj == pattern(*w))
    records = [o for o in objects if o is not None]
    marks = objects.count(None)

    for tool in (["hetmap", "-t"], ["tapemap"]):
        r = subprocess.run(tool + [path], capture_output=True, text=True, timeout=30)
        found = [tuple(map(int, m)) for m in
                 re.findall(r"File \d+: Blocks=(\d+), block size min=(\d+), max=(\d+)", r.stdout)]
        check(f"{name}: {' '.join(tool)}: files and block sizes", found == files_of(objects), r.stdout + r.stderr)
        check(f"{name}: {' '.join(tool)} reaches the end", "End of tape." in r.stdout, r.stdout)

    sizes = sorted(len(o) for o in records)
    out = run(os.path.dirname(path), "scan.sim", [f"attach -v -f tq0 aws {name}", "detach tq0"])
    check(f"{name}: ATTACH -V summary",
          f"contains {sum(sizes)} bytes of tape data ({len(records)} records, {marks} tapemarks)" in out, out)
    for size in set(sizes):
        check(f"{name}: ATTACH -V lists {size}-byte records",
              re.search(rf"\n\s+{sizes.count(size)} {size} byte records\n", out) is not None, out)


results = {}
dirs = {}
for mode in ("noasynch", "asynch"):
    dirs[mode], results[mode] = run_program(mode)
check("both modes: the same results", results["noasynch"] == results["asynch"])
for tape in ("tq.aws", "ts.aws"):
    a, b = (open(os.path.join(dirs[m], tape), "rb").read() for m in ("noasynch", "asynch"))
    check(f"both modes: the same {tape}", a == b, f"{len(a)} vs {len(b)} bytes")
oracles(os.path.join(dirs["noasynch"], "tq.aws"), TQ_TAPE)
oracles(os.path.join(dirs["noasynch"], "ts.aws"), TS_TAPE)

shutil.rmtree(WORK, ignore_errors=True)
sys.exit(e2elib.finish())
