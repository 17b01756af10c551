// TS: the TS11 tape subsystem, one drive on the tape library.
//
// The host writes the address of a four-word command packet to TSDB; the
// controller fetches it by DMA, runs the command one TIME later, and writes
// a message packet to the buffer the last write-characteristics command
// announced (until then only WCHR runs: TSSR bit 10, need buffer address).
// TSSR's termination class, MXS0-MSX4 and MRFC tell the outcome. Interrupt
// slot 38 (BR5 bit 6), the vector from the bus record. BOOT is a register
// set only by DEPOSIT: the next service reads the second record to 0.
#include "pdp11_dkhelp.h"
#include "pdp11_io.h"
#include "pdp11_tables.h"
#include "pdp11_tape_rows.h"
#include "scp.h"
#include "sim_tape.h"
#include "vax_defs.h"
#include "vax_sys.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

namespace {

// TSSR
constexpr int32_t TSSR_SC = 0x8000, TSSR_RMR = 0x1000, TSSR_NXM = 0x0800, TSSR_NBA = 0x0400,
                  TSSR_A17 = 0x0200, TSSR_A16 = 0x0100, TSSR_SSR = 0x0080, TSSR_OFL = 0x0040,
                  TSSR_MBZ = 0x6030, TSSR_V_TC = 1;
// CHDR
constexpr int32_t CMD_ACK = 0x8000, CMD_CVC = 0x4000, CMD_OPP = 0x2000, CMD_SWP = 0x1000, CMD_IE = 0x0080,
                  CMD_MBZ = 0x0060;
// MXS0
constexpr int32_t XS0_TMK = 0x8000, XS0_RLS = 0x4000, XS0_LET = 0x2000, XS0_RLL = 0x1000, XS0_WLE = 0x0800,
                  XS0_NEF = 0x0400, XS0_ILC = 0x0200, XS0_ILA = 0x0100, XS0_MOT = 0x0080, XS0_ONL = 0x0040,
                  XS0_IE = 0x0020, XS0_VCK = 0x0010, XS0_PET = 0x0008, XS0_WLK = 0x0004, XS0_BOT = 0x0002,
                  XS0_EOT = 0x0001;
constexpr int32_t XS1_UCOR = 0x0002;
constexpr int32_t XS2_XTF = 0x0081;
constexpr int32_t XS3_OPI = 0x0040, XS3_RIB = 0x0001;
constexpr int32_t XS4_HDS = 0x8000;
// WOPT
constexpr int32_t WCH_ESS = 0x0080, WCH_ENB = 0x0040, WCH_EAI = 0x0020, WCH_ERI = 0x0010;
constexpr int32_t WCHX_HDS = 0x0020;

// Results: class in bits 3-1, status bits in the low half, MXS0 in the high.
constexpr int32_t TC0 = 0, TC2 = 2 << TSSR_V_TC, TC3 = 3 << TSSR_V_TC, TC4 = 4 << TSSR_V_TC,
                  TC5 = 5 << TSSR_V_TC, TC6 = 6 << TSSR_V_TC;
// Packs an outcome into one word. XTC(0xC000, TC2) gives 0xC0000004, whose low half holds class 2
// in bits 3-1 and whose high half is later ORed into MXS0 by end_command.
constexpr int32_t XTC(int32_t xs0, int32_t tc) { return (xs0 << 16) | tc; }
constexpr int32_t GET_TC(int32_t r) { return (r >> TSSR_V_TC) & 7; }

// Messages
constexpr int32_t MSG_ACK = 0x8000, MSG_MATN = 0x0013, MSG_CEND = 0x0010, MSG_CFAIL = 0x0011,
                  MSG_CERR = 0x0012;
// Indexed by termination class: 0 and 2 end normally (0x8010), 1 is attention (0x8013), 3 is a
// rejected command (0x8011) and 4-7 are errors (0x8012). Each entry carries the ACK bit, which
// gives the command buffer back to the host.
const int32_t tc_msg[8] = {0x8010, 0x8013, 0x8010, 0x8011, 0x8012, 0x8012, 0x8012, 0x8012};

enum : int32_t { FNC_READ = 1, FNC_WCHR = 4, FNC_WRIT = 5, FNC_WSSM = 6, FNC_POS = 8, FNC_FMT = 9,
                 FNC_CTL = 10, FNC_INIT = 11, FNC_GSTA = 15 };
// FLG_MO demands an attached tape and a cleared volume check, FLG_WR a tape that isn't write
// protected, and FLG_AD a buffer address within 18 bits. ts_svc tests them before the tape moves.
constexpr int32_t FLG_MO = 0x8, FLG_WR = 0x4, FLG_AD = 0x2;
struct FNC_ROW {
    const char* name;
    // The number of valid modes, not a mask: modes 0 to modes-1 pass, so a row with 0 rejects the
    // function whatever its mode.
    int32_t modes, flags;
};
// Indexed by CHDR bits 4-0, so it must keep 32 rows in function order. The numeric names are
// octal, and the row called "10" would be index 8, which is POS here.
const FNC_ROW fnc_tab[32] = {
    {"0", 0, 0},     {"READ", 4, FLG_MO | FLG_AD}, {"2", 0, 0},  {"3", 0, 0},
    {"WCHR", 1, 0},  {"WRITE", 2, FLG_MO | FLG_WR | FLG_AD}, {"WSSM", 1, FLG_AD}, {"7", 0, 0},
    {"POS", 5, FLG_MO}, {"FMT", 3, FLG_MO | FLG_WR}, {"CTL", 5, FLG_MO}, {"INIT", 1, 0},
    {"14", 0, 0},    {"15", 0, 0},    {"16", 0, 0},    {"GSTA", 1, 0},
    {"20", 0, 0},    {"21", 0, 0},    {"22", 0, 0},    {"23", 0, 0},
    {"24", 0, 0},    {"25", 0, 0},    {"26", 0, 0},    {"27", 0, 0},
    {"30", 0, 0},    {"31", 0, 0},    {"32", 0, 0},    {"33", 0, 0},
    {"34", 0, 0},    {"35", 0, 0},    {"36", 0, 0},    {"37", 0, 0},
};

constexpr uint32_t DBG_REG = 0x1, DBG_REQ = 0x2, DBG_TAP = 0x80000000;
constexpr int32_t TS_INT_SLOT = 38;
// The largest transfer, which a 16-bit count of 0 stands for. It is also the size of the record
// buffer, so raising one without the other would break read_record and write_record.
constexpr int32_t TS_MAXFR = 65536;

}  // namespace

