// The disk container library: what a disk controller calls to attach a host
// container to a unit and to read and write whole simulated sectors by
// logical block number (LBN).
//
// Containers: "ZELK" (a plain image file of the drive's size, read through a
// host stream), "RAW" (a host disk device, CD-ROM or file read through the
// raw host interface, sim_os_disk.h) and "VHD" (Virtual Hard Disk files,
// sim_vhd.h: fixed, dynamic and differencing). "AUTO" means not
// decided: attach detects the format, and detach returns a detected or
// forced format to AUTO. A format chosen with SET FORMAT stays.
//
// The library sizes an autosizing unit from its container and from the file
// system it finds there (ODS-2/ODS-5, ODS-1, Ultrix partitions), creates new
// containers sparse, can initialise (-I) and verify (-K) the sector-address
// pattern, and writes the bad-block table of drives that have one. While
// SET ASYNCH is on, each attached unit has an I/O worker thread
// (sim_io_worker.h) that runs the queued reads and writes.
//
// Controllers know nothing of the containers; the library knows nothing of
// any controller: it takes a unit and a buffer and returns a status.
#pragma once

#include "sim_defs.h"
#include "sim_io_worker.h"

#include <cstdio>

// The unit's format lives in unit flag bits 17-18.
constexpr uint32_t DISK_FMT_SHIFT = 17;
constexpr uint32_t DISK_FMT_MASK = 3u << DISK_FMT_SHIFT;
enum : int32_t { DISK_FMT_AUTO = 0, DISK_FMT_ZELK = 1, DISK_FMT_RAW = 2, DISK_FMT_VHD = 3 };
inline int32_t sim_disk_format_of(const UNIT* uptr) {
    return static_cast<int32_t>((uptr->flags & DISK_FMT_MASK) >> DISK_FMT_SHIFT);
}

// Operations of the I/O worker.
enum DISK_OP : int32_t { DISK_OP_NONE = 0, DISK_OP_READ = 1, DISK_OP_WRITE = 2, DISK_OP_AVAILABLE = 3 };

// Completion routine of a queued operation: runs on the simulation thread.
using DISK_PCALLBACK = void (*)(UNIT* uptr, t_stat status);

struct VHD_DISK;  // an open VHD container

// A drive type a container may name (a VHD records its drive type): the
// caller's table of its drive types, ended by a NULL name. The library
// looks a recorded name up exactly and calls that row's set routine.
struct DISK_DRIVE_TYPE {
    const char* name;
    t_stat (*set_type)(UNIT* uptr, int32_t value, const char* text, void* context);
    int32_t value;
    void* context;
};

// The disk library's side of the worker glue.
extern const SIM_IO_LIBRARY sim_disk_io_library;

// One per attached unit, in UNIT.dev_ptr2 (as its SIM_IO_CONTEXT).
struct DISK_CONTEXT : SIM_IO_CONTEXT {
    DISK_CONTEXT() : SIM_IO_CONTEXT(sim_disk_io_library) {}
    int io_errno = 0;                 // errno of the last queued transfer, for its error report
    uint32_t sector_size = 0;         // bytes per simulated sector
    uint32_t bytes_per_unit = 1;      // bytes per capacity unit (2 for 16-bit word devices)
    uint32_t data_element_size = 1;   // little-endian element size in the container
    uint32_t host_sector_size = 0;    // the container's physical sector size
    bool media_removable = false;     // RAW only
    bool media_is_cdrom = false;      // RAW only
    bool media_gone = false;
    bool auto_format = false;         // format decided at attach: detach returns it to AUTO
    // The container: a host stream (ZELK), a host descriptor (RAW) or a VHD.
    FILE* stream = nullptr;
    int raw_fd = -1;
    VHD_DISK* vhd = nullptr;
    // The pending queued operation.
    uint8_t* io_buffer = nullptr;
    uint32_t* io_sectors_done = nullptr;
    uint32_t io_sectors = 0;
    uint32_t io_lba = 0;
};

inline DISK_CONTEXT* sim_disk_context(const UNIT* uptr) {
    return static_cast<DISK_CONTEXT*>(sim_io_context(uptr));
}

