// RY: an RX211 controller with two RX02 floppy drives.
//
// Registers: RYCS and RYDB, 4 bytes at 0777170 with vector 0264 unless
// autoconfiguration or SET ADDRESS/VECTOR moves them. One request at BR5
// (slot 39). The program hands a command's parameters over RYDB one word
// at a time as the controller raises TR; sector data pass through the
// controller's 256-byte sector buffer, filled from memory (FILL) or emptied
// to it (EMPTY) by DMA.
// Units 0-1 are drives. An image is 77 tracks x 26 sectors of 128 bytes
// (single density, 256,256 bytes) or 256 bytes (double, 512,512), held
// whole in memory while attached and written back to the file at DETACH.
// SET DENSITY resizes the held image to the new density, so the file has
// the new size after DETACH.
// Not modelled: rotation, the drive's head load; booting (the machine's
// BOOT command has no RY).
#include "sim_defs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "pdp11_dkhelp.h"
#include "pdp11_io.h"
#include "scp.h"
#include "sim_attach.h"
#include "sim_event.h"
#include "sim_print.h"

extern DEVICE ry_dev;

namespace {

constexpr int32_t RY_NUMTR = 77, RY_NUMSC = 26;
constexpr uint32_t RY_SIZE_SD = RY_NUMTR * RY_NUMSC * 128;  // 256,256 bytes
constexpr uint32_t RY_SIZE_DD = RY_NUMTR * RY_NUMSC * 256;  // 512,512 bytes
constexpr int32_t RY_SLOT = 39;                             // BR5, bit 7

// RYCS
constexpr int32_t CS_GO = 0x1, CS_FUNC = 0xE, CS_UNIT = 0x10, CS_DONE = 0x20, CS_IE = 0x40, CS_TR = 0x80,
                  CS_DEN = 0x100, CS_RX02 = 0x800, CS_INIT = 0x4000, CS_ERR = 0x8000;
constexpr int32_t CS_READ = 0xB1FE;  // what a read keeps
constexpr int32_t CS_RW = 0x315E;    // bits 1-4, 6, 8, 12, 13
// RYES
constexpr int32_t ES_INIT = 0x4, ES_DENERR = 0x10, ES_DD = 0x20, ES_DEL = 0x40, ES_DRDY = 0x80, ES_USEL = 0x100,
                  ES_WCO = 0x400, ES_NXM = 0x800, ES_ERRS = 0xC19;

enum : int32_t { F_FILL = 0, F_EMPTY = 1, F_WRITE = 2, F_READ = 3, F_SDEN = 4, F_RDST = 5, F_WRDEL = 6,
                 F_RDERR = 7 };
enum : int32_t { S_IDLE = 0, S_SECT = 1, S_TRACK = 2, S_RWDS = 3, S_WC = 4, S_BA = 5, S_FILLEMPTY = 6,
                 S_SDEN = 7, S_SDXFR = 8, S_ESBA = 9, S_ESXFR = 10, S_CMDDONE = 11, S_INIT = 12 };

// Unit flag bits
constexpr uint32_t UNIT_WLK = 1u << 16;
constexpr uint32_t UNIT_DEN = 1u << 17;
constexpr uint32_t UNIT_AUTO = 1u << 18;

int32_t rycs, rydb, ry_es, ry_ecode, ry_wc, ry_ba, ry_ta, ry_sa, ry_state;
int32_t ry_cwait = 100, ry_swait = 10, ry_xwait = 1;
int32_t ry_stopioe = 1;
uint8_t ry_sbuf[256];
// A drive whose held image SET DENSITY resized: its file is cut to the
// new size when it is written back.
bool ry_resized[2];

t_stat ry_rd(int32_t* data, int32_t pa, int32_t access);
t_stat ry_wr(int32_t data, int32_t pa, int32_t access);
t_stat ry_svc(UNIT* uptr);
t_stat ry_reset(DEVICE* dptr);

BUSINFO ry_dib = {
    .base = 0, .length = 4, .rd = ry_rd, .wr = ry_wr, .vec_count = 1, .int_slot = RY_SLOT,
    .vector = 0, .ack = {}, .ctrl_length = 4, .ctrl_count = 1, .device = nullptr,
};

UNIT ry_units[2];

bool attached(const UNIT* u) { return (u->flags & UNIT_ATTACHED) != 0 && u->file_buffer != nullptr; }
bool double_density(const UNIT* u) { return (u->flags & UNIT_DEN) != 0; }
bool write_locked(const UNIT* u) { return (u->flags & (UNIT_WLK | UNIT_READ_ONLY)) != 0; }
UNIT* selected() { return &ry_units[(rycs & CS_UNIT) ? 1 : 0]; }
int32_t& track_of(UNIT* u) { return u->dev_word1; }
uint8_t* image(UNIT* u) { return static_cast<uint8_t*>(u->file_buffer); }

void ry_done(int32_t status, int32_t error) {
    UNIT* u = selected();
    ry_state = S_IDLE;
    rycs |= CS_DONE;
    if (rycs & CS_IE) ubus_set_int(RY_SLOT);
    ry_es = (ry_es | status) & ~(ES_USEL | ES_DRDY | ES_DD);
    if (rycs & CS_UNIT) ry_es |= ES_USEL;
    if (attached(u)) ry_es |= ES_DRDY;
    if (double_density(u)) ry_es |= ES_DD;
    if (error != 0 || (ry_es & ES_ERRS)) rycs |= CS_ERR;
    ry_ecode = error;
    rydb = ry_es;
}

t_stat ry_rd(int32_t* data, int32_t pa, int32_t) {
    if ((pa & 2) == 0) {
        rycs = (rycs & CS_READ) | CS_RX02;
        *data = rycs;
    } else {
        *data = rydb & 0xFFFF;
    }
    return SCPE_OK;
}

t_stat ry_wr(int32_t data, int32_t pa, int32_t access) {
    if ((pa & 2) == 0) {
        rycs = (rycs & CS_READ) | CS_RX02;
        if (access == BUS_WRITE_BYTE)
            data = (pa & 1) ? ((rycs & 0xFF) | ((data & 0xFF) << 8)) : ((rycs & 0xFF00) | (data & 0xFF));
        data &= 0xFFFF;
        if (data & CS_INIT) return ry_reset(&ry_dev);
        if ((data & CS_GO) && ry_state == S_IDLE) {
            rycs = (data & CS_RW) | CS_RX02;
            ubus_clr_int(RY_SLOT);
            switch ((rycs & CS_FUNC) >> 1) {
            case F_FILL:
            case F_EMPTY:
                ry_state = S_WC;
                rycs |= CS_TR;
                break;
            case F_SDEN:
                ry_state = S_SDEN;
                rycs |= CS_TR;
                break;
            case F_RDST:
                ry_state = S_CMDDONE;
                sim_activate(selected(), ry_cwait);
                break;
            case F_RDERR:
                ry_state = S_ESBA;
                rycs |= CS_TR;
                break;
            default:  // WRITE, READ, WRITE DELETED DATA
                ry_es &= ES_INIT;
                ry_ecode = 0;
                ry_state = S_SECT;
                rycs |= CS_TR;
                break;
            }
            return SCPE_OK;
        }
        if ((data & CS_IE) == 0)
            ubus_clr_int(RY_SLOT);
        else if ((rycs & (CS_DONE | CS_IE)) == CS_DONE)
            ubus_set_int(RY_SLOT);
        rycs = (rycs & ~CS_RW) | (data & CS_RW);
        return SCPE_OK;
    }
    if ((pa & 1) || access == BUS_WRITE_BYTE) return SCPE_OK;
    if (ry_state == S_IDLE || (rycs & CS_TR)) {
        rydb = data & 0xFFFF;
        if (ry_state != S_IDLE) {
            sim_activate(selected(), ry_xwait);
            rycs &= ~CS_TR;
        }
    }
    return SCPE_OK;
}

// The held image of a drive set to a new density: the buffer, the
// capacity and the high-water mark all follow, so later transfers stay
// inside it and the file written back has the density's size.
bool ry_resize(UNIT* u, bool dd) {
    const uint32_t size = dd ? RY_SIZE_DD : RY_SIZE_SD;
    if (size != u->capacity) {
        void* bigger = std::realloc(u->file_buffer, size);
        if (bigger == nullptr) return false;
        u->file_buffer = bigger;
        u->capacity = size;
        ry_resized[u - ry_units] = true;
    }
    std::memset(u->file_buffer, 0, size);
    u->high_water = size;
    u->flags = dd ? (u->flags | UNIT_DEN) : (u->flags & ~UNIT_DEN);
    return true;
}

t_stat ry_svc(UNIT* uptr) {
    const int32_t func = (rycs & CS_FUNC) >> 1;
    const uint32_t len = (rycs & CS_DEN) ? 256 : 128;
    const uint32_t ba = (static_cast<uint32_t>((rycs >> 12) & 3) << 16) | static_cast<uint32_t>(ry_ba);
    switch (ry_state) {
    case S_IDLE: return SCPE_IERR;
    case S_SECT:
        ry_sa = rydb & 0x7F;
        rycs |= CS_TR;
        ry_state = S_TRACK;
        break;
    case S_TRACK:
        ry_ta = rydb & 0xFF;
        ry_state = S_RWDS;
        sim_activate(uptr, std::abs(ry_ta - track_of(uptr)) * ry_swait);
        break;
    case S_RWDS: {
        if (!attached(uptr)) {
            ry_done(0, 0110);
            return ry_stopioe ? SCPE_UNATT : SCPE_OK;
        }
        if (ry_ta >= RY_NUMTR) {
            ry_done(0, 040);
            break;
        }
        track_of(uptr) = ry_ta;
        if (ry_sa == 0 || ry_sa > RY_NUMSC) {
            ry_done(0, 070);
            break;
        }
        if (double_density(uptr) != ((rycs & CS_DEN) != 0)) {
            ry_done(ES_DENERR, 0240);
            break;
        }
        const uint64_t offset = (static_cast<uint64_t>(ry_sa) + static_cast<uint64_t>(ry_ta) * RY_NUMSC - 1) * len;
        if (offset + len > uptr->capacity) {  // only a deposited capacity gets here
            ry_done(0, 070);
            break;
        }
        if (func == F_READ) {
            std::memcpy(ry_sbuf, image(uptr) + offset, len);
        } else {
            if (func == F_WRDEL) ry_es |= ES_DEL;
            if (write_locked(uptr)) {
                ry_done(0, 0100);
                break;
            }
            std::memcpy(image(uptr) + offset, ry_sbuf, len);
            uptr->high_water = std::max<uint32_t>(uptr->high_water, static_cast<uint32_t>(offset + len));
        }
        ry_done(0, 0);
        break;
    }
    case S_WC:
        ry_wc = rydb & 0xFF;
        rycs |= CS_TR;
        ry_state = S_BA;
        break;
    case S_BA:
        ry_ba = rydb & 0xFFFF;
        ry_state = S_FILLEMPTY;
        sim_activate(uptr, ry_cwait);
        break;
    case S_FILLEMPTY: {
        const int32_t bytes = 2 * ry_wc;
        if (static_cast<uint32_t>(bytes) > len) {
            ry_done(ES_WCO, 0230);
            break;
        }
        int32_t left;
        if (func == F_EMPTY) {
            left = uba_dma_wr_bytes(ba, bytes, ry_sbuf);
        } else {
            std::memset(ry_sbuf, 0, sizeof(ry_sbuf));
            left = uba_dma_rd_bytes(ba, bytes, ry_sbuf);
        }
        ry_wc = left / 2;
        ry_done(left ? ES_NXM : 0, 0);
        break;
    }
    case S_SDEN:
        if ((rydb & 0xFF) != 'I') {
            ry_done(0, 0250);
            break;
        }
        ry_state = S_SDXFR;
        sim_activate(uptr, ry_cwait * 100);
        break;
    case S_SDXFR:
        // As for a write: a drive without a cartridge or a locked one keeps
        // its image.
        if (!attached(uptr)) {
            ry_done(0, 0110);
            break;
        }
        if (write_locked(uptr)) {
            ry_done(0, 0100);
            break;
        }
        if (!ry_resize(uptr, (rycs & CS_DEN) != 0)) {
            ry_done(0, 0110);
            return SCPE_MEM;
        }
        ry_done(0, 0);
        break;
    case S_ESBA:
        ry_ba = rydb & 0xFFFF;
        ry_state = S_ESXFR;
        sim_activate(uptr, ry_cwait);
        break;
    case S_ESXFR: {
        const int32_t sel_attached = attached(selected()) ? 0x10 : 0;
        int32_t flag = ((((rycs & 0xF0) << 2) | sel_attached) * 2) & 0xFF;
        if (double_density(&ry_units[1])) flag |= 0x40;
        if (double_density(&ry_units[0])) flag |= 0x10;
        if (rycs & CS_DEN) flag |= 1;
        const uint8_t es[8] = {static_cast<uint8_t>(ry_ecode),        static_cast<uint8_t>(ry_wc),
                               static_cast<uint8_t>(track_of(&ry_units[0])), static_cast<uint8_t>(track_of(&ry_units[1])),
                               static_cast<uint8_t>(ry_ta),           static_cast<uint8_t>(ry_sa),
                               static_cast<uint8_t>(flag),            static_cast<uint8_t>(track_of(selected()))};
        const int32_t left = uba_dma_wr_bytes(ba, 8, es);
        ry_done(left ? ES_NXM : 0, 0);
        break;
    }
    case S_CMDDONE: ry_done(0, 0); break;
    case S_INIT: {
        track_of(&ry_units[0]) = 1;
        track_of(&ry_units[1]) = 0;
        UNIT* d0 = &ry_units[0];
        if (!attached(d0)) {
            ry_done(ES_INIT, 010);
            break;
        }
        const uint32_t ilen = (rycs & CS_DEN) ? 256 : 128;
        const uint64_t offset = static_cast<uint64_t>(RY_NUMSC) * ilen;  // track 1, sector 1
        if (offset + ilen <= d0->capacity) std::memcpy(ry_sbuf, image(d0) + offset, ilen);
        ry_done(ES_INIT, 0);
        if (!attached(&ry_units[1])) ry_ecode = 020;
        break;
    }
    default: ry_done(0, 0); break;
    }
    return SCPE_OK;
}

t_stat ry_reset(DEVICE*) {
    ubus_clr_int(RY_SLOT);
    rydb = rycs = ry_ecode = ry_es = ry_wc = ry_ba = ry_sa = ry_ta = 0;
    ry_state = S_IDLE;
    sim_cancel(&ry_units[1]);
    UNIT* d0 = &ry_units[0];
    if (d0->flags & UNIT_DISABLED) {
        sim_cancel(d0);
    } else if (d0->file_buffer != nullptr) {
        ry_state = S_INIT;
        sim_cancel(d0);
        sim_activate(d0, std::abs(1 - track_of(d0)) * ry_swait);
    } else {
        // A pending event of drive 0 would find the controller idle.
        sim_cancel(d0);
        ry_done(ES_INIT, 010);
    }
    return ubus_autoconfigure("RY", 1);
}

void ry_set_capacity(UNIT* u) { u->capacity = double_density(u) ? RY_SIZE_DD : RY_SIZE_SD; }

t_stat ry_attach(UNIT* uptr, const char* text) {
    if (uptr->flags & UNIT_AUTO) {
        struct stat st {};
        if (::stat(text, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) < RY_SIZE_SD + 1)
            uptr->flags &= ~UNIT_DEN;
        else
            uptr->flags |= UNIT_DEN;
    }
    ry_set_capacity(uptr);
    ry_resized[uptr - ry_units] = false;
    return sim_attach_file(uptr, text);
}

t_stat ry_detach(UNIT* uptr) {
    const int32_t drv = static_cast<int32_t>(uptr - ry_units);
    // An image SET DENSITY resized is written back at its new size.
    if ((uptr->flags & UNIT_ATTACHED) && ry_resized[drv] && !(uptr->flags & UNIT_READ_ONLY) && uptr->file != nullptr) {
        std::fflush(uptr->file);
        if (::ftruncate(::fileno(uptr->file), static_cast<off_t>(uptr->high_water)) != 0) {
            sim_print_all("%s: I/O error - %s\n", sim_unit_display_name(uptr), std::strerror(errno));
        }
    }
    ry_resized[drv] = false;
    return sim_detach_file(uptr);
}

t_stat ry_boot(int32_t, DEVICE*) { return SCPE_NOFNC; }

t_stat ry_show_density(FILE* st, UNIT* uptr, int32_t, const void*) {
    return dk_show_type(st, uptr, UNIT_AUTO, double_density(uptr) ? "double density" : "single density");
}

t_stat ry_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fputs("RX211/RX02 Floppy Disk\n\n", st);
    std::fputs("RX211 options include the ability to set units write enabled or write locked,\n"
               "single or double density, or autosized:\n\n",
               st);
    dk_help_modifiers(st, dptr);
    dk_help_boot(st, dptr);
    dk_help_registers(st, dptr);
    std::fputs("The RX211 is disabled in a Qbus system with more than 256KB of memory.\n\n", st);
    std::fputs("Error handling is as follows:\n\n"
               "    error         STOP_IOE   processed as\n"
               "    not attached  1          report error and stop\n"
               "                  0          disk not ready\n\n"
               "RX02 data files are buffered in memory; therefore, end of file and OS I/O\n"
               "errors cannot occur.\n",
               st);
    return SCPE_OK;
}

