// DZ: one to thirty-two DZ11 terminal multiplexers, eight lines each, as
// one device on one multiplexer descriptor: line 8n + k is line k of
// controller n. The lines are whatever ATTACH DZ gives them (Telnet, raw
// TCP, serial ports, loopback).
//
// Each controller has four word registers at base + 8n: CSR, RBUF (read) /
// LPR (write), TCR, MSR (read) / TDR (write); receive and transmit requests
// at BR5 slots 32 and 33, vectors base + 8n and base + 8n + 4. The receive
// silo holds 16 entries; a scan takes at most one character per line. The
// poll unit runs on the calibrated clock only while some controller has
// master scan enabled, and pauses while a character waits in RBUF so that a
// slow program is not flooded; the library's line pacing decides when each
// line's next character may come.
#include "sim_defs.h"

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

constexpr int32_t DZ_LINES_PER = 8;
// This can't grow past 32 without wider masks: dz_rxint and dz_txint hold one request bit per
// controller in a uint32_t, and the code forms that bit as 1u << n.
constexpr int32_t DZ_MAX_CTRL = 32;
constexpr int32_t DZ_MAX_LINES = DZ_LINES_PER * DZ_MAX_CTRL;
constexpr int32_t DZ_SILO = 16;
constexpr int32_t DZ_RX_SLOT = 32 + 0;  // BR5 bit 0
constexpr int32_t DZ_TX_SLOT = 32 + 1;  // BR5 bit 1
// Half a second. dz_xmt_timer_svc rearms itself with this, so output keeps being polled even when
// nothing else schedules the transmit unit.
constexpr uint32_t DZ_XMT_TIMER_USECS = 500000;

// CSR
constexpr int32_t CSR_MAINT = 0x0008;
constexpr int32_t CSR_CLR = 0x0010;
constexpr int32_t CSR_MSE = 0x0020;
constexpr int32_t CSR_RIE = 0x0040;
constexpr int32_t CSR_RDONE = 0x0080;
constexpr int32_t CSR_TLINE_SHIFT = 8;
constexpr int32_t CSR_TLINE = 0x0700;
constexpr int32_t CSR_SAE = 0x1000;
constexpr int32_t CSR_SA = 0x2000;
constexpr int32_t CSR_TIE = 0x4000;
constexpr int32_t CSR_TRDY = 0x8000;
// Bits 0, 1, 3, 4 and 11 are dropped on a CSR read, so MAINT and CLR read back as zero.
constexpr int32_t CSR_READ_MASK = 0xF7E4;
// The bits a program can store. RDONE, SA, TLINE and TRDY belong to the scan routines, and
// dz_write_csr carries their current values across a write.
constexpr int32_t CSR_WRITABLE = CSR_MSE | CSR_RIE | CSR_SAE | CSR_TIE;

// RBUF / silo entries
constexpr int32_t RBUF_VALID = 0x8000;
constexpr int32_t RBUF_FRME = 0x2000;
constexpr int32_t RBUF_RLINE_SHIFT = 8;

// LPR
constexpr int32_t LPR_RCVE = 0x1000;

// Unit flag bits 16-17: the character mode.
constexpr uint32_t DZ_MODE_SHIFT = UNIT_DEVICE_BITS_SHIFT;
constexpr uint32_t DZ_MODE_MASK = TT_MODE_MASK << DZ_MODE_SHIFT;

// Debug flags
constexpr uint32_t DBG_REG = 0x1;
constexpr uint32_t DBG_INT = 0x2;

// Register state, indexed by controller number. The arrays cover all 32 controllers whatever the
// line count is, so dz_reset can clear every element and the SCP register table can point at fixed
// storage.
int32_t dz_csr[DZ_MAX_CTRL];
int32_t dz_rbuf[DZ_MAX_CTRL];
int32_t dz_lpr[DZ_MAX_CTRL];
int32_t dz_tcr[DZ_MAX_CTRL];
int32_t dz_msr[DZ_MAX_CTRL];
int32_t dz_tdr[DZ_MAX_CTRL];
// One-shot arm for the silo alarm. The scan that raises SA sets it to 0, and it becomes 1 again
// when an RBUF read finds the silo empty or the controller is cleared.
int32_t dz_saenb[DZ_MAX_CTRL];
int32_t dz_silo_count[DZ_MAX_CTRL];
// Entries are kept in arrival order with the oldest at index 0; dz_silo_count gives how many are
// in use. Each entry carries RBUF_VALID, so a stored entry is never zero and zero can stand for
// "empty".
uint16_t dz_silo[DZ_MAX_CTRL][DZ_SILO];
// Pending requests, bit n for controller n. All controllers share one bus slot per direction, so
// the slot must stay requested as long as a bit is set here.
uint32_t dz_rxint;
uint32_t dz_txint;
// Set by ATTACH with -M and zeroed by DETACH. While it is zero, TCR writes leave the modem signals
// of the lines alone. dz_autods is taken from -A only when -M is given too.
int32_t dz_mdmctl;
int32_t dz_autods;
bool dz_initialised;

// Storage for the largest configuration is allocated up front, so changing the line count never
// moves a line and pointers into the array stay valid.
TMLN dz_lines[DZ_MAX_LINES];
TMXR make_dz_mux() {
    TMXR m;
    // The default of 32 lines is four controllers, which matches the initial length and ctrl_count
    // in dz_dib.
    m.line_count = 32;
    m.lines = dz_lines;
    return m;
}
TMXR dz_desc = make_dz_mux();

t_stat dz_rd(int32_t* data, int32_t pa, int32_t access);
t_stat dz_wr(int32_t data, int32_t pa, int32_t access);
int32_t dz_rzinta();
int32_t dz_txinta();
t_stat dz_svc(UNIT* uptr);
t_stat dz_xmt_timer_svc(UNIT* uptr);

// The length and ctrl_count given here are only starting values; dz_reset recomputes both from the
// line count. The order of the ack routines follows the slots: receive first, then transmit.
BUSINFO dz_dib = {
    .base = 0, .length = 8 * 4, .rd = dz_rd, .wr = dz_wr, .vec_count = 2, .int_slot = DZ_RX_SLOT,
    .vector = 0, .ack = {dz_rzinta, dz_txinta}, .ctrl_length = 8, .ctrl_count = 4, .device = nullptr,
};

