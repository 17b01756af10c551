// The RL11 cartridge disk controller on the Unibus harness: status and
// volume check, seeks (signed difference, head, clamp), headers with their
// CRC, transfers at a published offset, the track-end limit and every
// error code, the drives' mechanical states driven by SET, autosize by file
// size, the bad-block table and BOOT's registers.
#include "cartridge_harness.h"

// Runs controller functions through four bus registers and checks the status they return, the data
// moved and the state of the drive. ready_drive() attaches an RL01 image and clears its volume
// check, and go() performs one function up to CRDY. Seeks are relative and finish later than the
// controller, so a test seeks, waits for the unit to go idle and then transfers on that cylinder.
// Some tests set or read the unit directly: dev_word1 holds the head position in RLDA format and
// dev_word2 the drive status, with the mechanical state in its low three bits.
extern DEVICE rl_dev;
uint16_t rl_crc16(const uint8_t* bytes, size_t count);

using namespace unibus;

namespace {

constexpr uint32_t RLCS = 0774400, RLBA = 0774402, RLDA = 0774404, RLMP = 0774406;
constexpr int32_t DRDY = 1, IE = 0x40, CRDY = 0x80, OPI = 0x400, DE = 0x4000, ERR = 0x8000;
enum { NOP = 0, WCK = 1, GSTA = 2, SEEK = 3, RHDR = 4, WT = 5, RD = 6, RNOHDR = 7 };
constexpr uint32_t BUF = 0x10000;  // Unibus and physical address of the transfer buffer

// Disk address for transfers: rlda_rw(100, 1, 7) is 0x3200 + 0x40 + 7 = 0x3247.
int32_t rlda_rw(int32_t cyl, int32_t head, int32_t sector) { return (cyl << 7) | (head << 6) | sector; }
// Seeks use another layout: a cylinder difference instead of an address, the head in bit 4 rather
// than 6, and the direction in bit 2, set for higher cylinders. rlda_seek(100, true, 1) is 0x3215.
int32_t rlda_seek(int32_t dif, bool up, int32_t head) { return (dif << 7) | (head << 4) | (up ? 4 : 0) | 1; }

class RlTest : public CartridgeHarness {
protected:
    // The list holds the opposites of settings the tests change: a fixed type, OFFLINE, LOCKED and
    // BRUSH.
    RlTest() : CartridgeHarness(rl_dev, {"AUTOSIZE", "ONLINE", "WRITEENABLED", "NOBRUSH"}) {}

    // An attached RL01 drive with its volume check reset.
    std::string ready_drive(int unit = 0) {
        std::string f = image(5242880, "u" + std::to_string(unit));
        EXPECT_EQ(attach(unit, f), SCPE_OK);
        // 0xB is the reset bit 0x8 with 0x2 and 0x1. Reset alone is refused, as the volume check
        // test shows with 0x8.
        go(GSTA, unit, 0xB);
        return f;
    }

