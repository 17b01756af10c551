// The tape library's readers on any file: the first byte picks the framing
// (bits 0-2, modulo 5) and the density (bits 3-5); the rest is the image.
// Attach scans it (the TPC map first), then records are read forward and
// backward, files spaced with and without the logical-end check, and the
// tape positioned by records and files, each loop bounded.
#include "fuzz_machine.h"

#include "sim_attach.h"
#include "sim_tape.h"

#include <vector>

namespace {

UNIT fuzz_units[1] = {UDATA(nullptr, UNIT_ATTACHABLE | UNIT_READ_ONLY_OK, 0)};
DEVICE fuzz_dev = {
    .name = "FZMT", .units = fuzz_units, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_TYPE_TAPE, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::quiet();
    sim_add_internal_dev(&fuzz_dev);
    static const char* const formats[] = {"ZELK", "E11", "TPC", "P7B", "AWS"};
    const uint8_t mode = data[0];
    UNIT* u = &fuzz_units[0];
    const std::string path = fuzz::input_file(data + 1, size - 1, ".tap");
    sim_switch_word = SWMASK('F') | SWMASK('R');
    const std::string text = std::string(formats[(mode & 7) % 5]) + " " + path;
    const t_stat r = sim_tape_attach(u, text.c_str());
    sim_switch_word = 0;
    if (r != SCPE_OK) return 0;
    sim_tape_set_density_index(u, (mode >> 3) & 7);
    std::vector<uint8_t> buffer(65536);
    uint32_t length = 0;
    for (int i = 0; i < 200; ++i) {
        t_stat st = sim_tape_rdrecf(u, buffer.data(), &length, 65536);
        if (st != TAPE_ST_OK && st != TAPE_ST_TAPE_MARK && st != TAPE_ST_RECORD_ERROR) break;
    }
    for (int i = 0; i < 200; ++i) {
        t_stat st = sim_tape_rdrecr(u, buffer.data(), &length, 65536);
        if (st != TAPE_ST_OK && st != TAPE_ST_TAPE_MARK && st != TAPE_ST_RECORD_ERROR) break;
    }
    uint32_t files = 0, records = 0, objects = 0;
    sim_tape_rewind(u);
    sim_tape_spfilebyrecf(u, 3, &files, &records, true);
    sim_tape_spfilebyrecr(u, 2, &files, &records);
    sim_tape_position(u, TAPE_POS_REWIND | TAPE_POS_CHECK_LEOT, 5, &records, 2, &files, &objects);
    sim_tape_position(u, TAPE_POS_REVERSE | TAPE_POS_RECORDS_ONLY, 7, &records, 0, &files, &objects);
    sim_tape_sprecsf(u, 4, &records);
    sim_tape_sprecsr(u, 4, &records);
    sim_tape_detach(u);
    sim_tape_set_density_index(u, 0);
    return 0;
}