// Unit 0 is the one that gets attached, polls for connections and input, and holds the character
// mode in its flags. Unit 1 only times output.
UNIT dz_units[2] = {
    UDATA(dz_svc, UNIT_ATTACHABLE | UNIT_IDLE_CAPABLE | (TT_MODE_8B << DZ_MODE_SHIFT), 0),
    UDATA(dz_xmt_timer_svc, UNIT_DISABLED, 0),
};
UNIT& dz_poll_unit = dz_units[0];
UNIT& dz_xmt_unit = dz_units[1];

// Declared early because the routines below need the device for tracing and for its flags, while
// dz_dev itself needs the tables that refer to those routines.
DEVICE* dz_device();

// The arguments are evaluated only when the debug flag is on, so they must have no side effects.
// The do/while makes the macro one statement, usable in an unbraced if.
#define DZ_TRACE(mask, ...)                                                                     \
    do {                                                                                        \
        if (sim_dbg_enabled((mask), dz_device())) sim_dbg_dev((mask), dz_device(), __VA_ARGS__); \
    } while (0)

const char* const dz_charsize_names[] = {"5", "6", "7", "8"};
const char* const dz_speed_names[] = {"50",   "75",   "110",  "134.5", "150",  "300",  "600",  "1200",
                                      "1800", "2000", "2400", "3600",  "4800", "7200", "9600", "19200"};