// Registers (the message packet words in their order: MHDR, length, MRFC,
// MXS0-MSX4)
int32_t tssr, tsba, tsdbx;
int32_t ts_cmd[4];   // CHDR, CADL, CADH, CLNT
// Copied to host memory word by word in this order by end_command, so the order is part of the
// interface.
int32_t ts_msg[8];   // MHDR, length, MRFC, MXS0, MXS1, MXS2, MXS3, MSX4
// Loaded by wchr and kept from command to command until a subsystem reset. It says where messages
// go and which options apply.
int32_t ts_wch[5];   // WADL, WADH, WLNT, WOPT, WXOPT
// ts_ownc and ts_ownm are 1 while the controller holds the command and message buffers. ts_attn
// holds back an attention message until the next command.
int32_t ts_int, ts_attn, ts_bcmd, ts_ownc, ts_ownm, ts_time = 2000;

namespace {

// The names below are references into the three arrays, so the packet loops can work by index
// while the commands work by name on the same storage.
int32_t& chdr = ts_cmd[0];
int32_t& cadl = ts_cmd[1];
int32_t& cadh = ts_cmd[2];
int32_t& clnt = ts_cmd[3];
int32_t& mhdr = ts_msg[0];
int32_t& mlen = ts_msg[1];
int32_t& mrfc = ts_msg[2];
int32_t& mxs0 = ts_msg[3];
int32_t& mxs1 = ts_msg[4];
int32_t& mxs2 = ts_msg[5];
int32_t& mxs3 = ts_msg[6];
int32_t& mxs4 = ts_msg[7];
int32_t& wadl = ts_wch[0];
int32_t& wadh = ts_wch[1];
int32_t& wlnt = ts_wch[2];
int32_t& wopt = ts_wch[3];
int32_t& wxopt = ts_wch[4];

// Holds one tape record between the tape library and DMA. ts_reset allocates it once, and it must
// exist before a record is read or written.
std::unique_ptr<uint8_t[]> tsxb;

}  // namespace

extern DEVICE ts_dev;
extern UNIT ts_unit;

