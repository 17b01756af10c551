// Host-service libraries this build does not have yet: what the control
// program gets from them is what a machine without them sees. Nothing is
// answered here at present: the remote console's master mode, the last
// entry, lives in sim_remote.cpp.
#include "scp.h"
#include "sim_absent.h"
