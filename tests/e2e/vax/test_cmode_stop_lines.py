#!/usr/bin/env python3
"""A breakpoint in PDP-11 compatibility mode stops with the PDP-11
instruction in the stop line, and that instruction is the one the PDP-11
assembler's own disassembler sees: every instruction of
progs/cmode/cases.bin (loaded at 0xA000, entered with PSL 83C00000) is
stopped at once, and its stop line is compared with cases.dis, the
objdump -d listing of the same image. objdump writes numbers in octal,
deferred operands with "*", immediates with "$" and TRAP as "sys"; the
simulator writes hexadecimal, "@" and "#".
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, check, finish, programs, run_file  # noqa: E402

CASES = os.path.join(VAX_PROGS, "cmode")


def number(text):
    """objdump's number: 0x hexadecimal, otherwise octal, maybe signed."""
    value = int(text, 16) if text.lower().startswith(("0x", "-0x")) else int(text, 8)
    return value & 0xFFFF


def operand(text):
    """An objdump operand in the simulator's notation."""
    text = text.strip().replace("*", "@")
    m = re.fullmatch(r"(@?)\$0x([0-9a-f]+)", text)  # PC-relative: the address
    if m:
        return f"{m.group(1)}{int(m.group(2), 16):X}"
    m = re.fullmatch(r"-?[0-7]+", text)  # TRAP, EMT, MARK, SPL numbers
    if m:
        return f"{number(text):X}"
    m = re.fullmatch(r"(@?)\$(-?\w+)", text)
    if m:
        return f"{m.group(1)}#{number(m.group(2)):X}"
    m = re.fullmatch(r"(@?)(-?\w+)\((\w+)\)", text)
    if m:
        return f"{m.group(1)}{number(m.group(2)):X}({m.group(3).upper()})"
    if re.fullmatch(r"0x[0-9a-f]+", text):
        return f"{int(text, 16):X}"
    return text.upper()


def expected_listing():
    """(address, instruction) for each instruction of the code, from
    cases.dis; the data words after the code are left out."""
    syms = {}
    with open(os.path.join(CASES, "cases.sym")) as f:
        for line in f:
            addr, _, name = line.split()
            syms[name] = int(addr, 16)
    end = syms["tab"]
    rows = []
    with open(os.path.join(CASES, "cases.dis")) as f:
        for line in f:
            m = re.match(r"\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)(?:\t(.*))?$", line.rstrip("\n"))
            if not m or int(m.group(1), 16) >= end:
                continue
            word = int(m.group(2).split()[0], 16)
            name = {"sys": "TRAP"}.get(m.group(3), m.group(3).upper())
            ops = m.group(4)
            if ops:
                name += " " + ",".join(operand(o) for o in ops.split(","))
            # Words this machine does not execute or name (objdump's .word,
            # and the floating-point codes, fault 0 here) show as numbers.
            if name.startswith(".WORD") or (word & 0xF000) == 0xF000:
                name = None
            rows.append((int(m.group(1), 16), name, word))
    return rows


def main():
    binary, _ = programs()
    rows = expected_listing()
    check("listing read", len(rows) > 100, f"{len(rows)} instructions")
    tmp = tempfile.mkdtemp(prefix="zar-cmode-")
    lines = [f"load -o {os.path.join(CASES, 'cases.bin')} a000"]
    for addr, _, _ in rows:
        lines += ["deposit psl 83C00000", f"deposit pc {addr:X}", f"break {addr:X}", "go",
                  f"nobreak {addr:X}"]
    lines.append("exit")
    script = os.path.join(tmp, "stops.sim")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = run_file(binary, tmp, script).stdout.decode()
    stops = re.findall(r"^Breakpoint, PC: ([0-9A-F]{8}) \((.*)\)$", out, re.M)
    check("one stop per instruction", len(stops) == len(rows), f"{len(stops)} of {len(rows)}:\n{out[-2000:]}")
    for (addr, want, word), (pc, got) in zip(rows, stops):
        if want is None:
            ok = re.fullmatch(r"[0-9A-F]+", got) is not None and got.endswith(f"{word:04X}")
            want = f"the number {word:04X}"
        else:
            ok = got == want
        check(f"{addr:04X}", int(pc, 16) == addr and ok, f"stop line {pc} ({got}), objdump {want}")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
