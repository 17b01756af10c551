// MSCP disk controllers RQ, RQB, RQC and RQD (UDA50 and its relatives).
//
// Each controller is an MSCP port (pdp11_mscp.h) of two Unibus registers,
// IP at the base and SA at base + 2, four bytes in all, placed by
// autoconfiguration (RQ first at 0772150); one vector, set by the host at
// initialisation step 1. The four share interrupt slot 36 (BR5 bit 4) and
// one acknowledge routine. RQ is enabled at power-up, RQB-RQD disabled.
//
// Units 0-3 of each are drives (RD54 by default, RQ3 an RX50) of the
// 22-row drive table, attached to host containers through the disk library
// (storage/sim_disk.h); unit 4 is the port's one-second timer, unit 5 its
// queue service. The controller type (UDA50 by default) only changes the
// models it reports.
//
// Commands: ABORT, GET COMMAND STATUS, GET UNIT STATUS, SET CONTROLLER
// CHARACTERISTICS, AVAILABLE, ONLINE, SET UNIT CHARACTERISTICS, FORMAT (RX33
// only, writes nothing), ACCESS, ERASE, COMPARE, READ and WRITE; DAP, CCD and
// FLU succeed at once. A transfer moves at most 64 KB per pass of the drive
// service: a top phase that starts the disk library (on the unit's I/O
// thread under SET ASYNCH) and a bottom phase that moves the data to or from
// host memory on the simulation thread. Not modelled: seek and rotation
// times, bad-block replacement, shadowing, the diagnostic connection (its
// commands are refused), and booting (the machine's BOOT command).
#include "pdp11_rq.h"

#include "pdp11_dkhelp.h"
#include "pdp11_mscp.h"
#include "pdp11_tables.h"
#include "scp.h"
#include "sim_disk.h"
#include "vax_defs.h"
#include "vax_sys.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// --- Drive and controller tables --------------------------------------------

constexpr int32_t RQ_DF_RMV = 1;   // removable
constexpr int32_t RQ_DF_RO = 2;    // read only
constexpr int32_t RQ_DF_SDI = 4;   // SDI drive

struct RQ_DRVTYP {
    int32_t sect, surf, cyl, tpg, gpc, xbn, dbn;
    uint32_t lbn;
    int32_t rcts, rctc, rbn, model;
    uint32_t med;
    int32_t flgs;
    const char* name;
};

RQ_DRVTYP drv_tab[] = {
    {10, 1, 80, 5, 16, 0, 0, 800, 0, 0, 0, 7, 0x25658032, 1, "RX50"},
    {15, 2, 80, 2, 1, 0, 0, 2400, 0, 0, 0, 10, 0x25658021, 1, "RX33"},
    {18, 4, 306, 4, 1, 57, 87, 21600, 36, 4, 144, 6, 0x25644033, 0, "RD51"},
    {17, 4, 615, 4, 1, 54, 14, 41560, 3, 8, 100, 12, 0x2564401F, 0, "RD31"},
    {17, 8, 512, 8, 1, 54, 82, 60480, 4, 8, 168, 8, 0x25644034, 0, "RD52"},
    {17, 8, 1024, 8, 1, 54, 82, 138672, 5, 8, 280, 9, 0x25644035, 0, "RD53"},
    {17, 15, 1225, 15, 1, 54, 201, 311200, 7, 8, 609, 13, 0x25644036, 0, "RD54"},
    {57, 15, 1435, 15, 1, 3480, 3480, 1216665, 3420, 1, 21345, 11, 0x25641052, 4, "RA82"},
    {128, 1, 10400, 1, 1, 0, 0, 1331200, 0, 0, 0, 26, 0x25652228, 3, "RRD40"},
    {51, 20, 1921, 20, 1, 2080, 2080, 1953300, 2040, 1, 38300, 37, 0x25641048, 4, "RA72"},
    {69, 13, 2656, 13, 1, 1820, 1820, 2376153, 1794, 1, 34437, 19, 0x2564105A, 4, "RA90"},
    {73, 13, 3101, 13, 1, 174, 788, 2940951, 949, 1, 40287, 29, 0x2564105C, 4, "RA92"},
    {57, 15, 1435, 15, 1, 0, 0, 1216665, 400, 8, 21345, 11, 0x25641052, 4, "RA8U"},
    {42, 6, 1600, 6, 1, 1032, 1032, 400176, 1008, 1, 9528, 4, 0x22A4103C, 5, "RA60"},
    {51, 14, 1258, 14, 1, 2436, 2436, 891072, 2856, 1, 17472, 5, 0x25641051, 4, "RA81"},
    {51, 14, 1921, 14, 1, 1456, 1456, 1367310, 1428, 1, 26810, 40, 0x25641047, 4, "RA71"},
    {17, 6, 820, 6, 1, 54, 48, 83236, 4, 8, 200, 15, 0x25644020, 0, "RD32"},
    {50, 8, 1260, 8, 1, 0, 0, 50902, 0, 1, 0, 3, 0x20643019, 1, "RC25"},
    {50, 8, 1260, 8, 1, 0, 0, 50902, 0, 1, 0, 3, 0x20643319, 0, "RCF25"},
    {31, 14, 546, 14, 1, 0, 0, 237212, 0, 1, 0, 1, 0x25641050, 4, "RA80"},
    {33, 11, 1507, 11, 1, 0, 0, 547041, 198, 7, 16577, 0, 0x25641046, 4, "RA70"},
    {70, 21, 2667, 21, 1, 0, 0, 3920490, 198, 7, 56007, 0, 0x25641049, 4, "RA73"},
};
constexpr int32_t RQ_NTYPES = static_cast<int32_t>(sizeof(drv_tab) / sizeof(drv_tab[0]));

enum : int32_t { RX50_DTYPE = 0, RX33_DTYPE = 1, RD54_DTYPE = 6, RRD40_DTYPE = 8, RAUSER_DTYPE = 12 };

struct RQ_CTLRTYP {
    const char* name;
    int32_t uqpm;   // port model (SA at step 4)
    int32_t cmod;   // controller model
};

const RQ_CTLRTYP ctlr_tab[] = {
    {"DEFAULT", 0, 0}, {"KLESI", 1, 1},   {"RUX50", 2, 2},  {"UDA50", 6, 6},
    {"RQDX3", 19, 19}, {"KDA50", 13, 13}, {"KRQ50", 16, 16}, {"KRU50", 26, 26},
};
constexpr int32_t RQ_NCTYPES = 8;
constexpr int32_t UDA50_CTYPE = 3;

// Opcodes
enum : int32_t {
    OP_ABO = 1, OP_GCS = 2, OP_GUS = 3, OP_SCC = 4, OP_AVL = 8, OP_ONL = 9, OP_SUC = 10, OP_DAP = 11,
    OP_ACC = 16, OP_CCD = 17, OP_ERS = 18, OP_FLU = 19, OP_CMP = 32, OP_RD = 33, OP_WR = 34, OP_FMT = 47,
};

// Statuses
enum : int32_t {
    ST_SUC = 0x0000, ST_ONL_ALREADY = 0x0100, ST_ABO = 0x0002, ST_OFL = 0x0003, ST_OFL_NOVOL = 0x0023,
    ST_AVL = 0x0004, ST_AVL_INUSE = 0x0404, ST_WPR_SW = 0x1006, ST_WPR_HW = 0x2006, ST_CMP = 0x0007,
    ST_DRV = 0x000B, ST_HOST_ODD = 0x0029, ST_HOST_ODDBC = 0x0049, ST_HOST_NXM = 0x0069,
    ST_IOPC = 0x0801, ST_IBC = 0x0C01, ST_ILBN = 0x1C01,
};

