// Interfaces of host-service libraries that this build does not have yet
// (the console connection check). The control program calls them;
// sim_absent.cpp answers for them the way a machine without those libraries behaves. Each
// declaration moves to its library's own header when the library is built.
#pragma once

#include "sim_defs.h"

// The console connection check (Telnet or serial console).
t_stat sim_check_console(int32_t seconds);
