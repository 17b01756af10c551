// Exceptions and interrupts through the system control block, and the
// instructions that change mode or context: CHMK/CHME/CHMS/CHMU, REI,
// LDPCTX, SVPCTX, PROBER/PROBEW, MTPR and MFPR with the processor registers
// the processor keeps itself (every other number goes to the board).
//
// Delivery checks the whole new frame (PSL, PC and the parameters the loop
// pushes after it) with the probe before anything changes, so a frame that
// cannot be written reports the original PC and PSL: on the kernel stack as
// kernel stack not valid, on the interrupt stack as a stop.
#include "vax_exc.h"

#include "scp.h"
#include "vax_sys.h"

namespace {

constexpr int32_t DBG_INTEXC = 0x1;
constexpr int32_t DBG_REI = 0x2;
constexpr int32_t DBG_CONTEXT = 0x4;
constexpr int32_t DBG_RSVDFAULT = 0x8;

constexpr int32_t ACC_KERNEL_WRITE = 0x10;
constexpr int32_t SCB_CHMK = 0x40;
constexpr int32_t SISR_AST = 1 << 2;  // AST delivery: software interrupt level 2

// Processor register numbers kept here
enum : int32_t {
    IPR_KSP = 0, IPR_ESP = 1, IPR_SSP = 2, IPR_USP = 3, IPR_ISP = 4,
    IPR_P0BR = 8, IPR_P0LR = 9, IPR_P1BR = 10, IPR_P1LR = 11, IPR_SBR = 12, IPR_SLR = 13,
    IPR_PCBB = 16, IPR_SCBB = 17, IPR_IPL = 18, IPR_ASTLVL = 19, IPR_SIRR = 20, IPR_SISR = 21,
    IPR_MAPEN = 56, IPR_TBIA = 57, IPR_TBIS = 58, IPR_PME = 61, IPR_TBCHK = 63,
    IPR_MAX = 95,
};

// Longwords the loop pushes after the PC/PSL pair of an exception.
int32_t exc_parameter_bytes(int32_t vector) {
    switch (vector) {
    case -ABORT_ACV: case -ABORT_TNV: return 8;
    case -ABORT_CMODE: case -ABORT_ARITH: return 4;
    default: return 0;
    }
}

// Both ends of the n bytes below sp can be written in kernel mode.
bool exc_frame_writable(uint32_t sp, int32_t n) {
    int32_t st;
    return probe_virtual(sp - 1, ACC_KERNEL_WRITE, &st) >= 0 &&
           probe_virtual(sp - static_cast<uint32_t>(n), ACC_KERNEL_WRITE, &st) >= 0;
}

// A probe that failed for a stack write in mode m: the fault it stands for.
[[noreturn]] void exc_probe_fault(uint32_t va, int32_t status) {
    cpu_fault_p1 = (status & 3) | 4;
    cpu_fault_p2 = static_cast<int32_t>(va);
    cpu_abort((status & 4) ? ABORT_TNV : ABORT_ACV);
}

// Stack pointer slot of the running stack (IS or the current mode's).
int32_t& exc_current_slot() {
    return cpu_stack[(PSL & PSL_IS) ? STK_IS : psl_cur_mode(PSL)];
}

[[noreturn]] void rei_fail(int32_t npc, int32_t npsl, int32_t nsp, const char* rule) {
    if (sim_dbg_enabled(DBG_RSVDFAULT, &cpu_dev))
        sim_dbg_dev(DBG_RSVDFAULT, &cpu_dev, "PC=%08x, PSL=%08x, SP=%08x, nPC=%08x, nPSL=%08x, nSP=%08x - %s\n",
                    PC, PSL, SP, npc, npsl, nsp, rule);
    cpu_reserved_operand();
}

void require_kernel() {
    if (psl_cur_mode(PSL) != MODE_KERNEL) cpu_reserved_instruction();
}

}  // namespace

// ---------------------------------------------------------------------------
// Delivery