// Attach: text is the file name (with the switches of the ATTACH command in
// sim_switch_word). sector_size: bytes per sector; xfer_element_size: bytes
// per data element; dontautosize: keep the unit's capacity; dbit: the
// library's debug bit(s); dtype: the unit's drive-type name, or NULL;
// pdp11tracksize: sectors per track for the bad-block table (0: none);
// completion_delay: instructions between a queued operation's end and its
// completion; drive_types: the caller's drive types, for a container that
// names one (NULL: none).
t_stat sim_disk_attach(UNIT* uptr, const char* text, size_t sector_size, size_t xfer_element_size,
                       bool dontautosize, uint32_t dbit, const char* dtype, uint32_t pdp11tracksize,
                       int32_t completion_delay, const DISK_DRIVE_TYPE* drive_types = nullptr);
t_stat sim_disk_detach(UNIT* uptr);

// Sector transfers. sectors_done (or NULL) gets the whole sectors moved.
t_stat sim_disk_rdsect(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                       uint32_t sectors);
t_stat sim_disk_wrsect(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                       uint32_t sectors);
// Queued forms: with SET ASYNCH off, the transfer runs now and the
// completion routine is called before the return; with it on, the
// transfer is queued (SCPE_OK at once) and the routine runs later on the
// simulation thread. The buffer must stay valid until then.
t_stat sim_disk_rdsect_async(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                             uint32_t sectors, DISK_PCALLBACK callback);
t_stat sim_disk_wrsect_async(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                             uint32_t sectors, DISK_PCALLBACK callback);
// Short names for the queued forms.
inline t_stat sim_disk_rdsect_a(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                                uint32_t sectors, DISK_PCALLBACK callback) {
    return sim_disk_rdsect_async(uptr, lba, buffer, sectors_done, sectors, callback);
}
inline t_stat sim_disk_wrsect_a(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                                uint32_t sectors, DISK_PCALLBACK callback) {
    return sim_disk_wrsect_async(uptr, lba, buffer, sectors_done, sectors, callback);
}

bool sim_disk_isavailable(UNIT* uptr);
t_stat sim_disk_unload_media(UNIT* uptr);
// Bytes: the larger of the container's size and the file system's; all
// ones when the format is AUTO.
uint64_t sim_disk_container_size(UNIT* uptr);

// SET/SHOW FORMAT (MODIFIER routines).
t_stat sim_disk_set_format(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat sim_disk_show_format(FILE* st, UNIT* uptr, int32_t value, const void* context);

// The worker: started and stopped by attach, detach and the flush hook.
t_stat sim_disk_set_async(UNIT* uptr, int32_t latency);
t_stat sim_disk_clr_async(UNIT* uptr);
void sim_disk_io_flush(UNIT* uptr);
// From the device's reset (simulation thread).
t_stat sim_disk_reset(UNIT* uptr);

t_stat sim_disk_write_bad_block_table(UNIT* uptr, uint32_t track_sectors, uint32_t words_per_sector);
t_stat sim_disk_report_error(UNIT* uptr, const char* message);
t_stat sim_disk_clear_error(UNIT* uptr);
void sim_disk_dbg_sector(UNIT* uptr, const uint8_t* data, uint32_t lba, uint32_t length,
                         const char* label, bool detail, uint32_t reason);
t_stat sim_disk_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic);

// File-system recognisers: the size in bytes of the file system found, or
// all ones. quiet: print nothing.
uint64_t sim_disk_fs_size(UNIT* uptr, bool quiet);
uint64_t sim_disk_ods2_size(UNIT* uptr, bool quiet);
uint64_t sim_disk_ods1_size(UNIT* uptr, bool quiet);
uint64_t sim_disk_ultrix_size(UNIT* uptr, bool quiet);
uint16_t sim_disk_checksum16(const uint8_t* words, uint32_t count);

// A drive type named by a container: looked up exactly in the caller's
// table (at most 16 characters of the name count), and that type's set
// routine is called. An unknown name is ignored with a warning (SCPE_OK).
t_stat sim_disk_set_drive_type_by_name(UNIT* uptr, const DISK_DRIVE_TYPE* drive_types,
                                       const char* name);

// True when the 512 bytes are a valid VHD footer (cookie and checksum).
bool sim_disk_is_vhd_footer(const uint8_t* footer);
