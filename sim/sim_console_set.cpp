// SET CONSOLE and SHOW CONSOLE: the console's special characters, its log
// and debug output, and its EXPECT and SEND shortcuts.
//
// The Telnet, serial and speed items and their SHOW forms belong to the
// console line (sim_con_telnet.cpp).
#include "sim_console_set.h"

#include "scp.h"
#include "sim_con_telnet.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr size_t CBUFSIZE = 2560;  // a command line and its words

// Character values are hexadecimal when the CPU shows its data in hex.
uint32_t char_radix() {
    DEVICE* cpu = machine_device_list[0];
    return cpu != nullptr && cpu->data_radix == 16 ? 16 : 8;
}

t_stat set_char(int32_t* target, t_value min, const char* value) {
    if (value == nullptr || *value == '\0') return SCPE_2FARG;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(value, char_radix(), 127, &r);
    if (r != SCPE_OK || v < min) return SCPE_ARG;
    *target = static_cast<int32_t>(v);
    return SCPE_OK;
}

int32_t dbgint_char = 0;  // stored only: no debugger here reads it

t_stat set_wru(int32_t, const char* v) { return set_char(&sim_int_char, 1, v); }
t_stat set_brk(int32_t, const char* v) { return set_char(&sim_brk_char, 0, v); }
t_stat set_del(int32_t, const char* v) { return set_char(&sim_del_char, 1, v); }
t_stat set_dbgint(int32_t, const char* v) { return set_char(&dbgint_char, 1, v); }

t_stat set_pchar(int32_t, const char* value) {
    if (value == nullptr || *value == '\0') return SCPE_2FARG;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(value, char_radix(), 0xFFFFFFFF, &r);
    if (r != SCPE_OK) return SCPE_ARG;
    if ((v & ((1u << 10) | (1u << 13))) == 0) return SCPE_ARG;
    sim_tt_pchar = static_cast<uint32_t>(v);
    return SCPE_OK;
}

t_stat set_log(int32_t, const char* v) { return sim_set_logon(0, v); }
t_stat set_nolog(int32_t, const char* v) { return sim_set_logoff(0, v); }
t_stat set_debug(int32_t, const char* v) { return sim_set_debon(0, v); }
t_stat set_nodebug(int32_t, const char* v) { return sim_set_deboff(0, v); }

struct SetRow {
    const char* name;
    t_stat (*action)(int32_t, const char*);
    int32_t arg;
};

const SetRow set_rows[] = {
    {"WRU", set_wru, 0},
    {"BRK", set_brk, 0},
    {"DEL", set_del, 0},
    {"DBGINT", set_dbgint, 0},
    {"PCHAR", set_pchar, 0},
    {"SPEED", sim_set_cons_speed, 0},
    {"TELNET", sim_set_telnet, 0},
    {"NOTELNET", sim_set_notelnet, 0},
    {"SERIAL", sim_set_serial, 0},
    {"NOSERIAL", sim_set_noserial, 0},
    {"LOG", set_log, 0},
    {"NOLOG", set_nolog, 0},
    {"DEBUG", set_debug, 0},
    {"NODEBUG", set_nodebug, 0},
    {"HALT", sim_set_console_halt, 1},
    {"NOHALT", sim_set_console_halt, 0},
    {"DELAY", sim_set_console_delay, 0},
    {"RESPONSE", sim_set_console_response, 1},
    {"NORESPONSE", sim_set_console_response, 0},
};

void show_char(FILE* st, const char* name, int32_t c) {
    if (char_radix() == 16)
        sim_print_stream(st, "%s = 0x%X", name, static_cast<unsigned>(c));
    else
        sim_print_stream(st, "%s = 0%o", name, static_cast<unsigned>(c));
    if (c >= 32 && c < 127)
        sim_print_stream(st, " = '%c'\n", c);
    else if (c > 26)
        sim_print_stream(st, "\n");
    else
        sim_print_stream(st, " = ^%c\n", c + 64);
}

constexpr const char* control_names[32] = {
    "NUL(^@)", "SOH(^A)", "STX(^B)", "ETX(^C)", "EOT(^D)", "ENQ(^E)", "ACK(^F)", "BEL(^G)",
    "BS(^H)",  "HT(^I)",  "LF(^J)",  "VT(^K)",  "FF(^L)",  "CR(^M)",  "SO(^N)",  "SI(^O)",
    "DLE(^P)", "DC1(^Q)", "DC2(^R)", "DC3(^S)", "DC4(^T)", "NAK(^U)", "SYN(^V)", "ETB(^W)",
    "CAN(^X)", "EM(^Y)",  "SUB(^Z)", "ESC",     "FS",      "GS",      "RS",      "US",
};

