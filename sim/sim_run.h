// Run control and stop reporting: RUN, GO, STEP, NEXT, CONTINUE, BOOT and the stop message.
#pragma once

#include "sim_defs.h"

// Set by every RUN after its reset, cleared by RESET: a second RUN without a
// RESET between warns that it resets the devices.
extern int32_t sim_run_reset_warned;

// kind: 0 RUN, 1 GO, 2 STEP, 3 NEXT, 4 CONTINUE, 5 BOOT.
t_stat run_cmd(int32_t kind, const char* text);
void run_stop_message(const char* command, t_stat status);
void sim_print_stop_line(FILE* st, t_stat status);
t_stat run_reset_check(int32_t kind);
void sim_flush_all_files();
void sim_signal_handler(int sig);
