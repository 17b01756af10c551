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

// Calibrated clocks: SET CLOCK, SHOW CLOCKS, the timer part of SHOW QUEUE,
// and the host facts that SHOW VERSION reports.
t_stat sim_set_clock(int32_t arg, const char* text);
t_stat sim_show_clocks(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);
t_stat sim_show_clock_queues(FILE* st);
extern int32_t sim_asynch_timer;             // SET CLOCK ASYNCH
extern uint32_t sim_os_clock_resolution_ms;
extern uint32_t sim_os_sleep_min_ms;

// Attach and detach of units.
t_stat sim_attach_unit(DEVICE* dptr, UNIT* uptr, const char* text);
t_stat sim_detach_all(int32_t first, int32_t shutdown);

// Host console run mode and the console connection check.
t_stat sim_ttrun();
t_stat sim_ttcmd();
t_stat sim_check_console(int32_t seconds);
