// Terminal multiplexer: the connection poll, connect and disconnect
// banners, modem signals, and closing and resetting lines.
//
// tmxr_poll_conn runs from the device's poll service: it accepts callers on
// the multiplexer's listener (offering them the free lines in the line
// order, holding a call "ringing" for up to 3 seconds while a modem-control
// line has DTR down), takes callers on the lines' own listeners (checked
// against the line's destination when it has one), completes and retries
// outgoing connections, and reports loopback and serial lines as connected.
//
// The modem bits a device reads are recomputed from the line's state at
// every call, never accumulated: DTR gives DCD and DSR, RTS gives CTS, RNG
// shows only while a call rings, and a line whose DTR is down is not
// connected.
#include "scp.h"
#include "sim_tmxr.h"

#include <cstring>
#include <random>

namespace {

constexpr uint32_t RING_TIMEOUT_MS = 3000;

const BITFIELD modem_bit_fields[] = {
    {"DTR", 0, 1, nullptr, nullptr}, {"RTS", 1, 1, nullptr, nullptr}, {"DCD", 2, 1, nullptr, nullptr},
    {"RNG", 3, 1, nullptr, nullptr}, {"CTS", 4, 1, nullptr, nullptr}, {"DSR", 5, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The poll's own generator: the order of the two per-line checks is
// random, and drawing from the process-wide rand() would disturb anyone
// else using it.
std::minstd_rand poll_random;

void con_debug(const TMLN* lp, const char* fmt, const char* arg1 = "", const char* arg2 = "", const char* arg3 = "") {
    if (lp == nullptr) return;
    tmxr_debug(TMXR_DBG_CON, lp, fmt, arg1, arg2, arg3);
}

void send_text(SOCKET s, const char* text) {
    sim_sock_write(s, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// Free for a caller of the multiplexer listener.
bool line_free(const TMLN* lp) {
    return lp->connected == 0 && lp->destination.empty() && lp->listener == INVALID_SOCKET &&
           !lp->serial_connect_pending && !lp->loopback && (!lp->modem_control || (lp->modem_bits & MODEM_DTR));
}

// Could ring: idle, no destination or listener of its own, DTR down.
bool line_can_ring(const TMLN* lp) {
    return lp->connected == 0 && lp->destination.empty() && lp->listener == INVALID_SOCKET &&
           !lp->serial_connect_pending && !lp->loopback && !(lp->modem_bits & MODEM_DTR);
}

void clear_ringing(TMXR* mp) {
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (lp->destination.empty() && lp->listener == INVALID_SOCKET && lp->connected == 0)
            lp->modem_bits &= ~MODEM_RNG;
    }
}

void start_telnet(TMLN* lp) {
    if (lp->telnet_off) return;
    sim_sock_write(lp->socket, tmxr_telnet_start, sizeof tmxr_telnet_start);
    tmxr_dbg_data(TMXR_DBG_XMT, lp, "Sending", tmxr_telnet_start, sizeof tmxr_telnet_start);
    lp->option_flags.assign(256, 0);
}

}  // namespace

void tmxr_take_connection(TMXR* mp, TMLN* lp, SOCKET sock, const std::string& peer) {
    lp->connected = 1;
    lp->socket = sock;
    lp->peer = peer;
    tmxr_init_line_buffers(lp);
    lp->telnet_off = lp->listener != INVALID_SOCKET ? lp->telnet_off : mp->telnet_off;
    start_telnet(lp);
    tmxr_report_connection(mp, lp);
    lp->connect_time = sim_os_msec();
}

void tmxr_start_connect(TMLN* lp) {
    if (lp->destination.empty() || lp->serial_port != nullptr) return;
    std::string host_part = lp->destination.substr(0, lp->destination.find(';'));
    int32_t opts = (lp->packet ? SOCK_OPT_NODELAY : 0) | (lp->datagram ? SOCK_OPT_DATAGRAM : 0);
    lp->connecting = sim_sock_connect(lp->datagram ? lp->line_port.c_str() : nullptr, host_part.c_str(), "localhost",
                                      nullptr, opts);
}

int32_t tmxr_poll_conn(TMXR* mp) {
    TMLN* l0 = mp->line_count > 0 ? &mp->lines[0] : nullptr;
    uint32_t t = sim_os_msec();
    if (mp->last_poll_time == 0) {
        if (mp->poll_unit == nullptr) return -1;
        mp->poll_unit->dyn_flags |= UNIT_DYN_POLLED;
        mp->poll_unit->mux = mp;
        if (mp->poll_interval == 0) mp->poll_interval = 1;
        if (!(mp->poll_unit->dyn_flags & UNIT_DYN_MUX_ATTACHED)) sim_cancel(mp->poll_unit);
        for (int32_t i = 0; i < mp->line_count; ++i) {
            TMLN* lp = &mp->lines[i];
            if (lp->input_unit == nullptr) lp->input_unit = mp->poll_unit;
            if (lp->output_unit == nullptr) lp->output_unit = lp->input_unit;
            for (UNIT* u : {lp->input_unit, lp->output_unit}) {
                u->mux = mp;
                u->dyn_flags |= UNIT_DYN_POLLED;
                if (!(mp->poll_unit->dyn_flags & UNIT_DYN_MUX_ATTACHED)) sim_cancel(u);
            }
        }
    } else if (t - mp->last_poll_time < mp->poll_interval * 1000) {
        return -1;
    }
    poll_random.seed(t);
    tmxr_debug(TMXR_DBG_TRC, l0, "tmxr_poll_conn()\n");
    mp->last_poll_time = t ? t : 1;
    int32_t result = -1;

    if (mp->listener != INVALID_SOCKET) {
        SOCKET s;
        std::string peer;
        if (mp->ring_socket != INVALID_SOCKET) {
            s = mp->ring_socket;
            peer = mp->ring_peer;
            mp->ring_socket = INVALID_SOCKET;
            mp->ring_peer.clear();
        } else {
            s = sim_sock_accept(mp->listener, &peer, mp->packet ? SOCK_OPT_NODELAY : 0);
            if (s != INVALID_SOCKET) {
                con_debug(l0, "tmxr_poll_conn() - Connection from %s\n", peer.c_str());
                ++mp->sessions;
            }
        }
        if (s != INVALID_SOCKET) {
            TMLN* free_line = nullptr;
            int32_t tries = 0;
            if (mp->line_order != nullptr) {
                for (; tries < mp->line_count; ++tries) {
                    int32_t k = mp->line_order[tries];
                    if (k < 0 || k >= mp->line_count) break;
                    if (line_free(&mp->lines[k])) {
                        free_line = &mp->lines[k];
                        break;
                    }
                }
            }
            for (int32_t k = tries; free_line == nullptr && k < mp->line_count; ++k)
                if (line_free(&mp->lines[k])) free_line = &mp->lines[k];
            if (free_line != nullptr) {
                tmxr_take_connection(mp, free_line, s, peer);
                return tmxr_line_number(free_line);
            }
            bool ringing = false;
            for (int32_t i = 0; i < mp->line_count; ++i) {
                TMLN* lp = &mp->lines[i];
                if (lp->modem_control && line_can_ring(lp)) {
                    lp->modem_bits |= MODEM_RNG;
                    ringing = true;
                    tmxr_debug(TMXR_DBG_CON, lp, "Ln%d:%s\n", i, "tmxr_poll_conn() - Ringing line");
                }
            }
            if (!ringing) {
                send_text(s, "All connections busy\r\n");
                con_debug(l0, "tmxr_poll_conn() - All connections busy\n");
                sim_sock_close(s);
            } else {
                result = -2;
                if (mp->ring_start == 0) {
                    mp->ring_start = t ? t : 1;
                    mp->ring_socket = s;
                    mp->ring_peer = peer;
                } else if (t - mp->ring_start < RING_TIMEOUT_MS) {
                    mp->ring_socket = s;
                    mp->ring_peer = peer;
                } else {
                    clear_ringing(mp);
                    mp->ring_start = 0;
                    send_text(s, "No answer on any connection\r\n");
                    con_debug(l0, "tmxr_poll_conn() - No Answer - All connections busy\n");
                    sim_sock_close(s);
                    result = -1;
                }
            }
        }
    }

    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        uint32_t r = static_cast<uint32_t>(poll_random());
        if (lp->serial_connect_pending) {
            lp->serial_connect_pending = false;
            lp->connected = 1;
            return i;
        }
        if (lp->loopback) continue;
        for (int check = 0; check < 2; ++check) {
            bool listener_first = (r & 1) != 0;
            bool do_listener = (check == 0) == listener_first;
            if (do_listener) {
                if (lp->listener == INVALID_SOCKET) continue;
                for (;;) {
                    std::string peer;
                    SOCKET s = sim_sock_accept(lp->listener, &peer, lp->packet ? SOCK_OPT_NODELAY : 0);
                    if (s == INVALID_SOCKET) break;
                    std::string local_name, peer_name;
                    sim_sock_get_names(s, &local_name, &peer_name);
                    tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Incoming Line Connection from %s (%s->%s)\n",
                               peer.c_str(), peer_name.c_str(), local_name.c_str());
                    ++mp->sessions;
                    if (!lp->destination.empty()) {
                        std::string host_part = lp->destination.substr(0, lp->destination.find(';'));
                        if (sim_sock_parse_address(host_part.c_str(), nullptr, "localhost", nullptr, peer.c_str()) != 0) {
                            send_text(s, "Rejecting connection from unexpected source\r\n");
                            tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Rejecting line connection from: %s, Expected: %s\n",
                                       peer.c_str(), host_part.c_str());
                            sim_sock_close(s);
                            continue;
                        }
                        if (lp->connecting != INVALID_SOCKET) {
                            tmxr_debug(TMXR_DBG_CON, lp,
                                       "tmxr_poll_conn() - aborting outgoing line connection attempt to: %s\n",
                                       lp->destination.c_str());
                            sim_sock_close(lp->connecting);
                            lp->connecting = INVALID_SOCKET;
                        }
                    }
                    if (lp->connected != 0) {
                        send_text(s, "Line connection busy\r\n");
                        tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Line connection busy\n");
                        sim_sock_close(s);
                        continue;
                    }
                    if (lp->modem_control && !(lp->modem_bits & MODEM_DTR)) {
                        send_text(s, "Line connection not available\r\n");
                        tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Line connection not available\n");
                        sim_sock_close(s);
                        continue;
                    }
                    tmxr_take_connection(mp, lp, s, peer);
                    return i;
                }
            } else {
                if (lp->connecting == INVALID_SOCKET) continue;
                int32_t st = sim_sock_check_connection(lp->connecting);
                if (st < 0) {
                    tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Outgoing Line Connection to %s failed\n",
                               lp->destination.c_str());
                    tmxr_trace(lp, "tmxr_reset_ln()");
                    tmxr_reset_ln_ex(lp, false);
                } else if (st > 0) {
                    lp->connected = 1;
                    lp->socket = lp->connecting;
                    lp->connecting = INVALID_SOCKET;
                    lp->peer = lp->destination;
                    lp->connect_time = sim_os_msec();
                    std::string local_name, peer_name;
                    sim_sock_get_names(lp->socket, &local_name, &peer_name);
                    tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - Outgoing Line Connection to %s (%s->%s) established\n",
                               lp->destination.c_str(), local_name.c_str(), peer_name.c_str());
                    start_telnet(lp);
                    return i;
                }
            }
        }
        if (!lp->destination.empty() && lp->socket == INVALID_SOCKET && lp->connecting == INVALID_SOCKET &&
            lp->serial_port == nullptr && lp->connected >= 0 && (!lp->modem_control || (lp->modem_bits & MODEM_DTR))) {
            tmxr_debug(TMXR_DBG_CON, lp, "tmxr_poll_conn() - establishing outgoing connection to: %s\n",
                       lp->destination.c_str());
            tmxr_start_connect(lp);
        }
    }
    return result;
}

