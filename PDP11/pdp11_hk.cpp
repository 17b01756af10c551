// HK: an RK611 controller with eight RK06/RK07 cartridge drives.
//
// Registers: sixteen words (CS1, WC, BA, DA, CS2, DS, ER, AS/OF, DC, spare,
// DB, MR, EC1, EC2, MR2, MR3), 32 bytes at 0777440 with vector 0210 unless
// autoconfiguration or SET ADDRESS/VECTOR moves them. One request at BR5
// (slot 34); the acknowledge clears the error, drive and controller
// interrupt flops.
// Units 0-7 are drives, attached to disk containers through the disk
// library (storage/sim_disk.h): 512-byte sectors of 256 words, 22 per
// track, 3 surfaces, 411 (RK06) or 815 (RK07) cylinders.
// Functions start on a GO write. SEEK, RECAL and OFFSET overlap: the
// controller is ready after a command phase, the drive raises attention
// after the positioning phase. Data transfers hold the controller until
// the drive's service has moved all the sectors.
// Not modelled: ECC, headers (WRITEH writes nothing, READH returns the
// header the drive would read), rotation (RTIME is a fixed delay).
// Booting is the machine's BOOT command.
#include "sim_defs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pdp11_dkhelp.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_disk.h"
#include "sim_event.h"
#include "sim_print.h"

// Register reads and writes arrive at hk_rd and hk_wr, and a GO write passes to hk_go, which
// checks the command and either finishes it at once or schedules the drive's unit. The event then
// runs hk_svc, which completes a positioning phase or hands a data command to hk_transfer. These
// paths share the controller registers, the per-drive arrays and three interrupt flops, and report
// through update_hkcs, which rebuilds status and the bus request. State must therefore be changed
// before update_hkcs is called. The tables at the end publish the same variables to the
// simulator's console.
extern DEVICE hk_dev;

