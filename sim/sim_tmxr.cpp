// Terminal multiplexer: descriptors, the attach grammar, attach strings,
// the open-multiplexer list and the lookup of a line named DEV:n.
//
// ATTACH text is a list of items split at blanks and commas, in groups: the
// first group configures the whole multiplexer, LINE=n starts a group for
// line n, and an empty item starts a new group for the same target. Each
// group is checked and applied before the next is read, so an error leaves
// the earlier groups in force. Re-attaching an attached multiplexer applies
// the text again to what is already open: a port that is already listened
// on keeps its listener and its connections.
//
// Destinations are checked by resolving them, never by a trial connection:
// a peer that accepts one call (socat without fork) would take the trial
// for the real call and be gone.
#include "scp.h"
#include "sim_tmxr.h"

#include "sim_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>

// Turns ATTACH text into listeners, connections and serial ports, and turns that state back into
// text that can be attached again. tmxr_attach calls tmxr_open_master, which gathers items into a
// Group, checks it, applies it to the multiplexer or to one line, and then reads the next group.
// The sockets, names and sizes stored in the TMXR and its lines are what the attach-string
// functions read back. tmxr_detach unlinks the units and lets tmxr_close_master undo the attach.
// The list below holds the open multiplexers, without duplicates, and the lookups of lines by name
// search it.
std::vector<TMXR*> tmxr_open_devices;
TMXR* tmxr_console_mux = nullptr;
UNIT* tmxr_console_input_unit = nullptr;
UNIT* tmxr_console_output_unit = nullptr;

