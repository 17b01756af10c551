// The RK11 cartridge disk controller on the Unibus harness: the random
// sector counter (through an injected generator), RKDA written only while
// DONE, transfers at a published offset in plain files, the disk end
// (OVR), a short image reading as zeros, formatted READ, the write-lock
// function, the error codes, and the two interrupts of a seek with the
// drive rk_inta names.
#include "unibus_harness.h"

#include "sim_setshow.h"
#include "vax_sys.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

// Programs the disk controller through its bus registers and compares registers, memory and image
// files with the expected outcome. The fixture installs the device, maps the bus directly and
// swaps the sector generator for a fixed one. image() supplies files for the drives, and go()
// loads the registers, starts a function and runs events until DONE. Tests that look at the time
// before DONE write the registers themselves. Drive settings and rk_random are global state that
// would leak into later tests, so TearDown puts them back.
extern DEVICE rk_dev;
extern int (*rk_random)();

using namespace unibus;

namespace {

constexpr uint32_t RKDS = 0777400, RKER = 0777402, RKCS = 0777404, RKWC = 0777406, RKBA = 0777410,
                   RKDA = 0777412;
constexpr int32_t GO = 1, IE = 0x40, DONE = 0x80, SSE = 0x100, FMT = 0x400, INH = 0x800, SCP = 0x2000,
                  HERR = 0x4000, ERR = 0x8000;
constexpr int32_t WCE = 1, NXS = 0x20, NXC = 0x40, NXD = 0x80, NXM = 0x400, PGE = 0x800, WLKE = 0x2000,
                  OVR = 0x4000, DRE = 0x8000;
enum { CTLRESET = 0, WRITE = 1, READ = 2, WCHK = 3, SEEK = 4, RCHK = 5, DRVRESET = 6, WLK = 7 };
constexpr uint32_t BUF = 0x10000;
// 203 cylinders of 2 surfaces, 12 sectors and 512 bytes: 203 * 2 * 12 * 512 = 2494464.
constexpr uint64_t RK_BYTES = 2494464;

int random_value = 0;
int fixed_random() { return random_value; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Packs an RKDA value without range checks, so the error tests can ask for sector 12 or cylinder
// 203, which still fit their fields. da(3, 202, 1, 11) is 0x6000 + 0x1940 + 0x10 + 0xB = 0x795B.
int32_t da(int drive, int cyl, int surf, int sect) { return (drive << 13) | (cyl << 5) | (surf << 4) | sect; }

class RkTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(rk_dev);
        map_direct();
        base_ = std::string(::testing::TempDir()) + "rk_" + std::to_string(::getpid()) + "_";
        // Saved before the override, because TearDown and the sector counter test both need the
        // real generator back.
        saved_random_ = rk_random;
        rk_random = fixed_random;
    }
    void TearDown() override {
        // While the device is still enabled.
        for (int i = 0; i < 8; i++) {
            set_cmd(0, ("RK" + std::to_string(i) + " WRITEENABLED").c_str());
            set_cmd(0, ("RK" + std::to_string(i) + " ENABLED").c_str());
        }
        UnibusHarness::TearDown();
        rk_random = saved_random_;
        for (const std::string& f : files_) std::remove(f.c_str());
    }
    // Makes a file of the given size for one drive. The name depends on the unit alone, so a
    // second call for the same unit replaces the file. truncate() extends the empty file with
    // zeros, so an unwritten sector reads as zeros. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::string image(uint64_t bytes, int unit, bool attach = true) {
        std::string f = base_ + std::to_string(unit) + ".dsk";
        files_.push_back(f);
        std::remove(f.c_str());
        std::ofstream(f, std::ios::binary).close();
        EXPECT_EQ(::truncate(f.c_str(), static_cast<off_t>(bytes)), 0);
        if (attach) {
            EXPECT_EQ(sim_attach_unit(&rk_dev, &rk_dev.units[unit], f.c_str()), SCPE_OK);
        }
        return f;
    }
    // One function; runs until DONE. Returns RKER.
    int32_t go(int32_t f, int32_t rkda, int32_t words = 0, uint32_t ba = BUF, int32_t extra = 0) {
        // RKCS goes last because its GO bit starts the function with whatever the other registers
        // hold. RKDA takes a write only while DONE is set, so the function before must have
        // finished. For a READ of 256 words at 0x10000, RKWC is 0xFF00, RKBA is 0 and RKCS is
        // 0x15: function 2 shifted to 4, GO, and address bit 16 moved down to bit 4.
        wr(RKDA, rkda);
        wr(RKWC, (-words) & 0xFFFF);
        wr(RKBA, static_cast<int32_t>(ba & 0xFFFF));
        wr(RKCS, (f << 1) | GO | static_cast<int32_t>((ba >> 12) & 0x30) | extra);
        EXPECT_TRUE(run_until([] { return (rd(RKCS) & DONE) != 0; }, 100));
        return rd(RKER);
    }
    // go() returns at DONE, which can come while a drive still has an event queued. This runs on
    // until the queue is empty.
    void settle() { run_until([] { return sim_event_queue == SIM_QUEUE_END; }, 100); }

    std::string base_;
    std::vector<std::string> files_;
    int (*saved_random_)() = nullptr;
};

