// TDC: up to sixteen TU58 cartridge tape units, each behind its own serial
// interface of four DL11-style registers (RX_CSR, RX_BUF, TX_CSR, TX_BUF),
// each with two drives.
//
// Registers: 8 bytes per controller from 0776500; vectors +8n (receive)
// and +8n+4 (transmit) for controller n; requests at BR4 in slots 6
// (receive) and 7 (transmit), one bit per controller behind each.
// Units: 32 drives, 2n and 2n+1 belonging to controller n; drives of
// controllers beyond CONTROLLERS are disabled. Each drive's 262,144-byte
// cartridge image is held in memory while attached and written back at
// detach.
// The program speaks the TU58 radial serial protocol byte by byte: command,
// data, initialise and boot packets in through the transmit buffer; data,
// continue and end packets out through the receive buffer, paced by the
// time registers. A break on the transmit line restarts the protocol.
// Every transfer stops at the end of the image (end code 0xFE, partial
// operation); data counts are bounded by the packet and the request; a
// unit byte above 1 is refused (end code 0xF8).
// Not modelled: XON/XOFF flow control, the checksum check of received
// packets, tape motion and wear.
#include "sim_defs.h"

#include <algorithm>
#include <cstring>

#include "pdp11_io.h"
#include "pdp11_tables.h"
#include "scp.h"
#include "sim_attach.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_parse.h"

// Declared ahead of its definition at the end because TD_TRACE and td_set_ctrls need its address.
extern DEVICE tdc_dev;

