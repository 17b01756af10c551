// TQ: the TMSCP tape controller (TUK50 and its relatives), four drives.
//
// The port is the MSCP port core (pdp11_mscp.h) with the tape family's
// differences: commands on connection 1, responses and datagrams on it,
// controller version 0x0105 (SA 0x4055 at step 4 for the TU81), the host
// access timer off until SET CONTROLLER CHARACTERISTICS, and no
// autoconfiguration at reset (0774500, vector 0260 until one runs).
// Interrupt slot 37 (BR5 bit 5).
//
// Drives 0-3 are tape units on the tape library (storage/sim_tape.h);
// unit 4 is the port's timer, unit 5 its queue service. The drive type
// (TK50, TK70, TU81, TKUSER=n) sets the models and media id reported and
// every drive's capacity.
//
// Motion commands (ACCESS, COMPARE, READ, WRITE, WRITE TAPE MARK, ERASE,
// ERASE GAP, REPOSITION) run in two phases: a top phase that starts the
// tape library (on the drive's I/O thread under SET ASYNCH) and a bottom
// phase, XTIME after the start, that moves data to or from host memory and
// answers. An ABORT or reset bumps the drive's generation: a library
// completion of an older generation is dropped, but the tape it moved is
// still counted in the object position.
#include "pdp11_dkhelp.h"
#include "pdp11_mscp.h"
#include "pdp11_tables.h"
#include "pdp11_tape_rows.h"
#include "scp.h"
#include "sim_tape.h"
#include "vax_defs.h"
#include "vax_sys.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// --- Types ----------------------------------------------------------------

struct TQ_TYPE {
    const char* name;
    // The port core fetches uqpm and cmod through tq_port_model and tq_ctrl_model; unit_fields and
    // tq_gus put the unit's own numbers (med, fmt, umod, fver, uver) into responses.
    int32_t uqpm, cmod;
    uint32_t med;
    int32_t fmt;
    // In bytes. tq_set_type copies it to every drive's UNIT capacity, which end_flags compares
    // with the tape position to report end of tape.
    uint64_t cap;
    int32_t umod, cver, fver, uver;
};

constexpr uint64_t MiB = 1u << 20;
// The row order is a contract: tq_devtype indexes this table, TKUSER must be its last index, and
// the values in the type rows of tq_modifiers are the same numbers. The table is not const because
// tq_set_type rewrites the capacity of the TKUSER row.
TQ_TYPE drv_tab[4] = {
    {"TK50", 3, 9, 0x6D68B032, 0x0201, 94 * MiB, 3, 0x0105, 0, 0},
    {"TK70", 14, 14, 0x6D68B046, 0x0201, 300 * MiB, 14, 0x0105, 0, 0},
    {"TU81", 5, 5, 0x6D695051, 0x0104, 180 * MiB, 2, 0x0105, 0, 0},
    {"TKUSER", 3, 9, 0x6D68B032, 0x0201, 94 * MiB, 3, 0x0105, 0, 0},
};
constexpr int32_t TKUSER = 3;
// Starts as the TU81 row, so the 180 MiB in the tq_units initialisers has to agree with that row:
// nothing copies a capacity to the units until a SET of the type.
int32_t tq_devtype = 2;
uint64_t tq_devcap = 94 * MiB;  // TKUSER's capacity (register DEVCAP)

enum : int32_t {
    OP_ABO = 1, OP_GCS = 2, OP_GUS = 3, OP_SCC = 4, OP_AVL = 8, OP_ONL = 9, OP_SUC = 10, OP_DAP = 11,
    OP_ACC = 16, OP_ERS = 18, OP_FLU = 19, OP_ERG = 22, OP_CMP = 32, OP_RD = 33, OP_WR = 34, OP_WTM = 36,
    OP_POS = 37,
};

// Validity: bit 16 immediate, 17 sequential, 18 writes, 19 visible to GCS.
constexpr uint32_t CMF_SEQ = 1u << 17, CMF_WR = 1u << 18, CMF_RW = 1u << 19;
// The low 16 bits of an entry are the modifiers the command accepts; the bits above them classify
// it. OP_WR, 0xE7348, is sequential, writing and visible to GCS, and accepts modifiers within
// 0x7348. OP_ABO, 0x10000, accepts none. Zero means the opcode is unknown, so a new command needs
// an entry here before tq_mscp will dispatch it.
uint32_t validity(int32_t opc) {
    switch (opc) {
    case OP_ABO: return 0x10000;
    case OP_GCS: return 0x12000;
    case OP_GUS: return 0x12001;
    case OP_SCC: return 0x12000;
    case OP_AVL: return 0x23032;
    case OP_ONL: return 0x23024;
    case OP_SUC: return 0x23024;
    case OP_DAP: return 0x10000;
    case OP_ACC: return 0xA3B08;
    case OP_ERS: return 0x63040;
    case OP_FLU: return 0x63000;
    case OP_ERG: return 0x63040;
    case OP_CMP: return 0xA3B08;
    case OP_RD: return 0xA7B08;
    case OP_WR: return 0xE7348;
    case OP_WTM: return 0x63040;
    case OP_POS: return 0x23BCE;
    default: return 0;
    }
}

// Modifiers
constexpr int32_t MD_RWD = 0x0002, MD_SWP = 0x0004, MD_OBC = 0x0004, MD_REV = 0x0008,
                  MD_UNL = 0x0010, MD_IMM = 0x0040, MD_DLE = 0x0080, MD_CSE = 0x2000;

// Statuses
enum : int32_t {
    // The low five bits hold the status code and the bits above them a subcode: ST_OFL_NOVOL,
    // 0x0023, is ST_OFL (3) with subcode bits 0x20, and the two write protect statuses share code
    // 6.
    ST_SUC = 0x0000, ST_ONL_ALREADY = 0x0100, ST_ABO = 0x0002, ST_OFL = 0x0003, ST_OFL_NOVOL = 0x0023,
    ST_AVL = 0x0004, ST_MFE = 0x0005, ST_WPR_SW = 0x1006, ST_WPR_HW = 0x2006, ST_CMP = 0x0007,
    ST_DAT = 0x0008, ST_DRV = 0x000B, ST_FMT = 0x000C, ST_BOT = 0x000D, ST_TMK = 0x000E, ST_RDT = 0x0010,
    ST_SXC = 0x0012, ST_LED = 0x0013, ST_HNXM = 0x0069, ST_IOPC = 0x0801, ST_IHB = 0x0901, ST_IMOD = 0x0A01,
    ST_IBC = 0x0C01,
};

// Host unit flags (UFLG)
constexpr int32_t UF_WPS = 0x1000, UF_WPH = 0x2000;
// End flags
constexpr int32_t EF_SXC = 0x10, EF_EOT = 0x08, EF_PLS = 0x04;

// Drive unit flags
constexpr uint32_t TQ_ONL = 1u << 21, TQ_ATN = 1u << 22, TQ_SXC = 1u << 23, TQ_POL = 1u << 24, TQ_TMK = 1u << 25;
// Everything the controller keeps in a unit's flag word. Reset, detach and unload clear it as a
// whole; other places clear single bits. A new per-drive flag belongs in this mask, or it survives
// into the next tape.
constexpr uint32_t TQ_STATE = TQ_ONL | TQ_ATN | TQ_SXC | TQ_POL | TQ_TMK;

// Debug
constexpr uint32_t DBG_TRC = 0x1, DBG_INI = 0x2, DBG_REG = 0x4, DBG_REQ = 0x8, DBG_TAP = 0x10;

// One limit with three uses: the largest byte count tq_motion accepts, the longest record the
// library may return, and the size of each drive's buffer. They have to stay equal, since the
// library and the DMA calls fill the buffer without another check here.
constexpr int32_t TQ_MAXFR = 1 << 16;
constexpr int32_t TQ_INT_SLOT = 37;
// Two seconds, the delay before the top phase of a rewind that was not asked for as immediate.
constexpr uint32_t REWIND_USECS = 2000000;

// What a drive keeps besides the port's words.
struct TQ_XFER {
    // Cycle count at which the command was accepted; tq_io_complete schedules the bottom phase
    // relative to it.
    uint32_t io_start = 0;
    t_stat io_status = SCPE_OK;
    bool io_complete = false;  // the library call is done: next is the bottom phase
    bool io_pending = false;   // a queued library call has not completed yet
    uint32_t gen = 0;          // bumped by ABORT and reset
    uint32_t io_gen = 0;       // generation of the call in flight
    int32_t io_opc = 0, io_mdf = 0;  // what the call in flight was, for the object position
    // The request block
    uint32_t tbc = 0;          // record length read
    // Results of a positioning call: records, tape marks and objects passed. The library fills
    // them through pointers, so they must stay in place while a call is pending; account_position
    // later reads skobj.
    uint32_t skrec = 0, sktmk = 0, skobj = 0;
    // One transfer buffer of TQ_MAXFR bytes per drive, allocated by the first tq_port_reset that
    // finds it empty and kept from then on. The I/O thread may be using it while a call is
    // pending.
    std::unique_ptr<uint8_t[]> buf;
};

