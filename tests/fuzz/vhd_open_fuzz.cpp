// VHD open and read on any file: the input is the container (its header,
// BAT, bitmaps and locators as the fuzzer shapes them; a locator may name
// any host path). It is opened as a VHD, with -O when the last byte is odd,
// and read at LBNs taken from the input, in 512-byte sectors through the
// VHD calls and in 256-byte sectors through the disk library (whose
// widening reaches the VHD in whole 512-byte sectors).
#include "fuzz_machine.h"

#include "sim_disk.h"
#include "sim_vhd.h"

#include <cstring>

extern UNIT rq_units[];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::quiet();
    const std::string path = fuzz::input_file(data, size, ".vhd");
    sim_switch_word = (data[size - 1] & 1) ? SWMASK('O') : 0;
    VHD_HEADERS headers;
    vhd_read_headers(path.c_str(), &headers, true, true);
    if (VHD_DISK* vhd = vhd_open(path.c_str(), "rb")) {
        uint64_t sectors = vhd_size(vhd) / 512;
        uint8_t buffer[8 * 512];
        for (size_t i = 0; i + 4 <= size && i < 128; i += 4) {
            uint32_t lba;
            std::memcpy(&lba, data + i, 4);
            uint32_t done = 0;
            uint32_t n = 1 + (data[i] & 7);
            if (sectors > 0) vhd_read_sectors(vhd, buffer, n, &done, 512, static_cast<uint32_t>(lba % sectors));
            vhd_read_sectors(vhd, buffer, 1, &done, 512, lba);
        }
        vhd_drive_type(vhd);
        vhd_close(vhd);
    }
    UNIT* u = &rq_units[0];
    u->flags &= ~(DISK_FMT_MASK | UNIT_READ_ONLY);
    sim_disk_set_format(u, 0, "VHD", nullptr);
    const uint64_t capacity = u->capacity;
    sim_switch_word |= SWMASK('R') | SWMASK('E');
    if (sim_disk_attach(u, path.c_str(), 256, 2, false, 0, nullptr, 0, 0) == SCPE_OK) {
        uint8_t buffer[3 * 256];
        for (size_t i = 0; i + 2 <= size && i < 32; i += 2) {
            uint32_t done = 0;
            sim_disk_rdsect(u, data[i] | (data[i + 1] << 8), buffer, &done, 1 + (data[i] % 3));
        }
        sim_disk_detach(u);
    }
    sim_switch_word = 0;
    u->flags &= ~(DISK_FMT_MASK | UNIT_READ_ONLY);
    u->capacity = capacity;
    return 0;
}
