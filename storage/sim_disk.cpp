// The disk container library (see sim_disk.h for what it offers).
//
// Attach runs in a fixed order: the -F format, the choice of the opening
// routines (detection for AUTO), the open (creating only a missing file,
// exclusively), the new container's setup (sparse size, -I pattern,
// bad-block table), the -K verification, sizing, and the worker. A failure
// after the open detaches the unit, and deletes the container only when
// this attach created it.
//
// Reads always hand back a whole buffer: whatever the container does not
// supply (a short file, a read past its end) reads as zeros. Where the
// unit's sectors are smaller than the container's physical sectors (256 on
// 512, 512 on 4096), transfers are widened to whole physical sectors through
// a zeroed bounce buffer, and writes read-modify-write the partial ends.
#include "sim_disk.h"

#include "eth_crc.h"
#include "scp.h"
#include "sim_os_disk.h"
#include "sim_vhd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Longest container name sim_disk_attach takes, in characters. A name of 639 passes and one of 640
// is refused with SCPE_ARG.
constexpr size_t FILE_NAME_MAX = 639;
// Means "size unknown" wherever a byte count is returned here: container_bytes, the recognisers
// and sim_disk_container_size. Cast to int64_t it becomes -1, which is the form the sizing step in
// sim_disk_attach tests for.
constexpr uint64_t ALL_ONES = ~uint64_t{0};
// Target size in bytes of one transfer when a whole unit is walked or copied. The megabytes shown
// in the progress lines are counted in units of 1000000 instead, so the two do not line up.
constexpr uint32_t MB = 1048576;

// One row of the format table, tying the word a user types to the value kept in the unit's flags.
// A null `available` means the format needs no host support check; otherwise it must return
// SCPE_OK before the format may be chosen.
struct DISK_FORMAT {
    const char* name;
    uint32_t unit_flags;  // flags to add (none so far)
    int32_t value;
    t_stat (*available)();
};