const char* ry_description(DEVICE*) { return "RX211 floppy disk controller"; }

// --- Tables -----------------------------------------------------------------

constexpr uint32_t RY_UNIT_FLAGS = UNIT_ATTACHABLE | UNIT_FIXED | UNIT_LOAD_BUFFER | UNIT_ALLOC_BUFFER |
                                   UNIT_READ_ONLY_OK | UNIT_CAN_DISABLE | UNIT_DEN | UNIT_AUTO;

struct RyUnitInit {
    RyUnitInit() {
        for (UNIT& u : ry_units) u = UDATA(ry_svc, RY_UNIT_FLAGS, RY_SIZE_DD);
    }
} ry_unit_init;

REGISTER ry_registers[] = {
    HRDATA("RYCS", &rycs, 16, "status"),
    HRDATA("RYBA", &ry_ba, 16, "buffer address"),
    HRDATA("RYWC", &ry_wc, 8, "word count"),
    HRDATA("RYDB", &rydb, 16, "data buffer"),
    HRDATA("RYES", &ry_es, 12, "error status"),
    HRDATA("RYERR", &ry_ecode, 8, "error code"),
    HRDATA("RYTA", &ry_ta, 8, "current track"),
    HRDATA("RYSA", &ry_sa, 8, "current sector"),
    DRDATA("STAPTR", &ry_state, 4, "controller state", REG_READ_ONLY),
    FLDATA("INT", &ubus_int_req[RY_SLOT >> 5], RY_SLOT & 31, "interrupt pending flag"),
    FLDATA("ERR", &rycs, 15, "error flag"),
    FLDATA("TR", &rycs, 7, "transfer ready flag "),
    FLDATA("IE", &rycs, 6, "interrupt enable flag "),
    FLDATA("DONE", &rycs, 5, "device done flag"),
    DRDATA("CTIME", &ry_cwait, 24, "command completion time", FMT_NO_FILL | REG_NONZERO),
    DRDATA("STIME", &ry_swait, 24, "seek time, per track", FMT_NO_FILL | REG_NONZERO),
    DRDATA("XTIME", &ry_xwait, 24, "transfer ready delay", FMT_NO_FILL | REG_NONZERO),
    BRDATA("SBUF", ry_sbuf, 8, 8, 256, "sector buffer array"),
    FLDATA("STOP_IOE", &ry_stopioe, 0, "stop on I/O error"),
    REGDATA("CAPAC", &ry_units[0].capacity, 10, 64, 0, 2, "capacity", REG_UNIT_ARRAY | REG_HIDDEN | REG_READ_ONLY),
    reg_devaddr(ry_dib),
    reg_devvec(ry_dib, "device vector"),
    REG_END,
};