namespace {

constexpr int32_t HK_DRIVES = 8;
constexpr int32_t HK_NUMWD = 256;
constexpr int32_t HK_NUMSC = 22;
constexpr int32_t HK_NUMSF = 3;
constexpr int32_t RK06_CYL = 411, RK07_CYL = 815;
// Capacities count 16-bit words, not bytes: 411 * 3 * 22 * 256 = 6,944,256 for an RK06 and 815 * 3
// * 22 * 256 = 13,770,240 for an RK07.
constexpr uint64_t RK06_SIZE = uint64_t{RK06_CYL} * HK_NUMSF * HK_NUMSC * HK_NUMWD;  // words
constexpr uint64_t RK07_SIZE = uint64_t{RK07_CYL} * HK_NUMSF * HK_NUMSC * HK_NUMWD;
// One byte more than a full RK06 holds (13,888,513), so a container that exactly fills an RK06
// stays below the limit.
constexpr uint64_t RK07_MIN_BYTES = RK06_SIZE * 2 + 1;
// The largest transfer a 16-bit word count can ask for. It is a multiple of 256, so padding to a
// whole sector cannot overrun the buffers.
constexpr int32_t HK_MAXFR = 65536;  // words

constexpr int32_t HK_SLOT = 34;  // BR5, bit 2

// CS1
constexpr int32_t CS1_GO = 0x0001, CS1_FNC = 0x001E, CS1_IE = 0x0040, CS1_RDY = 0x0080, CS1_BA = 0x0300,
                  CS1_DT = 0x0400, CS1_CFMT = 0x1000, CS1_DI = 0x4000, CS1_SC = 0x8000;
// The CS1 bits a program's write stores directly. GO and RDY are not among them: hk_go and
// update_hkcs change those.
constexpr int32_t CS1_RW = 0x077E;   // bits 1-6, 8-10
// The CS1 bits that survive update_hkcs: 0 to 10 and SC. DI falls outside, and hk_rd adds it from
// the flop.
constexpr int32_t CS1_KEEP = 0x87FF;
// Lies above the 16-bit register, so it can travel in the same argument as CS1 bits and be masked
// off before the merge.
constexpr int32_t FLAG_ATA = 0x10000;  // update_hkcs: the drive raised attention
// CS2
constexpr int32_t CS2_DS = 0x0007, CS2_BAI = 0x0010, CS2_SCLR = 0x0020, CS2_IR = 0x0040, CS2_PGE = 0x0400,
                  CS2_NEM = 0x0800, CS2_NED = 0x1000, CS2_WCE = 0x4000;
// DS
constexpr int32_t DS_DRA = 0x0001, DS_OFST = 0x0004, DS_VV = 0x0040, DS_DRDY = 0x0080, DS_DDT = 0x0100,
                  DS_WRL = 0x0800, DS_PIP = 0x2000, DS_ATA = 0x4000, DS_SVAL = 0x8000;
// ER
constexpr int32_t ER_ILF = 0x0001, ER_SKI = 0x0002, ER_NXF = 0x0004, ER_DROAR = 0x0008, ER_FMTE = 0x0010,
                  ER_DTYE = 0x0020, ER_COE = 0x0200, ER_IDAE = 0x0400, ER_WLE = 0x0800, ER_OPI = 0x2000,
                  ER_UNS = 0x4000;

// Unit flag bits
constexpr uint32_t UNIT_WLK = 1u << 16;
constexpr uint32_t UNIT_RK07 = 1u << 19;
constexpr uint32_t UNIT_AUTO = 1u << 20;

enum : int32_t { F_NOP = 0, F_PACK = 1, F_DCLR = 2, F_UNLOAD = 3, F_START = 4, F_RECAL = 5, F_OFFSET = 6,
                 F_SEEK = 7, F_READ = 8, F_WRITE = 9, F_READH = 10, F_WRITEH = 11, F_WCHK = 12 };
// Sits above the 4-bit function code in hk_fnc and marks the positioning phase. Code that wants
// the function itself masks with 0xF.
constexpr int32_t FNC_2ND = 0x10;
const char* const hk_fname[16] = {"NOP",  "PACK",  "DCLR",   "UNLOAD", "START", "RECAL", "OFFSET", "SEEK",
                                  "READ", "WRITE", "READH",  "WRITEH", "WCHK",  "?1",    "",       ""};
// Function properties
constexpr int32_t P_N = 1, P_V = 2, P_B = 4, P_A = 8, P_T = 16, P_ILL = 32;
// Indexed by function code and tested in hk_go: P_N needs an attached container, P_V needs volume
// valid, P_B drops the command if the drive is busy, P_A checks cylinder and surface, P_T compares
// the drive type. Codes 13 to 15 carry none of these and reach the default case of the switch.
const int32_t hk_fprop[16] = {0,
                              P_N | P_T,
                              0,
                              P_N | P_B | P_T,
                              P_N | P_B | P_T,
                              P_N | P_V | P_B | P_T,
                              P_N | P_B | P_T,
                              P_N | P_V | P_B | P_A | P_T,
                              P_N | P_B | P_A | P_T,
                              P_N | P_V | P_B | P_A | P_T,
                              P_N | P_B | P_A | P_T,
                              P_N | P_V | P_B | P_A | P_T,
                              P_N | P_V | P_B | P_A | P_T,
                              P_ILL,
                              P_ILL,
                              P_ILL};

// Debug flags
constexpr uint32_t DBG_OPS = DK_DBG_OPS, DBG_RRD = DK_DBG_RRD, DBG_RWR = DK_DBG_RWR, DBG_TRC = DK_DBG_TRC,
                   DBG_INT = DK_DBG_INT, DBG_DAT = 0x20;

// The mask is tested first, so the arguments are not evaluated when that debug flag is off. They
// must not have side effects the device relies on.
#define HK_DBG(mask, ...)                                                             \
    do {                                                                              \
        if (sim_dbg_enabled(mask, &hk_dev)) sim_dbg_dev(mask, &hk_dev, __VA_ARGS__); \
    } while (0)

int32_t hkcs1 = CS1_RDY, hkwc, hkba, hkda, hkcs2 = CS2_IR, hkof, hkdc, hkspr, hkmr, hkmr2, hkmr3;
int32_t hkds[HK_DRIVES], hker[HK_DRIVES];
// Three words because READH leaves a three-word header, which the program takes out by reading
// HKDB repeatedly.
int32_t hkdb[3];
// Delays in simulator event units: command phase, seek per cylinder, fixed rotation delay, and the
// least time between controller ready and drive attention.
int32_t hk_cwait = 5, hk_swait = 10, hk_rwait = 10, hk_min2wait = 300;
// Interrupt flops for controller done, drive attention and error. update_hkcs requests an
// interrupt when at least one is set and IE is on.
int32_t hkci, hkdi, hkei;
// Per drive: the function under way (with FNC_2ND), the current cylinder, the offset, and the
// signed distance of the last movement.
int32_t hk_fnc[HK_DRIVES], hk_cyl[HK_DRIVES], hk_off[HK_DRIVES], hk_dif[HK_DRIVES];
uint16_t hk_buf[HK_MAXFR];
// Memory's side of a write check, kept apart from hk_buf so that the disk data can be compared
// with it.
uint16_t hk_host[HK_MAXFR];

t_stat hk_rd(int32_t* data, int32_t pa, int32_t access);
t_stat hk_wr(int32_t data, int32_t pa, int32_t access);
t_stat hk_svc(UNIT* uptr);
int32_t hk_inta();
t_stat hk_reset(DEVICE* dptr);

BUSINFO hk_dib = {
    .base = 0, .length = 32, .rd = hk_rd, .wr = hk_wr, .vec_count = 1, .int_slot = HK_SLOT,
    .vector = 0, .ack = {hk_inta}, .ctrl_length = 32, .ctrl_count = 1, .device = nullptr,
};

UNIT hk_units[HK_DRIVES];

const char* const hk_regnam[16] = {"HKCS1", "HKWC", "HKBA",  "HKDA",  "HKCS2", "HKDS",  "HKER",  "HKAS",
                                   "HKDC",  "HKSPR", "HKDB", "HKMR",  "HKEC1", "HKEC2", "HKMR2", "HKMR3"};

bool attached(const UNIT* u) { return (u->flags & UNIT_ATTACHED) != 0; }
bool disabled(const UNIT* u) { return (u->flags & UNIT_DISABLED) != 0; }
bool rk07(const UNIT* u) { return (u->flags & UNIT_RK07) != 0; }
bool write_protected(const UNIT* u) { return (u->flags & (UNIT_WLK | UNIT_READ_ONLY)) != 0; }
// Works by pointer difference, so the unit must be an element of hk_units.
int32_t drive_of(const UNIT* u) { return static_cast<int32_t>(u - hk_units); }
int32_t selected() { return hkcs2 & CS2_DS; }

// Rebuilds the drive status from the unit's state. Only PIP, ATA and VV are remembered between
// calls; the other bits are derived anew, so setting them by hand elsewhere does not last. A
// disabled drive shows zero status and errors, and an empty one loses PIP and VV but keeps its
// attention.
void update_hkds(int32_t drv) {
    UNIT* u = &hk_units[drv];
    if (disabled(u)) {
        hkds[drv] = hker[drv] = 0;
        return;
    }
    hkds[drv] = (hkds[drv] & (DS_PIP | DS_ATA | DS_VV)) | DS_SVAL | DS_DRA | (rk07(u) ? DS_DDT : 0);
    if (attached(u)) {
        if (!sim_is_active(u)) hkds[drv] |= DS_DRDY;
        if (hk_off[drv] != 0) hkds[drv] |= DS_OFST;
        if (write_protected(u)) hkds[drv] |= DS_WRL;
    } else {
        hkds[drv] &= ~(DS_PIP | DS_VV);
    }
}

void hk_dbg_state(const char* what, int32_t drv) {
    HK_DBG(DBG_OPS,
           ">>HK%d %s: fnc=%s, cs1=%o, cs2=%o, ds=%o, er=%o, cyl=%o, da=%o, ba=%o, wc=%o, ci=%d, di=%d\n", drv, what,
           hk_fname[(hkcs1 & CS1_FNC) >> 1], hkcs1, hkcs2, hkds[drv], hker[drv], hk_cyl[drv], hkda, hkba, hkwc, hkci,
           hkdi);
}

// Merges CS1 bits into the register and settles the interrupt request. What happens to the flops
// depends on whether the controller was ready before the call, so a caller that starts a function
// must drop RDY first and one that ends it must pass RDY.
void update_hkcs(int32_t flags, int32_t drv) {
    HK_DBG(DBG_TRC, "update_hkcs(flag=0%o, drv=%d)\n", flags, drv);
    // Taken before the merge, since afterwards a command that has just finished would look the
    // same as an idle controller.
    const bool was_ready = (hkcs1 & CS1_RDY) != 0;
    update_hkds(drv);
    hkcs1 = (flags & ~FLAG_ATA & 0xFFFF) | (hkcs1 & CS1_KEEP);
    if (hkcs1 & CS1_RDY) {
        hkcs1 &= ~CS1_GO;
        // With the controller already ready, only a newly raised attention sets the drive flop.
        // Old attention bits must not, or each register access would interrupt again after an
        // acknowledge.
        if (was_ready) {
            if (flags & FLAG_ATA) hkdi = 1;
        } else {
            // On the change from busy to ready, completion interrupts if IE is on, and attentions
            // that arrived while the controller was busy are picked up from all drives.
            hkci = (hkcs1 & CS1_IE) ? 1 : 0;
            for (int32_t i = 0; i < HK_DRIVES; i++)
                if (hkds[i] & DS_ATA) hkdi = 1;
        }
    } else {
        hkdi = 0;
    }
    // The request is recomputed on each call, so turning IE off withdraws a pending interrupt and
    // turning it on delivers one whose flop is still set.
    if ((hkcs1 & CS1_IE) && (hkci || hkdi || hkei)) {
        HK_DBG(DBG_INT, "update_hkcs(SET_INT)\n");
        ubus_set_int(HK_SLOT);
    } else {
        HK_DBG(DBG_INT, "update_hkcs(CLR_INT)\n");
        ubus_clr_int(HK_SLOT);
    }
    if (flags & CS1_RDY) hk_dbg_state("done", drv);
    if (flags & FLAG_ATA) hk_dbg_state("ATA", drv);
}

// A programming or drive error: into ER (or CS2), the error flop, SC.
void hk_err(int32_t cs1e, int32_t cs2e, int32_t drve, int32_t drv) {
    HK_DBG(DBG_TRC, "hk_err(drv=%d, cs1e=%d, cs2e=%d, drve=%d)\n", drv, cs1e, cs2e, drve);
    hkcs2 |= cs2e;
    hker[drv] |= drve;
    // Set before update_hkcs so that the request worked out there already counts the error.
    hkei = 1;
    update_hkcs(cs1e | CS1_SC | CS1_RDY, drv);
}

// The maintenance words a NOP leaves in MR2 and MR3.
int32_t odd_parity_bit(int32_t v) {
    // Bit 4 of MR inverts the parity. For 0x0020, with a single one, normal odd parity adds
    // nothing; with bit 4 set the result is 0x8020.
    const bool even = (hkmr & 0x10) != 0;
    int32_t ones = std::popcount(static_cast<uint32_t>(v & 0x7FFF));
    return ((ones & 1) == (even ? 1 : 0)) ? 0x8000 : 0;
}

// The low two bits of MR choose which of four drive messages is built. Fifteen bits are filled in
// and the top one is left for parity. NOP has no busy check in hk_go, so the words can describe a
// drive in motion.
void hk_maint(int32_t drv) {
    UNIT* u = &hk_units[drv];
    const int32_t type = hkmr & 3;
    int32_t mr2 = 0, mr3 = 0;
    switch (type) {
    case 0:
        mr2 = drv | 0x20 | (rk07(u) ? 0x100 : 0) | (hkds[drv] & (DS_PIP | DS_ATA | DS_VV)) |
              (hk_off[drv] ? 0x400 : 0) | (write_protected(u) ? 0x800 : 0);
        if (attached(u)) mr2 |= 0x1000 | (sim_is_active(u) ? 0 : 0x80);
        mr3 = type | ((hker[drv] & ER_WLE) ? 0x880 : 0) | ((hker[drv] & ER_IDAE) ? 0xA0 : 0) |
              ((hker[drv] & ER_SKI) ? 0x480 : 0) | ((hker[drv] & ER_NXF) ? 0x180 : 0);
        break;
    case 1:
        if (attached(u)) {
            const int32_t f = hk_fnc[drv] & 0xF;
            const bool busy = sim_is_active(u) != 0;
            // A moving drive shows which motion it makes; for a seek, the sign of hk_dif gives the
            // direction bit. An idle drive takes the last branch.
            if (busy && f == F_UNLOAD)
                mr2 = drv + 0x43B0;
            else if (busy && f == F_RECAL)
                mr2 = drv + 0x23B0;
            else if (busy && f == F_SEEK)
                mr2 = drv | 0x3B0 | (hk_dif[drv] < 0 ? 0x800 : 0) | (hk_dif[drv] > 0 ? 0x400 : 0);
            else
                mr2 = drv | 0x3B0;
        } else {
            mr2 = drv + 0x20;
        }
        mr3 = type | ((hker[drv] & ER_UNS) ? 0x800 : 0) | ((hker[drv] & ER_SKI) ? 0x1000 : 0);
        break;
    case 2:
        // Shows the offset when one is in force, otherwise the cylinder difference, cut to nine
        // bits. A difference of -1 gives 0x1FF0 plus the drive number.
        mr2 = drv | ((((hkds[drv] & DS_OFST) ? hk_off[drv] : hk_dif[drv]) & 0x1FF) << 4);
        mr3 = type | (hk_cyl[drv] << 4);
        break;
    default:
        // Multiplying by 9 puts the drive number in bits 0-2 and again in bits 3-5. After the
        // 15-bit mask below, drive 2 yields 0x2712.
        mr2 = drv * 9 - 0x5900;
        // The sector goes in from bit 4 and the surface becomes a single bit from bit 9 up:
        // surface 1, sector 5 gives 0x453.
        mr3 = type | ((hkda & 0x1F) << 4) | (1 << (((hkda >> 8) & 7) + 9));
        break;
    }
    mr2 &= 0x7FFF;
    mr3 &= 0x7FFF;
    hkmr2 = mr2 | odd_parity_bit(mr2);
    hkmr3 = mr3 | odd_parity_bit(mr3);
}

// Checks run from controller to drive to address, and a failing one reports its error without
// scheduling anything. Only after them does the controller go busy. Immediate functions finish
// here; the others leave the drive's unit active for hk_svc.
void hk_go(int32_t drv) {
    const int32_t fnc = (hkcs1 & CS1_FNC) >> 1;
    const int32_t prop = hk_fprop[fnc];
    UNIT* u = &hk_units[drv];
    HK_DBG(DBG_OPS, ">>HK%d strt: fnc=%s, cs1=%o, cs2=%o, ds=%o, er=%o, cyl=%o, da=%o, ba=%o, wc=%o\n", drv,
           hk_fname[fnc], hkcs1, hkcs2, hkds[drv], hker[drv], hk_cyl[drv], hkda, hkba, hkwc);
    // The message select in MR matters only to NOP, so other functions reset it.
    if (fnc != F_NOP) hkmr &= ~3;
    if (disabled(u)) {
        // The error goes into CS2 because update_hkds holds a disabled drive's ER at zero.
        hkcs2 |= CS2_NED;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY, drv);
        return;
    }
    if (hkcs1 & CS1_CFMT) {
        hk_err(0, 0, ER_FMTE, drv);
        return;
    }
    bool type_ok = true;
    if ((prop & P_T) && (((hkcs1 & CS1_DT) != 0) != rk07(u))) {
        type_ok = false;
        hker[drv] |= ER_DTYE;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY, drv);
    }
    // Volume valid is tested before attachment, and an empty drive has no VV. SEEK on an empty
    // drive therefore reports NXF, while READ, which does not need VV, reports UNS.
    if ((prop & P_V) && !(hkds[drv] & DS_VV)) {
        hkds[drv] |= DS_ATA;
        hk_err(FLAG_ATA, 0, ER_NXF, drv);
        return;
    }
    if ((prop & P_N) && !attached(u)) {
        hkds[drv] |= DS_ATA;
        hk_err(FLAG_ATA, 0, ER_UNS, drv);
        return;
    }
    // Leaves before RDY is dropped, so the controller stays ready and the motion under way is not
    // disturbed.
    if ((prop & P_B) && sim_is_active(u)) return;
    if (prop & P_A) {
        const int32_t cyls = rk07(u) ? RK07_CYL : RK06_CYL;
        // The highest legal cylinder is 410 on an RK06 and 814 on an RK07, though DC can hold up
        // to 1023. The sector is checked later, for data functions only.
        if (hkdc >= cyls || ((hkda >> 8) & 7) >= HK_NUMSF) {
            hk_err(0, 0, ER_IDAE | ER_SKI, drv);
            return;
        }
    }
    ubus_clr_int(HK_SLOT);
    hkei = 0;
    // RDY has to fall before the switch: update_hkcs raises the done flop only when it sees the
    // controller turn from busy to ready. GO stays set meanwhile and makes hk_wr refuse register
    // writes.
    hkcs1 = (hkcs1 & ~CS1_RDY) | CS1_GO;
    hkdi = hkci = 0;
    switch (fnc) {
    case F_NOP:
        hk_maint(drv);
        if (type_ok)
            update_hkcs(CS1_RDY, drv);
        else
            hk_err(0, 0, ER_DTYE, drv);
        break;
    case F_PACK:
        hkds[drv] |= DS_VV;
        update_hkcs(CS1_RDY, drv);
        break;
    case F_DCLR:
        hkds[drv] &= ~DS_ATA;
        hker[drv] = 0;
        if (type_ok)
            update_hkcs(CS1_RDY, drv);
        else
            hk_err(0, 0, ER_DTYE, drv);
        break;
    case F_RECAL:
    case F_OFFSET:
    case F_SEEK:
        hkds[drv] |= DS_PIP;
        [[fallthrough]];
    case F_UNLOAD:
    case F_START:
        // Stored without FNC_2ND, so the first service call takes the command phase.
        hk_fnc[drv] = fnc;
        sim_activate(u, hk_cwait);
        break;
    case F_WRITE:
    case F_WRITEH:
        // Writing drops any head offset; the read functions keep it.
        hk_off[drv] = 0;
        [[fallthrough]];
    case F_READ:
    case F_READH:
    case F_WCHK:
        // Five bits can name sectors 22 to 31, which the pack does not have. The controller is
        // already busy here, and hk_err makes it ready again.
        if ((hkda & 0x1F) >= HK_NUMSC) {
            hk_err(0, 0, ER_OPI, drv);
            break;
        }
        // Data functions seek implicitly. The distance must be taken before hk_cyl is overwritten
        // below. With the default times, going from cylinder 10 to 100 takes 90 * 10 + 10 = 910
        // units.
        hk_dif[drv] = hkdc - hk_cyl[drv];
        hk_fnc[drv] = fnc;
        sim_activate(u, std::abs(hk_dif[drv]) * hk_swait + hk_rwait);
        hk_cyl[drv] = hkdc;
        break;
    default:
        hk_err(0, 0, ER_ILF, drv);
        break;
    }
}

