// Terminal multiplexer reporting: SHOW MULTIPLEXER, the SHOW modifiers a
// multiplexer device hangs on its table (summary, CONNECTIONS, STATISTICS,
// LINES), the per-line connection and statistics blocks the consoles reuse,
// DISCONNECT=n, the per-line logs switched by LOG=n=file and NOLOG=n, the
// library's ATTACH help, and the traffic trace of the receive and transmit
// paths.
//
// Everything here reads the descriptors and lines without changing them,
// except the log and disconnect operations; all of it runs on the
// simulation thread.
#include "scp.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_log.h"
#include "sim_parse.h"
#include "sim_print.h"
#include "sim_timer.h"
#include "sim_tmxr.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The logical name wins over the built-in one. A multiplexer without a device yields an empty
// string, so callers can hand the result straight to a %s conversion.
const char* mux_device_name(const TMXR* mp) {
    const DEVICE* d = mp->device;
    if (d == nullptr) return "";
    return d->logical_name != nullptr ? d->logical_name : d->name;
}

// Same name choice as mux_device_name, but d is dereferenced unchecked, so the caller must test
// for null first, as tmxr_show_mux_detail does.
const char* device_display_name(const DEVICE* d) {
    return d->logical_name != nullptr ? d->logical_name : d->name;
}

// A line counts as connected through a socket or a serial port. A call still in progress, held in
// lp->connecting, does not count, so callers that care about it test that field themselves.
bool line_connected(const TMLN* lp) { return lp->socket != INVALID_SOCKET || lp->serial_port != nullptr; }

const char* display_name(UNIT* uptr) { return uptr != nullptr ? sim_unit_display_name(uptr) : ""; }

// Appends to a line already begun, hence the leading comma and no newline. The factor appears when
// it is not 1: speed 9600 with factor 10 gives ", Speed=9600*10 bps".
void print_speed(FILE* st, uint32_t speed, double factor) {
    sim_print_stream(st, ", Speed=%u", speed);
    if (factor != 1) sim_print_stream(st, "*%.0f", factor);
    sim_print_stream(st, " bps");
}

// The log name becomes part of the attach string of the poll unit, so that
// SHOW and SAVE see it.
void rebuild_attach_name(TMXR* mp) {
    // Without a poll unit there is no file_name to hold the string, so there is nothing to
    // refresh.
    if (mp->poll_unit == nullptr) return;
    mp->poll_unit->file_name = tmxr_mux_attach_string(mp);
}

}  // namespace

// ---------------------------------------------------------------------------
// SHOW MULTIPLEXER

t_stat tmxr_show_multiplexer(FILE* st, DEVICE*, UNIT*, int32_t, const char* text) {
    // The scanned word cannot be longer than the text it comes from, so a buffer of the text's
    // length plus a terminator always holds it. Null text leaves one zero byte, which reads below
    // as an empty word, meaning every multiplexer.
    std::string buffer(text != nullptr ? std::strlen(text) + 1 : 1, '\0');
    char* word = buffer.data();
    if (text != nullptr) {
        const char* rest = sim_scan_glyph(text, word, 0, true, false, 0);
        // One name is accepted. Anything but spaces after it is refused before any output is
        // written.
        if (rest != nullptr && *sim_skip_spaces(rest) != '\0') return SCPE_2MARG;
    }
    if (tmxr_open_devices.empty() && word[0] == '\0') {
        sim_print_stream(st, "No Attached Multiplexer Devices\n");
        return SCPE_OK;
    }
    for (TMXR* mp : tmxr_open_devices) {
        // The match is against the device's own name, not the logical name that the report prints.
        // A multiplexer without a device cannot be selected by name but still appears in the full
        // listing.
        if (word[0] != '\0' && (mp->device == nullptr || std::strcmp(mp->device->name, word) != 0)) continue;
        tmxr_show_mux_detail(st, mp);
        if (word[0] != '\0') return SCPE_OK;
    }
    // Reached with a word when no open multiplexer matched, including when the table is empty,
    // since the early message above is kept for the command without a name.
    if (word[0] != '\0') return sim_print_msg(SCPE_ARG, "Multiplexer device %s not found or attached\n", word);
    return SCPE_OK;
}

