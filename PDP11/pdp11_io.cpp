// The Unibus I/O library: the I/O page and interrupt-slot tables, the entry
// of one device into them with its conflict checks, autoconfiguration of
// CSR addresses and vectors from the table of device types, and the SET/SHOW
// modifiers for addresses, vectors and autoconfiguration, with SHOW UBA
// IOSPACE.
//
// The tables are static, filled only on the simulation thread: by the
// machine's table build at every run start, at CPU reset and by SHOW
// IOSPACE. A bus record's base and vector persist; autoconfiguration
// recomputes them while AUTOCON is on.
#include "pdp11_io.h"

#include "scp.h"
#include "vax_sys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

BUS_READ_ROUTINE ubus_iopage_rd[IOPAGE_WORDS];
BUS_WRITE_ROUTINE ubus_iopage_wr[IOPAGE_WORDS];
BUSINFO* ubus_iopage_info[IOPAGE_WORDS];
BUS_ACK_ROUTINE ubus_ack_table[UBUS_LEVELS][UBUS_SLOTS];
int32_t ubus_vector_table[UBUS_LEVELS][UBUS_SLOTS];
int32_t ubus_autocon = 1;

namespace {

constexpr uint32_t FLOAT_CSR_START = IOPAGE_BASE + 8;
constexpr uint32_t FLOAT_VECTOR_START = 0xC0;
constexpr uint32_t VECTOR_LIMIT = 0x200;

BUSINFO* bus_record(const DEVICE* dptr) {
    return dptr != nullptr ? static_cast<BUSINFO*>(dptr->context) : nullptr;
}

// Controllers of a record: by length when it has a length per controller,
// else the owning device's units.
uint32_t controllers_of(const BUSINFO* dib, const DEVICE* dptr) {
    if (dib->ctrl_length != 0) return dib->length / dib->ctrl_length;
    if (dptr == nullptr) return 1;
    return std::max<uint32_t>(dptr->unit_count, 1);
}

const char* name_or_cpu(const DEVICE* dptr) { return dptr != nullptr ? sim_dev_display_name(dptr) : "CPU"; }

// ---------------------------------------------------------------------------
// The autoconfiguration table: device types in the order their floating
// addresses and vectors are handed out. Rows without names still act through
// their CSR modulus (alignment and the 2-byte gap).

constexpr AUTOCFG named(std::initializer_list<const char*> names, int32_t vec_count, uint32_t csr_mod,
                        uint32_t vec_mod, std::initializer_list<uint32_t> csrs = {},
                        std::initializer_list<int32_t> vectors = {}) {
    AUTOCFG row{};
    int32_t i = 0;
    for (const char* n : names) row.names[i++] = n;
    row.vec_count = vec_count;
    row.csr_modulus = csr_mod;
    row.vec_modulus = vec_mod;
    i = 0;
    for (uint32_t c : csrs) row.fixed_csr[i++] = c;
    i = 0;
    for (int32_t v : vectors) row.fixed_vector[i++] = v;
    return row;
}

constexpr AUTOCFG gap(uint32_t csr_mod) { return named({}, 0, csr_mod, 0); }

// Fixed CSR offsets base + step x k for k = 0..n-1 from index first.
constexpr AUTOCFG series(AUTOCFG row, int32_t first, uint32_t base, uint32_t step, int32_t n) {
    for (int32_t k = 0; k < n; k++) row.fixed_csr[first + k] = base + step * static_cast<uint32_t>(k);
    return row;
}

constexpr AUTOCFG closing() {
    AUTOCFG row{};
    row.end_marker = -1;
    return row;
}

}  // namespace

