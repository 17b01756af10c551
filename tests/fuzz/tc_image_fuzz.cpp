// The DECtape loader and write-back on any file: the first byte picks the
// attach switch (none, -T, -F, -A) and a size class (the input alone, or
// padded with zeros to just under, at or over each image size); the
// second, a function to run on the tape (search, read data, read all,
// write data, write all; forward or reverse). Then the tape is detached,
// which writes a changed image back in its format.
#include "fuzz_machine.h"

#include "pdp11_io.h"
#include "sim_attach.h"

#include <vector>

extern DEVICE tc_dev;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::quiet();
    fuzz::machine_once();
    static const uint32_t switches[] = {0, SWMASK('T'), SWMASK('F'), SWMASK('A')};
    static const size_t sizes[] = {0, 295935, 295936, 295937, 380292, 380293, 591872, 591873};
    const uint8_t mode = data[0], op = data[1];
    std::vector<uint8_t> file(data + 2, data + size);
    const size_t pad = sizes[(mode >> 2) & 7];
    if (file.size() < pad) file.resize(pad, 0);
    const std::string path = fuzz::input_file(file.data(), file.size(), ".dt");
    BUSINFO* dib = fuzz::enable(tc_dev);
    UNIT* u = &tc_dev.units[0];
    sim_switch_word = switches[mode & 3];
    const t_stat r = tc_dev.attach(u, path.c_str());
    sim_switch_word = 0;
    if (r == SCPE_OK) {
        // Unibus page 0 onto memory page 0x100 for read and write data.
        for (int i = 0; i < 8; i++) uba_map[i] = 0x80000000u | (0x100 + i);
        fuzz::reg_wr(dib, 4, -256 & 0xFFFF);  // TCWC
        fuzz::reg_wr(dib, 6, 0);              // TCBA
        static const int32_t fnc[] = {1, 2, 3, 6, 7, 1, 2, 3};
        const int32_t rev = (op & 8) ? 0x800 : 0;
        fuzz::reg_wr(dib, 2, 1 | (fnc[op & 7] << 1) | rev);
        for (int n = 0; n < 3000 && sim_is_active(u); n++) {
            fuzz::next_events();
            if (fuzz::reg_rd(dib, 2) & 0x80) {
                fuzz::reg_rd(dib, 8);       // read all takes the word
                fuzz::reg_wr(dib, 8, n);    // write all gives one
                if ((op & 0x30) == 0x10) fuzz::reg_wr(dib, 2, 1 | (fnc[op & 7] << 1) | rev);
            }
        }
        tc_dev.detach(u);
    }
    tc_dev.reset(&tc_dev);
    sim_event_queue_reset();
    return 0;
}
