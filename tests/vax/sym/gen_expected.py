#!/usr/bin/env python3
"""Generate the expected tables of the symbolic display and input tests.

Run once (needs /opt/vaxtc/bin); the tables it writes are committed, so the
tests do not need the cross tools:

  vax_objdump.txt   every defined VAX opcode with a spread of operand forms:
                    address, instruction bytes, and what vax-netbsdelf-objdump
                    shows for them (length, mnemonic and operands)
  vax_gas.txt       instruction lines in the simulator's input syntax with the
                    bytes vax-netbsdelf-as produces for the same lines
  pdp11_objdump.txt PDP-11 instruction words of every class with what
                    pdp11-aout-objdump shows for them

The opcodes and operand kinds come from the decode table in
VAX/vax_opcodes.cpp; the expectations come only from the GNU tools.

Usage: gen_expected.py [--tools /opt/vaxtc/bin]
"""
import argparse
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def decode_table():
    src = open(os.path.join(ROOT, "VAX", "vax_opcodes.cpp")).read()
    rows = re.findall(r"/\* ([0-9A-F]{3}) (\w*)\s*\*/ \{([^}]*)\}", src)
    table = []
    for op, name, words in rows:
        if not name:
            continue
        w = [int(x, 16) for x in words.split(",")]
        table.append((int(op, 16), name, w[1:1 + (w[0] & 7)]))
    return table


# Operand specifiers, each a list of bytes; "S" stands for immediate data of
# the operand's size. The set covers every addressing mode with PC and with
# general registers, positive and negative displacements and indexing.
FORMS = [
    ("reg", [0x52]),
    ("regdef", [0x63]),
    ("autodec", [0x74]),
    ("autoinc", [0x85]),
    ("autoincdef", [0x96]),
    ("bdisp", [0xA7, 0x10]),
    ("bdispneg", [0xA8, 0xF0]),
    ("wdisp", [0xC9, 0x34, 0x12]),
    ("ldisp", [0xEA, 0x78, 0x56, 0x34, 0x12]),
    ("bdispdef", [0xBB, 0x08]),
    ("wdispdefneg", [0xDC, 0x00, 0x80]),
    ("ldispdef", [0xFD, 0x00, 0x00, 0x01, 0x00]),
    ("literal", [0x05]),
    ("literal3f", [0x3F]),
    ("immediate", [0x8F, "S"]),
    ("absolute", [0x9F, 0x00, 0x20, 0x00, 0x00]),
    ("pcbyte", [0xAF, 0x10]),
    ("pcbytedefneg", [0xBF, 0xF0]),
    ("pcword", [0xCF, 0x00, 0x01]),
    ("pclongdef", [0xFF, 0x00, 0x10, 0x00, 0x00]),
    ("index", [0x41, 0x62]),
    ("indexdisp", [0x4B, 0xA7, 0x10]),
    ("indexabs", [0x43, 0x9F, 0x00, 0x30, 0x00, 0x00]),
    ("indexautoinc", [0x44, 0x85]),
]
READ_ONLY = {"literal", "literal3f", "immediate"}

IMMEDIATE = {
    1: [0x9A],
    2: [0x34, 0x92],
    4: [0x78, 0x56, 0x34, 0x92],
    8: [0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00],
    16: [0x88, 0x77, 0x66, 0x55, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,
         0x00, 0x00, 0x00, 0x00],
}


def forms_for(d):
    access = (d >> 8) & 3
    out = []
    for name, spec in FORMS:
        if access != 0 and d != 0x10B and name in READ_ONLY:
            continue
        if access == 2 and name == "reg":
            continue
        out.append((name, spec))
    return out


def operand_bytes(d, spec):
    size = 1 << (d & 7)
    out = []
    for b in spec:
        out.extend(IMMEDIATE[size] if b == "S" else [b])
    return out


