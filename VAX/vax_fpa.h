// F, D and G floating point, and the quadword integer routines ASHQ and EDIV.
#pragma once

#include "vax_defs.h"

// Executes one F, D or G floating instruction (the opcodes of the floating
// group, including ACBF, ACBD and ACBG, EMOD and POLY) from the decoded
// operands in cpu_operands; results go through the loop's write-back
// routines (cpu_write_l, cpu_write_q); returns the new condition codes.
int32_t fpa_execute(int32_t opc, int32_t cc);

// ASHQ: count byte and 64-bit source; the result through *lo, *hi; returns
// true on overflow.
bool int_ashq(int32_t count, int32_t src_lo, int32_t src_hi, int32_t* lo, int32_t* hi);
// EDIV with a nonzero divisor: quotient and remainder; returns true on
// overflow (then the quotient is the dividend's low longword, remainder 0).
bool int_ediv(int32_t divisor, int32_t lo, int32_t hi, int32_t* quo, int32_t* rem);
