// EXAMINE, DEPOSIT and EVALUATE.
#pragma once

#include "sim_defs.h"
