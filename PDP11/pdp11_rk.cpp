// RK: an RK11 controller with eight RK05 cartridge drives (disabled at
// power-up; SET RK ENABLED).
//
// Registers: RKDS, RKER, RKCS, RKWC, RKBA, RKDA (and two words that read
// as 0), 16 bytes at 0777400 with vector 0220 unless autoconfiguration or
// SET ADDRESS/VECTOR moves them. One request at BR5 (slot 45); the
// acknowledge (rk_inta) takes the lowest pending source of the interrupt
// queue and names its drive in RKDS: a seek interrupts twice, once when the
// controller is done and once when the drive arrives (SCP).
// Units 0-7 are drives attached as plain host files (the generic attach,
// not the disk library): an RK05 image is 1,247,232 little-endian 16-bit
// words (203 cylinders x 2 surfaces x 12 sectors x 256 words), read and
// written with positioned stream I/O; a short file reads as zeros past its
// end.
// The sector counter in RKDS is a random number (the generator can be
// replaced, for tests). Not modelled: rotation (RTIME is a fixed delay),
// data late, timing errors. Booting: the machine's BOOT command has no RK.
#include "sim_defs.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pdp11_dkhelp.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_event.h"
#include "sim_fio.h"
#include "sim_print.h"

extern DEVICE rk_dev;

// The source of RKDS's sector counter (tests replace it).
int (*rk_random)() = std::rand;

