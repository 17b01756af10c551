// The RX211 floppy controller on the Unibus harness: commands with their
// parameters handed over RYDB as TR rises, FILL/WRITE and READ/EMPTY at a
// published offset, the error codes, SET DENSITY (which resizes the held
// image, and refuses a drive without an image or a locked one), autosize
// by file size, INIT, and the write-back at detach.
#include "unibus_harness.h"

#include "sim_setshow.h"
#include "vax_sys.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

// Drives the controller through its two registers and checks the results in memory, in device
// registers and in image files on disk. Tests go mostly through cmd(), which feeds parameters and
// waits for DONE; reg() and show() then read the device's own state. Sector data moves in two
// stages: FILL and EMPTY copy between memory and the controller's buffer, WRITE and READ between
// that buffer and the held image. The device is global, so the fixture puts its unit settings back
// after each test.
extern DEVICE ry_dev;

using namespace unibus;

namespace {

constexpr uint32_t RYCS = 0777170, RYDB = 0777172;
// RYCS bits. The function code sits above GO, so READ (3) goes in as 3 << 1 = 6.
constexpr int32_t GO = 1, DONE = 0x20, IE = 0x40, TR = 0x80, DEN = 0x100, INIT = 0x4000, ERR = 0x8000;
enum { FILL = 0, EMPTY = 1, WRITE = 2, READ = 3, SDEN = 4, RDST = 5, WRDEL = 6, RDERR = 7 };
// The low 16 bits are zero, so an address passed through RYDB is only an offset; bit 16 has to
// travel in RYCS.
constexpr uint32_t BUF = 0x10000;
// 77 tracks of 26 sectors: 77 * 26 * 128 = 256256 bytes single, and twice that with 256-byte
// sectors.
constexpr uint64_t SD = 256256, DD = 512512;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// A file that can't be examined counts as size 0, which matches neither image size.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class RyTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(ry_dev);
        map_direct();
        base_ = std::string(::testing::TempDir()) + "ry_" + std::to_string(::getpid()) + "_";
        // Lets events already queued run out, so that a test's first command starts from an empty
        // queue.
        run_until([] { return sim_event_queue == SIM_QUEUE_END; }, 100);
    }
    void TearDown() override {
        for (int i = 0; i < 2; i++) {
            // A lock or density set by one test would otherwise carry over to the next in the same
            // process; ErrorCodes, for one, ends with RY0 locked.
            set_cmd(0, ("RY" + std::to_string(i) + " WRITEENABLED").c_str());
            set_cmd(0, ("RY" + std::to_string(i) + " AUTOSIZE").c_str());
        }
        UnibusHarness::TearDown();
        // Deleting comes after the base teardown, so a file still written there is removed too.
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    std::string image(uint64_t bytes, int unit, bool attach = true, char fill = '\0') {
        std::string f = base_ + std::to_string(unit) + ".dsk";
        files_.push_back(f);
        // The temporary stream closes at the end of this statement, so all bytes are on disk
        // before attach looks at the size. A second call for the same unit replaces the earlier
        // file.
        std::ofstream(f, std::ios::binary) << std::string(bytes, fill);
        if (attach) {
            EXPECT_EQ(ry_dev.attach(&ry_dev.units[unit], f.c_str()), SCPE_OK);
        }
        return f;
    }
    // A command and its parameters, each written when TR asks for it; runs
    // until DONE. Returns RYCS.
    int32_t cmd(int32_t f, int unit, bool dd, std::vector<int32_t> params) {
        // A double-density READ on drive 0 gives 1 | 6 | 0x100 | 0x1000 = 0x1107.
        wr(RYCS, GO | (f << 1) | (unit << 4) | (dd ? DEN : 0) | 0x1000);  // bus address bit 16: BUF
        for (int32_t p : params) {
            // The list must hold exactly the parameters the controller asks for: one too many
            // fails here, one too few leaves DONE unset below.
            EXPECT_TRUE(run_until([] { return (rd(RYCS) & TR) != 0; }, 100)) << "TR for " << p;
            wr(RYDB, p);
        }
        EXPECT_TRUE(run_until([] { return (rd(RYCS) & DONE) != 0; }, 100));
        return rd(RYCS);
    }
    static int32_t reg(const char* name) {
        for (REGISTER* r = ry_dev.registers; r->name != nullptr; r++)
            if (std::strcmp(r->name, name) == 0) return static_cast<int32_t>(sim_reg_get(r, 0));
        // Reached only when no register has that name.
        return -1;
    }
    std::string show(const char* what) {
        return bustest::show_with([&](FILE* f) { EXPECT_EQ(show_dispatch(f, what), SCPE_OK) << what; });
    }

    std::string base_;
    std::vector<std::string> files_;
};

