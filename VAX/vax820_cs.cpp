// The KA820's console floppy (device CS): the console RX50, two drives of
// 80 tracks x 10 sectors x 512 bytes.
//
// Registers: a block of byte registers in the board's local register space
// from 0x200B0000 (32 bytes), one at each even address: CS0-CS5, EB (empty
// buffer: the next byte of the sector buffer), CA (clear address: the
// buffer pointer back to 0), GO (start the function in CS0) and FB (fill
// buffer). A read returns the register in the longword lane of its
// address. The program loads a function, track (CS1) and sector (CS2),
// starts it with GO and is told of the completion by a level-20 interrupt
// (vector 0xF0); errors show only in ECODE, copied into CS1 at completion.
// Units: CS0 and CS1, 409,600-byte images held wholly in memory while
// attached; writes reach the host file at DETACH (and at EXIT).
// Sectors are interleaved within a track as on the RX50. Track 0, which has
// no place of its own in an image, uses the 80th track's place (offset
// 790 x 512 with the interleave of a track 80), so it stays inside the
// image.
// Not modelled: seek and rotation times (every function takes CTIME
// instructions), and the extended function (5), which does nothing.
#include "vax_defs.h"

#include "scp.h"
#include "sim_tmxr.h"
#include "vax_sys.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t FL_TRACKS = 80;
constexpr int32_t FL_SECTORS = 10;
constexpr int32_t FL_SECTOR_BYTES = 512;
constexpr uint32_t FL_IMAGE_BYTES = FL_TRACKS * FL_SECTORS * FL_SECTOR_BYTES;  // 409,600
constexpr int32_t FL_UNITS = 2;

constexpr uint32_t FL_DBG_REG = 0x1;
constexpr uint32_t FL_DBG_FNC = 0x2;
constexpr uint32_t FL_DBG_INT = 0x4;

constexpr uint32_t UNIT_WLK = 1u << UNIT_DEVICE_BITS_SHIFT;  // write locked

// Register numbers: (address >> 1) AND 0xF
constexpr int32_t FL_CS0 = 2;
constexpr int32_t FL_CS1 = 3;
constexpr int32_t FL_CS2 = 4;
constexpr int32_t FL_CS3 = 5;
constexpr int32_t FL_CS4 = 6;
constexpr int32_t FL_CS5 = 7;
constexpr int32_t FL_EB = 8;
constexpr int32_t FL_CA = 9;
constexpr int32_t FL_GO = 10;
constexpr int32_t FL_FB = 11;

constexpr int32_t CS0_DRIVE = 0x2;
constexpr int32_t CS0_DONE = 0x8;
constexpr int32_t CS0_KEEP_AT_DONE = 0x77;  // completion clears bits 3 and 7
constexpr int32_t CS0_WR = 0x7F;

// Functions (CS0 bits 4-6)
constexpr int32_t FNC_READ = 4;
constexpr int32_t FNC_EXTENDED = 5;
constexpr int32_t FNC_WRITE = 7;

// Error codes
constexpr int32_t ECODE_NOT_ATTACHED = 0x50;
constexpr int32_t ECODE_BAD_TRACK = 0x20;
constexpr int32_t ECODE_BAD_SECTOR = 0xB8;
constexpr int32_t ECODE_WRITE_LOCKED = 0xB0;

constexpr int32_t BPTR_LAST = FL_SECTOR_BYTES - 1;

const char* const fl_reg_names[16] = {"", "", "CS0", "CS1", "CS2", "CS3", "CS4", "CS5",
                                      "EB", "CA", "GO", "FB", "", "", "", ""};
const char* const fl_fnc_names[8] = {"read status",  "maintenance status", "restore drive", "initialise",
                                     "read sector",  "extended function",  "read address",  "write sector"};

// Physical sector within a track, by (track - 1) mod 5 and logical sector.
constexpr uint8_t fl_interleave[5][FL_SECTORS] = {
    {0, 5, 1, 6, 2, 7, 3, 8, 4, 9},
    {4, 9, 0, 5, 1, 6, 2, 7, 3, 8},
    {3, 8, 4, 9, 0, 5, 1, 6, 2, 7},
    {2, 7, 3, 8, 4, 9, 0, 5, 1, 6},
    {1, 6, 2, 7, 3, 8, 4, 9, 0, 5},
};

int32_t fl_cs[8];       // CS0-CS5 at their register numbers 2-7
int32_t fl_ecode;       // ECODE
int32_t fl_track;       // TA
int32_t fl_sector;      // SA
int32_t fl_bptr;        // BPTR, 0-511
int32_t fl_ctime = 50;  // CTIME
uint8_t fl_dbuf[FL_SECTOR_BYTES];

