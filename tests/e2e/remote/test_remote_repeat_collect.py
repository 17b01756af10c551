#!/usr/bin/env python3
"""REPEAT and COLLECT on a telnet session while a guest loop runs: a
command repeated at its interval until REPEAT STOP, EXECUTE running a list,
bit sums of sampled registers (the loop's PC bits are fixed, R1's low bit
half set), SHOW REMOTE reporting dithered sampling, and the limits on
sample counts."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs  # noqa: E402
from remlib import command, session, settle, start_sim  # noqa: E402


def main():
    zar820, _ = programs()
    sim, port = start_sim(zar820, ["set remote telnet=%P"])
    a = session(port)
    try:
        # REPEAT: SHOW TIME again and again, at a later simulated time each time.
        a.output = b""
        a.line("repeat every 100000 usecs show time")
        check("repeated", a.wait_for(lambda out: out.count(b"Time:") >= 4, 20), a.text)
        times = [int(x) for x in re.findall(r"Time:\s+(\d+)", a.text)]
        check("simulated time advances between repeats", times == sorted(times) and len(set(times)) == len(times),
              str(times))
        check("repeat echoes its command", "sim> show time" in a.text, a.text)
        command(a, "repeat stop", "sim> repeat stop")
        settle(a, 1.0)
        a.output = b""
        text = settle(a, 1.5)
        check("repeat stopped", "Time:" not in text, text)
        for bad, why in [("repeat", "Too few arguments"), ("repeat every 0 usecs show time", "Invalid argument"),
                         ("repeat every 10 usecs", "Too few arguments"), ("repeat often", "Invalid argument")]:
            check(f"refused: {bad}", command(a, bad, why), a.text)

        # EXECUTE runs its commands one after another.
        a.output = b""
        a.line("execute echo one;echo two")
        check("execute", a.read_until("two", 10) and a.text.index("one") < a.text.rindex("two"), a.text)

        # COLLECT with dither: PC bits of the two-instruction loop at 200.
        check("collect", command(a, "collect 20 samples every 1000 cycles dither 10 percent pc,r1", "sim> collect"),
              a.text)
        settle(a, 1.0)
        a.output = b""
        a.line("sampleout")
        check("sampleout", a.read_until("}CPU R1 20:", 10), a.text)
        settle(a, 0.3)
        pc = re.search(r"\}CPU PC 20:([\d,]+)", a.text)
        r1 = re.search(r"\}CPU R1 20:([\d,]+)", a.text)
        if check("sample lines", pc and r1, a.text):
            pc_sums = [int(x) for x in pc.group(1).split(",")]
            r1_sums = [int(x) for x in r1.group(1).split(",")]
            check("32 bit sums each", len(pc_sums) == 32 and len(r1_sums) == 32, a.text)
            check("PC bit 9 always set, bits 2-8 never", pc_sums[9] == 20 and pc_sums[2:9] == [0] * 7, pc.group(1))
            check("R1 bit 0 varies with the dither", 0 < r1_sums[0] < 20, r1.group(1))
        a.output = b""
        a.line("show remote")
        check("show remote dither", a.read_until("Register Bit Sampling is occurring every 1000 cycles "
                                                 "(dithered 10 percent)", 10), a.text)
        check("show remote registers", a.read_until(" Registers being sampled are: CPU PC, R1", 5), a.text)
        for bad, why in [("collect 2000000 samples every 10 cycles r1", "Sample count too large: 2000000"),
                         ("collect 1000000 samples every 10 cycles r0,r1,r2,r3,r4,r5,r6,r7,r8",
                          "Sample count too large: 1000000"),
                         ("collect 10 samples every 10 cycles nosuch", "Nonexistent Register: NOSUCH"),
                         ("collect 10 samples every 10 cycles dither 30 percent r1", "Expected value found: 30"),
                         ("collect 10 tries", "Expected SAMPLES found: TRIES"),
                         ("collect many", "Expected value or STOP found: MANY")]:
            check(f"collect error: {bad}", command(a, bad, why), a.text)
        a.output = b""
        a.line("sampleout")
        check("a failed collect leaves none", a.read_until("Samples are not being collected", 10), a.text)
        command(a, "collect 5 samples every 500 cycles r1", "sim> collect")
        command(a, "collect stop", "sim> collect stop")
        a.output = b""
        a.line("sampleout")
        check("collect stop", a.read_until("Samples are not being collected", 10), a.text)
    finally:
        a.close()
        sim.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
