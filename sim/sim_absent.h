// Interfaces of host-service libraries that this build does not have yet
// (the remote console's master mode). The control program calls them;
// sim_absent.cpp answers for them the way a machine without those libraries
// behaves. Each declaration moves to its library's own header when the
// library is built.
#pragma once

#include "sim_defs.h"

// SET REMOTE MASTER is in force (never, without a remote console).
extern bool sim_rem_master_mode;

// The master-mode steps of the console check before a run: waits for the
// master line, counting the seconds spent in *tries, and refuses a master
// whose console is the host window. SCPE_OK outside master mode.
t_stat sim_rem_check_master_console(int32_t* tries, bool console_on_line);