namespace {

constexpr size_t NAME_MAX_CHARS = 639;       // LOG= and CONNECT= values
constexpr int32_t BUFFERED_DEFAULT = 32768;
constexpr int32_t BUFFERED_MAX = 1048576;
// Ring size of a line whose buffer size is 0: such a line still needs rings to work with. The
// loopback buffer falls back to it too when the line has no receive ring yet.
constexpr int32_t UNBUFFERED_SIZE = 256;

t_stat log_open(TMLN* lp, const std::string& name) { return tmxr_open_line_log(lp, name.c_str()); }

void log_release(TMLN* lp) { tmxr_close_line_log(lp); }

// True when the listener is bound to a loopback address only.
bool listener_is_loopback(SOCKET s) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // A failed query counts as not loopback, so the console notice is printed rather than left
    // out.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    if (a.ss_family == AF_INET) {
        const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// The port number of [interface:]port.
std::string port_number(const std::string& spec) {
    // The last colon is the one that counts, because an IPv6 interface has colons of its own:
    // [::1]:2323 gives 2323. Text without a colon is already a bare port.
    size_t colon = spec.rfind(':');
    return colon == std::string::npos ? spec : spec.substr(colon + 1);
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One group of attach items.
struct Group {
    // The initial values here are mostly replaced by group_defaults. What the text does not
    // mention therefore comes from the multiplexer, while empty strings mean that the item was not
    // given.
    bool datagram = false;
    bool packet = false;
    bool listen_telnet_off = false;  // ;NOTELNET on the port
    bool dest_telnet_off = false;
    bool modem = false;
    // 0 stands for unbuffered, which is why BUFFERED=0 is refused by the parser.
    int32_t buffer_size = 0;
    std::string log;
    bool nolog = false;
    bool loopback = false;
    bool disabled = false;
    std::string speed;
    // Holds the port without its ;TELNET or ;NOTELNET suffix, so it can be compared directly with
    // the port names stored in the multiplexer and its lines.
    std::string port;
    std::string destination;
    bool serial = false;             // the destination is a host serial port
    // The group owns this port until apply_serial_destination stores it in the line. If that does
    // not happen, tmxr_open_master closes it after the group has been applied.
    SERIAL_PORT* opened = nullptr;   // that port, opened by the check for the target line
};

// Starts a group from the multiplexer's present settings. Since the earlier groups are already
// applied, BUFFERED=4096 in the first group gives 4096 to a later LINE=2 group that names no size.
// Telnet is inherited by line groups, while a multiplexer group starts with telnet on.
Group group_defaults(const TMXR* mp, bool line_group) {
    Group g;
    g.datagram = mp->datagram;
    g.packet = mp->packet;
    g.listen_telnet_off = line_group ? mp->telnet_off : false;
    g.dest_telnet_off = line_group ? mp->telnet_off : false;
    g.modem = mp->modem_control;
    g.buffer_size = mp->buffer_size;
    return g;
}

// The values index keyword_names, so both lists must keep the same order, with KW_NONE last as the
// count of names.
enum Keyword {
    KW_LINE, KW_LOG, KW_LOOPBACK, KW_NOBUFFERED, KW_UNBUFFERED, KW_BUFFERED, KW_NOLOG,
    KW_NOMODEM, KW_MODEM, KW_DATAGRAM, KW_UDP, KW_PACKET, KW_STREAM, KW_TCP, KW_CONNECT,
    KW_DISABLED, KW_SPEED, KW_NONE
};
const char* const keyword_names[] = {
    "LINE", "LOG", "LOOPBACK", "NOBUFFERED", "UNBUFFERED", "BUFFERED", "NOLOG", "NOMODEM", "MODEM",
    "DATAGRAM", "UDP", "PACKET", "STREAM", "TCP", "CONNECT", "DISABLED", "SPEED",
};

Keyword find_keyword(const std::string& word) {
    // The first name in table order that the word abbreviates wins, so moving an entry can change
    // the meaning of a short form that fits two keywords.
    for (int k = 0; k < KW_NONE; ++k)
        if (!word.empty() && sim_abbreviates(word.c_str(), keyword_names[k])) return static_cast<Keyword>(k);
    return KW_NONE;
}

// Tells whether this multiplexer itself already listens on the port, for the whole multiplexer or
// for one line. A stored name counts only with an open listener, since a datagram line also keeps
// its port in line_port but has no listener there.
bool is_port_in_use_by(const TMXR* mp, const std::string& spec) {
    if (!mp->port.empty() && mp->listener != INVALID_SOCKET && sim_strcmp_nocase(mp->port.c_str(), spec.c_str()) == 0)
        return true;
    for (int32_t i = 0; i < mp->line_count; ++i)
        if (mp->lines[i].listener != INVALID_SOCKET &&
            sim_strcmp_nocase(mp->lines[i].line_port.c_str(), spec.c_str()) == 0)
            return true;
    return false;
}

// The "name " of the poll unit's device, for the speed message.
std::string device_prefix(const TMXR* mp) {
    // An empty prefix keeps the speed message readable when no unit or device is known yet;
    // otherwise the name comes with its trailing blank.
    if (mp->poll_unit == nullptr) return "";
    DEVICE* d = mp->device != nullptr ? mp->device : sim_dev_of_unit(mp->poll_unit);
    return d != nullptr ? std::string(sim_dev_display_name(d)) + " " : "";
}

// Applies a buffer size to one line: the rings are emptied and resized
// only when the size changes, so re-attaching keeps pending output.
void apply_buffer_size(TMLN* lp, int32_t size) {
    // Size 0 turns buffering off but still gives rings of 256, so both the flag and the ring size
    // must match before the line is left alone. The test for an empty tx_buffer catches a line
    // whose rings were released, or never made, although its sizes agree.
    bool want_buffered = size != 0;
    int32_t ring = want_buffered ? size : UNBUFFERED_SIZE;
    if (lp->buffered == want_buffered && lp->tx_size == ring && lp->rx_size == ring &&
        !lp->tx_buffer.empty())
        return;
    lp->buffered = want_buffered;
    lp->tx_remove = lp->tx_insert = 0;
    tmxr_resize_buffers(lp, ring);
}

// Closes a line's data and connecting sockets.
void close_line_data_sockets(TMLN* lp) {
    if (lp->connecting != INVALID_SOCKET) sim_sock_close(lp->connecting);
    lp->connecting = INVALID_SOCKET;
    if (lp->socket != INVALID_SOCKET) {
        sim_sock_close(lp->socket);
        lp->socket = INVALID_SOCKET;
        lp->option_flags.clear();
        // A disabled line has connected at -1, and closing its sockets must not enable it again,
        // so only positive values are reset.
        if (lp->connected > 0) lp->connected = 0;
    }
}

// True when the text names a serial port this line already has open (a
// re-attach names it again).
bool is_own_serial_port(const TMXR* mp, const std::string& destination) {
    // The name is compared without its configuration, so a port attached with one setting is still
    // recognised when named again with another after the semicolon.
    std::string name = destination.substr(0, destination.find_first_of(" ;"));
    for (int32_t i = 0; i < mp->line_count; ++i) {
        const TMLN* lp = &mp->lines[i];
        if (lp->serial_port != nullptr && lp->destination.substr(0, lp->destination.find_first_of(" ;")) == name)
            return true;
    }
    return false;
}

// The destination of a group, checked: a host serial port (tried first),
// or a network address with an optional ;TELNET or ;NOTELNET.
//
// A serial port is opened here for the line it will serve and kept: a
// trial open and close would hang up the far end (a pty's other side sees
// the close and may go away).
t_stat check_destination(TMXR* mp, TMLN* target, Group& g, std::string& host_part) {
    t_stat st = SCPE_OK;
    bool own = is_own_serial_port(mp, g.destination);
    SERIAL_PORT* port = nullptr;
    // No open is tried for a port this multiplexer already holds, nor for a line that has a serial
    // port, as a second open could disturb the running connection.
    if (!own && target->serial_port == nullptr) port = sim_serial_open_port(g.destination.c_str(), target, &st);
    if (port != nullptr || own) {
        g.serial = true;
        g.opened = port;
        size_t semi = g.destination.find(';');
        // With modem control the simulated system sets the line parameters, so a configuration
        // after the semicolon is refused unless the internal switch is set. The port just opened
        // is closed here and g.opened cleared, which leaves the caller nothing to release.
        if (semi != std::string::npos && mp->modem_control && !(sim_switch_word & SWITCH_INTERNAL)) {
            if (port != nullptr) sim_serial_close_port(port);
            g.opened = nullptr;
            return sim_print_msg(SCPE_ARG, "Serial line parameters must be set within simulated OS: %s\n",
                                 g.destination.substr(semi + 1).c_str());
        }
        return SCPE_OK;
    }
    // SCPE_OPENERR is let through because it may just mean that the text is not a serial port; it
    // is then tried as a network address.
    if (st != SCPE_OK && st != SCPE_OPENERR) return st;  // a port, but a bad configuration
    host_part = g.destination;
    size_t semi = g.destination.find(';');
    // The suffix is cut from host_part, which goes to the socket calls, but stays in
    // g.destination, which the line records. A bare semicolon with nothing after it is refused as
    // an unexpected specifier.
    if (semi != std::string::npos) {
        host_part = g.destination.substr(0, semi);
        std::string suffix = upper(g.destination.substr(semi + 1));
        if (!suffix.empty() && sim_abbreviates(suffix.c_str(), "NOTELNET")) {
            g.dest_telnet_off = true;
        } else if (!suffix.empty() && sim_abbreviates(suffix.c_str(), "TELNET")) {
            // ;TELNET contradicts a datagram group and is an error, whereas ;NOTELNET merely
            // repeats what such a group has anyway.
            if (g.datagram) return sim_print_msg(SCPE_ARG, "Telnet invalid on Datagram socket\n");
            g.dest_telnet_off = false;
        } else {
            return sim_print_msg(SCPE_ARG, "Unexpected specifier: %s\n", g.destination.substr(semi + 1).c_str());
        }
    }
    std::string host, port_text;
    // The first parse splits the text into host and port, with localhost for a missing host; the
    // second parses it again against that host. No socket is made until apply_destination runs.
    if (sim_sock_parse_address(host_part.c_str(), &host, "localhost", &port_text, nullptr) != 0 ||
        sim_sock_parse_address(host_part.c_str(), nullptr, "localhost", nullptr, host.c_str()) != 0)
        return sim_print_msg(SCPE_ARG, "Invalid destination: %s\n", host_part.c_str());
    return SCPE_OK;
}

// Connects a line to a host serial port.
t_stat apply_serial_destination(TMXR* mp, TMLN* lp, const Group& g) {
    // The line must hold a port itself as well: another line of the same multiplexer may be the
    // one that has this port open.
    if (is_own_serial_port(mp, g.destination) && lp->serial_port != nullptr) {
        // Named again by a re-attach: only a new configuration applies.
        size_t semi = g.destination.find(';');
        if (semi != std::string::npos) return tmxr_set_config_line(lp, g.destination.c_str() + semi + 1);
        return SCPE_OK;
    }
    // A serial line has no network side, so its listener, port name and sockets are given up
    // before the port is stored. The old listener is closed even if there turns out to be no
    // opened port below.
    if (lp->listener != INVALID_SOCKET) sim_sock_close(lp->listener);
    lp->listener = INVALID_SOCKET;
    lp->line_port.clear();
    close_line_data_sockets(lp);
    lp->mux = mp;
    SERIAL_PORT* port = g.opened;
    if (port == nullptr) return sim_print_msg(SCPE_OPENERR, "Can't open serial port: %s\n", g.destination.c_str());
    lp->destination = g.destination;
    // From here on the line owns the port. tmxr_open_master compares this field with g.opened to
    // decide whether the port must be closed.
    lp->serial_port = port;
    lp->serial_connect_pending = true;
    lp->telnet_off = true;
    tmxr_init_line_buffers(lp);
    // Without modem control nothing in the simulated system raises DTR and RTS, so they are raised
    // here, on the host port and in the line's own modem bits. With modem control they are left to
    // the simulated system.
    if (!mp->modem_control) {
        sim_serial_modem_bits(port, MODEM_DTR | MODEM_RTS, 0, nullptr);
        tmxr_set_get_modem_bits(lp, MODEM_DTR | MODEM_RTS, 0, nullptr);
    }
    lp->connect_time = sim_os_msec();
    if (sim_switch_word & SWMASK('V')) tmxr_report_connection(mp, lp);
    return SCPE_OK;
}

// Connects a line to the group's network destination. Mux-wide and
// line-group destinations share this; messages as in the grammar.
t_stat apply_destination(TMXR* mp, TMLN* lp, const Group& g, const std::string& host_part) {
    lp->datagram = g.datagram;
    // Datagram sockets have no accept step, so the local port to receive on must be given along
    // with the destination. It is kept in line_port, where the attach string finds it, and no
    // listener is opened for it.
    if (g.datagram) {
        if (g.port.empty()) return sim_print_msg(SCPE_ARG, "Missing listen port for Datagram socket\n");
        lp->line_port = g.port;
    }
    lp->packet = g.packet;
    int32_t opts = (g.packet ? SOCK_OPT_NODELAY : 0) | (g.datagram ? SOCK_OPT_DATAGRAM : 0);
    // A stream connection passes no local port. The returned socket may still be connecting, which
    // is why it goes into lp->connecting and not into lp->socket.
    SOCKET s = sim_sock_connect(g.datagram ? g.port.c_str() : nullptr, host_part.c_str(), "localhost", nullptr, opts);
    if (s == INVALID_SOCKET)
        return sim_print_msg(SCPE_ARG, "Can't open %s socket on %s%s%s\n", g.datagram ? "Datagram" : "Stream",
                             g.datagram ? g.port.c_str() : "", g.datagram ? "<->" : "", host_part.c_str());
    // The old sockets are closed once the new one exists, so a failure to open leaves the previous
    // connection running.
    close_line_data_sockets(lp);
    lp->destination = g.destination;
    lp->mux = mp;
    // With modem control and DTR low the socket is given up again, but the destination stays
    // recorded for the later call. Opening it first still lets the attach report a destination for
    // which no socket can be made.
    if (lp->modem_control && !(lp->modem_bits & MODEM_DTR)) {
        sim_sock_close(s);  // the call is made when DTR rises
    } else {
        lp->connecting = s;
        lp->peer = g.destination;
    }
    // Datagrams carry no telnet negotiation, so telnet is off for them whatever the suffix said.
    lp->telnet_off = g.dest_telnet_off || g.datagram;
    tmxr_init_line_buffers(lp);
    if (!g.speed.empty() && !g.datagram) tmxr_set_line_speed(lp, g.speed.c_str());
    return SCPE_OK;
}

// Applies a group to the whole multiplexer. Sets *stop when a destination
// ended the processing of the text.
t_stat apply_mux_group(TMXR* mp, Group& g, const std::string& host_part, bool* stop, t_stat* log_status) {
    if (g.disabled) return sim_print_msg(SCPE_ARG, "Must specify line to disable\n");
    // Modem control belongs to the device: the text may repeat the multiplexer's setting but not
    // change it. A line group may differ, as apply_line_group stores the value in the line.
    if (g.modem != mp->modem_control) return SCPE_ARG;
    if (!g.log.empty()) {
        mp->log_template = g.log;
        bool failed = false;
        // With several lines, each one logs to its own file: LOG=x on four lines opens x_0 to x_3.
        // After the first failure the loop still releases the old logs of the remaining lines but
        // opens no more, and the error is handed over in log_status so that the rest of the group
        // is applied.
        for (int32_t i = 0; i < mp->line_count; ++i) {
            TMLN* lp = &mp->lines[i];
            log_release(lp);
            if (failed) continue;
            std::string name = mp->line_count > 1 ? g.log + "_" + std::to_string(i) : g.log;
            t_stat r = log_open(lp, name);
            if (r != SCPE_OK) {
                failed = true;
                *log_status = sim_print_msg(r, "Can't open log file: %s\n", name.c_str());
            }
        }
    }
    // Stored in the multiplexer too, because later line groups inherit it and the attach strings
    // compare each line's size with it.
    mp->buffer_size = g.buffer_size;
    for (int32_t i = 0; i < mp->line_count; ++i) apply_buffer_size(&mp->lines[i], g.buffer_size);
    if (g.nolog) {
        mp->log_template.clear();
        for (int32_t i = 0; i < mp->line_count; ++i) log_release(&mp->lines[i]);
    }
    if (!g.port.empty() && !g.datagram) {
        // The same port named again keeps its listener and callers, and just the telnet setting is
        // taken over. Opening it a second time would collide with the listener already there.
        if (mp->listener != INVALID_SOCKET && sim_strcmp_nocase(mp->port.c_str(), g.port.c_str()) == 0) {
            mp->telnet_off = g.listen_telnet_off;  // the port is kept
        } else {
            int32_t parse = 0;
            // The new listener is opened before the old one is closed, so a bad or busy port
            // leaves the multiplexer listening where it was. A nonzero parse result means the text
            // is wrong; an invalid socket means the port could not be had.
            SOCKET s = sim_sock_open_listener(g.port.c_str(), &parse, SOCK_OPT_REUSEADDR);
            if (parse != 0) return sim_print_msg(SCPE_ARG, "Invalid network listen port: %s\n", g.port.c_str());
            if (s == INVALID_SOCKET)
                return sim_print_msg(SCPE_OPENERR, "Can't open network socket for listen port: %s\n", g.port.c_str());
            if (mp->listener != INVALID_SOCKET) sim_sock_close(mp->listener);
            sim_print_msg(SCPE_OK, "Listening on port %s\n", g.port.c_str());
            // The console takes commands from whoever connects: say so when
            // that can be another host.
            if (mp == tmxr_console_mux && !listener_is_loopback(s)) {
                std::string p = port_number(g.port);
                sim_print_msg(SCPE_OK,
                              "Notice: port %s accepts connections from other hosts; give 127.0.0.1:%s for this "
                              "host only\n",
                              p.c_str(), p.c_str());
            }
            mp->port = g.port;
            mp->listener = s;
            // A caller held in ring_socket came in through the old listener, so it is dropped and
            // its peer and start time are cleared with it.
            if (mp->ring_socket != INVALID_SOCKET) sim_sock_close(mp->ring_socket);
            mp->ring_socket = INVALID_SOCKET;
            mp->ring_peer.clear();
            mp->ring_start = 0;
            mp->telnet_off = g.listen_telnet_off;
            for (int32_t i = 0; i < mp->line_count; ++i) {
                TMLN* lp = &mp->lines[i];
                lp->mux = mp;
                lp->packet = mp->packet;
                // Lines of a listening multiplexer take network calls, so a serial port left from
                // an earlier attach is closed, with DTR and RTS lowered first to let the far end
                // see the hangup.
                if (lp->serial_port != nullptr) {
                    sim_serial_modem_bits(lp->serial_port, 0, MODEM_DTR | MODEM_RTS, nullptr);
                    tmxr_close_ln(lp);
                } else if (!g.speed.empty()) {
                    tmxr_set_line_speed(lp, g.speed.c_str());
                }
                // A line with a live connection keeps its buffers, so that moving the listener to
                // another port does not lose data in transit.
                if (lp->socket == INVALID_SOCKET) tmxr_init_line_buffers(lp);
            }
        }
    }
    if (g.loopback) {
        if (mp->line_count > 1) return sim_print_msg(SCPE_ARG, "Ambiguous Loopback setting\n");
        sim_print_msg(SCPE_OK, "Operating in loopback mode\n");
        if (!mp->lines[0].loopback) tmxr_set_line_loopback(&mp->lines[0], true);
        if (!g.speed.empty()) tmxr_set_line_speed(&mp->lines[0], g.speed.c_str());
    }
    if (!g.destination.empty()) {
        if (mp->line_count > 1) return sim_print_msg(SCPE_ARG, "Ambiguous Destination setting\n");
        if (g.serial) {
            // The port replaces the multiplexer's listener.
            if (mp->listener != INVALID_SOCKET) sim_sock_close(mp->listener);
            mp->listener = INVALID_SOCKET;
            mp->port.clear();
            // The listener is closed and its name cleared before this call, so an error here
            // leaves the multiplexer without a port.
            t_stat r = apply_serial_destination(mp, &mp->lines[0], g);
            if (r != SCPE_OK) return r;
            *stop = true;
            return SCPE_OK;
        }
        t_stat r = apply_destination(mp, &mp->lines[0], g, host_part);
        if (r != SCPE_OK) return r;
        *stop = true;
        return SCPE_OK;
    }
    // SPEED without a port or LOOPBACK is meant for every line. With either of them, the branches
    // above deal with the speed.
    if (!g.speed.empty() && g.port.empty() && !g.loopback)
        for (int32_t i = 0; i < mp->line_count; ++i) tmxr_set_line_speed(&mp->lines[i], g.speed.c_str());
    return SCPE_OK;
}

// Applies a group that follows LINE=n to that one line. Steps before a failing one stay in force:
// a port that cannot be opened, for instance, leaves the new log and buffer size in place.
t_stat apply_line_group(TMXR* mp, int32_t line, Group& g, const std::string& host_part) {
    TMLN* lp = &mp->lines[line];
    lp->mux = mp;
    if (!g.log.empty()) {
        log_release(lp);
        t_stat r = log_open(lp, g.log);
        if (r != SCPE_OK) return sim_print_msg(r, "Can't open log file: %s\n", g.log.c_str());
    }
    // Must come before loopback is switched on, since the loopback buffer takes its length from
    // the receive ring.
    apply_buffer_size(lp, g.buffer_size);
    lp->packet = g.packet;
    if (g.nolog) log_release(lp);
    if (!g.port.empty() && !g.datagram) {
        if (lp->listener != INVALID_SOCKET && sim_strcmp_nocase(lp->line_port.c_str(), g.port.c_str()) == 0) {
            lp->telnet_off = g.listen_telnet_off;
        } else {
            // On a one-line multiplexer both listeners would feed the same line, so a line port is
            // refused while the multiplexer listens.
            if (mp->line_count == 1 && mp->listener != INVALID_SOCKET)
                return sim_print_msg(SCPE_ARG,
                                     "Single Line MUX can have either line specific OR MUS listener but NOT both\n");
            int32_t parse = 0;
            SOCKET s = sim_sock_open_listener(g.port.c_str(), &parse, SOCK_OPT_REUSEADDR);
            if (parse != 0) return sim_print_msg(SCPE_ARG, "Invalid Listen port: %s\n", g.port.c_str());
            if (s == INVALID_SOCKET) return sim_print_msg(SCPE_OPENERR, "Can't listen on port: %s\n", g.port.c_str());
            // Runs after the new listener is open, so a failed listen leaves the line's old
            // listener and connection alone.
            tmxr_close_line_sockets(lp, true, false);
            sim_print_msg(SCPE_OK, "Line %d Listening on port %s\n", line, g.port.c_str());
            lp->line_port = g.port;
            lp->listener = s;
            lp->telnet_off = g.listen_telnet_off;
        }
    }
    if (!g.destination.empty()) {
        t_stat r = g.serial ? apply_serial_destination(mp, lp, g) : apply_destination(mp, lp, g, host_part);
        if (r != SCPE_OK) return r;
    }
    if (g.loopback) {
        if (!lp->loopback) tmxr_set_line_loopback(lp, true);
        sim_print_msg(SCPE_OK, "Line %d operating in loopback mode\n", line);
    }
    // -1 marks the line as disabled. It lasts until tmxr_close_master puts it back to 0, and it is
    // written as Disabled in the attach string.
    if (g.disabled) lp->connected = -1;
    lp->modem_control = g.modem;
    // A datagram line and a line on a host serial port are left out: the serial port's speed comes
    // from its configuration text.
    if (!g.speed.empty() && !lp->datagram && lp->serial_port == nullptr) tmxr_set_line_speed(lp, g.speed.c_str());
    return SCPE_OK;
}

// The checks at the end of a group (before it is applied).
t_stat check_group(TMXR* mp, TMLN* target, Group& g, std::string& host_part) {
    // DISABLED cannot go with anything that would bring the line into use. This is tested before
    // check_destination, so a contradictory group does not open a serial port.
    if (g.disabled && (!g.destination.empty() || !g.port.empty() || g.loopback))
        return sim_print_msg(SCPE_ARG, "Can't disable line with%s%s%s%s%s\n", g.destination.empty() ? "" : " CONNECT=",
                             g.destination.c_str(), g.port.empty() ? "" : " ", g.port.c_str(),
                             g.loopback ? " LOOPBACK" : "");
    if (!g.destination.empty()) return check_destination(mp, target, g, host_part);
    return SCPE_OK;
}

// A port item: [interface:]port{;TELNET|;NOTELNET}.
t_stat parse_port_item(const TMXR* mp, const std::string& item, Group& g) {
    size_t semi = item.find(';');
    std::string spec = item.substr(0, semi);
    std::string suffix = semi == std::string::npos ? "" : upper(item.substr(semi + 1));
    // An item that begins with a digit is taken as a port or an IPv4 interface and port.
    // Everything else reaches here because it matched no keyword, so it must at least parse as an
    // address; a misspelt keyword ends up in this error.
    if (!std::isdigit(static_cast<unsigned char>(item[0]))) {
        if (sim_sock_parse_address(upper(spec).c_str(), nullptr, nullptr, nullptr, nullptr) != 0)
            return sim_print_msg(SCPE_ARG, "Invalid Port Specifier: %s\n", item.c_str());
    }
    bool telnet_off = false;
    if (semi != std::string::npos) {
        if (!suffix.empty() && sim_abbreviates(suffix.c_str(), "NOTELNET"))
            telnet_off = true;
        else if (!(!suffix.empty() && sim_abbreviates(suffix.c_str(), "TELNET")))
            return sim_print_msg(SCPE_ARG, "Invalid Specifier: %s\n", item.substr(semi + 1).c_str());
    }
    // A port this multiplexer already listens on is not tried, as the trial would fail against its
    // own listener and make re-attaching impossible. Datagram groups are left out because the
    // trial opens a stream listener.
    if (!g.datagram && !is_port_in_use_by(mp, spec)) {
        // A trial listen reports a busy or foreign port before anything changes.
        int32_t parse = 0;
        SOCKET s = sim_sock_open_listener(spec.c_str(), &parse, SOCK_OPT_REUSEADDR);
        if (parse != 0) return sim_print_msg(SCPE_ARG, "Invalid Port Specifier: %s\n", spec.c_str());
        if (s == INVALID_SOCKET) return sim_print_msg(SCPE_OPENERR, "Can't open network port: %s\n", spec.c_str());
        // Closed at once, so the port is briefly free again; apply_mux_group and apply_line_group
        // must still handle a failed listen.
        sim_sock_close(s);
    }
    g.port = spec;
    g.listen_telnet_off = telnet_off;
    return SCPE_OK;
}

// Splits the next item off the text: up to a blank or a comma; then one
// comma and any blanks are skipped.
std::string next_item(const char*& p) {
    // For 2323,,LINE=1 successive calls return 2323, an empty item and LINE=1: one comma is used
    // up per call, so the second comma yields the empty item that separates groups. The pointer is
    // left at the next item or at the end of the text.
    const char* start = p;
    while (*p != '\0' && *p != ',' && !sim_is_space(*p)) ++p;
    std::string item(start, p);
    if (*p == ',') ++p;
    while (sim_is_space(*p)) ++p;
    return item;
}

}  // namespace

// Finds the number from the line's position in the array, so lp must be an element of
// lp->mux->lines. A line without a multiplexer gives 0.
int32_t tmxr_line_number(const TMLN* lp) {
    return lp->mux != nullptr ? static_cast<int32_t>(lp - lp->mux->lines) : 0;
}

t_stat tmxr_open_master(TMXR* mp, const char* text) {
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        lp->mux = mp;
        // Lines start from the device's modem setting on every call, and a line group can then
        // change it. The mux pointer set just above is needed for tmxr_line_number to work.
        lp->modem_control = mp->modem_control;
        if (lp->speed_factor == 0) lp->speed_factor = 1;
    }
    if (mp->ring_socket != INVALID_SOCKET) sim_sock_close(mp->ring_socket);
    mp->ring_socket = INVALID_SOCKET;
    mp->ring_peer.clear();
    mp->ring_start = 0;
    // Missing text is refused after the setup above, so even a failed call has linked the lines
    // and dropped a ringing caller.
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    const std::string prefix = device_prefix(mp);
    const bool internal = (sim_switch_word & SWITCH_INTERNAL) != 0;
    const char* p = sim_skip_spaces(text);
    int32_t target = -1;  // -1: the whole multiplexer
    t_stat log_status = SCPE_OK;
    while (*p != '\0') {
        // A fresh Group per round keeps a log, port or destination from leaking into the next
        // group.
        Group g = group_defaults(mp, target >= 0);
        int32_t next_target = target;
        bool ended_by_line = false;
        while (*p != '\0') {
            std::string item = next_item(p);
            if (item.empty()) break;  // an empty item starts a new group
            size_t eq = item.find('=');
            std::string word = upper(item.substr(0, eq));
            std::string value;
            if (eq != std::string::npos) value = sim_skip_spaces(item.c_str() + eq + 1);
            // A leading digit rules out keywords, so the item goes to the port parser, suffix and
            // all.
            Keyword kw = std::isdigit(static_cast<unsigned char>(item[0])) ? KW_NONE : find_keyword(word);
            // Refuses a value on keywords that take none, as in LOOPBACK=1. The group field may be
            // set all the same, but the error returned after the switch discards the group before
            // it is applied.
            auto no_value = [&](const char* what, t_stat code) -> t_stat {
                if (!value.empty()) return sim_print_msg(code, "Unexpected %s Specifier: %s\n", what, value.c_str());
                return SCPE_OK;
            };
            t_stat r = SCPE_OK;
            switch (kw) {
            case KW_LINE: {
                if (value.empty()) return sim_print_msg(SCPE_2FARG, "Missing Line Specifier\n");
                t_stat st = SCPE_OK;
                t_value n = sim_parse_uint(value.c_str(), 10, mp->line_count > 0 ? mp->line_count - 1 : 0, &st);
                if (st != SCPE_OK || mp->line_count == 0)
                    return sim_print_msg(SCPE_ARG, "Invalid Line Specifier: %s\n", value.c_str());
                // Kept apart from target, because the items collected so far still belong to the
                // old one.
                next_target = static_cast<int32_t>(n);
                ended_by_line = true;
                break;
            }
            case KW_LOG:
                if (value.empty()) return sim_print_msg(SCPE_2FARG, "Missing Log Specifier\n");
                // A cut name would be another file.
                if (value.size() > NAME_MAX_CHARS) return sim_print_msg(SCPE_ARG, "Invalid Log Specifier: %s\n", value.c_str());
                g.log = value;
                break;
            case KW_LOOPBACK: r = no_value("Loopback", SCPE_2MARG); g.loopback = true; break;
            case KW_NOBUFFERED:
            case KW_UNBUFFERED: r = no_value("Unbuffered", SCPE_2MARG); g.buffer_size = 0; break;
            case KW_BUFFERED:
                if (value.empty()) {
                    g.buffer_size = BUFFERED_DEFAULT;
                } else {
                    t_stat st = SCPE_OK;
                    t_value n = sim_parse_uint(value.c_str(), 10, BUFFERED_MAX, &st);
                    // The accepted range is 1 to 1048576. Zero is refused because it would
                    // silently mean unbuffered.
                    if (st != SCPE_OK || n == 0)
                        return sim_print_msg(SCPE_ARG, "Invalid Buffered Specifier: %s\n", value.c_str());
                    g.buffer_size = static_cast<int32_t>(n);
                }
                break;
            case KW_NOLOG: r = no_value("NoLog", SCPE_2MARG); g.nolog = true; break;
            case KW_NOMODEM: r = no_value("NoModem", SCPE_2MARG); g.modem = false; break;
            case KW_MODEM: r = no_value("Modem", SCPE_2MARG); g.modem = true; break;
            case KW_DATAGRAM:
            case KW_UDP:
                r = no_value("Datagram", SCPE_2MARG);
                g.datagram = true;
                g.dest_telnet_off = true;
                break;
            case KW_PACKET: r = no_value("Packet", SCPE_2MARG); g.packet = true; break;
            case KW_STREAM:
            case KW_TCP: r = no_value("Stream", SCPE_2MARG); g.datagram = false; break;
            case KW_CONNECT:
                if (value.empty()) return sim_print_msg(SCPE_2FARG, "Missing Connect Specifier\n");
                if (value.size() > NAME_MAX_CHARS)
                    return sim_print_msg(SCPE_ARG, "Invalid Connect Specifier: %s\n", value.c_str());
                g.destination = value;
                break;
            case KW_DISABLED: r = no_value("Disabled", SCPE_2FARG); g.disabled = true; break;
            case KW_SPEED: {
                if (value.empty() || tmxr_parse_speed(value.c_str()) < 0)
                    return sim_print_msg(SCPE_ARG, "Invalid Speed Specifier: %s\n", value.c_str());
                // When the simulated system sets the port speed, a user may give just 0 or a value
                // that begins with an asterisk. The internal switch lifts the restriction.
                if (mp->port_speed_control && value[0] != '*' && value != "0" && !internal)
                    return sim_print_msg(SCPE_ARG, "%s simulator programmatically sets %sport speed\n", machine_name,
                                         prefix.c_str());
                g.speed = value;
                break;
            }
            case KW_NONE: r = parse_port_item(mp, item, g); break;
            }
            // No serial port has been opened for this group yet, since check_group runs after the
            // last item, so there is nothing to release here.
            if (r != SCPE_OK) return r;
            if (ended_by_line) break;
        }
        std::string host_part;
        t_stat r = check_group(mp, &mp->lines[target < 0 ? 0 : target], g, host_part);
        // A port the check opened and the group then does not take is closed.
        auto drop_unused_port = [&]() {
            // Comparing with the line's port tells whether it was taken over, and this works after
            // success and after an error alike. It must run before either return below, or the
            // port would stay open without an owner.
            if (g.opened != nullptr && mp->lines[target < 0 ? 0 : target].serial_port != g.opened) {
                sim_serial_close_port(g.opened);
                g.opened = nullptr;
            }
        };
        if (r != SCPE_OK) return r;
        if (target < 0) {
            bool stop = false;
            r = apply_mux_group(mp, g, host_part, &stop, &log_status);
            drop_unused_port();
            if (r != SCPE_OK) return r;
            if (stop) {
                // A multiplexer-wide connection ends the text; what follows
                // is named rather than silently dropped.
                std::string rest = sim_skip_spaces(p);
                // The LINE= item that ended the group has already been read, so it is put back in
                // front of the message: CONNECT=host:23,LINE=0,LOG=x reports LINE=0,LOG=x as
                // ignored.
                if (ended_by_line) rest = "LINE=" + std::to_string(next_target) + (rest.empty() ? "" : "," + rest);
                if (!rest.empty()) sim_print_msg(SCPE_OK, "Ignored after CONNECT: %s\n", rest.c_str());
                tmxr_add_to_open_list(mp);
                return log_status;
            }
        } else {
            r = apply_line_group(mp, target, g, host_part);
            drop_unused_port();
            if (r != SCPE_OK) return r;
        }
        target = next_target;
    }
    // A log that could not be opened fails the command, but what was
    // opened stays in force and listed.
    tmxr_add_to_open_list(mp);
    return log_status;
}

