// Interfaces of host-service libraries that this build does not have yet
// (the Ethernet library, the console connection check). The control program
// calls them; sim_absent.cpp
// answers for them the way a machine without those libraries behaves. Each
// declaration moves to its library's own header when the library is built.
#pragma once

#include "sim_defs.h"

// Self test of the Ethernet library.
t_stat eth_run_api_tests(DEVICE* dptr);

// The console connection check (Telnet or serial console).
t_stat sim_check_console(int32_t seconds);
