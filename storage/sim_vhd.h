// VHD containers: fixed, dynamically expanding and differencing Virtual
// Hard Disk files (the Microsoft VHD image format, version 1.0), which the
// disk library (sim_disk.h) opens, creates, reads and writes through these
// calls.
//
// On disk every VHD ends in a 512-byte footer (a dynamic or differencing
// disk also starts with a copy of it); a dynamic disk has a 1024-byte
// header, a block allocation table (BAT) of 32-bit entries giving each
// block's position in 512-byte units, and its blocks: a sector bitmap
// followed by the block's data. A differencing disk names its parent by
// unique id, time stamp and locators (an absolute "W2ku" and a relative
// "W2ru" path, UTF-16, '\' separators); a sector whose bitmap bit is clear
// is read from the parent. All metadata is big-endian.
//
// The container's sectors are always 512 bytes: a unit with 256-byte
// sectors reaches them through the disk library's read-modify-write.
//
// Failures answer a null handle (or a status) with the host error number
// set: ENOENT no such file, EBADF parent missing or changed, EAGAIN saved
// state, EEXIST the file exists, EINVAL not a valid VHD, EFBIG too big,
// ERANGE a transfer outside the disk, ELOOP a parent chain deeper than 16
// or cyclic.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <string>
#include <vector>

struct VHD_DISK;

// The switches of the attach that opens or creates: -O opens a
// differencing disk whose parent changed, -U (with -O, writable) records
// the parent's actual identity, -X creates fixed disks.
VHD_DISK* vhd_open(const char* name, const char* mode);
void vhd_close(VHD_DISK* vhd);
uint64_t vhd_size(VHD_DISK* vhd);
FILE* vhd_stream(VHD_DISK* vhd);

// sectors: 512-byte sectors; block_size 0: 2 MB. The new file is opened
// "rb+". An existing file is never touched (EEXIST).
VHD_DISK* vhd_create(const char* name, uint64_t sectors, uint32_t block_size, bool fixed);
// A disk of the byte size: fixed when the attach has -X, else dynamic.
VHD_DISK* vhd_create_dynamic(const char* name, uint64_t bytes);
VHD_DISK* vhd_create_differencing(const char* name, const char* parent_name);
// Merges the differencing disk into its parent and deletes it; the
// parent's name in parent_name. Null with errno set on failure.
VHD_DISK* vhd_merge(const char* name, std::string* parent_name);

// The drive type recorded in the footer: 16 bytes, NUL-padded, with no NUL
// when all 16 are used.
const char* vhd_drive_type(VHD_DISK* vhd);
t_stat vhd_set_drive_type(VHD_DISK* vhd, const char* type);

// The transfer's byte offset and length must be multiples of 512.
t_stat vhd_read_sectors(VHD_DISK* vhd, uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                        uint32_t sector_size, uint32_t lba);
t_stat vhd_write_sectors(VHD_DISK* vhd, const uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                         uint32_t sector_size, uint32_t lba);

// The headers of a VHD file, checked; with want_parent, the parent's path
// found through the locators (and checked against the parent). Answers 0
// or a host error number.
struct VHD_HEADERS {
    uint8_t footer[512] = {};
    uint8_t dynamic[1024] = {};
    std::vector<uint32_t> bat;
    uint32_t mtime = 0;     // modification time, seconds since 2000-01-01
    uint64_t file_size = 0;
    std::string parent;     // host path of the parent
};
int vhd_read_headers(const char* name, VHD_HEADERS* headers, bool want_bat, bool want_parent);

// Paths: the host's lexically absolute path ('/' separators); a host path
// in the VHD form ('\' separators, "." and ".." resolved; empty when ".."
// climbs above the root); a VHD path in host form.
std::string vhd_full_path(const char* name);
std::string vhd_host_to_vhd_path(const std::string& path);
std::string vhd_vhd_to_host_path(const std::string& path);

// A new version 4 UUID from the host's random source.
void vhd_new_uuid(uint8_t uuid[16]);

// The CHS geometry recorded for a size: cylinders << 16 | heads << 8 |
// sectors per track.
uint32_t vhd_chs_geometry(uint64_t sectors);