def instructions(table):
    """(bytes) for every opcode: four instances cycling through the forms."""
    out = []
    for op, name, descs in table:
        prefix = [0xFD, op & 0xFF] if op >= 0x100 else [op]
        for k in range(4 if descs else 1):
            b = list(prefix)
            for i, d in enumerate(descs):
                t = d & 0xF
                if t == 0xE:
                    b += [[0x10, 0xF0, 0x7F, 0x80][k]]
                elif t == 0xF:
                    b += [[0x00, 0x01], [0x00, 0xFF], [0xFF, 0x7F], [0x00, 0x80]][k]
                else:
                    forms = forms_for(d)
                    _, spec = forms[(k * 7 + i * 5 + op) % len(forms)]
                    b += operand_bytes(d, spec)
            out.append(b)
    # Immediates of every size, leading-zero longwords, zero data.
    out += [
        [0x7D, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0x50],            # MOVQ #0,R0
        [0x7D, 0x8F, 0, 0, 0, 0, 1, 0, 0, 0, 0x50],            # high longword only
        [0xFD, 0x7D, 0x8F] + [0] * 16 + [0x50],                # MOVO #0,R0
        [0xFD, 0x7D, 0x8F] + [0] * 12 + [0x12, 0x34, 0, 0] + [0x50],
        [0x70, 0x8F, 0x80, 0x40, 0, 0, 0, 0, 0, 0, 0x51],      # MOVD immediate
        [0xFD, 0x70, 0x8F, 0x80, 0x40] + [0] * 14 + [0x52],    # MOVH immediate
        [0x90, 0x8F, 0xFF, 0x53],                              # MOVB #FF,R3
        [0xB0, 0x8F, 0xFF, 0xFF, 0x53],                        # MOVW #FFFF,R3
        [0xD0, 0xEF, 0xF0, 0xFF, 0xFF, 0xFF, 0x50],            # negative longword PC-relative
        [0xD0, 0xCF, 0x00, 0x80, 0x50],                        # negative word PC-relative
        [0xD0, 0xE1, 0x00, 0x00, 0x00, 0x80, 0x50],            # displacement -80000000
        [0xD0, 0x5C, 0x5D],                                    # AP, FP
        [0xD0, 0x6E, 0x7E],                                    # (SP), -(SP)
        [0xD0, 0x4C, 0xBD, 0x04, 0x5E],                        # @4(FP)[AP],SP
        [0xD0, 0x8E, 0x9E],                                    # (SP)+,@(SP)+
        [0x9E, 0xEF, 0x00, 0x01, 0x00, 0x00, 0x50],            # MOVAB long PC-relative
    ]
    return out


