// SET and SHOW commands.
#pragma once

#include "sim_defs.h"

#include <cstdio>

// SHOW VERSION; full 1 adds the capabilities and host lines.
t_stat show_version(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t full, const char* text);
