// TEMPORARY: bodies for routines whose owners have not landed yet.
//
// Part 1: processor and board modules. Every instruction group that is not
// built raises the reserved-instruction fault; the board devices that are
// not built answer 0. Each owner deletes its section here when its module
// lands.
//
// Part 2: control-program symbols the processor calls that are not on main
// yet, as weak definitions, so the real ones replace them as they land.
// Delete each when its owner's definition exists.
#include "vax_defs.h"

#include "scp.h"
#include "vax_cis.h"
#include "vax_cmode.h"
#include "vax_cpu_ext.h"
#include "vax_exc.h"
#include "vax_fpa.h"
#include "vax_octa.h"
#include "vax_sys.h"
#include "vax_uba.h"

// ---------------------------------------------------------------------------
// Part 1: processor and board modules

// Compatibility mode
int32_t cmode_execute(int32_t) { cpu_abort(ABORT_RESIN); }

// Board devices not built yet: the time-of-year clock (processor register
// 27), the KA820 node's RXCD channel (92) and port controller CSR, the watch
// chip and the console floppy. Reads give 0, writes are ignored.
int32_t todr_rd() { return 0; }
void todr_wr(int32_t) {}
int32_t rxcd_rd() { return 0; }
void rxcd_wr(int32_t) {}
int32_t pcsr_rd(uint32_t) { return 0; }
void pcsr_wr(uint32_t, int32_t, int32_t) {}
int32_t wtc_rd(uint32_t) { return 0; }
void wtc_wr(uint32_t, int32_t, int32_t) {}
int32_t fl_rd(uint32_t) { return 0; }
void fl_wr(uint32_t, int32_t, int32_t) {}

// ---------------------------------------------------------------------------
// Part 2: control-program symbols not on main yet (weak)

#define WEAK __attribute__((weak))

// Idling: the host does not sleep yet; one instruction is counted.
WEAK bool sim_idle(uint32_t, bool) {
    --sim_interval;
    return false;
}
WEAK t_stat sim_set_idle(UNIT*, int32_t, const char*, void*) { return SCPE_OK; }
WEAK t_stat sim_clr_idle(UNIT*, int32_t, const char*, void*) { return SCPE_OK; }
