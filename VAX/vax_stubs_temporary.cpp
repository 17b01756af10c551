// TEMPORARY: bodies for routines whose owners have not landed yet.
//
// Part 1: processor and board modules. Every instruction group that is not
// built raises the reserved-instruction fault; the board answers no
// interrupts and no I/O registers. Each owner deletes
// its section here when its module lands.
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

// Bit fields, calls, queues and strings
int32_t field_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t call_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t queue_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t string_execute(int32_t, int32_t) { cpu_reserved_instruction(); }

// Compatibility mode
int32_t cmode_execute(int32_t) { cpu_abort(ABORT_RESIN); }

// System board
int32_t sys_intr_level() {
    if (HLTPIN) return 0x1F;
    int32_t ipl = psl_ipl(PSL);
    for (int32_t level = 15; level > ipl; level--)
        if (SISR & (1 << level)) return level;
    return 0;
}
int32_t sys_intr_vector(int32_t) { return 0; }
int32_t sys_ipr_rd(int32_t) { cpu_reserved_operand(); }
void sys_ipr_wr(int32_t, int32_t) { cpu_reserved_operand(); }
int32_t sys_ioreg_rd(uint32_t, int32_t) { return 0; }
void sys_ioreg_wr(uint32_t, int32_t, int32_t) {}
int32_t sys_mchk(int32_t cc) { return cpu_take_exception(0x04, cc, 0, EXC_SEVERE); }
int32_t sys_halt_reboot(int32_t) { cpu_abort(STOP_BOOT); }
t_stat sys_build_io_tables() { return SCPE_OK; }
void sys_boot_help(FILE*) {}

// Unibus adapter
int32_t unibus_rd(uint32_t, int32_t) { return 0; }
void unibus_wr(uint32_t, int32_t, int32_t) {}
t_stat ubus_autoconfigure(const char*, int32_t) { return SCPE_OK; }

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

// LOAD: the loader itself, on the in-memory image at the origin given.
WEAK t_stat load_dump_cmd(int32_t, const char* text) {
    const char* origin = std::strchr(text, ' ');
    origin = origin ? std::strchr(origin + 1, ' ') : nullptr;
    uint32_t saved = sim_switch_word;
    sim_switch_word |= SWMASK('O');
    t_stat r = sys_load_image(nullptr, origin ? origin + 1 : "0", 0, 0);
    sim_switch_word = saved;
    return r;
}