namespace {

// The request words hold one bit per controller and are shown as 16-bit registers, so a larger
// count would also need wider registers there and a longer td_unit initialiser.
constexpr int32_t TD_CTLRS = 16;
constexpr int32_t TD_DRIVES = 2 * TD_CTLRS;
constexpr uint32_t TD_SIZE = 512 * 512;  // bytes per cartridge
constexpr int32_t TD_BLOCKS = 512;
constexpr int32_t RX_SLOT = 6, TX_SLOT = 7;  // BR4

// Per-drive lock bit, switched by the two write modifiers. td_check refuses a write when either
// this or UNIT_READ_ONLY is set.
constexpr uint32_t UNIT_WLK = 1u << 16;

constexpr int32_t CSR_DONE = 0x80, CSR_IE = 0x40, TX_XBR = 0x01, TX_MAINT = 0x04;
// The bits of TX_CSR that a program can change. CSR_DONE is left out, so a write cannot alter the
// ready state; TX_MAINT is stored, but td_rd does not return it.
constexpr int32_t TX_CSR_RW = CSR_IE | TX_XBR | TX_MAINT;

// Packet flags
constexpr int32_t OPDAT = 1, OPCMD = 2, OPINI = 4, OPBOO = 8, OPCNT = 16, OPXOF = 19;
// Command opcodes
constexpr int32_t TD_NOP = 0, TD_INI = 1, TD_RD = 2, TD_WR = 3, TD_POS = 5, TD_DIA = 7, TD_GST = 8,
                  TD_SST = 9, TD_MRSP = 10;
// End packet success codes
constexpr int32_t ECODE_OK = 0, ECODE_PARTIAL = 0xFE, ECODE_BADUNIT = 0xF8, ECODE_BADBLK = 0xC9,
                  ECODE_NOCART = 0xF7, ECODE_WLK = 0xF5;

// The order must match p_states, which is indexed by these values, and IDLE must stay 0 because
// td_reset_ctlr stores 0 to make a controller idle.
enum : int32_t { IDLE, READ, READ1, READ2, WRITE, WRITE1, WRITE2, END, END1, INIT, BOOTSTRAP, POSITION };
const char* const p_states[] = {"IDLE", "READ", "READ1", "READ2", "WRITE", "WRITE1", "WRITE2",
                                "END", "END1", "INIT", "BOOTSTRAP", "POSITION"};
// Progress through an incoming packet: flag byte, count byte, then the rest. GETOPC must stay 0
// for the reset, and the order must match o_states.
enum : int32_t { GETOPC, GETLEN, GETDATA };
const char* const o_states[] = {"GETOPC", "GETLEN", "GETDATA"};

constexpr uint32_t DBG_OPS = 0x1, DBG_IRD = 0x2, DBG_ORD = 0x4, DBG_IWR = 0x8, DBG_OWR = 0x10, DBG_TRC = 0x20,
                   DBG_INT = 0x40, DBG_PKT = 0x80, DBG_DAT = 0x100, DBG_ERR = 0x200;

// Controller state, one element per controller.
int32_t rx_csr[TD_CTLRS], rx_buf[TD_CTLRS], tx_csr[TD_CTLRS], tx_buf[TD_CTLRS];
// p_state is what td_svc does at the next event; o_state is how td_wr_o_buf treats the next byte
// from the program. The two advance independently.
int32_t p_state[TD_CTLRS], o_state[TD_CTLRS];
// ibptr counts the bytes collected in ibuf and ilen is the packet length at which it is complete;
// obptr is the next byte of obuf to send and olen the number to send.
int32_t ibptr[TD_CTLRS], ilen[TD_CTLRS], obptr[TD_CTLRS], olen[TD_CTLRS];
// block stays at the starting block for the whole transfer while offset grows and txsize shrinks
// by the bytes moved. unitno keeps the unit byte as received, so it can be above 1 and must not
// index td_unit directly; active() does that mapping.
int32_t txsize[TD_CTLRS], offset[TD_CTLRS], block[TD_CTLRS], unitno[TD_CTLRS], ecode[TD_CTLRS];
// An incoming packet needs at most 259 bytes, but a boot block fills all 512 bytes of obuf.
uint8_t ibuf[TD_CTLRS][512], obuf[TD_CTLRS][512];
// The truth about pending requests. The two bus slots are derived from these words, so a change to
// either must be followed by update_slots.
int32_t rx_int, tx_int;  // request bits, one per controller

// Kept between 1 and TD_CTLRS by td_set_ctrls. Register decoding, drive enabling and
// autoconfiguration all depend on it.
int32_t td_ctrls = 1;    // CTRLRS
bool td_configured;      // the count has been applied once
// Delay between accepting a command, data or boot packet and the first service of the drive.
int32_t td_ctime = 150;  // CTIME
// Multiplied by the block number, so a seek to block 3 takes 300 and one to block 0 is charged as
// a single block, 100.
int32_t td_stime = 100;  // STIME
// Delay between the bytes of an outgoing packet and between most protocol steps; also the polling
// interval while the program has not read a byte.
int32_t td_xtime = 180;  // XTIME
int32_t td_itime = 180;  // ITIME

t_stat td_rd(int32_t* data, int32_t pa, int32_t access);
t_stat td_wr(int32_t data, int32_t pa, int32_t access);
t_stat td_svc(UNIT* uptr);
int32_t tdi_ack();
int32_t tdo_ack();

// The length and controller count here describe one controller; td_set_ctrls rewrites both when
// the count is applied.
BUSINFO td_dib = {
    .base = 0, .length = 8, .rd = td_rd, .wr = td_wr, .vec_count = 2, .int_slot = RX_SLOT,
    .vector = 0, .ack = {tdi_ack, tdo_ack}, .ctrl_length = 8, .ctrl_count = 1, .device = nullptr,
};

// Drives start disabled, and td_reset enables those that belong to configured controllers.
UNIT drive() {
    return UDATA(td_svc, UNIT_ATTACHABLE | UNIT_FIXED | UNIT_LOAD_BUFFER | UNIT_ALLOC_BUFFER | UNIT_CAN_DISABLE |
                             UNIT_DISABLED,
                 TD_SIZE);
}
// Position matters: entries 2n and 2n+1 are the drives of controller n, which ctlr_of and active()
// rely on.
UNIT td_unit[TD_DRIVES] = {drive(), drive(), drive(), drive(), drive(), drive(), drive(), drive(),
                           drive(), drive(), drive(), drive(), drive(), drive(), drive(), drive(),
                           drive(), drive(), drive(), drive(), drive(), drive(), drive(), drive(),
                           drive(), drive(), drive(), drive(), drive(), drive(), drive(), drive()};

// Works from the position in td_unit, so the pointer must be to an element of that array: unit 7
// gives controller 3.
inline int32_t ctlr_of(UNIT* u) { return static_cast<int32_t>(u - td_unit) / 2; }
// The active drive of a controller (drive 0 stands in for a bad unit byte).
inline UNIT* active(int32_t c) { return &td_unit[2 * c + (unitno[c] == 1 ? 1 : 0)]; }
inline uint8_t* image(UNIT* u) { return static_cast<uint8_t*>(u->file_buffer); }

#define TD_TRACE(mask, ...)                                                     \
    do {                                                                        \
        if (sim_dbg_enabled((mask), &tdc_dev)) sim_dbg_dev((mask), &tdc_dev, __VA_ARGS__); \
    } while (0)

// Codes 11 to 64 are formatted in octal into a static buffer, so such a result lasts until the
// next call that formats one.
const char* opcode_name(int32_t op) {
    static const char* const names[] = {"NOP", "INI", "RD", "WR", "004", "POS", "006", "DIA", "GST", "SST", "MRSP"};
    static char text[8];
    if (op >= 0 && op <= TD_MRSP) return names[op];
    if (op > 64) return "Unknown";
    std::snprintf(text, sizeof(text), "%03o", op);
    return text;
}

const char* packet_name(int32_t flag) {
    switch (flag) {
    case OPDAT: return "OPDAT";
    case OPCMD: return "OPCMD";
    case OPINI: return "OPINI";
    case OPBOO: return "OPBOO";
    case OPCNT: return "OPCNT";
    case OPXOF: return "OPXOF";
    default: return "Unknown";
    }
}

// ---------------------------------------------------------------------------
// Requests: one bit per controller behind each of the two slots.

void update_slots() {
    // A slot stays requested while at least one controller has its bit set, so clearing one
    // controller's request does not drop another's.
    if (rx_int) ubus_set_int(RX_SLOT); else ubus_clr_int(RX_SLOT);
    if (tx_int) ubus_set_int(TX_SLOT); else ubus_clr_int(TX_SLOT);
}
void rx_set(int32_t c) {
    TD_TRACE(DBG_INT, "tdi_set_int(%d, %d)\n", c, 1);
    rx_int |= 1 << c;
    update_slots();
}
void rx_clr(int32_t c) {
    rx_int &= ~(1 << c);
    update_slots();
}
void tx_set(int32_t c) {
    TD_TRACE(DBG_INT, "tdo_set_int(%d, %d)\n", c, 1);
    tx_int |= 1 << c;
    update_slots();
}
void tx_clr(int32_t c) {
    tx_int &= ~(1 << c);
    update_slots();
}

// Acknowledging consumes the request: the lowest-numbered controller wins and its bit is cleared,
// while update_slots keeps the slot raised for the others. With bits 2 and 5 set in tx_int,
// controller 2 is served with the base vector + 16 + 4, and controller 5 stays pending. If no bit
// is set, the base vector is returned.
int32_t take_lowest(int32_t& word, int32_t offset_bytes) {
    int32_t v = td_dib.vector;
    for (int32_t c = 0; c < TD_CTLRS; c++) {
        if (word & (1 << c)) {
            word &= ~(1 << c);
            v = td_dib.vector + 8 * c + offset_bytes;
            break;
        }
    }
    update_slots();
    return v;
}
int32_t tdi_ack() {
    TD_TRACE(DBG_INT, "tdi_iack()\n");
    return take_lowest(rx_int, 0);
}
int32_t tdo_ack() {
    TD_TRACE(DBG_INT, "tdo_iack()\n");
    return take_lowest(tx_int, 4);
}

// A byte to the program: false while it has not taken the previous one.
bool td_send(int32_t c, int32_t byte) {
    // CSR_DONE is the whole handshake: set here, cleared when the program reads RX_BUF. On false
    // nothing has changed, so the caller must keep its position and offer the same byte again.
    if (rx_csr[c] & CSR_DONE) return false;
    rx_buf[c] = byte & 0xFF;
    rx_csr[c] |= CSR_DONE;
    if (rx_csr[c] & CSR_IE) rx_set(c);
    return true;
}

// Waiting for the program to take a byte: XTIME again, at least one
// instruction (a deposited 0 would service the drive again at the same
// instant for ever).
void td_retry(UNIT* uptr) { sim_activate(uptr, std::max(td_xtime, 1)); }

// The 16-bit end-around-carry sum of a packet taken as little-endian words.
uint16_t td_checksum(const uint8_t* p, int32_t n) {
    // Even positions add to the low half and odd ones to the high half. Folding after each
    // addition keeps the sum within 16 bits; one fold suffices because the largest sum is 0xFFFF +
    // 0xFF00. Bytes FF FF 01 give 0x00FF, 0xFFFF, then 0x10000, which folds to 1.
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; i++) {
        sum += (i & 1) ? static_cast<uint32_t>(p[i]) << 8 : p[i];
        if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
    }
    return static_cast<uint16_t>(sum);
}

