// Exceptions, interrupts and the context instructions: delivery through the
// system control block, CHMx, REI, LDPCTX, SVPCTX, PROBEx, MTPR and MFPR.
#pragma once

#include "vax_defs.h"

// A longword of a table the processor itself keeps in physical memory (the
// SCB, a PCB, the page tables). A reference outside main memory is the one
// a machine check reports.
inline uint32_t cpu_table_ref(uint32_t pa) {
    if ((pa & ~3u) >= vax_cpu.mem_size) {
        mchk_addr = static_cast<int32_t>(pa);
        mchk_ref = 1;
    }
    return pa;
}

inline int32_t cpu_read_table(uint32_t pa) { return read_phys_long(cpu_table_ref(pa)); }
inline void cpu_write_table(uint32_t pa, int32_t value) { write_phys_long(cpu_table_ref(pa), value); }

// Delivers an exception (kind EXC_EXCEPTION), an interrupt at ipl
// (EXC_INTERRUPT) or a severe exception forced onto the interrupt stack
// (EXC_SEVERE) through SCB offset vector; returns the new condition codes.
// The loop's recovery point and its interrupt step are the callers.
int32_t cpu_take_exception(int32_t vector, int32_t cc, int32_t ipl, int32_t kind);

// Instruction routines; each may leave through cpu_abort.
int32_t op_chm(const int32_t* opnd, int32_t cc, int32_t opc);
int32_t op_rei(int32_t acc);
void op_ldpctx(int32_t acc);
void op_svpctx(int32_t acc);
int32_t op_probe(const int32_t* opnd, int32_t write);  // condition bits
int32_t op_mtpr(const int32_t* opnd);                  // condition bits
int32_t op_mfpr(const int32_t* opnd);                  // the value
