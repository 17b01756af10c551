// The console floppy's functions under every track and sector the program
// can write, and its registers under a flood of writes: never outside the
// image or the buffer (the sanitizer builds check), every error code where
// it belongs, and each of the 800 sectors of an image reached by exactly one
// track and sector.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "scp.h"
#include "vax_defs.h"
#include "vax_sys.h"

namespace {

constexpr uint32_t CS0 = 0x200B0004, CS1 = 0x200B0006, CS2 = 0x200B0008, EB = 0x200B0010, CA = 0x200B0012,
                   FB = 0x200B0016;

class ConsoleFloppyTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_event_queue_reset();
        path_ = std::string(::testing::TempDir()) + "cs_" + std::to_string(::getpid()) + ".img";
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (uint32_t block = 0; block < 800; block++)
            for (int i = 0; i < 128; i++) std::fwrite(&block, 4, 1, f);  // each block holds its number
        std::fclose(f);
        sim_switch_word = 0;
        sim_quiet_flag = 1;
        ASSERT_EQ(sim_attach_unit(&cs_dev, &cs_dev.units[0], path_.c_str()), SCPE_OK);
        ASSERT_EQ(cs_dev.reset(&cs_dev), SCPE_OK);
    }
    void TearDown() override {
        sim_detach_unit(&cs_dev, &cs_dev.units[0]);
        std::remove(path_.c_str());
        sim_quiet_flag = 0;
        fl_int = 0;
        cs_dev.reset(&cs_dev);
    }
    // Runs a function at once (the service, not the CTIME wait).
    static int32_t run(int32_t fnc, int32_t track, int32_t sector, int32_t unit = 0) {
        fl_wr(CS1, track, 1);
        fl_wr(CS2, sector, 1);
        fl_wr(CS0, (fnc << 4) | (unit << 1), 1);
        UNIT* u = &cs_dev.units[unit];
        EXPECT_EQ(u->service(u), SCPE_OK);
        return fl_rd(CS1) >> 16;  // ECODE, in the upper lane of its address
    }
    static uint32_t buffer_first_long() {
        fl_wr(CA, 0, 1);
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(fl_rd(EB) & 0xFF) << (8 * i);
        return v;
    }
    std::string path_;
};

TEST_F(ConsoleFloppyTest, EveryTrackAndSector) {
    std::set<uint32_t> blocks;
    for (int32_t track = 0; track < 128; track++) {
        for (int32_t sector = 0; sector < 16; sector++) {
            for (int32_t fnc : {4, 7}) {
                SCOPED_TRACE(std::to_string(fnc) + " " + std::to_string(track) + "/" + std::to_string(sector));
                ASSERT_EQ(cs_dev.reset(&cs_dev), SCPE_OK);  // ECODE back to 0
                const int32_t ecode = run(fnc, track, sector);
                const bool good = track < 80 && sector >= 1 && sector <= 10;
                EXPECT_EQ(ecode, track >= 80 ? 0x20 : good ? 0 : 0xB8);
                EXPECT_EQ(fl_int, 1);
                fl_int = 0;
                if (good && fnc == 4) blocks.insert(buffer_first_long());
            }
        }
    }
    EXPECT_EQ(blocks.size(), 800u);
    EXPECT_EQ(*blocks.rbegin(), 799u);
}

TEST_F(ConsoleFloppyTest, ErrorsOfTheDrive) {
    EXPECT_EQ(run(4, 1, 1, 1), 0x50);  // drive 1 has no image
    cs_dev.units[0].flags |= 0x10000;
    EXPECT_EQ(run(7, 1, 1), 0xB0);
    cs_dev.units[0].flags &= ~0x10000u;
    EXPECT_EQ(run(4, 1, 1), 0xB0) << "a good transfer keeps the last error";
    ASSERT_EQ(fl_int, 1);
    ASSERT_EQ(cs_dev.reset(&cs_dev), SCPE_OK);
    EXPECT_EQ(fl_int, 0) << "the reset withdraws the request";
    EXPECT_EQ(run(4, 1, 1), 0);
}

TEST_F(ConsoleFloppyTest, RegisterFloodStaysInTheBuffer) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 200000; i++) {
        const uint32_t pa = 0x200B0000 + (next() >> 16) % 32;
        const int32_t value = static_cast<int32_t>(next() >> 8);
        if (next() & 0x100)
            fl_wr(pa, value, 1);
        else
            fl_rd(pa);
        // a started function runs at once, with whatever the flood left
        for (uint32_t n = 0; n < cs_dev.unit_count; n++) {
            UNIT* u = &cs_dev.units[n];
            if (sim_is_active(u)) {
                sim_cancel(u);
                u->service(u);
            }
        }
    }
    // the pointer stops at the last byte
    fl_wr(CA, 0, 1);
    for (int i = 0; i < 600; i++) fl_wr(FB, i, 1);
    fl_wr(CA, 0, 1);
    for (int i = 0; i < 511; i++) fl_rd(EB);
    EXPECT_EQ(fl_rd(EB), 599 & 0xFF);
    EXPECT_EQ(fl_rd(EB), 599 & 0xFF);
}

}  // namespace