// Controller clear (CS1 bit 15): registers and flops, and the drives'
// data transfers; positioning drives go on.
void hk_ctrl_clear() {
    // Unlike hk_reset, this leaves drive status, drive errors and head positions alone.
    hkcs1 = CS1_RDY;
    hkcs2 = CS2_IR;
    hkmr2 = hkmr3 = hkmr = hkdc = hkda = hkwc = hkba = hkof = hkspr = 0;
    hkci = hkdi = hkei = 0;
    ubus_clr_int(HK_SLOT);
    for (int32_t i = 0; i < HK_DRIVES; i++)
        if (sim_is_active(&hk_units[i]) && (hk_fnc[i] & 0xF) >= F_READ) sim_cancel(&hk_units[i]);
}

// Reading can change state: HKDB shifts its silo, and some registers are normalised in storage on
// the way out.
t_stat hk_rd(int32_t* data, int32_t pa, int32_t) {
    // The word index within the 32-byte block: offset 012 (octal) gives 5, the drive status.
    const int32_t j = (pa >> 1) & 15;
    const int32_t drv = selected();
    if ((j == 5 || j == 6) && disabled(&hk_units[drv])) {
        hkcs2 |= CS2_NED;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY, drv);
        *data = 0;
        return SCPE_OK;
    }
    // Refreshes status first, so that bits depending on the unit, such as drive ready, are current
    // in the value returned.
    update_hkcs(0, drv);
    switch (j) {
    case 0: *data = (hkcs1 & ~CS1_DI) | (hkdi ? CS1_DI : 0); break;
    case 1: *data = hkwc; break;
    case 2: *data = hkba = hkba & ~1; break;
    case 3: *data = hkda = hkda & ~0xF8E0; break;
    case 4: *data = hkcs2 = (hkcs2 & ~CS2_SCLR) | CS2_IR; break;
    case 5: *data = hkds[drv]; break;
    case 6: *data = hker[drv]; break;
    case 7: {
        // The offset fills the low byte and each drive's attention has one bit in the high byte:
        // drive 2 shows as 0x0400.
        int32_t as = hkof;
        for (int32_t i = 0; i < HK_DRIVES; i++)
            if (hkds[i] & DS_ATA) as |= 0x100 << i;
        *data = as;
        break;
    }
    case 8: *data = hkdc = hkdc & 0x3FF; break;
    case 9: *data = hkspr; break;
    case 10:
        *data = hkdb[0];
        // Each read moves the silo up one word and feeds in zero, so a fourth read after READH
        // returns 0.
        hkdb[0] = hkdb[1];
        hkdb[1] = hkdb[2];
        hkdb[2] = 0;
        break;
    case 11: *data = hkmr; break;
    case 14: *data = hkmr2; break;
    case 15: *data = hkmr3; break;
    default: *data = 0; break;
    }
    *data &= 0xFFFF;
    HK_DBG(DBG_RRD, ">>HK%d read: %s=0%o\n", drv, hk_regnam[j], *data);
    return SCPE_OK;
}

