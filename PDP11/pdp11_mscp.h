// The MSCP port: what the MSCP disk controllers and the TMSCP tape
// controller share. A port is two Unibus registers (IP and SA), a
// four-step initialisation, a communications area in host memory with a
// response ring and a command ring of 32-bit descriptors, 32 packet buffers
// inside the controller, credits, the host access timer, attention and
// error-log datagrams and the port fatal errors.
//
// A controller family (the four disk controllers, the tape controllers)
// describes itself with one MSCP_CLASS: its routine-name prefix for debug
// lines, its controllers, its shared timing values and the hooks for what
// only it knows (the command dispatch, the unit-available message, its
// models, its reset). The controllers of a family share one request bit
// and one acknowledge routine. Everything here runs on the simulation
// thread.
#pragma once

#include "pdp11_io.h"
#include "sim_defs.h"

#include <cstdio>

constexpr int32_t MSCP_PACKETS = 32;    // packet 0 is never handed out
constexpr int32_t MSCP_PKT_WORDS = 32;  // data words of a packet
constexpr int32_t MSCP_DRIVES = 4;      // drives per controller
constexpr int32_t MSCP_UNITS = 6;       // drives, timer unit, queue unit
constexpr int32_t MSCP_TIMER_UNIT = 4;
constexpr int32_t MSCP_QUEUE_UNIT = 5;
constexpr int32_t MSCP_MAX_CTRL = 4;

// Packet word numbers
enum : int32_t {
    MSCP_W_LEN = 0,      // envelope: message length in bytes
    MSCP_W_TYPE = 1,     // envelope: credits, message type, connection id
    MSCP_W_REFL = 2,     // command reference number
    MSCP_W_REFH = 3,
    MSCP_W_UNIT = 4,
    MSCP_W_SEQ = 5,
    MSCP_W_OPC = 6,      // opcode; response: END opcode and end flags
    MSCP_W_MOD = 7,      // command modifiers; response: status
    MSCP_W_STS = 7,
    MSCP_W_BCL = 8,      // byte count (transfers), outstanding reference (ABO, GCS)
    MSCP_W_BCH = 9,
    MSCP_W_BAL = 10,     // buffer address
    MSCP_W_BAH = 11,
    MSCP_W_MAPL = 12,    // map base of a mapped buffer
    MSCP_W_MAPH = 13,
    MSCP_W_LBNL = 16,
    MSCP_W_LBNH = 17,
    MSCP_W_WBCL = 18,    // working copies of a transfer (controller use)
    MSCP_W_WBCH = 19,
    MSCP_W_WBAL = 20,
    MSCP_W_WBAH = 21,
    MSCP_W_WBLL = 22,
    MSCP_W_WBLH = 23,
    MSCP_W_WMPL = 24,
    MSCP_W_WMPH = 25,
};

constexpr int32_t MSCP_OP_END = 0x80;       // END bit of a response opcode
constexpr int32_t MSCP_EF_LOG = 0x20;       // end flag: an error-log datagram went out
constexpr uint32_t MSCP_DESC_OWN = 0x80000000u;
constexpr uint32_t MSCP_DESC_FLAG = 0x40000000u;
constexpr uint32_t MSCP_DESC_ADDR = 0x003FFFFEu;

// Controller flags (CFLGS)
constexpr int32_t MSCP_CF_MISC = 0x8000;    // set at reset and kept
constexpr int32_t MSCP_CF_ATTN = 0x0080;    // attention messages enabled
constexpr int32_t MSCP_CF_LOG = 0x0010;     // error-log datagrams enabled

// Controller states (CSTA)
enum : int32_t {
    MSCP_CST_S1 = 0, MSCP_CST_S1_WR = 1, MSCP_CST_S2 = 2, MSCP_CST_S3 = 3,
    MSCP_CST_S3_PPA = 4, MSCP_CST_S3_PPB = 5, MSCP_CST_S4 = 6, MSCP_CST_UP = 7, MSCP_CST_DEAD = 8,
};

// Port statuses (high byte: subcode)
constexpr int32_t MSCP_ST_SUC = 0x0000;
constexpr int32_t MSCP_ST_ICMD = 0x0001;
constexpr int32_t MSCP_ST_IOPC = 0x0801;   // invalid command: opcode field
constexpr int32_t MSCP_ST_HNXM = 0x0069;   // host buffer access: non-existent memory

