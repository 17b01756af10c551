// EXPECT and SEND.
#pragma once

#include "sim_defs.h"