TEST_F(RyTest, AddressVectorNoBootHelp) {
    EXPECT_EQ(iopage_ua(bus(ry_dev).base), 0777170u);
    EXPECT_EQ(bus(ry_dev).vector, 0264);
    EXPECT_EQ(sys_boot_parse("RY0"), SCPE_NOFNC);
    std::string help = bustest::show_with([](FILE* f) { ry_dev.help(f, &ry_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("RX211/RX02 Floppy Disk\n\n"), std::string::npos);
    EXPECT_NE(help.find("The RY controller does not support the BOOT command."), std::string::npos) << help;
    EXPECT_NE(help.find("errors cannot occur.\n"), std::string::npos);
}

TEST_F(RyTest, FillWriteReadEmptyAndTheWriteBack) {
    std::string f = image(DD, 0);
    std::vector<uint8_t> pattern(256);
    // XOR with a constant gives each of the 256 byte values once (0xA5, 0xA4, 0xA7, ...), so
    // shifted or swapped bytes show up.
    for (size_t i = 0; i < 256; i++) pattern[i] = static_cast<uint8_t>(0xA5 ^ i);
    mem_put(BUF, pattern);
    // FILL takes a word count and then an address: 128 words are the 256 bytes of a double-density
    // sector.
    EXPECT_EQ(cmd(FILL, 0, true, {128, static_cast<int32_t>(BUF & 0xFFFF)}) & ERR, 0);
    // Sector first, then track.
    EXPECT_EQ(cmd(WRITE, 0, true, {1, 1}) & ERR, 0);
    mem_put(BUF + 0x1000, std::vector<uint8_t>(256, 0));
    // With the buffer overwritten, the pattern can come back only through READ, not as a leftover
    // of the first FILL.
    EXPECT_EQ(cmd(FILL, 0, true, {128, static_cast<int32_t>((BUF + 0x1000) & 0xFFFF)}) & ERR, 0) << "buffer zeroed";
    EXPECT_EQ(cmd(READ, 0, true, {1, 1}) & ERR, 0);
    EXPECT_EQ(cmd(EMPTY, 0, true, {128, static_cast<int32_t>((BUF + 0x2000) & 0xFFFF)}) & ERR, 0);
    EXPECT_EQ(mem_get(BUF + 0x2000, 256), pattern);
    EXPECT_EQ(rd(RYDB) & 0xA0, 0xA0) << "RYES: drive ready, double density";
    EXPECT_EQ(slurp(f).substr(26 * 256, 4), std::string(4, '\0')) << "held in memory until detach";
    ASSERT_EQ(ry_dev.detach(&ry_dev.units[0]), SCPE_OK);
    const std::string disk = slurp(f);
    ASSERT_EQ(disk.size(), DD);
    // Track 1, sector 1 starts after the 26 sectors of track 0: 26 * 256 = 6656.
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 26 * 256, disk.begin() + 27 * 256), pattern);
}

