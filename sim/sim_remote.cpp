// Remote console: the REM-CON device, SET and SHOW REMOTE, the access check
// of new connections, the connection poll and the per-line output queues.
//
// Output for a line is never written straight into the line's ring: it is
// queued per line (up to OUTPUT_QUEUE_MAX bytes) and sent from the polls as
// the peer takes it, so a peer that stops reading cannot stall the
// simulator; a line that takes nothing for STALL_DROP_MS is dropped.
#include "scp.h"
#include "sim_remote_impl.h"
#include "sim_sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>

bool sim_rem_master_mode = false;

namespace sim_rem {

State rem;

bool listening() { return !rem.units.empty() && (rem.units[0].flags & UNIT_ATTACHED) != 0; }

Line* executing_line() {
    if (sim_remote_output_line != nullptr) {
        for (Line& l : rem.lines)
            if (l.lp == sim_remote_output_line) return &l;
    }
    if (rem.active_line >= 0 && rem.active_line < static_cast<int32_t>(rem.lines.size()) && !rem.pending_done)
        return &rem.lines[static_cast<size_t>(rem.active_line)];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Output queues

bool output_pending(const Line& l) {
    return l.out_pos < l.out.size() || (l.lp != nullptr && tmxr_tx_pending_ln(l.lp) > 0);
}

void line_write(Line& l, const std::string& text) {
    if (l.lp == nullptr || l.lp->connected <= 0) return;
    std::string crlf;
    crlf.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
        crlf += text[i];
    }
    if (l.out_pos > 0 && l.out_pos == l.out.size()) {
        l.out.clear();
        l.out_pos = 0;
    }
    size_t queued = l.out.size() - l.out_pos;
    if (queued + crlf.size() > OUTPUT_QUEUE_MAX) {
        size_t room = OUTPUT_QUEUE_MAX > queued ? OUTPUT_QUEUE_MAX - queued : 0;
        l.out_dropped += crlf.size() - room;
        crlf.resize(room);
    }
    l.out += crlf;
    pump_output(l);
}

void line_printf(Line& l, const char* fmt, ...) {
    std::string text;
    va_list args;
    va_start(args, fmt);
    bool ok = sim_format_text(text, fmt, args);
    va_end(args);
    if (ok) line_write(l, text);
}

bool pump_output(Line& l) {
    TMLN* lp = l.lp;
    if (lp == nullptr || lp->connected <= 0) return true;
    size_t before = l.out_pos;
    int32_t ring_before = tmxr_tx_pending_ln(lp);
    // Fill the ring and send it, for as long as the peer takes data.
    for (;;) {
        int32_t pending_before = tmxr_tx_pending_ln(lp);
        size_t pos_before = l.out_pos;
        tmxr_send_buffered_data(lp);
        if (lp->connected <= 0) return false;
        // Room left in the ring, keeping space for a doubled IAC.
        int32_t room = lp->tx_size - 2 - tmxr_tx_pending_ln(lp);
        while (room > 1 && l.out_pos < l.out.size()) {
            uint8_t c = static_cast<uint8_t>(l.out[l.out_pos]);
            if (tmxr_putc_ln(lp, c) != SCPE_OK) break;
            ++l.out_pos;
            room -= (c == TN_IAC && !lp->telnet_off) ? 2 : 1;
        }
        tmxr_send_buffered_data(lp);
        if (lp->connected <= 0) return false;
        bool sent = tmxr_tx_pending_ln(lp) < pending_before || l.out_pos != pos_before;
        if (!sent || l.out_pos >= l.out.size() || tmxr_tx_pending_ln(lp) > 0) break;
    }
    bool progress = l.out_pos != before || tmxr_tx_pending_ln(lp) < ring_before;
    if (!output_pending(l) || progress) {
        l.out_stall_since = 0;
        return true;
    }
    uint32_t now = sim_os_msec();
    if (l.out_stall_since == 0) {
        l.out_stall_since = now ? now : 1;
        return true;
    }
    if (now - l.out_stall_since < STALL_DROP_MS) return true;
    sim_dbg_dev(DBG_CON, &sim_rem_con_dev, "Line %d took no output for %u seconds: dropped\n", l.number,
                STALL_DROP_MS / 1000);
    close_line(l);
    return false;
}

void pump_all_output() {
    for (Line& l : rem.lines) pump_output(l);
}

void close_line(Line& l) {
    if (l.lp != nullptr && l.lp->connected > 0) {
        tmxr_send_buffered_data(l.lp);
        tmxr_reset_ln(l.lp);
    }
    l.out.clear();
    l.out_pos = 0;
    l.out_stall_since = 0;
}

void reset_line_state(Line& l) {
    l.access = Access::open;
    l.password_input.clear();
    l.editor = LineEditor{};
    l.typing = false;
    l.single_mode = true;
    l.prompted = false;
    l.in_command_mode = false;
    l.read_timeout = rem.default_timeout;
    l.last_input_ms = sim_os_msec();
    l.actions.clear();
    l.action_pos = 0;
    l.has_actions = false;
    l.repeat_pending = false;
    l.out.clear();
    l.out_pos = 0;
    l.out_stall_since = 0;
    l.out_dropped = 0;
    l.step_count = 0;
}

// ---------------------------------------------------------------------------
// Access and banner

void write_banner(Line& l) {
    bool master_line = sim_rem_master_mode && l.number == 0;
    line_printf(l, "%s Remote Console\r\nEnter single commands or to enter multiple command mode enter the %s character\r%s",
                machine_name, wru_text(sim_int_char).c_str(), master_line ? "" : "\nSimulator Running...");
}

void start_session(Line& l) {
    reset_line_state(l);
    l.lp->receive_enabled = 1;
    l.was_connected = true;
    if (!rem.allow.empty() && !peer_allowed(rem.allow, l.lp->peer)) {
        sim_dbg_dev(DBG_CON, &sim_rem_con_dev, "Connection from %s refused: not in the ALLOW list\n",
                    l.lp->peer.c_str());
        l.access = Access::denied;
        line_write(l, "\r\nAccess denied\r\n");
        close_line(l);
        return;
    }
    if (!rem.password.empty()) {
        l.access = Access::password;
        line_write(l, "Password: ");
        return;
    }
    write_banner(l);
}

bool access_pending(Line& l) {
    if (l.access != Access::password) return false;
    for (;;) {
        int32_t c = tmxr_getc_ln(l.lp);
        if (!(c & LINE_CHAR_VALID)) return true;
        c &= 0xFF;
        l.last_input_ms = sim_os_msec();
        if (c == '\r' || c == '\n') {
            if (c == '\n' && l.password_input.empty()) continue;
            bool good = equal_constant_time(l.password_input, rem.password);
            std::fill(l.password_input.begin(), l.password_input.end(), '\0');
            l.password_input.clear();
            if (!good) {
                sim_dbg_dev(DBG_CON, &sim_rem_con_dev, "Connection from %s: wrong password\n",
                            l.lp->peer.c_str());
                line_write(l, "\r\nAccess denied\r\n");
                l.access = Access::denied;
                close_line(l);
                return true;
            }
            l.access = Access::open;
            line_write(l, "\r\n");
            write_banner(l);
            // What followed the password on the same read is ordinary input.
            return false;
        }
        if (c == 0) continue;
        if (l.password_input.size() < COMMAND_MAX) l.password_input += static_cast<char>(c);
    }
}

void poll_input() {
    uint32_t saved = sim_rem_con_dev.debug_mask;
    for (const Line& l : rem.lines)
        if (l.access == Access::password && l.lp->connected > 0) sim_rem_con_dev.debug_mask &= ~DBG_RCV;
    tmxr_poll_rx(&rem.mux);
    sim_rem_con_dev.debug_mask = saved;
}

t_stat poll_connections() {
    if (!listening()) return SCPE_OK;
    int32_t c = tmxr_poll_conn(&rem.mux);
    if (c >= 0 && c < static_cast<int32_t>(rem.lines.size())) {
        Line& l = rem.lines[static_cast<size_t>(c)];
        sim_dbg_dev(DBG_CON, &sim_rem_con_dev, "New connection on line %d from %s\n", c, l.lp->peer.c_str());
        start_session(l);
        if (!sim_is_active(&rem.units[1])) sim_activate_after(&rem.units[1], 1000000);
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Pieces without state

bool equal_constant_time(std::string_view a, std::string_view b) {
    size_t n = std::max(a.size(), b.size());
    volatile uint8_t diff = static_cast<uint8_t>(a.size() != b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
        uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
        diff = static_cast<uint8_t>(diff | (x ^ y));
    }
    return diff == 0;
}

namespace {

// The numeric form of an address text, or empty when it is none.
std::string normal_address(const std::string& text) {
    std::string t = text;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    in6_addr a6{};
    in_addr a4{};
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, t.c_str(), &a4) == 1) {
        inet_ntop(AF_INET, &a4, out, sizeof(out));
        return out;
    }
    if (inet_pton(AF_INET6, t.c_str(), &a6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            std::memcpy(&a4, &a6.s6_addr[12], 4);
            inet_ntop(AF_INET, &a4, out, sizeof(out));
            return out;
        }
        inet_ntop(AF_INET6, &a6, out, sizeof(out));
        return out;
    }
    return "";
}

std::string peer_host(const std::string& peer) {
    if (!peer.empty() && peer[0] == '[') {
        size_t close = peer.find(']');
        return close == std::string::npos ? peer : peer.substr(1, close - 1);
    }
    size_t colon = peer.rfind(':');
    if (colon != std::string::npos && peer.find(':') == colon) return peer.substr(0, colon);
    return peer;
}

}  // namespace

bool peer_allowed(const std::string& allow_list, const std::string& peer) {
    std::string host = normal_address(peer_host(peer));
    if (host.empty()) return false;
    size_t start = 0;
    while (start <= allow_list.size()) {
        size_t end = allow_list.find(';', start);
        if (end == std::string::npos) end = allow_list.size();
        std::string item = allow_list.substr(start, end - start);
        if (!item.empty() && normal_address(item) == host) return true;
        start = end + 1;
    }
    return false;
}

bool host_is_loopback(const std::string& host) {
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool all = true;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            if ((ntohl(s->sin_addr.s_addr) >> 24) != 127) all = false;
        } else if (a->ai_family == AF_INET6) {
            auto* s = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            if (!IN6_IS_ADDR_LOOPBACK(&s->sin6_addr)) all = false;
        } else {
            all = false;
        }
    }
    freeaddrinfo(res);
    return all;
}

