// Breakpoints and the pending-action queue.
//
// The table is a vector of slots sorted by address; each slot is the chain of
// records set at that address, newest first. Besides it a bit filter keyed by
// a hash of the address lets the inline sim_brk_check answer for nearly every
// instruction without a search; the filter only ever errs towards "maybe".
//
// Pending actions are per command-file level: a breakpoint, an ON trap or an
// EXPECT rule pushes ";"-separated commands, the command loop takes them one
// at a time with sim_brk_getact before it reads its next line.
#include "scp.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

// sim_brk_allowed_types, sim_brk_default_types and sim_brk_present_types are
// framework slots defined with the others in scp.cpp.
uint32_t sim_brk_last_types = 0;
t_addr sim_brk_last_addr = 0;

namespace sim_brk_detail {
t_addr low = 1;  // an empty range: no address passes
// The test in sim_brk_check is addr - low > span. One unsigned comparison rejects both sides,
// because an address below low wraps round to a huge difference.
t_addr span = 0;
uint64_t filter[FILTER_BITS / 64];
}

namespace {

constexpr uint32_t BRK_LETTERS = 0x3FFFFFF;  // switch letters A-Z
constexpr uint32_t BRK_TEMP_TYPES = BRK_TEMP_NEXT | BRK_TEMP_UNTIL;
constexpr uint32_t BRK_TABLE_STEP = 4096;
constexpr int32_t BRK_LEVELS = 21;           // command-file levels 0-20

std::vector<BREAKPOINT*> brk_table;  // first record of each address, ascending
// sim_brk_lookup leaves this behind, and sim_brk_insert and sim_brk_remove index the table with
// it. It is valid just until the next search or change of the table.
size_t brk_current = 0;              // slot found, or insertion point, of the last search

struct PENDING_ACTIONS {
    // The commands still to run start at offset next. sim_brk_getact moves that offset along and
    // does not cut the string.
    std::string buffer;
    size_t next = 0;
    bool active = false;  // false: nothing pending
};
PENDING_ACTIONS brk_pending[BRK_LEVELS];

PENDING_ACTIONS& current_level() {
    // The clamp keeps the index inside brk_pending whatever sim_do_level holds. Each command-file
    // level has its own queue, so a nested file does not consume the commands its caller still has
    // pending.
    int32_t level = std::clamp(sim_do_level, 0, BRK_LEVELS - 1);
    return brk_pending[level];
}

// Action traces go to SCP-PROCESS, or to the default device, which carries
// the same flags (SET CPU DEBUG=ACTION).
void action_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void action_debug(const char* fmt, ...) {
    DEVICE* dptr = nullptr;
    if (sim_scp_dev.debug_mask & SIM_DBG_ACTION) dptr = &sim_scp_dev;
    else if (sim_default_device != nullptr && (sim_default_device->debug_mask & SIM_DBG_ACTION))
        dptr = sim_default_device;
    // Nothing is formatted unless a device has the ACTION flag and a debug stream is open.
    if (dptr == nullptr || sim_debug_stream == nullptr) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(SIM_DBG_ACTION, dptr, nullptr, fmt, args);
    va_end(args);
}

void filter_set(t_addr addr) {
    using namespace sim_brk_detail;
    // The low 16 bits pick the bit: address 0x12345 gives index 0x2345 (9029), which is word 141,
    // bit 5. Address 0x2345 shares that bit, so a bit can't be cleared when one breakpoint goes;
    // recompute_summary rebuilds the whole filter instead.
    uint32_t i = filter_index(addr);
    filter[i >> 6] |= uint64_t{1} << (i & 63);
}

// The range of the (sorted) table's addresses.
void range_set() {
    using namespace sim_brk_detail;
    if (brk_table.empty()) {
        low = 1;
        span = 0;
        std::memset(filter, 0, sizeof(filter));  // and address 1 is not in it
    } else {
        low = brk_table.front()->addr;
        // With breakpoints at 0x100 and 0x180, low is 0x100 and span is 0x80. This relies on the
        // table being sorted, and must run after each change to its first or last slot.
        span = brk_table.back()->addr - low;
    }
}

// After removals: the present types and the filter from what is left.
void recompute_summary() {
    std::memset(sim_brk_detail::filter, 0, sizeof(sim_brk_detail::filter));
    uint32_t present = 0;
    for (BREAKPOINT* bp : brk_table) {
        // One call per slot is enough, since all records of a chain share the address.
        filter_set(bp->addr);
        for (; bp != nullptr; bp = bp->next) present |= bp->types;
    }
    range_set();
    // sim_brk_add leaves the same bit out when it updates the present types, so both ways of
    // computing them agree.
    sim_brk_present_types = present & ~BRK_TEMP_UNTIL;
}

void free_chain(BREAKPOINT* bp) {
    while (bp != nullptr) {
        // The link is read before the record that holds it is deleted.
        BREAKPOINT* next = bp->next;
        delete bp;
        bp = next;
    }
}

// The records die with the table at exit, so breakpoints left set are not
// reported as leaks.
struct BRK_TABLE_OWNER {
    // Objects of one source file are destroyed in reverse order of definition, so this owner has
    // to stay defined after brk_table to find the vector still alive.
    ~BRK_TABLE_OWNER() {
        for (BREAKPOINT* bp : brk_table) free_chain(bp);
        brk_table.clear();
    }
} brk_table_owner;

void print_record(FILE* st, uint32_t switches, const BREAKPOINT* bp) {
    DEVICE* dptr = sim_default_device;
    // With -C the record comes out as a command that can be typed again, such as SET BREAK -E
    // 100[3]; EX 200. Otherwise the address comes first and the type letters follow, separated by
    // commas. Temporary types lie above bit 25 and are not shown in either form.
    if (switches & SWMASK('C')) {
        std::fprintf(st, "SET BREAK ");
        for (int i = 0; i < 26; ++i)
            if (bp->types & (1u << i)) std::fprintf(st, "-%c", 'A' + i);
        std::fprintf(st, " ");
        sim_print_address(st, dptr, bp->addr);
    } else {
        sim_print_address(st, dptr, bp->addr);
        std::fprintf(st, ":\t");
        const char* sep = "";
        for (int i = 0; i < 26; ++i)
            if (bp->types & (1u << i)) {
                std::fprintf(st, "%s%c", sep, 'A' + i);
                sep = ", ";
            }
    }
    if (bp->count > 0) std::fprintf(st, "[%d]", bp->count);
    if (!bp->action.empty()) std::fprintf(st, "; %s", bp->action.c_str());
    std::fprintf(st, "\n");
}

uint32_t count_letters(uint32_t types) { return std::popcount(types & BRK_LETTERS); }

void print_type_list(FILE* st, const char* header, uint32_t types) {
    std::fprintf(st, "%s", header);
    for (int i = 0; i < 26; ++i)
        if (types & (1u << i)) std::fprintf(st, " -%c", 'A' + i);
    std::fprintf(st, "\n");
}

// Applies one operation to one address of a breakpoint list.
t_stat apply(FILE* st, int32_t kind, uint32_t types, int32_t count, t_addr addr,
             const char* action) {
    // The count and the action matter to BRK_SET alone. The default case is BRK_SHOW, which takes
    // its display switches from sim_switch_word.
    switch (kind) {
    case BRK_SET: return sim_brk_add(types, count, addr, action);
    case BRK_CLEAR: return sim_brk_remove(types, addr);
    default: return sim_brk_print(st, sim_switch_word, addr);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Table

t_stat sim_brk_table_init() {
    // Records of an earlier initialisation are released first, so this may be called again.
    for (BREAKPOINT* bp : brk_table) free_chain(bp);
    brk_table.clear();
    try {
        brk_table.reserve(BRK_TABLE_STEP);
    } catch (const std::bad_alloc&) {
        return SCPE_MEM;
    }
    brk_current = 0;
    recompute_summary();
    sim_brk_clract();
    sim_brk_reset_times();
    return SCPE_OK;
}

BREAKPOINT* sim_brk_lookup(t_addr addr) {
    // The result is the newest record at the address. On a miss, brk_current is where the address
    // would go: with slots 0x100 and 0x200, looking up 0x180 returns null and leaves 1, the slot
    // of 0x200.
    auto it = std::lower_bound(brk_table.begin(), brk_table.end(), addr,
                               [](const BREAKPOINT* bp, t_addr a) { return bp->addr < a; });
    brk_current = static_cast<size_t>(it - brk_table.begin());
    if (it != brk_table.end() && (*it)->addr == addr) return *it;
    return nullptr;
}

BREAKPOINT* sim_brk_insert(uint32_t types, t_addr addr) {
    // This search also sets brk_current for the insertion below. No check is made for a record
    // with the same types; sim_brk_add does that first, to keep the type sets of a chain distinct.
    BREAKPOINT* first = sim_brk_lookup(addr);
    BREAKPOINT* bp = new (std::nothrow) BREAKPOINT;
    if (bp == nullptr) return nullptr;
    bp->addr = addr;
    bp->types = types;
    try {
        if (first == nullptr) {
            // Room is reserved in fixed steps before the insertion. If the allocation throws, the
            // table is unchanged and the new record is still owned here, so the handler can delete
            // it.
            if (brk_table.size() == brk_table.capacity())
                brk_table.reserve(brk_table.capacity() + BRK_TABLE_STEP);
            brk_table.insert(brk_table.begin() + static_cast<std::ptrdiff_t>(brk_current), bp);
        } else {
            // A further record at a known address becomes the head of the chain, and the table
            // itself does not grow.
            bp->next = first;
            brk_table[brk_current] = bp;
        }
    } catch (const std::bad_alloc&) {
        delete bp;
        return nullptr;
    }
    // The filter bit and the range must both cover the address, or the inline check would skip the
    // new breakpoint.
    filter_set(addr);
    range_set();
    return bp;
}

t_stat sim_brk_add(uint32_t types, int32_t count, t_addr addr, const char* action) {
    // A request without types, or with just the NEXT type, gets the default types as well.
    if (types == 0 || types == BRK_TEMP_NEXT) types |= sim_brk_default_types;
    uint32_t unknown = types & ~sim_brk_allowed_types;
    if (unknown != 0) {
        char text[40];
        return sim_print_msg(SCPE_NOFNC, "Unknown breakpoint type; %s\n",
                             sim_switch_text(text, unknown));
    }
    if ((types & BRK_TEMP_NEXT) && action != nullptr && *action != 0) return SCPE_ARG;
    // A record matches when its type set is exactly the same. Setting -E and then -E -R at one
    // address therefore makes two records, while setting -E twice updates the first.
    BREAKPOINT* bp = sim_brk_lookup(addr);
    while (bp != nullptr && bp->types != types) bp = bp->next;
    if (bp == nullptr) {
        bp = sim_brk_insert(types, addr);
        if (bp == nullptr) return SCPE_MEM;
    }
    // Setting an existing breakpoint again restarts its count.
    bp->count = count;
    // A null action leaves the stored one alone, while an empty string erases it. The text is cut
    // at BRK_ACTION_MAX characters.
    if (!(types & BRK_TEMP_NEXT) && action != nullptr) {
        bp->action.assign(action, strnlen(action, BRK_ACTION_MAX));
    }
    sim_brk_present_types |= types & ~BRK_TEMP_UNTIL;
    return SCPE_OK;
}

t_stat sim_brk_remove(uint32_t types, t_addr addr) {
    // Without types, everything is selected except the letter C, which SHOW uses as a display
    // switch.
    if (types == 0) types = ~SWMASK('C');
    BREAKPOINT* first = sim_brk_lookup(addr);
    if (first == nullptr) return SCPE_OK;
    // The link starts at the table slot itself, so removing the head of the chain updates the slot
    // without a special case. A record goes when all its types are selected: one with E and R
    // survives a removal of E alone.
    BREAKPOINT** link = &brk_table[brk_current];
    while (*link != nullptr) {
        BREAKPOINT* bp = *link;
        // A temporary breakpoint also carries the default type that setting
        // it added; clearing its temporary type clears it.
        if ((bp->types & ~types) == 0 || (bp->types & types & BRK_TEMP_TYPES) != 0) {
            *link = bp->next;
            delete bp;
        } else {
            link = &bp->next;
        }
    }
    // A slot must not stay null, because the binary search and the walks over the table read the
    // first record of each slot.
    if (brk_table[brk_current] == nullptr)
        brk_table.erase(brk_table.begin() + static_cast<std::ptrdiff_t>(brk_current));
    recompute_summary();
    return SCPE_OK;
}

t_stat sim_brk_remove_all(uint32_t types) {
    if (types == 0) types = ~SWMASK('C');
    // Walk a copy of the addresses: removal reshapes the table.
    std::vector<t_addr> addrs;
    addrs.reserve(brk_table.size());
    for (const BREAKPOINT* bp : brk_table) addrs.push_back(bp->addr);
    for (t_addr a : addrs) sim_brk_remove(types, a);
    recompute_summary();
    return SCPE_OK;
}

void sim_brk_reset_times() {
    // A time of -1 stands for no firing yet, so that the comparison in sim_brk_check_slow does not
    // take the record for one already handled.
    for (BREAKPOINT* bp : brk_table)
        for (; bp != nullptr; bp = bp->next) std::fill(std::begin(bp->fire_times),
                                                       std::end(bp->fire_times), -1.0);
}

uint32_t sim_brk_check_slow(t_addr addr) {
    // The types tested are E, and NEXT while some record carries it.
    uint32_t tested = SWMASK('E') | (sim_brk_present_types & BRK_TEMP_NEXT);
    BREAKPOINT* bp = sim_brk_lookup(addr);
    // The filter lets through addresses that merely share their low 16 bits with a breakpoint;
    // they end here.
    if (bp == nullptr) return 0;
    double now = sim_elapsed_time();
    // A record already handled at the current time is passed over, so continuing from a breakpoint
    // does not stop at it again before the clock moves. The search takes the first eligible
    // record, newest first.
    for (; bp != nullptr; bp = bp->next)
        if ((bp->types & tested) != 0 && bp->fire_times[0] != now) break;
    if (bp == nullptr) return 0;
    bp->fire_times[0] = now;
    // A count of 3 lets two passes go and fires on the third. A count of 0 becomes -1 and fires at
    // once. Resetting it to 0 afterwards makes later passes fire each time.
    if (--bp->count > 0) return 0;
    bp->count = 0;
    // The action is queued before the removal below, which may delete the record that owns the
    // text. Without an action, whatever is still pending at this level is dropped.
    sim_brk_setact(bp->action.empty() ? nullptr : bp->action.c_str());
    uint32_t fired = bp->types & tested;
    sim_brk_last_types = fired;
    sim_brk_last_addr = addr;
    if (bp->types & BRK_TEMP_UNTIL) sim_brk_remove(bp->types, addr);
    return fired;
}

// ---------------------------------------------------------------------------
// Display

t_stat sim_brk_print(FILE* st, uint32_t switches, t_addr addr) {
    if (sim_default_device == nullptr) return SCPE_OK;
    uint32_t types = switches & BRK_LETTERS & ~SWMASK('C');
    BREAKPOINT* bp = sim_brk_lookup(addr);
    // Given types must match a record's set exactly. Without types, the newest record at the
    // address is shown.
    if (types != 0)
        while (bp != nullptr && bp->types != types) bp = bp->next;
    if (bp == nullptr) return SCPE_OK;
    if (types != 0 && (bp->types & types) == 0) return SCPE_OK;
    print_record(st, switches, bp);
    return SCPE_OK;
}

t_stat sim_brk_print_all(FILE* st) {
    uint32_t switches = sim_switch_word;
    uint32_t types = switches & BRK_LETTERS & ~SWMASK('C');
    if (types == 0) types = (switches & SWMASK('C')) ? ~0u : ~SWMASK('C');
    // The headers are left out with -C, where the output consists of commands, and when there is
    // just one type to choose from. The second header appears when the switches narrow the
    // selection.
    if (!(switches & SWMASK('C')) && count_letters(sim_brk_allowed_types) > 1) {
        print_type_list(st, "Supported Breakpoint Types:", sim_brk_allowed_types);
        uint32_t selected = types & sim_brk_allowed_types & BRK_LETTERS;
        if (selected != (sim_brk_allowed_types & BRK_LETTERS))
            print_type_list(st, "Displaying Breakpoint Types:", selected);
    }
    std::vector<const BREAKPOINT*> chain;
    for (const BREAKPOINT* first : brk_table) {
        chain.clear();
        for (const BREAKPOINT* bp = first; bp != nullptr; bp = bp->next) chain.push_back(bp);
        // Chains are newest first; show them in the order they were set.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if ((*it)->types & types) print_record(st, switches, *it);
    }
    return SCPE_OK;
}

t_stat show_break(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    if (*text == 0) {
        if (sim_brk_allowed_types == 0)
            return sim_print_msg(SCPE_NOFNC, "No breakpoint support in this simulator\n");
        return sim_brk_print_all(st);
    }
    return sim_brk_parse_cmd(st, text, BRK_SHOW);
}

// ---------------------------------------------------------------------------
// Commands

t_stat breakpoint_cmd(int32_t kind, const char* text) {
    const char* rest = sim_scan_switches(text);
    if (rest == nullptr) return SCPE_INVSW;
    return sim_brk_parse_cmd(stdout, rest, kind);
}

t_stat sim_brk_parse_cmd(FILE* st, const char* text, int32_t kind) {
    if (sim_brk_allowed_types == 0)
        return sim_print_msg(SCPE_NOFNC, "No breakpoint support in this simulator\n");
    DEVICE* dptr = sim_default_device;
    if (dptr == nullptr) return SCPE_NXDEV;
    // Types: the letters of the command's switches, and the UNTIL type that
    // the run commands pass the same way.
    uint32_t types = sim_switch_word & (BRK_LETTERS | BRK_TEMP_UNTIL);
    // For SHOW and NOBREAK the letter C is not taken as a breakpoint type.
    if (kind != BRK_SET) types &= ~SWMASK('C');

    // The copy is a prefix of the text, so the position of the semicolon found in it also holds
    // for the text itself.
    std::string spec(text, strnlen(text, 2559));
    const char* action = nullptr;
    std::string action_text;
    size_t semi = spec.find(';');
    if (semi != std::string::npos) {
        // The actions as typed, so that their variables expand when they run.
        action_text = sim_unexpanded_text(text + semi + 1);
        spec.resize(semi);
        size_t b = action_text.find_first_not_of(" \t");
        // An action of blanks alone becomes empty. It is still passed on as a non-null string, so
        // BREAK 100; erases the action stored at 100.
        action_text.erase(0, b == std::string::npos ? action_text.size() : b);
        if (kind != BRK_SET) return sim_print_msg(SCPE_ARG, "Invalid argument: %s\n",
                                                  action_text.c_str());
        action = action_text.c_str();
    }
    sim_trim_right(spec.data());
    // The trim shortens the characters in place, and the string's own length has to follow.
    spec.resize(std::strlen(spec.c_str()));

    const char* p = spec.c_str();
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    // Without an address the command applies to the current program counter.
    if (*p == 0) {
        t_addr pc = sim_reg_get(machine_pc_register, 0);
        return apply(st, kind, types, 0, pc, action);
    }

    t_addr max = dptr->units != nullptr ? dptr->units[0].capacity - 1 : ~t_addr{0};
    t_stat r = SCPE_OK;
    std::vector<char> word(spec.size() + 1);
    while (*p != 0) {
        p = sim_scan_glyph(p, word.data(), ',', true, false, 0);
        t_addr low, high;
        const char* q = sim_parse_range(dptr, word.data(), &low, &high, dptr->addr_radix, max, 0);
        if (q == nullptr)
            return sim_print_msg(SCPE_ARG, "Invalid address specifier: %s\n", word.data());
        int32_t count = 0;
        // In 200[3] the parser stops at the bracket and the count becomes 3. Counts above
        // 0x7FFFFFFF are refused because the field is a signed 32-bit number.
        if (*q == '[' && kind == BRK_SET) {
            const char* end;
            t_value n = sim_text_to_value(q + 1, &end, 10);
            if (end == q + 1 || *end != ']' || n > 0x7FFFFFFF)
                return sim_print_msg(SCPE_ARG, "Invalid repeat count specifier: %s\n", q);
            count = static_cast<int32_t>(n);
            q = end + 1;
        }
        if (*q != 0) return sim_print_msg(SCPE_ARG, "Unexpected argument: %s\n", q);
        // A range over the whole address space is handled through the table and not address by
        // address. Setting a breakpoint everywhere is refused.
        if (low == 0 && high == max) {
            if (kind == BRK_CLEAR) r = sim_brk_remove_all(types);
            else if (kind == BRK_SHOW) r = sim_brk_print_all(st);
            else return SCPE_ARG;
            continue;
        }
        if (high < low) continue;
        // The end is tested after the operation and before the increment, so a range ending at the
        // largest address does not wrap round and run on.
        for (t_addr a = low;; ++a) {
            r = apply(st, kind, types, count, a, action);
            if (r != SCPE_OK || a == high) break;
        }
        // The first error ends the list. Breakpoints set before it stay.
        if (r != SCPE_OK) return r;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Pending actions

void sim_brk_setact(const char* text) {
    PENDING_ACTIONS& level = current_level();
    // The index comes from the clamped slot, so traces name the queue really used.
    int32_t n = static_cast<int32_t>(&level - brk_pending);
    if (text == nullptr) {
        sim_brk_clract();
        return;
    }
    if (level.active && level.next < level.buffer.size()) {
        // New commands run before those still waiting. If GO is left and EX 100 is pushed, the
        // queue becomes EX 100; GO. The remainder is copied out before the buffer is replaced.
        std::string rest = level.buffer.substr(level.next);
        action_debug("sim_brk_setact(%d) - Pushed: '%s' ahead of: '%s'\n", n, text, rest.c_str());
        level.buffer = std::string(text) + "; " + rest;
    } else {
        action_debug("sim_brk_setact(%d) - Set to: '%s'\n", n, text);
        level.buffer = text;
    }
    level.next = 0;
    level.active = true;
}

char* sim_brk_getact(char* buffer, int32_t size) {
    PENDING_ACTIONS& level = current_level();
    int32_t n = static_cast<int32_t>(&level - brk_pending);
    if (!level.active) return nullptr;
    const std::string& b = level.buffer;
    size_t i = level.next;
    while (i < b.size() && sim_is_space(static_cast<unsigned char>(b[i]))) ++i;
    if (i >= b.size()) {
        level = PENDING_ACTIONS{};
        return nullptr;
    }
    size_t start = i;
    char quote = 0;
    for (; i < b.size(); ++i) {
        char c = b[i];
        // A semicolon inside quotes does not end a command, and a backslash before the active
        // quote character keeps the quote open. ECHO "a;b"; GO is returned as ECHO "a;b" and then
        // GO.
        if (quote != 0) {
            if (c == '\\' && i + 1 < b.size() && b[i + 1] == quote) ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            break;
        }
    }
    // A command longer than the buffer is cut, and its tail is dropped, since next moves past the
    // whole command. The size must be at least 1.
    size_t len = std::min(i - start, static_cast<size_t>(size - 1));
    std::memcpy(buffer, b.data() + start, len);
    buffer[len] = 0;
    // The copy above has to come first, because clearing the level also empties the string that b
    // refers to. Two semicolons in a row yield an empty command, not null, so null means that the
    // queue is finished.
    if (i < b.size()) level.next = i + 1;
    else level = PENDING_ACTIONS{};
    sim_trim_right(buffer);
    action_debug("sim_brk_getact(%d) - Returning: '%s'\n", n, buffer);
    return buffer;
}

void sim_brk_clract() {
    PENDING_ACTIONS& level = current_level();
    int32_t n = static_cast<int32_t>(&level - brk_pending);
    if (level.active && level.next < level.buffer.size()) {
        // The trace is skipped when just blanks are left. The clearing below touches the current
        // level alone.
        size_t from = level.buffer.find_first_not_of(" \t", level.next);
        if (from != std::string::npos)
            action_debug("sim_brk_clract(%d) - Clearing: '%s'\n", n, level.buffer.c_str() + from);
    }
    level = PENDING_ACTIONS{};
}