// Closes everything an attach opened and puts the lines back so that the next attach starts
// afresh. The device's own modem, datagram and packet settings in the multiplexer are not touched.
// Sockets are compared with INVALID_SOCKET first, so the function can also clean up after an
// attach that stopped halfway.
t_stat tmxr_close_master(TMXR* mp) {
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        bool skip = false;
        if (!lp->destination.empty() && lp->socket != INVALID_SOCKET) {
            if (!lp->telnet_off) tmxr_report_disconnection(lp);
            tmxr_reset_ln(lp);
        } else if (lp->socket != INVALID_SOCKET) {
            // The message has to be sent while the connection is still open, so it comes before
            // the reset. Lines without telnet get none, as the text would mix with their data.
            if (!lp->telnet_off) tmxr_report_disconnection(lp);
            tmxr_reset_ln(lp);
            skip = true;
        }
        if (!skip) {
            if (lp->serial_port != nullptr) {
                sim_serial_modem_bits(lp->serial_port, 0, MODEM_DTR | MODEM_RTS, nullptr);
                tmxr_close_ln(lp);
            }
            lp->destination.clear();
            if (lp->connecting != INVALID_SOCKET) sim_sock_close(lp->connecting);
            lp->connecting = INVALID_SOCKET;
            if (lp->connected > 0) lp->connected = 0;
        }
        if (lp->listener != INVALID_SOCKET) sim_sock_close(lp->listener);
        lp->listener = INVALID_SOCKET;
        lp->line_port.clear();
        lp->buffered = false;
        lp->tx_buffer.clear();
        lp->rx_buffer.clear();
        lp->rx_break.clear();
        lp->tx_size = lp->rx_size = 0;
        lp->tx_remove = lp->tx_insert = lp->rx_remove = lp->rx_insert = 0;
        lp->modem_bits = 0;
        if (lp->loopback) tmxr_set_line_loopback(lp, false);
        // Disabled lines become usable again; otherwise a DISABLED from the last attach text would
        // outlive the detach.
        if (lp->connected < 0) lp->connected = 0;
        lp->datagram = lp->packet = false;
        lp->telnet_off = false;
        log_release(lp);
        // A speed factor comes from the attach text: the line goes back to
        // the rate the device set.
        if (lp->speed_factor != 1) {
            lp->speed_factor = 1;
            if (!lp->serial_config.empty()) tmxr_set_line_speed(lp, lp->serial_config.c_str());
        }
    }
    // The next attach starts from the device's own settings, not from
    // what the last attach text said.
    mp->buffer_size = 0;
    mp->telnet_off = false;
    if (mp->listener != INVALID_SOCKET) sim_sock_close(mp->listener);
    mp->listener = INVALID_SOCKET;
    mp->port.clear();
    mp->log_template.clear();
    if (mp->ring_socket != INVALID_SOCKET) sim_sock_close(mp->ring_socket);
    mp->ring_socket = INVALID_SOCKET;
    mp->ring_peer.clear();
    mp->ring_start = 0;
    // Removing the entry also makes the next attach count as new, which resets the send delays in
    // tmxr_add_to_open_list.
    auto it = std::find(tmxr_open_devices.begin(), tmxr_open_devices.end(), mp);
    if (it != tmxr_open_devices.end()) tmxr_open_devices.erase(it);
    return SCPE_OK;
}

