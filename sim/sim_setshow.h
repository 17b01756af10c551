// SET and SHOW commands.
#pragma once

#include "sim_defs.h"
