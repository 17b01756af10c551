// The two clocks that give the operating system the date and time.
//
// - TODR, the time-of-year register (IPR 27, device TODR, one unit): counts
//   in 10 ms units from a base kept in a 12-byte battery record: base
//   seconds since 1970, base milliseconds, and a byte-order mark (3 written
//   by a little-endian host, 2 by a big-endian one), stored as three
//   little-endian longwords. Unattached ("VMS mode") the base is set again
//   at every reset, so that TODR reads the time since 1 January, local
//   time, plus 0x10000000: what VMS itself would set. ATTACH TODR file
//   keeps the base in a battery file across runs; a new or cleared file
//   starts TODR at 0. The record reaches the file at DETACH (and at EXIT).
// - WTC, the MC146818 watch chip: a local register range from 0x200B8000
//   to 0x200D8000, one byte register at each even address, repeating every
//   32 bytes. Reads return the host's local date and time field by field,
//   as plain numbers; in VMS mode (the only one reachable: the chip is not
//   on the device list) the year reads 82 and, in a leap year, the date is
//   moved to the same day of the year of a common year.
// Host resources: the host's clock and local time; the battery file.
// Not modelled: the watch chip's alarms, its periodic interrupt and the
// setting of its time (writes to the time registers are ignored).
#include "vax_defs.h"

#include "scp.h"
#include "sim_help.h"
#include "vax_sys.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Time-of-year clock

constexpr uint32_t TODR_DBG = 0x10;
constexpr uint32_t TODR_VMS_OFFSET = 0x10000000;
constexpr uint32_t TODR_RECORD_ELEMENTS = 3;  // longwords of the battery record
constexpr uint32_t TODR_MARK_LE = 3;
constexpr uint32_t TODR_MARK_BE = 2;
constexpr uint32_t TODR_HOST_MARK = std::endian::native == std::endian::little ? TODR_MARK_LE : TODR_MARK_BE;

// The battery record: base seconds, base milliseconds, byte-order mark.
uint32_t todr_record[TODR_RECORD_ELEMENTS];
int32_t todr_latency_ns = static_cast<int32_t>(SIM_ASYNCH_LATENCY_NS);

UNIT todr_unit = UDATA(nullptr, UNIT_FIXED, 4 * TODR_RECORD_ELEMENTS);

bool todr_now(struct timespec* now) {
    sim_rtcn_get_time(now, 0);
    return !(now->tv_sec == -1 && now->tv_nsec == -1);
}

std::string todr_time_text(uint32_t v) {
    char text[64];
    if (v > 0x0FFFFFFF) {
        const uint32_t t = v - TODR_VMS_OFFSET;
        std::snprintf(text, sizeof text, "yday:%u %02u:%02u:%02u.%03u", t / 8640000, t / 360000 % 24,
                      t / 6000 % 60, t / 100 % 60, (t % 100) * 10);
    } else {
        std::snprintf(text, sizeof text, "Not VMS Time: 0x%08X", v);
    }
    return text;
}

}  // namespace

int32_t todr_rd() {
    struct timespec now, base, d;
    todr_now(&now);
    base.tv_sec = static_cast<time_t>(todr_record[0]);
    base.tv_nsec = static_cast<long>(todr_record[1] % 1000) * 1000000L;
    sim_timespec_diff(&d, &now, &base);
    const uint32_t value = static_cast<uint32_t>(static_cast<int64_t>(d.tv_sec) * 100 + d.tv_nsec / 10000000);
    if (sim_dbg_enabled(TODR_DBG, &todr_dev))
        sim_dbg_dev(TODR_DBG, &todr_dev, "todr_rd() - TODR=0x%X - %s\n", value, todr_time_text(value).c_str());
    return static_cast<int32_t>(value);
}