// The row with a null name ends the table, and both lookups below stop there, so new rows go
// before it. RAW is the one format here with an availability check.
const DISK_FORMAT disk_formats[] = {
    {"AUTO", 0, DISK_FMT_AUTO, nullptr},
    {"ZELK", 0, DISK_FMT_ZELK, nullptr},
    {"RAW", 0, DISK_FMT_RAW, sim_os_disk_raw_available},
    {"VHD", 0, DISK_FMT_VHD, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The match is exact and case-sensitive, so callers must pass the word in upper case. Returns null
// for an unknown word.
const DISK_FORMAT* find_format(const char* name) {
    for (const DISK_FORMAT* f = disk_formats; f->name != nullptr; ++f)
        if (std::strcmp(f->name, name) == 0) return f;
    return nullptr;
}

// The reverse lookup, from the value in the unit's flags to its name. It returns null for a value
// without a row, which sim_disk_show_format prints as an invalid format.
const char* format_name(int32_t value) {
    for (const DISK_FORMAT* f = disk_formats; f->name != nullptr; ++f)
        if (f->value == value) return f->name;
    return nullptr;
}

// Replaces the format field and leaves the unit's other flags alone. The value is shifted in
// without masking, so it must fit in DISK_FMT_MASK or it would spill into neighbouring flags.
void set_format_bits(UNIT* uptr, int32_t value) {
    uptr->flags = (uptr->flags & ~DISK_FMT_MASK) | (static_cast<uint32_t>(value) << DISK_FMT_SHIFT);
}

int unit_number(UNIT* uptr) { return sim_io_unit_number(uptr); }

const char* dev_name(UNIT* uptr) { return sim_dev_display_name(sim_dev_of_unit(uptr)); }

#define DISK_DEBUG(uptr, ctx, ...) SIM_IO_DEBUG(uptr, ctx, __VA_ARGS__)

// Progress and file-system messages: none when quiet.
void report(bool quiet, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void report(bool quiet, const char* fmt, ...) {
    // Either the caller's quiet argument or the global quiet flag silences the message. Callers
    // that pass false therefore still respect the global setting.
    if (quiet || sim_quiet_flag) return;
    va_list args;
    va_start(args, fmt);
    sim_vprint_all(fmt, args);
    va_end(args);
}

// Bytes in one unit of uptr->capacity. A device with DEVICE_SECTORS counts capacity in blocks of
// 512, and bytes_per_unit doubles that for 16-bit addressing units: 512 * 2 gives 1024 bytes,
// while a plain byte-addressed device gives 1.
uint32_t capacity_factor(const DISK_CONTEXT* ctx) {
    return ((ctx->device->flags & DEVICE_SECTORS) ? 512 : 1) * ctx->bytes_per_unit;
}

uint64_t unit_bytes(UNIT* uptr, const DISK_CONTEXT* ctx) { return uptr->capacity * capacity_factor(ctx); }

// Whole sectors only, as the division drops a remainder. With 512-byte sectors, a capacity of 1300
// bytes counts as 2 sectors.
uint64_t unit_sectors(UNIT* uptr, const DISK_CONTEXT* ctx) { return unit_bytes(uptr, ctx) / ctx->sector_size; }

// The capacity text of a byte count, as SHOW prints a unit's capacity.
std::string capacity_text(UNIT* uptr, const DISK_CONTEXT* ctx, uint64_t bytes) {
    // A scratch unit carries the byte count to the formatter, so the real unit's capacity is not
    // touched while a message is built. The flags are copied because the formatter is handed just
    // the device and this unit.
    UNIT probe;
    probe.flags = uptr->flags;
    probe.capacity = bytes / capacity_factor(ctx);
    return sim_format_capacity(ctx->device, &probe);
}

// Little-endian load built from single bytes, so p needs no alignment. The recognisers use it for
// on-disk fields at odd offsets within a byte buffer.
uint32_t load32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// Big-endian counterpart of load32, needed for the checksum stored in a VHD footer.
uint32_t load32_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// ---------------------------------------------------------------------------
// Transfers in the unit's format, without widening.

t_stat zelk_rdsect(UNIT* uptr, DISK_CONTEXT* ctx, uint32_t lba, uint8_t* buffer, uint32_t* done,
                   uint32_t sectors) {
    size_t bytes = static_cast<size_t>(sectors) * ctx->sector_size;
    std::clearerr(ctx->stream);  // an earlier failure was reported with its own transfer
    if (fseeko(ctx->stream, static_cast<off_t>(uint64_t{lba} * ctx->sector_size), SEEK_SET) != 0) {
        std::memset(buffer, 0, bytes);
        return SCPE_IOERR;
    }
    // The stream is read in elements rather than bytes so that the helper can swap each one. The
    // count it returns is turned back into bytes, so a trailing piece of an element does not count
    // as read.
    size_t elements = bytes / ctx->data_element_size;
    size_t got = sim_fread_swapped(buffer, ctx->data_element_size, elements, ctx->stream) *
                 ctx->data_element_size;
    // Clears everything after the last whole element, including bytes a partial element may have
    // left behind. The caller gets a fully defined buffer even when the read fails or stops early.
    std::memset(buffer + got, 0, bytes - got);
    // A partly read sector counts as done, since its tail has been zeroed. With 512-byte sectors,
    // 700 bytes read give (700 + 511) / 512 = 2 sectors, and 0 bytes give 0.
    if (done != nullptr) *done = static_cast<uint32_t>((got + ctx->sector_size - 1) / ctx->sector_size);
    if (std::ferror(ctx->stream)) return SCPE_IOERR;
    std::clearerr(ctx->stream);  // end of file is not an error: the rest reads as zeros
    (void)uptr;
    return SCPE_OK;
}

t_stat zelk_wrsect(UNIT* uptr, DISK_CONTEXT* ctx, uint32_t lba, const uint8_t* buffer, uint32_t* done,
                   uint32_t sectors) {
    (void)uptr;
    size_t bytes = static_cast<size_t>(sectors) * ctx->sector_size;
    std::clearerr(ctx->stream);
    if (fseeko(ctx->stream, static_cast<off_t>(uint64_t{lba} * ctx->sector_size), SEEK_SET) != 0)
        return SCPE_IOERR;
    size_t elements = bytes / ctx->data_element_size;
    size_t put = sim_fwrite_swapped(buffer, ctx->data_element_size, elements, ctx->stream) *
                 ctx->data_element_size;
    // Rounds up as the read does, so a partly written sector is included in the count. A caller
    // has to look at the status, not just at this count, to know that the last sector is complete.
    if (done != nullptr) *done = static_cast<uint32_t>((put + ctx->sector_size - 1) / ctx->sector_size);
    // A short write is an error here, unlike a short read, because data handed over by the caller
    // would be lost.
    return (put == bytes && !std::ferror(ctx->stream)) ? SCPE_OK : SCPE_IOERR;
}

t_stat format_rdsect(UNIT* uptr, DISK_CONTEXT* ctx, uint32_t lba, uint8_t* buffer, uint32_t* done,
                     uint32_t sectors) {
    // Cleared up front so that a refused format or a failing routine does not leave the caller's
    // old count in place.
    if (done != nullptr) *done = 0;
    t_stat r;
    switch (sim_disk_format_of(uptr)) {
    case DISK_FMT_ZELK: return zelk_rdsect(uptr, ctx, lba, buffer, done, sectors);
    case DISK_FMT_RAW: r = sim_os_disk_rdsect(uptr, lba, buffer, done, sectors); break;
    case DISK_FMT_VHD: r = vhd_read_sectors(ctx->vhd, buffer, sectors, done, ctx->sector_size, lba); break;
    default: return SCPE_NOFNC;
    }
    // The ZELK routine has already returned with its elements swapped by the stream helper. RAW
    // and VHD deliver the container's bytes as they are, so on a big-endian host the elements are
    // swapped here, over the whole buffer and whatever the status.
    if (ctx->data_element_size > 1 && !sim_host_little_endian)
        sim_swap_buffer_bytes(buffer, ctx->data_element_size,
                              static_cast<size_t>(sectors) * ctx->sector_size / ctx->data_element_size);
    return r;
}

t_stat format_wrsect(UNIT* uptr, DISK_CONTEXT* ctx, uint32_t lba, const uint8_t* buffer, uint32_t* done,
                     uint32_t sectors) {
    if (done != nullptr) *done = 0;
    int32_t fmt = sim_disk_format_of(uptr);
    if (fmt == DISK_FMT_ZELK) return zelk_wrsect(uptr, ctx, lba, buffer, done, sectors);
    if (fmt != DISK_FMT_RAW && fmt != DISK_FMT_VHD) return SCPE_NOFNC;
    std::vector<uint8_t> swapped;
    size_t bytes = static_cast<size_t>(sectors) * ctx->sector_size;
    // The caller's buffer is const and may be used again after the write, so the swap is done in a
    // private copy. On a little-endian host, or with one-byte elements, no copy is made and the
    // buffer goes straight through.
    if (ctx->data_element_size > 1 && !sim_host_little_endian) {
        swapped.assign(buffer, buffer + bytes);
        sim_swap_buffer_bytes(swapped.data(), ctx->data_element_size, bytes / ctx->data_element_size);
        buffer = swapped.data();
    }
    if (fmt == DISK_FMT_RAW) return sim_os_disk_wrsect(uptr, lba, buffer, done, sectors);
    return vhd_write_sectors(ctx->vhd, buffer, sectors, done, ctx->sector_size, lba);
}

// The widened range of a misaligned transfer, in unit sectors.
struct WIDENED {
    uint32_t first_lba;    // first unit sector of the range
    uint32_t sectors;      // unit sectors in the range
    uint32_t lead;         // unit sectors before the requested LBN
    uint32_t per_host;     // unit sectors per host sector
};

// Tells whether a transfer must go through a bounce buffer. Nothing is widened when the host's
// sectors are no larger than the unit's. For 256-byte sectors on a 512-byte host, LBN 2 with 2
// sectors starts at 512 and is 512 long, so it passes directly; LBN 3 starts at 768 and is
// widened.
bool needs_widening(const DISK_CONTEXT* ctx, uint32_t lba, uint32_t sectors) {
    if (ctx->host_sector_size <= ctx->sector_size || ctx->sector_size % ctx->host_sector_size == 0)
        return false;
    uint64_t start = uint64_t{lba} * ctx->sector_size;
    uint64_t length = uint64_t{sectors} * ctx->sector_size;
    return start % ctx->host_sector_size != 0 || length % ctx->host_sector_size != 0;
}

// Rounds the range outwards to host sector boundaries. For 256-byte sectors on 512, LBN 3 with 3
// sectors gives per_host 2, first_lba 2, lead 1, end 6 and 4 sectors in all. Call it just after
// needs_widening said yes: that test guarantees per_host is at least 2, so the divisions are
// defined.
WIDENED widen(const DISK_CONTEXT* ctx, uint32_t lba, uint32_t sectors) {
    WIDENED w;
    w.per_host = ctx->host_sector_size / ctx->sector_size;
    w.first_lba = lba - lba % w.per_host;
    w.lead = lba - w.first_lba;
    uint64_t end = uint64_t{lba} + sectors;
    // The end is computed in 64 bits, since the LBN plus the count can pass the 32-bit range
    // before it is rounded up.
    uint64_t end_aligned = (end + w.per_host - 1) / w.per_host * w.per_host;
    w.sectors = static_cast<uint32_t>(std::min<uint64_t>(end_aligned - w.first_lba, UINT32_MAX));
    return w;
}

// Dumps a sector for a verification error, folding lines equal to the one
// before as the debug dump does: to the open debug output when asked (and
// one is open), else on standard output. The text is built here rather
// than by switching the device's debug bits on, since write verification
// may run on the unit's I/O thread.
void dump_found(UNIT* uptr, DISK_CONTEXT* ctx, const uint8_t* data, uint32_t lba, const char* label,
                bool to_debug) {
    std::string text;
    char line[96];
    std::snprintf(line, sizeof(line), "%s %s lbn: %08X len: %08X\n", sim_unit_display_name(uptr), label, lba,
                  ctx->sector_size);
    text += line;
    uint32_t run_start = 0;
    bool in_run = false;
    for (uint32_t off = 0; off < ctx->sector_size; off += 16) {
        uint32_t n = std::min<uint32_t>(16, ctx->sector_size - off);
        if (off > 0 && n == 16 && std::memcmp(data + off, data + off - 16, 16) == 0) {
            if (!in_run) run_start = off;
            in_run = true;
            continue;
        }
        // A run is closed when the first differing line turns up, so the summary comes before that
        // line. A run that reaches the end of the sector is closed after the loop instead.
        if (in_run) {
            std::snprintf(line, sizeof(line), "%04X thru %04X same as above\n", run_start, off - 1);
            text += line;
        }
        in_run = false;
        std::snprintf(line, sizeof(line), "%04X", off);
        text += line;
        for (uint32_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof(line), " %02X", data[off + i]);
            text += line;
        }
        text += "\n";
    }
    if (in_run) {
        std::snprintf(line, sizeof(line), "%04X thru %04X same as above\n", run_start, ctx->sector_size - 1);
        text += line;
    }
    // The whole dump goes out as one piece of text in either case, so its lines stay together.
    // Without an open debug stream it falls back to standard output.
    if (to_debug && sim_debug_stream != nullptr) {
        sim_debug_write(text.data(), text.size(), 1);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The first 32-bit word of the sector that is not its LBN, or -1.
int32_t first_bad_word(const uint8_t* sector, uint32_t sector_size, uint32_t lba) {
    // The index counts 32-bit words, not bytes, though the callers here test just its sign. One to
    // three bytes left over at the end of a sector are not compared, matching initialise_pattern,
    // which does not write them either.
    for (uint32_t i = 0; i + 4 <= sector_size; i += 4)
        if (load32(sector + i) != lba) return static_cast<int32_t>(i / 4);
    return -1;
}

// ---------------------------------------------------------------------------
// The worker's side

// Reads and writes only: the availability check may attach the unit again,
// which only the simulation thread may do, so it is never queued.
t_stat disk_io_perform(UNIT* uptr, int32_t op) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    // Cleared first so that an old error on this thread is not handed on as the error of this
    // transfer.
    errno = 0;
    t_stat r;
    switch (op) {
    case DISK_OP_READ: r = sim_disk_rdsect(uptr, ctx->io_lba, ctx->io_buffer, ctx->io_sectors_done, ctx->io_sectors); break;
    case DISK_OP_WRITE: r = sim_disk_wrsect(uptr, ctx->io_lba, ctx->io_buffer, ctx->io_sectors_done, ctx->io_sectors); break;
    default: return SCPE_IERR;
    }
    // errno belongs to this thread; the completion hands it to the
    // simulation thread, where the controller reports the error.
    ctx->io_errno = errno;
    return r;
}

// The errno of the transfer goes with its completion, for the controller's
// error report.
void disk_io_deliver(UNIT*, SIM_IO_CONTEXT* ctx) { errno = static_cast<DISK_CONTEXT*>(ctx)->io_errno; }

t_stat queue_op(UNIT* uptr, DISK_OP op, uint32_t lba, uint8_t* buffer, uint32_t* done, uint32_t sectors,
                DISK_PCALLBACK callback) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    DISK_DEBUG(uptr, ctx, "sim_disk AIO_CALL(op=%d, unit=%d, lba=0x%X, sects=%d)\n", op, unit_number(uptr),
               lba, sectors);
    // The request is described by a single set of io_ fields in the context, so there is room for
    // one request per unit at a time. The fields hold the caller's pointers, not copies: buffer
    // and done must stay valid until the transfer has completed.
    sim_io_submit(uptr, ctx, op, callback, [&] {
        ctx->io_lba = lba;
        ctx->io_buffer = buffer;
        ctx->io_sectors_done = done;
        ctx->io_sectors = sectors;
    });
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Containers: open, close, size

t_stat close_container(UNIT* uptr, DISK_CONTEXT* ctx) {
    // Closes whichever handle is open, tries each one even if an earlier close failed, and resets
    // them all. A second call is therefore harmless, and a container that failed to open can be
    // passed in as well. uptr->file is cleared because it is a second name for ctx->stream.
    bool failed = false;
    if (ctx->stream != nullptr) failed = std::fclose(ctx->stream) != 0;
    // The close call stands on the left of || so that it is made even when `failed` is already
    // true. Swapping the operands would leak the descriptor in that case.
    if (ctx->raw_fd >= 0) failed = sim_os_disk_close_device(ctx->raw_fd) != 0 || failed;
    if (ctx->vhd != nullptr) vhd_close(ctx->vhd);
    ctx->stream = nullptr;
    ctx->raw_fd = -1;
    ctx->vhd = nullptr;
    uptr->file = nullptr;
    return failed ? SCPE_IOERR : SCPE_OK;
}

// Asks the handle that belongs to the unit's current format, so the format bits must still match
// the container that was opened. A format without a container gives ALL_ONES.
uint64_t container_bytes(UNIT* uptr, DISK_CONTEXT* ctx) {
    switch (sim_disk_format_of(uptr)) {
    case DISK_FMT_ZELK: return sim_file_size(ctx->stream);
    case DISK_FMT_RAW: return sim_os_disk_device_size(ctx->raw_fd);
    case DISK_FMT_VHD: return vhd_size(ctx->vhd);
    default: return ALL_ONES;
    }
}

// The errors that mean "exists, but not for writing". sim_disk_attach then tries again read-only
// instead of creating a file or giving up.
bool refused_by_host(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// The last 512 bytes of an existing file are a VHD footer.
bool has_vhd_footer(const char* name) {
    FILE* f = sim_fopen(name, "rb");
    if (f == nullptr) return false;
    uint8_t footer[512];
    // For a file shorter than 512 bytes the seek before its start fails, so the answer is no. The
    // full checksum is tested too, so a file that merely ends in similar text is not taken for a
    // VHD.
    bool found = fseeko(f, -512, SEEK_END) == 0 && std::fread(footer, 1, sizeof(footer), f) == sizeof(footer) &&
                 sim_disk_is_vhd_footer(footer);
    std::fclose(f);
    return found;
}

// Opens an existing container in its format; false with errno set.
bool open_existing(UNIT* uptr, DISK_CONTEXT* ctx, const char* name, bool write) {
    switch (sim_disk_format_of(uptr)) {
    case DISK_FMT_ZELK: {
        ctx->stream = sim_fopen(name, write ? "rb+" : "rb");
        // A directory opens for reading, but holds no sectors.
        struct stat st;
        if (ctx->stream != nullptr && fstat(fileno(ctx->stream), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fclose(ctx->stream);
            ctx->stream = nullptr;
            // Set after fclose, which may change errno itself. The caller chooses its next step by
            // errno, and this value leads to a plain open failure rather than to creating a file.
            errno = EISDIR;
        }
        uptr->file = ctx->stream;
        return ctx->stream != nullptr;
    }
    case DISK_FMT_RAW:
        ctx->raw_fd = sim_os_disk_open_device(name, write ? "rb+" : "rb");
        return ctx->raw_fd >= 0;
    case DISK_FMT_VHD:
        ctx->vhd = vhd_open(name, write ? "rb+" : "rb");
        return ctx->vhd != nullptr;
    default: errno = EINVAL; return false;
    }
}

// Creates a missing container (never one that exists); false with errno
// set.
bool create_container(UNIT* uptr, DISK_CONTEXT* ctx, const char* name) {
    switch (sim_disk_format_of(uptr)) {
    case DISK_FMT_ZELK:
        // The x mode makes the creation fail if the file has appeared since the open reported it
        // missing, so existing contents are not truncated.
        ctx->stream = sim_fopen(name, "wb+x");
        uptr->file = ctx->stream;
        return ctx->stream != nullptr;
    case DISK_FMT_RAW: ctx->raw_fd = sim_os_disk_create_file(name); return ctx->raw_fd >= 0;
    // The size is fixed from the unit's capacity at this moment, so the capacity must be right
    // before the attach starts.
    case DISK_FMT_VHD: ctx->vhd = vhd_create_dynamic(name, unit_bytes(uptr, ctx)); return ctx->vhd != nullptr;
    default: errno = EINVAL; return false;
    }
}

// A new ZELK or RAW container gets the unit's size without writing it: the
// host keeps it sparse and reads zeros.
bool size_new_container(UNIT* uptr, DISK_CONTEXT* ctx) {
    off_t bytes = static_cast<off_t>(unit_bytes(uptr, ctx));
    switch (sim_disk_format_of(uptr)) {
    // The stream is flushed before its descriptor is resized, so that no buffered output is still
    // pending when the length changes underneath it.
    case DISK_FMT_ZELK: return std::fflush(ctx->stream) == 0 && ftruncate(fileno(ctx->stream), bytes) == 0;
    case DISK_FMT_RAW: return ftruncate(ctx->raw_fd, bytes) == 0;
    default: return true;  // a new VHD has its size already
    }
}

// The context belongs to the unit from the moment attach stores it in dev_ptr2. Clearing the
// pointer makes later calls see a unit without a context, which they test for, instead of a freed
// one.
void free_context(UNIT* uptr) {
    delete sim_disk_context(uptr);
    uptr->dev_ptr2 = nullptr;
}

// -I and -K walk the unit about a megabyte at a time; `what` names the
// walk in its progress lines. step(lba, n, buffer, total) handles n sectors
// from lba: SCPE_OK goes on, SCPE_EOF ends the walk with its closing line,
// anything else ends it with that status.
template <typename Step>
t_stat walk_sectors(UNIT* uptr, DISK_CONTEXT* ctx, const char* what, Step&& step) {
    uint64_t total = unit_sectors(uptr, ctx);
    // Whole sectors per step: 2048 for 512-byte sectors, 4096 for 256-byte ones. The lower bound
    // of 1 keeps the loop moving if a sector is larger than a megabyte.
    uint32_t chunk = std::max<uint32_t>(1, MB / ctx->sector_size);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(chunk) * ctx->sector_size);
    } catch (const std::bad_alloc&) {
        return SCPE_MEM;
    }
    for (uint64_t lba = 0; lba < total; lba += chunk) {
        // The last step handles what is left. With 5000 sectors and steps of 2048, the steps cover
        // 2048, 2048 and 904.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - lba));
        t_stat r = step(lba, n, buffer.data(), total);
        // An early end is not a failure: the loop stops, the closing line is still printed for the
        // whole unit, and the walk returns SCPE_OK.
        if (r == SCPE_EOF) break;
        if (r != SCPE_OK) return r;
    }
    report(false, "%s%d: %s Sector Address %dMB.  100%% complete.\n", dev_name(uptr), unit_number(uptr), what,
           static_cast<int>(total * ctx->sector_size / 1000000));
    return SCPE_OK;
}

// A walk's progress line: `sectors` of `total` done.
void walk_progress(UNIT* uptr, const DISK_CONTEXT* ctx, const char* what, uint64_t sectors, uint64_t total) {
    // The line ends in a carriage return, so the next one overwrites it. It is called from inside
    // walk_sectors' loop, where total is above zero, so the division is defined: 2048 of 8192
    // sectors show as 25%.
    report(false, "%s%d: %s Sector Address %dMB.  %d%% complete.\r", dev_name(uptr), unit_number(uptr), what,
           static_cast<int>(sectors * ctx->sector_size / 1000000), static_cast<int>(sectors * 100 / total));
}

// -I: every 32-bit word of each sector holds its LBN.
t_stat initialise_pattern(UNIT* uptr, DISK_CONTEXT* ctx) {
    const char* what = "Initialized To";
    auto step = [&](uint64_t lba, uint32_t n, uint8_t* buffer, uint64_t total) -> t_stat {
        // Both the pattern and the LBN are 32 bits wide. With 512-byte sectors, LBN 5 becomes 128
        // words that each hold 5.
        for (uint32_t s = 0; s < n; ++s)
            for (uint32_t i = 0; i + 4 <= ctx->sector_size; i += 4)
                store32(&buffer[size_t{s} * ctx->sector_size + i], static_cast<uint32_t>(lba + s));
        uint32_t done = 0;
        // Goes through the public write, which needs UNIT_ATTACHED to be set already. A write that
        // succeeds but covers fewer than n sectors counts as a failure, because the pattern would
        // have a gap.
        t_stat r = sim_disk_wrsect(uptr, static_cast<uint32_t>(lba), buffer, &done, n);
        if (r != SCPE_OK || done != n) return SCPE_OPENERR;
        walk_progress(uptr, ctx, what, lba + n, total);
        return SCPE_OK;
    };
    return walk_sectors(uptr, ctx, what, step);
}

// -K: reports every sector that does not hold its LBN pattern.
t_stat verify_pattern(UNIT* uptr, DISK_CONTEXT* ctx) {
    const char* what = "Verified containing";
    auto step = [&](uint64_t lba, uint32_t n, uint8_t* buffer, uint64_t total) -> t_stat {
        // Reported before the read, so the figure is the amount verified so far and the first line
        // shows 0%.
        walk_progress(uptr, ctx, what, lba, total);
        uint32_t done = 0;
        // A chunk that cannot be read ends the walk by way of SCPE_EOF, so verify_pattern still
        // returns SCPE_OK. Mismatches do not change the status either: they are printed and the
        // walk goes on, so -K reports differences without refusing the attach for them.
        if (sim_disk_rdsect(uptr, static_cast<uint32_t>(lba), buffer, &done, n) != SCPE_OK) return SCPE_EOF;
        for (uint32_t s = 0; s < n; ++s) {
            uint32_t sector_lba = static_cast<uint32_t>(lba + s);
            const uint8_t* sector = &buffer[size_t{s} * ctx->sector_size];
            if (first_bad_word(sector, ctx->sector_size, sector_lba) < 0) continue;
            sim_print_all("\n%s%d: Verification Error on lbn %d(0x%X) of %d(0x%X).\n", dev_name(uptr),
                          unit_number(uptr), sector_lba, sector_lba, static_cast<int>(total),
                          static_cast<uint32_t>(total));
            dump_found(uptr, ctx, sector, sector_lba, "Found", false);
        }
        return SCPE_OK;
    };
    return walk_sectors(uptr, ctx, what, step);
}

// Detaches after a failure past the open; deletes the container only when
// this attach created it.
t_stat attach_failed(UNIT* uptr, bool created, t_stat status) {
    // The name is copied first because the detach clears uptr->file_name. The detach in turn comes
    // before the removal, so that the container is closed when it is deleted. This works only
    // after UNIT_ATTACHED is set; earlier failures go through open_failed in sim_disk_attach.
    std::string name = uptr->file_name;
    sim_disk_detach(uptr);
    if (created) std::remove(name.c_str());
    return status;
}

// Reads a 512-byte block n of the unit (512 / sector_size sectors).
bool read_block(UNIT* uptr, DISK_CONTEXT* ctx, uint64_t block, uint8_t* buffer) {
    // The recognisers think in 512-byte blocks whatever the unit's sector size. With 256-byte
    // sectors, per is 2 and block 31 starts at LBN 62. recognisable must have accepted the unit
    // first, or per could be 0.
    uint32_t per = 512 / ctx->sector_size;
    uint64_t lba = block * per;
    // Keeps the whole block within 32-bit LBNs. Block numbers come from data on the disk and can
    // be arbitrarily large, so one that is out of range fails here instead of wrapping to another
    // sector.
    if (lba > UINT32_MAX - per) return false;
    uint32_t done = 0;
    // Asks for the full count as well as the status, since a read past the end of a file succeeds
    // with zeros and a smaller count.
    return sim_disk_rdsect(uptr, static_cast<uint32_t>(lba), buffer, &done, per) == SCPE_OK && done == per;
}

// Widens the capacity for the recognisers' reads and puts it back.
struct CAPACITY_WIDENER {
    UNIT* uptr;
    uint64_t saved;
    CAPACITY_WIDENER(UNIT* u, const DISK_CONTEXT* ctx) : uptr(u), saved(u->capacity) {
        // sim_disk_rdsect answers a single-sector read past the unit's capacity with zeros,
        // without touching the container. A file system larger than the simulated drive would then
        // be misread, so the capacity is raised to cover nearly the whole 32-bit LBN range while a
        // recogniser runs.
        u->capacity = uint64_t{UINT32_MAX} * 512 / capacity_factor(ctx);
    }
    // Runs on every way out of a recogniser, so the early returns there need no clean-up of their
    // own.
    ~CAPACITY_WIDENER() { uptr->capacity = saved; }
};

bool recognisable(UNIT* uptr, const DISK_CONTEXT* ctx) {
    // Sectors must divide a 512-byte block evenly: 128, 256 and 512 pass, while 576 and 4096 do
    // not. The null test comes first because the rest reads the context.
    return ctx != nullptr && (uptr->flags & UNIT_ATTACHED) && ctx->sector_size <= 512 &&
           512 % ctx->sector_size == 0;
}

}  // namespace

// Hands the two worker-side functions above to the shared I/O library: one performs a queued
// transfer, the other delivers its outcome.
const SIM_IO_LIBRARY sim_disk_io_library = {"disk", "dop", disk_io_perform, disk_io_deliver};

// ---------------------------------------------------------------------------
// Sector transfers

t_stat sim_disk_rdsect(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done, uint32_t sectors) {
    if (sectors_done != nullptr) *sectors_done = 0;
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (ctx == nullptr || !(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    DISK_DEBUG(uptr, ctx, "sim_disk_rdsect(unit=%d, lba=0x%X, sects=%d)\n", unit_number(uptr), lba, sectors);
    size_t bytes = static_cast<size_t>(sectors) * ctx->sector_size;
    uint64_t total = unit_sectors(uptr, ctx);
    // A single sector past the unit's end reads as zeros and counts as done, without reaching the
    // container. On a unit of 800 sectors, LBN 800 is the first such sector. Reads of several
    // sectors skip this shortcut and depend on what the container supplies.
    if (sectors == 1 && total <= UINT32_MAX && lba >= total) {
        std::memset(buffer, 0, ctx->sector_size);
        if (sectors_done != nullptr) *sectors_done = 1;
        return SCPE_OK;
    }
    if (needs_widening(ctx, lba, sectors)) {
        WIDENED w = widen(ctx, lba, sectors);
        // Widening adds less than one host sector at each end, so two extra host sectors are
        // enough room. The trailing parentheses zero the memory, which is what makes missing data
        // read as zeros on this path.
        std::unique_ptr<uint8_t[]> bounce(new (std::nothrow) uint8_t[bytes + 2 * size_t{ctx->host_sector_size}]());
        if (!bounce) return SCPE_MEM;
        uint32_t got = 0;
        t_stat r = format_rdsect(uptr, ctx, w.first_lba, bounce.get(), &got, w.sectors);
        std::memcpy(buffer, bounce.get() + size_t{w.lead} * ctx->sector_size, bytes);
        // Turns the count of the widened range back into the caller's sectors by taking off the
        // lead. With a lead of 1 and 3 sectors requested, 2 sectors read give 1 done, and 4 read
        // give 3. If the read stopped within the lead, the result is 0.
        if (sectors_done != nullptr) *sectors_done = got > w.lead ? std::min(sectors, got - w.lead) : 0;
        return r;
    }
    // Whatever the container does not supply reads as zeros.
    std::memset(buffer, 0, bytes);
    return format_rdsect(uptr, ctx, lba, buffer, sectors_done, sectors);
}

t_stat sim_disk_wrsect(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                       uint32_t sectors) {
    if (sectors_done != nullptr) *sectors_done = 0;
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (ctx == nullptr || !(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    DISK_DEBUG(uptr, ctx, "sim_disk_wrsect(unit=%d, lba=0x%X, sects=%d)\n", unit_number(uptr), lba, sectors);
    // The flag is set after an attach with -K. A sector that does not hold its own LBN is printed
    // and dumped, but the write still goes ahead with the caller's data.
    if (uptr->dyn_flags & UNIT_DYN_VERIFIED) {
        uint64_t total = unit_sectors(uptr, ctx);
        for (uint32_t s = 0; s < sectors; ++s) {
            const uint8_t* sector = buffer + size_t{s} * ctx->sector_size;
            uint32_t sector_lba = lba + s;
            if (first_bad_word(sector, ctx->sector_size, sector_lba) < 0) continue;
            sim_print_all("\n%s%d: Write Address Verification Error on lbn %d(0x%X) of %d(0x%X).\n",
                          dev_name(uptr), unit_number(uptr), sector_lba, sector_lba, static_cast<int>(total),
                          static_cast<uint32_t>(total));
            dump_found(uptr, ctx, sector, sector_lba, "Found", true);
        }
    }
    int32_t fmt = sim_disk_format_of(uptr);
    // The read side tests just the sizes, while here the format is tested too: a ZELK file is
    // written through a stream at any offset and needs no read-modify-write.
    if ((fmt == DISK_FMT_RAW || fmt == DISK_FMT_VHD) && needs_widening(ctx, lba, sectors)) {
        WIDENED w = widen(ctx, lba, sectors);
        size_t bytes = static_cast<size_t>(sectors) * ctx->sector_size;
        std::unique_ptr<uint8_t[]> bounce(new (std::nothrow) uint8_t[bytes + 2 * size_t{ctx->host_sector_size}]());
        if (!bounce) return SCPE_MEM;
        uint32_t got = 0;
        // The first host sector must be read when the data starts inside it, or when the data is
        // too short to fill it. The second test covers a transfer that begins on a boundary but
        // ends within the same host sector.
        bool lead_partial = w.lead != 0 || bytes < ctx->host_sector_size;
        if (lead_partial) {
            t_stat r = format_rdsect(uptr, ctx, w.first_lba, bounce.get(), &got, w.per_host);
            if (r != SCPE_OK) return r;
        }
        uint32_t end = w.lead + sectors;
        // Reads the last host sector if the data ends inside it, unless it is also the first one
        // and has been dealt with above. For 256-byte sectors on 512, LBN 2 with 3 sectors gives
        // lead 0, end 3 and 4 widened sectors, so LBNs 4 and 5 are read to offset 512 of the
        // bounce buffer.
        if (w.sectors > w.per_host && end % w.per_host != 0) {
            uint32_t last = w.sectors - w.per_host;
            t_stat r = format_rdsect(uptr, ctx, w.first_lba + last, bounce.get() + size_t{last} * ctx->sector_size,
                                     &got, w.per_host);
            if (r != SCPE_OK) return r;
        }
        // The caller's data is laid over the old contents only after both ends have been read. In
        // the other order the reads would overwrite the new data. A failed read returns before
        // anything is written, so the neighbouring sectors are not replaced by zeros.
        std::memcpy(bounce.get() + size_t{w.lead} * ctx->sector_size, buffer, bytes);
        uint32_t put = 0;
        t_stat r = format_wrsect(uptr, ctx, w.first_lba, bounce.get(), &put, w.sectors);
        if (sectors_done != nullptr) *sectors_done = put > w.lead ? std::min(sectors, put - w.lead) : 0;
        return r;
    }
    return format_wrsect(uptr, ctx, lba, buffer, sectors_done, sectors);
}

t_stat sim_disk_rdsect_async(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                             uint32_t sectors, DISK_PCALLBACK callback) {
    // Without a queue the transfer runs to its end here, and its status goes to sim_io_now
    // together with the callback. The caller can use the same code either way, but must be ready
    // for the transfer to be over when this returns.
    if (!sim_io_queued(sim_disk_context(uptr)))
        return sim_io_now(uptr, callback, sim_disk_rdsect(uptr, lba, buffer, sectors_done, sectors));
    return queue_op(uptr, DISK_OP_READ, lba, buffer, sectors_done, sectors, callback);
}

t_stat sim_disk_wrsect_async(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                             uint32_t sectors, DISK_PCALLBACK callback) {
    if (!sim_io_queued(sim_disk_context(uptr)))
        return sim_io_now(uptr, callback, sim_disk_wrsect(uptr, lba, buffer, sectors_done, sectors));
    // The worker only reads the buffer of a write.
    return queue_op(uptr, DISK_OP_WRITE, lba, const_cast<uint8_t*>(buffer), sectors_done, sectors, callback);
}

// ---------------------------------------------------------------------------
// The worker

t_stat sim_disk_set_async(UNIT* uptr, int32_t latency) {
    DISK_DEBUG(uptr, sim_disk_context(uptr), "sim_disk_set_async(unit=%d)\n", unit_number(uptr));
    return sim_io_set_async(uptr, latency);
}

t_stat sim_disk_clr_async(UNIT* uptr) {
    DISK_DEBUG(uptr, sim_disk_context(uptr), "sim_disk_clr_async(unit=%d)\n", unit_number(uptr));
    return sim_io_clr_async(uptr);
}

namespace {

// Pushes data buffered in this process out to the host, by the route that fits the format. It
// chooses by the unit's format bits, so it has to run before they are reset and before the
// container is closed.
void flush_host_buffers(UNIT* uptr, DISK_CONTEXT* ctx) {
    switch (sim_disk_format_of(uptr)) {
    case DISK_FMT_ZELK: std::fflush(ctx->stream); break;
    case DISK_FMT_RAW: sim_os_disk_flush(ctx->raw_fd); break;
    case DISK_FMT_VHD:
        if (FILE* f = vhd_stream(ctx->vhd)) std::fflush(f);
        break;
    default: break;
    }
}

}  // namespace

void sim_disk_io_flush(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (ctx == nullptr) return;
    // Taking the unit out of asynchronous mode and putting it back uses the latency stored in the
    // context, so the unit keeps its setting across a flush.
    sim_disk_clr_async(uptr);
    if (sim_async_io_enabled) sim_disk_set_async(uptr, ctx->async_latency);
    flush_host_buffers(uptr, ctx);
}

t_stat sim_disk_reset(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    // Resetting a unit with nothing attached is a success, so a controller can reset its units
    // without checking each one first.
    if (!(uptr->flags & UNIT_ATTACHED) || ctx == nullptr) return SCPE_OK;
    DISK_DEBUG(uptr, ctx, "sim_disk_reset(unit=%d)\n", unit_number(uptr));
    sim_disk_io_flush(uptr);
    if (!sim_on_simulation_thread()) sim_improper_thread(uptr, "..\\sim_disk.c", __LINE__);
    sim_async_drain();
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Formats

t_stat sim_disk_set_format(UNIT* uptr, int32_t, const char* text, void*) {
    if (uptr == nullptr) return SCPE_IERR;
    if (text == nullptr) return SCPE_ARG;
    const DISK_FORMAT* f = find_format(text);
    if (f == nullptr) return sim_print_msg(SCPE_ARG, "Unknown disk format: %s\n", text);
    // Availability is checked before the attached state, so an unsupported format gives SCPE_NOFNC
    // even on an attached unit. AUTO is accepted here, unlike with -F, as it is how a unit goes
    // back to detection.
    if (f->available != nullptr && f->available() != SCPE_OK) return SCPE_NOFNC;
    // The open container is read in its format: changing it underneath
    // would send the next transfer to the wrong host object.
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    set_format_bits(uptr, f->value);
    uptr->flags |= f->unit_flags;
    return SCPE_OK;
}

t_stat sim_disk_show_format(FILE* st, UNIT* uptr, int32_t, const void*) {
    const char* name = format_name(sim_disk_format_of(uptr));
    if (name != nullptr)
        sim_print_stream(st, "%s format", name);
    else
        sim_print_stream(st, "invalid format");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Attach and detach

namespace {

// The first word of text and the rest after its blanks; false when no
// rest follows.
bool split_first_word(const char* text, std::string* first, std::string* rest) {
    text = sim_skip_spaces(text);
    const char* end = text;
    while (*end != '\0' && !sim_is_space(static_cast<unsigned char>(*end))) ++end;
    *first = std::string(text, end);
    *rest = sim_skip_spaces(end);
    return !first->empty() && !rest->empty();
}

// For -C: lets the unit carry the new VHD instead of the source while a
// chunk is written to or read from it.
class CARRY_COPY {
public:
    CARRY_COPY(UNIT* uptr, DISK_CONTEXT* ctx, VHD_DISK* vhd, const std::string& name)
        : uptr_(uptr), ctx_(ctx), stream_(ctx->stream), fd_(ctx->raw_fd), vhd_(ctx->vhd), file_(uptr->file),
          host_(ctx->host_sector_size), flags_(uptr->flags), name_(uptr->file_name) {
        // The transfer routines find their container through the unit and its context, so
        // exchanging these fields sends the ordinary read and write to the new VHD, with widening
        // and swapping included. Nothing else may use the unit while such an object exists.
        ctx->stream = nullptr;
        ctx->raw_fd = -1;
        ctx->vhd = vhd;
        // Follows the rule sim_disk_attach uses for a VHD: 256-byte sectors get a host size of 512
        // and are widened, while sectors that are a multiple of 512 are passed through directly.
        ctx->host_sector_size = ctx->sector_size % 512 != 0 ? 512 : ctx->sector_size;
        uptr->file = nullptr;
        uptr->file_name = name;
        set_format_bits(uptr, DISK_FMT_VHD);
    }
    ~CARRY_COPY() {
        // Puts the source back, including after an early exit from the scope. The flags are
        // restored as a whole, so a flag changed in the meantime is lost. The VHD is not closed
        // here: it belongs to copy_to_vhd.
        ctx_->stream = stream_;
        ctx_->raw_fd = fd_;
        ctx_->vhd = vhd_;
        ctx_->host_sector_size = host_;
        uptr_->file = file_;
        uptr_->flags = flags_;
        uptr_->file_name = name_;
    }
    CARRY_COPY(const CARRY_COPY&) = delete;
    CARRY_COPY& operator=(const CARRY_COPY&) = delete;

private:
    UNIT* uptr_;
    DISK_CONTEXT* ctx_;
    FILE* stream_;
    int fd_;
    VHD_DISK* vhd_;
    FILE* file_;
    uint32_t host_;
    uint32_t flags_;
    std::string name_;
};

// -C (and -V): attaches the source read-only, creates the VHD at the
// unit's size, copies (and verifies) it chunk by chunk, detaches the source.
t_stat copy_to_vhd(UNIT* uptr, const std::string& name, const std::string& source, size_t sector_size,
                   size_t element, bool dontautosize, uint32_t dbit) {
    const char* display = dev_name(uptr);
    int number = unit_number(uptr);
    uint32_t switches = sim_switch_word;
    int32_t saved_quiet = sim_quiet_flag;
    sim_switch_word = (switches & ~(SWMASK('I') | SWMASK('K') | SWMASK('V') | SWMASK('Y') | SWMASK('N'))) |
                      SWMASK('R') | SWMASK('E');
    sim_quiet_flag = 1;
    // Opens the source in the unit's current format, so -F together with -C describes the source
    // and not the copy. The unit may take the source's size here, and the VHD is then created with
    // that size.
    t_stat r = sim_disk_attach(uptr, source.c_str(), sector_size, element, dontautosize, dbit, nullptr, 0, 0);
    sim_quiet_flag = saved_quiet;
    sim_switch_word = switches;
    if (r != SCPE_OK) {
        sim_print_all("Can't open source VHD: %s\n", source.c_str());
        return r;
    }
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    report(false, "%s%d: creating new virtual disk '%s'\n", display, number, name.c_str());
    VHD_DISK* vhd = vhd_create_dynamic(name.c_str(), unit_bytes(uptr, ctx));
    if (vhd == nullptr) {
        sim_print_all("%s%d: can't create virtual disk '%s'\n", display, number, name.c_str());
        sim_disk_detach(uptr);
        return SCPE_ARG;
    }
    uint64_t total = unit_sectors(uptr, ctx);
    uint32_t chunk = std::max<uint32_t>(1, MB / ctx->sector_size);
    std::vector<uint8_t> buffer(size_t{chunk} * ctx->sector_size), found(buffer.size());
    // A unit of zero sectors counts as complete, which avoids a division by zero.
    auto percent = [&](uint64_t lba) { return static_cast<int>(total ? lba * 100 / total : 100); };
    auto megabytes = [&](uint64_t lba) { return static_cast<int>(ctx->sector_size * lba / 1000000); };
    r = SCPE_OK;
    uint64_t lba = 0;
    for (; lba < total && r == SCPE_OK; lba += chunk) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - lba));
        report(false, "%s%d: Copied %dMB.  %d%% complete.\r", display, number, megabytes(lba), percent(lba));
        uint32_t done = 0;
        r = sim_disk_rdsect(uptr, static_cast<uint32_t>(lba), buffer.data(), &done, n);
        if (r == SCPE_OK) {
            // The braces limit the exchange to the write, so the next round reads from the source
            // again. A write that reports success for fewer than n sectors is turned into an I/O
            // error.
            CARRY_COPY carry(uptr, ctx, vhd, name);
            r = sim_disk_wrsect(uptr, static_cast<uint32_t>(lba), buffer.data(), &done, n);
            if (r == SCPE_OK && done != n) r = SCPE_IOERR;
        }
    }
    if (r == SCPE_OK)
        report(false, "\n%s%d: Copied %dMB. Done.\n", display, number, megabytes(total));
    else
        sim_print_all("\n%s%d: Error copying: %s.\n", display, number, sim_status_text(r));
    if (r == SCPE_OK && (switches & SWMASK('V'))) {
        for (lba = 0; lba < total && r == SCPE_OK; lba += chunk) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, total - lba));
            report(false, "%s%d: Verified %dMB.  %d%% complete.\r", display, number, megabytes(lba), percent(lba));
            uint32_t done = 0;
            r = sim_disk_rdsect(uptr, static_cast<uint32_t>(lba), buffer.data(), &done, n);
            if (r != SCPE_OK) break;
            {
                // Reads the same range back from the copy into a second buffer. The scope closes
                // before the comparison, so the dumps and the next read see the source on the unit
                // again.
                CARRY_COPY carry(uptr, ctx, vhd, name);
                r = sim_disk_rdsect(uptr, static_cast<uint32_t>(lba), found.data(), &done, n);
            }
            if (r != SCPE_OK) break;
            if (std::memcmp(buffer.data(), found.data(), size_t{n} * ctx->sector_size) == 0) continue;
            // The first difference settles the result and ends the loop through its condition. In
            // quiet mode the search for the exact sector is skipped, since its outcome would not
            // be printed.
            r = SCPE_IOERR;
            if (sim_quiet_flag) break;
            uint32_t s = 0;
            // Needs no upper bound: the comparison of the whole chunk has just failed, so one of
            // its n sectors must differ.
            while (std::memcmp(&buffer[size_t{s} * ctx->sector_size], &found[size_t{s} * ctx->sector_size],
                               ctx->sector_size) == 0)
                ++s;
            uint32_t bad = static_cast<uint32_t>(lba + s);
            sim_print_all("\n%s%d: Verification Error on lbn %d.\n", display, number, bad);
            dump_found(uptr, ctx, &buffer[size_t{s} * ctx->sector_size], bad, "Expected", false);
            dump_found(uptr, ctx, &found[size_t{s} * ctx->sector_size], bad, "Found", false);
        }
        if (r == SCPE_OK) report(false, "\n%s%d: Verified %dMB. Done.\n", display, number, megabytes(total));
    }
    // The new VHD is closed here and opened again by name in sim_disk_attach. The detach also
    // frees the context, so ctx must not be used after it.
    vhd_close(vhd);
    sim_disk_detach(uptr);
    return r;
}

}  // namespace


t_stat sim_disk_attach(UNIT* uptr, const char* text, size_t sector_size, size_t xfer_element_size,
                       bool dontautosize, uint32_t dbit, const char* dtype, uint32_t pdp11tracksize,
                       int32_t completion_delay, const DISK_DRIVE_TYPE* drive_types) {
    if (uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (!(uptr->flags & UNIT_ATTACHABLE) || dptr == nullptr) return SCPE_NOATT;
    if (uptr->flags & UNIT_ATTACHED) return SCPE_ALATT;
    if (sector_size == 0 || xfer_element_size == 0 || sector_size % xfer_element_size != 0) return SCPE_IERR;
    const char* display = sim_dev_display_name(dptr);
    int number = unit_number(uptr);
    // Remembered before -F or detection changes the field, so that give_up can put it back.
    uint32_t saved_format = uptr->flags & DISK_FMT_MASK;
    bool auto_format = false;

    // -F: the format word.
    const char* cptr = text;
    if (sim_switch_word & SWMASK('F')) {
        char word[SIM_CMD_LINE_SIZE];
        cptr = sim_scan_glyph(cptr, word, 0, true, false, 0);
        if (*cptr == '\0') return SCPE_2FARG;
        const DISK_FORMAT* f = find_format(word);
        // AUTO is refused here because -F exists to override detection. A format the host does not
        // support gives the same message as an unknown word.
        if (f == nullptr || f->value == DISK_FMT_AUTO || (f->available != nullptr && f->available() != SCPE_OK))
            return sim_print_msg(SCPE_ARG, "Invalid Override Disk Format: %s\n", word);
        set_format_bits(uptr, f->value);
        // Marks the format as belonging to this attach alone, so the detach returns the unit to
        // AUTO.
        auto_format = true;
        sim_switch_word &= ~SWMASK('F');
    }
    // Undoes a forced or detected format when the attach fails before the
    // unit is attached: only a successful attach decides the format.
    auto give_up = [&](t_stat status) {
        uptr->flags = (uptr->flags & ~DISK_FMT_MASK) | saved_format;
        return status;
    };
    auto again = [&](const char* file) {
        return sim_disk_attach(uptr, file, sector_size, xfer_element_size, dontautosize, dbit, dtype,
                               pdp11tracksize, completion_delay, drive_types);
    };
    // -D: a new differencing disk over the named parent, then attached.
    if (sim_switch_word & SWMASK('D')) {
        // The switch is cleared before the nested attach, which reads the same global word. Left
        // set, it would make that call try to split the child's name into two words again. -C and
        // -M follow the same pattern.
        sim_switch_word &= ~SWMASK('D');
        std::string child, parent;
        if (!split_first_word(cptr, &child, &parent)) return give_up(SCPE_2FARG);
        VHD_DISK* vhd = vhd_create_differencing(child.c_str(), parent.c_str());
        if (vhd == nullptr)
            return give_up(sim_print_msg(SCPE_ARG, "Unable to create differencing VHD: %s\n", std::strerror(errno)));
        vhd_close(vhd);
        // The child exists now, so the rest is an ordinary attach of its name with the same
        // arguments, and its result is returned as it is.
        return again(child.c_str());
    }
    // -C: a new VHD holding a copy of the source; attach continues with it.
    bool copied = false;
    // Declared outside the block because cptr is pointed at its text and is still read after the
    // block ends.
    std::string copy_name;
    if (sim_switch_word & SWMASK('C')) {
        sim_switch_word &= ~SWMASK('C');
        std::string source;
        if (!split_first_word(cptr, &copy_name, &source)) return give_up(SCPE_2FARG);
        t_stat r = copy_to_vhd(uptr, copy_name, source, sector_size, xfer_element_size, dontautosize, dbit);
        if (r != SCPE_OK) return give_up(r);
        set_format_bits(uptr, DISK_FMT_VHD);
        // If the unit was already set to VHD, that choice outlives the detach. In other cases the
        // unit goes back to AUTO, because VHD was imposed by the copy.
        auto_format = saved_format != (uint32_t{DISK_FMT_VHD} << DISK_FMT_SHIFT);
        copied = true;
        cptr = copy_name.c_str();
    }
    // -M: the differencing disk goes into its parent, which is attached.
    if (sim_switch_word & SWMASK('M')) {
        sim_switch_word &= ~SWMASK('M');
        std::string child, rest;
        // The result is ignored on purpose: for -M a single word is enough, and a missing second
        // word is what makes the function return false. Only an empty first word is an error.
        split_first_word(cptr, &child, &rest);
        if (child.empty()) return give_up(SCPE_2FARG);
        std::string parent;
        VHD_DISK* vhd = vhd_merge(child.c_str(), &parent);
        if (vhd == nullptr) return give_up(SCPE_ARG);
        vhd_close(vhd);
        // After the merge the parent holds the combined contents, so the unit is attached to it
        // under the name vhd_merge returned.
        return again(parent.c_str());
    }
    // A longer name would have to be cut, and a cut name is another file.
    if (std::strlen(cptr) > FILE_NAME_MAX || *cptr == '\0') return give_up(*cptr ? SCPE_ARG : SCPE_2FARG);
    std::string name = cptr;

    // Detection: a VHD footer means a VHD and nothing else; an existing
    // file or device is RAW; a missing file becomes a new ZELK container.
    if (sim_disk_format_of(uptr) == DISK_FMT_AUTO) {
        if (has_vhd_footer(name.c_str())) {
            set_format_bits(uptr, DISK_FMT_VHD);
        } else {
            int fd = sim_os_disk_open_device(name.c_str(), "rb");
            if (fd >= 0) {
                sim_os_disk_close_device(fd);
                set_format_bits(uptr, DISK_FMT_RAW);
            } else {
                set_format_bits(uptr, DISK_FMT_ZELK);
            }
        }
        auto_format = true;
    }

    auto* ctx = new (std::nothrow) DISK_CONTEXT;
    if (ctx == nullptr) return give_up(SCPE_MEM);
    ctx->device = dptr;
    ctx->debug_mask = dbit;
    ctx->sector_size = static_cast<uint32_t>(sector_size);
    // A device whose addresses each cover 16 bits counts its capacity in words of two bytes. A
    // data width of 16 with an address increment of 1 gives 2; with an increment of 2 the quotient
    // is 8 and the result is 1. The lower bound of 1 avoids a division by zero.
    ctx->bytes_per_unit = (dptr->data_width / std::max<uint32_t>(dptr->addr_incr, 1) == 16) ? 2 : 1;
    ctx->data_element_size = static_cast<uint32_t>(xfer_element_size);
    ctx->host_sector_size = ctx->sector_size;
    // A VHD's sectors are 512 bytes; smaller unit sectors are widened.
    if (sim_disk_format_of(uptr) == DISK_FMT_VHD && ctx->sector_size % 512 != 0) ctx->host_sector_size = 512;
    ctx->auto_format = auto_format;
    uptr->dev_ptr2 = static_cast<SIM_IO_CONTEXT*>(ctx);
    uptr->file_name = name;
    DISK_DEBUG(uptr, ctx, "sim_disk_attach(unit=%d,filename='%s')\n", number, name.c_str());
    // Clean-up for failures before UNIT_ATTACHED is set. sim_disk_detach would refuse the unit at
    // that stage, so the container, the context and the name are released by hand and the old
    // format is restored.
    auto open_failed = [&](t_stat status) {
        close_container(uptr, ctx);
        free_context(uptr);
        uptr->file_name.clear();
        return give_up(status);
    };

    // Open: read-only when asked or when the unit is; else read/write with
    // the read-only fallback; create only a container that does not exist.
    bool created = false;
    bool read_only = false;
    int32_t fmt = sim_disk_format_of(uptr);
    if ((sim_switch_word & SWMASK('R')) || (uptr->flags & UNIT_READ_ONLY)) {
        // A unit that neither allows read-only use nor is read-only already cannot honour -R, and
        // is refused before the container is opened.
        if (!(uptr->flags & (UNIT_READ_ONLY_OK | UNIT_READ_ONLY))) return open_failed(SCPE_NORO);
        if (!open_existing(uptr, ctx, name.c_str(), false)) {
            if (fmt == DISK_FMT_VHD)
                sim_print_msg(SCPE_OK, "%s%d: Can't open VHD container '%s': %s\n", display, number, name.c_str(),
                              std::strerror(errno));
            return open_failed(SCPE_OPENERR);
        }
        read_only = true;
    } else if (!open_existing(uptr, ctx, name.c_str(), true)) {
        // Saved at once, since the calls that follow may change errno, while the choice of the
        // next step and the message both depend on it.
        int err = errno;
        if (refused_by_host(err)) {
            if (!(uptr->flags & UNIT_READ_ONLY_OK)) return open_failed(SCPE_NORO);
            if (!open_existing(uptr, ctx, name.c_str(), false)) return open_failed(SCPE_OPENERR);
            // The file exists but the host refuses writing. A unit that permits read-only use is
            // attached that way, and the message below tells the user.
            read_only = true;
        } else if (err == ENOENT) {
            // -E turns the creation off, so a missing file is a plain open failure. copy_to_vhd
            // relies on this for its source.
            if (sim_switch_word & SWMASK('E')) return open_failed(SCPE_OPENERR);
            if (!create_container(uptr, ctx, name.c_str())) return open_failed(SCPE_OPENERR);
            created = true;
            sim_print_msg(SCPE_OK, "%s%d: creating new file\n", display, number);
        } else {
            if (fmt == DISK_FMT_VHD)
                sim_print_msg(SCPE_OK, "%s%d: Can't open VHD container '%s': %s\n", display, number, name.c_str(),
                              std::strerror(err));
            return open_failed(SCPE_OPENERR);
        }
    }
    if (read_only) {
        uptr->flags |= UNIT_READ_ONLY;
        sim_print_msg(SCPE_OK, "%s%d: unit is read only\n", display, number);
    }

    // A VHD records the drive type; a container made for another type
    // gives the unit that type (looked up in the caller's table, never
    // passed on as command text).
    if (fmt == DISK_FMT_VHD && dtype != nullptr) {
        // A container made by this attach is stamped with the caller's type first, so the
        // comparison below concerns containers that already existed.
        if (created || copied) vhd_set_drive_type(ctx->vhd, dtype);
        const char* recorded = vhd_drive_type(ctx->vhd);
        if (recorded != nullptr && recorded[0] != '\0' && std::strncmp(recorded, dtype, 16) != 0)
            sim_disk_set_drive_type_by_name(uptr, drive_types, recorded);
    }

    // Set before the setup steps because the sector routines refuse an unattached unit. From here
    // on a failure must go through attach_failed, which detaches.
    uptr->flags |= UNIT_ATTACHED;
    uptr->pos = 0;
    if (fmt == DISK_FMT_RAW) {
        sim_os_disk_device_info(ctx->raw_fd, &ctx->host_sector_size, &ctx->media_removable, &ctx->media_is_cdrom);
        // A host that reports no sector size is treated as having the unit's own, which turns
        // widening off and keeps zero out of its divisions.
        if (ctx->host_sector_size == 0) ctx->host_sector_size = ctx->sector_size;
    }

    // Pattern and bad-block table are written to new containers only; on an existing one -I has no
    // effect. The table comes second, so it replaces the pattern in the last track if the user
    // agrees to it.
    if (created) {
        if (!size_new_container(uptr, ctx)) return attach_failed(uptr, true, SCPE_OPENERR);
        if (sim_switch_word & SWMASK('I')) {
            t_stat r = initialise_pattern(uptr, ctx);
            if (r != SCPE_OK) return attach_failed(uptr, true, r);
        }
        if (pdp11tracksize != 0) {
            t_stat r = sim_disk_write_bad_block_table(uptr, pdp11tracksize, ctx->sector_size / 2);
            if (r != SCPE_OK) return attach_failed(uptr, true, r);
        }
    }
    if (sim_switch_word & SWMASK('K')) {
        t_stat r = verify_pattern(uptr, ctx);
        if (r != SCPE_OK) return attach_failed(uptr, created || copied, r);
        // Set once the walk is over. From now on sim_disk_wrsect checks each sector it is given
        // against its LBN, until the detach clears the flag.
        uptr->dyn_flags |= UNIT_DYN_VERIFIED;
    }

    // Sizing, on signed byte counts.
    int64_t fs = static_cast<int64_t>(sim_disk_fs_size(uptr, false));
    int64_t cont = static_cast<int64_t>(container_bytes(uptr, ctx));
    int64_t dev = static_cast<int64_t>(unit_bytes(uptr, ctx));
    // A container that cannot grow: a VHD has its size built in, and a read-only one may not be
    // written past its end. A writable ZELK or RAW container smaller than the unit is not a
    // problem, since its missing part reads as zeros.
    bool fixed_container = fmt == DISK_FMT_VHD || (uptr->flags & UNIT_READ_ONLY);
    // An empty container or one of unknown size says nothing about the drive, so the unit keeps
    // its capacity.
    if (cont != 0 && cont != -1) {
        if (dontautosize) {
            if (fs != -1 && fs > dev) {
                if (!sim_quiet_flag)
                    sim_print_all("%s%d: The file system on the disk %s is larger than simulated device (%s > %s)\n",
                                  display, number, name.c_str(), capacity_text(uptr, ctx, fs).c_str(),
                                  capacity_text(uptr, ctx, dev).c_str());
                return attach_failed(uptr, created || copied, SCPE_OPENERR);
            }
            if (cont < dev && fixed_container) {
                if (!sim_quiet_flag)
                    sim_print_all(
                        "%s%d: non expandable disk container '%s' is smaller than simulated device (%s < %s)\n",
                        display, number, name.c_str(), capacity_text(uptr, ctx, cont).c_str(),
                        capacity_text(uptr, ctx, dev).c_str());
                return attach_failed(uptr, created || copied, SCPE_OPENERR);
            }
        } else {
            int64_t size;
            // A file system that reaches past the end of the container decides the size, with room
            // for one more track. A file system of 409600 bytes and 22 sectors of 512 bytes per
            // track give 409600 + 11264 = 420864. If it fits, the container's size is taken. With
            // no file system found, a container that can grow does not shrink the unit.
            if (fs != -1 && fs > cont)
                size = fs + static_cast<int64_t>(pdp11tracksize) * ctx->sector_size;
            else if (fs != -1)
                size = cont;
            else if (cont < dev && !fixed_container)
                size = dev;
            else
                size = cont;
            uptr->capacity = static_cast<uint64_t>(size) / capacity_factor(ctx);
        }
    }

    // Done last, so that the pattern, the table, the verification and the recognisers' reads have
    // finished on this thread before transfers can be queued.
    sim_disk_set_async(uptr, completion_delay);
    uptr->flush_hook = sim_disk_io_flush;
    return SCPE_OK;
}

t_stat sim_disk_detach(UNIT* uptr) {
    if (uptr == nullptr) return SCPE_IERR;
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    DISK_DEBUG(uptr, ctx, "sim_disk_detach(unit=%d,filename='%s')\n", unit_number(uptr), uptr->file_name.c_str());
    if (!(uptr->flags & UNIT_ATTACHABLE)) return SCPE_NOATT;
    if (ctx == nullptr) return SCPE_IERR;
    // What the flush hook does, without starting the worker again.
    sim_disk_clr_async(uptr);
    // Needs the format bits and the open container, both of which are taken away further down.
    flush_host_buffers(uptr, ctx);
    // A completion posted by the worker is delivered while the unit still
    // has its container.
    if (sim_on_simulation_thread()) sim_async_drain();
    uptr->flags &= ~(UNIT_ATTACHED | UNIT_READ_ONLY);
    uptr->dyn_flags &= ~(UNIT_DYN_VERIFIED | UNIT_DYN_NO_FILE_IO);
    uptr->file_name.clear();
    sim_io_unhook(uptr);
    // Undoes a detected or forced format, so the next attach chooses afresh. A format set by
    // command, with auto_format false, stays.
    if (ctx->auto_format) set_format_bits(uptr, DISK_FMT_AUTO);
    t_stat r = close_container(uptr, ctx);
    free_context(uptr);
    return r;
}

// ---------------------------------------------------------------------------
// Media

bool sim_disk_isavailable(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    bool answer = false;
    if (ctx != nullptr && (uptr->flags & UNIT_ATTACHED)) {
        // A container file has no medium that could be taken out, so an attached unit in the other
        // formats is available without asking the host.
        if (sim_disk_format_of(uptr) != DISK_FMT_RAW) {
            answer = true;
        } else if (sim_os_disk_media_present(ctx->raw_fd)) {
            answer = true;
            // Set earlier when the medium was found missing or was unloaded. The new medium may
            // differ in size, so the unit is attached again, with autosizing, instead of going on
            // with the old handle.
            if (ctx->media_gone) {
                // The media came back: attach the same name again.
                std::string name = uptr->file_name;
                uint32_t sector_size = ctx->sector_size, element = ctx->data_element_size, dbit = ctx->debug_mask;
                bool auto_format = ctx->auto_format;
                uint32_t saved_switches = sim_switch_word;
                int32_t saved_quiet = sim_quiet_flag;
                sim_disk_detach(uptr);
                // The command word may hold switches of an unrelated command. With it cleared, the
                // new attach runs without options, and both globals are put back afterwards.
                sim_switch_word = 0;
                sim_quiet_flag = 1;
                // The detach may have returned the unit to AUTO. RAW is set explicitly so that the
                // new medium's contents cannot lead detection to another format.
                set_format_bits(uptr, DISK_FMT_RAW);
                t_stat r = sim_disk_attach(uptr, name.c_str(), sector_size, element, false, dbit, nullptr, 0, 0);
                sim_quiet_flag = saved_quiet;
                sim_switch_word = saved_switches;
                // The old context is gone, so the pointer must be fetched again, also for the
                // debug line at the end. The new attach saw a fixed RAW format and recorded
                // auto_format as false, so the earlier value is carried over by hand.
                ctx = sim_disk_context(uptr);
                if (ctx != nullptr) ctx->auto_format = auto_format;
                else if (auto_format) set_format_bits(uptr, DISK_FMT_AUTO);
                answer = r == SCPE_OK;
            }
        } else {
            // Only remembered here. The unit stays attached, and a later call that finds a medium
            // does the new attach.
            ctx->media_gone = true;
        }
    }
    if (ctx != nullptr) DISK_DEBUG(uptr, ctx, "sim_disk_isavailable(unit=%d)=%s\n", unit_number(uptr), answer ? "true" : "false");
    return answer;
}

t_stat sim_disk_unload_media(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (sim_disk_format_of(uptr) == DISK_FMT_AUTO || ctx == nullptr || !(uptr->flags & UNIT_ATTACHED))
        return SCPE_NOFNC;
    if (sim_disk_format_of(uptr) == DISK_FMT_RAW) {
        // A RAW unit stays attached after its medium is unloaded, so that sim_disk_isavailable can
        // notice the next one. Media that are not removable are just marked, without an eject. In
        // the other formats, unloading means detaching.
        ctx->media_gone = true;
        if (ctx->media_removable && sim_os_disk_eject(ctx->raw_fd) != 0) return SCPE_IOERR;
        return SCPE_OK;
    }
    ctx->media_gone = true;
    return sim_disk_detach(uptr);
}

uint64_t sim_disk_container_size(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (sim_disk_format_of(uptr) == DISK_FMT_AUTO || ctx == nullptr) return ALL_ONES;
    uint64_t cont = container_bytes(uptr, ctx);
    uint64_t fs = sim_disk_fs_size(uptr, true);
    if (cont == ALL_ONES) return fs;
    if (fs == ALL_ONES) return cont;
    // The file system can be larger than a file that has not been written to its end, so the
    // larger figure is returned. If one of the two is unknown, the other stands.
    return std::max(cont, fs);
}

// ---------------------------------------------------------------------------
// File-system recognisers

uint16_t sim_disk_checksum16(const uint8_t* words, uint32_t count) {
    // A plain sum of little-endian 16-bit words, with carries out of bit 15 dropped: 0xFFFF and
    // 0x0002 add up to 0x0001. The count is in words, so `words` must hold twice as many bytes.
    uint16_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + load16(words + 2 * i));
    return sum;
}

namespace {

// A home block's two checksums: of words 0-28 in word 29, of words 0-254
// in word 255.
bool home_checksums_ok(const uint8_t* home) {
    // Words 29 and 255 are at byte offsets 58 and 510. The second sum also covers the first
    // checksum.
    return load16(home + 58) == sim_disk_checksum16(home, 29) && load16(home + 510) == sim_disk_checksum16(home, 255);
}

// Reads block n, which holds the checksum of its words 0-254 in word 255.
bool read_checked_block(UNIT* uptr, DISK_CONTEXT* ctx, uint64_t block, uint8_t* buffer) {
    return read_block(uptr, ctx, block, buffer) && load16(buffer + 510) == sim_disk_checksum16(buffer, 255);
}

// The recognisers' lines on what they found (the names are 12 characters
// each); returns the volume's bytes.
uint64_t report_volume(UNIT* uptr, bool quiet, const std::string& system, const uint8_t* volume_name,
                       const uint8_t* format_name, uint32_t sectors) {
    report(quiet, "%s%d: '%s' Contains %s File system\n", dev_name(uptr), unit_number(uptr),
           uptr->file_name.c_str(), system.c_str());
    // The name fields have a fixed width and need not end in a NUL, so exactly 12 bytes are copied
    // into a string before printing.
    report(quiet, "%s%d: Volume Name: %12.12s ", dev_name(uptr), unit_number(uptr),
           std::string(reinterpret_cast<const char*>(volume_name), 12).c_str());
    report(quiet, "Format: %12.12s ", std::string(reinterpret_cast<const char*>(format_name), 12).c_str());
    report(quiet, "Sectors In Volume: %u\n", sectors);
    return uint64_t{sectors} * 512;
}

}  // namespace

uint64_t sim_disk_ods2_size(UNIT* uptr, bool quiet) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (!recognisable(uptr, ctx)) return ALL_ONES;
    CAPACITY_WIDENER widened(uptr, ctx);
    uint8_t home[512], header[512], scb[512];
    if (!read_block(uptr, ctx, 1, home)) return ALL_ONES;
    // Fields that must be non-zero, or must agree with each other, are tested first, and the
    // checksums after them. A block of zeros has matching checksums, since its sums are 0, so the
    // checksums alone would accept it.
    if (load32(home + 0) == 0 || load32(home + 4) == 0 || load32(home + 8) == 0) return ALL_ONES;
    if ((home[13] != 2 && home[13] != 5) || home[12] == 0) return ALL_ONES;
    if (load16(home + 14) == 0 || load16(home + 16) == 0 || load16(home + 18) == 0 || load16(home + 22) == 0)
        return ALL_ONES;
    if (load32(home + 24) == 0) return ALL_ONES;
    if (!(load16(home + 34) < load32(home + 28) && load16(home + 34) >= 5)) return ALL_ONES;
    if (load16(home + 32) == 0) return ALL_ONES;
    if (!home_checksums_ok(home)) return ALL_ONES;
    // The header is found from two home block fields. With 1000 at offset 24 and 8 at offset 32,
    // it is block 1009.
    uint64_t header_block = uint64_t{load32(home + 24)} + load16(home + 32) + 1;
    if (!read_checked_block(uptr, ctx, header_block, header)) return ALL_ONES;
    // Byte 1 of the header gives the map's position in 16-bit words, hence the doubling. It comes
    // from the disk, so each limit is checked before the map is read; 510 is where the checksum
    // starts.
    size_t map = size_t{header[1]} * 2;
    if (map + 2 > 510) return ALL_ONES;
    // The top two bits of a map word select the pointer's layout. A first word with both bits
    // clear is stepped over, and the next one is taken as the pointer.
    if ((load16(header + map) & 0xC000) == 0) map += 2;
    if (map + 8 > 510) return ALL_ONES;  // a pointer reaching past the header
    uint16_t w0 = load16(header + map), w1 = load16(header + map + 2), w2 = load16(header + map + 4);
    uint64_t lbn = 0;
    switch (w0 >> 14) {
    // This layout keeps the upper part of the block number in bits 8 to 13 of the first word. For
    // w0 = 0x4105 and w1 = 0x0010, the masked 0x0100 shifted by 8 gives 0x10000, and the result is
    // 0x10010.
    case 1: lbn = (uint64_t{w0 & 0x3F00u} << 8) + w1; break;
    case 2: lbn = (uint64_t{w2} << 16) + w1; break;
    case 3: lbn = load32(header + map + 4); break;
    default: lbn = 0; break;
    }
    if (!read_checked_block(uptr, ctx, lbn, scb)) return ALL_ONES;
    // The block reached through the map must repeat the home block's word 14 and its two version
    // bytes. A stale or unrelated block with a valid checksum is thereby rejected.
    if (load16(scb + 2) != load16(home + 14) || scb[0] != home[12] || scb[1] != home[13]) return ALL_ONES;
    return report_volume(uptr, quiet, "ODS" + std::to_string(home[13]), home + 472, home + 496, load32(scb + 4));
}

uint64_t sim_disk_ods1_size(UNIT* uptr, bool quiet) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (!recognisable(uptr, ctx)) return ALL_ONES;
    CAPACITY_WIDENER widened(uptr, ctx);
    uint8_t home[512], header[512], bitmap[512];
    if (!read_block(uptr, ctx, 1, home)) return ALL_ONES;
    // The high word comes first in this 32-bit field, so load32 would give the halves in the wrong
    // order.
    uint32_t ibmap_lbn = (uint32_t{load16(home + 2)} << 16) | load16(home + 4);
    if (load16(home + 0) == 0 || ibmap_lbn == 0 || load16(home + 6) == 0 || load16(home + 8) != 1)
        return ALL_ONES;
    if (load16(home + 12) != 0x0101 && load16(home + 12) != 0x0102) return ALL_ONES;
    if (!home_checksums_ok(home)) return ALL_ONES;
    uint64_t header_block = uint64_t{load16(home + 0)} + 1 + ibmap_lbn;
    if (!read_checked_block(uptr, ctx, header_block, header)) return ALL_ONES;
    size_t map = size_t{header[1]} * 2;
    if (map + 14 > 510) return ALL_ONES;  // a pointer reaching past the header
    // The block number is 24 bits wide: its top byte is at map + 10 and its low word at map + 12.
    // A byte of 1 and a word of 0x0020 give 65536 + 32 = 65568.
    uint64_t lbn = (uint64_t{header[map + 10]} << 16) + load16(header + map + 12);
    if (!read_block(uptr, ctx, lbn, bitmap)) return ALL_ONES;
    uint32_t n = bitmap[3];
    // Byte 3 selects which 4-byte entry holds the sector count, again with the high word first.
    // The largest n used is 126, whose entry ends exactly at byte 511; from 127 on the entry at
    // offset 4 is used. The words 0x0002 and 0x0100 stand for 131328 sectors.
    uint32_t sectors = n < 127 ? (uint32_t{load16(bitmap + 4 + 4 * n)} << 16) + load16(bitmap + 6 + 4 * n)
                               : (uint32_t{load16(bitmap + 4)} << 16) + load16(bitmap + 6);
    return report_volume(uptr, quiet, "an ODS1", home + 14, bitmap + 496, sectors);
}

