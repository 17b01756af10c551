// Expression evaluator.
#pragma once

#include "sim_defs.h"
