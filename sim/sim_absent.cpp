// Host-service libraries this build does not have yet: what the control
// program gets from them is what a machine without them sees. The console
// is always the host console, so the connection check always passes.
#include "scp.h"
#include "sim_absent.h"

#include <cerrno>

t_stat sim_check_console(int32_t) { return SCPE_OK; }