const AUTOCFG ubus_autoconfig_table[] = {
    named({"QBA"}, 0, 0, 0, {0x1F40}),                                   // 0
    named({"MCTL"}, 0, 0, 0, {0x1440}),                                  // 1
    named({"KE"}, 0, 0, 0, {0x1EC0}),                                    // 2
    named({"KG"}, 0, 0, 0, {0x11C0}),                                    // 3
    named({"RHA"}, 1, 0, 0, {0x1DC0}, {0xAC}),                           // 4
    named({"RHB"}, 1, 0, 0, {0x1520}, {0x94}),                           // 5
    named({"RHC"}, 1, 0, 0, {0x1420}, {0x84}),                           // 6
    named({"CLK"}, 1, 0, 0, {0x1F66}, {0x40}),                           // 7
    named({"PCLK"}, 1, 0, 0, {0x1560}, {0x44}),                          // 8
    named({"PTR"}, 1, 0, 0, {0x1F68}, {0x38}),                           // 9
    named({"PTP"}, 1, 0, 0, {0x1F6C}, {0x3C}),                           // 10
    named({"RK"}, 1, 0, 0, {0x1F00}, {0x90}),                            // 11
    named({"TM"}, 1, 0, 0, {0x1550}, {0x94}),                            // 12
    named({"RC"}, 1, 0, 0, {0x1F20}, {0x88}),                            // 13
    named({"RF"}, 1, 0, 0, {0x1F30}, {0x84}),                            // 14
    named({"CR"}, 1, 0, 0, {0x1E70}, {0x98}),                            // 15
    named({"HK"}, 1, 0, 0, {0x1F20}, {0x88}),                            // 16
    named({"LPT"}, 1, 0, 0, {0x1F4C, 0x804, 0x80C, 0x814, 0x81C},
          {0x80, 0x78, 0x7C, 0xB8, 0xBC}),                               // 17
    named({"RB"}, 1, 0, 0, {0x1B86}, {0xA8}),                            // 18
    named({"RL"}, 1, 0, 0, {0x1900}, {0x70}),                            // 19
    named({"RL"}, 1, 0, 0, {0x1900}, {0x70}),                            // 20
    series(named({"DCI"}, 2, 0, 0x8), 0, 0x1800, 0x8, 32),               // 21
    gap(0), gap(0), gap(0), gap(0), gap(0), gap(0),                      // 22-27
    series(series(named({"TDC", "DLI"}, 2, 0, 0x8), 0, 0x1D40, 0x8, 12),
           12, 0x1DE0, 0x8, 4),                                          // 28
    gap(0), gap(0x8), gap(0x10),                                         // 29-31
    named({"VT"}, 4, 0, 0x8, {0x1400, 0x1408, 0x1410, 0x1418}),          // 32
    named({"VS60"}, 4, 0, 0x8, {0x1400}),                                // 33
    gap(0), gap(0x8), gap(0), gap(0x8),                                  // 34-37
    named({"DUP"}, 2, 0x8, 0x8),                                         // 38
    gap(0), gap(0x8),                                                    // 39-40
    named({"DMC"}, 2, 0x8, 0x8),                                         // 41
    named({"DZ"}, 2, 0x8, 0x8),                                          // 42
    named({"KDP"}, 2, 0x8, 0x8),                                         // 43
    gap(0x8), gap(0x8), gap(0x10), gap(0x8),                             // 44-47
    named({"RL", "RLB"}, 1, 0x8, 0x4, {0x1900}, {0x70}),                 // 48
    named({"TS", "TSB", "TSC", "TSD"}, 1, 0, 0x4, {0x1550, 0x1554, 0x1558, 0x155C},
          {0x94}),                                                       // 49
    gap(0x10), gap(0x8), gap(0x8),                                       // 50-52
    named({"RX", "RY"}, 1, 0x8, 0x4, {0x1E78}, {0xB4}),                  // 53
    gap(0x8), gap(0x8),                                                  // 54-55
    named({"DMP"}, 2, 0x8, 0x8),                                         // 56
    named({"DPV"}, 2, 0x8, 0x8),                                         // 57
    gap(0x8), gap(0x10),                                                 // 58-59
    named({"XU", "XUB"}, 1, 0x8, 0x4, {0x1948}, {0x50}),                 // 60
    named({"XQ", "XQB"}, -1, 0, 0x4, {0x1920, 0x1930, 0x1950, 0x1960}, {0x50}),  // 61
    named({"RQ", "RQB", "RQC", "RQD"}, -1, 0x4, 0x4, {0x1468}, {0x6C}),  // 62
    gap(0x20), gap(0x10), gap(0), gap(0x10),                             // 63-66
    named({"TQ", "TQB"}, -1, 0x4, 0x4, {0x1940}, {0xB0}),                // 67
    gap(0x10), gap(0), gap(0),                                           // 68-70
    named({"VH"}, 2, 0x10, 0x8),                                         // 71
    gap(0x20), gap(0x20),                                                // 72-73
    named({"TC"}, 1, 0, 0, {0x1EE0}, {0x8C}),                            // 74
    named({"TA"}, 1, 0, 0, {0x1F40}, {0xB0}),                            // 75
    named({"QVSS"}, 2, 0x40, 0x8, {0x1E80}),                             // 76
    gap(0x8), gap(0), gap(0x10), gap(0x8), gap(0x8), gap(0x8),           // 77-82
    gap(0x8), gap(0x8), gap(0x8), gap(0x4), gap(0x8), gap(0x8),          // 83-88
    series(named({"QDSS"}, 3, 0, 0x10), 0, 0x1F00, 0x2, 8),              // 89
    gap(0), gap(0x10), gap(0x8), gap(0x8), gap(0x8), gap(0x8),           // 90-95
    gap(0x8), gap(0x8), gap(0x8), gap(0x8), gap(0x8), gap(0x8),          // 96-101
    gap(0x10), gap(0x20), gap(0x8), gap(0x20), gap(0x4), gap(0x20),      // 102-107
    gap(0x8), gap(0x4), gap(0x4), gap(0x8), gap(0x40),                   // 108-112
    named({"CH"}, 1, 0, 0, {0x860}, {0xB8}),                             // 113
    named({"NG"}, 1, 0, 0, {0x820}, {0xB8}),                             // 114
    named({"DAZ"}, 1, 0, 0, {0x44}),                                     // 115
    closing(),
};

