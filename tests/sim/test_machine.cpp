// A small machine for the control program's tests.
//
// CPU: 64 KB of byte memory, a 16-bit PC and two 32-bit registers R0 and R1.
// One byte per instruction:
//   00 HALT (stop code 1)      01 NOP        02 branch to itself
//   03 R0 := R0 + 1            04 R1 := R1 + 1 when R0 is odd
//   anything else: stop code 2 ("Illegal instruction")
// An execution breakpoint at PC stops with code 3 ("Breakpoint").
// Devices RQ (6 attachable units, bootable: BOOT starts at 0100) and RQB (4
// attachable units of 16-bit words: unit 0 is read-only capable and buffers
// its whole file of up to 64 bytes, unit 1 is sequential and read-only
// capable, unit 2 is read-only capable, unit 3 plain) and TT (one unit with
// a service routine) exist to exercise lookups, attach and the queue.
// CONS (off until enabled) is a console program that prompts, reads a line
// and answers, through the console output and input routines.
// DK is a disk on the disk container library, with four units of 16-bit
// words (capacity in words): unit 0 has 512-byte sectors and autosizes,
// unit 1 has 256-byte sectors with 40-sector tracks and a bad-block table,
// units 2 and 3 have 512-byte sectors and keep their size. SET DKn DK10 or
// DK20 chooses a drive type (the drive-type table a container may name).
// EXAMINE and DEPOSIT of DKn move whole sectors through the library; words
// are addressed from 0.
// MUX (4 lines on the terminal multiplexer library) polls every PERIOD
// instructions while attached: it takes new connections, and in MODE 0
// echoes what each line receives, in MODE 1 writes the pattern "ABC...Z"
// plus CR LF to every line as fast as the line takes it.
// LOAD file [address] reads a binary file into memory (address in hex,
// default 0); DUMP file start end writes memory start..end to it.
#include "scp.h"
#include "sim_disk.h"
#include "sim_tmxr.h"

#include <cstring>
#include <string>

