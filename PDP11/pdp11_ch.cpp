// CH: a CH11 Chaosnet interface.
//
// The program loads a packet word by word into the transmit buffer, starts
// transmission by reading the transmit register, and reads a received
// packet word by word. Eight registers from 0764140 with vector 0270 unless
// autoconfiguration or SET ADDRESS/VECTOR moves them; one request at BR5.
// One unit, attached to a local port: packets go to one network peer (SET
// CH PEER) as UDP datagrams, or over TCP with "ATTACH CH port,TCP", through
// a one-line packet-mode multiplexer. On the wire a packet is 01 01 00 00,
// then the words high byte first: the program's words, the node address
// and the checksum.
// Not modelled: the timer interrupt, loopback and spy modes (their CSR bits
// are kept and traced only), and the ring's electrical layer; there is no
// NG device on this machine to conflict with.
#include "sim_defs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pdp11_io.h"
#include "sim_parse.h"
#include "scp.h"
#include "sim_debug.h"
#include "sim_event.h"
#include "sim_print.h"
#include "sim_sock.h"
#include "sim_tmxr.h"

namespace {

// CSR bits
constexpr int32_t CSR_TIE = 0x0001;
constexpr int32_t CSR_LOOP = 0x0002;
constexpr int32_t CSR_SPY = 0x0004;
constexpr int32_t CSR_CRX = 0x0008;
constexpr int32_t CSR_RXIE = 0x0010;
constexpr int32_t CSR_TXIE = 0x0020;
constexpr int32_t CSR_TXA = 0x0040;
constexpr int32_t CSR_TXD = 0x0080;
constexpr int32_t CSR_CTX = 0x0100;
// Position of the 4-bit lost-packet count. Adding 1 << 9 to the CSR counts one packet, so a CSR
// with 0x0600 in this field stands for 3.
constexpr int32_t CSR_LOST_SHIFT = 9;
constexpr int32_t CSR_LOST = 0x1E00;
constexpr int32_t CSR_RESET = 0x2000;
constexpr int32_t CSR_CRC = 0x4000;
constexpr int32_t CSR_RXD = 0x8000;
// The bits a program can store. CRX, CTX and RESET are commands: chaos_write_csr acts on them and
// keeps none of them.
constexpr int32_t CSR_WRITABLE = CSR_TIE | CSR_LOOP | CSR_SPY | CSR_RXIE | CSR_TXIE;
// Hides bits 3, 8 and 13, the three command bits, so they read as 0 whatever was written.
constexpr int32_t CSR_READ_MASK = 0xDEF7;

constexpr int32_t CH_SLOT = 46;  // BR5, bit 14
constexpr int32_t CH_HEADER = 4;
// Limit on transmit words, counting the node address and the checksum, so a program can load at
// most 124 words and still send. The full packet takes 4 + 2 * 126 = 256 bytes of ch_tx_buffer.
constexpr int32_t CH_MAX_WORDS = 126;
constexpr int32_t CH_BUFFER = 612;
// 512 bytes are 256 words, which is why the read position is computed as 256 minus the words left.
constexpr int32_t CH_RX_AREA = 512;  // the last 512 bytes of the receive buffer
constexpr int32_t CH_POLL = 1000;

// Debug flags
constexpr uint32_t DBG_TRC = 0x1;
constexpr uint32_t DBG_REG = 0x2;
constexpr uint32_t DBG_PKT = 0x4;
constexpr uint32_t DBG_DAT = 0x8;
constexpr uint32_t DBG_INT = 0x10;
constexpr uint32_t DBG_ERR = 0x20;

// Also the source of the interrupt request: chaos_update_interrupt derives the request from these
// bits alone.
int32_t ch_csr;
// Words of the held packet not yet read. It serves as the read position too, since packets lie
// against the end of the receive buffer.
int32_t ch_rx_count;
// Words after the 4-byte header. A transmission adds two to it, and it stays there until CTX, a
// CSR reset or a device reset starts the next packet at word 0.
int32_t ch_tx_count;
uint8_t ch_rx_buffer[CH_BUFFER];
uint8_t ch_tx_buffer[CH_BUFFER];
// An empty string means no peer is set, and chaos_attach then refuses.
char ch_peer[256];
// -1 means not set. A valid address is 0 to 0xFFFF, so 0 is a real address and cannot serve as the
// marker.
int32_t ch_node = -1;

t_stat chaos_rd(int32_t* data, int32_t pa, int32_t access);
t_stat chaos_wr(int32_t data, int32_t pa, int32_t access);
t_stat chaos_svc(UNIT* uptr);

// The 16 bytes cover eight word registers, which chaos_rd and chaos_wr pick with (pa >> 1) & 7.
BUSINFO ch_dib = {
    .base = 0, .length = 16, .rd = chaos_rd, .wr = chaos_wr, .vec_count = 1, .int_slot = CH_SLOT,
    .vector = 0, .ack = {}, .ctrl_length = 0, .ctrl_count = 0, .device = nullptr,
};

UNIT ch_unit = UDATA(chaos_svc, UNIT_ATTACHABLE | UNIT_IDLE_CAPABLE, 0);

TMLN ch_line;
TMXR make_ch_mux() {
    TMXR m;
    m.line_count = 1;
    m.lines = &ch_line;
    return m;
}
TMXR ch_tmxr = make_ch_mux();

// Layout for the register trace and the CSR register entry: name, lowest bit, width. It repeats
// the CSR_ constants, so a bit that moves must be changed in both places. The row with a null name
// ends the table.
const BITFIELD ch_csr_bits[] = {
    {"TIE", 0, 1, nullptr, nullptr},   {"LOOP", 1, 1, nullptr, nullptr},  {"SPY", 2, 1, nullptr, nullptr},
    {"CRX", 3, 1, nullptr, nullptr},   {"RXIE", 4, 1, nullptr, nullptr},  {"TXIE", 5, 1, nullptr, nullptr},
    {"TXA", 6, 1, nullptr, nullptr},   {"TXD", 7, 1, nullptr, nullptr},   {"CTX", 8, 1, nullptr, nullptr},
    {"LOST", 9, 4, nullptr, "%u"},     {"RESET", 13, 1, nullptr, nullptr}, {"CRC", 14, 1, nullptr, nullptr},
    {"RXD", 15, 1, nullptr, nullptr},  {nullptr, 0, 0, nullptr, nullptr},
};

// Declared early because the traces need the device, while the device's own definition needs the
// functions that trace. The body follows ch_dev at the end.
DEVICE* ch_device();

// The enable test comes first, so the arguments are evaluated only while that kind of trace is on;
// they must have no side effects. The do/while makes the macro one statement, usable after an if
// without braces.
#define CH_TRACE(mask, ...)                                                \
    do {                                                                   \
        if (sim_dbg_enabled((mask), ch_device())) sim_dbg_dev((mask), ch_device(), __VA_ARGS__); \
    } while (0)

// Recomputes the single request from ch_csr. Each direction needs both its done bit and its
// enable: a CSR of 0x0090 has RXIE and TXD, which belong to different directions, so the request
// is cleared. Because both directions share one slot, clearing one cause leaves the request up
// while the other still holds.
void chaos_update_interrupt() {
    bool rx = (ch_csr & (CSR_RXD | CSR_RXIE)) == (CSR_RXD | CSR_RXIE);
    bool tx = (ch_csr & (CSR_TXD | CSR_TXIE)) == (CSR_TXD | CSR_TXIE);
    if (rx || tx) {
        CH_TRACE(DBG_INT, "%s %s Interrupt\n", rx ? "RX" : "", tx ? "TX" : "");
        ubus_set_int(CH_SLOT);
    } else {
        ubus_clr_int(CH_SLOT);
    }
}

// Writes the fixed wire header. chaos_put_word starts behind it at byte 4, so it outlasts any
// number of packets and needs writing only at a reset.
void chaos_clear_header() {
    ch_tx_buffer[0] = 1;
    ch_tx_buffer[1] = 1;
    ch_tx_buffer[2] = 0;
    ch_tx_buffer[3] = 0;
}

// The one place that sets the polling interval; attach, reset and the service routine all go
// through it.
void chaos_schedule(UNIT* uptr) { tmxr_clock_coschedule(uptr, CH_POLL); }

}  // namespace

