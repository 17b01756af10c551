// Character-string instructions kept in the processor: MOVC3 MOVC5 CMPC3
// CMPC5 LOCC SKPC SCANC SPANC (MOVTC, MOVTUC and MATCHC are with the
// decimal group).
//
// These run in the registers: on first entry each one loads R0-R5 from its
// operands, keeps its instruction length in R0<31:24> (with the fill,
// character or mask byte in R0<23:16>) and sets PSL<FPD>; every
// element moved, compared or scanned then updates the registers, so a
// fault at any point leaves a state the instruction resumes from without
// decoding its operands again (the loop does not undo register changes
// under PSL<FPD>). Completion clears PSL<FPD> and R0<31:16>.
//
// MOVC3 and MOVC5 keep their phase in R5<1:0> (0 forward copy, 1 backward
// copy, 3 fill or nothing left to copy) and their condition codes in
// R5<5:2>; R0<15:0> is the length being copied and R4 the destination
// length minus the source length. Time: each element is counted in
// cpu_string_work, which the next instruction fetch charges against the
// event clock.
#include "vax_cpu_ext.h"

namespace {

inline uint32_t ua(int32_t v) { return static_cast<uint32_t>(v); }
// Element reads and writes for the current mode, through the host pages.
inline int32_t rb(int32_t va) { return read_current<1, false>(ua(va)); }
inline void wb(int32_t va, int32_t v) { write_current<1>(ua(va), v); }
inline int32_t rl(int32_t va) { return read_current<4, false>(ua(va)); }
inline void wl(int32_t va, int32_t v) { write_current<4>(ua(va), v); }

// First entry: the instruction length goes to R0<31:24> with the byte
// parameter in R0<23:16> and the count in R0<15:0>.
inline void string_start(int32_t param, int32_t count) {
    R[0] = fpd_distance() | ((param & 0xFF) << 16) | (count & 0xFFFF);
    PSL |= PSL_FPD;
}
// Resumption: PC past the instruction again; the byte parameter.
inline int32_t string_resume() {
    fpd_resume(R[0]);
    return (R[0] >> 16) & 0xFF;
}
inline void string_done() {
    PSL &= ~PSL_FPD;
    R[0] &= 0xFFFF;
}
inline int32_t count0() { return R[0] & 0xFFFF; }


// MOVC3 length, source, destination; MOVC5 source length, source, fill,
// destination length, destination.
int32_t op_movc(bool movc5) {
    int32_t fill;
    if (PSL & PSL_FPD) {
        fill = string_resume();
        if ((R[5] & 3) == 2) cpu_reserved_operand();
        R[2] &= 0xFFFF;
        if (R[4] > 0) R[4] &= 0xFFFF;
    } else {
        int32_t src = cpu_operands[1];
        int32_t dst, cc;
        if (movc5) {
            int32_t srclen = cpu_operands[0], dstlen = cpu_operands[3];
            fill = cpu_operands[2] & 0xFF;
            dst = cpu_operands[4];
            R[2] = srclen < dstlen ? srclen : dstlen;
            R[4] = dstlen - srclen;
            cc = cc_compare<2>(srclen, dstlen);
        } else {
            fill = 0;
            dst = cpu_operands[2];
            R[2] = cpu_operands[0];
            R[4] = 0;
            cc = CC_Z;
        }
        R[1] = src;
        R[3] = dst;
        int32_t phase = R[2] == 0 ? 3 : ua(src) < ua(dst) ? 1 : 0;
        if (phase == 1) {
            R[1] += R[2];
            R[3] += R[2];
        }
        R[5] = phase | (cc << 2);
        string_start(fill, R[2]);
    }
    int32_t phase = R[5] & 3;
    if (phase == 0) {
        for (; R[2] > 0 && (R[3] & 3); R[1]++, R[3]++, R[2]--, cpu_string_work++)
            wb(R[3], rb(R[1]));
        for (; R[2] >= 4; R[1] += 4, R[3] += 4, R[2] -= 4, cpu_string_work++)
            wl(R[3], rl(R[1]));
        for (; R[2] > 0; R[1]++, R[3]++, R[2]--, cpu_string_work++)
            wb(R[3], rb(R[1]));
    } else if (phase == 1) {
        for (; R[2] > 0 && (R[3] & 3); R[1]--, R[3]--, R[2]--, cpu_string_work++)
            wb(R[3] - 1, rb(R[1] - 1));
        for (; R[2] >= 4; R[1] -= 4, R[3] -= 4, R[2] -= 4, cpu_string_work++)
            wl(R[3] - 4, rl(R[1] - 4));
        for (; R[2] > 0; R[1]--, R[3]--, R[2]--, cpu_string_work++)
            wb(R[3] - 1, rb(R[1] - 1));
        R[1] += count0();
        R[3] += count0();
    }
    R[5] |= 3;
    if (R[4] > 0) {
        int32_t fill4 = static_cast<int32_t>(static_cast<uint32_t>(fill) * 0x01010101u);
        for (; R[4] > 0 && (R[3] & 3); R[3]++, R[4]--, cpu_string_work++) wb(R[3], fill);
        for (; R[4] >= 4; R[3] += 4, R[4] -= 4, cpu_string_work++)
            wl(R[3], fill4);
        for (; R[4] > 0; R[3]++, R[4]--, cpu_string_work++) wb(R[3], fill);
    }
    int32_t cc = (R[5] >> 2) & CC_MASK;
    R[0] = -R[4];
    R[2] = R[4] = R[5] = 0;
    string_done();
    return cc;
}

// CMPC3 length, first, second; CMPC5 first length, first, fill, second
// length, second.
int32_t op_cmpc(bool cmpc5) {
    int32_t fill;
    if (PSL & PSL_FPD) {
        fill = string_resume();
    } else {
        int32_t len1 = cpu_operands[0];
        R[1] = cpu_operands[1];
        if (cmpc5) {
            fill = cpu_operands[2] & 0xFF;
            R[2] = cpu_operands[3];
            R[3] = cpu_operands[4];
        } else {
            fill = 0;
            R[2] = len1;
            R[3] = cpu_operands[2];
        }
        string_start(fill, len1);
    }
    R[2] &= 0xFFFF;
    int32_t b1 = 0, b2 = 0;
    while (count0() || R[2]) {
        b1 = count0() ? rb(R[1]) : fill;
        b2 = R[2] ? rb(R[3]) : fill;
        cpu_string_work++;
        if (b1 != b2) break;
        if (count0()) {
            R[0]--;
            R[1]++;
        }
        if (R[2]) {
            R[2]--;
            R[3]++;
        }
    }
    string_done();
    return cc_compare<1>(b1, b2);
}

// LOCC and SKPC: character, length, address.
int32_t op_locc(bool skpc) {
    int32_t ch;
    if (PSL & PSL_FPD) {
        ch = string_resume();
    } else {
        ch = cpu_operands[0] & 0xFF;
        R[1] = cpu_operands[2];
        string_start(ch, cpu_operands[1]);
    }
    for (; count0(); R[0]--, R[1]++) {
        cpu_string_work++;
        if ((rb(R[1]) == ch) != skpc) break;
    }
    string_done();
    return R[0] ? 0 : CC_Z;
}

// SCANC and SPANC: length, address, table, mask.
int32_t op_scanc(bool spanc) {
    int32_t mask;
    if (PSL & PSL_FPD) {
        mask = string_resume();
    } else {
        mask = cpu_operands[3] & 0xFF;
        R[1] = cpu_operands[1];
        R[3] = cpu_operands[2];
        string_start(mask, cpu_operands[0]);
    }
    for (; count0(); R[0]--, R[1]++) {
        cpu_string_work++;
        if (((rb(R[3] + rb(R[1])) & mask) != 0) != spanc) break;
    }
    R[2] = 0;
    string_done();
    return R[0] ? 0 : CC_Z;
}

}  // namespace

int32_t string_execute(int32_t opc, int32_t cc) {
    (void)cc;
    switch (opc) {
    case 0x28: case 0x2C: return op_movc(opc & 4);      // MOVC3, MOVC5
    case 0x29: case 0x2D: return op_cmpc(opc & 4);      // CMPC3, CMPC5
    case 0x3A: case 0x3B: return op_locc(opc & 1);      // LOCC, SKPC
    case 0x2A: case 0x2B: return op_scanc(opc & 1);     // SCANC, SPANC
    default: cpu_reserved_instruction();
    }
}
