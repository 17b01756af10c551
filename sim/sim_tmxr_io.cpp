// Terminal multiplexer: moving bytes over a connected line.
//
// Input is read only into an empty receive buffer (or to finish a Telnet
// command), so a device that stops reading stops the socket reads too; the
// Telnet parser edits the buffer in place. Output goes through a transmit
// ring (IAC doubled on Telnet lines, the log and EXPECT fed per byte) that
// tmxr_send_buffered_data writes to the socket, the serial port or the
// loopback ring. Speed limits are kept in simulated time, at the calibrated
// instructions per second.
//
// At the command prompt output is written at once; the host sleeps only
// for a speed-limited line, and text for a line that takes nothing is
// given a few seconds and then counted as dropped.
#include "scp.h"
#include "sim_timer_impl.h"
#include "sim_tmxr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <thread>

namespace {

// Moves characters between a device's per-line calls and whatever carries the line. Incoming bytes
// go from tmxr_poll_rx, by way of telnet_process on Telnet lines, into rx_buffer, where
// tmxr_getc_ln takes them singly and tmxr_get_packet_ln builds packets from them. Outgoing
// characters enter the transmit ring in putc_queued and leave through tmxr_send_buffered_data and
// tmxr_write. The times rxnexttime and txnexttime pace the two directions and also tell
// tmxr_connection_poll_time how soon a unit should run. The buffers must be sized, by
// tmxr_init_line_buffers or tmxr_resize_buffers, before bytes can move.
constexpr int32_t RX_RESERVE = 15;  // room kept for Telnet replies and doubled IACs
constexpr int32_t TX_LOW_WATER = 15;
// Before the first calibration, pacing assumes this rate.
constexpr double FALLBACK_INST_PER_SEC = 1000000.0;
// How long text written at the prompt may wait for a line to take it.
constexpr uint32_t PUTS_PATIENCE_MS = 3000;

// usecs is the time of one character taken as ten bits, cut to a whole number: at 9600 bps that is
// 1041. The rate is kept as text because tmxr_parse_speed compares it with the digits as typed.
// The row "0" stands for no limit.
struct SpeedRow {
    const char* text;
    int32_t usecs;
};
const SpeedRow speed_table[] = {
    {"50", 200000}, {"75", 133333}, {"110", 90909}, {"134", 74626}, {"150", 66666},
    {"300", 33333}, {"600", 16666}, {"1200", 8333}, {"1800", 5555}, {"2000", 5000},
    {"2400", 4166}, {"3600", 2777}, {"4800", 2083}, {"7200", 1388}, {"9600", 1041},
    {"19200", 520}, {"25000", 400}, {"38400", 260}, {"40000", 250}, {"50000", 200},
    {"57600", 173}, {"76800", 130}, {"80000", 125}, {"115200", 86}, {"0", 0},
};

struct TelnetName {
    uint8_t value;
    const char* name;
};
// Searched in order for the first equal value.
const TelnetName telnet_names[] = {
    {255, "IAC"}, {254, "DONT"}, {253, "DO"}, {252, "WONT"}, {251, "WILL"}, {250, "SB"},
    {249, "SG"}, {248, "EL"}, {247, "EC"}, {246, "AYT"}, {245, "AO"}, {244, "IP"},
    {243, "BRK"}, {242, "DATAMK"}, {241, "NOP"}, {240, "SE"}, {0, "BIN"}, {1, "ECHO"},
    {3, "SGA"}, {5, "STATUS"}, {6, "TIMING"}, {10, "NAOCRD"}, {11, "NAOHTS"}, {12, "NAOHTD"},
    {13, "NAOFFD"}, {14, "NAOVTS"}, {15, "NAOVTD"}, {16, "NAOLFD"}, {17, "EXTEND"},
    {18, "LOGOUT"}, {19, "BM"}, {20, "DET"}, {23, "SENDLO"}, {24, "TERMTY"}, {25, "ENDREC"},
    {26, "TUID"}, {27, "OUTMRK"}, {28, "TTYLOC"}, {29, "3270"}, {30, "X3PAD"}, {31, "NAWS"},
    {32, "TERMSP"}, {33, "TOGFLO"}, {34, "LINE"}, {35, "XDISPL"}, {36, "ENVIRO"}, {37, "AUTH"},
    {38, "ENCRYP"}, {39, "NEWENV"}, {40, "TN3270"}, {42, "CHARST"}, {44, "COMPRT"}, {47, "KERMIT"},
};
static_assert(sizeof telnet_names / sizeof telnet_names[0] == 53);

double now() { return sim_elapsed_time(); }

bool running() { return sim_run_flag != 0; }

// Adding tx_size keeps the difference from going negative after a wrap: with size 256, remove 250
// and insert 10, the result is (10 - 250 + 256) % 256 = 16. Equal indexes mean an empty ring, so
// it holds at most tx_size - 1 bytes.
int32_t tx_pending(const TMLN* lp) {
    if (lp->tx_size <= 0) return 0;
    return (lp->tx_insert - lp->tx_remove + lp->tx_size) % lp->tx_size;
}

// Stores one byte in the transmit ring; a full ring loses its oldest byte.
void ring_store(TMLN* lp, uint8_t b) {
    lp->tx_buffer[static_cast<size_t>(lp->tx_insert)] = b;
    lp->tx_insert = (lp->tx_insert + 1) % lp->tx_size;
    // An insert index that caught up with remove would read as an empty ring, so the oldest byte
    // is given up: at size 4 with remove 0 and insert 3, a new byte takes insert to 0 and remove
    // to 1.
    if (lp->tx_insert == lp->tx_remove) {
        lp->tx_remove = (lp->tx_remove + 1) % lp->tx_size;
        ++lp->tx_dropped;
    }
}

// A Telnet reply goes straight to the ring: it is protocol, not output of
// the simulated system, so neither the log nor EXPECT sees it.
void queue_reply(TMLN* lp, uint8_t command, uint8_t option) {
    if (lp->tx_size <= 0) return;
    for (uint8_t b : {TN_IAC, command, option}) ring_store(lp, b);
    if (!running()) tmxr_send_buffered_data(lp);
}

// Deletes one byte together with its BREAK mark, shifting both arrays so that marks and bytes stay
// matched. With rx_insert 5 and pos 1, bytes 2 to 4 move down and rx_insert becomes 4. The next
// byte then stands at pos, so a caller that scans must look at pos again.
void remove_rx_char(TMLN* lp, int32_t pos) {
    uint8_t* b = lp->rx_buffer.data();
    uint8_t* m = lp->rx_break.data();
    int32_t n = lp->rx_insert - pos - 1;
    if (n > 0) {
        std::memmove(b + pos, b + pos + 1, static_cast<size_t>(n));
        std::memmove(m + pos, m + pos + 1, static_cast<size_t>(n));
    }
    --lp->rx_insert;
    m[lp->rx_insert] = 0;
}

// Interprets Telnet commands in the receive buffer from start on.
void telnet_process(TMLN* lp, int32_t start) {
    if (lp->option_flags.size() != 256) lp->option_flags.assign(256, 0);
    int32_t j = start;
    while (j < lp->rx_insert) {
        uint8_t c = lp->rx_buffer[static_cast<size_t>(j)];
        switch (lp->telnet_state) {
        case TNS_NORM:
            if (c == TN_IAC) {
                remove_rx_char(lp, j);
                lp->telnet_state = TNS_IAC;
                continue;
            }
            if (c == '\r' && lp->cr_strip) lp->telnet_state = TNS_CRPAD;
            ++j;
            break;
        case TNS_IAC:
            lp->telnet_state = TNS_NORM;
            if (c == TN_IAC) {
                ++j;  // one 255 as data
            } else if (c == TN_BRK) {
                // A BREAK takes over the slot of its command byte: a zero data byte with the mark
                // set, which tmxr_getc_ln reports as STATUS_BREAK.
                lp->rx_buffer[static_cast<size_t>(j)] = 0;
                lp->rx_break[static_cast<size_t>(j)] = 1;
                ++j;
            } else {
                if (c == TN_WILL) lp->telnet_state = TNS_WILL;
                else if (c == TN_WONT) lp->telnet_state = TNS_WONT;
                else if (c == TN_DO) lp->telnet_state = TNS_DO;
                else if (c == TN_DONT) lp->telnet_state = TNS_SKIP;
                // Any other command byte, or a byte that is no command at
                // all, ends the command: the pair is dropped.
                remove_rx_char(lp, j);
            }
            break;
        case TNS_WILL:
            if (tmxr_telnet_refuses(c) && !(lp->option_flags[c] & TNOS_DONT)) {
                queue_reply(lp, TN_DONT, c);
                lp->option_flags[c] |= TNOS_DONT;
            } else if (c == TN_BIN) {
                lp->cr_strip = 0;
            }
            remove_rx_char(lp, j);
            lp->telnet_state = TNS_NORM;
            break;
        case TNS_WONT:
            if (c == TN_BIN) lp->cr_strip = 1;
            remove_rx_char(lp, j);
            lp->telnet_state = TNS_NORM;
            break;
        case TNS_SKIP:
            remove_rx_char(lp, j);
            lp->telnet_state = TNS_NORM;
            break;
        case TNS_CRPAD:
            lp->telnet_state = TNS_NORM;
            if (c == '\n' || c == 0) remove_rx_char(lp, j);
            break;  // any other byte is looked at again as data
        case TNS_DO:
            if (tmxr_telnet_refuses(c) && !(lp->option_flags[c] & TNOS_WONT)) {
                queue_reply(lp, TN_WONT, c);
                if (lp->connected > 0) lp->option_flags[c] |= TNOS_WONT;
            }
            remove_rx_char(lp, j);
            lp->telnet_state = TNS_NORM;
            break;
        default:
            lp->telnet_state = TNS_NORM;
            break;
        }
    }
}

// Loopback ring transport.
int32_t loopback_write(TMLN* lp, const uint8_t* data, int32_t length, bool prefix) {
    int32_t size = static_cast<int32_t>(lp->loop_buffer.size());
    if (size == 0) return 0;
    // loop_count tells a full ring from an empty one, so this ring can use all its slots, unlike
    // the transmit ring with its one spare slot.
    int32_t free_space = size - lp->loop_count;
    auto put = [&](uint8_t b) {
        lp->loop_buffer[static_cast<size_t>(lp->loop_insert)] = b;
        lp->loop_insert = (lp->loop_insert + 1) % size;
        ++lp->loop_count;
    };
    // A datagram goes in whole or not at all, behind a four-byte length with the low byte first:
    // 300 bytes need 304 free slots and start with 44, 1, 0, 0. A byte stream takes what fits and
    // returns that count.
    if (prefix) {
        if (free_space < length + 4) return 0;
        uint32_t n = static_cast<uint32_t>(length);
        for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(n >> (8 * i)));
    } else {
        length = std::min(length, free_space);
    }
    for (int32_t i = 0; i < length; ++i) put(data[i]);
    return length;
}

