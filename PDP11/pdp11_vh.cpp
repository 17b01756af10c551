// VH: one to four DHU11 asynchronous multiplexer boards ("DH11"), sixteen
// lines each, as one device on one multiplexer descriptor of 64 lines:
// line 16b + k is line k of board b.
//
// Each board has eight word registers at base + 16b. CSR selects a line
// (IND_ADDR) for registers 2-7. Input goes into a 256-entry receive FIFO
// that also carries modem-status, diagnostic, self-test and overrun
// entries; transmit completions go into a 16-entry action FIFO read through
// CSR. Output is by programmed I/O (a 64-character queue per line, filled
// through FIFODT) or by DMA from simulated memory. Requests are at BR4,
// slots 4 (receive) and 5 (transmit), vectors base + 8b and + 4.
//
// The poll unit (connections and input) and the timer unit (master reset,
// receive timer) ride on the interval timer's ticks; the transmit unit runs
// every 250 ms, at once when programmed output starts, and one character
// time later while a paced line has more to send.
//
// Only the DHU programming mode is built: reset always selects it and no
// setting leaves it, so TXCHAR, STAT and the DHV receive interrupt rule
// are not modelled.
#include "sim_defs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pdp11_io.h"
#include "scp.h"
#include "sim_console.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_parse.h"
#include "sim_print.h"
#include "sim_tmxr.h"
#include "vax_sys.h"