// Modifiers and unit flags of the host (UFLG)
constexpr int32_t MD_NXU = MSCP_MD_NXU;   // GUS next unit; AVL spin down
constexpr int32_t MD_SWP = 0x0004;    // ONL, SUC: set write protect
constexpr int32_t UF_WPS = 0x1000;    // software write protect
constexpr int32_t UF_RMV = 0x0080;
constexpr int32_t UF_WPH = 0x2000;

// Unit flags of the drives
constexpr uint32_t RQ_UNIT_RO = 1u << 1;        // attached read only (UNIT_READ_ONLY)
constexpr uint32_t RQ_UNIT_DLWLK = 1u << 16;    // write lock of the disk library
constexpr uint32_t RQ_UNIT_WLK = 1u << 20;      // SET LOCKED
constexpr uint32_t RQ_UNIT_V_DTYPE = 22;
constexpr uint32_t RQ_UNIT_DTYPE = 0x1Fu << RQ_UNIT_V_DTYPE;
constexpr uint32_t RQ_UNIT_NOAUTO = 1u << 27;

constexpr uint32_t dtype_flags(int32_t t) { return static_cast<uint32_t>(t) << RQ_UNIT_V_DTYPE; }

// Debug flags
constexpr uint32_t RQ_DEB_TRC = 0x01;
constexpr uint32_t RQ_DEB_INI = 0x02;
constexpr uint32_t RQ_DEB_REG = 0x04;
constexpr uint32_t RQ_DEB_REQ = 0x08;
constexpr uint32_t RQ_DEB_DSK = 0x10;
constexpr uint32_t RQ_DEB_DAT = 0x20;

constexpr int32_t RQ_MAXFR = 1 << 16;           // bytes per pass
constexpr int32_t RQ_NUMBY = 512;
constexpr uint32_t RQ_BC_LIMIT = 1u << 28;
constexpr int32_t RQ_INT_SLOT = 36;             // BR5, bit 4
constexpr uint32_t RQ_MIN_LBNS = 10000;         // smallest RAUSER
constexpr uint32_t RQ_MAX_LBNS = 0x7FFFFFFF;    // largest RAUSER (64-bit file offsets)

// --- Controllers ------------------------------------------------------------

// What a drive keeps about its transfer besides the port's per-drive words.
struct RQ_XFER {
    uint32_t io_start = 0;      // instruction count when the command started
    t_stat io_status = SCPE_OK;
    bool io_complete = false;   // a pass's disk transfer is done: next is the bottom phase
    bool io_pending = false;    // a queued disk transfer has not completed yet
    uint32_t gen = 0;           // bumped by ABORT and reset
    uint32_t io_gen = 0;        // generation of the pass in flight
    std::unique_ptr<uint16_t[]> buf;
};

bool rq_mscp(MSCP_PORT* cp, int32_t pkt, bool q);
bool rq_una(MSCP_PORT* cp, int32_t drive);
bool rq_answer(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length);
int32_t rq_port_model(const MSCP_PORT* cp) { return ctlr_tab[cp->ctype & 7].uqpm; }
int32_t rq_ctrl_model(const MSCP_PORT* cp) { return ctlr_tab[cp->ctype & 7].cmod; }
t_stat rq_port_reset(MSCP_PORT* cp);

}  // namespace

extern MSCP_CLASS rq_class;
MSCP_PORT rq_ctx[MSCP_MAX_CTRL];
RQ_XFER rq_xfer[MSCP_MAX_CTRL][MSCP_DRIVES];

MSCP_CLASS rq_class = {
    .prefix = "rq",
    .ctrl_count = 4,
    .ports = {&rq_ctx[0], &rq_ctx[1], &rq_ctx[2], &rq_ctx[3]},
    .itime = 450,
    .i4time = 10,
    .qtime = 100,
    .xtime = 200,
    .dbg_trace = RQ_DEB_TRC,
    .dbg_init = RQ_DEB_INI,
    .dbg_reg = RQ_DEB_REG,
    .dbg_req = RQ_DEB_REQ,
    .opcode_names = mscp_opcode_names,
    .dispatch = rq_mscp,
    .una = rq_una,
    .port_model = rq_port_model,
    .ctrl_model = rq_ctrl_model,
    .reset = rq_port_reset,
    .answer = rq_answer,
};

namespace {

// --- Drive helpers ----------------------------------------------------------

int32_t drive_type(const UNIT* uptr) { return static_cast<int32_t>((uptr->flags & RQ_UNIT_DTYPE) >> RQ_UNIT_V_DTYPE); }
const RQ_DRVTYP& drive_row(const UNIT* uptr) { return drv_tab[std::min(drive_type(uptr), RQ_NTYPES - 1)]; }

bool hw_write_protected(const UNIT* uptr) {
    return (drive_row(uptr).flgs & RQ_DF_RO) || (uptr->flags & (RQ_UNIT_RO | RQ_UNIT_DLWLK | RQ_UNIT_WLK));
}

bool is_attached(const UNIT* uptr) { return (uptr->flags & UNIT_ATTACHED) != 0; }
bool is_online(const UNIT* uptr) { return (uptr->flags & MSCP_UNIT_ONLINE) != 0; }

// Unit fields of a response: words 8-17, and with `all` also 20-23.
void rq_putr_unit(MSCP_PORT* cp, int32_t pkt, int32_t drive, int32_t lu, bool all) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_putr_unit\n");
    UNIT* uptr = &cp->units[drive];
    const RQ_DRVTYP& row = drive_row(uptr);
    MSCP_PKT& p = cp->pak[pkt];
    p.d[8] = static_cast<uint16_t>(lu);
    p.d[9] = static_cast<uint16_t>(0x8000 | ((row.flgs & RQ_DF_RMV) ? UF_RMV : 0) | cp->drv[drive].uflg |
                                   (hw_write_protected(uptr) ? UF_WPH : 0));
    p.d[10] = p.d[11] = 0;
    p.d[12] = static_cast<uint16_t>(lu);
    p.d[13] = p.d[14] = 0;
    p.d[15] = static_cast<uint16_t>(0x0200 | row.model);
    mscp_put32(p, 16, row.med);
    if (all) {
        mscp_put32(p, 20, static_cast<uint32_t>(uptr->capacity));
        p.d[22] = static_cast<uint16_t>(lu + 668);
        p.d[23] = 0;
    }
}

// Answers a command in its own packet.
bool rq_answer(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length) {
    mscp_fill_response(cp, pkt, opcode, status, length);
    return mscp_putpkt(cp, pkt, true);
}

void rq_forget_transfer(RQ_XFER& x) {
    x.gen++;
    x.io_complete = false;
    x.io_pending = false;
}

// --- Commands ---------------------------------------------------------------

// ABORT of the current command: the pass in flight belongs to it, and its
// completion must not reach the next one.
void rq_stop_current(MSCP_PORT* cp, int32_t drive) {
    sim_cancel(&cp->units[drive]);
    rq_forget_transfer(rq_xfer[cp->cnum][drive]);
}

bool rq_counts_bytes(int32_t opcode_word) { return (opcode_word & 0xFF) >= OP_ACC; }

bool rq_gus(MSCP_PORT* cp, int32_t pkt) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_gus\n");
    MSCP_PKT& p = cp->pak[pkt];
    int32_t drive = mscp_gus_drive(cp, pkt);
    int32_t lu = p.d[MSCP_W_UNIT];
    int32_t sts;
    if (drive < 0) {
        sts = ST_OFL;
    } else {
        UNIT* uptr = &cp->units[drive];
        if (!is_attached(uptr))
            sts = ST_OFL_NOVOL;
        else if (!is_online(uptr))
            sts = ST_AVL;
        else
            sts = ST_SUC;
        const RQ_DRVTYP& row = drive_row(uptr);
        rq_putr_unit(cp, pkt, drive, lu, false);
        p.d[20] = static_cast<uint16_t>(row.sect);
        p.d[21] = static_cast<uint16_t>(row.tpg);
        p.d[22] = static_cast<uint16_t>(row.gpc);
        p.d[23] = 0;
        p.d[24] = static_cast<uint16_t>(row.rcts);
        p.d[25] = static_cast<uint16_t>(row.rcts ? 0x0101 : 0);
    }
    p.d[18] = static_cast<uint16_t>(lu);
    p.d[19] = 0;
    return rq_answer(cp, pkt, OP_GUS | MSCP_OP_END, sts, 48);
}

