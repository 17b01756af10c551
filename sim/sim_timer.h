// Calibrated clocks, wall-clock scheduling, the timer thread and clock co-scheduling.
#pragma once

#include "sim_defs.h"

// Starts the timer services at program start: 0 on success, 1 on failure.
t_stat sim_timer_init();

// Idling (called by the processor's idle detection) and SET CPU IDLE/NOIDLE.
bool sim_idle(uint32_t timer, bool count_cycle);
t_stat sim_set_idle(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat sim_clr_idle(UNIT* uptr, int32_t value, const char* text, void* context);
extern int32_t sim_idle_enabled;   // idling enabled
extern int32_t sim_idle_stable;    // seconds before idling starts
extern int32_t sim_idle_rate_ms;   // host minimum sleep