uint64_t sim_disk_ultrix_size(UNIT* uptr, bool quiet) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (!recognisable(uptr, ctx)) return ALL_ONES;
    CAPACITY_WIDENER widened(uptr, ctx);
    uint8_t block[512];
    if (!read_block(uptr, ctx, 31, block)) return ALL_ONES;
    if (load32(block + 440) != 0x32957 || load32(block + 444) != 1) return ALL_ONES;
    uint64_t best = 0;
    int best_index = 0;
    for (int i = 0; i < 8; ++i) {
        // Each of the eight entries is a pair of 32-bit values whose sum is the end of that
        // partition. The sum is taken in 64 bits so that it cannot wrap. The last pair ends at
        // byte 511 of the block.
        uint64_t end = uint64_t{load32(block + 448 + 8 * i)} + load32(block + 452 + 8 * i);
        // Partitions may overlap, so the highest end counts and not the total. With ends of 1000
        // and 3000 in the first two entries, partition b is reported and the size is 3000 * 512 =
        // 1536000 bytes. On a tie the earlier letter is kept.
        if (end > best) {
            best = end;
            best_index = i;
        }
    }
    report(quiet, "%s%d: '%s' Contains Ultrix partitions\n", dev_name(uptr), unit_number(uptr),
           uptr->file_name.c_str());
    report(quiet, "Partition with highest sector: %c, Sectors On Disk: %u\n", 'a' + best_index,
           static_cast<uint32_t>(best));
    return best * 512;
}