// A command for a busy drive waits in its queue (only when fresh from the ring).
bool rq_queue_if_busy(MSCP_PORT* cp, int32_t pkt, int32_t drive, bool q) {
    if (drive < 0 || !q || cp->drv[drive].cpkt == 0) return false;
    mscp_queue_tail(cp, &cp->drv[drive].pktq, pkt);
    return true;
}

bool rq_avl(MSCP_PORT* cp, int32_t pkt, bool q) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_avl\n");
    int32_t drive = mscp_find_unit(cp, pkt);
    if (rq_queue_if_busy(cp, pkt, drive, q)) return true;
    if (drive < 0) return rq_answer(cp, pkt, OP_AVL | MSCP_OP_END, ST_OFL, 12);
    UNIT* uptr = &cp->units[drive];
    uptr->flags &= ~MSCP_UNIT_ONLINE;
    if ((cp->pak[pkt].d[MSCP_W_MOD] & MD_NXU) && (drive_row(uptr).flgs & RQ_DF_RMV)) sim_disk_unload_media(uptr);
    cp->drv[drive].uflg = 0;
    return rq_answer(cp, pkt, OP_AVL | MSCP_OP_END, ST_SUC, 12);
}

// Host unit flags of ONLINE and SET UNIT CHARACTERISTICS.
int32_t host_unit_flags(const MSCP_PKT& p) {
    int32_t f = p.d[9] & 3;
    if ((p.d[MSCP_W_MOD] & MD_SWP) && (p.d[9] & UF_WPS)) f |= UF_WPS;
    return f;
}

bool rq_onl_suc(MSCP_PORT* cp, int32_t pkt, bool q, bool online) {
    MSCP_DBG(cp, RQ_DEB_TRC, online ? "rq_onl\n" : "rq_suc\n");
    int32_t opc = online ? OP_ONL : OP_SUC;
    int32_t drive = mscp_find_unit(cp, pkt);
    if (rq_queue_if_busy(cp, pkt, drive, q)) return true;
    MSCP_PKT& p = cp->pak[pkt];
    int32_t lu = p.d[MSCP_W_UNIT];
    int32_t sts;
    if (drive < 0) {
        sts = ST_OFL;
    } else {
        UNIT* uptr = &cp->units[drive];
        if (!is_attached(uptr)) {
            sts = ST_OFL_NOVOL;
        } else if (!online) {
            cp->drv[drive].uflg = host_unit_flags(p);
            sts = ST_SUC;
        } else if (is_online(uptr)) {
            sts = ST_ONL_ALREADY;
        } else if (sim_disk_isavailable(uptr)) {
            uptr->flags |= MSCP_UNIT_ONLINE;
            cp->drv[drive].uflg = host_unit_flags(p);
            sts = ST_SUC;
        } else {
            sts = ST_OFL_NOVOL;
        }
        rq_putr_unit(cp, pkt, drive, lu, true);
    }
    p.d[18] = static_cast<uint16_t>(lu);
    p.d[19] = 0;
    return rq_answer(cp, pkt, opc | MSCP_OP_END, sts, 44);
}

bool rq_fmt(MSCP_PORT* cp, int32_t pkt, bool q) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_fmt\n");
    int32_t drive = mscp_find_unit(cp, pkt);
    if (rq_queue_if_busy(cp, pkt, drive, q)) return true;
    int32_t sts;
    if (drive < 0) {
        sts = ST_OFL;
    } else {
        UNIT* uptr = &cp->units[drive];
        if (drive_type(uptr) != RX33_DTYPE)
            sts = ST_IOPC;
        else if ((cp->pak[pkt].d[17] & 0x8000) == 0)
            sts = ST_ILBN;
        else if (!is_attached(uptr))
            sts = ST_OFL_NOVOL;
        else if (is_online(uptr)) {
            uptr->flags &= ~MSCP_UNIT_ONLINE;
            cp->drv[drive].uflg = 0;
            sts = ST_AVL_INUSE;
        } else if (hw_write_protected(uptr))
            sts = ST_WPR_HW;
        else
            sts = ST_SUC;
    }
    return rq_answer(cp, pkt, OP_FMT | MSCP_OP_END, sts, 12);
}

bool rq_rw(MSCP_PORT* cp, int32_t pkt, bool q) {
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    int32_t drive = mscp_find_unit(cp, pkt);
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_rw(lu=%d, pkt=%d, queue=%s)\n", p.d[MSCP_W_UNIT], pkt, q ? "yes" : "no");
    if (rq_queue_if_busy(cp, pkt, drive, q)) {
        MSCP_DBG(cp, RQ_DEB_TRC, "rq_rw - queued\n");
        return true;
    }
    uint32_t bc = mscp_get32(p, MSCP_W_BCL);
    uint32_t ba = mscp_get32(p, MSCP_W_BAL);
    uint32_t lbn = mscp_get32(p, MSCP_W_LBNL);
    int32_t sts = ST_SUC;
    if (drive < 0) {
        sts = ST_OFL;
    } else {
        UNIT* uptr = &cp->units[drive];
        uint64_t cap = uptr->capacity;
        uint64_t rct = static_cast<uint64_t>(drive_row(uptr).rcts);
        uint64_t blocks = (static_cast<uint64_t>(bc) + RQ_NUMBY - 1) / RQ_NUMBY;
        if (!is_attached(uptr))
            sts = ST_OFL_NOVOL;
        else if (!is_online(uptr))
            sts = ST_AVL;
        else if (opc != OP_ACC && opc != OP_ERS && (ba & 1))
            sts = ST_HOST_ODD;
        else if (bc & 1)
            sts = ST_HOST_ODDBC;
        else if (bc >= RQ_BC_LIMIT)
            sts = ST_IBC;
        else if (lbn >= cap + rct)
            sts = ST_ILBN;
        else if (lbn >= cap && bc != RQ_NUMBY)
            sts = ST_IBC;
        else if (lbn < cap && lbn + blocks > cap)
            sts = ST_IBC;
        else if ((opc == OP_WR || opc == OP_ERS) && lbn >= cap)
            sts = ST_ILBN;
        else if ((opc == OP_WR || opc == OP_ERS) && (cp->drv[drive].uflg & UF_WPS))
            sts = ST_WPR_SW;
        else if ((opc == OP_WR || opc == OP_ERS) && hw_write_protected(uptr))
            sts = ST_WPR_HW;
    }
    if (sts != ST_SUC) {
        mscp_put32(p, MSCP_W_BCL, 0);
        return rq_answer(cp, pkt, opc | MSCP_OP_END, sts, 32);
    }
    UNIT* uptr = &cp->units[drive];
    RQ_XFER& x = rq_xfer[cp->cnum][drive];
    cp->drv[drive].cpkt = pkt;
    mscp_put32(p, MSCP_W_WBCL, bc);
    mscp_put32(p, MSCP_W_WBAL, ba);
    mscp_put32(p, MSCP_W_WBLL, lbn);
    mscp_put32(p, MSCP_W_WMPL, mscp_get32(p, MSCP_W_MAPL));
    // A new command always starts with its own top phase.
    x.io_complete = false;
    x.io_start = sim_elapsed_cycles();
    sim_activate(uptr, 0);
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_rw - started\n");
    return true;
}

