// Interfaces of host-service libraries that this build does not have yet
// (the Ethernet library, the console connection check). The control program
// calls them; sim_absent.cpp
// answers for them the way a machine without those libraries behaves. Each
// declaration moves to its library's own header when the library is built.
#pragma once

#include "sim_defs.h"

// Self test of the Ethernet library.
t_stat eth_run_api_tests(DEVICE* dptr);

// The console connection check (Telnet or serial console).
t_stat sim_check_console(int32_t seconds);

// VHD containers: the disk library recognises a VHD by its footer; opening
// or creating one fails (errno ENOSYS) until the VHD library is built.
struct VHD_DISK;
VHD_DISK* vhd_open(const char* name, const char* mode);
VHD_DISK* vhd_create_dynamic(const char* name, uint64_t bytes);
void vhd_close(VHD_DISK* vhd);
uint64_t vhd_size(VHD_DISK* vhd);
FILE* vhd_stream(VHD_DISK* vhd);
// The drive type recorded in the footer: 16 bytes, NUL-padded, with no NUL
// when all 16 are used.
const char* vhd_drive_type(VHD_DISK* vhd);
t_stat vhd_set_drive_type(VHD_DISK* vhd, const char* type);
t_stat vhd_read_sectors(VHD_DISK* vhd, uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                        uint32_t sector_size, uint32_t lba);
t_stat vhd_write_sectors(VHD_DISK* vhd, const uint8_t* buffer, uint32_t sectors, uint32_t* sectors_done,
                         uint32_t sector_size, uint32_t lba);