// Declared ahead because the tq_class initialiser below needs their addresses before the bodies
// appear.
bool tq_mscp(MSCP_PORT* cp, int32_t pkt, bool q);
bool tq_una(MSCP_PORT* cp, int32_t drive);
bool answer(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length);
int32_t tq_port_model(const MSCP_PORT*) { return drv_tab[tq_devtype].uqpm; }
int32_t tq_ctrl_model(const MSCP_PORT*) { return drv_tab[tq_devtype].cmod; }
t_stat tq_port_reset(MSCP_PORT* cp);

}  // namespace

extern MSCP_CLASS tq_class;
MSCP_PORT tq_ctx;
TQ_XFER tq_xfer[MSCP_DRIVES];
// Counts records and tape marks together, unlike UNIT pos, which is the library's place in the
// tape image. The two must move together: each path that moves the tape has to update this count
// once, neither twice nor not at all. It is an array of its own so that OBJP can show the four
// values side by side.
int32_t tq_objp[MSCP_DRIVES];  // register OBJP

// The hooks and constants through which the shared port core reaches the tape code: dispatch takes
// a command packet, una builds an attention message, answer sends an end message. The table is
// writable because the ITIME, I4TIME, QTIME and XTIME registers point into it. stop_current and
// counts_bytes are not hooks here but are passed with the calls that need them.
MSCP_CLASS tq_class = {
    .prefix = "tq",
    .ctrl_count = 1,
    .ports = {&tq_ctx, nullptr, nullptr, nullptr},
    .itime = 200,
    .i4time = 10,
    .qtime = 200,
    .xtime = 500,
    .dbg_trace = DBG_TRC,
    .dbg_init = DBG_INI,
    .dbg_reg = DBG_REG,
    .dbg_req = DBG_REQ,
    .opcode_names = mscp_opcode_names,
    .dispatch = tq_mscp,
    .una = tq_una,
    .port_model = tq_port_model,
    .ctrl_model = tq_ctrl_model,
    .reset = tq_port_reset,
    .command_cid = 1,
    .response_type = 0x0100,
    .ctrl_version = 0x0105,
    .unit_online = TQ_ONL,
    .unit_attn = TQ_ATN,
    .scc_starts_hat = true,
    .scc_max_bc = TQ_MAXFR,
    .answer = answer,
};