bool rq_mscp(MSCP_PORT* cp, int32_t pkt, bool q) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_mscp - %s\n", q ? "Queue" : "No Queue");
    int32_t opc = cp->pak[pkt].d[MSCP_W_OPC] & 0xFF;
    switch (opc) {
    case OP_ABO: return mscp_abo(cp, pkt, rq_stop_current);
    case OP_GCS: return mscp_gcs(cp, pkt, rq_counts_bytes, MSCP_W_WBCL);
    case OP_GUS: return rq_gus(cp, pkt);
    case OP_SCC: return mscp_scc(cp, pkt);
    case OP_AVL: return rq_avl(cp, pkt, q);
    case OP_ONL: return rq_onl_suc(cp, pkt, q, true);
    case OP_SUC: return rq_onl_suc(cp, pkt, q, false);
    case OP_DAP:
    case OP_CCD:
    case OP_FLU: return rq_answer(cp, pkt, opc | MSCP_OP_END, ST_SUC, 12);
    case OP_ACC:
    case OP_ERS:
    case OP_CMP:
    case OP_RD:
    case OP_WR: return rq_rw(cp, pkt, q);
    case OP_FMT: return rq_fmt(cp, pkt, q);
    default: return rq_answer(cp, pkt, MSCP_OP_END, ST_IOPC, 12);
    }
}

// --- Datagrams ----------------------------------------------------------------

bool rq_una(MSCP_PORT* cp, int32_t drive) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_una (%s. Unit=%d)\n", sim_unit_display_name(&cp->units[drive]), cp->drv[drive].plug);
    return mscp_una_send(cp, drive, [](MSCP_PORT* port, int32_t pkt, int32_t d) {
        rq_putr_unit(port, pkt, d, port->drv[d].plug, false);
    });
}

// Disk transfer error datagram; *sent tells whether one went out.
bool rq_dte(MSCP_PORT* cp, int32_t drive, int32_t pkt, bool* sent) {
    *sent = false;
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_dte\n");
    int32_t dg;
    if (!mscp_log_start(cp, pkt, 48, 0x0104, ST_DRV, &dg)) return false;
    if (dg == 0) return true;
    const MSCP_PKT& c = cp->pak[pkt];
    const RQ_DRVTYP& row = drive_row(&cp->units[drive]);
    int32_t lu = c.d[MSCP_W_UNIT];
    uint32_t lbn = mscp_get32(c, MSCP_W_WBLL);
    uint32_t per_cyl = static_cast<uint32_t>(row.sect * row.surf);
    uint32_t ocyl = (row.flgs & RQ_DF_SDI) ? 0 : static_cast<uint32_t>(row.xbn + row.dbn) / per_cyl;
    uint32_t cyl = lbn / per_cyl + ocyl;
    uint32_t trk = (lbn / static_cast<uint32_t>(row.sect)) % static_cast<uint32_t>(row.surf);
    uint32_t sect = lbn % static_cast<uint32_t>(row.sect);
    MSCP_PKT& p = cp->pak[dg];
    p.d[13] = p.d[14] = static_cast<uint16_t>(lu);
    p.d[17] = static_cast<uint16_t>(0x0200 | row.model);
    p.d[19] = static_cast<uint16_t>(cyl);
    p.d[20] = static_cast<uint16_t>(lu + 668);
    p.d[23] = static_cast<uint16_t>(sect << 8);
    p.d[24] = static_cast<uint16_t>((cyl << 8) | (trk & 0xFF));
    *sent = true;
    return mscp_putpkt(cp, dg, true);
}

// --- Transfers ----------------------------------------------------------------

bool rq_rw_end(MSCP_PORT* cp, int32_t drive, int32_t flags, int32_t status) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_rw_end\n");
    int32_t pkt = mscp_take_current(cp, drive);
    if (pkt == 0) return true;
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    p.d[MSCP_W_LEN] = 32;
    p.d[MSCP_W_TYPE] = 0;
    mscp_put32(p, MSCP_W_BCL, mscp_get32(p, MSCP_W_BCL) - mscp_get32(p, MSCP_W_WBCL));
    for (int32_t w = MSCP_W_WBCL; w <= MSCP_W_WMPH; w++) p.d[w] = 0;
    p.d[MSCP_W_OPC] = static_cast<uint16_t>(opc | MSCP_OP_END | (flags << 8));
    p.d[MSCP_W_STS] = static_cast<uint16_t>(status);
    if (!mscp_putpkt(cp, pkt, true)) return false;
    mscp_next_queued(cp, drive);
    return true;
}

void rq_io_complete(UNIT* uptr, t_stat status) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(&rq_class, uptr, &drive);
    if (cp == nullptr) return;
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_io_complete(status=%d)\n", status);
    RQ_XFER& x = rq_xfer[cp->cnum][drive];
    if (x.io_gen != x.gen) {
        // The command this pass belonged to was aborted or reset.
        MSCP_DBG(cp, RQ_DEB_TRC, "rq_io_complete - stale, dropped\n");
        return;
    }
    x.io_pending = false;
    x.io_status = status;
    x.io_complete = true;
    sim_activate_at(uptr, x.io_start + static_cast<uint32_t>(cp->cls->xtime));
}

// A short host transfer of the bottom phase: moved bytes count as done,
// then the host bus error datagram and the END.
bool rq_host_fault(MSCP_PORT* cp, int32_t drive, int32_t pkt, uint32_t moved) {
    MSCP_PKT& p = cp->pak[pkt];
    mscp_put32(p, MSCP_W_WBCL, mscp_get32(p, MSCP_W_WBCL) - moved);
    mscp_put32(p, MSCP_W_WBAL, mscp_get32(p, MSCP_W_WBAL) + moved);
    bool sent;
    if (!mscp_hbe(cp, pkt, &sent)) return false;
    return rq_rw_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_HOST_NXM);
}