int32_t loopback_read(TMLN* lp, uint8_t* buffer, int32_t length) {
    int32_t size = static_cast<int32_t>(lp->loop_buffer.size());
    if (size == 0) return 0;
    auto get = [&]() {
        uint8_t b = lp->loop_buffer[static_cast<size_t>(lp->loop_remove)];
        lp->loop_remove = (lp->loop_remove + 1) % size;
        --lp->loop_count;
        return b;
    };
    if (lp->datagram) {
        if (lp->loop_count < 4) return 0;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= static_cast<uint32_t>(lp->loop_buffer[static_cast<size_t>((lp->loop_remove + i) % size)]) << (8 * i);
        if (static_cast<int64_t>(n) > length) return -1;
        for (int i = 0; i < 4; ++i) get();
        for (uint32_t i = 0; i < n; ++i) buffer[i] = get();
        return static_cast<int32_t>(n);
    }
    int32_t n = std::min(length, lp->loop_count);
    for (int32_t i = 0; i < n; ++i) buffer[i] = get();
    return n;
}

// Appends up to size bytes at rx_insert from the transport the line has. It returns the count, 0
// for nothing, or a negative value for a failure, and leaves it to tmxr_poll_rx to advance
// rx_insert.
int32_t tmxr_read(TMLN* lp, int32_t size) {
    if (size <= 0) return 0;
    uint8_t* dst = lp->rx_buffer.data() + lp->rx_insert;
    if (lp->loopback) return loopback_read(lp, dst, size);
    if (lp->serial_port != nullptr)
        return sim_serial_read(lp->serial_port, reinterpret_cast<char*>(dst), size,
                               reinterpret_cast<char*>(lp->rx_break.data() + lp->rx_insert));
    if (lp->socket == INVALID_SOCKET) return 0;
    bool truncated = false;
    int32_t n = sim_sock_read(lp->socket, dst, static_cast<size_t>(size), lp->datagram, &truncated);
    if (truncated)
        tmxr_debug(TMXR_DBG_RCV, lp, "Ln%d: datagram longer than %d bytes dropped\n", tmxr_line_number(lp), size);
    return n;
}