namespace {

int32_t tq_rwtime = 2000000;  // register RWTIME (not consulted)

// Looked up afresh on each use, so a SET of the type shows in the next response without any
// copying.
const TQ_TYPE& row() { return drv_tab[tq_devtype]; }
bool is_attached(const UNIT* u) { return (u->flags & UNIT_ATTACHED) != 0; }
bool hw_write_protected(const UNIT* u) { return sim_tape_write_protected(const_cast<UNIT*>(u)); }

// Builds the end flags from the unit's present state, so callers must change TQ_SXC and TQ_POL
// before they call it. End of tape is a comparison and not a stored flag: with a capacity of
// 188743680 bytes (180 MiB), a position of 188743680 sets 0x08, and a pending exception makes it
// 0x18. A capacity of zero means no end.
int32_t end_flags(const UNIT* u) {
    int32_t f = 0;
    if (u->flags & TQ_SXC) f |= EF_SXC;
    if (u->flags & TQ_POL) f |= EF_PLS;
    if (u->capacity != 0 && u->pos >= u->capacity) f |= EF_EOT;
    return f;
}

bool answer(MSCP_PORT* cp, int32_t pkt, int32_t opcode, int32_t status, int32_t length) {
    // Fields the caller stored in the packet beforehand, such as positions and counts, travel with
    // the response. The caller should not touch the packet after this returns, because it then
    // belongs to the port's response path.
    mscp_fill_response(cp, pkt, opcode, status, length);
    cp->pak[pkt].d[MSCP_W_TYPE] = 0x0100;
    if (sim_dbg_enabled(DBG_REQ, cp->dev)) {
        int32_t drive = mscp_find_unit(cp, pkt);
        if (drive >= 0)
            sim_dbg_dev(DBG_REQ, cp->dev, "rsp=%04X, sts=%04X, rszl=%04X, obj=%d, pos=%" PRId64 "\n", opcode, status,
                        cp->pak[pkt].d[18], tq_objp[drive], static_cast<int64_t>(cp->units[drive].pos));
        else
            sim_dbg_dev(DBG_REQ, cp->dev, "rsp=%04X, sts=%04X\n", opcode, status);
    }
    return mscp_putpkt(cp, pkt, true);
}

// Tape status to TMSCP status, with the drive flags it sets.
int32_t map_status(UNIT* u, t_stat st) {
    // More than a translation: the flags set here decide the end flags and whether the next motion
    // command is refused with ST_SXC. TQ_POL marks the cases in which the position is in doubt.
    // TAPE_ST_LEOT raises no exception, and a status not listed counts as success.
    switch (st) {
    case TAPE_ST_OK: return ST_SUC;
    case TAPE_ST_TAPE_MARK: u->flags |= TQ_SXC; return ST_TMK;
    case TAPE_ST_UNATTACHED: u->flags |= TQ_SXC; return ST_OFL_NOVOL;
    case TAPE_ST_IO_ERROR:
    case TAPE_ST_RECORD_ERROR: u->flags |= TQ_SXC | TQ_POL; return ST_DRV;
    case TAPE_ST_INVALID_LENGTH: u->flags |= TQ_SXC | TQ_POL; return ST_FMT;
    case TAPE_ST_INVALID_FORMAT: u->flags |= TQ_SXC; return ST_MFE;
    // At the beginning of the tape the position is known again, so a lost position is cleared
    // while the exception is raised.
    case TAPE_ST_BOT: u->flags = (u->flags | TQ_SXC) & ~TQ_POL; return ST_BOT;
    case TAPE_ST_EOM: u->flags |= TQ_SXC | TQ_POL; return ST_DAT;
    case TAPE_ST_WRITE_PROTECTED: u->flags |= TQ_SXC; return ST_WPR_HW;
    case TAPE_ST_LEOT: return ST_LED;
    default: return ST_SUC;
    }
}

// Unit fields of a response; `extra` adds the ONLINE/SUC words 18-23.
void unit_fields(MSCP_PORT* cp, int32_t pkt, int32_t drive, bool extra) {
    UNIT* u = &cp->units[drive];
    MSCP_PKT& p = cp->pak[pkt];
    p.d[8] = static_cast<uint16_t>(drive);
    // The host's own flags, the present hardware write protection and the end flags share one
    // word. This overwrites the flags word of the request, so a caller that needs the request's
    // flags must read them first.
    p.d[9] = static_cast<uint16_t>(cp->drv[drive].uflg | (hw_write_protected(u) ? UF_WPH : 0) | end_flags(u));
    p.d[10] = p.d[11] = 0;
    p.d[12] = static_cast<uint16_t>(drive);
    p.d[13] = p.d[14] = 0;
    // The unit model goes in the low byte: a TU81, with umod 2, reports 0x0302.
    p.d[15] = static_cast<uint16_t>(0x0300 | row().umod);
    mscp_put32(p, 16, row().med);
    if (extra) {
        p.d[18] = static_cast<uint16_t>(row().fmt);
        p.d[19] = p.d[20] = 0;
        p.d[21] = 1;
        p.d[22] = p.d[23] = 0;
    }
}

// What a library call did to the object position (records and tape marks
// passed since the beginning of the tape).
void account_position(int32_t drive, int32_t opc, int32_t mdf, t_stat st) {
    const TQ_XFER& x = tq_xfer[drive];
    int32_t& objp = tq_objp[drive];
    switch (opc) {
    case OP_ACC:
    case OP_CMP:
    case OP_RD:
        // A tape mark is an object too, so meeting one moves the count just as a record does. From
        // 5, a forward read gives 6 and a reverse read gives 4; any other status leaves the count
        // alone.
        if (st == TAPE_ST_OK || st == TAPE_ST_TAPE_MARK) objp += (mdf & MD_REV) ? -1 : 1;
        break;
    case OP_WR:
    case OP_WTM:
        if (st == TAPE_ST_OK) objp++;
        break;
    case OP_ERS:
        if (st == TAPE_ST_OK) objp = 0;
        break;
    case OP_POS:
        // The skip is added after the rewind is taken into account: a rewind followed by 3 objects
        // forward ends at 3, whatever the count was. A reverse skip of 3 from 7 ends at 4.
        if (mdf & MD_RWD) objp = 0;
        if (st == TAPE_ST_OK || st == TAPE_ST_TAPE_MARK || st == TAPE_ST_BOT || st == TAPE_ST_LEOT)
            objp += (mdf & MD_REV) ? -static_cast<int32_t>(x.skobj) : static_cast<int32_t>(x.skobj);
        break;
    default: break;
    }
}

// ABORT, reset, detach: the call in flight belongs to no command any more.
// A call already done (its bottom phase will not run) is counted now; one
// still with the I/O thread is counted when it completes.
void forget_transfer(int32_t drive) {
    TQ_XFER& x = tq_xfer[drive];
    // Must come before anything clears io_complete or the request block, because the count of a
    // positioning call depends on skobj. Once the flag is clear the same call cannot be counted
    // here again.
    if (x.io_complete) account_position(drive, x.io_opc, x.io_mdf, x.io_status);
    // From here on a call still in flight carries an io_gen that no longer matches, which is how
    // tq_io_complete recognises it as belonging to no command.
    x.gen++;
    x.io_complete = false;
}

// --- Commands ---------------------------------------------------------------

// ABORT of the current command. A call with the I/O thread is left to
// complete (cancelling would drop its completion, and with it the tape it
// moved); its wake-up then finds no packet of its generation.
void stop_current(MSCP_PORT* cp, int32_t drive) {
    // With no call pending, the unit's queue entry is just a top or bottom phase waiting to run
    // for the aborted command, and it can go.
    if (!tq_xfer[drive].io_pending) sim_cancel(&cp->units[drive]);
    forget_transfer(drive);
}

// Told to mscp_gcs so that it knows which commands have a byte count to report progress on. The
// mask reduces the packet's opcode word to the 64 possible opcodes.
bool counts_bytes(int32_t opcode_word) { return (validity(opcode_word & 0x3F) & CMF_RW) != 0; }

bool tq_gus(MSCP_PORT* cp, int32_t pkt) {
    MSCP_DBG(cp, DBG_TRC, "tq_gus\n");
    MSCP_PKT& p = cp->pak[pkt];
    int32_t drive = mscp_gus_drive(cp, pkt);
    if (drive < 0) return answer(cp, pkt, OP_GUS | MSCP_OP_END, ST_OFL, 44);
    UNIT* u = &cp->units[drive];
    // The first condition that holds wins: no tape, then a tape but not online, then online.
    int32_t sts = !is_attached(u) ? ST_OFL_NOVOL : !(u->flags & TQ_ONL) ? ST_AVL : ST_SUC;
    unit_fields(cp, pkt, drive, false);
    // These words follow the ones unit_fields wrote. It was called without its extra part, whose
    // words 20 to 23 have another meaning in this response.
    p.d[20] = static_cast<uint16_t>(row().fmt);
    p.d[21] = 0;
    p.d[22] = static_cast<uint16_t>(row().fver);
    p.d[23] = static_cast<uint16_t>(row().uver);
    return answer(cp, pkt, OP_GUS | MSCP_OP_END | (end_flags(u) << 8), sts, 44);
}

// Takes the drive offline and rewinds it, and on request unloads the tape. The work is done at
// once in this call, without the two phases, because the command is sequential and so reaches this
// point with no motion command current on the drive.
bool tq_avl(MSCP_PORT* cp, int32_t pkt) {
    MSCP_DBG(cp, DBG_TRC, "tq_avl\n");
    int32_t drive = mscp_find_unit(cp, pkt);
    if (drive < 0) return answer(cp, pkt, OP_AVL | MSCP_OP_END, ST_OFL, 12);
    UNIT* u = &cp->units[drive];
    int32_t sts;
    // A pending exception refuses the command before anything changes: the drive stays online and
    // the tape where it is. The host has to send MD_CSE, which tq_mscp handles before it
    // dispatches.
    if (u->flags & TQ_SXC) {
        sts = ST_SXC;
    } else {
        u->flags &= ~(TQ_ONL | TQ_POL | TQ_TMK);
        sim_tape_rewind(u);
        tq_objp[drive] = 0;
        cp->drv[drive].uflg = 0;
        if (!is_attached(u)) {
            sts = ST_OFL_NOVOL;
        } else {
            // Decided before the unload below, so a tape that is ejected here reports success and
            // not a missing volume.
            sts = ST_SUC;
            if (cp->pak[pkt].d[MSCP_W_MOD] & MD_UNL) {
                sim_tape_detach(u);
                u->flags &= ~TQ_STATE;
            }
        }
    }
    return answer(cp, pkt, OP_AVL | MSCP_OP_END | (end_flags(u) << 8), sts, 12);
}

int32_t host_unit_flags(const MSCP_PKT& p) {
    int32_t f = p.d[9] & 0x0823;
    // Software write protection is taken from the host only if the modifier asks for it. A flags
    // word of 0x1001 yields 0x0001 without MD_SWP and 0x1001 with it.
    if ((p.d[MSCP_W_MOD] & MD_SWP) && (p.d[9] & UF_WPS)) f |= UF_WPS;
    return f;
}

// Both commands store the host's unit flags and answer with the long form of the unit fields.
// OP_ONL also rewinds the tape and zeroes the object position, but only on the change to online.
bool tq_onl_suc(MSCP_PORT* cp, int32_t pkt, bool online) {
    MSCP_DBG(cp, DBG_TRC, online ? "tq_onl\n" : "tq_suc\n");
    int32_t opc = online ? OP_ONL : OP_SUC;
    int32_t drive = mscp_find_unit(cp, pkt);
    if (drive < 0) return answer(cp, pkt, opc | MSCP_OP_END, ST_OFL, 44);
    MSCP_PKT& p = cp->pak[pkt];
    UNIT* u = &cp->units[drive];
    int32_t sts;
    if (!is_attached(u)) {
        sts = ST_OFL_NOVOL;
    } else if (!online) {
        cp->drv[drive].uflg = host_unit_flags(p);
        sts = ST_SUC;
    } else if (u->flags & TQ_ONL) {
        // The tape is not rewound and the new host flags are not applied; the response shows those
        // already in force.
        sts = ST_ONL_ALREADY;
    } else {
        sim_tape_rewind(u);
        tq_objp[drive] = 0;
        // TQ_SXC is kept, so an exception left from before still has to be cleared by the host.
        u->flags = (u->flags & ~(TQ_POL | TQ_TMK)) | TQ_ONL;
        cp->drv[drive].uflg = host_unit_flags(p);
        sts = ST_SUC;
    }
    // Runs after host_unit_flags has read the request, since it replaces the flags word of the
    // same packet.
    unit_fields(cp, pkt, drive, true);
    int32_t flags = online ? end_flags(u) : 0;
    return answer(cp, pkt, opc | MSCP_OP_END | (flags << 8), sts, 44);
}

// Decides whether a motion command may start. The order of the tests fixes which status the host
// sees when several apply: a pending exception hides all the others. A write refused for
// protection raises an exception itself, so the commands after it are refused as well until one
// carries MD_CSE.
int32_t motion_valid(MSCP_PORT* cp, int32_t drive, int32_t opc) {
    MSCP_DBG(cp, DBG_TRC, "tq_mot_valid\n");
    UNIT* u = &cp->units[drive];
    if (u->flags & TQ_SXC) return ST_SXC;
    if (!is_attached(u)) return ST_OFL_NOVOL;
    if (!(u->flags & TQ_ONL)) return ST_AVL;
    if (!(validity(opc) & CMF_WR)) return ST_SUC;
    if (cp->drv[drive].uflg & UF_WPS) {
        u->flags |= TQ_SXC;
        return ST_WPR_SW;
    }
    if (hw_write_protected(u)) {
        u->flags |= TQ_SXC;
        return ST_WPR_HW;
    }
    return ST_SUC;
}

// A motion command becomes the drive's current packet: its request block
// starts clean (and only now, so a GET COMMAND STATUS meanwhile changes
// nothing).
void start(MSCP_PORT* cp, int32_t pkt, int32_t drive, uint32_t delay_usecs) {
    TQ_XFER& x = tq_xfer[drive];
    x.tbc = x.skrec = x.sktmk = x.skobj = 0;
    x.io_complete = false;
    // Taken at acceptance and not when the top phase runs, so any delay given below counts as part
    // of the command's time.
    x.io_start = sim_elapsed_cycles();
    cp->drv[drive].cpkt = pkt;
    if (delay_usecs)
        sim_activate_after(&cp->units[drive], delay_usecs);
    else
        sim_activate(&cp->units[drive], 0);
}

// Checks a motion command and either makes it current or answers it at once. A true return after
// start means only that the work is scheduled; tq_svc sends the response later through motion_end.
bool tq_motion(MSCP_PORT* cp, int32_t pkt, int32_t drive) {
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    int32_t mdf = p.d[MSCP_W_MOD];
    switch (opc) {
    case OP_ACC: case OP_CMP: case OP_RD: case OP_WR: MSCP_DBG(cp, DBG_TRC, "tq_rw\n"); break;
    case OP_ERS: case OP_ERG: MSCP_DBG(cp, DBG_TRC, "tq_erase\n"); break;
    case OP_FLU: MSCP_DBG(cp, DBG_TRC, "tq_flu\n"); break;
    case OP_WTM: MSCP_DBG(cp, DBG_TRC, "tq_wtm\n"); break;
    default: MSCP_DBG(cp, DBG_TRC, "tq_pos\n"); break;
    }
    if (drive < 0) {
        // The response lengths of the three command groups; motion_end uses the same 12, 36 and
        // 32, and a change has to be made in both places.
        int32_t len = (opc == OP_ERS || opc == OP_ERG) ? 12 : (opc == OP_ACC || opc == OP_CMP || opc == OP_RD || opc == OP_WR) ? 36 : 32;
        return answer(cp, pkt, opc | MSCP_OP_END, ST_OFL, len);
    }
    UNIT* u = &cp->units[drive];
    int32_t sts = motion_valid(cp, drive, opc);
    switch (opc) {
    case OP_ACC:
    case OP_CMP:
    case OP_RD:
    case OP_WR: {
        uint32_t bc = mscp_get32(p, MSCP_W_BCL);
        // A count of 65536 is accepted, while 65537 and 0 are refused with ST_IBC. Checked here,
        // before start, so that tq_svc can hand the count to DMA and the tape library as a signed
        // value within the buffer. The earlier status, if not success, takes precedence.
        if (sts == ST_SUC && (bc == 0 || bc > static_cast<uint32_t>(TQ_MAXFR))) {
            u->flags |= TQ_SXC;
            sts = ST_IBC;
        }
        if (sts == ST_SUC) {
            start(cp, pkt, drive, 0);
            return true;
        }
        // A refused transfer reports no bytes moved, the object position unchanged, and no record
        // length.
        mscp_put32(p, MSCP_W_BCL, 0);
        mscp_put32(p, 16, static_cast<uint32_t>(tq_objp[drive]));
        mscp_put32(p, 18, 0);
        return answer(cp, pkt, opc | MSCP_OP_END | (end_flags(u) << 8), sts, 36);
    }
    case OP_ERS:
    case OP_ERG:
        if (sts == ST_SUC) {
            start(cp, pkt, drive, 0);
            return true;
        }
        return answer(cp, pkt, opc | MSCP_OP_END | (end_flags(u) << 8), sts, 12);
    // Needs no motion of its own. Being sequential, it waited in the drive's queue behind earlier
    // commands, so when it gets here they have ended. It is classed as a write, so write
    // protection is still reported. 0x0093 is OP_FLU (0x13) with bit 0x80 added.
    case OP_FLU: return answer(cp, pkt, 0x0093 | (end_flags(u) << 8), sts, 32);
    case OP_WTM:
        if (sts == ST_SUC) {
            start(cp, pkt, drive, 0);
            return true;
        }
        mscp_put32(p, 16, static_cast<uint32_t>(tq_objp[drive]));
        return answer(cp, pkt, opc | MSCP_OP_END | (end_flags(u) << 8), sts, 32);
    default:  // OP_POS
        if (sts == ST_SUC) {
            // An ordinary rewind has its top phase held back by REWIND_USECS. With MD_IMM, or with
            // no rewind, the top phase is scheduled with no delay.
            start(cp, pkt, drive, ((mdf & MD_RWD) && !(mdf & MD_IMM)) ? REWIND_USECS : 0);
            return true;
        }
        mscp_put32(p, 8, 0);
        mscp_put32(p, 10, 0);
        mscp_put32(p, 16, static_cast<uint32_t>(tq_objp[drive]));
        return answer(cp, pkt, opc | MSCP_OP_END | (end_flags(u) << 8), sts, 32);
    }
}

// Entry point for each command packet. It validates the packet, queues it if the drive is busy,
// clears an exception on request and then dispatches. q is false when the packet must run now and
// may not be put on the drive's queue.
bool tq_mscp(MSCP_PORT* cp, int32_t pkt, bool q) {
    MSCP_DBG(cp, DBG_TRC, "tq_mscp\n");
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    int32_t mdf = p.d[MSCP_W_MOD];
    uint32_t entry = opc < 64 ? validity(opc) : 0;
    int32_t drive = mscp_find_unit(cp, pkt);
    if (sim_dbg_enabled(DBG_REQ, cp->dev)) {
        if (drive >= 0)
            sim_dbg_dev(DBG_REQ, cp->dev,
                        "cmd=%04X(%3s), mod=%04X, unit=%d, bc=%04X%04X, ma=%04X%04X, obj=%d, pos=0x%" PRIX64 "\n",
                        p.d[MSCP_W_OPC], mscp_opcode_names[opc & 0x3F], mdf, p.d[MSCP_W_UNIT], p.d[9], p.d[8], p.d[11],
                        p.d[10], tq_objp[drive], cp->units[drive].pos);
        else
            sim_dbg_dev(DBG_REQ, cp->dev, "cmd=%04X(%3s), mod=%04X, unit=%d, bc=%04X%04X, ma=%04X%04X\n",
                        p.d[MSCP_W_OPC], mscp_opcode_names[opc & 0x3F], mdf, p.d[MSCP_W_UNIT], p.d[9], p.d[8], p.d[11],
                        p.d[10]);
    }
    // The checks go from opcode to header to modifiers, and each later one relies on the earlier.
    // An unknown opcode is answered without echoing it, with the end bit alone.
    if (entry == 0) return answer(cp, pkt, MSCP_OP_END, ST_IOPC, 12);
    if (p.d[MSCP_W_OPC] & 0xFF00) return answer(cp, pkt, opc | MSCP_OP_END, ST_IHB, 12);
    // Any modifier bit outside the entry's mask refuses the command. For OP_WTM the mask is
    // 0x3040, so a modifier of 0x0008 leaves 0x0008 over and gives ST_IMOD.
    if (mdf & ~static_cast<int32_t>(entry & 0xFFFF)) return answer(cp, pkt, opc | MSCP_OP_END, ST_IMOD, 12);
    if (drive >= 0) {
        MSCP_DRIVE& d = cp->drv[drive];
        // The queue is tested as well as the current packet, so a new command cannot overtake
        // older ones that still wait. Commands that are not sequential, such as OP_GUS and OP_ABO,
        // pass the queue by.
        if (q && (entry & CMF_SEQ) && (d.cpkt != 0 || d.pktq != 0)) {
            mscp_queue_tail(cp, &d.pktq, pkt);
            return true;
        }
        // Placed after the queue test on purpose: a queued command clears the exception when its
        // turn comes, not on arrival. Otherwise it would also release the commands ahead of it
        // that the exception should stop.
        if (mdf & MD_CSE) cp->units[drive].flags &= ~TQ_SXC;
    }
    switch (opc) {
    case OP_ABO: return mscp_abo(cp, pkt, stop_current);
    case OP_GCS: return mscp_gcs(cp, pkt, counts_bytes, MSCP_W_BCL);
    case OP_GUS: return tq_gus(cp, pkt);
    case OP_SCC: return mscp_scc(cp, pkt);
    case OP_AVL: return tq_avl(cp, pkt);
    case OP_ONL: return tq_onl_suc(cp, pkt, true);
    case OP_SUC: return tq_onl_suc(cp, pkt, false);
    case OP_DAP: return answer(cp, pkt, OP_DAP | MSCP_OP_END, ST_SUC, 12);
    default: return tq_motion(cp, pkt, drive);
    }
}

// --- Datagrams ----------------------------------------------------------------

bool tq_una(MSCP_PORT* cp, int32_t drive) {
    MSCP_DBG(cp, DBG_TRC, "tq_una\n");
    return mscp_una_send(cp, drive, [](MSCP_PORT* port, int32_t pkt, int32_t d) { unit_fields(port, pkt, d, false); });
}

// Tape transfer error datagram; *sent tells whether one went out.
bool tq_log_transfer_error(MSCP_PORT* cp, int32_t drive, int32_t pkt, bool* sent) {
    *sent = false;
    MSCP_DBG(cp, DBG_TRC, "tq_mte\n");
    int32_t dg;
    // Two different outcomes follow: false means the packet could not be obtained or the port
    // failed, and the caller must not go on to end the command; true with dg zero means that no
    // datagram is to be sent and the command ends without MSCP_EF_LOG.
    if (!mscp_log_start(cp, pkt, 48, 0x0105, ST_DRV, &dg)) return false;
    if (dg == 0) return true;
    MSCP_PKT& p = cp->pak[dg];
    p.d[13] = p.d[14] = static_cast<uint16_t>(drive);
    p.d[17] = static_cast<uint16_t>(0x0300 | row().umod);
    p.d[18] = static_cast<uint16_t>(row().uver);
    mscp_put32(p, 20, static_cast<uint32_t>(tq_objp[drive]));
    p.d[22] = static_cast<uint16_t>(row().fver);
    *sent = true;
    return mscp_putpkt(cp, dg, true);
}

// Host bus error datagram for address ba.
bool tq_log_bus_error(MSCP_PORT* cp, int32_t pkt, uint32_t ba, bool* sent) {
    *sent = false;
    MSCP_DBG(cp, DBG_TRC, "tq_hbe\n");
    int32_t dg;
    if (!mscp_log_start(cp, pkt, 28, 0x0101, ST_HNXM, &dg)) return false;
    if (dg == 0) return true;
    // Bus address at which the transfer stopped, which the callers compute as the start address
    // plus the bytes moved.
    mscp_put32(cp->pak[dg], 14, ba);
    *sent = true;
    return mscp_putpkt(cp, dg, true);
}

// --- Motion ---------------------------------------------------------------------

bool motion_end(MSCP_PORT* cp, int32_t drive, int32_t flags, int32_t status, uint32_t rsiz) {
    // Common end of every motion command. It detaches the packet from the drive, adds position and
    // end flags, sends the response and then lets the next queued command in. A packet number of
    // zero means none is current, so there is nothing to answer.
    int32_t pkt = mscp_take_current(cp, drive);
    if (pkt == 0) return true;
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    int32_t length = (opc == OP_ERS || opc == OP_ERG) ? 12 : (opc == OP_WTM || opc == OP_POS) ? 32 : 36;
    if (length > 12) {
        // The object position after the motion, so account_position has to have run before this.
        // rsiz is the record length, which can differ from the byte count the caller put in the
        // packet.
        mscp_put32(p, 16, static_cast<uint32_t>(tq_objp[drive]));
        mscp_put32(p, 18, rsiz);
    }
    // Read before the next command is dispatched, because that command may carry MD_CSE and clear
    // the exception this response must show.
    int32_t ef = flags | end_flags(&cp->units[drive]);
    // If the response cannot be sent, the queue is left alone: the port has failed and further
    // commands must not start.
    if (!answer(cp, pkt, opc | MSCP_OP_END | (ef << 8), status, length)) return false;
    mscp_next_queued(cp, drive);
    return true;
}

// Drive error or unexpected positioning: a transfer error datagram, END
// 0x000B, and the run stops.
t_stat fatal_end(MSCP_PORT* cp, int32_t drive, int32_t pkt) {
    UNIT* u = &cp->units[drive];
    u->flags = (u->flags & ~TQ_TMK) | TQ_SXC;
    bool sent;
    // The datagram goes first, because only then is it known whether the end message should carry
    // MSCP_EF_LOG. If sending it failed, no end message follows. SCPE_IOERR is returned in every
    // case, which is what stops the run.
    if (tq_log_transfer_error(cp, drive, pkt, &sent)) motion_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_DRV, 0);
    return SCPE_IOERR;
}

