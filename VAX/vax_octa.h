// Octaword and H floating-point instructions.
#pragma once

#include "vax_defs.h"

struct HISTORY_RECORD;

// The two-byte opcodes of the H and octaword group. spec and va are the last
// specifier's byte and address (the destination); hst is the newest history
// record or NULL. Writes its own results; returns the new condition codes,
// with bit 31 set when ACBH branches (the word displacement is in
// vax_cpu.branch_disp).
int32_t h_execute(int32_t* opnd, int32_t cc, int32_t opc, int32_t acc, int32_t spec, int32_t va,
                  HISTORY_RECORD* hst);
