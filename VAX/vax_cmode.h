// PDP-11 compatibility mode.
#pragma once

#include "vax_defs.h"

// Executes exactly one PDP-11 instruction, with its own breakpoint test and
// its own charge against sim_interval; returns the new condition codes.
int32_t cmode_execute(int32_t cc);