const BITFIELD dz_csr_bits[] = {
    {"", 0, 3, nullptr, nullptr},      {"MAINT", 3, 1, nullptr, nullptr}, {"CLR", 4, 1, nullptr, nullptr},
    {"MSE", 5, 1, nullptr, nullptr},   {"RIE", 6, 1, nullptr, nullptr},   {"RDONE", 7, 1, nullptr, nullptr},
    {"TLINE", 8, 3, nullptr, "%d"},    {"", 11, 1, nullptr, nullptr},     {"SAE", 12, 1, nullptr, nullptr},
    {"SA", 13, 1, nullptr, nullptr},   {"TIE", 14, 1, nullptr, nullptr},  {"TRDY", 15, 1, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD dz_rbuf_bits[] = {
    {"CHAR", 0, 8, nullptr, "%02X"}, {"RLINE", 8, 3, nullptr, "%d"},  {"", 11, 1, nullptr, nullptr},
    {"PARE", 12, 1, nullptr, nullptr}, {"FRME", 13, 1, nullptr, nullptr}, {"OVRE", 14, 1, nullptr, nullptr},
    {"VALID", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD dz_lpr_bits[] = {
    {"LINE", 0, 3, nullptr, "%d"},        {"CHARSIZE", 3, 2, dz_charsize_names, nullptr},
    {"STOPBITS", 5, 1, nullptr, nullptr}, {"PARENB", 6, 1, nullptr, nullptr},
    {"PARODD", 7, 1, nullptr, nullptr},   {"SPEED", 8, 4, dz_speed_names, nullptr},
    {"RCVE", 12, 1, nullptr, nullptr},    {"", 13, 3, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD dz_tcr_bits[] = {
    {"XMTE", 0, 8, nullptr, "%02X"}, {"DTR", 8, 8, nullptr, "%02X"}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD dz_msr_bits[] = {
    {"RI", 0, 8, nullptr, "%02X"}, {"CD", 8, 8, nullptr, "%02X"}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD dz_tdr_bits[] = {
    {"CHAR", 0, 8, nullptr, "%02X"}, {"TBR", 8, 8, nullptr, "%02X"}, {nullptr, 0, 0, nullptr, nullptr},
};
// Indexed by register number 0 to 3. Separate read and write tables are needed because offsets 1
// and 3 are different registers in each direction: RBUF or LPR, MSR or TDR.
const BITFIELD* const dz_rd_fields[] = {dz_csr_bits, dz_rbuf_bits, dz_tcr_bits, dz_msr_bits};
const BITFIELD* const dz_wr_fields[] = {dz_csr_bits, dz_lpr_bits, dz_tcr_bits, dz_tdr_bits};
const char* const dz_rd_names[] = {"CSR ", "RBUF", "TCR ", "MSR "};
const char* const dz_wr_names[] = {"CSR ", "LPR ", "TCR ", "TDR "};

// Zero for a disabled device, which turns every loop over controllers into a no-op and makes dz_rd
// and dz_wr refuse any address.
int32_t dz_controllers() {
    if (dz_device()->flags & DEVICE_DISABLED) return 0;
    return dz_desc.line_count / DZ_LINES_PER;
}
uint32_t dz_mode() { return (dz_poll_unit.flags & DZ_MODE_MASK) >> DZ_MODE_SHIFT; }
bool dz_any_mse() {
    for (int32_t n = 0; n < dz_controllers(); n++)
        if (dz_csr[n] & CSR_MSE) return true;
    return false;
}

// Derives both bus requests from the masks. Clearing one controller's bit must go through here
// rather than clear the slot directly, or another controller's pending request would be lost.
void dz_update_requests() {
    if (dz_rxint != 0)
        ubus_set_int(DZ_RX_SLOT);
    else
        ubus_clr_int(DZ_RX_SLOT);
    if (dz_txint != 0)
        ubus_set_int(DZ_TX_SLOT);
    else
        ubus_clr_int(DZ_TX_SLOT);
}

// Setting needs no look at the other controllers: one bit is enough to request the slot.
void dz_set_rxint(int32_t n) {
    dz_rxint |= 1u << n;
    ubus_set_int(DZ_RX_SLOT);
    DZ_TRACE(DBG_INT, "dz_set_rxint(dz=%d)\n", n);
}
void dz_clr_rxint(int32_t n) {
    if (dz_rxint & (1u << n)) DZ_TRACE(DBG_INT, "dz_clr_rxint(dz=%d, rxi=0x%X)\n", n, dz_rxint);
    dz_rxint &= ~(1u << n);
    dz_update_requests();
}
void dz_set_txint(int32_t n) {
    dz_txint |= 1u << n;
    ubus_set_int(DZ_TX_SLOT);
    DZ_TRACE(DBG_INT, "dz_set_txint(dz=%d)\n", n);
}
void dz_clr_txint(int32_t n) {
    dz_txint &= ~(1u << n);
    dz_update_requests();
}

// The receive alarm condition: a full silo when SAE is set, else RDONE.
bool dz_rx_alarm(int32_t csr) { return (csr & CSR_SAE) ? (csr & CSR_SA) != 0 : (csr & CSR_RDONE) != 0; }

// Removes and returns the oldest entry, or returns 0 when the silo is empty. The remaining entries
// move down one place; the ranges overlap, hence memmove.
int32_t dz_silo_take(int32_t n) {
    if (dz_silo_count[n] == 0) return 0;
    int32_t entry = dz_silo[n][0];
    std::memmove(&dz_silo[n][0], &dz_silo[n][1], sizeof(uint16_t) * static_cast<size_t>(dz_silo_count[n] - 1));
    dz_silo_count[n]--;
    if (sim_dbg_enabled(TMXR_DBG_RCV, dz_device())) {
        int32_t c = entry & 0xFF;
        DZ_TRACE(TMXR_DBG_RCV, "DZ Device %d - Received: 0x%X - '%c'\n", n, c,
                 ((c & 0x80) || c < 0x20 || c == 0x7F) ? '.' : c);
    }
    return entry;
}

// Moves input from the lines into the silos, then works out RDONE, SA and the receive request
// afresh. It takes what the library has already buffered, so callers that want fresh input run
// tmxr_poll_rx first.
void dz_scan_receive() {
    const uint32_t mode = dz_mode();
    for (int32_t n = 0; n < dz_controllers(); n++) {
        if (dz_csr[n] & CSR_MSE) {
            // The silo count is tested before each line, so a full silo ends the scan and the
            // characters of later lines are not fetched from the library.
            for (int32_t k = 0; k < DZ_LINES_PER && dz_silo_count[n] < DZ_SILO; k++) {
                TMLN* lp = &dz_lines[n * DZ_LINES_PER + k];
                int32_t r = tmxr_getc_ln(lp);
                if (r & STATUS_BREAK) {
                    dz_silo[n][dz_silo_count[n]++] = static_cast<uint16_t>(RBUF_VALID | (k << RBUF_RLINE_SHIFT) | RBUF_FRME);
                } else if (r != 0) {
                    // The character mode applies on input too: 7B and 7P strip bit 7.
                    int32_t c = (mode == TT_MODE_8B) ? (r & 0xFF) : sim_tt_input_convert(r & 0xFF, mode) & 0xFF;
                    dz_silo[n][dz_silo_count[n]++] =
                        static_cast<uint16_t>(RBUF_VALID | (k << RBUF_RLINE_SHIFT) | ((r & 0x2000) | c));
                }
                // With modem control on, a line that is no longer connected loses its carrier bit
                // in the stored MSR.
                if (dz_mdmctl && lp->connected <= 0) dz_msr[n] &= ~(1 << (k + 8));
            }
        }
        if (dz_silo_count[n] != 0 && (dz_csr[n] & CSR_MSE)) {
            dz_csr[n] |= CSR_RDONE;
            // SA goes up once when the silo reaches 16 entries, then the alarm is disarmed. If a
            // read takes it to 15 and the rescan refills it to 16, SA stays down; the silo must be
            // read empty before it can rise again.
            if (dz_saenb[n] && dz_silo_count[n] == DZ_SILO) {
                dz_csr[n] |= CSR_SA;
                dz_saenb[n] = 0;
            }
        } else {
            dz_csr[n] &= ~CSR_RDONE;
        }
        // The request follows the condition on every scan: it is raised again after an acknowledge
        // if the condition still holds, and withdrawn when it does not.
        if ((dz_csr[n] & CSR_RIE) && dz_rx_alarm(dz_csr[n])) {
            dz_rxint |= 1u << n;
            ubus_set_int(DZ_RX_SLOT);
            DZ_TRACE(DBG_INT, "dz_set_rxint(dz=%d)\n", n);
        } else {
            dz_clr_rxint(n);
        }
    }
}

// Tells whether a line may take another character, and records a yes in transmit_enabled. A line
// with no connection or no transmit speed is ready at once; otherwise the pacing time in
// txnexttime must have passed.
bool dz_line_ready(TMLN* lp) {
    if (lp->transmit_enabled) return true;
    if (lp->connected <= 0 || lp->tx_speed == 0 || sim_elapsed_time() >= lp->txnexttime) {
        lp->transmit_enabled = 1;
        return true;
    }
    return false;
}

// Picks the line each controller offers to the program next. TRDY is dropped first, so it comes
// back only if a line enabled in TCR is ready now.
void dz_scan_transmit() {
    for (int32_t n = 0; n < dz_controllers(); n++) {
        dz_csr[n] &= ~CSR_TRDY;
        int32_t tline = (dz_csr[n] & CSR_TLINE) >> CSR_TLINE_SHIFT;
        for (int32_t i = 1; i <= DZ_LINES_PER; i++) {
            // The search starts just after the line last offered, so that a busy line can't starve
            // the others. With TLINE at 6 the order is 7, 0, 1, 2, 3, 4, 5 and finally 6 again.
            int32_t k = (tline + i) & 7;
            if ((dz_tcr[n] & (1 << k)) == 0) continue;
            if (dz_line_ready(&dz_lines[n * DZ_LINES_PER + k])) {
                // TLINE and TRDY change together because dz_write_tdr sends its character to
                // whichever line TLINE names at that moment.
                dz_csr[n] = (dz_csr[n] & ~CSR_TLINE) | (k << CSR_TLINE_SHIFT) | CSR_TRDY;
                break;
            }
        }
        if ((dz_csr[n] & (CSR_TIE | CSR_TRDY)) == (CSR_TIE | CSR_TRDY)) {
            dz_txint |= 1u << n;
            ubus_set_int(DZ_TX_SLOT);
            DZ_TRACE(DBG_INT, "dz_set_txint(dz=%d)\n", n);
        } else {
            dz_clr_txint(n);
        }
    }
}

// Serves both the CLR bit in CSR (reset false) and a device reset or line removal (reset true).
// The stored MSR is left as it is.
void dz_clear(int32_t n, bool reset) {
    DZ_TRACE(TMXR_DBG_TRC, "dz_clear(dz=%d,flag=%d)\n", n, reset ? 1 : 0);
    dz_csr[n] = 0;
    dz_rbuf[n] = 0;
    dz_silo_count[n] = 0;
    dz_lpr[n] = 0;
    dz_tdr[n] = 0;
    dz_tcr[n] = reset ? 0 : dz_tcr[n] & 0xFF00;  // CLR keeps DTR
    // The silo is empty now, so the alarm starts armed.
    dz_saenb[n] = 1;
    dz_clr_rxint(n);
    dz_clr_txint(n);
    for (int32_t k = 0; k < DZ_LINES_PER; k++) {
        TMLN* lp = &dz_lines[n * DZ_LINES_PER + k];
        lp->receive_enabled = 0;
        // A connected line keeps its transmit state, so a clear does not cut short the pacing of a
        // character already under way.
        if (lp->connected <= 0) lp->transmit_enabled = 1;
    }
}

// The configuration text of an LPR value, e.g. "9600-8N1". 134.5 baud goes
// to the line (and a serial port) as 134: the speed parsers take whole
// numbers only.
std::string dz_lpr_config(int32_t lpr) {
    // For 0x1E18, bits 8 to 11 give speed 14 (9600), bits 3 and 4 give size 3 (8 bits), and the
    // parity and stop bits are clear, so the result is "9600-8N1".
    int32_t speed = (lpr >> 8) & 0xF;
    int32_t size = (lpr >> 3) & 3;
    const char* parity = (lpr & 0x40) == 0 ? "N" : (lpr & 0x80) ? "O" : "E";
    // The stop bit flag means 1.5 stop bits for 5-bit characters and 2 for the other sizes.
    const char* stop = (lpr & 0x20) == 0 ? "1" : size == 0 ? "1.5" : "2";
    std::string text = speed == 3 ? "134" : dz_speed_names[speed];
    return text + "-" + dz_charsize_names[size] + parity + stop;
}

void dz_trace_reg(const char* routine, const char* name, const BITFIELD* fields, int32_t pa, int32_t access,
                  int32_t data) {
    if (!sim_dbg_enabled(DBG_REG, dz_device())) return;
    char header[96];
    std::snprintf(header, sizeof header, "%s(PA=0x%08X [%s], access=%d, data=0x%X) ", routine, static_cast<uint32_t>(pa),
                  name, access, static_cast<uint32_t>(data));
    sim_dbg_bit_fields(DBG_REG, dz_device(), header, fields, static_cast<uint32_t>(data), static_cast<uint32_t>(data),
                       1);
}

// Reads one register. Reading RBUF or MSR has side effects: the first consumes a silo entry and
// rescans the input, the second samples the modem signals of all eight lines.
t_stat dz_rd(int32_t* data, int32_t pa, int32_t access) {
    // Eight bytes per controller, two per register: base + 0x12 is controller 2, register 1. The
    // subtraction is unsigned, so an address below base becomes a very large number and fails the
    // range check.
    int32_t n = static_cast<int32_t>((static_cast<uint32_t>(pa) - dz_dib.base) >> 3);
    if (n < 0 || n >= dz_controllers()) return SCPE_IERR;
    int32_t reg = (pa >> 1) & 3;
    switch (reg) {
    case 0:
        dz_csr[n] &= CSR_READ_MASK;
        *data = dz_csr[n];
        break;
    case 1:
        // Any RBUF read drops the silo alarm, even one made with master scan off.
        dz_csr[n] &= ~CSR_SA;
        if (dz_csr[n] & CSR_MSE) {
            dz_rbuf[n] = dz_silo_take(n);
            // Zero means the silo had nothing left, the point at which the alarm may be armed
            // again.
            if (dz_rbuf[n] == 0) dz_saenb[n] = 1;
            tmxr_poll_rx(&dz_desc);
            // Run after the entry is taken, so the freed place can be filled and RDONE and the
            // receive request match what is still in the silo.
            dz_scan_receive();
            // dz_svc stops rescheduling itself while RDONE is set, so taking a character has to
            // start the clock poll again; without this, input would stall.
            if (dz_rbuf[n] != 0) tmxr_clock_coschedule_restart(&dz_poll_unit, machine_poll_interval);
        } else {
            dz_rbuf[n] = 0;
            // With master scan off this fetches no characters, but it brings RDONE and the receive
            // request up to date.
            dz_scan_receive();
        }
        *data = dz_rbuf[n];
        break;
    case 2:
        *data = dz_tcr[n];
        break;
    default: {
        int32_t msr = dz_msr[n];
        for (int32_t k = 0; k < DZ_LINES_PER; k++) {
            uint32_t bits = 0;
            tmxr_set_get_modem_bits(&dz_lines[n * DZ_LINES_PER + k], 0, 0, &bits);
            msr &= ~((1 << k) | (1 << (k + 8)));
            if (dz_tcr[n] & (1 << (k + 8))) {
                if (bits & MODEM_DCD) msr |= 1 << (k + 8);
            } else if (bits & MODEM_RNG) {
                msr |= 1 << k;
            }
        }
        dz_msr[n] = msr;
        *data = msr;
        break;
    }
    }
    dz_trace_reg("dz_rd", dz_rd_names[reg], dz_rd_fields[reg], pa, access, *data);
    return SCPE_OK;
}

// The order matters. CLR comes first because it zeroes the CSR, and the new enable bits are stored
// last because the tests in between compare them with the old ones.
void dz_write_csr(int32_t n, int32_t w) {
    if (w & CSR_CLR) dz_clear(n, false);
    if (w & CSR_MSE)
        tmxr_clock_coschedule(&dz_poll_unit, machine_poll_interval);
    else
        dz_csr[n] &= ~(CSR_RDONE | CSR_SA | CSR_TRDY);
    if (w & CSR_RIE) {
        // Only a change of RIE from 0 to 1 raises a request here, when the alarm condition already
        // holds. Rewriting CSR with RIE still set does not request again. TIE and TRDY work the
        // same way below.
        if ((dz_csr[n] & CSR_RIE) == 0 && dz_rx_alarm(dz_csr[n])) dz_set_rxint(n);
    } else {
        dz_clr_rxint(n);
    }
    if (w & CSR_TIE) {
        if ((dz_csr[n] & CSR_TIE) == 0 && (dz_csr[n] & CSR_TRDY)) dz_set_txint(n);
    } else {
        dz_clr_txint(n);
    }
    dz_csr[n] = (dz_csr[n] & ~CSR_WRITABLE) | (w & CSR_WRITABLE);
}

// The low three bits select the line, so one register sets up all eight lines in turn and dz_lpr
// keeps only the last value written.
void dz_write_lpr(int32_t n, int32_t data) {
    dz_lpr[n] = data;
    TMLN* lp = &dz_lines[n * DZ_LINES_PER + (data & 7)];
    lp->receive_enabled = (data & LPR_RCVE) ? 1 : 0;
    std::string config = dz_lpr_config(data);
    // The line is reconfigured only when the text differs, so a program that rewrites the same
    // parameters does not disturb it.
    if (lp->serial_config != config) tmxr_set_config_line(lp, config.c_str());
    tmxr_poll_rx(&dz_desc);
    dz_scan_receive();
}

// Stores the transmit enables (low byte) and DTR (high byte), then rescans because the set of
// lines that may transmit could have changed.
void dz_write_tcr(int32_t n, int32_t w, bool high_written) {
    if (dz_mdmctl && high_written) {
        for (int32_t k = 0; k < DZ_LINES_PER; k++) {
            int32_t bit = 1 << (k + 8);
            // Only lines whose DTR bit changes are touched, so this must run before the new value
            // is stored in dz_tcr.
            if (((dz_tcr[n] ^ w) & bit) == 0) continue;
            TMLN* lp = &dz_lines[n * DZ_LINES_PER + k];
            if (w & bit)
                tmxr_set_get_modem_bits(lp, MODEM_DTR | MODEM_RTS, 0, nullptr);
            else if (dz_autods)
                tmxr_set_get_modem_bits(lp, 0, MODEM_DTR | MODEM_RTS, nullptr);
        }
    }
    dz_tcr[n] = w;
    tmxr_poll_tx(&dz_desc);
    dz_scan_transmit();
}

// Writing the low byte or the whole word sends a character to the line in TLINE. A write to the
// odd byte only updates the high half of the stored register.
void dz_write_tdr(int32_t n, int32_t data, bool odd) {
    if (odd) {
        dz_tdr[n] = (dz_tdr[n] & 0xFF) | ((data & 0xFF) << 8);
        return;
    }
    dz_tdr[n] = data;
    if ((dz_csr[n] & CSR_MSE) == 0) return;
    TMLN* lp = &dz_lines[n * DZ_LINES_PER + ((dz_csr[n] & CSR_TLINE) >> CSR_TLINE_SHIFT)];
    // The converted value can be negative, which means the character mode suppresses this
    // character and nothing is sent.
    int32_t c = sim_tt_output_convert(data & 0xFF, dz_mode());
    if (c < 0) return;
    tmxr_putc_ln(lp, c);
    // Offers the next ready line at once, so a program can serve several lines without waiting for
    // a clock poll. It may change TLINE, which is why lp is fetched before it.
    dz_scan_transmit();
    sim_cancel(&dz_xmt_unit);
    // Wakes the transmit unit when this line's character time is over, so TRDY can return at the
    // line's own pace. The pending wake-up is cancelled first and replaced by this one.
    tmxr_activate_after(&dz_xmt_unit, lp->tx_delay);
}

t_stat dz_wr(int32_t data, int32_t pa, int32_t access) {
    int32_t n = static_cast<int32_t>((static_cast<uint32_t>(pa) - dz_dib.base) >> 3);
    if (n < 0 || n >= dz_controllers()) return SCPE_IERR;
    int32_t reg = (pa >> 1) & 3;
    const bool byte = access == BUS_WRITE_BYTE;
    const bool odd = byte && (pa & 1);
    // Combines a byte write with the other half of the stored register. With 0x1234 stored,
    // writing 0xAB gives 0xAB34 at the odd address and 0x12AB at the even one.
    auto merge = [&](int32_t stored) {
        if (!byte) return data & 0xFFFF;
        return odd ? (stored & 0x00FF) | ((data & 0xFF) << 8) : (stored & 0xFF00) | (data & 0xFF);
    };
    int32_t shown = odd ? (data & 0xFF) << 8 : data;
    dz_trace_reg("dz_wr", dz_wr_names[reg], dz_wr_fields[reg], pa, access, shown);
    switch (reg) {
    case 0: dz_write_csr(n, merge(dz_csr[n])); break;
    case 1: dz_write_lpr(n, data & 0xFFFF); break;
    case 2: dz_write_tcr(n, merge(dz_tcr[n]), !byte || odd); break;
    default: dz_write_tdr(n, data & 0xFFFF, odd); break;
    }
    return SCPE_OK;
}

// Acknowledge: the lowest controller asking; 0 when none is.
int32_t dz_ack(uint32_t& mask, int32_t offset, const char* trace) {
    for (int32_t n = 0; n < DZ_MAX_CTRL; n++) {
        if ((mask & (1u << n)) == 0) continue;
        DZ_TRACE(DBG_INT, trace, n);
        mask &= ~(1u << n);
        dz_update_requests();
        return dz_dib.vector + 8 * n + offset;
    }
    return 0;
}
int32_t dz_rzinta() { return dz_ack(dz_rxint, 0, "dz_rzinta(dz=%d)\n"); }
int32_t dz_txinta() { return dz_ack(dz_txint, 4, "dz_txinta(dz=%d)\n"); }

// The clock poll: accept a connection, then input, then output. Each library poll comes before its
// scan so that the scan sees fresh data and line states.
t_stat dz_svc(UNIT*) {
    DZ_TRACE(TMXR_DBG_TRC, "dz_svc()\n");
    // Returning without rescheduling ends the poll; dz_write_csr starts it again when a program
    // sets MSE.
    if (!dz_any_mse()) return SCPE_OK;
    int32_t ln = tmxr_poll_conn(&dz_desc);
    if (ln >= 0 && dz_mdmctl) {
        int32_t n = ln / DZ_LINES_PER, k = ln % DZ_LINES_PER;
        if (n < dz_controllers()) {
            // A new connection counts as carrier if the program has already raised DTR, otherwise
            // as ring.
            if (dz_tcr[n] & (1 << (k + 8)))
                dz_msr[n] |= 1 << (k + 8);
            else
                dz_msr[n] |= 1 << k;
        }
    }
    tmxr_poll_rx(&dz_desc);
    dz_scan_receive();
    tmxr_poll_tx(&dz_desc);
    dz_scan_transmit();
    for (int32_t n = 0; n < dz_controllers(); n++)
        if (dz_csr[n] & CSR_RDONE) return SCPE_OK;  // an RBUF read restarts the poll
    return tmxr_clock_coschedule(&dz_poll_unit, machine_poll_interval);
}

// Gives output a poll of its own, so that TRDY can rise even while dz_svc is paused for unread
// input.
t_stat dz_xmt_timer_svc(UNIT* uptr) {
    tmxr_poll_tx(&dz_desc);
    dz_scan_transmit();
    return tmxr_activate_after(uptr, DZ_XMT_TIMER_USECS);
}

// Lines from `from` up to the array's end zeroed and tied to the descriptor.
void dz_init_lines(int32_t from) {
    for (int32_t i = from; i < DZ_MAX_LINES; i++) {
        dz_lines[i] = TMLN{};
        dz_lines[i].mux = &dz_desc;
        dz_lines[i].port_speed_control = dz_desc.port_speed_control;
        dz_lines[i].modem_control = dz_desc.modem_control;
    }
}

t_stat dz_reset(DEVICE* dptr) {
    DZ_TRACE(TMXR_DBG_TRC, "dz_reset()\n");
    // Done once only: dz_init_lines wipes the line state, which would lose open connections if
    // every reset did it.
    if (!dz_initialised) {
        dz_initialised = true;
        dz_desc.device = dptr;
        dz_desc.poll_unit = &dz_poll_unit;
        dz_init_lines(0);
        sim_set_unit_display_name(&dz_poll_unit, "DZ-RCV-CON");
        sim_set_unit_display_name(&dz_xmt_unit, "DZ-XMT");
    }
    // Rounds up to whole controllers: 20 lines become (20 / 8 + 1) * 8 = 24. The cap keeps the
    // count inside the dz_lines array.
    if (dz_desc.line_count % DZ_LINES_PER != 0) {
        int32_t rounded = (dz_desc.line_count / DZ_LINES_PER + 1) * DZ_LINES_PER;
        dz_desc.line_count = rounded > DZ_MAX_LINES ? DZ_MAX_LINES : rounded;
    }
    tmxr_set_speed_mode(&dz_desc);
    // Clears all 32 controllers, not just those configured, so none brings old state back when the
    // line count grows.
    for (int32_t n = 0; n < DZ_MAX_CTRL; n++) dz_clear(n, true);
    dz_rxint = dz_txint = 0;
    dz_update_requests();
    sim_cancel(&dz_poll_unit);
    // A disabled device reports zero controllers to the bus configuration, so no address or vector
    // space is claimed for it.
    int32_t count = (dptr->flags & DEVICE_DISABLED) ? 0 : dz_desc.line_count / DZ_LINES_PER;
    dz_dib.ctrl_count = count;
    dz_dib.length = 8 * static_cast<uint32_t>(count);
    return ubus_autoconfigure("DZ", count);
}

// Opens the lines. Modem control mode is set on the descriptor before tmxr_attach, while dz_mdmctl
// is set only once the attach has succeeded.
t_stat dz_attach_mux(UNIT* uptr, const char* text) {
    const bool modem = (sim_switch_word & SWMASK('M')) != 0;
    const bool autods = (sim_switch_word & SWMASK('A')) != 0;
    if (modem || dz_mdmctl) tmxr_set_modem_control_mode(&dz_desc, true);
    // Names the transmit unit as the output unit of each line. dz_set_line_count copies the
    // setting to lines added later.
    for (int32_t i = 0; i < dz_desc.line_count; i++) dz_lines[i].output_unit = &dz_xmt_unit;
    t_stat r = tmxr_attach(&dz_desc, uptr, text);
    if (r != SCPE_OK) {
        tmxr_set_modem_control_mode(&dz_desc, false);
        return r;
    }
    if (modem) {
        dz_mdmctl = 1;
        sim_print_all("Modem control activated\n");
        if (autods) {
            dz_autods = 1;
            sim_print_all("Auto disconnect activated\n");
        }
    }
    // A program may have raised DTR before the attach, when dz_write_tcr did not pass it on. For
    // controllers already scanning, those signals are sent to the lines now.
    for (int32_t n = 0; n < dz_controllers(); n++) {
        if (!(dz_csr[n] & CSR_MSE) || !dz_mdmctl) continue;
        for (int32_t k = 0; k < DZ_LINES_PER; k++)
            if (dz_tcr[n] & (1 << (k + 8)))
                tmxr_set_get_modem_bits(&dz_lines[n * DZ_LINES_PER + k], MODEM_DTR | MODEM_RTS, 0, nullptr);
    }
    return SCPE_OK;
}

t_stat dz_detach_mux(UNIT* uptr) {
    t_stat r = tmxr_detach(&dz_desc, uptr);
    dz_autods = 0;
    dz_mdmctl = 0;
    tmxr_set_modem_control_mode(&dz_desc, false);
    return r;
}

// Changes the number of lines. The new count must be a multiple of 8 from 8 to 256; giving the
// present count does nothing, not even a reset.
t_stat dz_set_line_count(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    t_stat r;
    int32_t n = static_cast<int32_t>(sim_parse_uint(text, 10, DZ_MAX_LINES, &r));
    if (r != SCPE_OK) return r;
    if (n == dz_desc.line_count) return SCPE_OK;
    if (n == 0 || n % DZ_LINES_PER != 0) return SCPE_ARG;
    // The operator is asked only if a line about to disappear is connected. Declining returns
    // SCPE_OK with nothing changed.
    bool users = false;
    for (int32_t i = n; i < dz_desc.line_count; i++)
        if (dz_lines[i].connected > 0) users = true;
    if (users && !sim_ask_yes_no("This will disconnect users; proceed [N]?")) return SCPE_OK;
    for (int32_t i = n; i < dz_desc.line_count; i++) {
        TMLN* lp = &dz_lines[i];
        if (lp->connected > 0) {
            tmxr_line_puts(lp, "\r\nOperator disconnected line\r\n");
            // Pushes the message out before the line is detached; otherwise it could still be
            // sitting in the buffer.
            tmxr_send_buffered_data(lp);
        }
        tmxr_detach_ln(lp);
        // Clears a controller once its last line has gone: i = 31 clears controller 3. This must
        // happen while dz_desc still holds the old count.
        if (i % DZ_LINES_PER == DZ_LINES_PER - 1) dz_clear(i / DZ_LINES_PER, true);
    }
    // Only the added lines are initialised; existing ones keep their connections. Lines past the
    // array's current count are wiped too, up to its end.
    if (n > dz_desc.line_count) dz_init_lines(dz_desc.line_count);
    for (int32_t i = dz_desc.line_count; i < n; i++) dz_lines[i].output_unit = dz_lines[0].output_unit;
    dz_desc.line_count = n;
    // The reset publishes the new controller count to the bus configuration. It also clears the
    // registers of the controllers that remain, so a running program has to set them up again.
    return dz_reset(dz_device());
}

// SET DZ LOG=n=file: the line number before "=", below the line count, and
// a file name after it.
t_stat dz_log_line(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    const char* eq = std::strchr(text, '=');
    // Rejects a missing "=", an empty line number and an empty file name before anything is
    // parsed.
    if (eq == nullptr || eq == text || eq[1] == '\0') return SCPE_ARG;
    t_stat r;
    const std::string number(text, eq);
    // The upper limit is the last valid line, 31 with the default 32 lines, so the number can't
    // index past the configured lines.
    const t_value n = sim_parse_uint(number.c_str(), 10, static_cast<t_value>(dz_desc.line_count - 1), &r);
    if (r != SCPE_OK) return SCPE_ARG;
    return tmxr_set_line_log(static_cast<int32_t>(n), eq + 1, &dz_desc);
}

t_stat dz_nolog_line(UNIT*, int32_t, const char* text, void*) {
    if (text == nullptr) return SCPE_ARG;
    t_stat r;
    const t_value n = sim_parse_uint(text, 10, static_cast<t_value>(dz_desc.line_count - 1), &r);
    if (r != SCPE_OK) return SCPE_ARG;
    return tmxr_clear_line_log(static_cast<int32_t>(n), &dz_desc);
}

t_stat dz_show_line_logs(FILE* st, UNIT*, int32_t, const void*) {
    for (int32_t i = 0; i < dz_desc.line_count; i++) {
        const TMLN* lp = &dz_lines[i];
        if (lp->log != nullptr)
            std::fprintf(st, "line %d: logging to %s\n", i, lp->log_name.c_str());
        else
            std::fprintf(st, "line %d: no logging\n", i);
    }
    return SCPE_OK;
}

t_stat dz_show_vectors(FILE* st, UNIT* uptr, int32_t, const void* context) {
    // Two vectors per controller: 32 lines give 32 * 2 / 8 = 8.
    return ubus_show_vector(st, uptr, dz_desc.line_count * 2 / DZ_LINES_PER, context);
}

t_stat dz_attach_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    tmxr_attach_help(st, dptr, 0);
    std::fprintf(st,
                 "The terminal lines perform input and output through Telnet sessions connected\n"
                 "to a user-specified port.  The ATTACH command specifies the port to be used:\n\n"
                 "   sim> ATTACH {-am} %s {interface:}port      set up listening port\n\n"
                 "where port is a decimal number between 1 and 65535 that is not being used for\n"
                 "other TCP/IP activities.  The optional switch -m turns on the DZ11's modem\n"
                 "controls; the optional switch -a turns on active disconnects (disconnect\n"
                 "session if computer clears Data Terminal Ready).  Without modem control, the\n"
                 "DZ behaves as though terminals were directly connected; disconnecting the\n"
                 "Telnet session does not cause any operating system-visible change in line\n"
                 "status.\n\n",
                 dptr->name);
    return SCPE_OK;
}

t_stat dz_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
    std::fprintf(st, "%s Terminal Multiplexer (DZ)\n\n", "DZ11");
    std::fprintf(st,
                 "The DZ11 is an 8 line terminal multiplexer.  Up to 32 DZ11's (256 lines) are\n"
                 "supported.  The default number of lines is 32.  The number of lines can be\n"
                 "changed with the command\n\n"
                 "   sim> SET %s LINES=n            set line count to n\n\n"
                 "The line count must be a multiple of 8, with a maximum of 256.\n\n",
                 dptr->name);
    std::fputs("The DZ11 supports three character processing modes, 7P, 7B, and 8B:\n\n"
               "        mode    input characters        output characters\n"
               "        =============================================\n"
               "        7P      high-order bit cleared  high-order bit cleared,\n"
               "                                        non-printing characters suppressed\n"
               "        7B      high-order bit cleared  high-order bit cleared\n"
               "        8B      no changes              no changes\n\n"
               "The default is 8B.\n\n",
               st);
    std::fprintf(st,
                 "Each line can be logged to a file:\n\n"
                 "   sim> SET %s LOG=n=filename     log output of line n to filename\n"
                 "   sim> SET %s NOLOG=line         disable logging of line\n"
                 "   sim> SHOW %s LOG               show logging of all lines\n\n",
                 dptr->name, dptr->name, dptr->name);
    std::fputs("Once the DZ is attached and the simulator is running, the DZ will listen for\n"
               "connections on the specified port.  It assumes that the incoming connections\n"
               "are Telnet connections.  The connection remains open until disconnected by\n"
               "the simulated program, the Telnet client, a SET DZ DISCONNECT command, or a\n"
               "DETACH DZ command.\n\n"
               "Other special commands:\n\n"
               "   sim> SHOW DZ CONNECTIONS       show current connections\n"
               "   sim> SHOW DZ STATISTICS        show statistics for active connections\n"
               "   sim> SET DZ DISCONNECT=linenumber   disconnects the specified line.\n\n"
               "All open connections are lost when the simulator shuts down or the DZ is\n"
               "detached.\n\n",
               st);
    help_dev_set(st, dptr, true);
    help_dev_show(st, dptr, true);
    help_dev_registers(st, dptr, true);
    std::fputc('\n', st);
    return dz_attach_help(st, dptr, uptr, flag, topic);
}

const char* dz_description(DEVICE*) { return "DZ11 8-line terminal multiplexer"; }

// The per-controller registers are int32_t arrays: each element is one
// int32_t apart, whatever the register's width.
constexpr REGISTER dz_array(const char* name, int32_t* storage, uint32_t radix, uint32_t width, const char* desc,
                            const BITFIELD* fields = nullptr) {
    REGISTER r = REGDATA(name, storage, radix, width, 0, DZ_MAX_CTRL, desc, REG_STRUCT_ARRAY, fields);
    // Tells the register code how far apart the elements are. A 16-bit register, or the 1-bit
    // SAENB, still occupies a full int32_t per controller.
    r.element_size = sizeof(int32_t);
    return r;
}

// What the simulator's commands can examine by name. TIME refers to the delay field of the
// transmit unit, not to storage of the DZ itself.
REGISTER dz_registers[] = {
    dz_array("CSR", dz_csr, 16, 16, "control/status register", dz_csr_bits),
    dz_array("RBUF", dz_rbuf, 16, 16, "receive buffer", dz_rbuf_bits),
    dz_array("LPR", dz_lpr, 16, 16, "line parameter register", dz_lpr_bits),
    dz_array("TCR", dz_tcr, 16, 16, "transmission control register", dz_tcr_bits),
    dz_array("MSR", dz_msr, 16, 16, "modem status register", dz_msr_bits),
    dz_array("TDR", dz_tdr, 16, 16, "transmit data register", dz_tdr_bits),
    dz_array("SAENB", dz_saenb, 16, 1, "silo alarm enabled"),
    REGDATA("RXINT", &dz_rxint, 16, 32, 0, 1, "receive interrupts"),
    REGDATA("TXINT", &dz_txint, 16, 32, 0, 1, "transmit interrupts"),
    REGDATA("TIME", &dz_units[1].delay, 10, 24, 0, 1, "output character delay", FMT_NO_FILL),
    REGDATA("MDMCTL", &dz_mdmctl, 2, 1, 0, 1, "modem control enabled"),
    REGDATA("AUTODS", &dz_autods, 2, 1, 0, 1, "autodisconnect enabled"),
    REGDATA("DEVADDR", &dz_dib.base, 16, 32, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REGDATA("DEVVEC", &dz_dib.vector, 16, 16, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),
    REG_END,
};

// The first three entries change the mode bits in the unit flags, which dz_mode reads again on
// each use, so a new mode applies from the next character without a reset.
MODIFIER dz_modifiers[] = {
    {DZ_MODE_MASK, TT_MODE_7B << DZ_MODE_SHIFT, "7b", "7B", nullptr, nullptr, nullptr, "7 bit mode"},
    {DZ_MODE_MASK, TT_MODE_8B << DZ_MODE_SHIFT, "8b", "8B", nullptr, nullptr, nullptr, "8 bit mode"},
    {DZ_MODE_MASK, TT_MODE_7P << DZ_MODE_SHIFT, "7p", "7P", nullptr, nullptr, nullptr,
     "7 bit mode - non printing suppressed"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 1, nullptr, "DISCONNECT", tmxr_dscln, nullptr, &dz_desc,
     "Disconnect a specific line"},
    {MOD_EXTENDED | MOD_UNIT, 0, "SUMMARY", nullptr, nullptr, tmxr_show_summary, &dz_desc,
     "Display a summary of line states"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 1, "CONNECTIONS", nullptr, nullptr, tmxr_show_connection_status,
     &dz_desc, "Display current connections"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "STATISTICS", nullptr, nullptr, tmxr_show_connection_status,
     &dz_desc, "Display multiplexer statistics"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 8, "ADDRESS", "ADDRESS", ubus_set_address, ubus_show_address,
     nullptr, "Bus address"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector, dz_show_vectors,
     nullptr, "Interrupt vector"},
    {MOD_EXTENDED | MOD_DEVICE, 0, nullptr, "AUTOCONFIGURE", ubus_set_dev_autoconfigure, nullptr, nullptr,
     "Enable autoconfiguration of address & vector"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, "LINES", "LINES", dz_set_line_count, tmxr_show_lines,
     &dz_desc, "Display number of lines"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED | MOD_KEEP_CASE, 0, nullptr, "LOG", dz_log_line, nullptr, nullptr,
     nullptr},
    {MOD_EXTENDED | MOD_DEVICE | MOD_VALUE_REQUIRED, 0, nullptr, "NOLOG", dz_nolog_line, nullptr, nullptr,
     "Disable logging on designated line"},
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 0, "LOG", nullptr, nullptr, dz_show_line_logs, nullptr,
     "Display logging for all lines"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// REG and INT are this device's own flags; the others are the multiplexer library's, so one debug
// mask controls both.
DEBTAB dz_debug[] = {
    {"REG", DBG_REG, "read/write registers"},     {"INT", DBG_INT, "interrupt activities"},
    {"XMT", TMXR_DBG_XMT, "Transmitted Data"},     {"RCV", TMXR_DBG_RCV, "Received Data"},
    {"RET", TMXR_DBG_RET, "Read Data"},            {"MDM", TMXR_DBG_MDM, "Modem Signals"},
    {"CON", TMXR_DBG_CON, "connection activities"}, {"TRC", TMXR_DBG_TRC, "trace routine calls"},
    {"ASY", TMXR_DBG_ASY, "Asynchronous Activities"}, {nullptr, 0, nullptr},
};

}  // namespace

// Ties the tables and routines together for the simulator. The bus information is passed as
// context and the multiplexer descriptor as help context.
DEVICE dz_dev = {
    .name = "DZ", .units = dz_units, .registers = dz_registers, .modifiers = dz_modifiers,
    .unit_count = 2, .addr_radix = 16, .addr_width = 8, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = dz_reset, .boot = nullptr, .attach = dz_attach_mux, .detach = dz_detach_mux,
    .context = &dz_dib, .flags = DEVICE_UNIBUS | DEVICE_TYPE_MUX | DEVICE_DEBUG | DEVICE_CAN_DISABLE,
    .debug_mask = 0, .debug_flags = dz_debug, .set_mem_size = nullptr, .logical_name = nullptr,
    .help = dz_help, .attach_help = dz_attach_help, .help_context = &dz_desc,
    .description = dz_description, .break_types = nullptr,
};

namespace {
DEVICE* dz_device() { return &dz_dev; }
}  // namespace
