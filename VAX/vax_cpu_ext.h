// Bit-field, call, queue and character-string instructions kept in the
// processor. Each takes the opcode and the condition codes, reads
// cpu_operands, and returns the new condition codes. Also the helpers these
// groups and the decimal and string-edit group share.
#pragma once

#include "vax_defs.h"

// BBS BBC BBSS BBCS BBSC BBCC BBSSI BBCCI, EXTV EXTZV CMPV CMPZV FFS FFC INSV
int32_t field_execute(int32_t opc, int32_t cc);
// CALLG CALLS RET PUSHR POPR
int32_t call_execute(int32_t opc, int32_t cc);
// INSQUE REMQUE INSQHI INSQTI REMQHI REMQTI
int32_t queue_execute(int32_t opc, int32_t cc);
// MOVC3 MOVC5 CMPC3 CMPC5 LOCC SKPC SCANC SPANC
int32_t string_execute(int32_t opc, int32_t cc);

// The run was started with switch R: calls and returns count the depth.
extern bool cpu_run_switch_r;

// Interruptible instructions. First entry: the distance from the
// instruction to the end of its specifiers goes into the high byte of one
// register, then PSL<FPD> is set.
inline int32_t fpd_distance() { return ((PC - cpu_instr_pc) & 0xFF) << 24; }

// Resumed entry: PC past the specifiers that were not decoded again.
inline void fpd_resume(int32_t reg) {
    PC = cpu_instr_pc + ((static_cast<uint32_t>(reg) >> 24) & 0xFF);
    cpu_flush_prefetch();
}

// The condition codes of comparing a with b, both of L bytes (1, 2 or 4,
// zero-extended): N signed less, Z equal, C unsigned less.
template <int L>
VAX_HOT int32_t cc_compare(int32_t a, int32_t b) {
    constexpr uint32_t mask = L == 1 ? 0xFFu : L == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    uint32_t ua = static_cast<uint32_t>(a) & mask, ub = static_cast<uint32_t>(b) & mask;
    int32_t sa = a, sb = b;
    if constexpr (L == 1) {
        sa = static_cast<int8_t>(a);
        sb = static_cast<int8_t>(b);
    } else if constexpr (L == 2) {
        sa = static_cast<int16_t>(a);
        sb = static_cast<int16_t>(b);
    }
    return (sa < sb ? CC_N : 0) | (ua == ub ? CC_Z : 0) | (ua < ub ? CC_C : 0);
}
