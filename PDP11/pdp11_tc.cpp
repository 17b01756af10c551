// TC: a TC11 DECtape controller with eight TU56 drives.
//
// Registers: TCST (status), TCCM (command), TCWC (word count), TCBA (bus
// address), TCDT (data), at 0777340 with vector 0214. One request at BR6
// (slot 64). Units 0-7 are the drives; unit 8 is the controller's done
// timer.
// Each drive is a mechanical model: the tape position is counted in lines
// (six per 18-bit word) and moves with simulated time as the drive
// accelerates, runs at speed and decelerates, forward or in reverse; data
// words pass the head one per unit event. Running past a reel end detaches
// the tape (and stops the simulation with "DECtape off reel" when
// STOP_OFFR is set).
// Host files: a drive's whole image is read into memory at attach, in 12-,
// 16- or 18-bit format (-T, default, -F, or chosen by the file's size), and
// written back in the same format at flush and detach. A file longer than
// the tape loads only as much as the tape holds.
// Not modelled: write timing and mark track (function 5 is refused), the
// mark track itself, and tape wear.
#include "sim_defs.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "pdp11_io.h"
#include "pdp11_tables.h"
#include "scp.h"
#include "sim_attach.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_help.h"
#include "sim_fio.h"
#include "sim_print.h"
#include "vax_defs.h"

// Simulates the controller through register accesses and timed unit events. A command written to
// TCCM is checked by dt_wr and passed to dt_newsa, which puts motion states in the drive's state
// word; dt_svc steps through them and moves data once the tape is at speed. Position is brought up
// to date lazily by dt_updpos, so it must run before a motion state is replaced. That call can
// detach the drive, and callers then stop working on it. The registers are shared by the drives,
// while position, state and image belong to each unit. Attach loads the image that transfers work
// on, and dt_flush writes it back.
extern DEVICE tc_dev;