    // One function: registers, then RLCS with CRDY clear; runs until the
    // controller is ready again. Returns RLCS.
    int32_t go(int32_t fn, int32_t unit, int32_t da, int32_t wc = 0, uint32_t ba = BUF, int32_t extra = 0) {
        wr(RLDA, da);
        wr(RLBA, static_cast<int32_t>(ba));
        wr(RLMP, (-wc) & 0xFFFF);
        // Must be written last: CRDY clear in this value starts the function. The word count is
        // negated, so 256 becomes 0xFF00, while 0 stays 0 and means 65536. Address bits 17-16 go
        // to bits 5-4, giving 0x10 for BUF.
        wr(RLCS, (fn << 1) | (unit << 8) | ((ba >> 12) & 0x30) | extra);
        EXPECT_TRUE(run_until([] { return (rd(RLCS) & CRDY) != 0; }, 100));
        // The mask drops the function, drive number and address bits, so callers can compare the
        // result with plain status constants.
        return rd(RLCS) & 0xFCC1;  // errors, CRDY, IE, DRDY
    }
    // Values seen in the tests: 0 Load Cartridge, 4 seeking, 5 Lock On, 6 and 7 on the way through
    // an unload.
    int32_t state(int unit) { return rl_dev.units[unit].dev_word2 & 7; }
};

TEST_F(RlTest, AddressVectorAndBootRegisters) {
    expect_place_and_boot(0774400u, 0160, "RL0", 2, 0x3F900, 0);
    // Parsing the boot device leaves its unit number in R3.
    EXPECT_EQ(sys_boot_parse("RL3"), SCPE_OK);
    EXPECT_EQ(R[3], 3);
}

TEST_F(RlTest, ReadPastTheRegistersStoresZero) {
    // Starts nonzero so that the 0 checked below must have been stored by the failing read. The
    // four word registers take bytes 0 to 7, which makes base + 8 the first address past them.
    int32_t v = 0x1234;
    EXPECT_EQ(bus(rl_dev).rd(&v, static_cast<int32_t>(bus(rl_dev).base + 8), BUS_READ), SCPE_NXM);
    EXPECT_EQ(v, 0);
}

TEST_F(RlTest, VolumeCheckUntilGstaResetsIt) {
    std::string f = image(5242880);
    ASSERT_EQ(attach(0, f), SCPE_OK);
    EXPECT_EQ(rd(RLCS) & (DE | DRDY | ERR), DE | ERR) << "a new cartridge shows volume check";
    EXPECT_EQ(go(GSTA, 0, 0x2), CRDY | DE | ERR) << "status without reset keeps it";
    // 0x001D is the normal status of this drive, with state 5 in the low bits; 0x0200 on top is
    // the volume check.
    EXPECT_EQ(rd(RLMP), 0x021D);
    EXPECT_EQ(go(GSTA, 0, 0xB), CRDY | DRDY);
    EXPECT_EQ(go(GSTA, 0, 0x8) & 0xFC00, 0x8400) << "no marker bit";
    EXPECT_EQ(go(GSTA, 0, 0xB), CRDY | DRDY);
    EXPECT_EQ(rd(RLMP), 0x001D);
    // The same status word fills all three places of the queue, so repeated reads do not run into
    // something else.
    EXPECT_EQ(rd(RLMP), 0x001D) << "queue of three";
    EXPECT_EQ(rd(RLMP), 0x001D);
    set_cmd(0, "RL0 LOCKED");
    go(GSTA, 0, 0x3);
    // The write lock adds 0x2000 to the normal 0x001D.
    EXPECT_EQ(rd(RLMP), 0x201D);
    set_cmd(0, "RL0 OFFLINE");
    EXPECT_EQ(go(GSTA, 0, 0x3) & 0xFC00, 0xC400);
    EXPECT_EQ(rd(RLMP) & 0x100, 0x100) << "drive select error";
}

TEST_F(RlTest, SeeksSignedDifferenceHeadAndClamp) {
    struct Row {
        const char* type;
        int32_t from, dif;
        bool up;
        int32_t head, cyl;
    } rows[] = {
        {"RL01", 0, 300, true, 0, 255}, {"RL02", 0, 300, true, 1, 300}, {"RL02", 10, 511, true, 0, 511},
        {"RL01", 10, 20, false, 1, 0},  {"RL01", 100, 30, false, 0, 70}, {"RL01", 5, 0, true, 1, 5},
    };
    // The expected cylinder is the start plus or minus the difference, held within the drive: 0 +
    // 300 stops at 255 on an RL01, 10 + 511 at 511 on an RL02, and 10 - 20 at 0.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " from " + std::to_string(r.from) + " by " + std::to_string(r.dif));
        // The type has to be set before attaching, since a drive with a cartridge refuses the
        // change. The detach at the end of each round makes that possible for the next row.
        set_cmd(0, (std::string("RL0 ") + r.type).c_str());
        std::string f = image(std::string(r.type) == "RL02" ? 10485760 : 5242880);
        ASSERT_EQ(attach(0, f), SCPE_OK);
        go(GSTA, 0, 0xB);
        // Places the heads directly, which spares a first seek to the start cylinder.
        rl_dev.units[0].dev_word1 = r.from << 7;
        EXPECT_EQ(go(SEEK, 0, rlda_seek(r.dif, r.up, r.head)), CRDY) << "ready at once, drive seeking";
        // The new position is stored as soon as the seek starts, not when the drive arrives.
        EXPECT_EQ(rl_dev.units[0].dev_word1, (r.cyl << 7) | (r.head << 6));
        if (r.cyl != r.from) {
            EXPECT_EQ(state(0), 4);
        }
        // Ten time units per cylinder with a minimum of one cylinder: 0 to 255 takes 2550, and a
        // seek that changes just the head takes 10.
        EXPECT_EQ(due_in(rl_dev.units[0]), 10 * std::max(std::abs(r.cyl - r.from), 1));
        run_until([] { return !sim_is_active(&rl_dev.units[0]); }, 10);
        EXPECT_EQ(state(0), 5);
        EXPECT_EQ(rd(RLCS) & DRDY, DRDY);
        rl_dev.detach(&rl_dev.units[0]);
    }
    EXPECT_EQ(go(SEEK, 0, rlda_seek(1, true, 0)) & 0xFC00, 0x8400) << "no cartridge";
    EXPECT_TRUE(rl_dev.units[0].dev_word2 & 0x1000) << "seek time-out";
}