t_stat rq_svc(UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(&rq_class, uptr, &drive);
    if (cp == nullptr) return STOP_RQ;
    int32_t pkt = cp->drv[drive].cpkt & (MSCP_PACKETS - 1);
    if (pkt == 0) return STOP_RQ;
    RQ_XFER& x = rq_xfer[cp->cnum][drive];
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    uint32_t bc = mscp_get32(p, MSCP_W_WBCL);
    uint32_t ba = mscp_get32(p, MSCP_W_WBAL);
    uint32_t lbn = mscp_get32(p, MSCP_W_WBLL);
    uint32_t map = mscp_get32(p, MSCP_W_WMPL);
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_svc(%s,unit=%d, pkt=%d, cmd=%s, lbn=%0X, bc=%0x, phase=%s)\n",
             sim_unit_display_name(uptr), cp->drv[drive].plug, pkt, mscp_opcode_names[opc & 0x3F], lbn, bc,
             x.io_complete ? "bottom" : "top");
    if (!is_attached(uptr)) {
        rq_rw_end(cp, drive, 0, ST_OFL_NOVOL);
        return SCPE_OK;
    }
    if (bc == 0) {
        rq_rw_end(cp, drive, 0, ST_SUC);
        return SCPE_OK;
    }
    int32_t t = static_cast<int32_t>(std::min<uint32_t>(bc, RQ_MAXFR));
    uint32_t sects = (static_cast<uint32_t>(t) + RQ_NUMBY - 1) / RQ_NUMBY;
    uint16_t* buf = x.buf.get();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buf);
    if (opc == OP_ERS || opc == OP_WR) {
        if (hw_write_protected(uptr)) {
            rq_rw_end(cp, drive, 0, ST_WPR_HW);
            return SCPE_OK;
        }
        if (cp->drv[drive].uflg & UF_WPS) {
            rq_rw_end(cp, drive, 0, ST_WPR_SW);
            return SCPE_OK;
        }
    }
    bool dbg_data = sim_dbg_enabled(RQ_DEB_DAT, cp->dev);
    if (!x.io_complete) {
        if (x.io_pending) {
            // A transfer of an earlier command is still with the I/O thread.
            sim_activate(uptr, cp->cls->xtime);
            return SCPE_OK;
        }
        x.io_gen = x.gen;
        x.io_pending = true;
        if (opc == OP_ERS) {
            std::memset(buf, 0, sects * RQ_NUMBY);
            if (dbg_data) sim_disk_dbg_sector(uptr, bytes, lbn, sects * RQ_NUMBY, "sim_disk_wrsect-ERS", true, RQ_DEB_DAT);
            sim_disk_wrsect_a(uptr, lbn, bytes, nullptr, sects, rq_io_complete);
        } else if (opc == OP_WR) {
            int32_t r = mscp_map_rd_words(ba, t, buf, map);
            int32_t got = t - r;
            if (got <= 0) {
                x.io_pending = false;
                rq_host_fault(cp, drive, pkt, 0);
                return SCPE_OK;
            }
            uint32_t wsects = (static_cast<uint32_t>(got) + RQ_NUMBY - 1) / RQ_NUMBY;
            std::memset(bytes + got, 0, wsects * RQ_NUMBY - static_cast<uint32_t>(got));
            if (dbg_data) sim_disk_dbg_sector(uptr, bytes, lbn, wsects * RQ_NUMBY, "sim_disk_wrsect-WR", true, RQ_DEB_DAT);
            sim_disk_wrsect_a(uptr, lbn, bytes, nullptr, wsects, rq_io_complete);
        } else {
            sim_disk_rdsect_a(uptr, lbn, bytes, nullptr, sects, rq_io_complete);
        }
        return SCPE_OK;
    }
    x.io_complete = false;
    t_stat st = x.io_status;
    bool failed = st != SCPE_OK;
    if (opc == OP_WR && !failed) {
        int32_t r = mscp_map_rd_words(ba, t, buf, map);
        if (r != 0) {
            rq_host_fault(cp, drive, pkt, static_cast<uint32_t>(t - r));
            return SCPE_OK;
        }
    }
    if (opc == OP_RD || opc == OP_CMP || opc == OP_ACC) {
        if (dbg_data) sim_disk_dbg_sector(uptr, bytes, lbn, static_cast<uint32_t>(t), "sim_disk_rdsect", true, RQ_DEB_DAT);
    }
    if (!failed && opc == OP_RD) {
        int32_t r = mscp_map_wr_words(ba, t, buf, map);
        if (r != 0) {
            rq_host_fault(cp, drive, pkt, static_cast<uint32_t>(t - r));
            return SCPE_OK;
        }
    }
    if (!failed && opc == OP_CMP) {
        // The host's bytes, a page-sized piece at a time, against the disk's.
        uint8_t host[512];
        for (int32_t i = 0; i < t;) {
            int32_t n = std::min(t - i, 512 - static_cast<int32_t>((ba + static_cast<uint32_t>(i)) & 0x1FF));
            int32_t left = mscp_map_rd_bytes(ba + static_cast<uint32_t>(i), n, host, map);
            int32_t got = n - left;
            for (int32_t k = 0; k < got; k++) {
                if (host[k] != bytes[i + k]) {
                    mscp_put32(p, MSCP_W_WBCL, bc - static_cast<uint32_t>(i + k));
                    rq_rw_end(cp, drive, 0, ST_CMP);
                    return SCPE_OK;
                }
            }
            if (left != 0) {
                rq_host_fault(cp, drive, pkt, static_cast<uint32_t>(i + got));
                return SCPE_OK;
            }
            i += n;
        }
    }
    if (failed) {
        bool sent;
        if (rq_dte(cp, drive, pkt, &sent)) rq_rw_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_DRV);
        sim_disk_report_error(uptr, "RQ I/O error");
        sim_disk_clear_error(uptr);
        return SCPE_IOERR;
    }
    mscp_put32(p, MSCP_W_WBAL, ba + static_cast<uint32_t>(t));
    mscp_put32(p, MSCP_W_WBCL, bc - static_cast<uint32_t>(t));
    mscp_put32(p, MSCP_W_WBLL, lbn + sects);
    if (bc - static_cast<uint32_t>(t) != 0)
        sim_activate(uptr, 0);
    else
        rq_rw_end(cp, drive, 0, ST_SUC);
    return SCPE_OK;
}

// --- Services, reset, registers ---------------------------------------------

MSCP_PORT* port_of_dev(const DEVICE* dptr) {
    for (int32_t i = 0; i < rq_class.ctrl_count; i++)
        if (rq_ctx[i].dev == dptr) return &rq_ctx[i];
    return nullptr;
}

t_stat rq_quesvc(UNIT* uptr) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    return cp == nullptr ? SCPE_IERR : mscp_quesvc(cp);
}

t_stat rq_tmrsvc(UNIT* uptr) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    return cp == nullptr ? SCPE_IERR : mscp_tmrsvc(cp);
}

t_stat rq_rd(int32_t* data, int32_t pa, int32_t access) { return mscp_rd(&rq_class, data, pa, access); }
t_stat rq_wr(int32_t data, int32_t pa, int32_t access) { return mscp_wr(&rq_class, data, pa, access); }
int32_t rq_inta() { return mscp_ack(&rq_class); }

bool rq_plugs_set;

t_stat rq_port_reset(MSCP_PORT* cp) {
    MSCP_DBG(cp, RQ_DEB_TRC, "rq_reset\n");
    if (cp->ctype == 0) cp->ctype = UDA50_CTYPE;
    if (!rq_plugs_set) {
        rq_plugs_set = true;
        for (int32_t c = 0; c < rq_class.ctrl_count; c++)
            for (int32_t i = 0; i < MSCP_DRIVES; i++) rq_ctx[c].drv[i].plug = i;
    }
    // Every controller names its own timer and queue units.
    mscp_name_units(cp);
    mscp_port_reset(cp);
    t_stat result = SCPE_OK;
    for (int32_t i = 0; i < MSCP_UNITS; i++) {
        UNIT* uptr = &cp->units[i];
        // A pass in flight belongs to no command after the reset.
        if (i < MSCP_DRIVES) rq_forget_transfer(rq_xfer[cp->cnum][i]);
        sim_cancel(uptr);
        if (i < MSCP_DRIVES) {
            sim_disk_reset(uptr);
            RQ_XFER& x = rq_xfer[cp->cnum][i];
            MSCP_DRIVE& d = cp->drv[i];
            d.ucnum = cp->cnum;
            d.uflg = 0;
            d.cpkt = 0;
            d.pktq = 0;
            if (!x.buf) {
                x.buf.reset(new (std::nothrow) uint16_t[RQ_MAXFR / 2]);
                if (!x.buf) result = SCPE_MEM;
            }
        }
        uptr->flags &= ~(MSCP_UNIT_ONLINE | MSCP_UNIT_ATTN);
    }
    mscp_update_max_plug(cp);
    if (result != SCPE_OK) return result;
    return ubus_autoconfigure(nullptr, 0);
}

t_stat rq_reset(DEVICE* dptr) {
    MSCP_PORT* cp = port_of_dev(dptr);
    if (cp == nullptr) return SCPE_IERR;
    return rq_port_reset(cp);
}

t_stat rq_set_type(UNIT* uptr, int32_t type, const char* text, void*);

// The drive types a container may name (a VHD records one), by table name.
struct RqDriveTypes {
    DISK_DRIVE_TYPE rows[RQ_NTYPES + 1];
    RqDriveTypes() : rows{} {
        for (int32_t t = 0; t < RQ_NTYPES; t++) rows[t] = {drv_tab[t].name, rq_set_type, t, nullptr};
        rows[RQ_NTYPES] = {nullptr, nullptr, 0, nullptr};
    }
};
const RqDriveTypes rq_drive_types;

