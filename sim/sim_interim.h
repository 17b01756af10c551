// Interim: declarations of routines whose components have not landed yet,
// exactly as those components declare them, with stand-in definitions in
// sim_interim.cpp. Each line leaves when its owner's header provides it; the
// two files go when they are empty.
#pragma once

#include "sim_defs.h"

// Throttling.
void sim_throt_sched();

// The console connection check.
t_stat sim_check_console(int32_t seconds);