// Prints one header for the multiplexer, then a block for each line. Settings shared by all lines
// go in the header, and a line's own heading mentions them when it differs. With a single line
// that heading is left out, so its speed moves to the header.
void tmxr_show_mux_detail(FILE* st, TMXR* mp) {
    sim_print_stream(st, "Multiplexer device: %s", mux_device_name(mp));
    if (mp->line_count > 1) sim_print_stream(st, ", lines=%d", mp->line_count);
    if (mp->packet) sim_print_stream(st, ", Packet");
    if (mp->datagram) sim_print_stream(st, ", UDP");
    if (mp->telnet_off) sim_print_stream(st, ", Telnet=disabled");
    if (mp->modem_control) sim_print_stream(st, ", ModemControl=enabled");
    if (mp->buffer_size != 0) sim_print_stream(st, ", Buffered=%d", mp->buffer_size);
    bool same_output = true, same_input = true;
    for (int32_t i = 1; i < mp->line_count; ++i) {
        same_output = same_output && mp->lines[i].output_unit == mp->lines[0].output_unit;
        same_input = same_input && mp->lines[i].input_unit == mp->lines[0].input_unit;
    }
    if (mp->line_count > 0 && same_output)
        sim_print_stream(st, ", Output Unit: %s", display_name(mp->lines[0].output_unit));
    if (mp->line_count > 0 && same_input) {
        sim_print_stream(st, ",\n    Input Polling Unit: %s", display_name(mp->lines[0].input_unit));
        // The connection polling unit is named when it differs from the shared input unit,
        // otherwise the same unit would be printed twice.
        if (mp->lines[0].input_unit != mp->poll_unit)
            sim_print_stream(st, ", Connection Polling Unit: %s", display_name(mp->poll_unit));
    }
    std::string attach = tmxr_mux_attach_string(mp);
    if (!attach.empty()) sim_print_stream(st, ",\n    attached to %s, ", attach.c_str());
    // The summary modifier is reused for its text. It takes the multiplexer through the context
    // argument, ignores the unit and value, and ends without a newline, so the header line can
    // continue.
    tmxr_show_summary(st, nullptr, 0, mp);
    sim_print_stream(st, ", sessions=%d", mp->sessions);
    if (mp->line_count == 1 && mp->lines[0].rx_speed != 0)
        print_speed(st, mp->lines[0].rx_speed, mp->lines[0].speed_factor);
    sim_print_stream(st, "\n");
    // A nonzero ring_start marks an incoming call that is still ringing, and doubles as the time
    // from which its duration is measured.
    if (mp->ring_start != 0)
        sim_print_stream(st, "    incoming Connection from: %s ringing for %d milliseconds\n", mp->ring_peer.c_str(),
                         static_cast<int>(sim_os_msec() - mp->ring_start));
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (mp->line_count > 1) {
            // The line's device is named when it is set and is not the multiplexer's own, which
            // also guarantees device_display_name a non-null argument.
            if (lp->line_device != nullptr && lp->line_device != mp->device)
                sim_print_stream(st, "Device: %s ", device_display_name(lp->line_device));
            sim_print_stream(st, "Line: %d", i);
            if (lp->connected < 0) sim_print_stream(st, " - Disabled");
            if (lp->telnet_off != mp->telnet_off) sim_print_stream(st, " - %stelnet", lp->telnet_off ? "no" : "");
            if (lp->input_unit != nullptr && lp->input_unit != mp->poll_unit)
                sim_print_stream(st, " - Unit: %s", display_name(lp->input_unit));
            if (lp->output_unit != nullptr && lp->output_unit != mp->lines[0].output_unit &&
                lp->output_unit != mp->poll_unit && lp->output_unit != lp->input_unit)
                sim_print_stream(st, " - Output Unit: %s", display_name(lp->output_unit));
            if (lp->modem_control != mp->modem_control)
                sim_print_stream(st, ", ModemControl=%s", lp->modem_control ? "enabled" : "disabled");
            if (lp->loopback) sim_print_stream(st, ", Loopback");
            if (lp->rx_speed != 0)
                print_speed(st, lp->rx_speed, lp->speed_factor);
            else if (lp->speed_factor != 1)
                sim_print_stream(st, ", Speed=*%.0f bps", lp->speed_factor);
            sim_print_stream(st, "\n");
        }
        // A line that is connected, connecting or listening gets both blocks. The -1 suppresses
        // their line number prefix, because the heading above has already identified the line.
        if (lp->socket != INVALID_SOCKET || lp->connecting != INVALID_SOCKET || lp->serial_port != nullptr ||
            lp->listener != INVALID_SOCKET) {
            tmxr_show_line_connection(st, lp, -1);
            tmxr_show_line_statistics(st, lp, -1);
        } else if (lp->modem_control || lp->buffered) {
            tmxr_show_line_connection(st, lp, -1);
        }
    }
}