uint64_t sim_disk_fs_size(UNIT* uptr, bool quiet) {
    // The first recogniser that accepts the disk decides, and the later ones are not tried. Each
    // prints its own findings unless quiet, and ALL_ONES remains if none of them matches.
    uint64_t size = sim_disk_ods2_size(uptr, quiet);
    if (size == ALL_ONES) size = sim_disk_ods1_size(uptr, quiet);
    if (size == ALL_ONES) size = sim_disk_ultrix_size(uptr, quiet);
    return size;
}

// ---------------------------------------------------------------------------
// Bad-block table

t_stat sim_disk_write_bad_block_table(UNIT* uptr, uint32_t track_sectors, uint32_t words_per_sector) {
    // The sector buffer must at least hold the four header words, and a unit of one sector per
    // track is refused.
    if (track_sectors < 2 || words_per_sector < 16) return SCPE_ARG;
    if (!(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (ctx == nullptr || sim_dev_of_unit(uptr) == nullptr) return SCPE_NOATT;
    if (uptr->flags & UNIT_READ_ONLY) return SCPE_RO;
    // Declining is a success and leaves the disk as it is, so the attach that asked goes on.
    if (!sim_ask_yes_no("Overwrite last track? [N]")) return SCPE_OK;
    // A write of one sector takes ctx->sector_size bytes from the buffer, so it must be at least
    // that long even if the caller's word count is smaller.
    size_t bytes = std::max<size_t>(size_t{words_per_sector} * 2, ctx->sector_size);
    std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[bytes]);
    if (!sector) return SCPE_MEM;
    std::string base = uptr->file_name;
    // Strips the directory part, whichever separator it uses, so the serial number depends on the
    // file's name and not on where it is stored.
    for (char sep : {'/', '\\', ']'}) {
        size_t at = base.rfind(sep);
        if (at != std::string::npos) base = base.substr(at + 1);
    }
    uint32_t serial = eth_compute_crc32(base.data(), base.size());
    std::memset(sector.get(), 0xFF, bytes);
    // The CRC is cut to 31 bits and split into two words, low one first. A CRC of 0x89ABCDEF gives
    // 0xCDEF and 0x09AB. Two zero words follow, and the rest of the sector stays at 0xFF from the
    // fill above.
    uint16_t words[4] = {static_cast<uint16_t>(serial & 0xFFFF), static_cast<uint16_t>((serial >> 16) & 0x7FFF), 0, 0};
    for (int i = 0; i < 4; ++i) {
        sector[2 * i] = static_cast<uint8_t>(words[i]);
        sector[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    uint64_t total = unit_bytes(uptr, ctx) / 2 / words_per_sector;
    // Without this test the subtraction below would wrap on a unit smaller than one track.
    if (total < track_sectors) return SCPE_ARG;
    uint64_t first = total - track_sectors;
    // The same sector is repeated over the first ten sectors of the last track, or over the whole
    // track if it is shorter. With 800 sectors in total and 22 per track, these are LBNs 778 to
    // 787.
    for (uint32_t i = 0; i < std::min<uint32_t>(track_sectors, 10); ++i) {
        if (first + i > UINT32_MAX) return SCPE_ARG;
        t_stat r = sim_disk_wrsect(uptr, static_cast<uint32_t>(first + i), sector.get(), nullptr, 1);
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Errors, debug, help

t_stat sim_disk_report_error(UNIT* uptr, const char* message) {
    if (!(uptr->flags & UNIT_ATTACHABLE)) return SCPE_NOATT;
    if (sim_disk_format_of(uptr) != DISK_FMT_AUTO) {
        // Taken before perror, whose own output may change errno. The value is that of the failed
        // transfer, which disk_io_deliver puts back for queued ones.
        int err = errno;
        std::perror(message);
        sim_print_all("%s %s: %s\n", sim_unit_display_name(uptr), message, std::strerror(err));
    }
    return SCPE_OK;
}

t_stat sim_disk_clear_error(UNIT* uptr) {
    if (!(uptr->flags & UNIT_ATTACHABLE)) return SCPE_NOATT;
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    if (ctx == nullptr) return SCPE_OK;
    // Clears the sticky error state of the C streams behind the container. A RAW container is used
    // through a descriptor and has no such state, so nothing is done for it.
    if (ctx->stream != nullptr) std::clearerr(ctx->stream);
    if (ctx->vhd != nullptr)
        if (FILE* f = vhd_stream(ctx->vhd)) std::clearerr(f);
    return SCPE_OK;
}

void sim_disk_dbg_sector(UNIT* uptr, const uint8_t* data, uint32_t lba, uint32_t length, const char* label,
                         bool detail, uint32_t reason) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    // The unit's debug mask counts as well as the device's, so tracing can be turned on for a
    // single unit. Leaving early avoids formatting the prefix for each sector when nobody is
    // listening.
    if (sim_debug_stream == nullptr || dptr == nullptr || ((dptr->debug_mask | uptr->debug_mask) & reason) == 0)
        return;
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "lbn: %08X ", lba);
    // Without `detail`, a null pointer goes in place of the data, while the length and label are
    // still passed on.
    sim_dbg_dump(dptr, uptr, detail ? data : nullptr, prefix, length, label, reason);
}

t_stat sim_disk_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t, const char*) {
    sim_print_stream(st, "%s Disk Attach Help\n\n", dptr->name);
    sim_print_stream(st,
        "Disk container files can be one of three different types:\n\n"
        "    ZELK   A disk is an unstructured binary file of the size appropriate\n"
        "           for the disk drive being simulated\n"
        "    VHD    Virtual Disk format which is described in the \"Microsoft\n"
        "           Virtual Hard Disk (VHD) Image Format Specification\", Version\n"
        "           1.0 of October 11, 2006: fixed, dynamically expanding and\n"
        "           differencing disks; the disk's size and the simulated drive\n"
        "           type are recorded in the file as metadata.\n"
        "    RAW    platform specific access to physical disk or CD-ROM drives\n\n");
    // For a unit other than the first, the help shows its own command line. The first unit, or no
    // unit, stands for the whole device, and then the attachable units are listed.
    if (uptr != nullptr && uptr != dptr->units) {
        sim_print_stream(st, "  sim> ATTACH {switches} %s diskfile\n\n", sim_unit_display_name(uptr));
    } else {
        if (dptr->unit_count >= 2) {
            for (uint32_t i = 0; i < dptr->unit_count; ++i)
                if (dptr->units[i].flags & UNIT_ATTACHABLE)
                    sim_print_stream(st, "  sim> ATTACH {switches} %s%u diskfile\n", dptr->name, i);
        } else {
            sim_print_stream(st, "  sim> ATTACH {switches} %s diskfile\n", dptr->name);
        }
    }
    sim_print_stream(st, "\n%s attach command switches\n", dptr->name);
    sim_print_stream(st,
        "    -R          Attach Read Only.\n"
        "    -E          Must Exist (if not specified an attempt to create the indicated\n"
        "                disk container will be attempted).\n"
        "    -F          Open the indicated disk container in a specific format (default\n"
        "                is to autodetect VHD defaulting to ZELK if not VHD).\n"
        "    -I          Initialize newly created disk so that each sector contains its\n"
        "                sector address\n"
        "    -K          Verify that the disk contents contain the sector address in each\n"
        "                sector.  Whole disk checked at attach time and each sector is\n"
        "                checked when written.\n"
        "    -C          Create a VHD and copy its contents from another disk (ZELK, RAW,\n"
        "                or VHD format).\n"
        "    -V          Perform a verification pass to confirm successful data copy\n"
        "                operation.\n"
        "    -X          When creating a VHD, create a fixed sized VHD (vs a Dynamically\n"
        "                expanding one).\n"
        "    -D          Create a Differencing VHD (relative to an already existing VHD\n"
        "                disk)\n"
        "    -M          Merge a Differencing VHD into its parent VHD disk\n"
        "    -O          Override consistency checks when attaching differencing disks\n"
        "                which have unexpected parent disk GUID or timestamps\n"
        "    -U          Fix inconsistencies which are overridden by the -O switch\n"
        "    -Y          Answer Yes to prompt to overwrite last track (on disk create)\n"
        "    -N          Answer No to prompt to overwrite last track (on disk create)\n");
    sim_print_stream(st, "Examples:\n"
                         "  sim> show rq\n"
                         "    RQ, address=20001468-2000146B*, no vector, 4 units\n"
                         "    RQ0, 159MB, not attached, write enabled, RD54, autosize, ZELK format\n"
                         "  sim> set rq0 ra81\n"
                         "  sim> attach rq0 RA81.dsk\n"
                         "  sim> attach -c rq1 RA81-Copy.vhd RA81.dsk\n"
                         "  sim> attach -d rq2 RA81-Diff.vhd RA81-Copy.vhd\n"
                         "  sim> set rq2 format=zelk\n"
                         "  sim> attach rq2 RA92.dsk\n");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Drive types named by a container, and the VHD footer check

t_stat sim_disk_set_drive_type_by_name(UNIT* uptr, const DISK_DRIVE_TYPE* drive_types, const char* name) {
    // A recorded name is at most 16 characters, with no NUL after 16.
    std::string wanted(name, strnlen(name, 16));
    // A null table and a row without a set_type function are both tolerated, and lead to the
    // message below. The row's own function applies the type and supplies the status.
    if (drive_types != nullptr)
        for (const DISK_DRIVE_TYPE* t = drive_types; t->name != nullptr; ++t)
            if (wanted == t->name && t->set_type != nullptr) return t->set_type(uptr, t->value, nullptr, t->context);
    std::string shown;
    // The name comes from the container file, so unprintable characters are shown as question
    // marks and cannot disturb the terminal.
    for (char c : wanted) shown += sim_is_printable(static_cast<unsigned char>(c)) ? c : '?';
    sim_print_msg(SCPE_OK, "%s: unknown drive type '%s' in '%s' ignored\n", sim_unit_display_name(uptr),
                  shown.c_str(), uptr->file_name.c_str());
    // An unknown type is reported but is not an error, so the container can still be used with the
    // unit's present type.
    return SCPE_OK;
}

bool sim_disk_is_vhd_footer(const uint8_t* footer) {
    if (std::memcmp(footer, "conectix", 8) != 0) return false;
    // The footer's checksum is the ones' complement of the sum of its bytes, leaving out the four
    // bytes at 64 that hold the checksum itself. A sum of 0x1234 is stored big-endian as FF FF ED
    // CB. The sum of 508 bytes is at most 129540, so it cannot overflow.
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i)
        if (i < 64 || i >= 68) sum += footer[i];
    return ~sum == load32_be(footer + 64);
}
