#!/usr/bin/env python3
"""SAVE in the middle of a VAX program and RESTORE in a fresh simulator:
CONTINUE ends with the same processor state (every register EXAMINE STATE
shows) and the same memory as a run that was never interrupted. The program
is the integer workout of the processor tests (results from 0x4000 on)."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, programs, run_with_report  # noqa: E402

IMAGE = os.path.join(VAX_PROGS, "intmix.bin")
LOAD = ["load -o intmix.bin 200", "deposit pc 200"]
REPORT = ["examine state", "examine -l 200-5ff", "examine -l 4000-40ff"]
STEPS_BEFORE_SAVE = 700  # the whole program takes about 1000 instructions


def run(zar820, directory, name, lines):
    return run_with_report(zar820, directory, name, lines, REPORT)


def main():
    zar820, _ = programs()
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
