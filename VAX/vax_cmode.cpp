// PDP-11 compatibility mode: one PDP-11 instruction per call while PSL<CM>
// is set.
//
// Register mapping: PDP-11 R0-R6 are the low 16 bits of VAX R0-R6, R7 is
// VAX R15 (PC), cut to 16 bits at the start of every instruction. A word
// result replaces the whole VAX register (bits 16-31 become 0), a byte
// result only bits 0-7; MOVB to a register sign-extends the byte to a word.
// Autoincrement and autodecrement step the whole VAX register and go into
// the processor's undo log, so a fault puts every register back as it was;
// the addresses they give are taken modulo 65536.
//
// Memory: the first 64 KB of P0 space, every fetch and operand checked for
// user-mode read or write. A word access or fetch at an odd address is
// fault 6.
//
// Executed: the basic PDP-11 set, MFPI/MFPD/MTPI/MTPD (one address space),
// the EIS subset MUL, DIV, ASH, ASHC, XOR, SOB, RTI/RTT and the CCC/SCC
// forms. Not executed (fault 0): HALT, WAIT, RESET, MARK, SPL, MTPS, MFPS,
// floating point and every unassigned code. BPT, IOT, EMT, TRAP are faults
// 1-4; JMP or JSR to a register fault 5. Faults leave through SCB 0x30 with
// the code as parameter.
#include "vax_cmode.h"

#include "scp.h"
#include "vax_defs.h"