namespace {

constexpr int32_t DT_DRIVES = 8;
constexpr int32_t TC_SLOT = 64;  // BR6, bit 0

// Unit flags
constexpr uint32_t UNIT_WLK = 1u << 16;    // write locked
// With neither format flag set the image is 18-bit; code that tests both looks at the 12-bit flag
// first.
constexpr uint32_t UNIT_8FMT = 1u << 17;   // 12-bit image
constexpr uint32_t UNIT_11FMT = 1u << 18;  // 16-bit image; neither: 18-bit

// Tape geometry, in lines
constexpr int32_t DT_LPERWD = 6;          // lines per word
constexpr int32_t DT_HTWRD = 5;           // header and trailer words
// Header and trailer are 30 lines each, so a 16-bit block spans (10 + 256) * 6 = 1596 lines and a
// 12-bit block (10 + 86) * 6 = 576.
constexpr int32_t DT_HTLIN = DT_HTWRD * DT_LPERWD;
constexpr int32_t DT_EZLIN = 49152;       // each end zone
constexpr int32_t DT_WPB16 = 256, DT_WPB12 = 86;
constexpr int32_t DT_BLKS16 = 578, DT_BLKS12 = 1474;
constexpr uint32_t DT_CAP16 = DT_WPB16 * DT_BLKS16;  // 147,968 words
constexpr uint32_t DT_CAP12 = DT_WPB12 * DT_BLKS12;  // 126,764 words
constexpr uint32_t D16_FILSIZ = DT_CAP16 * 2;        // 295,936 bytes
// 86 words of 18 bits are 1548 bits, which fill exactly 129 groups of 12; each group takes a
// 16-bit word in the file, hence the factor 2.
constexpr uint32_t D8_FILSIZ = DT_BLKS12 * 129 * 2;  // 380,292 bytes

// TCST
constexpr int32_t STA_END = 0x8000, STA_ILO = 0x1000, STA_SEL = 0x0800, STA_BLKM = 0x0400,
                  STA_DATM = 0x0200, STA_NXM = 0x0100, STA_UPS = 0x0080, STA_XD = 0x0003;
// The whole upper byte of TCST counts as error bits; TCCM's error bit is recomputed from them when
// it is read.
constexpr int32_t STA_ERR = 0xFF00;
// TCCM
constexpr int32_t CSR_ERR = 0x8000, CSR_REV = 0x0800, CSR_RDY = 0x0080, CSR_IE = 0x0040, CSR_XBA = 0x0030,
                  CSR_DO = 0x0001;
// Bits a program can store in TCCM. Bit 0 (DO) acts but is not kept, and bit 7 (ready) can't be
// written, so only the controller changes it.
constexpr int32_t CSR_RW = 0x9F7E;  // bits 1-6, 8-12, 15
inline int32_t csr_unit(int32_t cm) { return (cm >> 8) & 7; }
inline int32_t csr_fnc(int32_t cm) { return (cm >> 1) & 7; }

// Functions
enum : int32_t { FNC_STOP = 0, FNC_SRCH = 1, FNC_RDDT = 2, FNC_RDAL = 3, FNC_SSEL = 4, FNC_WMKT = 5,
                 FNC_WRDT = 6, FNC_WRAL = 7 };
// Shares the value of FNC_WMKT, which dt_wr refuses, so in a state word 5 can only mean a
// deselected drive running on.
constexpr int32_t DTS_OFR = 5;  // in a state word: run off the reel

// Motion (state bits 5-3); bit 0 is reverse.
enum : int32_t { DTS_STOP = 0, DTS_DECF = 2, DTS_ACCF = 4, DTS_ATSF = 6, DTS_DIR = 1 };
// One state takes six bits, motion above function. A state word holds up to three: the current one
// in bits 0-5 and two queued above it.
inline int32_t sta(int32_t mot, int32_t fnc) { return (mot << 3) | fnc; }
inline int32_t st_mot(int32_t s) { return (s >> 3) & 7; }
inline int32_t st_fnc(int32_t s) { return s & 7; }
// Drops the finished state and moves the queue down. 0614030 (slowing in reverse, then accelerate
// forward, then search at speed) becomes 06140, and then 061.
inline int32_t st_next(int32_t s) { return (s >> 6) & 07777; }

constexpr uint32_t DBG_MOTION = 0x1, DBG_DATA = 0x2, DBG_BLOCK = 0x4;

int32_t tcst, tccm, tcwc, tcba, tcdt;
int32_t dt_ctime = 100;     // CTIME
int32_t dt_ltime = 12;      // LTIME
int32_t dt_dctime = 40000;  // DCTIME
// Set to 1 when the word count runs out during a block transfer: the rest of the block still
// passes the head, but memory is no longer accessed. A new function clears it.
int32_t dt_substate;        // SUBSTATE
int32_t dt_logblk;          // LBLK
int32_t dt_stopoffr;        // STOP_OFFR

t_stat dt_rd(int32_t* data, int32_t pa, int32_t access);
t_stat dt_wr(int32_t data, int32_t pa, int32_t access);
t_stat dt_svc(UNIT* uptr);
t_stat dt_svcdone(UNIT* uptr);

// Ten bytes cover the five word registers. Base and vector start at 0, and dt_rd and dt_wr work
// from the offset to the base in force.
BUSINFO dt_dib = {
    .base = 0, .length = 10, .rd = dt_rd, .wr = dt_wr, .vec_count = 1, .int_slot = TC_SLOT,
    // One controller with one vector for its eight drives (0214 only: TS
    // has 0224).
    .vector = 0, .ack = {}, .ctrl_length = 10, .ctrl_count = 1, .device = nullptr,
};

UNIT drive_unit() {
    return UDATA(dt_svc, UNIT_11FMT | UNIT_ATTACHABLE | UNIT_FIXED | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE, DT_CAP16);
}
UNIT dt_unit[DT_DRIVES + 1] = {drive_unit(), drive_unit(), drive_unit(), drive_unit(), drive_unit(),
                               drive_unit(), drive_unit(), drive_unit(),
                               UDATA(dt_svcdone, UNIT_DISABLED, 0)};
// The ninth unit has no tape. Its event runs dt_svcdone, which sets ready after dt_ctime, so
// commands that finish without a tape event still complete.
UNIT& dt_done_timer = dt_unit[DT_DRIVES];

// Per-drive words of the unit record
inline int32_t& state_of(UNIT* u) { return u->dev_word1; }     // STATT
inline int32_t& lastt_of(UNIT* u) { return u->dev_word2; }     // LASTT (instruction count)
inline int32_t& written_of(UNIT* u) { return u->dev_word3; }   // image changed since loaded
inline uint32_t* image_of(UNIT* u) { return static_cast<uint32_t*>(u->file_buffer); }
inline int32_t drive_number(UNIT* u) { return static_cast<int32_t>(u - dt_unit); }

inline bool fmt12(UNIT* u) { return (u->flags & UNIT_8FMT) != 0; }
inline int32_t wpb(UNIT* u) { return fmt12(u) ? DT_WPB12 : DT_WPB16; }
inline int32_t blocks(UNIT* u) { return fmt12(u) ? DT_BLKS12 : DT_BLKS16; }
// Lines from the start of one block to the start of the next, with header and trailer included. It
// follows the format flags, so these must not change while a position is in use.
inline int32_t blklen(UNIT* u) { return (2 * DT_HTWRD + wpb(u)) * DT_LPERWD; }
inline int64_t info_end(UNIT* u) { return DT_EZLIN + static_cast<int64_t>(blocks(u)) * blklen(u); }
inline int64_t tape_end(UNIT* u) { return info_end(u) + DT_EZLIN; }
inline int64_t posn(UNIT* u) { return static_cast<int64_t>(u->pos); }
// The three conversions below hold only between the end zones; callers test in_rez and in_fez
// first or clamp the position, because a line before DT_EZLIN gives a negative difference.
inline int32_t lin2bl(UNIT* u, int64_t p) { return static_cast<int32_t>((p - DT_EZLIN) / blklen(u)); }
inline int32_t lin2of(UNIT* u, int64_t p) { return static_cast<int32_t>((p - DT_EZLIN) % blklen(u)); }
// Data word under the head, counted from 0 after the header. Offsets 30 to 35 give word 0 and 36
// to 41 word 1; a header offset can give a negative result.
inline int32_t lin2wd(UNIT* u, int64_t p) { return (lin2of(u, p) - DT_HTLIN) / DT_LPERWD; }
inline int64_t blk2ln(UNIT* u, int64_t b) { return b * blklen(u) + DT_EZLIN; }
inline bool in_rez(UNIT* u) { return posn(u) < DT_EZLIN; }
inline bool in_fez(UNIT* u) { return posn(u) >= info_end(u); }

// Times, never dividing by zero whatever was deposited.
inline int32_t ltime() { return std::max(dt_ltime, 1); }
// Three quarters of the deceleration time: 40000 gives 30000.
inline int32_t acctime() { return std::max(dt_dctime - dt_dctime / 4, 1); }
inline int32_t dctime() { return std::max(dt_dctime, 1); }

// Trace lines go straight to the debug stream.
#define DT_TRACE(mask, ...) dev_trace(mask, &tc_dev, __VA_ARGS__)

void dt_request() { ubus_set_int(TC_SLOT); }
void dt_withdraw() { ubus_clr_int(TC_SLOT); }
UNIT* selected() { return &dt_unit[csr_unit(tccm)]; }

// Ready, with the request when IE is set and ready was clear.
void dt_setrdy() {
    // Only the change from not ready to ready raises a request. A late done timer that finds ready
    // already set therefore causes no second interrupt.
    if ((tccm & (CSR_RDY | CSR_IE)) == CSR_IE) dt_request();
    tccm |= CSR_RDY;
}

void dt_activate(UNIT* u, int64_t delay) {
    // A pending event is dropped first so that the new delay replaces it; a drive has one event at
    // a time. The 64-bit delay is clamped because the scheduler is handed a 32-bit one.
    sim_cancel(u);
    sim_activate(u, static_cast<int32_t>(std::clamp<int64_t>(delay, 0, 0x7FFFFFFF)));
}

t_stat dt_detach(UNIT* uptr);

void dt_seterr(UNIT* uptr, int32_t e);

// Moves the tape for the time since the last update. False when the tape
// ran off a reel: the drive is then detached and the caller gives up.
bool dt_updpos(UNIT* uptr) {
    const uint32_t now = sim_elapsed_cycles();
    // Unsigned subtraction keeps the interval right when the cycle counter wraps past zero.
    const uint32_t t = now - static_cast<uint32_t>(lastt_of(uptr));
    if (t == 0) return true;
    // The stamp advances even for a stopped drive, so idle time is not counted as motion when the
    // drive starts.
    lastt_of(uptr) = static_cast<int32_t>(now);
    const int64_t u = t / static_cast<uint32_t>(ltime());
    const int32_t mot = st_mot(state_of(uptr));
    int64_t delta = 0;
    switch (mot & ~DTS_DIR) {
    // At speed one line passes per LTIME: 1200 cycles at the default 12 are 100 lines.
    case DTS_ATSF: delta = u; break;
    case DTS_ACCF: {
        const int64_t a = std::max<int64_t>(acctime() / ltime(), 1);
        // Distance under constant acceleration from rest. With the defaults a is 30000 / 12 =
        // 2500, so a full start covers 2500 * 2500 / 5000 = 1250 lines.
        delta = u * u / (2 * a);
        break;
    }
    case DTS_DECF: {
        const int64_t d = std::max<int64_t>(dctime() / ltime(), 1);
        const int64_t v = std::min(u, d);  // braking never runs the tape backwards
        // Distance while slowing evenly from full speed. With the defaults d is 40000 / 12 = 3333,
        // so a full stop takes 3333 / 2, or 1666 lines.
        delta = v * (2 * d - v) / (2 * d);
        break;
    }
    default: break;
    }
    const int64_t p = (mot & DTS_DIR) ? posn(uptr) - delta : posn(uptr) + delta;
    if (p < 0 || p > tape_end(uptr)) {
        DT_TRACE(DBG_MOTION, ">>TC%d: off reel\n", drive_number(uptr));
        dt_detach(uptr);
        // State is cleared before dt_seterr is called, which would otherwise see a moving drive
        // and call back into this function.
        state_of(uptr) = 0;
        uptr->pos = 0;
        // An error is reported only if the program is still using this drive; a deselected one
        // runs off without touching the registers.
        if (uptr == selected() && csr_fnc(tccm) != FNC_STOP) dt_seterr(uptr, STA_SEL);
        return false;
    }
    uptr->pos = static_cast<uint64_t>(p);
    return true;
}

void dt_stopunit(UNIT* uptr) {
    const int32_t mot = st_mot(state_of(uptr));
    if ((mot & ~DTS_DIR) == DTS_STOP) return;
    // A drive already slowing keeps its pending stop event, since a new one would lengthen the
    // stop. The assignment below still discards any queued restart or reversal.
    if ((mot & ~DTS_DIR) != DTS_DECF) {
        if (!dt_updpos(uptr)) return;
        dt_activate(uptr, dctime());
    }
    state_of(uptr) = sta(DTS_DECF | (mot & DTS_DIR), 0);
}

void dt_seterr(UNIT* uptr, int32_t e) {
    tcst |= e;
    tccm |= CSR_ERR;
    // Ready follows after dt_ctime when a command is in progress. If ready is already set, the
    // error bits are all that changes here.
    if ((tccm & CSR_RDY) == 0) sim_activate(&dt_done_timer, dt_ctime);
    const int32_t mot = st_mot(state_of(uptr));
    // Accelerating or at speed (motion 4 to 7): the drive is brought to a stop. Otherwise it keeps
    // its motion and loses its function and queued states.
    if (mot >= DTS_ACCF) {
        if (!dt_updpos(uptr)) return;
        dt_activate(uptr, dctime());
        state_of(uptr) = sta(DTS_DECF | (mot & DTS_DIR), 0);
    } else {
        state_of(uptr) = sta(mot, 0);
    }
}

// A function starting with the drive at speed: where the tape must be for
// its first event.
void dt_newfnc(UNIT* uptr, int32_t newsta) {
    const int64_t oldpos = posn(uptr);
    // The distance covered so far has to be worked out under the old motion, so the new state is
    // stored only after the update.
    if (!dt_updpos(uptr)) return;
    state_of(uptr) = newsta;
    const int32_t mot = st_mot(newsta), fnc = st_fnc(newsta);
    const bool rev = (mot & DTS_DIR) != 0;
    // Without movement since the last event the head would sit on the line just handled; one
    // line's nudge keeps the new function from starting on it again.
    if (oldpos == posn(uptr)) uptr->pos = static_cast<uint64_t>(posn(uptr) + (rev ? -1 : 1));
    dt_substate = 0;
    sim_cancel(uptr);
    const int64_t p = posn(uptr);
    // Already in the end zone that lies ahead, so no block can follow. The opposite end zone is a
    // valid start, as the tape is moving out of it.
    if (rev ? p <= DT_EZLIN - 1 : p >= info_end(uptr)) {
        dt_seterr(uptr, STA_END);
        return;
    }
    const int32_t bl = blklen(uptr);
    const int32_t n = drive_number(uptr);
    int64_t target = p;
    // The end zones count as blocks -1 and blocks(), so the search formula needs no special case:
    // forward from -1 finds block 0, backward from blocks() finds the last block.
    int32_t blk = in_rez(uptr) ? -1 : in_fez(uptr) ? blocks(uptr) : lin2bl(uptr, p);
    const int32_t r = (in_rez(uptr) || in_fez(uptr)) ? -1 : lin2of(uptr, p);
    const char* dir = rev ? "backward" : "forward";
    switch (fnc) {
    case FNC_SRCH:
        // Stops at the block number of the neighbouring block: forward at the last line of its
        // header word 1, backward at the first line of its second last trailer word. Forward from
        // block 3 of a 16-bit tape the target is 49152 + 11 + 4 * 1596 = 55547. Past the last
        // block it falls in an end zone, which dt_svc reports.
        target = rev ? DT_EZLIN - 12 + static_cast<int64_t>(bl) * blk : DT_EZLIN + 11 + static_cast<int64_t>(bl) * (blk + 1);
        DT_TRACE(DBG_MOTION, ">>TC%d: searching %s\n", n, dir);
        break;
    case FNC_RDDT:
    case FNC_WRDT:
        if (in_rez(uptr) || in_fez(uptr)) {
            // Coming out of an end zone, the first data word met is the last one of the last block
            // or the first one of block 0.
            target = rev ? info_end(uptr) - 36 : DT_EZLIN + 35;
        } else {
            // The head is already among the data words, offsets 30 to 1565 in a 16-bit block, so
            // the block can't be transferred from its start.
            if (r >= DT_HTLIN && r < bl - DT_HTLIN) {
                dt_seterr(uptr, STA_BLKM);
                return;
            }
            // Takes this block if its data still lies ahead, else the next one in the direction of
            // motion. Backward that means starting in the trailer, forward in the header. The line
            // chosen is the one where a word is complete: its last going forward, its first going
            // backward.
            target = rev ? DT_EZLIN - 36 + static_cast<int64_t>(bl) * (blk + (r >= bl - DT_HTLIN ? 1 : 0))
                         : DT_EZLIN + 35 + static_cast<int64_t>(bl) * (blk + (r >= DT_HTLIN ? 1 : 0));
        }
        {
            // The target can lie in an end zone when no block is left, so it is clamped to give
            // the trace a valid block number.
            const int32_t b = static_cast<int32_t>(lin2bl(uptr, std::clamp<int64_t>(target, DT_EZLIN, info_end(uptr) - 1)));
            const uint32_t mask = b == dt_logblk ? DBG_DATA | DBG_BLOCK : DBG_DATA;
            DT_TRACE(mask, ">>TC%d: %s block %d %s\n", n, fnc == FNC_RDDT ? "read" : "write", b, dir);
        }
        break;
    case FNC_RDAL:
    case FNC_WRAL:
        if (rev) {
            if (in_fez(uptr)) {
                target = info_end(uptr) - 6;
            } else {
                // Backward, the head must still be within the last four trailer words, so that the
                // checksum word at offset bl - 30 is ahead of it.
                if (r < bl - 24) {
                    dt_seterr(uptr, STA_BLKM);
                    return;
                }
                target = DT_EZLIN - 30 + static_cast<int64_t>(bl) * (blk + 1);
            }
        } else {
            if (in_rez(uptr)) {
                target = DT_EZLIN + 5;
            } else {
                if (r > 23) {
                    dt_seterr(uptr, STA_BLKM);
                    return;
                }
                target = DT_EZLIN + 29 + static_cast<int64_t>(bl) * blk;
            }
        }
        // Ready soon after the start asks the program for its first word. Writing TCDT clears
        // ready again, and dt_svc checks this when the word is due.
        if (fnc == FNC_WRAL) sim_activate(&dt_done_timer, dt_ctime);
        DT_TRACE(DBG_DATA, ">>TC%d: %s all block %d %s\n", n, fnc == FNC_RDAL ? "read" : "write",
                 std::max(blk, 0), dir);
        break;
    // Aims beyond the end of the reel, so the position update in the resulting event finds the
    // tape off the reel.
    case DTS_OFR: target = rev ? -1000 : tape_end(uptr) + 1000; break;
    default: dt_seterr(uptr, STA_SEL); return;
    }
    // Motion is at constant speed here, so the delay is simply the distance in lines times the
    // time per line.
    dt_activate(uptr, (target > p ? target - p : p - target) * ltime());
}

// A new function on the selected drive.
void dt_newsa(int32_t fnc) {
    UNIT* uptr = selected();
    if ((uptr->flags & UNIT_ATTACHED) == 0) {
        dt_seterr(uptr, STA_SEL);
        return;
    }
    const int32_t dir = (tccm & CSR_REV) ? DTS_DIR : 0;
    const int32_t mot = st_mot(state_of(uptr));
    if (fnc == FNC_SSEL) {
        // Stopping the selected drive completes at once as far as the program is concerned: ready
        // comes after dt_ctime, not when the tape is at rest.
        sim_activate(&dt_done_timer, dt_ctime);
        dt_stopunit(uptr);
        return;
    }
    const int32_t at_speed = sta(DTS_ATSF | dir, fnc);
    // Stopped, or slowing in the wanted direction: accelerate, with the function queued to begin
    // at speed. A forward search gives 040 | 061 << 6 = 06140.
    if ((mot & ~DTS_DIR) == DTS_STOP || mot == (DTS_DECF | dir)) {
        if (!dt_updpos(uptr)) return;
        dt_activate(uptr, acctime());
        state_of(uptr) = sta(DTS_ACCF | dir, 0) | (at_speed << 6);
    } else if ((mot & DTS_DIR) != dir) {
        dt_stopunit(uptr);
        state_of(uptr) = (state_of(uptr) & 077) | (sta(DTS_ACCF | dir, 0) << 6) | (at_speed << 12);
    } else if (mot == (DTS_ACCF | dir)) {
        // Still accelerating the right way: only the queued function is replaced, and the pending
        // event keeps its time.
        state_of(uptr) = (state_of(uptr) & 077) | (at_speed << 6);
    } else {
        dt_newfnc(uptr, at_speed);
    }
}

// A drive that loses the selection keeps going: at speed it runs on to the
// end of the tape; accelerating it does so once at speed.
void dt_deselect(int32_t old) {
    UNIT* uptr = &dt_unit[old];
    // A stopped or slowing drive falls through both tests and is left as it is.
    const int32_t s = state_of(uptr), mot = st_mot(s);
    if ((mot & ~DTS_DIR) == DTS_ATSF)
        dt_newfnc(uptr, sta(mot, DTS_OFR));
    else if ((mot & ~DTS_DIR) == DTS_ACCF)
        state_of(uptr) = (s & 077) | (sta(DTS_ATSF | (mot & DTS_DIR), DTS_OFR) << 6);
}

// ---------------------------------------------------------------------------
// Registers

t_stat dt_rd(int32_t* data, int32_t pa, int32_t) {
    UNIT* uptr = selected();
    switch ((pa - static_cast<int32_t>(dt_dib.base)) >> 1) {
    case 0:
        // Up to speed is not stored as the drive moves; it is derived from the selected drive's
        // motion at each read.
        tcst = (tcst & ~STA_UPS) | ((st_mot(state_of(uptr)) & ~DTS_DIR) == DTS_ATSF ? STA_UPS : 0);
        *data = tcst;
        break;
    case 1:
        tccm = (tccm & ~CSR_ERR) | ((tcst & STA_ERR) ? CSR_ERR : 0);
        *data = tccm;
        break;
    case 2: *data = tcwc; break;
    case 3: *data = tcba; break;
    case 4:
        // In read all, taking the word is the acknowledgement. Clearing ready tells dt_svc that
        // the word was read, so the next one raises no data-missed error.
        if (st_fnc(state_of(uptr)) == FNC_RDAL) {
            tccm &= ~CSR_RDY;
            dt_withdraw();
        }
        *data = tcdt;
        break;
    default: *data = 0; break;
    }
    return SCPE_OK;
}

t_stat dt_wr(int32_t data, int32_t pa, int32_t access) {
    const bool byte = access == BUS_WRITE_BYTE;
    switch ((pa - static_cast<int32_t>(dt_dib.base)) >> 1) {
    case 0:
        // The two extended data bits are the only part a program can write, and they lie in the
        // low byte.
        if (!byte || (pa & 1) == 0) tcst = (tcst & ~STA_XD) | (data & STA_XD);
        break;
    case 1: {
        // A byte write is merged with the current register, so the code below can treat it as a
        // full word.
        if (byte) data = (pa & 1) ? (tccm & 0xFF) | ((data & 0xFF) << 8) : (tccm & 0xFF00) | (data & 0xFF);
        const int32_t old_unit = csr_unit(tccm);
        if ((data & CSR_IE) == 0)
            dt_withdraw();
        else if ((tccm & (CSR_RDY | CSR_IE)) == CSR_RDY && (data & CSR_DO) == 0)
            dt_request();
        tccm = (tccm & ~CSR_RW) | (data & CSR_RW);
        if (data & CSR_DO) {
            tccm &= ~(CSR_RDY | CSR_ERR);
            tcst &= ~STA_ERR;
        } else if ((data & CSR_ERR) == 0 && (!byte || (pa & 1))) {
            tccm &= ~CSR_ERR;
            tcst &= ~STA_ERR;
        }
        // The comparison works on the updated register, so the old drive gets its run-on state
        // before the new selection starts anything.
        if (old_unit != csr_unit(tccm)) dt_deselect(old_unit);
        if ((data & CSR_DO) == 0) break;
        const int32_t fnc = csr_fnc(tccm);
        if (fnc == FNC_STOP) {
            sim_activate(&dt_done_timer, dt_ctime);
            // Stop acts on all eight drives, not just the selected one.
            for (int32_t i = 0; i < DT_DRIVES; i++) dt_stopunit(&dt_unit[i]);
            break;
        }
        UNIT* uptr = selected();
        if (uptr->flags & UNIT_DISABLED)
            dt_seterr(uptr, STA_SEL);
        else if (fnc == FNC_WMKT ||
                 ((fnc == FNC_WRDT || fnc == FNC_WRAL) && (uptr->flags & (UNIT_WLK | UNIT_READ_ONLY))))
            dt_seterr(uptr, STA_ILO);
        // DO cleared the error bit above, so if it is set here the command was refused just now.
        // The drive is stopped and ready given at once.
        if (tccm & CSR_ERR) {
            dt_stopunit(uptr);
            dt_setrdy();
        } else {
            dt_newsa(fnc);
        }
        break;
    }
    case 2: tcwc = data & 0xFFFF; break;
    case 3: tcba = data & 0xFFFF; break;
    case 4:
        tcdt = data & 0xFFFF;
        // In write all, storing TCDT supplies the next word; ready stays clear until the word has
        // passed the head.
        if (st_fnc(state_of(selected())) == FNC_WRAL) {
            tccm &= ~CSR_RDY;
            dt_withdraw();
        }
        break;
    default: break;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Words on the tape

// Complemented, its six 3-bit groups in reverse order: what a word reads as
// backwards.
int32_t dt_comobv(int32_t w) {
    // Applying it twice gives the original back. Example: 5 becomes 0777772 after the complement
    // and 0277777 after the groups are reversed.
    w ^= 0777777;
    int32_t r = 0;
    for (int i = 0; i < 6; i++) r |= ((w >> (3 * i)) & 7) << (3 * (5 - i));
    return r;
}

int32_t dt_csum(UNIT* uptr, int32_t blk) {
    const uint32_t* img = image_of(uptr);
    // Exclusive-or of the 6-bit thirds of the complemented words, starting from 077. Higher bits
    // that the shifts leave in are masked off at the end. A block of zeros gives 077, because the
    // equal terms of its even number of words cancel.
    int32_t c = 077;
    const int32_t n = wpb(uptr);
    for (int32_t i = 0; i < n; i++) {
        const int32_t w = static_cast<int32_t>(img[static_cast<size_t>(blk) * n + i] ^ 0777777);
        c ^= (w >> 12) ^ (w >> 6) ^ w;
    }
    return c & 077;
}

// The header or trailer word wrd of block blk.
int32_t dt_gethdr(UNIT* uptr, int32_t blk, int32_t wrd) {
    const int32_t n = wpb(uptr);
    // Words are counted from the block's start: 0 to 4 are the header, n + 5 to n + 9 the trailer.
    // The block number is in word 1 and, in its backward form, in word n + 8, so a reverse read
    // sees it as a plain number.
    if (wrd == 1) return blk;
    if (wrd == 4) return 077;
    if (wrd == n + DT_HTWRD) return dt_csum(uptr, blk) << 12;
    if (wrd == n + DT_HTWRD + 3) return dt_comobv(blk);
    return 0;
}

// Bus address of the next word, and its advance (TCBA wraps into the
// extended address bits).
uint32_t dt_ba() { return static_cast<uint32_t>(((tccm & CSR_XBA) << 12) | tcba); }
void dt_advance() {
    tcba = (tcba + 2) & 0xFFFF;
    // A result of 0 or 1 means the 16-bit address wrapped, from an even or an odd value. The carry
    // goes into the extended bits, which themselves wrap from 3 to 0.
    if (tcba <= 1) tccm = (tccm & ~CSR_XBA) | ((tccm + 0x10) & CSR_XBA);
    tcwc = (tcwc + 1) & 0xFFFF;
    // The count is negative and runs up to zero: 0xFF00 moves 256 words. A starting value of 0
    // moves 65536.
    if (tcwc == 0) dt_substate = 1;
}

// To the end zone in the direction of motion, with ready.
void dt_schedez(UNIT* uptr, bool rev) {
    // The tape runs on at speed after a finished function. If no new command comes first, the
    // event lands six lines inside the end zone and dt_svc reports the end of the tape.
    const int64_t target = rev ? DT_EZLIN - 6 : info_end(uptr) + 6;
    const int64_t p = posn(uptr);
    dt_activate(uptr, (target > p ? target - p : p - target) * ltime());
    dt_setrdy();
}

t_stat dt_svcdone(UNIT*) {
    dt_setrdy();
    return SCPE_OK;
}

t_stat dt_svc(UNIT* uptr) {
    const int32_t mot = st_mot(state_of(uptr)), fnc = st_fnc(state_of(uptr));
    const bool rev = (mot & DTS_DIR) != 0;
    const t_stat offr = dt_stopoffr ? STOP_DTOFF : SCPE_OK;
    switch (mot & ~DTS_DIR) {
    case DTS_STOP: dt_seterr(uptr, STA_SEL); return SCPE_OK;
    case DTS_DECF:
        if (!dt_updpos(uptr)) return offr;
        // Stopped now. A queued state means a reversal, and its acceleration starts from the time
        // stamp the update has just set.
        state_of(uptr) = st_next(state_of(uptr));
        if (state_of(uptr)) dt_activate(uptr, acctime());
        return SCPE_OK;
    case DTS_ACCF:
        // The function begins at speed. The tape can run off the reel in that call, which shows as
        // a unit no longer attached.
        dt_newfnc(uptr, st_next(state_of(uptr)));
        return (uptr->flags & UNIT_ATTACHED) ? SCPE_OK : offr;
    default: break;
    }
    // From here on the drive is at speed, and the event marks the arrival at the line that was
    // aimed for.
    if (!dt_updpos(uptr)) return offr;
    if (fnc == DTS_OFR) {
        dt_detach(uptr);
        state_of(uptr) = 0;
        uptr->pos = 0;
        return offr;
    }
    if (in_rez(uptr) || in_fez(uptr)) {
        dt_seterr(uptr, STA_END);
        return SCPE_OK;
    }
    const int32_t blk = lin2bl(uptr, posn(uptr));
    const int32_t n = wpb(uptr);
    uint32_t* img = image_of(uptr);
    switch (fnc) {
    case FNC_SRCH:
        tcdt = blk;
        tcst &= ~STA_XD;
        dt_schedez(uptr, rev);
        break;
    case FNC_RDDT:
    case FNC_WRDT: {
        const int32_t w = lin2wd(uptr, posn(uptr));
        // Index into the image, which holds data words only, without headers. Word 0 of block 2 is
        // 512 in the 16-bit layout and 172 in the 12-bit one.
        const size_t at = static_cast<size_t>(blk) * n + static_cast<size_t>(std::clamp(w, 0, n - 1));
        if (fnc == FNC_RDDT) {
            if (!dt_substate) {
                const int32_t word = static_cast<int32_t>(img[at]);
                tcdt = word & 0xFFFF;
                // Memory takes 16 bits of the 18-bit word; the top two are visible only in TCST.
                tcst = (tcst & ~STA_XD) | ((word >> 16) & STA_XD);
                const uint16_t w16 = static_cast<uint16_t>(tcdt);
                if (uba_dma_wr_words(dt_ba(), 2, &w16) != 0) {
                    dt_seterr(uptr, STA_NXM);
                    return SCPE_OK;
                }
                dt_advance();
            }
        } else {
            // Once the word count has run out, zeros are written, so a short write clears the rest
            // of its block.
            int32_t word = 0;
            if (!dt_substate) {
                uint16_t w16 = 0;
                if (uba_dma_rd_words(dt_ba(), 2, &w16) != 0) {
                    dt_seterr(uptr, STA_NXM);
                    return SCPE_OK;
                }
                tcdt = w16;
                word = ((tcst & STA_XD) << 16) | tcdt;
                dt_advance();
            }
            img[at] = static_cast<uint32_t>(word);
            written_of(uptr) = 1;
            // The high water mark is one past the highest word in use, and dt_flush writes nothing
            // beyond it.
            uptr->high_water = std::max(uptr->high_water, static_cast<uint32_t>(at + 1));
        }
        const bool last = rev ? w <= 0 : w >= n - 1;
        // Ready is given only at a block boundary, even if the word count ran out earlier. While
        // words remain, the transfer carries on into the next block.
        if (last && dt_substate)
            dt_schedez(uptr, rev);
        else
            dt_activate(uptr, (last ? 11 : 1) * DT_LPERWD * static_cast<int64_t>(ltime()));
        break;
    }
    case FNC_RDAL:
    case FNC_WRAL: {
        // Ready still set means the program has not read the last word or not supplied the next
        // one before the tape got here.
        if (tccm & CSR_RDY) {
            dt_seterr(uptr, STA_DATM);
            return SCPE_OK;
        }
        const int32_t wrd = lin2of(uptr, posn(uptr)) / DT_LPERWD;
        const bool data_word = wrd >= DT_HTWRD && wrd < DT_HTWRD + n;
        // Only meaningful for a data word; in the header the subtraction goes below zero, so it is
        // used only behind data_word.
        const size_t at = static_cast<size_t>(blk) * n + static_cast<size_t>(wrd - DT_HTWRD);
        if (fnc == FNC_RDAL) {
            int32_t word = data_word ? static_cast<int32_t>(img[at]) : dt_gethdr(uptr, blk, wrd);
            if (rev) word = dt_comobv(word);
            tcdt = word & 0xFFFF;
            tcst = (tcst & ~STA_XD) | ((word >> 16) & STA_XD);
        } else if (data_word) {
            int32_t word = ((tcst & STA_XD) << 16) | tcdt;
            // The image is kept in forward form, so a word written backward is turned round before
            // it is stored.
            if (rev) word = dt_comobv(word);
            img[at] = static_cast<uint32_t>(word);
            written_of(uptr) = 1;
            uptr->high_water = std::max(uptr->high_water, static_cast<uint32_t>(at + 1));
        }
        // Read all and write all go on word by word through headers, data and trailers until a new
        // command, an error or an end zone; the word count is not used.
        dt_activate(uptr, DT_LPERWD * static_cast<int64_t>(ltime()));
        dt_setrdy();
        break;
    }
    default: dt_seterr(uptr, STA_SEL); break;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Images

// Writes the image back in its format when it changed.
void dt_flush(UNIT* uptr) {
    if (!written_of(uptr) || uptr->high_water == 0 || (uptr->flags & UNIT_READ_ONLY) ||
        uptr->file == nullptr || image_of(uptr) == nullptr)
        return;
    const uint32_t* img = image_of(uptr);
    const uint32_t hwm = std::min<uint32_t>(uptr->high_water, static_cast<uint32_t>(uptr->capacity));
    FILE* f = uptr->file;
    // Writing starts at the beginning of the file and covers every word up to the high water mark,
    // changed or not.
    std::rewind(f);
    bool ok = true;
    if (fmt12(uptr)) {
        for (uint32_t k = 0; k < hwm && ok;) {
            // The last block is padded with zeros, so the file is written in whole blocks.
            uint16_t group[129] = {};
            for (int i = 0; i < 129; i += 3) {
                const uint32_t a = k < hwm ? img[k] : 0;
                const uint32_t b = k + 1 < hwm ? img[k + 1] : 0;
                k += 2;
                // Two 18-bit words become three 12-bit ones: 0123456 and 0654321 are written as
                // 01234, 05665 and 04321.
                group[i] = static_cast<uint16_t>((a >> 6) & 07777);
                group[i + 1] = static_cast<uint16_t>(((a & 077) << 6) | ((b >> 12) & 077));
                group[i + 2] = static_cast<uint16_t>(b & 07777);
            }
            ok = sim_fwrite_swapped(group, 2, 129, f) == 129;
        }
    } else if (uptr->flags & UNIT_11FMT) {
        for (uint32_t k = 0; k < hwm && ok; k += 256) {
            uint16_t group[256] = {};
            // The 16-bit format has no room for the two extended data bits, so they are dropped
            // here.
            for (uint32_t i = 0; i < 256 && k + i < hwm; i++) group[i] = static_cast<uint16_t>(img[k + i]);
            ok = sim_fwrite_swapped(group, 2, 256, f) == 256;
        }
    } else {
        for (uint32_t k = 0; k < hwm && ok; k += 256) {
            uint32_t group[256] = {};
            for (uint32_t i = 0; i < 256 && k + i < hwm; i++) group[i] = img[k + i];
            ok = sim_fwrite_swapped(group, 4, 256, f) == 256;
        }
    }
    if (ok) ok = std::fflush(f) == 0;
    if (!ok || std::ferror(f)) {
        // Saved first, because perror may itself change errno.
        const int code = errno;
        std::perror("I/O error");
        sim_print_all("%s: %s\n", "I/O error", sim_os_error_text(code));
        std::clearerr(f);
    }
    written_of(uptr) = 0;
}

// Loads at most the tape's capacity from the file.
uint32_t dt_load(UNIT* uptr) {
    uint32_t* img = image_of(uptr);
    const uint32_t cap = static_cast<uint32_t>(uptr->capacity);
    FILE* f = uptr->file;
    std::rewind(f);
    uint32_t k = 0;
    if (fmt12(uptr)) {
        while (k < cap) {
            // Zeroed so that a short last group yields zero words instead of leftovers. It still
            // counts as a full 86 words.
            uint16_t group[129] = {};
            if (sim_fread_swapped(group, 2, 129, f) == 0) break;
            for (int i = 0; i < 129 && k < cap; i += 3) {
                const uint32_t a = group[i] & 07777u, b = group[i + 1] & 07777u, c = group[i + 2] & 07777u;
                img[k++] = (a << 6) | (b >> 6);
                if (k < cap) img[k++] = ((b & 077) << 12) | c;
            }
        }
    } else if (uptr->flags & UNIT_11FMT) {
        while (k < cap) {
            uint16_t group[256];
            const size_t got = sim_fread_swapped(group, 2, std::min<uint32_t>(256, cap - k), f);
            if (got == 0) break;
            for (size_t i = 0; i < got; i++) img[k++] = group[i];
        }
    } else {
        while (k < cap) {
            const size_t got = sim_fread_swapped(img + k, 4, std::min<uint32_t>(256, cap - k), f);
            if (got == 0) break;
            // The file has 32 bits for each word, but the rest of the code relies on 18.
            for (size_t i = 0; i < got; i++) img[k + i] &= 0777777;
            k += static_cast<uint32_t>(got);
        }
    }
    // The count becomes the high water mark. Words beyond it stay zero from the allocation.
    return k;
}

t_stat dt_attach(UNIT* uptr, const char* name) {
    // Copied before the attach call, so the format choice doesn't depend on what that call does to
    // the global.
    const uint32_t sw = sim_switch_word;
    t_stat r = sim_attach_file(uptr, name);
    if (r != SCPE_OK) return r;
    // With the internal switch the format flags already in the unit stay in force.
    if ((sw & SWITCH_INTERNAL) == 0) {
        uptr->flags = (uptr->flags & ~(UNIT_8FMT | UNIT_11FMT)) | UNIT_11FMT;
        if (sw & SWMASK('T')) {
            uptr->flags = (uptr->flags & ~UNIT_11FMT) | UNIT_8FMT;
        } else if (sw & SWMASK('F')) {
            uptr->flags &= ~UNIT_11FMT;
        } else if ((sw & SWMASK('A')) == 0) {
            const uint64_t size = sim_file_size(uptr->file);
            // Up to 295,936 bytes, an empty file included, stays 16-bit; from there to 380,292 it
            // is 12-bit, and anything larger 18-bit.
            if (size > D16_FILSIZ) {
                uptr->flags &= ~UNIT_11FMT;
                if (size <= D8_FILSIZ) uptr->flags |= UNIT_8FMT;
            }
        }
    }
    // Must follow the format choice, because it sizes the buffer and limits dt_load. An 18-bit
    // image has the same 147,968 words as a 16-bit one.
    uptr->capacity = fmt12(uptr) ? DT_CAP12 : DT_CAP16;
    uptr->file_buffer = std::calloc(static_cast<size_t>(uptr->capacity), sizeof(uint32_t));
    if (uptr->file_buffer == nullptr) {
        // The file is already attached at this point and has to be released again when there is no
        // buffer for it.
        sim_detach_file(uptr);
        return SCPE_MEM;
    }
    const DEVICE* d = &tc_dev;
    sim_print_msg(SCPE_OK, "%s%d: %s, buffering file in memory\n", sim_dev_display_name(d), drive_number(uptr),
                  fmt12(uptr) ? "12b format" : (uptr->flags & UNIT_11FMT) ? "16b format" : "18b/36b format");
    uptr->flush_hook = dt_flush;
    uptr->high_water = dt_load(uptr);
    uptr->flags |= UNIT_BUFFERED;
    written_of(uptr) = 0;
    uptr->pos = DT_EZLIN;
    lastt_of(uptr) = static_cast<int32_t>(sim_elapsed_cycles());
    return SCPE_OK;
}

t_stat dt_detach(UNIT* uptr) {
    if ((uptr->flags & UNIT_ATTACHED) == 0) return SCPE_OK;
    // Detaching a drive in motion loses its pending event. If the selected drive had a command
    // running, that event would have completed it, so error and ready are set here to keep the
    // program from waiting forever.
    if (sim_is_active(uptr)) {
        sim_cancel(uptr);
        if (uptr == selected() && (tccm & CSR_RDY) == 0) {
            tcst |= STA_SEL;
            tccm |= CSR_ERR | CSR_RDY;
            if (tccm & CSR_IE) dt_request();
        }
    }
    state_of(uptr) = 0;
    uptr->pos = 0;
    if (uptr->high_water != 0 && written_of(uptr) && (uptr->flags & UNIT_READ_ONLY) == 0) {
        sim_print_msg(SCPE_OK, "%s%d: writing buffer to file\n", sim_dev_display_name(&tc_dev), drive_number(uptr));
        // The flush needs the buffer, the format flags and the open file, so it comes before all
        // three are given up.
        dt_flush(uptr);
    }
    std::free(uptr->file_buffer);
    uptr->file_buffer = nullptr;
    uptr->flush_hook = nullptr;
    uptr->high_water = 0;
    uptr->capacity = DT_CAP16;
    // Back to the 16-bit default, in step with the capacity above.
    uptr->flags = (uptr->flags & ~(UNIT_8FMT | UNIT_BUFFERED)) | UNIT_11FMT;
    return sim_detach_file(uptr);
}

t_stat dt_reset(DEVICE*) {
    const uint32_t now = sim_elapsed_cycles();
    for (int32_t i = 0; i < DT_DRIVES; i++) {
        UNIT* uptr = &dt_unit[i];
        const int32_t mot = st_mot(state_of(uptr));
        // With the simulator running, a moving tape coasts to a stop as it would on a bus reset;
        // otherwise every drive is halted on the spot. Positions and images survive both.
        if (sim_run_flag) {
            if (mot >= DTS_ACCF) {
                if (dt_updpos(uptr)) {
                    dt_activate(uptr, dctime());
                    state_of(uptr) = sta(DTS_DECF | (mot & DTS_DIR), 0);
                }
            }
        } else {
            sim_cancel(uptr);
            state_of(uptr) = 0;
            lastt_of(uptr) = static_cast<int32_t>(now);
        }
    }
    dt_withdraw();
    tcdt = tcba = tcwc = tcst = 0;
    // Ready with interrupts disabled, so a reset raises no request.
    tccm = CSR_RDY;
    sim_cancel(&dt_done_timer);
    return ubus_autoconfigure("TC", 1);
}

t_stat dt_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

t_stat dt_show_format(FILE* st, UNIT* uptr, int32_t, const void*) {
    std::fputs(fmt12(uptr) ? "12b" : (uptr->flags & UNIT_11FMT) ? "16b" : "18b", st);
    return SCPE_OK;
}

t_stat dt_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fputs(
        "TC11/TU56 DECtape Controller (TC)\n\n"
        "The TC11 controls up to eight TU56 DECtape transports (TC0-TC7).  DECtape is\n"
        "a block-addressable tape: the transports move the tape, and the controller\n"
        "searches for block numbers and reads and writes the blocks it finds, with\n"
        "the timing of the real tape.  Running a tape off its reel detaches it.\n\n"
        "A DECtape image is held in memory while attached and written back when it\n"
        "has changed.  Three image formats are supported:\n\n"
        "    ATTACH TCn <file>       16-bit words, 256 per block (the default)\n"
        "    ATTACH -T TCn <file>    12-bit words, 129 per 86-word block\n"
        "    ATTACH -F TCn <file>    18-bit words, one 32-bit word each\n\n"
        "Without a switch, a file larger than a 16-bit image is read as a 12-bit\n"
        "image up to that format's size, and as an 18-bit image above (-A keeps the\n"
        "16-bit format whatever the size).  SET TCn LOCKED and WRITEENABLED lock and\n"
        "enable writing; SHOW TCn shows the image format.\n\n"
        "STOP_OFFR set stops the simulation when a tape runs off its reel.\n",
        st);
    help_dev_set(st, dptr, true);
    help_dev_show(st, dptr, true);
    help_dev_registers(st, dptr, true);
    std::fputs(
        "\n It is critically important to maintain certain timing relationships\n"
        " among the DECtape parameters, or the DECtape simulator will fail to\n"
        " operate correctly.\n\n"
        "    -  LTIME must be at least 6\n"
        "    -  DCTIME needs to be at least 100 times LTIME\n\n"
        " Acceleration time is set to 75% of deceleration time.\n",
        st);
    return SCPE_OK;
}

const char* dt_description(DEVICE*) { return "TC11/TU56 DECtape controller"; }

// STATT shows 18 bits because a state word holds three six-bit states. INT is the request bit of
// slot 64: bit 0 of word 2.
REGISTER dt_registers[] = {
    ORDATA("TCST", &tcst, 16, "status register"),
    ORDATA("TCCM", &tccm, 16, "command register"),
    ORDATA("TCWC", &tcwc, 16, "word count register"),
    ORDATA("TCBA", &tcba, 16, "bus address register"),
    ORDATA("TCDT", &tcdt, 16, "data register"),
    FLDATA("INT", &ubus_int_req[TC_SLOT >> 5], TC_SLOT & 31, "interrupt pending flag"),
    FLDATA("ERR", &tccm, 15, "error flag"),
    FLDATA("DONE", &tccm, 7, "done flag"),
    FLDATA("IE", &tccm, 6, "interrupt enable flag"),
    DRDATA("CTIME", &dt_ctime, 31, "time to complete transport stop"),
    DRDATA("LTIME", &dt_ltime, 31, "time between lines", REG_NONZERO),
    DRDATA("DCTIME", &dt_dctime, 31, "time to decelerate to a full stop", REG_NONZERO),
    ORDATA("SUBSTATE", &dt_substate, 1, "read/write command substate"),
    DRDATA("LBLK", &dt_logblk, 12, "block number logging", REG_HIDDEN),
    REGDATA("POS", &dt_unit[0].pos, 10, 64, 0, DT_DRIVES, "position, in lines, units 0 to 7", REG_UNIT_ARRAY),
    REGDATA("STATT", &dt_unit[0].dev_word1, 8, 18, 0, DT_DRIVES, "unit state, units 0 to 7", REG_UNIT_ARRAY),
    REGDATA("LASTT", &dt_unit[0].dev_word2, 10, 32, 0, DT_DRIVES, "last time update, units 0 to 7",
            REG_UNIT_ARRAY | REG_HIDDEN),
    FLDATA("STOP_OFFR", &dt_stopoffr, 0, "stop on off-reel error"),
    reg_devaddr(dt_dib),
    reg_devvec(dt_dib, "interrupt vector"),
    REG_END,
};

MODIFIER dt_modifiers[] = {
    mod_write_enabled(UNIT_WLK, "Write enable tape drive"),
    mod_write_locked(UNIT_WLK, "Write lock tape drive"),
    {MOD_EXTENDED | MOD_UNIT, 0, "FORMAT", nullptr, nullptr, dt_show_format, nullptr, "Display tape format"},
    mod_address(8),
    mod_vector(),
    mod_end(),
};

DEBTAB dt_debug[] = {
    {"MOTION", DBG_MOTION, "tape motion"},
    {"DATA", DBG_DATA, "data transfers"},
    {"BLOCK", DBG_BLOCK, "transfers of the block in LBLK"},
    {nullptr, 0, nullptr},
};

}  // namespace

// The unit count includes the done timer, so TC has nine units for eight drives. The device starts
// out disabled.
DEVICE tc_dev = {
    .name = "TC", .units = dt_unit, .registers = dt_registers, .modifiers = dt_modifiers,
    .unit_count = DT_DRIVES + 1, .addr_radix = 8, .addr_width = 24, .addr_incr = 1,
    .data_radix = 8, .data_width = 18, .examine = nullptr, .deposit = nullptr,
    .reset = dt_reset, .boot = dt_boot, .attach = dt_attach, .detach = dt_detach,
    .context = &dt_dib, .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = dt_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = dt_help, .attach_help = nullptr,
    .help_context = nullptr, .description = dt_description, .break_types = nullptr,
};