void todr_wr(int32_t data) {
    const uint32_t v = static_cast<uint32_t>(data);
    struct timespec now, ago, base;
    todr_now(&now);
    ago.tv_sec = static_cast<time_t>(v / 100);
    ago.tv_nsec = static_cast<long>(v % 100) * 10000000L;
    sim_timespec_diff(&base, &now, &ago);
    todr_record[0] = static_cast<uint32_t>(base.tv_sec);
    todr_record[1] = static_cast<uint32_t>(base.tv_nsec / 1000000);
    if (sim_dbg_enabled(TODR_DBG, &todr_dev)) {
        const time_t secs = base.tv_sec;
        char date[32] = "";
        if (ctime_r(&secs, date) == nullptr) date[0] = '\0';
        sim_dbg_dev(TODR_DBG, &todr_dev, "todr_wr(0x%X) - %s - GMTBASE=%8.8s.%03d\n", v,
                    todr_time_text(v).c_str(), date[0] ? date + 11 : "", static_cast<int32_t>(todr_record[1]));
    }
}

t_stat todr_resync() {
    if (todr_unit.flags & UNIT_ATTACHED) {
        if (todr_record[0] == 0) todr_wr(0);  // a new or cleared file counts from now
        return SCPE_OK;
    }
    struct timespec now;
    struct tm local;
    if (!todr_now(&now)) return SCPE_NOFNC;
    const time_t secs = now.tv_sec;
    if (localtime_r(&secs, &local) == nullptr) return SCPE_NOFNC;
    const uint32_t secs_in_year = ((static_cast<uint32_t>(local.tm_yday) * 24 + static_cast<uint32_t>(local.tm_hour)) * 60 +
                                   static_cast<uint32_t>(local.tm_min)) * 60 + static_cast<uint32_t>(local.tm_sec);
    todr_wr(static_cast<int32_t>(secs_in_year * 100 + static_cast<uint32_t>(now.tv_nsec / 10000000) + TODR_VMS_OFFSET));
    return SCPE_OK;
}

namespace {

t_stat todr_reset(DEVICE*) {
    if (todr_unit.file_buffer == nullptr) todr_unit.file_buffer = todr_record;
    return todr_resync();
}

// The generic attach reads the file into the record (three longwords,
// creating the file when missing); a record without a valid mark is
// treated as cleared. A mark of the other byte order is taken as it is:
// the attach already delivers the words in host order.
t_stat todr_attach(UNIT* uptr, const char* name) {
    uptr->file_buffer = todr_record;
    uptr->flags |= UNIT_ATTACHABLE | UNIT_LOAD_BUFFER;
    std::fill(std::begin(todr_record), std::end(todr_record), 0u);
    const t_stat r = sim_attach_file(uptr, name);
    if (r != SCPE_OK) {
        uptr->flags &= ~(UNIT_ATTACHABLE | UNIT_LOAD_BUFFER);
        return r;
    }
    // Counted in longwords: the whole record goes back at detach.
    uptr->high_water = TODR_RECORD_ELEMENTS;
    if (todr_record[2] != TODR_MARK_LE && todr_record[2] != TODR_MARK_BE)
        std::fill(std::begin(todr_record), std::end(todr_record), 0u);
    todr_record[2] = TODR_HOST_MARK;
    return todr_resync();
}

t_stat todr_detach(UNIT* uptr) {
    const t_stat r = sim_detach_file(uptr);
    if (!(uptr->flags & UNIT_ATTACHED)) uptr->flags &= ~(UNIT_ATTACHABLE | UNIT_LOAD_BUFFER);
    return r;
}

t_stat todr_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    const char* name = sim_dev_display_name(dptr);
    std::fprintf(st, "Real-Time Clock (%s)\n\n", name);
    std::fputs("The real-time clock autocalibrates; the clock interval is adjusted up or down\n"
               "so that the clock tracks actual elapsed time.\n\n"
               "There are two modes of TODR operation:\n\n"
               "   Default VMS mode.  Without initializing the TODR it returns the current\n"
               "                      time of year offset which VMS would set the clock to\n"
               "                      if VMS knew the correct time (i.e. by manual input).\n"
               "                      This is correct almost all the time unless a VMS disk\n"
               "                      hadn't been booted from in the current year.  This mode\n"
               "                      produces strange time results for non VMS OSes on each\n"
               "                      system boot.\n"
               "   OS Agnostic mode.  This mode behaves precisely like the VAX780 TODR and\n"
               "                      works correctly for all OSes.  This mode is enabled by\n",
               st);
    std::fprintf(st, "                      attaching the %s to a battery backup state file for the\n", name);
    std::fprintf(st, "                      TOY clock (i.e. sim> attach %s TOY_CLOCK).  When\n", name);
    std::fputs("                      operating in OS Agnostic mode, the TODR will initially\n"
               "                      start counting from 0 and be adjusted differently when\n"
               "                      an OS specifically writes to the TODR.  VMS determines\n"
               "                      if the TODR currently contains a valid time if the value\n"
               "                      it sees is less than about 1 month.  If the time isn't\n"
               "                      valid VMS will prompt to set the time during the system\n"
               "                      boot.  While prompting for the time it will wait for an\n"
               "                      answer to the prompt for up to the SYSGEN parameter\n"
               "                      TIMEPROMPTWAIT seconds.  A value of 0 for TIMEPROMPTWAIT\n"
               "                      will disable the clock setting prompt.\n",
               st);
    return help_dev_registers(st, dptr, false);
}