// Port fatal errors
enum : int32_t {
    MSCP_PE_PRE = 1,      // command packet read
    MSCP_PE_PWE = 2,      // response packet write
    MSCP_PE_QRE = 6,      // ring descriptor read
    MSCP_PE_QWE = 7,      // ring descriptor write, area clear
    MSCP_PE_HAT = 9,      // host access timer
    MSCP_PE_ICI = 14,     // connection id
    MSCP_PE_PIE = 20,     // message type
    MSCP_PE_PPF = 21,     // purge/poll test
    MSCP_PE_NSR = 0x1DE,  // no free packet
};

// Unit flag bits of the drives that the port reads
constexpr uint32_t MSCP_UNIT_ONLINE = 1u << 19;
constexpr uint32_t MSCP_UNIT_ATTN = 1u << 21;

struct MSCP_PKT {
    uint16_t link;                 // next packet in the same list, 0 = end
    uint16_t d[MSCP_PKT_WORDS];
};

// Per-drive state the port keeps (registers CPKT, UCNUM, PKTQ, UFLG, PLUG).
// 32-bit fields so that the register table can reach them.
struct MSCP_DRIVE {
    int32_t cpkt;     // packet being executed, 0 = idle
    int32_t pktq;     // head of the drive's queue of waiting commands
    int32_t ucnum;    // controller number
    int32_t uflg;     // host-settable unit flags
    int32_t plug;     // MSCP unit number
};

struct MSCP_PORT;

struct MSCP_CLASS {
    const char* prefix;                // "rq": routine names in debug lines
    int32_t ctrl_count;
    MSCP_PORT* ports[MSCP_MAX_CTRL];
    // Shared timing values, instructions (registers ITIME, I4TIME, QTIME, XTIME)
    int32_t itime;
    int32_t i4time;
    int32_t qtime;
    int32_t xtime;
    // Debug flags of the family's table
    uint32_t dbg_trace, dbg_init, dbg_reg, dbg_req;
    const char* const* opcode_names;   // 64 entries, for debug lines
    // The family's own parts
    bool (*dispatch)(MSCP_PORT* cp, int32_t pkt, bool queue);
    bool (*una)(MSCP_PORT* cp, int32_t drive);   // unit-available message
    int32_t (*port_model)(const MSCP_PORT* cp);
    int32_t (*ctrl_model)(const MSCP_PORT* cp);
    t_stat (*reset)(MSCP_PORT* cp);              // the whole controller reset
    // Where the tape family differs from the disks (defaults: the disks')
    int32_t command_cid = 0;                     // connection id of commands
    int32_t response_type = 0;                   // word 1 of responses and datagrams (connection)
    int32_t ctrl_version = 0x0103;               // SA at step 4 (low byte), datagram word 12
    uint32_t unit_online = MSCP_UNIT_ONLINE;     // drive unit flag bits the port reads
    uint32_t unit_attn = MSCP_UNIT_ATTN;
    bool scc_starts_hat = false;                 // SET CONTROLLER CHARACTERISTICS loads the timer
    uint32_t scc_max_bc = 0;                     // its response words 16-17
    // How the family answers a command in its own packet (the shared
    // commands below answer through it).
    bool (*answer)(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length) = nullptr;
};

struct MSCP_PORT {
    MSCP_CLASS* cls;
    DEVICE* dev;
    UNIT* units;             // MSCP_UNITS units
    int32_t cnum;
    int32_t sa, saw, s1dat, comm, csta, perr, cflgs, irq, prgi, pip;
    int32_t freq, rspq, pbsy, credits, hat, htmo, ctype;
    int32_t cq_ioff, cq_ba, cq_lnt, cq_idx;
    int32_t rq_ioff, rq_ba, rq_lnt, rq_idx;
    int32_t max_plug;        // highest plug of the four drives
    bool named;              // the timer and queue units have their display names
    MSCP_PKT pak[MSCP_PACKETS];
    MSCP_DRIVE drv[MSCP_DRIVES];
};

// Debug line of a port, formatted only when the flag is on.
#define MSCP_DBG(cp, flag, ...)                                                    \
    do {                                                                           \
        if (sim_dbg_enabled((flag), (cp)->dev)) sim_dbg_dev((flag), (cp)->dev, __VA_ARGS__); \
    } while (0)

// --- Unibus side ------------------------------------------------------------
MSCP_PORT* mscp_port_at(MSCP_CLASS* cls, int32_t pa);
t_stat mscp_rd(MSCP_CLASS* cls, int32_t* data, int32_t pa, int32_t access);
t_stat mscp_wr(MSCP_CLASS* cls, int32_t data, int32_t pa, int32_t access);
int32_t mscp_ack(MSCP_CLASS* cls);
void mscp_setint(MSCP_PORT* cp);
void mscp_clrint(MSCP_PORT* cp);

