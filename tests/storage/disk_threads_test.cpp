// The disk I/O workers under load: many queued transfers on several units
// while SET ASYNCH is toggled, transfers are cancelled and units detached
// with one in flight. Every transfer completes exactly once unless it was
// cancelled, and no completion arrives for a cancelled one. Runs under
// ThreadSanitizer in CI.
#include "disk_fixture.h"

#include <array>
#include <random>

using namespace disk_test;

namespace {

constexpr int OPERATIONS = 10000;
constexpr uint32_t MAX_SECTORS = 8;

struct UnitLoad {
    int number = 0;
    bool outstanding = false;
    int current = -1;  // operation id in flight
    std::vector<uint8_t> buffer = std::vector<uint8_t>(MAX_SECTORS * 512);
    uint32_t done = 0;
};

std::array<UnitLoad, 4> loads;
std::vector<int> completions_of;  // per operation id
int strays;                       // completions with nothing outstanding

void completed(UNIT* uptr, t_stat) {
    for (auto& l : loads) {
        if (dk(l.number) != uptr) continue;
        if (!l.outstanding) {
            ++strays;
            return;
        }
        ++completions_of[l.current];
        l.outstanding = false;
        return;
    }
    ++strays;
}

}  // namespace

TEST_F(DiskTest, IoWorkerThreadsUnderLoad) {
    completions_of.assign(OPERATIONS, 0);
    strays = 0;
    sim_quiet_flag = 1;
    set_asynch_cmd(1, "");
    for (int i = 0; i < 4; ++i) {
        loads[i] = UnitLoad{};
        loads[i].number = i;
        ASSERT_EQ(attach(i, path("unit" + std::to_string(i) + ".dsk"), "N"), SCPE_OK);
    }
    std::mt19937 rng(7);
    std::vector<bool> cancelled(OPERATIONS, false);
    int id = 0;
    int detaches = 0, cancels = 0, toggles = 0;
    while (id < OPERATIONS) {
        UnitLoad& l = loads[rng() % 4];
        UNIT* uptr = dk(l.number);
        uint32_t action = rng() % 100;
        if (action < 3) {
            set_asynch_cmd(sim_async_io_enabled ? 0 : 1, "");
            ++toggles;
        } else if (l.outstanding && action < 10) {
            sim_cancel(uptr);
            cancelled[l.current] = true;
            l.outstanding = false;
            ++cancels;
        } else if (action < 12) {
            std::string name = uptr->file_name;
            ASSERT_EQ(sim_disk_detach(uptr), SCPE_OK);
            EXPECT_FALSE(l.outstanding) << "detach delivers the completion in flight";
            sim_cancel(uptr);
            ASSERT_EQ(attach(l.number, name, "N"), SCPE_OK);
            ++detaches;
        } else if (!l.outstanding) {
            uint32_t sectors = 1 + rng() % MAX_SECTORS;
            uint32_t size = sim_disk_context(uptr)->sector_size;
            uint32_t total = static_cast<uint32_t>(uptr->capacity * 2 / size);
            uint32_t lba = rng() % (total - sectors);
            l.outstanding = true;
            l.current = id++;
            t_stat r = (rng() % 2)
                           ? sim_disk_rdsect_async(uptr, lba, l.buffer.data(), &l.done, sectors, completed)
                           : sim_disk_wrsect_async(uptr, lba, l.buffer.data(), &l.done, sectors, completed);
            ASSERT_EQ(r, SCPE_OK);
        } else {
            sim_async_drain();
            // Off the event queue once delivered (a cancel before would
            // drop the completion).
            if (!l.outstanding && rng() % 4 == 0) sim_cancel(uptr);
        }
    }
    // Let everything still in flight finish and be delivered.
    set_asynch_cmd(0, "");
    sim_async_drain();
    for (auto& l : loads) {
        EXPECT_FALSE(l.outstanding) << "unit " << l.number;
        ASSERT_EQ(sim_disk_detach(dk(l.number)), SCPE_OK);
    }
    EXPECT_EQ(strays, 0);
    for (int i = 0; i < OPERATIONS; ++i)
        ASSERT_EQ(completions_of[i], cancelled[i] ? 0 : 1) << "operation " << i;
    EXPECT_GT(cancels, 0);
    EXPECT_GT(detaches, 0);
    EXPECT_GT(toggles, 0);
}
