// Bit-field, call, queue and character-string instructions kept in the
// processor. Each takes the opcode and the condition codes, reads
// cpu_operands, and returns the new condition codes.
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