t_stat rq_attach_drive(UNIT* uptr, const char* text) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    if (cp == nullptr) return SCPE_IERR;
    t_stat r = sim_disk_attach(uptr, text, RQ_NUMBY, 2, (uptr->flags & RQ_UNIT_NOAUTO) != 0, RQ_DEB_DSK,
                               drive_row(uptr).name, 0, 0, rq_drive_types.rows);
    if (r != SCPE_OK) return r;
    if (cp->csta == MSCP_CST_UP && sim_disk_isavailable(uptr)) uptr->flags |= MSCP_UNIT_ATTN;
    return SCPE_OK;
}

t_stat rq_detach_drive(UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    t_stat r = sim_disk_detach(uptr);
    if (r != SCPE_OK) return r;
    uptr->flags &= ~(MSCP_UNIT_ONLINE | MSCP_UNIT_ATTN);
    if (drive < MSCP_DRIVES) {
        cp->drv[drive].uflg = 0;
        // A pass in flight is gone with the container; a transfer under
        // way ends at its next pass ("no volume").
        rq_forget_transfer(rq_xfer[cp->cnum][drive]);
        if (cp->drv[drive].cpkt != 0) sim_activate(uptr, 0);
    }
    return SCPE_OK;
}

t_stat rq_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

// --- SET and SHOW -------------------------------------------------------------

t_stat rq_set_wlk(UNIT* uptr, int32_t, const char*, void*) {
    if (drive_row(uptr).flgs & RQ_DF_RO) return SCPE_NOFNC;
    return SCPE_OK;
}

t_stat rq_show_wlk(FILE* st, UNIT* uptr, int32_t, const void*) {
    if (drive_row(uptr).flgs & RQ_DF_RO)
        std::fputs("read only", st);
    else if (uptr->flags & (RQ_UNIT_WLK | RQ_UNIT_RO))
        std::fputs("write locked", st);
    else
        std::fputs("write enabled", st);
    return SCPE_OK;
}

t_stat rq_set_type(UNIT* uptr, int32_t type, const char* text, void*) {
    if (type < 0 || type >= RQ_NTYPES) return SCPE_ARG;
    if (text != nullptr && type != RAUSER_DTYPE) return SCPE_ARG;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    if (text != nullptr) {
        const char* end = nullptr;
        t_value n = sim_text_to_value(text, &end, 10);
        if (end == text || end == nullptr || *end != '\0') return SCPE_ARG;
        uint64_t lbns;
        if (sim_switch_word & SWMASK('L'))
            lbns = n;
        else if (sim_switch_word & SWMASK('B'))
            lbns = n * 2048;
        else
            lbns = n * 1954;
        if (n > RQ_MAX_LBNS || lbns < RQ_MIN_LBNS || lbns > RQ_MAX_LBNS) return SCPE_ARG;
        drv_tab[RAUSER_DTYPE].lbn = static_cast<uint32_t>(lbns);
    }
    uptr->flags = (uptr->flags & ~RQ_UNIT_DTYPE) | dtype_flags(type);
    uptr->capacity = drv_tab[type].lbn;
    return SCPE_OK;
}

t_stat rq_show_type(FILE* st, UNIT* uptr, int32_t, const void*) {
    std::fputs(drive_row(uptr).name, st);
    return SCPE_OK;
}

t_stat rq_set_ctype(UNIT* uptr, int32_t value, const char*, void*) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    if (cp == nullptr) return SCPE_IERR;
    if (value < 0 || value >= RQ_NCTYPES) return SCPE_ARG;
    cp->ctype = value;
    return SCPE_OK;
}

t_stat rq_show_ctype(FILE* st, UNIT* uptr, int32_t, const void*) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    if (cp == nullptr) return SCPE_IERR;
    std::fputs(ctlr_tab[cp->ctype & 7].name, st);
    return SCPE_OK;
}

t_stat rq_set_plug(UNIT* uptr, int32_t, const char* text, void*) { return mscp_set_plug(&rq_class, uptr, text); }
t_stat rq_show_plug(FILE* st, UNIT* uptr, int32_t, const void*) { return mscp_show_plug(&rq_class, st, uptr); }

t_stat rq_show_ctrl(FILE* st, UNIT* uptr, int32_t value, const void*) {
    MSCP_PORT* cp = mscp_port_of_unit(&rq_class, uptr, nullptr);
    if (cp == nullptr) return SCPE_IERR;
    mscp_show_ctrl(st, cp, value);
    return SCPE_OK;
}

t_stat rq_show_unitq(FILE* st, UNIT* uptr, int32_t, const void*) {
    return mscp_show_drive_queue(&rq_class, st, uptr);
}

t_stat rq_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "UDA50 MSCP Disk Controller (%s)\n\n", dptr->name);
    std::fputs("The simulator implements four MSCP disk controllers, RQ, RQB, RQC, RQD.\n"
               "Initially, RQB, RQC, and RQD are disabled.  Each RQ controller simulates\n"
               "an MSCP disk controller with four drives.  The controller type can be\n"
               "selected (RQDX3, UDA50, KDA50, KRQ50, KRU50, KLESI, RUX50).\n\n",
               st);
    mscp_help_modifiers(st, dptr);
    std::fputs("\nThe RAUSER drive size is given in decimal megabytes (1,954 LBNs each), in\n"
               "binary megabytes (-B, 2,048 LBNs each) or in LBNs (-L):\n\n",
               st);
    std::fputs("set RQn RAUSER{=n}        Set disk type to RA82 with n MB's\n", st);
    std::fputs("set -L RQn RAUSER{=n}     Set disk type to RA82 with n LBN's\n\n", st);
    std::fputs("set -B RQn RAUSER{=n}     Set disk type to RA82 with n MB's\n", st);
    std::fputs("\nThe smallest size is 10,000 LBNs: RAUSER=6, -B RAUSER=5 or -L RAUSER=10000.\n"
               "The largest is 2,147,483,647 LBNs (1 TB): RAUSER=1099019, -B RAUSER=1048575\n"
               "or -L RAUSER=2147483647.\n\n",
               st);
    std::fprintf(st, "The %s controllers support the BOOT command.\n\n", dptr->name);
    dk_help_registers(st, dptr);
    std::fputs("The QTIME and XTIME registers hold the response times, in instructions, of\n"
               "'immediate' packets and of data transfers; they are shared by the four\n"
               "controllers.\n\n",
               st);
    std::fputs("Error handling is as follows:\n\n"
               "    error         processed as\n"
               "    not attached  disk not ready\n"
               "    end of file   assume rest of disk is zero\n"
               "    OS I/O error  report error and stop\n\n",
               st);
    return sim_disk_attach_help(st, dptr, nullptr, 0, nullptr);
}

std::string rq_desc_text[MSCP_MAX_CTRL];

const char* rq_description(DEVICE* dptr) {
    MSCP_PORT* cp = port_of_dev(dptr);
    if (cp == nullptr) return "MSCP disk controller";
    rq_desc_text[cp->cnum] = std::string(ctlr_tab[cp->ctype & 7].name) + " MSCP disk controller";
    return rq_desc_text[cp->cnum].c_str();
}

// --- Tables -------------------------------------------------------------------

constexpr uint32_t DRIVE_FLAGS = UNIT_ATTACHABLE | UNIT_FIXED | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE;

UNIT rq_make_unit(int32_t i, int32_t type) {
    if (i < MSCP_DRIVES) return UDATA(rq_svc, DRIVE_FLAGS | dtype_flags(type), drv_tab[type].lbn);
    if (i == MSCP_TIMER_UNIT) return UDATA(rq_tmrsvc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0);
    return UDATA(rq_quesvc, UNIT_DISABLED, 0);
}

}  // namespace

UNIT rq_units[MSCP_UNITS] = {rq_make_unit(0, RD54_DTYPE), rq_make_unit(1, RD54_DTYPE), rq_make_unit(2, RD54_DTYPE),
                             rq_make_unit(3, RX50_DTYPE), rq_make_unit(4, 0),          rq_make_unit(5, 0)};