// --- Reset and services -----------------------------------------------------
// The port's part of the controller reset: state, rings, packets, credits,
// timers, the request. The caller resets the units.
void mscp_port_reset(MSCP_PORT* cp);
t_stat mscp_quesvc(MSCP_PORT* cp);
t_stat mscp_tmrsvc(MSCP_PORT* cp);
MSCP_PORT* mscp_port_of_unit(MSCP_CLASS* cls, const UNIT* uptr, int32_t* index);
// The port of a drive unit, with its drive number; nullptr for a unit that
// is not a drive of the family.
MSCP_PORT* mscp_drive_of_unit(MSCP_CLASS* cls, const UNIT* uptr, int32_t* drive);
// A drive's MSCP unit (plug) number, -1 for a unit that is not a drive:
// what BOOT hands the boot program.
int32_t mscp_drive_plug(MSCP_CLASS* cls, const UNIT* uptr);
// Gives the timer and queue units their names (XX-TIMER, XX-QUESVC) once.
void mscp_name_units(MSCP_PORT* cp);
// The tape controller's MSCP unit (plug) number of a drive, -1 for a unit
// that is not a drive: what BOOT TQn passes in R3 (pdp11_tq.cpp).
int32_t tq_drive_plug(const UNIT* uptr);

// --- Drives and commands both families treat alike ---------------------------
extern const char* const mscp_opcode_names[64];   // for debug lines
constexpr int32_t MSCP_MD_NXU = 0x0001;            // GET UNIT STATUS: next unit
// The enabled drive answering to the packet's unit number, or -1.
int32_t mscp_find_unit(const MSCP_PORT* cp, int32_t pkt);
void mscp_update_max_plug(MSCP_PORT* cp);
// The drive of GET UNIT STATUS: with "next unit" past the highest plug the
// search wraps to unit 0.
int32_t mscp_gus_drive(MSCP_PORT* cp, int32_t pkt);
// ABORT: the command with the reference number in words 8-9 is taken off
// its drive (a current one through `stop`, which drops its work in flight)
// or out of the drive's queue and answered as aborted.
bool mscp_abo(MSCP_PORT* cp, int32_t pkt, void (*stop)(MSCP_PORT* cp, int32_t drive));
// GET COMMAND STATUS: the byte count in word `count_word` of the current
// command with the reference number, when `counted` says its opcode word
// is one that has one.
bool mscp_gcs(MSCP_PORT* cp, int32_t pkt, bool (*counted)(int32_t opcode_word), int32_t count_word);
bool mscp_scc(MSCP_PORT* cp, int32_t pkt);
// Unit-available message: the family fills its unit fields.
bool mscp_una_send(MSCP_PORT* cp, int32_t drive, void (*unit_fields)(MSCP_PORT* cp, int32_t pkt, int32_t drive));
// Takes the drive's current packet off it (0 if none).
int32_t mscp_take_current(MSCP_PORT* cp, int32_t drive);
// After a drive's END: its next queued command runs at the queue service.
void mscp_next_queued(MSCP_PORT* cp, int32_t drive);

// --- Packets and rings (false only after a port fatal error) ----------------
bool mscp_fatal(MSCP_PORT* cp, int32_t err);
bool mscp_fetch_command(MSCP_PORT* cp, int32_t* pkt);
bool mscp_putpkt(MSCP_PORT* cp, int32_t pkt, bool at_tail);
bool mscp_alloc_packet(MSCP_PORT* cp, int32_t* pkt);  // free head, PBSY + 1
void mscp_fill_response(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length,
                        int32_t type = 0);
void mscp_queue_tail(MSCP_PORT* cp, int32_t* list, int32_t pkt);
int32_t mscp_dequeue_head(MSCP_PORT* cp, int32_t* list);
bool mscp_plf(MSCP_PORT* cp, int32_t err);
// Host bus error datagram for the transfer in pkt; *sent tells whether one
// went out (only when CFLGS enables error logging).
bool mscp_hbe(MSCP_PORT* cp, int32_t pkt, bool* sent);
// An error-log datagram about command pkt, its header filled (length,
// format, status, the command's reference and unit, the controller's model
// and version); *dg is 0 when CFLGS does not enable error logging.
bool mscp_log_start(MSCP_PORT* cp, int32_t pkt, int32_t length, int32_t format, int32_t status, int32_t* dg);