// Appends the sum low byte first, so the buffer needs room for n + 2 bytes.
void put_checksum(uint8_t* p, int32_t n) {
    const uint16_t s = td_checksum(p, n);
    p[n] = static_cast<uint8_t>(s);
    p[n + 1] = static_cast<uint8_t>(s >> 8);
}

// Prints rows of 16 bytes with their hexadecimal offset; a full row takes 53 characters of the 80
// available.
void dump(int32_t c, const char* what, const uint8_t* data, int32_t n) {
    if (!sim_dbg_enabled(DBG_DAT, &tdc_dev)) return;
    sim_dbg_dev(DBG_DAT, &tdc_dev, "TD%d: %s (%d bytes)\n", c, what, n);
    for (int32_t i = 0; i < n; i += 16) {
        char line[80];
        int k = std::snprintf(line, sizeof(line), "%04X ", i);
        for (int32_t j = i; j < std::min(n, i + 16) && k < 75; j++) k += std::snprintf(line + k, sizeof(line) - k, " %02X", data[j]);
        sim_dbg_dev(DBG_DAT, &tdc_dev, "%s\n", line);
    }
}

// ---------------------------------------------------------------------------
// Packets from the program

void td_process_packet(int32_t c) {
    // Called with ibptr at 1 as soon as the flag byte arrives and, for packets with more to come,
    // again when ilen bytes are in. The first call just picks the next o_state, the second acts.
    // Initialise and continue are complete after one byte.
    const int32_t op = ibuf[c][0];
    TD_TRACE(DBG_TRC, "td_process_packet() Opcode=%s(%d)\n", packet_name(op), op);
    switch (op) {
    case OPDAT:
        // Data is accepted only in WRITE1, the state in which the continue byte is sent and the
        // controller then waits.
        if (p_state[c] != WRITE1) {
            TD_TRACE(DBG_ERR, "td_process_packet() Opcode=%s(%d) - TU58 protocol error 1 - Not Expecting Data\n",
                     packet_name(op), op);
            return;
        }
        if (ibptr[c] < 2) {
            o_state[c] = GETLEN;
            return;
        }
        p_state[c] = WRITE2;
        // The data stays in ibuf until WRITE2 runs after this delay. WRITE1 left no event pending
        // once its byte was sent, so this restarts the service.
        sim_activate(active(c), td_ctime);
        return;
    case OPCMD: {
        if (p_state[c] != IDLE) {
            TD_TRACE(DBG_ERR, "td_process_packet() Opcode=%s(%d) - TU58 protocol error 2 - Not Expecting Command\n",
                     packet_name(op), op);
            return;
        }
        if (ibptr[c] < 2) {
            o_state[c] = GETLEN;
            return;
        }
        const uint8_t* b = ibuf[c];
        const int32_t fnc = b[2], unit = b[4];
        // Size and block are 16-bit values sent low byte first: bytes 2C 01 mean 300. Neither is
        // range-checked here; td_check tests the block and the transfer states limit the size.
        const int32_t size = b[8] | (b[9] << 8), blk = b[10] | (b[11] << 8);
        TD_TRACE(DBG_OPS, "strt: fnc=%d(%s), len=%d, unit=%d, block=%d, size=%d\n", fnc, opcode_name(fnc), b[1],
                 unit, blk, size);
        switch (fnc) {
        case TD_NOP:
        case TD_INI:
        case TD_DIA:
        case TD_GST:
        case TD_SST:
            // unitno must be set before active() is called, since it decides which drive carries
            // the event. These functions move no data and go straight to the end packet.
            unitno[c] = unit;
            p_state[c] = END;
            ecode[c] = unit > 1 ? ECODE_BADUNIT : ECODE_OK;
            offset[c] = 0;
            sim_activate(active(c), td_ctime);
            return;
        case TD_RD:
        case TD_WR:
        case TD_POS:
            p_state[c] = fnc == TD_RD ? READ : fnc == TD_WR ? WRITE : POSITION;
            block[c] = blk;
            // A position command has no byte count to honour, so its end packet reports 0 bytes
            // moved.
            txsize[c] = fnc == TD_POS ? 0 : size;
            unitno[c] = unit;
            offset[c] = 0;
            sim_activate(active(c), td_ctime);
            return;
        case TD_MRSP:
            // Answered at once with the single byte 1. No end packet follows, and p_state stays
            // IDLE for the next command.
            rx_buf[c] = 1;
            rx_csr[c] |= CSR_DONE;
            if (rx_csr[c] & CSR_IE) rx_set(c);
            return;
        default: return;
        }
    }
    case OPINI:
        // Both drives share the controller's state, so a leftover event on either would run the
        // INIT step early. The new event goes on drive 0, whichever drive was active.
        sim_cancel(&td_unit[2 * c]);
        sim_cancel(&td_unit[2 * c + 1]);
        ibptr[c] = obptr[c] = olen[c] = offset[c] = txsize[c] = 0;
        o_state[c] = GETOPC;
        p_state[c] = INIT;
        sim_activate(&td_unit[2 * c], td_itime);
        return;
    case OPBOO: {
        if (ibptr[c] < 2) {
            // A boot packet is just the flag and a unit byte, with no count or checksum, so it
            // skips GETLEN and is complete at two bytes.
            ilen[c] = 2;
            o_state[c] = GETDATA;
            return;
        }
        const int32_t unit = ibuf[c][1];
        TD_TRACE(DBG_TRC, "td_process_packet(OPBOO) Unit=%d\n", unit);
        if (unit > 1) {
            TD_TRACE(DBG_ERR, "td_process_packet(OPBOO) Unit=%d - BAD UNIT\n", unit);
            return;
        }
        UNIT* u = &td_unit[2 * c + unit];
        if ((u->flags & UNIT_ATTACHED) == 0 || image(u) == nullptr) {
            TD_TRACE(DBG_ERR, "td_process_packet(OPBOO) Unit=%d - NOT ATTACHED\n", unit);
            return;
        }
        // The other drive may be busy with an earlier command: it stops too.
        sim_cancel(&td_unit[2 * c]);
        sim_cancel(&td_unit[2 * c + 1]);
        unitno[c] = unit;
        block[c] = txsize[c] = offset[c] = 0;
        p_state[c] = BOOTSTRAP;
        // The boot block goes out as 512 raw bytes with no flag, count, checksum or end packet.
        // Byte 0 is placed in RX_BUF right here, so obptr starts at 1 and the service sends the
        // other 511.
        std::memcpy(obuf[c], image(u), 512);
        olen[c] = 512;
        rx_buf[c] = obuf[c][0];
        rx_csr[c] |= CSR_DONE;
        if (rx_csr[c] & CSR_IE) rx_set(c);
        obptr[c] = 1;
        dump(c, "Boot Block Data", obuf[c], 512);
        sim_activate(u, td_ctime);
        return;
    }
    case OPCNT: return;
    default:
        TD_TRACE(DBG_TRC, "td_process_packet(%s) Unit=%d Unknown Opcode: %d\n", packet_name(op), unitno[c], op);
        return;
    }
}

