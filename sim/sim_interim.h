// Interim: declarations of routines whose components have not landed yet,
// exactly as those components declare them, with stand-in definitions in
// sim_interim.cpp. Each line leaves when its owner's header provides it; the
// two files go when they are empty.
#pragma once

#include "sim_defs.h"

// Calibrated clocks and wall-clock scheduling.
t_stat sim_timer_activate(UNIT* uptr, int32_t interval);
t_stat sim_timer_activate_after(UNIT* uptr, double usec_delay);
bool sim_timer_is_active(UNIT* uptr);
t_stat sim_timer_cancel(UNIT* uptr);
int32_t sim_timer_activate_time(UNIT* uptr);
double sim_timer_activate_time_usecs(UNIT* uptr);
double sim_timer_inst_per_sec();
void sim_start_timer_services();
void sim_stop_timer_services();
void sim_timer_idle_wake(UNIT* uptr, int32_t delay);
void sim_throt_sched();
extern UNIT sim_throttle_unit __attribute__((weak));  // INT-THROTTLE; absent until it lands

// Host console run mode and the console connection check.
t_stat sim_ttrun();
t_stat sim_ttcmd();
t_stat sim_check_console(int32_t seconds);