namespace {

bool attached() { return (ts_unit.flags & UNIT_ATTACHED) != 0; }

void set_int(bool on) {
    ts_int = on ? 1 : 0;
    if (on)
        ubus_set_int(TS_INT_SLOT);
    else
        ubus_clr_int(TS_INT_SLOT);
}

// Rebuilds the MXS0 bits that mirror the drive, leaving error bits alone. With a tape attached EOT
// is not cleared up front, so once seen it stays until the tape is at BOT, is detached or the
// subsystem is reset. IE is copied from the current command header.
int32_t refresh_xs0(int32_t t) {
    if (attached()) {
        t = (t & ~(XS0_ONL | XS0_WLK | XS0_BOT | XS0_IE)) | XS0_ONL | XS0_PET;
        if (sim_tape_write_protected(&ts_unit)) t |= XS0_WLK;
        if (sim_tape_bot(&ts_unit)) t = (t | XS0_BOT) & ~XS0_EOT;
        if (sim_tape_eot(&ts_unit)) t = (t | XS0_EOT) & ~XS0_BOT;
    } else {
        t = (t & ~(XS0_ONL | XS0_WLK | XS0_BOT | XS0_EOT | XS0_IE)) | XS0_PET;
    }
    if (chdr & CMD_IE) t |= XS0_IE;
    return t;
}

// Bits 17-16 of tsba appear in TSSR bits 9-8: a tsba of 0x30000 shifted right by 8 gives 0x300.
// Must run after tsba or the attached state changes for TSSR to agree with them.
void refresh_tssr() {
    tssr = (tssr & ~(TSSR_A17 | TSSR_A16 | TSSR_MBZ | TSSR_OFL)) | ((tsba >> 8) & (TSSR_A17 | TSSR_A16)) |
           (attached() ? 0 : TSSR_OFL);
}

// Turns a tape library status into an XTC result. It also sets MXS0, MXS1 and MXS3 bits directly,
// so call it once per operation. MOT is set here just for the statuses where the tape moved
// although the call did not return OK.
int32_t map_status(t_stat st) {
    switch (st) {
    case TAPE_ST_OK: return 0;
    case TAPE_ST_TAPE_MARK: mxs0 |= XS0_MOT; return XTC(XS0_TMK | XS0_RLS, TC2);
    case TAPE_ST_UNATTACHED:
    case TAPE_ST_INVALID_FORMAT:
    // No record was found to work on, so the operation is reported as incomplete and the position
    // as lost or unusable through class 6.
    case TAPE_ST_EOM: mxs3 |= XS3_OPI; return XTC(XS0_RLS, TC6);
    // A reverse motion ran into the beginning of tape: class 2, an alert rather than an error,
    // with RIB telling the host why the count fell short.
    case TAPE_ST_BOT: mxs3 |= XS3_RIB; return XTC(XS0_BOT | XS0_RLS, TC2);
    case TAPE_ST_RECORD_ERROR: mxs0 |= XS0_MOT; mxs1 |= XS1_UCOR; return XTC(XS0_RLS, TC6);
    case TAPE_ST_IO_ERROR:
    case TAPE_ST_INVALID_LENGTH: mxs1 |= XS1_UCOR; return XTC(XS0_RLS, TC6);
    case TAPE_ST_WRITE_PROTECTED: return XTC(XS0_WLE | XS0_NEF, TC3);
    default: return 0;
    }
}

// End of a command: the message (when one is given and a buffer is
// known), TSSR, the interrupt.
void end_command(int32_t tc, int32_t xs0, int32_t msg) {
    // MXS0 must be final before the message is copied out, because the packet carries it.
    mxs0 = refresh_xs0(mxs0 | xs0);
    if (wxopt & WCHX_HDS) mxs4 |= XS4_HDS;
    if (msg && !(tssr & TSSR_NBA)) {
        mhdr = msg;
        // The length excludes the header and the length word itself: a 14-byte buffer announces 10
        // bytes of data.
        mlen = wlnt - 4;
        tsba = (wadh << 16) | wadl;
        // WLNT is at least 14 once wchr accepted it, so seven words go out, and the eighth, MSX4,
        // only when the host gave 16 bytes or more.
        int32_t words = std::min(wlnt / 2, 8);
        uint16_t out[8];
        for (int32_t i = 0; i < 8; i++) out[i] = static_cast<uint16_t>(ts_msg[i]);
        int32_t left = uba_dma_wr_words(static_cast<uint32_t>(tsba), words * 2, out);
        tsba += words * 2 - left;
        // The message itself could not be stored, so class 4 replaces the command's own class.
        // TSSR is then the host's only source for the failure.
        if (left != 0) {
            tssr |= TSSR_NXM;
            tc = (tc & ~(7 << TSSR_V_TC)) | TC4;
        }
    }
    int32_t bits = tc & 0xFFFF;
    // Special condition follows from any other bit: a clean end adds just SSR, while class 2 adds
    // 0x0004, 0x8000 and 0x0080, together 0x8084.
    tssr |= bits | (bits ? TSSR_SC : 0) | TSSR_SSR;
    refresh_tssr();
    if (chdr & CMD_IE) set_int(true);
    ts_ownc = ts_ownm = 0;
    if (sim_dbg_enabled(DBG_REQ, &ts_dev))
        sim_dbg_dev(DBG_REQ, &ts_dev, ">>CMPL: sta=%o, tc=%o, rfc=%d, pos=%" PRIu64 "\n", mxs0, GET_TC(tc), mrfc,
                    ts_unit.pos);
}

// Merges the results of a two-step command. The status bits of both are ORed, but classes can't
// be: 2 OR 4 would make 6. So the class field is masked out with 0xFFF1 and the higher class put
// in, which also picks the message.
void end_pair(int32_t first, int32_t second) {
    int32_t tc = std::max(GET_TC(first), GET_TC(second));
    int32_t st = ((first | second) & 0xFFF1) | (tc << TSSR_V_TC);
    end_command(st & 0xFFFF, ((first | second) >> 16) & 0xFFFF, tc_msg[tc]);
}

// --- Operations ---------------------------------------------------------------

int32_t space_fwd(int32_t count) {
    uint32_t n = count ? static_cast<uint32_t>(count) : 0x10000;
    do {
        // Set before the move, so an object that stops the motion counts as passed. With a count
        // of 5 and a tape mark as third object, n is 3 and MRFC reports 2.
        mrfc = static_cast<int32_t>((n - 1) & 0xFFFF);
        uint32_t len;
        t_stat st = sim_tape_sprecf(&ts_unit, &len);
        if (st != TAPE_ST_OK) return map_status(st);
        mxs0 |= XS0_MOT;
    } while (--n != 0);
    return 0;
}

// The reverse twin of space_fwd, with the same residual rule; hitting BOT ends it through
// map_status.
int32_t space_rev(int32_t count) {
    uint32_t n = count ? static_cast<uint32_t>(count) : 0x10000;
    do {
        mrfc = static_cast<int32_t>((n - 1) & 0xFFFF);
        uint32_t len;
        t_stat st = sim_tape_sprecr(&ts_unit, &len);
        if (st != TAPE_ST_OK) return map_status(st);
        mxs0 |= XS0_MOT;
    } while (--n != 0);
    return 0;
}

// One record without touching MRFC (inside READ, WRITE and FMT).
int32_t space_one(bool forward) {
    uint32_t len;
    t_stat st = forward ? sim_tape_sprecf(&ts_unit, &len) : sim_tape_sprecr(&ts_unit, &len);
    if (st != TAPE_ST_OK) return map_status(st);
    mxs0 |= XS0_MOT;
    return 0;
}

// Counts tape marks and passes over data records without counting them. With ESS set, two marks in
// a row end the skip early. For a count of 3, data, mark, mark leaves MRFC at 1 and returns TMK,
// LET and RLS with class 2.
int32_t skip_marks(int32_t count, bool forward) {
    // A count of 0 skips nothing.
    mrfc = count;
    if (mrfc == 0) return 0;
    // With ENB set, a forward skip starting at BOT acts as if a mark had just been passed, so a
    // first mark right there already counts as a double one.
    bool last_mark = forward && sim_tape_bot(&ts_unit) && (wopt & WCH_ENB);
    for (;;) {
        uint32_t len;
        t_stat st = forward ? sim_tape_sprecf(&ts_unit, &len) : sim_tape_sprecr(&ts_unit, &len);
        if (st == TAPE_ST_OK) {
            mxs0 |= XS0_MOT;
            // A data record separates marks, so the next mark can't complete a pair.
            last_mark = false;
            continue;
        }
        if (st != TAPE_ST_TAPE_MARK) return map_status(st);
        mxs0 |= XS0_MOT;
        mrfc = (mrfc - 1) & 0xFFFF;
        // Tested before the count, so a double mark that also uses up the count is still reported
        // as LET, only without RLS.
        if (last_mark && (wopt & WCH_ESS))
            return XTC(XS0_TMK | XS0_LET | (mrfc ? XS0_RLS : 0), TC2);
        last_mark = true;
        if (mrfc == 0) return 0;
    }
}

// Reads one record into tsxb, then stores at most the requested count in host memory. MRFC starts
// at the count and drops by one for each byte stored. A count of 512 on an 80-byte record leaves
// 432 and returns RLS; a count of 80 on a 512-byte record leaves 0 and returns RLL, both class 2.
int32_t read_record(bool reverse) {
    uint32_t c = clnt ? static_cast<uint32_t>(clnt) : TS_MAXFR;
    mrfc = static_cast<int32_t>(c);
    uint32_t tbc = 0;
    t_stat st = reverse ? sim_tape_rdrecr(&ts_unit, tsxb.get(), &tbc, TS_MAXFR)
                        : sim_tape_rdrecf(&ts_unit, tsxb.get(), &tbc, TS_MAXFR);
    if (st != TAPE_ST_OK) return map_status(st);
    mxs0 |= XS0_MOT;
    uint32_t ba = (static_cast<uint32_t>(cadh) << 16) | static_cast<uint32_t>(cadl);
    uint32_t n = std::min(c, tbc);
    bool fault = false;
    if (!reverse) {
        tsba = static_cast<int32_t>(ba);
        // Swapped bytes go out singly, because each address has its low bit flipped: record byte 0
        // lands at ba+1 and byte 1 at ba when ba is even.
        if (chdr & CMD_SWP) {
            for (uint32_t i = 0; i < n; i++, tsba++, mrfc--) {
                if (uba_dma_wr_bytes(static_cast<uint32_t>(tsba ^ 1), 1, &tsxb[i]) != 0) {
                    fault = true;
                    break;
                }
            }
        } else {
            int32_t left = uba_dma_wr_bytes(ba, static_cast<int32_t>(n), tsxb.get());
            // left is the number of bytes not moved, so tsba and MRFC show how far the transfer
            // got even when it failed.
            tsba += static_cast<int32_t>(n) - left;
            mrfc -= static_cast<int32_t>(n) - left;
            fault = left != 0;
        }
    } else {
        // Stored from the record's last byte downward.
        tsba = static_cast<int32_t>(ba + c);
        for (uint32_t i = 0; i < n; i++, mrfc--) {
            tsba--;
            uint32_t at = (chdr & CMD_SWP) ? static_cast<uint32_t>(tsba ^ 1) : static_cast<uint32_t>(tsba);
            if (uba_dma_wr_bytes(at, 1, &tsxb[tbc - 1 - i]) != 0) {
                fault = true;
                break;
            }
        }
    }
    // A bus fault outranks the length checks below. The tape has already passed the record, so the
    // class is 4, not 5.
    if (fault) {
        tssr |= TSSR_NXM;
        refresh_tssr();
        return XTC(XS0_RLS, TC4);
    }
    if (mrfc) return XTC(XS0_RLS, TC2);
    if (n < tbc) return XTC(XS0_RLL, TC2);
    return 0;
}

// Fetches the whole record from memory before touching the tape, so a bus fault writes nothing and
// returns class 5, where the read path returns class 4.
int32_t write_record() {
    uint32_t c = clnt ? static_cast<uint32_t>(clnt) : TS_MAXFR;
    uint32_t ba = (static_cast<uint32_t>(cadh) << 16) | static_cast<uint32_t>(cadl);
    tsba = static_cast<int32_t>(ba);
    bool fault = false;
    if (chdr & CMD_SWP) {
        for (uint32_t i = 0; i < c; i++, tsba++)
            if (uba_dma_rd_bytes(static_cast<uint32_t>(tsba ^ 1), 1, &tsxb[i]) != 0) {
                fault = true;
                break;
            }
    } else {
        int32_t left = uba_dma_rd_bytes(ba, static_cast<int32_t>(c), tsxb.get());
        tsba += static_cast<int32_t>(c) - left;
        fault = left != 0;
    }
    if (fault) {
        tssr |= TSSR_NXM;
        refresh_tssr();
        return TC5;
    }
    t_stat st = sim_tape_wrrecf(&ts_unit, tsxb.get(), c);
    if (st != TAPE_ST_OK) return map_status(st);
    mxs0 |= XS0_MOT;
    mrfc = 0;
    // The record is on the tape at this point; class 2 only warns the host that it lies at or past
    // the end mark.
    if (sim_tape_eot(&ts_unit)) return XTC(XS0_EOT, TC2);
    return 0;
}

int32_t write_mark() {
    t_stat st = sim_tape_wrtmk(&ts_unit);
    if (st != TAPE_ST_OK) return map_status(st);
    mxs0 |= XS0_MOT;
    if (sim_tape_eot(&ts_unit)) return XTC(XS0_EOT, TC2);
    // Success still reports TMK in MXS0, but with class 0, so the command ends normally.
    return XTC(XS0_TMK, TC0);
}

// Call it before a rewind or detach: once the tape is rewound it is at BOT, and whether it had to
// move can no longer be told.
void moved_unless_bot() {
    if (!sim_tape_bot(&ts_unit)) mxs0 |= XS0_MOT;
}

// Reads the characteristics and opens the message buffer. While any check fails, NBA is set or
// stays set, no message is written and other commands keep being refused.
void wchr() {
    // The packet must start on an even address within 18 bits and hold at least address low,
    // address high and length, which makes 6 bytes. 0x0406 is NBA with class 3.
    if ((cadh & 0xFFFC) || (cadl & 1) || clnt < 6) {
        end_command(0x0406, XS0_ILA, 0);
        return;
    }
    uint8_t b[10] = {};
    int32_t n = std::min(clnt, 10);
    uint32_t ba = (static_cast<uint32_t>(cadh) << 16) | static_cast<uint32_t>(cadl);
    if (uba_dma_rd_bytes(ba, n, b) != 0) {
        // NXM and NBA with class 5.
        end_command(0x0C0A, 0, 0);
        return;
    }
    // Words are assembled low byte first, and a word the host's count doesn't fully cover becomes
    // 0. A count of 6 or 7 sets address and length and clears both option words.
    for (int32_t i = 0; i < 5; i++) ts_wch[i] = 2 * i + 1 < n ? (b[2 * i] | (b[2 * i + 1] << 8)) : 0;
    wadh &= 0xFFFF;
    // The message buffer must be even, within 22 bits and at least 14 bytes long, room for
    // everything up to MXS3.
    if (wlnt <= 13 || (wadh & 0xFFC0) || (wadl & 1)) {
        end_command(0x0406, 0, 0);
        return;
    }
    mxs2 |= XS2_XTF;
    // Must come before end_command, which writes a message only while NBA is clear; this first
    // message already goes to the new buffer.
    tssr &= ~TSSR_NBA;
    end_command(0, 0, tc_msg[0]);
}

// Runs the command ts_wr fetched. The checks come in a fixed order and the first that fails ends
// the command, so their order decides which error the host sees. Only after all have passed does
// the tape move.
t_stat ts_svc(UNIT*) {
    if (ts_bcmd) {
        // The DEPOSITed boot request: the second record of the tape to 0.
        ts_bcmd = 0;
        sim_tape_rewind(&ts_unit);
        if (attached()) {
            // Address 0 and, for the read, 512 bytes. The first record is just spaced over, and no
            // message packet is written.
            cadl = cadh = clnt = 0;
            space_one(true);
            clnt = 512;
            read_record(false);
            tssr = TSSR_SSR;
        } else {
            tssr = TSSR_SSR | TSSR_OFL | 0x6;
        }
        refresh_tssr();
        if (chdr & CMD_IE) set_int(true);
        return SCPE_OK;
    }
    // Without ACK there is no command to run: the controller becomes ready and returns the
    // buffers, but writes no message.
    if (!(chdr & CMD_ACK)) {
        tssr |= TSSR_SSR;
        refresh_tssr();
        if (chdr & CMD_IE) set_int(true);
        ts_ownc = ts_ownm = 0;
        return SCPE_OK;
    }
    int32_t fnc = chdr & 0x1F;
    int32_t mod = (chdr >> 8) & 0xF;
    if (sim_dbg_enabled(DBG_REQ, &ts_dev))
        sim_dbg_dev(DBG_REQ, &ts_dev, ">>STRT: cmd=%s, mod=%o, buf=%o, lnt=%d, pos=%" PRIu64 "\n",
                    fnc_tab[fnc].name, mod, cadl, clnt, ts_unit.pos);
    if ((tssr & TSSR_NBA) && fnc != FNC_WCHR) {
        end_command(TC3, 0, 0);
        return SCPE_OK;
    }
    // A held-back attention takes the place of this command, which is not run. Its header lacks
    // the ACK bit, and the interrupt is raised whatever the command's IE bit says.
    if (ts_attn && (wopt & WCH_EAI)) {
        end_command(0x0002, 0, MSG_MATN);
        set_int(true);
        ts_attn = 0;
        return SCPE_OK;
    }
    // Has to precede the volume check test below, so that a motion command can clear the condition
    // and run in one go.
    if (chdr & CMD_CVC) mxs0 &= ~XS0_VCK;
    const FNC_ROW& row = fnc_tab[fnc];
    if ((chdr & CMD_MBZ) || mod >= row.modes) {
        end_command(TC3, XS0_ILC, MSG_ACK | MSG_CFAIL);
        return SCPE_OK;
    }
    if ((row.flags & FLG_MO) && ((mxs0 & XS0_VCK) || !attached())) {
        end_command(TC3, XS0_NEF, MSG_ACK | MSG_CERR);
        return SCPE_OK;
    }
    if ((row.flags & FLG_WR) && sim_tape_write_protected(&ts_unit)) {
        end_command(TC3, XS0_WLE | XS0_NEF, MSG_ACK | MSG_CERR);
        return SCPE_OK;
    }
    // Read reverse and the odd POS modes, space and skip reverse, can't start at the beginning of
    // tape.
    if (((fnc == FNC_READ && mod == 1) || (fnc == FNC_POS && (mod & 1))) && sim_tape_bot(&ts_unit)) {
        end_command(TC3, XS0_NEF, MSG_ACK | MSG_CERR);
        return SCPE_OK;
    }
    if ((row.flags & FLG_AD) && (cadh & 0xFFFC)) {
        end_command(TC3, XS0_ILA, MSG_ACK | MSG_CFAIL);
        return SCPE_OK;
    }
    // MOT tells whether this command moved the tape, so the previous command's bit must go first.
    mxs0 &= ~XS0_MOT;
    int32_t st0 = 0, st1 = 0;
    switch (fnc) {
    case FNC_INIT:
        moved_unless_bot();
        sim_tape_rewind(&ts_unit);
        end_command(0, 0, tc_msg[0]);
        return SCPE_OK;
    case FNC_READ:
        switch (mod) {
        case 0: st0 = read_record(false); break;
        case 1: st0 = read_record(true); break;
        // Modes 2 and 3 reread the previous and the next record. Each pairs one read with one
        // opposite space, so a successful pair ends where it began. OPP swaps which of the two
        // directions does the reading.
        case 2:
            if (chdr & CMD_OPP) {
                st0 = read_record(true);
                st1 = space_one(true);
            } else {
                st1 = space_one(false);
                st0 = read_record(false);
            }
            break;
        default:
            if (chdr & CMD_OPP) {
                st0 = read_record(false);
                st1 = space_one(false);
            } else {
                st1 = space_one(true);
                st0 = read_record(true);
            }
            break;
        }
        end_pair(st0, st1);
        return SCPE_OK;
    case FNC_WRIT:
        // Mode 1 rewrites: it backs over the last record first, then writes in its place.
        if (mod == 1) st1 = space_one(false);
        st0 = write_record();
        end_pair(st0, st1);
        return SCPE_OK;
    case FNC_WCHR: wchr(); return SCPE_OK;
    case FNC_WSSM:
    case FNC_GSTA: end_command(0, 0, tc_msg[0]); return SCPE_OK;
    case FNC_POS:
        switch (mod) {
        // The POS count travels in the CADL word, since these modes need no address. A 0 completes
        // without motion.
        case 0: st0 = cadl ? space_fwd(cadl) : (mrfc = 0, 0); break;
        case 1: st0 = cadl ? space_rev(cadl) : (mrfc = 0, 0); break;
        case 2: st0 = skip_marks(cadl, true); break;
        case 3: st0 = skip_marks(cadl, false); break;
        default:
            moved_unless_bot();
            sim_tape_rewind(&ts_unit);
            break;
        }
        end_pair(st0, 0);
        return SCPE_OK;
    case FNC_FMT:
        // Mode 1 completes normally without changing the tape.
        if (mod == 1) {
            end_pair(0, 0);
            return SCPE_OK;
        }
        if (mod == 2) st1 = space_one(false);
        st0 = write_mark();
        end_pair(st0, st1);
        return SCPE_OK;
    default:  // FNC_CTL
        switch (mod) {
        // Gives the message buffer to the controller. No message is written, or the released
        // buffer would be used up at once, and ts_ownc set lets attention() send its message
        // immediately.
        case 0:
            tssr |= TSSR_SSR;
            refresh_tssr();
            if (wopt & WCH_ERI) set_int(true);
            ts_ownm = 0;
            ts_ownc = 1;
            return SCPE_OK;
        case 1:
            moved_unless_bot();
            // Calls the library directly instead of ts_detach, so the host's own unload raises no
            // attention.
            sim_tape_detach(&ts_unit);
            end_command(0, 0, tc_msg[0]);
            return SCPE_OK;
        case 2: end_command(0, 0, tc_msg[0]); return SCPE_OK;
        case 3: end_command(TC3, XS0_ILC, MSG_ACK | MSG_CFAIL); return SCPE_OK;
        default:
            moved_unless_bot();
            sim_tape_rewind(&ts_unit);
            end_command(0, XS0_BOT, tc_msg[0]);
            return SCPE_OK;
        }
    }
}

// --- Unibus ----------------------------------------------------------------------

t_stat ts_reset(DEVICE* dptr);

// Puts the controller in its power-up state: rewound, ready, and needing a new WCHR, since the
// characteristics are wiped. 0x0480 is SSR with NBA, and 0x04C0 adds OFL.
void subsystem_reset() {
    sim_tape_rewind(&ts_unit);
    tsdbx = tsba = 0;
    ts_ownc = ts_ownm = ts_bcmd = ts_attn = 0;
    tssr = attached() ? 0x0480 : 0x04C0;
    for (int32_t& c : ts_cmd) c = 0;
    for (int32_t& w : ts_wch) w = 0;
    for (int32_t& m : ts_msg) m = 0;
    // Comes after the arrays are cleared, or the zeroing would wipe it and an old IE bit would be
    // copied in. VCK makes motion commands fail until one carries CVC.
    mxs0 = refresh_xs0(XS0_VCK);
    set_int(false);
}

t_stat ts_rd(int32_t* data, int32_t pa, int32_t access) {
    if (pa & 2) {
        refresh_tssr();
        *data = tssr;
    } else {
        *data = tsba & 0xFFFF;
    }
    if (sim_dbg_enabled(DBG_REG, &ts_dev))
        sim_dbg_dev(DBG_REG, &ts_dev, "ts_rd(PA=0x%08X [%s], access=%d): 0x%04X\n", static_cast<uint32_t>(pa),
                    (pa & 2) ? "TSSR" : "TSBA", access, *data);
    return SCPE_OK;
}

// A word write to TSSR resets the subsystem and a byte write there does nothing. A write to TSDB
// starts a command by fetching its packet at once; execution follows in ts_svc.
t_stat ts_wr(int32_t data, int32_t pa, int32_t access) {
    if (sim_dbg_enabled(DBG_REG, &ts_dev))
        sim_dbg_dev(DBG_REG, &ts_dev, "ts_wr(PA=0x%08X [%s], access=%d): 0x%04X\n", static_cast<uint32_t>(pa),
                    (pa & 2) ? "TSSR" : "TSDB", access, data & 0xFFFF);
    if (pa & 2) {
        if (access == BUS_WRITE_WORD && !(pa & 1)) subsystem_reset();
        return SCPE_OK;
    }
    // Busy: the write is dropped and only RMR records it, leaving the running command's packet
    // intact.
    if (!(tssr & TSSR_SSR)) {
        tssr |= TSSR_RMR;
        return SCPE_OK;
    }
    // Packets lie on four-byte boundaries, so data bits 1-0 are free to carry address bits 17-16,
    // and tsdbx supplies bits 21-18. Data 0x1236 with tsdbx 0 gives 0x21234.
    tsba = ((((tsdbx & 0xF) << 2) | (data & 3)) << 16) | (data & 0xFFFC);
    tsdbx = 0;
    // Dropping SSR marks the controller busy until the command ends. NBA has to survive, as it
    // tells whether a message buffer is known.
    tssr = (tssr & TSSR_NBA) | ((tsba >> 8) & (TSSR_A17 | TSSR_A16)) | (attached() ? 0 : TSSR_OFL);
    // Keeps only the low seven bits, among them VCK, which must outlast commands until CVC clears
    // it; the error bits above start fresh.
    mxs0 = refresh_xs0(mxs0 & 0x007F);
    set_int(false);
    mxs1 = mxs2 = mxs3 = mxs4 = 0;
    mrfc = 0;
    uint16_t pkt[4] = {};
    int32_t left = uba_dma_rd_words(static_cast<uint32_t>(tsba), 8, pkt);
    tsba += 8 - left;
    if (left != 0) {
        // NXM with class 5. ts_cmd still holds the previous packet, so it is that header's IE bit
        // that decides on the interrupt.
        end_command(0x080A, 0, MSG_ACK | MSG_CERR);
        return SCPE_OK;
    }
    for (int32_t i = 0; i < 4; i++) ts_cmd[i] = pkt[i];
    ts_ownc = ts_ownm = 1;
    sim_activate(&ts_unit, ts_time);
    return SCPE_OK;
}

// An attention message now when the host can take one, else pending.
void attention() {
    if ((tssr & TSSR_NBA) || !(wopt & WCH_EAI)) return;
    if (ts_ownc) {
        end_command(0x0002, 0, MSG_MATN);
        set_int(true);
        ts_attn = 0;
    } else {
        ts_attn = 1;
    }
}

t_stat ts_attach(UNIT* uptr, const char* text) {
    t_stat r = sim_tape_attach(uptr, text, DBG_TAP);
    if (r != SCPE_OK) return r;
    // Done only after a successful attach, so a failed one changes neither TSSR nor the host's
    // view.
    tssr &= ~TSSR_OFL;
    attention();
    return SCPE_OK;
}

t_stat ts_detach(UNIT* uptr) {
    // Detaching an empty drive succeeds silently and raises no attention.
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_OK;
    t_stat r = sim_tape_detach(uptr);
    if (r != SCPE_OK) return r;
    tssr |= TSSR_OFL;
    attention();
    return SCPE_OK;
}

// Refuses the BOOT command; booting goes through the BOOT register and ts_svc.
t_stat ts_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

t_stat ts_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fputs("TS11 Magnetic Tape (TS)\n\n", st);
    for (const MODIFIER* m = dptr->modifiers; m->mask != 0; ++m) {
        const char* name = m->set_name ? m->set_name : m->show_name;
        if (name != nullptr && m->help != nullptr)
            std::fprintf(st, "  %s %s %-22s %s\n", m->set_name ? "set" : "show", dptr->name, name, m->help);
    }
    std::fputs("\n", st);
    dk_help_registers(st, dptr);
    if (sys_boot_supported(dptr->name))
        std::fputs("The TS11 supports the BOOT command.\n", st);
    else
        std::fputs("The TS11 does not support the BOOT command.\n", st);
    std::fputs("\nError handling is as follows:\n\n"
               "    error         processed as\n"
               "    not attached  tape not ready\n\n"
               "    end of file   bad tape\n"
               "    OS I/O error  fatal tape error\n\n",
               st);
    return sim_tape_attach_help(st, dptr, nullptr, 0, nullptr);
}