// Attaches or re-attaches the multiplexer to a unit. The status of tmxr_open_master is returned
// even when the attach stands, so the unit can be attached although the result reports a log that
// could not be opened.
t_stat tmxr_attach(TMXR* mp, UNIT* uptr, const char* text) {
    if (mp->device == nullptr) mp->device = sim_dev_of_unit(uptr);
    if (mp->poll_unit == nullptr) mp->poll_unit = uptr;
    t_stat r = tmxr_open_master(mp, text);
    // Being listed means something is in force: a log failure still lists the multiplexer, and a
    // re-attach finds it listed from before. In both cases the code goes on and rebuilds file_name
    // from what is really open.
    const bool listed = std::find(tmxr_open_devices.begin(), tmxr_open_devices.end(), mp) != tmxr_open_devices.end();
    if (r != SCPE_OK && !listed) {
        // A first attach that failed leaves nothing half open; a re-attach
        // keeps what earlier groups applied.
        if (!(uptr->flags & UNIT_ATTACHED)) tmxr_close_master(mp);
        return r;
    }
    uptr->file_name = tmxr_mux_attach_string(mp);
    uptr->flags |= UNIT_ATTACHED;
    uptr->mux = mp;
    const TMLN* l0 = &mp->lines[0];
    // A lone line with its own listener, pending connection or serial port clears the re-attach
    // flag; in other cases it is set.
    if (mp->line_count == 1 && (l0->listener != INVALID_SOCKET || l0->connecting != INVALID_SOCKET ||
                                l0->serial_port != nullptr))
        uptr->dyn_flags &= ~UNIT_DYN_REATTACH;
    else
        uptr->dyn_flags |= UNIT_DYN_REATTACH;
    uptr->dyn_flags |= UNIT_DYN_MUX_ATTACHED | UNIT_DYN_POLLED;
    if (mp->device != nullptr) {
        for (int32_t i = 0; i < mp->line_count; ++i) {
            TMLN* lp = &mp->lines[i];
            lp->expect.device = mp->device;
            lp->expect.debug_mask = TMXR_DBG_EXP;
            lp->send.device = mp->device;
            lp->send.debug_mask = TMXR_DBG_SEND;
            // The order matters: a missing input unit falls back to the poll unit, and a missing
            // output unit then takes whatever the input unit has become. Units the device assigned
            // earlier are kept.
            if (lp->input_unit == nullptr) lp->input_unit = mp->poll_unit;
            if (lp->output_unit == nullptr) lp->output_unit = lp->input_unit;
            for (UNIT* u : {lp->input_unit, lp->output_unit}) {
                u->mux = mp;
                u->dyn_flags |= UNIT_DYN_POLLED;
            }
        }
    }
    tmxr_add_to_open_list(mp);
    return r;
}