// Gives hk_wr the current word for merging a byte write. Registers without an entry return null
// and merge with zero.
int32_t* hk_reg_storage(int32_t j) {
    switch (j) {
    case 0: return &hkcs1;
    case 1: return &hkwc;
    case 2: return &hkba;
    case 3: return &hkda;
    case 4: return &hkcs2;
    case 7: return &hkof;
    case 8: return &hkdc;
    case 9: return &hkspr;
    case 10: return &hkdb[0];
    case 11: return &hkmr;
    default: return nullptr;
    }
}

// Handles byte and word writes. Refusals come first, then the register is stored, and a final
// update_hkcs brings status and interrupt request in line with the new value.
t_stat hk_wr(int32_t data, int32_t pa, int32_t access) {
    const int32_t j = (pa >> 1) & 15;
    int32_t drv = selected();
    if ((j == 5 || j == 6) && disabled(&hk_units[drv])) {
        hkcs2 |= CS2_NED;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY, drv);
        return SCPE_OK;
    }
    if (access == BUS_WRITE_BYTE) {
        const int32_t* reg = hk_reg_storage(j);
        const int32_t old = reg ? *reg : 0;
        // An odd address replaces the high byte: old 0x1234 with 0xAB becomes 0xAB34. An even one
        // replaces the low byte.
        data = (pa & 1) ? ((old & 0xFF) | ((data & 0xFF) << 8)) : ((old & 0xFF00) | (data & 0xFF));
    }
    data &= 0xFFFF;
    HK_DBG(DBG_RWR, ">>HK%d write: %s=0%o\n", drv, hk_regnam[j], data);
    // While a function holds the controller its registers must not change, because the service
    // routine reads DA, DC, BA and WC only when the delay ends. The two clears are let through so
    // a program can abandon the function.
    if ((hkcs1 & CS1_GO) && !(j == 0 && (data & CS1_SC)) && !(j == 4 && (data & CS2_SCLR))) {
        hkcs2 |= CS2_PGE;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY, drv);
        return SCPE_OK;
    }
    switch (j) {
    case 0:
        if (data & CS1_SC) {
            hk_ctrl_clear();
            break;
        }
        // Writing IE and RDY together sets the done flop, which lets a program cause an interrupt
        // without running a function.
        if ((data & (CS1_IE | CS1_RDY)) == (CS1_IE | CS1_RDY)) {
            hkci = 1;
            HK_DBG(DBG_INT, "hk_wr(ctlr int)\n");
        }
        hkcs1 = (hkcs1 & ~CS1_RW) | (data & CS1_RW);
        // A standing error blocks new functions until the program clears the controller.
        if ((data & CS1_GO) && !(hkcs1 & CS1_SC)) hk_go(drv);
        break;
    case 1: hkwc = data; break;
    case 2: hkba = data & ~1; break;
    case 3: hkda = data & ~0xF8E0; break;
    case 4:
        if (data & CS2_SCLR) {
            // Reaches further than the CS1 clear: hk_reset also stops positioning drives and wipes
            // drive errors and attentions.
            hk_reset(&hk_dev);
        } else {
            hkcs2 = (hkcs2 & ~0x1F) | (data & 0x1F) | CS2_IR;
        }
        // The write may have selected another drive, and the update below must refresh that one.
        drv = selected();
        break;
    // Only the offset is stored. The attention bits seen on reading live in hkds, so writing here
    // does not clear them.
    case 7: hkof = data & 0xBF; break;
    case 8: hkdc = data & 0x3FF; break;
    case 9: hkspr = data; break;
    case 10: hkdb[0] = data; break;
    case 11: hkmr = data & 0x3FF; break;
    default: break;
    }
    update_hkcs(0, drv);
    return SCPE_OK;
}