// ---------------------------------------------------------------------------
// Device SHOW modifiers

t_stat tmxr_show_summary(FILE* st, UNIT*, int32_t, const void* context) {
    // The multiplexer arrives as an untyped context pointer, so it must be the TMXR registered
    // with the modifier. Null is reported as an internal error.
    const TMXR* mp = static_cast<const TMXR*>(context);
    if (mp == nullptr) return SCPE_IERR;
    int32_t count = 0;
    for (int32_t i = 0; i < mp->line_count; ++i)
        if (line_connected(&mp->lines[i])) ++count;
    // One line, or none, reads as a state rather than a count. With more lines the plural follows
    // the count: "0 current connections", "1 current connection".
    if (mp->line_count <= 1)
        sim_print_stream(st, "%s", count == 1 ? "connected" : "disconnected");
    else
        sim_print_stream(st, "%d current connection%s", count, count != 1 ? "s" : "");
    return SCPE_OK;
}

// One routine serves two modifiers: value 1 prints connection blocks, any other value prints
// statistics.
t_stat tmxr_show_connection_status(FILE* st, UNIT*, int32_t value, const void* context) {
    const TMXR* mp = static_cast<const TMXR*>(context);
    if (mp == nullptr) return SCPE_IERR;
    bool any = false;
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        bool connected = line_connected(lp);
        // Unconnected lines are skipped unless they have modem control, whose signals are worth
        // showing without a call. Such a line does not set any, so the closing "disconnected"
        // message can still follow its block.
        if (!connected && !lp->modem_control) continue;
        any = any || connected;
        if (value == 1)
            tmxr_show_line_connection(st, lp, i);
        else if (connected)
            tmxr_show_line_statistics(st, lp, i);
    }
    if (!any) sim_print_stream(st, "%s", mp->line_count == 1 ? "disconnected\n" : "all disconnected\n");
    return SCPE_OK;
}