// A byte is consumed within the register write itself, so CSR_DONE drops and returns before the
// program can look. Clearing the request first and setting it again at the end gives one new
// transmit request per byte when interrupts are enabled.
void td_wr_o_buf(int32_t c, int32_t byte) {
    TD_TRACE(DBG_OWR, "td_wr_o_buf() %s o_state=%s, ibptr=%d, ilen=%d\n", (tx_csr[c] & TX_XBR) ? "XMT-BRK" : "",
             o_states[o_state[c]], ibptr[c], ilen[c]);
    tx_buf[c] = byte & 0xFF;
    tx_csr[c] &= ~CSR_DONE;
    tx_clr(c);
    switch (o_state[c]) {
    case GETOPC:
        ibuf[c][0] = static_cast<uint8_t>(byte);
        ibptr[c] = 1;
        // Must run for each flag byte: it completes one-byte packets and otherwise moves o_state
        // on to the next phase.
        td_process_packet(c);
        break;
    case GETLEN:
        ibuf[c][ibptr[c]++] = static_cast<uint8_t>(byte);
        // The count covers the data alone; the 4 adds flag, count and two checksum bytes. A
        // command packet with count 10 is complete at 14 bytes.
        ilen[c] = (byte & 0xFF) + 4;
        o_state[c] = GETDATA;
        break;
    default:
        // ibptr < ilen <= 259 here: the buffer holds 512.
        ibuf[c][ibptr[c]++] = static_cast<uint8_t>(byte);
        if (ibptr[c] >= ilen[c]) {
            // Set before the packet is handled, so the next byte from the program starts a new
            // packet.
            o_state[c] = GETOPC;
            td_process_packet(c);
        }
        break;
    }
    tx_csr[c] |= CSR_DONE;
    if (tx_csr[c] & CSR_IE) tx_set(c);
}

