// The tape library: what a tape controller calls to attach a host file as
// a simulated magnetic tape and to read, write and position it.
//
// A tape is a sequence of objects (data records, tape marks, erase gaps,
// an end-of-medium marker) in one of five framings chosen per unit: "ZELK"
// (the library's own), "E11", "TPC" (read-only), "P7B" (7-bit characters)
// and "AWS" (6-byte headers). Every call works on UNIT.pos in the unit's
// framing and answers a tape status (TAPE_ST_*). While SET ASYNCH is on,
// each attached unit has an I/O worker thread (sim_io_worker.h, the one
// the disk library uses) that runs the queued variants.
//
// Controllers know nothing of the framings; the library knows nothing of
// any controller.
#pragma once

#include "sim_defs.h"
#include "sim_io_worker.h"

#include <cstdio>

// Tape statuses.
enum : t_stat {
    TAPE_ST_OK = 0,
    TAPE_ST_TAPE_MARK = 1,
    TAPE_ST_UNATTACHED = 2,
    TAPE_ST_IO_ERROR = 3,
    TAPE_ST_INVALID_LENGTH = 4,
    TAPE_ST_INVALID_FORMAT = 5,
    TAPE_ST_BOT = 6,
    TAPE_ST_EOM = 7,
    TAPE_ST_RECORD_ERROR = 8,
    TAPE_ST_WRITE_PROTECTED = 9,
    TAPE_ST_LEOT = 10,
    TAPE_ST_RUNAWAY = 11,
};

// Unit flags the library owns (the device's bits 16-20).
constexpr uint32_t UNIT_TAPE_PNU = 1u << 16;         // position not updated by the last operation
constexpr uint32_t UNIT_TAPE_WRITE_LOCK = 1u << 17;  // the drive is write-locked
constexpr uint32_t TAPE_FMT_SHIFT = 18;
constexpr uint32_t TAPE_FMT_MASK = 7u << TAPE_FMT_SHIFT;
enum : int32_t { TAPE_FMT_ZELK = 0, TAPE_FMT_E11 = 1, TAPE_FMT_TPC = 2, TAPE_FMT_P7B = 3, TAPE_FMT_AWS = 4 };
inline int32_t sim_tape_format_of(const UNIT* uptr) {
    return static_cast<int32_t>((uptr->flags & TAPE_FMT_MASK) >> TAPE_FMT_SHIFT);
}

// The density index in the dynamic flags (0 unset, 1 200, 2 556, 3 800,
// 4 1600, 5 6250 bits per inch).
constexpr uint32_t TAPE_DENSITY_SHIFT = 7;
enum : uint32_t { TAPE_DENS_NONE = 0, TAPE_DENS_200 = 1, TAPE_DENS_556 = 2, TAPE_DENS_800 = 3,
                  TAPE_DENS_1600 = 4, TAPE_DENS_6250 = 5 };
inline void sim_tape_set_density_index(UNIT* uptr, uint32_t index) {
    uptr->dyn_flags = (uptr->dyn_flags & ~UNIT_DYN_DENSITY) | ((index << TAPE_DENSITY_SHIFT) & UNIT_DYN_DENSITY);
}

// Debug bits the library uses (merged into every tape device's table).
constexpr uint32_t TAPE_DBG_TRACE = 0x10000000;
constexpr uint32_t TAPE_DBG_DATA = 0x20000000;
constexpr uint32_t TAPE_DBG_POS = 0x40000000;
constexpr uint32_t TAPE_DBG_STR = 0x80000000;

// Flags of sim_tape_position.
constexpr uint32_t TAPE_POS_RECORDS_ONLY = 0x2;
constexpr uint32_t TAPE_POS_REVERSE = 0x4;
constexpr uint32_t TAPE_POS_REWIND = 0x8;
constexpr uint32_t TAPE_POS_CHECK_LEOT = 0x10;

// Operations of the I/O worker.
enum TAPE_OP : int32_t {
    TOP_NONE = 0, TOP_RDRECF, TOP_RDRECR, TOP_WRRECF, TOP_WRTMK, TOP_WREOM, TOP_WREOMRW, TOP_WRGAP,
    TOP_SPRECF, TOP_SPRECSF, TOP_SPRECR, TOP_SPRECSR, TOP_SPFILEF, TOP_SPFILEBYRECF, TOP_SPFILER,
    TOP_SPFILEBYRECR, TOP_REWIND, TOP_POSITION,
};

// Completion routine of a queued operation: runs on the simulation thread.
using TAPE_PCALLBACK = void (*)(UNIT* uptr, t_stat status);

// The tape library's side of the worker glue.
extern const SIM_IO_LIBRARY sim_tape_io_library;

// One per attached unit, in UNIT.dev_ptr2 (as its SIM_IO_CONTEXT; its
// debug_mask is the controller's bit for the library's call lines).
struct TAPE_CONTEXT : SIM_IO_CONTEXT {
    TAPE_CONTEXT() : SIM_IO_CONTEXT(sim_tape_io_library) {}
    bool auto_format = false;    // -F at attach: detach returns the unit to ZELK
    // The pending queued operation.
    uint8_t* io_buffer = nullptr;
    uint32_t* io_out1 = nullptr;
    uint32_t* io_out2 = nullptr;
    uint32_t io_count = 0;
    uint32_t io_max = 0;
    uint32_t io_arg = 0;
    uint32_t io_files = 0;
    uint32_t* io_out3 = nullptr;
    bool worker_pnu = false;  // the queued operation's "position not updated"
};