// Undoes tmxr_attach, and does nothing on a unit that is not attached. The lines keep their input
// and output units for the next attach, but those units lose their link to the multiplexer and
// their polled flag before the sockets are closed.
t_stat tmxr_detach(TMXR* mp, UNIT* uptr) {
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        for (UNIT* u : {lp->input_unit, lp->output_unit}) {
            if (u == nullptr) continue;
            u->dyn_flags &= ~UNIT_DYN_POLLED;
            u->mux = nullptr;
        }
        sim_expect_free_all(&lp->expect);
        sim_send_clear(&lp->send);
    }
    tmxr_close_master(mp);
    uptr->file_name.clear();
    uptr->mux = nullptr;
    mp->last_poll_time = 0;
    uptr->flags &= ~UNIT_ATTACHED;
    uptr->dyn_flags &= ~(UNIT_DYN_MUX_ATTACHED | UNIT_DYN_POLLED);
    return SCPE_OK;
}

// Adding twice has no effect, so both tmxr_open_master and tmxr_attach may call it. The send
// delays are cleared just when the multiplexer is newly added, so a re-attach keeps those set in
// the meantime.
void tmxr_add_to_open_list(TMXR* mp) {
    if (std::find(tmxr_open_devices.begin(), tmxr_open_devices.end(), mp) != tmxr_open_devices.end()) return;
    tmxr_open_devices.push_back(mp);
    for (int32_t i = 0; i < mp->line_count; ++i) {
        mp->lines[i].send.delay = 0;
        mp->lines[i].send.after = 0;
    }
}