TEST_F(RlTest, HeadersCountSectorsWithTheirCrc) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xBB3D is the well-known CRC-16 check value for the string "123456789", so the routine is
    // tested apart from any header.
    EXPECT_EQ(rl_crc16(check, 9), 0xBB3D);
    ready_drive();
    rl_dev.units[0].dev_word1 = rlda_rw(100, 1, 38);
    // Each RHDR delivers the next sector under the heads, and after 39 the count wraps to 0.
    for (int32_t sec : {38, 39, 0, 1}) {
        EXPECT_EQ(go(RHDR, 0, 0), CRDY | DRDY);
        const int32_t t = rlda_rw(100, 1, sec);
        EXPECT_EQ(rd(RLMP), t);
        EXPECT_EQ(rd(RLMP), 0);
        // The CRC covers the first two header words as four bytes, low byte first. For sector 38
        // the address is 0x3266, so the bytes are 0x66, 0x32, 0, 0.
        const uint8_t hdr[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), 0, 0};
        EXPECT_EQ(rd(RLMP), rl_crc16(hdr, 4));
    }
}

TEST_F(RlTest, WriteReadCheckAtThePublishedOffset) {
    std::string f = ready_drive();
    // The transfer does not seek by itself: the heads must already be on cylinder 100, or it fails
    // with a header mismatch.
    go(SEEK, 0, rlda_seek(100, true, 1));
    run_until([] { return !sim_is_active(&rl_dev.units[0]); }, 10);
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    mem_put(BUF, pattern);
    EXPECT_EQ(go(WT, 0, rlda_rw(100, 1, 7), 256), CRDY | DRDY);
    EXPECT_EQ(rd(RLBA), static_cast<int32_t>((BUF + 512) & 0xFFFF));
    EXPECT_EQ(rd(RLCS) & 0x30, 0x10) << "bus address bits 17-16";
    // 256 words fill two sectors of 128 words, so sector 7 becomes 9.
    EXPECT_EQ(rd(RLDA), rlda_rw(100, 1, 9));
    rl_dev.detach(&rl_dev.units[0]);
    const std::string disk = slurp(f);
    // Track 201 of 40 sectors plus 7 is sector 8047, at byte 2060032.
    const size_t at = ((100 * 2 + 1) * 40 + 7) * 256;
    ASSERT_GE(disk.size(), at + 512);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + at, disk.begin() + at + 512), pattern);
    EXPECT_EQ(attach(0, f), SCPE_OK);
    // Attaching again raises the volume check, and the heads start from cylinder 0 once more, so
    // the same relative seek of 100 is repeated.
    go(GSTA, 0, 0xB);
    go(SEEK, 0, rlda_seek(100, true, 1));
    run_until([] { return !sim_is_active(&rl_dev.units[0]); }, 10);
    mem_put(BUF + 0x1000, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(go(RD, 0, rlda_rw(100, 1, 7), 256, BUF + 0x1000), CRDY | DRDY);
    EXPECT_EQ(mem_get(BUF + 0x1000, 512), pattern);
    EXPECT_EQ(go(WCK, 0, rlda_rw(100, 1, 7), 256), CRDY | DRDY) << "memory matches";
    mem_put_word(BUF + 100, 0xFFFF);
    EXPECT_EQ(go(WCK, 0, rlda_rw(100, 1, 7), 256) & 0xFC00, 0x8800) << "write check error";
    // RNOHDR ignores RLDA, passed as 0 below, and starts at the sector under the heads. The
    // position is therefore set back to sector 7 first.
    rl_dev.units[0].dev_word1 = rlda_rw(100, 1, 7);
    mem_put(BUF + 0x1000, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(go(RNOHDR, 0, 0, 256, BUF + 0x1000), CRDY | DRDY);
    EXPECT_EQ(mem_get(BUF + 0x1000, 512), pattern);
    EXPECT_EQ(rl_dev.units[0].dev_word1, rlda_rw(100, 1, 9)) << "only the sector advances";
}

TEST_F(RlTest, ErrorCodes) {
    ready_drive();
    struct Row {
        const char* what;
        int32_t fn, da, wc;
        std::function<void()> before;
        int32_t errors;  // RLCS bits 15-10
        // With 10 sectors of 128 words left on the track, 1280 of 2000 words move and RLMP keeps
        // -720, or 0xFD30. A count of 0 moves the whole track of 5120 words and counts up from 0
        // to 5120.
        int32_t mp;      // RLMP afterwards, -1: not checked
    } rows[] = {
        {"whole track then more", RD, rlda_rw(0, 0, 30), 2000, nullptr, 0x9400, (-(2000 - 10 * 128)) & 0xFFFF},
        {"word count 0 asks 65536", RD, rlda_rw(0, 0, 0), 0, nullptr, 0x9400, 5120},
        {"sector 40", RD, rlda_rw(0, 0, 40), 128, nullptr, 0x9400, -1},
        {"header mismatch", WT, rlda_rw(1, 0, 0), 128, nullptr, 0x9400, -1},
        {"absent memory", RD, rlda_rw(0, 0, 0), 256, [] { map_invalid(map_entry_of(BUF)); }, 0xB400, -1},
        {"write lock", WT, rlda_rw(0, 0, 0), 128, [] { set_cmd(0, "RL0 LOCKED"); }, 0xC000, -1},
        {"exact track end", RD, rlda_rw(0, 1, 39), 128, nullptr, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        map_direct();
        set_cmd(0, "RL0 WRITEENABLED");
        // Puts the heads on cylinder 0, which makes cylinder 1 a header mismatch. The last row
        // succeeds with head 1 although the position says head 0, so the cylinder alone has to
        // match.
        rl_dev.units[0].dev_word1 = 0;
        if (r.before) r.before();
        EXPECT_EQ(go(r.fn, 0, r.da, r.wc) & 0xFC00, r.errors);
        if (r.mp >= 0) {
            EXPECT_EQ(rd(RLMP), r.mp);
        }
    }
    // The bit set by the write lock row is still there after the successful read that followed, as
    // no GSTA with reset came between.
    EXPECT_TRUE(rl_dev.units[0].dev_word2 & 0x0400) << "write gate error";
    EXPECT_EQ(go(RD, 1, 0, 128) & 0xFC00, 0x8400) << "drive 1 has no cartridge";
}

TEST_F(RlTest, TransferToADriveThatLostItsCartridge) {
    ready_drive();
    wr(RLDA, 0);
    wr(RLMP, -128 & 0xFFFF);
    // Started without go(), because the cartridge has to go away between the start and the
    // completion of the read.
    wr(RLCS, RD << 1);
    rl_dev.detach(&rl_dev.units[0]);
    // Schedules the unit again so that its service runs and finds the drive unattached.
    sim_activate(&rl_dev.units[0], 1);
    run_until([] { return (rd(RLCS) & CRDY) != 0; }, 10);
    EXPECT_EQ(stop_status, SCPE_UNATT) << "STOP_IOE";
    EXPECT_EQ(rd(RLCS) & 0xFC00, 0x8400);
}

TEST_F(RlTest, InterruptOnDoneAndOnIeWhileReady) {
    ready_drive();
    EXPECT_FALSE(requesting(rl_dev));
    // With CRDY set in the value written, no function starts; the request comes from IE going on
    // while the controller is ready.
    wr(RLCS, CRDY | IE);
    EXPECT_TRUE(requesting(rl_dev)) << "IE set while ready";
    EXPECT_EQ(acknowledge(rl_dev), 0160);
    // IE is switched off first, so the next request can be put down to the NOP finishing.
    wr(RLCS, CRDY);
    go(NOP, 0, 0, 0, BUF, IE);
    EXPECT_TRUE(requesting(rl_dev));
}

TEST_F(RlTest, UnloadAndLoadWalkTheDriveStates) {
    ready_drive();
    EXPECT_EQ(set_cmd(0, "RL0 OPEN"), SCPE_NOFNC) << "cover opens only in Load Cartridge";
    ASSERT_EQ(set_cmd(0, "RL0 UNLOAD"), SCPE_OK);
    // A controller reset on the way (RUN resets every device) does not stop the drive.
    rl_dev.reset(&rl_dev);
    std::vector<int32_t> seen;
    // Notes the state whenever it differs from the last one noted and stops when the unit has
    // nothing scheduled, which gives the path without repeats.
    run_until([&] {
        if (seen.empty() || seen.back() != state(0)) seen.push_back(state(0));
        return !sim_is_active(&rl_dev.units[0]);
    });
    EXPECT_EQ(seen, (std::vector<int32_t>{6, 7, 0}));
    std::string ds = show("RL0 DSTATE");
    EXPECT_NE(ds.find("drive state: Load Cartridge\n"), std::string::npos) << ds;
    EXPECT_NE(ds.find("vck:1"), std::string::npos) << ds;
    EXPECT_NE(ds.find("FNC: none\n"), std::string::npos) << ds;
    // An unloaded drive is not ready and reports a drive error.
    EXPECT_EQ(rd(RLCS) & (DRDY | DE), DE);
    EXPECT_EQ(set_cmd(0, "RL0 OPEN"), SCPE_OK);
    EXPECT_EQ(set_cmd(0, "RL0 LOAD"), SCPE_NOFNC) << "cover open";
    EXPECT_EQ(set_cmd(0, "RL0 CLOSED"), SCPE_OK);
    set_cmd(0, "RL0 BRUSH");
    ASSERT_EQ(set_cmd(0, "RL0 LOAD"), SCPE_OK);
    seen.clear();
    run_until([&] {
        if (seen.empty() || seen.back() != state(0)) seen.push_back(state(0));
        return !sim_is_active(&rl_dev.units[0]);
    });
    // Starts with 0 because the first look comes before the drive has moved on.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(show("RL0 DSTATE").find("drive state: Lock On\n"), std::string::npos);
    EXPECT_EQ(go(GSTA, 0, 0xB), CRDY | DRDY) << "volume check until GSTA resets it";
    EXPECT_EQ(set_cmd(0, "RL1 LOAD"), SCPE_NOFNC) << "no cartridge";
}

TEST_F(RlTest, AutosizeBySizeAndTypeModifiers) {
    struct Row {
        uint64_t bytes;
        const char* type;
    } rows[] = {{5242880, "RL01"}, {5242881, "RL02"}, {1000, "RL01"}, {10485760, "RL02"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        ASSERT_EQ(attach(1, image(r.bytes)), SCPE_OK);
        EXPECT_EQ(show("RL1 TYPE"), std::string(r.type) + "\n");
        // Capacity counts 16-bit words, half the full byte size of the type, whatever the length
        // of the file: 10485760 bytes give 5242880.
        EXPECT_EQ(rl_dev.units[1].capacity, std::string(r.type) == "RL02" ? 5242880u : 2621440u);
        EXPECT_EQ(set_cmd(0, "RL1 RL02"), SCPE_ALATT);
        rl_dev.detach(&rl_dev.units[1]);
    }
    // The detected type lasts as long as the cartridge; after the detach the drive is back to
    // autosize.
    EXPECT_EQ(show("RL1 TYPE"), "autosize\n");
    ASSERT_EQ(set_cmd(0, "RL1 RL01"), SCPE_OK);
    ASSERT_EQ(attach(1, image(5242881)), SCPE_OK);
    EXPECT_EQ(show("RL1 TYPE"), "RL01\n") << "a fixed type stays";
}

TEST_F(RlTest, BadBlockTableOnTheLastTrack) {
    const std::string disk = bad_block_disk("RL02");
    // An RL02 has 512 cylinders of 2 heads, 40 sectors and 256 bytes, which is 10485760 bytes.
    ASSERT_EQ(disk.size(), 10485760u);
    expect_bad_block_track(disk, 40, 256);
}

TEST_F(RlTest, HelpTakesBootFromTheBootTable) {
    std::string help = bustest::show_with([](FILE* f) { rl_dev.help(f, &rl_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("RL11/RL01/RL02 Cartridge Disk (RL)\n\n"), std::string::npos);
    EXPECT_NE(help.find("044 compliant bad block table on the last track:"), std::string::npos);
    EXPECT_NE(help.find("The RL controller supports the BOOT command."), std::string::npos) << help;
    EXPECT_NE(help.find("    not attached  1          report error and stop\n"), std::string::npos);
    EXPECT_NE(help.find("DSTATE"), std::string::npos);
    EXPECT_NE(help.find("RLMP"), std::string::npos);
}

}  // namespace