// Called by the tape library when a call finishes. It only records the result and schedules the
// bottom phase; host memory and the response are left to tq_svc.
void tq_io_complete(UNIT* uptr, t_stat status) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(&tq_class, uptr, &drive);
    if (cp == nullptr) return;
    MSCP_DBG(cp, DBG_TRC, "tq_io_complete(status=%d)\n", status);
    TQ_XFER& x = tq_xfer[drive];
    x.io_pending = false;
    if (x.io_gen != x.gen) {
        // Its command was aborted or reset; the tape still moved.
        account_position(drive, x.io_opc, x.io_mdf, status);
        return;
    }
    x.io_status = status;
    x.io_complete = true;
    // Fixes the moment in simulated time, independent of how long the host's file access took:
    // with a start at cycle 1000 and XTIME 500, the bottom phase is due at 1500.
    sim_activate_at(uptr, x.io_start + static_cast<uint32_t>(cp->cls->xtime));
}

// Service routine of the four drives, run once for the top phase and once for the bottom phase of
// each motion command. io_complete alone tells them apart. Tape and write protection are tested
// again in both, since they may have changed after motion_valid accepted the command.
t_stat tq_svc(UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_drive_of_unit(&tq_class, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    TQ_XFER& x = tq_xfer[drive];
    bool bottom = x.io_complete;
    // Cleared at once, so the result is used for one bottom phase only and forget_transfer cannot
    // count the same call a second time.
    x.io_complete = false;
    // Packet numbers run below MSCP_PACKETS, and 0 stands for no packet. The mask keeps a value
    // deposited through the CPKT register inside the packet array.
    int32_t pkt = cp->drv[drive].cpkt & (MSCP_PACKETS - 1);
    if (pkt == 0) {
        // The late wake-up of an aborted command's call is no error.
        return x.io_gen != x.gen ? SCPE_OK : SCPE_IERR;
    }
    MSCP_PKT& p = cp->pak[pkt];
    int32_t opc = p.d[MSCP_W_OPC] & 0xFF;
    int32_t mdf = p.d[MSCP_W_MOD];
    uint32_t bc = mscp_get32(p, MSCP_W_BCL);
    // For OP_POS these two longwords are not a byte count and an address but the number of records
    // and the number of tape marks to skip.
    uint32_t ba = mscp_get32(p, MSCP_W_BAL);
    MSCP_DBG(cp, DBG_TRC, "tq_svc(unit=%d, pkt=%d, cmd=%s, mdf=0x%0X, bc=0x%0x, phase=%s)\n", drive, pkt,
             mscp_opcode_names[opc & 0x3F], mdf, bc, bottom ? "bottom" : "top");
    // Reached mainly through tq_detach_drive, which wakes the unit so that the command in progress
    // gets its answer.
    if (!is_attached(uptr)) {
        motion_end(cp, drive, 0, ST_OFL_NOVOL, 0);
        return SCPE_OK;
    }
    if (validity(opc) & CMF_WR) {
        if (hw_write_protected(uptr)) {
            uptr->flags |= TQ_SXC;
            motion_end(cp, drive, 0, ST_WPR_HW, 0);
            return SCPE_OK;
        }
        if (cp->drv[drive].uflg & UF_WPS) {
            uptr->flags |= TQ_SXC;
            motion_end(cp, drive, 0, ST_WPR_SW, 0);
            return SCPE_OK;
        }
    }
    uint8_t* buf = x.buf.get();
    if (!bottom) {
        if (x.io_pending) {
            // A call of an aborted command is still with the I/O thread.
            sim_activate(uptr, cp->cls->xtime);
            return SCPE_OK;
        }
        // Recorded before the library is called, so that a completion delivered before the call
        // returns finds the right generation, opcode and modifiers.
        x.io_gen = x.gen;
        x.io_opc = opc;
        x.io_mdf = mdf;
        x.io_pending = true;
        switch (opc) {
        case OP_ACC:
        case OP_CMP:
        case OP_RD:
            if (mdf & MD_REV)
                sim_tape_rdrecr_async(uptr, buf, &x.tbc, TQ_MAXFR, tq_io_complete);
            else
                sim_tape_rdrecf_async(uptr, buf, &x.tbc, TQ_MAXFR, tq_io_complete);
            break;
        case OP_WR: {
            // The DMA routines return the number of bytes not moved. With a count of 512 and a
            // return of 112, got is 400 and the error address is ba + 400.
            int32_t got = static_cast<int32_t>(bc) - uba_dma_rd_bytes(ba, static_cast<int32_t>(bc), buf);
            if (got < static_cast<int32_t>(bc)) {
                // The data is fetched before the tape moves, so after a bus error nothing has been
                // written and no completion will come. io_pending must be cleared here, or the
                // next command would wait for it indefinitely.
                x.io_pending = false;
                mscp_put32(p, MSCP_W_BCL, 0);
                bool sent;
                if (tq_log_bus_error(cp, pkt, ba + static_cast<uint32_t>(got), &sent))
                    motion_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_HNXM, bc);
                return SCPE_OK;
            }
            sim_tape_wrrecf_async(uptr, buf, bc, tq_io_complete);
            break;
        }
        case OP_ERS: sim_tape_wreomrw_async(uptr, tq_io_complete); break;
        case OP_ERG:
            // This command makes no library call and ends in the top phase, hence the reset of
            // io_pending. Neither the tape nor the object position moves; only the flags change.
            x.io_pending = false;
            if (sim_tape_eot(uptr)) uptr->flags |= TQ_SXC;
            uptr->flags &= ~TQ_TMK;
            motion_end(cp, drive, 0, ST_SUC, 0);
            return SCPE_OK;
        case OP_WTM: sim_tape_wrtmk_async(uptr, tq_io_complete); break;
        case OP_POS: {
            x.skrec = x.sktmk = x.skobj = 0;
            if (mdf & MD_RWD) {
                // The rewind is counted now because it comes first in the library call. The
                // completion then only has to add the objects skipped, whether it belongs to a
                // live command or an aborted one.
                uptr->flags &= ~(TQ_POL | TQ_TMK);
                tq_objp[drive] = 0;
            }
            // Translates the modifiers for the library: 0x0006 becomes rewind plus records only.
            // The check for logical end of tape applies to forward motion alone, so MD_DLE is
            // ignored along with MD_REV.
            uint32_t flags = ((mdf & MD_RWD) ? TAPE_POS_REWIND : 0) | ((mdf & MD_OBC) ? TAPE_POS_RECORDS_ONLY : 0) |
                             ((mdf & MD_REV) ? TAPE_POS_REVERSE : 0) |
                             (((mdf & MD_DLE) && !(mdf & MD_REV)) ? TAPE_POS_CHECK_LEOT : 0);
            // A rewind already counted the position from 0.
            x.io_mdf = mdf & ~MD_RWD;
            sim_tape_position_async(uptr, flags, bc, &x.skrec, mscp_get32(p, MSCP_W_BAL), &x.sktmk, &x.skobj,
                                    tq_io_complete);
            break;
        }
        default: x.io_pending = false; return SCPE_IERR;
        }
        return SCPE_OK;
    }
    t_stat st = x.io_status;
    switch (opc) {
    case OP_ACC:
    case OP_CMP:
    case OP_RD: {
        bool rev = (mdf & MD_REV) != 0;
        // Done before any of the exits below, because the tape has moved past the record even if
        // its data never reaches the host.
        account_position(drive, opc, mdf, st);
        if (st == TAPE_ST_TAPE_MARK && !rev) uptr->flags |= TQ_TMK;
        if (st == TAPE_ST_OK && !rev) uptr->flags &= ~TQ_TMK;
        int32_t sts = map_status(uptr, st);
        if (sts == ST_DRV) {
            mscp_put32(p, MSCP_W_BCL, 0);
            return fatal_end(cp, drive, pkt);
        }
        // Ends here without touching host memory: OP_ACC only checks that the record can be read,
        // and with an error there is no data to deliver. The byte count is zero, but the record
        // length found is still reported.
        if (sts != ST_SUC || opc == OP_ACC) {
            if (sts == ST_TMK) uptr->flags |= TQ_SXC;
            mscp_put32(p, MSCP_W_BCL, 0);
            motion_end(cp, drive, 0, sts, x.tbc);
            return SCPE_OK;
        }
        uint32_t used = x.tbc;
        // The record is longer than the host's buffer. With a count of 512 and a record of 600
        // bytes, 512 are transferred, the status is ST_RDT and the response gives 600 as the
        // record length. The tape stands past the whole record. A shorter record is no error; used
        // is then its own length.
        if (x.tbc > bc) {
            uptr->flags |= TQ_SXC;
            sts = ST_RDT;
            used = bc;
        }
        if (opc == OP_RD) {
            // On a bus error the host is told how many bytes did arrive; the address logged is the
            // first one that failed.
            int32_t put = static_cast<int32_t>(used) - uba_dma_wr_bytes(ba, static_cast<int32_t>(used), buf);
            if (put < static_cast<int32_t>(used)) {
                mscp_put32(p, MSCP_W_BCL, static_cast<uint32_t>(put));
                bool sent;
                if (tq_log_bus_error(cp, pkt, ba + static_cast<uint32_t>(put), &sent))
                    motion_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_HNXM, x.tbc);
                return SCPE_OK;
            }
        } else {
            // One byte at a time, so that the reported count is the exact offset of the first
            // difference or of the first address that does not answer.
            for (uint32_t i = 0; i < used; i++) {
                uint8_t host;
                // A reverse compare lines up the ends of the two buffers and works down. With a
                // count of 512 and a record of 500 bytes, the first step compares ba + 511 with
                // buf[499].
                uint32_t at = rev ? ba + bc - i - 1 : ba + i;
                uint8_t ours = rev ? buf[x.tbc - i - 1] : buf[i];
                if (uba_dma_rd_bytes(at, 1, &host) != 0) {
                    mscp_put32(p, MSCP_W_BCL, i);
                    bool sent;
                    if (tq_log_bus_error(cp, pkt, at, &sent))
                        motion_end(cp, drive, sent ? MSCP_EF_LOG : 0, ST_HNXM, x.tbc);
                    return SCPE_OK;
                }
                if (host != ours) {
                    uptr->flags |= TQ_SXC;
                    mscp_put32(p, MSCP_W_BCL, i);
                    motion_end(cp, drive, 0, ST_CMP, x.tbc);
                    return SCPE_OK;
                }
            }
        }
        mscp_put32(p, MSCP_W_BCL, used);
        motion_end(cp, drive, 0, sts, x.tbc);
        return SCPE_OK;
    }
    case OP_WR:
        // A failed write is not counted in the object position, and the datagram and end message
        // give the position from before it.
        if (st != TAPE_ST_OK) return fatal_end(cp, drive, pkt);
        account_position(drive, opc, mdf, st);
        // The record was written and the status is success, but past the end the exception stops
        // the following commands until the host acknowledges it with MD_CSE.
        if (sim_tape_eot(uptr)) uptr->flags |= TQ_SXC;
        uptr->flags &= ~TQ_TMK;
        motion_end(cp, drive, 0, ST_SUC, bc);
        return SCPE_OK;
    case OP_WTM:
        if (st != TAPE_ST_OK) return fatal_end(cp, drive, pkt);
        account_position(drive, opc, mdf, st);
        if (sim_tape_eot(uptr)) uptr->flags |= TQ_SXC;
        uptr->flags &= ~TQ_TMK;
        motion_end(cp, drive, 0, ST_SUC, 0);
        return SCPE_OK;
    case OP_ERS:
        if (st != TAPE_ST_OK) return fatal_end(cp, drive, pkt);
        uptr->flags &= ~(TQ_POL | TQ_TMK);
        // Erasing leaves the tape at its beginning, so the count is set directly and
        // account_position is not needed.
        tq_objp[drive] = 0;
        motion_end(cp, drive, 0, ST_SUC, 0);
        return SCPE_OK;
    default: {  // OP_POS
        int32_t sts = map_status(uptr, st);
        // Stopping at a tape mark, the beginning of the tape or the logical end is a normal
        // outcome of positioning and is reported in sts. Any other failure leaves the position
        // unknown and stops the run.
        if (st != TAPE_ST_OK && st != TAPE_ST_TAPE_MARK && st != TAPE_ST_BOT && st != TAPE_ST_LEOT)
            return fatal_end(cp, drive, pkt);
        MSCP_DBG(cp, DBG_REQ, "Position Done: mdf=0x%04X, nrec=%d, ntmk=%d, skrec=%d, sktmk=%d, skobj=%d\n", mdf,
                 static_cast<int>(bc), static_cast<int>(mscp_get32(p, MSCP_W_BAL)), static_cast<int>(x.skrec),
                 static_cast<int>(x.sktmk), static_cast<int>(x.skobj));
        // MD_RWD is masked off because the top phase has already zeroed the count; the skip is
        // added to that zero.
        account_position(drive, opc, mdf & ~MD_RWD, st);
        // The counts achieved replace the counts requested in the same words, so the request
        // values must not be needed after this.
        mscp_put32(p, 8, x.skrec);
        mscp_put32(p, 10, x.sktmk);
        motion_end(cp, drive, 0, sts, 0);
        return SCPE_OK;
    }
    }
}