int32_t hk_inta() {
    // Flops still set here would make the next update_hkcs request the same interrupt again. IE is
    // untouched, so later events still interrupt.
    hkei = hkdi = hkci = 0;
    return hk_dib.vector;
}

// UNLOAD and DETACH: the cartridge goes; a function under way ends with OPI.
t_stat hk_unload(UNIT* uptr, bool from_service) {
    const int32_t drv = drive_of(uptr);
    t_stat r = SCPE_OK;
    if (attached(uptr)) {
        const bool had_ata = (hkds[drv] & DS_ATA) != 0;
        hkds[drv] = (hkds[drv] & ~(DS_PIP | DS_WRL | DS_DRDY | DS_VV | DS_OFST)) | DS_ATA;
        // In the positioning phase the controller has already been released, so only a function
        // still in its command phase is ended with SC and RDY.
        if (!from_service && sim_is_active(uptr)) {
            sim_cancel(uptr);
            hker[drv] |= ER_OPI;
            if (!(hk_fnc[drv] & FNC_2ND)) update_hkcs(CS1_SC | CS1_RDY, drv);
        }
        if (!had_ata) update_hkcs(FLAG_ATA, drv);
        r = sim_disk_detach(uptr);
    }
    // Comes after the detach so that update_hkds sees an empty unit and leaves the ready, offset
    // and write-lock bits off. For the UNLOAD function this is also what frees the controller.
    update_hkcs(CS1_RDY, drv);
    return r;
}

t_stat hk_detach(UNIT* uptr) {
    if (!attached(uptr)) return SCPE_UNATT;
    return hk_unload(uptr, false);
}

