// Raw host disks: the host side of the disk library's "RAW" format.
//
// A RAW container is a host file descriptor (a block device, a CD-ROM or an
// ordinary file) read and written with pread/pwrite at 64-bit offsets. Block
// devices are opened with O_DSYNC for writing, so every write reaches the
// device; ordinary files go through the host's cache and are flushed with
// fdatasync. O_DIRECT is not used: buffers need no alignment.
//
// Every host call goes through SIM_OS_DISK_HOST, so tests can stand in for
// devices the test machine does not have (removable media, CD-ROMs, media
// that comes and goes).
#pragma once

#include "sim_defs.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class SIM_OS_DISK_HOST {
public:
    virtual ~SIM_OS_DISK_HOST() = default;
    virtual int open(const char* name, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
    virtual int fdatasync(int fd);
    virtual int stat(const char* name, struct stat* status);
    virtual int fstat(int fd, struct stat* status);
    virtual int ioctl(int fd, unsigned long request, void* argument);
    // The first line of a small sysfs file; false when it cannot be read.
    virtual bool read_sys_file(const std::string& path, std::string* text);
};

// The host calls in use; set_host replaces them (NULL: the real host) and
// returns the previous one.
SIM_OS_DISK_HOST* sim_os_disk_host();
SIM_OS_DISK_HOST* sim_os_disk_set_host(SIM_OS_DISK_HOST* host);

// The "RAW" format's availability check: 64-bit offsets (always here).
t_stat sim_os_disk_raw_available();
// Opens an existing device or file: read-only when the mode has no 'w' or
// '+'. A CD-ROM opened for writing is closed again and fails with EACCES,
// and a read-only block device with EROFS, so the attach falls back to
// read-only. -1 with errno set on failure.
int sim_os_disk_open_device(const char* name, const char* mode);
// Creates a new ordinary file (exclusively) and opens it read/write.
int sim_os_disk_create_file(const char* name);
int sim_os_disk_close_device(int fd);
// Bytes on the device or in the file; all ones (errno set) on failure.
uint64_t sim_os_disk_device_size(int fd);
// Logical sector size (512 for files), removable media, CD-ROM. 0 on
// success.
int sim_os_disk_device_info(int fd, uint32_t* sector_size, bool* removable, bool* is_cdrom);
// True when the media is present (always for fixed media).
bool sim_os_disk_media_present(int fd);
// Ejects removable media; 0, or -1 with errno set.
int sim_os_disk_eject(int fd);
// Writes the host's buffers for the file to the device.
int sim_os_disk_flush(int fd);
// One transfer of sectors x the unit's sector size at LBN x sector size;
// sectors-done gets the whole sectors moved. SCPE_IOERR (errno set) on a
// host failure. A read beyond the end of a file moves fewer sectors.
t_stat sim_os_disk_rdsect(UNIT* uptr, uint32_t lba, uint8_t* buffer, uint32_t* sectors_done,
                          uint32_t sectors);
t_stat sim_os_disk_wrsect(UNIT* uptr, uint32_t lba, const uint8_t* buffer, uint32_t* sectors_done,
                          uint32_t sectors);