t_stat tmxr_reset_ln_ex(TMLN* lp, bool close_serial) {
    tmxr_trace(lp, "tmxr_reset_ln_ex()");
    if (lp->log != nullptr) std::fflush(lp->log);
    if (lp->socket != INVALID_SOCKET || lp->loopback) tmxr_send_buffered_data(lp);
    tmxr_debug(TMXR_DBG_CON, lp, "tmxr_reset_ln_ex(%s)\n", close_serial ? "TRUE" : "FALSE");
    if (lp->serial_port == nullptr) {
        if (lp->socket != INVALID_SOCKET) sim_sock_close(lp->socket);
        lp->socket = INVALID_SOCKET;
        lp->option_flags.clear();
        if (lp->connected > 0) lp->connected = 0;
        lp->connect_time = 0;
        lp->transmit_enabled = 1;
    } else if (close_serial) {
        sim_serial_close_port(lp->serial_port);
        lp->serial_port = nullptr;
        lp->serial_connect_pending = false;
        lp->destination.clear();
        lp->serial_config.clear();
        if (lp->connected > 0) lp->connected = 0;
        lp->connect_time = 0;
        lp->transmit_enabled = 1;
    } else if (!lp->modem_control) {
        // A hang-up: DTR and RTS down for half a second, then up again.
        sim_serial_modem_bits(lp->serial_port, 0, MODEM_DTR | MODEM_RTS, nullptr);
        sim_os_ms_sleep(500);
        sim_serial_modem_bits(lp->serial_port, MODEM_DTR | MODEM_RTS, 0, nullptr);
    }
    lp->peer.clear();
    if (!lp->destination.empty() && lp->serial_port == nullptr) {
        if (lp->connecting != INVALID_SOCKET) sim_sock_close(lp->connecting);
        lp->connecting = INVALID_SOCKET;
        if (!lp->modem_control || (lp->modem_bits & MODEM_DTR)) {
            tmxr_debug(TMXR_DBG_CON, lp, "tmxr_reset_ln_ex() - connecting to %s\n", lp->destination.c_str());
            tmxr_start_connect(lp);
        }
    }
    tmxr_init_line_buffers(lp);
    return SCPE_OK;
}