// Offers one contiguous run of the ring to the line's transport and returns how many bytes it
// took; 0 means try again later and -1 that the connection failed. Moving tx_remove is left to
// tmxr_send_buffered_data. On a disabled line the bytes count as dropped but are reported as
// taken, so the ring still drains.
int32_t tmxr_write(TMLN* lp, int32_t length) {
    // The limit holds only while the simulator runs, because txnexttime is a simulated time and
    // would not be reached at the prompt.
    if (lp->tx_speed != 0 && running() && now() < lp->txnexttime) return 0;
    const uint8_t* src = lp->tx_buffer.data() + lp->tx_remove;
    int32_t n;
    if (lp->loopback) {
        n = loopback_write(lp, src, length, lp->datagram);
    } else if (lp->serial_port != nullptr) {
        n = sim_serial_write(lp->serial_port, reinterpret_cast<const char*>(src), length);
        if (n < 0) return -1;
    } else if (lp->socket != INVALID_SOCKET) {
        n = sim_sock_write(lp->socket, src, static_cast<size_t>(length));
        if (n < 0) {
            lp->tx_done = 1;
            return -1;
        }
    } else if (lp->connected < 0) {
        lp->tx_dropped += length;
        n = length;
    } else if (lp->buffered && lp->connected == 0) {
        n = length;  // kept in the ring as history
    } else {
        n = 0;
    }
    if (n > 0) {
        lp->tx_done = 0;
        // The run is sent at once and paid for afterwards: 10 bytes at 9600 bps and 1000000
        // instructions per second put the next send 10 * 1041 = 10410 instructions ahead.
        if (lp->tx_speed != 0 && running())
            lp->txnexttime = std::floor(now() + tmxr_inst_per_sec() * n * lp->tx_delay / 1000000.0);
    }
    return n;
}

// Puts one byte, but leaves sending the ring to the caller.
t_stat putc_queued(TMLN* lp, int32_t chr) {
    if ((lp->connected == 0 && (!lp->buffered || lp->telnet_off)) || lp->tx_size <= 0) {
        ++lp->tx_dropped;
        return SCPE_LOST;
    }
    tmxr_trace(lp, "tmxr_putc_ln()");
    const bool serial = lp->serial_port != nullptr;
    // A serial line counts as a ring of two slots. Without buffering, one waiting byte is then
    // enough to stall the next, which keeps the device in step with the port.
    const int32_t capacity = serial ? 2 : lp->tx_size;
    int32_t free_space = capacity - tx_pending(lp);
    if (!lp->transmit_enabled && free_space > 1) {
        if (lp->tx_speed == 0 || now() >= lp->txnexttime) lp->transmit_enabled = 1;
    }
    // One free slot counts as full, since the ring cannot use its last one. A buffered Telnet line
    // skips this test and lets ring_store push out the oldest output instead.
    if ((!lp->buffered || lp->telnet_off) && free_space <= 1) {
        ++lp->tx_stalled;
        lp->transmit_enabled = 0;
        return SCPE_STALL;
    }
    const uint8_t b = static_cast<uint8_t>(chr);
    if (!lp->telnet_off && b == TN_IAC) ring_store(lp, TN_IAC);
    ring_store(lp, b);
    free_space = capacity - tx_pending(lp);
    // With a speed set, transmit_enabled goes off after each character and comes back when
    // txnexttime is reached, which makes the device wait its turn. Without one, it goes off on an
    // unbuffered line when room runs short, before a character has to be refused.
    if ((!lp->buffered && free_space <= (serial ? 1 : TX_LOW_WATER)) || lp->tx_speed != 0) lp->transmit_enabled = 0;
    // The log and EXPECT get the byte once, since the doubling of IAC above is only Telnet
    // framing.
    if (lp->log != nullptr) std::fputc(b, lp->log);
    sim_expect_match(&lp->expect, b);
    return SCPE_OK;
}