// ---------------------------------------------------------------------------
// Registers

const char* const reg_names[] = {"RX_CSR", "RX_BUF", "TX_CSR", "TX_BUF"};
const char* access_name(int32_t access) {
    return access == BUS_READ ? "Read" : access == BUS_WRITE_BYTE ? "WriteB" : "Write";
}

t_stat td_rd(int32_t* data, int32_t pa, int32_t access) {
    // Each controller takes 8 bytes, and address bits 1 and 2 select the register within them.
    // With a base that is a multiple of 8, base + 12 is controller 1, register 2, TX_CSR.
    const int32_t c = (pa - static_cast<int32_t>(td_dib.base)) / 8;
    const int32_t r = (pa >> 1) & 3;
    if (c < 0 || c >= td_ctrls) return SCPE_IERR;
    TD_TRACE(r < 2 ? DBG_IRD : DBG_ORD, "td_rd(PA=%o(%s), access=%d-%s)\n", pa, reg_names[r], access,
             access_name(access));
    // The high byte of every register reads as 0, and reading it has no side effect, so it does
    // not release RX_BUF.
    if (pa & 1) {
        *data = 0;
        return SCPE_OK;
    }
    switch (r) {
    case 0: *data = rx_csr[c] & (CSR_DONE | CSR_IE); break;
    case 1:
        *data = rx_buf[c];
        // Taking the byte frees the buffer; until then td_send refuses and td_svc keeps polling.
        rx_csr[c] &= ~CSR_DONE;
        rx_buf[c] &= 0xFF;
        rx_clr(c);
        break;
    case 2: *data = tx_csr[c] & (CSR_DONE | CSR_IE | TX_XBR); break;
    default: *data = 0; break;
    }
    return SCPE_OK;
}

