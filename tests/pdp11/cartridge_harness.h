// The cartridge disk controllers' tests (HK, RL) on the Unibus harness:
// the device installed with a direct map, the host images a test makes
// (removed afterwards), attach with switches, SHOW into a string, and
// the bad-block table a new container gets on its last track. Every unit
// is put back to its defaults after each test.
#pragma once

#include "unibus_harness.h"

#include "sim_disk.h"
#include "sim_setshow.h"
#include "vax_sys.h"

#include <cctype>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace unibus {

class CartridgeHarness : public UnibusHarness {
protected:
    // `defaults` are the SET words that put a unit back as it was at
    // power-up, in the order they are given.
    CartridgeHarness(DEVICE& dev, std::initializer_list<const char*> defaults) : dev_(dev), defaults_(defaults) {}

    void SetUp() override {
        UnibusHarness::SetUp();
        install(dev_);
        map_direct();
        std::string prefix = dev_.name;
        for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        base_ = std::string(::testing::TempDir()) + prefix + "_" + std::to_string(::getpid()) + "_";
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        sim_switch_word = 0;
        for (uint32_t i = 0; i < dev_.unit_count; i++) {
            for (const char* d : defaults_) set_cmd(0, (dev_.name + std::to_string(i) + " " + d).c_str());
            sim_disk_set_format(&dev_.units[i], 0, "AUTO", nullptr);
        }
        for (const std::string& f : files_) std::remove(f.c_str());
    }

    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A name for a host file the test makes; removed after the test.
    std::string file(const std::string& name) {
        std::string f = base_ + name + ".dsk";
        files_.push_back(f);
        std::remove(f.c_str());
        return f;
    }
    // A host file of `bytes` bytes (sparse, zeros).
    std::string image(uint64_t bytes, const std::string& name = "d") {
        std::string f = file(name);
        std::ofstream(f, std::ios::binary).close();
        EXPECT_EQ(::truncate(f.c_str(), static_cast<off_t>(bytes)), 0);
        return f;
    }
    t_stat attach(int unit, const std::string& f, uint32_t switches = 0) {
        sim_switch_word = switches;
        t_stat r = dev_.attach(&dev_.units[unit], f.c_str());
        sim_switch_word = 0;
        return r;
    }
    std::string show(const char* what) {
        return bustest::show_with([&](FILE* f) { EXPECT_EQ(show_dispatch(f, what), SCPE_OK) << what; });
    }

    // The registers' and vector's place after autoconfiguration, and
    // what BOOT <unit> leaves in R0 (the device), R1 (the adapter's node),
    // R2 (the registers' physical address) and R3 (the unit). The device's
    // own boot routine refuses.
    void expect_place_and_boot(uint32_t csr, int32_t vector, const char* unit, int32_t r0, int32_t r2, int32_t r3) {
        EXPECT_EQ(iopage_ua(bus(dev_).base), csr);
        EXPECT_EQ(bus(dev_).vector, vector);
        EXPECT_EQ(sys_boot_parse(unit), SCPE_OK);
        EXPECT_EQ(R[0], r0);
        EXPECT_EQ(R[1], SYS_UBA_NODE);
        EXPECT_EQ(R[2], r2);
        EXPECT_EQ(R[3], r3);
        EXPECT_EQ(dev_.boot(0, &dev_), SCPE_NOFNC);
    }

    // SET <unit 0> <type>, a new container, SET -Y <unit 0> BADBLOCK and
    // DETACH: the container's bytes.
    std::string bad_block_disk(const char* type) {
        const std::string f = file("bb");
        const std::string unit = std::string(dev_.name) + "0";
        set_cmd(0, (unit + " " + type).c_str());
        EXPECT_EQ(attach(0, f, SWMASK('N')), SCPE_OK);
        sim_switch_word = SWMASK('Y');
        EXPECT_EQ(set_cmd(0, (unit + " BADBLOCK").c_str()), SCPE_OK);
        sim_switch_word = 0;
        dev_.detach(&dev_.units[0]);
        return slurp(f);
    }
    // The table on the last track of `disk`: ten sectors of serial, two
    // zero words and no bad blocks, the rest of the track zeros.
    static void expect_bad_block_track(const std::string& disk, size_t sectors, size_t sector_bytes) {
        const size_t track = disk.size() - sectors * sector_bytes;
        for (size_t s = 0; s < sectors; s++) {
            SCOPED_TRACE(s);
            const std::string sec = disk.substr(track + sector_bytes * s, sector_bytes);
            if (s >= 10) {
                EXPECT_EQ(sec, std::string(sector_bytes, '\0'));
                continue;
            }
            EXPECT_EQ(sec.substr(4, 4), std::string(4, '\0')) << "words 2-3 zero";
            EXPECT_EQ(sec.substr(8), std::string(sector_bytes - 8, '\xFF')) << "no bad blocks";
            EXPECT_EQ(sec.substr(0, 4), disk.substr(track, 4)) << "serial repeated";
        }
    }

    DEVICE& dev_;
    std::vector<const char*> defaults_;
    std::string base_;
    std::vector<std::string> files_;
};

}  // namespace unibus
