#!/usr/bin/env python3
"""The interval timer keeps host time: progs/ttyclock.s prints "+" as it
starts the timer at 100 ticks a second, then a "." every 100 timer
interrupts, so one a second if the calibrated clock tracks the host's
clock. The clock starts from a guessed instruction rate and corrects itself
once per simulated second; single seconds swing while it settles and while
the host's own speed changes, but it makes up for the time it gained or
lost. So the rate is the slope of the dots' host times since "+" (a fit
through the start, leaving out the first dot, which is the guess): it must
be 100 ticks per second within a few percent. Every tick must have been
taken (the program's own count at the end).
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, failures, finish, home_env, programs  # noqa: E402

PROGRAM = os.path.join(VAX_PROGS, "ttyclock.bin")
DOTS = 9            # the program halts after this many
TOLERANCE = 0.05    # of the whole interval


def main():
    binary, _ = programs()

    tmp = tempfile.mkdtemp(prefix="zar-clock-")
    try:
        shutil.copy(PROGRAM, os.path.join(tmp, "ttyclock.bin"))
        with open(os.path.join(tmp, "clock.sim"), "w") as f:
            f.write("LOAD -O ttyclock.bin 200\nRUN 200\nEXAMINE -L 4000\nEXAMINE -L 4008\nEXIT\n")
        proc = subprocess.Popen([binary, "-Q", "clock.sim"], cwd=tmp, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=home_env(tmp))
        start = None
        stamps = []
        rest = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if not ready:
                continue
            data = os.read(proc.stdout.fileno(), 4096)
            if not data:
                break
            now = time.monotonic()
            for byte in data:
                if byte == ord("+") and start is None and not rest:
                    start = now
                elif byte == ord(".") and start is not None and len(stamps) < DOTS and not rest:
                    stamps.append(now)
                else:
                    rest += bytes([byte])
        try:
            proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            failures.append("the program did not end within a minute")
        text = rest.decode(errors="replace")
        if start is None or len(stamps) != DOTS:
            failures.append(f"start seen: {start is not None}, {len(stamps)} dots, not {DOTS}: {text!r}")
        else:
            times = [t - start for t in stamps]
            dots = range(2, DOTS + 1)
            per_dot = sum(k * times[k - 1] for k in dots) / sum(k * k for k in dots)
            rate = 100 / per_dot
            summary = f"{rate:.1f} ticks per second of host time; dots at " + " ".join(
                f"{t:.2f}" for t in times)
            print(summary)
            if abs(rate - 100) > 100 * TOLERANCE:
                failures.append(summary)
        m = re.search(r"4000:\s+([0-9A-F]{8})", text)
        if not m or int(m.group(1), 16) != 100 * DOTS:
            failures.append(f"tick count at the end: {text!r}")
        if "HALT instruction" not in text:
            failures.append(f"the program did not halt: {text!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