namespace {

constexpr int32_t RK_DRIVES = 8;
constexpr int32_t RK_NUMSC = 12, RK_NUMSF = 2, RK_NUMCY = 203, RK_NUMWD = 256;
constexpr uint32_t RK_SIZE = RK_NUMCY * RK_NUMSF * RK_NUMSC * RK_NUMWD;  // words
constexpr int32_t RK_MAXFR = 65536;
constexpr int32_t RK_SLOT = 45;  // BR5, bit 13

// RKDS
constexpr int32_t DS_ONSC = 0x10, DS_WLK = 0x20, DS_RWS = 0x40, DS_RDY = 0x80, DS_SCOK = 0x100, DS_RK05 = 0x800,
                  DS_ID = 0xE000;
// RKER
constexpr int32_t ER_WCE = 0x1, ER_NXS = 0x20, ER_NXC = 0x40, ER_NXD = 0x80, ER_NXM = 0x400, ER_PGE = 0x800,
                  ER_WLK = 0x2000, ER_OVR = 0x4000, ER_DRE = 0x8000, ER_HARD = 0xFFE0, ER_SOFT = 0x3;
// RKCS
constexpr int32_t CS_GO = 0x1, CS_FUNC = 0xE, CS_MEX = 0x30, CS_IE = 0x40, CS_DONE = 0x80, CS_SSE = 0x100,
                  CS_FMT = 0x400, CS_INH = 0x800, CS_SCP = 0x2000, CS_HERR = 0x4000, CS_ERR = 0x8000;
constexpr int32_t CS_RW = 0x0D7E;     // bits 1-6, 8, 10, 11
constexpr int32_t CS_VOLATILE = 0xD201;  // bits 15, 14, 12, 9, 0: recomputed on every access

enum : int32_t { F_CTLRESET = 0, F_WRITE = 1, F_READ = 2, F_WCHK = 3, F_SEEK = 4, F_RCHK = 5, F_DRVRESET = 6,
                 F_WLK = 7 };
const char* const rk_fname[8] = {"CTLRESET", "WRITE", "READ", "WCHK", "SEEK", "RCHK", "DRVRESET", "WLK"};
const char* const rk_regnam[8] = {"RKDS", "RKER", "RKCS", "RKWC", "RKBA", "RKDA", "unused", "RKDB"};

// Unit flag bits
constexpr uint32_t UNIT_SWLK = 1u << 16;  // SET LOCKED
constexpr uint32_t UNIT_HWLK = 1u << 17;  // the WRITE LOCK function

constexpr uint32_t DBG_OPS = 0x1, DBG_RRD = 0x2, DBG_RWR = 0x4, DBG_TRC = 0x8, DBG_INT = 0x10;

#define RK_DBG(mask, ...)                                                             \
    do {                                                                              \
        if (sim_dbg_enabled(mask, &rk_dev)) sim_dbg_dev(mask, &rk_dev, __VA_ARGS__); \
    } while (0)

int32_t rkds, rker, rkcs = CS_DONE, rkwc, rkba, rkda;
int32_t rkintq, rk_drvn;
int32_t rk_swait = 10, rk_rwait = 10;
int32_t rk_stopioe = 1;
int32_t rk_fnc[RK_DRIVES], rk_cyl[RK_DRIVES];
uint16_t rk_buf[RK_MAXFR];
uint16_t rk_host[RK_MAXFR];

t_stat rk_rd(int32_t* data, int32_t pa, int32_t access);
t_stat rk_wr(int32_t data, int32_t pa, int32_t access);
t_stat rk_svc(UNIT* uptr);
int32_t rk_inta();

BUSINFO rk_dib = {
    .base = 0, .length = 16, .rd = rk_rd, .wr = rk_wr, .vec_count = 1, .int_slot = RK_SLOT,
    .vector = 0, .ack = {rk_inta}, .ctrl_length = 16, .ctrl_count = 1, .device = nullptr,
};

UNIT rk_units[RK_DRIVES];

bool attached(const UNIT* u) { return (u->flags & UNIT_ATTACHED) != 0; }
bool disabled(const UNIT* u) { return (u->flags & UNIT_DISABLED) != 0; }
bool write_locked(const UNIT* u) { return (u->flags & (UNIT_SWLK | UNIT_HWLK | UNIT_READ_ONLY)) != 0; }
int32_t drive_of(const UNIT* u) { return static_cast<int32_t>(u - rk_units); }
int32_t da_drive() { return (rkda >> 13) & 7; }

// The error summary bits follow RKER.
void rk_summary() {
    rkcs &= ~(CS_ERR | CS_HERR);
    if (rker) rkcs |= CS_ERR;
    if (rker & ER_HARD) rkcs |= CS_HERR;
}

void rk_set_done(int32_t error) {
    rkcs |= CS_DONE;
    rker |= error;
    rk_summary();
    if (rkcs & CS_IE) {
        rkintq |= 1;
        ubus_set_int(RK_SLOT);
        RK_DBG(DBG_INT, "rk_set_done(SET_INT)\n");
    } else {
        rkintq = 0;
        ubus_clr_int(RK_SLOT);
        RK_DBG(DBG_INT, "rk_set_done(CLR_INT)\n");
    }
}

t_stat rk_rd(int32_t* data, int32_t pa, int32_t) {
    const int32_t j = (pa >> 1) & 7;
    switch (j) {
    case 0: {
        rkds &= DS_ID;
        UNIT* u = &rk_units[da_drive()];
        if (!disabled(u)) {
            const int32_t sector = rk_random() % RK_NUMSC;
            rkds |= DS_SCOK | DS_RK05 | sector;
            if (attached(u)) rkds |= DS_RDY;
            if (!sim_is_active(u)) rkds |= DS_RWS;
            if (write_locked(u)) rkds |= DS_WLK;
            if (sector == (rkda & 0xF)) rkds |= DS_ONSC;
        }
        *data = rkds;
        break;
    }
    case 1: *data = rker & ~0x1C; break;
    case 2:
        rkcs &= ~CS_VOLATILE;
        rk_summary();
        *data = rkcs;
        break;
    case 3: *data = rkwc; break;
    case 4: *data = rkba & 0xFFFE; break;
    case 5: *data = rkda; break;
    default: *data = 0; break;
    }
    *data &= 0xFFFF;
    RK_DBG(DBG_RRD, ">>RK read: %s=0%o\n", rk_regnam[j], *data);
    return SCPE_OK;
}

void rk_go();

t_stat rk_wr(int32_t data, int32_t pa, int32_t access) {
    const int32_t j = (pa >> 1) & 7;
    if (access == BUS_WRITE_BYTE) {
        int32_t old = 0;
        switch (j) {
        case 2: old = rkcs; break;
        case 3: old = rkwc; break;
        case 4: old = rkba; break;
        case 5: old = rkda; break;
        default: break;
        }
        data = (pa & 1) ? ((old & 0xFF) | ((data & 0xFF) << 8)) : ((old & 0xFF00) | (data & 0xFF));
    }
    data &= 0xFFFF;
    RK_DBG(DBG_RWR, ">>RK write: %s=0%o\n", rk_regnam[j], data);
    switch (j) {
    case 2: {
        rkcs &= ~CS_VOLATILE;
        if ((data & CS_IE) == 0) {
            rkintq = 0;
            ubus_clr_int(RK_SLOT);
            RK_DBG(DBG_INT, "rk_wr(CLR_INT)\n");
        } else if ((rkcs & (CS_DONE | CS_IE)) == CS_DONE) {
            rkintq |= 1;
            ubus_set_int(RK_SLOT);
            RK_DBG(DBG_INT, "rk_wr(SET_INT)\n");
        }
        rkcs = (rkcs & ~CS_RW) | (data & CS_RW);
        rk_summary();
        if ((rkcs & CS_DONE) && (data & CS_GO)) rk_go();
        break;
    }
    case 3: rkwc = data; break;
    case 4: rkba = data & 0xFFFE; break;
    case 5:
        if (rkcs & CS_DONE) rkda = data;
        break;
    default: break;
    }
    return SCPE_OK;
}

void rk_go() {
    const int32_t func = (rkcs & CS_FUNC) >> 1;
    if (func == F_CTLRESET) {
        rker = rkda = rkba = 0;
        rkcs = CS_DONE;
        rkintq = 0;
        ubus_clr_int(RK_SLOT);
        return;
    }
    rker &= ~ER_SOFT;
    rkintq &= ~1;
    rkcs &= ~(CS_DONE | CS_SCP);
    rk_summary();
    ubus_clr_int(RK_SLOT);
    RK_DBG(DBG_INT, "rk_go(CLR_INT)\n");
    const int32_t drv = da_drive();
    UNIT* u = &rk_units[drv];
    rk_drvn = drv;
    RK_DBG(DBG_OPS, ">>RK go: func=%s, drv=%d, rkda=%o, rkba=%o, rkwc=%o\n", rk_fname[func], drv, rkda, rkba, rkwc);
    if (disabled(u)) {
        rk_set_done(ER_NXD);
        return;
    }
    if (!attached(u) || sim_is_active(u)) {
        rk_set_done(ER_DRE);
        return;
    }
    if ((rkcs & CS_FMT) && func != F_WRITE && func != F_READ) {
        rk_set_done(ER_PGE);
        return;
    }
    if (func == F_WRITE && write_locked(u)) {
        rk_set_done(ER_WLK);
        return;
    }
    if (func == F_WLK) {
        u->flags |= UNIT_HWLK;
        rk_set_done(0);
        return;
    }
    int32_t target = (rkda >> 5) & 0xFF;
    bool seek = func == F_SEEK;
    if (func == F_DRVRESET) {
        u->flags &= ~UNIT_HWLK;
        target = 0;
        seek = true;
    } else {
        if ((rkda & 0xF) >= RK_NUMSC) {
            rk_set_done(ER_NXS);
            return;
        }
        if (target >= RK_NUMCY) {
            rk_set_done(ER_NXC);
            return;
        }
    }
    int32_t delay = std::abs(target - rk_cyl[drv]) * rk_swait;
    if (seek) {
        rk_set_done(0);
        delay = std::max(delay, 10);
    } else {
        delay += rk_rwait;
    }
    sim_activate(u, delay);
    rk_cyl[drv] = target;
    rk_fnc[drv] = seek ? F_SEEK : func;
}

// A host stream error: reported, the stream made usable again.
t_stat rk_io_error(UNIT* uptr, int code) {
    errno = code;
    std::perror("RK I/O error");
    sim_print_all("%s: %s\n", "RK I/O error", sim_os_error_text(code));
    std::clearerr(uptr->file);
    return SCPE_IOERR;
}

t_stat rk_svc(UNIT* uptr) {
    const int32_t drv = drive_of(uptr);
    const int32_t func = rk_fnc[drv];
    RK_DBG(DBG_TRC, "rk_svc(RK%d, func=%s)\n", drv, rk_fname[func & 7]);
    if (func == F_SEEK) {
        rkcs |= CS_SCP;
        if (rkcs & CS_IE) {
            rkintq |= 2 << drv;
            if (rkcs & CS_DONE) {
                ubus_set_int(RK_SLOT);
                RK_DBG(DBG_INT, "rk_svc(SET_INT)\n");
            }
        } else {
            rkintq = 0;
            ubus_clr_int(RK_SLOT);
            RK_DBG(DBG_INT, "rk_svc(CLR_INT)\n");
        }
        return SCPE_OK;
    }
    if (!attached(uptr)) {
        rk_set_done(ER_DRE);
        return rk_stopioe ? SCPE_UNATT : SCPE_OK;
    }
    const int32_t sect = rkda & 0xF, cyl = (rkda >> 5) & 0xFF;
    if (sect >= RK_NUMSC || cyl >= RK_NUMCY) {
        rk_set_done(sect >= RK_NUMSC ? ER_NXS : ER_NXC);
        return SCPE_OK;
    }
    const uint32_t track = static_cast<uint32_t>((rkda >> 4) & 0x1FF);
    const uint32_t da = (static_cast<uint32_t>(sect) + track * RK_NUMSC) * RK_NUMWD;
    int32_t wc = 65536 - rkwc;
    if (da + static_cast<uint32_t>(wc) > uptr->capacity) {
        rker |= ER_OVR;
        wc = static_cast<int32_t>(uptr->capacity - std::min<uint64_t>(da, uptr->capacity));
    }
    uint32_t ma = (static_cast<uint32_t>((rkcs & CS_MEX) >> 4) << 16) | static_cast<uint32_t>(rkba);
    const bool inh = (rkcs & CS_INH) != 0;
    const bool formatted = (rkcs & CS_FMT) != 0 && func == F_READ;
    int io_err = 0;
    if (wc > 0 && fseeko(uptr->file, static_cast<off_t>(da) * 2, SEEK_SET) != 0) io_err = errno;
    if (wc > 0 && io_err == 0) {
        switch (func) {
        case F_WRITE: {
            if (inh) {
                uint16_t word = 0;
                if (uba_dma_rd_words(ma, 2, &word) != 0) {
                    rker |= ER_NXM;
                    wc = 0;
                } else {
                    std::fill(rk_buf, rk_buf + wc, word);
                }
            } else {
                const int32_t r = uba_dma_rd_words(ma, 2 * wc, rk_buf);
                if (r != 0) {
                    rker |= ER_NXM;
                    wc -= r / 2;
                }
            }
            if (wc > 0) {
                const int32_t fill = (wc + RK_NUMWD - 1) / RK_NUMWD * RK_NUMWD;
                std::fill(rk_buf + wc, rk_buf + fill, 0);
                sim_fwrite_swapped(rk_buf, 2, static_cast<size_t>(fill), uptr->file);
                if (std::ferror(uptr->file)) io_err = errno ? errno : EIO;
            }
            break;
        }
        case F_READ: {
            if (formatted) {
                int32_t i = 0;
                for (; i < wc; i++) {
                    const uint32_t at = da + static_cast<uint32_t>(i) * RK_NUMWD;
                    if (at >= uptr->capacity) {
                        rker |= ER_OVR;
                        break;
                    }
                    rk_buf[i] = static_cast<uint16_t>((at / 6144) << 5);
                }
                wc = i;
            } else {
                const size_t got = sim_fread_swapped(rk_buf, 2, static_cast<size_t>(wc), uptr->file);
                if (std::ferror(uptr->file)) io_err = errno ? errno : EIO;
                std::fill(rk_buf + got, rk_buf + wc, 0);
            }
            if (wc > 0) {
                if (inh) {
                    if (uba_dma_wr_words(ma, 2, &rk_buf[wc - 1]) != 0) {
                        rker |= ER_NXM;
                        wc = 0;
                    }
                } else {
                    const int32_t r = uba_dma_wr_words(ma, 2 * wc, rk_buf);
                    if (r != 0) {
                        rker |= ER_NXM;
                        wc -= r / 2;
                    }
                }
            }
            break;
        }
        case F_WCHK: {
            const size_t got = sim_fread_swapped(rk_buf, 2, static_cast<size_t>(wc), uptr->file);
            if (std::ferror(uptr->file)) io_err = errno ? errno : EIO;
            std::fill(rk_buf + got, rk_buf + wc, 0);
            // Memory in one piece (one word under INH), then word by word.
            const int32_t want = inh ? 1 : wc;
            const int32_t got_mem = want - uba_dma_rd_words(ma, 2 * want, rk_host) / 2;
            for (int32_t i = 0; i < wc; i++) {
                const int32_t m = inh ? 0 : i;
                if (m >= got_mem) {
                    rker |= ER_NXM;
                    wc = i;
                    break;
                }
                if (rk_host[m] != rk_buf[i]) {
                    rker |= ER_WCE;
                    if (rkcs & CS_SSE) {
                        wc = i + 1;
                        break;
                    }
                }
            }
            break;
        }
        default: break;  // RCHK moves no data
        }
    }
    rkwc = (rkwc + wc) & 0xFFFF;
    if (!inh) ma += 2 * static_cast<uint32_t>(wc);
    rkba = static_cast<int32_t>(ma & 0xFFFE);
    rkcs = (rkcs & ~CS_MEX) | static_cast<int32_t>(((ma >> 16) & 3) << 4);
    const uint32_t p = formatted ? da + RK_NUMWD * static_cast<uint32_t>(wc) : da + static_cast<uint32_t>(wc) + 255;
    rkda = (rkda & 0xE000) | static_cast<int32_t>(((p / 3072) << 4) & 0x1FF0) | static_cast<int32_t>((p / 256) % 12);
    rk_set_done(0);
    if (io_err != 0) return rk_io_error(uptr, io_err);
    return SCPE_OK;
}

int32_t rk_inta() {
    if (rkintq == 0) return 0;
    const int32_t n = std::countr_zero(static_cast<uint32_t>(rkintq));
    rkintq &= ~(1 << n);
    const int32_t id = n == 0 ? rk_drvn : n - 1;
    rkds = (rkds & ~DS_ID) | (id << 13);
    if (rkintq) {
        ubus_set_int(RK_SLOT);
        RK_DBG(DBG_INT, "rk_inta(SET_INT)\n");
    }
    RK_DBG(DBG_INT, "rk_inta(vec=0%o)\n", rk_dib.vector);
    return rk_dib.vector;
}

t_stat rk_reset(DEVICE*) {
    rkcs = CS_DONE;
    rkds = rker = rkba = rkda = rk_drvn = rkintq = 0;
    ubus_clr_int(RK_SLOT);
    RK_DBG(DBG_INT, "rk_reset(CLR_INT)\n");
    for (int32_t i = 0; i < RK_DRIVES; i++) {
        sim_cancel(&rk_units[i]);
        rk_units[i].flags &= ~UNIT_HWLK;
        rk_fnc[i] = rk_cyl[i] = 0;
    }
    return ubus_autoconfigure("RK", 1);
}

t_stat rk_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

t_stat rk_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fputs(" RK11/RKV11 cartridge disk (RK05) controller (RK)\n\n", st);
    std::fputs("The RK11 is an eight drive cartridge disk subsystem.  An RK05 drive holds\n"
               "2,494,464 bytes (203 cylinders of 2 surfaces of 12 sectors of 256 words); an\n"
               "image is a plain file of little-endian 16-bit words, read as zeros past its\n"
               "end.  The RK11 is disabled at power-up; SET RK ENABLED puts it on the bus.\n\n",
               st);
    dk_help_modifiers(st, dptr);
    dk_help_boot(st, dptr);
    std::fputs("The RK11 is disabled in a Qbus system with more than 256KB of memory.\n\n", st);
    dk_help_registers(st, dptr);
    dk_help_errors(st);
    return SCPE_OK;
}

