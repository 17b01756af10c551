// XU, XUB: two DEUNA/DELUA Unibus Ethernet controllers sharing this code.
//
// Registers: PCSR0-PCSR3, 8 bytes from autoconfiguration (XU at 774510,
// vector 120 unless moved). Both controllers request at BR5 through one
// shared slot (40); the acknowledge hands out the vector of the first
// controller with its request pending.
// The guest gives the controller a port control block (PCB) address and
// port commands; the ancillary functions of the PCB set addresses, rings,
// mode and counters; frames move through transmit and receive descriptor
// rings in guest memory, all by Unibus DMA in whole blocks.
// Units: 0 the poll unit (attachable: the Ethernet attachment, any
// transport of the Ethernet library), 1 the one-second timer (counters and
// the MOP system identification broadcast every nine minutes).
// The controller answers loopback (EtherType 0x9000) forward requests itself
// and loops transmitted frames back internally in the loopback mode.
// Not modelled: the BOOT port command, the microcode (Start Microaddress,
// Dump and Load Internal Memory), and the wire's speed: frames move as fast
// as the host allows.
#include "sim_defs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eth_crc.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_debug.h"
#include "sim_ether.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_print.h"
#include "sim_timer.h"
#include "vax_sys.h"

extern int32_t machine_poll_interval;

