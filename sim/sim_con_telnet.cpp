// CON-TELNET: the device that owns the console line, a one-line terminal
// multiplexer. By default the line is idle and the console terminal talks
// to the host console window; SET CONSOLE TELNET=port makes the line a
// Telnet (or raw, with ;NOTELNET) listener, SET CONSOLE SERIAL=port{;config}
// a host serial port, and the console's characters then go over the line.
//
// Units: 0 polls for connections every second and sends buffered output;
// 1 is the host console writer's flush unit (see sim_console.cpp).
// Registers WRU, BRK, DEL and PCHAR are the console's special characters.
// The device is never saved: a restored machine keeps the console it has.
//
// A Telnet listener on a wildcard address takes commands from any host, so
// its "Listening on port" is followed by a notice naming the loopback form.
#include "sim_con_telnet.h"

#include "scp.h"
#include "sim_absent.h"
#include "sim_serial.h"

#include <cctype>
#include <cstring>
#include <string>

TMLN sim_con_ldsc;
TMXR sim_con_tmxr;

namespace {

constexpr uint32_t POLL_USECS = 1000000;

REGISTER con_registers[] = {
    ORDATA("WRU", &sim_int_char, 8, "interrupt character"),
    ORDATA("BRK", &sim_brk_char, 8, "break character"),
    ORDATA("DEL", &sim_del_char, 8, "delete character "),
    ORDATA("PCHAR", &sim_tt_pchar, 32, "printable character mask"),
    REG_END,
};

DEBTAB con_debug[] = {
    {"TRC", TMXR_DBG_TRC, "routine calls"},
    {"XMT", TMXR_DBG_XMT, "Transmitted Data"},
    {"RCV", TMXR_DBG_RCV, "Received Data"},
    {"RET", TMXR_DBG_RET, "Returned Received Data"},
    {"ASY", TMXR_DBG_ASY, "asynchronous activity"},
    {"CON", TMXR_DBG_CON, "connection activity"},
    {"EXP", CON_DBG_EXP, "Expect match activity"},
    {"SND", CON_DBG_SND, "Send (Inject) data activity"},
    {nullptr, 0, nullptr},
};

UNIT* poll_unit() { return &sim_con_units[0]; }

// A new caller (or a serial port just opened) gets its receiver enabled.
void poll_connection() {
    if (tmxr_poll_conn(&sim_con_tmxr) >= 0) sim_con_ldsc.receive_enabled = 1;
}

void poll_and_send() {
    poll_connection();
    tmxr_activate_after(poll_unit(), POLL_USECS);
    if (sim_con_connected()) tmxr_send_buffered_data(&sim_con_ldsc);
}

t_stat con_reset(DEVICE*) {
    sim_con_units[1].flags |= UNIT_DISABLED;
    if (sim_con_is_telnet() || sim_con_is_serial()) poll_and_send();
    return SCPE_OK;
}

// Closes what the line is attached to and gives the console back to the
// host window. The console units stay the line's units.
void con_close() {
    sim_cancel(poll_unit());
    if (poll_unit()->flags & UNIT_ATTACHED)
        tmxr_detach(&sim_con_tmxr, poll_unit());
    else
        tmxr_close_master(&sim_con_tmxr);
    tmxr_set_console_units();
}

t_stat con_attach(UNIT* uptr, const char* text) {
    t_stat r = tmxr_attach(&sim_con_tmxr, uptr, text);
    if (r == SCPE_OK) {
        tmxr_set_console_units();
        tmxr_activate_after(uptr, POLL_USECS);
    }
    return r;
}

t_stat con_detach(UNIT*) {
    if (sim_con_is_telnet()) con_close();
    return SCPE_OK;
}

const char* con_description(DEVICE*) { return "Console telnet support"; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The items of a TELNET or SERIAL text: separated by commas or blanks.
std::vector<std::string> items_of(const char* text) {
    std::vector<std::string> items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || *p == ',' || sim_is_space(*p)) {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return items;
}

bool is_prefix_of(const std::string& word, const char* name) {
    return !word.empty() && std::strncmp(name, word.c_str(), word.size()) == 0;
}

}  // namespace

DEVICE sim_con_telnet_dev = {
    .name = "CON-TELNET", .units = sim_con_units, .registers = con_registers, .modifiers = nullptr,
    .unit_count = 2, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = con_reset, .boot = nullptr, .attach = con_attach, .detach = con_detach,
    .context = nullptr, .flags = DEVICE_NO_SAVE | DEVICE_DEBUG, .debug_mask = 0, .debug_flags = con_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = &sim_con_tmxr, .description = con_description, .break_types = nullptr,
};

void sim_con_telnet_init() {
    sim_con_tmxr.line_count = 1;
    sim_con_tmxr.lines = &sim_con_ldsc;
    sim_con_tmxr.device = &sim_con_telnet_dev;
    sim_con_tmxr.poll_unit = &sim_con_units[0];
    sim_con_ldsc.mux = &sim_con_tmxr;
    if (sim_con_ldsc.speed_factor == 0) sim_con_ldsc.speed_factor = 1;
    tmxr_console_mux = &sim_con_tmxr;
    sim_con_expect.device = &sim_con_telnet_dev;
    sim_con_expect.debug_mask = CON_DBG_EXP;
    sim_con_send.device = &sim_con_telnet_dev;
    sim_con_send.debug_mask = CON_DBG_SND;
    sim_add_internal_dev(&sim_con_telnet_dev);
}

void sim_con_telnet_shutdown() {
    if (sim_con_is_telnet() || sim_con_is_serial()) con_close();
}

bool sim_con_is_telnet() { return sim_con_tmxr.listener != INVALID_SOCKET; }
bool sim_con_is_serial() { return sim_con_ldsc.serial_port != nullptr; }
bool sim_con_connected() { return sim_con_ldsc.socket != INVALID_SOCKET || sim_con_ldsc.serial_port != nullptr; }

t_stat sim_con_poll_svc(UNIT*) {
    if (!sim_con_is_telnet() && !sim_con_is_serial()) return SCPE_OK;
    poll_and_send();
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SET CONSOLE TELNET, NOTELNET, SERIAL, NOSERIAL, SPEED

t_stat sim_set_telnet(int32_t, const char* text) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    for (const std::string& item : items_of(text)) {
        size_t eq = item.find('=');
        std::string name = upper(item.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        const char* keyword = nullptr;
        if (is_prefix_of(name, "LOG"))
            keyword = "LOG";
        else if (is_prefix_of(name, "NOLOG"))
            keyword = "NOLOG";
        else if (is_prefix_of(name, "BUFFERED"))
            keyword = "BUFFERED";
        else if (is_prefix_of(name, "NOBUFFERED") || is_prefix_of(name, "UNBUFFERED"))
            keyword = "UNBUFFERED";
        t_stat r;
        if (keyword != nullptr) {
            std::string option = keyword;
            if (eq != std::string::npos) option += "=" + value;
            r = tmxr_open_master(&sim_con_tmxr, option.c_str());
            if (r == SCPE_OK && (poll_unit()->flags & UNIT_ATTACHED))
                poll_unit()->file_name = tmxr_mux_attach_string(&sim_con_tmxr);
        } else {
            if (sim_con_is_telnet()) tmxr_close_master(&sim_con_tmxr);
            r = tmxr_attach(&sim_con_tmxr, poll_unit(), upper(item).c_str());
            if (r == SCPE_OK) {
                tmxr_set_console_units();
                sim_cancel(poll_unit());
                tmxr_activate_after(poll_unit(), POLL_USECS);
            } else if (!sim_con_is_telnet() && !sim_con_is_serial()) {
                con_close();  // the old listener is gone: the window has the console
            }
        }
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

t_stat sim_set_notelnet(int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    if (sim_con_is_telnet()) con_close();
    return SCPE_OK;
}

t_stat sim_set_serial(int32_t, const char* text) {
    if (text == nullptr || *sim_skip_spaces(text) == '\0') return SCPE_2FARG;
    for (const std::string& item : items_of(text)) {
        // A port that cannot be opened is refused before anything of the
        // console changes. The trial leaves the configuration to the attach:
        // a Linux pty refuses a second request for a size or parity it
        // cannot keep, so a configured trial would fail the real open.
        t_stat st = SCPE_OK;
        std::string port = item.substr(0, item.find(';'));
        SERIAL_PORT* probe = sim_serial_open_port(port.c_str(), nullptr, &st);
        if (probe == nullptr) return SCPE_ARG;
        sim_serial_close_port(probe);
        if (sim_con_is_serial()) con_close();
        std::string spec = "Connect=" + item;
        t_stat r = tmxr_attach(&sim_con_tmxr, poll_unit(), spec.c_str());
        sim_con_ldsc.receive_enabled = 1;
        if (r != SCPE_OK) return r;
        tmxr_set_console_units();
        sim_cancel(poll_unit());
        tmxr_activate_after(poll_unit(), POLL_USECS);
    }
    return SCPE_OK;
}

t_stat sim_set_noserial(int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    if (sim_con_is_serial()) con_close();
    return SCPE_OK;
}

t_stat sim_set_cons_speed(int32_t, const char* text) { return tmxr_set_line_speed(&sim_con_ldsc, text); }

// ---------------------------------------------------------------------------
// SHOW TELNET and the console's SHOW items

t_stat sim_show_telnet(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    if (text != nullptr && *sim_skip_spaces(text) != '\0') return SCPE_2MARG;
    TMLN* lp = &sim_con_ldsc;
    const bool telnet = sim_con_is_telnet(), serial = sim_con_is_serial();
    if ((telnet && serial) || (!telnet && serial)) {
        sim_print_stream(st, "Connected to ");
        tmxr_show_line_connection(st, lp, -1);
        tmxr_show_line_statistics(st, lp, -1);
    } else if (telnet && lp->socket == INVALID_SOCKET) {
        sim_print_stream(st, "Listening on port %s\n", sim_con_tmxr.port.c_str());
        tmxr_show_line_statistics(st, lp, -1);
    } else if (telnet) {
        sim_print_stream(st, "Listening on port %s, connection from %s\n", sim_con_tmxr.port.c_str(),
                         lp->peer.c_str());
        tmxr_show_line_connection(st, lp, -1);
        tmxr_show_line_statistics(st, lp, -1);
    } else {
        sim_print_stream(st, "Connected to console window\n");
    }
    return SCPE_OK;
}

void sim_show_cons_speed(FILE* st) {
    const TMLN* lp = &sim_con_ldsc;
    if (lp->rx_speed == 0) return;
    sim_print_stream(st, "Speed = %u", lp->rx_speed);
    if (lp->speed_factor != 1) sim_print_stream(st, "*%.0f", lp->speed_factor);
    sim_print_stream(st, " bps\n");
}

void sim_show_cons_buff(FILE* st) {
    if (sim_con_ldsc.buffered)
        sim_print_stream(st, "Buffer Size = %d\n", sim_con_ldsc.tx_size);
    else
        sim_print_stream(st, "Unbuffered\n");
}

// ---------------------------------------------------------------------------
// The check before a run

namespace {

void waiting_message(const char* text) {
    sim_print_msg(SCPE_OK, "%s", text);
    std::fflush(stdout);
    if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
}

}  // namespace

t_stat sim_check_console(int32_t seconds) {
    int32_t tries = 0;
    t_stat r = sim_rem_check_master_console(&tries, sim_con_is_telnet() || sim_con_is_serial());
    if (r != SCPE_OK) return r;
    if (sim_con_is_serial()) poll_connection();
    if (!sim_con_is_telnet() || sim_con_is_serial()) return SCPE_OK;
    TMLN* lp = &sim_con_ldsc;
    if (sim_con_connected() || lp->buffered) tmxr_poll_rx(&sim_con_tmxr);
    if (sim_con_connected()) return SCPE_OK;
    if (lp->buffered) {
        waiting_message("Running with Buffered Console\r\n");
        return SCPE_OK;
    }
    const int32_t first = tries;
    for (; tries < seconds; ++tries) {
        // A poll right away, not one second after the last.
        if (sim_con_tmxr.last_poll_time != 0)
            sim_con_tmxr.last_poll_time = sim_os_msec() - sim_con_tmxr.poll_interval * 1000;
        poll_connection();
        if (sim_con_connected()) {
            if (tries > first || first > 0) waiting_message("Running\r\n");
            return SCPE_OK;
        }
        if (sim_os_poll_kbd() == SCPE_STOP || sim_stop_request) {
            sim_stop_request = 0;
            return SCPE_STOP;
        }
        if (tries % 10 == 0) waiting_message("Waiting for console Telnet connection\r\n");
        sim_os_ms_sleep(1000);
    }
    return SCPE_TTMO;
}