t_stat td_wr(int32_t data, int32_t pa, int32_t access) {
    const int32_t c = (pa - static_cast<int32_t>(td_dib.base)) / 8;
    const int32_t r = (pa >> 1) & 3;
    if (c < 0 || c >= td_ctrls) return SCPE_IERR;
    TD_TRACE(r < 2 ? DBG_IWR : DBG_OWR, "td_wr(PA=%o(%s), access=%d-%s, data=%X)\n", pa, reg_names[r], access,
             access_name(access), data);
    // Writes to a high byte are ignored, so they neither send a character nor touch the enable
    // bits.
    if (pa & 1) return SCPE_OK;
    switch (r) {
    case 0:
        // Enabling interrupts while a byte is already waiting requests one at once, but rewriting
        // an enable that was already on does not. The test needs the old CSR_IE, so it comes
        // before the register is updated.
        if ((data & CSR_IE) == 0)
            rx_clr(c);
        else if ((rx_csr[c] & (CSR_DONE | CSR_IE)) == CSR_DONE)
            rx_set(c);
        rx_csr[c] = (rx_csr[c] & ~CSR_IE) | (data & CSR_IE);
        break;
    case 1: break;
    case 2: {
        // Needs the old TX_XBR, so it is worked out before the register changes. The restart
        // happens when the break ends, not when it begins.
        const bool break_released = (tx_csr[c] & TX_XBR) && (data & TX_XBR) == 0;
        if ((data & CSR_IE) == 0)
            tx_clr(c);
        else if ((tx_csr[c] & (CSR_DONE | CSR_IE)) == CSR_DONE)
            tx_set(c);
        tx_csr[c] = (tx_csr[c] & ~TX_CSR_RW) | (data & TX_CSR_RW);
        if (break_released) {
            // Feeds the end of a break through the same path as an initialise packet, dropping a
            // partly received packet and a running transfer.
            ibuf[c][0] = OPINI;
            ibptr[c] = 1;
            td_process_packet(c);
        }
        break;
    }
    default: td_wr_o_buf(c, data); break;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Drive service

// The end code a transfer of the active drive would fail with, 0 if none.
int32_t td_check(int32_t c, bool write) {
    // This test must come first: active() maps a bad unit byte to drive 0, so without it the
    // transfer would use that drive's cartridge. The image test must also precede any copy, since
    // READ1 and WRITE2 use the image pointer directly.
    if (unitno[c] > 1) return ECODE_BADUNIT;
    UNIT* u = active(c);
    if ((u->flags & UNIT_ATTACHED) == 0 || image(u) == nullptr) return ECODE_NOCART;
    if (block[c] >= TD_BLOCKS) return ECODE_BADBLK;
    if (write && (u->flags & (UNIT_WLK | UNIT_READ_ONLY))) return ECODE_WLK;
    return ECODE_OK;
}

// Where the transfer stands in the image, and how much of it is left.
uint32_t image_pos(int32_t c) { return static_cast<uint32_t>(block[c]) * 512u + static_cast<uint32_t>(offset[c]); }
// Returns 0 at or past the end instead of letting the unsigned subtraction wrap to a huge count.
uint32_t image_left(int32_t c) {
    const uint32_t p = image_pos(c);
    return p < TD_SIZE ? TD_SIZE - p : 0;
}

// Does one step per event. A read goes READ, then READ1 and READ2 once per packet, then END and
// END1; a write goes WRITE, then WRITE1 and WRITE2 per packet, then END and END1. Steps schedule
// the next event on uptr, except when the controller goes idle or waits for the program's data.
t_stat td_svc(UNIT* uptr) {
    const int32_t c = ctlr_of(uptr);
    TD_TRACE(DBG_TRC, "td_svc(%s, p_state=%s)\n", sim_unit_display_name(uptr), p_states[p_state[c]]);
    UNIT* u = active(c);
    switch (p_state[c]) {
    // Nothing is scheduled when a controller becomes idle, so an event in this state is reported
    // as an internal error.
    case IDLE: return SCPE_IERR;
    case READ:
    case WRITE:
    case POSITION: {
        // Also resets ecode to 0 on success, so a failure left by an earlier command does not
        // reach this one's end packet.
        ecode[c] = td_check(c, p_state[c] == WRITE);
        if (ecode[c] != ECODE_OK) {
            p_state[c] = END;
            sim_activate(uptr, td_xtime);
            break;
        }
        p_state[c] = p_state[c] == READ ? READ1 : p_state[c] == WRITE ? WRITE1 : END;
        sim_activate(uptr, std::max(block[c], 1) * td_stime);
        break;
    }
    case READ1: {
        // A packet carries at most 128 bytes. A 300-byte read goes out as 128, 128 and 44. A read
        // of 600 bytes at block 511 sends four packets of 128, then finds nothing left with 88
        // still wanted and ends as partial with a count of 512.
        const int32_t n = static_cast<int32_t>(std::min<uint32_t>({static_cast<uint32_t>(txsize[c]), 128u, image_left(c)}));
        if (n == 0 && txsize[c] > 0) {
            ecode[c] = ECODE_PARTIAL;  // the transfer reached the end of the cartridge
            p_state[c] = END;
            sim_activate(uptr, td_xtime);
            break;
        }
        uint8_t* p = obuf[c];
        p[0] = OPDAT;
        p[1] = static_cast<uint8_t>(n);
        std::memcpy(p + 2, image(u) + image_pos(c), static_cast<size_t>(n));
        put_checksum(p, n + 2);
        // These come after the copy because image_pos depends on offset. They count the packet as
        // moved before its bytes have gone out.
        txsize[c] -= n;
        offset[c] += n;
        olen[c] = n + 4;
        obptr[c] = 0;
        dump(c, "Sending Read Data Packet", p, olen[c]);
        p_state[c] = READ2;
        sim_activate(uptr, td_xtime);
        break;
    }
    case READ2:
    case END1:
    case BOOTSTRAP:
        // obptr advances only after the byte is accepted, so a slow program loses nothing.
        if (!td_send(c, obuf[c][obptr[c]])) {
            td_retry(uptr);
            break;
        }
        if (++obptr[c] < olen[c]) {
            sim_activate(uptr, td_xtime);
            break;
        }
        if (p_state[c] == READ2) {
            // Each packet must be fully sent before READ1 builds the next, as both use the same
            // obuf.
            p_state[c] = txsize[c] > 0 ? READ1 : END;
            sim_activate(uptr, td_xtime);
        } else {
            if (p_state[c] == END1)
                TD_TRACE(DBG_PKT, "END PKT: %s Sent. Unit=%d\n", ecode[c] == 0 ? "OK" : "FAIL", unitno[c]);
            p_state[c] = IDLE;
        }
        break;
    case WRITE1:
        // On success no event is scheduled: the next step comes from td_process_packet when the
        // data packet is complete.
        if (!td_send(c, OPCNT)) td_retry(uptr);
        break;  // then waits for the program's data packet
    case WRITE2: {
        const int32_t sent = ibuf[c][1];
        // The packet's own count is not trusted beyond 128 or the bytes still owed: with 44 left,
        // a packet of 128 stores 44.
        int32_t n = std::min({sent, 128, txsize[c]});
        if (n != sent)
            TD_TRACE(DBG_ERR, "td_svc(WRITE2) data packet of %d bytes, %d expected at most - taking %d\n", sent,
                     std::min(128, txsize[c]), n);
        const uint32_t p = image_pos(c);
        // Tested before n is cut to what fits. When the image is exactly full but more was
        // requested, the next packet gives n = 0 and ends the transfer as partial.
        const bool partial = static_cast<uint32_t>(n) > image_left(c);
        if (partial) n = static_cast<int32_t>(image_left(c));
        std::memcpy(image(u) + p, ibuf[c] + 2, static_cast<size_t>(n));
        offset[c] += n;
        txsize[c] -= n;
        uint32_t end = p + static_cast<uint32_t>(n);
        if (partial) {
            ecode[c] = ECODE_PARTIAL;
            p_state[c] = END;
        } else if (txsize[c] <= 0) {
            // A write that ends inside a block clears the rest of it: 300 bytes at block 0 zero
            // bytes 300 to 511. offset is not raised for the fill, so the end packet still reports
            // 300.
            const uint32_t block_end = std::min<uint32_t>((end + 511) & ~511u, TD_SIZE);
            std::memset(image(u) + end, 0, block_end - end);
            end = block_end;
            p_state[c] = END;
        } else {
            p_state[c] = WRITE1;
        }
        // Covers the zero fill too, and max keeps a write low in the image from pulling the mark
        // back.
        u->high_water = std::max(u->high_water, end);
        sim_activate(uptr, td_xtime);
        break;
    }
    case END: {
        uint8_t* p = obuf[c];
        // Ten bytes follow the count: 0x40, the success code, the unit, three zeros, the bytes
        // moved low byte first, and two more zeros. A count of 300 is sent as 2C 01. With the
        // checksum the packet is 14 bytes.
        const uint8_t pkt[12] = {OPCMD, 10, 0x40, static_cast<uint8_t>(ecode[c]), static_cast<uint8_t>(unitno[c]), 0,
                                 0, 0, static_cast<uint8_t>(offset[c]), static_cast<uint8_t>(offset[c] >> 8), 0, 0};
        std::memcpy(p, pkt, sizeof(pkt));
        put_checksum(p, 12);
        olen[c] = 14;
        obptr[c] = 0;
        p_state[c] = END1;
        TD_TRACE(DBG_PKT, "END PKT: %s Generated - Unit: %d, Success Code: %X\n", ecode[c] == 0 ? "OK" : "FAIL",
                 unitno[c], ecode[c]);
        sim_activate(uptr, td_xtime);
        break;
    }
    case INIT:
        // An initialise is answered with one continue byte, and the controller accepts commands
        // only after that byte has been placed in RX_BUF.
        if (!td_send(c, OPCNT))
            td_retry(uptr);
        else
            p_state[c] = IDLE;
        break;
    default: return SCPE_IERR;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Reset and SET

void td_reset_ctlr(int32_t c) {
    // The transmitter comes up ready, since a program waits for CSR_DONE before sending its first
    // byte. The zeros stored below stand for IDLE, GETOPC and ECODE_OK.
    tx_csr[c] = CSR_DONE;
    rx_clr(c);
    o_state[c] = ibptr[c] = obptr[c] = ilen[c] = olen[c] = offset[c] = txsize[c] = p_state[c] = ecode[c] = 0;
}

t_stat td_set_ctrls(UNIT*, int32_t, const char* text, void*);

t_stat td_reset(DEVICE* dptr) {
    // The first reset with the device enabled goes through td_set_ctrls so that td_dib gets its
    // length and count. That function calls td_reset again, and setting td_configured first makes
    // the inner call take the normal path.
    if (!td_configured && (dptr->flags & DEVICE_DISABLED) == 0) {
        td_configured = true;
        char count[8];
        std::snprintf(count, sizeof(count), "%d", td_ctrls);
        return td_set_ctrls(nullptr, 0, count, nullptr);
    }
    TD_TRACE(DBG_INT, "td_reset()\n");
    for (int32_t i = 0; i < TD_DRIVES; i++) {
        UNIT* u = &td_unit[i];
        sim_cancel(u);
        u->service = td_svc;
        u->capacity = TD_SIZE;
        // With three controllers, units 0 to 5 are enabled and 6 to 31 disabled.
        if (i / 2 < td_ctrls)
            u->flags &= ~UNIT_DISABLED;
        else
            u->flags |= UNIT_DISABLED;
    }
    for (int32_t c = 0; c < TD_CTLRS; c++) td_reset_ctlr(c);
    // Clears the transmit requests as well, which td_reset_ctlr leaves alone; update_slots then
    // drops both bus requests.
    rx_int = tx_int = 0;
    update_slots();
    return ubus_autoconfigure("TDC", td_ctrls);
}

t_stat td_set_ctrls(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr || *text == 0) return SCPE_ARG;
    t_stat r = SCPE_OK;
    const t_value n = sim_parse_uint(text, 10, TD_CTLRS, &r);
    if (r != SCPE_OK || n < 1) return SCPE_ARG;
    // Refuses to drop a controller whose drive still holds a cartridge, and does so before
    // anything is changed. Going to 2 controllers checks units 4 to 31.
    for (int32_t i = 2 * static_cast<int32_t>(n); i < TD_DRIVES; i++)
        if (td_unit[i].flags & UNIT_ATTACHED) return SCPE_ALATT;
    td_ctrls = static_cast<int32_t>(n);
    td_dib.length = 8 * static_cast<uint32_t>(n);
    td_dib.ctrl_count = td_ctrls;
    td_configured = true;
    // The full reset enables the right drives and reruns autoconfiguration for the new size, but
    // it also aborts transfers on all controllers.
    return td_reset(&tdc_dev);
}

t_stat td_show_ctrls(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "controllers=%d", td_ctrls);
    return SCPE_OK;
}

t_stat td_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

const char* td_description(DEVICE*) { return "TU58 cartridge"; }

t_stat td_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "%s (%s)\n\n", td_description(dptr), dptr->name);
    std::fputs("DECtape TU58 Cartridge .\n\n", st);
    std::fputs(
        "Each of up to sixteen TU58 units (SET TDC CONTROLLERS=n) has its own serial\n"
        "interface and two drives: TDC0 and TDC1 belong to the first, TDC2 and TDC3\n"
        "to the second, and so on.  A drive's cartridge image (512 blocks of 512\n"
        "bytes) is held in memory while attached and written back at detach.\n"
        "SET TDCn LOCKED and WRITEENABLED lock and enable writing.  A transfer that\n"
        "would run past the end of the cartridge stops there with end code 0xFE.\n",
        st);
    help_dev_set(st, dptr, true);
    help_dev_show(st, dptr, true);
    help_dev_registers(st, dptr, true);
    return SCPE_OK;
}


