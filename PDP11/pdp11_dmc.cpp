// DMC: DMC11 and DMR11 synchronous network controllers, one per line, each
// joined to a peer simulator by a multiplexer line (TCP, or UDP with
// "ATTACH DMCn port,UDP") on which DDCMP runs.
//
// Registers: 8 bytes per line (SEL0, SEL2, SEL4, SEL6) from the floating
// address autoconfiguration gives; two vectors per line (input, then
// output), requests at BR5 in slots 41 and 42. The host hands transmit and
// receive buffers over with the RQI/RDI handshake and gets them back through
// output transfers (RDO) and control reports.
// Units: lines 0..n-1 (1 at power-up, SET DMC LINES up to 8), then the poll
// unit (connections, input) and the DDCMP reply-timer unit.
// The same code defines DMP (DMP11) and DMV (DMV11), register layout and
// master clear only: their buffer and control commands are traced as not
// processed. They are not in this machine's device list.
// Not modelled: the microprocessor itself. The microcode ROM that the ROM
// instructions read is 256 zero words (no real microcode is at hand), so
// microdiagnostics that read it fail; the other ROM instructions answer
// what the drivers ask of them.
#include "sim_defs.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>

#include "pdp11_ddcmp.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_debug.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_parse.h"
#include "sim_print.h"
#include "sim_sock.h"
#include "sim_timer.h"
#include "sim_tmxr.h"
#include "vax_sys.h"

namespace {

// Sizes every per-line array of a family, whatever number of lines is in use, so changing the line
// count moves no storage. The interrupt summaries hold one bit per line in 32-bit words.
constexpr int32_t DMC_MAX_LINES = 8;
constexpr int32_t DMC_LINE_BYTES = 8;
constexpr int32_t DMC_RX_SLOT = 41;  // BR5, bit 9
constexpr int32_t DMC_TX_SLOT = 42;  // BR5, bit 10
constexpr int32_t DMC_BUFFER_SIZE = 16384;
// Size of the peer and port texts with their terminating NUL. The SET and ATTACH handlers refuse a
// text of 512 characters or more before they copy it with strcpy.
constexpr int32_t DMC_TEXT = 512;
// Two seconds between runs of the poll service while no line is connected; with a connection it
// runs at the machine's poll interval instead.
constexpr uint32_t DMC_IDLE_POLL_USECS = 2000000;

// Controller types
constexpr int32_t TYPE_DMC = 0, TYPE_DMR = 1, TYPE_DMP = 2;

// SEL0 (DMC, DMR)
constexpr uint16_t SEL0_TYPE = 0x000F;
// Input handshake: the host sets RQI, the controller answers with RDI, the host fills SEL4 and
// SEL6 and clears RQI, and complete_input then takes the command and clears RDI.
constexpr uint16_t SEL0_RQI = 0x0020;
constexpr uint16_t SEL0_IEI = 0x0040;
constexpr uint16_t SEL0_RDI = 0x0080;
constexpr uint16_t SEL0_STEPUP = 0x0100;
// Written together with RUN or STEPUP, this makes dmc_wr execute the instruction in SEL6 at once.
// While it stays set, transfer_logic starts no output transfer.
constexpr uint16_t SEL0_ROMI = 0x0200;
constexpr uint16_t SEL0_LU_LOOP = 0x0800;
constexpr uint16_t SEL0_MDIAG = 0x2000;
constexpr uint16_t SEL0_MCLR = 0x4000;
constexpr uint16_t SEL0_RUN = 0x8000;
// SEL2 (DMC, DMR)
constexpr uint16_t SEL2_TYPE = 0x0007;
constexpr uint16_t SEL2_IEO = 0x0040;
// Set by the controller when an output is ready to be read. The host clears it to say it has taken
// the values, and that completes the transfer.
constexpr uint16_t SEL2_RDO = 0x0080;
// DMP
constexpr uint16_t DMP_SEL0_IEI = 0x0001;
constexpr uint16_t DMP_SEL0_IEO = 0x0010;
constexpr uint16_t DMP_SEL0_RQI = 0x0080;
constexpr uint16_t DMP_SEL2_CMD = 0x0007;
constexpr uint16_t DMP_SEL2_22BIT = 0x0008;
constexpr uint16_t DMP_SEL2_RDY = 0x0010;

// Input commands
constexpr int32_t CMD_XMT = 0, CMD_CNTL = 1, CMD_HALT = 2, CMD_BASE = 3, CMD_RCV = 4;
// Output types
constexpr uint16_t OUT_XMT = 0, OUT_CNTL = 1, OUT_RCV = 4;
constexpr uint16_t REPORT_HALT_COMPLETE = 0x0200;

// MODEM byte
constexpr uint8_t MDM_CAR = 0x01, MDM_STN = 0x02, MDM_CTS = 0x04, MDM_DSR = 0x08, MDM_HDX = 0x10, MDM_RTS = 0x20,
                  MDM_DTR = 0x40, MDM_RI = 0x80;

// Debug flags
constexpr uint32_t DBG_TRC = 0x1;
constexpr uint32_t DBG_REG = 0x2;
constexpr uint32_t DBG_INTREG = 0x4;
constexpr uint32_t DBG_WRN = 0x8;
// Same bit as DDCMP_DBG_INFO, so the INFO flag also turns on the engine's own traces of rules and
// state changes.
constexpr uint32_t DBG_INF = 0x10;
constexpr uint32_t DBG_MDM = 0x40;
constexpr uint32_t DBG_INT = 0x80;
// The union of DDCMP_DBG_XMTPKT, DDCMP_DBG_RCVPKT and DDCMP_DBG_PKTDATA, so DATA enables the
// engine's message traces together with their hex dump.
constexpr uint32_t DBG_DAT = 0x30004000;
// DBG_DAT without the DDCMP_DBG_PKTDATA bit: messages are summarised but not dumped. A test for
// the dump must therefore look at that one bit, as trace_data does.
constexpr uint32_t DBG_DTS = 0x30000000;
constexpr uint32_t DBG_CON = 0x2000000;

// Master clear leads to INITIALISED, the first transmit buffer accepted leads to RUNNING, and the
// HALT command leads to HALTED, which a later transmit buffer does not leave; master clear does.
// The values index controller_state_names.
enum ControllerState : int32_t { UNINITIALISED, INITIALISED, RUNNING, HALTED };
// One transfer at a time, because input and output share SEL4 and SEL6. INPUT_TRANSFER waits for
// the host to clear RQI (and for RUN on a DMC or DMR), the two output states wait for it to clear
// RDO. The values index transfer_state_names.
enum TransferState : int32_t { IDLE, INPUT_TRANSFER, OUTPUT_TRANSFER, OUTPUT_CONTROL };

const char* const controller_state_names[] = {"Uninitialised", "Initialised", "Running", "Halted"};
const char* const transfer_state_names[] = {"Idle", "InputTransfer", "OutputTransfer", "OutputControl"};

// No real microcode is at hand and none is invented.
const uint16_t dmc_rom[256] = {};

struct Family;

// Counts completed transfers between host and controller. What travels on the line is counted
// separately in the link's DDCMP_STATS, and SHOW STATS prints from both.
struct Stats {
    uint32_t out_rcv = 0, out_xmt = 0, in_rcv = 0, in_xmt = 0, control_out = 0;
};

// One line's controller: its registers live in the family's arrays (so the
// register table can show them), its DDCMP link state here.
struct Controller final : DDCMP_LINE_IO {
    Family* fam = nullptr;
    int32_t line = 0;
    UNIT* unit = nullptr;
    TMLN* ln = nullptr;
    ControllerState state = UNINITIALISED;
    TransferState transfer = IDLE;
    int32_t last_command = 0;
    // True from a write to SEL0 or SEL2 until dmc_svc has run the transfer logic for it. Further
    // writes in that time do not reschedule the service.
    bool csr_pending = false;
    // Instructions per byte sent, derived from the line's speed setting by recompute_delays and by
    // the idle poll; 0 means no limit.
    int32_t delay = 0;
    // SEL6 values waiting for the host, oldest first. The front one stays here while it is being
    // shown in the registers and is removed when the host clears RDO.
    std::deque<uint16_t> control_out_list;
    Stats stats;
    DDCMP_LINK link;

    // The accessors return references into the family's arrays, so an assignment such as sel0() |=
    // bit changes the very word the host reads and the register table shows.
    uint16_t& sel0();
    uint16_t& sel2();
    uint16_t& sel4();
    uint16_t& sel6();
    uint8_t& modem();
    int32_t type();

    bool connected() override { return ln->connected > 0; }
    bool getc(uint8_t* byte) override {
        // The valid bit is what tells a received byte of value 0 from an empty line, so it has to
        // be tested before the value is cut down to eight bits.
        int32_t c = tmxr_getc_ln(ln);
        if (!(c & LINE_CHAR_VALID)) return false;
        *byte = static_cast<uint8_t>(c & 0xFF);
        return true;
    }
    t_stat putc(uint8_t byte) override { return tmxr_putc_ln(ln, byte); }
    void flush() override { tmxr_send_buffered_data(ln); }
    // Returns the byte as refresh_modem last stored it, without asking the multiplexer. Its
    // carrier and DTR bits, 0x01 and 0x40, have the positions the engine expects in
    // DDCMP_MODEM_CARRIER and DDCMP_MODEM_DTR.
    uint8_t modem_status() override { return modem(); }
    bool running() override { return state == RUNNING; }
    bool halted() override { return state == HALTED; }
    bool dma_write(uint32_t address, const uint8_t* data, int32_t count) override;
    // Just queues the report. It reaches the registers when start_control_output finds the
    // transfer idle and RDO clear, so the engine may report several events in a row without
    // overwriting one the host has not read.
    void control_out(uint16_t report) override { control_out_list.push_back(report); }
    void start_timer() override;
    int32_t byte_delay() override { return delay; }
    double now() override { return sim_elapsed_time(); }
    // Replaces whatever activation the line unit had, since the same unit also serves register
    // writes and polling. The delay is at least one instruction, so the service runs from the
    // event queue and not inside the engine's call.
    void activate_transmit(int32_t instructions) override {
        sim_cancel(unit);
        sim_activate(unit, std::max(instructions, 1));
    }
    void service() override;
    void dump_state() override;
};

// A device of the family (DMC, DMP, DMV): its register storage, lines and units.
struct Family {
    explicit Family(const char* n) : name(n) {}
    const char* name;
    DEVICE* dev = nullptr;
    // Makes the first reset give the lines type DMP, which selects the other register layout in
    // transfer_logic and master_clear.
    bool dmp_layout = false;
    uint32_t rxint = 0, txint = 0, poll = 2;
    uint16_t sel0[DMC_MAX_LINES] = {}, sel2[DMC_MAX_LINES] = {}, sel4[DMC_MAX_LINES] = {}, sel6[DMC_MAX_LINES] = {},
             sel10[DMC_MAX_LINES] = {};
    uint32_t speed[DMC_MAX_LINES] = {};
    uint32_t corrupt[DMC_MAX_LINES] = {};
    // The MICRODIAG setting, nonzero for enabled. Master clear of a DMR compares it with the MDIAG
    // bit to choose the status it leaves in SEL2.
    uint8_t diag[DMC_MAX_LINES] = {};
    char peer[DMC_MAX_LINES][DMC_TEXT] = {};
    char port[DMC_MAX_LINES][DMC_TEXT] = {};
    // Base address and size from the BASE IN command. They are recorded and shown through the
    // register table; the transfers here do not use them.
    uint32_t baseaddr[DMC_MAX_LINES] = {};
    uint16_t basesize[DMC_MAX_LINES] = {};
    uint8_t modem[DMC_MAX_LINES] = {};
    int32_t type[DMC_MAX_LINES] = {};
    // The poll and timer units follow directly after the last line in use, so their places depend
    // on the line count: units 1 and 2 with one line, units 8 and 9 with eight. Code that changes
    // the count has to move them.
    UNIT units[DMC_MAX_LINES + 2];
    TMLN lines[DMC_MAX_LINES];
    TMXR mux;
    Controller ctrl[DMC_MAX_LINES];
    BUSINFO dib{};
    // Set by the first reset, so that later resets keep the line types and diagnostic settings the
    // user has chosen.
    bool built = false;