UNIT rqb_units[MSCP_UNITS] = {rq_make_unit(0, RD54_DTYPE), rq_make_unit(1, RD54_DTYPE), rq_make_unit(2, RD54_DTYPE),
                              rq_make_unit(3, RD54_DTYPE), rq_make_unit(4, 0),          rq_make_unit(5, 0)};
UNIT rqc_units[MSCP_UNITS] = {rq_make_unit(0, RD54_DTYPE), rq_make_unit(1, RD54_DTYPE), rq_make_unit(2, RD54_DTYPE),
                              rq_make_unit(3, RD54_DTYPE), rq_make_unit(4, 0),          rq_make_unit(5, 0)};
UNIT rqd_units[MSCP_UNITS] = {rq_make_unit(0, RD54_DTYPE), rq_make_unit(1, RD54_DTYPE), rq_make_unit(2, RD54_DTYPE),
                              rq_make_unit(3, RD54_DTYPE), rq_make_unit(4, 0),          rq_make_unit(5, 0)};

namespace {

// RQ has a fixed address until the first autoconfiguration places it.
BUSINFO rq_dib = mscp_make_dib(rq_rd, rq_wr, rq_inta, RQ_INT_SLOT, IOPAGE_BASE + 0x1468);
BUSINFO rqb_dib = mscp_make_dib(rq_rd, rq_wr, rq_inta, RQ_INT_SLOT, 0);
BUSINFO rqc_dib = mscp_make_dib(rq_rd, rq_wr, rq_inta, RQ_INT_SLOT, 0);
BUSINFO rqd_dib = mscp_make_dib(rq_rd, rq_wr, rq_inta, RQ_INT_SLOT, 0);


// The registers of controller n; the timing values and DEVLBN belong to RQ.
#define RQ_PORT_REGS(n, units, dib)                                                                      \
    HRDATA("SA", &rq_ctx[n].sa, 16, "status/address register"),                                          \
        HRDATA("SAW", &rq_ctx[n].saw, 16, "written data"),                                               \
        HRDATA("S1DAT", &rq_ctx[n].s1dat, 16, "step 1 init host data"),                                  \
        HRDATA("COMM", &rq_ctx[n].comm, 22, "comm region"),                                              \
        HRDATA("CQIOFF", &rq_ctx[n].cq_ioff, 32, "command queue intr offset"),                           \
        HRDATA("CQBA", &rq_ctx[n].cq_ba, 22, "command queue base address"),                              \
        REGDATA("CQLNT", &rq_ctx[n].cq_lnt, 16, 30, 2, 1, "command queue length", REG_NONZERO),          \
        REGDATA("CQIDX", &rq_ctx[n].cq_idx, 16, 8, 2, 1, "command queue index"),                         \
        HRDATA("RQIOFF", &rq_ctx[n].rq_ioff, 32, "request queue intr offset"),                           \
        HRDATA("RQBA", &rq_ctx[n].rq_ba, 22, "request queue base address"),                              \
        REGDATA("RQLNT", &rq_ctx[n].rq_lnt, 16, 30, 2, 1, "request queue length", REG_NONZERO),          \
        REGDATA("RQIDX", &rq_ctx[n].rq_idx, 16, 8, 2, 1, "request queue index"),                         \
        DRDATA("FREE", &rq_ctx[n].freq, 5, "head of free packet list"),                                  \
        DRDATA("RESP", &rq_ctx[n].rspq, 5, "head of response packet list"),                              \
        DRDATA("PBSY", &rq_ctx[n].pbsy, 5, "number of busy packets"),                                    \
        HRDATA("CFLGS", &rq_ctx[n].cflgs, 16, "controller flags"),                                       \
        HRDATA("CSTA", &rq_ctx[n].csta, 4, "controller state"),                                          \
        HRDATA("PERR", &rq_ctx[n].perr, 9, "port error number"),                                         \
        DRDATA("CRED", &rq_ctx[n].credits, 5, "host credits"),                                           \
        DRDATA("HAT", &rq_ctx[n].hat, 17, "host available timer"),                                       \
        DRDATA("HTMO", &rq_ctx[n].htmo, 17, "host timeout value"),                                       \
        FLDATA("PRGI", &rq_ctx[n].prgi, 0, "purge interrupt pending"),                                   \
        FLDATA("PIP", &rq_ctx[n].pip, 0, "poll in progress"),                                            \
        HRDATA("CTYPE", &rq_ctx[n].ctype, 32, "controller type", REG_HIDDEN)

#define RQ_DRIVE_REGS(n, units, dib)                                                                        \
    BRDATA("PKTS", &rq_ctx[n].pak[0].link, 16, 16, MSCP_PACKETS * (MSCP_PKT_WORDS + 1),                     \
           "packet buffers, 33W each, 32 entries"),                                                         \
        mscp_drive_reg("CPKT", &rq_ctx[n].drv[0].cpkt, 16, 16, "current packet, units 0 to 3"),                  \
        mscp_drive_reg("UCNUM", &rq_ctx[n].drv[0].ucnum, 16, 32, "ctrl number, units 0 to 3"),                   \
        mscp_drive_reg("PKTQ", &rq_ctx[n].drv[0].pktq, 16, 16, "packet queue, units 0 to 3"),                    \
        mscp_drive_reg("UFLG", &rq_ctx[n].drv[0].uflg, 16, 16, "unit flags, units 0 to 3"),                      \
        REGDATA("CAPAC", &units[0].capacity, 10, 64, 0, MSCP_DRIVES, "capacity",                            \
                REG_UNIT_ARRAY | REG_HIDDEN | REG_READ_ONLY),                                               \
        mscp_drive_reg("PLUG", &rq_ctx[n].drv[0].plug, 10, 32, "unit plug value, units 0 to 3", REG_READ_ONLY),  \
        reg_devaddr(dib), reg_devvec(dib, "device vector")

REGISTER rq_registers[] = {
    RQ_PORT_REGS(0, rq_units, rq_dib),
    DRDATA("ITIME", &rq_class.itime, 24, "init time delay, except stage 4", MSCP_TIMING_FLAGS),
    DRDATA("I4TIME", &rq_class.i4time, 24, "init stage 4 delay", MSCP_TIMING_FLAGS),
    DRDATA("QTIME", &rq_class.qtime, 24, "response time for 'immediate' packets", MSCP_TIMING_FLAGS),
    DRDATA("XTIME", &rq_class.xtime, 24, "response time for data transfers", MSCP_TIMING_FLAGS),
    RQ_DRIVE_REGS(0, rq_units, rq_dib),
    DRDATA("DEVLBN", &drv_tab[RAUSER_DTYPE].lbn, 32, "user defined size", REG_HIDDEN),
    REG_END,
};
REGISTER rqb_registers[] = {RQ_PORT_REGS(1, rqb_units, rqb_dib), RQ_DRIVE_REGS(1, rqb_units, rqb_dib), REG_END};
REGISTER rqc_registers[] = {RQ_PORT_REGS(2, rqc_units, rqc_dib), RQ_DRIVE_REGS(2, rqc_units, rqc_dib), REG_END};
REGISTER rqd_registers[] = {RQ_PORT_REGS(3, rqd_units, rqd_dib), RQ_DRIVE_REGS(3, rqd_units, rqd_dib), REG_END};

constexpr uint32_t XU = MOD_EXTENDED | MOD_UNIT;
constexpr uint32_t XD = MOD_EXTENDED | MOD_DEVICE;

#define RQ_DTYPE_MOD(t, name) \
    {XU, t, nullptr, name, rq_set_type, nullptr, nullptr, "Set " name " Disk Type"}

MODIFIER rq_modifiers[] = {
    {RQ_UNIT_WLK, 0, nullptr, "WRITEENABLED", rq_set_wlk, nullptr, nullptr, "Write enable disk drive"},
    {RQ_UNIT_WLK, static_cast<int32_t>(RQ_UNIT_WLK), nullptr, "LOCKED", rq_set_wlk, nullptr, nullptr,
     "Write lock disk drive"},
    {XU, 0, "WRITE", nullptr, nullptr, rq_show_wlk, nullptr, "Display drive writelock status"},
    MSCP_SHOW_MODIFIERS(rq_show_ctrl),
    {XD, 4, nullptr, "RQDX3", rq_set_ctype, nullptr, nullptr, "Set RQDX3 (QBUS RX50/RDnn) Controller Type"},
    {XD, 3, nullptr, "UDA50", rq_set_ctype, nullptr, nullptr, "Set UDA50 (UNIBUS SDI RAnn) Controller Type"},
    {XD, 5, nullptr, "KDA50", rq_set_ctype, nullptr, nullptr, "Set KDA50 (QBUS SDI RAnn) Controller Type"},
    {XD, 6, nullptr, "KRQ50", rq_set_ctype, nullptr, nullptr, "Set KRQ50 (QBUS CDROM) Controller Type"},
    {XD, 7, nullptr, "KRU50", rq_set_ctype, nullptr, nullptr, "Set KRU50 (UNIBUS CDROM) Controller Type"},
    {XD, 1, nullptr, "KLESI", rq_set_ctype, nullptr, nullptr, "Set KLESI (RC25) Controller Type"},
    {XD, 2, nullptr, "RUX50", rq_set_ctype, nullptr, nullptr, "Set RUX50 (UNIBUS RX50) Controller Type"},
    // Before UNITQ, which UNIT would abbreviate.
    {XU, 0, "TYPE", nullptr, nullptr, rq_show_type, nullptr, "Display device type"},
    {XU | MOD_VALUE_OPTIONAL, 0, "UNIT", "UNIT", rq_set_plug, rq_show_plug, nullptr, "Set/Display Unit plug value"},
    {XU | MOD_NAMED_ONLY, 0, "UNITQ", nullptr, nullptr, rq_show_unitq, nullptr, "Display unit queue"},
    RQ_DTYPE_MOD(0, "RX50"),
    RQ_DTYPE_MOD(1, "RX33"),
    RQ_DTYPE_MOD(2, "RD51"),
    RQ_DTYPE_MOD(3, "RD31"),
    RQ_DTYPE_MOD(4, "RD52"),
    RQ_DTYPE_MOD(5, "RD53"),
    RQ_DTYPE_MOD(6, "RD54"),
    RQ_DTYPE_MOD(7, "RA82"),
    RQ_DTYPE_MOD(8, "RRD40"),
    {XU, RRD40_DTYPE, nullptr, "CDROM", rq_set_type, nullptr, nullptr, "Set CDROM Disk Type"},
    RQ_DTYPE_MOD(9, "RA72"),
    RQ_DTYPE_MOD(10, "RA90"),
    RQ_DTYPE_MOD(11, "RA92"),
    RQ_DTYPE_MOD(13, "RA60"),
    RQ_DTYPE_MOD(14, "RA81"),
    RQ_DTYPE_MOD(15, "RA71"),
    RQ_DTYPE_MOD(16, "RD32"),
    RQ_DTYPE_MOD(17, "RC25"),
    RQ_DTYPE_MOD(18, "RCF25"),
    RQ_DTYPE_MOD(19, "RA80"),
    RQ_DTYPE_MOD(20, "RA70"),
    RQ_DTYPE_MOD(21, "RA73"),
    {XU | MOD_VALUE_OPTIONAL, RAUSER_DTYPE, nullptr, "RAUSER", rq_set_type, nullptr, nullptr,
     "Set RAUSER Disk Type and its size"},
    {RQ_UNIT_NOAUTO, static_cast<int32_t>(RQ_UNIT_NOAUTO), "noautosize", "NOAUTOSIZE", nullptr, nullptr, nullptr,
     "Disables disk autosize on attach"},
    {RQ_UNIT_NOAUTO, 0, "autosize", "AUTOSIZE", nullptr, nullptr, nullptr, "Enables disk autosize on attach"},
    {XU | MOD_VALUE_REQUIRED, 0, "FORMAT", "FORMAT", sim_disk_set_format, sim_disk_show_format, nullptr,
     "Set/Display disk format"},
    mod_address(004),
    mod_vector(),
    {XD, 0, "TYPE", nullptr, nullptr, rq_show_ctype, nullptr, "Display controller type"},
    mod_end(),
};

DEBTAB rq_debug[] = {
    MSCP_PORT_DEBTAB(RQ_DEB_TRC, RQ_DEB_INI, RQ_DEB_REG, RQ_DEB_REQ),
    {"DISK", RQ_DEB_DSK, "display sim_disk activities"},
    {"DATA", RQ_DEB_DAT, "display transfer data"},
    {nullptr, 0, nullptr},
};

constexpr uint32_t RQ_DEV_FLAGS = DEVICE_UNIBUS | DEVICE_TYPE_DISK | DEVICE_SECTORS | DEVICE_DEBUG | DEVICE_CAN_DISABLE;

DEVICE rq_make_dev(const char* name, UNIT* units, REGISTER* regs, BUSINFO* dib, uint32_t flags) {
    return DEVICE{
        .name = name, .units = units, .registers = regs, .modifiers = rq_modifiers,
        .unit_count = MSCP_UNITS, .addr_radix = 16, .addr_width = 64, .addr_incr = 2,
        .data_radix = 16, .data_width = 16, .examine = nullptr, .deposit = nullptr,
        .reset = rq_reset, .boot = rq_boot, .attach = rq_attach_drive, .detach = rq_detach_drive,
        .context = dib, .flags = flags, .debug_mask = 0, .debug_flags = rq_debug,
        .set_mem_size = nullptr, .logical_name = nullptr, .help = rq_help, .attach_help = sim_disk_attach_help,
        .help_context = nullptr, .description = rq_description, .break_types = nullptr,
    };
}

}  // namespace

