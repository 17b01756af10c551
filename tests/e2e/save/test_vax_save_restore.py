#!/usr/bin/env python3
"""SAVE in the middle of a VAX program and RESTORE in a fresh simulator:
CONTINUE ends with the same processor state (every register EXAMINE STATE
shows) and the same memory as a run that was never interrupted. The program
is the integer workout of the processor tests (results from 0x4000 on)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.path.join(HERE, "..", "..", "vax", "progs", "intmix.bin")
LOAD = ["load -o intmix.bin 200", "deposit pc 200"]
REPORT = ["examine state", "examine -l 200-5ff", "examine -l 4000-40ff"]
STEPS_BEFORE_SAVE = 700  # the whole program takes about 1000 instructions


def run(zar820, directory, name, lines):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("\n".join(lines + ["echo ==report==", *REPORT, "exit"]) + "\n")
    proc = subprocess.run([zar820, "-Q", path], cwd=directory, capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL, env=dict(os.environ, HOME=directory))
    out = proc.stdout.decode()
    if "==report==" not in out:
        raise RuntimeError(f"{name}: no report\n{out}\n{proc.stderr.decode()}")
    before, report = out.split("==report==", 1)
    return before, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    opts = ap.parse_args()
    zar820 = os.path.abspath(opts.zar820)
    failures = []
    with tempfile.TemporaryDirectory(prefix="zar-vaxsave-") as tmp:
        shutil.copy(IMAGE, tmp)
        whole_stop, whole = run(zar820, tmp, "whole.sim", LOAD + ["go"])
        first_stop, _ = run(zar820, tmp, "first.sim",
                            LOAD + [f"step {STEPS_BEFORE_SAVE}", "save half.sav"])
        if "Step expired" not in first_stop:
            failures.append("the program did not stop half way:\n" + first_stop)
        second_stop, second = run(zar820, tmp, "second.sim", ["restore half.sav", "continue"])
        if second_stop.strip() != whole_stop.strip():
            failures.append(f"stop differs: {whole_stop.strip()!r} / {second_stop.strip()!r}")
        if second != whole:
            failures.append("restored run differs:\n--- whole\n" + whole + "\n--- restored\n" +
                            second)
        if "000529AE" not in whole:  # 0x4000: sum of the squares 1..100
            failures.append("the program's result is missing:\n" + whole)
    if failures:
        print("\n".join(failures))
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