// --- Unibus, services, reset ------------------------------------------------

t_stat tq_quesvc(UNIT*) { return mscp_quesvc(&tq_ctx); }
t_stat tq_tmrsvc(UNIT*) { return mscp_tmrsvc(&tq_ctx); }
t_stat tq_rd(int32_t* data, int32_t pa, int32_t access) { return mscp_rd(&tq_class, data, pa, access); }
t_stat tq_wr(int32_t data, int32_t pa, int32_t access) { return mscp_wr(&tq_class, data, pa, access); }
int32_t tq_inta() { return mscp_ack(&tq_class); }

// Used both for the simulator's RESET and as the class's reset hook. It brings the port back to
// its initial state, drops every command and queue, and takes all drives offline, but leaves tapes
// attached and SET plug numbers alone.
t_stat tq_port_reset(MSCP_PORT* cp) {
    MSCP_DBG(cp, DBG_TRC, "tq_reset\n");
    // The first reset also gives the drives their default plugs.
    if (!cp->named)
        for (int32_t i = 0; i < MSCP_DRIVES; i++) cp->drv[i].plug = i;
    mscp_name_units(cp);
    mscp_port_reset(cp);
    // The host access timer stays off until SET CONTROLLER CHARACTERISTICS.
    cp->htmo = 0;
    // Both timer fields are cleared after mscp_port_reset, so whatever it put there does not start
    // the timer.
    cp->hat = 0;
    t_stat result = SCPE_OK;
    for (int32_t i = 0; i < MSCP_UNITS; i++) {
        UNIT* u = &cp->units[i];
        if (i < MSCP_DRIVES) {
            // The library's reset finishes a call in flight and delivers
            // it (counted as of no command) before the drive is cancelled.
            forget_transfer(i);
            // The generation was bumped just before, so a completion delivered in here is counted
            // and dropped and does not schedule a bottom phase. In the other order it would be
            // taken for a live one.
            sim_tape_reset(u);
        }
        sim_cancel(u);
        if (i < MSCP_DRIVES) {
            tq_xfer[i].io_pending = false;
            u->flags &= ~TQ_STATE;
            cp->drv[i].uflg = 0;
            cp->drv[i].cpkt = 0;
            cp->drv[i].pktq = 0;
            // Allocated once and reused by later resets. If memory runs out, the loop still
            // finishes with the other units, and the caller gets SCPE_MEM.
            if (!tq_xfer[i].buf) {
                tq_xfer[i].buf.reset(new (std::nothrow) uint8_t[TQ_MAXFR]());
                if (!tq_xfer[i].buf) result = SCPE_MEM;
            }
        }
    }
    mscp_update_max_plug(cp);
    return result;
}