// Ones'-complement sum of big-endian words (a last odd byte is a high
// byte), folded and inverted: a packet with its checksum sums to 0.
uint16_t chaos_checksum(const uint8_t* data, size_t length) {
    // For the single word 0x1234 the result is 0xEDCB. Summing both words gives 0xFFFF, which
    // inverts to 0, the value the receiver tests for. Empty data gives 0xFFFF.
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 2) {
        sum += static_cast<uint32_t>(data[i]) << 8;
        if (i + 1 < length) sum += data[i + 1];
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    // The loop above adds carries back in until 16 bits remain: 0xFFFF + 0x0002 = 0x10001 becomes
    // 0x0002.
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

namespace {

// Appends a word to the transmit buffer; SCPE_INCOMP when it is full.
t_stat chaos_put_word(int32_t word) {
    // Without this test the count could run on past the packet limit. The buffer and CSR_TXD are
    // left as they were when the word is refused.
    if (ch_tx_count >= CH_MAX_WORDS) {
        CH_TRACE(DBG_ERR, "Write buffer overflow\n");
        return SCPE_INCOMP;
    }
    CH_TRACE(DBG_DAT, "Write buffer word %d: %06o\n", ch_tx_count, word & 0xFFFF);
    // A buffer being filled is no longer done. The bit comes back after a successful send, or by
    // CTX or a reset.
    ch_csr &= ~CSR_TXD;
    ch_tx_buffer[CH_HEADER + 2 * ch_tx_count] = static_cast<uint8_t>((word >> 8) & 0xFF);
    ch_tx_buffer[CH_HEADER + 2 * ch_tx_count + 1] = static_cast<uint8_t>(word & 0xFF);
    ++ch_tx_count;
    return SCPE_OK;
}

// Runs when the program reads register 5. It completes the packet in place with the node address
// and checksum, then hands header and words to the multiplexer. The buffer is not emptied
// afterwards.
t_stat chaos_transmit() {
    CH_TRACE(DBG_TRC, "Start transmission\n");
    // The node address and the checksum must both fit: nothing goes out
    // half-built.
    if (ch_tx_count + 2 > CH_MAX_WORDS) {
        CH_TRACE(DBG_ERR, "Write buffer overflow\n");
        return SCPE_INCOMP;
    }
    // The results of both calls can be ignored, because the test above has already made sure that
    // two words fit.
    chaos_put_word(ch_node & 0xFFFF);
    // The argument is computed before the call adds its word, so the sum covers the program's
    // words and the node address but not itself.
    chaos_put_word(chaos_checksum(ch_tx_buffer + CH_HEADER, 2 * static_cast<size_t>(ch_tx_count)));
    // A datagram line opens at its first connection poll, which may not
    // have come yet when a program sends at once after a reset.
    if (ch_line.connected <= 0) tmxr_poll_conn(&ch_tmxr);
    tmxr_poll_tx(&ch_tmxr);
    // Eight program words become ten with address and checksum, so the datagram is 4 + 20 = 24
    // bytes.
    size_t length = CH_HEADER + 2 * static_cast<size_t>(ch_tx_count);
    t_stat r = tmxr_put_packet_ln(&ch_line, ch_tx_buffer, length);
    if (r == SCPE_OK) {
        CH_TRACE(DBG_PKT, "Sent UDP packet, %d bytes.\n", static_cast<int>(length));
        tmxr_poll_tx(&ch_tmxr);
        // Set only after the line has accepted the packet. On a failure TXD stays clear, as
        // chaos_put_word left it, and no transmit interrupt is raised.
        ch_csr |= CSR_TXD;
        chaos_update_interrupt();
    } else {
        CH_TRACE(DBG_ERR, "Sending UDP failed: %d.\n", r);
    }
    // A failed send still returns SCPE_OK, so a network problem shows up as a missing TXD and a
    // trace rather than as an error from the register access.
    return SCPE_OK;
}

void chaos_trace_header(const uint8_t* p, int32_t bytes) {
    // The last field reads bytes 14 and 15, so shorter packets are not decoded at all.
    if (!sim_dbg_enabled(DBG_TRC, ch_device()) || bytes < 16) return;
    auto be = [p](int i) { return (p[i] << 8) | p[i + 1]; };
    CH_TRACE(DBG_TRC, "Packet opcode: %02x\n", p[0]);
    CH_TRACE(DBG_TRC, "MBZ: %02x\n", p[1]);
    CH_TRACE(DBG_TRC, "Forwarding count: %02x\n", p[2] >> 4);
    CH_TRACE(DBG_TRC, "Packet size: %03x\n", be(2) & 0xFFF);
    CH_TRACE(DBG_TRC, "Destination address: %02x\n", be(4));
    CH_TRACE(DBG_TRC, "Destination index: %02x\n", be(6));
    CH_TRACE(DBG_TRC, "Source address: %02x\n", be(8));
    CH_TRACE(DBG_TRC, "Source index: %02x\n", be(10));
    CH_TRACE(DBG_TRC, "Packet number: %02x\n", be(12));
    CH_TRACE(DBG_TRC, "Acknowledgement: %02x\n", be(14));
}

// Takes at most one packet per call from the line. Either it fills the receive buffer and sets
// RXD, or, with a packet still held, it only raises the lost count.
void chaos_receive() {
    tmxr_poll_rx(&ch_tmxr);
    const uint8_t* packet = nullptr;
    size_t n = 0;
    if (tmxr_get_packet_ln(&ch_line, &packet, &n) != SCPE_OK) {
        CH_TRACE(DBG_ERR, "TMXR error receiving packet\n");
        return;
    }
    // Success with a null packet means nothing has arrived, the normal case for a poll.
    if (packet == nullptr) return;
    CH_TRACE(DBG_PKT, "Received UDP packet, %d bytes\n", static_cast<int>(n));
    // The buffer and count belong to the program while RXD is set, so the new packet is dropped
    // before either is touched.
    if (ch_csr & CSR_RXD) {
        CH_TRACE(DBG_ERR, "Lost packet\n");
        // The count stops at 15. One more addition would carry out of the field into bit 13,
        // CSR_RESET.
        if ((ch_csr & CSR_LOST) != CSR_LOST) ch_csr += 1 << CSR_LOST_SHIFT;
        return;
    }
    // Whole words after the 4-byte header, at most 510 bytes: a runt gives
    // none and nothing past the datagram is read.
    int32_t bytes = static_cast<int32_t>(std::min<size_t>(n > CH_HEADER ? n - CH_HEADER : 0, 510)) & ~1;
    // The words are placed against the end of the area. A 27-byte datagram has 23 bytes after its
    // header, cut to 22, so 11 words start at area byte 490.
    uint8_t* area = ch_rx_buffer + (CH_BUFFER - CH_RX_AREA);
    if (bytes > 0) std::memcpy(area + CH_RX_AREA - bytes, packet + CH_HEADER, bytes);
    ch_rx_count = bytes / 2;
    CH_TRACE(DBG_TRC, "Rx count, %d\n", ch_rx_count);
    const uint8_t* words = area + CH_RX_AREA - bytes;
    chaos_trace_header(words, bytes);
    if (bytes >= 2 && words[1] != 0) CH_TRACE(DBG_TRC, "Bad packet\n");
    // The sum includes the sender's checksum word, so an intact packet gives 0. A packet without
    // words gives 0xFFFF and is therefore delivered with CSR_CRC set and a count of 0.
    uint16_t sum = chaos_checksum(words, bytes);
    if (sum != 0) {
        ch_csr |= CSR_CRC;
        CH_TRACE(DBG_ERR, "Checksum error: %05o\n", sum);
    } else {
        CH_TRACE(DBG_TRC, "Checksum: %05o\n", sum);
    }
    // The receiver holds this packet until CRX; the line stays open, so a
    // packet arriving meanwhile is counted in LOST rather than left waiting.
    ch_csr |= CSR_RXD;
    CH_TRACE(DBG_TRC, "Rx off\n");
    chaos_update_interrupt();
}

// One write may carry several commands. They run in a fixed order: reset, clear receiver, clear
// transmitter, and last the enable bits. That way a write of RESET together with RXIE leaves the
// interrupt enabled, which would be lost if the enables were stored first.
void chaos_write_csr(int32_t data) {
    if (data & CSR_RESET) {
        CH_TRACE(DBG_REG, "Reset\n");
        // TXD alone is the idle state: an empty transmitter is ready, and every enable is off.
        ch_csr = CSR_TXD;
        ch_rx_count = 0;
        ch_tx_count = 0;
        chaos_clear_header();
        chaos_update_interrupt();
    }
    if (data & CSR_CRX) {
        CH_TRACE(DBG_REG, "Clear RX\n");
        // Frees the receive buffer: the next poll may store a packet again, and the lost count and
        // checksum flag of the old one go with it.
        ch_csr &= ~(CSR_RXD | CSR_CRC | CSR_RESET | CSR_LOST);
        ch_rx_count = 0;
        ch_line.receive_enabled = 1;
        CH_TRACE(DBG_REG, "Rx on\n");
        // The pending poll is dropped so that the new one, 100 units ahead instead of up to
        // CH_POLL, takes its place and a waiting packet is picked up soon.
        sim_cancel(&ch_unit);
        if (ch_unit.flags & UNIT_ATTACHED) sim_activate(&ch_unit, 100);
    }
    if (data & CSR_CTX) {
        CH_TRACE(DBG_REG, "Clear TX\n");
        ch_tx_count = 0;
        // Counts as done at once, since an empty transmit buffer can take words.
        ch_csr = (ch_csr & ~CSR_TXA) | CSR_TXD;
    }
    chaos_update_interrupt();
    if (data & CSR_TIE) CH_TRACE(DBG_REG, "Timer interrupt enable\n");
    if (data & CSR_LOOP) CH_TRACE(DBG_REG, "Loopback\n");
    if (data & CSR_SPY) CH_TRACE(DBG_REG, "Spy mode\n");
    if (data & CSR_RXIE) CH_TRACE(DBG_REG, "RX interrupt enable\n");
    if (data & CSR_TXIE) CH_TRACE(DBG_REG, "TX interrupt enable\n");
    int32_t before = ch_csr;
    // Replaces just the enable and mode bits. The done bits, lost count and checksum flag in the
    // written data are ignored, so a program cannot fake them.
    ch_csr = (ch_csr & ~CSR_WRITABLE) | (data & CSR_WRITABLE);
    if (sim_dbg_enabled(DBG_REG, ch_device()))
        sim_dbg_bit_fields(DBG_REG, ch_device(), "CSR", ch_csr_bits, before, ch_csr, 1);
    // Needed again after the enables change: setting TXIE while TXD is already set must raise a
    // request right here, as no later event would do it.
    chaos_update_interrupt();
}

// Two reads have side effects: register 2 consumes a word of the packet and register 5 starts a
// transmission.
t_stat chaos_rd(int32_t* data, int32_t pa, int32_t) {
    switch ((pa >> 1) & 7) {
    case 0:
        *data = ch_csr & CSR_READ_MASK;
        CH_TRACE(DBG_REG, "Read status: %06o\n", *data);
        if (sim_dbg_enabled(DBG_REG, ch_device()))
            sim_dbg_bit_fields(DBG_REG, ch_device(), "CSR", ch_csr_bits, *data, *data, 1);
        break;
    case 1:
        *data = ch_node & 0xFFFF;
        CH_TRACE(DBG_REG, "Read address: %06o\n", *data);
        break;
    case 2:
        // Reading past the packet's end gives 0 and leaves the count at 0. RXD stays set until the
        // program writes CRX.
        if (ch_rx_count == 0) {
            *data = 0;
            CH_TRACE(DBG_ERR, "Read empty buffer\n");
        } else {
            const uint8_t* area = ch_rx_buffer + (CH_BUFFER - CH_RX_AREA);
            // With 11 words left the position is (256 - 11) * 2 = 490, where chaos_receive put the
            // first word. Each read lowers the count and so moves the position up by two bytes.
            int32_t at = (256 - ch_rx_count) * 2;
            *data = (area[at] << 8) | area[at + 1];
            CH_TRACE(DBG_DAT, "Read buffer word %d: %06o\n", 256 - ch_rx_count, *data);
            --ch_rx_count;
        }
        break;
    // Bits left, minus one: 11 words give 175. An empty buffer gives -1, which the 12-bit mask
    // turns into 4095.
    case 3:
        *data = (ch_rx_count * 16 - 1) & 0xFFF;
        CH_TRACE(DBG_REG, "Read bit count: %d\n", *data);
        break;
    // The program gets the node address as the value, and the status of the transmission as the
    // outcome of the access.
    case 5:
        *data = ch_node & 0xFFFF;
        return chaos_transmit();
    default:
        *data = 0;
        break;
    }
    return SCPE_OK;
}

t_stat chaos_wr(int32_t data, int32_t pa, int32_t access) {
    int32_t index = (pa >> 1) & 7;
    if (access == BUS_WRITE_BYTE) {
        // A byte write to the CSR is widened with the other half's present bits. Otherwise writing
        // the high byte would clear the interrupt enables in the low one. For the other registers
        // the missing half is 0.
        int32_t current = index == 0 ? (ch_csr & CSR_READ_MASK & ~(CSR_CRX | CSR_CTX | CSR_RESET)) : 0;
        data = (pa & 1) ? (current & 0x00FF) | ((data & 0xFF) << 8) : (current & 0xFF00) | (data & 0xFF);
    }
    switch (index) {
    case 0: chaos_write_csr(data); break;
    // A byte write here still appends a whole word: 0x12 to the odd address stores 0x1200.
    case 1: return chaos_put_word(data);
    default: break;
    }
    return SCPE_OK;
}

t_stat chaos_svc(UNIT* uptr) {
    // Scheduled before any work, so polling goes on whatever the line does.
    chaos_schedule(uptr);
    tmxr_poll_conn(&ch_tmxr);
    if (ch_line.connected > 0) chaos_receive();
    return SCPE_OK;
}

// Brings registers and buffers to the idle state. The node address and peer are settings and
// survive, as does an attached line, whose polling is started afresh.
t_stat chaos_reset(DEVICE* dptr) {
    ch_csr = CSR_TXD;
    ch_rx_count = 0;
    ch_tx_count = 0;
    chaos_clear_header();
    chaos_update_interrupt();
    sim_cancel(&ch_unit);
    if (ch_unit.flags & UNIT_ATTACHED) chaos_schedule(&ch_unit);
    // A disabled device asks for no address space, so the devices configured after it are placed
    // as if it were absent.
    return ubus_autoconfigure("CH", (dptr->flags & DEVICE_DISABLED) ? 0 : 1);
}

// Both settings must exist first, because the peer goes into the line's specification here and
// packets carry the node address.
t_stat chaos_attach(UNIT* uptr, const char* text) {
    if (ch_node < 0) {
        sim_print_all("Must set Chaosnet NODE address first \"SET CH NODE=val\"\n");
        return SCPE_2FARG;
    }
    if (ch_peer[0] == '\0') {
        sim_print_all("Must set Chaosnet PEER \"SET CH PEER=host:port\"\n");
        return SCPE_2FARG;
    }
    // For the text "4000" this gives "Buffer=612,Line=0,UDP,4000,PACKET,Connect=" and the peer.
    // With "4000,TCP" the word TCP lands after UDP in the list.
    std::string spec = "Buffer=" + std::to_string(CH_BUFFER) + ",Line=0,UDP," + text + ",PACKET,Connect=" + ch_peer;
    t_stat r = tmxr_attach(&ch_tmxr, uptr, spec.c_str());
    if (r != SCPE_OK) {
        CH_TRACE(DBG_ERR, "TMXR error opening master\n");
        return sim_print_msg(r, "Error Opening: %s\n", ch_peer);
    }
    // Records what the user typed in place of the long specification.
    uptr->file_name = text;
    chaos_schedule(uptr);
    return SCPE_OK;
}

t_stat chaos_detach(UNIT* uptr) {
    // Stops the polling before the line it uses is closed.
    sim_cancel(uptr);
    return tmxr_detach(&ch_tmxr, uptr);
}

t_stat chaos_set_peer(UNIT* uptr, int32_t, const char* text, void*) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    // The peer is read only while attaching, so a change on an open line would be shown but have
    // no effect.
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    std::string host, port;
    // The length test keeps room for the terminating zero, which makes the copy below fit: 255
    // characters are the most accepted.
    if (std::strlen(text) >= sizeof ch_peer || sim_sock_parse_address(text, &host, nullptr, &port, nullptr) != 0 ||
        host.empty())
        return SCPE_ARG;
    std::strcpy(ch_peer, text);
    return SCPE_OK;
}

t_stat chaos_show_peer(FILE* st, UNIT*, int32_t, const void*) {
    sim_print_stream(st, "peer=%s", ch_peer[0] ? ch_peer : "unspecified");
    return SCPE_OK;
}

t_stat chaos_set_node(UNIT* uptr, int32_t, const char* text, void*) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    t_stat r;
    // Octal, up to 177777. The limit keeps the stored value from ever being negative, the sign of
    // an unset node.
    t_value v = sim_parse_uint(text, 8, 0xFFFF, &r);
    if (r != SCPE_OK) return SCPE_ARG;
    ch_node = static_cast<int32_t>(v);
    return SCPE_OK;
}