// A datagram line sends each packet as one datagram straight from the
// packet buffer: through the ring a packet longer than the ring would go
// out in pieces. True when the packet left (or the line failed).
bool send_datagram_packet(TMLN* lp) {
    const uint8_t* data = lp->tx_packet.data();
    const int32_t n = static_cast<int32_t>(lp->tx_packet_size);
    int32_t r;
    if (lp->loopback)
        r = loopback_write(lp, data, n, true) == n ? n : 0;
    else if (lp->socket != INVALID_SOCKET)
        r = sim_sock_write(lp->socket, data, static_cast<size_t>(n));
    else
        r = n;  // not connected: nowhere to go
    // Zero keeps the packet for a later try by tmxr_send_buffered_data. After a hard error, or
    // with no connection, it is given up, since a packet left here would make tmxr_put_packet_ln
    // answer SCPE_STALL.
    if (r == 0) return false;
    if (r < 0) {
        lp->tx_done = 1;
    } else {
        lp->tx_done = 0;
        lp->tx_total += n;
        tmxr_dbg_data(TMXR_DBG_XMT, lp, "Sent", data, static_cast<size_t>(n));
    }
    lp->tx_packet_size = lp->tx_packet_sent = 0;
    return true;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

const uint8_t tmxr_telnet_start[15] = {TN_IAC, TN_WILL, TN_LINE, TN_IAC, TN_WILL, TN_SGA, TN_IAC, TN_WILL,
                                       TN_ECHO, TN_IAC, TN_WILL, TN_BIN, TN_IAC, TN_DO, TN_BIN};

const char* tmxr_telnet_name(uint8_t byte) {
    for (const TelnetName& t : telnet_names)
        if (t.value == byte) return t.name;
    return nullptr;
}

// Only options with a name in the table are refused, so an unknown one gets no reply: STATUS (5)
// is refused, while ECHO (1) and the unlisted 4 are not.
bool tmxr_telnet_refuses(uint8_t option) {
    if (option == TN_BIN || option == TN_ECHO || option == TN_SGA || option == TN_LINE) return false;
    if (option >= TN_SE) return false;  // commands, not options
    return tmxr_telnet_name(option) != nullptr;
}

double tmxr_inst_per_sec() {
    double ips = sim_timer_inst_per_sec();
    return ips > 0 ? ips : FALLBACK_INST_PER_SEC;
}

int32_t tmxr_tx_pending_ln(const TMLN* lp) { return tx_pending(lp); }

// The bytes go in as they are, without IAC doubling, so a command sequence like tmxr_telnet_start
// stays intact and a 255 meant as data must come already doubled. Data beyond the free space
// pushes out the oldest bytes before sending is tried.
void tmxr_queue_raw(TMLN* lp, const uint8_t* data, size_t length) {
    if (lp->tx_size <= 0) return;
    for (size_t i = 0; i < length; ++i) ring_store(lp, data[i]);
    tmxr_send_buffered_data(lp);
}

// Both directions get the same size and start out empty, so unread input and unsent output are
// lost. rx_break must keep the length of rx_buffer because the two share their indexes.
void tmxr_resize_buffers(TMLN* lp, int32_t size) {
    lp->rx_size = lp->tx_size = size;
    lp->rx_buffer.assign(static_cast<size_t>(size), 0);
    lp->rx_break.assign(static_cast<size_t>(size), 0);
    lp->tx_buffer.assign(static_cast<size_t>(size), 0);
    lp->rx_remove = lp->rx_insert = 0;
    lp->tx_remove = lp->tx_insert = 0;
}

// Brings a line back to its starting state. A buffered Telnet line keeps its transmit ring and
// totals, unless the ring has to be allocated. The loopback ring must be set up after the resize,
// because it takes its length from rx_size.
void tmxr_init_line_buffers(TMLN* lp) {
    lp->telnet_state = TNS_NORM;
    lp->transmit_enabled = 1;
    lp->cr_strip = 0;
    lp->rx_total = lp->rx_packets = 0;
    lp->rx_remove = lp->rx_insert = 0;
    if (!lp->buffered || lp->telnet_off) {
        lp->tx_remove = lp->tx_insert = 0;
        lp->tx_total = lp->tx_packets = 0;
    }
    lp->tx_stalled = lp->tx_dropped = 0;
    tmxr_set_get_modem_bits(lp, 0, 0, nullptr);
    bool mux_unbuffered = lp->mux == nullptr || lp->mux->buffer_size == 0;
    if ((mux_unbuffered && !lp->buffered) || lp->tx_buffer.empty()) {
        int32_t size = lp->buffered ? std::max(lp->tx_size, 1) : 256;
        if (lp->tx_size != size || lp->tx_buffer.empty()) tmxr_resize_buffers(lp, size);
    }
    if (lp->loopback) {
        lp->loop_buffer.assign(static_cast<size_t>(lp->rx_size), 0);
        lp->loop_remove = lp->loop_insert = lp->loop_count = 0;
    }
    lp->tx_packet.clear();
    lp->tx_packet_size = lp->tx_packet_sent = 0;
    lp->rx_packet.clear();
    lp->rx_packet_fill = 0;
    std::fill(lp->rx_break.begin(), lp->rx_break.end(), 0);
}

// Reads from the enabled lines that have a socket, serial port or loopback. rx_total counts the
// bytes as they arrive, before Telnet commands are taken out. Parsing starts at the first new
// byte, so data already parsed is not interpreted a second time.
void tmxr_poll_rx(TMXR* mp) {
    tmxr_trace(mp->line_count > 0 ? &mp->lines[0] : nullptr, "tmxr_poll_rx()");
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (!(lp->socket != INVALID_SOCKET || lp->serial_port != nullptr || lp->loopback) || !lp->receive_enabled)
            continue;
        if (lp->rx_size <= RX_RESERVE) continue;
        int32_t room;
        if (lp->rx_remove == lp->rx_insert) {
            lp->rx_remove = lp->rx_insert = 0;
            room = lp->rx_size - (lp->serial_port != nullptr ? 1 : RX_RESERVE);
        } else if (lp->telnet_state == TNS_NORM) {
            continue;  // the device has not read what is there
        } else {
            // A Telnet command or a CR pair is cut off in mid-sequence, so its rest is read in
            // behind data the device has not taken yet.
            room = lp->rx_size - lp->rx_insert;
        }
        // A datagram becomes one packet with a 16-bit length: no longer
        // datagram is taken (the socket layer drops it whole).
        if (lp->datagram) room = std::min(room, 65535);
        int32_t n = tmxr_read(lp, room);
        if (n < 0) {
            // A read error closes a stream connection but leaves a datagram line up. Unsent output
            // is discarded before the close, except on a buffered Telnet line.
            if (!lp->datagram) {
                if (!lp->buffered || lp->telnet_off) lp->tx_remove = lp->tx_insert = 0;
                tmxr_close_ln(lp);
            }
            continue;
        }
        if (n == 0) continue;
        int32_t start = lp->rx_insert;
        tmxr_dbg_data(TMXR_DBG_RCV, lp, "Received", lp->rx_buffer.data() + start, static_cast<size_t>(n));
        lp->rx_total += n;
        lp->rx_insert += n;
        if (lp->telnet_off) continue;
        telnet_process(lp, start);
        if (lp->rx_insert - lp->rx_remove != n)
            tmxr_dbg_data(TMXR_DBG_RCV, lp, "Remaining", lp->rx_buffer.data() + lp->rx_remove,
                            static_cast<size_t>(lp->rx_insert - lp->rx_remove));
    }
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (lp->rx_remove == lp->rx_insert) lp->rx_remove = lp->rx_insert = 0;
    }
}