namespace {

constexpr int32_t VH_LINES_PER = 16;
constexpr int32_t VH_MAX_BOARDS = 4;
constexpr int32_t VH_MAX_LINES = VH_LINES_PER * VH_MAX_BOARDS;
constexpr int32_t VH_FIFO_SIZE = 256;
// Reaching exactly this fill raises the receive interrupt without waiting for the timer; the next
// entry, the 192nd, makes the board critical. The gap down to VH_FIFO_LOW keeps the state from
// flapping, since a critical board stays so until its fill drops below 128.
constexpr int32_t VH_FIFO_ALARM = 191;  // above: critical
constexpr int32_t VH_FIFO_FULL = 190;   // input poll stops at this fill
constexpr int32_t VH_FIFO_LOW = 128;    // below: no longer critical
constexpr int32_t VH_ACTION_SIZE = 16;
constexpr int32_t VH_TXQ_SIZE = 64;
constexpr int32_t VH_RX_SLOT = 4;       // BR4 bit 4
constexpr int32_t VH_TX_SLOT = 5;       // BR4 bit 5
constexpr uint32_t VH_XMT_PERIOD_USECS = 250000;
constexpr int32_t XON = 0x11;
constexpr int32_t XOFF = 0x13;

// CSR
constexpr int32_t CSR_IND_ADDR = 0x000F;
constexpr int32_t CSR_SKIP = 0x0010;
constexpr int32_t CSR_MASTER_RESET = 0x0020;
constexpr int32_t CSR_RXIE = 0x0040;
constexpr int32_t CSR_RX_DATA_AVAIL = 0x0080;
constexpr int32_t CSR_TX_DMA_ERR = 0x1000;
constexpr int32_t CSR_TXIE = 0x4000;
// The bits a program may store in CSR: TXIE (0x4000), RXIE (0x40), MASTER_RESET (0x20), SKIP
// (0x10) and the line number (0x0F). The data-available bit and the transmit completion bits
// belong to the device, and vh_write_csr keeps their stored values.
constexpr int32_t CSR_WRITABLE = 0x407F;

// Receive FIFO entries
constexpr int32_t RBUF_DATA_VALID = 0x8000;
constexpr int32_t RBUF_FRAME_ERR = 0x2000;
constexpr int32_t RBUF_OVERRUN_ERR = 0x4000;
constexpr int32_t RBUF_STATUS = 0x7000;     // all three error bits: a status entry
constexpr int32_t RBUF_DIAG = 0x70C5;

// Transmit-action entries
constexpr int32_t TX_ACTION = 0x8000;

// LPR
constexpr int32_t LPR_XON_CONSUME = 0x0001;  // line 0 only
// A two-bit field; the value 1 in it, LPR_DIAG_REQUEST, asks for a diagnostic entry, and vh_wr
// clears the field once that entry has been queued.
constexpr int32_t LPR_DIAG = 0x0006;
constexpr int32_t LPR_DIAG_REQUEST = 0x0002;
constexpr int32_t LPR_PARITY_ENAB = 0x0020;
constexpr int32_t LPR_EVEN_PARITY = 0x0040;
constexpr int32_t LPR_STOP_CODE = 0x0080;
constexpr int32_t LPR_INIT = 0xDD18;  // 9600 baud, 8 bits, no parity, 1 stop

// LNCTRL
constexpr int32_t LN_TX_ABORT = 0x0001;
constexpr int32_t LN_IAUTO = 0x0002;
constexpr int32_t LN_RX_ENA = 0x0004;
constexpr int32_t LN_BREAK = 0x0008;
constexpr int32_t LN_OAUTO = 0x0010;
constexpr int32_t LN_FORCE_XOFF = 0x0020;
// MAINT is the two-bit field at bits 6 and 7. Value 2 (0x80 in LNCTRL) is local loopback; 1 and 3
// make vh_send_char discard what is sent.
constexpr int32_t LN_MAINT_SHIFT = 6;
constexpr int32_t LN_MAINT_LOCAL = 2;
constexpr int32_t LN_LINK_TYPE = 0x0100;
constexpr int32_t LN_DTR = 0x0200;
constexpr int32_t LN_RTS = 0x1000;

// LSTAT
constexpr int32_t LS_DHUID = 0x0100;
constexpr int32_t LS_MDL = 0x0200;
constexpr int32_t LS_CTS = 0x0800;
constexpr int32_t LS_DCD = 0x1000;
constexpr int32_t LS_RI = 0x2000;
constexpr int32_t LS_DSR = 0x8000;
constexpr int32_t LS_MODEM = LS_CTS | LS_DCD | LS_RI | LS_DSR;

// TBUFFAD2
constexpr int32_t TB2_ADDR = 0x003F;
constexpr int32_t TB2_DMA_START = 0x0080;
constexpr int32_t TB2_TX_ENA = 0x8000;

// Board unit flags
constexpr uint32_t VH_UF_DHU = 1u << 16;
constexpr uint32_t VH_UF_FASTDMA = 1u << 17;
constexpr uint32_t VH_UF_MODEM = 1u << 18;
constexpr uint32_t VH_UF_HANGUP = 1u << 19;

// Debug flags
constexpr uint32_t DBG_RREG = 0x1;
constexpr uint32_t DBG_WREG = 0x2;
constexpr uint32_t DBG_REG = 0x3;
constexpr uint32_t DBG_INT = 0x4;
constexpr uint32_t DBG_TIM = 0x8;
constexpr uint32_t DBG_TIMTRC = 0x10;
constexpr uint32_t DBG_RCVSCH = 0x20;
constexpr uint32_t DBG_XMTSCH = 0x40;

// Progress of the character at the head of a line's queue. STARTING is set just before the send
// and remains if the line stalls, so the same character is tried again; PENDING means it was sent
// and its completion is still to be reported.
enum PioState : uint16_t { PIO_IDLE = 0, PIO_STARTING = 1, PIO_PENDING = 2 };

// The registers of one line as the program sees them, plus its programmed-output queue. The queue
// is a ring: txq_head is the oldest character, and a new one goes to (txq_head + txq_count) mod
// 64.
struct VhLine {
    uint16_t lpr;
    uint16_t lnctrl;
    // The high byte holds the modem signals and the two identity bits. A FIFOSZ read takes just
    // that byte and puts the free queue space in the low one.
    uint16_t lstat;
    // Bytes still to send by DMA. It counts down as chunks go out, so a program that reads it
    // during a transfer sees what remains.
    uint16_t tbuffct;
    uint16_t tbuffad1;
    // Holds address bits 16 to 21, the DMA start bit and the transmit enable. Besides the
    // program's writes, received XON and XOFF switch TX_ENA here when OAUTO is set, and
    // vh_dma_transfer clears the start bit on completion.
    uint16_t tbuffad2;
    uint16_t txchar;
    uint16_t txq[VH_TXQ_SIZE];
    uint16_t txq_head;
    uint16_t txq_count;
    uint16_t pio_state;
};

// The stored CSR. TX_ACTION is not kept here: a CSR read merges the oldest action entry, which
// carries that bit, into the value it returns.
uint16_t vh_csr[VH_MAX_BOARDS];
uint16_t vh_timer[VH_MAX_BOARDS];  // RXTIMER, milliseconds
// Timer ticks left until a master reset completes; meaningful while MASTER_RESET is set in the
// board's CSR.
uint16_t vh_mcount[VH_MAX_BOARDS];
// Ticks left until the receive timer interrupts; 0 means that it is not running.
uint16_t vh_timeo[VH_MAX_BOARDS];
// Bit k is set when line k of the board lost an entry to a full FIFO. vh_rxfifo_take turns the
// bits into overrun entries as room appears.
uint16_t vh_ovrrun[VH_MAX_BOARDS];
// Bit k is set while line k stands stopped by an XOFF from the board. It is what keeps XOFF and
// XON paired.
uint16_t vh_stall[VH_MAX_BOARDS];
uint16_t vh_loop[VH_MAX_BOARDS];
uint16_t vh_autoxoff[VH_MAX_BOARDS];
// Oldest entry at index 0; a read shifts the rest down, so there is no head index to keep. Entries
// are stored without RBUF_DATA_VALID, which the read adds.
uint16_t vh_rbuf[VH_MAX_BOARDS][VH_FIFO_SIZE];
int32_t vh_rbuf_count[VH_MAX_BOARDS];
uint16_t vh_txaction[VH_MAX_BOARDS][VH_ACTION_SIZE];
int32_t vh_txaction_count[VH_MAX_BOARDS];
// Interrupt requests with one bit per board, not per line: bit b is board b. All boards share the
// two bus slots, so a slot's request may drop only when its whole mask is zero.
uint32_t vh_rcvint;
uint32_t vh_txint;
// Bit b is set while board b is critical, from a fill above 191 until it falls below 128 or the
// board is cleared. It decides when IAUTO lines are sent XOFF.
uint32_t vh_crit;
uint32_t vh_dma_delay = 50;  // TIME: microseconds from a DMA start to the transfer
VhLine vh_parm[VH_MAX_LINES];
bool vh_initialised;

TMLN vh_lines[VH_MAX_LINES];
// Starts with one board. The line array already has room for all 64 lines, so changing the line
// count moves no storage and leaves pointers to lines valid.
TMXR make_vh_mux() {
    TMXR m;
    m.line_count = VH_LINES_PER;
    m.lines = vh_lines;
    return m;
}
TMXR vh_desc = make_vh_mux();

t_stat vh_rd(int32_t* data, int32_t pa, int32_t access);
t_stat vh_wr(int32_t data, int32_t pa, int32_t access);
int32_t vh_rxinta();
int32_t vh_txinta();
t_stat vh_svc(UNIT* uptr);
t_stat vh_xmt_svc(UNIT* uptr);
t_stat vh_timersvc(UNIT* uptr);

// length and ctrl_count are the values for one board; vh_dev_reset recomputes both from the line
// count before it calls the autoconfiguration. The order of the two acknowledge routines matches
// the vector order, receive first and transmit four bytes on.
BUSINFO vh_dib = {
    .base = 0, .length = 16, .rd = vh_rd, .wr = vh_wr, .vec_count = 2, .int_slot = VH_RX_SLOT,
    .vector = 0, .ack = {vh_rxinta, vh_txinta}, .ctrl_length = 16, .ctrl_count = 1, .device = nullptr,
};

// Boards first, then the poll, transmit and timer units; reset places the
// three service units right after the last present board.
UNIT vh_units[VH_MAX_BOARDS + 3] = {
    UDATA(nullptr, UNIT_ATTACHABLE | VH_UF_DHU, 0), UDATA(nullptr, VH_UF_DHU, 0), UDATA(nullptr, VH_UF_DHU, 0),
    UDATA(nullptr, VH_UF_DHU, 0), UDATA(nullptr, 0, 0), UDATA(nullptr, 0, 0), UDATA(nullptr, 0, 0),
};
// These match the one-board layout. vh_place_units moves them when the line count changes, for
// instance to units 4, 5 and 6 with four boards, so code must go through the pointers and not
// through fixed indexes.
UNIT* vh_poll_unit = &vh_units[1];
UNIT* vh_xmt_unit = &vh_units[2];
UNIT* vh_timer_unit = &vh_units[3];

DEVICE* vh_device();

// The arguments are evaluated only when the debug flag is on, so they must have no side effects
// that the device depends on.
#define VH_TRACE(mask, ...)                                                                     \
    do {                                                                                        \
        if (sim_dbg_enabled((mask), vh_device())) sim_dbg_dev((mask), vh_device(), __VA_ARGS__); \
    } while (0)

// Indexed by the four-bit speed codes of LPR. Besides labelling debug output, these texts go into
// the line configuration built by vh_lpr_config, so both the order and the spelling matter.
const char* const vh_speed_names[] = {"50",   "75",   "110",  "134.5", "150",  "300",   "600",   "1200",
                                      "1800", "2000", "2400", "4800",  "7200", "9600",  "19200", "38400"};
const char* const vh_size_names[] = {"5", "6", "7", "8"};
const char* const vh_pio_names[] = {"Idle", "Starting", "Pending"};

const BITFIELD vh_csr_bits[] = {
    {"IND_ADDR", 0, 4, nullptr, "%d"},  {"SKIP", 4, 1, nullptr, nullptr},       {"MASTER_RESET", 5, 1, nullptr, nullptr},
    {"RXIE", 6, 1, nullptr, nullptr},   {"RX_DATA_AVAIL", 7, 1, nullptr, nullptr}, {"TX_LINE", 8, 4, nullptr, "%d"},
    {"TX_DMA_ERR", 12, 1, nullptr, nullptr}, {"DIAG_FAIL", 13, 1, nullptr, nullptr}, {"TXIE", 14, 1, nullptr, nullptr},
    {"TX_ACTION", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_rbuf_bits[] = {
    {"RX_CHAR", 0, 8, nullptr, "%02X"}, {"RX_LINE", 8, 4, nullptr, "%d"}, {"PARITY_ERR", 12, 1, nullptr, nullptr},
    {"FRAME_ERR", 13, 1, nullptr, nullptr}, {"OVERRUN_ERR", 14, 1, nullptr, nullptr},
    {"DATA_VALID", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_rxtimr_bits[] = {
    {"RXTIMER", 0, 8, nullptr, "%d"}, {"", 8, 8, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_lpr_bits[] = {
    {"XON_CONSUME", 0, 1, nullptr, nullptr}, {"DIAG", 1, 2, nullptr, "%d"},
    {"CHAR_LGTH", 3, 2, vh_size_names, nullptr}, {"PARITY_ENAB", 5, 1, nullptr, nullptr},
    {"EVEN_PARITY", 6, 1, nullptr, nullptr}, {"STOP_CODE", 7, 1, nullptr, nullptr},
    {"RX_SPEED", 8, 4, vh_speed_names, nullptr}, {"TX_SPEED", 12, 4, vh_speed_names, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_fifosz_bits[] = {
    {"TX_FIFO_SIZE", 0, 8, nullptr, "%d"}, {"DHUID", 8, 1, nullptr, nullptr}, {"MDL", 9, 1, nullptr, nullptr},
    {"", 10, 1, nullptr, nullptr}, {"CTS", 11, 1, nullptr, nullptr}, {"DCD", 12, 1, nullptr, nullptr},
    {"RI", 13, 1, nullptr, nullptr}, {"", 14, 1, nullptr, nullptr}, {"DSR", 15, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_fifodt_bits[] = {
    {"CHAR1", 0, 8, nullptr, "%02X"}, {"CHAR2", 8, 8, nullptr, "%02X"}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_lnctrl_bits[] = {
    {"TX_ABORT", 0, 1, nullptr, nullptr}, {"IAUTO", 1, 1, nullptr, nullptr}, {"RX_ENA", 2, 1, nullptr, nullptr},
    {"BREAK", 3, 1, nullptr, nullptr},    {"OAUTO", 4, 1, nullptr, nullptr}, {"FORCE_XOFF", 5, 1, nullptr, nullptr},
    {"MAINT", 6, 2, nullptr, "%d"},       {"LINK_TYPE", 8, 1, nullptr, nullptr}, {"DTR", 9, 1, nullptr, nullptr},
    {"", 10, 2, nullptr, nullptr},        {"RTS", 12, 1, nullptr, nullptr},  {"", 13, 3, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_tbfad1_bits[] = {
    {"TX_BUF_ADDR_LO", 0, 16, nullptr, "%04X"}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_tbfad2_bits[] = {
    {"TX_BUF_ADDR_HI", 0, 6, nullptr, "%02X"}, {"", 6, 1, nullptr, nullptr}, {"TX_DMA_START", 7, 1, nullptr, nullptr},
    {"", 8, 7, nullptr, nullptr}, {"TX_ENA", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD vh_tbfcnt_bits[] = {
    {"TX_CHAR_CNT", 0, 16, nullptr, "%d"}, {nullptr, 0, 0, nullptr, nullptr},
};
// Indexed by register number 0 to 7, in the order of the switches in vh_rd and vh_wr. Reads and
// writes differ at register 1 (RBUF against RXTIMER) and register 3 (FIFOSZ against FIFODT), hence
// two sets of tables.
const BITFIELD* const vh_rd_fields[] = {vh_csr_bits,    vh_rbuf_bits,   vh_lpr_bits,    vh_fifosz_bits,
                                        vh_lnctrl_bits, vh_tbfad1_bits, vh_tbfad2_bits, vh_tbfcnt_bits};
const BITFIELD* const vh_wr_fields[] = {vh_csr_bits,    vh_rxtimr_bits, vh_lpr_bits,    vh_fifodt_bits,
                                        vh_lnctrl_bits, vh_tbfad1_bits, vh_tbfad2_bits, vh_tbfcnt_bits};
const char* const vh_rd_names[] = {"CSR   ", "RBUF  ", "LPR   ", "FIFOSZ", "LNCTRL", "TBFAD1", "TBFAD2", "TBFCNT"};
const char* const vh_wr_names[] = {"CSR   ", "RXTIMR", "LPR   ", "FIFODT", "LNCTRL", "TBFAD1", "TBFAD2", "TBFCNT"};

int32_t vh_boards() { return vh_desc.line_count / VH_LINES_PER; }
// Zero while the device is disabled, which makes vh_board_of reject every address and gives the
// service loops nothing to do.
int32_t vh_present_boards() { return (vh_device()->flags & DEVICE_DISABLED) ? 0 : vh_boards(); }
bool vh_option(int32_t b, uint32_t flag) { return (vh_units[b].flags & flag) != 0; }
int32_t vh_maint(const VhLine& p) { return (p.lnctrl >> LN_MAINT_SHIFT) & 3; }
// The two-bit size code counts up from five bits: code 0 gives mask 0x1F, code 3 gives 0xFF.
int32_t vh_char_mask(const VhLine& p) { return (1 << (5 + ((p.lpr >> 3) & 3))) - 1; }
int32_t vh_line_of(int32_t b) { return b * VH_LINES_PER + (vh_csr[b] & CSR_IND_ADDR); }

// Ticks per second of the interval timer (its TPS register).
int32_t vh_ticks_per_second() {
    // The rate is found by name in the interval timer's register table. A missing entry or a rate
    // that is not positive counts as 100, so the timeout arithmetic gets a positive rate.
    for (REGISTER* r = tmr_dev.registers; r != nullptr && r->name != nullptr; r++)
        if (std::strcmp(r->name, "TPS") == 0) {
            int32_t tps = *static_cast<int32_t*>(r->storage);
            return tps > 0 ? tps : 100;
        }
    return 100;
}

// --- Interrupts -----------------------------------------------------------

void vh_update_requests() {
    // Recomputes both bus requests from the masks. Clearing one board's bit must go through here,
    // because another board may still be asking on the same slot.
    if (vh_rcvint != 0)
        ubus_set_int(VH_RX_SLOT);
    else
        ubus_clr_int(VH_RX_SLOT);
    if (vh_txint != 0)
        ubus_set_int(VH_TX_SLOT);
    else
        ubus_clr_int(VH_TX_SLOT);
}
void vh_rxint_raise(int32_t b) {
    vh_rcvint |= 1u << b;
    ubus_set_int(VH_RX_SLOT);
    VH_TRACE(DBG_INT, "vh_set_rxint(vh=%d)\n", b);
}
void vh_rxint_clear(int32_t b) {
    vh_rcvint &= ~(1u << b);
    vh_update_requests();
}
void vh_txint_raise(int32_t b) {
    vh_txint |= 1u << b;
    ubus_set_int(VH_TX_SLOT);
    VH_TRACE(DBG_INT, "vh_set_txint(vh=%d)\n", b);
}
void vh_txint_clear(int32_t b) {
    vh_txint &= ~(1u << b);
    vh_update_requests();
}

// The receive timer: 0 never interrupts by itself, 1 at once, more starts
// the timeout (counted in interval-timer ticks) unless one runs.
void vh_start_rx_timer(int32_t b, const char* trace) {
    // Converts milliseconds to ticks. At 100 ticks a second a setting of 100 gives 100 * 100 /
    // 1000 + 1 = 11; the extra tick keeps a short setting such as 5, which would round down to 0,
    // from looking like a stopped timer. A running timeout is left alone, so steady input cannot
    // keep postponing the interrupt.
    if (vh_timer[b] == 0) return;
    if (vh_timer[b] == 1) {
        vh_rxint_raise(b);
        return;
    }
    if (vh_timeo[b] != 0) return;
    vh_timeo[b] = static_cast<uint16_t>(std::min<int64_t>(
        static_cast<int64_t>(vh_timer[b]) * vh_ticks_per_second() / 1000 + 1, 0xFFFF));
    VH_TRACE(DBG_TIM, trace, b, vh_timeo[b]);
    tmxr_clock_coschedule(vh_timer_unit, machine_poll_interval);
}

// --- FIFOs ------------------------------------------------------------------

t_stat vh_send_char(int32_t b, int32_t ln, int32_t c);

// XOFF sent as a line's stopped state sets, XON as it clears, never twice.
void vh_stall_line(int32_t b, int32_t ln) {
    // The bit is set before the XOFF is sent. Under local loopback the XOFF comes back through
    // vh_rxfifo_store, which may call this function again for the same line; finding the bit set
    // ends that recursion.
    const uint16_t bit = static_cast<uint16_t>(1u << (ln % VH_LINES_PER));
    if (vh_stall[b] & bit) return;
    vh_stall[b] |= bit;
    vh_send_char(b, ln, XOFF);
}
void vh_unstall_line(int32_t b, int32_t ln) {
    // Sends XON only if the line is actually stopped. The caller must first have removed the
    // cause, the force bit or the critical state, or a looped-back XON would stop the line again
    // at once.
    const uint16_t bit = static_cast<uint16_t>(1u << (ln % VH_LINES_PER));
    vh_autoxoff[b] &= static_cast<uint16_t>(~bit);
    if ((vh_stall[b] & bit) == 0) return;
    vh_stall[b] &= static_cast<uint16_t>(~bit);
    vh_send_char(b, ln, XON);
}

// Stores an entry in board b's receive FIFO; ln is the line it came from,
// or -1 for entries of the board. -1 when the entry was lost.
int32_t vh_rxfifo_store(int32_t b, int32_t ln, int32_t entry) {
    // Only plain characters pass through flow control and the receiver check. An entry with any
    // error bit, such as a break, is stored as it is, and so is a board entry with ln = -1.
    if (ln >= 0 && (entry & RBUF_STATUS) == 0) {
        VhLine& p = vh_parm[ln];
        const int32_t c = entry & 0xFF;
        // With OAUTO the remote end controls the transmitter: XOFF clears TX_ENA and XON sets it.
        // While TX_ENA is clear the transfers report nothing waiting, so XON has to start the
        // transmit unit itself if queued characters or a DMA remain.
        if ((p.lnctrl & LN_OAUTO) && (c == XON || c == XOFF)) {
            if (c == XON) {
                p.tbuffad2 |= TB2_TX_ENA;
                if (p.txq_count != 0 || (p.tbuffad2 & TB2_DMA_START)) sim_activate_after(vh_xmt_unit, 1);
            } else {
                p.tbuffad2 &= static_cast<uint16_t>(~TB2_TX_ENA);
            }
            if (vh_parm[b * VH_LINES_PER].lpr & LPR_XON_CONSUME) return 0;
        }
        // A disabled receiver drops the character and reports success, since a discarded character
        // is not an overrun. Local loopback delivers even with RX_ENA clear.
        if ((p.lnctrl & LN_RX_ENA) == 0 && vh_maint(p) != LN_MAINT_LOCAL) return 0;
    }
    vh_csr[b] |= CSR_RX_DATA_AVAIL;
    int32_t result = 0;
    // The new entry is lost, not an old one. Its line number, bits 8 to 11 of the entry, is
    // remembered so that a later read can report the overrun.
    if (vh_rbuf_count[b] >= VH_FIFO_SIZE) {
        vh_ovrrun[b] |= static_cast<uint16_t>(1u << ((entry >> 8) & 0xF));
        result = -1;
    } else {
        vh_rbuf[b][vh_rbuf_count[b]++] = static_cast<uint16_t>(entry);
    }
    if (vh_csr[b] & CSR_RXIE) {
        // Entries with all three error bits set, and the moment the fill reaches 191, interrupt at
        // once; other entries leave the timing to RXTIMER. The test is for equality, so entries
        // beyond the alarm level fall back to the timer.
        if ((entry & RBUF_STATUS) == RBUF_STATUS || vh_rbuf_count[b] == VH_FIFO_ALARM)
            vh_rxint_raise(b);
        else
            vh_start_rx_timer(b, "Timeout set vh=%d, timeout=%d\n");
    }
    if (vh_rbuf_count[b] > VH_FIFO_ALARM) vh_crit |= 1u << b;
    // Just the line that delivered this entry is stopped. Other IAUTO lines of a critical board
    // receive their XOFF when their own next entry arrives.
    if (ln >= 0) {
        const VhLine& p = vh_parm[ln];
        if ((p.lnctrl & LN_FORCE_XOFF) || ((vh_crit & (1u << b)) && (p.lnctrl & LN_IAUTO))) vh_stall_line(b, ln);
    }
    return result;
}

// Removes the oldest entry and then does the work that the freed space allows: report an overrun,
// leave the critical state, restart input. An empty FIFO returns 0, with the valid bit clear,
// which tells the program to stop reading.
int32_t vh_rxfifo_take(int32_t b) {
    if (vh_rbuf_count[b] == 0) return 0;
    const int32_t entry = vh_rbuf[b][0];
    vh_rbuf_count[b]--;
    std::memmove(&vh_rbuf[b][0], &vh_rbuf[b][1], sizeof(uint16_t) * static_cast<size_t>(vh_rbuf_count[b]));
    if (vh_ovrrun[b] != 0) {
        int32_t k = 0;
        while ((vh_ovrrun[b] & (1u << k)) == 0) k++;
        vh_ovrrun[b] &= static_cast<uint16_t>(~(1u << k));
        vh_rxfifo_store(b, -1, RBUF_OVERRUN_ERR | (k << 8));
    }
    // The critical bit is cleared before any XON goes out, so that an XON looped back into the
    // FIFO does not stop its line again. Lines under FORCE_XOFF stay stopped until the program
    // clears that bit.
    if (vh_rbuf_count[b] < VH_FIFO_LOW && (vh_crit & (1u << b))) {
        vh_crit &= ~(1u << b);
        for (int32_t k = 0; k < VH_LINES_PER; k++) {
            const int32_t ln = b * VH_LINES_PER + k;
            if ((vh_stall[b] & (1u << k)) && (vh_parm[ln].lnctrl & LN_FORCE_XOFF) == 0) vh_unstall_line(b, ln);
        }
    }
    // Tested last, because the overrun entry or a looped-back XON may have put something into a
    // FIFO that the read had emptied.
    if (vh_rbuf_count[b] == 0) vh_csr[b] &= static_cast<uint16_t>(~CSR_RX_DATA_AVAIL);
    if (sim_dbg_enabled(TMXR_DBG_RCV, vh_device())) {
        const int32_t c = entry & 0xFF;
        VH_TRACE(TMXR_DBG_RCV, "VH-%d Received: 0x%X - '%c'\n", b * VH_LINES_PER + ((entry >> 8) & 0xF), c,
                 ((c & 0x80) || c < 0x20 || c == 0x7F) ? '.' : c);
    }
    // The read made room, so the input poll is scheduled afresh to bring in what was left waiting
    // on the lines.
    sim_cancel(vh_poll_unit);
    tmxr_clock_coschedule(vh_poll_unit, machine_poll_interval);
    return entry | RBUF_DATA_VALID;
}

// Sends one character on a line: into the FIFO under local loopback,
// dropped under the other maintenance modes, else to the line.
t_stat vh_send_char(int32_t b, int32_t ln, int32_t c) {
    // The character is cut to the line's length first, which also strips the marker bit that queue
    // entries carry. The return value matters to the transfers in one case only: SCPE_STALL means
    // that the character was not taken and must be offered again.
    const VhLine& p = vh_parm[ln];
    c &= vh_char_mask(p);
    const int32_t maint = vh_maint(p);
    if (maint == LN_MAINT_LOCAL) {
        const int32_t k = ln % VH_LINES_PER;
        const int32_t entry = (p.lnctrl & LN_BREAK) ? (RBUF_FRAME_ERR | (k << 8)) : (c | (k << 8));
        // A full FIFO under loopback gives SCPE_LOST, not a stall. The transfers count the
        // character as sent, and the loss shows up as an overrun.
        return vh_rxfifo_store(b, ln, entry) < 0 ? SCPE_LOST : SCPE_OK;
    }
    if (maint != 0) return SCPE_OK;
    TMLN* lp = &vh_lines[ln];
    t_stat r = tmxr_putc_ln(lp, c);
    // A full line buffer is pushed out and the character offered once more. If that stalls too,
    // the caller has to keep the character.
    if (r == SCPE_STALL) {
        tmxr_send_buffered_data(lp);
        r = tmxr_putc_ln(lp, c);
    }
    return r;
}

// Queues a completion for line number bits 8 to 11, with CSR_TX_DMA_ERR added on a failed DMA.
// When 16 entries are waiting the oldest is discarded, so the latest completions are the ones
// kept.
void vh_txaction_report(int32_t b, int32_t entry) {
    if (vh_csr[b] & CSR_TXIE) vh_txint_raise(b);
    if (vh_txaction_count[b] >= VH_ACTION_SIZE) {
        vh_txaction_count[b]--;
        std::memmove(&vh_txaction[b][0], &vh_txaction[b][1], sizeof(uint16_t) * VH_ACTION_SIZE - sizeof(uint16_t));
    }
    vh_txaction[b][vh_txaction_count[b]++] = static_cast<uint16_t>(entry | TX_ACTION);
}
// Returns 0 when nothing waits; merged into CSR, that leaves TX_ACTION clear.
int32_t vh_txaction_take(int32_t b) {
    if (vh_txaction_count[b] == 0) return 0;
    const int32_t entry = vh_txaction[b][0];
    vh_txaction_count[b]--;
    std::memmove(&vh_txaction[b][0], &vh_txaction[b][1], sizeof(uint16_t) * static_cast<size_t>(vh_txaction_count[b]));
    return entry;
}

// --- Lines ------------------------------------------------------------------

// The configuration text of an LPR value, e.g. "9600-8N1". 134.5 baud goes
// to the line as 134: the speed parsers take whole numbers only.
std::string vh_lpr_config(int32_t lpr) {
    // Worked example: LPR_INIT, 0xDD18, has speed code 13 (9600), size code 3 (8 bits), parity off
    // and one stop bit, which gives "9600-8N1". With the stop code set, five-bit characters get
    // 1.5 stop bits and the longer ones 2.
    const int32_t speed = (lpr >> 8) & 0xF;
    const int32_t size = (lpr >> 3) & 3;
    const char* parity = (lpr & LPR_PARITY_ENAB) == 0 ? "N" : (lpr & LPR_EVEN_PARITY) ? "E" : "O";
    const char* stop = (lpr & LPR_STOP_CODE) == 0 ? "1" : size == 0 ? "1.5" : "2";
    std::string text = speed == 3 ? "134" : vh_speed_names[speed];
    return text + "-" + vh_size_names[size] + parity + stop;
}

// The multiplexer is called only when the configuration text changes, so a program may rewrite the
// same LPR value, or change just the diagnostic bits, without reconfiguring the line.
void vh_apply_line_params(int32_t ln) {
    const std::string config = vh_lpr_config(vh_parm[ln].lpr);
    TMLN* lp = &vh_lines[ln];
    if (lp->serial_config != config) tmxr_set_config_line(lp, config.c_str());
}

// Returns one line to its reset state: transmitter on, receiver off until LNCTRL sets RX_ENA,
// queue empty and DMA stopped. CTS and DCD keep their last values, because a reset of the board
// does not change what the line's other end is doing.
void vh_line_init(int32_t b, int32_t ln) {
    VhLine& p = vh_parm[ln];
    TMLN* lp = &vh_lines[ln];
    p.lpr = LPR_INIT;
    vh_apply_line_params(ln);
    p.lnctrl = 0;
    p.lstat &= static_cast<uint16_t>(~(LS_DHUID | LS_MDL | LS_RI));
    if (vh_option(b, VH_UF_DHU)) p.lstat |= LS_DHUID | 0x40;
    // LINK_TYPE is clear: the line is not under modem control until the
    // program says so.
    lp->modem_control = false;
    // Without modem control DSR is shown as present, so a program that waits for it can go on.
    // HANGUP additionally drops DTR and RTS on such boards.
    if (!vh_option(b, VH_UF_MODEM)) {
        p.lstat |= LS_DSR;
        if (vh_option(b, VH_UF_HANGUP)) tmxr_set_get_modem_bits(lp, 0, MODEM_DTR | MODEM_RTS, nullptr);
    }
    lp->transmit_enabled = 1;
    lp->receive_enabled = 0;
    p.tbuffad2 = TB2_TX_ENA;
    p.txchar = p.tbuffct = p.tbuffad1 = 0;
    p.txq_head = p.txq_count = 0;
    p.pio_state = PIO_IDLE;
}

// Resets a board in either of two ways. A full clear, from device reset or a reduced line count,
// also drops RXIE, TXIE and SKIP; the other, at the end of a master reset, keeps those three. Both
// end MASTER_RESET and leave eight self-test entries as the only FIFO contents.
void vh_board_clear(int32_t b, bool full) {
    VH_TRACE(TMXR_DBG_TRC, "vh_board_clear(vh=%d, full=%d)\n", b, full ? 1 : 0);
    vh_rbuf_count[b] = 0;
    vh_txaction_count[b] = 0;
    // SKIP has to be read here, before the mask below can clear it.
    const int32_t result = (vh_csr[b] & CSR_SKIP) ? 0x83 : 0x81;
    // The entries are written straight into the FIFO, not through vh_rxfifo_store, so that they
    // start no timer and raise no interrupt. Their line fields run from 0 to 7, the last two
    // coming from the constants that follow.
    for (int32_t i = 0; i < 6; i++) vh_rbuf[b][vh_rbuf_count[b]++] = static_cast<uint16_t>(0x7000 | (i << 8) | result);
    vh_rbuf[b][vh_rbuf_count[b]++] = 0x7647;
    vh_rbuf[b][vh_rbuf_count[b]++] = 0x7745;
    // 0x1F8F clears MASTER_RESET, SKIP, RXIE and TXIE; 0x5FDF clears MASTER_RESET but keeps the
    // other three. Both keep the selected line number.
    vh_csr[b] &= full ? 0x1F8F : 0x5FDF;
    vh_csr[b] |= 0x1F00 | CSR_RX_DATA_AVAIL;  // the self-test entries wait in the FIFO
    vh_rxint_clear(b);
    vh_txint_clear(b);
    // With the value 1, input interrupts at once when RXIE is on, until the program chooses
    // another delay.
    vh_timer[b] = 1;
    vh_timeo[b] = 0;
    vh_ovrrun[b] = 0;
    vh_stall[b] = 0;
    for (int32_t k = 0; k < VH_LINES_PER; k++) vh_line_init(b, b * VH_LINES_PER + k);
    vh_crit &= ~(1u << b);
    vh_autoxoff[b] = 0;
    vh_loop[b] = 0;
}

// A modem-status entry for a line whose LSTAT changed.
void vh_modem_entry(int32_t b, int32_t ln) {
    vh_rxfifo_store(b, -1, RBUF_STATUS | ((ln % VH_LINES_PER) << 8) | ((vh_parm[ln].lstat >> 8) & 0xFE));
}

// Moves received characters into the FIFO and then samples the modem signals, line by line. Input
// that finds no room stays with the multiplexer for a later poll.
void vh_poll_board_input(int32_t b) {
    for (int32_t k = 0; k < VH_LINES_PER; k++) {
        const int32_t ln = b * VH_LINES_PER + k;
        VhLine& p = vh_parm[ln];
        TMLN* lp = &vh_lines[ln];
        // The fill is tested once per line, and a line that passes is drained completely. The FIFO
        // can therefore climb past 190 within a poll, which is how it reaches the alarm and
        // critical levels.
        if (vh_rbuf_count[b] < VH_FIFO_FULL) {
            for (int32_t r = tmxr_getc_ln(lp); r != 0; r = tmxr_getc_ln(lp)) {
                if (r & STATUS_BREAK)
                    vh_rxfifo_store(b, ln, RBUF_FRAME_ERR | (k << 8));
                else
                    vh_rxfifo_store(b, ln, (r & vh_char_mask(p)) | (k << 8));
            }
        }
        // The four signals in LSTAT are rebuilt from the line's present state and compared with
        // the old value. A change is reported only if LINK_TYPE is set; LSTAT itself is updated
        // either way.
        uint32_t bits = 0;
        tmxr_set_get_modem_bits(lp, 0, 0, &bits);
        const uint16_t old = p.lstat;
        p.lstat &= static_cast<uint16_t>(~LS_MODEM);
        if (bits & MODEM_CTS) p.lstat |= LS_CTS;
        if (bits & MODEM_DCD) p.lstat |= LS_DCD;
        if (bits & MODEM_RNG) p.lstat |= LS_RI;
        if (bits & MODEM_DSR) p.lstat |= LS_DSR;
        if (p.lstat != old && (p.lnctrl & LN_LINK_TYPE)) vh_modem_entry(b, ln);
    }
}

// --- Transmission -------------------------------------------------------------

// True when the line may take its next character: unpaced, idle, or its
// last character's time has passed.
bool vh_line_ready(TMLN* lp) {
    // Without a speed, or with nobody connected and no loopback, there is nothing to wait for.
    // Otherwise the line's buffer must be empty and its next character time reached.
    if (lp->tx_speed == 0 || (lp->connected <= 0 && !lp->loopback)) return true;
    return tmxr_tx_pending_ln(lp) == 0 && sim_elapsed_time() >= lp->txnexttime;
}

// Programmed output of one line: as many queued characters as the line
// takes now; each completion is reported with the line that sent it.
// True while characters wait for the line.
bool vh_pio_transfer(int32_t b, int32_t ln) {
    // Each character takes two steps: it is sent and marked PENDING, then removed and reported
    // once the line is ready again. On a paced line the report thus comes a character time after
    // the send. On an unpaced line both steps run in the same call, so three queued characters
    // give three reports.
    VhLine& p = vh_parm[ln];
    TMLN* lp = &vh_lines[ln];
    const int32_t k = ln % VH_LINES_PER;
    // A line switched off by TX_ENA keeps its queue but returns false, so it does not hold the
    // transmit unit at a short interval. TX_ENA is tested for every character because a
    // looped-back XOFF can clear it inside this loop.
    while (p.txq_count != 0 && (p.tbuffad2 & TB2_TX_ENA)) {
        VH_TRACE(DBG_XMTSCH, "VH-%d PIO: %s - 0x%X\n", ln, p.pio_state < 3 ? vh_pio_names[p.pio_state] : "Unknown",
                 p.txq[p.txq_head] & 0xFF);
        if (p.pio_state == PIO_PENDING) {
            if (!vh_line_ready(lp)) return true;
            p.txq_head = static_cast<uint16_t>((p.txq_head + 1) % VH_TXQ_SIZE);
            p.txq_count--;
            p.pio_state = PIO_IDLE;
            vh_txaction_report(b, k << 8);
            continue;
        }
        if (!vh_line_ready(lp)) return true;
        p.pio_state = PIO_STARTING;
        // On a stall the character remains at the head of the queue in state STARTING, and the
        // next pass sends it again.
        if (vh_send_char(b, ln, p.txq[p.txq_head]) == SCPE_STALL) return true;
        if (lp->tx_speed != 0) tmxr_send_buffered_data(lp);
        p.pio_state = PIO_PENDING;
    }
    return false;
}

// DMA output of one line, in chunks the line takes now. The transfer
// completes in the pass that sends its last byte (or fails, or finds the
// line gone). True while bytes wait for the line.
bool vh_dma_transfer(int32_t b, int32_t ln) {
    VhLine& p = vh_parm[ln];
    // Both bits are needed. A DMA whose line was stopped by XOFF keeps its start bit, address and
    // count, and resumes from there when TX_ENA returns.
    if ((p.tbuffad2 & (TB2_TX_ENA | TB2_DMA_START)) != (TB2_TX_ENA | TB2_DMA_START)) return false;
    TMLN* lp = &vh_lines[ln];
    // Six high bits and sixteen low bits make a 22-bit address: 0x03 in TBUFFAD2 and 0x1000 in
    // TBUFFAD1 give 0x031000.
    uint32_t addr = (static_cast<uint32_t>(p.tbuffad2 & TB2_ADDR) << 16) | p.tbuffad1;
    int32_t error = 0;
    int32_t sent = 0;
    bool waiting = false;
    const bool paced = lp->tx_speed != 0 && (lp->connected > 0 || lp->loopback);
    while (p.tbuffct != 0 && !waiting) {
        if (!vh_line_ready(lp)) {
            waiting = true;
            break;
        }
        uint8_t chunk[256];
        // A paced line gets a single byte at a time, because vh_line_ready must be asked again
        // before each character. An unpaced one takes up to 256 bytes per memory read.
        const int32_t want = paced ? 1 : std::min<int32_t>(p.tbuffct, static_cast<int32_t>(sizeof chunk));
        const int32_t missing = uba_dma_rd_bytes(addr, want, chunk);
        const int32_t got = want - missing;
        int32_t used = 0;
        // Only characters the line accepted are counted. After a stall the rest of the chunk is
        // dropped, and the next pass reads those bytes from memory again.
        while (used < got) {
            if (vh_send_char(b, ln, chunk[used]) == SCPE_STALL) {
                waiting = true;
                break;
            }
            used++;
        }
        sent += used;
        p.tbuffct = static_cast<uint16_t>(p.tbuffct - used);
        addr = (addr + static_cast<uint32_t>(used)) & 0x3FFFFF;
        // A memory error takes effect after the bytes that did arrive have been sent. With 100
        // wanted and 20 missing, 80 go out, then the count is forced to zero and the completion
        // carries the error bit.
        if (!waiting && missing != 0) {
            error = CSR_TX_DMA_ERR;
            p.tbuffct = 0;
        }
        if (paced && used != 0) tmxr_send_buffered_data(lp);
    }
    // The advanced address is written back, since the next pass starts from these registers and
    // the program can read them.
    p.tbuffad1 = static_cast<uint16_t>(addr);
    p.tbuffad2 = static_cast<uint16_t>((p.tbuffad2 & ~TB2_ADDR) | ((addr >> 16) & TB2_ADDR));
    VH_TRACE(DBG_XMTSCH, "VH-%d DMAed: %d, remaining: %u - %d\n", ln, sent, static_cast<uint32_t>(p.tbuffct),
             error != 0 ? 1 : 0);
    // A count that was already zero at the start completes here at once. A line with no connection
    // and no loopback completes too, possibly with a count left over, so a program is not left
    // waiting for a caller who has gone.
    if (p.tbuffct == 0 || (lp->connected <= 0 && !lp->loopback)) {
        p.tbuffad2 &= static_cast<uint16_t>(~TB2_DMA_START);
        p.pio_state = PIO_IDLE;
        vh_txaction_report(b, ((ln % VH_LINES_PER) << 8) | error);
        return false;
    }
    return true;
}

// --- Registers ----------------------------------------------------------------

void vh_trace_reg(const char* routine, const char* name, const BITFIELD* fields, int32_t b, int32_t pa,
                  int32_t access, int32_t data) {
    char header[112];
    std::snprintf(header, sizeof header, "%s(vh=%d, PA=0x%08X [%s], access=%d, data=0x%X) ", routine, b,
                  static_cast<uint32_t>(pa), name, access, static_cast<uint32_t>(data));
    sim_dbg_bit_fields(DBG_REG, vh_device(), header, fields, static_cast<uint32_t>(data), static_cast<uint32_t>(data),
                       1);
}

// Each board covers 16 bytes. An address below the base wraps to a huge unsigned offset, so the
// upper check rejects it as well.
int32_t vh_board_of(int32_t pa) {
    const int32_t b = static_cast<int32_t>((static_cast<uint32_t>(pa) - vh_dib.base) >> 4);
    return (b < 0 || b >= vh_present_boards()) ? -1 : b;
}

t_stat vh_rd(int32_t* data, int32_t pa, int32_t access) {
    const int32_t b = vh_board_of(pa);
    if (b < 0) return SCPE_IERR;
    const int32_t reg = (pa >> 1) & 7;
    VhLine& p = vh_parm[vh_line_of(b)];
    switch (reg) {
    // Reading CSR has a side effect: it consumes one action entry. A program finds out about
    // several completions by reading until TX_ACTION is clear.
    case 0:
        *data = vh_txaction_take(b) | vh_csr[b];
        // Clears bits 8 to 12 and 15 after the read. The value 0x1F00 that a board clear leaves in
        // the register is therefore seen by one read only.
        vh_csr[b] &= 0x60FF;
        break;
    case 1: *data = vh_rxfifo_take(b); break;
    case 2: *data = p.lpr; break;
    // An empty queue reads as 64 free places. A program needs this number before it writes FIFODT,
    // since characters beyond the free space are dropped.
    case 3: *data = (VH_TXQ_SIZE - p.txq_count) | (p.lstat & 0xFF00); break;
    case 4: *data = p.lnctrl; break;
    case 5: *data = p.tbuffad1; break;
    case 6: *data = p.tbuffad2; break;
    default: *data = p.tbuffct; break;
    }
    if (sim_dbg_enabled(DBG_RREG, vh_device()))
        vh_trace_reg("vh_rd", vh_rd_names[reg], vh_rd_fields[reg], b, pa, access, *data);
    return SCPE_OK;
}

// Acts on the changes between the old and the new value and then stores the writable bits. The
// caller has already merged byte writes, so w is a full word.
void vh_write_csr(int32_t b, int32_t w) {
    const int32_t old = vh_csr[b];
    // The reset does not happen here. MASTER_RESET stays set while vh_timersvc counts down 1.2
    // seconds (120 ticks at 100 a second) and then clears the board; the input poll is stopped
    // meanwhile.
    if (w & CSR_MASTER_RESET) {
        sim_cancel(vh_poll_unit);
        vh_mcount[b] = static_cast<uint16_t>(std::min<int64_t>(static_cast<int64_t>(vh_ticks_per_second()) * 1200 / 1000, 0xFFFF));
        VH_TRACE(DBG_TIM, "vh_wr() - Master Reset Timeout set vh=%d, timeout=%d\n", b, vh_mcount[b]);
        tmxr_clock_coschedule(vh_timer_unit, machine_poll_interval);
    }
    if ((w & CSR_RXIE) == 0) {
        // Switching RXIE off withdraws a pending request. Switching it on with entries already
        // waiting must produce one, because no new entry may arrive to do it: through the timer up
        // to the alarm level, at once above it.
        vh_rxint_clear(b);
    } else if ((old & CSR_RXIE) == 0 && vh_rbuf_count[b] != 0) {
        if (vh_option(b, VH_UF_DHU) && vh_rbuf_count[b] <= VH_FIFO_ALARM)
            vh_start_rx_timer(b, "vh_wr() - Timeout set vh=%d, timeout=%d\n");
        else
            vh_rxint_raise(b);
    }
    if ((w & CSR_TXIE) == 0)
        vh_txint_clear(b);
    else if ((old & CSR_TXIE) == 0 && vh_txaction_count[b] != 0)
        vh_txint_raise(b);
    vh_csr[b] = static_cast<uint16_t>((vh_csr[b] & ~CSR_WRITABLE) | (w & CSR_WRITABLE));
}

// Appends one character; with the head at 60 and 10 queued it goes to slot 70 mod 64 = 6. A
// character for a full queue is dropped without a report.
void vh_queue_pio(int32_t b, int32_t ln, int32_t c) {
    VhLine& p = vh_parm[ln];
    if (p.txq_count >= VH_TXQ_SIZE) return;
    p.txq[(p.txq_head + p.txq_count) % VH_TXQ_SIZE] = static_cast<uint16_t>((c & 0xFF) | 0x8000);
    p.txq_count++;
    (void)b;
}

// Most steps act on bits that changed, so old is saved before the new value is stored. The abort
// comes before the store, and whatever is sent afterwards sees the new maintenance mode and
// flow-control bits.
void vh_write_lnctrl(int32_t b, int32_t ln, int32_t w) {
    VhLine& p = vh_parm[ln];
    TMLN* lp = &vh_lines[ln];
    const int32_t old = p.lnctrl;
    const int32_t k = ln % VH_LINES_PER;
    const bool critical = (vh_crit & (1u << b)) != 0;
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    // An abort stops a running DMA and empties the programmed queue. Each of them, if active,
    // reports one completion, so a program waiting for its output to finish is released.
    if ((w & LN_TX_ABORT) && !(old & LN_TX_ABORT)) {
        if ((p.tbuffad2 & (TB2_TX_ENA | TB2_DMA_START)) == (TB2_TX_ENA | TB2_DMA_START)) {
            p.tbuffad2 &= static_cast<uint16_t>(~TB2_DMA_START);
            vh_txaction_report(b, k << 8);
        }
        if (p.txq_count != 0) {
            p.txq_head = p.txq_count = 0;
            p.pio_state = PIO_IDLE;
            vh_txaction_report(b, k << 8);
        }
    }
    p.lnctrl = static_cast<uint16_t>(w);  // the characters below go out under the new settings
    // A line can be stopped for two reasons: FORCE_XOFF, or IAUTO on a critical board. The four
    // tests here send XOFF when a first reason appears and XON when the last one goes; for
    // example, dropping FORCE_XOFF sends no XON while IAUTO still holds a critical line.
    if ((w & LN_FORCE_XOFF) && !(old & LN_FORCE_XOFF) && !(w & LN_IAUTO)) vh_stall_line(b, ln);
    if (!(w & LN_FORCE_XOFF) && (old & LN_FORCE_XOFF) && !((w & LN_IAUTO) && critical)) vh_unstall_line(b, ln);
    if ((w & LN_IAUTO) && !(old & LN_IAUTO) && !(w & LN_FORCE_XOFF) && critical) {
        vh_stall_line(b, ln);
        vh_autoxoff[b] |= bit;
    }
    if (!(w & LN_IAUTO) && (old & LN_IAUTO) && !(w & LN_FORCE_XOFF)) vh_unstall_line(b, ln);
    lp->modem_control = (w & LN_LINK_TYPE) && vh_option(b, VH_UF_MODEM);
    // Boards without modem control keep DTR and RTS raised. This must come before the hangup
    // below, which would otherwise have its dropped DTR raised again in the same write.
    if (!vh_option(b, VH_UF_MODEM)) tmxr_set_get_modem_bits(lp, MODEM_DTR | MODEM_RTS, 0, nullptr);
    if (!(w & LN_DTR) && (old & LN_DTR) && vh_option(b, VH_UF_HANGUP)) {
        // The message is pushed out before DTR drops, as the connection may end with it.
        tmxr_line_puts(lp, "\r\nLine hangup\r\n");
        tmxr_send_buffered_data(lp);
        tmxr_set_get_modem_bits(lp, 0, MODEM_DTR, nullptr);
    }
    if ((w & LN_DTR) && !(old & LN_DTR)) {
        tmxr_set_get_modem_bits(lp, MODEM_DTR, 0, nullptr);
        // Raising DTR can make a line ready for a caller, so the poll unit runs almost at once and
        // does not wait for the next tick.
        sim_cancel(vh_poll_unit);
        sim_activate(vh_poll_unit, 1);
    }
    if (w & LN_RTS)
        tmxr_set_get_modem_bits(lp, MODEM_RTS, 0, nullptr);
    else if (lp->modem_control)
        tmxr_set_get_modem_bits(lp, 0, MODEM_RTS, nullptr);
    lp->receive_enabled = (w & LN_RX_ENA) ? 1 : 0;
    // Input is polled right away with the new receive setting, so characters already waiting do
    // not have to wait for the next tick.
    tmxr_poll_rx(&vh_desc);
    vh_poll_board_input(b);
    // Under local loopback the new BREAK bit makes vh_send_char store a framing-error entry in
    // place of the zero character.
    if (w & LN_BREAK) vh_send_char(b, ln, 0);
}

t_stat vh_wr(int32_t data, int32_t pa, int32_t access) {
    const int32_t b = vh_board_of(pa);
    if (b < 0) return SCPE_IERR;
    const int32_t reg = (pa >> 1) & 7;
    const bool byte = access == BUS_WRITE_BYTE;
    const bool odd = byte && (pa & 1);
    // Combines a write with the stored word. For stored 0x1234 and the byte 0xAB, an odd address
    // gives 0xAB34 and an even one 0x12AB; word writes replace everything.
    auto merge = [&](int32_t stored) {
        if (!byte) return data & 0xFFFF;
        return odd ? (stored & 0x00FF) | ((data & 0xFF) << 8) : (stored & 0xFF00) | (data & 0xFF);
    };
    if (sim_dbg_enabled(DBG_WREG, vh_device()))
        vh_trace_reg("vh_wr", vh_wr_names[reg], vh_wr_fields[reg], b, pa, access, odd ? (data & 0xFF) << 8 : data);
    // While a master reset is running, a word of 0x5555 written to any register but CSR cuts the
    // countdown to one tick. The word goes no further and changes no register.
    if (reg != 0 && (vh_csr[b] & CSR_MASTER_RESET) && !byte && (data & 0xFFFF) == 0x5555) {
        vh_mcount[b] = 1;
        tmxr_clock_coschedule(vh_timer_unit, machine_poll_interval);
        return SCPE_OK;
    }
    const int32_t ln = vh_line_of(b);
    VhLine& p = vh_parm[ln];
    switch (reg) {
    case 0: vh_write_csr(b, merge(vh_csr[b])); break;
    case 1:
        if ((vh_csr[b] & CSR_IND_ADDR) == 0 && !odd) vh_timer[b] = static_cast<uint16_t>(data & 0xFF);
        break;
    case 2: {
        int32_t w = merge(p.lpr);
        if (ln % VH_LINES_PER != 0) w &= ~LPR_XON_CONSUME;
        p.lpr = static_cast<uint16_t>(w);
        vh_apply_line_params(ln);
        if ((p.lpr & LPR_DIAG) == LPR_DIAG_REQUEST) {
            // The answer to a diagnostic request is queued as a board entry, so it arrives even if
            // the selected line's receiver is off.
            vh_rxfifo_store(b, -1, RBUF_DIAG | ((ln % VH_LINES_PER) << 8));
            p.lpr &= static_cast<uint16_t>(~LPR_DIAG);
        }
        break;
    }
    case 3:
        // An odd-byte write sends nothing, and characters written while TX_ENA is clear are
        // discarded, not held.
        if (odd || !(p.tbuffad2 & TB2_TX_ENA)) break;
        vh_queue_pio(b, ln, data);
        // A count of 1 means that the queue was empty, so the transmit unit must be started;
        // otherwise it is already scheduled. The test has to precede the second byte of a word,
        // which would raise the count to 2 and hide the start.
        if (p.txq_count == 1) {
            VH_TRACE(DBG_XMTSCH, "VH-%d PIO Scheduling Start - 0x%X %s 0x%X\n", ln, data & 0xFF,
                     byte ? "" : "Extra Byte", byte ? 0 : (data >> 8) & 0xFF);
            sim_cancel(vh_xmt_unit);
            sim_activate(vh_xmt_unit, 1);
        }
        if (!byte) vh_queue_pio(b, ln, data >> 8);
        break;
    case 4: vh_write_lnctrl(b, ln, merge(p.lnctrl)); break;
    case 5: p.tbuffad1 = static_cast<uint16_t>(merge(p.tbuffad1)); break;
    case 6:
        p.tbuffad2 = static_cast<uint16_t>(merge(p.tbuffad2));
        // Any write that leaves both bits set schedules the transmit unit anew. The delay is 50
        // microseconds by default, 5 with FASTDMA and never less than 1. Address and count are
        // read when the unit runs, not here.
        if ((p.tbuffad2 & (TB2_TX_ENA | TB2_DMA_START)) == (TB2_TX_ENA | TB2_DMA_START)) {
            const uint32_t delay = vh_option(b, VH_UF_FASTDMA) ? vh_dma_delay / 10 : vh_dma_delay;
            VH_TRACE(DBG_XMTSCH, "VH-%d DMA Starting: After %d\n", ln, static_cast<int32_t>(delay));
            sim_cancel(vh_xmt_unit);
            sim_activate_after(vh_xmt_unit, std::max<uint32_t>(delay, 1));
        }
        break;
    default: p.tbuffct = static_cast<uint16_t>(merge(p.tbuffct)); break;
    }
    return SCPE_OK;
}

// Acknowledge: the lowest board asking; 0 when none is.
int32_t vh_ack(uint32_t& mask, int32_t offset, const char* trace) {
    // One board is answered per acknowledge. Its bit is cleared and the requests recomputed, so
    // the slot keeps asking for the remaining boards. With a base vector of 0x100, the transmit
    // vector of board 2 is 0x100 + 16 + 4 = 0x114.
    for (int32_t b = 0; b < VH_MAX_BOARDS; b++) {
        if ((mask & (1u << b)) == 0) continue;
        VH_TRACE(DBG_INT, trace, b);
        mask &= ~(1u << b);
        vh_update_requests();
        return vh_dib.vector + 8 * b + offset;
    }
    return 0;
}
int32_t vh_rxinta() { return vh_ack(vh_rcvint, 0, "vh_rxinta(vh=%d)\n"); }
int32_t vh_txinta() { return vh_ack(vh_txint, 4, "vh_txinta(vh=%d)\n"); }

// --- Services -------------------------------------------------------------------

t_stat vh_svc(UNIT*) {
    VH_TRACE(TMXR_DBG_TRC, "vh_svc()\n");
    const int32_t boards = vh_present_boards();
    // A new connection shows DSR, DCD and CTS and ends the ring. The range check matters because
    // tmxr_poll_conn returns a negative number when nobody connected, and boards is 0 on a
    // disabled device.
    const int32_t ln = tmxr_poll_conn(&vh_desc);
    if (ln >= 0 && ln < boards * VH_LINES_PER) {
        VhLine& p = vh_parm[ln];
        p.lstat = static_cast<uint16_t>((p.lstat | LS_DSR | LS_DCD | LS_CTS) & ~LS_RI);
        if (p.lnctrl & LN_LINK_TYPE) vh_modem_entry(ln / VH_LINES_PER, ln);
    }
    // While a call is ringing, each line under modem control that shows the signal gets RI and DSR
    // and one status entry. The test of both bits keeps the following polls from queuing the same
    // entry again.
    if (vh_desc.ring_start != 0) {
        for (int32_t i = 0; i < boards * VH_LINES_PER; i++) {
            VhLine& p = vh_parm[i];
            if (!(p.lnctrl & LN_LINK_TYPE)) continue;
            uint32_t bits = 0;
            tmxr_set_get_modem_bits(&vh_lines[i], 0, 0, &bits);
            if ((bits & MODEM_RNG) && (p.lstat & (LS_DSR | LS_RI)) != (LS_DSR | LS_RI)) {
                p.lstat |= LS_DSR | LS_RI;
                vh_modem_entry(i / VH_LINES_PER, i);
            }
        }
    }
    // The multiplexer collects input from its connections first; the boards then take it character
    // by character.
    tmxr_poll_rx(&vh_desc);
    for (int32_t b = 0; b < boards; b++) vh_poll_board_input(b);
    return tmxr_clock_coschedule(vh_poll_unit, machine_poll_interval);
}

t_stat vh_xmt_svc(UNIT*) {
    VH_TRACE(TMXR_DBG_TRC, "vh_xmt_svc()\n");
    // Lines with more to send bring the unit back when the first of them may
    // send again (paced lines: their next character time; a full ring: a
    // millisecond); otherwise the quarter-second pass.
    double next = -1;
    bool stalled = false;
    const double now = sim_elapsed_time();
    for (int32_t ln = 0; ln < vh_present_boards() * VH_LINES_PER; ln++) {
        const int32_t b = ln / VH_LINES_PER;
        bool waiting = vh_pio_transfer(b, ln);
        // The DMA call stands first in the expression so that it runs even when programmed output
        // is already waiting.
        waiting = vh_dma_transfer(b, ln) || waiting;
        if (!waiting) continue;
        const TMLN* lp = &vh_lines[ln];
        if (lp->tx_speed != 0) {
            // The wait is at least one unit, so a character time that has already passed still
            // yields a valid delay. The earliest of all waiting lines decides.
            const double at = std::max(lp->txnexttime - now, 1.0);
            next = next < 0 ? at : std::min(next, at);
        } else {
            stalled = true;
        }
    }
    tmxr_poll_tx(&vh_desc);
    // The cap of 1e9 keeps the conversion to a 32-bit integer in range. A paced line's time takes
    // precedence over the millisecond retry for stalled lines.
    if (next >= 0) return sim_activate(vh_xmt_unit, static_cast<int32_t>(std::min(next, 1e9)));
    return sim_activate_after(vh_xmt_unit, stalled ? 1000 : VH_XMT_PERIOD_USECS);
}

t_stat vh_timersvc(UNIT*) {
    VH_TRACE(DBG_TIMTRC, "vh_timersvc()\n");
    const int32_t boards = vh_present_boards();
    for (int32_t b = 0; b < boards; b++) {
        if (!vh_option(b, VH_UF_DHU)) continue;
        if ((vh_csr[b] & (CSR_SKIP | CSR_MASTER_RESET)) == (CSR_SKIP | CSR_MASTER_RESET)) {
            sim_activate(vh_poll_unit, 1);
            vh_csr[b] &= static_cast<uint16_t>(~CSR_MASTER_RESET);
        }
        // The receive timeout counts only while RXIE is on and keeps its value otherwise. If the
        // program has emptied the FIFO before the count ends, no interrupt follows.
        if (vh_timeo[b] != 0 && (vh_csr[b] & CSR_RXIE)) {
            if (--vh_timeo[b] == 0 && vh_rbuf_count[b] != 0) {
                VH_TRACE(DBG_TIM, "vh_timersvc() - vh=%d, RX FIFO Timeout\n", b);
                vh_rxint_raise(b);
            }
        }
    }
    for (int32_t b = 0; b < boards; b++) {
        if (!(vh_csr[b] & CSR_MASTER_RESET)) continue;
        // A count of zero with MASTER_RESET still set is treated as finished, so the board cannot
        // stay in reset forever.
        if (vh_mcount[b] != 0 && --vh_mcount[b] != 0) continue;
        vh_board_clear(b, false);
        VH_TRACE(DBG_TIM, "vh_timersvc() - vh=%d, Master Reset Complete\n", b);
        // The reset stopped the input poll; the cleared board takes input again.
        tmxr_clock_coschedule(vh_poll_unit, machine_poll_interval);
    }
    return tmxr_clock_coschedule(vh_timer_unit, machine_poll_interval);
}

// --- Device -------------------------------------------------------------------------

// Puts the three service units right after board `boards - 1`.
void vh_place_units(int32_t boards) {
    // Everything is cancelled first, because a unit may change between board and service roles. A
    // unit still scheduled under its old role would run the wrong service.
    for (int32_t u = 0; u < VH_MAX_BOARDS + 3; u++) sim_cancel(&vh_units[u]);
    for (int32_t u = 1; u < VH_MAX_BOARDS + 3; u++) {
        vh_units[u].service = nullptr;
        vh_units[u].dyn_flags &= ~UNIT_DYN_POLLED;
        vh_units[u].mux = nullptr;
    }
    vh_poll_unit = &vh_units[boards];
    vh_xmt_unit = &vh_units[boards + 1];
    vh_timer_unit = &vh_units[boards + 2];
    vh_poll_unit->service = vh_svc;
    vh_xmt_unit->service = vh_xmt_svc;
    vh_timer_unit->service = vh_timersvc;
    // Clearing the upper sixteen bits removes the board options. A slot that was once a board
    // could otherwise carry MODEM or HANGUP into its service role.
    for (UNIT* u : {vh_poll_unit, vh_xmt_unit, vh_timer_unit}) u->flags = (u->flags & ~UNIT_DISABLED) & ~0xFFFF0000u;
    vh_poll_unit->flags |= UNIT_IDLE_CAPABLE;
    vh_timer_unit->flags |= UNIT_IDLE_CAPABLE;
    vh_xmt_unit->flags &= ~UNIT_IDLE_CAPABLE;
    sim_set_unit_display_name(vh_poll_unit, "VH-RCV-CON");
    sim_set_unit_display_name(vh_xmt_unit, "VH-XMIT");
    sim_set_unit_display_name(vh_timer_unit, "VH-TIMER");
    vh_desc.poll_unit = &vh_units[0];  // the attached unit, which carries the attach string
    const bool attached = (vh_units[0].flags & UNIT_ATTACHED) != 0;
    // All 64 lines are pointed at the service units, including those above the present count, so
    // adding boards later finds them set up.
    for (int32_t i = 0; i < VH_MAX_LINES; i++) {
        vh_lines[i].input_unit = vh_poll_unit;
        vh_lines[i].output_unit = vh_xmt_unit;
    }
    // On an attached device the link to the descriptor and the polled mark must follow the poll
    // and transmit units to their new places.
    if (attached)
        for (UNIT* u : {vh_poll_unit, vh_xmt_unit}) {
            u->mux = &vh_desc;
            u->dyn_flags |= UNIT_DYN_POLLED;
        }
    vh_device()->unit_count = static_cast<uint32_t>(boards + 3);
}

// Also the last step of SET LINES, so everything that depends on the board count is derived again
// here. Units are placed before the boards are cleared, because placing them wipes the flags of
// slots that become service units.
t_stat vh_dev_reset(DEVICE* dptr) {
    VH_TRACE(TMXR_DBG_TRC, "vh_dev_reset()\n");
    if (!vh_initialised) {
        vh_initialised = true;
        vh_desc.device = dptr;
        for (TMLN& lp : vh_lines) lp.mux = &vh_desc;
    }
    tmxr_set_speed_mode(&vh_desc);
    tmxr_set_modem_control_mode(&vh_desc, true);
    if (vh_desc.line_count > VH_MAX_LINES) vh_desc.line_count = VH_MAX_LINES;
    if (vh_desc.line_count < VH_LINES_PER) vh_desc.line_count = VH_LINES_PER;
    const int32_t boards = vh_boards();
    vh_place_units(boards);
    for (int32_t b = 0; b < VH_MAX_BOARDS; b++) {
        if (b < boards) {
            vh_units[b].flags = (vh_units[b].flags & ~UNIT_DISABLED) | VH_UF_DHU;
            vh_board_clear(b, true);
        } else if (b < boards + 3) {
            // the slot holds a service unit now
        } else {
            vh_units[b].flags |= UNIT_DISABLED;
        }
    }
    // The masks are zeroed directly, which also drops requests of boards that the present line
    // count no longer includes.
    ubus_clr_int(VH_RX_SLOT);
    ubus_clr_int(VH_TX_SLOT);
    vh_rcvint = vh_txint = 0;
    // A disabled device reports zero boards to the autoconfiguration, although the line count is
    // kept for when it is enabled again.
    const int32_t count = (dptr->flags & DEVICE_DISABLED) ? 0 : boards;
    vh_dib.ctrl_count = count;
    vh_dib.length = 16 * static_cast<uint32_t>(boards);
    // Placing the units cancelled the poll, so an attached device has to have it restarted here.
    // The transmit and timer units are started by register writes.
    if (vh_units[0].flags & UNIT_ATTACHED) tmxr_clock_coschedule(vh_poll_unit, machine_poll_interval);
    return ubus_autoconfigure("VH", count);
}

// The multiplexer is attached as a whole through unit 0; other units are refused. On success the
// attach string is built again, after the modem settings below have been corrected.
t_stat vh_mux_attach(UNIT* uptr, const char* text) {
    if (uptr != &vh_units[0]) return SCPE_NOATT;
    t_stat r = tmxr_attach(&vh_desc, uptr, text);
    if (r != SCPE_OK) return r;
    // The attach puts every line under the multiplexer's modem control; a
    // line is under it only with LINK_TYPE on a MODEM board (LNCTRL sets
    // that), so that on other boards callers connect at once, as to
    // terminals wired to the board. The attach text then names no modem
    // setting per line.
    vh_desc.modem_control = false;
    for (int32_t ln = 0; ln < vh_desc.line_count; ln++)
        vh_lines[ln].modem_control = (vh_parm[ln].lnctrl & LN_LINK_TYPE) && vh_option(ln / VH_LINES_PER, VH_UF_MODEM);
    uptr->file_name = tmxr_mux_attach_string(&vh_desc);
    for (UNIT* u : {vh_poll_unit, vh_xmt_unit}) {
        u->mux = &vh_desc;
        u->dyn_flags |= UNIT_DYN_POLLED;
    }
    tmxr_clock_coschedule(vh_poll_unit, machine_poll_interval);
    return SCPE_OK;
}

t_stat vh_mux_detach(UNIT* uptr) {
    if (uptr != &vh_units[0]) return SCPE_NOATT;
    t_stat r = tmxr_detach(&vh_desc, uptr);
    sim_cancel(vh_poll_unit);
    // vh_mux_attach cleared the descriptor's modem control; it is switched on again here, as a
    // device reset does.
    tmxr_set_modem_control_mode(&vh_desc, true);
    return r;
}

t_stat vh_set_dhu_mode(UNIT*, int32_t, const char* text, void*) {
    if (text != nullptr && *text != '\0') return SCPE_ARG;
    return SCPE_OK;
}

// Refusals come before anything changes: a count above 64, zero, or not a multiple of 16 is an
// argument error, and answering no to the question leaves all as it was with SCPE_OK. Setting the
// present count returns early and so does not reset the device.
t_stat vh_set_line_count(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    t_stat r;
    const int32_t n = static_cast<int32_t>(sim_parse_uint(text, 10, VH_MAX_LINES, &r));
    if (r != SCPE_OK) return r;
    if (n == vh_desc.line_count) return SCPE_OK;
    if (n == 0 || n % VH_LINES_PER != 0) {
        sim_print_all("VH line count must be a multiple of %d\n", VH_LINES_PER);
        return SCPE_ARG;
    }
    bool users = false;
    for (int32_t i = n; i < vh_desc.line_count; i++)
        if (vh_lines[i].connected > 0) users = true;
    if (users && !sim_ask_yes_no("This will disconnect users; proceed [N]?")) return SCPE_OK;
    for (int32_t i = n; i < vh_desc.line_count; i++) {
        TMLN* lp = &vh_lines[i];
        if (lp->connected > 0) {
            tmxr_line_puts(lp, "\r\nOperator disconnected line\r\n");
            tmxr_send_buffered_data(lp);
            tmxr_reset_ln(lp);
        }
        if (i % VH_LINES_PER == VH_LINES_PER - 1) vh_board_clear(i / VH_LINES_PER, true);
    }
    vh_desc.line_count = n;
    return vh_dev_reset(vh_device());
}

// SET VH LOG=n=file: the line number before "=", below the line count, and
// a file name after it.
t_stat vh_log_line(UNIT*, int32_t, const char* text, void*) {
    // For "3=out.txt" the number is 3 and everything after the first equals sign is the file name.
    // An empty number or name is refused. The LOG modifier carries MOD_KEEP_CASE for the sake of
    // the file name.
    if (text == nullptr) return SCPE_ARG;
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr || eq == text || eq[1] == '\0') return SCPE_ARG;
    t_stat r;
    const std::string number(text, eq);
    const t_value n = sim_parse_uint(number.c_str(), 10, static_cast<t_value>(vh_desc.line_count - 1), &r);
    if (r != SCPE_OK) return SCPE_ARG;
    return tmxr_set_line_log(static_cast<int32_t>(n), eq + 1, &vh_desc);
}

t_stat vh_nolog_line(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    t_stat r;
    const t_value n = sim_parse_uint(text, 10, VH_MAX_LINES, &r);
    // The parser checks against the fixed maximum of 64 only, so the present line count is tested
    // separately.
    if (r != SCPE_OK || n >= static_cast<t_value>(vh_desc.line_count)) return SCPE_ARG;
    return tmxr_clear_line_log(static_cast<int32_t>(n), &vh_desc);
}

t_stat vh_show_line_logs(FILE* st, UNIT*, int32_t, const void*) {
    for (int32_t i = 0; i < vh_desc.line_count; i++) {
        const TMLN* lp = &vh_lines[i];
        if (lp->log != nullptr)
            std::fprintf(st, "line %d: logging to %s\n", i, lp->log_name.c_str());
        else
            std::fprintf(st, "line %d: no logging\n", i);
    }
    return SCPE_OK;
}

t_stat vh_show_vectors(FILE* st, UNIT* uptr, int32_t, const void* context) {
    // Two vectors per board: 32 lines give 4.
    return ubus_show_vector(st, uptr, vh_desc.line_count * 2 / VH_LINES_PER, context);
}

t_stat vh_show_detail(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "VH:\trxi %d, txi %d\n", vh_rcvint, vh_txint);
    for (int32_t b = 0; b < vh_boards(); b++) {
        // crit is printed as the board's bit in the mask and not as 0 or 1, so a critical board 2
        // shows 4.
        std::fprintf(st, "VH%d:\tmode %s, crit %d\n", b, vh_option(b, VH_UF_DHU) ? "DHU" : "DHV",
                     static_cast<int32_t>(vh_crit & (1u << b)));
        std::fprintf(st, "\tCSR %06o, mcount %d, rbuf_idx %d, txq_idx %d\n", vh_csr[b], vh_mcount[b], vh_rbuf_count[b],
                     vh_txaction_count[b]);
        for (int32_t k = 0; k < VH_LINES_PER; k++) {
            const int32_t ln = b * VH_LINES_PER + k;
            const VhLine& p = vh_parm[ln];
            std::fprintf(st, "\tline %d\tlpr %06o, lnctrl %06o, lstat %06o\n", k, p.lpr, p.lnctrl, p.lstat);
            std::fprintf(st, "\t\ttbuffct %06o, tbuf1 %06o, tbuf2 %06o, txchar %06o\n", p.tbuffct, p.tbuffad1,
                         p.tbuffad2, p.txchar);
            std::fprintf(st, "\t\ttmln rcve %d xmte %d\n", vh_lines[ln].receive_enabled, vh_lines[ln].transmit_enabled);
        }
    }
    return SCPE_OK;
}

// Shows board 0 only, oldest entry first, as stored: the valid bit that a program would see is
// absent.
t_stat vh_show_rbuf(FILE* st, UNIT*, int32_t, const void*) {
    for (int32_t i = 0; i < vh_rbuf_count[0]; i++) std::fprintf(st, "%03d: %06o\n", i, vh_rbuf[0][i]);
    return SCPE_OK;
}

t_stat vh_show_txq(FILE* st, UNIT*, int32_t, const void*) {
    for (int32_t i = 0; i < vh_txaction_count[0]; i++) std::fprintf(st, "%02d: %06o\n", i, vh_txaction[0][i]);
    return SCPE_OK;
}

t_stat vh_attach_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "%s %s Terminal Multiplexer Attach Help\n\n", "DH11", dptr->name);
    return tmxr_attach_help(st, dptr, 1);
}

t_stat vh_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
    std::fprintf(st, "%s Terminal Multiplexer (%s)\n\n", "DH11", dptr->name);
    std::fprintf(st,
                 "The DH11 is a 16-line terminal multiplexer.  Up to 4 boards (64 lines) are\n"
                 "supported.  The real boards have two programming modes, DHV11 and DHU11;\n"
                 "this device always runs in DHU11 mode (DHV11 mode is not modelled).  Output\n"
                 "is by DMA from memory or by programmed output through a 64-character queue\n"
                 "per line.  Input goes into a 256-entry receive FIFO per board, with a\n"
                 "programmable receive interrupt timer in DHU mode.  Memory is addressed with\n"
                 "16, 18 or 22 bits.  XON/XOFF flow control can be handled by the board in\n"
                 "both directions, and characters are 5 to 8 bits.\n\n"
                 "Each board's settings are those of its unit:\n\n"
                 "   sim> SET %s0 DHU              DHU mode (the only mode)\n"
                 "   sim> SET %s0 NORMAL|FASTDMA   DMA start delay\n"
                 "   sim> SET %s0 MODEM|NOMODEM    modem control\n"
                 "   sim> SET %s0 HANGUP|NOHANGUP  disconnect when the program drops DTR\n\n"
                 "The number of lines is set with\n\n"
                 "   sim> SET %s LINES=n\n\n"
                 "The line count must be a multiple of 16, with a maximum of 64.\n\n",
                 dptr->name, dptr->name, dptr->name, dptr->name, dptr->name);
    std::fprintf(st,
                 "Once attached and running, the device listens for connections on the given\n"
                 "port.  A connection stays open until the simulated program drops it, the\n"
                 "peer closes it, a SET %s DISCONNECT command, or the device is detached.\n\n"
                 "   sim> SHOW %s CONNECTIONS       show current connections\n"
                 "   sim> SHOW %s STATISTICS        show statistics for active connections\n"
                 "   sim> SET %s DISCONNECT=n       disconnect line n\n"
                 "   sim> SET %s LOG=n=filename     log output of line n to filename\n"
                 "   sim> SET %s NOLOG=n            disable logging of line n\n"
                 "   sim> SHOW %s LOG               show logging of all lines\n\n"
                 "The %s device does not support save and restore: all open connections are\n"
                 "lost when the simulator shuts down or the device is detached.\n\n",
                 dptr->name, dptr->name, dptr->name, dptr->name, dptr->name, dptr->name, dptr->name, dptr->name);
    help_dev_set(st, dptr, true);
    help_dev_show(st, dptr, true);
    help_dev_registers(st, dptr, true);
    std::fputc('\n', st);
    return vh_attach_help(st, dptr, uptr, flag, topic);
}

const char* vh_description(DEVICE*) { return "DH11 16-line Terminal Multiplexer"; }

// The width given for each entry must fit its variable: 16 bits for the per-board arrays, 32 for
// the request and critical masks. Those masks hold one bit per board.
REGISTER vh_registers[] = {
    REGDATA("CSR", vh_csr, 16, 16, 0, VH_MAX_BOARDS, "control/status register, boards 0 to 3", 0, vh_csr_bits),
    REGDATA("TIMER", vh_timer, 16, 16, 0, VH_MAX_BOARDS, "controller timeout, boards 0 to 3"),
    REGDATA("MCOUNT", vh_mcount, 16, 16, 0, VH_MAX_BOARDS, "count down timer, boards 0 to 3"),
    REGDATA("TIMEO", vh_timeo, 16, 16, 0, VH_MAX_BOARDS, "receive interrupt count down timer, boards 0 to 3"),
    REGDATA("OVRRUN", vh_ovrrun, 16, 16, 0, VH_MAX_BOARDS, "line overrun bits, boards 0 to 3"),
    REGDATA("STALL", vh_stall, 16, 16, 0, VH_MAX_BOARDS, "XOFF'd channels 1 bit/channel, boards 0 to 3"),
    REGDATA("LOOP", vh_loop, 16, 16, 0, VH_MAX_BOARDS, "loopback status, boards 0 to 3"),
    REGDATA("RCVINT", &vh_rcvint, 16, 32, 0, 1, "rcv interrupts 1 bit/channel"),
    REGDATA("TXINT", &vh_txint, 16, 32, 0, 1, "xmt interrupts 1 bit/channel"),
    REGDATA("FIFOCRIT", &vh_crit, 16, 32, 0, 1, "FIFO.CRIT 1 bit/channel"),
    REGDATA("TIME", &vh_dma_delay, 10, 24, 0, 1, "Slow DMA start delay", FMT_NO_FILL),
    REGDATA("DEVADDR", &vh_dib.base, 16, 32, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REGDATA("DEVVEC", &vh_dib.vector, 16, 16, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

// The first group switches flag bits of a single board's unit; the entries marked MOD_DEVICE act
// on the whole device. LOG appears twice, once to set a file and once to show all lines.
MODIFIER vh_modifiers[] = {
    {VH_UF_DHU, VH_UF_DHU, "DHU mode", "DHU", vh_set_dhu_mode, nullptr, nullptr, "Set DHU mode"},
    {VH_UF_FASTDMA, 0, nullptr, "NORMAL", nullptr, nullptr, nullptr, "Set Normal DMA mode"},
    {VH_UF_FASTDMA, VH_UF_FASTDMA, "fast DMA", "FASTDMA", nullptr, nullptr, nullptr, "Enable Fast DMA mode"},
    {VH_UF_MODEM, 0, nullptr, "NOMODEM", nullptr, nullptr, nullptr, "Disable modem control"},
    {VH_UF_MODEM, VH_UF_MODEM, "Modem", "MODEM", nullptr, nullptr, nullptr, "Enable modem control"},
    {VH_UF_HANGUP, 0, nullptr, "NOHANGUP", nullptr, nullptr, nullptr, "Disable disconnect on DTR drop"},
    {VH_UF_HANGUP, VH_UF_HANGUP, "Hangup", "HANGUP", nullptr, nullptr, nullptr, "Enable disconnect on DTR drop"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 16, "ADDRESS", "ADDRESS", ubus_set_address, ubus_show_address,
     nullptr, "Bus address"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector, vh_show_vectors, nullptr,
     "Interrupt vector"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "AUTOCONFIGURE", ubus_set_dev_autoconfigure, nullptr, nullptr,
     "Enable autoconfiguration of address & vector"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "LINES", "LINES", vh_set_line_count, tmxr_show_lines,
     &vh_desc, "Display number of lines"},
    {MOD_EXTENDED | MOD_DEVICE, 0, "SUMMARY", nullptr, nullptr, tmxr_show_summary, &vh_desc,
     "Display a summary of line states"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 1, "CONNECTIONS", nullptr, nullptr, tmxr_show_connection_status,
     &vh_desc, "Display current connections"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "STATISTICS", nullptr, nullptr, tmxr_show_connection_status,
     &vh_desc, "Display multiplexer statistics"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 1, nullptr, "DISCONNECT", tmxr_dscln, nullptr, &vh_desc,
     "Disconnect a specific line"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "DETAIL", nullptr, nullptr, vh_show_detail, nullptr,
     "Display detailed multiplexer status"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "RBUF", nullptr, nullptr, vh_show_rbuf, nullptr,
     "Display recieve buffer"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "TXQ", nullptr, nullptr, vh_show_txq, nullptr,
     "Display transmit queue for each mux"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED | MOD_KEEP_CASE, 0, nullptr, "LOG", vh_log_line, nullptr, nullptr,
     "Display logging"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, nullptr, "NOLOG", vh_nolog_line, nullptr, nullptr,
     "Disable logging on designated line"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "LOG", nullptr, nullptr, vh_show_line_logs, nullptr,
     "Display logging for all lines"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB vh_debug[] = {
    {"RREG", DBG_RREG, "read registers"},
    {"WREG", DBG_WREG, "write registers"},
    {"REG", DBG_REG, "read/write registers"},
    {"INT", DBG_INT, "interrupt activities"},
    {"TIM", DBG_TIM, "timing activities"},
    {"TIMTRC", DBG_TIMTRC, "trace timing activities"},
    {"RCVSCH", DBG_RCVSCH, "receive scheduling activities"},
    {"XMTSCH", DBG_XMTSCH, "transmit scheduling activities"},
    {"XMT", TMXR_DBG_XMT, "Transmitted Data"},
    {"RCV", TMXR_DBG_RCV, "Received Data"},
    {"MDM", TMXR_DBG_MDM, "Modem Signals"},
    {"CON", TMXR_DBG_CON, "connection activities"},
    {"TRC", TMXR_DBG_TRC, "trace routine calls"},
    {"ASY", TMXR_DBG_ASY, "Asynchronous Activities"},
    {nullptr, 0, nullptr},
};

}  // namespace

// The device starts out disabled. Four units are one board and its three service units;
// vh_place_units sets the number again at each reset.
DEVICE vh_dev = {
    .name = "VH", .units = vh_units, .registers = vh_registers, .modifiers = vh_modifiers,
    .unit_count = 4, .addr_radix = 8, .addr_width = 22, .addr_incr = 2,
    .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = vh_dev_reset, .boot = nullptr, .attach = vh_mux_attach, .detach = vh_mux_detach,
    .context = &vh_dib,
    .flags = DEVICE_UNIBUS | DEVICE_TYPE_MUX | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = vh_debug, .set_mem_size = nullptr, .logical_name = nullptr,
    .help = vh_help, .attach_help = vh_attach_help, .help_context = &vh_desc,
    .description = vh_description, .break_types = nullptr,
};

namespace {
// Defined after vh_dev because the device structure refers to the tables and functions above,
// which in turn need the device for their flags and debug output.
DEVICE* vh_device() { return &vh_dev; }
}  // namespace