t_stat tq_reset(DEVICE*) { return tq_port_reset(&tq_ctx); }

// The tape is attached but not online: the host must send OP_ONL, which rewinds it and zeroes the
// object position. Flags left from the previous tape are cleared only after the attach has
// succeeded.
t_stat tq_attach_drive(UNIT* uptr, const char* text) {
    t_stat r = sim_tape_attach(uptr, text, DBG_TAP);
    if (r != SCPE_OK) return r;
    uptr->flags &= ~(TQ_SXC | TQ_POL | TQ_TMK);
    // Attention is raised only while the controller is up, so that the port can tell the host
    // about the new tape.
    if (tq_ctx.csta == MSCP_CST_UP) uptr->flags |= TQ_ATN;
    return SCPE_OK;
}

t_stat tq_detach_drive(UNIT* uptr) {
    int32_t drive = 0;
    MSCP_PORT* cp = mscp_port_of_unit(&tq_class, uptr, &drive);
    if (cp == nullptr) return SCPE_IERR;
    t_stat r = sim_tape_detach(uptr);
    if (r != SCPE_OK) return r;
    uptr->flags &= ~TQ_STATE;
    // The unit may also be one of the two service units, which have no entry in drv.
    if (drive < MSCP_DRIVES) {
        cp->drv[drive].uflg = 0;
        // A call in flight was delivered by the detach; its command ends
        // as not attached.
        if (cp->drv[drive].cpkt != 0) sim_activate(uptr, 0);
    }
    return SCPE_OK;
}