t_stat tmxr_reset_ln(TMLN* lp) {
    tmxr_trace(lp, "tmxr_reset_ln()");
    return tmxr_reset_ln_ex(lp, false);
}

t_stat tmxr_close_ln(TMLN* lp) {
    tmxr_trace(lp, "tmxr_close_ln()");
    tmxr_debug(TMXR_DBG_CON, lp, "tmxr_close_ln()\n");
    return tmxr_reset_ln_ex(lp, true);
}

void tmxr_close_line_sockets(TMLN* lp, bool close_listener, bool close_connecting) {
    if (close_listener) {
        if (lp->listener != INVALID_SOCKET) sim_sock_close(lp->listener);
        lp->listener = INVALID_SOCKET;
        lp->line_port.clear();
    }
    if (lp->socket != INVALID_SOCKET) {
        if (!lp->telnet_off) tmxr_report_disconnection(lp);
        if (close_connecting) lp->destination.clear();  // no redial
        tmxr_reset_ln(lp);
    }
    if (close_connecting) {
        lp->destination.clear();
        if (lp->connecting != INVALID_SOCKET) sim_sock_close(lp->connecting);
        lp->connecting = INVALID_SOCKET;
    }
    if (lp->serial_port != nullptr) {
        sim_serial_modem_bits(lp->serial_port, 0, MODEM_DTR | MODEM_RTS, nullptr);
        tmxr_close_ln(lp);
    }
    if (lp->loopback) tmxr_set_line_loopback(lp, false);
}

