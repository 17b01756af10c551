// Command files and flow control: DO, GOTO, CALL, RETURN, SHIFT, ON, ECHO, SLEEP and host commands.
#pragma once

#include "sim_defs.h"