TEST_F(RyTest, ErrorCodes) {
    image(DD, 0);
    // The code must match RYERR exactly, while es names only RYES bits that must be set; an es of
    // 0 checks nothing there. Counts are in words, so 129 means 258 bytes, just over a 256-byte
    // sector, and 65 means 130, over 128.
    struct Row {
        const char* what;
        int32_t f;
        bool dd;
        std::vector<int32_t> params;
        int32_t code, es;
    } rows[] = {
        {"sector 0", READ, true, {0, 1}, 070, 0},
        {"sector 27", READ, true, {27, 1}, 070, 0},
        {"track 77", READ, true, {1, 77}, 040, 0},
        {"single on a double image", READ, false, {1, 1}, 0240, 0x10},
        {"258 bytes", EMPTY, true, {129, static_cast<int32_t>(BUF & 0xFFFF)}, 0230, 0x400},
        {"130 bytes single", FILL, false, {65, static_cast<int32_t>(BUF & 0xFFFF)}, 0230, 0x400},
        {"wrong key", SDEN, true, {'X'}, 0250, 0},
        {"drive 1 empty", READ, true, {1, 1}, 0110, 0},
        {"absent memory", EMPTY, true, {128, static_cast<int32_t>(BUF & 0xFFFF)}, 0, 0x800},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Restores the full mapping on each pass, since the absent-memory row invalidates the
        // entry for BUF.
        map_direct();
        if (std::string(r.what) == "absent memory") map_invalid(map_entry_of(BUF));
        const int unit = std::string(r.what) == "drive 1 empty" ? 1 : 0;
        const int32_t cs = cmd(r.f, unit, r.dd, r.params);
        EXPECT_EQ(reg("RYERR"), r.code);
        EXPECT_EQ(reg("RYES") & r.es, r.es);
        // ERR must also be set where only a status bit reports the failure: absent memory leaves
        // RYERR at 0.
        EXPECT_EQ((cs & ERR) != 0, r.code != 0 || r.es != 0);
        if (unit == 1) {
            // The command still reaches DONE with its error code, but the missing image also stops
            // the simulator.
            EXPECT_EQ(stop_status, SCPE_UNATT) << "STOP_IOE";
        }
    }
    set_cmd(0, "RY0 LOCKED");
    cmd(WRITE, 0, true, {1, 1});
    EXPECT_EQ(reg("RYERR"), 0100);
}

TEST_F(RyTest, SetDensityResizesTheHeldImage) {
    // Single image set to double: a double-density write to the last sector
    // stays inside the image, and the file grows to the new size.
    std::string f = image(SD, 0, true, 'S');
    EXPECT_EQ(show("RY0 DENSITY"), "single density\n");
    EXPECT_EQ(cmd(SDEN, 0, true, {'I'}) & ERR, 0);
    EXPECT_EQ(show("RY0 DENSITY"), "double density\n");
    mem_put(BUF, std::vector<uint8_t>(256, 0xEE));
    cmd(FILL, 0, true, {128, static_cast<int32_t>(BUF & 0xFFFF)});
    // The last sector starts at (76 * 26 + 25) * 256 = 512256, well past the end of the original
    // 256256 bytes.
    EXPECT_EQ(cmd(WRITE, 0, true, {26, 76}) & ERR, 0);
    ASSERT_EQ(ry_dev.detach(&ry_dev.units[0]), SCPE_OK);
    EXPECT_EQ(file_size(f), DD);
    const std::string disk = slurp(f);
    EXPECT_EQ(disk.substr(0, 4), std::string(4, '\0')) << "the image was cleared";
    EXPECT_EQ(disk.substr(DD - 256), std::string(256, '\xEE'));
    // And back down: the file shrinks, so it autosizes single again.
    ASSERT_EQ(ry_dev.attach(&ry_dev.units[0], f.c_str()), SCPE_OK);
    EXPECT_EQ(show("RY0 DENSITY"), "double density\n");
    // Density comes from the DEN bit of the command, so false here asks for single.
    EXPECT_EQ(cmd(SDEN, 0, false, {'I'}) & ERR, 0);
    ASSERT_EQ(ry_dev.detach(&ry_dev.units[0]), SCPE_OK);
    EXPECT_EQ(file_size(f), SD);
    ASSERT_EQ(ry_dev.attach(&ry_dev.units[0], f.c_str()), SCPE_OK);
    EXPECT_EQ(show("RY0 DENSITY"), "single density\n");
}