namespace {

uint8_t tm_memory[65536];
uint32_t tm_pc;
uint32_t tm_r0;
uint32_t tm_r1;
// Registers for the EXAMINE and DEPOSIT tests: an array, a read-only, a
// nonzero-only, a hidden and a 64-bit register, and one with bit fields.
uint16_t tm_arr[16];
uint32_t tm_ro = 0x5A;
uint32_t tm_nz = 1;
uint32_t tm_hid;
uint64_t tm_wide;
uint32_t tm_psw;
const BITFIELD tm_psw_bits[] = {
    {"C", 0, 1, nullptr, nullptr},
    {"Z", 1, 1, nullptr, nullptr},
    {"MODE", 2, 2, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

UNIT tm_cpu_unit = UDATA(nullptr, UNIT_FIXED, sizeof(tm_memory));

REGISTER tm_cpu_regs[] = {
    HRDATA("PC", &tm_pc, 16, "program counter"),
    HRDATA("R0", &tm_r0, 32, "register 0"),
    HRDATA("R1", &tm_r1, 32, "register 1"),
    BRDATA("ARR", tm_arr, 16, 16, 16, "register array"),
    HRDATA("RO", &tm_ro, 8, "read-only register", REG_READ_ONLY),
    HRDATA("NZ", &tm_nz, 16, "nonzero register", REG_NONZERO),
    HRDATA("HID", &tm_hid, 8, "hidden register", REG_HIDDEN),
    HRDATA("WIDE", &tm_wide, 64, "64-bit register"),
    REGDATA("PSW", &tm_psw, 16, 4, 0, 1, "status word", 0, tm_psw_bits),
    REG_END,
};

t_stat tm_cpu_ex(t_value* value, t_addr addr, UNIT*, uint32_t) {
    if (addr >= sizeof(tm_memory)) return SCPE_NXM;
    *value = tm_memory[addr];
    return SCPE_OK;
}

t_stat tm_cpu_dep(t_value value, t_addr addr, UNIT*, uint32_t) {
    if (addr >= sizeof(tm_memory)) return SCPE_NXM;
    tm_memory[addr] = static_cast<uint8_t>(value);
    return SCPE_OK;
}

t_stat tm_cpu_reset(DEVICE*) {
    sim_brk_allowed_types = sim_brk_default_types = SWMASK('E');
    return SCPE_OK;
}

DEBTAB tm_cpu_debug[] = {
    {"TRACE", 0x1, "instruction trace"},
    {nullptr, 0, nullptr},
};

DEVICE tm_cpu_dev = {
    .name = "CPU", .units = &tm_cpu_unit, .registers = tm_cpu_regs, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 16, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = tm_cpu_ex, .deposit = tm_cpu_dep,
    .reset = tm_cpu_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = tm_cpu_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

UNIT tm_rq_units[6] = {
    UDATA(nullptr, UNIT_ATTACHABLE, 0), UDATA(nullptr, UNIT_ATTACHABLE, 0),
    UDATA(nullptr, UNIT_ATTACHABLE, 0), UDATA(nullptr, UNIT_ATTACHABLE, 0),
    UDATA(nullptr, UNIT_ATTACHABLE, 0), UDATA(nullptr, UNIT_ATTACHABLE, 0),
};

t_stat tm_rq_boot(int32_t, DEVICE*) {
    tm_pc = 0x100;
    return SCPE_OK;
}

DEVICE tm_rq_dev = {
    .name = "RQ", .units = tm_rq_units, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 6, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = tm_rq_boot, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_CAN_DISABLE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

UNIT tm_rqb_units[4] = {
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_LOAD_BUFFER | UNIT_ALLOC_BUFFER, 64),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_SEQUENTIAL | UNIT_READ_ONLY_OK, 0),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK, 0),
    UDATA(nullptr, UNIT_ATTACHABLE, 0),
};

DEVICE tm_rqb_dev = {
    .name = "RQB", .units = tm_rqb_units, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 4, .addr_radix = 16, .addr_width = 32, .addr_incr = 2,
    .data_radix = 16, .data_width = 16, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_CAN_DISABLE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

int32_t tm_tt_count;  // services run, for queue tests

t_stat tm_tt_svc(UNIT*) {
    ++tm_tt_count;
    return SCPE_OK;
}

UNIT tm_tt_unit = UDATA(tm_tt_svc, 0, 0);

REGISTER tm_tt_regs[] = {
    DRDATA("COUNT", &tm_tt_count, 32, "services run"),
    REG_END,
};

// TT's help goes through the help engine, with topics generated from its
// tables.
const char tm_tt_help_text[] =
    " The %D device counts the services of unit %U.\n"
    "1 Counting\n"
    " COUNT rises by one per service.\n"
    "1 $Registers\n"
    "1 $Set commands\n"
    "1 $Show commands\n";

t_stat tm_tt_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
    return help_hier_run(st, dptr, uptr, flag, tm_tt_help_text, topic);
}

DEVICE tm_tt_dev = {
    .name = "TT", .units = &tm_tt_unit, .registers = tm_tt_regs, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = tm_tt_help, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// CONS: a console program behind the console output and input path, off
// until SET CONS ENABLED. While the machine runs it prints the prompt
// "login: " through sim_putchar, reads a name from sim_poll_kbd (echoing
// it) up to CR or LF, answers "Hello, NAME" and prompts again. It works
// every 100 instructions.
constexpr int32_t TM_CONS_PERIOD = 100;
enum TmConsState : int32_t { TM_CONS_PROMPT, TM_CONS_READ, TM_CONS_ANSWER };
int32_t tm_cons_state;
std::string tm_cons_output;  // text still to print
std::string tm_cons_name;

t_stat tm_cons_svc(UNIT* uptr) {
    sim_activate(uptr, TM_CONS_PERIOD);
    if (!tm_cons_output.empty()) {
        sim_putchar(tm_cons_output[0]);
        tm_cons_output.erase(0, 1);
        return SCPE_OK;
    }
    switch (tm_cons_state) {
    case TM_CONS_PROMPT:
        tm_cons_output = "login: ";
        tm_cons_name.clear();
        tm_cons_state = TM_CONS_READ;
        break;
    case TM_CONS_READ: {
        t_stat c = sim_poll_kbd();
        if (!(c & STATUS_CHAR)) break;
        char ch = static_cast<char>(c & 0x7F);
        if (ch == '\r' || ch == '\n') {
            tm_cons_output = "\r\nHello, " + tm_cons_name + "\r\n";
            tm_cons_state = TM_CONS_PROMPT;
        } else if (tm_cons_name.size() < 64) {
            tm_cons_name += ch;
            tm_cons_output = std::string(1, ch);
        }
        break;
    }
    default: tm_cons_state = TM_CONS_PROMPT; break;
    }
    return SCPE_OK;
}

UNIT tm_cons_unit = UDATA(tm_cons_svc, 0, 0);

REGISTER tm_cons_regs[] = {
    DRDATA("STATE", &tm_cons_state, 32, "program state"),
    REG_END,
};

t_stat tm_cons_reset(DEVICE* dptr) {
    tm_cons_state = TM_CONS_PROMPT;
    tm_cons_output.clear();
    tm_cons_name.clear();
    sim_cancel(&tm_cons_unit);
    if (!(dptr->flags & DEVICE_DISABLED)) sim_activate(&tm_cons_unit, TM_CONS_PERIOD);
    return SCPE_OK;
}

DEVICE tm_cons_dev = {
    .name = "CONS", .units = &tm_cons_unit, .registers = tm_cons_regs, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tm_cons_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DISABLED | DEVICE_CAN_DISABLE, .debug_mask = 0,
    .debug_flags = nullptr, .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
    .attach_help = nullptr, .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// DK: a disk on the container library.
constexpr uint32_t TM_DK_DEBUG = 0x1;
constexpr uint32_t TM_DK_WORDS_DK10 = 1024 * 256;  // 512 KB
constexpr uint32_t TM_DK_WORDS_DK20 = 2048 * 256;  // 1 MB

UNIT tm_dk_units[4] = {
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_FIXED, TM_DK_WORDS_DK20),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_FIXED, 40 * 2 * 32 * 128),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_FIXED, TM_DK_WORDS_DK10),
    UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_FIXED, TM_DK_WORDS_DK10),
};

