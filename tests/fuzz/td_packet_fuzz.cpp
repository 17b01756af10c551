// The TU58 protocol on any byte stream from the program: each input byte
// goes to the transmit buffer, except 0xFF, which toggles a break on the
// line; between bytes the drive runs and everything it sends is taken.
// The first byte picks the controller count and which drives hold a
// cartridge (drive 1 write locked or not).
#include "fuzz_machine.h"

#include "pdp11_io.h"
#include "sim_attach.h"

#include <vector>

extern DEVICE tdc_dev;

namespace {

void drain(BUSINFO* dib, int32_t events) {
    for (int n = 0; n < events; n++) {
        if (fuzz::reg_rd(dib, 0) & 0x80) fuzz::reg_rd(dib, 2);
        if (sim_event_queue == SIM_QUEUE_END) break;
        fuzz::next_events();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::quiet();
    fuzz::machine_once();
    static std::string image;
    if (image.empty()) {
        std::vector<uint8_t> bytes(262144);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 13);
        image = fuzz::input_file(bytes.data(), bytes.size(), ".tu58");
    }
    BUSINFO* dib = fuzz::enable(tdc_dev);
    const uint8_t mode = data[0];
    for (MODIFIER* m = tdc_dev.modifiers; m->mask != 0; m++)
        if (m->set_name && std::string(m->set_name) == "CONTROLLERS") m->set_action(nullptr, 0, (mode & 1) ? "2" : "1", nullptr);
    UNIT* d0 = &tdc_dev.units[0];
    UNIT* d1 = &tdc_dev.units[1];
    if (mode & 2) sim_attach_unit(&tdc_dev, d0, image.c_str());
    if (mode & 4) sim_attach_unit(&tdc_dev, d1, image.c_str());
    d1->flags = (mode & 8) ? d1->flags | (1u << 16) : d1->flags & ~(1u << 16);
    const int32_t ctlr = (mode & 0x10) && (mode & 1) ? 8 : 0;
    bool brk = false;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0xFF) {
            brk = !brk;
            fuzz::reg_wr(dib, ctlr + 4, brk ? 1 : 0);
        } else {
            fuzz::reg_wr(dib, ctlr + 6, data[i]);
        }
        drain(dib, 4);
    }
    drain(dib, 20000);
    // Detach without writing back: the shared image stays as it is.
    d0->flags |= UNIT_READ_ONLY;
    d1->flags |= UNIT_READ_ONLY;
    if (d0->flags & UNIT_ATTACHED) sim_detach_unit(&tdc_dev, d0);
    if (d1->flags & UNIT_ATTACHED) sim_detach_unit(&tdc_dev, d1);
    d1->flags &= ~(1u << 16);
    tdc_dev.reset(&tdc_dev);
    sim_event_queue_reset();
    return 0;
}