constexpr uint32_t XU = MOD_EXTENDED | MOD_UNIT;
constexpr auto ry_set_density = dk_set_type<UNIT_DEN | UNIT_AUTO, ry_set_capacity>;

MODIFIER ry_modifiers[] = {
    mod_write_enabled(UNIT_WLK, "Write enable floppy drive"),
    mod_write_locked(UNIT_WLK, "Write lock floppy drive"),
    {XU, 0, "DENSITY", nullptr, nullptr, ry_show_density, nullptr, nullptr},
    {XU, 0, nullptr, "SINGLE", ry_set_density, nullptr, nullptr, "Set to Single density (256Kb)"},
    {XU, static_cast<int32_t>(UNIT_DEN), nullptr, "DOUBLE", ry_set_density, nullptr, nullptr,
     "Set to Double density (512Kb)"},
    dk_mod_autosize(UNIT_AUTO, "set density based on file size at ATTACH"),
    mod_address(004, "Display Bus Address"),
    mod_vector("Display Interrupt vector"),
    mod_end(),
};

}  // namespace

DEVICE ry_dev = {
    .name = "RY", .units = ry_units, .registers = ry_registers, .modifiers = ry_modifiers,
    .unit_count = 2, .addr_radix = 16, .addr_width = 20, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = ry_reset, .boot = ry_boot, .attach = ry_attach, .detach = ry_detach,
    .context = &ry_dib, .flags = DEVICE_UNIBUS | DEVICE_CAN_DISABLE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = ry_help, .attach_help = nullptr,
    .help_context = nullptr, .description = ry_description, .break_types = nullptr,
};