// The host port must accept the configuration first, then the line's speed is set. The text is
// stored only if both succeed, so serial_config does not describe a refused setting.
t_stat tmxr_set_config_line(TMLN* lp, const char* config) {
    t_stat r = SCPE_OK;
    if (lp->serial_port != nullptr) r = sim_serial_set_config(lp->serial_port, config);
    if (r == SCPE_OK) r = tmxr_set_line_speed(lp, config);
    if (r != SCPE_OK) return r;
    lp->serial_config = config;
    TMXR* mp = lp->mux;
    // The unit's file_name is a copy of the attach string, so it has to be rebuilt after the
    // change while the unit is attached.
    if (mp != nullptr && mp->poll_unit != nullptr && (mp->poll_unit->flags & UNIT_ATTACHED))
        mp->poll_unit->file_name = tmxr_mux_attach_string(mp);
    return SCPE_OK;
}

void tmxr_serial_line_info(const TMLN* lp, std::string* device, int32_t* line, std::string* destination) {
    const TMXR* mp = lp->mux;
    // A device set for the line itself takes precedence over the multiplexer's; without a
    // multiplexer neither is used and the name comes out empty.
    const DEVICE* d = mp != nullptr ? (lp->line_device != nullptr ? lp->line_device : mp->device) : nullptr;
    *device = d != nullptr ? d->name : "";
    *line = tmxr_line_number(lp);
    *destination = lp->destination;
}