// Moves the whole transfer in one step, then advances WC, BA, DC and DA by the words really moved,
// so that a program can see where an error stopped it. Every exit passes RDY to update_hkcs.
t_stat hk_transfer(UNIT* uptr, int32_t fnc) {
    const int32_t drv = drive_of(uptr);
    const int32_t surface = (hkda >> 8) & 7, sector = hkda & 0x1F;
    // Cylinder 1, surface 2, sector 3 is block 66 + 44 + 3 = 113.
    const uint32_t block = static_cast<uint32_t>(hkdc * HK_NUMSF * HK_NUMSC + surface * HK_NUMSC + sector);
    const uint64_t w = uint64_t{block} * HK_NUMWD;
    // CS1 bits 8 and 9 extend BA to 18 bits: 0x0100 in CS1 with BA 0x2000 addresses 0x12000.
    uint32_t ba = (static_cast<uint32_t>((hkcs1 & CS1_BA) >> 8) << 16) | static_cast<uint32_t>(hkba);
    // WC holds a negative count: 0xFF00 means 256 words, and 0 means the full 65536.
    int32_t n = 65536 - hkwc;
    int32_t flags = 0;
    // A transfer running off the pack is shortened to what is left and flagged COE; one starting
    // beyond the end moves nothing.
    if (w + static_cast<uint64_t>(n) > uptr->capacity) {
        hker[drv] |= ER_COE;
        hkds[drv] |= DS_ATA;
        if (w >= uptr->capacity) {
            update_hkcs(CS1_RDY, drv);
            return SCPE_OK;
        }
        n = static_cast<int32_t>(uptr->capacity - w);
    }
    const bool bai = (hkcs2 & CS2_BAI) != 0;
    const bool dump = sim_dbg_enabled(DBG_DAT, &hk_dev);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(hk_buf);
    // Records a memory fault without leaving, so the part already moved is still counted. The SC
    // bit waits in flags for the final update.
    auto nem = [&] {
        hkcs2 |= CS2_NEM;
        hkei = 1;
        flags |= CS1_SC;
    };
    t_stat err = SCPE_OK;
    if (fnc == F_WRITE) {
        if (bai) {
            uint16_t word = 0;
            if (uba_dma_rd_words(ba, 2, &word) != 0) {
                nem();
                n = 0;
            } else {
                // With address increment inhibited every word comes from the same location, so one
                // fetch fills the buffer.
                std::fill(hk_buf, hk_buf + n, word);
            }
        } else {
            const int32_t r = uba_dma_rd_words(ba, 2 * n, hk_buf);
            if (r != 0) {
                nem();
                // The DMA result counts bytes not moved, hence the halving. Only words really
                // fetched go to disk.
                n -= r / 2;
            }
            ba += 2 * static_cast<uint32_t>(n);
        }
        if (n > 0) {
            // The disk takes whole sectors, so the tail is padded with zeros: 300 words become
            // 512, written as two sectors.
            const int32_t fill = (n + HK_NUMWD - 1) / HK_NUMWD * HK_NUMWD;
            std::fill(hk_buf + n, hk_buf + fill, 0);
            const uint32_t sects = static_cast<uint32_t>(fill / HK_NUMWD);
            if (dump) sim_disk_dbg_sector(uptr, bytes, block, sects * 512, "sim_disk_wrsect", true, DBG_DAT);
            uint32_t done = 0;
            err = sim_disk_wrsect(uptr, block, bytes, &done, sects);
            // A short count without an error code is treated as an I/O error too.
            if (err == SCPE_OK && done < sects) err = SCPE_IOERR;
        }
    } else {
        const uint32_t sects = static_cast<uint32_t>((n + HK_NUMWD - 1) / HK_NUMWD);
        uint32_t done = 0;
        err = sim_disk_rdsect(uptr, block, bytes, &done, sects);
        if (err == SCPE_OK && done < sects) err = SCPE_IOERR;
        if (dump) sim_disk_dbg_sector(uptr, bytes, block, sects * 512, "sim_disk_rdsect", true, DBG_DAT);
        if (fnc == F_READ) {
            if (bai) {
                // With a fixed address each word would overwrite the one before, so only the last
                // needs storing. n is at least 1 here.
                if (uba_dma_wr_words(ba, 2, &hk_buf[n - 1]) != 0) {
                    nem();
                    n = 0;
                }
            } else {
                const int32_t r = uba_dma_wr_words(ba, 2 * n, hk_buf);
                if (r != 0) {
                    nem();
                    n -= r / 2;
                }
                ba += 2 * static_cast<uint32_t>(n);
            }
        } else {  // WCHK
            const int32_t want = bai ? 1 : n;
            const int32_t r = uba_dma_rd_words(ba, 2 * want, hk_host);
            const int32_t got = want - r / 2;
            int32_t i = 0;
            // Stops at the first difference, or where memory could not be read. The index then
            // equals the number of matching words: a mismatch at word 10 advances WC by 10 and BA
            // by 20.
            for (; i < n; i++) {
                const int32_t m = bai ? 0 : i;
                if (m >= got) {
                    nem();
                    break;
                }
                if (hk_host[m] != hk_buf[i]) {
                    hkcs2 |= CS2_WCE;
                    hkei = 1;
                    flags |= CS1_SC;
                    break;
                }
            }
            n = i;
            if (!bai) ba += 2 * static_cast<uint32_t>(n);
        }
    }
    hkwc = (hkwc + n) & 0xFFFF;
    hkba = static_cast<int32_t>(ba & 0xFFFE);
    hkcs1 = (hkcs1 & ~CS1_BA) | static_cast<int32_t>(((ba >> 16) & 3) << 8);
    // Rounds up to the next sector, so a partly used one counts as passed. From block 113, 300
    // words end at block 115: cylinder 1, surface 2, sector 5. With nothing moved, the address
    // stays at the starting sector.
    const uint64_t g = w + static_cast<uint64_t>(n) + 255;
    hkdc = static_cast<int32_t>(g / 16896) & 0x3FF;
    hkda = static_cast<int32_t>(((g / 5632) % 3) << 8) | static_cast<int32_t>((g / 256) % 22);
    if (err != SCPE_OK) {
        hker[drv] |= ER_DROAR;
        hkei = 1;
        update_hkcs(CS1_SC | CS1_RDY | flags, drv);
        sim_disk_report_error(uptr, "HK I/O error");
        sim_disk_clear_error(uptr);
        return SCPE_IOERR;
    }
    update_hkcs(CS1_RDY | flags, drv);
    return SCPE_OK;
}