const char* rk_description(DEVICE*) { return "RK11/RKV11 cartridge disk controller"; }

// --- Tables -----------------------------------------------------------------

constexpr uint32_t RK_UNIT_FLAGS = UNIT_ATTACHABLE | UNIT_FIXED | UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE;

struct RkUnitInit {
    RkUnitInit() {
        for (UNIT& u : rk_units) u = UDATA(rk_svc, RK_UNIT_FLAGS, RK_SIZE);
    }
} rk_unit_init;

REGISTER rk_registers[] = {
    ORDATA("RKCS", &rkcs, 16, "control/status"),
    ORDATA("RKDA", &rkda, 16, "disk address"),
    ORDATA("RKBA", &rkba, 16, "memory address"),
    ORDATA("RKWC", &rkwc, 16, "word count"),
    ORDATA("RKDS", &rkds, 16, "drive status"),
    ORDATA("RKER", &rker, 16, "error status"),
    ORDATA("INTQ", &rkintq, 9, "interrupt queue"),
    ORDATA("DRVN", &rk_drvn, 3, "last r/w drive"),
    FLDATA("INT", &ubus_int_req[RK_SLOT >> 5], RK_SLOT & 31, "interrupt pending flag"),
    FLDATA("ERR", &rkcs, 15, "error flag (CSR<15>)"),
    FLDATA("DONE", &rkcs, 7, "device done flag (CSR<7>)"),
    FLDATA("IE", &rkcs, 6, "interrupt enable flag (CSR<6>)"),
    DRDATA("STIME", &rk_swait, 24, "seek time, per cylinder", FMT_NO_FILL | REG_NONZERO),
    DRDATA("RTIME", &rk_rwait, 24, "rotational delay", FMT_NO_FILL | REG_NONZERO),
    FLDATA("STOP_IOE", &rk_stopioe, 0, "stop on I/O error flag"),
    dk_words("FNC", rk_fnc, 3, RK_DRIVES, "function, drives 0 to 7", REG_HIDDEN),
    dk_words("CYL", rk_cyl, 8, RK_DRIVES, "cylinder, drives 0 to 7", REG_HIDDEN),
    reg_devaddr(rk_dib),
    reg_devvec(rk_dib, "device vector"),
    REG_END,
};

