// Calibrated clocks, wall-clock scheduling, the timer thread and clock co-scheduling.
#pragma once

#include "sim_defs.h"

// Starts the timer services at program start: 0 on success, 1 on failure.
t_stat sim_timer_init();