std::string wru_text(int32_t wru) {
    char buf[16];
    if (sim_is_printable(wru) && wru >= 32 && wru < 127)
        std::snprintf(buf, sizeof(buf), "'%c'", wru);
    else if (wru <= 26)
        std::snprintf(buf, sizeof(buf), "^%c", wru + 64);
    else
        std::snprintf(buf, sizeof(buf), "'\\%03o'", wru);
    return buf;
}

}  // namespace sim_rem

using namespace sim_rem;

// ---------------------------------------------------------------------------
// The device

namespace {

DEBTAB rem_con_debug[] = {
    {"TRC", DBG_TRC, "routine calls"},
    {"XMT", DBG_XMT, "Transmitted Data"},
    {"RCV", DBG_RCV, "Received Data"},
    {"CON", DBG_CON, "connection activity"},
    {"CMD", DBG_CMD, "Remote Console Command activity"},
    {"MODE", DBG_MODE, "Remote Console Mode activity"},
    {"REPEAT", DBG_REP, "Remote Console Repeat activity"},
    {"SAMPLE", DBG_SAM, "Remote Console Sample activity"},
    {nullptr, 0, nullptr},
};

const char* rem_con_description(DEVICE*) { return "Remote Console Facility"; }

t_stat rem_con_poll_svc(UNIT* uptr) {
    poll_connections();
    pump_all_output();
    tmxr_poll_tx(&rem.mux);
    sim_activate_after(uptr, 1000000);
    return SCPE_OK;
}

t_stat rem_con_reset(DEVICE*) {
    if (rem.lines.empty()) return SCPE_OK;
    sim_dbg_dev(DBG_REP, &sim_rem_con_dev, "sim_rem_con_reset(lines=%d)\n", rem.connections);
    for (Line& l : rem.lines) {
        if (l.lp->connected <= 0) continue;
        if (l.repeat_interval > 0) {
            sim_dbg_dev(DBG_REP, &sim_rem_con_dev, "sim_rem_con_reset(line=%d, usecs=%d)\n", l.number,
                        l.repeat_interval);
            sim_activate_after(l.repeat_unit, static_cast<uint32_t>(l.repeat_interval));
        }
        if (l.sample_interval > 0 && !l.regs.empty()) schedule_sample(l, l.sample_interval);
    }
    if (listening()) rem_con_poll_svc(&rem.units[0]);
    return SCPE_OK;
}

void drop_line_work(Line& l) {
    stop_repeat(l);
    stop_collect(l);
    l.actions.clear();
    l.action_pos = 0;
    l.has_actions = false;
    l.single_mode = true;
}

t_stat set_notelnet() {
    if (listening()) {
        for (Line& l : rem.lines) close_line(l);
        tmxr_detach(&rem.mux, &rem.units[0]);
        sim_cancel(&rem.units[0]);
        sim_cancel(&rem.units[1]);
    }
    for (Line& l : rem.lines) drop_line_work(l);
    rem.active_line = -1;
    return SCPE_OK;
}

t_stat set_connections(int32_t n) {
    for (UNIT& u : rem.units) sim_cancel(&u);
    rem.lines.clear();
    rem.tmlns.clear();
    rem.units.clear();
    rem.connections = n;
    rem.tmlns.resize(static_cast<size_t>(n));
    rem.units.resize(static_cast<size_t>(n > 0 ? 2 + 2 * n : 0));
    rem.lines.resize(static_cast<size_t>(n));
    rem.mux = TMXR{};
    rem.mux.line_count = n;
    rem.mux.lines = n > 0 ? rem.tmlns.data() : nullptr;
    rem.mux.device = &sim_rem_con_dev;
    rem.mux.poll_unit = n > 0 ? &rem.units[0] : nullptr;
    if (n > 0) {
        rem.units[0].service = rem_con_poll_svc;
        rem.units[0].flags = UNIT_IDLE_CAPABLE | UNIT_ATTACHABLE;
        rem.units[1].service = cmd_svc;
        for (int32_t i = 0; i < n; ++i) {
            UNIT& ru = rem.units[static_cast<size_t>(2 + i)];
            UNIT& su = rem.units[static_cast<size_t>(2 + n + i)];
            ru.service = repeat_svc;
            su.service = sample_svc;
            ru.flags = su.flags = UNIT_DISABLED;
            Line& l = rem.lines[static_cast<size_t>(i)];
            l.number = i;
            l.lp = &rem.tmlns[static_cast<size_t>(i)];
            l.lp->mux = &rem.mux;
            l.repeat_unit = &ru;
            l.sample_unit = &su;
        }
    }
    sim_rem_con_dev.units = n > 0 ? rem.units.data() : nullptr;
    sim_rem_con_dev.unit_count = static_cast<uint32_t>(rem.units.size());
    for (UNIT& u : rem.units) {
        u.device = nullptr;
        u.display_name.clear();
    }
    return SCPE_OK;
}

bool read_password_file(const std::string& path, std::string* password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    *password = line;
    std::fill(line.begin(), line.end(), '\0');
    return true;
}

t_stat set_telnet(const char* value) {
    std::string host, port;
    if (value == nullptr || *value == '\0') return SCPE_2FARG;
    if (sim_sock_parse_address(value, &host, nullptr, &port, nullptr) != 0 || port.empty()) return SCPE_NOPARAM;
    bool loopback = host.empty() || host_is_loopback(host);
    // The password in force: the file named by PASSWORDFILE=, else the
    // environment variable, read now.
    std::string password;
    if (!rem.password_file.empty()) {
        if (!read_password_file(rem.password_file, &password))
            return sim_print_msg(SCPE_OPENERR, "Can't read remote console password file %s: %s\n",
                                 rem.password_file.c_str(), std::strerror(errno));
    } else if (const char* env = std::getenv("ZAR820_REMOTE_PASSWORD")) {
        password = env;
    }
    if (!loopback && password.empty() && rem.allow.empty())
        return sim_print_msg(SCPE_ARG,
                             "A remote console listening on %s needs an access check first: "
                             "SET REMOTE PASSWORDFILE=path (or ZAR820_REMOTE_PASSWORD) or SET REMOTE ALLOW=addr{;addr}\n",
                             host.c_str());
    if (listening()) set_notelnet();
    if (rem.connections == 0) set_connections(1);
    rem.password = password;
    std::fill(password.begin(), password.end(), '\0');
    rem.buffer_size = 8192;
    sim_add_internal_dev(&sim_rem_con_dev);
    std::string spec = host.empty() ? "127.0.0.1:" + port : std::string(value);
    t_stat r = tmxr_attach(&rem.mux, &rem.units[0], spec.c_str());
    if (r != SCPE_OK) return r;
    rem.port = value;
    if (!loopback)
        sim_print_msg(SCPE_OK, "Notice: the remote console listens on %s, which is not a loopback address\n",
                      host.c_str());
    sim_activate_after(&rem.units[0], 1000000);
    return SCPE_OK;
}

t_stat parse_decimal(const char* value, int32_t max, int32_t* out) {
    if (value == nullptr || *value == '\0') return SCPE_ARG;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(value, 10, static_cast<t_value>(max), &r);
    if (r != SCPE_OK) return SCPE_ARG;
    *out = static_cast<int32_t>(v);
    return SCPE_OK;
}

enum Item { I_CONNECTIONS, I_TELNET, I_BUFFERSIZE, I_NOTELNET, I_TIMEOUT, I_MASTER, I_NOMASTER,
            I_PASSWORDFILE, I_ALLOW, I_WRITE, I_NOWRITE };

// The items in their lookup order: the newer ones last, so that every
// abbreviation of the older ones keeps its meaning.
struct ItemRow {
    const char* name;
    Item item;
};
const ItemRow set_remote_items[] = {
    {"CONNECTIONS", I_CONNECTIONS}, {"TELNET", I_TELNET},         {"BUFFERSIZE", I_BUFFERSIZE},
    {"NOTELNET", I_NOTELNET},       {"TIMEOUT", I_TIMEOUT},       {"MASTER", I_MASTER},
    {"NOMASTER", I_NOMASTER},       {"PASSWORDFILE", I_PASSWORDFILE}, {"ALLOW", I_ALLOW},
    {"WRITE", I_WRITE},             {"NOWRITE", I_NOWRITE},
};

t_stat set_master(bool on, const char* rest) {
    if (*sim_skip_spaces(rest) != '\0') return SCPE_2MARG;
    Line* from = executing_line();
    if (from != nullptr && from->number != 0)
        return sim_print_msg(SCPE_INVREM, "Can't change Remote Console mode from Remote Console\n");
    if (!on) {
        sim_rem_master_mode = false;
        if (!rem.lines.empty()) rem.lines[0].single_mode = true;
        return SCPE_OK;
    }
    if (from != nullptr) return SCPE_OK;  // already the master
    if (!listening())
        return sim_print_msg(SCPE_INVREM, "Can't enable Remote Console Master mode with Remote Console disabled\n");
    sim_print_msg(SCPE_OK, "Command input starting on Master Remote Console Session\n");
    sim_rem_master_mode = true;
    rem.master_announced = false;
    rem.master_loop = true;
    sim_switch_word = 0;
    t_stat r = run_reset_check(0);
    t_stat stat = r;
    while (r == SCPE_OK && sim_rem_master_mode) {
        Line& l = rem.lines[0];
        l.single_mode = false;
        sim_cancel(&rem.units[1]);
        sim_activate(&rem.units[1], 0);
        sim_switch_word = 0;
        stat = run_cmd(1, "");
        t_stat code = status_code(stat);
        if (code != SCPE_TTMO && !(stat & STATUS_NO_MESSAGE)) run_stop_message(nullptr, stat);
        if (code == SCPE_EXIT || code == SCPE_TTMO) sim_rem_master_mode = false;
        if (sim_dbg_enabled(DBG_MODE, &sim_rem_con_dev))
            sim_dbg_dev(DBG_MODE, &sim_rem_con_dev,
                        "Master Session Returned: Status - %d Active_Line: %d, Mode: %s, Active Cmd: %s%s%s\n", stat,
                        rem.active_line, l.single_mode ? "Single" : "^E Stopped", rem.queued_command.c_str(), "", "");
    }
    rem.master_loop = false;
    sim_rem_master_mode = false;
    if (!rem.lines.empty()) rem.lines[0].single_mode = true;
    return stat;
}

}  // namespace

