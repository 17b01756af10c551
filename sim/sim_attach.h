// RESET, ATTACH, DETACH, ASSIGN, LOAD and DUMP, and the generic file attach of units.
#pragma once

#include "sim_defs.h"

t_stat sim_attach_file(UNIT* uptr, const char* name);
t_stat sim_detach_file(UNIT* uptr);
t_stat sim_reset_all_devs();

t_stat load_dump_cmd(int32_t flag, const char* text);
