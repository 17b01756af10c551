// Host-service libraries this build does not have yet: what the control
// program gets from them is what a machine without them sees. There are no
// Ethernet devices to self-test; the console is always the host console, so
// the connection check always passes.
#include "scp.h"
#include "sim_absent.h"

#include <cerrno>

t_stat eth_run_api_tests(DEVICE*) { return SCPE_OK; }

t_stat sim_check_console(int32_t) { return SCPE_OK; }

VHD_DISK* vhd_open(const char*, const char*) {
    errno = ENOSYS;
    return nullptr;
}
VHD_DISK* vhd_create_dynamic(const char*, uint64_t) {
    errno = ENOSYS;
    return nullptr;
}
void vhd_close(VHD_DISK*) {}
uint64_t vhd_size(VHD_DISK*) { return ~uint64_t{0}; }
FILE* vhd_stream(VHD_DISK*) { return nullptr; }
const char* vhd_drive_type(VHD_DISK*) { return ""; }
t_stat vhd_set_drive_type(VHD_DISK*, const char*) { return SCPE_NOFNC; }
t_stat vhd_read_sectors(VHD_DISK*, uint8_t*, uint32_t, uint32_t* sectors_done, uint32_t, uint32_t) {
    if (sectors_done != nullptr) *sectors_done = 0;
    return SCPE_IOERR;
}
t_stat vhd_write_sectors(VHD_DISK*, const uint8_t*, uint32_t, uint32_t* sectors_done, uint32_t, uint32_t) {
    if (sectors_done != nullptr) *sectors_done = 0;
    return SCPE_IOERR;
}