const char* todr_description(DEVICE*) { return "time of year clock"; }

// ---------------------------------------------------------------------------
// Watch chip

constexpr uint32_t WTC_DBG_REG = 0x1;

constexpr int32_t WTC_SEC = 0;
constexpr int32_t WTC_MIN = 2;
constexpr int32_t WTC_HR = 4;
constexpr int32_t WTC_DOW = 6;
constexpr int32_t WTC_DOM = 7;
constexpr int32_t WTC_MON = 8;
constexpr int32_t WTC_YEAR = 9;
constexpr int32_t WTC_CSRA = 10;
constexpr int32_t WTC_CSRB = 11;
constexpr int32_t WTC_CSRC = 12;
constexpr int32_t WTC_CSRD = 13;

constexpr int32_t WTC_CSRA_UIP = 0x80;
constexpr int32_t WTC_CSRA_WR = 0x7F;
constexpr int32_t WTC_CSRB_WR = 0x87;  // SET, DM, 24HR, DST
constexpr int32_t WTC_CSRD_VALID = 0x80;
constexpr int32_t WTC_VMS_YEAR = 82;

int32_t wtc_csra;
int32_t wtc_csrb;
int32_t wtc_csrc;
int32_t wtc_csrd;
int32_t wtc_vms_mode = 1;

const char* const wtc_reg_names[16] = {"SEC ", "SECA", "MIN ", "MINA", "HR  ", "HRA ", "DOW ", "DOM ",
                                       "MON ", "YEAR", "CSRA", "CSRB", "CSRC", "CSRD", "",     ""};

const char* const wtc_dv_names[] = {"4.194304MHz", "1.048576MHz", "32.768KHz", "Any",
                                    "Any", "Test-Only", "Test-Only", "Test-Only"};
const char* const wtc_dst_names[] = {"Disabled", "Enabled"};
const char* const wtc_24hr_names[] = {"12Hr", "24Hr"};
const char* const wtc_dm_names[] = {"BCD", "Binary"};
const char* const wtc_mode_names[] = {"Std", "VMS"};