// Runs when a drive's delay expires. Positioning functions pass through twice, told apart by
// FNC_2ND; the others finish on the first call.
t_stat hk_svc(UNIT* uptr) {
    const int32_t drv = drive_of(uptr);
    const int32_t fnc = hk_fnc[drv] & 0xF;
    HK_DBG(DBG_TRC, "hk_svc(HK%d, fnc=%s)\n", drv, hk_fname[fnc]);
    switch (fnc) {
    case F_UNLOAD: return hk_unload(uptr, true);
    case F_START:
    case F_WRITEH: update_hkcs(CS1_RDY, drv); break;
    case F_RECAL:
    case F_SEEK:
    case F_OFFSET:
        if (hk_fnc[drv] & FNC_2ND) {
            hkds[drv] = (hkds[drv] & ~DS_PIP) | DS_ATA;
            update_hkcs(FLAG_ATA, drv);
            break;
        }
        hk_fnc[drv] |= FNC_2ND;
        if (fnc == F_OFFSET) {
            // Offset and target cylinder are taken over in this phase, while GO still protects the
            // registers. Afterwards the program may load them for another drive.
            hk_off[drv] = hkof & 0xBF;
            sim_activate(uptr, hk_min2wait);
        } else {
            hk_off[drv] = 0;
            const int32_t target = fnc == F_SEEK ? hkdc : 0;
            hk_dif[drv] = target - hk_cyl[drv];
            hk_cyl[drv] = target;
            // With the defaults, a seek of up to 30 cylinders takes the minimum of 300 and one of
            // 100 cylinders takes 1000. The floor keeps attention from following too closely on
            // controller ready.
            sim_activate(uptr, std::max(std::abs(hk_dif[drv]) * hk_swait, hk_min2wait));
        }
        // The unit is scheduled before this call so that update_hkds finds it active and does not
        // report the drive ready in mid-seek.
        update_hkcs(CS1_RDY, drv);
        break;
    case F_READH: {
        const int32_t surface = (hkda >> 8) & 7, sector = hkda & 0x1F;
        // The third word is the exclusive OR of the first two. Cylinder 5, surface 1, sector 3
        // gives 5, 0xC043 and 0xC046.
        hkdb[0] = hk_cyl[drv];
        hkdb[1] = (0xC000 | (1 << (surface + 5)) | sector) & 0xFFFF;
        hkdb[2] = hkdb[0] ^ hkdb[1];
        update_hkcs(CS1_RDY, drv);
        break;
    }
    case F_WRITE:
        // Write protection is tested when the delay ends, not when the command starts, so a lock
        // set in between still counts.
        if (write_protected(uptr)) {
            hk_err(0, 0, ER_WLE, drv);
            break;
        }
        return hk_transfer(uptr, fnc);
    case F_READ:
    case F_WCHK: return hk_transfer(uptr, fnc);
    default: break;
    }
    return SCPE_OK;
}

// Also runs when a program writes SCLR in CS2. All drive events are cancelled, positioning
// included, and heads return to cylinder 0.
t_stat hk_reset(DEVICE*) {
    HK_DBG(DBG_TRC, "hk_reset()\n");
    ubus_clr_int(HK_SLOT);
    hkcs1 = CS1_RDY;
    hkcs2 = CS2_IR;
    hkmr2 = hkmr3 = hkmr = hkdc = hkda = hkwc = hkba = hkspr = hkof = 0;
    hkei = hkdi = hkci = 0;
    for (int32_t i = 0; i < HK_DRIVES; i++) {
        UNIT* u = &hk_units[i];
        sim_cancel(u);
        // A mounted pack keeps its volume valid bit across a reset, but a waiting attention is
        // lost.
        hkds[i] = attached(u) ? (hkds[i] & (DS_VV | DS_DDT)) : 0;
        hk_fnc[i] = hk_cyl[i] = hk_dif[i] = hk_off[i] = hker[i] = 0;
        sim_disk_reset(u);
    }
    return ubus_autoconfigure("HK", 1);
}

void hk_set_capacity(UNIT* u) { u->capacity = rk07(u) ? RK07_SIZE : RK06_SIZE; }

// Capacity is set from the present type before attaching and again if autosizing reports a change,
// since the type flag decides it. A failed attach returns before the drive status is touched.
t_stat hk_attach(UNIT* uptr, const char* text) {
    const int32_t drv = drive_of(uptr);
    hk_set_capacity(uptr);
    t_stat r = sim_disk_attach(uptr, text, 512, 2, true, 0, rk07(uptr) ? "RK07" : "RK06", HK_NUMSC, 0);
    if (r != SCPE_OK) return r;
    if (dk_autosize(uptr, UNIT_AUTO, UNIT_RK07, RK07_MIN_BYTES)) hk_set_capacity(uptr);
    const bool had_ata = (hkds[drv] & DS_ATA) != 0;
    hker[drv] = 0;
    // Replaces the whole status, leaving VV off: SEEK, RECAL and the write functions fail with NXF
    // until the program issues PACK.
    hkds[drv] = DS_ATA | DS_DRDY | (rk07(uptr) ? DS_DDT : 0) | (write_protected(uptr) ? DS_WRL : 0);
    hk_off[drv] = hk_dif[drv] = hk_cyl[drv] = 0;
    // An attention already outstanding is not signalled a second time.
    if (!had_ata) update_hkcs(FLAG_ATA, drv);
    return SCPE_OK;
}

t_stat hk_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

t_stat hk_show_type(FILE* st, UNIT* uptr, int32_t, const void*) {
    return dk_show_type(st, uptr, UNIT_AUTO, rk07(uptr) ? "RK07" : "RK06");
}

t_stat hk_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    return dk_help_cartridge(st, dptr, "RK611/RK06,RK07 Cartridge Disk (HK)\n\n",
                             "RK611  options include the ability to set units write enabled or write locked,\n"
                             "to set the drive type to RK06, RK07, or autosize, and to write a DEC standard\n"
                             "044 compliant bad block table on the last track:\n\n");
}

const char* hk_description(DEVICE*) { return "RK611/RK06(7) cartridge disk controller"; }

// --- Tables -----------------------------------------------------------------

