// SAVE and RESTORE of the machine state.
#pragma once

#include "sim_defs.h"