t_stat fl_svc(UNIT* uptr);

UNIT fl_units[FL_UNITS] = {
    UDATA(fl_svc, UNIT_FIXED | UNIT_ATTACHABLE | UNIT_LOAD_BUFFER | UNIT_ALLOC_BUFFER | UNIT_READ_ONLY_OK,
          FL_IMAGE_BYTES),
    UDATA(fl_svc, UNIT_FIXED | UNIT_ATTACHABLE | UNIT_LOAD_BUFFER | UNIT_ALLOC_BUFFER | UNIT_READ_ONLY_OK,
          FL_IMAGE_BYTES),
};

void fl_trace_reg(const char* routine, int32_t rg, int32_t value) {
    if (sim_dbg_enabled(FL_DBG_REG, &cs_dev))
        sim_dbg_dev(FL_DBG_REG, &cs_dev, "%s(%s) data=0x%02X\n", routine, fl_reg_names[rg],
                    static_cast<uint32_t>(value));
}

void fl_go() {
    tmxr_activate(&fl_units[(fl_cs[FL_CS0] & CS0_DRIVE) ? 1 : 0], fl_ctime);
}

void fl_update_status() {
    fl_cs[FL_CS3] = 0;
    fl_cs[FL_CS4] = 0;
    fl_cs[FL_CS0] = (fl_cs[FL_CS0] & CS0_KEEP_AT_DONE) | CS0_DONE;
    fl_cs[FL_CS1] = fl_ecode;
    fl_cs[FL_CS2] = fl_track;
}

// The first rule that fails sets ECODE; a passing check leaves it as it was.
bool fl_check_address(UNIT* uptr, bool write) {
    if (!(uptr->flags & UNIT_BUFFERED) || uptr->file_buffer == nullptr)
        fl_ecode = ECODE_NOT_ATTACHED;
    else if (fl_track >= FL_TRACKS)
        fl_ecode = ECODE_BAD_TRACK;
    else if (fl_sector == 0 || fl_sector > FL_SECTORS)
        fl_ecode = ECODE_BAD_SECTOR;
    else if (write && (uptr->flags & (UNIT_READ_ONLY | UNIT_WLK)))
        fl_ecode = ECODE_WRITE_LOCKED;
    else
        return true;
    return false;
}

// Image offset of a checked track (0-79) and sector (1-10).
uint32_t fl_offset(int32_t track, int32_t sector) {
    const int32_t place = track == 0 ? FL_TRACKS - 1 : track - 1;
    const int32_t row = (place + 5) % 5;
    return static_cast<uint32_t>(place * FL_SECTORS + fl_interleave[row][sector - 1]) * FL_SECTOR_BYTES;
}

t_stat fl_svc(UNIT* uptr) {
    const int32_t fnc = (fl_cs[FL_CS0] >> 4) & 7;
    if (sim_dbg_enabled(FL_DBG_FNC, &cs_dev))
        sim_dbg_dev(FL_DBG_FNC, &cs_dev, "fl_svc(%d) - %s\n", static_cast<int32_t>(uptr - fl_units),
                    fl_fnc_names[fnc]);
    switch (fnc) {
    case FNC_READ:
    case FNC_WRITE: {
        fl_track = fl_cs[FL_CS1] & 0x7F;
        fl_sector = fl_cs[FL_CS2] & 0xF;
        if (fl_check_address(uptr, fnc == FNC_WRITE)) {
            const uint32_t offset = fl_offset(fl_track, fl_sector);
            uint8_t* image = static_cast<uint8_t*>(uptr->file_buffer);
            if (fnc == FNC_READ) {
                std::memcpy(fl_dbuf, image + offset, FL_SECTOR_BYTES);
            } else {
                std::memcpy(image + offset, fl_dbuf, FL_SECTOR_BYTES);
                uptr->high_water = std::max(uptr->high_water, offset + FL_SECTOR_BYTES);
            }
        }
        if (sim_dbg_enabled(FL_DBG_INT, &cs_dev)) sim_dbg_dev(FL_DBG_INT, &cs_dev, "fl_int\n");
        fl_cs[FL_CS4] = 0;
        fl_cs[FL_CS3] = 0;
        fl_cs[FL_CS0] = (fl_cs[FL_CS0] & CS0_KEEP_AT_DONE) | CS0_DONE;
        fl_cs[FL_CS2] = fl_track;
        fl_cs[FL_CS1] = fl_ecode;
        fl_int = 1;
        break;
    }
    case FNC_EXTENDED:
        break;
    case 2:  // restore drive
    case 3:  // initialise
        fl_track = 0;
        fl_sector = 0;
        fl_update_status();
        break;
    default:  // read status, maintenance status, read address
        fl_update_status();
        break;
    }
    return SCPE_OK;
}

}  // namespace

