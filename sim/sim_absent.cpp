// Host-service libraries this build does not have yet: what the control
// program gets from them is what a machine without them sees. There are no
// Ethernet devices to self-test; the console is always the host console, so
// the connection check always passes.
#include "scp.h"
#include "sim_absent.h"

#include <cerrno>

t_stat eth_run_api_tests(DEVICE*) { return SCPE_OK; }

t_stat sim_check_console(int32_t) { return SCPE_OK; }
