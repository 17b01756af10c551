// Interfaces of host-service libraries that this build does not have yet.
// The control program calls them; sim_absent.cpp answers for them the way a
// machine without those libraries behaves. Each declaration moves to its
// library's own header when the library is built: the remote console's
// master mode (sim_rem_master_mode, sim_rem_check_master_console) is in
// sim_remote.h now.
#pragma once

#include "sim_defs.h"
#include "sim_remote.h"