inline uint32_t mscp_get32(const MSCP_PKT& p, int32_t w) {
    return p.d[w] | (static_cast<uint32_t>(p.d[w + 1]) << 16);
}
inline void mscp_put32(MSCP_PKT& p, int32_t w, uint32_t v) {
    p.d[w] = static_cast<uint16_t>(v);
    p.d[w + 1] = static_cast<uint16_t>(v >> 16);
}

// --- Mapped-buffer DMA: bytes NOT transferred -------------------------------
int32_t mscp_map_rd_bytes(uint32_t ba, int32_t count, uint8_t* buffer, uint32_t map);
int32_t mscp_map_rd_words(uint32_t ba, int32_t count, uint16_t* buffer, uint32_t map);
int32_t mscp_map_wr_words(uint32_t ba, int32_t count, const uint16_t* buffer, uint32_t map);

// --- Tables -------------------------------------------------------------------
// The per-drive words as register arrays over the four drives.
constexpr REGISTER mscp_drive_reg(const char* name, void* storage, uint32_t radix, uint32_t width, const char* desc,
                                  uint32_t flags = 0) {
    return REGISTER{name, storage, radix, width, 0, MSCP_DRIVES, desc, nullptr, nullptr, sizeof(MSCP_DRIVE),
                    REG_STRUCT_ARRAY | flags};
}
constexpr uint32_t MSCP_TIMING_FLAGS = FMT_NO_FILL | REG_NONZERO;   // ITIME, I4TIME, QTIME, XTIME

// A controller's bus record: two registers, one vector from the host.
inline BUSINFO mscp_make_dib(BUS_READ_ROUTINE rd, BUS_WRITE_ROUTINE wr, BUS_ACK_ROUTINE ack, int32_t slot,
                             uint32_t base) {
    BUSINFO b{};
    b.base = base;
    b.length = 4;
    b.rd = rd;
    b.wr = wr;
    b.vec_count = 1;
    b.int_slot = slot;
    b.ack[0] = ack;
    b.ctrl_length = 4;
    b.ctrl_count = 1;
    return b;
}

// The debug flags whose lines the port writes, and the SHOW displays of
// its state, as rows of a family's tables.
#define MSCP_PORT_DEBTAB(trc, ini, reg, req)                                                       \
    {"TRACE", trc, "trace routine calls"}, {"INIT", ini, "display setup/init sequence info"},      \
        {"REG", reg, "trace read/write registers"}, {"REQ", req, "display transfer requests"}
#define MSCP_SHOW_MODIFIERS(show_ctrl)                                                                           \
    {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 1, "RINGS", nullptr, nullptr, show_ctrl, nullptr,                 \
     "Display command and response rings"},                                                                      \
        {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 2, "FREEQ", nullptr, nullptr, show_ctrl, nullptr,             \
         "Display free queue"},                                                                                  \
        {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 4, "RESPQ", nullptr, nullptr, show_ctrl, nullptr,             \
         "Display response queue"},                                                                              \
        {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 8, "UNITQ", nullptr, nullptr, show_ctrl, nullptr,             \
         "Display all unit queues"},                                                                             \
        {MOD_EXTENDED | MOD_DEVICE | MOD_NAMED_ONLY, 15, "ALL", nullptr, nullptr, show_ctrl, nullptr,             \
         "Display complete controller state"}

// --- SET and SHOW of a drive ------------------------------------------------
// SET <unit> UNIT=n: the plug, 0-65534 and not another drive's.
t_stat mscp_set_plug(MSCP_CLASS* cls, UNIT* uptr, const char* text);
t_stat mscp_show_plug(MSCP_CLASS* cls, FILE* st, const UNIT* uptr);
t_stat mscp_show_drive_queue(MSCP_CLASS* cls, FILE* st, const UNIT* uptr);
// The help's list of SET and SHOW modifiers.
void mscp_help_modifiers(FILE* st, const DEVICE* dptr);

// --- Displays ---------------------------------------------------------------
void mscp_show_pkt(FILE* st, const MSCP_PORT* cp, int32_t pkt);
// value bits: 1 rings, 2 free queue, 4 response queue, 8 unit queues
void mscp_show_ctrl(FILE* st, MSCP_PORT* cp, int32_t value);
void mscp_show_unitq(FILE* st, MSCP_PORT* cp, int32_t drive);