// Returns 0 for nothing, otherwise the byte with LINE_CHAR_VALID, which makes even a NUL differ
// from no input, and with STATUS_BREAK if it was marked. Characters queued by SEND come before
// those received on the line, and both are held to the receive speed.
int32_t tmxr_getc_ln(TMLN* lp) {
    tmxr_trace(lp, "tmxr_getc_ln()");
    if ((lp->connected <= 0 && !lp->buffered) || !lp->receive_enabled) return 0;
    if (lp->rx_speed != 0 && now() < lp->rxnexttime) return 0;
    int32_t val = 0;
    t_stat sent = 0;
    if (sim_send_next_byte(&lp->send, &sent)) {
        if (!(sent & STATUS_CHAR)) return 0;
        val = LINE_CHAR_VALID | (sent & 0xFF);
    } else if (lp->rx_remove < lp->rx_insert) {
        size_t at = static_cast<size_t>(lp->rx_remove);
        val = LINE_CHAR_VALID | lp->rx_buffer[at];
        if (lp->rx_break[at]) {
            val |= STATUS_BREAK;
            lp->rx_break[at] = 0;
        }
        if (++lp->rx_remove == lp->rx_insert) lp->rx_remove = lp->rx_insert = 0;
    }
    if (val != 0) {
        uint32_t delay = lp->rx_speed != 0 ? lp->rx_delay
                                           : (lp->mux != nullptr && lp->mux->poll_unit != nullptr
                                                  ? static_cast<uint32_t>(std::max(lp->mux->poll_unit->delay, 0))
                                                  : 0);
        // At 9600 bps and 1000000 instructions per second the next character is due 1041
        // instructions from now. Without a speed the poll unit's delay is used, but the test at
        // the top does not look at the time for such a line.
        lp->rxnexttime = std::floor(now() + tmxr_inst_per_sec() * delay / 1000000.0);
        if (lp->rx_speed != 0)
            tmxr_debug(TMXR_DBG_RET, lp, "Ln%d: 0x%x - Next after: %.0f\n", tmxr_line_number(lp), val, lp->rxnexttime);
        else
            tmxr_debug(TMXR_DBG_RET, lp, "Ln%d: 0x%x\n", tmxr_line_number(lp), val);
    }
    return val;
}

// While the simulator runs, the character only joins the ring and a later send takes it out. At
// the prompt it is sent here, followed by a sleep that imitates the line speed: 300 bps gives
// (33333 - 1000) / 1000 = 32 ms, and 9600 bps gives 0.
t_stat tmxr_putc_ln(TMLN* lp, int32_t chr) {
    t_stat r = putc_queued(lp, chr);
    if (r != SCPE_OK || running()) return r;
    tmxr_send_buffered_data(lp);
    if (lp->tx_speed != 0 && lp->tx_delay > 1000) sleep_ms((lp->tx_delay - 1000) / 1000);
    return r;
}

// Sends what the ring holds, then refills it from a waiting stream packet. A second pass follows
// only if the ring was empty at the start and took packet bytes, so a fresh packet can leave in
// the same call. The result is the bytes still waiting in ring and packet, or, after a failed
// write, the ring bytes thrown away.
int32_t tmxr_send_buffered_data(TMLN* lp) {
    tmxr_trace(lp, "tmxr_send_buffered_data()");
    if (lp->tx_size <= 0) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        int32_t pending = tx_pending(lp);
        if (pending > 0) {
            for (int part = 0; part < 2 && tx_pending(lp) > 0; ++part) {
                // A write needs contiguous bytes, so a wrapped ring takes two: size 256, remove
                // 250 and insert 10 give a run of 6 and then one of 10.
                int32_t run = lp->tx_insert > lp->tx_remove ? lp->tx_insert - lp->tx_remove : lp->tx_size - lp->tx_remove;
                int32_t n = tmxr_write(lp, run);
                if (n < 0) {
                    // The count is taken before the indexes are cleared. The packets go too, since
                    // a half-built one could not be completed with bytes from another connection.
                    int32_t left = tx_pending(lp);
                    lp->tx_remove = lp->tx_insert = 0;
                    lp->tx_packet.clear();
                    lp->tx_packet_size = lp->tx_packet_sent = 0;
                    lp->rx_packet_fill = 0;
                    tmxr_close_ln(lp);
                    return left;
                }
                if (n == 0) break;
                tmxr_dbg_data(TMXR_DBG_XMT, lp, "Sent", lp->tx_buffer.data() + lp->tx_remove, static_cast<size_t>(n));
                lp->tx_remove = (lp->tx_remove + n) % lp->tx_size;
                lp->tx_total += n;
                if (n < run) break;
            }
            if (tx_pending(lp) == 0 && lp->datagram) lp->tx_remove = lp->tx_insert = 0;
        }
        if (lp->datagram && lp->tx_packet_size > 0) {
            send_datagram_packet(lp);
            break;
        }
        bool refilled = false;
        // The room test matters on a buffered Telnet line, where putc_queued does not stall and
        // would overwrite output that is still waiting.
        while (lp->tx_packet_sent < lp->tx_packet_size && tx_pending(lp) < lp->tx_size - 1) {
            if (putc_queued(lp, lp->tx_packet[lp->tx_packet_sent]) != SCPE_OK) break;
            ++lp->tx_packet_sent;
            refilled = true;
        }
        if (lp->tx_packet_sent >= lp->tx_packet_size) lp->tx_packet_size = lp->tx_packet_sent = 0;
        if (!(pending == 0 && refilled)) break;
    }
    return tx_pending(lp) + static_cast<int32_t>(lp->tx_packet_size - lp->tx_packet_sent);
}