// ---------------------------------------------------------------------------
// Tables

void ubus_clear_tables() {
    std::fill(std::begin(ubus_iopage_rd), std::end(ubus_iopage_rd), nullptr);
    std::fill(std::begin(ubus_iopage_wr), std::end(ubus_iopage_wr), nullptr);
    std::fill(std::begin(ubus_iopage_info), std::end(ubus_iopage_info), nullptr);
    for (int32_t l = 0; l < UBUS_LEVELS; l++) {
        std::fill(std::begin(ubus_ack_table[l]), std::end(ubus_ack_table[l]), nullptr);
        std::fill(std::begin(ubus_vector_table[l]), std::end(ubus_vector_table[l]), 0);
    }
}

t_stat ubus_enter_device(DEVICE* dptr, BUSINFO* dib) {
    if (dptr == nullptr || dib == nullptr) return SCPE_IERR;
    dib->device = dptr;
    if (dib->vec_count < 0 || dib->vec_count > UBUS_MAX_VECTORS) return SCPE_IERR;
    uint32_t q = controllers_of(dib, dptr);

    // Overlapping vector ranges; the power-up reset does not look.
    if (dib->vector != 0 && dib->vec_count != 0 && (sim_switch_word & SWMASK('P')) == 0) {
        uint32_t lo = static_cast<uint32_t>(dib->vector);
        uint32_t hi = lo + 4 * static_cast<uint32_t>(dib->vec_count) * q;
        for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp) {
            DEVICE* other = *dp;
            BUSINFO* odib = bus_record(other);
            if (other == dptr || odib == nullptr || odib->vector == 0 || (other->flags & DEVICE_DISABLED))
                continue;
            uint32_t olo = static_cast<uint32_t>(odib->vector);
            uint32_t ohi = olo + 4 * static_cast<uint32_t>(std::max(odib->vec_count, 0)) *
                                     controllers_of(odib, other);
            if (lo < ohi && olo < hi) {
                sim_print_msg(SCPE_OK, "Device %s interrupt vector conflict with %s at 0x%X\n",
                              sim_dev_display_name(dptr), sim_dev_display_name(other), lo);
                return SCPE_STOP;
            }
        }
    }

    for (int32_t i = 0; i < dib->vec_count; i++) {
        int32_t slot = dib->int_slot + i;
        int32_t level = (slot >> 5) & (UBUS_LEVELS - 1);
        int32_t bit = slot & (UBUS_SLOTS - 1);
        int32_t v = dib->vector != 0 ? dib->vector + 4 * i : 0;
        BUS_ACK_ROUTINE ack = dib->ack[i];
        if ((ubus_ack_table[level][bit] != nullptr && ack != nullptr && ubus_ack_table[level][bit] != ack) ||
            (ubus_vector_table[level][bit] != 0 && v != 0 && ubus_vector_table[level][bit] != v)) {
            sim_print_msg(SCPE_OK, "Device %s interrupt slot conflict at %d\n", sim_dev_display_name(dptr), slot);
            return SCPE_STOP;
        }
        if (ack != nullptr)
            ubus_ack_table[level][bit] = ack;
        else if (v != 0)
            ubus_vector_table[level][bit] = v;
    }

    for (uint32_t offset = 0; offset < dib->length; offset += 2) {
        int32_t idx = ubus_iopage_index(dib->base + offset);
        BUS_READ_ROUTINE rd = ubus_iopage_rd[idx];
        BUS_WRITE_ROUTINE wr = ubus_iopage_wr[idx];
        bool rd_clash = rd != nullptr && dib->rd != nullptr && rd != dib->rd;
        bool wr_clash = wr != nullptr && dib->wr != nullptr && wr != dib->wr;
        if (rd_clash || wr_clash) {
            DEVICE* owner = nullptr;
            for (DEVICE** dp = machine_device_list; *dp != nullptr && owner == nullptr; ++dp) {
                BUSINFO* odib = bus_record(*dp);
                if (*dp == dptr || odib == nullptr || ((*dp)->flags & DEVICE_DISABLED)) continue;
                if ((rd_clash && odib->rd == rd) || (!rd_clash && odib->wr == wr)) owner = *dp;
            }
            sim_print_msg(SCPE_OK, "Device %s address conflict with %s at 0x%X\n", sim_dev_display_name(dptr),
                          name_or_cpu(owner), dib->base);
            return SCPE_STOP;
        }
        if (dib->rd != nullptr) ubus_iopage_rd[idx] = dib->rd;
        if (dib->wr != nullptr) ubus_iopage_wr[idx] = dib->wr;
        bool empty = dib->rd == nullptr && dib->wr == nullptr && dib->vec_count == 0;
        ubus_iopage_info[idx] = empty ? nullptr : dib;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Autoconfiguration

t_stat ubus_autoconfigure(const char* name, int32_t count) {
    if (!ubus_autocon) return SCPE_OK;
    if (name != nullptr) {
        DEVICE* dptr = sim_lookup_dev(name);
        BUSINFO* dib = bus_record(dptr);
        if (dptr == nullptr || count < 0 || dib == nullptr) return SCPE_ARG;
        dib->ctrl_count = count;
    }
    uint32_t csr = FLOAT_CSR_START;
    uint32_t vector = FLOAT_VECTOR_START;
    for (const AUTOCFG* row = ubus_autoconfig_table; row->end_marker >= 0; ++row) {
        uint32_t m = row->csr_modulus;
        if (m != 0) csr = (csr + m - 1) & ~(m - 1);
        int32_t index = 0;
        for (int32_t n = 0; n < 32 && row->names[n] != nullptr && row->names[n][0] != '\0'; n++) {
            DEVICE* dptr = sim_lookup_dev(row->names[n]);
            if (dptr == nullptr || (dptr->flags & DEVICE_DISABLED)) continue;
            BUSINFO* dib = bus_record(dptr);
            int32_t k = std::max(dib != nullptr ? dib->ctrl_count : 0, 1);
            bool unibus = (dptr->flags & DEVICE_UNIBUS) != 0 && (dptr->flags & DEVICE_BI) == 0;
            if (unibus) {
                if (dib == nullptr) return SCPE_IERR;
                uint32_t fixed_csr = index < 32 ? row->fixed_csr[index] : 0;
                if (fixed_csr != 0) {
                    dib->base = IOPAGE_BASE + fixed_csr;
                } else {
                    dib->base = csr;
                    csr += m * static_cast<uint32_t>(k);
                }
                int32_t vc = row->vec_count;
                if (vc != 0) {
                    int32_t fixed_vector = index < 32 ? row->fixed_vector[index] : 0;
                    if (fixed_vector != 0) {
                        if (vc > 0) dib->vector = fixed_vector;
                    } else {
                        uint32_t vm = row->vec_modulus;
                        vector = (vector + vm - 1) & ~(vm - 1);
                        if (vc > 0) dib->vector = static_cast<int32_t>(vector);
                        vector += 4 * static_cast<uint32_t>(std::abs(vc)) * static_cast<uint32_t>(k);
                    }
                }
            }
            index += k;
        }
        if (m != 0) csr += 2;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Modifiers

namespace {

BUSINFO* unit_bus_record(UNIT* uptr, DEVICE** dptr_out = nullptr) {
    if (uptr == nullptr) return nullptr;
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (dptr_out != nullptr) *dptr_out = dptr;
    return bus_record(dptr);
}

void print_hex_maybe_octal(FILE* st, uint32_t value) {
    std::fprintf(st, "%X", value);
    if (sim_switch_word & SWMASK('O')) std::fprintf(st, "(%o)", value);
}

}  // namespace

t_stat ubus_set_address(UNIT* uptr, int32_t alignment, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    if (alignment == 0 || uptr == nullptr) return SCPE_IERR;
    BUSINFO* dib = unit_bus_record(uptr);
    if (dib == nullptr) return SCPE_IERR;
    t_stat r;
    t_value address = sim_parse_uint(text, 16, IOPAGE_BASE + IOPAGE_SIZE - 1, &r);
    if (r != SCPE_OK) return r;
    if (address <= IOPAGE_BASE || address % static_cast<uint32_t>(alignment) != 0) return SCPE_ARG;
    dib->base = static_cast<uint32_t>(address);
    ubus_autocon = 0;
    return SCPE_OK;
}

t_stat ubus_show_address(FILE* st, UNIT* uptr, int32_t, const void*) {
    BUSINFO* dib = unit_bus_record(uptr);
    if (dib == nullptr || dib->base <= IOPAGE_BASE) return SCPE_IERR;
    std::fputs("address=", st);
    print_hex_maybe_octal(st, dib->base);
    if (dib->length > 1) {
        std::fputs("-", st);
        print_hex_maybe_octal(st, dib->base + dib->length - 1);
    }
    if (dib->base < IOPAGE_FLOAT_END) std::fputs("*", st);
    return SCPE_OK;
}

t_stat ubus_set_vector(UNIT* uptr, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    BUSINFO* dib = unit_bus_record(uptr);
    if (dib == nullptr) return SCPE_IERR;
    t_stat r;
    t_value vector = sim_parse_uint(text, 16, VECTOR_LIMIT, &r);
    if (r != SCPE_OK) return SCPE_ARG;
    uint32_t alignment = dib->vec_count < 2 ? 4 : 8;
    if (vector + 4 * static_cast<uint32_t>(std::max(dib->vec_count, 0)) >= VECTOR_LIMIT ||
        vector % alignment != 0)
        return SCPE_ARG;
    dib->vector = static_cast<int32_t>(vector);
    ubus_autocon = 0;
    return SCPE_OK;
}

t_stat ubus_show_vector(FILE* st, UNIT* uptr, int32_t count, const void*) {
    BUSINFO* dib = unit_bus_record(uptr);
    if (dib == nullptr) return SCPE_IERR;
    int32_t n = count != 0 ? count : dib->vec_count;
    if (dib->vector != 0) {
        uint32_t v = static_cast<uint32_t>(dib->vector);
        std::fputs("vector=", st);
        print_hex_maybe_octal(st, v);
        if (n > 1) {
            std::fputs("-", st);
            print_hex_maybe_octal(st, v + 4 * static_cast<uint32_t>(n) - 4);
        }
        if (v > 0xBF) std::fputs("*", st);
    } else {
        std::fputs("no vector", st);
    }
    std::fprintf(st, ", BR%d", dib->int_slot / 32 + 4);
    return SCPE_OK;
}

t_stat ubus_set_dev_autoconfigure(UNIT* uptr, int32_t, const char* text, void*) {
    if (text != nullptr) return SCPE_ARG;
    if (uptr == nullptr || sim_dev_of_unit(uptr) == nullptr) return SCPE_IERR;
    return ubus_autoconfigure(nullptr, 0);
}

t_stat ubus_set_autoconfig(UNIT*, int32_t value, const char* text, void*) {
    if (text != nullptr) return SCPE_ARG;
    ubus_autocon = value;
    return ubus_autoconfigure(nullptr, 0);
}

t_stat ubus_show_autoconfig(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "autoconfiguration %s", ubus_autocon ? "enabled" : "disabled");
    return SCPE_OK;
}

t_stat ubus_show_iospace(FILE* st, UNIT*, int32_t, const void*) {
    if (sys_build_io_tables() != SCPE_OK) return SCPE_OK;
    struct Row {
        const BUSINFO* dib;
        uint32_t controllers;
        const char* name;
        uint32_t last_vector;  // of the last controller; a range only from 2 vectors up
    };
    std::vector<Row> rows;
    const BUSINFO* previous = nullptr;
    for (const BUSINFO* dib : ubus_iopage_info) {
        if (dib != nullptr && dib != previous) {
            uint32_t controllers = controllers_of(dib, dib->device);
            uint32_t last = static_cast<uint32_t>(dib->vector);
            if (dib->vec_count >= 2) last += 4 * static_cast<uint32_t>(dib->vec_count) * controllers - 4;
            rows.push_back({dib, controllers, name_or_cpu(dib->device), last});
        }
        previous = dib;
    }
    int32_t a = 0, v = 3, d = 1, n = 0;
    uint32_t most = 0;
    for (const Row& row : rows) {
        char text[16];
        a = std::snprintf(text, sizeof(text), "%X", row.dib->base);
        if (row.dib->vector != 0) v = std::max(v, std::snprintf(text, sizeof(text), "%03X", row.last_vector));
        most = std::max(most, row.controllers);
        n = std::max(n, static_cast<int32_t>(std::strlen(row.name)));
    }
    d = static_cast<int32_t>(std::to_string(most).size());

    int32_t w = 2 * a + 4 > 6 ? 2 * a - 3 : 0;
    int32_t dv = 2 * v + 2 > 6 ? 2 * v - 4 : 0;
    std::fprintf(st, "%*sAddress%*s", w / 2, "", w - w / 2, "");
    std::fprintf(st, " %*sVector%*s", dv / 2, "", dv - dv / 2, "");
    std::fprintf(st, " BR %*s# Device\n", d - 1, "");
    std::fprintf(st, "%s %s -- %s %s\n", std::string(static_cast<size_t>(w + 7), '-').c_str(),
                 std::string(static_cast<size_t>(dv + 6), '-').c_str(), std::string(static_cast<size_t>(d), '-').c_str(),
                 std::string(static_cast<size_t>(std::max(n, 6)), '-').c_str());
    for (const Row& row : rows) {
        const BUSINFO* dib = row.dib;
        std::fprintf(st, "%X - %X%c ", dib->base, dib->base + dib->length - 1, dib->base < IOPAGE_FLOAT_END ? '*' : ' ');
        if (dib->vector != 0) {
            std::fprintf(st, "%0*X", v, static_cast<uint32_t>(dib->vector));
            if (dib->vec_count < 2)
                std::fprintf(st, " %*s", v, "");
            else
                std::fprintf(st, "-%0*X", v, row.last_vector);
            std::fputc(dib->vector >= 0xC0 ? '*' : ' ', st);
        } else {
            std::fprintf(st, "%*s", 2 * v + 2, "");
        }
        if (dib->vec_count != 0 || dib->int_slot != 0)
            std::fprintf(st, " %2u", static_cast<unsigned>(dib->int_slot / 32 + 4));
        else
            std::fputs("   ", st);
        std::fprintf(st, " %*u %s\n", d, row.controllers, row.name);
    }
    return SCPE_OK;
}
