// RL: an RL11 controller with four RL01/RL02 cartridge drives.
//
// Registers: RLCS, RLBA, RLDA and RLMP (a three-word queue with RLMP1 and
// RLMP2), ten bytes at 0774400 with vector 0160 unless autoconfiguration
// or SET ADDRESS/VECTOR moves them; RLBAE (bus address bits 21-16) is kept
// but not reachable from the bus. One request at BR5 (slot 35).
// Units 0-3 are drives, attached to disk containers through the disk
// library (storage/sim_disk.h), in 256-byte sectors of 128 words, 40 per
// track, two heads, 256 (RL01) or 512 (RL02) cylinders.
// Each drive keeps its mechanical state (cartridge load, spin-up, brushes,
// heads, seek, lock-on, unload, spin-down), stepped by its own service in
// steps of STIME x 200 and driven by SET LOAD/UNLOAD/OPEN/CLOSED.
// A transfer moves at most to the end of the current track. Seeks end in
// the background; the controller is ready at once.
// Not modelled: rotation (RTIME is kept, never used), header CRC errors,
// data CRC errors. Booting is the machine's BOOT command.
#include "sim_defs.h"

#include <algorithm>
#include <cstring>

#include "pdp11_dkhelp.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_disk.h"
#include "sim_event.h"
#include "sim_print.h"

// A write to RLCS that clears controller ready starts a command: rl_wr finishes NOP, get status
// and a rejected command on the spot, and for the rest records the function in FNC and schedules
// the drive. rl_svc later runs that function, moving data through rl_buf and advancing RLMP, RLBA
// and RLDA, and rl_set_done gives ready and the interrupt back. The load and unload sequence
// shares the same service routine and FNC word, with STAT saying which step is next. The device
// itself is declared here because the debug macro and rl_svc need its address before the tables it
// is built from exist.
extern DEVICE rl_dev;

