// Single-bit branches (BBS BBC BBSS BBCS BBSC BBCC BBSSI BBCCI) and the
// variable-length bit fields (EXTV EXTZV CMPV CMPZV FFS FFC INSV).
//
// A bit-field base arrives as an operand pair: the register number and its
// contents, or -1 and the address. A field in memory is read as the one or
// two aligned longwords that hold it; a field in a register may continue
// into the next register, whose contents decoding kept aside. Every read
// with write intent comes before the first write, so a fault leaves the
// instruction restartable. BLBS and BLBC are plain branches in the loop.
#include "vax_cpu_ext.h"

namespace {

inline uint32_t field_mask(int32_t size) {
    return size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1;
}

// Taken branch of the bit branches; `self_test` for the ones that idle or
// stop on a branch to themselves.
inline void bit_branch(bool self_test) {
    cpu_set_pc(PC + vax_cpu.branch_disp);
    if (self_test && PC == cpu_instr_pc) cpu_branch_self();
}

// BBS BBC BBSS BBCS BBSC BBCC BBSSI BBCCI: pos, base pair, displacement.
void op_bb(int32_t opc) {
    int32_t pos = cpu_operands[0];
    int32_t rn = cpu_operands[1];
    bool test_set = (opc & 1) == 0;        // BBS-type: branch when the bit is set
    bool changes = opc >= 0xE2;            // all but BBS and BBC write the bit back
    bool new_bit = opc == 0xE2 || opc == 0xE3 || opc == 0xE6;  // BBSS BBCS BBSSI set it
    bool old_bit;
    if (rn >= 0) {
        if (static_cast<uint32_t>(pos) > 31) cpu_reserved_operand();
        uint32_t bit = 1u << pos;
        old_bit = (static_cast<uint32_t>(R[rn]) & bit) != 0;
        if (changes) R[rn] = static_cast<int32_t>(new_bit ? (R[rn] | bit) : (R[rn] & ~bit));
    } else {
        uint32_t va = static_cast<uint32_t>(cpu_operands[2]) + static_cast<uint32_t>(pos >> 3);
        int32_t bit = 1 << (pos & 7);
        if (changes) {
            int32_t b = read_virtual(va, 1, cpu_acc << 4);
            old_bit = (b & bit) != 0;
            write_virtual(va, new_bit ? (b | bit) : (b & ~bit), 1, cpu_acc << 4);
        } else {
            old_bit = (read_virtual(va, 1, cpu_acc) & bit) != 0;
        }
    }
    if (old_bit != test_set) return;
    // BBSS, BBCC and the interlocked pair are the loop forms that test for
    // a branch to themselves.
    bit_branch(opc == 0xE2 || opc == 0xE5 || opc == 0xE6 || opc == 0xE7);
    if (opc == 0xE0 && (cpu_idle_mask & 0x01) && (PSL & PSL_IS) && psl_ipl(PSL) == 3) cpu_idle();
}

// The field at pos, size in the base pair (at operand index b), zero-extended.
uint32_t field_read(int32_t pos, int32_t size, int32_t b) {
    if (size == 0) return 0;
    if (size > 32) cpu_reserved_operand();
    int32_t rn = cpu_operands[b];
    uint64_t both;
    uint32_t shift;
    if (rn >= 0) {
        if (static_cast<uint32_t>(pos) > 31) cpu_reserved_operand();
        shift = static_cast<uint32_t>(pos);
        uint32_t lo = static_cast<uint32_t>(cpu_operands[b + 1]);
        uint32_t hi = 0;
        if (shift + static_cast<uint32_t>(size) > 32) {
            if (rn >= nSP) cpu_reserved_addressing();
            hi = static_cast<uint32_t>(vax_cpu.last_rn_next);
        }
        both = (static_cast<uint64_t>(hi) << 32) | lo;
    } else {
        uint32_t va = static_cast<uint32_t>(cpu_operands[b + 1]) + static_cast<uint32_t>(pos >> 3);
        shift = ((va & 3) << 3) | static_cast<uint32_t>(pos & 7);
        va &= ~3u;
        uint32_t lo = static_cast<uint32_t>(read_virtual(va, 4, cpu_acc));
        uint32_t hi = 0;
        if (shift + static_cast<uint32_t>(size) > 32)
            hi = static_cast<uint32_t>(read_virtual(va + 4, 4, cpu_acc));
        both = (static_cast<uint64_t>(hi) << 32) | lo;
    }
    return static_cast<uint32_t>(both >> shift) & field_mask(size);
}

inline int32_t sign_extend(uint32_t v, int32_t size) {
    if (size == 0 || size >= 32) return static_cast<int32_t>(v);
    uint32_t sign = 1u << (size - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

// EXTV EXTZV: pos, size, base pair, destination.
int32_t op_ext(int32_t opc, int32_t cc) {
    int32_t size = cpu_operands[1];
    uint32_t v = field_read(cpu_operands[0], size, 2);
    int32_t r = opc == 0xEE ? sign_extend(v, size) : static_cast<int32_t>(v);
    cpu_write_l(r);
    return (cc & CC_C) | (r < 0 ? CC_N : r == 0 ? CC_Z : 0);
}

// CMPV CMPZV: pos, size, base pair, source.
int32_t op_cmpv(int32_t opc) {
    int32_t size = cpu_operands[1];
    uint32_t v = field_read(cpu_operands[0], size, 2);
    int32_t f = opc == 0xEC ? sign_extend(v, size) : static_cast<int32_t>(v);
    return cc_compare<4>(f, cpu_operands[4]);
}

// FFS FFC: startpos, size, base pair, findpos.
int32_t op_ff(int32_t opc) {
    int32_t pos = cpu_operands[0];
    int32_t size = cpu_operands[1];
    uint32_t v = field_read(pos, size, 2);
    if (opc == 0xEB) v = ~v & field_mask(size);
    int32_t i = v ? std::countr_zero(v) : size;
    cpu_write_l(static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(i)));
    if (v) return 0;
    if (opc == 0xEA && (cpu_idle_mask & 0x08) && psl_ipl(PSL) == 0 && cpu_instr_pc < 0 &&
        (cpu_instr_pc & 0x7FFFFFFF) < 0x3000)
        cpu_idle();
    return CC_Z;
}

// INSV: source, pos, size, base pair.
void op_insv() {
    uint32_t src = static_cast<uint32_t>(cpu_operands[0]);
    int32_t pos = cpu_operands[1];
    int32_t size = cpu_operands[2];
    int32_t rn = cpu_operands[3];
    if (size == 0) return;
    if (size > 32) cpu_reserved_operand();
    uint64_t ins = static_cast<uint64_t>(src & field_mask(size));
    uint64_t mask = static_cast<uint64_t>(field_mask(size));
    if (rn >= 0) {
        if (static_cast<uint32_t>(pos) > 31) cpu_reserved_operand();
        bool spills = static_cast<uint32_t>(pos) + static_cast<uint32_t>(size) > 32;
        if (spills && rn >= nSP) cpu_reserved_addressing();
        uint64_t both = static_cast<uint32_t>(R[rn]);
        if (spills) both |= static_cast<uint64_t>(static_cast<uint32_t>(R[rn + 1])) << 32;
        both = (both & ~(mask << pos)) | (ins << pos);
        if (spills) R[rn + 1] = static_cast<int32_t>(both >> 32);
        R[rn] = static_cast<int32_t>(both);
        return;
    }
    uint32_t va = static_cast<uint32_t>(cpu_operands[4]) + static_cast<uint32_t>(pos >> 3);
    uint32_t shift = ((va & 3) << 3) | static_cast<uint32_t>(pos & 7);
    va &= ~3u;
    int32_t wacc = cpu_acc << 4;
    bool spills = shift + static_cast<uint32_t>(size) > 32;
    uint64_t both = static_cast<uint32_t>(read_virtual(va, 4, wacc));
    if (spills) both |= static_cast<uint64_t>(static_cast<uint32_t>(read_virtual(va + 4, 4, wacc))) << 32;
    both = (both & ~(mask << shift)) | (ins << shift);
    if (spills) write_virtual(va + 4, static_cast<int32_t>(both >> 32), 4, wacc);
    write_virtual(va, static_cast<int32_t>(both), 4, wacc);
}

}  // namespace

int32_t field_execute(int32_t opc, int32_t cc) {
    switch (opc) {
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7:
        op_bb(opc);
        return cc;
    case 0xEA: case 0xEB: return op_ff(opc);             // FFS, FFC
    case 0xEC: case 0xED: return op_cmpv(opc);           // CMPV, CMPZV
    case 0xEE: case 0xEF: return op_ext(opc, cc);        // EXTV, EXTZV
    case 0xF0: op_insv(); return cc;                     // INSV
    default: cpu_reserved_instruction();
    }
}