int32_t fl_rd(uint32_t pa) {
    const int32_t rg = static_cast<int32_t>((pa >> 1) & 0xF);
    int32_t value = 0;
    switch (rg) {
    case FL_CS0: case FL_CS1: case FL_CS2: case FL_CS3: case FL_CS4: case FL_CS5:
        value = fl_cs[rg];
        break;
    case FL_EB:
        value = fl_dbuf[fl_bptr];
        if (fl_bptr < BPTR_LAST) fl_bptr++;
        break;
    case FL_CA:
        fl_bptr = 0;
        value = static_cast<int32_t>(pa);
        break;
    case FL_GO:
        fl_go();
        value = static_cast<int32_t>(pa);
        break;
    default:
        break;
    }
    fl_trace_reg("fl_rd", rg, value);
    // The caller takes the bytes from the longword lane of the address.
    return (pa & 2) ? static_cast<int32_t>(static_cast<uint32_t>(value) << 16) : value;
}

void fl_wr(uint32_t pa, int32_t value, int32_t) {
    const int32_t rg = static_cast<int32_t>((pa >> 1) & 0xF);
    fl_trace_reg("fl_wr", rg, value);
    switch (rg) {
    case FL_CS0: fl_cs[FL_CS0] = (fl_cs[FL_CS0] & ~CS0_WR) | (value & CS0_WR); break;
    case FL_CS1: fl_cs[FL_CS1] = value & 0x7F; break;
    case FL_CS2: fl_cs[FL_CS2] = value & 0xF; break;
    case FL_CS5: fl_cs[FL_CS5] = value & 0xFF; break;
    case FL_CA: fl_bptr = 0; break;
    case FL_GO: fl_go(); break;
    case FL_FB:
        fl_dbuf[fl_bptr] = static_cast<uint8_t>(value);
        if (fl_bptr < BPTR_LAST) fl_bptr++;
        break;
    default:  // CS3, CS4, EB and the unnamed registers
        break;
    }
}

namespace {

t_stat fl_reset(DEVICE*) {
    fl_ecode = 0;
    fl_sector = 0;
    fl_track = 0;
    fl_bptr = 0;
    // A request left from before the reset would interrupt a program that
    // started no function.
    fl_int = 0;
    for (UNIT& u : fl_units) sim_cancel(&u);
    return SCPE_OK;
}

const char* fl_description(DEVICE*) { return "console floppy"; }

// ---------------------------------------------------------------------------
// Tables

REGISTER fl_registers[] = {
    HRDATA("ECODE", &fl_ecode, 8, "error code"),
    HRDATA("TA", &fl_track, 8, "track address"),
    HRDATA("SA", &fl_sector, 8, "sector address"),
    // Nine bits: the pointer runs to 511, and a restored or deposited value
    // stays inside the buffer.
    HRDATA("BPTR", &fl_bptr, 9, "buffer pointer"),
    DRDATA("CTIME", &fl_ctime, 24, "command completion time"),
    BRDATA("DBUF", fl_dbuf, 16, 8, FL_SECTOR_BYTES, "data buffer"),
    REG_END,
};

MODIFIER fl_modifiers[] = {
    {UNIT_WLK, 0, "write enabled", "WRITEENABLED", nullptr, nullptr, nullptr, "Write enable floppy drive"},
    {UNIT_WLK, static_cast<int32_t>(UNIT_WLK), "write locked", "LOCKED", nullptr, nullptr, nullptr,
     "Write lock floppy drive"},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

DEBTAB fl_debug[] = {
    {"REG", FL_DBG_REG, "Register Access"},
    {"FNC", FL_DBG_FNC, "Functions"},
    {"INT", FL_DBG_INT, "Interrupts"},
    {nullptr, 0, nullptr},
};

}  // namespace

DEVICE cs_dev = {
    .name = "CS", .units = fl_units, .registers = fl_registers, .modifiers = fl_modifiers,
    .unit_count = FL_UNITS, .addr_radix = 10, .addr_width = 19, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = fl_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = fl_debug,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = fl_description, .break_types = nullptr,
};