void tmxr_poll_tx(TMXR* mp) {
    tmxr_trace(mp->line_count > 0 ? &mp->lines[0] : nullptr, "tmxr_poll_tx()");
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (lp->connected <= 0 && !lp->buffered && !lp->loopback) continue;
        // Transmission is turned on again only when neither ring nor packet has anything left and
        // the character time has passed.
        if (tmxr_send_buffered_data(lp) == 0 && !lp->transmit_enabled) {
            if (lp->tx_speed == 0 || now() >= lp->txnexttime) lp->transmit_enabled = 1;
        }
    }
}

int32_t tmxr_rx_count_ln(TMLN* lp) {
    size_t pending = lp->send.insert_offset - lp->send.extract_offset;
    if (pending > 0) return lp->send.delay != 0 ? 1 : static_cast<int32_t>(pending);
    if (lp->rx_speed != 0) return now() >= lp->rxnexttime ? 1 : 0;
    return lp->rx_insert - lp->rx_remove;
}

// Copies the packet, so the caller may reuse data on return. A stream packet gets its length in
// front, high byte first: 300 bytes follow a 1 and a 44. SCPE_STALL means that the previous packet
// is still leaving and this one was not taken. After SCPE_OK a remainder may still wait for later
// calls of tmxr_send_buffered_data.
t_stat tmxr_put_packet_ln(TMLN* lp, const uint8_t* data, size_t size) {
    if (lp->connected <= 0 && !lp->loopback) return SCPE_LOST;
    if (lp->tx_packet_size > lp->tx_packet_sent) {
        tmxr_debug(TMXR_DBG_PXMT, lp, "Skipped Sending Packet - Transmit Busy\n");
        return SCPE_STALL;
    }
    // A stream packet's length goes in two bytes.
    if (!lp->datagram && size > 0xFFFF) return SCPE_ARG;
    size_t prefix = lp->datagram ? 0 : 2;
    lp->tx_packet.resize(size + prefix);
    if (prefix) {
        lp->tx_packet[0] = static_cast<uint8_t>(size >> 8);
        lp->tx_packet[1] = static_cast<uint8_t>(size);
    }
    if (size > 0) std::memcpy(lp->tx_packet.data() + prefix, data, size);
    lp->tx_packet_size = static_cast<uint32_t>(size + prefix);
    lp->tx_packet_sent = 0;
    ++lp->tx_packets;
    tmxr_dbg_data(TMXR_DBG_PXMT, lp, "Sending Packet", data, size);
    if (lp->datagram) {
        send_datagram_packet(lp);
        if (lp->tx_done) return SCPE_LOST;
        return SCPE_OK;
    }
    while (lp->tx_packet_sent < lp->tx_packet_size && putc_queued(lp, lp->tx_packet[lp->tx_packet_sent]) == SCPE_OK)
        ++lp->tx_packet_sent;
    tmxr_send_buffered_data(lp);
    if (lp->connected <= 0 && !lp->loopback) return SCPE_LOST;
    return SCPE_OK;
}

// Collects characters in rx_packet, across calls if need be, until the length bytes and the body
// are complete. A prefix of 1 and 44 makes want 256 + 44 + 2 = 302 and the size 300. SCPE_OK with
// a null packet means none is complete yet. The returned pointer leads into rx_packet, which the
// next call may overwrite or move.
t_stat tmxr_get_packet_ln(TMLN* lp, const uint8_t** packet, size_t* size) {
    *packet = nullptr;
    *size = 0;
    for (;;) {
        if (lp->rx_packet_fill >= 2) {
            uint32_t want = (static_cast<uint32_t>(lp->rx_packet[0]) << 8 | lp->rx_packet[1]) + 2;
            if (lp->rx_packet_fill == want) {
                ++lp->rx_packets;
                *packet = lp->rx_packet.data() + 2;
                *size = want - 2;
                lp->rx_packet_fill = 0;
                tmxr_dbg_data(TMXR_DBG_PRCV, lp, "Received Packet", *packet, *size);
                return SCPE_OK;
            }
        }
        int32_t c = tmxr_getc_ln(lp);
        if (!(c & LINE_CHAR_VALID)) break;
        if (lp->rx_packet_fill + 3 > lp->rx_packet.size()) lp->rx_packet.resize(lp->rx_packet.size() + 512);
        // A datagram brings no length of its own, so one is made up from the receive buffer: the
        // bytes still there plus the one just taken.
        if (lp->datagram && lp->rx_packet_fill == 0) {
            uint32_t len = static_cast<uint32_t>(lp->rx_insert - lp->rx_remove) + 1;
            lp->rx_packet[0] = static_cast<uint8_t>(len >> 8);
            lp->rx_packet[1] = static_cast<uint8_t>(len);
            lp->rx_packet_fill = 2;
        }
        lp->rx_packet[lp->rx_packet_fill++] = static_cast<uint8_t>(c);
    }
    return lp->connected <= 0 ? SCPE_LOST : SCPE_OK;
}

// Retries the same character after a stall, so a busy line does not lose text at once. The bytes
// pass through putc_queued and are therefore doubled for Telnet, logged and shown to EXPECT. The
// call may sleep, and each bit of progress restarts the waiting time.
void tmxr_line_write(TMLN* lp, const uint8_t* data, size_t length) {
    uint32_t waited_since = 0;
    for (size_t i = 0; i < length;) {
        t_stat r = putc_queued(lp, data[i]);
        if (r == SCPE_STALL) {
            int32_t before = tx_pending(lp);
            int32_t left = tmxr_send_buffered_data(lp);
            if (left < before) {
                waited_since = 0;
                continue;
            }
            // A line that takes nothing gets a few seconds, then the rest
            // of the text is counted as dropped.
            uint32_t t = sim_os_msec();
            // Zero stands for not waiting, so a clock reading of 0 is stored as 1. The unsigned
            // difference below stays right when the millisecond clock wraps.
            if (waited_since == 0) waited_since = t ? t : 1;
            if (t - waited_since >= PUTS_PATIENCE_MS || lp->connected == 0) {
                lp->tx_dropped += static_cast<int32_t>(length - i);
                break;
            }
            sleep_ms(10);
            continue;
        }
        ++i;  // queued, or lost on a line that is not connected
    }
    tmxr_send_buffered_data(lp);
}

