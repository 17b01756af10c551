// Parts of the machine this build does not have yet, answering the way the
// machine behaves without them: PDP-11 compatibility mode raises the
// reserved-instruction fault.
#include "vax_defs.h"

#include "vax_cmode.h"
#include "vax_sys.h"

// Compatibility mode
int32_t cmode_execute(int32_t) { cpu_abort(ABORT_RESIN); }