t_stat chaos_show_node(FILE* st, UNIT*, int32_t, const void*) {
    if (ch_node < 0)
        sim_print_stream(st, "node=unspecified");
    else
        sim_print_stream(st, "node=%o", ch_node);
    return SCPE_OK;
}

t_stat chaos_attach_help(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fputs("To configure CH11, first set the local Chaosnet node address, and\n"
               "the peer:\n\n"
               "  sim> SET CH NODE=<octal address>\n"
               "  sim> SET CH PEER=<remote host>:<remote port>\n\n"
               "Then, attach a local port.  By default UDP is used:\n\n"
               "  sim> ATTACH CH <local port>\n\n"
               "If TCP is desired, add \"TCP\":\n\n"
               "  sim> ATTACH CH <local port>,TCP\n\n",
               st);
    return SCPE_OK;
}

t_stat chaos_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
    std::fputs("CH11 Chaosnet interface\n\n"
               "The CH11 is a Unibus network interface for Chaosnet.  Its node address\n"
               "must be set, as a 16-bit octal number, before it is attached.\n\n",
               st);
    static const char* const settings[][2] = {
        {"SET CH ADDRESS=octal", "Unibus address"},       {"SET CH VECTOR=octal", "Interrupt vector"},
        {"SET CH PEER=host:port", "Remote host name and port"}, {"SET CH NODE=octal", "Chaosnet node address"},
        {"SHOW CH ADDRESS, VECTOR, PEER, NODE", "Display the settings"},
    };
    for (const auto& row : settings) std::fprintf(st, "  %-38s%s\n", row[0], row[1]);
    std::fputs("\nPackets are encapsulated in UDP or TCP, and the interface must be attached\n"
               "to a network peer.\n\n",
               st);
    return chaos_attach_help(st, dptr, uptr, flag, topic);
}

