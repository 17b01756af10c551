// The KA820 board's console terminal and interval timer, reached through
// processor registers rather than the bus.
//
// - TTI, console input (one unit): RXCS (IPR 32) and RXDB (IPR 33). The unit
//   polls the host keyboard at clock rate, riding on the interval timer's
//   ticks; a character waits in RXDB with RXCS<DONE> until the program reads
//   it, or until 500 ms have passed and a newer one replaces it. A BREAK
//   reads as 0xA000 once. Request: level 20, vector 0xF8, processor 0 only.
// - TTO, console output (unit n serves processor n): TXCS (IPR 34) and TXDB
//   (IPR 35). A TXDB write clears DONE; the unit prints the character TIME
//   instructions later and sets DONE again. Only unit 0 prints. Request:
//   level 20, vector 0xFC, bit n for processor n.
// - TMR, the interval timer (one unit): ICCS (IPR 24), NICR (25) and ICR
//   (26). It is the machine's calibrated clock, timer 0: while ICCS<RUN> is
//   set it ticks every -NICR microseconds of host time, and each tick
//   publishes the instructions per tick as machine_poll_interval. Request:
//   level 24, vector 0xC0, bit n for processor n.
// Host resources: the host console, or the console line on Telnet or a
// serial port (SET CONSOLE TELNET=, SERIAL=), through sim_poll_kbd and
// sim_putchar, where EXPECT and SEND see the traffic. TTI and TTO are the
// console line's units, so line events bring their polls forward.
// Not modelled: ICR counting between ticks other than by interpolation from
// the next tick's due time.
#include "vax_defs.h"

#include "scp.h"
#include "sim_tmxr.h"
#include "vax_sys.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// State

int32_t tti_csr;                 // RXCS
int32_t tto_csr[SYS_CPU_COUNT];  // TXCS of each processor
int32_t tmr_poll = 5000;         // instructions per tick of the interval timer

