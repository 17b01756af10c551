// Host file commands: CD, PWD, DIR, TYPE, DELETE, COPY.
#pragma once

#include "sim_defs.h"

// Command actions (argument, rest of the line).
t_stat cd_cmd(int32_t arg, const char* text);      // CD, SET DEFAULT
t_stat pwd_cmd(int32_t arg, const char* text);     // PWD
t_stat dir_cmd(int32_t arg, const char* text);     // DIR, LS
t_stat type_cmd(int32_t arg, const char* text);    // TYPE, CAT
t_stat delete_cmd(int32_t arg, const char* text);  // DELETE, RM
t_stat copy_cmd(int32_t arg, const char* text);    // COPY, CP