t_stat tmxr_detach_ln(TMLN* lp) {
    tmxr_close_line_sockets(lp, true, true);
    TMXR* mp = lp->mux;
    if (mp == nullptr) return SCPE_OK;
    UNIT* u = lp->input_unit != nullptr ? lp->input_unit : mp->poll_unit;
    if (u != nullptr && (u->flags & UNIT_ATTACHED)) {
        u->file_name = tmxr_mux_attach_string(mp);
        if (u->file_name.empty()) tmxr_detach(mp, u);
    }
    return SCPE_OK;
}

t_stat tmxr_set_get_modem_bits(TMLN* lp, uint32_t set, uint32_t clear, uint32_t* incoming) {
    tmxr_trace(lp, "tmxr_set_get_modem_bits()");
    if (((set | clear) & ~(MODEM_DTR | MODEM_RTS)) != 0 || (set & clear) != 0) return SCPE_ARG;
    const uint32_t before = lp->modem_bits;
    const uint32_t driven = ((before | set) & ~clear) & (MODEM_DTR | MODEM_RTS);
    const bool dtr_raised = (driven & MODEM_DTR) && !(before & MODEM_DTR);
    const bool dtr_dropped = !(driven & MODEM_DTR) && (before & MODEM_DTR);
    TMXR* mp = lp->mux;
    // A ringing call is answered when DTR comes up on a line it rings.
    if (dtr_raised && lp->connected == 0 && (before & MODEM_RNG) && lp->destination.empty() &&
        lp->listener == INVALID_SOCKET && mp != nullptr && mp->ring_socket != INVALID_SOCKET) {
        SOCKET s = mp->ring_socket;
        std::string peer = mp->ring_peer;
        mp->ring_socket = INVALID_SOCKET;
        mp->ring_peer.clear();
        mp->ring_start = 0;
        lp->modem_bits = driven;
        tmxr_take_connection(mp, lp, s, peer);
        clear_ringing(mp);
    }
    uint32_t presented = 0;
    const bool has_path = lp->socket != INVALID_SOCKET || lp->serial_port != nullptr || lp->loopback;
    if (driven & MODEM_DTR) {
        if (has_path || lp->connected > 0) presented |= MODEM_DCD | MODEM_DSR;
        if ((driven & MODEM_RTS) && (has_path || lp->connected > 0)) presented |= MODEM_CTS;
    }
    if (!has_path) {
        if (lp->listener != INVALID_SOCKET || (mp != nullptr && mp->listener != INVALID_SOCKET) ||
            (!lp->line_port.empty() && !lp->destination.empty()))
            presented |= MODEM_DSR;
    }
    // RNG stays only while the call that set it still rings.
    if ((before & MODEM_RNG) && lp->connected == 0 && mp != nullptr && mp->ring_start != 0 &&
        !(driven & MODEM_DTR))
        presented |= MODEM_RNG;
    lp->modem_bits = driven | presented;
    if (lp->modem_bits != before && mp != nullptr && sim_dbg_enabled(TMXR_DBG_MDM, mp->device)) {
        char header[32];
        std::snprintf(header, sizeof header, "Ln%d", tmxr_line_number(lp));
        sim_dbg_bit_fields(TMXR_DBG_MDM, mp->device, header, modem_bit_fields, before, lp->modem_bits, 0);
        tmxr_debug(TMXR_DBG_MDM, lp, " - Line %d - %p\n", tmxr_line_number(lp), static_cast<const void*>(lp));
    }
    if (incoming != nullptr) *incoming = lp->modem_bits;
    if (mp != nullptr && lp->modem_control) {
        if (set == 0 && clear == 0) return SCPE_OK;
        if (lp->serial_port != nullptr && !lp->loopback) {
            int32_t in = 0;
            t_stat r = sim_serial_modem_bits(lp->serial_port, static_cast<int32_t>(set), static_cast<int32_t>(clear),
                                             incoming != nullptr ? &in : nullptr);
            if (incoming != nullptr) *incoming = lp->modem_bits = driven | static_cast<uint32_t>(in);
            return r;
        }
        if (lp->loopback) {
            if (dtr_raised || dtr_dropped) {
                lp->serial_connect_pending = dtr_raised;
                if (dtr_dropped) lp->connected = 0;
                tmxr_set_get_modem_bits(lp, 0, 0, incoming);
            }
            return SCPE_OK;
        }
        if (lp->socket == INVALID_SOCKET && lp->connecting == INVALID_SOCKET) {
            if (!lp->destination.empty() && dtr_raised) {
                tmxr_debug(TMXR_DBG_CON, lp, "tmxr_set_get_modem_bits() - establishing outgoing connection to: %s\n",
                           lp->destination.c_str());
                tmxr_start_connect(lp);
            }
            return SCPE_OK;
        }
        if (dtr_dropped) {
            if (lp->socket != INVALID_SOCKET && !lp->telnet_off) tmxr_report_disconnection(lp);
            tmxr_reset_ln(lp);
            tmxr_set_get_modem_bits(lp, 0, 0, incoming);
        }
        return SCPE_OK;
    }
    if (dtr_dropped && (lp->socket != INVALID_SOCKET || lp->connecting != INVALID_SOCKET)) {
        if (lp->socket != INVALID_SOCKET && !lp->telnet_off) tmxr_report_disconnection(lp);
        tmxr_reset_ln(lp);
        if (incoming != nullptr) *incoming = lp->modem_bits;
    }
    if (lp->serial_port != nullptr && !lp->loopback && incoming != nullptr) {
        int32_t in = 0;
        if (sim_serial_modem_bits(lp->serial_port, 0, 0, &in) == SCPE_OK) *incoming = static_cast<uint32_t>(in);
    }
    return SCPE_INCOMP;
}

