// The built-in bootstrap against the real MSCP controller: BOOT RQ0 of a
// disk whose first blocks hold the test boot program (progs/bootblk.s),
// with the controller's debug trace on, shows that the bootstrap drives the
// port itself: the four initialisation steps, then SET CONTROLLER
// CHARACTERISTICS, ONLINE and the READs, in that order.
#include "../pdp11/unibus_harness.h"

#include "pdp11_rq.h"
#include "sim_disk.h"
#include "sim_setshow.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace unibus;

namespace {

class BootTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(mctl0_dev);  // memory is sized from these
        install(mctl1_dev);
        install(rq_dev);
        path_ = std::string(::testing::TempDir()) + "boot_" + std::to_string(::getpid());
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        std::remove((path_ + ".dsk").c_str());
        std::remove((path_ + ".txt").c_str());
    }
    std::string path_;
};

TEST_F(BootTest, MscpBootDrivesThePort) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/bootblk.bin", std::ios::binary);
    std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(image.size(), 8192u);
    std::ofstream(path_ + ".dsk", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    ASSERT_EQ(set_cmd(0, "RQ0 RD51"), SCPE_OK);
    sim_disk_set_format(&rq_dev.units[0], 0, "ZELK", nullptr);
    ASSERT_EQ(rq_dev.attach(&rq_dev.units[0], (path_ + ".dsk").c_str()), SCPE_OK);

    ASSERT_EQ(sim_debug_open((path_ + ".txt").c_str(), SWMASK('N'), 0), SCPE_OK);
    rq_dev.debug_mask = 0x0A;  // INIT REQ
    testing::internal::CaptureStdout();
    t_stat r = sys_boot_cmd(5, "RQ0");
    std::string out = testing::internal::GetCapturedStdout();
    sim_debug_close();
    rq_dev.debug_mask = 0;
    EXPECT_EQ(r & ~STATUS_NO_MESSAGE, STOP_HALT) << out;
    EXPECT_NE(out.find("bootblk: all checks passed"), std::string::npos) << out;

    std::ifstream log(path_ + ".txt");
    std::string text{std::istreambuf_iterator<char>(log), {}};
    // In this order: reset by IP, steps 1-4, then the commands.
    const char* steps[] = {
        "initialization started",
        "CSTA=0, SAW=0x8000",  // step 1: one slot per ring, no interrupts
        "CSTA=2, SAW=0x4010",  // step 2: the rings' Unibus address
        "CSTA=3, SAW=0x0",     // step 3: high word, no purge/poll test
        "CSTA=6, SAW=0x1",     // step 4: GO
        "initialization complete",
        "cmd=0004(SCC), mod=0000, unit=0",
        "cmd=0009(ONL), mod=0000, unit=0",
        "cmd=0021( RD), mod=0000, unit=0, bc=00000200, ma=00010000, lbn=00000000",
        "cmd=0021( RD), mod=0000, unit=0, bc=00000200, ma=00010000, lbn=00000001",
        "cmd=0021( RD), mod=0000, unit=0, bc=00000200, ma=00010000, lbn=0000000F",
    };
    size_t at = 0;
    for (const char* s : steps) {
        size_t next = text.find(s, at);
        EXPECT_NE(next, std::string::npos) << s << " (in order)\n" << text.substr(0, 4000);
        if (next != std::string::npos) at = next;
    }
}

}  // namespace
