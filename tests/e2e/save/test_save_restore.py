#!/usr/bin/env python3
"""SAVE in the middle of a run and RESTORE in a fresh simulator: CONTINUE
then ends with the same registers and memory as a run that was never
interrupted. The program of the test machine counts in R0 and R1 and writes
nothing else; its code is DEPOSITed by the command files."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import programs, run_with_report  # noqa: E402

PROGRAM_LENGTH = 3000  # INCR0 and INCR1 alternating, then HALT


def program_lines():
    lines = []
    for addr in range(PROGRAM_LENGTH):
        lines.append(f"deposit {addr:x} {3 if addr % 2 == 0 else 4}")
    lines.append(f"deposit {PROGRAM_LENGTH:x} 0")
    lines.append("deposit pc 0")
    return lines


# What is compared between the runs: registers and all of the program memory.
REPORT = ["examine pc", "examine r0", "examine r1", f"examine 0-{PROGRAM_LENGTH:x}"]


def run(testm, directory, name, lines):
    return run_with_report(testm, directory, name, lines, REPORT)


def main():
    _, testm = programs()
    failures = []
    with tempfile.TemporaryDirectory(prefix="zar-save-") as tmp:
        _, whole = run(testm, tmp, "whole.sim", program_lines() + ["run"])
        first, _ = run(testm, tmp, "first.sim",
                       program_lines() + ["step 1001", "save half.sav"])
        if not os.path.exists(os.path.join(tmp, "half.sav")):
            failures.append("SAVE wrote no file:\n" + first)
        second_stop, second = run(testm, tmp, "second.sim", ["restore half.sav", "continue"])
        if second != whole:
            failures.append("restored run differs:\n--- whole\n" + whole + "\n--- restored\n" +
                            second_stop + second)
        # The interrupted state itself: a fresh RESTORE shows the registers as
        # they were at SAVE, not the program's end.
        _, at_save = run(testm, tmp, "third.sim", ["restore half.sav"])
        if at_save == whole:
            failures.append("the save file holds the final state, not the state at SAVE")
    if failures:
        print("\n".join(failures))
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
