// IF, ELSE and ASSERT.
#pragma once

#include "sim_defs.h"