t_stat tmxr_set_line_loopback(TMLN* lp, bool on) {
    if (on) {
        lp->loopback = true;
        // The size is taken once, from the receive ring at this moment, and is 256 when there is
        // no ring yet. The indexes are reset with it, because old positions could lie outside the
        // new buffer.
        lp->loop_buffer.assign(static_cast<size_t>(lp->rx_size > 0 ? lp->rx_size : UNBUFFERED_SIZE), 0);
        lp->loop_remove = lp->loop_insert = lp->loop_count = 0;
        // Only an idle line is marked for connection: a connected one needs none, and a disabled
        // one, at -1, must stay out of use.
        if (lp->connected == 0) lp->serial_connect_pending = true;
    } else {
        lp->loopback = false;
        lp->loop_buffer.clear();
        lp->loop_buffer.shrink_to_fit();
        lp->loop_remove = lp->loop_insert = lp->loop_count = 0;
    }
    return SCPE_OK;
}

t_stat tmxr_set_speed_mode(TMXR* mp) {
    // A repeated call succeeds even while attached, since nothing would change. The mode is
    // switched on here and copied to the lines, which hold their own flag.
    if (mp->port_speed_control) return SCPE_OK;
    if (mp->poll_unit != nullptr && (mp->poll_unit->flags & UNIT_ATTACHED))
        return sim_print_msg(SCPE_ALATT, "Can't change speed mode while attached.\n:");
    mp->port_speed_control = true;
    for (int32_t i = 0; i < mp->line_count; ++i) mp->lines[i].port_speed_control = true;
    return SCPE_OK;
}

// Finds a line by unit or by number; a unit takes precedence and the text is then not looked at.
// The returned pointer is null exactly when status is not SCPE_OK.
TMLN* tmxr_find_line(UNIT* uptr, const char* text, TMXR* mp, t_stat* status) {
    *status = SCPE_OK;
    if (uptr != nullptr) {
        DEVICE* d = mp->device;
        // The unit's place in the device's unit array is used as the line number, so uptr must
        // belong to that array. An index beyond the lines, or no device, is reported as an
        // internal error.
        int32_t k = d != nullptr ? static_cast<int32_t>(uptr - d->units) : -1;
        if (k < 0 || k >= mp->line_count) {
            *status = SCPE_IERR;
            return nullptr;
        }
        return &mp->lines[k];
    }
    if (text != nullptr) {
        t_stat r = SCPE_OK;
        t_value n = sim_parse_uint(text, 10, mp->line_count > 0 ? mp->line_count - 1 : 0, &r);
        if (r != SCPE_OK || mp->line_count == 0) {
            *status = SCPE_ARG;
            return nullptr;
        }
        return &mp->lines[n];
    }
    *status = SCPE_MISVAL;
    return nullptr;
}

t_stat tmxr_locate_line(const char* text, TMLN** line, SEND_CONTEXT** send, EXPECT_CONTEXT** expect) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return SCPE_ARG;
    std::string name = upper(std::string(text, colon));
    DEVICE* d = sim_lookup_dev(name.c_str());
    if (d == nullptr) return SCPE_ARG;
    TMXR* mp = nullptr;
    for (TMXR* m : tmxr_open_devices)
        if (m->device == d) mp = m;
    if (mp == nullptr) return SCPE_ARG;
    t_stat r = SCPE_OK;
    if (colon[1] == '\0') return SCPE_ARG;
    t_value n = sim_parse_uint(colon + 1, 10, 0x7FFFFFFF, &r);
    // The limit given to the parser is wide, so this comparison is what keeps the index inside the
    // array. With no lines it refuses every number.
    if (r != SCPE_OK || n >= static_cast<t_value>(mp->line_count)) return SCPE_ARG;
    TMLN* lp = &mp->lines[n];
    // The three results are optional and are written only on success; the caller's variables keep
    // their values after an error.
    if (line != nullptr) *line = lp;
    if (send != nullptr) *send = &lp->send;
    if (expect != nullptr) *expect = &lp->expect;
    return SCPE_OK;
}

