// Character-string, packed-decimal, CRC and edit instructions.
#pragma once

#include "vax_defs.h"

int32_t cis_execute(int32_t* opnd, int32_t cc, int32_t opc, int32_t acc);