MODIFIER rk_modifiers[] = {
    mod_write_enabled(UNIT_SWLK, "Write enable disk drive"),
    mod_write_locked(UNIT_SWLK, "Write lock disk drive"),
    mod_address(020),
    mod_vector(),
    mod_end(),
};

DEBTAB rk_debug[] = {
    {"OPS", DBG_OPS, "transactions"},
    {"RRD", DBG_RRD, "register reads"},
    {"RWR", DBG_RWR, "register writes"},
    {"TRACE", DBG_TRC, "trace"},
    {"INTERRUPT", DBG_INT, "interrupts"},
    {nullptr, 0, nullptr},
};

}  // namespace

DEVICE rk_dev = {
    .name = "RK", .units = rk_units, .registers = rk_registers, .modifiers = rk_modifiers,
    .unit_count = RK_DRIVES, .addr_radix = 8, .addr_width = 24, .addr_incr = 1,
    .data_radix = 8, .data_width = 16, .examine = nullptr, .deposit = nullptr,
    .reset = rk_reset, .boot = rk_boot, .attach = nullptr, .detach = nullptr,
    .context = &rk_dib, .flags = DEVICE_UNIBUS | DEVICE_DEBUG | DEVICE_CAN_DISABLE | DEVICE_DISABLED,
    .debug_mask = 0, .debug_flags = rk_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = rk_help, .attach_help = nullptr,
    .help_context = nullptr, .description = rk_description, .break_types = nullptr,
};
