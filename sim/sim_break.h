// Breakpoints and pending actions.
//
// The table holds one slot per address, sorted ascending, each slot a chain
// of records with distinct type sets. The instruction loop asks
// sim_brk_check at every instruction while sim_brk_present_types is nonzero;
// an inline filter answers "no breakpoint here" for almost every address
// without a call, so a single breakpoint does not slow the loop.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <string>

// Internal temporary types beside the switch letters A-Z (bits 0-25).
constexpr uint32_t BRK_TEMP_NEXT = 0x4000000;    // NEXT: stop after a call returns
constexpr uint32_t BRK_TEMP_UNTIL = 0x10000000;  // RUN/GO UNTIL: cleared when it fires

constexpr int32_t BRK_ACTION_MAX = 639;    // characters of an action list
constexpr int32_t BRK_ACTION_LINE = 2560;  // buffer of sim_brk_getact

struct BREAKPOINT {
    t_addr addr = 0;
    uint32_t types = 0;
    int32_t count = 0;       // fires when decrementing it leaves 0 or less
    std::string action;  // ";"-separated commands; empty: none
    double fire_times[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    BREAKPOINT* next = nullptr;  // next record at the same address
};

// Kinds of sim_brk_parse_cmd and breakpoint_cmd.
constexpr int32_t BRK_SET = 0;
constexpr int32_t BRK_SHOW = 1;
constexpr int32_t BRK_CLEAR = 2;

// The types and the address of the last firing.
extern uint32_t sim_brk_last_types;
extern t_addr sim_brk_last_addr;

// BREAK (kind 0), NOBREAK (kind 2), and SET BREAK / SET NOBREAK.
t_stat breakpoint_cmd(int32_t kind, const char* text);
// The parser of the breakpoint list that BREAK, NOBREAK, SHOW BREAK and
// RUN/GO UNTIL take; switches come from sim_switch_word.
t_stat sim_brk_parse_cmd(FILE* st, const char* text, int32_t kind);
// SHOW BREAK {specifiers}: row of the global SHOW table.
t_stat show_break(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);

t_stat sim_brk_table_init();
BREAKPOINT* sim_brk_lookup(t_addr addr);
BREAKPOINT* sim_brk_insert(uint32_t types, t_addr addr);
t_stat sim_brk_add(uint32_t types, int32_t count, t_addr addr, const char* action);
t_stat sim_brk_remove(uint32_t types, t_addr addr);
t_stat sim_brk_remove_all(uint32_t types);
t_stat sim_brk_print(FILE* st, uint32_t switches, t_addr addr);
t_stat sim_brk_print_all(FILE* st);
void sim_brk_reset_times();

// Pending actions of the current command-file level.
void sim_brk_setact(const char* text);
char* sim_brk_getact(char* buffer, int32_t size = BRK_ACTION_LINE);
void sim_brk_clract();

// The check of the instruction loop: fired types, or 0. Call only while
// sim_brk_present_types is nonzero.
uint32_t sim_brk_check_slow(t_addr addr);
namespace sim_brk_detail {
// Every breakpoint address lies in low .. low + span, and has its bit set in
// the filter (indexed by the low 16 bits of the address).
extern t_addr low;
extern t_addr span;
constexpr uint32_t FILTER_BITS = 1u << 16;
extern uint64_t filter[FILTER_BITS / 64];
inline uint32_t filter_index(t_addr addr) { return static_cast<uint32_t>(addr) & (FILTER_BITS - 1); }
}  // namespace sim_brk_detail
inline uint32_t sim_brk_check(t_addr addr) {
    using namespace sim_brk_detail;
    if (addr - low > span) return 0;
    uint32_t i = filter_index(addr);
    if (((filter[i >> 6] >> (i & 63)) & 1) == 0) return 0;
    return sim_brk_check_slow(addr);
}