// A read-only array of int32_t, one element per controller.
constexpr REGISTER per_ctlr(const char* name, int32_t* storage, uint32_t radix, uint32_t width, const char* desc) {
    // p_state, o_state and obptr are used as array indices without range checks, so a value
    // deposited by hand could index outside the tables or buffers.
    return REGISTER{name, storage, radix, width, 0, TD_CTLRS, desc, nullptr, nullptr, sizeof(int32_t),
                    REG_STRUCT_ARRAY | REG_READ_ONLY};
}

REGISTER td_registers[] = {
    per_ctlr("RX_CSR", rx_csr, 16, 16, "input control/status register"),
    per_ctlr("RX_BUF", rx_buf, 16, 16, "input buffer register"),
    per_ctlr("TX_CSR", tx_csr, 16, 16, "output control/status register"),
    per_ctlr("TX_BUF", tx_buf, 16, 16, "output buffer register"),
    per_ctlr("P_STATE", p_state, 10, 4, "protocol state"),
    per_ctlr("O_STATE", o_state, 10, 4, "output state"),
    per_ctlr("IBPTR", ibptr, 10, 16, "input buffer pointer"),
    per_ctlr("ILEN", ilen, 10, 16, "input length"),
    per_ctlr("OBPTR", obptr, 10, 16, "output buffer pointer"),
    per_ctlr("OLEN", olen, 10, 16, "output length"),
    per_ctlr("TXSIZE", txsize, 10, 16, "remaining transfer size"),
    per_ctlr("OFFSET", offset, 10, 16, "offset into current transfer"),
    per_ctlr("BLOCK", block, 10, 16, "current block number"),
    per_ctlr("UNITNO", unitno, 10, 16, "active unit number"),
    per_ctlr("ECODE", ecode, 10, 16, "end packet success code"),
    BRDATA("IBUF", ibuf[TD_CTLRS - 1], 16, 8, 512, "input buffer", REG_READ_ONLY),
    BRDATA("OBUF", obuf[TD_CTLRS - 1], 16, 8, 512, "output buffer", REG_READ_ONLY),
    DRDATA("CTRLRS", &td_ctrls, 5, "number of controllers", REG_HIDDEN | REG_READ_ONLY),
    DRDATA("CTIME", &td_ctime, 24, "command time"),
    DRDATA("STIME", &td_stime, 24, "seek, per block"),
    DRDATA("XTIME", &td_xtime, 24, "tr set time"),
    DRDATA("ITIME", &td_itime, 24, "init time"),
    HRDATA("RXINT", &rx_int, 16, "receive interrupts", REG_HIDDEN),
    HRDATA("TXINT", &tx_int, 16, "transmit interrupts", REG_HIDDEN),
    reg_devaddr(td_dib),
    reg_devvec(td_dib, "interrupt vector"),
    REG_END,
};