void show_wru(FILE* st) { show_char(st, "WRU", sim_int_char); }
void show_brk(FILE* st) { show_char(st, "BRK", sim_brk_char); }
void show_del(FILE* st) { show_char(st, "DEL", sim_del_char); }

void show_pchar(FILE* st) {
    uint32_t mask = sim_tt_pchar;
    sim_print_stream(st, char_radix() == 16 ? "pchar mask = %X" : "pchar mask = %o", mask);
    if (mask != 0) {
        sim_print_stream(st, " {");
        bool first = true;
        for (int bit = 31; bit >= 0; --bit) {
            if (!(mask & (1u << bit))) continue;
            sim_print_stream(st, "%s%s", first ? "" : ",", control_names[bit]);
            first = false;
        }
        sim_print_stream(st, "}");
    }
    sim_print_stream(st, "\n");
}

void show_speed(FILE* st) { sim_show_cons_speed(st); }

void show_log(FILE* st) {
    if (sim_log_stream != nullptr)
        sim_print_stream(st, "Log File being written to %s\n",
                         sim_logfile_name(sim_log_stream, sim_log_record).c_str());
    else
        sim_print_stream(st, "No Logging\n");
}

void show_telnet(FILE* st) { sim_show_telnet(st, nullptr, nullptr, 0, nullptr); }

void show_debug(FILE* st) {
    show_dev_debug(st, &sim_con_telnet_dev, nullptr, 0, nullptr);
}

void show_buffered(FILE* st) { sim_show_cons_buff(st); }

void show_expect_state(FILE* st) {
    sim_print_stream(st, "Console Expect processing:\n");
    sim_expect_show(st, &sim_con_expect, nullptr);
}

void show_send_state(FILE* st) {
    sim_print_stream(st, "Console Send processing:\n");
    sim_send_show(st, &sim_con_send);
}

struct ShowRow {
    const char* name;
    void (*show)(FILE*);
    bool in_full_list;
};

const ShowRow show_rows[] = {
    {"WRU", show_wru, true},
    {"BRK", show_brk, true},
    {"DEL", show_del, true},
    {"PCHAR", show_pchar, true},
    {"SPEED", show_speed, true},
    {"LOG", show_log, true},
    {"TELNET", show_telnet, true},
    {"DEBUG", show_debug, true},
    {"BUFFERED", show_buffered, true},
    {"EXPECT", show_expect_state, true},
    {"HALT", show_expect_state, false},
    {"INPUT", show_send_state, true},
    {"RESPONSE", show_send_state, false},
    {"DELAY", show_expect_state, false},
};

// Leading abbreviation, first row in table order.
template <typename Row, size_t N>
const Row* find_row(const Row (&rows)[N], const char* name) {
    size_t n = std::strlen(name);
    if (n == 0) return nullptr;
    for (const Row& row : rows)
        if (std::strncmp(row.name, name, n) == 0) return &row;
    return nullptr;
}

void upper(char* s) {
    for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

}  // namespace

t_stat sim_set_console(int32_t, const char* text) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    const char* p = sim_skip_spaces(text);
    while (*p != '\0') {
        char item[CBUFSIZE];
        size_t n = 0;
        while (*p != '\0' && *p != ',' && !sim_is_space(*p) && n + 1 < sizeof item) item[n++] = *p++;
        item[n] = '\0';
        if (*p == ',') ++p;
        p = sim_skip_spaces(p);
        char* value = std::strchr(item, '=');
        if (value != nullptr) *value++ = '\0';
        upper(item);
        const SetRow* row = find_row(set_rows, item);
        if (row == nullptr) return SCPE_NOPARAM;
        t_stat r = row->action(row->arg, value);
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

t_stat sim_show_console(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') {
        for (const ShowRow& row : show_rows)
            if (row.in_full_list) row.show(st);
        return SCPE_OK;
    }
    const char* p = sim_skip_spaces(text);
    while (*p != '\0') {
        char item[CBUFSIZE];
        size_t n = 0;
        while (*p != '\0' && *p != ',' && n + 1 < sizeof item) item[n++] = *p++;
        item[n] = '\0';
        if (*p == ',') ++p;
        p = sim_skip_spaces(p);
        sim_trim_right(item);
        upper(item);
        const ShowRow* row = find_row(show_rows, item);
        if (row == nullptr) return SCPE_NOPARAM;
        row->show(st);
    }
    return SCPE_OK;
}