t_stat tq_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

// --- SET and SHOW ---------------------------------------------------------------

t_stat tq_set_type(UNIT*, int32_t value, const char* text, void*) {
    if (value < 0 || value > 3 || (text != nullptr && value != TKUSER)) return SCPE_ARG;
    // An attached tape would get a new end of tape under it, since end_flags compares with the
    // unit's capacity.
    for (int32_t i = 0; i < MSCP_DRIVES; i++)
        if (tq_ctx.units[i].flags & UNIT_ATTACHED) return SCPE_ALATT;
    if (text != nullptr) {
        uint64_t n = 0;
        if (*text == '\0') return SCPE_ARG;
        for (const char* s = text; *s; s++) {
            if (*s < '0' || *s > '9') return SCPE_ARG;
            n = n * 10 + static_cast<uint64_t>(*s - '0');
            // Tested after each digit, so a long string of digits cannot overflow n, and the later
            // shift by 20 stays within 64 bits. Values from 30 to 2000000000 are accepted; 100
            // becomes 104857600 bytes.
            if (n > 2000000000) return SCPE_ARG;
        }
        if (n < 30) return SCPE_ARG;
        tq_devcap = n << 20;
    }
    // Refreshed from DEVCAP on each call, so choosing TKUSER without a size uses the last one
    // given.
    drv_tab[TKUSER].cap = tq_devcap;
    tq_devtype = value;
    for (int32_t i = 0; i < MSCP_DRIVES; i++) tq_ctx.units[i].capacity = drv_tab[value].cap;
    return SCPE_OK;
}

t_stat tq_show_type(FILE* st, UNIT*, int32_t, const void*) {
    std::fprintf(st, "%s (%dMB)", row().name, static_cast<int>(row().cap >> 20));
    return SCPE_OK;
}

t_stat tq_set_plug(UNIT* uptr, int32_t, const char* text, void*) { return mscp_set_plug(&tq_class, uptr, text); }
t_stat tq_show_plug(FILE* st, UNIT* uptr, int32_t, const void*) { return mscp_show_plug(&tq_class, st, uptr); }

t_stat tq_show_ctrl(FILE* st, UNIT*, int32_t value, const void*) {
    mscp_show_ctrl(st, &tq_ctx, value);
    return SCPE_OK;
}

t_stat tq_show_unitq(FILE* st, UNIT* uptr, int32_t, const void*) {
    return mscp_show_drive_queue(&tq_class, st, uptr);
}

t_stat tq_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "%s (TQ)\n\n", "TUK50 TMSCP magnetic tape controller");
    std::fprintf(st, "The TQ controller simulates the %s TMSCP tape controller.  TQ options\n", "TUK50");
    std::fputs("include the drive type (TK50, TK70, TU81, TKUSER=n MB) and each drive's\n"
               "write lock, unit plug, tape format (ZELK, E11, TPC, P7B, AWS) and capacity:\n\n",
               st);
    mscp_help_modifiers(st, dptr);
    // BOOT says so only when the boot table has a row for the device.
    if (sys_boot_supported(dptr->name)) std::fprintf(st, "\nThe %s device supports the BOOT command.\n", dptr->name);
    std::fputs("\n", st);
    dk_help_registers(st, dptr);
    std::fputs("Error handling is as follows:\n\n"
               "    error         processed as\n"
               "    not attached  tape not ready\n\n"
               "    end of file   end of medium\n"
               "    OS I/O error  fatal tape error\n\n",
               st);
    return sim_tape_attach_help(st, dptr, nullptr, 0, nullptr);
}

const char* tq_description(DEVICE*) { return "TUK50 TMSCP magnetic tape controller"; }

constexpr uint32_t DRIVE_FLAGS = UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE | UNIT_IDLE_CAPABLE;

}  // namespace