TEST_F(RkTest, DisabledAtPowerUpAddressVectorNoBoot) {
    EXPECT_EQ(iopage_ua(bus(rk_dev).base), 0777400u);
    EXPECT_EQ(bus(rk_dev).vector, 0220);
    EXPECT_EQ(sys_boot_parse("RK0"), SCPE_NOFNC);
    std::string help = bustest::show_with([](FILE* f) { rk_dev.help(f, &rk_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find(" RK11/RKV11 cartridge disk (RK05) controller (RK)\n\n"), std::string::npos);
    EXPECT_NE(help.find("The RK controller does not support the BOOT command."), std::string::npos) << help;
    // Not a contradiction of the line above: "does not support the BOOT" has no "s" after
    // "support", so this search misses it.
    EXPECT_EQ(help.find("supports the BOOT"), std::string::npos);
}

TEST_F(RkTest, DriveStatusAndItsSectorCounter) {
    image(RK_BYTES, 0);
    wr(RKDA, da(0, 0, 0, 5));
    random_value = 5;
    // The 0x10 bit is set because the counter, 5, equals the sector selected in RKDA.
    EXPECT_EQ(rd(RKDS), 0x100 | 0x800 | 0x80 | 0x40 | 0x10 | 5) << "on sector";
    random_value = 19;
    // 19 modulo 12 is 7. The mask keeps the 0x10 bit too, so comparing with plain 7 also proves
    // that bit clear.
    EXPECT_EQ(rd(RKDS) & 0x1F, 7) << "modulo 12, not on sector";
    rk_random = saved_random_;
    bool differ = false;
    int32_t first = rd(RKDS) & 0xF;
    // A single repeat proves nothing with a random counter, so up to 64 more reads get the chance
    // to differ.
    for (int i = 0; i < 64 && !differ; i++) differ = (rd(RKDS) & 0xF) != first;
    EXPECT_TRUE(differ) << "two reads may show different sectors";
    set_cmd(0, "RK1 DISABLED");
    wr(RKDA, da(1, 0, 0, 0));
    // RKDA selects drive 1, yet the ID in bits 15-13 is 0: it names the drive of an acknowledged
    // interrupt, not the selected one.
    EXPECT_EQ(rd(RKDS), 0) << "a disabled drive shows the ID only";
    set_cmd(0, "RK0 LOCKED");
    wr(RKDA, da(0, 0, 0, 0));
    EXPECT_TRUE(rd(RKDS) & 0x20);
}

TEST_F(RkTest, WriteReadCheckAtThePublishedOffset) {
    std::string f = image(RK_BYTES, 3);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < 512; i++) pattern[i] = static_cast<uint8_t>(i * 11 + 1);
    mem_put(BUF, pattern);
    EXPECT_EQ(go(WRITE, da(3, 202, 1, 11), 256), 0);
    // Sector, surface and cylinder all carry: 202/1/11 becomes 203/0/0. That address does not
    // exist, but no error is due because the word count ran out exactly there.
    EXPECT_EQ(rd(RKDA), da(3, 203, 0, 0) & 0xFFFF) << "past the last sector";
    EXPECT_EQ(rd(RKWC), 0);
    // The end address 0x10200 is split: 0x0200 in RKBA and bit 16 as 0x10 in RKCS.
    EXPECT_EQ(rd(RKBA), static_cast<int32_t>((BUF + 512) & 0xFFFF));
    EXPECT_EQ(rd(RKCS) & 0x30, 0x10);
    mem_put(BUF + 0x1000, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(go(READ, da(3, 202, 1, 11), 256, BUF + 0x1000), 0);
    EXPECT_EQ(mem_get(BUF + 0x1000, 512), pattern);
    EXPECT_EQ(go(WCHK, da(3, 202, 1, 11), 256), 0);
    // Two differing words, number 3 and number 5, so that stopping at the first one can be told
    // apart from going on.
    mem_put_word(BUF + 6, 0x1234);
    mem_put_word(BUF + 10, 0x1234);
    EXPECT_EQ(go(WCHK, da(3, 202, 1, 11), 256), WCE);
    EXPECT_EQ(rd(RKWC), 0) << "without SSE the compare goes on";
    EXPECT_EQ(rd(RKCS) & (ERR | HERR), ERR) << "a soft error";
    EXPECT_EQ(go(WCHK, da(3, 202, 1, 11), 256, BUF, SSE), WCE);
    // Words 0 to 3 were compared, the differing one included, which leaves -252, or 0xFF04.
    EXPECT_EQ(rd(RKWC), (-256 + 4) & 0xFFFF) << "SSE stops at the first difference";
    // Detached before the file is read, so that the comparison sees what the drive finally left on
    // the host.
    sim_detach_unit(&rk_dev, &rk_dev.units[3]);
    const std::string disk = slurp(f);
    ASSERT_EQ(disk.size(), RK_BYTES);
    // Sector (202 * 2 + 1) * 12 + 11 = 4871 starts at byte 2493952, which is 512 before the end.
    EXPECT_EQ(std::vector<uint8_t>(disk.end() - 512, disk.end()), pattern) << "the last 512 bytes";
}

TEST_F(RkTest, DiskEndShortImageAndFormattedRead) {
    image(RK_BYTES, 0);
    mem_put(BUF, std::vector<uint8_t>(8192, 0x77));
    // Asks for 4096 words where one sector of 256 is left, so RKWC stops at -3840 and memory past
    // the first 512 bytes keeps its 0x77 fill.
    EXPECT_EQ(go(READ, da(0, 202, 1, 11), 4096), OVR);
    EXPECT_EQ(rd(RKWC), (-4096 + 256) & 0xFFFF) << "only to the end of the disk";
    EXPECT_EQ(mem_word(BUF + 512), 0x7777);
    go(CTLRESET, 0);
    // A short file: 1000 bytes of 0x5A, then zeros.
    std::string f = image(0, 1, false);
    std::ofstream(f, std::ios::binary) << std::string(1000, 'Z');
    ASSERT_EQ(sim_attach_unit(&rk_dev, &rk_dev.units[1], f.c_str()), SCPE_OK);
    // 2048 bytes, of which the file holds 1000. The words checked at 1000 and 2046 held 0x7777
    // before, so the zeros must come from this read.
    EXPECT_EQ(go(READ, da(1, 0, 0, 0), 1024), 0);
    EXPECT_EQ(mem_word(BUF + 998), 0x5A5A);
    EXPECT_EQ(mem_word(BUF + 1000), 0);
    EXPECT_EQ(mem_word(BUF + 2046), 0);
    EXPECT_EQ(go(READ, da(1, 5, 1, 3), 3, BUF, FMT), 0);
    // Formatted READ stores one header word per sector, the cylinder in its RKDA position: 5 << 5
    // = 0xA0. Three words therefore move RKDA from sector 3 to 6.
    EXPECT_EQ(mem_word(BUF), 5 << 5);
    EXPECT_EQ(mem_word(BUF + 2), 5 << 5);
    EXPECT_EQ(mem_word(BUF + 4), 5 << 5);
    EXPECT_EQ(rd(RKDA), da(1, 5, 1, 6)) << "a sector per header";
    // Sectors 10 and 11 are the last two, so the third of the five headers has nowhere to come
    // from.
    EXPECT_EQ(go(READ, da(1, 202, 1, 10), 5, BUF, FMT), OVR) << "headers stop at the disk end";
    go(CTLRESET, 0);
    EXPECT_EQ(go(WCHK, da(1, 0, 0, 0), 1, BUF, FMT), PGE);
}

TEST_F(RkTest, ErrorCodes) {
    image(RK_BYTES, 0);
    struct Row {
        const char* what;
        int32_t f, rkda, words;
        // Runs after the reset of the row and just before its function; null when the row needs no
        // preparation.
        std::function<void()> before;
        int32_t er;
    } rows[] = {
        {"sector 12", READ, da(0, 0, 0, 12), 256, nullptr, NXS},
        {"cylinder 203", READ, da(0, 203, 0, 0), 256, nullptr, NXC},
        {"no drive", READ, da(2, 0, 0, 0), 256, [] { set_cmd(0, "RK2 DISABLED"); }, NXD},
        {"not attached", READ, da(4, 0, 0, 0), 256, nullptr, DRE},
        {"absent memory", READ, da(0, 0, 0, 0), 512, [] { map_invalid(map_entry_of(BUF + 512)); }, NXM},
        {"locked", WRITE, da(0, 0, 0, 0), 256, [] { set_cmd(0, "RK0 LOCKED"); }, WLKE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Undoes what an earlier row may have changed, the invalid map entry and the write lock.
        // The control reset then keeps an old error out of the exact RKER comparison.
        map_direct();
        set_cmd(0, "RK0 WRITEENABLED");
        go(CTLRESET, 0);
        if (r.before) r.before();
        EXPECT_EQ(go(r.f, r.rkda, r.words), r.er);
        // Errors from bit 5 up are hard and raise HERR as well as ERR. A write check error, bit 0,
        // raises ERR alone.
        if (r.er & 0xFFE0) {
            EXPECT_EQ(rd(RKCS) & (ERR | HERR), ERR | HERR);
        }
    }
}

TEST_F(RkTest, WriteLockFunctionUntilDriveReset) {
    image(RK_BYTES, 0);
    EXPECT_EQ(go(WLK, da(0, 0, 0, 0)), 0);
    EXPECT_EQ(go(WRITE, da(0, 0, 0, 0), 256), WLKE);
    go(CTLRESET, 0);
    EXPECT_EQ(go(DRVRESET, da(0, 0, 0, 0)), 0);
    // DONE from the drive reset is not enough here; the drive's own event must have run before the
    // write.
    settle();
    EXPECT_EQ(go(WRITE, da(0, 0, 0, 0), 256), 0);
}

TEST_F(RkTest, RkdaIsWrittenOnlyWhileDone) {
    image(RK_BYTES, 0);
    wr(RKDA, da(0, 100, 0, 0));
    wr(RKWC, -256 & 0xFFFF);
    // Started by hand because go() would run to DONE, and the second RKDA write has to land while
    // the transfer is still pending.
    wr(RKCS, (READ << 1) | GO);
    ASSERT_EQ(rd(RKCS) & DONE, 0);
    wr(RKDA, da(0, 7, 1, 1));
    EXPECT_EQ(rd(RKDA), da(0, 100, 0, 0));
    run_until([] { return (rd(RKCS) & DONE) != 0; }, 100);
}

TEST_F(RkTest, SeekInterruptsTwiceAndInterruptAcknowledgeNamesTheDrive) {
    image(RK_BYTES, 0);
    image(RK_BYTES, 5);
    wr(RKDA, da(5, 150, 0, 0));
    // A seek with IE interrupts first for the controller, which is free immediately, and again
    // with SCP when the drive arrives.
    wr(RKCS, (SEEK << 1) | GO | IE);
    EXPECT_TRUE(rd(RKCS) & DONE) << "the controller is done at once";
    EXPECT_TRUE(requesting(rk_dev));
    EXPECT_EQ(acknowledge(rk_dev), 0220);
    EXPECT_EQ(rd(RKDS) >> 13, 5) << "the controller interrupt names DRVN";
    EXPECT_FALSE(requesting(rk_dev));
    ASSERT_TRUE(run_until([] { return (rd(RKCS) & SCP) != 0; }, 10));
    EXPECT_TRUE(requesting(rk_dev));
    EXPECT_EQ(acknowledge(rk_dev), 0220);
    EXPECT_EQ(rd(RKDS) >> 13, 5) << "the drive that arrived";
    // Two sources queued: the lowest comes first, the request stays up.
    wr(RKDA, da(0, 10, 0, 0));
    wr(RKCS, (SEEK << 1) | GO | IE);
    // Nothing is acknowledged while drive 0 seeks, so both its controller interrupt and its
    // arrival are waiting when drive 5 is started.
    ASSERT_TRUE(run_until([] { return (rd(RKCS) & SCP) != 0; }, 10));
    wr(RKDA, da(5, 0, 0, 0));
    wr(RKCS, (SEEK << 1) | GO | IE);
    EXPECT_EQ(acknowledge(rk_dev), 0220);
    EXPECT_TRUE(requesting(rk_dev)) << "drive 0 still queued";
    EXPECT_EQ(acknowledge(rk_dev), 0220);
    // RKDA selects drive 5 by now, so the 0 comes from the interrupt source.
    EXPECT_EQ(rd(RKDS) >> 13, 0);
    wr(RKCS, DONE);
    EXPECT_FALSE(requesting(rk_dev)) << "IE clear empties the queue";
}

}  // namespace