constexpr uint32_t HK_UNIT_FLAGS = UNIT_ATTACHABLE | UNIT_FIXED | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE | UNIT_AUTO;

// Its constructor fills the unit array during static initialisation. Drives start as RK06 with
// autosizing on.
struct HkUnitInit {
    HkUnitInit() {
        for (UNIT& u : hk_units) u = UDATA(hk_svc, HK_UNIT_FLAGS, RK06_SIZE);
    }
} hk_unit_init;

constexpr uint32_t TIMING = FMT_NO_FILL | REG_NONZERO;

// Entries point straight at the live variables, and several alias one bit of a register: ERR, DONE
// and IE are bits 15, 7 and 6 of hkcs1. Hidden entries are skipped by pdp11_help_lists, and
// REG_END must stay last.
REGISTER hk_registers[] = {
    ORDATA("HKCS1", &hkcs1, 16, "control/status 1"),
    ORDATA("HKWC", &hkwc, 16, "word count"),
    ORDATA("HKBA", &hkba, 16, "bus address"),
    ORDATA("HKDA", &hkda, 16, "desired surface, sector"),
    ORDATA("HKCS2", &hkcs2, 16, "control/status 2"),
    dk_words("HKDS", hkds, 16, HK_DRIVES, "drive status, drives 0 to 7"),
    dk_words("HKER", hker, 16, HK_DRIVES, "drive errors, drives 0 to 7"),
    ORDATA("HKDC", &hkdc, 16, "desired cylinder"),
    ORDATA("HKOF", &hkof, 8, "offset"),
    ORDATA("HKSPR", &hkspr, 16, "spare register"),
    dk_words("HKDB", hkdb, 16, 3, "data buffer silo"),
    ORDATA("HKMR", &hkmr, 16, "maintenance register"),
    ORDATA("HKMR2", &hkmr2, 16, "maintenance register 2", REG_READ_ONLY),
    ORDATA("HKMR3", &hkmr3, 16, "maintenance register 3", REG_READ_ONLY),
    FLDATA("HKCI", &hkci, 0, "ctlr interrupt flop"),
    FLDATA("HKDI", &hkdi, 0, "drive interrupt flop"),
    FLDATA("HKEI", &hkei, 0, "error interrupt flop"),
    FLDATA("INT", &ubus_int_req[HK_SLOT >> 5], HK_SLOT & 31, "interrupt pending flag"),
    FLDATA("ERR", &hkcs1, 15, "error flag (CSR<15>)"),
    FLDATA("DONE", &hkcs1, 7, "device done flag (CSR1<7>)"),
    FLDATA("IE", &hkcs1, 6, "interrupt enable flag (CSR1<6>)"),
    DRDATA("CTIME", &hk_cwait, 24, "command time", TIMING),
    DRDATA("STIME", &hk_swait, 24, "seek time, per cylinder", TIMING),
    DRDATA("RTIME", &hk_rwait, 24, "rotational delay", TIMING),
    DRDATA("MIN2TIME", &hk_min2wait, 24, "minimum time between DONE and ATA", TIMING),
    dk_words("FNC", hk_fnc, 5, HK_DRIVES, "function, drives 0 to 7", REG_HIDDEN),
    dk_words("CYL", hk_cyl, 10, HK_DRIVES, "cylinder, drives 0 to 7", REG_HIDDEN),
    dk_words("OFFSET", hk_off, 16, HK_DRIVES, "offset, drives 0 to 7", REG_HIDDEN),
    dk_words("CYLDIF", hk_dif, 16, HK_DRIVES, "cylinder difference, drives 0 to 7", REG_HIDDEN),
    REGDATA("CAPAC", &hk_units[0].capacity, 10, 64, 0, HK_DRIVES, "capacity, drives 0 to 7",
            REG_UNIT_ARRAY | REG_HIDDEN | REG_READ_ONLY),
    reg_devaddr(hk_dib),
    reg_devvec(hk_dib, "device vector"),
    REG_END,
};

constexpr uint32_t XU = MOD_EXTENDED | MOD_UNIT;
// The mask covers both the type bit and the autosize bit, and hk_set_capacity goes along because
// the capacity depends on the type.
constexpr auto hk_set_type = dk_set_type<UNIT_RK07 | UNIT_AUTO, hk_set_capacity>;

// The help list stops at the first entry with a zero mask, so the end marker stays last. TYPE has
// no help text and is therefore not listed there.
MODIFIER hk_modifiers[] = {
    mod_write_enabled(UNIT_WLK, "Write enable disk drive"),
    mod_write_locked(UNIT_WLK, "Write lock disk drive"),
    {XU, 0, nullptr, "BADBLOCK", dk_set_badblock<HK_NUMSC, HK_NUMWD>, nullptr, nullptr, "write bad block table on last track"},
    dk_mod_format(),
    {XU, 0, "TYPE", nullptr, nullptr, hk_show_type, nullptr, nullptr},
    {XU, 0, nullptr, "RK06", hk_set_type, nullptr, nullptr, "Set type to RK06"},
    {XU, static_cast<int32_t>(UNIT_RK07), nullptr, "RK07", hk_set_type, nullptr, nullptr, "Set type to RK07"},
    dk_mod_autosize(UNIT_AUTO, "set type based on file size at ATTACH"),
    mod_address(040),
    mod_vector(),
    mod_end(),
};

std::array<DEBTAB, 7> hk_debug = dk_debug_table(DBG_DAT);

}  // namespace

// Stands outside the unnamed namespace to have the external linkage its early declaration
// promises. The context field ties the device to its bus description.
DEVICE hk_dev = {
    .name = "HK", .units = hk_units, .registers = hk_registers, .modifiers = hk_modifiers,
    .unit_count = HK_DRIVES, .addr_radix = 16, .addr_width = 24, .addr_incr = 1,
    .data_radix = 16, .data_width = 16, .examine = nullptr, .deposit = nullptr,
    .reset = hk_reset, .boot = hk_boot, .attach = hk_attach, .detach = hk_detach,
    .context = &hk_dib, .flags = DEVICE_UNIBUS | DEVICE_TYPE_DISK | DEVICE_DEBUG | DEVICE_CAN_DISABLE,
    .debug_mask = 0, .debug_flags = hk_debug.data(),
    .set_mem_size = nullptr, .logical_name = nullptr, .help = hk_help, .attach_help = sim_disk_attach_help,
    .help_context = nullptr, .description = hk_description, .break_types = nullptr,
};
