// The card reader's deck readers on any file: the first byte picks the
// attach switch (none, -A, -B, -I), AUTOEOF, the punch code and the file
// name's extension; the rest is the deck. The reader is then driven as a
// program drives it, card after card, until the hopper is empty.
#include "fuzz_machine.h"

#include "pdp11_io.h"
#include "sim_attach.h"

extern DEVICE cr_dev;

namespace {

constexpr int32_t CRS_CARDDONE = 0x4000, CRS_ERR = 0x8000, CRS_COLRDY = 0x80, CRS_IE = 0x40, CRS_READ = 1;

int32_t reg(BUSINFO* dib, int32_t r) {
    int32_t v = 0;
    dib->rd(&v, static_cast<int32_t>(dib->base) + 2 * r, BUS_READ);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::quiet();
    static const char* const codes[] = {"DEFAULT", "026", "026FTN", "026DECASCII",
                                        "029", "EBCDIC", "026DEC", "029DECASCII"};
    static const char* const suffixes[] = {".deck", ".txt", ".cbn", ".TXT"};
    static const uint32_t switches[] = {0, SWMASK('A'), SWMASK('B'), SWMASK('I')};
    const uint8_t mode = data[0];
    cr_dev.flags &= ~DEVICE_DISABLED;
    UNIT* u = &cr_dev.units[0];
    u->flags = (mode & 4) ? u->flags | (1u << 18) : u->flags & ~(1u << 18);
    for (MODIFIER* m = cr_dev.modifiers; m->mask != 0; m++)
        if (m->show_name != nullptr && std::string(m->show_name) == "TRANSLATION")
            m->set_action(u, 0, codes[(mode >> 3) & 7], nullptr);
    const std::string path = fuzz::input_file(data + 1, size - 1, suffixes[mode >> 6]);
    sim_switch_word = switches[mode & 3];
    const t_stat r = cr_dev.attach(u, path.c_str());
    sim_switch_word = 0;
    if (r != SCPE_OK) return 0;
    cr_dev.reset(&cr_dev);
    for (MODIFIER* m = cr_dev.modifiers; m->mask != 0; m++)
        if (m->set_name != nullptr && std::string(m->set_name) == "RESET") m->set_action(u, 0, nullptr, nullptr);
    BUSINFO* dib = static_cast<BUSINFO*>(cr_dev.context);
    const bool ie = (mode & 0x20) != 0;
    // Every card takes at most its columns plus the blower's events; a deck
    // of a few kilobytes holds at most some hundred cards.
    for (int card = 0; card < 2000; card++) {
        dib->wr(CRS_READ | (ie ? CRS_IE : 0), static_cast<int32_t>(dib->base), BUS_WRITE_WORD);
        bool done = false;
        for (int n = 0; n < 200 && sim_is_active(u); n++) {
            fuzz::next_events();
            const int32_t crs = reg(dib, 0);
            if (crs & CRS_COLRDY) {
                reg(dib, 1);
                reg(dib, 2);
            }
            if (ie) dib->ack[0]();
            if (crs & CRS_CARDDONE) {
                done = true;
                break;
            }
        }
        if (!done && (reg(dib, 0) & CRS_ERR)) break;
    }
    cr_dev.detach(u);
    sim_event_queue_reset();
    return 0;
}