t_stat tmxr_show_lines(FILE* st, UNIT*, int32_t, const void* context) {
    const TMXR* mp = static_cast<const TMXR*>(context);
    if (mp == nullptr) return SCPE_IERR;
    sim_print_stream(st, "lines=%d", mp->line_count);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Per-line blocks

void tmxr_show_line_connection(FILE* st, TMLN* lp, int32_t line) {
    // A negative number means the caller has already identified the line, so no prefix is written.
    if (line >= 0) sim_print_stream(st, "line %d: ", line);
    if (lp->socket != INVALID_SOCKET || lp->connecting != INVALID_SOCKET) {
        // An empty destination means the remote side called in, so its address is shown. Otherwise
        // the line was configured to call out, and the destination is shown instead.
        if (lp->destination.empty())
            sim_print_stream(st, "Connection from IP address %s\n", lp->peer.c_str());
        else if (lp->datagram)
            sim_print_stream(st, "Datagram Connection from %s to remote port %s\n", lp->line_port.c_str(),
                             lp->destination.c_str());
        else
            sim_print_stream(st, "Connection to remote port %s\n", lp->destination.c_str());
    } else if (!lp->destination.empty() && lp->serial_port == nullptr) {
        sim_print_stream(st, "Connecting to remote port %s\n", lp->destination.c_str());
    }
    if (lp->socket != INVALID_SOCKET) {
        std::string local, peer;
        sim_sock_get_names(lp->socket, &local, &peer);
        sim_print_stream(st, "Connection %s->%s\n", local.c_str(), peer.c_str());
    }
    // For datagram lines line_port is the local end of the exchange, already given in the datagram
    // message above, and not a port that accepts calls.
    if (!lp->line_port.empty() && !lp->datagram) sim_print_stream(st, "Listening on port %s\n", lp->line_port.c_str());
    if (lp->serial_port != nullptr) sim_print_stream(st, "Connected to serial port %s\n", lp->destination.c_str());
    // connect_time is zero when neither a connection nor an attempt is being timed. Otherwise
    // milliseconds become hours, minutes and seconds: 3725000 ms is 3725 seconds, printed as
    // 01:02:05. Under one second nothing is printed.
    if (lp->connect_time != 0) {
        uint32_t secs = (sim_os_msec() - lp->connect_time) / 1000;
        if (secs >= 1)
            sim_print_stream(st, " %s %02u:%02u:%02u\n",
                             lp->connecting != INVALID_SOCKET ? "Connecting for" : "Connected", secs / 3600,
                             (secs / 60) % 60, secs % 60);
    } else {
        sim_print_stream(st, " Line disconnected%s\n", lp->buffered ? " (buffered)" : "");
    }
    if (lp->modem_control) {
        uint32_t b = lp->modem_bits;
        sim_print_stream(st, " Modem Bits: %s%s%s%s%s%s\n", (b & MODEM_DTR) ? "DTR " : "", (b & MODEM_RTS) ? "RTS " : "",
                         (b & MODEM_DCD) ? "DCD " : "", (b & MODEM_RNG) ? "RNG " : "", (b & MODEM_CTS) ? "CTS " : "",
                         (b & MODEM_DSR) ? "DSR " : "");
    }
    // Telnet negotiation concerns stream sockets, so serial and datagram lines get no protocol
    // message.
    if (lp->socket != INVALID_SOCKET && lp->serial_port == nullptr && !lp->datagram)
        sim_print_stream(st, " %s\n", lp->telnet_off ? "Telnet disabled (RAW data)" : "Telnet protocol");
    if (!lp->send.buffer.empty()) sim_send_show(st, &lp->send);
    if (!lp->expect.buffer.empty()) sim_expect_list_rules(st, &lp->expect);
    if (lp->log != nullptr) sim_print_stream(st, " Logging to %s\n", lp->log_name.c_str());
}

// Queue and speed figures need a connection or a pending call, but the buffer, dropped and stalled
// figures at the end are printed either way, since buffered output and its counters can outlast a
// call.
void tmxr_show_line_statistics(FILE* st, TMLN* lp, int32_t line) {
    if (line >= 0) sim_print_stream(st, "Line %d:", line);
    if (lp->socket == INVALID_SOCKET && lp->connecting == INVALID_SOCKET && lp->serial_port == nullptr) {
        sim_print_stream(st, " not connected\n");
    } else {
        if (line >= 0) sim_print_stream(st, "\n");
        sim_print_stream(st, "  input (%s)", lp->receive_enabled ? "on" : "off");
        if (lp->rx_total != 0) sim_print_stream(st, " queued/total = %d/%d", tmxr_rx_count_ln(lp), lp->rx_total);
        if (lp->rx_packets != 0) sim_print_stream(st, " packets = %d", lp->rx_packets);
        sim_print_stream(st, "\n  output (%s)", lp->transmit_enabled ? "on" : "off");
        if (lp->tx_total != 0 || lp->tx_insert != 0) {
            int32_t queued = lp->tx_insert - lp->tx_remove;
            // The transmit buffer is a ring, so the insert index may have wrapped past the end
            // while the remove index has not. With size 256, insert 10 and remove 250, the
            // difference -240 becomes 16 queued bytes.
            if (lp->tx_insert < lp->tx_remove) queued += lp->tx_size;
            sim_print_stream(st, " queued/total = %d/%d", queued, lp->tx_total);
        }
        // Bytes of the current outgoing packet that are still to be sent. The line below appears
        // while some remain, even before a first packet has been counted.
        uint32_t packet_left = lp->tx_packet_size - lp->tx_packet_sent;
        if (lp->tx_packets != 0 || packet_left != 0)
            sim_print_stream(st, " packet data queued/packets sent = %d/%d", static_cast<int>(packet_left),
                             lp->tx_packets);
        sim_print_stream(st, "\n");
        if (lp->rx_speed != 0 || lp->tx_speed != 0) {
            // Equal rates are printed once, and split rates as receive/transmit, for instance
            // 1200/75.
            if (lp->rx_speed == lp->tx_speed)
                sim_print_stream(st, "  speed = %u", lp->rx_speed);
            else
                sim_print_stream(st, "  speed = %u/%u", lp->rx_speed, lp->tx_speed);
            if (lp->speed_factor > 1) sim_print_stream(st, "*%.0f", lp->speed_factor);
            sim_print_stream(st, " bps\n");
        }
    }
    if (lp->buffered) sim_print_stream(st, "  output buffer size = %d\n", lp->tx_size);
    // Once more bytes have been written than the buffer holds, older ones have been overwritten
    // and the whole size is reported. Until then the insert index itself is the count.
    if (lp->tx_total != 0 || lp->tx_insert != 0)
        sim_print_stream(st, "  bytes in buffer = %d\n", lp->tx_total > lp->tx_size ? lp->tx_size : lp->tx_insert);
    if (lp->tx_dropped != 0) sim_print_stream(st, "  dropped = %d\n", lp->tx_dropped);
    if (lp->tx_stalled != 0) sim_print_stream(st, "  stalled = %d\n", lp->tx_stalled);
}

// ---------------------------------------------------------------------------
// DISCONNECT

t_stat tmxr_dscln(UNIT* uptr, int32_t value, const char* text, void* context) {
    TMXR* mp = static_cast<TMXR*>(context);
    if (mp == nullptr) return SCPE_IERR;
    t_stat r = SCPE_OK;
    // With value 0 the line is found from the unit the command was given on and the text is
    // ignored. With any other value the text selects the line within this multiplexer.
    TMLN* lp = tmxr_find_line(value == 0 ? uptr : nullptr, value == 0 ? nullptr : text, mp, &r);
    if (lp == nullptr) return r;
    tmxr_trace(lp, "tmxr_dscln()");
    // Disconnecting an idle line succeeds without doing anything.
    if (!line_connected(lp)) return SCPE_OK;
    // The notice has to be queued before the line is reset. Raw lines get none, because the text
    // would land in the middle of their data.
    if (!lp->telnet_off) tmxr_line_puts(lp, "\r\nOperator disconnected line\r\n\n");
    // A serial port is detached when the command carries the C switch. Without it the line goes
    // through the same reset as a socket.
    if (lp->serial_port != nullptr && (sim_switch_word & SWMASK('C'))) return tmxr_detach_ln(lp);
    return tmxr_reset_ln_ex(lp, false);
}

// ---------------------------------------------------------------------------
// Line logs

t_stat tmxr_set_line_log(int32_t line, const char* file, TMXR* mp) {
    if (file == nullptr || *file == '\0') return SCPE_2FARG;
    if (mp == nullptr || line < 0 || line >= mp->line_count) return SCPE_IERR;
    TMLN* lp = &mp->lines[line];
    // The old log is closed before the new one is opened. If the open then fails, the line is left
    // without a log, and the attach string already agrees because tmxr_clear_line_log rebuilt it.
    if (lp->log != nullptr) tmxr_clear_line_log(line, mp);
    t_stat r = tmxr_open_line_log(lp, file);
    if (r != SCPE_OK) return SCPE_OPENERR;
    rebuild_attach_name(mp);
    return SCPE_OK;
}

// Clearing a line that has no log is not an error; the attach string is simply rebuilt with the
// same outcome.
t_stat tmxr_clear_line_log(int32_t line, TMXR* mp) {
    if (mp == nullptr || line < 0 || line >= mp->line_count) return SCPE_IERR;
    TMLN* lp = &mp->lines[line];
    if (lp->log != nullptr) tmxr_close_line_log(lp);
    rebuild_attach_name(mp);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Traffic trace

namespace {

std::string trace_text;  // shared by all lines; emptied by every trace call

}  // namespace

void tmxr_dbg_buf_char(char c) { trace_text += c; }

void tmxr_dbg_buf_string(const char* text) { trace_text += text; }

// Appends one protocol byte in readable form: its telnet name between underscores if it has one,
// the character itself if printable, otherwise an escape. Byte 3 without a name becomes _^C_ and
// byte 27 becomes _\033_.
void tmxr_dbg_buf_telnet(uint8_t byte) {
    char text[8];
    const char* name = tmxr_telnet_name(byte);
    if (name != nullptr) {
        trace_text += '_';
        trace_text += name;
        trace_text += '_';
        return;
    }
    // The range test comes first so that the locale cannot make a byte above 0x7F count as
    // printable.
    if (byte < 0x80 && std::isprint(byte)) {
        trace_text += static_cast<char>(byte);
        return;
    }
    // Adding 64 maps 1 to 26 onto the letters A to Z. The longest escape, the octal one, takes six
    // characters and a terminator, which fits the eight-byte array.
    if (byte >= 1 && byte <= 26)
        std::snprintf(text, sizeof text, "_^%c_", byte + 64);
    else
        std::snprintf(text, sizeof text, "_\\%03o_", byte);
    trace_text += text;
}

// Traces one buffer in one of two forms: a hex dump with repeated rows folded for raw lines, or a
// single string with decoded telnet commands for the others. The line's own device decides whether
// tracing is on, with the multiplexer's device as fallback.
void tmxr_dbg_data(uint32_t bits, const TMLN* lp, const char* caption, const uint8_t* data, size_t count) {
    if (lp == nullptr || lp->mux == nullptr) return;
    DEVICE* d = lp->line_device != nullptr ? lp->line_device : lp->mux->device;
    if (!sim_dbg_enabled(bits, d)) return;
    // Text left from an earlier trace is dropped here, after the enabled test, so a disabled trace
    // costs no formatting.
    trace_text.clear();
    std::string prefix;
    if (lp->mux->line_count > 1) prefix = "Line:" + std::to_string(tmxr_line_number(lp)) + " ";
    const char* pre = prefix.c_str();
    if (lp->telnet_off) {
        size_t same = 0;       // rows folded into the current run
        size_t same_start = 0; // offset of the run's first row
        for (size_t off = 0; off < count; off += 16) {
            size_t n = count - off < 16 ? count - off : 16;
            // A row folds when it is full and equals the row just before it. 64 equal bytes print
            // row 0000 and then "0010 thru 003F same as above". A short last row is always
            // printed.
            if (n == 16 && off >= 16 && std::memcmp(data + off, data + off - 16, 16) == 0) {
                if (same++ == 0) same_start = off;
                continue;
            }
            // A run must be reported before the row that ends it, so that offsets stay in
            // ascending order. The run ends at the byte before this row.
            if (same != 0) {
                sim_dbg_dev(bits, d, "%s%04X thru %04X same as above\n", pre, static_cast<unsigned>(same_start),
                            static_cast<unsigned>(off - 1));
                same = 0;
            }
            // Each byte takes a space and two digits, so sixteen need 48 characters and a
            // terminator. The last snprintf starts at offset 45 and writes four bytes, exactly
            // filling the array.
            char hex[16 * 3 + 1];
            char chars[16 + 1];
            for (size_t i = 0; i < n; ++i) {
                uint8_t b = data[off + i];
                std::snprintf(hex + 3 * i, 4, " %02X", b);
                chars[i] = (b < 0x80 && std::isprint(b)) ? static_cast<char>(b) : '.';
            }
            hex[3 * n] = '\0';
            chars[n] = '\0';
            // The hex column is padded to its full 48 characters, so the text column lines up
            // under a short last row too.
            sim_dbg_dev(bits, d, "%s%04X%-48s %s\n", pre, static_cast<unsigned>(off), hex, chars);
        }
        // A run still open after the loop reaches the end of the data, so its last offset is count
        // - 1.
        if (same != 0)
            sim_dbg_dev(bits, d, "%s%04X thru %04X same as above\n", pre, static_cast<unsigned>(same_start),
                        static_cast<unsigned>(count - 1));
    } else {
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = data[i];
            if (b == '\n') {
                tmxr_dbg_buf_string("_TN_LF_");
            } else if (b == '\r') {
                tmxr_dbg_buf_string("_TN_CR_");
            } else if (b == TN_IAC) {
                tmxr_dbg_buf_telnet(b);
                // The command byte, and the option byte after WILL, WONT, DO or DONT, are consumed
                // here by advancing i, so they are not decoded again as data. Both reads check
                // count first, since a sequence may be cut off at the end of the buffer.
                if (i + 1 < count) {
                    uint8_t cmd = data[++i];
                    tmxr_dbg_buf_telnet(cmd);
                    if (cmd >= TN_WILL && cmd <= TN_DONT && i + 1 < count) tmxr_dbg_buf_telnet(data[++i]);
                }
            } else if (b >= 0x80 || !std::isprint(b)) {
                char text[8];
                if (b >= 1 && b <= 26)
                    std::snprintf(text, sizeof text, "_^%c_", b + 64);
                else
                    std::snprintf(text, sizeof text, "_\\%03o_", b);
                tmxr_dbg_buf_string(text);
            } else {
                tmxr_dbg_buf_char(static_cast<char>(b));
            }
        }
        sim_dbg_dev(bits, d, "%s%s %d bytes '%s'\n", pre, caption, static_cast<int>(count), trace_text.c_str());
    }
    if (lp->rxnexttime != 0 || lp->txnexttime != 0) {
        // Before the first calibration the rate can be 0: the time in
        // microseconds is then left out rather than divided by it.
        double ips = sim_timer_inst_per_sec();
        std::string times;
        char text[128];
        // Formats one scheduled time, skipping those that are 0. The wait is counted in
        // instructions and scaled by the execution rate: 5000 instructions ahead at 1000000 per
        // second prints as 5000 usecs. A time already past comes out negative.
        auto add = [&](const char* name, double next) {
            if (next == 0) return;
            if (ips > 0)
                std::snprintf(text, sizeof text, " %s=%.0f (%.0f usecs)", name, next,
                              (next - sim_elapsed_time()) / ips * 1000000.0);
            else
                std::snprintf(text, sizeof text, " %s=%.0f", name, next);
            times += text;
        };
        add("rxnexttime", lp->rxnexttime);
        add("txnexttime", lp->txnexttime);
        sim_dbg_dev(bits, d, "%s\n", times.c_str());
    }
}