const char* ts_description(DEVICE*) { return "TS11 magnetic tape controller"; }

}  // namespace

UNIT ts_unit = UDATA(ts_svc, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE, 0);

namespace {

// The 4-byte window holds two words: TSBA/TSDB at the base and TSSR two bytes on, matching the pa
// & 2 test in ts_rd and ts_wr.
BUSINFO ts_make_dib() {
    BUSINFO b{};
    b.base = IOPAGE_BASE + 0x1550;
    b.length = 4;
    b.rd = ts_rd;
    b.wr = ts_wr;
    b.vec_count = 1;
    b.int_slot = TS_INT_SLOT;
    b.ctrl_length = 4;
    b.ctrl_count = 1;
    return b;
}

BUSINFO ts_dib = ts_make_dib();

// Entries point straight at the live variables, so a DEPOSIT takes effect without any further
// call. Setting BOOT only raises the flag; it doesn't schedule the unit. The message length has no
// entry, as end_command derives it from WLNT for each message.
REGISTER ts_registers[] = {
    HRDATA("TSSR", &tssr, 16, "status register"),
    HRDATA("TSBA", &tsba, 22, "bus address register"),
    HRDATA("TSDBX", &tsdbx, 8, "data buffer extension register"),
    HRDATA("CHDR", &ts_cmd[0], 16, "command packet header"),
    HRDATA("CADL", &ts_cmd[1], 16, "command packet low address or count"),
    HRDATA("CADH", &ts_cmd[2], 16, "command packet high address"),
    HRDATA("CLNT", &ts_cmd[3], 16, "command packet length"),
    HRDATA("MHDR", &ts_msg[0], 16, "message packet header"),
    HRDATA("MRFC", &ts_msg[2], 16, "message packet residual frame count"),
    HRDATA("MXS0", &ts_msg[3], 16, "message packet extended status 0"),
    HRDATA("MXS1", &ts_msg[4], 16, "message packet extended status 1"),
    HRDATA("MXS2", &ts_msg[5], 16, "message packet extended status 2"),
    HRDATA("MXS3", &ts_msg[6], 16, "message packet extended status 3"),
    HRDATA("MSX4", &ts_msg[7], 16, "message packet extended status 4"),
    HRDATA("WADL", &ts_wch[0], 16, "write char packet low address"),
    HRDATA("WADH", &ts_wch[1], 16, "write char packet high address"),
    HRDATA("WLNT", &ts_wch[2], 16, "write char packet length"),
    HRDATA("WOPT", &ts_wch[3], 16, "write char packet options"),
    HRDATA("WXOPT", &ts_wch[4], 16, "write char packet extended options"),
    FLDATA("INT", &ts_int, 0, "interrupt pending"),
    FLDATA("ATTN", &ts_attn, 0, "attention message pending"),
    FLDATA("BOOT", &ts_bcmd, 0, "boot request pending"),
    FLDATA("OWNC", &ts_ownc, 0, "if set, tape owns command buffer"),
    FLDATA("OWNM", &ts_ownm, 0, "if set, tape owns message buffer"),
    DRDATA("TIME", &ts_time, 24, "delay", FMT_NO_FILL | REG_NONZERO),
    REGDATA("POS", &ts_unit.pos, 10, 64, 0, 1, "position", REG_READ_ONLY),
    HRDATA("DEVADDR", &ts_dib.base, 32, nullptr, REG_HIDDEN | REG_READ_ONLY),
    reg_devvec(ts_dib, nullptr),
    REG_END,
};

MODIFIER ts_modifiers[] = {
    mod_write_enabled(UNIT_TAPE_WRITE_LOCK, "Write enable tape drive"),
    mod_write_locked(UNIT_TAPE_WRITE_LOCK, "Write lock tape drive"),
    TAPE_DRIVE_FORMAT_MODIFIERS,
    mod_address(004),
    mod_vector(),
    mod_end(),
};

DEBTAB ts_debug[] = {
    {"REG", DBG_REG, "display read/write register access"},
    {"REQ", DBG_REQ, "display transfer requests"},
    {"TAPE", DBG_TAP, "display sim_tape and tape structure detail"},
    TAPE_DRIVE_DEBTAB_POS_DATA,
    {nullptr, 0, nullptr},
};

// Runs on each device reset, but allocates the record buffer only the first time. A failed
// allocation is returned as SCPE_MEM before the bus is configured.
t_stat ts_reset(DEVICE*) {
    subsystem_reset();
    if (!tsxb) {
        tsxb.reset(new (std::nothrow) uint8_t[TS_MAXFR]());
        if (!tsxb) return SCPE_MEM;
    }
    return ubus_autoconfigure(nullptr, 0);
}

}  // namespace

DEVICE ts_dev = {
    .name = "TS", .units = &ts_unit, .registers = ts_registers, .modifiers = ts_modifiers,
    .unit_count = 1, .addr_radix = 10, .addr_width = 64, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = ts_reset, .boot = ts_boot, .attach = ts_attach, .detach = ts_detach,
    .context = &ts_dib, .flags = DEVICE_UNIBUS | DEVICE_TYPE_TAPE | DEVICE_DEBUG | DEVICE_CAN_DISABLE,
    .debug_mask = 0, .debug_flags = ts_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = ts_help, .attach_help = sim_tape_attach_help,
    .help_context = nullptr, .description = ts_description, .break_types = nullptr,
};