t_stat tmxr_set_modem_control_mode(TMXR* mp, bool on) {
    if (mp->modem_control == on) return SCPE_OK;
    if (mp->listener != INVALID_SOCKET) return SCPE_ALATT;
    for (int32_t i = 0; i < mp->line_count; ++i) {
        const TMLN* lp = &mp->lines[i];
        if (lp->listener != INVALID_SOCKET || lp->socket != INVALID_SOCKET || lp->connecting != INVALID_SOCKET ||
            lp->serial_port != nullptr)
            return SCPE_ALATT;
    }
    mp->modem_control = on;
    for (int32_t i = 0; i < mp->line_count; ++i) mp->lines[i].modem_control = on;
    return SCPE_OK;
}

void tmxr_report_connection(TMXR* mp, TMLN* lp) {
    if (lp->telnet_off && !(sim_switch_word & SWMASK('V'))) return;
    std::string banner = std::string("\n\r\nConnected to the ") + machine_name + " simulator ";
    if (mp->device != nullptr) banner += std::string(sim_dev_display_name(mp->device)) + " device";
    if (mp->line_count > 1) banner += ", line " + std::to_string(tmxr_line_number(lp));
    banner += "\r\n\n";
    if (lp->tx_size <= 0) return;
    const int32_t len = static_cast<int32_t>(banner.size());
    const int32_t kept_total = lp->tx_total;
    if (!lp->buffered) {
        lp->tx_insert = lp->tx_remove = 0;
        lp->tx_stalled = lp->tx_dropped = lp->tx_total = lp->tx_packets = 0;
        lp->rx_total = lp->rx_packets = 0;
        lp->tx_remove = lp->tx_insert = (lp->tx_size - len % lp->tx_size) % lp->tx_size;
    } else {
        // The kept output follows the banner: the banner goes in front of
        // it (over the oldest bytes when the ring has wrapped).
        int32_t kept = kept_total >= lp->tx_size ? lp->tx_size - 1 : lp->tx_insert;
        int32_t start = (lp->tx_insert - kept + lp->tx_size) % lp->tx_size;
        lp->tx_remove = lp->tx_insert = (start - len % lp->tx_size + lp->tx_size) % lp->tx_size;
        std::vector<uint8_t> history(static_cast<size_t>(kept));
        for (int32_t i = 0; i < kept; ++i) history[static_cast<size_t>(i)] = lp->tx_buffer[static_cast<size_t>((start + i) % lp->tx_size)];
        lp->tx_remove = lp->tx_insert = 0;
        int32_t room = lp->tx_size - 1;
        int32_t keep = std::min(kept, std::max(0, room - len));
        for (char c : banner) lp->tx_buffer[static_cast<size_t>(lp->tx_insert++)] = static_cast<uint8_t>(c);
        for (int32_t i = kept - keep; i < kept; ++i) lp->tx_buffer[static_cast<size_t>(lp->tx_insert++)] = history[static_cast<size_t>(i)];
        lp->tx_insert %= lp->tx_size;
        tmxr_send_buffered_data(lp);
        if (tmxr_tx_pending_ln(lp) == 0) lp->transmit_enabled = 1;
        lp->tx_total = kept_total > 0 ? lp->tx_total - len : lp->tx_total - len;
        if (lp->tx_total < 0) lp->tx_total = 0;
        return;
    }
    for (char c : banner) {
        lp->tx_buffer[static_cast<size_t>(lp->tx_insert)] = static_cast<uint8_t>(c);
        lp->tx_insert = (lp->tx_insert + 1) % lp->tx_size;
    }
    tmxr_send_buffered_data(lp);
    if (tmxr_tx_pending_ln(lp) == 0) lp->transmit_enabled = 1;
    lp->tx_total -= len;
    if (lp->tx_total < 0) lp->tx_total = 0;
}

void tmxr_report_disconnection(TMLN* lp) {
    if (lp->telnet_off) return;
    std::string text = std::string("\r\nDisconnected from the ") + machine_name + " simulator\r\n\n";
    tmxr_queue_raw(lp, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
