// SAVE and RESTORE of the machine state.
#pragma once

#include "sim_defs.h"

#include <cstdio>

// SAVE file, and RESTORE (and GET) file.
t_stat save_state_cmd(int32_t arg, const char* text);
t_stat restore_state_cmd(int32_t arg, const char* text);

// Write the whole machine state to a stream, or read it back. The reader
// checks the whole file before it changes anything, so a file it refuses
// leaves the machine as it was.
t_stat sim_save_state(FILE* stream);
t_stat sim_restore_state(FILE* stream);