// CRC-16 with polynomial 0xA001, bits taken least significant first,
// starting from 0: the check word of a header (its words low byte first).
uint16_t rl_crc16(const uint8_t* bytes, size_t count) {
    // The value stays within 16 bits, since each byte is XORed into the low half and the
    // polynomial fits in 16 bits. The single byte 0x01 gives 0xC0C1.
    uint32_t crc = 0;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

namespace {

// RLCS
constexpr int32_t CS_DRDY = 0x0001;
constexpr int32_t CS_IE = 0x0040;
constexpr int32_t CS_CRDY = 0x0080;
constexpr int32_t CS_OPI = 0x0400;
constexpr int32_t CS_CRC = 0x0800;   // data CRC, header CRC, write check
constexpr int32_t CS_HNF = 0x1000;   // data late, header not found
constexpr int32_t CS_NXM = 0x2000;
constexpr int32_t CS_DE = 0x4000;
constexpr int32_t CS_ERR = 0x8000;
constexpr int32_t CS_ALLERR = 0x7C00;
// Bit 7 (ready) is in the mask because a program starts a command by writing it as 0. Bit 0 and
// the error bits 15-10 are outside it, so a program write can't set them.
constexpr int32_t CS_RW = 0x03FE;    // bits 9-1 the program writes

// Includes CS_OPI, so header not found can be told from data late, which shares bit 12.
constexpr int32_t ERR_HNF = CS_ERR | CS_HNF | CS_OPI;  // 0x9400
constexpr int32_t ERR_NXM = CS_ERR | CS_NXM;           // 0xA000
constexpr int32_t ERR_WCK = CS_ERR | CS_CRC;           // 0x8800
constexpr int32_t ERR_OPI = CS_ERR | CS_OPI;           // 0x8400

// Functions (RLCS bits 3-1); the drive-state sequencer runs as SPECIAL.
enum : int32_t { F_NOP = 0, F_WCK = 1, F_GSTA = 2, F_SEEK = 3, F_RHDR = 4, F_WT = 5, F_RD = 6, F_RNOHDR = 7,
                 F_SPECIAL = 8 };
// Indexed by function code, so the order must match the enum above.
const char* const rl_func_names[] = {"NOP", "WCK", "GSTA", "SEEK", "RHDR", "WT", "RD", "RNOHDR", "SPECIAL"};

// Drive status (STAT)
constexpr int32_t ST_STATE = 0x0007;
constexpr int32_t ST_BHO = 0x0008;   // brushes home
constexpr int32_t ST_HO = 0x0010;    // heads out
constexpr int32_t ST_CO = 0x0020;    // cover open
constexpr int32_t ST_HS = 0x0040;
constexpr int32_t ST_DT = 0x0080;
constexpr int32_t ST_DSE = 0x0100;
constexpr int32_t ST_VCK = 0x0200;
constexpr int32_t ST_WGE = 0x0400;
constexpr int32_t ST_SPE = 0x0800;
constexpr int32_t ST_STO = 0x1000;
constexpr int32_t ST_WL = 0x2000;
// Covers bits 15, 14 and 12-8. Write lock (0x2000) is left out, as rl_gsta works it out afresh
// from the unit flags.
constexpr int32_t ST_ERRS = 0xDF00;  // what GSTA with reset clears

// These values are what a program sees in the low three bits of the status word, and they index
// rl_state_names, so neither list can be reordered alone.
enum : int32_t { S_LOAD = 0, S_SPIN = 1, S_BRUSH = 2, S_HLOAD = 3, S_SEEK = 4, S_LOCK = 5, S_UNL = 6, S_SPIND = 7 };
const char* const rl_state_names[] = {"Load Cartridge", "Spin Up", "Brush", "Load Heads",
                                      "Seek", "Lock On", "Unload Heads", "Spin Down"};

// Unit flag bits
constexpr uint32_t UNIT_WLK = 1u << 19;
constexpr uint32_t UNIT_RL02 = 1u << 20;
constexpr uint32_t UNIT_AUTO = 1u << 21;
constexpr uint32_t UNIT_OFFL = 1u << 23;
constexpr uint32_t UNIT_BRUSH = 1u << 24;

// Geometry
constexpr int32_t RL_NUMSC = 40;
constexpr int32_t RL_NUMWD = 128;
constexpr int32_t RL_NUMBY = 256;
constexpr uint64_t RL01_SIZE = 256u * 2 * RL_NUMSC * RL_NUMWD;  // words
constexpr uint64_t RL02_SIZE = 512u * 2 * RL_NUMSC * RL_NUMWD;
// One byte more than a full RL01 image of 5,242,880 bytes, so an image of exactly RL01 size falls
// below the limit.
constexpr uint64_t RL02_MIN_BYTES = RL01_SIZE * 2 + 1;
constexpr int32_t RL_MAXFR = RL_NUMSC * RL_NUMWD;  // one track

constexpr int32_t RL_SLOT = 35;  // BR5, bit 3

// Debug flags
constexpr uint32_t DBG_OPS = DK_DBG_OPS, DBG_RRD = DK_DBG_RRD, DBG_RWR = DK_DBG_RWR, DBG_TRC = DK_DBG_TRC,
                   DBG_INT = DK_DBG_INT, DBG_DAT = 0x40;

// Arguments are evaluated only when the mask is enabled, so they must not have side effects that
// the simulation relies on.
#define RL_DBG(mask, ...)                                              \
    do {                                                               \
        if (sim_dbg_enabled(mask, &rl_dev)) sim_dbg_dev(mask, &rl_dev, __VA_ARGS__); \
    } while (0)

int32_t rlcs, rlba, rlda, rlbae;
// RLMP has two uses: the head of the read queue, and the two's complement word count of a
// transfer.
int32_t rlmp, rlmp1, rlmp2;
int32_t rl_stime = 10, rl_rtime = 10;
int32_t rl_stopioe = 1;
// Holds one full track, 5120 words. That is enough because rl_svc cuts a transfer at the end of
// the track, even after rounding up to whole sectors.
uint16_t rl_buf[RL_MAXFR];
// Memory side of a write check, kept apart from rl_buf, which holds the disk side at that time.
uint16_t rl_host[RL_MAXFR];

t_stat rl_rd(int32_t* data, int32_t pa, int32_t access);
t_stat rl_wr(int32_t data, int32_t pa, int32_t access);
t_stat rl_svc(UNIT* uptr);

BUSINFO rl_dib = {
    .base = 0, .length = 10, .rd = rl_rd, .wr = rl_wr, .vec_count = 1, .int_slot = RL_SLOT,
    .vector = 0, .ack = {}, .ctrl_length = 10, .ctrl_count = 1, .device = nullptr,
};

// Per drive: TRK (cylinder, head, sector under the heads), STAT, FNC.
int32_t& trk(UNIT* u) { return u->dev_word1; }
int32_t& stat(UNIT* u) { return u->dev_word2; }
int32_t& fnc(UNIT* u) { return u->dev_word3; }

UNIT rl_units[4];

bool attached(const UNIT* u) { return (u->flags & UNIT_ATTACHED) != 0; }
bool disabled(const UNIT* u) { return (u->flags & UNIT_DISABLED) != 0; }
bool offline(const UNIT* u) { return (u->flags & UNIT_OFFL) != 0; }
bool write_protected(const UNIT* u) { return (u->flags & (UNIT_WLK | UNIT_READ_ONLY)) != 0; }
int32_t max_cyl(const UNIT* u) { return (u->flags & UNIT_RL02) ? 511 : 255; }
// RLCS bits 9-8 hold the drive number, so this follows the register as it stands now. The service
// routine works from the unit it is handed instead, since the program may have selected another
// drive meanwhile.
UNIT* selected() { return &rl_units[(rlcs >> 8) & 3]; }
int32_t drive_of(UNIT* u) { return static_cast<int32_t>(u - rl_units); }
// s must be one of the S_ values. It is ORed in unmasked, so a larger number would spill into the
// brush and head bits.
void set_state(UNIT* u, int32_t s) { stat(u) = (stat(u) & ~ST_STATE) | s; }

// Ends a command: ORs in the error flags and sets ready. With interrupts disabled it also drops a
// request still pending, so an old one isn't delivered for this command.
void rl_set_done(int32_t flags) {
    rlcs |= flags | CS_CRDY;
    if (rlcs & CS_IE) {
        ubus_set_int(RL_SLOT);
        RL_DBG(DBG_INT, "rl_set_done(SET_INT)\n");
    } else {
        ubus_clr_int(RL_SLOT);
    }
}

const char* reg_name(int32_t n) {
    static const char* const names[] = {"RLCS", "RLBA", "RLDA", "RLMP"};
    return n < 4 ? names[n] : "???";
}

// RLCS as the program reads it: drive ready and the error summary follow
// the selected drive.
void rl_update_cs() {
    // Bits 5-4 mirror the two low bits of RLBAE, which holds the full extension.
    rlcs = (rlcs & ~0x30) | ((rlbae & 3) << 4);
    UNIT* u = selected();
    // Volume check counts as a drive error and holds drive ready off until a get status with
    // reset, or a controller reset, clears ST_VCK.
    if (offline(u) || (stat(u) & ST_VCK)) {
        rlcs |= CS_DE;
        rlcs &= ~CS_DRDY;
    } else if (sim_is_active(u) || disabled(u) || (stat(u) & ST_STATE) != S_LOCK) {
        rlcs &= ~CS_DRDY;
    } else {
        rlcs |= CS_DRDY;
    }
    // Some paths set an error bit without CS_ERR, such as get status on an offline drive. The
    // summary bit is added here, when the program reads the register.
    if (rlcs & CS_ALLERR) rlcs |= CS_ERR;
}

t_stat rl_rd(int32_t* data, int32_t pa, int32_t) {
    // Turns the bus address into a register number: 0774400 gives 0 (RLCS) and 0774406 gives 3
    // (RLMP).
    const int32_t n = (pa >> 1) & 7;
    switch (n) {
    case 0:
        rl_update_cs();
        *data = rlcs;
        RL_DBG(DBG_RRD, ">>RL rd: RLCS %06o\n", rlcs);
        break;
    case 1: *data = rlba; break;
    case 2: *data = rlda; break;
    case 3:
        *data = rlmp;
        // Each read moves the queue up one place. After a read header the program gets the header
        // word, then 0, then the CRC, and further reads repeat the CRC because RLMP2 is not
        // emptied.
        rlmp = rlmp1;
        rlmp1 = rlmp2;
        break;
    default:
        // Nothing answers past RLMP; the reader still gets a defined value.
        *data = 0;
        return SCPE_NXM;
    }
    RL_DBG(DBG_RRD, ">>RL%d read: %s=0%o\n", (rlcs >> 8) & 3, reg_name(n), *data);
    return SCPE_OK;
}

// Whatever a seek or a state change left pending ends now, so a new
// command starts from a settled drive.
void rl_finish_pending(UNIT* u) {
    if (!sim_is_active(u)) return;
    // Cancelled first and then run by hand, so a pending seek reaches Lock On at once and its
    // event can't fire again later.
    sim_cancel(u);
    rl_svc(u);
    sim_cancel(u);  // a sequencer step it scheduled gives way to the command
}

void rl_gsta(UNIT* u) {
    // RLDA bit 1 must be set for get status; without it the command ends with operation incomplete
    // and the queue is left alone.
    if ((rlda & 2) == 0) {
        rl_set_done(ERR_OPI);
        return;
    }
    // The reset bit is handled before the status word is built, so the word returned already shows
    // the errors cleared.
    if (rlda & 8) stat(u) &= ~ST_ERRS;
    // STAT doesn't hold the head select, drive type or write lock. They are added from TRK and the
    // unit flags for each request.
    int32_t status = (trk(u) & ST_HS) | stat(u);
    if (u->flags & UNIT_RL02) status |= ST_DT;
    if (write_protected(u)) status |= ST_WL;
    int32_t flags = 0;
    if (offline(u) || disabled(u)) {
        status |= ST_DSE;
        flags = CS_DE | CS_OPI;
    }
    // All three places get the same word, so the status can be read repeatedly.
    rlmp = rlmp1 = rlmp2 = status & 0xFFFF;
    RL_DBG(DBG_RWR, ">>RL GSTA: rlds=%06o drv=%ld\n", status, static_cast<long>(drive_of(u)));
    rl_set_done(flags);
}

void rl_seek(UNIT* u) {
    if (offline(u) || disabled(u) || !attached(u)) {
        stat(u) |= ST_STO;
        rl_set_done(ERR_OPI);
        return;
    }
    const int32_t cur = (trk(u) >> 7) & 0x1FF;
    const int32_t dif = (rlda >> 7) & 0x1FF;
    // RLDA gives a distance, not a target: bits 15-7 are the cylinder count and bit 2 the
    // direction, set for inward. From cylinder 100 with a count of 50 the heads go to 150, or to
    // 50 with bit 2 clear. The result is held between 0 and the last cylinder of the drive type.
    const int32_t next = (rlda & 4) ? std::min(cur + dif, max_cyl(u)) : std::max(cur - dif, 0);
    if (next != cur) set_state(u, S_SEEK);
    // Bit 4 of RLDA, the head, moves to bit 6, where TRK keeps it. The sector becomes 0.
    trk(u) = (next << 7) | ((rlda & 0x10) << 2);
    // Even a seek to the same cylinder, which may just switch heads, takes one unit of time. With
    // STIME 10, moving 50 cylinders takes 500.
    const int32_t dist = std::max(std::abs(next - cur), 1);
    RL_DBG(DBG_RWR, ">>RL SEEK: drv %d, dist %d, head sw %d, tim %d\n", drive_of(u), next - cur, (rlda >> 4) & 1,
           rl_stime * dist);
    fnc(u) = F_SEEK;
    sim_activate(u, rl_stime * dist);
    // Only the controller is done here. The drive's event is still queued, so rl_update_cs keeps
    // drive ready clear until the seek ends.
    rl_set_done(0);
}

t_stat rl_wr(int32_t data, int32_t pa, int32_t access) {
    const int32_t n = (pa >> 1) & 7;
    if (n > 3) return SCPE_NXM;
    int32_t* regs[] = {&rlcs, &rlba, &rlda, &rlmp};
    if (access == BUS_WRITE_BYTE) {
        const int32_t old = *regs[n];
        // A byte write is merged with the other half of the register and then handled as a word.
        // Writing just the high byte of RLCS thus keeps the old ready bit, and with the controller
        // idle it selects a drive without starting a command.
        data = (pa & 1) ? ((old & 0xFF) | ((data & 0xFF) << 8)) : ((old & 0xFF00) | (data & 0xFF));
    }
    data &= 0xFFFF;
    switch (n) {
    case 0: {
        // Taken before the merge, because the interrupt test below needs to know whether interrupt
        // enable was off until now.
        const int32_t before = rlcs;
        RL_DBG(DBG_RWR, ">>RL wr: RLCS %06o new %06o\n", rlcs, data);
        rlcs = (rlcs & ~CS_RW) | (data & CS_RW);
        rlbae = (rlbae & ~3) | ((data >> 4) & 3);
        // Ready written as 1 means no command. Clearing interrupt enable drops a pending request,
        // while turning it on with the controller already ready raises an interrupt at once.
        if (data & CS_CRDY) {
            if ((data & CS_IE) == 0)
                ubus_clr_int(RL_SLOT);
            else if ((before & (CS_CRDY | CS_IE)) == CS_CRDY)
                rl_set_done(0);
            break;
        }
        ubus_clr_int(RL_SLOT);
        // Errors of the previous command go before the new function starts, so what the program
        // reads afterwards belongs to this one.
        rlcs &= ~(CS_ERR | CS_ALLERR);
        UNIT* u = selected();
        const int32_t f = (rlcs >> 1) & 7;
        switch (f) {
        case F_NOP: rl_set_done(0); break;
        case F_GSTA: rl_gsta(u); break;
        case F_SEEK: rl_seek(u); break;
        default:
            if (offline(u) || disabled(u) || !attached(u)) {
                rl_set_done(CS_OPI);
                break;
            }
            // Reads and writes may be issued while a seek is still under way. Settling it first
            // also frees the unit's event and FNC for the new function.
            rl_finish_pending(u);
            fnc(u) = f;
            sim_activate(u, rl_stime);
            break;
        }
        break;
    }
    case 1:
        rlba = data & 0xFFFE;
        RL_DBG(DBG_RWR, ">>RL wr: RLBA %06o\n", rlba);
        break;
    case 2:
        rlda = data;
        RL_DBG(DBG_RWR, ">>RL wr: RLDA %06o\n", rlda);
        break;
    case 3:
        // Fills the whole queue, so the value reads back the same each time until a command
        // changes it. For a transfer it is the negative word count: 0xFF00 asks for 256 words.
        rlmp = rlmp1 = rlmp2 = data;
        RL_DBG(DBG_RWR, ">>RL wr: RLMP %06o\n", rlmp);
        break;
    }
    RL_DBG(DBG_RWR, ">>RL%d write: %s=0%o\n", (rlcs >> 8) & 3, reg_name(n), data);
    return SCPE_OK;
}

// The drive's mechanical sequence, one state per step.
void rl_special(UNIT* u) {
    RL_DBG(DBG_OPS, ">>RL: svc: func=SPECIAL(%s) drv=%d\n", rl_state_names[stat(u) & ST_STATE], drive_of(u));
    const int32_t step = rl_stime * 200;
    // Loading runs Load, Spin Up, Brush (if fitted), Load Heads, Seek, Lock On; unloading runs
    // Unload Heads, Spin Down, Load. Each call makes one move and schedules the next, except at
    // Lock On and Load, where the sequence rests.
    switch (stat(u) & ST_STATE) {
    case S_LOAD:
        // With the cover open nothing is scheduled, so the drive stays in Load until SET LOAD is
        // given again.
        if (stat(u) & ST_CO) return;
        set_state(u, S_SPIN);
        stat(u) = (stat(u) | ST_BHO) & ~ST_HO;
        sim_activate(u, step);
        break;
    case S_SPIN:
        if (u->flags & UNIT_BRUSH) {
            set_state(u, S_BRUSH);
            stat(u) &= ~ST_BHO;
            sim_activate(u, step);
            break;
        }
        // A drive without brushes goes straight to loading the heads.
        [[fallthrough]];
    case S_BRUSH:
        set_state(u, S_HLOAD);
        stat(u) |= ST_BHO;
        sim_activate(u, step);
        break;
    case S_HLOAD:
        set_state(u, S_SEEK);
        stat(u) |= ST_BHO | ST_HO;
        // The heads come out over cylinder 0, head 0, sector 0, whatever their place before the
        // unload.
        trk(u) = 0;
        sim_activate(u, step);
        break;
    case S_SEEK: set_state(u, S_LOCK); break;
    case S_LOCK: break;
    case S_UNL:
        set_state(u, S_SPIND);
        stat(u) &= ~ST_HO;
        sim_activate(u, step);
        break;
    case S_SPIND:
        set_state(u, S_LOAD);
        // Volume check warns the program that the cartridge may have been changed. It stays set
        // through the next load.
        stat(u) |= ST_BHO | ST_VCK;
        break;
    }
}

t_stat rl_svc(UNIT* uptr) {
    const int32_t f = fnc(uptr);
    // Tested first: the mechanical sequence must not touch RLCS or raise an interrupt, as no bus
    // command is waiting for it.
    if (f == F_SPECIAL) {
        rl_special(uptr);
        return SCPE_OK;
    }
    RL_DBG(DBG_OPS, ">>RL svc: func=%s drv=%d rlda=%06o\n", rl_func_names[f & 7], drive_of(uptr), rlda);
    if (f == F_NOP || f == F_GSTA) {
        rl_set_done(0);
        return SCPE_OK;
    }
    if (!attached(uptr)) {
        stat(uptr) |= ST_SPE;
        rl_set_done(ERR_OPI);
        // The program sees the error in RLCS either way. STOP_IOE decides whether the simulator
        // stops as well.
        return rl_stopioe ? SCPE_UNATT : SCPE_OK;
    }
    if (f == F_WT && write_protected(uptr)) {
        stat(uptr) |= ST_WGE;
        rl_set_done(CS_ERR | CS_DE);
        return SCPE_OK;
    }
    // No rl_set_done here: rl_seek already reported the controller ready, and a second call could
    // raise a second interrupt.
    if (f == F_SEEK) {
        set_state(uptr, S_LOCK);
        return SCPE_OK;
    }
    if (f == F_RHDR) {
        // The CRC covers the header word and the zero word after it, low byte first in each, the
        // same two words that go into RLMP and RLMP1.
        const uint8_t hdr[4] = {static_cast<uint8_t>(trk(uptr)), static_cast<uint8_t>(trk(uptr) >> 8), 0, 0};
        rlmp = trk(uptr) & 0xFFFF;
        rlmp1 = 0;
        rlmp2 = rl_crc16(hdr, 4);
        rl_set_done(0);
        // The next header read finds the following sector, as if the disk had turned. Sector 39 is
        // followed by 0 on the same track.
        int32_t sec = (trk(uptr) & 0x3F) + 1;
        if (sec >= RL_NUMSC) sec = 0;
        trk(uptr) = (trk(uptr) & ~0x3F) | sec;
        return SCPE_OK;
    }
    // A read without header check starts at the sector under the heads. The other functions take
    // their address from RLDA.
    const int32_t addr = (f == F_RNOHDR) ? trk(uptr) : rlda;
    const int32_t sector = addr & 0x3F;
    // Transfers don't seek by themselves: the cylinder in RLDA must be the one the heads are on.
    // The 6-bit sector field can hold 40-63, which don't exist on the track.
    if (sector >= RL_NUMSC || (f != F_RNOHDR && ((trk(uptr) >> 7) & 0x1FF) != ((rlda >> 7) & 0x1FF))) {
        rl_set_done(ERR_HNF);
        return SCPE_OK;
    }
    // Bits 15-6 serve as one track number, cylinder times two plus head. Cylinder 2, head 1,
    // sector 5 is RLDA 325 (0x145), track 5, so sector 5 * 40 + 5 = 205 of the image.
    const uint32_t lba = static_cast<uint32_t>((addr >> 6) & 0x3FF) * RL_NUMSC + static_cast<uint32_t>(sector);
    const int32_t maxwc = (RL_NUMSC - sector) * RL_NUMWD;
    // From sector 5 at most 35 * 128 = 4480 words fit. RLMP 0xFF00 asks for 256, so n is 256. RLMP
    // 0 means 65536 words and is cut to the track.
    int32_t n = std::min(maxwc, 65536 - rlmp);
    uint32_t ba = (static_cast<uint32_t>(rlbae) << 16) | static_cast<uint32_t>(rlba);
    RL_DBG(DBG_OPS, ">>RL svc: cyl %d, sect %d, wc %d, maxwc %d\n", (addr >> 7) & 0x1FF, sector, n, maxwc);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(rl_buf);
    const bool dump = sim_dbg_enabled(DBG_DAT, &rl_dev);
    t_stat err = SCPE_OK;
    // The disk library works in whole sectors, so 200 words need two.
    const uint32_t sects = static_cast<uint32_t>((n + RL_NUMWD - 1) / RL_NUMWD);
    if (f == F_RD || f == F_RNOHDR) {
        err = sim_disk_rdsect(uptr, lba, bytes, nullptr, sects);
        if (dump) sim_disk_dbg_sector(uptr, bytes, lba, sects * RL_NUMBY, "sim_disk_rdsect", true, DBG_DAT);
        const int32_t r = uba_dma_wr_words(ba, 2 * n, rl_buf);
        if (r != 0) {
            rlcs |= ERR_NXM;
            // r is the count of bytes that didn't get across. Taking it off n makes RLMP and RLBA
            // stop at the failing address.
            n -= r / 2;
        }
    } else if (f == F_WT) {
        // Memory is read before the disk is touched, so on a memory error just the words that
        // arrived are written, and with none the disk is left unchanged.
        const int32_t r = uba_dma_rd_words(ba, 2 * n, rl_buf);
        if (r != 0) {
            rlcs |= ERR_NXM;
            n -= r / 2;
        }
        if (n != 0) {
            const int32_t fill = (n + RL_NUMWD - 1) / RL_NUMWD * RL_NUMWD;
            // The rest of the last sector is written as zeros. For 200 words, words 200 to 255 are
            // cleared; otherwise leftovers of an earlier transfer in rl_buf would reach the disk.
            std::fill(rl_buf + n, rl_buf + fill, 0);
            const uint32_t ws = static_cast<uint32_t>(fill / RL_NUMWD);
            if (dump) sim_disk_dbg_sector(uptr, bytes, lba, ws * RL_NUMBY, "sim_disk_wrsect", true, DBG_DAT);
            err = sim_disk_wrsect(uptr, lba, bytes, nullptr, ws);
        }
    } else {  // WCK
        err = sim_disk_rdsect(uptr, lba, bytes, nullptr, sects);
        if (err != SCPE_OK) {
            n = 0;
        } else {
            const int32_t r = uba_dma_rd_words(ba, 2 * n, rl_host);
            // Words that couldn't be fetched from memory are not compared, so a memory error isn't
            // also reported as a mismatch.
            const int32_t got = n - r / 2;
            for (int32_t i = 0; i < got; i++)
                if (rl_host[i] != rl_buf[i]) rlcs |= ERR_WCK;
            if (r != 0) rlcs |= ERR_NXM;
            n = got;
        }
    }
    // The count climbs toward 0, which means complete. If it is not 0, the transfer was cut short:
    // 512 words from sector 38 move 256, leave RLMP at 0xFF00 and end with header not found.
    rlmp = (rlmp + n) & 0xFFFF;
    if (rlmp != 0) rlcs |= ERR_HNF;
    ba += 2 * static_cast<uint32_t>(n);
    rlba = static_cast<int32_t>(ba & 0xFFFF);
    // The carry out of RLBA goes into the six extension bits, so a transfer may cross a 64 KB
    // boundary. RLCS bits 5-4 are then brought into step.
    rlbae = static_cast<int32_t>((ba >> 16) & 0x3F);
    rlcs = (rlcs & ~0x30) | ((rlbae & 3) << 4);
    const int32_t moved = (n + RL_NUMWD - 1) / RL_NUMWD;
    // A partly used sector counts as a whole one. For a transfer addressed by RLDA, one that ends
    // with the track leaves 40 in its sector field, with no carry into the head bit. Starting
    // again without a new RLDA therefore gives header not found.
    rlda = (rlda + moved) & 0xFFFF;
    if (f == F_RNOHDR)
        trk(uptr) = (trk(uptr) & ~0x3F) | ((trk(uptr) & 0x3F) + moved);
    else
        trk(uptr) = rlda;
    // The heads, unlike RLDA, wrap to sector 0 of the same track.
    if ((trk(uptr) & 0x3F) >= RL_NUMSC) trk(uptr) &= ~0x3F;
    rl_set_done(0);
    if (err != SCPE_OK) {
        sim_disk_report_error(uptr, "RL I/O error");
        sim_disk_clear_error(uptr);
        return SCPE_IOERR;
    }
    return SCPE_OK;
}

t_stat rl_reset(DEVICE*) {
    ubus_clr_int(RL_SLOT);
    rlcs = CS_CRDY;
    rlmp = rlmp1 = rlmp2 = rlbae = rlba = rlda = 0;
    for (UNIT& u : rl_units) {
        // The drive's own mechanics go on through a controller reset: a
        // load or unload sequence keeps stepping, and a seek under way
        // ends with the heads on their cylinder, so no drive is left in a
        // state it would never leave.
        if (sim_is_active(&u) && fnc(&u) != F_SPECIAL) {
            sim_cancel(&u);
            if (fnc(&u) == F_SEEK) set_state(&u, S_LOCK);
        }
        stat(&u) &= ~ST_ERRS;
        sim_disk_reset(&u);
    }
    return ubus_autoconfigure("RL", 1);
}

void rl_set_capacity(UNIT* u) { u->capacity = (u->flags & UNIT_RL02) ? RL02_SIZE : RL01_SIZE; }

t_stat rl_attach(UNIT* uptr, const char* text) {
    // Done before the attach, so the container is opened with the size of the type chosen now.
    rl_set_capacity(uptr);
    const bool rl02 = (uptr->flags & UNIT_RL02) != 0;
    t_stat r = sim_disk_attach(uptr, text, RL_NUMBY, 2, true, 0, rl02 ? "RL02" : "RL01", RL_NUMSC, 0);
    if (r != SCPE_OK) return r;
    trk(uptr) = 0;
    // Attaching skips the spin-up sequence: the drive is at once locked on cylinder 0. Volume
    // check is set, so the program must acknowledge the new cartridge before it sees drive ready.
    // Assigning the whole word also closes the cover and drops old errors.
    stat(uptr) = S_LOCK | ST_BHO | ST_HO | ST_VCK;
    // Autosizing may change the type by the size of the file, and the capacity must then follow.
    if (dk_autosize(uptr, UNIT_AUTO, UNIT_RL02, RL02_MIN_BYTES)) rl_set_capacity(uptr);
    return SCPE_OK;
}

t_stat rl_detach(UNIT* uptr) {
    sim_cancel(uptr);
    // State bits of 0 mean Load, so the drive is left with heads in, brushes home and cover
    // closed. From there SET OPEN is accepted.
    stat(uptr) = ST_BHO;
    return sim_disk_detach(uptr);
}

t_stat rl_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

// --- SET and SHOW ---------------------------------------------------------

t_stat rl_set_cover(UNIT* uptr, int32_t value, const char*, void*) {
    // The cover can be moved only in the Load state, so not while the sequence is beyond Load or
    // the drive is locked on.
    if ((stat(uptr) & ST_STATE) != S_LOAD) return SCPE_NOFNC;
    if (value)
        stat(uptr) |= ST_CO;
    else
        stat(uptr) &= ~ST_CO;
    return SCPE_OK;
}

t_stat rl_show_cover(FILE* st, UNIT* uptr, int32_t, const void*) {
    std::fprintf(st, "cover %s", (stat(uptr) & ST_CO) ? "open" : "closed");
    return SCPE_OK;
}

t_stat rl_set_load(UNIT* uptr, int32_t value, const char*, void*) {
    if (value) {  // LOAD
        if (stat(uptr) & ST_CO) return SCPE_NOFNC;
        if (!attached(uptr)) {
            stat(uptr) |= ST_SPE;
            return SCPE_NOFNC;
        }
        set_state(uptr, S_LOAD);
    } else {  // UNLOAD
        // Unloading starts from Lock On alone, so it can't cut into a seek that has left that
        // state or into a load sequence.
        if ((stat(uptr) & ST_STATE) != S_LOCK) return SCPE_NOFNC;
        set_state(uptr, S_UNL);
    }
    // The unit has one event and one FNC word, so whatever was pending is dropped before the
    // sequence takes them over.
    sim_cancel(uptr);
    fnc(uptr) = F_SPECIAL;
    sim_activate(uptr, rl_stime * 10);
    return SCPE_OK;
}

t_stat rl_show_load(FILE* st, UNIT* uptr, int32_t, const void*) {
    // Reports "set" for each state except Load, including while the drive is unloading.
    std::fprintf(st, "load %s", (stat(uptr) & ST_STATE) != S_LOAD ? "set" : "reset");
    return SCPE_OK;
}

t_stat rl_show_dstate(FILE* st, UNIT* uptr, int32_t, const void*) {
    const int32_t s = stat(uptr);
    std::fprintf(st, "drive state: %s\n", rl_state_names[s & ST_STATE]);
    std::fprintf(st, "brushes: %s, heads: %s, cover: %s\n", (s & ST_BHO) ? "home" : "out", (s & ST_HO) ? "out" : "in",
                 (s & ST_CO) ? "open" : "closed");
    std::fprintf(st, "vck:%c, wge:%c, spe:%c\n", (s & ST_VCK) ? '1' : '0', (s & ST_WGE) ? '1' : '0',
                 (s & ST_SPE) ? '1' : '0');
    if (attached(uptr)) {
        if (sim_is_active(uptr))
            std::fprintf(st, "FNC: %d, %d\n", fnc(uptr), sim_activate_time(uptr));
        else
            std::fputs("FNC: none\n", st);
        const int32_t t = trk(uptr);
        std::fprintf(st, "TRK: track=%d, cyl=%d, hd=%c, sect=%d\n", (t >> 6) & 0x3FF, (t >> 7) & 0x1FF,
                     (t & 0x40) ? '1' : '0', t & 0x3F);
    }
    return SCPE_OK;
}

t_stat rl_show_type(FILE* st, UNIT* uptr, int32_t, const void*) {
    return dk_show_type(st, uptr, UNIT_AUTO, (uptr->flags & UNIT_RL02) ? "RL02" : "RL01");
}

t_stat rl_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    return dk_help_cartridge(st, dptr, "RL11/RL01/RL02 Cartridge Disk (RL)\n\n",
                             "RL11 options include the ability to set units write enabled or write locked,\n"
                             "to set the drive type to RL01, RL02, or autosize, and to write a DEC standard\n"
                             "044 compliant bad block table on the last track:\n\n");
}

const char* rl_description(DEVICE*) { return "RL11/RL01(2) cartridge disk controller"; }

// --- Tables -----------------------------------------------------------------

constexpr uint32_t RL_UNIT_FLAGS = UNIT_ATTACHABLE | UNIT_FIXED | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE | UNIT_AUTO;

// Fills the units during static initialization. rl_units is defined earlier in the same source, so
// it is constructed before this object writes to it. The initial STAT matches that of a detached
// drive.
struct RlUnitInit {
    RlUnitInit() {
        for (UNIT& u : rl_units) {
            u = UDATA(rl_svc, RL_UNIT_FLAGS, RL01_SIZE);
            stat(&u) = ST_BHO;
        }
    }
} rl_unit_init;

REGISTER rl_registers[] = {
    ORDATA("RLCS", &rlcs, 16, "control/status"),
    ORDATA("RLDA", &rlda, 16, "disk address"),
    ORDATA("RLBA", &rlba, 16, "memory address"),
    ORDATA("RLBAE", &rlbae, 6, "memory address extension (RLV12)"),
    ORDATA("RLMP", &rlmp, 16, "multipurpose register queue"),
    ORDATA("RLMP1", &rlmp1, 16, "multipurpose register queue"),
    ORDATA("RLMP2", &rlmp2, 16, "multipurpose register queue"),
    FLDATA("INT", &ubus_int_req[RL_SLOT >> 5], RL_SLOT & 31, "interrupt pending flag"),
    FLDATA("ERR", &rlcs, 15, "error flag (CSR<15>)"),
    FLDATA("DONE", &rlcs, 7, "device done flag (CSR<7>)"),
    FLDATA("IE", &rlcs, 6, "interrupt enable flag (CSR<6>)"),
    DRDATA("STIME", &rl_stime, 24, "seek time, per cylinder", FMT_NO_FILL | REG_NONZERO),
    DRDATA("RTIME", &rl_rtime, 24, "rotational delay", FMT_NO_FILL),
    REGDATA("TRK", &rl_units[0].dev_word1, 8, 16, 0, 4, "current track, drives 0 to 3", REG_UNIT_ARRAY | REG_HIDDEN),
    REGDATA("STAT", &rl_units[0].dev_word2, 8, 16, 0, 4, "drive status, drives 0 to 3", REG_UNIT_ARRAY | REG_HIDDEN),
    REGDATA("FNC", &rl_units[0].dev_word3, 8, 4, 0, 4, "function, drives 0 to 3", REG_UNIT_ARRAY | REG_HIDDEN),
    REGDATA("CAPAC", &rl_units[0].capacity, 10, 64, 0, 4, "capacity, drives 0 to 3",
            REG_UNIT_ARRAY | REG_HIDDEN | REG_READ_ONLY),
    FLDATA("STOP_IOE", &rl_stopioe, 0, "stop on I/O error flag"),
    reg_devaddr(rl_dib),
    reg_devvec(rl_dib, "device vector"),
    REG_END,
};

constexpr uint32_t XU = MOD_EXTENDED | MOD_UNIT;
// Passes rl_set_capacity along with the type bits, since a drive's capacity depends on its type.
constexpr auto rl_set_type = dk_set_type<UNIT_RL02 | UNIT_AUTO, rl_set_capacity>;

MODIFIER rl_modifiers[] = {
    {UNIT_OFFL, 0, "on line", "ONLINE", nullptr, nullptr, nullptr, "Set unit online"},
    {UNIT_OFFL, static_cast<int32_t>(UNIT_OFFL), "off line", "OFFLINE", nullptr, nullptr, nullptr, "Set unit offline"},
    {UNIT_BRUSH, 0, nullptr, "NOBRUSH", nullptr, nullptr, nullptr, "Disable brushes"},
    {UNIT_BRUSH, static_cast<int32_t>(UNIT_BRUSH), "has brushes", "BRUSH", nullptr, nullptr, nullptr, "Enable brushes"},
    {XU, 1, "cover", "OPEN", rl_set_cover, rl_show_cover, nullptr, "Drive cover"},
    {XU, 0, nullptr, "CLOSED", rl_set_cover, nullptr, nullptr, "Close drive cover"},
    {XU, 1, "load", "LOAD", rl_set_load, rl_show_load, nullptr, "Load drive"},
    {XU, 0, nullptr, "UNLOAD", rl_set_load, nullptr, nullptr, "Unload drive"},
    {XU | MOD_NAMED_ONLY, 0, "DSTATE", nullptr, nullptr, rl_show_dstate, nullptr, "Display drive state"},
    mod_write_enabled(UNIT_WLK, "Write enable disk drive"),
    mod_write_locked(UNIT_WLK, "Write lock disk drive"),
    {XU, 0, nullptr, "BADBLOCK", dk_set_badblock<RL_NUMSC, RL_NUMWD>, nullptr, nullptr, "Write bad block table on last track"},
    dk_mod_format(),
    {XU, 0, "TYPE", nullptr, nullptr, rl_show_type, nullptr, nullptr},
    {XU, 0, nullptr, "RL01", rl_set_type, nullptr, nullptr, "Set drive type RL01"},
    {XU, static_cast<int32_t>(UNIT_RL02), nullptr, "RL02", rl_set_type, nullptr, nullptr, "Set drive type RL02"},
    dk_mod_autosize(UNIT_AUTO, "set type based on file size at ATTACH"),
    mod_address(010),
    mod_vector(),
    mod_end(),
};

std::array<DEBTAB, 7> rl_debug = dk_debug_table(DBG_DAT);

}  // namespace

// Defined last because it points to the tables and handlers above. The context links the device to
// its bus description, rl_dib, which names the register handlers and the interrupt slot.
DEVICE rl_dev = {
    .name = "RL", .units = rl_units, .registers = rl_registers, .modifiers = rl_modifiers,
    .unit_count = 4, .addr_radix = 16, .addr_width = 24, .addr_incr = 1,
    .data_radix = 16, .data_width = 16, .examine = nullptr, .deposit = nullptr,
    .reset = rl_reset, .boot = rl_boot, .attach = rl_attach, .detach = rl_detach,
    .context = &rl_dib, .flags = DEVICE_UNIBUS | DEVICE_TYPE_DISK | DEVICE_DEBUG | DEVICE_CAN_DISABLE,
    .debug_mask = 0, .debug_flags = rl_debug.data(),
    .set_mem_size = nullptr, .logical_name = nullptr, .help = rl_help, .attach_help = sim_disk_attach_help,
    .help_context = nullptr, .description = rl_description, .break_types = nullptr,
};

