// The disk library on any container: the first byte picks the unit's
// sector size (512 or 256: 256-byte sectors on a RAW file go through the
// widening path), whether the format is detected or forced to ZELK, and
// whether the unit keeps its size; the rest is the container. Attach runs
// the file-system recognisers over it; then sectors are read at LBNs taken
// from the input and one is written back, and the unit is detached.
#include "fuzz_machine.h"

#include "sim_disk.h"

#include <cstring>

extern UNIT rq_units[];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::quiet();
    const uint8_t mode = data[0];
    const uint32_t sector = (mode & 1) ? 256 : 512;
    const std::string path = fuzz::input_file(data + 1, size - 1, ".dsk");
    UNIT* u = &rq_units[0];
    u->flags &= ~(DISK_FMT_MASK | UNIT_READ_ONLY);
    if (mode & 2) sim_disk_set_format(u, 0, "ZELK", nullptr);
    const uint64_t capacity = u->capacity;
    sim_switch_word = 0;
    const t_stat r = sim_disk_attach(u, path.c_str(), sector, 2, (mode & 4) != 0, 0, nullptr, 0, 0);
    if (r == SCPE_OK) {
        uint8_t buffer[4 * 512];
        for (size_t i = 1; i + 4 <= size && i < 64; i += 4) {
            uint32_t lba;
            std::memcpy(&lba, data + i, 4);
            uint32_t done = 0;
            sim_disk_rdsect(u, lba % 256, buffer, &done, 1 + (data[i] & 3));
            sim_disk_rdsect(u, lba, buffer, &done, 1);
        }
        sim_disk_wrsect(u, data[size - 1], buffer, nullptr, 1);
        sim_disk_container_size(u);
        sim_disk_detach(u);
    }
    u->flags &= ~DISK_FMT_MASK;
    u->capacity = capacity;
    return 0;
}
