// Host-service libraries this build does not have yet: what the control
// program gets from them is what a machine without them sees. There is no
// remote console, so it is never in master mode.
#include "scp.h"
#include "sim_absent.h"

bool sim_rem_master_mode = false;

t_stat sim_rem_check_master_console(int32_t*, bool) { return SCPE_OK; }
