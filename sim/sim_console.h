// Host console layer and console character I/O.
#pragma once

#include "sim_defs.h"