DEVICE rq_dev = rq_make_dev("RQ", rq_units, rq_registers, &rq_dib, RQ_DEV_FLAGS);
DEVICE rqb_dev = rq_make_dev("RQB", rqb_units, rqb_registers, &rqb_dib, RQ_DEV_FLAGS | DEVICE_DISABLED);
DEVICE rqc_dev = rq_make_dev("RQC", rqc_units, rqc_registers, &rqc_dib, RQ_DEV_FLAGS | DEVICE_DISABLED);
DEVICE rqd_dev = rq_make_dev("RQD", rqd_units, rqd_registers, &rqd_dib, RQ_DEV_FLAGS | DEVICE_DISABLED);

namespace {

// Binds each port to its device once, before anything else runs.
struct RqBinder {
    RqBinder() {
        DEVICE* devs[MSCP_MAX_CTRL] = {&rq_dev, &rqb_dev, &rqc_dev, &rqd_dev};
        UNIT* units[MSCP_MAX_CTRL] = {rq_units, rqb_units, rqc_units, rqd_units};
        for (int32_t i = 0; i < MSCP_MAX_CTRL; i++) {
            rq_ctx[i].cls = &rq_class;
            rq_ctx[i].dev = devs[i];
            rq_ctx[i].units = units[i];
            rq_ctx[i].cnum = i;
            rq_ctx[i].ctype = UDA50_CTYPE;
            rq_ctx[i].sa = 0x0940;
            for (int32_t d = 0; d < MSCP_DRIVES; d++) {
                rq_ctx[i].drv[d].plug = d;
                rq_ctx[i].drv[d].ucnum = i;
            }
            mscp_update_max_plug(&rq_ctx[i]);
        }
    }
} rq_binder;

}  // namespace

int32_t rq_drive_plug(const UNIT* uptr) { return mscp_drive_plug(&rq_class, uptr); }