MODIFIER td_modifiers[] = {
    mod_write_enabled(UNIT_WLK, "Write enable TU58 drive"),
    mod_write_locked(UNIT_WLK, "Write lock TU58 drive"),
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "CONTROLLERS", "CONTROLLERS", td_set_ctrls, td_show_ctrls,
     nullptr, "Number of Controllers"},
    mod_address(8),
    mod_vector(),
    mod_end(),
};

// RRD and RWR combine the receive and transmit masks, so one name switches both sides on.
DEBTAB td_debug[] = {
    {"OPS", DBG_OPS, "transactions"},       {"IRD", DBG_IRD, "input reg reads"},
    {"ORD", DBG_ORD, "output reg reads"},   {"RRD", DBG_IRD | DBG_ORD, "reg reads"},
    {"IWR", DBG_IWR, "input reg writes"},   {"OWR", DBG_OWR, "output reg writes"},
    {"RWR", DBG_IWR | DBG_OWR, "reg writes"}, {"TRC", DBG_TRC, "trace"},
    {"INT", DBG_INT, "interrupts"},         {"PKT", DBG_PKT, "packet"},
    {"DAT", DBG_DAT, "data"},               {"ERR", DBG_ERR, "errors"},
    {nullptr, 0, nullptr},
};

}  // namespace

// All 32 units are declared whatever the controller count; td_reset decides which are enabled. The
// device starts disabled, so the count is first applied at a reset after it has been enabled.
DEVICE tdc_dev = {
    .name = "TDC", .units = td_unit, .registers = td_registers, .modifiers = td_modifiers,
    .unit_count = TD_DRIVES, .addr_radix = 16, .addr_width = 20, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = td_reset, .boot = td_boot, .attach = nullptr, .detach = nullptr,
    .context = &td_dib, .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = td_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = td_help, .attach_help = nullptr,
    .help_context = nullptr, .description = td_description, .break_types = nullptr,
};