void tmxr_line_puts(TMLN* lp, const char* text) {
    tmxr_line_write(lp, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void tmxr_line_vprintf(TMLN* lp, const char* fmt, va_list args) {
    std::string text;
    if (!sim_format_text(text, fmt, args)) return;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // A newline gets a carriage return in front unless the text already has one there, so LF
        // becomes CR LF and CR LF stays as it is.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    tmxr_line_write(lp, reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

void tmxr_line_printf(TMLN* lp, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    tmxr_line_vprintf(lp, fmt, args);
    va_end(args);
}

// Returns the microseconds per character, or -1 for text that is no known speed. 9600, 9600*8 and
// 9600-8N1 all give 1041, because the factor is checked but not applied and the text after a dash
// is not examined. A bare *8 counts as speed 0 and gives 0, so callers must test for a negative
// result.
int32_t tmxr_parse_speed(const char* speed) {
    if (speed == nullptr) return -1;
    const char* p = speed;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    std::string number(digits, p);
    if (*p == '*') {
        char* end = nullptr;
        long factor = std::strtol(p + 1, &end, 10);
        if (end == p + 1 || *end != '\0' || factor < 1 || factor > 32) return -1;
        if (number.empty()) number = "0";
    } else if (*p == '-') {
        // a serial configuration follows
    } else if (*p != '\0') {
        return -1;
    }
    if (number.empty()) return -1;
    for (const SpeedRow& row : speed_table)
        if (number == row.text) return row.usecs;
    return -1;
}

t_stat tmxr_set_line_speed(TMLN* lp, const char* speed) {
    if (speed == nullptr || *speed == '\0') return SCPE_2FARG;
    if (tmxr_parse_speed(speed) < 0) return SCPE_ARG;
    const char* star = std::strchr(speed, '*');
    if (star != nullptr) {
        t_stat r = SCPE_OK;
        t_value f = sim_parse_uint(star + 1, 10, 32, &r);
        if (r != SCPE_OK || f < 1) return r != SCPE_OK ? r : SCPE_ARG;
        lp->speed_factor = static_cast<double>(f);
        // A factor on its own must not disturb rx_speed, so the character time is looked up again
        // from the current rate: at 9600, *8 gives 1041 / 8 = 130.
        if (speed[0] == '*' && lp->serial_port == nullptr) {
            int32_t usecs = 0;
            for (const SpeedRow& row : speed_table)
                if (std::to_string(lp->rx_speed) == row.text) usecs = row.usecs;
            lp->rx_delay = lp->tx_delay = static_cast<uint32_t>(usecs / lp->speed_factor);
            return SCPE_OK;
        }
    }
    lp->rx_speed = static_cast<uint32_t>(std::strtoul(speed, nullptr, 10));
    // An earlier factor stays in force on a network line: after 9600*8, a plain 2400 gives 4166 /
    // 8 = 520 microseconds. A line with a serial port has its factor set to 1.
    if (lp->speed_factor == 0 || lp->serial_port != nullptr) lp->speed_factor = 1;
    lp->rx_delay = static_cast<uint32_t>(tmxr_parse_speed(speed) / lp->speed_factor);
    lp->rxnexttime = 0;
    UNIT* in = lp->input_unit != nullptr ? lp->input_unit : (lp->mux != nullptr ? lp->mux->poll_unit : nullptr);
    if (in != nullptr) in->delay = static_cast<int32_t>(lp->rx_delay);
    lp->tx_speed = lp->rx_speed;
    lp->tx_delay = lp->rx_delay;
    if (lp->output_unit != nullptr) lp->output_unit->delay = static_cast<int32_t>(lp->tx_delay);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Scheduling device units by line events

int32_t tmxr_connection_poll_time(UNIT* uptr, int32_t interval) {
    TMXR* mp = uptr->mux;
    // The interval asked for can only be shortened, to the earliest moment at which a line tied to
    // this unit has input or output due. One unit may serve several lines, and both directions.
    // Without a multiplexer the interval comes back unchanged.
    int32_t result = interval;
    if (mp == nullptr) return result;
    const double t = now();
    for (int32_t i = 0; i < mp->line_count; ++i) {
        TMLN* lp = &mp->lines[i];
        if (lp->input_unit == uptr) {
            int32_t cand = interval;
            size_t pending = lp->send.insert_offset - lp->send.extract_offset;
            if (pending > 0) {
                cand = static_cast<int32_t>(std::clamp<uint64_t>(lp->send.delay, 1, static_cast<uint64_t>(interval > 0 ? interval : 1)));
            } else if (lp->rx_speed != 0 && lp->rx_insert > lp->rx_remove) {
                if (lp->rxnexttime > t)
                    cand = static_cast<int32_t>(std::min(lp->rxnexttime - t, 2147483647.0));
                else
                    cand = sim_processing_event ? 1 : 0;
            }
            result = std::min(result, cand);
        }
        if (lp->output_unit == uptr && (lp->connected > 0 || lp->buffered) && lp->tx_speed != 0) {
            int32_t cand = interval;
            // Besides working out a time, this sends output that is due. The send moves txnexttime
            // ahead, and the next test then schedules the unit for that new time.
            if (lp->txnexttime <= t && tx_pending(lp) > 0) tmxr_send_buffered_data(lp);
            if (lp->txnexttime > t)
                cand = static_cast<int32_t>(std::min(lp->txnexttime - t, 2147483647.0));
            else if (tx_pending(lp) > 0)
                cand = sim_processing_event ? 1 : 0;
            result = std::min(result, cand);
        }
    }
    return result;
}

t_stat tmxr_activate(UNIT* uptr, int32_t interval) {
    if (uptr->dyn_flags & UNIT_DYN_TIMER) return sim_timer_activate(uptr, interval);
    if (uptr->dyn_flags & UNIT_DYN_POLLED) {
        int32_t n = tmxr_connection_poll_time(uptr, interval);
        if (sim_dbg_enabled(TIMER_DBG_MUX, &sim_timer_dev)) {
            if (n != interval)
                sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev,
                            "tmxr_activate() - scheduling %s after %d instructions rather than %d instructions\n",
                            sim_unit_display_name(uptr), n, interval);
            else
                sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev, "tmxr_activate() - scheduling %s after %d instructions\n",
                            sim_unit_display_name(uptr), n);
        }
        return sim_activate_queue(uptr, n);
    }
    return sim_activate_queue(uptr, interval);
}

t_stat tmxr_reactivate(UNIT* uptr, int32_t interval) {
    if (!sim_on_simulation_thread()) sim_improper_thread(uptr, "..\\sim_tmxr", __LINE__);
    sim_cancel(uptr);
    return tmxr_activate(uptr, interval);
}

t_stat tmxr_activate_after(UNIT* uptr, uint32_t usecs) {
    if ((uptr->dyn_flags & UNIT_DYN_POLLED) && !(uptr->dyn_flags & UNIT_DYN_TIMER)) {
        // The largest int32 stands for no line event: if it comes back unchanged, the request goes
        // to the timer with its microseconds.
        int32_t n = tmxr_connection_poll_time(uptr, 2147483647);
        if (n != 2147483647) {
            if (n < 0) {
                sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev,
                            "tmxr_activate_after() - scheduling %s for %u usecs produced overflow interval %d "
                            "instructions, sceduling for %d instructions\n",
                            sim_unit_display_name(uptr), usecs, n, 2147483647);
                n = 2147483647;
            }
            sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev,
                        "tmxr_activate_after() - scheduling %s after %d instructions rather than %u usecs\n",
                        sim_unit_display_name(uptr), n, usecs);
            return sim_activate_queue(uptr, n);
        }
        sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev, "tmxr_activate_after() - scheduling %s after %.0f usecs\n",
                    sim_unit_display_name(uptr), static_cast<double>(usecs));
    }
    return sim_timer_activate_after(uptr, static_cast<double>(usecs));
}

