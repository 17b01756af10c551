// TEMPORARY: bodies for routines whose owners have not landed yet.
//
// Part 1: processor and board modules. Every instruction group that is not
// built raises the reserved-instruction fault; exception delivery stops the
// run (the loop has already recorded the SCB offset in cpu_last_exception);
// the board answers no interrupts and no I/O registers. Each owner deletes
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

// Exceptions, interrupts and context instructions
int32_t cpu_take_exception(int32_t, int32_t, int32_t, int32_t) { cpu_abort(STOP_UNKNOWN); }
int32_t op_chm(const int32_t*, int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t op_rei(int32_t) { cpu_reserved_instruction(); }
void op_ldpctx(int32_t) { cpu_reserved_instruction(); }
void op_svpctx(int32_t) { cpu_reserved_instruction(); }
int32_t op_probe(const int32_t*, int32_t) { cpu_reserved_instruction(); }
int32_t op_mtpr(const int32_t*) { cpu_reserved_instruction(); }
int32_t op_mfpr(const int32_t*) { cpu_reserved_instruction(); }

// Memory management: no translation buffer yet; with MAPEN off everything
// is physical.
TLBENT tlb_sys[TLB_SIZE];
TLBENT tlb_proc[TLB_SIZE];
TLBENT tlb_fill_entry(uint32_t, int32_t, int32_t* status) {
    if (status != nullptr) {
        *status = 4;
        return TLBENT{0xFFFFFFFF, 0xFFFFFFFF};
    }
    cpu_abort(STOP_UNKNOWN);
}
int32_t probe_virtual(uint32_t va, int32_t, int32_t* status) {
    *status = 7;
    if (mapen == 0) return static_cast<int32_t>(va & 0x3FFFFFFF);
    *status = 4;
    return -1;
}
void mm_set_derived() {}

// Bit fields, calls, queues and strings
int32_t field_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t call_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t queue_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
int32_t string_execute(int32_t, int32_t) { cpu_reserved_instruction(); }

// Decimal, CRC, edit and translate strings
int32_t cis_execute(int32_t*, int32_t, int32_t, int32_t) { cpu_reserved_instruction(); }

// F, D, G floating point, ASHQ, EDIV
int32_t fpa_execute(int32_t, int32_t) { cpu_reserved_instruction(); }
bool int_ashq(int32_t, int32_t, int32_t, int32_t*, int32_t*) { cpu_reserved_instruction(); }
bool int_ediv(int32_t, int32_t, int32_t, int32_t*, int32_t*) { cpu_reserved_instruction(); }

// H floating and octaword
int32_t h_execute(int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t, HISTORY_RECORD*) {
    cpu_reserved_instruction();
}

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

WEAK int32_t sim_interval = 0;
WEAK int32_t sim_async_check_interval = 20;
WEAK uint32_t sim_brk_present_types = 0;
WEAK uint32_t sim_brk_allowed_types = 0;
WEAK uint32_t sim_brk_default_types = 0;
WEAK int32_t (*sim_next_call_hook)(t_addr**) = nullptr;
WEAK const uint8_t* sim_load_image_ptr = nullptr;
WEAK size_t sim_load_image_count = 0;
WEAK uint32_t sim_switch_word = 0;
WEAK int32_t sim_quiet_flag = 0;
WEAK FILE* sim_null_stream = nullptr;
WEAK t_value* sim_examine_buffer = nullptr;
WEAK const char* sim_save_image_name = nullptr;
WEAK int32_t sim_idle_enabled = 0;
WEAK int32_t sim_idle_stable = 20;
WEAK int32_t sim_idle_rate_ms = 1;
WEAK int32_t sim_int_char = 5;

WEAK t_stat sim_run_due_events() {
    sim_interval = 10000;
    return SCPE_OK;
}
WEAK int32_t sim_async_drain() { return 0; }
WEAK double sim_elapsed_time() { return 0; }
WEAK uint32_t sim_brk_check_slow(t_addr) { return 0; }
namespace sim_brk_detail {
WEAK uint64_t filter[FILTER_BITS / 64];
}
WEAK bool sim_idle(uint32_t, bool) {
    --sim_interval;
    return false;
}
WEAK t_stat sim_set_idle(UNIT*, int32_t, const char*, void*) { return SCPE_OK; }
WEAK t_stat sim_clr_idle(UNIT*, int32_t, const char*, void*) { return SCPE_OK; }
WEAK t_stat sim_print_msg(t_stat status, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
    return status | STATUS_NO_MESSAGE;
}
WEAK void sim_print_all(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
}
WEAK t_stat sim_reset_all_devs() {
    for (DEVICE** d = machine_device_list; *d; d++)
        if ((*d)->reset) {
            t_stat r = (*d)->reset(*d);
            if (r != SCPE_OK) return r;
        }
    return SCPE_OK;
}
WEAK int32_t sim_ask_yes_no(const char*) { return 0; }
WEAK t_stat sim_mem_get(DEVICE*, UNIT*, t_addr) { return SCPE_NOFNC; }
WEAK t_stat load_dump_cmd(int32_t, const char*) { return sys_load_image(nullptr, "200", 0, 0); }
WEAK t_value sim_parse_uint(const char* text, uint32_t radix, t_value max, t_stat* status) {
    char* end;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, static_cast<int>(radix));
    *status = (end == text || *end != '\0' || errno != 0 || v > max) ? SCPE_ARG : SCPE_OK;
    return v;
}
WEAK FILE* sim_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }
WEAK REGISTER* sim_lookup_reg(const char* text, const char** end, DEVICE* dptr) {
    for (REGISTER* r = dptr->registers; r && r->name; r++)
        if (std::strcmp(r->name, text) == 0) {
            *end = text + std::strlen(text);
            return r;
        }
    return nullptr;
}
WEAK t_addr (*sim_address_parser_hook)(DEVICE*, const char*, const char**) = nullptr;
WEAK FILE* sim_debug_stream = nullptr;
WEAK FILE* sim_log_stream = nullptr;
WEAK DEVICE* sim_default_device = nullptr;
WEAK t_value sim_last_value = 0;
WEAK TMLN* sim_remote_output_line = nullptr;
WEAK int32_t sim_print_stream(FILE* st, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t n = std::vfprintf(st, fmt, args);
    va_end(args);
    return n;
}