namespace {

constexpr int32_t XU_SLOT = 40;  // BR5, bit 8; shared by XU and XUB
constexpr int32_t XU_QUEUE_SIZE = 500;
constexpr int32_t XU_UDB_WORDS = 200;
constexpr int32_t XU_MULTICAST_MAX = 10;
constexpr int32_t XU_FILTERS = 12;
constexpr int32_t XU_ID_SECONDS = 540;  // system id every nine minutes
constexpr uint32_t XU_ETH_DEBUG = 0x8000;
constexpr uint32_t UNIBUS_MASK = 0x3FFFF;

// Debug flags
constexpr uint32_t DBG_TRC = 0x1;
constexpr uint32_t DBG_REG = 0x2;
constexpr uint32_t DBG_WRN = 0x4;
constexpr uint32_t DBG_PCK = 0x80;
constexpr uint32_t DBG_DAT = 0x100;
constexpr uint32_t DBG_ETH = 0x8000;

// PCSR0
constexpr uint16_t PCSR0_PCMD = 0x000F;
constexpr uint16_t PCSR0_RSET = 0x0020;
constexpr uint16_t PCSR0_INTE = 0x0040;
constexpr uint16_t PCSR0_INTR = 0x0080;
constexpr uint16_t PCSR0_USCI = 0x0100;
constexpr uint16_t PCSR0_RCBI = 0x0200;
constexpr uint16_t PCSR0_RXSUS = 0x0400;  // receive suspended
constexpr uint16_t PCSR0_DNI = 0x0800;
constexpr uint16_t PCSR0_TXI = 0x1000;
constexpr uint16_t PCSR0_RXI = 0x2000;
constexpr uint16_t PCSR0_PCEI = 0x4000;
constexpr uint16_t PCSR0_SERI = 0x8000;
constexpr uint16_t PCSR0_CAUSES = 0xFF00;
// PCSR1
constexpr uint16_t PCSR1_STATE = 0x000F;
constexpr uint16_t PCSR1_DELUA = 0x0010;
constexpr uint16_t PCSR1_XPWR = 0x8000;  // DEUNA without an attachment
constexpr uint16_t STATE_READY = 2, STATE_RUNNING = 3, STATE_HALT = 8;

// STAT
constexpr uint16_t STAT_RX_DMA_ERROR = 0xCA00;
constexpr uint16_t STAT_TX_DMA_ERROR = 0xC900;

// MODE
constexpr uint32_t MODE_LOOP = 0x0084;  // bits 2 and 7 together: internal loopback
constexpr uint32_t MODE_DMNT = 0x0200;  // no system id messages
constexpr uint32_t MODE_TPAD = 0x1000;  // pad short transmitted frames without error
constexpr uint32_t MODE_ENAL = 0x2000;  // every received frame in one descriptor
constexpr uint32_t MODE_DRDC = 0x4000;  // all multicast
constexpr uint32_t MODE_PROM = 0x8000;  // promiscuous

// Receive descriptor word 2 and 3
constexpr uint16_t RXR_OWN = 0x8000;
constexpr uint16_t RXR_STF = 0x0200;
constexpr uint16_t RXR_ENF = 0x0100;
constexpr uint16_t RXR_KEEP = 0xC4FF;  // ENP, STP, CRC, OFLO, FRAM cleared
constexpr uint16_t RXR_MLEN = 0x0FFF;
constexpr uint16_t RXR_NCHN = 0x2000;
// Transmit descriptor word 2 and 3
constexpr uint16_t TXR_OWN = 0x8000;
constexpr uint16_t TXR_ERRS = 0x4000;
constexpr uint16_t TXR_MTCH = 0x2000;
constexpr uint16_t TXR_STF = 0x0200;
constexpr uint16_t TXR_ENF = 0x0100;
constexpr uint16_t TXR_BUFL = 0x8000;
constexpr uint16_t TXR_RTRY = 0x0400;
constexpr uint16_t TXR_TDR = 0x03FF;

// Setup block (saved as register SETUP): 88 bytes.
struct Setup {
    uint32_t valid;
    uint32_t promiscuous;
    uint32_t multicast;  // all multicast
    uint32_t count;      // filter addresses in use
    ETH_ADDRESS filters[XU_FILTERS];  // 0 station, 1 broadcast, 2-11 multicast list
};
static_assert(sizeof(Setup) == 88);

// Counters (saved as register STATS): 76 bytes at the positions below.
struct Counters {
    uint16_t secs;      // 0
    uint16_t pad0;
    uint32_t frecv;     // 4
    uint32_t mfrecv;    // 8
    uint16_t rxerf;     // 12
    uint16_t pad1;
    uint32_t frecve;    // 16
    uint32_t rbytes;    // 20
    uint32_t mrbytes;   // 24
    uint16_t rlossi;    // 28: completed frames whose descriptor write-back failed
    uint16_t rlossl;    // 30: frames lost
    uint32_t ftrans;    // 32
    uint32_t mftrans;   // 36
    uint32_t ftrans3;   // 40
    uint32_t ftrans2;   // 44
    uint32_t ftransd;   // 48
    uint32_t tbytes;    // 52
    uint32_t mtbytes;   // 56
    uint16_t txerf;     // 60
    uint16_t txccf;     // 62: descriptor write-back failures
    uint16_t tmpo;      // 64
    uint16_t tmpi;      // 66
    uint16_t tmpr;      // 68
    uint16_t pad2;
    uint32_t loopf;     // 72
};
static_assert(sizeof(Counters) == 76 && offsetof(Counters, loopf) == 72 && offsetof(Counters, txerf) == 60);

struct XuState {
    ETH_ADDRESS mac;
    int32_t type = 1;  // 0 DEUNA, 1 DELUA
    int32_t throttle_time = 5, throttle_burst = 4, throttle_delay = 0;
    int32_t irq = 0;
    ETH_DEVICE* etherface = nullptr;
    ETH_FRAME read_buffer{};
    ETH_FRAME write_buffer{};
    // Frames the controller makes itself (system id, loopback answers): a
    // frame being gathered from transmit descriptors stays as it is.
    ETH_FRAME own_buffer{};
    ETH_QUEUE read_queue{};
    ETH_ADDRESS load_server{};
    int32_t idtmr = 0;
    Setup setup{};
    Counters stats{};
    uint16_t pcsr[4] = {};
    uint32_t mode = 0, pcbb = 0;
    uint16_t stat = 0;
    uint32_t tdrb = 0, telen = 0, trlen = 0, txnext = 0;
    uint32_t rdrb = 0, relen = 0, rrlen = 0, rxnext = 0;
    uint16_t pcb[4] = {};
    uint16_t udb[XU_UDB_WORDS] = {};
    uint16_t rxhdr[4] = {};
    uint16_t txhdr[4] = {};
    bool initialised = false;
};

struct Controller {
    DEVICE* dev;
    UNIT* units;
    BUSINFO* dib;
    XuState* var;
    ETH_PCALLBACK read_callback;
    ETH_PCALLBACK write_callback;
};

XuState xu_state[2];
XuState& xua = xu_state[0];
XuState& xub = xu_state[1];
UNIT xua_units[2];
UNIT xub_units[2];
BUSINFO xua_dib{};
BUSINFO xub_dib{};
uint16_t xu_receipt = 0;  // system id receipt number, one for both controllers

Controller xu_ctrl[2];

#define XU_DBG(c, mask, ...)                                                             \
    do {                                                                                 \
        if (sim_dbg_enabled((mask), (c)->dev)) sim_dbg_dev((mask), (c)->dev, __VA_ARGS__); \
    } while (0)

Controller* xu_find_by_unit(UNIT* uptr) {
    for (Controller& c : xu_ctrl)
        if (uptr >= c.units && uptr < c.units + 2) return &c;
    return &xu_ctrl[0];
}

Controller* xu_find_by_device(DEVICE* dptr) {
    for (Controller& c : xu_ctrl)
        if (c.dev == dptr) return &c;
    return &xu_ctrl[0];
}

Controller* xu_find_by_address(int32_t pa) {
    uint32_t a = static_cast<uint32_t>(pa);
    for (Controller& c : xu_ctrl)
        if (!(c.dev->flags & DEVICE_DISABLED) && c.dib->base <= a && a < c.dib->base + c.dib->length) return &c;
    return nullptr;
}

bool is_multicast(const uint8_t* a) { return (a[0] & 1) != 0; }
bool same_mac(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
bool zero_mac(const uint8_t* a) {
    static const uint8_t zeros[6] = {};
    return same_mac(a, zeros);
}
std::string mac_text(const uint8_t* a) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}
uint16_t port_state(const XuState* v) { return v->pcsr[1] & PCSR1_STATE; }

void add_sat16(uint16_t& counter, uint32_t n) { counter = static_cast<uint16_t>(std::min<uint32_t>(counter + n, 0xFFFF)); }
void add_sat32(uint32_t& counter, uint32_t n) {
    uint64_t s = static_cast<uint64_t>(counter) + n;
    counter = s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// The frame held by a queue entry, and its length with CRC.
uint8_t* entry_data(ETH_QUEUE_ENTRY* e) { return e->frame.oversize != nullptr ? e->frame.oversize : e->frame.data; }
uint32_t entry_length(const ETH_QUEUE_ENTRY* e) { return e->frame.crc_len != 0 ? e->frame.crc_len : e->frame.len; }

// ---------------------------------------------------------------------------
// Interrupts

void xu_drop_interrupt(Controller* c) {
    c->var->irq = 0;
    if (xua.irq == 0 && xub.irq == 0) ubus_clr_int(XU_SLOT);
}

void xu_update_interrupt(Controller* c) {
    XuState* v = c->var;
    if ((v->pcsr[0] & PCSR0_CAUSES) == 0) {
        v->pcsr[0] &= static_cast<uint16_t>(~PCSR0_INTR);
        xu_drop_interrupt(c);
        return;
    }
    v->pcsr[0] |= PCSR0_INTR;
    if (v->pcsr[0] & PCSR0_INTE) {
        v->irq = 1;
        ubus_set_int(XU_SLOT);
    }
}

int32_t xu_interrupt_ack() {
    for (Controller& c : xu_ctrl) {
        if (c.var->irq) {
            c.var->irq = 0;
            if (xua.irq == 0 && xub.irq == 0) ubus_clr_int(XU_SLOT);
            else ubus_set_int(XU_SLOT);
            return c.dib->vector;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Filters and the attachment

void set_host_filter(Controller* c) {
    XuState* v = c->var;
    if (v->etherface == nullptr) return;
    ETH_ADDRESS list[XU_FILTERS];
    int n = 0;
    for (int i = 0; i < XU_FILTERS; i++)
        if (!zero_mac(v->setup.filters[i])) std::memcpy(list[n++], v->setup.filters[i], 6);
    eth_set_filter(v->etherface, n, list, v->setup.multicast != 0, v->setup.promiscuous != 0);
}

void apply_throttle(Controller* c) {
    XuState* v = c->var;
    if (v->etherface == nullptr) return;
    v->etherface->throttle_window_ms = v->throttle_time;
    v->etherface->throttle_burst = v->throttle_burst;
    v->etherface->throttle_delay_ms = v->throttle_delay;
    v->etherface->throttle_mask = (1u << v->throttle_burst) - 1;
}

// ---------------------------------------------------------------------------
// Reset

void xu_sw_reset(Controller* c) {
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_sw_reset()\n");
    v->pcsr[0] = PCSR0_DNI | PCSR0_INTR;
    v->pcsr[1] = STATE_READY;
    if (v->type == 1) v->pcsr[1] |= PCSR1_DELUA;
    else if (v->etherface == nullptr) v->pcsr[1] |= PCSR1_XPWR;
    v->pcsr[2] = v->pcsr[3] = 0;
    v->mode = v->pcbb = 0;
    v->stat = 0;
    if (v->read_queue.entries != nullptr) eth_queue_clear(&v->read_queue);
    v->setup = Setup{};
    v->stats = Counters{};
    std::memcpy(v->setup.filters[0], v->mac, 6);
    std::memset(v->setup.filters[1], 0xFF, 6);
    v->setup.count = 2;
    if (v->etherface != nullptr) {
        eth_set_filter(v->etherface, 2, v->setup.filters, false, false);
        sim_clock_coschedule(&c->units[0], machine_poll_interval);
        if (!sim_is_active(&c->units[1])) sim_activate_after(&c->units[1], 1000000);
    }
    std::memset(v->load_server, 0, 6);
}

// ---------------------------------------------------------------------------
// System identification and loopback

// The 60-byte MOP system identification frame.
void build_system_id(const XuState* v, const uint8_t* dest, uint16_t receipt, uint8_t* p) {
    std::memset(p, 0, 60);
    std::memcpy(p, dest, 6);
    std::memcpy(p + 6, v->setup.filters[0], 6);
    p[12] = 0x60;
    p[13] = 0x02;
    p[14] = 0x1C;
    p[15] = 0x00;
    p[16] = 7;
    p[17] = 0;
    p[18] = static_cast<uint8_t>(receipt & 0xFF);
    p[19] = static_cast<uint8_t>(receipt >> 8);
    const uint8_t rest[] = {0x01, 0x00, 3, 3, 0, 0,  // version 3.0.0
                            0x02, 0x00, 2, 0x05, 0x00,  // functions
                            0x07, 0x00, 6};  // hardware address follows
    std::memcpy(p + 20, rest, sizeof rest);
    std::memcpy(p + 34, v->mac, 6);
    p[40] = 0x64;
    p[41] = 0x00;
    p[42] = 1;
    p[43] = v->type == 1 ? 11 : 1;
}

void xu_system_id(Controller* c, const uint8_t* dest) {
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_system_id()\n");
    ETH_FRAME& f = v->own_buffer;
    build_system_id(v, dest, xu_receipt++, f.data);
    f.len = 60;
    f.used = 0;
    f.crc_len = 0;
    f.oversize = nullptr;
    if (v->etherface != nullptr) {
        eth_dbg_packet(v->etherface, f.data, 60, "xu-systemid", (c->dev->debug_mask & DBG_DAT) != 0, DBG_PCK);
        eth_write_async(v->etherface, &f, nullptr);
    }
}

// Answers a loopback forward request addressed to this station: the copy
// goes to the forward address with the skip count advanced past it. 0 when
// taken. The skip count comes from the wire, so the function and forward
// address must lie within the frame.
int32_t xu_process_loopback(Controller* c, const ETH_FRAME* frame) {
    XuState* v = c->var;
    const uint8_t* d = frame->data;
    uint32_t len = frame->len;
    if (len < 16 || len > static_cast<uint32_t>(ETH_MAX_PACKET)) return 1;
    uint32_t skip = d[14] | (d[15] << 8);
    uint32_t p = skip + 16;
    if (p > 1506 || p + 8 > len) return 1;
    int32_t function = d[p] | (d[p + 1] << 8);
    XU_DBG(c, DBG_TRC, "xu_process_loopback(function=%d)\n", function);
    if (function != 2) return 1;
    if (!is_multicast(d) && !same_mac(d, v->setup.filters[0])) return 1;
    ETH_FRAME& out = v->own_buffer;
    std::memcpy(out.data, d, len);
    out.len = len;
    out.used = 0;
    out.crc_len = 0;
    out.oversize = nullptr;
    std::memcpy(out.data, d + p + 2, 6);
    std::memcpy(out.data + 6, v->setup.filters[0], 6);
    uint32_t next = p - 8;
    out.data[14] = static_cast<uint8_t>(next & 0xFF);
    out.data[15] = static_cast<uint8_t>(next >> 8);
    if (v->etherface == nullptr) return 1;
    t_stat r = eth_write_async(v->etherface, &out, nullptr);
    v->stats.loopf++;
    eth_dbg_packet(v->etherface, out.data, static_cast<int>(out.len), "xu-loopbackforward",
                   (c->dev->debug_mask & DBG_DAT) != 0, DBG_PCK);
    return r;
}

// After the library copied a frame into the read buffer.
void xu_process_local(Controller* c) {
    XuState* v = c->var;
    ETH_FRAME& f = v->read_buffer;
    XU_DBG(c, DBG_TRC, "xu_process_local()\n");
    if (v->etherface != nullptr)
        eth_dbg_packet(v->etherface, f.data, static_cast<int>(f.len), "xu-recvd", (c->dev->debug_mask & DBG_DAT) != 0,
                       DBG_PCK);
    f.used = 0;
    if (f.len >= 14 && f.data[12] == 0x90 && f.data[13] == 0x00 && xu_process_loopback(c, &f) == 0) return;
    const uint8_t* data = f.oversize != nullptr ? f.oversize : f.data;
    // The CRC travels in the bytes after the frame.
    eth_queue_insert(&v->read_queue, 2, data, 0, f.len, f.crc_len, f.crc_len > f.len ? data + f.len : nullptr);
}

template <int N>
void xu_read_callback(int) {
    xu_process_local(&xu_ctrl[N]);
}

template <int N>
void xu_write_callback(int status) {
    xu_ctrl[N].var->write_buffer.status = static_cast<uint32_t>(status);
}

// ---------------------------------------------------------------------------
// Ancillary functions (GET CMD)

const char* const xu_command_names[] = {
    "NO-OP", "Start Microaddress", "Read Default Physical Address", "NO-OP", "Read Physical Address",
    "Write Physical Address", "Read Multicast Address List", "Write Multicast Address List",
    "Read Descriptor Ring Format", "Write Descriptor Ring Format", "Read Counters", "Read/Clear Counters",
    "Read Mode Register", "Write Mode Register", "Read Status", "Read/Clear Status", "Dump Internal Memory",
    "Load Internal Memory", "Read System ID", "Write System ID", "Read Load Server Address",
    "Write Load Server Address",
};

// The 34-word counters block of Read Counters.
void counters_block(const Counters& s, uint16_t* w) {
    auto put32 = [&](int i, uint32_t x) {
        w[i] = static_cast<uint16_t>(x & 0xFFFF);
        w[i + 1] = static_cast<uint16_t>(x >> 16);
    };
    std::memset(w, 0, 34 * 2);
    w[0] = 68;
    w[1] = s.secs;
    put32(2, s.frecv);
    put32(4, s.mfrecv);
    w[6] = s.rxerf;
    w[7] = static_cast<uint16_t>(s.frecve & 0xFFFF);
    put32(8, s.rbytes);
    put32(10, s.mrbytes);
    w[12] = s.rlossi;
    w[13] = s.rlossl;
    put32(14, s.ftrans);
    put32(16, s.mftrans);
    put32(18, s.ftrans3);
    put32(20, s.ftrans2);
    put32(22, s.ftransd);
    put32(24, s.tbytes);
    put32(26, s.mtbytes);
    w[28] = s.txerf;
    w[29] = s.txccf;
    w[30] = s.tmpo;
    w[31] = 0;
    w[32] = s.tmpi;
    w[33] = s.tmpr;
}

void xu_command(Controller* c) {
    XuState* v = c->var;
    if (uba_dma_rd_words(v->pcbb, 8, v->pcb) != 0) return;
    uint16_t fnc = v->pcb[0] & 0xFF;
    if (sim_dbg_enabled(DBG_TRC, c->dev))
        sim_dbg_dev(DBG_TRC, c->dev, "xu_command(), Command: %s [0%o]\n",
                    fnc < sizeof xu_command_names / sizeof xu_command_names[0] ? xu_command_names[fnc] : "Unknown",
                    fnc);
    if (v->pcb[0] & 0xFF00) return;
    uint32_t udbb = (static_cast<uint32_t>(v->pcb[2] & 3) << 16) | v->pcb[1];
    uint32_t mltlen = (v->pcb[2] >> 8) & 0xFF;
    switch (fnc) {
    case 0:  // NO-OP
        break;
    case 2:  // Read Default Physical Address
        uba_dma_wr_bytes(v->pcbb + 2, 6, v->mac);
        break;
    case 4:  // Read Physical Address
        uba_dma_wr_bytes(v->pcbb + 2, 6, v->setup.filters[0]);
        break;
    case 5:  // Write Physical Address
        uba_dma_rd_bytes(v->pcbb + 2, 6, v->setup.filters[0]);
        break;
    case 6:  // Read Multicast Address List: the list holds 10
        if (mltlen > XU_MULTICAST_MAX) break;
        if (mltlen > 0) uba_dma_wr_bytes(udbb, static_cast<int32_t>(mltlen * 6), v->setup.filters[2]);
        break;
    case 7: {  // Write Multicast Address List
        if (mltlen > XU_MULTICAST_MAX) break;
        std::memset(v->setup.filters[2], 0, 6 * XU_MULTICAST_MAX);
        if (mltlen > 0 && uba_dma_rd_bytes(udbb, static_cast<int32_t>(mltlen * 6), v->setup.filters[2]) != 0) {
            v->pcsr[0] |= PCSR0_PCEI;
            break;
        }
        v->setup.valid = 1;
        v->setup.count = mltlen + 2;
        if (v->etherface != nullptr)
            eth_set_filter(v->etherface, static_cast<int>(v->setup.count), v->setup.filters, v->setup.multicast != 0,
                           v->setup.promiscuous != 0);
        break;
    }
    case 8: {  // Read Descriptor Ring Format
        if ((v->pcb[1] & 1) || (v->pcb[2] & 0xFC)) break;
        uint16_t w[6] = {static_cast<uint16_t>(v->tdrb & 0xFFFE),
                         static_cast<uint16_t>((v->telen << 8) | ((v->tdrb >> 16) & 3)),
                         static_cast<uint16_t>(v->trlen),
                         static_cast<uint16_t>(v->rdrb & 0xFFFE),
                         static_cast<uint16_t>((v->relen << 8) | ((v->rdrb >> 16) & 3)),
                         static_cast<uint16_t>(v->rrlen)};
        uba_dma_wr_words(udbb, 12, w);
        break;
    }
    case 9: {  // Write Descriptor Ring Format
        if ((v->pcb[1] & 1) || (v->pcb[2] & 0xFC) || port_state(v) == STATE_RUNNING) break;
        uint16_t w[6];
        if (uba_dma_rd_words(udbb, 12, w) != 0) break;
        if ((w[0] & 1) || (w[3] & 1) || (w[1] & 0xFC) || (w[4] & 0xFC) || w[5] < 2) break;
        v->tdrb = (static_cast<uint32_t>(w[1] & 3) << 16) | (w[0] & 0xFFFE);
        v->telen = w[1] >> 8;
        v->trlen = w[2];
        v->rdrb = (static_cast<uint32_t>(w[4] & 3) << 16) | (w[3] & 0xFFFE);
        v->relen = w[4] >> 8;
        v->rrlen = w[5];
        v->rxnext = v->txnext = 0;
        break;
    }
    case 10:    // Read Counters
    case 11: {  // Read/Clear Counters
        uint16_t w[34];
        counters_block(v->stats, w);
        if (uba_dma_wr_words(udbb, 68, w) != 0) v->pcsr[0] |= PCSR0_PCEI;
        if (fnc == 11) v->stats = Counters{};
        break;
    }
    case 12: {  // Read Mode Register
        uint16_t m = static_cast<uint16_t>(v->mode);
        uba_dma_wr_words(v->pcbb + 2, 2, &m);
        break;
    }
    case 13: {  // Write Mode Register
        uint32_t old = v->mode;
        v->mode = v->pcb[1];
        XU_DBG(c, DBG_TRC, "FC_WMODE: mode=%04x\n", v->mode);
        v->setup.promiscuous = (v->mode & MODE_PROM) ? 1 : 0;
        v->setup.multicast = (v->mode & MODE_DRDC) ? 1 : 0;
        if (((old ^ v->mode) & (MODE_PROM | MODE_DRDC)) && v->etherface != nullptr)
            eth_set_filter(v->etherface, static_cast<int>(v->setup.count), v->setup.filters, v->setup.multicast != 0,
                           v->setup.promiscuous != 0);
        break;
    }
    case 14:    // Read Status
    case 15: {  // Read/Clear Status
        uint16_t w[3] = {v->stat, 10, 32};
        uba_dma_wr_words(v->pcbb + 2, 6, w);
        if (fnc == 15) v->stat &= 0x00FF;
        break;
    }
    case 18: {  // Read System ID
        std::memset(v->udb, 0, sizeof v->udb);
        uint8_t frame[60];
        build_system_id(v, v->setup.filters[1], 0, frame);
        uint8_t* b = reinterpret_cast<uint8_t*>(v->udb);
        std::memcpy(b + 22, frame + 12, 28);
        b[50] = 0x64;
        b[51] = 0x00;
        uba_dma_wr_bytes(udbb, 52, b);
        break;
    }
    case 19: {  // Write System ID: the block holds 200 words
        uint32_t words = std::min<uint32_t>(v->pcb[3], XU_UDB_WORDS);
        if (words > 0) uba_dma_rd_words(udbb, static_cast<int32_t>(words * 2), v->udb);
        break;
    }
    case 20: {  // Read Load Server Address
        static const uint8_t dflt[6] = {0xAB, 0x00, 0x00, 0x01, 0x00, 0x00};
        uba_dma_wr_bytes(v->pcbb + 2, 6, zero_mac(v->load_server) ? dflt : v->load_server);
        break;
    }
    case 21:  // Write Load Server Address
        uba_dma_rd_bytes(v->pcbb + 2, 6, v->load_server);
        break;
    default:
        sim_print_all("%s: unknown ancilliary command 0%o requested !\n", c->dev->name, fnc);
        break;
    }
}

// ---------------------------------------------------------------------------
// Rings

const BITFIELD rx_word2_bits[] = {
    {"SEGB", 0, 2, nullptr, "%u"}, {"", 2, 6, nullptr, nullptr}, {"ENP", 8, 1, nullptr, nullptr},
    {"STP", 9, 1, nullptr, nullptr}, {"", 10, 1, nullptr, nullptr}, {"CRC", 11, 1, nullptr, nullptr},
    {"OFLO", 12, 1, nullptr, nullptr}, {"FRAM", 13, 1, nullptr, nullptr}, {"ERRS", 14, 1, nullptr, nullptr},
    {"OWN", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};
const BITFIELD rx_word3_bits[] = {
    {"MLEN", 0, 12, nullptr, "%u"}, {"", 12, 1, nullptr, nullptr}, {"NCHN", 13, 1, nullptr, nullptr},
    {"UBTO", 14, 1, nullptr, nullptr}, {"BUFL", 15, 1, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};

// The descriptor's word 2 and 3 by their bit fields after `text`; the line
// ends unless more follows.
void trace_rx_fields(Controller* c, const std::string& text, uint16_t w2, uint16_t w3, bool end = true) {
    sim_dbg_bit_fields(DBG_TRC, c->dev, (text + "word 2").c_str(), rx_word2_bits, w2, w2, 0);
    sim_dbg_bit_fields(DBG_TRC, c->dev, ", word 3", rx_word3_bits, w3, w3, end ? 1 : 0);
}

void xu_process_receive(Controller* c) {
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_process_receive(), buffers: %d\n", static_cast<int>(v->rrlen));
    if (port_state(v) != STATE_RUNNING || (v->pcsr[0] & PCSR0_RXSUS)) return;
    ETH_QUEUE& q = v->read_queue;
    if (q.entries == nullptr) return;
    add_sat16(v->stats.rlossl, static_cast<uint32_t>(q.loss));
    q.loss = 0;
    ETH_QUEUE_ENTRY* item = nullptr;  // the frame being copied
    // No descriptor is used twice in one pass: the ones given back stay ours
    // until the guest hands them over again.
    uint32_t budget = std::max<uint32_t>(v->rrlen, 1);
    while (q.count > 0 && budget-- > 0) {
        uint32_t ba = (v->rdrb + v->rxnext * v->relen * 2) & UNIBUS_MASK;
        if (uba_dma_rd_words(ba, 8, v->rxhdr) != 0) {
            v->stat |= STAT_RX_DMA_ERROR;
            v->pcsr[0] |= PCSR0_SERI;
            break;
        }
        if (!(v->rxhdr[2] & RXR_OWN)) {
            if (sim_dbg_enabled(DBG_TRC, c->dev)) {
                char text[96];
                std::snprintf(text, sizeof text, "Stopping input processing - Not Owned receive descriptor=0x%X, ", ba);
                trace_rx_fields(c, text, v->rxhdr[2], v->rxhdr[3]);
            }
            break;
        }
        v->rxhdr[2] &= RXR_KEEP;
        if (item == nullptr) {
            item = &q.entries[q.head];
            if (item->frame.used == 0 && item->frame.len < 60 && item->frame.oversize == nullptr) {
                std::memset(item->frame.data + item->frame.len, 0, 60 - item->frame.len);
                item->frame.len = 60;
                if (item->frame.crc_len != 0) item->frame.crc_len = eth_add_crc32(item->frame.data, 60, item->frame.data + 60);
            }
        }
        if (item->frame.used == 0) v->rxhdr[2] |= RXR_STF;
        uint32_t total = entry_length(item);
        uint32_t wlen = std::min<uint32_t>(v->rxhdr[0], total - item->frame.used);
        uint32_t segb = (static_cast<uint32_t>(v->rxhdr[2] & 3) << 16) | v->rxhdr[1];
        if (sim_dbg_enabled(DBG_TRC, c->dev)) {
            char text[128];
            std::snprintf(text, sizeof text, "Using receive descriptor=0x%X, slen=0x%04X(%d), segb=0x%04X, ", ba,
                          v->rxhdr[0], v->rxhdr[0], segb);
            trace_rx_fields(c, text, v->rxhdr[2], v->rxhdr[3], false);
            sim_dbg_dev(DBG_TRC, c->dev, ", pktlen=0x%X(%d), used=0x%X, wlen=0x%X\n", total, total, item->frame.used,
                        wlen);
        }
        if (wlen > 0 && uba_dma_wr_bytes(segb, static_cast<int32_t>(wlen), entry_data(item) + item->frame.used) != 0) {
            v->stat |= STAT_RX_DMA_ERROR;
            v->pcsr[0] |= PCSR0_SERI;
            eth_queue_remove(&q);
            add_sat16(v->stats.rlossl, 1);
            item = nullptr;
            break;
        }
        item->frame.used += wlen;
        v->rxhdr[3] = static_cast<uint16_t>((v->rxhdr[3] & ~RXR_MLEN) | (total & RXR_MLEN));
        bool ended = false;
        if (item->frame.used >= total || (v->mode & MODE_ENAL)) {
            v->rxhdr[2] |= RXR_ENF;
            if (v->mode & MODE_ENAL) v->rxhdr[3] |= RXR_NCHN;
            add_sat32(v->stats.frecv, 1);
            add_sat32(v->stats.rbytes, item->frame.len - 14);
            if (is_multicast(entry_data(item))) {
                add_sat32(v->stats.mfrecv, 1);
                add_sat32(v->stats.mrbytes, item->frame.len - 14);
            }
            eth_queue_remove(&q);
            item = nullptr;
            v->pcsr[0] |= PCSR0_RXI;
            ended = true;
        }
        v->rxhdr[2] &= static_cast<uint16_t>(~RXR_OWN);
        if (sim_dbg_enabled(DBG_TRC, c->dev)) {
            char text[96];
            std::snprintf(text, sizeof text, "Updating receive descriptor=0x%X, slen=0x%04X, segb=0x%04X, ", ba,
                          v->rxhdr[0], segb);
            trace_rx_fields(c, text, v->rxhdr[2], v->rxhdr[3]);
        }
        if (uba_dma_wr_words(ba, 8, v->rxhdr) != 0) {
            v->stat |= STAT_RX_DMA_ERROR;
            v->pcsr[0] |= PCSR0_SERI;
            if (ended) add_sat16(v->stats.rlossi, 1);
        }
        v->rxnext++;
        if (v->rxnext >= v->rrlen) v->rxnext = 0;
    }
    if (item != nullptr) {
        eth_queue_remove(&q);
        add_sat16(v->stats.rlossl, 1);
    }
    xu_update_interrupt(c);
}

void xu_process_transmit(Controller* c) {
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_process_transmit()\n");
    ETH_FRAME& f = v->write_buffer;
    uint32_t budget = std::max<uint32_t>(v->trlen, 1);
    while (budget-- > 0) {
        uint32_t ba = (v->tdrb + v->txnext * v->telen * 2) & UNIBUS_MASK;
        if (uba_dma_rd_words(ba, 8, v->txhdr) != 0) {
            v->stat |= STAT_TX_DMA_ERROR;
            v->pcsr[0] |= PCSR0_SERI;
            break;
        }
        if (!(v->txhdr[2] & TXR_OWN)) break;
        if (v->txhdr[2] & TXR_STF) {
            f.len = 0;
            f.used = 0;
            f.crc_len = 0;
            f.oversize = nullptr;
        }
        uint32_t n = v->txhdr[0];
        bool giant = false;
        if (f.len + n > static_cast<uint32_t>(ETH_MAX_PACKET)) {
            n = ETH_MAX_PACKET - f.len;
            giant = true;
        }
        uint32_t segb = (static_cast<uint32_t>(v->txhdr[2] & 3) << 16) | v->txhdr[1];
        if (n > 0) {
            if (uba_dma_rd_bytes(segb, static_cast<int32_t>(n), f.data + f.len) != 0) {
                v->stat |= STAT_TX_DMA_ERROR;
                v->pcsr[0] |= PCSR0_SERI;
                break;
            }
            f.len += n;
        }
        if (v->txhdr[2] & TXR_ENF) {
            bool runt = false;
            if (f.len < 60) {
                std::memset(f.data + f.len, 0, 60 - f.len);
                f.len = 60;
                if (!(v->mode & MODE_TPAD)) runt = true;
            }
            std::memcpy(f.data + 6, v->setup.filters[0], 6);
            if ((v->mode & MODE_LOOP) == MODE_LOOP) {
                if (v->read_queue.entries != nullptr) eth_queue_insert(&v->read_queue, 1, f.data, 0, f.len, 0, nullptr);
            } else if (v->etherface == nullptr || eth_write_async(v->etherface, &f, c->write_callback) != SCPE_OK) {
                v->pcsr[0] |= PCSR0_PCEI;
            } else {
                eth_dbg_packet(v->etherface, f.data, static_cast<int>(f.len), "xu-write",
                               (c->dev->debug_mask & DBG_DAT) != 0, DBG_PCK);
            }
            if (f.status != 0) {
                v->txhdr[3] |= TXR_RTRY;
                v->txhdr[3] |= static_cast<uint16_t>((n * 8 + 100) & TXR_TDR);
                v->txhdr[2] |= TXR_ERRS;
            }
            if (giant || runt) {
                v->txhdr[3] |= TXR_BUFL;
                v->txhdr[2] |= TXR_ERRS;
            }
            for (int i = 0; i < XU_FILTERS; i++)
                if (same_mac(f.data, v->setup.filters[i])) {
                    v->txhdr[2] |= TXR_MTCH;
                    break;
                }
            v->pcsr[0] |= PCSR0_TXI;
            add_sat32(v->stats.ftrans, 1);
            add_sat32(v->stats.tbytes, f.len - 14);
            if (is_multicast(f.data)) {
                add_sat32(v->stats.mftrans, 1);
                add_sat32(v->stats.mtbytes, f.len - 14);
            }
            if (giant) v->stats.txerf |= 0x10;
        }
        v->txhdr[2] &= static_cast<uint16_t>(~TXR_OWN);
        if (uba_dma_wr_words(ba, 8, v->txhdr) != 0) {
            v->pcsr[0] |= PCSR0_PCEI;
            add_sat16(v->stats.txccf, 1);
            break;
        }
        v->txnext++;
        if (v->txnext >= v->trlen) v->txnext = 0;
    }
}

// ---------------------------------------------------------------------------
// Port commands and registers

const char* const xu_port_names[16] = {
    "NO-OP", "GET PCBB", "GET CMD", "SELFTEST", "START", "BOOT", "Reserved NO-OP", "Reserved NO-OP", "PDMD",
    "Reserved NO-OP", "Reserved NO-OP", "Reserved NO-OP", "Reserved NO-OP", "Reserved NO-OP", "HALT", "STOP",
};

void xu_port_command(Controller* c) {
    XuState* v = c->var;
    int32_t cmd = v->pcsr[0] & PCSR0_PCMD;
    uint16_t state = port_state(v);
    XU_DBG(c, DBG_TRC, "xu_port_command(), Command = %s [0%o]\n", xu_port_names[cmd], cmd);
    switch (cmd) {
    case 0:
        break;
    case 1:
        v->pcbb = ((static_cast<uint32_t>(v->pcsr[3]) << 16) | v->pcsr[2]) & UNIBUS_MASK;
        v->pcsr[0] |= PCSR0_DNI;
        break;
    case 2:
        xu_command(c);
        v->pcsr[0] |= PCSR0_DNI;
        break;
    case 3:
        v->pcsr[0] |= PCSR0_DNI;
        v->pcsr[0] &= static_cast<uint16_t>(~(PCSR0_USCI | PCSR0_RCBI));
        v->pcsr[1] = STATE_READY;
        break;
    case 4:
        if (state == STATE_READY) {
            v->pcsr[1] = static_cast<uint16_t>((v->pcsr[1] & ~PCSR1_STATE) | STATE_RUNNING);
            v->rxnext = v->txnext = 0;
            v->pcsr[0] |= PCSR0_DNI;
        } else {
            v->pcsr[0] |= PCSR0_PCEI;
        }
        break;
    case 5:
        sim_print_all("%s: BOOT command not implemented!\n", c->dev->name);
        v->pcsr[0] |= PCSR0_PCEI;
        break;
    case 8:
        xu_process_transmit(c);
        v->pcsr[0] |= PCSR0_DNI;
        break;
    case 14:
        if (state == STATE_READY || state == STATE_RUNNING) {
            sim_cancel(&c->units[0]);
            v->pcsr[1] = static_cast<uint16_t>((v->pcsr[1] & ~PCSR1_STATE) | STATE_HALT);
            v->pcsr[0] |= PCSR0_DNI;
        } else {
            v->pcsr[0] |= PCSR0_PCEI;
        }
        break;
    case 15:
        if (state == STATE_RUNNING) {
            v->pcsr[1] = static_cast<uint16_t>((v->pcsr[1] & ~PCSR1_STATE) | STATE_READY);
            v->pcsr[0] |= PCSR0_DNI;
        } else {
            v->pcsr[0] |= PCSR0_PCEI;
        }
        break;
    default:  // reserved: no-ops that complete
        v->pcsr[0] |= PCSR0_DNI;
        break;
    }
    xu_update_interrupt(c);
}

t_stat xu_rd(int32_t* data, int32_t pa, int32_t) {
    Controller* c = xu_find_by_address(pa);
    if (c == nullptr) return SCPE_NXM;
    int32_t reg = (pa >> 1) & 3;
    *data = c->var->pcsr[reg];
    XU_DBG(c, DBG_REG, "xu_rd(), PCSR%d, data=%04x\n", reg, *data);
    if (pa & 1) XU_DBG(c, DBG_WRN, "xu_rd(), Unexpected Odd address access of PCSR%d\n", reg);
    return SCPE_OK;
}

t_stat xu_wr(int32_t data, int32_t pa, int32_t access) {
    Controller* c = xu_find_by_address(pa);
    if (c == nullptr) return SCPE_NXM;
    XuState* v = c->var;
    int32_t reg = (pa >> 1) & 3;
    if (sim_dbg_enabled(DBG_REG, c->dev)) {
        const char* desc = access == BUS_WRITE_BYTE ? ((pa & 1) ? "ByteHi" : "ByteLo")
                           : access == BUS_WRITE_WORD ? "Word" : "Unknown";
        sim_dbg_dev(DBG_REG, c->dev, "xu_wr(), PCSR%d, data=%08x, PA=%08x, access=%d[%s]\n", reg, data, pa, access,
                    desc);
    }
    switch (reg) {
    case 0: {
        if (access == BUS_WRITE_BYTE && (pa & 1)) {
            v->pcsr[0] &= static_cast<uint16_t>(~((data << 8) & PCSR0_CAUSES));
            xu_update_interrupt(c);
            return SCPE_OK;
        }
        int32_t low = data & 0xFF;
        if (access != BUS_WRITE_BYTE) v->pcsr[0] &= static_cast<uint16_t>(~(data & PCSR0_CAUSES));
        if (low & PCSR0_RSET) {
            xu_sw_reset(c);
        } else if ((low & PCSR0_INTE) != (v->pcsr[0] & PCSR0_INTE)) {
            v->pcsr[0] ^= PCSR0_INTE;
            v->pcsr[0] |= PCSR0_DNI;
            XU_DBG(c, DBG_REG, "xu_wr(), Interrupts %s\n", (v->pcsr[0] & PCSR0_INTE) ? "Enabled" : "Disabled");
        } else {
            v->pcsr[0] = static_cast<uint16_t>((v->pcsr[0] & ~PCSR0_PCMD) | (low & PCSR0_PCMD));
            xu_port_command(c);
        }
        xu_update_interrupt(c);
        break;
    }
    case 1:
        XU_DBG(c, DBG_WRN, "xu_wr(), invalid write access on PCSR1!\n");
        break;
    case 2: {
        uint16_t w = access == BUS_WRITE_BYTE
                         ? static_cast<uint16_t>((pa & 1) ? ((v->pcsr[2] & 0x00FF) | ((data & 0xFF) << 8))
                                                          : ((v->pcsr[2] & 0xFF00) | (data & 0xFF)))
                         : static_cast<uint16_t>(data);
        v->pcsr[2] = w & 0xFFFE;
        break;
    }
    case 3:
        if (!(access == BUS_WRITE_BYTE && (pa & 1))) v->pcsr[3] = data & 3;
        break;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Services

t_stat xu_poll_svc(UNIT* uptr) {
    Controller* c = xu_find_by_unit(uptr);
    XuState* v = c->var;
    if (v->read_queue.entries != nullptr && v->read_queue.count > 0 && port_state(v) == STATE_RUNNING)
        xu_process_receive(c);
    if (v->etherface != nullptr && v->read_queue.entries != nullptr) {
        // The library queue drains into ours; a full queue of ours drops its
        // oldest, so the count stops growing and the loop ends.
        for (;;) {
            int32_t before = v->read_queue.count;
            if (eth_read_queued(v->etherface, &v->read_buffer, c->read_callback) == 0) break;
            if (v->read_queue.count <= before) break;
        }
    }
    if (v->read_queue.entries != nullptr && v->read_queue.count > 0 && port_state(v) == STATE_RUNNING)
        xu_process_receive(c);
    uint16_t state = port_state(v);
    if (state == STATE_READY || state == STATE_RUNNING) sim_clock_coschedule(uptr, machine_poll_interval);
    return SCPE_OK;
}

t_stat xu_second_svc(UNIT* uptr) {
    Controller* c = xu_find_by_unit(uptr);
    XuState* v = c->var;
    if (--v->idtmr <= 0) {
        static const uint8_t mop_multicast[6] = {0xAB, 0x00, 0x00, 0x02, 0x00, 0x00};
        if (!(v->mode & MODE_DMNT)) xu_system_id(c, mop_multicast);
        v->idtmr = XU_ID_SECONDS;
    }
    if (v->stats.secs < 0xFFFF) v->stats.secs++;
    sim_activate_after(uptr, 1000000);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Reset, attach, detach

t_stat xu_reset(DEVICE* dptr) {
    Controller* c = xu_find_by_device(dptr);
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_reset()\n");
    if (!v->initialised) {
        v->initialised = true;
        c->units[0].display_name = std::string(dptr->name) + "-SVC";
        c->units[1].display_name = std::string(dptr->name) + "-TMRSVC";
        ETH_ADDRESS mac;
        if (!(c->units[0].flags & UNIT_ATTACHED) &&
            eth_parse_mac_address(mac, "08:00:2B:00:00:00/24", &c->units[0]) == SCPE_OK)
            std::memcpy(v->mac, mac, 6);
    }
    if (v->read_queue.entries == nullptr) {
        t_stat r = eth_queue_init(&v->read_queue, XU_QUEUE_SIZE);
        if (r != SCPE_OK) return r;
    }
    eth_queue_clear(&v->read_queue);
    xu_sw_reset(c);
    return ubus_autoconfigure(nullptr, 0);
}

t_stat xu_attach(UNIT* uptr, const char* text) {
    Controller* c = xu_find_by_unit(uptr);
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_attach(cptr=%s)\n", text != nullptr ? text : "");
    if (text == nullptr || *text == '\0') return SCPE_ARG;
    if (uptr != &c->units[0]) return SCPE_NOATT;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    ETH_DEVICE* e = new (std::nothrow) ETH_DEVICE();
    if (e == nullptr) return SCPE_MEM;
    t_stat r = eth_open_device(e, text, c->dev, XU_ETH_DEBUG);
    if (r != SCPE_OK) {
        delete e;
        return r;
    }
    v->etherface = e;
    apply_throttle(c);
    if (eth_check_host_mac_sharing(e, v->mac) != SCPE_OK) {
        eth_close_device(e);
        delete e;
        v->etherface = nullptr;
        return SCPE_NOATT;
    }
    uptr->file_name = text;
    uptr->flags |= UNIT_ATTACHED;
    e->need_crc = true;
    r = eth_queue_init(&v->read_queue, XU_QUEUE_SIZE);
    if (r != SCPE_OK) {
        eth_close_device(e);
        delete e;
        v->etherface = nullptr;
        uptr->file_name.clear();
        uptr->flags &= ~UNIT_ATTACHED;
        return r;
    }
    // The station and broadcast entries are there from the first reset on; a
    // port the guest already set up must not wait for its next reset to
    // receive (the multicast entries join once the guest wrote them).
    set_host_filter(c);
    if (v->type == 0) v->pcsr[1] &= static_cast<uint16_t>(~PCSR1_XPWR);
    // A port already set up must see frames at once, not after the next reset.
    uint16_t state = port_state(v);
    if (state == STATE_READY || state == STATE_RUNNING) {
        sim_clock_coschedule(&c->units[0], machine_poll_interval);
        if (!sim_is_active(&c->units[1])) sim_activate_after(&c->units[1], 1000000);
    }
    return SCPE_OK;
}

t_stat xu_detach(UNIT* uptr) {
    Controller* c = xu_find_by_unit(uptr);
    XuState* v = c->var;
    XU_DBG(c, DBG_TRC, "xu_detach()\n");
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    if (v->etherface != nullptr) {
        eth_close_device(v->etherface);
        delete v->etherface;
        v->etherface = nullptr;
    }
    uptr->file_name.clear();
    uptr->flags &= ~UNIT_ATTACHED;
    sim_cancel(&c->units[0]);
    sim_cancel(&c->units[1]);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SET and SHOW

t_stat xu_mac_set(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = xu_find_by_unit(uptr);
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    if (c->units[0].flags & UNIT_ATTACHED) return SCPE_ALATT;
    ETH_ADDRESS mac;
    t_stat r = eth_parse_mac_address(mac, text, &c->units[0]);
    if (r == SCPE_OK) std::memcpy(c->var->mac, mac, 6);
    return r;
}

t_stat xu_mac_show(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "MAC=%s", mac_text(xu_find_by_unit(uptr)->var->mac).c_str());
    return SCPE_OK;
}

t_stat xu_stats_clear(UNIT* uptr, int32_t, const char*, void*) {
    xu_find_by_unit(uptr)->var->stats = Counters{};
    return SCPE_OK;
}

t_stat xu_stats_show(FILE* st, UNIT* uptr, int32_t, const void*) {
    const Counters& s = xu_find_by_unit(uptr)->var->stats;
    const char* fmt = "  %-26s%d\n";
    sim_print_stream(st, "Ethernet statistics:\n");
    sim_print_stream(st, fmt, "Seconds since cleared:", s.secs);
    sim_print_stream(st, fmt, "Recv frames:", static_cast<int>(s.frecv));
    sim_print_stream(st, fmt, "Recv dbytes:", static_cast<int>(s.rbytes));
    sim_print_stream(st, fmt, "Xmit frames:", static_cast<int>(s.ftrans));
    sim_print_stream(st, fmt, "Xmit dbytes:", static_cast<int>(s.tbytes));
    sim_print_stream(st, fmt, "Recv frames(multicast):", static_cast<int>(s.mfrecv));
    sim_print_stream(st, fmt, "Recv dbytes(multicast):", static_cast<int>(s.mrbytes));
    sim_print_stream(st, fmt, "Xmit frames(multicast):", static_cast<int>(s.mftrans));
    sim_print_stream(st, fmt, "Xmit dbytes(multicast):", static_cast<int>(s.mtbytes));
    sim_print_stream(st, fmt, "Loopback forward Frames:", static_cast<int>(s.loopf));
    return SCPE_OK;
}

t_stat xu_filters_show(FILE* st, UNIT* uptr, int32_t, const void*) {
    const Setup& s = xu_find_by_unit(uptr)->var->setup;
    sim_print_stream(st, "Filters:\n");
    for (int i = 0; i < XU_FILTERS; i++) sim_print_stream(st, "  [%2d]: %s\n", i, mac_text(s.filters[i]).c_str());
    if (s.multicast) sim_print_stream(st, "All Multicast Receive Mode\n");
    if (s.promiscuous) sim_print_stream(st, "Promiscuous Receive Mode\n");
    return SCPE_OK;
}

t_stat xu_eth_show(FILE* st, UNIT* uptr, int32_t value, const void*) {
    return eth_show_devices(st, xu_find_by_unit(uptr)->dev, uptr, value, nullptr);
}

t_stat xu_type_show(FILE* st, UNIT* uptr, int32_t, const void*) {
    sim_print_stream(st, "type=%s", xu_find_by_unit(uptr)->var->type == 1 ? "DELUA" : "DEUNA");
    return SCPE_OK;
}

t_stat xu_type_set(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = xu_find_by_unit(uptr);
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    if (c->units[0].flags & UNIT_ATTACHED) return SCPE_ALATT;
    std::string t = text;
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (t == "DEUNA") c->var->type = 0;
    else if (t == "DELUA") c->var->type = 1;
    else return SCPE_ARG;
    return SCPE_OK;
}

t_stat xu_throttle_show(FILE* st, UNIT* uptr, int32_t, const void*) {
    const XuState* v = xu_find_by_unit(uptr)->var;
    if (v->throttle_delay != 0)
        sim_print_stream(st, "throttle=time=%d;burst=%d;delay=%d", v->throttle_time, v->throttle_burst,
                         v->throttle_delay);
    else
        sim_print_stream(st, "throttle=disabled");
    return SCPE_OK;
}

bool prefix_of(const std::string& typed, const char* word) {
    if (typed.empty() || typed.size() > std::strlen(word)) return false;
    for (size_t i = 0; i < typed.size(); i++)
        if (std::toupper(static_cast<unsigned char>(typed[i])) != word[i]) return false;
    return true;
}

t_stat xu_throttle_set(UNIT* uptr, int32_t, const char* text, void*) {
    Controller* c = xu_find_by_unit(uptr);
    XuState* v = c->var;
    if (text == nullptr || *text == '\0') return SCPE_MISVAL;
    std::string all;
    for (const char* p = text; *p; p++)
        if (*p != ' ' && *p != '\t') all += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    int32_t time = v->throttle_time, burst = v->throttle_burst, delay = v->throttle_delay;
    if (all == "ON" || all == "ENABLED") {
        delay = 10;
    } else if (all == "OFF" || all == "DISABLED") {
        delay = 0;
    } else {
        bool delay_given = false;
        size_t pos = 0;
        while (pos <= all.size()) {
            size_t end = all.find(';', pos);
            if (end == std::string::npos) end = all.size();
            std::string item = all.substr(pos, end - pos);
            pos = end + 1;
            size_t eq = item.find('=');
            if (eq == std::string::npos || eq + 1 >= item.size()) return SCPE_ARG;
            std::string name = item.substr(0, eq), value = item.substr(eq + 1);
            if (value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos) return SCPE_ARG;
            int32_t n = std::atoi(value.c_str());
            if (n > 100) return SCPE_ARG;
            if (prefix_of(name, "TIME")) {
                time = n;
            } else if (prefix_of(name, "BURST")) {
                if (n > 30) return SCPE_ARG;
                burst = n;
            } else if (prefix_of(name, "DELAY")) {
                delay = n;
                delay_given = true;
            } else {
                return SCPE_ARG;
            }
        }
        if (!delay_given && delay == 0) delay = 10;
    }
    v->throttle_time = time;
    v->throttle_burst = burst;
    v->throttle_delay = delay;
    apply_throttle(c);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Help

t_stat xu_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char*) {
    sim_print_stream(st, "DELUA/DEUNA Unibus Ethernet Controllers (XU, XUB)\n\n");
    sim_print_stream(st, "The simulator implements two DELUA/DEUNA Unibus Ethernet controllers (XU, XUB).\n");
    sim_print_stream(st, "Initially, both XU and XUB are disabled.  Options allow control of the MAC\n");
    sim_print_stream(st, "address and the controller type.\n\n");
    help_dev_set(st, dptr, true);
    sim_print_stream(st, "\nConfigured options and controller state can be displayed with:\n\n");
    help_dev_show(st, dptr, true);
    sim_print_stream(st,
                     "\nMAC address octets must be delimited by dashes, colons or periods.\n"
                     "The controller defaults to a MAC address in the range 08-00-2B-00-00-00 thru\n"
                     "08-00-2B-FF-FF-FF, which can be set directly with SET %s MAC=.\n\n"
                     "To access the network, the simulated Ethernet controller must be attached to a\n"
                     "real Ethernet interface.\n\n",
                     dptr->name);
    eth_attach_help(st, dptr, uptr, flag, nullptr);
    sim_print_stream(st,
                     "\nThe simulated controller is not limited to the speed of the real DEUNA or\n"
                     "DELUA, nor to that of a 10 Mbit/s Ethernet: frames move as fast as the host\n"
                     "allows.\n");
    return SCPE_OK;
}

const char* xu_description(DEVICE*) { return "DEUNA/DELUA Ethernet controller"; }

// ---------------------------------------------------------------------------
// Tables

constexpr uint32_t DEV_SCOPE = MOD_EXTENDED | MOD_DEVICE;

MODIFIER xu_modifiers[] = {
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 0, "ADDRESS", nullptr, nullptr, ubus_show_address, nullptr, "Unibus address"},
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 0, "VECTOR", nullptr, nullptr, ubus_show_vector, nullptr, "Interrupt vector"},
    {DEV_SCOPE | MOD_VALUE_REQUIRED | MOD_KEEP_CASE, 0, "MAC", "MAC=xx:xx:xx:xx:xx:xx", xu_mac_set, xu_mac_show,
     nullptr, "MAC address"},
    {DEV_SCOPE | MOD_NAMED_ONLY, 0, "ETH", nullptr, nullptr, xu_eth_show, nullptr,
     "Display attachable devices"},
    {DEV_SCOPE | MOD_NAMED_ONLY, 0, "STATS", "STATS", xu_stats_clear, xu_stats_show, nullptr,
     "Display or reset statistics"},
    {DEV_SCOPE | MOD_NAMED_ONLY, 0, "FILTERS", nullptr, nullptr, xu_filters_show, nullptr,
     "Display MAC addresses which will be received"},
    {DEV_SCOPE | MOD_VALUE_OPTIONAL, 0, "TYPE", "TYPE={DEUNA|DELUA}", xu_type_set, xu_type_show, nullptr,
     "Display the controller type"},
    {DEV_SCOPE | MOD_VALUE_REQUIRED, 0, "THROTTLE", "THROTTLE=DISABLED|TIME=n{;BURST=n{;DELAY=n}}", xu_throttle_set,
     xu_throttle_show, nullptr, "Display transmit throttle configuration"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB xu_debug[] = {
    {"TRACE", DBG_TRC, "trace routine calls"},
    {"WARN", DBG_WRN, "warnings"},
    {"REG", DBG_REG, "read/write registers"},
    {"PACKET", DBG_PCK, "packet headers"},
    {"DATA", DBG_DAT, "packet data"},
    {"ETH", DBG_ETH, "ethernet device"},
    {nullptr, 0, nullptr},
};

constexpr uint32_t RO_NAT = REG_READ_ONLY | REG_NATURAL;
constexpr uint32_t HID = REG_HIDDEN;

#define XU_REGISTERS(v, dib)                                                                                   \
    {                                                                                                          \
        REGDATA("SA0", &(v).mac[0], 16, 8, 0, 1, nullptr, RO_NAT),                                           \
            REGDATA("SA1", &(v).mac[1], 16, 8, 0, 1, nullptr, RO_NAT),                                       \
            REGDATA("SA2", &(v).mac[2], 16, 8, 0, 1, nullptr, RO_NAT),                                       \
            REGDATA("SA3", &(v).mac[3], 16, 8, 0, 1, nullptr, RO_NAT),                                       \
            REGDATA("SA4", &(v).mac[4], 16, 8, 0, 1, nullptr, RO_NAT),                                       \
            REGDATA("SA5", &(v).mac[5], 16, 8, 0, 1, nullptr, RO_NAT),                                       \
            REGDATA("TYPE", &(v).type, 10, 32, 0, 1, nullptr),                                                 \
            REGDATA("THR_TIME", &(v).throttle_time, 10, 32, 0, 1, nullptr, HID),                               \
            REGDATA("THR_BURST", &(v).throttle_burst, 10, 32, 0, 1, nullptr, HID),                             \
            REGDATA("THR_DELAY", &(v).throttle_delay, 10, 32, 0, 1, nullptr, HID),                             \
            REGDATA("INT", &(v).irq, 2, 1, 0, 1, nullptr),                                                     \
            REGDATA("IDTMR", &(v).idtmr, 10, 32, 0, 1, nullptr, HID),                                          \
            BRDATA("SETUP", &(v).setup, 16, 8, sizeof(Setup), nullptr, HID),                                   \
            BRDATA("STATS", &(v).stats, 16, 8, sizeof(Counters), nullptr, HID),                                \
            REGDATA("CSR0", &(v).pcsr[0], 16, 16, 0, 1, nullptr, REG_NATURAL),                                 \
            REGDATA("CSR1", &(v).pcsr[1], 16, 16, 0, 1, nullptr, REG_NATURAL),                                 \
            REGDATA("CSR2", &(v).pcsr[2], 16, 16, 0, 1, nullptr, REG_NATURAL),                                 \
            REGDATA("CSR3", &(v).pcsr[3], 16, 16, 0, 1, nullptr, REG_NATURAL),                                 \
            REGDATA("MODE", &(v).mode, 16, 32, 0, 1, nullptr),                                                 \
            REGDATA("PCBB", &(v).pcbb, 16, 32, 0, 1, nullptr),                                                 \
            REGDATA("STAT", &(v).stat, 16, 16, 0, 1, nullptr, REG_NATURAL),                                    \
            REGDATA("TDRB", &(v).tdrb, 16, 32, 0, 1, nullptr),                                                 \
            REGDATA("TELEN", &(v).telen, 16, 32, 0, 1, nullptr),                                               \
            REGDATA("TRLEN", &(v).trlen, 16, 32, 0, 1, nullptr),                                               \
            REGDATA("TXNEXT", &(v).txnext, 16, 32, 0, 1, nullptr),                                             \
            REGDATA("RDRB", &(v).rdrb, 16, 32, 0, 1, nullptr),                                                 \
            REGDATA("RELEN", &(v).relen, 16, 32, 0, 1, nullptr),                                               \
            REGDATA("RRLEN", &(v).rrlen, 16, 32, 0, 1, nullptr),                                               \
            REGDATA("RXNEXT", &(v).rxnext, 16, 32, 0, 1, nullptr),                                             \
            BRDATA("PCB", (v).pcb, 16, 16, 4, nullptr, HID),                                                   \
            BRDATA("UDB", (v).udb, 16, 16, XU_UDB_WORDS, nullptr, HID),                                        \
            BRDATA("RXHDR", (v).rxhdr, 16, 16, 4, nullptr, HID),                                               \
            BRDATA("TXHDR", (v).txhdr, 16, 16, 4, nullptr, HID),                                               \
            REGDATA("BA", &(dib).base, 16, 32, 0, 1, nullptr, HID | REG_READ_ONLY),                            \
            REGDATA("VECTOR", &(dib).vector, 16, 32, 0, 1, nullptr, HID | REG_READ_ONLY), REG_END,             \
    }

REGISTER xua_registers[] = XU_REGISTERS(xu_state[0], xua_dib);
REGISTER xub_registers[] = XU_REGISTERS(xu_state[1], xub_dib);

DEVICE make_device(const char* name, UNIT* units, REGISTER* regs, BUSINFO* dib, DEVICE_HELP help) {
    DEVICE d = {
        .name = name, .units = units, .registers = regs, .modifiers = xu_modifiers,
        .unit_count = 2, .addr_radix = 8, .addr_width = 8, .addr_incr = 1,
        .data_radix = 8, .data_width = 8, .examine = nullptr, .deposit = nullptr,
        .reset = xu_reset, .boot = nullptr, .attach = xu_attach, .detach = xu_detach,
        .context = dib,
        .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED | DEVICE_TYPE_ETHERNET,
        .debug_mask = 0, .debug_flags = xu_debug, .set_mem_size = nullptr, .logical_name = nullptr,
        .help = help, .attach_help = eth_attach_help, .help_context = nullptr,
        .description = xu_description, .break_types = nullptr,
    };
    return d;
}

}  // namespace

DEVICE xu_dev = make_device("XU", xua_units, xua_registers, &xua_dib, xu_help);
DEVICE xub_dev = make_device("XUB", xub_units, xub_registers, &xub_dib, nullptr);

namespace {
struct XuInit {
    XuInit() {
        static const uint8_t presets[2][6] = {{0x08, 0x00, 0x2B, 0xCC, 0xDD, 0xEE},
                                              {0x08, 0x00, 0x2B, 0xDD, 0xEE, 0xFF}};
        DEVICE* devs[2] = {&xu_dev, &xub_dev};
        UNIT* units[2] = {xua_units, xub_units};
        BUSINFO* dibs[2] = {&xua_dib, &xub_dib};
        for (int i = 0; i < 2; i++) {
            std::memcpy(xu_state[i].mac, presets[i], 6);
            units[i][0].service = xu_poll_svc;
            units[i][0].flags = UNIT_ATTACHABLE | UNIT_IDLE_CAPABLE;
            units[i][1].service = xu_second_svc;
            units[i][1].flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
            dibs[i]->length = 8;
            dibs[i]->rd = xu_rd;
            dibs[i]->wr = xu_wr;
            dibs[i]->vec_count = 1;
            dibs[i]->int_slot = XU_SLOT;
            dibs[i]->ack[0] = xu_interrupt_ack;
            xu_ctrl[i] = Controller{devs[i], units[i], dibs[i], &xu_state[i], nullptr, nullptr};
        }
        xu_ctrl[0].read_callback = xu_read_callback<0>;
        xu_ctrl[1].read_callback = xu_read_callback<1>;
        xu_ctrl[0].write_callback = xu_write_callback<0>;
        xu_ctrl[1].write_callback = xu_write_callback<1>;
    }
} xu_init;
}  // namespace
