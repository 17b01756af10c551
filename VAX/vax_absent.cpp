// Parts of the machine this build does not have yet, answering the way the
// machine behaves without them: PDP-11 compatibility mode raises the
// reserved-instruction fault; the time-of-year clock, the KA820 node's
// console channel and port controller, the watch chip and the console floppy
// read 0 and ignore writes.
#include "vax_defs.h"

#include "vax_cmode.h"
#include "vax_sys.h"

// Compatibility mode
int32_t cmode_execute(int32_t) { cpu_abort(ABORT_RESIN); }

// Board devices not built yet: the time-of-year clock (processor register
// 27), the KA820 node's RXCD channel (92) and port controller CSR, the watch
// chip and the console floppy. Reads give 0, writes are ignored.
int32_t fl_rd(uint32_t) { return 0; }
void fl_wr(uint32_t, int32_t, int32_t) {}
