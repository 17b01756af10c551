// Raw host disks on Linux: pread/pwrite at 64-bit offsets, BLKGETSIZE64 and
// BLKSSZGET for block devices (fstat and 512 for files), the sysfs
// "removable" attribute, and the CD-ROM ioctls for CD-ROM detection, media
// status and eject.
#include "sim_os_disk.h"

#include "scp.h"
#include "sim_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Gives the disk library raw access to Linux block devices, CD-ROMs and plain files through a host
// object that can be replaced. The SIM_OS_DISK_HOST methods pass straight on to the system calls,
// and the functions below reach them through host(), so a replacement sees those calls too.
// Opening yields a descriptor that the size, information, media and flush functions take directly,
// while the sector transfers fetch it from the unit's DISK_CONTEXT and turn a block number into a
// byte offset. Descriptor functions report failure through errno, transfers through a status and a
// count of whole sectors.
int SIM_OS_DISK_HOST::open(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }
int SIM_OS_DISK_HOST::close(int fd) { return ::close(fd); }
ssize_t SIM_OS_DISK_HOST::pread(int fd, void* buffer, size_t count, off_t offset) {
    return ::pread(fd, buffer, count, offset);
}
ssize_t SIM_OS_DISK_HOST::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return ::pwrite(fd, buffer, count, offset);
}
int SIM_OS_DISK_HOST::fdatasync(int fd) { return ::fdatasync(fd); }
int SIM_OS_DISK_HOST::stat(const char* name, struct stat* status) { return ::stat(name, status); }
int SIM_OS_DISK_HOST::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int SIM_OS_DISK_HOST::ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
bool SIM_OS_DISK_HOST::read_sys_file(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *text);
    // An empty file sets the fail bit but not the bad bit, so it counts as read, with empty text;
    // is_removable tests for that.
    return !in.bad();
}