const BITFIELD wtc_csra_bits[] = {
    {"", 0, 4, nullptr, nullptr},
    {"DV", 4, 3, wtc_dv_names, nullptr},
    {"UIP", 7, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD wtc_csrb_bits[] = {
    {"DST", 0, 1, wtc_dst_names, nullptr},
    {"24HR", 1, 1, wtc_24hr_names, nullptr},
    {"DM", 2, 1, wtc_dm_names, nullptr},
    {"", 3, 4, nullptr, nullptr},
    {"SET", 7, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD wtc_csrc_bits[] = {
    {"VALUE", 0, 8, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD wtc_csrd_bits[] = {
    {"", 0, 7, nullptr, nullptr},
    {"VALID", 7, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD wtc_mode_bits[] = {
    {"MODE", 0, 1, wtc_mode_names, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

const BITFIELD* wtc_reg_bits(int32_t rg) {
    switch (rg) {
    case WTC_CSRA: return wtc_csra_bits;
    case WTC_CSRB: return wtc_csrb_bits;
    case WTC_CSRD: return wtc_csrd_bits;
    default: return wtc_csrc_bits;  // a plain byte
    }
}

void wtc_trace(const char* routine, uint32_t pa, int32_t rg, int32_t value) {
    if (!sim_dbg_enabled(WTC_DBG_REG, &wtc_dev)) return;
    char header[80];
    std::snprintf(header, sizeof header, "%s(pa=0x%08X [%s], data=0x%X)", routine, pa, wtc_reg_names[rg],
                  static_cast<uint32_t>(value));
    sim_dbg_bit_fields(WTC_DBG_REG, &wtc_dev, header, wtc_reg_bits(rg), static_cast<uint32_t>(value),
                       static_cast<uint32_t>(value), 1);
}

}  // namespace

// Moves a leap year's date to the same day of the year of a common year:
// from 29 February on, each day becomes the next one. 31 December, day 366,
// has no such day and stays as it is.
void wtc_common_year_date(int32_t* month, int32_t* day) {
    static const int32_t month_days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month == 2 && *day == 29) {
        *month = 3;
        *day = 1;
    } else if (*month >= 3 && *month <= 11) {
        if (++*day > month_days[*month]) {
            *day = 1;
            ++*month;
        }
    } else if (*month == 12 && *day < 31) {
        ++*day;
    }
}

int32_t wtc_rd(uint32_t pa) {
    const int32_t rg = static_cast<int32_t>((pa >> 1) & 0xF);
    int32_t value = 0;
    if (rg <= WTC_YEAR) {
        struct timespec now;
        struct tm local;
        const bool known = todr_now(&now);
        const time_t secs = now.tv_sec;
        if (known && localtime_r(&secs, &local) != nullptr) {
            const int32_t year = local.tm_year + 1900;
            int32_t month = local.tm_mon + 1;
            int32_t day = local.tm_mday;
            if (wtc_vms_mode && year % 4 == 0) wtc_common_year_date(&month, &day);
            switch (rg) {
            case WTC_SEC: value = local.tm_sec; break;
            case WTC_MIN: value = local.tm_min; break;
            case WTC_HR: value = local.tm_hour; break;
            case WTC_DOW: value = local.tm_wday; break;
            case WTC_DOM: value = day; break;
            case WTC_MON: value = month; break;
            case WTC_YEAR: value = wtc_vms_mode ? WTC_VMS_YEAR : year % 100; break;
            default: break;  // alarms
            }
        }
    } else {
        switch (rg) {
        case WTC_CSRA: value = wtc_csra; break;
        case WTC_CSRB: value = wtc_csrb; break;
        case WTC_CSRC: value = wtc_csrc; break;
        case WTC_CSRD: value = wtc_csrd & WTC_CSRD_VALID; break;
        default: break;
        }
    }
    wtc_trace("wtc_rd", pa, rg, value);
    return (pa & 2) ? static_cast<int32_t>(static_cast<uint32_t>(value) << 16) : value;
}

void wtc_wr(uint32_t pa, int32_t value, int32_t) {
    const int32_t rg = static_cast<int32_t>((pa >> 1) & 0xF);
    wtc_trace("wtc_wr", pa, rg, value);
    switch (rg) {
    case WTC_CSRA: wtc_csra = (wtc_csra & WTC_CSRA_UIP) | (value & WTC_CSRA_WR); break;
    case WTC_CSRB: wtc_csrb = (wtc_csrb & ~WTC_CSRB_WR) | (value & WTC_CSRB_WR); break;
    case WTC_CSRD: wtc_csrd = (wtc_csrd & ~WTC_CSRD_VALID) | (value & WTC_CSRD_VALID); break;
    default: break;
    }
}

namespace {

t_stat wtc_reset(DEVICE*) {
    if (sim_switch_word & SWMASK('P')) {
        wtc_csra = wtc_csrb = wtc_csrc = wtc_csrd = 0;
        wtc_vms_mode = 1;
    }
    return SCPE_OK;
}

t_stat wtc_set_time_mode(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_OK;
    wtc_vms_mode = std::strcmp(text, "STD") == 0 ? 0 : 1;
    return SCPE_OK;
}

t_stat wtc_show_time_mode(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "time=%s", wtc_vms_mode ? "vms" : "std");
    return SCPE_OK;
}

t_stat wtc_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fputs("Watch Chip (WTC)\n\n"
               "The WTC simulates the MC146818 watch chip.  It recognizes the following options:\n\n"
               "  SET WTC TIME=STD            standard time mode\n"
               "  SET WTC TIME=VMS            VMS time mode\n\n"
               "When running in standard mode the current year reported by the watch chip is\n"
               "determined by the date/time of the host system.  When running in VMS mode the\n"
               "year is fixed at 1982, which is one of the conditions VMS expects in order to\n"
               "verify that the time reported is valid.  The default mode is VMS.\n\n",
               st);
    return SCPE_OK;
}

const char* wtc_description(DEVICE*) { return "watch chip"; }

// ---------------------------------------------------------------------------
// Tables

REGISTER todr_registers[] = {
    DRDATA("POLL", &tmr_poll, 24, "calibrated poll interval", REG_READ_ONLY),
    FLDATA("ASYNCH", &sim_async_io_enabled, 0, "asynch I/O enabled flag", REG_READ_ONLY),
    DRDATA("LATENCY", &todr_latency_ns, 32, "desired asynch interrupt latency", REG_READ_ONLY),
    DRDATA("INST_LATENCY", &sim_async_check_interval, 32, "calibrated instruction latency", REG_READ_ONLY),
    REG_END,
};

DEBTAB todr_debug[] = {
    {"TODR", TODR_DBG, "TODR activities"},
    {nullptr, 0, nullptr},
};

UNIT wtc_unit = UDATA(nullptr, 0, 0);

REGISTER wtc_registers[] = {
    REGDATA("CSRA", &wtc_csra, 16, 8, 0, 1, "CSRA", 0, wtc_csra_bits),
    REGDATA("CSRB", &wtc_csrb, 16, 8, 0, 1, "CSRB", 0, wtc_csrb_bits),
    REGDATA("CSRC", &wtc_csrc, 16, 8, 0, 1, "CSRC", 0, wtc_csrc_bits),
    REGDATA("CSRD", &wtc_csrd, 16, 8, 0, 1, "CSRD", 0, wtc_csrd_bits),
    REGDATA("MODE", &wtc_vms_mode, 16, 8, 0, 1, "Watch Mode", 0, wtc_mode_bits),
    REG_END,
};

MODIFIER wtc_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "TIME", "TIME", wtc_set_time_mode,
     wtc_show_time_mode, nullptr, "Set or display the time mode: TIME={VMS|STD}"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB wtc_debug[] = {
    {"REG", WTC_DBG_REG, "Register Access"},
    {nullptr, 0, nullptr},
};

}  // namespace

DEVICE todr_dev = {
    .name = "TODR", .units = &todr_unit, .registers = todr_registers, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 8, .addr_incr = 4,
    .data_radix = 16, .data_width = 32, .examine = nullptr, .deposit = nullptr,
    .reset = todr_reset, .boot = nullptr, .attach = todr_attach, .detach = todr_detach,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = todr_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = todr_help, .attach_help = nullptr,
    .help_context = nullptr, .description = todr_description, .break_types = nullptr,
};

// Not on the machine's device list: the chip always runs as loaded.
DEVICE wtc_dev = {
    .name = "WTC", .units = &wtc_unit, .registers = wtc_registers, .modifiers = wtc_modifiers,
    .unit_count = 1, .addr_radix = 16, .addr_width = 8, .addr_incr = 4,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = wtc_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = wtc_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = wtc_help, .attach_help = nullptr,
    .help_context = nullptr, .description = wtc_description, .break_types = nullptr,
};
