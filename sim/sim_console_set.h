// SET CONSOLE and SHOW CONSOLE.
#pragma once

#include "sim_defs.h"

#include <cstdio>

t_stat sim_set_console(int32_t arg, const char* text);
t_stat sim_show_console(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
