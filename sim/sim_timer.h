// Calibrated clocks, wall-clock scheduling, the timer thread and clock co-scheduling.
#pragma once

#include "sim_defs.h"
