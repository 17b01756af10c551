// Host file commands: CD, PWD, DIR, TYPE, DELETE, COPY.
#pragma once

#include "sim_defs.h"