t_stat tmxr_reactivate_after(UNIT* uptr, uint32_t usecs) {
    sim_cancel(uptr);
    return tmxr_activate_after(uptr, usecs);
}

t_stat tmxr_clock_coschedule(UNIT* uptr, int32_t interval) {
    int32_t tmr = (sim_rtcs[0].tick_size != 0 && sim_rtcs[0].clock_unit != nullptr) ? 0
                  : (sim_calb_tmr >= 0 ? sim_calb_tmr : 0);
    int32_t per = sim_rtcs[tmr].currd != 0 ? sim_rtcs[tmr].currd : 10000;
    // Rounds to the nearest tick: with 10000 instructions per tick, 14999 becomes 1 and 15000
    // becomes 2. The sum is formed in 64 bits so that a large interval cannot overflow it.
    int32_t ticks = static_cast<int32_t>((static_cast<int64_t>(interval) + per / 2) / per);
    return tmxr_clock_coschedule_tmr(uptr, tmr, ticks);
}

t_stat tmxr_clock_coschedule_restart(UNIT* uptr, int32_t interval) {
    sim_cancel(uptr);
    return tmxr_clock_coschedule(uptr, interval);
}

t_stat tmxr_clock_coschedule_tmr(UNIT* uptr, int32_t tmr, int32_t ticks) {
    if (ticks < 0) return SCPE_ARG;
    if ((uptr->dyn_flags & UNIT_DYN_POLLED) && !(uptr->dyn_flags & UNIT_DYN_TIMER)) {
        int32_t t = (tmr >= 0 && tmr <= SIM_NTIMERS) ? tmr : 0;
        int32_t per = sim_rtcs[t].currd != 0 ? sim_rtcs[t].currd : 10000;
        int64_t n64 = static_cast<int64_t>(ticks) * per;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(n64, 2147483647));
        int32_t soon = tmxr_connection_poll_time(uptr, n);
        // A line event replaces the clock tick only when it comes sooner; otherwise the unit stays
        // tied to the tick count.
        if (soon < n) {
            sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev,
                        "tmxr_clock_coschedule_tmr(tmr=%d) - scheduling %s after %d instructions rather than %d ticks "
                        "(%d instructions)\n",
                        tmr, sim_unit_display_name(uptr), soon, ticks, n);
            return sim_activate_queue(uptr, soon);
        }
        sim_dbg_dev(TIMER_DBG_MUX, &sim_timer_dev,
                    "tmxr_clock_coschedule_tmr(tmr=%d) - coscheduling %s after interval %d ticks\n", tmr,
                    sim_unit_display_name(uptr), ticks);
    }
    return sim_clock_coschedule_tmr(uptr, tmr, ticks);
}

// ---------------------------------------------------------------------------
// Debug output

void tmxr_debug(uint32_t mask, const TMLN* lp, const char* fmt, ...) {
    DEVICE* d = nullptr;
    if (lp != nullptr && lp->mux != nullptr) d = lp->line_device != nullptr ? lp->line_device : lp->mux->device;
    if (!sim_dbg_enabled(mask, d)) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, d, nullptr, fmt, args);
    va_end(args);
}

void tmxr_trace(const TMLN* lp, const char* routine) {
    DEVICE* d = nullptr;
    if (lp != nullptr && lp->mux != nullptr) d = lp->line_device != nullptr ? lp->line_device : lp->mux->device;
    // Tested before the line number is looked up, because reading and writing single characters
    // comes through here each time.
    if (!sim_dbg_enabled(TMXR_DBG_TRC, d)) return;
    tmxr_debug(TMXR_DBG_TRC, lp, "Ln%d:%s\n", tmxr_line_number(lp), routine);
}