TEST_F(RyTest, SetDensityNeedsAnImageAndWriteAccess) {
    EXPECT_EQ(cmd(SDEN, 1, true, {'I'}) & ERR, ERR);
    EXPECT_EQ(reg("RYERR"), 0110) << "no image: nothing to clear";
    std::string f = image(SD, 0, true, 'L');
    set_cmd(0, "RY0 LOCKED");
    EXPECT_EQ(cmd(SDEN, 0, true, {'I'}) & ERR, ERR);
    EXPECT_EQ(reg("RYERR"), 0100);
    // Lifted before the detach, so the unchanged bytes don't hinge on detaching a locked drive.
    set_cmd(0, "RY0 WRITEENABLED");
    ry_dev.detach(&ry_dev.units[0]);
    EXPECT_EQ(slurp(f), std::string(SD, 'L')) << "a locked image is kept";
}

TEST_F(RyTest, AutosizeBySize) {
    struct Row {
        uint64_t bytes;
        const char* shown;
    } rows[] = {{SD, "single density\n"}, {SD + 1, "double density\n"}, {DD, "double density\n"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        image(r.bytes, 1);
        EXPECT_EQ(show("RY1 DENSITY"), r.shown);
        // Density can't be set by hand while an image is attached.
        EXPECT_EQ(set_cmd(0, "RY1 SINGLE"), SCPE_ALATT);
        ry_dev.detach(&ry_dev.units[1]);
    }
    // The size found at attach doesn't stick: after detach the unit is back to autosize.
    EXPECT_EQ(show("RY1 DENSITY"), "autosize\n");
}

TEST_F(RyTest, InitReadsTrackOneSectorOne) {
    std::string f = base_ + "init.dsk";
    files_.push_back(f);
    std::string data(SD, '\0');
    // Bytes 1 to 128 fill track 1, sector 1, at offset 26 * 128 = 3328 in single density.
    for (int i = 0; i < 128; i++) data[26 * 128 + i] = static_cast<char>(i + 1);
    std::ofstream(f, std::ios::binary) << data;
    ASSERT_EQ(ry_dev.attach(&ry_dev.units[0], f.c_str()), SCPE_OK);
    wr(RYCS, INIT);
    ASSERT_TRUE(run_until([] { return (rd(RYCS) & DONE) != 0; }, 100));
    EXPECT_EQ(reg("RYERR"), 020) << "drive 1 not ready";
    EXPECT_TRUE(reg("RYES") & 0x4);
    // No READ comes before this, so the data must have been put in the buffer by INIT itself.
    cmd(EMPTY, 0, false, {64, static_cast<int32_t>(BUF & 0xFFFF)});
    EXPECT_EQ(mem_word(BUF), 0x0201);
    // Low byte first: the last two bytes are 127 and 128, giving 0x807F.
    EXPECT_EQ(mem_word(BUF + 126), 0x807F);
}

TEST_F(RyTest, InitWithoutDriveZeroLeavesNothingPending) {
    // A sector command under way on drive 0 when INIT comes.
    image(DD, 0);
    // Written by hand because cmd() would run on to DONE; here the READ must stay unfinished after
    // its sector number.
    wr(RYCS, GO | (READ << 1) | DEN);
    run_until([] { return (rd(RYCS) & TR) != 0; }, 100);
    wr(RYDB, 1);
    ry_dev.detach(&ry_dev.units[0]);
    // Detach leaves the unit's event queued, so it is INIT that has to cancel it.
    ASSERT_TRUE(sim_is_active(&ry_dev.units[0]));
    wr(RYCS, INIT);
    EXPECT_EQ(reg("RYERR"), 010);
    EXPECT_FALSE(sim_is_active(&ry_dev.units[0]));
    EXPECT_EQ(run_for(100000), SCPE_OK) << "nothing meets the idle state";
}

TEST_F(RyTest, ReadErrorCodeWritesEightBytes) {
    image(DD, 0);
    // Fails on the track number and so leaves a known code, track and sector for RDERR to report.
    cmd(READ, 0, true, {1, 77});
    cmd(RDERR, 0, true, {static_cast<int32_t>(BUF & 0xFFFF)});
    const std::vector<uint8_t> es = mem_get(BUF, 8);
    EXPECT_EQ(es[0], 040);
    // The track is reported as requested, even though 77 is out of range; the sector follows it.
    EXPECT_EQ(es[4], 77);
    EXPECT_EQ(es[5], 1);
    EXPECT_EQ(es[6] & 0x11, 0x11) << "drive 0 double, RYCS double";
}

}  // namespace
