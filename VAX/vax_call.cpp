// Procedure calls (CALLG, CALLS, RET) and the register-mask pushes (PUSHR,
// POPR).
//
// Each of them first touches the far end of the stack area it will use, so
// that an access fault is taken before any register or memory changes: a
// frame is always smaller than a page, so its first and last bytes cover
// every page it touches. CALLx probes the lowest frame byte from the
// aligned stack pointer, as it will push, so a frame that ends on a page
// boundary cannot be half written. RET reads only the low byte of a CALLS
// argument count, which lies in the longword after the saved registers.
#include "vax_cpu_ext.h"

namespace {

inline int32_t bits_set(int32_t v) { return std::popcount(static_cast<uint32_t>(v)); }

// Pushes and frame reads for the current mode go through the host pages,
// as the operands do; the first touch of a page takes the long way.
inline void push(int32_t v) { cpu_push_cc(v, 0); }
inline int32_t rd(uint32_t va) { return read_current<4, false>(va); }

// CALLG (arglist, procedure) and CALLS (count, procedure).
int32_t op_call(bool calls) {
    uint32_t proc = static_cast<uint32_t>(cpu_operands[1]);
    int32_t mask = read_current<2, false>(proc);
    if (mask & 0x3000) cpu_reserved_operand();
    int32_t frame = 4 * bits_set(mask & 0xFFF) + 20 + (calls ? 4 : 0);
    read_current<1, true>(static_cast<uint32_t>((SP & ~3) - frame));
    int32_t new_ap = cpu_operands[0];
    if (calls) {
        push(cpu_operands[0]);
        new_ap = SP;
    }
    int32_t spa = SP & 3;
    SP &= ~3;
    for (int32_t rn = 11; rn >= 0; rn--)
        if (mask & (1 << rn)) push(R[rn]);
    push(PC);
    push(R[nFP]);
    push(R[nAP]);
    push(static_cast<int32_t>(static_cast<uint32_t>(spa) << 30) | (calls ? 0x20000000 : 0) |
         ((mask & 0xFFF) << 16) | (PSL & 0xFFE0));
    push(0);
    R[nAP] = new_ap;
    R[nFP] = SP;
    PSL = (PSL & ~(PSL_IV | PSL_DV | PSL_FU)) | ((mask & 0x4000) ? PSL_IV : 0) |
          ((mask & 0x8000) ? PSL_DV : 0);
    cpu_set_pc(static_cast<int32_t>(proc + 2));
    if (PC == cpu_instr_pc) cpu_branch_self();
    if (cpu_run_switch_r) cpu_call_depth++;
    return 0;
}

int32_t op_ret() {
    uint32_t fp = static_cast<uint32_t>(R[nFP]);
    int32_t saved = rd(fp + 4);
    if (saved & 0xFF00) cpu_reserved_operand();
    bool calls = (saved & 0x20000000) != 0;
    uint32_t spa = static_cast<uint32_t>(saved) >> 30;
    int32_t regs = (saved >> 16) & 0xFFF;
    read_current<1, false>(fp + 19 + 4 * static_cast<uint32_t>(bits_set(regs)) + (calls ? 4 : 0));
    int32_t ap = rd(fp + 8);
    int32_t new_fp = rd(fp + 12);
    int32_t ret_pc = rd(fp + 16);
    R[nAP] = ap;
    R[nFP] = new_fp;
    uint32_t sp = fp + 20;
    for (int32_t rn = 0; rn <= 11; rn++) {
        if (regs & (1 << rn)) {
            R[rn] = rd(sp);
            sp += 4;
        }
    }
    sp += spa;
    if (calls) sp += 4 * static_cast<uint32_t>(read_current<1, false>(sp)) + 4;
    SP = static_cast<int32_t>(sp);
    PSL = (PSL & ~0xF0) | (saved & 0xF0);
    int32_t cc = saved & CC_MASK;
    cpu_set_pc(ret_pc);
    if (cpu_run_switch_r) {
        if (cpu_call_depth <= 0) {
            vax_cpu.cc = cc;  // the instruction is complete: keep its codes
            cpu_abort(SCPE_STEP);
        }
        cpu_call_depth--;
    }
    return cc;
}

// PUSHR: R14 (the SP before the instruction) down to R0; SP changes once.
void op_pushr() {
    int32_t mask = cpu_operands[0] & 0x7FFF;
    if (mask == 0) return;
    uint32_t sp = static_cast<uint32_t>(SP);
    uint32_t low = sp - 4 * static_cast<uint32_t>(bits_set(mask));
    read_virtual(low, 1, cpu_acc << 4);
    int32_t wacc = cpu_acc << 4;
    if (mask & 0x4000) {
        sp -= 4;
        write_virtual(sp, SP, 4, wacc);
    }
    for (int32_t rn = 13; rn >= 0; rn--) {
        if (mask & (1 << rn)) {
            sp -= 4;
            write_virtual(sp, R[rn], 4, wacc);
        }
    }
    SP = static_cast<int32_t>(sp);
}

// POPR: R0 up to R13, then SP itself when selected.
void op_popr() {
    int32_t mask = cpu_operands[0] & 0x7FFF;
    if (mask == 0) return;
    uint32_t sp = static_cast<uint32_t>(SP);
    uint32_t high = sp + 4 * static_cast<uint32_t>(bits_set(mask & 0x3FFF)) + ((mask & 0x4000) ? 3 : -1u);
    read_virtual(high, 1, cpu_acc);
    for (int32_t rn = 0; rn <= 13; rn++) {
        if (mask & (1 << rn)) {
            R[rn] = read_virtual(sp, 4, cpu_acc);
            sp += 4;
        }
    }
    SP = (mask & 0x4000) ? read_virtual(sp, 4, cpu_acc) : static_cast<int32_t>(sp);
}

}  // namespace

int32_t call_execute(int32_t opc, int32_t cc) {
    switch (opc) {
    case 0xFA: return op_call(false);  // CALLG
    case 0xFB: return op_call(true);   // CALLS
    case 0x04: return op_ret();        // RET
    case 0xBB: op_pushr(); return cc;  // PUSHR
    case 0xBA: op_popr(); return cc;   // POPR
    default: cpu_reserved_instruction();
    }
}
