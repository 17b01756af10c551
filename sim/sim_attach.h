// RESET, ATTACH, DETACH, ASSIGN, LOAD and DUMP, and the generic file attach of units.
#pragma once

#include "sim_defs.h"

t_stat sim_attach_file(UNIT* uptr, const char* name);
t_stat sim_detach_file(UNIT* uptr);
t_stat sim_reset_all_devs();