    // The line count is not stored by itself: it is the device's unit count less the poll and
    // timer units, so a unit_count of 3 means one line. Changing unit_count also changes what
    // poll_unit and timer_unit return.
    int32_t line_count() const { return static_cast<int32_t>(dev->unit_count) - 2; }
    UNIT* poll_unit() { return &units[line_count()]; }
    UNIT* timer_unit() { return &units[line_count() + 1]; }
};

Family dmc_family("DMC"), dmp_family("DMP"), dmv_family("DMV");
// The order is fixed: the template argument of ack_rx and ack_tx and the index given to
// init_family are positions in this array.
Family* const families[] = {&dmc_family, &dmp_family, &dmv_family};

uint16_t& Controller::sel0() { return fam->sel0[line]; }
uint16_t& Controller::sel2() { return fam->sel2[line]; }
uint16_t& Controller::sel4() { return fam->sel4[line]; }
uint16_t& Controller::sel6() { return fam->sel6[line]; }
uint8_t& Controller::modem() { return fam->modem[line]; }
int32_t Controller::type() { return fam->type[line]; }

// Tests the flag before it evaluates the arguments, so traces that build strings, such as the
// queue counts, cost nothing when they are off. The do/while form makes the macro a single
// statement that can stand under an if or before an else. Arguments must have no side effects the
// program needs.
#define DMC_TRACE(fam, mask, ...)                                                             \
    do {                                                                                      \
        if (sim_dbg_enabled((mask), (fam)->dev)) sim_dbg_dev((mask), (fam)->dev, __VA_ARGS__); \
    } while (0)

const char* dev_name(const Family* f) { return f->dev->name; }

// Sixteen names because the TYPE field of SEL0 is four bits wide, so whatever the host writes
// there has an entry. The output names below cover the three-bit field of SEL2 in the same way.
const char* const input_command_names[16] = {"XMT BA/CC", "CNTL IN", "HALT", "BASE IN", "RCV BA/CC", "?????",
                                             "?????",     "?????",   "?????", "?????",   "?????",     "?????",
                                             "?????",     "?????",   "?????", "?????"};
const char* const output_type_names[8] = {"XMT BA/CC OUT", "CNTL OUT", "?????", "?????",
                                          "RCV BA/CC OUT", "?????",    "?????", "?????"};

// Columns are name, lowest bit, width, value names and format. Unused bits are covered by rows
// with an empty name, and a row with a null name ends the table.
const BITFIELD sel0_bits[] = {
    {"TYPE", 0, 4, input_command_names, "%s"}, {"", 4, 1, nullptr, nullptr},
    {"RQI", 5, 1, nullptr, nullptr},           {"IEI", 6, 1, nullptr, nullptr},
    {"RDI", 7, 1, nullptr, nullptr},           {"STEPUP", 8, 1, nullptr, nullptr},
    {"ROMI", 9, 1, nullptr, nullptr},          {"", 10, 1, nullptr, nullptr},
    {"LU LOOP", 11, 1, nullptr, nullptr},      {"", 12, 1, nullptr, nullptr},
    {"MDIAG", 13, 1, nullptr, nullptr},        {"MCLR", 14, 1, nullptr, nullptr},
    {"RUN", 15, 1, nullptr, nullptr},          {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD sel2_bits[] = {
    {"TYPE", 0, 3, output_type_names, "%s"}, {"", 3, 3, nullptr, nullptr},
    {"IEO", 6, 1, nullptr, nullptr},         {"RDO", 7, 1, nullptr, nullptr},
    {"LINE", 8, 6, nullptr, "%u"},           {"PRIO", 14, 2, nullptr, "%u"},
    {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD sel4_bits[] = {
    {"CAR", 0, 1, nullptr, nullptr}, {"STN", 1, 1, nullptr, nullptr}, {"CTS", 2, 1, nullptr, nullptr},
    {"DSR", 3, 1, nullptr, nullptr}, {"HDX", 4, 1, nullptr, nullptr}, {"RTS", 5, 1, nullptr, nullptr},
    {"DTR", 6, 1, nullptr, nullptr}, {"RI", 7, 1, nullptr, nullptr},  {nullptr, 0, 0, nullptr, nullptr},
};

// Finds the owner by checking whether the pointer lies inside a family's unit array, which
// includes the places of the poll and timer units. A unit outside all three arrays is taken as the
// DMC family's.
Family* family_of_unit(UNIT* uptr) {
    for (Family* f : families)
        if (uptr >= f->units && uptr < f->units + DMC_MAX_LINES + 2) return f;
    return &dmc_family;
}

// Indexes 8 and 9, which with eight lines are the poll and timer units, have no controller of
// their own and map to controller 0. With fewer lines, a unit after the last line maps to a
// controller that is not in use, so callers that care compare its line with line_count(), as
// attach does.
Controller* controller_of_unit(UNIT* uptr) {
    Family* f = family_of_unit(uptr);
    int32_t n = static_cast<int32_t>(uptr - f->units);
    return n < DMC_MAX_LINES ? &f->ctrl[n] : &f->ctrl[0];
}

// Looks at all eight line units, not just those within the present line count.
bool any_attached(const Family* f) {
    for (int32_t i = 0; i < DMC_MAX_LINES; ++i)
        if (f->units[i].flags & UNIT_ATTACHED) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Interrupts

void set_rx_int(Controller* c) {
    Family* f = c->fam;
    // The lines of a family share one bus request per slot. The bit in the summary is what later
    // lets the acknowledge routine tell which line asked and which vector to return.
    f->rxint |= 1u << c->line;
    ubus_set_int(DMC_RX_SLOT);
    DMC_TRACE(f, DBG_INT, "SET_INT(RX:%s%d) summary=0x%x\n", dev_name(f), c->line, f->rxint);
}

void set_tx_int(Controller* c) {
    Family* f = c->fam;
    f->txint |= 1u << c->line;
    ubus_set_int(DMC_TX_SLOT);
    DMC_TRACE(f, DBG_INT, "SET_INT(TX:%s%d) summary=0x%x\n", dev_name(f), c->line, f->txint);
}

void clr_ints(Controller* c) {
    Family* f = c->fam;
    f->rxint &= ~(1u << c->line);
    f->txint &= ~(1u << c->line);
    // The slot's request is withdrawn only after the last waiting line of the family is gone,
    // because the other lines depend on the same request.
    if (f->rxint == 0) ubus_clr_int(DMC_RX_SLOT);
    if (f->txint == 0) ubus_clr_int(DMC_TX_SLOT);
}

template <int F>
int32_t ack_rx() {
    Family* f = families[F];
    for (int32_t i = 0; i < f->line_count(); ++i) {
        if (!(f->rxint & (1u << i))) continue;
        f->rxint &= ~(1u << i);
        DMC_TRACE(f, DBG_INT, "CLR_INT(RX:%s%d) summary=0x%x\n", dev_name(f), i, f->rxint);
        // Requests the slot again while other lines still wait, so that they get an acknowledge of
        // their own; one acknowledge answers a single line.
        if (f->rxint != 0) ubus_set_int(DMC_RX_SLOT);
        int32_t v = f->dib.vector + 8 * i;
        DMC_TRACE(f, DBG_INT, "RXINTA Device %d - Vector: 0x%x(0%3o)\n", i, v, v);
        return v;
    }
    return 0;
}

template <int F>
int32_t ack_tx() {
    Family* f = families[F];
    for (int32_t i = 0; i < f->line_count(); ++i) {
        if (!(f->txint & (1u << i))) continue;
        f->txint &= ~(1u << i);
        DMC_TRACE(f, DBG_INT, "CLR_INT(TX:%s%d) summary=0x%x\n", dev_name(f), i, f->txint);
        if (f->txint != 0) ubus_set_int(DMC_TX_SLOT);
        int32_t v = f->dib.vector + 8 * i + 4;
        DMC_TRACE(f, DBG_INT, "TXINTA Device %d - Vector: 0x%x(0%3o)\n", i, v, v);
        return v;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Modem signals

void refresh_modem(Controller* c) {
    uint32_t bits = 0;
    // With nothing to set and nothing to clear, this call just reads the line's present signals.
    tmxr_set_get_modem_bits(c->ln, 0, 0, &bits);
    // STN and HDX are carried over because the multiplexer's bits have no source for them here.
    // The other six are rebuilt from zero, so a signal that has gone away also disappears from the
    // byte.
    uint8_t m = c->modem() & (MDM_STN | MDM_HDX);
    if (bits & MODEM_DCD) m |= MDM_CAR;
    if (bits & MODEM_CTS) m |= MDM_CTS;
    if (bits & MODEM_DSR) m |= MDM_DSR;
    if (bits & MODEM_DTR) m |= MDM_DTR;
    if (bits & MODEM_RTS) m |= MDM_RTS;
    if (bits & MODEM_RNG) m |= MDM_RI;
    c->modem() = m;
}

// Does nothing on an unattached line or when DTR is already up, so commands may call it
// repeatedly. The modem byte is refreshed at once, since the engine reads DTR from that stored
// byte and not from the line.
void raise_dtr(Controller* c) {
    if (!(c->unit->flags & UNIT_ATTACHED) || (c->modem() & MDM_DTR)) return;
    DMC_TRACE(c->fam, DBG_MDM, "%s%d: DTR State Change to UP(ON)\n", dev_name(c->fam), c->line);
    tmxr_set_get_modem_bits(c->ln, MODEM_DTR | MODEM_RTS, 0, nullptr);
    refresh_modem(c);
    c->ln->receive_enabled = 1;
}

// Only the trace depends on DTR having been up; the signals are dropped in either case. The
// refresh afterwards lets the engine see DTR gone on its next look at the modem byte.
void drop_dtr(Controller* c) {
    if (c->modem() & MDM_DTR)
        DMC_TRACE(c->fam, DBG_MDM, "%s%d: DTR State Change to DOWN(OFF)\n", dev_name(c->fam), c->line);
    tmxr_set_get_modem_bits(c->ln, 0, MODEM_DTR | MODEM_RTS, nullptr);
    refresh_modem(c);
}

// ---------------------------------------------------------------------------
// Controller record, DDCMP side

bool Controller::dma_write(uint32_t address, const uint8_t* data, int32_t count) {
    // A nonzero result means that the transfer did not complete. It is traced here and passed to
    // the engine as false, so the engine decides what becomes of the message.
    if (uba_dma_wr_bytes(address, count, data) != 0) {
        DMC_TRACE(fam, DBG_WRN, "%s%d: DMA error\n", dev_name(fam), line);
        return false;
    }
    return true;
}

// One timer unit ticks for every line of the family. It is left alone when already scheduled,
// since restarting it would put off the tick other lines are waiting for; a line that joins a
// running timer can thus see its first tick in less than a second.
void Controller::start_timer() {
    UNIT* t = fam->timer_unit();
    if (!sim_is_active(t)) sim_activate_after(t, 1000000);
}

t_stat dmc_svc(UNIT* uptr);

void Controller::service() { dmc_svc(unit); }

std::string stats_text(Controller* c);
std::string queues_text(Controller* c);
std::string ddcmp_text(Controller* c);

// The text is built once and goes to the simulator's output, and also to the debug output when any
// debug flag of the device is on.
void Controller::dump_state() {
    std::string text = queues_text(this) + ddcmp_text(this);
    sim_print_all("%s", text.c_str());
    if (sim_dbg_enabled(0xFFFFFFFF, fam->dev)) sim_dbg_dev(DBG_INF, fam->dev, "%s", text.c_str());
}

// ---------------------------------------------------------------------------
// Master clear, ROM instructions, transfers

void master_clear(Controller* c) {
    Family* f = c->fam;
    DMC_TRACE(f, DBG_INF, "%s%d: Master clear\n", dev_name(f), c->line);
    // A DMP loses just the MCLR bit. For the others the mask 0xA0FF keeps RUN, MDIAG and the low
    // byte and clears the rest of the high byte: 0x6000 becomes 0x2000. MDIAG has to survive
    // because the DMR status below is chosen from it.
    if (c->type() == TYPE_DMP)
        c->sel0() &= static_cast<uint16_t>(~SEL0_MCLR);
    else
        c->sel0() &= 0xA0FF;
    drop_dtr(c);
    c->state = INITIALISED;
    c->control_out_list.clear();
    // A DMR leaves a status in SEL2, replacing the whole word including IEO and RDO. Attached, it
    // is 0x4000 when the MDIAG bit agrees with the MICRODIAG setting and 0x8000 when not: with
    // MICRODIAG enabled, a clear with MDIAG set gives 0x4000 and one without it gives 0x8000.
    if (c->type() == TYPE_DMR) {
        if (!(c->unit->flags & UNIT_ATTACHED))
            c->sel2() = 0x0200;
        else
            c->sel2() = ((c->sel0() & SEL0_MDIAG) != 0) == (f->diag[c->line] != 0) ? 0x4000 : 0x8000;
    } else if (c->type() == TYPE_DMP) {
        c->sel4() = 63;
        c->sel6() = 197;
    }
    // The pool is rebuilt; the statistics stay until SET STATS clears them.
    DDCMP_STATS kept = c->link.stats;
    // NAKed is carried across the rebuild like the statistics, because ddcmp_init_link puts the
    // link variables back to their power-up values.
    uint8_t naked = c->link.NAKed;
    // Stops a service scheduled for the old link state, such as the end of a transmission, before
    // the buffers it refers to are rebuilt.
    if (c->unit) sim_cancel(c->unit);
    ddcmp_init_link(&c->link, c->type() == TYPE_DMC ? 14 : 128);
    c->link.stats = kept;
    c->link.NAKed = naked;
    c->transfer = IDLE;
    // Has to go with the cancel above: if the flag stayed true with no service scheduled, dmc_wr
    // would not schedule one again. When the clear comes from a register write, dmc_wr sets the
    // flag afresh right after this routine returns.
    c->csr_pending = false;
    // RUN tells the host that the controller is ready, and transfer_logic needs it to complete an
    // input or start an output. Attaching a line later does not set the bit; the next master clear
    // does.
    if (c->unit->flags & UNIT_ATTACHED) c->sel0() |= SEL0_RUN;
}

// Executes the single instruction the host has put in SEL6 and leaves its answer in SEL2 or SEL6,
// before the register write returns. An instruction not listed changes neither word and is traced
// as a warning.
void check_romi(Controller* c) {
    Family* f = c->fam;
    uint16_t insn = c->sel6();
    if (insn == 0x2293) {
        c->sel2() = 0x0600;
        DMC_TRACE(f, DBG_INF, "%s%d: dmc_check_romi(). report config\n", dev_name(f), c->line);
    } else if (insn == 0x2296) {
        c->sel6() = 6;
        DMC_TRACE(f, DBG_INF, "%s%d: dmc_check_romi(). report config\n", dev_name(f), c->line);
    } else if (insn == 0x22B3) {
        c->sel2() = 0x0A00;
        DMC_TRACE(f, DBG_INF, "%s%d: dmc_check_romi(). report DSR\n", dev_name(f), c->line);
    } else if (insn == 0xA40B) {
        DMC_TRACE(f, DBG_INF, "%s%d: dmc_check_romi(). drop_DTR\n", dev_name(f), c->line);
        drop_dtr(c);
    } else if ((insn & 0xFF00) == 0x8100) {
        DMC_TRACE(f, DBG_INF, "%s%d: dmc_check_romi(). read rom[0x%02x]\n", dev_name(f), c->line, insn & 0xFF);
        // The low byte of the instruction is the ROM address, so 0x8110 reads word 0x10. Eight
        // bits cannot exceed the table's 256 words.
        c->sel6() = dmc_rom[insn & 0xFF];
    } else {
        DMC_TRACE(f, DBG_WRN, "%s%d: dmc_check_romi(). Unknown Microcode instruction 0x%04x\n", dev_name(f), c->line,
                  insn);
    }
    // Clearing STEPUP marks the step as done. A transfer that was under way is given up with it.
    c->sel0() &= static_cast<uint16_t>(~SEL0_STEPUP);
    c->transfer = IDLE;
}

// Shows the oldest report in SEL6, leaving SEL4 alone. It does nothing while another transfer is
// active or the host has not yet cleared RDO, so callers may try at any time. The report stays on
// the list until transfer_logic sees RDO cleared.
void start_control_output(Controller* c) {
    if (c->control_out_list.empty() || c->transfer != IDLE || (c->sel2() & SEL2_RDO)) return;
    Family* f = c->fam;
    uint16_t report = c->control_out_list.front();
    DMC_TRACE(f, DBG_INF, "%s%d: Starting control output transfer: SEL6 = 0x%04X\n", dev_name(f), c->line, report);
    c->transfer = OUTPUT_CONTROL;
    c->sel6() = report;
    // Replaces only the type field and raises RDO, keeping the host's IEO bit. SEL6 is filled
    // first so that it is valid when RDO shows.
    c->sel2() = static_cast<uint16_t>((c->sel2() & ~SEL2_TYPE) | OUT_CNTL | SEL2_RDO);
    if (c->sel2() & SEL2_IEO) set_tx_int(c);
}

// Offers the host the oldest finished buffer, under the same conditions as a control report. The
// buffer remains at the head of the completion queue until the host clears RDO; transfer_logic
// then releases it, so nothing else may release it in between.
void start_data_output(Controller* c) {
    if (c->transfer != IDLE || (c->sel2() & SEL2_RDO)) return;
    DDCMP_BUFFER* buf = ddcmp_completion_head(&c->link);
    if (buf == nullptr) return;
    Family* f = c->fam;
    bool receive = buf->kind == DDCMP_BUF_RECEIVE;
    if (receive)
        DMC_TRACE(f, DBG_INF, "%s%d: Starting data output transfer for receive, address=0x%08x, count=%d %s\n",
                  dev_name(f), c->line, buf->address, buf->actual_bytes, ddcmp_queue_counts(&c->link).c_str());
    else
        DMC_TRACE(f, DBG_INF, "%s%d: Starting data output transfer for transmit, address=0x%08x, count=%d %s\n",
                  dev_name(f), c->line, buf->address, buf->actual_bytes, ddcmp_queue_counts(&c->link).c_str());
    c->sel2() = static_cast<uint16_t>((c->sel2() & ~SEL2_TYPE) | (receive ? OUT_RCV : OUT_XMT) | SEL2_RDO);
    c->sel4() = static_cast<uint16_t>(buf->address & 0xFFFF);
    // Address bits 16 and 17 go into the top two bits of SEL6, above the 14-bit count. Address
    // 0x2ABCD with 100 bytes gives SEL4 = 0xABCD and SEL6 = 0x8000 | 0x64 = 0x8064.
    c->sel6() = static_cast<uint16_t>((((buf->address >> 16) & 3) << 14) | (buf->actual_bytes & 0x3FFF));
    c->transfer = OUTPUT_TRANSFER;
    // Without IEO the host gets no interrupt and finds the transfer by polling RDO.
    if (c->sel2() & SEL2_IEO) set_tx_int(c);
}

void trace_data(Controller* c, const char* what, uint32_t address, const uint8_t* data, int32_t count) {
    Family* f = c->fam;
    if (!sim_dbg_enabled(DBG_DTS, f->dev)) return;
    sim_dbg_dev(DBG_DTS, f->dev, "%s%d: %s buffer address=0x%08x count=%d\n", dev_name(f), c->line, what, address,
                count);
    // Looks at the dump bit in the mask directly: DATA and DATASUM share the two message bits, so
    // testing for DBG_DAT could not tell them apart.
    if (data != nullptr && count > 0 && (f->dev->debug_mask & DDCMP_DBG_PKTDATA))
        sim_dbg_dump(f->dev, nullptr, data, what, static_cast<uint32_t>(count), "", DBG_DAT);
}

void complete_input(Controller* c) {
    Family* f = c->fam;
    // The reverse of the packing in start_data_output: SEL4 = 0xABCD and SEL6 = 0x8064 give
    // address 0x2ABCD and a count of 100.
    uint32_t address = (static_cast<uint32_t>(c->sel6() >> 14) << 16) | c->sel4();
    int32_t count = c->sel6() & 0x3FFF;
    int32_t command = c->sel0() & SEL0_TYPE;
    c->last_command = command;
    // Clears RDI and the command field and leaves IEI and the high byte alone. The command must
    // have been read before this. RDI going down tells the host that its request has been taken.
    c->sel0() &= 0xFF70;
    switch (command) {
    case CMD_XMT: {
        // The data is copied out of host memory now, so the message that is queued does not depend
        // on what the host writes there later. A count of 0 skips the DMA.
        std::vector<uint8_t> data(static_cast<size_t>(count));
        if (count > 0 && uba_dma_rd_bytes(address, count, data.data()) != 0)
            DMC_TRACE(f, DBG_WRN, "%s%d: DMA error\n", dev_name(f), c->line);
        if (ddcmp_queue_transmit(&c->link, address, data.data(), count)) {
            trace_data(c, "XMT", address, data.data(), count);
            ++c->stats.in_xmt;
            // The first accepted transmit buffer is what starts the controller and raises DTR;
            // receive buffers do not. A halted controller stays halted until a master clear. When
            // the pool is empty nothing is queued and neither the count nor the state changes.
            if (c->state != RUNNING && c->state != HALTED) {
                c->state = RUNNING;
                raise_dtr(c);
            }
        }
        break;
    }
    case CMD_CNTL:
        DMC_TRACE(f, DBG_INF, "%s%d: Control In Command Received(%s MODE%s%s)\n", dev_name(f), c->line,
                  (c->sel6() & 0x0100) ? "MAINTENANCE" : "DDCMP", (c->sel6() & 0x0400) ? ", Half Duples" : "",
                  (c->sel6() & 0x0800) ? ", Long Start Timer" : "");
        raise_dtr(c);
        c->transfer = IDLE;
        // Bit 8 of SEL6 chooses maintenance mode and is passed on as an event. Without it the
        // engine merely evaluates its rules again, now with DTR up if the line is attached.
        ddcmp_dispatch(&c->link, (c->sel6() & 0x0100) ? DDCMP_EVENT_MAINTMODE : 0);
        break;
    case CMD_HALT:
        DMC_TRACE(f, DBG_INF, "%s%d: Halt Command Received\n", dev_name(f), c->line);
        // The order matters: the engine learns of the halt through halted(), so the state changes
        // before the dispatch, and DTR goes down only after the engine has reacted. The halt
        // report is queued last, behind reports the dispatch may have added.
        c->state = HALTED;
        ddcmp_dispatch(&c->link, 0);
        drop_dtr(c);
        c->control_out_list.push_back(REPORT_HALT_COMPLETE);
        break;
    case CMD_BASE:
        f->baseaddr[c->line] = address;
        f->basesize[c->line] = static_cast<uint16_t>(count);
        DMC_TRACE(f, DBG_INF, "%s%d: Completing Base In input transfer, base address=0x%08x count=%d\n", dev_name(f),
                  c->line, address, count);
        break;
    case CMD_RCV:
        if (ddcmp_queue_receive(&c->link, address, count)) {
            // Reads what the line already holds as soon as there is a buffer for it, without
            // waiting for the next poll.
            ddcmp_receive_frames(&c->link);
            ++c->stats.in_rcv;
        }
        break;
    default:
        DMC_TRACE(f, DBG_WRN, "%s%d: Unrecognised command code 0x%X\n", dev_name(f), c->line, command);
        break;
    }
    // A new buffer can make rules apply that did not before, so the engine is run once with no
    // event. The transfer still counts as input during this call, which keeps a line service run
    // by the engine from starting an output in the shared registers.
    if (command == CMD_XMT || command == CMD_RCV) ddcmp_dispatch(&c->link, 0);
    c->transfer = IDLE;
}

// DMP and DMV: the handshake and mode input; the rest is only traced.
void dmp_transfer(Controller* c) {
    Family* f = c->fam;
    for (int32_t pass = 0; pass < 4; ++pass) {
        // Here the request bit is in SEL0, but the ready bit and the command are in SEL2. RQI set
        // starts the input; the host clearing it again completes the input.
        if (c->transfer == IDLE && (c->sel0() & DMP_SEL0_RQI)) {
            DMC_TRACE(f, DBG_INF, "%s%d: Starting input transfer\n", dev_name(f), c->line);
            c->transfer = INPUT_TRANSFER;
            c->sel2() |= DMP_SEL2_RDY;
            if (c->sel0() & DMP_SEL0_IEI) set_rx_int(c);
            return;
        }
        // Ends the loop while the host still holds RQI, and also on the pass after a completed
        // input, when the transfer is idle and RQI is clear.
        if (c->transfer != INPUT_TRANSFER || (c->sel0() & DMP_SEL0_RQI)) return;
        c->sel2() &= static_cast<uint16_t>(~DMP_SEL2_RDY);
        int32_t command = c->sel2() & DMP_SEL2_CMD;
        c->last_command = command;
        switch (command) {
        case 0: DMC_TRACE(f, DBG_WRN, "%s%d: Transmit Buffer command (not processed yet)\n", dev_name(f), c->line); break;
        case 1: DMC_TRACE(f, DBG_WRN, "%s%d: Control command (not processed yet)\n", dev_name(f), c->line); break;
        case 2: {
            static const char* const stations[] = {"Point-to-point", "Tributary station", "Control Station",
                                                   "Control Station"};
            // Bit 0 of SEL6 selects half duplex and bits 1 and 2 the station: 0x0003 is traced as
            // half duplex, tributary station. The mode is traced and not stored.
            DMC_TRACE(f, DBG_INF, "%s%d: Completing Mode input transfer, %s %s\n", dev_name(f), c->line,
                      (c->sel6() & 0x0001) ? "Half-Duplex" : "Full-Duplex", stations[(c->sel6() >> 1) & 3]);
            break;
        }
        case 4: DMC_TRACE(f, DBG_WRN, "%s%d: Receive Buffer command (not processed yet)\n", dev_name(f), c->line); break;
        default: DMC_TRACE(f, DBG_WRN, "%s%d: Unrecognised command code 0x%X\n", dev_name(f), c->line, command); break;
        }
        c->transfer = IDLE;
    }
}

void transfer_logic(Controller* c) {
    // Advances the handshake from the present contents of SEL0 and SEL2. It runs from dmc_svc
    // shortly after the host has written either of them, not inside the write. In the switch
    // below, continue takes another pass with the new state, while break ends the loop.
    if (c->type() == TYPE_DMP) {
        dmp_transfer(c);
        return;
    }
    Family* f = c->fam;
    // Each completed transfer runs the logic again; a transfer can complete
    // only once per register write, so the passes are few.
    for (int32_t pass = 0; pass < 8; ++pass) {
        switch (c->transfer) {
        case INPUT_TRANSFER:
            // The host fills SEL4 and SEL6 while RQI is still set, so they may be read only after
            // it has cleared the bit.
            if (!(c->sel0() & SEL0_RUN) || (c->sel0() & SEL0_RQI)) return;
            complete_input(c);
            continue;
        case OUTPUT_TRANSFER: {
            if (c->sel2() & SEL2_RDO) return;
            DDCMP_BUFFER* buf = ddcmp_completion_head(&c->link);
            DMC_TRACE(f, DBG_INF, "%s%d: Output transfer completed %s\n", dev_name(f), c->line,
                      ddcmp_queue_counts(&c->link).c_str());
            if (buf != nullptr) {
                if (buf->kind == DDCMP_BUF_RECEIVE) {
                    ++c->stats.out_rcv;
                    // The buffer holds the host address, so the data for the trace is read back
                    // from host memory. This is skipped when the trace is off.
                    if (sim_dbg_enabled(DBG_DTS, f->dev)) {
                        std::vector<uint8_t> data(static_cast<size_t>(std::max(buf->actual_bytes, 0)));
                        if (!data.empty()) uba_dma_rd_bytes(buf->address, buf->actual_bytes, data.data());
                        trace_data(c, "RCV", buf->address, data.data(), buf->actual_bytes);
                    }
                } else {
                    ++c->stats.out_xmt;
                }
                // The buffer pointer must not be used after this: the buffer goes back to the
                // pool, and the next finished one becomes the head.
                ddcmp_release_completion(&c->link);
            }
            c->transfer = IDLE;
            continue;
        }
        case OUTPUT_CONTROL:
            if (c->sel2() & SEL2_RDO) return;
            DMC_TRACE(f, DBG_INF, "%s%d: Output command completed: SEL6 = 0x%04X\n", dev_name(f), c->line, c->sel6());
            // The report has been read, so it leaves the list now. It was kept until here because
            // the list is what shows a report as outstanding.
            if (!c->control_out_list.empty()) c->control_out_list.pop_front();
            ++c->stats.control_out;
            c->transfer = IDLE;
            continue;
        case IDLE:
            // A host request goes before the controller's own outputs, so a steady flow of
            // completed buffers cannot keep the host from handing over new ones.
            if (c->sel0() & SEL0_RQI) {
                DMC_TRACE(f, DBG_INF, "%s%d: Starting input transfer\n", dev_name(f), c->line);
                c->transfer = INPUT_TRANSFER;
                c->sel0() |= SEL0_RDI;
                // A DMR shows its modem signals while it waits for the command, and the host then
                // overwrites both words. A modem byte of 0x49 gives SEL4 = 0x0849 and SEL6 =
                // 0x0840, the latter with just DTR taken over.
                if (c->type() == TYPE_DMR) {
                    c->sel4() = static_cast<uint16_t>(c->modem() + 0x800);
                    c->sel6() = static_cast<uint16_t>((c->modem() & 0x40) | 0x800);
                }
                if (c->sel0() & SEL0_IEI) set_rx_int(c);
            } else if ((c->sel0() & SEL0_RUN) && !(c->sel0() & SEL0_ROMI)) {
                // Control reports go before data. If a report was started, the transfer is no
                // longer idle and the second call does nothing, so at most one output begins here.
                start_control_output(c);
                start_data_output(c);
            }
            break;
        }
        break;
    }
    // The loopback bit is compared with the line's present mode, so the multiplexer is told of
    // changes only and not on each register write.
    bool loop = (c->sel0() & SEL0_LU_LOOP) != 0;
    if (loop != c->ln->loopback) {
        DMC_TRACE(f, DBG_INF, "%s%d: %s loopback mode\n", dev_name(f), c->line, loop ? "Enabling" : "Disabling");
        tmxr_set_line_loopback(c->ln, loop);
    }
}

// ---------------------------------------------------------------------------
// Registers

Family* family_of_address(int32_t pa, int32_t* line, int32_t* reg) {
    for (Family* f : families) {
        // A disabled device claims no addresses, so its stale base cannot hide another family's
        // registers.
        if (f->dev == nullptr || (f->dev->flags & DEVICE_DISABLED)) continue;
        uint32_t a = static_cast<uint32_t>(pa);
        if (a < f->dib.base || a >= f->dib.base + f->dib.length) continue;
        uint32_t off = a - f->dib.base;
        *line = static_cast<int32_t>(off / DMC_LINE_BYTES);
        *reg = static_cast<int32_t>((off % DMC_LINE_BYTES) >> 1);
        if (*line >= f->line_count()) return nullptr;
        return f;
    }
    return nullptr;
}

// reg is the word number 0 to 3, not the byte offset; the default case stands for SEL6.
uint16_t* sel_word(Family* f, int32_t line, int32_t reg) {
    switch (reg) {
    case 0: return &f->sel0[line];
    case 1: return &f->sel2[line];
    case 2: return &f->sel4[line];
    default: return &f->sel6[line];
    }
}

void trace_bits(Family* f, int32_t reg, uint16_t before, uint16_t after) {
    // SEL6 has no field table, as its meaning depends on the transfer, so register 3 has to be
    // turned away before the arrays below are indexed.
    if (!sim_dbg_enabled(DBG_REG, f->dev) || reg == 3) return;
    static const char* const names[] = {"SEL0", "SEL2", "SEL4"};
    static const BITFIELD* const fields[] = {sel0_bits, sel2_bits, sel4_bits};
    sim_dbg_bit_fields(DBG_REG, f->dev, names[reg], fields[reg], before, after, 1);
}

t_stat dmc_rd(int32_t* data, int32_t pa, int32_t access) {
    int32_t line, reg;
    Family* f = family_of_address(pa, &line, &reg);
    // An address that belongs to no line in use reads as 0 and gives no bus error; dmc_wr likewise
    // ignores writes there.
    if (f == nullptr) {
        *data = 0;
        return SCPE_OK;
    }
    *data = *sel_word(f, line, reg);
    // The whole word is returned for a byte access too; the choice here only affects the trace.
    // Reading changes no flag: the handshake moves by writes and by the service.
    if (access == BUS_WRITE_BYTE)
        DMC_TRACE(f, DBG_REG, "dmc_rd(%s%d), addr=0x%08x, BSEL%d, data=%02x\n", dev_name(f), line, pa,
                  2 * reg + (pa & 1), (*data >> ((pa & 1) * 8)) & 0xFF);
    else
        DMC_TRACE(f, DBG_REG, "dmc_rd(%s%d), addr=0x%08x, SEL%d, data=0x%04x\n", dev_name(f), line, pa, 2 * reg,
                  *data);
    return SCPE_OK;
}

t_stat dmc_wr(int32_t data, int32_t pa, int32_t access) {
    int32_t line, reg;
    Family* f = family_of_address(pa, &line, &reg);
    if (f == nullptr) return SCPE_OK;
    Controller* c = &f->ctrl[line];
    uint16_t* word = sel_word(f, line, reg);
    uint16_t old = *word;
    uint16_t value;
    if (access == BUS_WRITE_BYTE) {
        // A byte write replaces one half of the word and keeps the other. With 0x1234 in the
        // register, 0xAB written to the odd address gives 0xAB34, and to the even address 0x12AB.
        value = (pa & 1) ? static_cast<uint16_t>((old & 0x00FF) | ((data & 0xFF) << 8))
                         : static_cast<uint16_t>((old & 0xFF00) | (data & 0xFF));
        DMC_TRACE(f, DBG_REG, "dmc_wr(%s%d), addr=0x%08x, BSEL%d, newdata=%02x, olddata=0x%02x\n", dev_name(f), line,
                  pa, 2 * reg + (pa & 1), data & 0xFF, (old >> ((pa & 1) * 8)) & 0xFF);
    } else {
        if (pa & 1) DMC_TRACE(f, DBG_WRN, "dmc_wr(%s%d), Unexpected non-16-bit write access to SEL%d\n", dev_name(f),
                              line, 2 * reg);
        value = static_cast<uint16_t>(data & 0xFFFF);
        DMC_TRACE(f, DBG_REG, "dmc_wr(%s%d), addr=0x%08x, SEL%d, newdata=0x%04x, olddata=0x%04x\n", dev_name(f), line,
                  pa, 2 * reg, value, old);
    }
    *word = value;
    trace_bits(f, reg, old, value);
    if (reg == 0) {
        // Master clear and ROM instructions take effect inside the write, so the host can read
        // their results with its next instruction. Master clear wins when both are asked for in
        // one write.
        if (value & SEL0_MCLR)
            master_clear(c);
        else if (c->type() != TYPE_DMP && (value & SEL0_ROMI) && (value & (SEL0_RUN | SEL0_STEPUP)))
            check_romi(c);
    }
    // Only SEL0 and SEL2 carry handshake bits. The service is put 10 instructions ahead, and
    // further writes before then are covered by the same run. The cancel may remove an activation
    // that was waiting for the end of a transmission; dmc_svc restores it after the transfer
    // logic.
    if ((reg == 0 || reg == 1) && !c->csr_pending) {
        c->csr_pending = true;
        sim_cancel(c->unit);
        sim_activate(c->unit, 10);
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Services

t_stat dmc_svc(UNIT* uptr) {
    Controller* c = controller_of_unit(uptr);
    DMC_TRACE(c->fam, DBG_TRC, "dmc_svc(%s%d)\n", dev_name(c->fam), c->line);
    // Register work comes before the attach test further down, so the handshake also moves on a
    // line that is not attached.
    if (c->csr_pending) {
        c->csr_pending = false;
        transfer_logic(c);
        if (c->link.xmt_buffer != nullptr && c->delay > 0) {
            // Puts back the activation that dmc_wr cancelled. With return_time at 5000 and the
            // clock at 1200, the service runs again after 3800 instructions. The minimum keeps a
            // long wait within the 32-bit delay.
            double left = c->link.xmt_buffer->return_time - sim_elapsed_time();
            if (left > 0) {
                sim_cancel(uptr);
                sim_activate(uptr, static_cast<int32_t>(std::min(left, 2147483647.0)));
                return SCPE_OK;
            }
        }
    }
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    if (c->link.xmt_buffer != nullptr) {
        // The poll service calls this routine directly, so it can arrive before a speed-limited
        // transmission is over. The message then stays in progress and the unit is scheduled for
        // the rest of the time.
        if (c->delay > 0 && c->link.xmt_buffer->return_time > sim_elapsed_time()) {
            double left = c->link.xmt_buffer->return_time - sim_elapsed_time();
            sim_cancel(uptr);
            sim_activate(uptr, static_cast<int32_t>(std::min(left, 2147483647.0)));
            return SCPE_OK;
        }
        // The finished message has to be completed before the next one is started, because the
        // link holds a single message in transmission, xmt_buffer.
        ddcmp_transmit_complete(&c->link);
        ddcmp_start_transmit(&c->link);
    }
    start_control_output(c);
    if (c->link.transmit.count > 0) ddcmp_dispatch(&c->link, 0);
    if (c->transfer == IDLE) start_data_output(c);
    ddcmp_receive_frames(&c->link);
    // Tried a second time because the frames just received may have completed a buffer. The
    // earlier attempt gives buffers finished before that a chance first.
    if (c->transfer == IDLE) start_data_output(c);
    // Keeps the service running while something is still owed to the host or a transfer is open,
    // unless another step has scheduled the unit already.
    if ((c->link.completion.count > 0 || !c->control_out_list.empty() || c->transfer != IDLE) && !sim_is_active(uptr))
        sim_clock_coschedule(uptr, machine_poll_interval);
    return SCPE_OK;
}

t_stat dmc_poll_svc(UNIT* uptr) {
    Family* f = family_of_unit(uptr);
    DMC_TRACE(f, DBG_TRC, "dmc_poll_svc()\n");
    // Takes several new connections in one run; the bound lets it ask once more than there are
    // lines, so that the call that finds nothing can end the loop.
    for (int32_t n = 0; n <= f->line_count(); ++n) {
        int32_t newln = tmxr_poll_conn(&f->mux);
        if (newln < 0 || newln >= f->line_count()) break;
        Controller* c = &f->ctrl[newln];
        refresh_modem(c);
        DMC_TRACE(f, DBG_CON, "dmc_poll_svc(dmc=%d) - Connection State Change to UP(ON)\n", newln);
        // The engine is run without an event: it finds the new connection itself through
        // connected() and the modem byte, which is why that byte is refreshed first.
        ddcmp_dispatch(&c->link, 0);
        sim_clock_coschedule(c->unit, machine_poll_interval);
    }
    tmxr_poll_rx(&f->mux);
    tmxr_poll_tx(&f->mux);
    bool any_connected = false;
    for (int32_t i = 0; i < f->line_count(); ++i) {
        Controller* c = &f->ctrl[i];
        uint8_t before = c->modem();
        refresh_modem(c);
        // A lost connection is seen as carrier present before the refresh and absent after it. The
        // engine is dispatched once on that change and not on later polls of the dead line.
        if ((before & MDM_CAR) && !(c->modem() & MDM_CAR)) {
            DMC_TRACE(f, DBG_CON, "dmc_poll_svc(dmc=%d) - Connection State Change to %s\n", i, "DOWN(OFF)");
            ddcmp_dispatch(&c->link, 0);
            sim_clock_coschedule(c->unit, machine_poll_interval);
        }
        if (!(c->unit->flags & UNIT_ATTACHED)) continue;
        // The minimum keeps the unsigned subtraction from wrapping should the count of bytes
        // written exceed the packet's size.
        size_t remaining = c->link.xmt_pkt.size() - std::min(c->link.xmt_pkt_done, c->link.xmt_pkt.size());
        DDCMP_BUFFER* head = c->link.transmit.head;
        // Two cases need a push from here: a packet the line accepted only in part, and a queued
        // message whose first byte is still 0. None of the message start bytes is 0, so such a
        // message has no header yet.
        if (remaining > 0 || (head != nullptr && !head->msg.empty() && head->msg[0] == 0)) {
            if (remaining > 0)
                DMC_TRACE(f, DBG_CON, "dmc_poll_svc(dmc=%d) - Packet Transmission of remaining %d bytes restarting...\n",
                          i, static_cast<int>(remaining));
            if (remaining > 0) ddcmp_send_remaining(&c->link);
            dmc_svc(c->unit);
        }
        if (tmxr_rx_count_ln(c->ln) > 0) dmc_svc(c->unit);
        if (c->ln->connected > 0) any_connected = true;
    }
    // With a connection the poll keeps step with the clock. Otherwise it falls through to the slow
    // poll, and uses that quiet time to derive the byte delays again from the current instruction
    // rate.
    if (any_connected) {
        sim_clock_coschedule(uptr, machine_poll_interval);
        return SCPE_OK;
    }
    for (int32_t i = 0; i < f->line_count(); ++i) {
        uint32_t speed = f->speed[i];
        double ips = sim_timer_inst_per_sec();
        f->ctrl[i].delay = speed < 8 ? 0 : static_cast<int32_t>(std::min(ips / (speed / 8), 2147483647.0));
    }
    // With no line attached the unit is not scheduled again, so polling stops; attaching a line
    // restarts it.
    if (any_attached(f)) sim_activate_after(uptr, DMC_IDLE_POLL_USECS);
    return SCPE_OK;
}

t_stat dmc_timer_svc(UNIT* uptr) {
    Family* f = family_of_unit(uptr);
    bool again = false;
    // Every line must get its tick, so the loop does not stop at the first one that asks for more.
    for (int32_t i = 0; i < f->line_count(); ++i)
        if (ddcmp_timer_tick(&f->ctrl[i].link)) again = true;
    // A tick can make the engine call start_timer, which may have scheduled this unit already.
    // When no line needs ticks the timer stops until start_timer is called again.
    if (again && !sim_is_active(uptr)) sim_activate_after(uptr, 1000000);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Reset, attach, detach

void recompute_delays(Family* f) {
    // Bytes per second is speed / 8, and the delay is the instruction rate divided by that: at
    // 1,000,000 instructions per second, 56000 bits per second is 7000 bytes and gives 142
    // instructions per byte. Speeds below 8 would divide by zero and count as unlimited.
    double ips = sim_timer_inst_per_sec();
    for (int32_t i = 0; i < DMC_MAX_LINES; ++i) {
        uint32_t speed = f->speed[i];
        f->ctrl[i].delay = speed < 8 ? 0 : static_cast<int32_t>(std::min(ips / (speed / 8), 2147483647.0));
    }
}

// Turns the units from first upwards back into line units, including places where the poll and
// timer units may have been. Attached units are skipped, since clearing one would lose its file
// name and flags. place_aux_units must follow, because it overwrites two of these units when there
// are fewer than eight lines.
void build_units(Family* f, int32_t first) {
    for (int32_t i = first; i < DMC_MAX_LINES; ++i) {
        UNIT& u = f->units[i];
        if (u.flags & UNIT_ATTACHED) continue;
        u = UNIT{};
        u.service = dmc_svc;
        u.flags = UNIT_ATTACHABLE | UNIT_IDLE_CAPABLE;
    }
}

// Relies on unit_count being set already, as the line count comes from it. It also brings the
// multiplexer and the bus range into line with the count: three lines take 24 bytes of register
// space.
void place_aux_units(Family* f) {
    int32_t n = f->line_count();
    UNIT* poll = &f->units[n];
    UNIT* timer = &f->units[n + 1];
    sim_cancel(poll);
    sim_cancel(timer);
    *poll = UNIT{};
    poll->service = dmc_poll_svc;
    poll->flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
    *timer = UNIT{};
    timer->service = dmc_timer_svc;
    timer->flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
    f->mux.line_count = n;
    f->mux.lines = f->lines;
    f->mux.poll_unit = poll;
    f->mux.device = f->dev;
    f->dib.length = static_cast<uint32_t>(DMC_LINE_BYTES * n);
}

t_stat dmc_reset(DEVICE* dptr) {
    Family* f = dptr == dmp_family.dev ? &dmp_family : dptr == dmv_family.dev ? &dmv_family : &dmc_family;
    DMC_TRACE(f, DBG_TRC, "dmc_reset(%s)\n", dptr->name);
    // Done once: repeating it would put the types and diagnostic settings back to their defaults
    // at every reset.
    if (!f->built) {
        f->built = true;
        build_units(f, 0);
        place_aux_units(f);
        for (int32_t i = 0; i < DMC_MAX_LINES; ++i) {
            f->diag[i] = 1;
            f->type[i] = f->dmp_layout ? TYPE_DMP : TYPE_DMC;
        }
        f->mux.poll_interval = f->poll;
        tmxr_set_modem_control_mode(&f->mux, true);
    }
    f->mux.packet = true;
    f->mux.buffer_size = DMC_BUFFER_SIZE;
    f->mux.telnet_off = true;
    f->mux.device = dptr;
    // Covers all eight controllers, so the pointers are valid for lines that a later SET LINES
    // brings into use. The corruption setting is copied to the link here, which also picks up a
    // value deposited in the CORRUPT register.
    for (int32_t i = 0; i < DMC_MAX_LINES; ++i) {
        Controller* c = &f->ctrl[i];
        c->fam = f;
        c->line = i;
        c->unit = &f->units[i];
        c->ln = &f->lines[i];
        c->link.dptr = dptr;
        c->link.line = i;
        c->link.single_line = f->line_count() == 1;
        c->link.io = c;
        c->link.corruption = static_cast<int32_t>(f->corrupt[i]);
        f->lines[i].mux = &f->mux;
        f->lines[i].packet = true;
    }
    f->dib.length = static_cast<uint32_t>(DMC_LINE_BYTES * f->line_count());
    // Autoconfiguration supplies the base address and vectors; a disabled device asks for no
    // lines. The result is kept and returned at the end, after the controllers have been cleared.
    t_stat r = ubus_autoconfigure(f->name, (dptr->flags & DEVICE_DISABLED) ? 0 : f->line_count());
    if (!(dptr->flags & DEVICE_DISABLED)) {
        for (int32_t i = 0; i < f->line_count(); ++i) {
            Controller* c = &f->ctrl[i];
            // Master clear resets controller and link but leaves interrupt requests alone, so
            // these are withdrawn separately.
            master_clear(c);
            clr_ints(c);
            sim_cancel(c->unit);
        }
        sim_cancel(f->poll_unit());
        sim_cancel(f->timer_unit());
        recompute_delays(f);
        if (any_attached(f)) sim_activate_after(f->poll_unit(), DMC_IDLE_POLL_USECS);
    }
    return r;
}

t_stat dmc_attach_line(UNIT* uptr, const char* text) {
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    if (!(uptr->flags & UNIT_ATTACHABLE)) return SCPE_NOATT;
    Controller* c = controller_of_unit(uptr);
    Family* f = c->fam;
    if (c->line >= f->line_count()) return SCPE_NOATT;
    // The peer is part of the specification that opens the line, so it has to be set first.
    if (f->peer[c->line][0] == '\0') {
        sim_print_all("Peer must be specified before attach\n");
        return SCPE_ARG;
    }
    if (std::strlen(text) >= DMC_TEXT) return SCPE_ARG;
    std::string spec = "Line=" + std::to_string(c->line) + ",Connect=" + f->peer[c->line] + "," + text;
    t_stat r = tmxr_open_master(&f->mux, spec.c_str());
    // Nothing has been recorded up to here, so a failed open leaves the unit unattached with its
    // old port text.
    if (r != SCPE_OK) return r;
    std::strcpy(f->port[c->line], text);
    uptr->file_name = text;
    uptr->flags |= UNIT_ATTACHED;
    c->link.single_line = f->line_count() == 1;
    c->link.corruption = static_cast<int32_t>(f->corrupt[c->line]);
    recompute_delays(f);
    // Starts polling for the first attached line; when other lines are attached already, the next
    // poll is moved to two seconds from now.
    sim_cancel(f->poll_unit());
    sim_activate_after(f->poll_unit(), DMC_IDLE_POLL_USECS);
    return SCPE_OK;
}

// Detaching a line that is not attached succeeds without effect. The poll and timer units serve
// the whole family, so they are stopped only when the last line goes, and the attached flag is
// cleared before that test so that this line no longer counts.
t_stat dmc_detach_line(UNIT* uptr) {
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    Controller* c = controller_of_unit(uptr);
    Family* f = c->fam;
    sim_cancel(uptr);
    uptr->flags &= ~UNIT_ATTACHED;
    uptr->file_name.clear();
    if (!any_attached(f)) {
        sim_cancel(f->poll_unit());
        sim_cancel(f->timer_unit());
    }
    return tmxr_detach_ln(c->ln);
}

// ---------------------------------------------------------------------------
// SET and SHOW

t_stat parse_decimal(const char* text, t_value max, t_value* value) {
    // A missing value and a bad one give different errors. Text that is not a decimal number, or
    // is above max, becomes SCPE_ARG whatever the parser reported; on failure callers must not use
    // the value.
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    t_stat r;
    *value = sim_parse_uint(text, 10, max, &r);
    return r == SCPE_OK ? SCPE_OK : SCPE_ARG;
}

t_stat dmc_set_lines(UNIT* uptr, int32_t, const char* text, void*) {
    Family* f = family_of_unit(uptr);
    if (any_attached(&dmc_family) || any_attached(&dmp_family)) return SCPE_ALATT;
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    t_value n;
    if (parse_decimal(text, DMC_MAX_LINES, &n) != SCPE_OK || n < 1) return SCPE_ARG;
    if (static_cast<int32_t>(n) == f->line_count()) return SCPE_OK;
    // The poll and timer units have to be cancelled while the old count is in force, because it
    // determines where they are. Going from one line to four moves them from units 1 and 2 to
    // units 4 and 5, and what was scheduled at the old places would run as line units.
    sim_cancel(f->poll_unit());
    sim_cancel(f->timer_unit());
    for (int32_t i = 0; i < DMC_MAX_LINES; ++i) sim_cancel(&f->units[i]);
    f->dev->unit_count = static_cast<uint32_t>(n) + 2;
    build_units(f, 0);
    place_aux_units(f);
    // The reset gives the new number of lines their addresses and vectors and clears their
    // controllers.
    return dmc_reset(f->dev);
}

t_stat dmc_show_lines(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "lines=%d", family_of_unit(uptr)->line_count());
    return SCPE_OK;
}

t_stat dmc_set_peer(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = controller_of_unit(uptr);
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    std::string host, port;
    // The parse is just a check that the text is well formed and names a host. What gets stored is
    // the text as typed, since attach puts it into the line specification.
    if (std::strlen(text) >= DMC_TEXT || sim_sock_parse_address(text, &host, nullptr, &port, nullptr) != 0 ||
        host.empty())
        return SCPE_ARG;
    std::strcpy(c->fam->peer[c->line], text);
    return SCPE_OK;
}

t_stat dmc_show_peer(FILE* st, UNIT* uptr, int32_t, const void*) {
    Controller* c = controller_of_unit(uptr);
    const char* peer = c->fam->peer[c->line];
    if (peer[0])
        sim_print_stream(st, "peer=%s", peer);
    else
        sim_print_stream(st, "peer=unspecified");
    return SCPE_OK;
}

// Takes effect at once, also on an attached line; a message already being sent keeps the end time
// it was given.
t_stat dmc_set_speed(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = controller_of_unit(uptr);
    t_value v;
    t_stat r = parse_decimal(text, 100000000, &v);
    if (r != SCPE_OK) return r;
    c->fam->speed[c->line] = static_cast<uint32_t>(v);
    recompute_delays(c->fam);
    return SCPE_OK;
}

t_stat dmc_show_speed(FILE* st, UNIT* uptr, int32_t, const void*) {
    Controller* c = controller_of_unit(uptr);
    uint32_t speed = c->fam->speed[c->line];
    if (speed > 0)
        sim_print_stream(st, "speed=%d bits/sec", static_cast<int>(speed));
    else
        sim_print_stream(st, "speed=0 (unrestricted)");
    return SCPE_OK;
}

t_stat dmc_set_microdiag(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = controller_of_unit(uptr);
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    // Accepts abbreviations, with ENABLE tried first. The setting is looked at when a DMR is
    // master cleared, so the status in SEL2 does not change before then.
    if (sim_abbreviates(text, "ENABLE"))
        c->fam->diag[c->line] = 1;
    else if (sim_abbreviates(text, "DISABLE"))
        c->fam->diag[c->line] = 0;
    else
        return SCPE_ARG;
    return SCPE_OK;
}

t_stat dmc_show_microdiag(FILE* st, UNIT* uptr, int32_t, const void*) {
    Controller* c = controller_of_unit(uptr);
    sim_print_stream(st, "MicroDiag=%s", c->fam->diag[c->line] ? "enabled" : "disabled");
    return SCPE_OK;
}

t_stat dmc_set_type(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = controller_of_unit(uptr);
    if (text == nullptr || *text == '\0') return SCPE_2FARG;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    std::string t = text;
    // The comparison ignores case but wants the full name. The buffer pool keeps its size until
    // the next master clear rebuilds it for the new type.
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (t == "DMC")
        c->fam->type[c->line] = TYPE_DMC;
    else if (t == "DMR")
        c->fam->type[c->line] = TYPE_DMR;
    else
        return SCPE_ARG;
    return SCPE_OK;
}

t_stat dmc_show_type(FILE* st, UNIT* uptr, int32_t, const void*) {
    Controller* c = controller_of_unit(uptr);
    switch (c->type()) {
    case TYPE_DMC: sim_print_stream(st, "type=DMC"); break;
    case TYPE_DMR: sim_print_stream(st, "type=DMR"); break;
    case TYPE_DMP: sim_print_stream(st, "type=%s", "DMP"); break;
    default: sim_print_stream(st, "type=???"); break;
    }
    return SCPE_OK;
}

t_stat dmc_set_stats(UNIT* uptr, int32_t, const char*, void*) {
    Controller* c = controller_of_unit(uptr);
    // All nine counters SHOW STATS prints.
    c->stats = Stats{};
    c->link.stats = DDCMP_STATS{};
    sim_print_all("Statistics reset\n");
    return SCPE_OK;
}

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
std::string text_of(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text_of(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out;
    sim_format_text(out, fmt, args);
    va_end(args);
    return out;
}

std::string stats_text(Controller* c) {
    std::string s = text_of("%s%d\n", dev_name(c->fam), c->line);
    TMLN* lp = c->ln;
    s += text_of("  %s\n", lp->connected > 0 ? "Connected" : "Not connected");
    if (!lp->peer.empty()) s += text_of("  Peer: %s\n", lp->peer.c_str());
    s += text_of("  Bytes received:    %d\n", lp->rx_total);
    s += text_of("  Bytes transmitted: %d\n", lp->tx_total);
    s += text_of("Buffers received from the network=%d\n", c->link.stats.buffers_received);
    s += text_of("Buffers sent to the network=%d\n", c->link.stats.buffers_sent);
    s += text_of("Output transfers completed for receive buffers=%d\n", c->stats.out_rcv);
    s += text_of("Output transfers completed for transmit buffers=%d\n", c->stats.out_xmt);
    s += text_of("Input transfers completed for receive buffers=%d\n", c->stats.in_rcv);
    s += text_of("Input transfers completed for transmit buffers=%d\n", c->stats.in_xmt);
    s += text_of("Control Out operations processed=%d\n", c->stats.control_out);
    s += text_of("DDCMP control packets received=%d\n", c->link.stats.control_received);
    s += text_of("DDCMP control packets sent=%d\n", c->link.stats.control_sent);
    return s;
}

// Compares what queue_text prints plus the message bytes, and leaves out the links and the kind.
// Two different buffers with the same contents count as the same.
bool same_buffer(const DDCMP_BUFFER* a, const DDCMP_BUFFER* b) {
    return a->address == b->address && a->count == b->count && a->actual_bytes == b->actual_bytes &&
           a->return_time == b->return_time && a->msg == b->msg;
}

std::string queue_text(Controller* c, const DDCMP_QUEUE& q, bool decode) {
    std::string s = text_of("%s Queue:\n", q.name);
    // A queue without a limit of its own can hold at most the whole pool, so the pool's size is
    // shown for it.
    s += text_of("    Size: %d\n", q.limit > 0 ? q.limit : static_cast<int>(c->link.pool.size()));
    s += text_of("   Count: %d\n", q.count);
    int32_t index = 0;
    const DDCMP_BUFFER* prev = nullptr;
    int32_t fold_from = -1;
    for (const DDCMP_BUFFER* b = q.head; b != nullptr; b = b->next, ++index) {
        // Runs of equal entries are folded, prev being the last entry printed in full. With
        // entries 0 to 3 alike and 4 different, the output is entry 0, "queue[1] thru queue[3]
        // same as above", then entry 4. This keeps a free queue of 128 unused buffers short.
        if (prev != nullptr && same_buffer(prev, b)) {
            if (fold_from < 0) fold_from = index;
            // A run that reaches the end of the queue has no differing entry after it to trigger
            // the line below, so it is closed here.
            if (b->next == nullptr)
                s += text_of("%s.queue[%d] thru %s.queue[%d] same as above\n", q.name, fold_from, q.name, index);
            continue;
        }
        if (fold_from >= 0) {
            s += text_of("%s.queue[%d] thru %s.queue[%d] same as above\n", q.name, fold_from, q.name, index - 1);
            fold_from = -1;
        }
        s += text_of("%s.queue[%d] at %p\n", q.name, index, static_cast<const void*>(b));
        s += text_of("   address:                  0x%08X\n", b->address);
        s += text_of("   count:                    0x%04X\n", b->count);
        s += text_of("   actual_bytes_transferred: 0x%04X\n", b->actual_bytes);
        if (b->return_time != 0)
            s += text_of("   buffer_return_time:       0x%08X\n", static_cast<uint32_t>(b->return_time));
        // Decodes only a message that has a full header and a nonzero first byte; before its
        // header is written there is nothing to decode.
        if (decode && b->msg.size() >= DDCMP_HEADER_SIZE && b->msg[0] != 0)
            s += ddcmp_decode_packet(b->msg.data(), b->msg.size());
        prev = b;
    }
    return s;
}

// Includes the statistics at the top, so SHOW QUEUES and dump_state print them without asking
// separately. Reading the queues changes nothing in the link.
std::string queues_text(Controller* c) {
    std::string s = stats_text(c);
    s += text_of("State: %s\n", controller_state_names[c->state]);
    s += text_of("TransferState: %s\n", transfer_state_names[c->transfer]);
    s += queue_text(c, c->link.completion, false);
    s += queue_text(c, c->link.transmit, true);
    s += queue_text(c, c->link.ack_wait, false);
    s += queue_text(c, c->link.receive, false);
    s += queue_text(c, c->link.free, false);
    s += "Control Out Queue:\n";
    for (uint16_t report : c->control_out_list) s += text_of("   SEL6:  0x%04X\n", report);
    return s;
}

std::string ddcmp_text(Controller* c) {
    const DDCMP_LINK& l = c->link;
    auto tf = [](bool b) { return b ? "true" : "false"; };
    std::string s = text_of("%s%d\n", dev_name(c->fam), c->line);
    s += text_of("DDCMP Link State: %s\n", ddcmp_state_name(l.state));
    s += text_of("               R: %d\n", l.R);
    s += text_of("               N: %d\n", l.N);
    s += text_of("               A: %d\n", l.A);
    s += text_of("               T: %d\n", l.T);
    s += text_of("               X: %d\n", l.X);
    s += text_of("           NAKed: %d\n", l.NAKed);
    s += text_of("            SACK: %s\n", tf(l.SACK));
    s += text_of("            SNAK: %s\n", tf(l.SNAK));
    s += text_of("            SREP: %s\n", tf(l.SREP));
    s += text_of("    TimerRunning: %s\n", tf(l.timer_running));
    s += text_of("   TimeRemaining: %d\n", l.time_remaining);
    return s;
}

t_stat dmc_show_stats(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "%s", stats_text(controller_of_unit(uptr)).c_str());
    return SCPE_OK;
}

t_stat dmc_show_queues(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "%s", queues_text(controller_of_unit(uptr)).c_str());
    return SCPE_OK;
}

t_stat dmc_show_ddcmp(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "%s", ddcmp_text(controller_of_unit(uptr)).c_str());
    return SCPE_OK;
}

t_stat dmc_set_connectpoll(UNIT* uptr, int32_t, const char* text, void*) {
    Family* f = family_of_unit(uptr);
    // No value is the user's omission, not an internal error.
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    t_value v;
    // Seconds from 1 to 1800. The value goes to the multiplexer at once and also stays in the
    // family, from where the first reset passes it on.
    if (parse_decimal(text, 1800, &v) != SCPE_OK) return SCPE_ARG;
    if (static_cast<uint32_t>(v) == f->poll) return SCPE_OK;
    if (v == 0) return SCPE_ARG;
    f->poll = static_cast<uint32_t>(v);
    f->mux.poll_interval = f->poll;
    return SCPE_OK;
}

t_stat dmc_show_connectpoll(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "connectpoll=%u", family_of_unit(uptr)->poll);
    return SCPE_OK;
}

t_stat dmc_set_corruption(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = controller_of_unit(uptr);
    t_value v;
    t_stat r = parse_decimal(text, 999, &v);
    if (r != SCPE_OK) return r;
    // Kept in two places: the family's array is what SHOW and the register table display, while
    // the link's copy is what the engine works with. Both are set here so that the change applies
    // without a reset.
    c->fam->corrupt[c->line] = static_cast<uint32_t>(v);
    c->link.corruption = static_cast<int32_t>(v);
    return SCPE_OK;
}

t_stat dmc_show_corruption(FILE* st, UNIT* uptr, int32_t, const void*) {
    Controller* c = controller_of_unit(uptr);
    uint32_t m = c->fam->corrupt[c->line];
    if (m > 0)
        sim_print_stream(st, "Corruption=%d milligulps (%.1f%% of messages processed)", static_cast<int>(m),
                         m / 10.0);
    else
        sim_print_stream(st, "No Corruption");
    sim_print_stream(st, "\n");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Help

const char dmc_help_text[] =
    " The %D is a microprocessor-based intelligent synchronous communications\n"
    " controller that runs the DDCMP protocol, so the host sends and receives\n"
    " whole messages while the controller handles framing, error checking,\n"
    " acknowledgement and retransmission.\n"
    "1 Hardware Description\n"
    " The %D device models up to eight DMC11 or DMR11 controllers, one per\n"
    " line. Each line is joined to a peer simulator over a TCP or UDP\n"
    " connection on which DDCMP messages travel.\n"
    "2 Models\n"
    " There were four models of this controller family:\n"
    "3 DMC11\n"
    " The original controller, with a window of 14 messages.\n"
    "3 DMR11\n"
    " The successor of the DMC11, with a window of 128 messages, a modem\n"
    " status report and microdiagnostics.\n"
    "3 DMP11\n"
    " A multipoint controller with a different register layout.\n"
    "3 DMV11\n"
    " The Q-bus version of the DMP11.\n"
    "2 $Registers\n"
    "1 Configuration\n"
    " A %D line is configured with SET commands and then attached to a port.\n"
    "2 $Set commands\n"
    "3 Lines\n"
    " The number of controllers (1 to 8) is set while no line is attached:\n"
    "\n"
    "+sim> SET %D LINES=n\n"
    "3 Peer\n"
    " Each line must know its peer before it is attached:\n"
    "\n"
    "+sim> SET %U PEER=host:port\n"
    "3 Connectpoll\n"
    " The interval in seconds between connection attempts to the peer:\n"
    "\n"
    "+sim> SET %D CONNECTPOLL=seconds\n"
    "3 Speed\n"
    " A line can be limited to the speed of a real synchronous line:\n"
    "\n"
    "+sim> SET %U SPEED=bits/sec\n"
    "\n"
    " A speed of 0 sends as fast as the host allows.\n"
    "3 Type\n"
    " Each line is either a DMC11 or a DMR11:\n"
    "\n"
    "+sim> SET %U TYPE=DMR\n"
    "3 Corruption\n"
    " To test the protocol's recovery, a line can damage or drop a share of\n"
    " the messages it sends and receives, in tenths of a percent:\n"
    "\n"
    "+sim> SET %U CORRUPTION=factor\n"
    "2 Attach\n"
    " A line is attached to the local port on which its peer reaches it:\n"
    "\n"
    "+sim> ATTACH %U port\n"
    "\n"
    " or, to carry the messages in UDP datagrams:\n"
    "\n"
    "+sim> ATTACH %U port,UDP\n"
    "\n"
    " The peer must be set before the line is attached.\n"
    "2 Examples\n"
    " Two simulators on one host, each naming the other as its peer:\n"
    "\n"
    " In the first simulator:\n"
    "\n"
    "+sim> SET %D ENABLE\n"
    "+sim> SET %D PEER=localhost:2222\n"
    "+sim> ATTACH %U 1111\n"
    "\n"
    " In the second simulator:\n"
    "\n"
    "+sim> SET %D ENABLE\n"
    "+sim> SET %D PEER=localhost:1111\n"
    "+sim> ATTACH %U 2222\n"
    "1 Monitoring\n"
    " The state of a line is displayed with:\n"
    "\n"
    "+sim> SHOW %U STATS\n"
    "+sim> SHOW %U QUEUES\n"
    "+sim> SHOW %U DDCMP\n"
    "\n"
    " SET %U STATS clears the statistics.\n"
    "2 $Show commands\n"
    "1 Diagnostics\n"
    " The DMR11 microdiagnostic selection (SEL0 bit 13) is compared with the\n"
    " line's MICRODIAG setting at master clear:\n"
    "\n"
    "+sim> SET %U MICRODIAG=ENABLE\n"
    "+sim> SET %U MICRODIAG=DISABLE\n"
    "1 Restrictions\n"
    " The controller's microcode ROM is not modelled: it reads as 256 zero\n"
    " words, so microdiagnostics that read the ROM fail. The DMP11 and DMV11\n"
    " accept only their mode command.\n"
    "1 Implementation\n"
    " DDCMP runs in the simulator; the peer must be another simulator that\n"
    " speaks DDCMP over the same kind of connection.\n"
    "1 Debugging\n"
    " The debug flags of %D are:\n"
    "\n"
    "+TRACE    trace routine calls\n"
    "+WARN     warnings\n"
    "+REG      read/write registers\n"
    "+INTREG   internal read/write registers changes\n"
    "+INFO     informational messages (high level trace)\n"
    "+DATA     data buffer contents\n"
    "+DATASUM  data summary\n"
    "+MODEM    modem related transitions\n"
    "+CONNECT  connection establishment\n"
    "+INT      interrupt activites\n"
    "1 Related Devices\n"
    " The DMC11 family shares the Unibus with the DZ11 and DH11 terminal\n"
    " multiplexers and the DEUNA Ethernet controller.\n";

t_stat dmc_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
    return help_hier_run(st, dptr, uptr, flag, dmc_help_text, topic);
}

// The string is a path of topic titles in dmc_help_text, Attach below Configuration. Renaming or
// moving either topic has to be matched here.
t_stat dmc_help_attach(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char*) {
    return help_hier_run(st, dptr, uptr, flag, dmc_help_text, "Configuration Attach");
}

const char* dmc_description(DEVICE* dptr) {
    return dptr == dmc_family.dev ? "DMC11 Synchronous network controller" : "DMP11 Synchronous network controller";
}

// ---------------------------------------------------------------------------
// Tables

constexpr uint32_t UNIT_SCOPE = MOD_EXTENDED | MOD_UNIT | MOD_DEVICE;
// Settings shared by the whole family, such as LINES and CONNECTPOLL, take this scope; those kept
// per line take UNIT_SCOPE, which accepts a unit as well.
constexpr uint32_t DEV_SCOPE = MOD_EXTENDED | MOD_DEVICE;

// Shared by the three devices, so the handlers work out the family from the unit they are given.
// Rows without a set name, QUEUES and DDCMP, can only be shown. The row with a zero mask ends the
// table.
MODIFIER dmc_modifiers[] = {
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 0, "LINES", "LINES=n", dmc_set_lines, dmc_show_lines, nullptr,
     "Display number of devices"},
    {UNIT_SCOPE | MOD_VALUE_REQUIRED, 0, "PEER", "PEER=address:port", dmc_set_peer, dmc_show_peer, nullptr,
     "Display destination/source"},
    {UNIT_SCOPE | MOD_VALUE_REQUIRED, 0, "SPEED", "SPEED=bits/sec (0=unrestricted)", dmc_set_speed, dmc_show_speed,
     nullptr, "Display rate limit"},
    {UNIT_SCOPE | MOD_VALUE_REQUIRED, 0, "MICRODIAG", "MICRODIAG={ENABLE,DISABLE}", dmc_set_microdiag,
     dmc_show_microdiag, nullptr, "MicroDiagnostic Enable"},
    {UNIT_SCOPE | MOD_VALUE_REQUIRED, 0, "TYPE", "TYPE={DMR,DMC}", dmc_set_type, dmc_show_type, nullptr,
     "Set/Display device type"},
    {UNIT_SCOPE | MOD_NAMED_ONLY, 0, "STATS", "STATS", dmc_set_stats, dmc_show_stats, nullptr,
     "Display/Clear statistics"},
    {UNIT_SCOPE | MOD_NAMED_ONLY, 0, "QUEUES", nullptr, nullptr, dmc_show_queues, nullptr, "Display Queue state"},
    {UNIT_SCOPE | MOD_NAMED_ONLY, 0, "DDCMP", nullptr, nullptr, dmc_show_ddcmp, nullptr,
     "Display DDCMP state information"},
    {DEV_SCOPE, 0, "CONNECTPOLL", "CONNECTPOLL=seconds", dmc_set_connectpoll, dmc_show_connectpoll, nullptr,
     "Display connection poll interval"},
    {UNIT_SCOPE | MOD_NAMED_ONLY, 0, "CORRUPT", "CORRUPTION=factor (0=uncorrupted)", dmc_set_corruption,
     dmc_show_corruption, nullptr, "Display corruption factor (0.1% of packets)"},
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 16, "ADDRESS", "ADDRESS", ubus_set_address, ubus_show_address, nullptr,
     "Bus address"},
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 0, "VECTOR", "VECTOR", ubus_set_vector, ubus_show_vector, nullptr,
     "Interrupt vector"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB dmc_debug[] = {
    {"TRACE", DBG_TRC, "trace routine calls"},
    {"WARN", DBG_WRN, "warnings"},
    {"REG", DBG_REG, "read/write registers"},
    {"INTREG", DBG_INTREG, "internal read/write registers changes"},
    {"INFO", DBG_INF, "informational messages (high level trace)"},
    {"DATA", DBG_DAT, "data buffer contents"},
    {"DATASUM", DBG_DTS, "data summary"},
    {"MODEM", DBG_MDM, "modem related transitions"},
    {"CONNECT", DBG_CON, "connection establishment"},
    {"INT", DBG_INT, "interrupt activites"},
    {nullptr, 0, nullptr},
};

// One table layout for the three families. The extra arguments are inserted after SEL6, and
// __VA_OPT__ adds their trailing comma only when there are some, so the DMC can leave them out.
// PEER and PORT are shown as flat arrays of 8 * 512 bytes, with line n starting at element 512 *
// n.
#define FAMILY_REGISTERS(f, ...)                                                                              \
    {                                                                                                           \
        REGDATA("RXINT", &(f).rxint, 16, 32, 0, 1, "input interrupt summary"),                                  \
            REGDATA("TXINT", &(f).txint, 16, 32, 0, 1, "output interrupt summary"),                             \
            REGDATA("POLL", &(f).poll, 16, 32, 0, 1, "connect poll interval"),                                  \
            BRDATA("SEL0", (f).sel0, 16, 16, DMC_MAX_LINES, "Select 0 CSR"),                                    \
            BRDATA("SEL2", (f).sel2, 16, 16, DMC_MAX_LINES, "Select 2 CSR"),                                    \
            BRDATA("SEL4", (f).sel4, 16, 16, DMC_MAX_LINES, "Select 4 CSR"),                                    \
            BRDATA("SEL6", (f).sel6, 16, 16, DMC_MAX_LINES, "Select 6 CSR"), __VA_OPT__(__VA_ARGS__, )                             \
            BRDATA("SPEED", (f).speed, 16, 32, DMC_MAX_LINES, "line speed"),                                    \
            BRDATA("CORRUPT", (f).corrupt, 16, 32, DMC_MAX_LINES, "data corruption factor (0.1%)"),            \
            BRDATA("DIAG", (f).diag, 16, 1, DMC_MAX_LINES, "Microdiagnostic Enabled"),                          \
            BRDATA("PEER", (f).peer, 16, 8, DMC_MAX_LINES * DMC_TEXT, "peer address:port"),                     \
            BRDATA("PORT", (f).port, 16, 8, DMC_MAX_LINES * DMC_TEXT, "listen port"),                           \
            BRDATA("BASEADDR", (f).baseaddr, 16, 32, DMC_MAX_LINES, "program set base address"),               \
            BRDATA("BASESIZE", (f).basesize, 16, 16, DMC_MAX_LINES, "program set base size"),                  \
            BRDATA("MODEM", (f).modem, 16, 8, DMC_MAX_LINES, "modem control bits"),                            \
            REGDATA("DEVADDR", &(f).dib.base, 16, 32, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY),               \
            REGDATA("DEVVEC", &(f).dib.vector, 16, 16, 0, 1, nullptr, REG_HIDDEN | REG_READ_ONLY), REG_END,     \
    }

REGISTER dmc_registers[] = FAMILY_REGISTERS(dmc_family);
// The DMP and DMV tables have one more word per line, SEL10, which the bus routines here do not
// map.
REGISTER dmp_registers[] = FAMILY_REGISTERS(dmp_family, BRDATA("SEL10", dmp_family.sel10, 16, 16, DMC_MAX_LINES,
                                                               "Select 10 CSR"));
REGISTER dmv_registers[] = FAMILY_REGISTERS(dmv_family, BRDATA("SEL10", dmv_family.sel10, 16, 16, DMC_MAX_LINES,
                                                               "Select 10 CSR"));

// Builds the description for a start with one line: a unit_count of 3 is that line plus the poll
// and timer units, and it has to agree with the places init_family gives them. The device starts
// disabled, and the family it points into must outlive it.
DEVICE make_device(const char* name, Family& f, REGISTER* regs) {
    DEVICE d = {
        .name = name, .units = f.units, .registers = regs, .modifiers = dmc_modifiers,
        .unit_count = 3, .addr_radix = 8, .addr_width = 8, .addr_incr = 1,
        .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
        .reset = dmc_reset, .boot = nullptr, .attach = dmc_attach_line, .detach = dmc_detach_line,
        .context = &f.dib,
        .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED | DEVICE_NO_REATTACH,
        .debug_mask = 0, .debug_flags = dmc_debug, .set_mem_size = nullptr, .logical_name = nullptr,
        .help = dmc_help, .attach_help = dmc_help_attach, .help_context = &f.mux,
        .description = dmc_description, .break_types = nullptr,
    };
    return d;
}

// Prepares what must be in place before the first reset: bus routines, units, multiplexer and the
// pointers between controllers, lines and links. index is the family's position in the families
// array and selects the matching acknowledge routines.
void init_family(Family& f, int index, DEVICE* dev, bool dmp) {
    f.dev = dev;
    f.dmp_layout = dmp;
    f.dib.rd = dmc_rd;
    f.dib.wr = dmc_wr;
    f.dib.vec_count = 2;
    f.dib.int_slot = DMC_RX_SLOT;
    f.dib.ctrl_length = DMC_LINE_BYTES;
    f.dib.length = DMC_LINE_BYTES;
    // The entries follow the order of the vectors, input before output, which is also the order of
    // the slots starting at int_slot.
    f.dib.ack[0] = index == 0 ? ack_rx<0> : index == 1 ? ack_rx<1> : ack_rx<2>;
    f.dib.ack[1] = index == 0 ? ack_tx<0> : index == 1 ? ack_tx<1> : ack_tx<2>;
    for (int32_t i = 0; i < DMC_MAX_LINES + 2; ++i) {
        f.units[i].service = i < DMC_MAX_LINES ? dmc_svc : nullptr;
        f.units[i].flags = UNIT_ATTACHABLE | UNIT_IDLE_CAPABLE;
    }
    // Overwrites two of the line units set up in the loop, as the poll and timer units stand right
    // after the single line the device starts with.
    f.units[1].service = dmc_poll_svc;
    f.units[1].flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
    f.units[2].service = dmc_timer_svc;
    f.units[2].flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
    f.mux.line_count = 1;
    f.mux.lines = f.lines;
    f.mux.poll_unit = &f.units[1];
    f.mux.device = dev;
    for (int32_t i = 0; i < DMC_MAX_LINES; ++i) {
        f.ctrl[i].fam = &f;
        f.ctrl[i].line = i;
        f.ctrl[i].unit = &f.units[i];
        f.ctrl[i].ln = &f.lines[i];
        f.ctrl[i].link.io = &f.ctrl[i];
        f.ctrl[i].link.dptr = dev;
        f.ctrl[i].link.line = i;
        f.lines[i].mux = &f.mux;
        f.type[i] = dmp ? TYPE_DMP : TYPE_DMC;
        // Builds the pool already here, so SHOW and the queue routines find a valid link before
        // the device has been reset for the first time.
        ddcmp_init_link(&f.ctrl[i].link, dmp ? 128 : 14);
    }
}

}  // namespace

DEVICE dmc_dev = make_device("DMC", dmc_family, dmc_registers);
DEVICE dmp_dev = make_device("DMP", dmp_family, dmp_registers);
DEVICE dmv_dev = make_device("DMV", dmv_family, dmv_registers);

namespace {
// Its constructor fills in the families during static initialisation. Objects in one source file
// are initialised in the order of their definitions, so it must stay below the families and the
// devices: run earlier, its settings would be overwritten by their own initialisers.
struct FamilyInit {
    FamilyInit() {
        init_family(dmc_family, 0, &dmc_dev, false);
        init_family(dmp_family, 1, &dmp_dev, true);
        init_family(dmv_family, 2, &dmv_dev, true);
    }
} family_init;
}  // namespace