const char* chaos_description(DEVICE*) { return "CH11 Chaosnet interface"; }

// CSR can be changed by the operator, the counts only looked at. INT is one bit of the shared
// request words: slot 46 is word 46 >> 5 = 1, bit 46 & 31 = 14.
REGISTER ch_registers[] = {
    REGDATA("CSR", &ch_csr, 16, 16, 0, 1, "Control and status", 0, ch_csr_bits),
    REGDATA("RXCNT", &ch_rx_count, 16, 16, 0, 1, "Receive word count", REG_READ_ONLY),
    REGDATA("TXCNT", &ch_tx_count, 16, 16, 0, 1, "Transmit word count", REG_READ_ONLY),
    BRDATA("RXBUF", ch_rx_buffer, 16, 8, CH_BUFFER, "Receive packet buffer"),
    BRDATA("TXBUF", ch_tx_buffer, 16, 8, CH_BUFFER, "Transmit packet buffer"),
    BRDATA("PEER", ch_peer, 16, 8, sizeof ch_peer, "Network peer", REG_HIDDEN | REG_READ_ONLY),
    REGDATA("NODE", &ch_node, 16, 16, 0, 1, "Node address", REG_HIDDEN | REG_READ_ONLY),
    FLDATA("INT", &ubus_int_req[CH_SLOT >> 5], CH_SLOT & 31, nullptr),
    REGDATA("DEVADDR", &ch_dib.base, 16, 32, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REGDATA("DEVVEC", &ch_dib.vector, 16, 16, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

MODIFIER ch_modifiers[] = {
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 8, "ADDRESS", "ADDRESS", ubus_set_address, ubus_show_address,
     nullptr, "Unibus address"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector, ubus_show_vector,
     nullptr, "Interrupt vector"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "PEER", "PEER", chaos_set_peer, chaos_show_peer, nullptr,
     "Remote host name and port"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "NODE", "NODE", chaos_set_node, chaos_show_node, nullptr,
     "Chaosnet node address"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB ch_debug[] = {
    {"TRC", DBG_TRC, "Detailed trace"},  {"REG", DBG_REG, "Hardware registers"}, {"PKT", DBG_PKT, "Packets"},
    {"DAT", DBG_DAT, "Packet data"},     {"INT", DBG_INT, "Interrupts"},         {"ERR", DBG_ERR, "Error conditions"},
    {nullptr, 0, nullptr},
};

}  // namespace

// Starts out disabled, so it takes part in autoconfiguration only once enabled. The help context
// is the multiplexer.
DEVICE ch_dev = {
    .name = "CH", .units = &ch_unit, .registers = ch_registers, .modifiers = ch_modifiers,
    .unit_count = 1, .addr_radix = 8, .addr_width = 16, .addr_incr = 2,
    .data_radix = 8, .data_width = 16, .examine = nullptr, .deposit = nullptr,
    .reset = chaos_reset, .boot = nullptr, .attach = chaos_attach, .detach = chaos_detach,
    .context = &ch_dib, .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = ch_debug, .set_mem_size = nullptr, .logical_name = nullptr,
    .help = chaos_help, .attach_help = chaos_attach_help, .help_context = &ch_tmxr,
    .description = chaos_description, .break_types = nullptr,
};

namespace {
DEVICE* ch_device() { return &ch_dev; }
}  // namespace
