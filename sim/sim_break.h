// Breakpoints and pending actions.
#pragma once

#include "sim_defs.h"