namespace {

SIM_OS_DISK_HOST real_host;
SIM_OS_DISK_HOST* current_host = &real_host;

SIM_OS_DISK_HOST& host() { return *current_host; }

bool is_block_device(int fd) {
    struct stat st;
    return host().fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

bool is_cdrom(int fd) {
    if (!is_block_device(fd)) return false;
    // The request returns a mask of capabilities, so any value from 0 up means a CD-ROM drive;
    // other devices fail it.
    return host().ioctl(fd, CDROM_GET_CAPABILITY, nullptr) >= 0;
}

// The sysfs "removable" attribute of the device, or of the whole disk when
// the device is a partition.
bool is_removable(int fd) {
    struct stat st;
    if (host().fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    std::string base = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                       std::to_string(minor(st.st_rdev));
    std::string text;
    // For a partition such as 8:1 the first path does not exist. The 8:1 entry is a symbolic link
    // into the disk's own directory, so ".." leads to the whole disk, which has the attribute.
    if (!host().read_sys_file(base + "/removable", &text) &&
        !host().read_sys_file(base + "/../removable", &text))
        return false;
    return !text.empty() && text[0] == '1';
}

DISK_CONTEXT* raw_context(UNIT* uptr) {
    DISK_CONTEXT* ctx = sim_disk_context(uptr);
    // raw_fd is -1 until a raw container is open, so a unit attached in another format is treated
    // as unattached here.
    return (ctx != nullptr && ctx->raw_fd >= 0) ? ctx : nullptr;
}

}  // namespace

SIM_OS_DISK_HOST* sim_os_disk_host() { return current_host; }

SIM_OS_DISK_HOST* sim_os_disk_set_host(SIM_OS_DISK_HOST* replacement) {
    SIM_OS_DISK_HOST* previous = current_host;
    // Only the pointer is kept: the replacement must outlive its use. NULL brings the real host
    // back, and handing the returned pointer to a later call restores the earlier one.
    current_host = replacement != nullptr ? replacement : &real_host;
    return previous;
}

// A 32-bit offset would end at 2 GB: block 4194304 of 512 bytes already starts at 2147483648.
t_stat sim_os_disk_raw_available() { return sizeof(off_t) >= 8 ? SCPE_OK : SCPE_NOFNC; }

int sim_os_disk_open_device(const char* name, const char* mode) {
    // The mode is in fopen style, but "w" only asks for write access: nothing is created or
    // truncated here.
    bool write = std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;
    // Write-through for devices: a write is on the device when it returns.
    // Files keep the host's cache and are flushed on request.
    struct stat st;
    // Looked up before the open because O_DSYNC has to be among the open flags. If the lookup
    // fails, the open reports the error.
    bool device = host().stat(name, &st) == 0 && S_ISBLK(st.st_mode);
    int fd = host().open(name, (write ? O_RDWR : O_RDONLY) | (write && device ? O_DSYNC : 0) | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    // A directory opens for reading, but holds no sectors.
    struct stat opened;
    if (host().fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode)) {
        host().close(fd);
        // Set after the close, which may change errno itself.
        errno = EISDIR;
        return -1;
    }
    // What follows concerns only block devices opened for writing, which the host may open
    // although they cannot be written.
    if (!write || !is_block_device(fd)) return fd;
    int read_only = 0;
    int refusal = 0;
    if (is_cdrom(fd))
        refusal = EACCES;
    else if (host().ioctl(fd, BLKROGET, &read_only) == 0 && read_only)
        refusal = EROFS;  // the host opens it but refuses every write
    if (refusal != 0) {
        host().close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

int sim_os_disk_create_file(const char* name) {
    // O_EXCL makes an existing file an error (EEXIST), so a container already there is never
    // overwritten.
    return host().open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int sim_os_disk_close_device(int fd) { return host().close(fd); }

uint64_t sim_os_disk_device_size(int fd) {
    struct stat st;
    // All ones means failure; 0 is a real answer, for instance for an empty file.
    if (host().fstat(fd, &st) != 0) return ~uint64_t{0};
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (host().ioctl(fd, BLKGETSIZE64, &bytes) != 0) return ~uint64_t{0};
        return bytes;
    }
    return static_cast<uint64_t>(st.st_size);
}

int sim_os_disk_device_info(int fd, uint32_t* sector_size, bool* removable, bool* cdrom) {
    *sector_size = 512;
    *removable = false;
    *cdrom = false;
    if (!is_block_device(fd)) return 0;
    int logical = 0;
    // If the query fails, the 512 set above stands, as it does for plain files.
    if (host().ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0)
        *sector_size = static_cast<uint32_t>(logical);
    *cdrom = is_cdrom(fd);
    *removable = *cdrom || is_removable(fd);
    return 0;
}

bool sim_os_disk_media_present(int fd) {
    if (!is_block_device(fd)) return true;
    if (is_cdrom(fd)) {
        // CDSL_CURRENT is a plain number carried in the pointer argument, not an address. An open
        // tray, a drive that is not ready and a failed request all count as no medium.
        int status = host().ioctl(fd, CDROM_DRIVE_STATUS, reinterpret_cast<void*>(CDSL_CURRENT));
        return status == CDS_DISC_OK;
    }
    if (!is_removable(fd)) return true;
    uint64_t bytes = 0;
    // A removable drive that reports a size of zero is taken to be empty.
    return host().ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes != 0;
}

int sim_os_disk_eject(int fd) { return host().ioctl(fd, CDROMEJECT, nullptr) < 0 ? -1 : 0; }

int sim_os_disk_flush(int fd) { return host().fdatasync(fd); }

t_stat sim_os_disk_rdsect(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                          uint32_t sectors) {
    // Cleared first, so the count is valid on the unattached return too.
    if (sectors_done != nullptr) *sectors_done = 0;
    DISK_CONTEXT* ctx = raw_context(uptr);
    if (ctx == nullptr) return SCPE_UNATT;
    if (sim_dbg_enabled(ctx->debug_mask, ctx->device))
        sim_dbg_unit(ctx->debug_mask, uptr, "sim_os_disk_rdsect(unit=%d, lba=0x%X, sects=%d)\n",
                     static_cast<int>(uptr - ctx->device->units), lba, sectors);
    size_t want = static_cast<size_t>(sectors) * ctx->sector_size;
    // Widened before multiplying: in 32 bits, block 8388608 of 512 bytes would wrap to offset 0.
    off_t offset = static_cast<off_t>(lba) * ctx->sector_size;
    size_t got = 0;
    // One pread may return less than asked, so the loop goes on from the bytes already read. The
    // offset travels with each call, so no shared file position is involved.
    while (got < want) {
        ssize_t n = host().pread(ctx->raw_fd, buffer + got, want - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (sectors_done != nullptr) *sectors_done = static_cast<uint32_t>(got / ctx->sector_size);
            return SCPE_IOERR;
        }
        // Reading past the end still returns SCPE_OK; only sectors_done shows the shortfall, and
        // the rest of the buffer is left as it was. With 512-byte sectors, 1300 bytes read out of
        // 2048 count as 2 sectors.
        if (n == 0) break;  // end of the file
        got += static_cast<size_t>(n);
    }
    if (sectors_done != nullptr) *sectors_done = static_cast<uint32_t>(got / ctx->sector_size);
    return SCPE_OK;
}

t_stat sim_os_disk_wrsect(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                          uint32_t sectors) {
    if (sectors_done != nullptr) *sectors_done = 0;
    DISK_CONTEXT* ctx = raw_context(uptr);
    if (ctx == nullptr) return SCPE_UNATT;
    if (sim_dbg_enabled(ctx->debug_mask, ctx->device))
        sim_dbg_unit(ctx->debug_mask, uptr, "sim_os_disk_wrsect(unit=%d, lba=0x%X, sects=%d)\n",
                     static_cast<int>(uptr - ctx->device->units), lba, sectors);
    size_t want = static_cast<size_t>(sectors) * ctx->sector_size;
    off_t offset = static_cast<off_t>(lba) * ctx->sector_size;
    size_t put = 0;
    while (put < want) {
        ssize_t n = host().pwrite(ctx->raw_fd, buffer + put, want - put, offset + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's error
            // report.
            if (n == 0) errno = ENOSPC;
            // Unlike a short read, a short write is an error. If 3000 of 4096 bytes went out, 5
            // sectors of 512 are reported, though part of the sixth has been written as well.
            if (sectors_done != nullptr) *sectors_done = static_cast<uint32_t>(put / ctx->sector_size);
            return SCPE_IOERR;
        }
        put += static_cast<size_t>(n);
    }
    if (sectors_done != nullptr) *sectors_done = static_cast<uint32_t>(put / ctx->sector_size);
    return SCPE_OK;
}
