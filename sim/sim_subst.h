// Variable and argument substitution of command lines.
#pragma once

#include "sim_defs.h"