t_stat tm_dk_set_type(UNIT* uptr, int32_t value, const char*, void*) {
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    uptr->capacity = static_cast<uint32_t>(value);
    return SCPE_OK;
}

const DISK_DRIVE_TYPE tm_dk_drive_types[] = {
    {"DK10", tm_dk_set_type, TM_DK_WORDS_DK10, nullptr},
    {"DK20", tm_dk_set_type, TM_DK_WORDS_DK20, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

uint32_t tm_dk_sector_size(UNIT* uptr) { return uptr == &tm_dk_units[1] ? 256 : 512; }

t_stat tm_dk_attach(UNIT* uptr, const char* text) {
    bool unit1 = uptr == &tm_dk_units[1];
    return sim_disk_attach(uptr, text, tm_dk_sector_size(uptr), 2, uptr != &tm_dk_units[0], TM_DK_DEBUG,
                           unit1 ? nullptr : (uptr->capacity == TM_DK_WORDS_DK10 ? "DK10" : "DK20"),
                           unit1 ? 40 : 0, 0, tm_dk_drive_types);
}

t_stat tm_dk_detach(UNIT* uptr) { return sim_disk_detach(uptr); }

// One word through its sector.
t_stat tm_dk_access(UNIT* uptr, t_addr addr, t_value* value, bool write) {
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    if (addr >= uptr->capacity) return SCPE_NXM;
    uint32_t size = tm_dk_sector_size(uptr);
    uint8_t sector[512];
    uint32_t lba = static_cast<uint32_t>(addr * 2 / size);
    uint32_t offset = static_cast<uint32_t>(addr * 2 % size);
    t_stat r = sim_disk_rdsect(uptr, lba, sector, nullptr, 1);
    if (r != SCPE_OK) return r;
    if (!write) {
        *value = sector[offset] | (sector[offset + 1] << 8);
        return SCPE_OK;
    }
    sector[offset] = static_cast<uint8_t>(*value);
    sector[offset + 1] = static_cast<uint8_t>(*value >> 8);
    return sim_disk_wrsect(uptr, lba, sector, nullptr, 1);
}

t_stat tm_dk_ex(t_value* value, t_addr addr, UNIT* uptr, uint32_t) { return tm_dk_access(uptr, addr, value, false); }
t_stat tm_dk_dep(t_value value, t_addr addr, UNIT* uptr, uint32_t) { return tm_dk_access(uptr, addr, &value, true); }

t_stat tm_dk_reset(DEVICE* dptr) {
    for (uint32_t i = 0; i < dptr->unit_count; ++i) sim_disk_reset(&dptr->units[i]);
    return SCPE_OK;
}

MODIFIER tm_dk_mods[] = {
    {MOD_EXTENDED | MOD_UNIT | MOD_VALUE_REQUIRED, 0, "FORMAT", "FORMAT", sim_disk_set_format,
     sim_disk_show_format, nullptr, "Set/Display disk container format"},
    {MOD_EXTENDED | MOD_UNIT, TM_DK_WORDS_DK10, nullptr, "DK10", tm_dk_set_type, nullptr, nullptr,
     "Set DK10 drive type"},
    {MOD_EXTENDED | MOD_UNIT, TM_DK_WORDS_DK20, nullptr, "DK20", tm_dk_set_type, nullptr, nullptr,
     "Set DK20 drive type"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB tm_dk_debug[] = {
    {"LIB", TM_DK_DEBUG, "disk library"},
    {nullptr, 0, nullptr},
};

DEVICE tm_dk_dev = {
    .name = "DK", .units = tm_dk_units, .registers = nullptr, .modifiers = tm_dk_mods,
    .unit_count = 4, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 16, .examine = tm_dk_ex, .deposit = tm_dk_dep,
    .reset = tm_dk_reset, .boot = nullptr, .attach = tm_dk_attach, .detach = tm_dk_detach,
    .context = nullptr, .flags = DEVICE_DEBUG | DEVICE_TYPE_DISK, .debug_mask = 0, .debug_flags = tm_dk_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = sim_disk_attach_help,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// MUX: four lines on the multiplexer library.
constexpr int32_t TM_MUX_LINES = 4;
TMLN tm_mux_lines[TM_MUX_LINES];
TMXR make_mux(int32_t count, TMLN* lines) {
    TMXR m;
    m.line_count = count;
    m.lines = lines;
    return m;
}
TMXR tm_mux_desc = make_mux(TM_MUX_LINES, tm_mux_lines);
int32_t tm_mux_mode;          // 0 echo, 1 pattern
int32_t tm_mux_period = 1000; // instructions between polls
int32_t tm_mux_echo[TM_MUX_LINES];     // a character waiting to be echoed, or -1
int32_t tm_mux_pattern[TM_MUX_LINES];  // next pattern position

constexpr char tm_mux_text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";

t_stat tm_mux_svc(UNIT* uptr) {
    int32_t ln = tmxr_poll_conn(&tm_mux_desc);
    if (ln >= 0) tm_mux_lines[ln].receive_enabled = 1;
    tmxr_poll_rx(&tm_mux_desc);
    for (int32_t i = 0; i < TM_MUX_LINES; ++i) {
        TMLN* lp = &tm_mux_lines[i];
        if (tm_mux_mode == 0) {
            for (;;) {
                if (tm_mux_echo[i] < 0) {
                    int32_t c = tmxr_getc_ln(lp);
                    if (!(c & LINE_CHAR_VALID)) break;
                    tm_mux_echo[i] = c & 0xFF;
                }
                if (tmxr_putc_ln(lp, tm_mux_echo[i]) == SCPE_STALL) break;
                tm_mux_echo[i] = -1;
            }
        } else if (lp->connected > 0) {
            while (lp->transmit_enabled) {
                if (tmxr_putc_ln(lp, tm_mux_text[tm_mux_pattern[i]]) != SCPE_OK) break;
                tm_mux_pattern[i] = (tm_mux_pattern[i] + 1) % (sizeof tm_mux_text - 1);
            }
        }
    }
    tmxr_poll_tx(&tm_mux_desc);
    return tmxr_activate(uptr, tm_mux_period);
}

UNIT tm_mux_unit = UDATA(tm_mux_svc, UNIT_ATTACHABLE, 0);

REGISTER tm_mux_regs[] = {
    DRDATA("MODE", &tm_mux_mode, 32, "0 echo, 1 pattern"),
    DRDATA("PERIOD", &tm_mux_period, 32, "instructions between polls", REG_NONZERO),
    REG_END,
};

t_stat tm_mux_reset(DEVICE*) {
    for (int32_t i = 0; i < TM_MUX_LINES; ++i) {
        tm_mux_lines[i].receive_enabled = 1;
        tm_mux_echo[i] = -1;
        tm_mux_pattern[i] = 0;
    }
    sim_cancel(&tm_mux_unit);
    if (tm_mux_unit.flags & UNIT_ATTACHED) sim_activate(&tm_mux_unit, tm_mux_period);
    return SCPE_OK;
}

t_stat tm_mux_attach(UNIT* uptr, const char* text) {
    t_stat r = tmxr_attach(&tm_mux_desc, uptr, text);
    if (r != SCPE_OK) return r;
    for (TMLN& lp : tm_mux_lines) lp.receive_enabled = 1;
    sim_activate(uptr, tm_mux_period);
    return SCPE_OK;
}

t_stat tm_mux_detach(UNIT* uptr) {
    sim_cancel(uptr);
    return tmxr_detach(&tm_mux_desc, uptr);
}

// LOG=n=file and NOLOG=n, as the terminal multiplexers parse them.
t_stat tm_mux_set_log(UNIT*, int32_t, const char* text, void* context) {
    TMXR* mp = static_cast<TMXR*>(context);
    if (text == nullptr) return SCPE_2FARG;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr || eq[1] == '\0') return SCPE_2FARG;
    t_stat r = SCPE_OK;
    std::string number(text, eq);
    t_value n = sim_parse_uint(number.c_str(), 10, mp->line_count - 1, &r);
    if (r != SCPE_OK) return SCPE_ARG;
    return tmxr_set_line_log(static_cast<int32_t>(n), eq + 1, mp);
}

t_stat tm_mux_set_nolog(UNIT*, int32_t, const char* text, void* context) {
    TMXR* mp = static_cast<TMXR*>(context);
    if (text == nullptr) return SCPE_2FARG;
    t_stat r = SCPE_OK;
    t_value n = sim_parse_uint(text, 10, mp->line_count - 1, &r);
    if (r != SCPE_OK) return SCPE_ARG;
    return tmxr_clear_line_log(static_cast<int32_t>(n), mp);
}

MODIFIER tm_mux_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 1, nullptr, "DISCONNECT", tmxr_dscln, nullptr, &tm_mux_desc,
     "Disconnect a specific line"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED | MOD_KEEP_CASE, 0, nullptr, "LOG", tm_mux_set_log, nullptr, &tm_mux_desc,
     "Enable logging on line n: LOG=n=file"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, nullptr, "NOLOG", tm_mux_set_nolog, nullptr, &tm_mux_desc,
     "Disable logging on line n"},
    {MOD_EXTENDED | MOD_DEVICE, 0, "SUMMARY", nullptr, nullptr, tmxr_show_summary, &tm_mux_desc,
     "Display a summary of line states"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 1, "CONNECTIONS", nullptr, nullptr, tmxr_show_connection_status,
     &tm_mux_desc, "Display current connections"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "STATISTICS", nullptr, nullptr, tmxr_show_connection_status,
     &tm_mux_desc, "Display multiplexer statistics"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEVICE tm_mux_dev = {
    .name = "MUX", .units = &tm_mux_unit, .registers = tm_mux_regs, .modifiers = tm_mux_modifiers,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tm_mux_reset, .boot = nullptr, .attach = tm_mux_attach, .detach = tm_mux_detach,
    .context = nullptr, .flags = DEVICE_DEBUG | DEVICE_TYPE_MUX, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = &tm_mux_desc, .description = nullptr, .break_types = nullptr,
};

}  // namespace

const char* machine_name = "TESTM";
DEVICE* machine_device_list[] = {&tm_cpu_dev, &tm_rq_dev, &tm_rqb_dev, &tm_tt_dev, &tm_cons_dev, &tm_dk_dev, &tm_mux_dev, nullptr};
REGISTER* machine_pc_register = &tm_cpu_regs[0];
int32_t machine_examine_max = 4;
const char* machine_stop_texts[64] = {"Unknown error", "HALT instruction", "Illegal instruction",
                                      "Breakpoint"};
void (*machine_init_hook)() = nullptr;

t_stat cpu_execute() {
    for (;;) {
        if (sim_async_check_due()) sim_async_drain();
        if (sim_interval <= 0) {
            t_stat r = sim_run_due_events();
            if (r != SCPE_OK) return r;
        }
        if (sim_brk_present_types != 0 && sim_brk_check(tm_pc) != 0) return 3;
        --sim_interval;
        uint8_t op = tm_memory[tm_pc & 0xFFFF];
        switch (op) {
        case 0x00: return 1;
        case 0x01: tm_pc = (tm_pc + 1) & 0xFFFF; break;
        case 0x02: break;
        case 0x03: ++tm_r0; tm_pc = (tm_pc + 1) & 0xFFFF; break;
        case 0x04: if (tm_r0 & 1) ++tm_r1; tm_pc = (tm_pc + 1) & 0xFFFF; break;
        default: return 2;
        }
    }
}

t_stat vax_print_symbolic(FILE* st, t_value* values, t_addr, UNIT*, uint32_t sw) {
    static const char* const names[] = {"HALT", "NOP", "BRSELF", "INCR0", "INCR1"};
    if (!(sw & SWMASK('M'))) return SCPE_ARG;
    if (values[0] < 5) {
        std::fprintf(st, "%s", names[values[0]]);
        return SCPE_OK;
    }
    return SCPE_ARG;
}

t_stat vax_parse_symbolic(const char*, t_addr, UNIT*, t_value*, uint32_t) { return SCPE_ARG; }

t_stat sys_load_image(FILE* st, const char* text, int32_t, int32_t dump) {
    if (st == nullptr) return SCPE_NOFNC;
    char word[2][80] = {};
    const char* rest = text;
    for (auto& w : word) rest = sim_scan_glyph(rest, w, 0, false, false, 0);
    if (*rest != '\0') return SCPE_2MARG;
    t_stat r = SCPE_OK;
    t_value start = word[0][0] ? sim_parse_uint(word[0], 16, 0xFFFF, &r) : 0;
    if (r != SCPE_OK) return SCPE_ARG;
    if (!dump) {
        if (word[1][0]) return SCPE_2MARG;
        size_t n = std::fread(tm_memory + start, 1, sizeof(tm_memory) - start, st);
        return std::ferror(st) ? SCPE_IOERR : (n == 0 ? SCPE_FMT : SCPE_OK);
    }
    if (!word[1][0]) return SCPE_2FARG;
    t_value end = sim_parse_uint(word[1], 16, 0xFFFF, &r);
    if (r != SCPE_OK || end < start) return SCPE_ARG;
    size_t n = static_cast<size_t>(end - start + 1);
    return std::fwrite(tm_memory + start, 1, n, st) == n ? SCPE_OK : SCPE_IOERR;
}