inline TAPE_CONTEXT* sim_tape_context(const UNIT* uptr) {
    return static_cast<TAPE_CONTEXT*>(sim_io_context(uptr));
}

// Attach: text is the file name, after the switches (sim_switch_word):
// -F format, -R, -E, -V (print the scan summary), -D (trace the scan).
// dbit: the controller's debug bit for the library's call lines.
t_stat sim_tape_attach(UNIT* uptr, const char* text, uint32_t dbit = 0);
t_stat sim_tape_detach(UNIT* uptr);
t_stat sim_tape_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic);

// Records. length/max: bytes; the length word of a write may carry bit 31
// (written with an error, ZELK and E11).
t_stat sim_tape_rdrecf(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max);
t_stat sim_tape_rdrecr(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max);
t_stat sim_tape_wrrecf(UNIT* uptr, uint8_t* buffer, uint32_t length);
t_stat sim_tape_wrtmk(UNIT* uptr);
t_stat sim_tape_wreom(UNIT* uptr);
t_stat sim_tape_wreomrw(UNIT* uptr);
// gap length in tenths of an inch.
t_stat sim_tape_wrgap(UNIT* uptr, uint32_t gaplen);
t_stat sim_tape_erase_gap(UNIT* uptr, uint32_t bytes);

// Spacing.
t_stat sim_tape_sprecf(UNIT* uptr, uint32_t* length);
t_stat sim_tape_sprecsf(UNIT* uptr, uint32_t count, uint32_t* skipped);
t_stat sim_tape_sprecr(UNIT* uptr, uint32_t* length);
t_stat sim_tape_sprecsr(UNIT* uptr, uint32_t count, uint32_t* skipped);
t_stat sim_tape_spfilef(UNIT* uptr, uint32_t count, uint32_t* files);
t_stat sim_tape_spfilebyrecf(UNIT* uptr, uint32_t count, uint32_t* files, uint32_t* records, bool check_leot);
t_stat sim_tape_spfiler(UNIT* uptr, uint32_t count, uint32_t* files);
t_stat sim_tape_spfilebyrecr(UNIT* uptr, uint32_t count, uint32_t* files, uint32_t* records);
t_stat sim_tape_rewind(UNIT* uptr);
t_stat sim_tape_position(UNIT* uptr, uint32_t flags, uint32_t records, uint32_t* records_skipped, uint32_t files,
                         uint32_t* files_skipped, uint32_t* objects_skipped);
t_stat sim_tape_reset(UNIT* uptr);

// Queued variants: without SET ASYNCH they run now and call the routine
// before returning its status; with it they queue (TAPE_ST_OK at once).
// Buffers and outputs must stay valid until the routine runs.
t_stat sim_tape_rdrecf_async(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max, TAPE_PCALLBACK callback);
t_stat sim_tape_rdrecr_async(UNIT* uptr, uint8_t* buffer, uint32_t* length, uint32_t max, TAPE_PCALLBACK callback);
t_stat sim_tape_wrrecf_async(UNIT* uptr, uint8_t* buffer, uint32_t length, TAPE_PCALLBACK callback);
t_stat sim_tape_wrtmk_async(UNIT* uptr, TAPE_PCALLBACK callback);
t_stat sim_tape_wreomrw_async(UNIT* uptr, TAPE_PCALLBACK callback);
t_stat sim_tape_position_async(UNIT* uptr, uint32_t flags, uint32_t records, uint32_t* records_skipped,
                               uint32_t files, uint32_t* files_skipped, uint32_t* objects_skipped,
                               TAPE_PCALLBACK callback);

// The worker.
t_stat sim_tape_set_async(UNIT* uptr, int32_t latency);
t_stat sim_tape_clr_async(UNIT* uptr);

// State.
bool sim_tape_bot(UNIT* uptr);
bool sim_tape_eot(UNIT* uptr);
bool sim_tape_write_protected(UNIT* uptr);
const char* sim_tape_error_text(t_stat status);

// SET/SHOW FORMAT and CAPACITY (MODIFIER routines).
t_stat sim_tape_set_format(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat sim_tape_show_format(FILE* st, UNIT* uptr, int32_t value, const void* context);
t_stat sim_tape_set_capacity(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat sim_tape_show_capacity(FILE* st, UNIT* uptr, int32_t value, const void* context);

// The TPC record map: the number of objects; fills map (when given) with
// each object's position and, after the last, the logical end.
uint32_t sim_tape_tpc_map(UNIT* uptr, uint64_t* map, uint32_t map_size);

// The attach-time scan (also run by attach).
t_stat sim_tape_validate(UNIT* uptr);

// The self-test of the library, for a tape device.
t_stat sim_tape_test(DEVICE* dptr);
