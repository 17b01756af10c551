// Host console layer and console character I/O.
#pragma once

#include "sim_defs.h"

// Console start-up, once at program start: links the console line to its
// multiplexer, registers CON-TELNET, takes the host console.
t_stat sim_ttinit();

extern int32_t sim_int_char;  // WRU, the console's interrupt character