namespace {

constexpr int32_t CM_RSVD = 0;  // reserved instruction
constexpr int32_t CM_BPT = 1;
constexpr int32_t CM_IOT = 2;
constexpr int32_t CM_EMT = 3;
constexpr int32_t CM_TRAP = 4;
constexpr int32_t CM_ILL = 5;   // JMP or JSR with a register destination
constexpr int32_t CM_ODD = 6;   // odd address

constexpr int32_t RD = 1 << MODE_USER;  // user read access
constexpr int32_t WR = RD << 4;         // user write access

[[noreturn]] void cmode_fault(int32_t code) {
    cpu_fault_p1 = code;
    cpu_abort(ABORT_CMODE);
}

// The processor's virtual access, for the compatibility-mode address space.
inline int32_t cmode_read_virtual(int32_t va, int32_t len, int32_t acc) {
    return read_virtual(static_cast<uint32_t>(va) & 0xFFFF, len, acc);
}
inline void cmode_write_virtual(int32_t va, int32_t value, int32_t len, int32_t acc) {
    write_virtual(static_cast<uint32_t>(va) & 0xFFFF, value, len, acc);
}

inline int32_t cmode_read_word(int32_t va) {
    if (va & 1) cmode_fault(CM_ODD);
    return cmode_read_virtual(va, 2, RD);
}
// A read of a modify operand: it must be writable too.
inline int32_t cmode_read_word_w(int32_t va) {
    if (va & 1) cmode_fault(CM_ODD);
    return cmode_read_virtual(va, 2, WR);
}
inline void cmode_write_word(int32_t va, int32_t value) {
    if (va & 1) cmode_fault(CM_ODD);
    cmode_write_virtual(va, value & 0xFFFF, 2, WR);
}

inline int32_t cmode_reg_word(int32_t n) { return R[n == 7 ? nPC : n] & 0xFFFF; }
inline int32_t cmode_reg_byte(int32_t n) { return cmode_reg_word(n) & 0xFF; }

inline void cmode_set_pc(int32_t target) { cpu_set_pc_flush(target & 0xFFFF); }

inline void cmode_set_reg_word(int32_t n, int32_t value) {
    if (n == 7)
        cmode_set_pc(value);
    else
        R[n] = value & 0xFFFF;
}
inline void cmode_set_reg_byte(int32_t n, int32_t value) {
    if (n == 7)
        cmode_set_pc((cmode_reg_word(7) & 0xFF00) | (value & 0xFF));
    else
        R[n] = (R[n] & ~0xFF) | (value & 0xFF);
}

// Steps a register by +-amount (1 or 2) and logs it for the undo.
inline void cmode_step(int32_t n, int32_t amount) {
    if (n == 7) {
        PC = (PC + amount) & 0xFFFF;  // PC is put back from cpu_instr_pc anyway
        return;
    }
    R[n] += amount;
    cpu_undo_log[cpu_undo_count++] =
        static_cast<uint8_t>(n | ((amount < 0 ? -amount : amount) == 2 ? 0x10 : 0) | (amount < 0 ? 0x80 : 0));
}

inline int32_t cmode_fetch_word() {
    int32_t w = cmode_read_word(cmode_reg_word(7));
    PC = (PC + 2) & 0xFFFF;
    return w;
}

// Address of a memory operand (mode 1-7); `size` 1 for bytes, 2 for words.
// R6 and R7 always step by 2.
int32_t cmode_ea(int32_t spec, int32_t size) {
    const int32_t reg = spec & 7;
    const int32_t step = reg >= 6 ? 2 : size;
    int32_t addr;
    switch (spec >> 3) {
    case 1: return cmode_reg_word(reg);
    case 2:
        addr = cmode_reg_word(reg);
        cmode_step(reg, step);
        return addr;
    case 3:
        addr = cmode_reg_word(reg);
        cmode_step(reg, 2);
        return cmode_read_word(addr);
    case 4:
        cmode_step(reg, -step);
        return cmode_reg_word(reg);
    case 5:
        cmode_step(reg, -2);
        return cmode_read_word(cmode_reg_word(reg));
    case 6: {
        int32_t x = cmode_fetch_word();
        return (cmode_reg_word(reg) + x) & 0xFFFF;
    }
    case 7: {
        int32_t x = cmode_fetch_word();
        return cmode_read_word((cmode_reg_word(reg) + x) & 0xFFFF);
    }
    default: __builtin_unreachable();
    }
}
inline int32_t cmode_ea_word(int32_t spec) { return cmode_ea(spec, 2); }
inline int32_t cmode_ea_byte(int32_t spec) { return cmode_ea(spec, 1); }

// Operand fetches: the value, and for destinations the address (-1 for a
// register) to write the result back to.
int32_t src_word(int32_t spec) {
    return (spec >> 3) == 0 ? cmode_reg_word(spec & 7) : cmode_read_word(cmode_ea_word(spec));
}
int32_t src_byte(int32_t spec) {
    return (spec >> 3) == 0 ? cmode_reg_byte(spec & 7) : cmode_read_virtual(cmode_ea_byte(spec), 1, RD);
}
int32_t dst_word(int32_t spec, int32_t* addr) {
    if ((spec >> 3) == 0) {
        *addr = -1;
        return cmode_reg_word(spec & 7);
    }
    *addr = cmode_ea_word(spec);
    return cmode_read_word_w(*addr);
}
int32_t dst_byte(int32_t spec, int32_t* addr) {
    if ((spec >> 3) == 0) {
        *addr = -1;
        return cmode_reg_byte(spec & 7);
    }
    *addr = cmode_ea_byte(spec);
    return cmode_read_virtual(*addr, 1, WR);
}
void put_word(int32_t spec, int32_t addr, int32_t value) {
    if (addr < 0)
        cmode_set_reg_word(spec & 7, value);
    else
        cmode_write_word(addr, value);
}
void put_byte(int32_t spec, int32_t addr, int32_t value) {
    if (addr < 0)
        cmode_set_reg_byte(spec & 7, value);
    else
        cmode_write_virtual(addr, value & 0xFF, 1, WR);
}
// A destination only written (CLR, MOV, MFPx, MTPx): no read of the old value.
void store_word(int32_t spec, int32_t value) {
    if ((spec >> 3) == 0)
        cmode_set_reg_word(spec & 7, value);
    else
        cmode_write_word(cmode_ea_word(spec), value);
}

void push_word(int32_t value) {
    cmode_step(6, -2);
    cmode_write_word(cmode_reg_word(6), value);
}
int32_t pop_word() {
    int32_t v = cmode_read_word(cmode_reg_word(6));
    cmode_step(6, 2);
    return v;
}

// N and Z of a 16-bit or 8-bit result.
inline int32_t nz_word(int32_t v) { return ((v & 0x8000) ? CC_N : 0) | ((v & 0xFFFF) == 0 ? CC_Z : 0); }
inline int32_t nz_byte(int32_t v) { return ((v & 0x80) ? CC_N : 0) | ((v & 0xFF) == 0 ? CC_Z : 0); }

// A PC change to `target`; a jump to its own address idles the host.
void jump_to(int32_t target) {
    cmode_set_pc(target);
    if (PC == cpu_instr_pc) cpu_branch_self();
}
inline void branch(int32_t w) { jump_to(cmode_reg_word(7) + 2 * static_cast<int8_t>(w & 0xFF)); }

// Single-operand shifts and arithmetic share their condition-code rules;
// `bits` is 16 or 8. Returns the result; *cc gets the new codes.
int32_t single_op(int32_t op, int32_t v, int32_t bits, int32_t cc, int32_t* ncc) {
    const int32_t mask = (1 << bits) - 1, sign = 1 << (bits - 1);
    const auto nz = [&](int32_t r) { return ((r & sign) ? CC_N : 0) | ((r & mask) == 0 ? CC_Z : 0); };
    const int32_t c_in = cc & CC_C;
    int32_t r, c;
    switch (op) {
    case 0:  // CLR
        *ncc = CC_Z;
        return 0;
    case 1:  // COM
        r = ~v & mask;
        *ncc = nz(r) | CC_C;
        return r;
    case 2:  // INC
        r = (v + 1) & mask;
        *ncc = nz(r) | (r == sign ? CC_V : 0) | c_in;
        return r;
    case 3:  // DEC
        r = (v - 1) & mask;
        *ncc = nz(r) | (v == sign ? CC_V : 0) | c_in;
        return r;
    case 4:  // NEG
        r = -v & mask;
        *ncc = nz(r) | (r == sign ? CC_V : 0) | (r != 0 ? CC_C : 0);
        return r;
    case 5:  // ADC
        r = (v + c_in) & mask;
        *ncc = nz(r) | ((v == sign - 1 && c_in) ? CC_V : 0) | ((v == mask && c_in) ? CC_C : 0);
        return r;
    case 6:  // SBC: V when the operand was the most negative number
        r = (v - c_in) & mask;
        *ncc = nz(r) | (v == sign ? CC_V : 0) | ((v == 0 && c_in) ? CC_C : 0);
        return r;
    case 7:  // TST
        *ncc = nz(v);
        return v;
    case 8:  // ROR
        r = ((v >> 1) | (c_in ? sign : 0)) & mask;
        c = v & 1;
        break;
    case 9:  // ROL
        r = ((v << 1) | c_in) & mask;
        c = (v & sign) ? 1 : 0;
        break;
    case 10:  // ASR
        r = ((v >> 1) | (v & sign)) & mask;
        c = v & 1;
        break;
    default:  // 11 ASL
        r = (v << 1) & mask;
        c = (v & sign) ? 1 : 0;
        break;
    }
    // Shifts and rotates: V is N exclusive-or C.
    int32_t n = nz(r);
    *ncc = n | c | (((n & CC_N) != 0) != (c != 0) ? CC_V : 0);
    return r;
}

// The double-operand group: op 1 MOV, 2 CMP, 3 BIT, 4 BIC, 5 BIS, 6 ADD
// (byte: SUB).
int32_t double_word(int32_t op, int32_t w, int32_t cc) {
    const int32_t s = src_word((w >> 6) & 077), dspec = w & 077;
    int32_t addr, d, r;
    switch (op) {
    case 1:
        store_word(dspec, s);
        return nz_word(s) | (cc & CC_C);
    case 2:
        d = src_word(dspec);
        r = (s - d) & 0xFFFF;
        return nz_word(r) | ((((s ^ d) & (~d ^ r)) & 0x8000) ? CC_V : 0) | (s < d ? CC_C : 0);
    case 3:
        d = src_word(dspec);
        return nz_word(s & d) | (cc & CC_C);
    case 4:
        d = dst_word(dspec, &addr);
        r = d & ~s & 0xFFFF;
        put_word(dspec, addr, r);
        return nz_word(r) | (cc & CC_C);
    case 5:
        d = dst_word(dspec, &addr);
        r = d | s;
        put_word(dspec, addr, r);
        return nz_word(r) | (cc & CC_C);
    case 6:
        d = dst_word(dspec, &addr);
        r = (d + s) & 0xFFFF;
        put_word(dspec, addr, r);
        return nz_word(r) | ((((~(s ^ d)) & (s ^ r)) & 0x8000) ? CC_V : 0) | (d + s > 0xFFFF ? CC_C : 0);
    default:  // SUB
        d = dst_word(dspec, &addr);
        r = (d - s) & 0xFFFF;
        put_word(dspec, addr, r);
        return nz_word(r) | ((((s ^ d) & (~s ^ r)) & 0x8000) ? CC_V : 0) | (d < s ? CC_C : 0);
    }
}

int32_t double_byte(int32_t op, int32_t w, int32_t cc) {
    const int32_t s = src_byte((w >> 6) & 077), dspec = w & 077;
    int32_t addr, d, r;
    switch (op) {
    case 1:  // MOVB: a register receives the byte sign-extended to a word
        if ((dspec >> 3) == 0)
            cmode_set_reg_word(dspec & 7, static_cast<int8_t>(s));
        else
            cmode_write_virtual(cmode_ea_byte(dspec), s, 1, WR);
        return nz_byte(s) | (cc & CC_C);
    case 2:
        d = src_byte(dspec);
        r = (s - d) & 0xFF;
        return nz_byte(r) | ((((s ^ d) & (~d ^ r)) & 0x80) ? CC_V : 0) | (s < d ? CC_C : 0);
    case 3:
        d = src_byte(dspec);
        return nz_byte(s & d) | (cc & CC_C);
    case 4:
        d = dst_byte(dspec, &addr);
        r = d & ~s & 0xFF;
        put_byte(dspec, addr, r);
        return nz_byte(r) | (cc & CC_C);
    default:  // 5 BISB
        d = dst_byte(dspec, &addr);
        r = d | s;
        put_byte(dspec, addr, r);
        return nz_byte(r) | (cc & CC_C);
    }
}

// Single-operand groups 0050-0063 (word) and 1050-1063 (byte).
int32_t single_group(int32_t w, bool byte, int32_t cc) {
    const int32_t op = ((w >> 6) & 077) - 050;  // 0 CLR .. 11 ASL
    const int32_t dspec = w & 077;
    int32_t addr, ncc, r;
    if (op == 0) {  // CLR is write-only
        if (byte) {
            if ((dspec >> 3) == 0)
                cmode_set_reg_byte(dspec & 7, 0);
            else
                cmode_write_virtual(cmode_ea_byte(dspec), 0, 1, WR);
        } else {
            store_word(dspec, 0);
        }
        return CC_Z;
    }
    if (op == 7) {  // TST only reads
        int32_t v = byte ? src_byte(dspec) : src_word(dspec);
        return byte ? nz_byte(v) : nz_word(v);
    }
    if (byte) {
        int32_t v = dst_byte(dspec, &addr);
        r = single_op(op, v, 8, cc, &ncc);
        put_byte(dspec, addr, r);
    } else {
        int32_t v = dst_word(dspec, &addr);
        r = single_op(op, v, 16, cc, &ncc);
        put_word(dspec, addr, r);
    }
    return ncc;
}

// The register pair of MUL, DIV and ASHC: R (high) and R | 1 (low).
inline int32_t pair_value(int32_t rn) {
    return static_cast<int32_t>((static_cast<uint32_t>(cmode_reg_word(rn)) << 16) |
                                static_cast<uint32_t>(cmode_reg_word(rn | 1)));
}
inline void set_pair(int32_t rn, int32_t v) {
    cmode_set_reg_word(rn, (v >> 16) & 0xFFFF);
    cmode_set_reg_word(rn | 1, v & 0xFFFF);
}

// EIS group 070-077.
int32_t eis(int32_t w, int32_t cc) {
    const int32_t rn = (w >> 6) & 7, spec = w & 077;
    switch ((w >> 9) & 7) {
    case 0: {  // MUL
        int32_t s = static_cast<int16_t>(src_word(spec));
        int32_t p = static_cast<int16_t>(cmode_reg_word(rn)) * s;
        if (rn & 1)
            cmode_set_reg_word(rn, p & 0xFFFF);
        else
            set_pair(rn, p);
        return (p < 0 ? CC_N : 0) | (p == 0 ? CC_Z : 0) | ((p < -0x8000 || p > 0x7FFF) ? CC_C : 0);
    }
    case 1: {  // DIV
        int32_t s = static_cast<int16_t>(src_word(spec));
        int64_t dividend = pair_value(rn);
        if (s == 0) return CC_V | CC_C;
        int64_t q = dividend / s, rem = dividend % s;
        if (q < -0x8000 || q > 0x7FFF) return CC_V;
        cmode_set_reg_word(rn, static_cast<int32_t>(q) & 0xFFFF);
        cmode_set_reg_word(rn | 1, static_cast<int32_t>(rem) & 0xFFFF);
        return (q < 0 ? CC_N : 0) | (q == 0 ? CC_Z : 0);
    }
    case 2: {  // ASH
        int32_t count = src_word(spec) & 077;
        if (count & 040) count -= 0100;
        int32_t v = cmode_reg_word(rn), r = v, c = 0, vf = 0;
        if (count > 0) {
            for (int32_t i = 0; i < count; i++) {
                c = (r >> 15) & 1;
                r = (r << 1) & 0xFFFF;
                if (((r >> 15) & 1) != c) vf = CC_V;  // the sign changed
            }
        } else if (count < 0) {
            int32_t sv = static_cast<int16_t>(v);
            for (int32_t i = 0; i < -count; i++) {
                c = sv & 1;
                sv >>= 1;
            }
            r = sv & 0xFFFF;
        }
        cmode_set_reg_word(rn, r);
        return nz_word(r) | vf | (c ? CC_C : 0);
    }
    case 3: {  // ASHC
        int32_t count = src_word(spec) & 077;
        if (count & 040) count -= 0100;
        uint32_t v = static_cast<uint32_t>(pair_value(rn)), r = v;
        int32_t c = 0, vf = 0;
        if (count > 0) {
            for (int32_t i = 0; i < count; i++) {
                c = static_cast<int32_t>(r >> 31);
                r <<= 1;
                if (static_cast<int32_t>(r >> 31) != c) vf = CC_V;
            }
        } else if (count < 0) {
            int32_t sv = static_cast<int32_t>(v);
            for (int32_t i = 0; i < -count; i++) {
                c = sv & 1;
                sv >>= 1;
            }
            r = static_cast<uint32_t>(sv);
        }
        if (rn & 1)
            cmode_set_reg_word(rn, static_cast<int32_t>(r & 0xFFFF));
        else
            set_pair(rn, static_cast<int32_t>(r));
        return ((r & 0x80000000u) ? CC_N : 0) | (r == 0 ? CC_Z : 0) | vf | (c ? CC_C : 0);
    }
    case 4: {  // XOR
        int32_t addr;
        int32_t d = dst_word(spec, &addr);
        int32_t r = d ^ cmode_reg_word(rn);
        put_word(spec, addr, r);
        return nz_word(r) | (cc & CC_C);
    }
    case 7: {  // SOB
        int32_t r = (cmode_reg_word(rn) - 1) & 0xFFFF;
        cmode_set_reg_word(rn, r);
        if (r != 0) jump_to(cmode_reg_word(7) - 2 * (w & 077));
        return cc;
    }
    default: cmode_fault(CM_RSVD);  // 075xxx floating point, 076xxx commercial
    }
}

// RTI and RTT: PC, then the PSW; its condition codes and T bit are taken.
int32_t return_from_interrupt() {
    int32_t npc = pop_word();
    int32_t psw = pop_word();
    cmode_set_pc(npc);
    if (psw & PSL_T)
        PSL |= PSL_T;
    else
        PSL &= ~PSL_T;
    return psw & CC_MASK;
}

// Opcodes 000000-007777 except the single-operand group.
int32_t group_zero(int32_t w, int32_t cc) {
    if (w < 0400) {
        switch (w >> 6) {
        case 0:
            switch (w) {
            case 2: case 6: return return_from_interrupt();  // RTI, RTT
            case 3: cmode_fault(CM_BPT);
            case 4: cmode_fault(CM_IOT);
            default: cmode_fault(CM_RSVD);  // HALT, WAIT, RESET and unassigned
            }
        case 1: {  // JMP
            if ((w & 070) == 0) cmode_fault(CM_ILL);
            jump_to(cmode_ea_word(w & 077));
            return cc;
        }
        case 2:
            if (w < 0210) {  // RTS
                int32_t rn = w & 7;
                int32_t target = cmode_reg_word(rn);
                int32_t v = pop_word();
                if (rn == 7) {
                    cmode_set_pc(v);
                } else {
                    cmode_set_pc(target);
                    cmode_set_reg_word(rn, v);
                }
                return cc;
            }
            if (w < 0240) cmode_fault(CM_RSVD);  // unassigned, SPL
            if (w & 020) return cc | (w & CC_MASK);  // SCC forms
            return cc & ~(w & CC_MASK);               // CCC forms
        default: {  // SWAB
            int32_t addr;
            int32_t d = dst_word(w & 077, &addr);
            int32_t r = ((d >> 8) | (d << 8)) & 0xFFFF;
            put_word(w & 077, addr, r);
            return nz_byte(r);
        }
        }
    }
    if (w < 04000) {  // BR, BNE, BEQ, BGE, BLT, BGT, BLE
        const bool n = cc & CC_N, z = cc & CC_Z, v = cc & CC_V;
        bool taken;
        switch (w >> 8) {
        case 1: taken = true; break;
        case 2: taken = !z; break;
        case 3: taken = z; break;
        case 4: taken = n == v; break;
        case 5: taken = n != v; break;
        case 6: taken = !z && n == v; break;
        default: taken = z || n != v; break;
        }
        if (taken) branch(w);
        return cc;
    }
    if (w < 05000) {  // JSR
        if ((w & 070) == 0) cmode_fault(CM_ILL);
        const int32_t rn = (w >> 6) & 7;
        int32_t target = cmode_ea_word(w & 077);
        push_word(cmode_reg_word(rn));
        if (rn != 7) cmode_set_reg_word(rn, cmode_reg_word(7));
        jump_to(target);
        return cc;
    }
    switch ((w >> 6) & 077) {
    case 064: cmode_fault(CM_RSVD);  // MARK
    case 065: {  // MFPI: push the source (this mode's own space)
        const int32_t spec = w & 077;
        int32_t v = src_word(spec);
        push_word(v);
        return nz_word(v) | (cc & CC_C);
    }
    case 066: {  // MTPI: pop into the destination
        int32_t v = pop_word();
        store_word(w & 077, v);
        return nz_word(v) | (cc & CC_C);
    }
    case 067: {  // SXT
        int32_t r = (cc & CC_N) ? 0xFFFF : 0;
        store_word(w & 077, r);
        return (cc & (CC_N | CC_C)) | (r == 0 ? CC_Z : 0);
    }
    default: cmode_fault(CM_RSVD);  // 0070-0077
    }
}

// Opcodes 100000-107777 except the single-operand byte group.
int32_t group_eight(int32_t w, int32_t cc) {
    if (w < 0104000) {  // BPL .. BCS
        const bool n = cc & CC_N, z = cc & CC_Z, v = cc & CC_V, c = cc & CC_C;
        bool taken;
        switch ((w >> 8) & 7) {
        case 0: taken = !n; break;
        case 1: taken = n; break;
        case 2: taken = !c && !z; break;
        case 3: taken = c || z; break;
        case 4: taken = !v; break;
        case 5: taken = v; break;
        case 6: taken = !c; break;
        default: taken = c; break;
        }
        if (taken) branch(w);
        return cc;
    }
    if (w < 0104400) cmode_fault(CM_EMT);
    if (w < 0105000) cmode_fault(CM_TRAP);
    switch ((w >> 6) & 077) {
    case 065: {  // MFPD
        int32_t v = src_word(w & 077);
        push_word(v);
        return nz_word(v) | (cc & CC_C);
    }
    case 066: {  // MTPD
        int32_t v = pop_word();
        store_word(w & 077, v);
        return nz_word(v) | (cc & CC_C);
    }
    default: cmode_fault(CM_RSVD);  // MTPS, MFPS, 1070-1077
    }
}

}  // namespace

int32_t cmode_execute(int32_t cc) {
    PC &= 0xFFFF;
    cpu_instr_pc = PC;
    if (sim_brk_present_types && sim_brk_check(static_cast<t_addr>(PC))) cpu_abort(STOP_IBKPT);
    --sim_interval;
    if (PC & 1) cmode_fault(CM_ODD);
    const int32_t w = cmode_fetch_word();
    const int32_t op = (w >> 12) & 7;
    if (w & 0x8000) {
        switch (op) {
        case 0: {
            const int32_t sub = (w >> 6) & 077;
            if (sub >= 050 && sub <= 063) return single_group(w, true, cc);
            return group_eight(w, cc);
        }
        case 6: return double_word(7, w, cc);  // SUB
        case 7: cmode_fault(CM_RSVD);          // floating point
        default: return double_byte(op, w, cc);
        }
    }
    switch (op) {
    case 0: {
        const int32_t sub = (w >> 6) & 077;
        if (sub >= 050 && sub <= 063) return single_group(w, false, cc);
        return group_zero(w, cc);
    }
    case 7: return eis(w, cc);
    default: return double_word(op, w, cc);
    }
}