// Finds the owner of a send or expect context and returns its name, or an empty string when no
// open multiplexer has it. The result lies in a static buffer, so the next call overwrites it and
// a caller that needs it longer must copy it.
const char* tmxr_send_expect_line_name(const SEND_CONTEXT* send, const EXPECT_CONTEXT* expect) {
    static char name[640];
    name[0] = '\0';
    for (TMXR* mp : tmxr_open_devices) {
        for (int32_t i = 0; i < mp->line_count; ++i) {
            const TMLN* lp = &mp->lines[i];
            // The contexts are embedded in the line, so comparing addresses identifies it; a copy
            // of a context would not be found.
            if ((send != nullptr && send == &lp->send) || (expect != nullptr && expect == &lp->expect)) {
                const char* dn = mp->device != nullptr ? mp->device->name : "";
                if (mp->line_count > 1)
                    std::snprintf(name, sizeof name, "%s:%d", dn, i);
                else
                    std::snprintf(name, sizeof name, "%s", dn);
                return name;
            }
        }
    }
    return name;
}

t_stat tmxr_set_console_units() {
    TMXR* mp = tmxr_console_mux;
    if (mp == nullptr || mp->line_count < 1) return SCPE_OK;
    TMLN* lp = &mp->lines[0];
    for (UNIT* old : {lp->input_unit, lp->output_unit})
        if (old != nullptr) old->dyn_flags &= ~UNIT_DYN_POLLED;
    lp->input_unit = tmxr_console_input_unit;
    lp->output_unit = tmxr_console_output_unit;
    // A unit without a multiplexer is not attached yet; tmxr_attach sets its polled flag later.
    for (UNIT* u : {lp->input_unit, lp->output_unit})
        if (u != nullptr && u->mux != nullptr) u->dyn_flags |= UNIT_DYN_POLLED;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Attach strings

namespace {

// Gives a suffix only where the line differs from the multiplexer, because a line group inherits
// the telnet setting. Datagram lines get none, as ;TELNET would be refused when the text is
// attached again.
const char* telnet_suffix(const TMXR* mp, const TMLN* lp) {
    if (lp->telnet_off == mp->telnet_off || lp->datagram) return "";
    return lp->telnet_off ? ";notelnet" : ";telnet";
}

void trim_leading(std::string& s) {
    // A string of nothing but commas and blanks has no first other character and is erased
    // completely.
    size_t n = s.find_first_not_of(", ");
    s.erase(0, n == std::string::npos ? s.size() : n);
}

}  // namespace

std::string tmxr_line_attach_string(TMLN* lp) {
    TMXR* mp = lp->mux;
    if (mp == nullptr) return "";
    int32_t n = tmxr_line_number(lp);
    // Lines named by the multiplexer's template carry no log of their own.
    bool own_log = !lp->log_name.empty();
    if (own_log && !mp->log_template.empty()) {
        std::string templ = mp->line_count > 1 ? mp->log_template + "_" + std::to_string(n) : mp->log_template;
        own_log = lp->log_name != templ;
    }
    std::string s;
    if (lp->connected < 0) s += ",Disabled";
    if (lp->modem_control != mp->modem_control) s += lp->modem_control ? ",Modem" : ",NoModem";
    // For a buffered line tx_size is the requested size, so it can be compared directly. An
    // unbuffered line has 256 there, which must not appear as a Buffered= value.
    if (lp->buffered && lp->tx_size != mp->buffer_size) s += ",Buffered=" + std::to_string(lp->tx_size);
    if (!lp->buffered && mp->buffer_size != 0) s += ",UnBuffered";
    if (lp->datagram != mp->datagram) s += lp->datagram ? ",UDP" : ",TCP";
    if (lp->packet != mp->packet) s += ",Packet";
    if (!lp->line_port.empty()) s += "," + lp->line_port + telnet_suffix(mp, lp);
    if (!lp->destination.empty()) {
        if (lp->serial_port != nullptr) {
            // The configuration is cut off and taken from serial_config instead, since
            // tmxr_set_config_line may have changed it after the attach.
            std::string port = lp->destination.substr(0, lp->destination.find(';'));
            s += ",Connect=" + port;
            if (!lp->serial_config.empty() && lp->serial_config != "9600-8N1") s += ";" + lp->serial_config;
        } else {
            std::string dest = lp->destination.substr(0, lp->destination.find(';'));
            s += ",Connect=" + dest + telnet_suffix(mp, lp);
        }
    }
    if (own_log) s += ",Log=" + lp->log_name;
    if (lp->loopback) s += ",Loopback";
    // A line with nothing of its own gives no text; every setting it has
    // is named, so the text re-creates the line.
    if (s.empty()) return "";
    // On a one-line multiplexer without a line port the text keeps its leading comma and no Line=
    // is added. Behind a port the result is 2323,,Loopback, where the empty item starts a second
    // group for the multiplexer.
    if (mp->line_count > 1 || !lp->line_port.empty()) s = "Line=" + std::to_string(n) + s;
    return s;
}

// Puts the multiplexer's own items first, since line groups inherit from them when the text is
// read back. Port 2323 without telnet and with default buffering gives
// 2323;notelnet,Buffered=32768.
std::string tmxr_mux_attach_string(TMXR* mp) {
    std::string s = mp->port;
    if (!s.empty() && mp->telnet_off) s += ";notelnet";
    if (!mp->log_template.empty()) s += ",Log=" + mp->log_template;
    if (mp->buffer_size != 0) s += ",Buffered=" + std::to_string(mp->buffer_size);
    trim_leading(s);
    for (int32_t i = 0; i < mp->line_count; ++i) {
        std::string l = tmxr_line_attach_string(&mp->lines[i]);
        if (l.empty()) continue;
        if (!s.empty()) s += ",";
        s += l;
    }
    // Without a port or other common settings, a lone line's text would begin with a comma and be
    // read as an empty group, so ,Connect=host:23 becomes Connect=host:23.
    if (mp->line_count == 1) trim_leading(s);
    return s;
}

// ---------------------------------------------------------------------------
// Line logs

t_stat tmxr_open_line_log(TMLN* lp, const char* name) {
    // The old log is closed first, so a failed open leaves the line without a log. This clears
    // log_name, so name must not point into that string.
    tmxr_close_line_log(lp);
    // Binary: the log holds exactly the bytes the line sent.
    t_stat r = sim_open_shared_logfile(name, true, 0, &lp->log, &lp->log_record);
    if (r != SCPE_OK) {
        lp->log = nullptr;
        lp->log_record = nullptr;
        return r;
    }
    // Recorded only after the open succeeded; tmxr_line_attach_string takes a name here as the
    // sign of a log in use.
    lp->log_name = name;
    return SCPE_OK;
}

void tmxr_close_line_log(TMLN* lp) {
    // Without a log record the stream is not one held through the shared log files, so it is
    // flushed but left open. The test must come before log_record is cleared below.
    if (lp->log != nullptr && lp->log_record == nullptr) std::fflush(lp->log);  // a console stream
    sim_close_shared_logfile(lp->log_record);
    lp->log_record = nullptr;
    lp->log = nullptr;
    lp->log_name.clear();
}
