// Run control and stop reporting: RUN, GO, STEP, NEXT, CONTINUE, BOOT and the stop message.
#pragma once

#include "sim_defs.h"

t_stat run_cmd(int32_t kind, const char* text);
void run_stop_message(const char* command, t_stat status);
void sim_print_stop_line(FILE* st, t_stat status);
t_stat run_reset_check(int32_t kind);
void sim_flush_all_files();
void sim_signal_handler(int sig);