DEVICE sim_rem_con_dev = {
    .name = "REM-CON", .units = nullptr, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 0, .addr_radix = 10, .addr_width = 31, .addr_incr = 1,
    .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = rem_con_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_NO_SAVE | DEVICE_DEBUG, .debug_mask = 0,
    .debug_flags = rem_con_debug, .set_mem_size = nullptr, .logical_name = nullptr,
    .help = nullptr, .attach_help = nullptr, .help_context = nullptr,
    .description = rem_con_description, .break_types = nullptr,
};

t_stat sim_set_remote(int32_t, const char* text) {
    const char* p = sim_skip_spaces(text);
    if (*p == '\0') return SCPE_2FARG;
    Line* from = executing_line();
    while (*p != '\0') {
        // One item: name{=value}, ended by "," or a blank.
        std::string name, value;
        bool has_value = false;
        while (*p != '\0' && *p != ',' && *p != '=' && !sim_is_space(*p))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
        if (*p == '=') {
            has_value = true;
            ++p;
            while (*p != '\0' && *p != ',' && !sim_is_space(*p)) value += *p++;
        }
        while (*p == ',' || sim_is_space(*p)) ++p;
        const ItemRow* row = nullptr;
        for (const ItemRow& r : set_remote_items) {
            if (sim_abbreviates(name.c_str(), r.name)) {
                row = &r;
                break;
            }
        }
        if (row == nullptr) return SCPE_NOPARAM;
        if (from != nullptr && row->item != I_TIMEOUT && row->item != I_MASTER && row->item != I_NOMASTER)
            return SCPE_INVREM;
        const char* v = has_value ? value.c_str() : nullptr;
        t_stat r = SCPE_OK;
        switch (row->item) {
        case I_CONNECTIONS: {
            int32_t n = 0;
            if (v == nullptr) return SCPE_ARG;
            if (listening()) return SCPE_ALATT;
            r = parse_decimal(v, MAX_LINES, &n);
            if (r == SCPE_OK) r = set_connections(n);
            break;
        }
        case I_TELNET: r = set_telnet(v); break;
        case I_NOTELNET: r = set_notelnet(); break;
        case I_BUFFERSIZE: {
            int32_t n = 0;
            if (v == nullptr) return SCPE_ARG;
            r = parse_decimal(v, 32768, &n);
            if (r != SCPE_OK) break;
            if (n < 1400) return sim_print_msg(SCPE_ARG, "%d is too small.  Minimum size is 1400\n", n);
            rem.buffer_size = n;
            break;
        }
        case I_TIMEOUT: {
            int32_t n = 0;
            if (v == nullptr) return SCPE_ARG;
            r = parse_decimal(v, 3600, &n);
            if (r != SCPE_OK) break;
            if (from != nullptr)
                from->read_timeout = n;
            else
                rem.default_timeout = n;
            break;
        }
        case I_MASTER:
        case I_NOMASTER:
            return set_master(row->item == I_MASTER, p);
        case I_PASSWORDFILE:
            if (v == nullptr) return SCPE_MISVAL;
            rem.password_file = value;
            break;
        case I_ALLOW:
            if (v == nullptr) return SCPE_MISVAL;
            for (size_t s = 0; s <= value.size();) {
                size_t e = value.find(';', s);
                if (e == std::string::npos) e = value.size();
                std::string item = value.substr(s, e - s);
                if (item.empty() || normal_address(item).empty())
                    return sim_print_msg(SCPE_ARG, "Not an address: %s\n", item.c_str());
                s = e + 1;
            }
            rem.allow = value;
            break;
        case I_WRITE:
        case I_NOWRITE:
            if (v != nullptr) return SCPE_2MARG;
            rem.write_allowed = row->item == I_WRITE;
            break;
        }
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

t_stat sim_show_remote(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    if (*sim_skip_spaces(text) != '\0') return SCPE_NOPARAM;
    bool values = (sim_switch_word & SWMASK('D')) != 0;
    if (rem.active_line >= 0 && !rem.pending_done) {
        if (sim_rem_master_mode)
            sim_print_stream(st, "Running from Master Mode Remote Console Connection\n");
        else
            sim_print_stream(st, "Running from Remote Console Connection %d\n", rem.active_line);
    } else if (sim_remote_output_line != nullptr && sim_rem_master_mode) {
        sim_print_stream(st, "Running from Master Mode Remote Console Connection\n");
    }
    if (rem.connections > 1)
        sim_print_stream(st, "Remote Console Input Connections from %d sources are supported concurrently\n",
                         rem.connections);
    if (rem.default_timeout > 0)
        sim_print_stream(st, "Remote Console Input automatically continues after %d seconds\n", rem.default_timeout);
    if (listening()) {
        sim_print_stream(st, "Remote Console Command Input listening on TCP port: %s\n", rem.port.c_str());
        sim_print_stream(st, "Remote Console Per Command Output buffer size:      %d bytes\n", rem.buffer_size);
    } else {
        sim_print_stream(st, "Remote Console Command input is disabled\n");
    }
    bool heading = false;
    for (const Line& l : rem.lines) {
        if (l.lp->connected <= 0) continue;
        if (!heading) sim_print_stream(st, "Remote Console Connections:\n");
        heading = true;
        sim_print_stream(st, "  line %d: connected to %s\n", l.number, l.lp->peer.c_str());
        if (l.read_timeout != rem.default_timeout) {
            if (l.read_timeout > 0)
                sim_print_stream(st, "Remote Console Input on connection %d automatically continues after %d seconds\n",
                                 l.number, l.read_timeout);
            else
                sim_print_stream(st, "Remote Console Input on connection %d does not continue automatically\n",
                                 l.number);
        }
        if (l.repeat_interval > 0) {
            sim_print_stream(st, "The Command: %s\n", l.repeat_action.c_str());
            sim_print_stream(st, "    is repeated every %s\n", sim_format_interval(l.repeat_interval / 1000000.0));
        }
        if (l.sample_interval > 0 && !l.regs.empty()) {
            print_sample_setup(st, l);
            if (values) print_samples(st, l);
        }
    }
    return SCPE_OK;
}

t_stat sim_rem_check_master_console(int32_t* tries, bool console_on_line) {
    if (!sim_rem_master_mode || rem.lines.empty()) return SCPE_OK;
    Line& l = rem.lines[0];
    while (l.lp->connected <= 0 || l.access != Access::open) {
        if (*tries >= 30) return SCPE_TTMO;
        if (rem.mux.last_poll_time != 0) rem.mux.last_poll_time = 1;  // poll now
        poll_connections();
        if (l.lp->connected > 0 && l.access == Access::password) {
            poll_input();
            access_pending(l);
        }
        if (l.lp->connected > 0 && l.access == Access::open) break;
        if (*tries % 10 == 0) {
            sim_print_msg(SCPE_OK, "Waiting for Remote Console connection\r\n");
            std::fflush(stdout);
            if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
        }
        sim_os_ms_sleep(1000);
        ++*tries;
    }
    if (!console_on_line) {
        line_write(l, "\r\nConsole port must be Telnet or Serial with Master Remote Console\r\n");
        line_write(l, "Goodbye\r\n");
        for (int i = 0; i < 50 && output_pending(l); ++i) {
            pump_output(l);
            sim_os_ms_sleep(100);
        }
        sim_os_ms_sleep(100);
        close_line(l);
        return sim_print_msg(SCPE_EXIT, "Console port must be Telnet or Serial with Master Remote Console\r\n");
    }
    return SCPE_OK;
}

bool sim_rem_file_write_allowed() { return !rem.refuse_writes; }

void sim_rem_note_write_refused() { rem.write_refused = true; }