namespace {

int32_t tti_buf;           // RXDB
uint32_t tti_last_ms;      // host milliseconds of the last character received
int32_t tto_buf;           // TXDB
int32_t tmr_iccs;          // ICCS
uint32_t tmr_icr;          // ICR
uint32_t tmr_nicr;         // NICR
int32_t tmr_tps = 100;     // TPS

constexpr int32_t CSR_DONE = 0x80;
constexpr int32_t CSR_IE = 0x40;
constexpr int32_t CSR_RW = CSR_IE;
constexpr int32_t RXDB_BREAK = 0xA000;    // received BREAK: error and break bits
constexpr int32_t TXDB_SEL = 0xF00;       // non-console selections print nothing
constexpr uint32_t TTI_HOLD_MS = 500;     // a character unread this long may be replaced

constexpr uint32_t TT_MODE_SHIFT = UNIT_DEVICE_BITS_SHIFT;
constexpr uint32_t TT_MODE_FLAGS = TT_MODE_MASK << TT_MODE_SHIFT;  // 0x30000

constexpr int32_t ICCS_RUN = 0x1;
constexpr int32_t ICCS_XFR = 0x10;
constexpr int32_t ICCS_SGL = 0x20;
constexpr int32_t ICCS_IE = 0x40;
constexpr int32_t ICCS_DON = 0x80;
constexpr int32_t ICCS_ERR = static_cast<int32_t>(0x80000000u);
constexpr int32_t ICCS_RD = ICCS_ERR | ICCS_DON | ICCS_IE | ICCS_RUN;
constexpr int32_t ICCS_WR = ICCS_IE | ICCS_RUN;   // written as given
constexpr int32_t ICCS_W1C = ICCS_ERR | ICCS_DON;  // cleared by ones

constexpr int32_t TMR_INITIAL_POLL = 5000;  // instructions per tick before calibration
constexpr int32_t TMR_CLOCK = 0;            // calibrated timer 0

constexpr uint32_t TMR_DBG_REG = 0x1;
constexpr uint32_t TMR_DBG_TICK = 0x2;
constexpr uint32_t TMR_DBG_SCHED = 0x4;
constexpr uint32_t TMR_DBG_INT = 0x8;

t_stat tti_svc(UNIT* uptr);
t_stat tto_svc(UNIT* uptr);
t_stat tmr_svc(UNIT* uptr);

UNIT tti_unit = [] {
    UNIT u = UDATA(tti_svc, UNIT_IDLE_CAPABLE | (TT_MODE_8B << TT_MODE_SHIFT), 0);
    u.delay = 1041;
    return u;
}();

UNIT tto_unit_initial() {
    UNIT u = UDATA(tto_svc, TT_MODE_8B << TT_MODE_SHIFT, 0);
    u.delay = 100;
    return u;
}

UNIT tto_units[SYS_CPU_COUNT] = {tto_unit_initial(), tto_unit_initial()};

UNIT tmr_unit = UDATA(tmr_svc, 0, 0);

inline uint32_t tt_mode(const UNIT* uptr) { return uptr->flags >> TT_MODE_SHIFT; }

void tmr_trace_int(const char* text) {
    if (sim_dbg_enabled(TMR_DBG_INT, &tmr_dev)) sim_dbg_dev(TMR_DBG_INT, &tmr_dev, "%s", text);
}

// ICCS as the debug traces show it.
const BITFIELD iccs_bits[] = {
    {"RUN", 0, 1, nullptr, nullptr},
    {"", 1, 3, nullptr, nullptr},
    {"XFR", 4, 1, nullptr, nullptr},
    {"SGL", 5, 1, nullptr, nullptr},
    {"IE", 6, 1, nullptr, nullptr},
    {"DON", 7, 1, nullptr, nullptr},
    {"", 8, 23, nullptr, nullptr},
    {"ERR", 31, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------
// Console input

void rxcs_wr(int32_t value) {
    if ((value & CSR_IE) == 0)
        tti_int = 0;
    else if ((tti_csr & (CSR_DONE | CSR_IE)) == CSR_DONE)
        tti_int = 1;
    tti_csr = (tti_csr & ~CSR_RW) | (value & CSR_RW);
}

int32_t rxdb_rd() {
    int32_t value = tti_buf;
    if (tti_csr & CSR_DONE) {
        tti_csr &= ~CSR_DONE;
        tti_int = 0;
        tti_buf &= 0xFF;  // the error bits show for one read only
        sim_cancel(&tti_unit);
        sim_activate_after(&tti_unit, static_cast<uint32_t>(tti_unit.delay));
    }
    return value;
}

namespace {

// The poll rides on the interval timer's ticks (timer 0, registered by
// its reset): the whole ticks nearest to machine_poll_interval, at least
// one. With the timer stopped the library schedules that many ticks' worth
// of instructions instead, and 0 would poll again at the same instant
// forever.
void tti_poll_later(UNIT* uptr) {
    const int64_t per_tick = tmr_poll > 0 ? tmr_poll : 10000;
    const int64_t ticks = (machine_poll_interval + per_tick / 2) / per_tick;
    tmxr_clock_coschedule_tmr(uptr, TMR_CLOCK, static_cast<int32_t>(std::clamp<int64_t>(ticks, 1, INT32_MAX)));
}

t_stat tti_svc(UNIT* uptr) {
    tti_poll_later(uptr);
    if ((tti_csr & CSR_DONE) && sim_os_msec() - tti_last_ms < TTI_HOLD_MS)
        return SCPE_OK;  // the program has not had the last one yet
    t_stat c = sim_poll_kbd();
    if (c < STATUS_CHAR) return c;
    if (c & STATUS_BREAK)
        tti_buf = RXDB_BREAK;
    else
        tti_buf = sim_tt_input_convert(c, tt_mode(uptr));
    tti_last_ms = sim_os_msec();
    uptr->pos++;
    tti_csr |= CSR_DONE;
    if (tti_csr & CSR_IE) tti_int = 1;
    return SCPE_OK;
}

t_stat tti_reset(DEVICE*) {
    tmxr_console_input_unit = &tti_unit;
    tmxr_console_output_unit = &tto_units[0];
    tmxr_set_console_units();
    tti_buf = 0;
    tti_csr = 0;
    tti_int = 0;
    sim_activate(&tti_unit, tmr_poll);
    return SCPE_OK;
}

t_stat tti_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fputs("Console Terminal Input (TTI)\n\n"
               "The terminal input (TTI) polls the console keyboard for input.\n\n",
               st);
    return SCPE_OK;
}

const char* tti_description(DEVICE*) { return "console terminal input"; }

}  // namespace

// ---------------------------------------------------------------------------
// Console output

void txcs_wr(int32_t value) {
    const int32_t p = sys_cur_cpu;
    if ((value & CSR_IE) == 0)
        tto_int &= ~(1 << p);
    else if ((tto_csr[p] & (CSR_DONE | CSR_IE)) == CSR_DONE)
        tto_int |= 1 << p;
    tto_csr[p] = (tto_csr[p] & ~CSR_RW) | (value & CSR_RW);
}

void txdb_wr(int32_t value) {
    const int32_t p = sys_cur_cpu;
    if (p == 0) tto_buf = value & 0xFFFF;
    tto_csr[p] &= ~CSR_DONE;
    tto_int &= ~(1 << p);
    tmxr_activate(&tto_units[p], tto_units[p].delay);
}

namespace {

t_stat tto_svc(UNIT* uptr) {
    const int32_t p = uptr->dev_word1;
    if (p == 0 && (tto_buf & TXDB_SEL) == 0) {
        const int32_t c = sim_tt_output_convert(tto_buf, tt_mode(uptr));
        if (c >= 0) {
            const t_stat r = sim_putchar(c);
            if (r != SCPE_OK) {
                tmxr_activate(uptr, uptr->delay);  // DONE waits for the retry
                return r == SCPE_STALL ? SCPE_OK : r;
            }
        }
        uptr->pos++;
    }
    tto_csr[p] |= CSR_DONE;
    if (tto_csr[p] & CSR_IE) tto_int |= 1 << p;
    return SCPE_OK;
}

t_stat tto_reset(DEVICE*) {
    tto_buf = 0;
    tto_int = 0;
    for (int32_t n = 0; n < SYS_CPU_COUNT; n++) {
        tto_csr[n] = CSR_DONE;
        tto_units[n].dev_word1 = n;
        sim_cancel(&tto_units[n]);
    }
    return SCPE_OK;
}

t_stat tto_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fputs("Console Terminal Output (TTO)\n\n"
               "The terminal output (TTO) writes to the simulator console.\n\n",
               st);
    return SCPE_OK;
}

const char* tto_description(DEVICE*) { return "console terminal output"; }

}  // namespace

// ---------------------------------------------------------------------------
// Interval timer

namespace {

// Starts the next interval of -nicr microseconds (the longest one for 0).
void tmr_sched(uint32_t nicr) {
    const uint32_t usecs = nicr ? 0u - nicr : 0xFFFFFFFFu;
    tmr_tps = static_cast<int32_t>(1000000.0 / usecs + 0.5);
    if (sim_dbg_enabled(TMR_DBG_SCHED, &tmr_dev))
        sim_dbg_dev(TMR_DBG_SCHED, &tmr_dev, "tmr_sched(nicr=0x%08X-usecs=0x%08X) - tps=%d\n", nicr,
                    usecs, tmr_tps);
    tmr_poll = sim_rtcn_calb(tmr_tps, TMR_CLOCK);
    sim_activate_after(&tmr_unit, usecs);
}

}  // namespace

int32_t icr_rd() {
    const bool running = (tmr_iccs & ICCS_RUN) != 0;
    uint32_t value = tmr_icr;
    if (running) value = 0u - static_cast<uint32_t>(sim_activate_time_usecs(&tmr_unit));
    if (sim_dbg_enabled(TMR_DBG_REG, &tmr_dev))
        sim_dbg_dev(TMR_DBG_REG, &tmr_dev, "icr_rd() = 0x%08X%s\n", value,
                    running ? " - interpolated" : "");
    return static_cast<int32_t>(value);
}

int32_t iccs_rd() {
    sim_dbg_bit_fields(TMR_DBG_REG, &tmr_dev, "iccs_rd()", iccs_bits, static_cast<uint32_t>(tmr_iccs),
                       static_cast<uint32_t>(tmr_iccs), 1);
    return tmr_iccs & ICCS_RD;
}

void iccs_wr(int32_t value) {
    sim_dbg_bit_fields(TMR_DBG_REG, &tmr_dev, "iccs_wr()", iccs_bits, static_cast<uint32_t>(tmr_iccs),
                       static_cast<uint32_t>(value), 1);
    if ((value & ICCS_RUN) == 0) {
        if (tmr_iccs & ICCS_RUN) {
            tmr_icr = static_cast<uint32_t>(icr_rd());  // frozen where it had got to
            sim_rtcn_calb(0, TMR_CLOCK);
        }
        sim_cancel(&tmr_unit);
    }
    if (value & ICCS_DON) sim_rtcn_tick_ack(TMR_CLOCK);
    tmr_iccs = (tmr_iccs & ~ICCS_WR & ~(value & ICCS_W1C)) | (value & ICCS_WR);
    if (value & ICCS_XFR) tmr_icr = tmr_nicr;
    if (value & ICCS_RUN) {
        if (value & ICCS_XFR) sim_cancel(&tmr_unit);
        if (!sim_is_active(&tmr_unit)) {
            sim_rtcn_init_unit(&tmr_unit, TMR_INITIAL_POLL, TMR_CLOCK);
            tmr_sched(tmr_icr);
        }
    } else if (value & ICCS_SGL) {
        if (++tmr_icr == 0) {
            if (tmr_iccs & ICCS_DON)
                tmr_iccs |= ICCS_ERR;
            else
                tmr_iccs |= ICCS_DON;
            if (tmr_iccs & ICCS_IE) {
                // Only the stepping processor: its acknowledge is the only
                // one that will ever clear the request.
                tmr_int = 1 << sys_cur_cpu;
                tmr_trace_int("tmr_incr() - INT=1\n");
            }
            tmr_icr = tmr_nicr;
        }
    }
    if ((tmr_iccs & (ICCS_DON | ICCS_IE)) != (ICCS_DON | ICCS_IE) && tmr_int) {
        tmr_int = 0;
        tmr_trace_int("iccs_wr() - INT=0\n");
    }
}

int32_t nicr_rd() {
    if (sim_dbg_enabled(TMR_DBG_REG, &tmr_dev))
        sim_dbg_dev(TMR_DBG_REG, &tmr_dev, "nicr_rd() = 0x%08X\n", tmr_nicr);
    return static_cast<int32_t>(tmr_nicr);
}

void nicr_wr(int32_t value) {
    if (sim_dbg_enabled(TMR_DBG_REG, &tmr_dev))
        sim_dbg_dev(TMR_DBG_REG, &tmr_dev, "nicr_wr(0x%08X)\n", static_cast<uint32_t>(value));
    tmr_nicr = static_cast<uint32_t>(value);
}

namespace {

t_stat tmr_svc(UNIT*) {
    if (sim_dbg_enabled(TMR_DBG_TICK, &tmr_dev)) sim_dbg_dev(TMR_DBG_TICK, &tmr_dev, "tmr_svc()\n");
    machine_poll_interval = tmr_poll;
    if (tmr_iccs & ICCS_DON)
        tmr_iccs |= ICCS_ERR;  // the last tick was never acknowledged
    else
        tmr_iccs |= ICCS_DON;
    if (tmr_iccs & ICCS_RUN) tmr_sched(tmr_nicr);
    if (tmr_iccs & ICCS_IE) {
        tmr_int = 1 << sys_cur_cpu;
        tmr_trace_int("tmr_svc() - INT=1\n");
    } else {
        tmr_int = 0;
    }
    const double per_sec = static_cast<double>(tmr_tps) * static_cast<double>(tmr_poll);
    sim_async_check_interval =
        std::max(1, static_cast<int32_t>(std::min(per_sec * SIM_ASYNCH_LATENCY_NS / 1e9, 2147483647.0)));
    return SCPE_OK;
}

t_stat tmr_reset(DEVICE*) {
    tmr_poll = sim_rtcn_init_unit(&tmr_unit, TMR_INITIAL_POLL, TMR_CLOCK);
    machine_poll_interval = tmr_poll;
    tmr_iccs = 0;
    tmr_nicr = 0;
    tmr_int = 0;
    sim_cancel(&tmr_unit);
    return SCPE_OK;
}

const char* tmr_description(DEVICE*) { return "interval timer"; }

}  // namespace

// ---------------------------------------------------------------------------
// Tables

namespace {

REGISTER tti_registers[] = {
    HRDATA("RXDB", &tti_buf, 16, "last data item processed"),
    HRDATA("RXCS", &tti_csr, 16, "control/status register"),
    FLDATA("INT", &tti_int, 0, "interrupt pending flag"),
    FLDATA("DONE", &tti_csr, 7, "device done flag (CSR<7>)"),
    FLDATA("IE", &tti_csr, 6, "interrupt enable flag (CSR<6>)"),
    DRDATA("POS", &tti_unit.pos, 64, "number of characters input"),
    DRDATA("TIME", &tti_unit.delay, 24, "input polling interval"),
    REG_END,
};

MODIFIER tti_modifiers[] = {
    {TT_MODE_FLAGS, static_cast<int32_t>(TT_MODE_7B << TT_MODE_SHIFT), "7B", "7B", nullptr, nullptr,
     nullptr, "Set 7 bit mode"},
    {TT_MODE_FLAGS, static_cast<int32_t>(TT_MODE_8B << TT_MODE_SHIFT), "8B", "8B", nullptr, nullptr,
     nullptr, "Set 8 bit mode"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

REGISTER tto_registers[] = {
    HRDATA("TXDB", &tto_buf, 16, "last data item processed"),
    HRDATA("TXCS", &tto_csr[0], 16, "control/status register"),
    FLDATA("INT", &tto_int, 0, "interrupt pending flag"),
    FLDATA("DONE", &tto_csr[0], 7, "device done flag (CSR<7>)"),
    FLDATA("IE", &tto_csr[0], 6, "interrupt enable flag (CSR<6>)"),
    REGDATA("POS", &tto_units[0].pos, 10, 64, 0, SYS_CPU_COUNT, "number of characters output",
            REG_UNIT_ARRAY),
    REGDATA("TIME", &tto_units[0].delay, 10, 24, 0, SYS_CPU_COUNT, "time from I/O initiation to interrupt",
            REG_UNIT_ARRAY | REG_NONZERO),
    REG_END,
};

MODIFIER tto_modifiers[] = {
    {TT_MODE_FLAGS, static_cast<int32_t>(TT_MODE_7B << TT_MODE_SHIFT), "7B", "7B", nullptr, nullptr,
     nullptr, "Set 7 bit mode"},
    {TT_MODE_FLAGS, static_cast<int32_t>(TT_MODE_8B << TT_MODE_SHIFT), "8B", "8B", nullptr, nullptr,
     nullptr, "Set 8 bit mode"},
    {TT_MODE_FLAGS, static_cast<int32_t>(TT_MODE_7P << TT_MODE_SHIFT), "7P", "7P", nullptr, nullptr,
     nullptr, "Set 7 bit mode (suppress non printing output)"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

REGISTER tmr_registers[] = {
    REGDATA("ICCS", &tmr_iccs, 16, 32, 0, 1, "interval timer control and status", 0, iccs_bits),
    HRDATA("ICR", &tmr_icr, 32, "interval count register"),
    HRDATA("NICR", &tmr_nicr, 32, "next interval count register"),
    FLDATA("INT", &tmr_int, 0, "interrupt request"),
    // Ticks per second go up to a million (NICR = -1).
    DRDATA("TPS", &tmr_tps, 32, "ticks per second", REG_NONZERO),
    REG_END,
};

DEBTAB tmr_debug[] = {
    {"REG", TMR_DBG_REG, "Register Access"},
    {"TICK", TMR_DBG_TICK, "Ticks"},
    {"SCHED", TMR_DBG_SCHED, "Scheduling"},
    {"INT", TMR_DBG_INT, "Interrupts"},
    {nullptr, 0, nullptr},
};

}  // namespace

DEVICE tti_dev = {
    .name = "TTI", .units = &tti_unit, .registers = tti_registers, .modifiers = tti_modifiers,
    .unit_count = 1, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tti_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = 0, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = tti_help, .attach_help = nullptr,
    .help_context = nullptr, .description = tti_description, .break_types = nullptr,
};

DEVICE tto_dev = {
    .name = "TTO", .units = tto_units, .registers = tto_registers, .modifiers = tto_modifiers,
    .unit_count = SYS_CPU_COUNT, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tto_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = 0, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = tto_help, .attach_help = nullptr,
    .help_context = nullptr, .description = tto_description, .break_types = nullptr,
};

DEVICE tmr_dev = {
    .name = "TMR", .units = &tmr_unit, .registers = tmr_registers, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tmr_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = tmr_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = tmr_description, .break_types = nullptr,
};