def objdump_one(tool, args, data, addr):
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(bytes(data) + bytes(8))
        path = f.name
    try:
        out = subprocess.run([tool] + args + ["--adjust-vma=0x%x" % addr, "--insn-width=40", path],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t((?:[0-9a-f]{2,4} )+)\s*\t(.*)$", line)
        if m and int(m.group(1), 16) == addr:
            return m.group(2).split(), m.group(3).strip()
    raise RuntimeError("no disassembly for %s at %x" % (data, addr))


def gen_vax_objdump(tools):
    tool = os.path.join(tools, "vax-netbsdelf-objdump")
    lines = ["# address\tbytes\tvax-netbsdelf-objdump text (generated by gen_expected.py)"]
    for n, data in enumerate(instructions(decode_table())):
        addr = 0x1000 + 0x40 * n
        shown, text = objdump_one(tool, ["-b", "binary", "-m", "vax", "-D", "-z"], data, addr)
        # The tool shows the bytes it used: the instruction's length.
        lines.append("%X\t%s\t%s" % (addr, " ".join("%02X" % b for b in data[:len(shown)]), text))
    open(os.path.join(HERE, "vax_objdump.txt"), "w").write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# Input: the simulator's syntax, and the same line for the GNU assembler.

VAX_INPUT = [
    "HALT", "NOP", "RSB", "REI",
    "MOVL R1,R2", "MOVL AP,FP", "MOVL SP,PC", "MOVL R12,R13",
    "MOVL (R1),R2", "MOVL @R1,R2", "MOVL (R3)+,-(SP)", "MOVL @(R4)+,R5",
    "MOVL #5,R1", "MOVL #3F,R1", "MOVL #40,R1", "MOVL #+7,R1", "MOVL #12345678,R0",
    "MOVL #-1,R2", "MOVL #-80000000,R2", "MOVB #FF,R3", "MOVW #1234,R3", "MOVB #40,R3",
    "MOVQ #0,R0", "MOVQ #123456789ABCDEF0,R4", "MOVO #1234567890ABCDEF1122334455667788,R0",
    "MOVQ #-2,R6",
    "ADDF2 #1,R0", "MOVD #2,R4", "ADDH3 #1,R0,-(SP)", "ADDG2 #8,R2",
    "MOVL @#1234,R0", "MOVL @#FFFFFFFF,R0", "JMP @#20000000",
    "MOVL 4(R2),R0", "MOVL 7F(R2),R0", "MOVL 100(R2),R0", "MOVL FFFF(R2),R0",
    "MOVL 10000(R2),R0", "MOVL 80000000(R2),R0", "MOVL -4(FP),R0", "MOVL -80(FP),R0",
    "MOVL -81(FP),R0", "MOVL -8000(FP),R0", "MOVL -8001(FP),R0", "MOVL +7F(AP),R0",
    "MOVL +80(AP),R0", "MOVL +8000(AP),R0",
    # The unsigned displacement rule: up to FF a byte, up to FFFF a word.
    "MOVL 80(R2),R0", "MOVL FF(R2),R0", "MOVL 8000(R2),R0",
    "MOVL @4(R2),R0", "MOVL @-4(R2),R0", "MOVL @1000(R2),R0", "MOVL @12345(R2),R0",
    "MOVL 1040,R0", "MOVL 1200,R0", "MOVL 20000,R0", "MOVL @1040,R0", "MOVL @F00,R0",
    "MOVL R1,1080", "PUSHAL 1010",
    "MOVL (R1)[R2],R0", "MOVL 4(R1)[R3],@-8(FP)", "MOVL @#1234[R4],R0", "MOVL (R5)+[R6],R0",
    "MOVL -(SP)[R7],R0", "MOVL @(R5)+[R6],R0", "MOVL 1040[R1],R0", "MOVL @R1[R2],R0",
    "MOVAB 40(R2)[R3],R4", "CLRQ -(SP)",
    "BRB 1000", "BRB 1081", "BRB F82", "BRW 8002", "BRW 800", "BSBW 1003",
    "BNEQ 1010", "BEQL FF0", "BGEQU 1002", "BLSSU 1002",
    "ACBL #10,#1,R2,1000", "AOBLSS #8,R1,1000", "SOBGTR R3,1000", "BBS #3,(R2),1000",
    "BLBC R0,1020", "CASEL R0,#0,#2",
    "CALLS #2,@#20004000", "CALLG (AP),8(R6)", "RET", "CHMK #4",
    "MOVC3 #10,(R1),(R2)", "MOVC5 R0,(R1),#20,R2,(R3)", "EDITPC R0,(R1),(R2),(R3)",
    "EXTZV #4,#8,R0,R1", "INSV R0,#4,#8,(R1)", "EMODH #1,#2,#3,R4,R6",
    "CVTHG R0,R4", "CVTHD R0,R4", "MTPR #1F,#12", "MFPR #12,R0", "INDEX R0,#0,#10,#4,R1,R2",
    "XFC",
    # Input synonyms
    "CLRF R0", "CLRD R0", "CLRG R0", "CLRH R0", "MOVAF (R1),R0", "MOVAD (R1),R0",
    "MOVAH (R1),R0", "PUSHAF (R1)", "PUSHAD (R1)", "PUSHAH (R1)", "BNEQU 1010", "BEQLU 1010", "BCC 1010", "BCS 1010",
    # Case and blanks
    "movl r1, r2", "  addl3  #1 ,  r2 , r3  ",
]
VAX_INPUT_ADDR = 0x1000

REGS = ["R%d" % i for i in range(12)] + ["AP", "FP", "SP", "PC"]


def gas_operand(text, addr):
    """One operand of the simulator's syntax in the GNU assembler's syntax."""
    t = text.strip().upper()
    index = ""
    m = re.match(r"(.*)\[(\w+)\]$", t)
    if m:
        t, index = m.group(1), "[%s]" % gas_reg(m.group(2))
    deferred = t.startswith("@")
    if deferred:
        t = t[1:]
    star = "*" if deferred else ""
    if t.startswith("#"):
        v = t[1:]
        sign = ""
        if v[:1] in "+-":
            sign, v = ("-" if v[0] == "-" else ""), v[1:]
        if deferred:
            return "*$0x%s%s" % (v, index)
        return "$%s0x%s%s" % (sign, v, index)
    if t in REGS or re.fullmatch(r"R\d+", t):
        return ("(%s)" % gas_reg(t) if deferred else gas_reg(t)) + index
    m = re.fullmatch(r"-\((\w+)\)", t)
    if m:
        return "-(%s)%s" % (gas_reg(m.group(1)), index)
    m = re.fullmatch(r"\((\w+)\)(\+?)", t)
    if m:
        return "%s(%s)%s%s" % (star, gas_reg(m.group(1)), m.group(2), index)
    m = re.fullmatch(r"([+-]?)([0-9A-F]+)\((\w+)\)", t)
    if m:
        return "%s%s0x%s(%s)%s" % (star, "-" if m.group(1) == "-" else "", m.group(2),
                                   gas_reg(m.group(3)), index)
    m = re.fullmatch(r"[0-9A-F]+", t)
    if m:  # PC-relative: as a distance from the instruction
        dist = int(t, 16) - addr
        return "%s. %s 0x%x%s" % (star, "+" if dist >= 0 else "-", abs(dist), index)
    raise ValueError(text)


def gas_reg(r):
    r = r.upper()
    if r in ("AP", "FP", "SP", "PC"):
        return "%" + r.lower()
    return "%r" + str(int(r[1:]))


def gas_line(line, addr):
    words = line.strip().split(None, 1)
    name = words[0].lower()
    gas_names = {"bgequ": "bcc", "blssu": "bcs"}
    name = gas_names.get(name, name)
    if len(words) == 1:
        return name
    ops = [gas_operand(o, addr) for o in words[1].split(",")]
    return name + " " + ",".join(ops)


def gen_vax_gas(tools):
    as_tool = os.path.join(tools, "vax-netbsdelf-as")
    objcopy = os.path.join(tools, "vax-netbsdelf-objcopy")
    lines = ["# address\tinput line\tbytes from vax-netbsdelf-as (generated by gen_expected.py)"]
    with tempfile.TemporaryDirectory() as d:
        for text in VAX_INPUT:
            src = os.path.join(d, "a.s")
            obj = os.path.join(d, "a.o")
            binf = os.path.join(d, "a.bin")
            open(src, "w").write(gas_line(text, VAX_INPUT_ADDR) + "\n")
            subprocess.run([as_tool, "-o", obj, src], check=True)
            subprocess.run([objcopy, "-O", "binary", "-j", ".text", obj, binf], check=True)
            data = open(binf, "rb").read()
            lines.append("%X\t%s\t%s" % (VAX_INPUT_ADDR, text, " ".join("%02X" % b for b in data)))
    open(os.path.join(HERE, "vax_gas.txt"), "w").write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# PDP-11

def pdp11_words():
    """Instruction words (with operand words) of every class and mode."""
    ops = [0o00, 0o13, 0o24, 0o35, 0o41, 0o52, 0o63, 0o74, 0o27, 0o37, 0o67, 0o77, 0o06, 0o16]
    out = []
    for w in list(range(0o0, 0o10)) + [0o240, 0o241, 0o242, 0o244, 0o250, 0o257, 0o260,
                                        0o261, 0o277, 0o243, 0o256, 0o276, 0o263]:
        out.append([w])
    for base in (0o000200, 0o075000, 0o075010, 0o075020, 0o075030, 0o076020, 0o076060):
        out.append([base | 3])
    single = [0o0001, 0o0003, 0o0050, 0o0051, 0o0052, 0o0053, 0o0054, 0o0055, 0o0056,
              0o0057, 0o0060, 0o0061, 0o0062, 0o0063, 0o0065, 0o0066, 0o0067, 0o0070,
              0o0072, 0o0073, 0o1050, 0o1051, 0o1052, 0o1053, 0o1054, 0o1055, 0o1056,
              0o1057, 0o1060, 0o1061, 0o1062, 0o1063, 0o1064, 0o1065, 0o1066, 0o1067]
    for k, s in enumerate(single):
        d = ops[k % len(ops)]
        out.append([s << 6 | d, 0o1234])
    out.append([0o000234])                                 # SPL 4
    for k, base in enumerate((0o004000, 0o074000)):
        out.append([base | (k + 2) << 6 | ops[(k * 3) % len(ops)], 0o100])
    for k, base in enumerate((0o000400, 0o001000, 0o001400, 0o002000, 0o002400, 0o003000,
                              0o003400, 0o100000, 0o100400, 0o101000, 0o101400, 0o102000,
                              0o102400, 0o103000, 0o103400)):
        out.append([base | [0o012, 0o376, 0o200, 0o177][k % 4]])
    out.append([0o006405])                                 # MARK 5
    out.append([0o077207])                                 # SOB R2
    out.append([0o104012])                                 # EMT 12
    out.append([0o104777])                                 # TRAP 377
    double = [0o01, 0o02, 0o03, 0o04, 0o05, 0o06, 0o11, 0o12, 0o13, 0o14, 0o15, 0o16]
    for k, op in enumerate(double):
        s = ops[k % len(ops)]
        d = ops[(k * 5 + 3) % len(ops)]
        out.append([op << 12 | s << 6 | d, 0o2222, 0o3333])
    for k, base in enumerate((0o070000, 0o071000, 0o072000, 0o073000)):
        out.append([base | (k * 2) << 6 | ops[(k * 4 + 1) % len(ops)], 0o17])
    return out


def gen_pdp11_objdump(tools):
    tool = os.path.join(tools, "pdp11-aout-objdump")
    lines = ["# address\tbytes\tpdp11-aout-objdump text (generated by gen_expected.py)"]
    for n, words in enumerate(pdp11_words()):
        addr = 0x2000 + 0x10 * n
        data = []
        for w in words:
            data += [w & 0xFF, w >> 8]
        shown, text = objdump_one(tool, ["-b", "binary", "-m", "pdp11", "-D", "-z"], data, addr)
        used = 2 * len(shown)
        lines.append("%X\t%s\t%s" % (addr, " ".join("%02X" % b for b in data[:used]), text))
    open(os.path.join(HERE, "pdp11_objdump.txt"), "w").write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", default="/opt/vaxtc/bin")
    opts = ap.parse_args()
    gen_vax_objdump(opts.tools)
    gen_vax_gas(opts.tools)
    gen_pdp11_objdump(opts.tools)


if __name__ == "__main__":
    main()