int32_t cpu_take_exception(int32_t vector, int32_t cc, int32_t ipl, int32_t kind) {
    int32_t old_sp = SP;
    trpirq &= TRPIRQ_IPL;
    int32_t old_psl = PSL | cc;
    cpu_in_exception = 1;
    int32_t new_pc = cpu_read_table((static_cast<uint32_t>(SCBB) + static_cast<uint32_t>(vector)) & 0x3FFFFFFC);
    if (kind == EXC_SEVERE) new_pc |= 1;
    if (new_pc & 2) cpu_abort(STOP_ILLVEC);

    int32_t old_mode = psl_cur_mode(old_psl);
    int32_t new_is, new_sp;
    if (old_psl & PSL_IS) {
        new_is = PSL_IS;
        new_sp = old_sp;
    } else if (new_pc & 1) {
        new_is = PSL_IS;
        new_sp = cpu_stack[STK_IS];
    } else {
        new_is = 0;
        new_sp = (old_mode == MODE_KERNEL) ? old_sp : cpu_stack[STK_KSP];
    }
    int32_t new_psl;
    if (kind == EXC_INTERRUPT)
        new_psl = (ipl << PSL_IPL_SHIFT) | new_is;
    else
        new_psl = (old_mode << PSL_PRV_SHIFT) | ((new_pc & 1) ? PSL_IPL : (old_psl & PSL_IPL)) | new_is;

    if (sim_dbg_enabled(DBG_INTEXC, &cpu_dev))
        sim_dbg_dev(DBG_INTEXC, &cpu_dev, "PC=%08x, PSL=%08x, SP=%08x, VEC=%08x, nPSL=%08x, nSP=%08x\n",
                    PC, old_psl, old_sp, vector, new_psl, new_sp);

    // Nothing has changed yet: a frame that cannot be written is reported
    // with the original PC and PSL. On the interrupt stack that stops the
    // run; on the kernel stack the loop takes kernel stack not valid.
    if (!exc_frame_writable(static_cast<uint32_t>(new_sp), 8 + exc_parameter_bytes(vector))) {
        if (new_is) cpu_abort(STOP_INIE);
        cpu_abort(ABORT_TNV);
    }
    write_virtual(static_cast<uint32_t>(new_sp - 4), old_psl, 4, ACC_KERNEL_WRITE);
    write_virtual(static_cast<uint32_t>(new_sp - 8), PC, 4, ACC_KERNEL_WRITE);

    if (!(old_psl & PSL_IS)) cpu_stack[old_mode] = old_sp;
    SP = new_sp - 8;
    PSL = new_psl;
    cpu_set_pc_flush(new_pc & ~3);
    cpu_in_exception = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// CHMK, CHME, CHMS, CHMU

int32_t op_chm(const int32_t* opnd, int32_t cc, int32_t opc) {
    if (PSL & PSL_IS) cpu_abort(STOP_CHMFI);
    int32_t target = opc & 3;
    int32_t new_pc = cpu_read_table((static_cast<uint32_t>(SCBB) + SCB_CHMK + 4 * static_cast<uint32_t>(target)) & 0x3FFFFFFF);
    int32_t cur = psl_cur_mode(PSL);
    int32_t mode = target < cur ? target : cur;
    uint32_t new_sp = static_cast<uint32_t>(mode == cur ? SP : cpu_stack[mode]);
    int32_t acc = (1 << mode) << 4;
    int32_t st;
    if (probe_virtual(new_sp - 1, acc, &st) < 0) exc_probe_fault(new_sp - 1, st);
    if (probe_virtual(new_sp - 12, acc, &st) < 0) exc_probe_fault(new_sp - 12, st);
    write_virtual(new_sp - 12, static_cast<int16_t>(opnd[0]), 4, acc);
    write_virtual(new_sp - 8, PC, 4, acc);
    write_virtual(new_sp - 4, PSL | cc, 4, acc);
    cpu_stack[cur] = SP;
    SP = static_cast<int32_t>(new_sp - 12);
    PSL = (mode << PSL_CUR_SHIFT) | (cur << PSL_PRV_SHIFT) | (PSL & PSL_IPL);
    cpu_set_pc_flush(new_pc & ~3);
    return 0;
}

// ---------------------------------------------------------------------------
// REI

int32_t op_rei(int32_t acc) {
    int32_t npc = read_virtual(static_cast<uint32_t>(SP), 4, acc);
    int32_t npsl = read_virtual(static_cast<uint32_t>(SP + 4), 4, acc);
    int32_t n = psl_cur_mode(npsl);
    int32_t c = psl_cur_mode(PSL);
    int32_t nipl = psl_ipl(npsl);
    // The stack pointer the new PSL will run on, for the debug lines.
    int32_t nsp = (npsl & PSL_IS) ? ((PSL & PSL_IS) ? SP + 8 : cpu_stack[STK_IS])
                                  : ((n == c && !(PSL & PSL_IS)) ? SP + 8 : cpu_stack[n]);
    if ((npsl & PSL_MBZ) || n < c) rei_fail(npc, npsl, nsp, "rule 8 or rule 1");
    if (n != MODE_KERNEL) {
        if ((npsl & PSL_IS) || nipl != 0 || psl_prv_mode(npsl) < n)
            rei_fail(npc, npsl, nsp, "rule 3,5 or rule 6");
    } else {
        if ((npsl & PSL_IS) && (!(PSL & PSL_IS) || nipl == 0)) rei_fail(npc, npsl, nsp, "rule 2 or rule 4");
        if (nipl > psl_ipl(PSL)) rei_fail(npc, npsl, nsp, "rule 7");
    }
    if (npsl & PSL_CM) {
        if ((npsl & 0x0FDF00E0) != 0x03C00000) rei_fail(npc, npsl, nsp, "cmode invalid PSL");
        npc &= 0xFFFF;
        for (int32_t i = 0; i <= 6; i++) R[i] &= 0xFFFF;
    }
    SP += 8;
    exc_current_slot() = SP;
    if (sim_dbg_enabled(DBG_REI, &cpu_dev))
        sim_dbg_dev(DBG_REI, &cpu_dev, "PC=%08x, PSL=%08x, SP=%08x, nPC=%08x, nPSL=%08x, nSP=%08x\n",
                    PC, PSL, SP, npc, npsl, nsp);
    PSL = (npsl & ~CC_MASK) | (PSL & PSL_TP);
    if (npsl & PSL_IS) {
        SP = cpu_stack[STK_IS];
    } else {
        SP = cpu_stack[n];
        if (n >= ASTLVL) {
            SISR |= SISR_AST;
            sim_dbg_dev(DBG_REI, &cpu_dev, "AST delivered\n");
        }
    }
    cpu_set_pc_flush(npc);
    return npsl & CC_MASK;
}

// ---------------------------------------------------------------------------
// LDPCTX and SVPCTX: the process control block at PCBB, physical.

void op_ldpctx(int32_t acc) {
    if (acc != 1) cpu_reserved_instruction();
    uint32_t pcb = static_cast<uint32_t>(PCBB) & 0x3FFFFFFF;
    for (int32_t i = 0; i < 4; i++) cpu_stack[i] = cpu_read_table(pcb + 4 * static_cast<uint32_t>(i));
    for (int32_t i = 0; i < 14; i++) R[i] = cpu_read_table(pcb + 16 + 4 * static_cast<uint32_t>(i));
    int32_t npc = cpu_read_table(pcb + 72);
    int32_t npsl = cpu_read_table(pcb + 76);
    P0BR = cpu_read_table(pcb + 80) & ~3;
    int32_t w = cpu_read_table(pcb + 84);
    P0LR = w & 0x3FFFFF;
    ASTLVL = (w >> 24) & 7;
    P1BR = cpu_read_table(pcb + 88) & ~3;
    w = cpu_read_table(pcb + 92);
    P1LR = w & 0x3FFFFF;
    PME = (w >> 31) & 1;
    tlb_invalidate_proc();
    mm_set_derived();
    if (sim_dbg_enabled(DBG_CONTEXT, &cpu_dev))
        sim_dbg_dev(DBG_CONTEXT, &cpu_dev, ">>LDP: PC=%08x, PSL=%08x, SP=%08x, nPC=%08x, nPSL=%08x, nSP=%08x\n",
                    PC, PSL, SP, npc, npsl, cpu_stack[STK_KSP]);
    // The pair for the REI that follows, written before the stack changes.
    uint32_t nsp = static_cast<uint32_t>(cpu_stack[STK_KSP] - 8);
    write_virtual(nsp, npc, 4, ACC_KERNEL_WRITE);
    write_virtual(nsp + 4, npsl, 4, ACC_KERNEL_WRITE);
    if (PSL & PSL_IS) cpu_stack[STK_IS] = SP;
    PSL &= ~PSL_IS;
    SP = static_cast<int32_t>(nsp);
}

void op_svpctx(int32_t acc) {
    if (acc != 1) cpu_reserved_instruction();
    int32_t opc = read_virtual(static_cast<uint32_t>(SP), 4, acc);
    int32_t opsl = read_virtual(static_cast<uint32_t>(SP + 4), 4, acc);
    if (sim_dbg_enabled(DBG_CONTEXT, &cpu_dev))
        sim_dbg_dev(DBG_CONTEXT, &cpu_dev, ">>SVP: PC=%08x, PSL=%08x, SP=%08x, oPC=%08x, oPSL=%08x\n",
                    PC, PSL, SP, opc, opsl);
    if (PSL & PSL_IS) {
        SP += 8;
    } else {
        cpu_stack[STK_KSP] = SP + 8;
        SP = cpu_stack[STK_IS];
        PSL |= PSL_IS;
        if (psl_ipl(PSL) == 0) PSL |= 1 << PSL_IPL_SHIFT;
    }
    uint32_t pcb = static_cast<uint32_t>(PCBB) & 0x3FFFFFFF;
    for (int32_t i = 0; i < 4; i++) cpu_write_table(pcb + 4 * static_cast<uint32_t>(i), cpu_stack[i]);
    for (int32_t i = 0; i < 14; i++) cpu_write_table(pcb + 16 + 4 * static_cast<uint32_t>(i), R[i]);
    cpu_write_table(pcb + 72, opc);
    cpu_write_table(pcb + 76, opsl);
}

// ---------------------------------------------------------------------------
// PROBER and PROBEW: mode.rb, len.rw, base.ab

int32_t op_probe(const int32_t* opnd, int32_t write) {
    int32_t mode = opnd[0] & 3;
    int32_t prv = psl_prv_mode(PSL);
    if (prv > mode) mode = prv;
    int32_t acc = write ? ((1 << mode) << 4) : (1 << mode);
    uint32_t base = static_cast<uint32_t>(opnd[2]);
    uint32_t ends[2] = {base, base + static_cast<uint32_t>(opnd[1] & 0xFFFF) - 1};
    for (uint32_t va : ends) {
        int32_t st;
        probe_virtual(va, acc, &st);
        if (st == 6) {  // the page-table page itself is not valid
            cpu_fault_p1 = (write ? 4 : 0) | 2;
            cpu_fault_p2 = static_cast<int32_t>(va);
            cpu_abort(ABORT_TNV);
        }
        if (st != 4 && st != 7) return CC_Z;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// MTPR src.rl, procreg.rl and MFPR procreg.rl, dst.wl

int32_t op_mtpr(const int32_t* opnd) {
    require_kernel();
    int32_t val = opnd[0];
    int32_t prn = opnd[1];
    if (static_cast<uint32_t>(prn) > IPR_MAX) cpu_reserved_operand();
    int32_t cc = val < 0 ? CC_N : (val == 0 ? CC_Z : 0);
    switch (prn) {
    case IPR_KSP:
        if (PSL & PSL_IS) cpu_stack[STK_KSP] = val;
        else SP = val;
        break;
    case IPR_ESP: case IPR_SSP: case IPR_USP:
        cpu_stack[prn] = val;
        break;
    case IPR_ISP:
        if (PSL & PSL_IS) SP = val;
        else cpu_stack[STK_IS] = val;
        break;
    case IPR_P0BR: P0BR = val & ~3; tlb_invalidate_proc(); mm_set_derived(); break;
    case IPR_P0LR: P0LR = val & 0x3FFFFF; tlb_invalidate_proc(); mm_set_derived(); break;
    case IPR_P1BR: P1BR = val & ~3; tlb_invalidate_proc(); mm_set_derived(); break;
    case IPR_P1LR: P1LR = val & 0x3FFFFF; tlb_invalidate_proc(); mm_set_derived(); break;
    case IPR_SBR: SBR = val & ~3; tlb_invalidate_all(); mm_set_derived(); break;
    case IPR_SLR: SLR = val & 0x3FFFFF; tlb_invalidate_all(); mm_set_derived(); break;
    case IPR_PCBB: PCBB = val & ~3; break;
    case IPR_SCBB: SCBB = val & ~3; break;
    case IPR_IPL:
        PSL = (PSL & ~PSL_IPL) | ((val & 0x1F) << PSL_IPL_SHIFT);
        if ((cpu_idle_mask & 0x20) && PC < 0 && val == 1) cpu_idle();
        break;
    case IPR_ASTLVL:
        if ((val & 7) > 4) cpu_reserved_operand();
        ASTLVL = val & 7;
        break;
    case IPR_SIRR:
        if (val & 0xF) SISR |= 1 << (val & 0xF);
        break;
    case IPR_SISR: SISR = val & 0xFFFE; break;
    case IPR_MAPEN: mapen = val & 1; tlb_invalidate_all(); break;
    case IPR_TBIA: tlb_invalidate_all(); break;
    case IPR_TBIS: tlb_invalidate_one(static_cast<uint32_t>(val)); break;
    case IPR_PME: PME = val & 1; break;
    case IPR_TBCHK:
        if (tlb_entry_valid(static_cast<uint32_t>(val))) cc |= CC_V;
        break;
    default:
        sys_ipr_wr(prn, val);
        break;
    }
    return cc;
}

int32_t op_mfpr(const int32_t* opnd) {
    require_kernel();
    int32_t prn = opnd[0];
    if (static_cast<uint32_t>(prn) > IPR_MAX) cpu_reserved_operand();
    switch (prn) {
    case IPR_KSP: return (PSL & PSL_IS) ? cpu_stack[STK_KSP] : SP;
    case IPR_ESP: case IPR_SSP: case IPR_USP: return cpu_stack[prn];
    case IPR_ISP: return (PSL & PSL_IS) ? SP : cpu_stack[STK_IS];
    case IPR_P0BR: return P0BR;
    case IPR_P0LR: return P0LR;
    case IPR_P1BR: return P1BR;
    case IPR_P1LR: return P1LR;
    case IPR_SBR: return SBR;
    case IPR_SLR: return SLR;
    case IPR_PCBB: return PCBB;
    case IPR_SCBB: return SCBB;
    case IPR_IPL: return psl_ipl(PSL);
    case IPR_ASTLVL: return ASTLVL;
    case IPR_SISR: return SISR & 0xFFFE;
    case IPR_MAPEN: return mapen & 1;
    case IPR_PME: return PME & 1;
    case IPR_SIRR: case IPR_TBIA: case IPR_TBIS: case IPR_TBCHK: cpu_reserved_operand();
    default: return sys_ipr_rd(prn);
    }
}