// The position in this array fixes the role: the first MSCP_DRIVES entries are tapes and pair up
// with tq_xfer, tq_objp and the port's drv, then come the timer and the queue service. Only the
// tapes have DRIVE_FLAGS and so can be attached.
UNIT tq_units[MSCP_UNITS] = {
    UDATA(tq_svc, DRIVE_FLAGS, 180 * MiB),
    UDATA(tq_svc, DRIVE_FLAGS, 180 * MiB),
    UDATA(tq_svc, DRIVE_FLAGS, 180 * MiB),
    UDATA(tq_svc, DRIVE_FLAGS, 180 * MiB),
    UDATA(tq_tmrsvc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(tq_quesvc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
};

namespace {

// The address holds until the first autoconfiguration.
BUSINFO tq_dib = mscp_make_dib(tq_rd, tq_wr, tq_inta, TQ_INT_SLOT, IOPAGE_BASE + 0x1940);


// The entries point straight at live state, so moving or resizing a field means changing its row.
// Several rows view arrays of structures as plain words: PKTS starts at the first packet's link
// and relies on each packet being that link followed directly by its MSCP_PKT_WORDS words, with no
// padding.
REGISTER tq_registers[] = {
    HRDATA("SA", &tq_ctx.sa, 16, "status/address register"),
    HRDATA("SAW", &tq_ctx.saw, 16, "written data"),
    HRDATA("S1DAT", &tq_ctx.s1dat, 16, "step 1 init host data"),
    HRDATA("CQIOFF", &tq_ctx.cq_ioff, 32, "command queue intr offset"),
    HRDATA("CQBA", &tq_ctx.cq_ba, 22, "command queue base address"),
    REGDATA("CQLNT", &tq_ctx.cq_lnt, 16, 8, 2, 1, "command queue length", REG_NONZERO),
    REGDATA("CQIDX", &tq_ctx.cq_idx, 16, 8, 2, 1, "command queue index"),
    HRDATA("TQIOFF", &tq_ctx.rq_ioff, 32, "request queue intr offset"),
    HRDATA("TQBA", &tq_ctx.rq_ba, 22, "request queue base address"),
    REGDATA("TQLNT", &tq_ctx.rq_lnt, 16, 8, 2, 1, "request queue length", REG_NONZERO),
    REGDATA("TQIDX", &tq_ctx.rq_idx, 16, 8, 2, 1, "request queue index"),
    DRDATA("FREE", &tq_ctx.freq, 5, "head of free packet list"),
    DRDATA("RESP", &tq_ctx.rspq, 5, "head of response packet list"),
    DRDATA("PBSY", &tq_ctx.pbsy, 5, "number of busy packets"),
    HRDATA("CFLGS", &tq_ctx.cflgs, 16, "controller flags"),
    HRDATA("CSTA", &tq_ctx.csta, 4, "controller state"),
    HRDATA("PERR", &tq_ctx.perr, 9, "port error number"),
    DRDATA("CRED", &tq_ctx.credits, 5, "host credits"),
    DRDATA("HAT", &tq_ctx.hat, 17, "host available timer"),
    DRDATA("HTMO", &tq_ctx.htmo, 17, "host timeout value"),
    mscp_drive_reg("CPKT", &tq_ctx.drv[0].cpkt, 16, 16, "current packet, units 0 to 3"),
    mscp_drive_reg("PKTQ", &tq_ctx.drv[0].pktq, 16, 16, "packet queue, units 0 to 3"),
    mscp_drive_reg("UFLG", &tq_ctx.drv[0].uflg, 16, 16, "unit flags, units 0 to 3"),
    REGDATA("POS", &tq_units[0].pos, 10, 64, 0, MSCP_DRIVES, "position, units 0 to 3", REG_UNIT_ARRAY),
    REGDATA("OBJP", &tq_objp[0], 10, 32, 0, MSCP_DRIVES, "object position, units 0 to 3"),
    FLDATA("PRGI", &tq_ctx.prgi, 0, "purge interrupt pending", REG_HIDDEN),
    FLDATA("PIP", &tq_ctx.pip, 0, "poll in progress", REG_HIDDEN),
    FLDATA("INT", &tq_ctx.irq, 0, "interrupt pending flag"),
    DRDATA("ITIME", &tq_class.itime, 24, "init time delay, except stage 4", MSCP_TIMING_FLAGS),
    DRDATA("I4TIME", &tq_class.i4time, 24, "init stage 4 delay", MSCP_TIMING_FLAGS),
    DRDATA("QTIME", &tq_class.qtime, 24, "response time for 'immediate' packets", MSCP_TIMING_FLAGS),
    DRDATA("XTIME", &tq_class.xtime, 24, "response time for data transfers", MSCP_TIMING_FLAGS),
    DRDATA("RWTIME", &tq_rwtime, 32, "rewind time 2 sec (adjusted later)", MSCP_TIMING_FLAGS),
    BRDATA("PKTS", &tq_ctx.pak[0].link, 16, 16, MSCP_PACKETS * (MSCP_PKT_WORDS + 1),
           "packet buffers, 33W each, 32 entries"),
    mscp_drive_reg("PLUG", &tq_ctx.drv[0].plug, 10, 32, "unit plug value, units 0 to 3", REG_READ_ONLY),
    DRDATA("DEVTYPE", &tq_devtype, 2, "device type", REG_HIDDEN | REG_READ_ONLY),
    DRDATA("DEVCAP", &tq_devcap, 64, "device capacity", REG_HIDDEN | REG_READ_ONLY),
    reg_devaddr(tq_dib),
    reg_devvec(tq_dib, "device vector"),
    REG_END,
};

constexpr uint32_t XU = MOD_EXTENDED | MOD_UNIT;
constexpr uint32_t XD = MOD_EXTENDED | MOD_DEVICE;

// In the type rows the second column is the value handed to tq_set_type, and so an index into
// drv_tab. TKUSER alone demands a size.
MODIFIER tq_modifiers[] = {
    mod_write_enabled(UNIT_TAPE_WRITE_LOCK, "Write enable tape drive"),
    mod_write_locked(UNIT_TAPE_WRITE_LOCK, "Write lock tape drive"),
    MSCP_SHOW_MODIFIERS(tq_show_ctrl),
    {XU | MOD_NAMED_ONLY, 0, "UNITQ", nullptr, nullptr, tq_show_unitq, nullptr, "Display unit queue"},
    {XD, 0, nullptr, "TK50", tq_set_type, nullptr, nullptr, "Set TK50 Device Type"},
    {XD, 1, nullptr, "TK70", tq_set_type, nullptr, nullptr, "Set TK70 Device Type"},
    {XD, 2, nullptr, "TU81", tq_set_type, nullptr, nullptr, "Set TU81 Device Type"},
    {XD | MOD_VALUE_REQUIRED, TKUSER, nullptr, "TKUSER", tq_set_type, nullptr, nullptr,
     "Set TKUSER=size Device Type"},
    {XD, 0, "TYPE", nullptr, nullptr, tq_show_type, nullptr, "Display device type"},
    {XU | MOD_VALUE_OPTIONAL, 0, "UNIT", "UNIT", tq_set_plug, tq_show_plug, nullptr, "Set/Display Unit plug value"},
    TAPE_DRIVE_FORMAT_MODIFIERS,
    mod_address(004),
    mod_vector(),
    mod_end(),
};

// The masks must match the DBG_ constants used in the code, and DBG_TAP is also what
// tq_attach_drive gives the tape library for its own messages.
DEBTAB tq_debug[] = {
    MSCP_PORT_DEBTAB(DBG_TRC, DBG_INI, DBG_REG, DBG_REQ),
    {"TAPE", DBG_TAP, "display sim_tape activities"},
    {"STR", TAPE_DBG_STR, "display tape structure detail"},
    TAPE_DRIVE_DEBTAB_POS_DATA,
    {nullptr, 0, nullptr},
};

}  // namespace

DEVICE tq_dev = {
    .name = "TQ", .units = tq_units, .registers = tq_registers, .modifiers = tq_modifiers,
    .unit_count = MSCP_UNITS, .addr_radix = 10, .addr_width = 64, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = tq_reset, .boot = tq_boot, .attach = tq_attach_drive, .detach = tq_detach_drive,
    .context = &tq_dib, .flags = DEVICE_UNIBUS | DEVICE_TYPE_TAPE | DEVICE_DEBUG | DEVICE_CAN_DISABLE,
    .debug_mask = 0, .debug_flags = tq_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = tq_help, .attach_help = sim_tape_attach_help,
    .help_context = nullptr, .description = tq_description, .break_types = nullptr,
};

namespace {

// Binds the port to its device once, before anything else runs.
struct TqBinder {
    // Completes the links that tq_ctx cannot get from its own definition. Objects in one source
    // file are initialised in order of definition, so tq_binder has to stay below tq_ctx, or the
    // context's own initialisation could overwrite these values.
    TqBinder() {
        tq_ctx.cls = &tq_class;
        tq_ctx.dev = &tq_dev;
        tq_ctx.units = tq_units;
        tq_ctx.cnum = 0;
        tq_ctx.sa = 0x0940;
        // Each drive starts with its own index as its plug number. mscp_update_max_plug runs
        // afterwards because it depends on the plugs being set.
        for (int32_t d = 0; d < MSCP_DRIVES; d++) tq_ctx.drv[d].plug = d;
        mscp_update_max_plug(&tq_ctx);
    }
} tq_binder;

}  // namespace

// BOOT TQn passes the drive's MSCP unit (plug) number in R3.
int32_t tq_drive_plug(const UNIT* uptr) { return mscp_drive_plug(&tq_class, uptr); }
