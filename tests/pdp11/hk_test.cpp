// The RK611 cartridge disk controller on the Unibus harness: the function
// table's checks (attached, volume valid, busy, address, drive type), the
// GO interlock, overlapped seeks with their attention, whole-sector
// transfers and the disk address after them, the pack end, the header
// silo, the maintenance words, autosize by file size, the bad-block table
// and BOOT's registers.
#include "cartridge_harness.h"

// Drives the controller only through its registers, then judges it by those registers, by memory
// behind the map and by the disk image file. Most cases call pack to get a usable drive, then fn
// or xfer to issue a function, and read the drive's state with er and ds. All of these select
// their drive by writing CS2, so the last helper called decides which drive later register reads
// refer to. Controller ready and drive completion are separate events: fn waits for the first, and
// settle runs the queue for the second.
extern DEVICE hk_dev;

using namespace unibus;

namespace {

constexpr uint32_t CS1 = 0777440, WC = 0777442, BA = 0777444, DA = 0777446, CS2 = 0777450, DS = 0777452,
                   ER = 0777454, AS = 0777456, DC = 0777460, DB = 0777464, MR = 0777466, MR2 = 0777474,
                   MR3 = 0777476;
// These bits belong to CS1, the next line's to CS2, then DS, then ER. SC has two roles: read, it
// reports an error or attention; written, it clears the controller.
constexpr int32_t GO = 1, IE = 0x40, RDY = 0x80, DT = 0x400, DI = 0x4000, SC = 0x8000;
constexpr int32_t NEM = 0x800, NED = 0x1000, PGE = 0x400, WCE = 0x4000, BAI = 0x10;
constexpr int32_t VV = 0x40, ATA = 0x4000, PIP = 0x2000, DRDY = 0x80, DDT = 0x100, WRL = 0x800;
constexpr int32_t ILF = 1, SKI = 2, NXF = 4, DTYE = 0x20, COE = 0x200, IDAE = 0x400, WLE = 0x800, UNS = 0x4000;
// Function codes, which sit one bit up in CS1 above GO: READ is 8, so starting it writes 0x11, or
// 0x411 with DT for an RK07.
enum { NOP = 0, PACK = 1, DCLR = 2, UNLOAD = 3, START = 4, RECAL = 5, OFFSET = 6, SEEK = 7, READ = 8, WRITE = 9,
       READH = 10, WRITEH = 11, WCHK = 12 };
// Bit 16 is set on purpose for the checks: the address does not fit in BA, so transfers here also
// depend on the extension bits in CS1.
constexpr uint32_t BUF = 0x10000;
// Cylinders times 66 sectors of 512 bytes: 411 cylinders for the RK06 and 815 for the RK07.
// Cylinder 411 is therefore the first one off an RK06 but valid on an RK07.
constexpr uint64_t RK06_BYTES = 13888512, RK07_BYTES = 27540480;

class HkTest : public CartridgeHarness {
protected:
    HkTest() : CartridgeHarness(hk_dev, {"AUTOSIZE", "WRITEENABLED", "ENABLED"}) {}
    // An attached drive with volume valid and attention cleared.
    std::string pack(int unit, bool rk07 = false) {
        std::string f = image(rk07 ? RK07_BYTES : RK06_BYTES, "u" + std::to_string(unit));
        EXPECT_EQ(attach(unit, f), SCPE_OK);
        // PACK comes first because other functions fail with NXF until volume valid is set. DCLR
        // then drops the attention that attaching raised, which would otherwise be mistaken for
        // the result of a later function.
        fn(PACK, unit, rk07);
        fn(DCLR, unit, rk07);
        return f;
    }
    // Starts a function on a drive; unless `wait` is false runs until the
    // controller is ready. Returns CS1.
    int32_t fn(int32_t f, int unit, bool rk07 = false, int32_t extra = 0, bool wait = true) {
        // This replaces the whole of CS2, so bits such as BAI cannot be set beforehand by a
        // caller; a case that needs them has to write the registers itself.
        wr(CS2, unit);
        wr(CS1, (f << 1) | GO | (rk07 ? DT : 0) | extra);
        if (wait) {
            EXPECT_TRUE(run_until([] { return (rd(CS1) & RDY) != 0; }, 100));
        }
        return rd(CS1);
    }
    int32_t xfer(int32_t f, int unit, int32_t cyl, int32_t surf, int32_t sec, int32_t words, uint32_t ba = BUF,
                 bool rk07 = false) {
        wr(CS2, unit);
        wr(DC, cyl);
        wr(DA, (surf << 8) | sec);
        // The count is stored as a two's complement: 256 words become 0xFF00, and 0 stays 0, which
        // the controller takes as 65536 words.
        wr(WC, (-words) & 0xFFFF);
        wr(BA, static_cast<int32_t>(ba & 0xFFFF));
        // Address bits 16 and 17 move down to bits 8 and 9 of CS1: 0x10000 gives 0x100.
        return fn(f, unit, rk07, static_cast<int32_t>((ba >> 8) & 0x300));
    }
    // Runs until no event is left, so that seeks and other drive work finish after the controller
    // is already ready. The run is bounded, and its result is not checked here.
    void settle() { run_until([] { return sim_event_queue == SIM_QUEUE_END; }, 100); }
    int32_t er(int unit) {
        wr(CS2, unit);
        return rd(ER);
    }
    int32_t ds(int unit) {
        wr(CS2, unit);
        return rd(DS);
    }
    // Also resets CS2, which reads 0x40 afterwards, so drive 0 is selected again. Volume valid
    // survives: FunctionChecks packs its drives once and clears before each row.
    void clear() { wr(CS1, SC); }
    // Reads the drive's cylinder from the simulator's register table, since DC holds the requested
    // cylinder and not where a given drive stands. Returns -1 if there is no such register.
    static int32_t get_cyl(int unit) {
        for (REGISTER* r = hk_dev.registers; r->name != nullptr; r++)
            if (std::strcmp(r->name, "CYL") == 0) return static_cast<int32_t>(sim_reg_get(r, static_cast<uint32_t>(unit)));
        return -1;
    }
};

TEST_F(HkTest, AddressVectorAndBootRegisters) {
    expect_place_and_boot(0777440u, 0210, "HK0", 1, 0x3FF20, 0);
    std::string help = bustest::show_with([](FILE* f) { hk_dev.help(f, &hk_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("RK611/RK06,RK07 Cartridge Disk (HK)\n\n"), std::string::npos);
    EXPECT_NE(help.find("The HK controller supports the BOOT command."), std::string::npos) << help;
    EXPECT_NE(help.find("    end of file   x          assume rest of disk is zero\n"), std::string::npos);
}

TEST_F(HkTest, AttachRaisesAttentionPackSetsVolumeValid) {
    std::string f = image(RK06_BYTES);
    ASSERT_EQ(attach(0, f), SCPE_OK);
    EXPECT_EQ(ds(0) & (ATA | DRDY | VV | DDT), ATA | DRDY);
    // Drive n has its attention in bit 8 + n of AS: drive 0 alone gives 0x100, drives 0 and 1
    // together 0x300.
    EXPECT_EQ(rd(AS) & 0xFF00, 0x100);
    fn(PACK, 0);
    EXPECT_TRUE(ds(0) & VV);
    fn(DCLR, 0);
    EXPECT_EQ(ds(0) & ATA, 0);
    set_cmd(0, "HK0 LOCKED");
    EXPECT_TRUE(ds(0) & WRL);
}

// The checks of the function table, one row each.
TEST_F(HkTest, FunctionChecks) {
    struct Row {
        const char* what;
        int32_t f, unit, cyl, surf;
        bool dt;
        // Runs after the address registers are loaded and just before the function starts, so it
        // can override them, as the sector 22 row does with DA.
        std::function<void()> before;
        int32_t er, cs2;  // errors expected in ER of the unit, CS2
        bool sc;
    } rows[] = {
        {"SEEK to 411 on an RK06", SEEK, 0, 411, 0, false, nullptr, IDAE | SKI, 0, true},
        {"SEEK to 411 on an RK07", SEEK, 1, 411, 0, true, nullptr, 0, 0, false},
        {"surface 3", READ, 0, 0, 3, false, nullptr, IDAE | SKI, 0, true},
        {"drive type mismatch goes on", SEEK, 1, 10, 0, false, nullptr, DTYE, 0, true},
        {"illegal function 13", 13, 0, 0, 0, false, nullptr, ILF, 0, true},
        {"no volume valid", SEEK, 2, 5, 0, false, nullptr, NXF, 0, true},
        {"not attached", READ, 3, 0, 0, false, nullptr, UNS, 0, true},
        {"write locked", WRITE, 0, 0, 0, false, [] { set_cmd(0, "HK0 LOCKED"); }, WLE, 0, true},
        {"sector 22", READ, 0, 0, 0, false, [] { wr(DA, 22); }, 0x2000, 0, true},
        {"disabled drive", NOP, 4, 0, 0, false, [] { set_cmd(0, "HK4 DISABLED"); }, 0, NED, true},
    };
    pack(0);
    pack(1, true);
    std::string f2 = image(RK06_BYTES, "u2");
    // Drive 2 is attached without PACK, which leaves volume valid off for the NXF row.
    ASSERT_EQ(attach(2, f2), SCPE_OK);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        clear();
        settle();
        wr(CS2, r.unit);
        // Drops errors left by the previous row. The drive type has to match the drive, or this
        // DCLR would itself raise DTYE on drive 1. The disabled drive is skipped, as selecting it
        // for a function gives NED.
        if (r.unit < 4) {
            wr(CS1, (DCLR << 1) | GO | (r.unit == 1 ? DT : 0));
        }
        wr(DC, r.cyl);
        wr(DA, r.surf << 8);
        wr(WC, -256 & 0xFFFF);
        wr(BA, 0);
        if (r.before) r.before();
        int32_t cs1 = fn(r.f, r.unit, r.dt);
        settle();
        EXPECT_EQ((cs1 & SC) != 0, r.sc);
        if (r.unit != 4) {
            EXPECT_EQ(er(r.unit) & 0xFFFF, r.er);
        }
        EXPECT_EQ(rd(CS2) & r.cs2, r.cs2);
        // Undoes the write lock row, so that the lock does not carry over into the rows after it.
        set_cmd(0, "HK0 WRITEENABLED");
    }
    clear();
    EXPECT_EQ(rd(CS1) & SC, 0) << "controller clear";
    EXPECT_EQ(rd(CS2), 0x40);
}

TEST_F(HkTest, TwoOverlappedSeeksRaiseAttentionAfterReady) {
    pack(0);
    pack(1);
    wr(DC, 100);
    EXPECT_EQ(fn(SEEK, 0, false, IE) & (RDY | SC), RDY) << "ready after the command phase";
    wr(DC, 300);
    fn(SEEK, 1, false, IE);
    EXPECT_TRUE(ds(0) & PIP);
    EXPECT_TRUE(ds(1) & PIP);
    EXPECT_EQ(rd(AS) & 0x300, 0);
    // Both seeks ran with IE, so requests from controller ready may be pending. They are taken
    // here so that the request seen below can only come from the drives' attention.
    while (acknowledge(hk_dev) != 0) {
    }
    EXPECT_TRUE(run_until([] { return (rd(AS) & 0x300) == 0x300; }, 100)) << "both drives arrive";
    EXPECT_EQ(ds(0) & PIP, 0);
    EXPECT_TRUE(rd(CS1) & DI);
    EXPECT_TRUE(requesting(hk_dev));
    EXPECT_EQ(acknowledge(hk_dev), 0210);
    EXPECT_EQ(rd(CS1) & DI, 0) << "the acknowledge clears the flops";
    EXPECT_EQ(get_cyl(0), 100);
    EXPECT_EQ(get_cyl(1), 300) << er(1) << " " << ds(1) << " " << rd(CS1);
}

TEST_F(HkTest, WriteReadCheckAndTheDiskAddressAfter) {
    for (bool rk07 : {false, true}) {
        SCOPED_TRACE(rk07 ? "RK07" : "RK06");
        std::string f = pack(0, rk07);
        std::vector<uint8_t> pattern(512);
        for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<uint8_t>(i * 5 + (rk07 ? 1 : 2));
        mem_put(BUF, pattern);
        EXPECT_EQ(xfer(WRITE, 0, 10, 1, 5, 256, BUF, rk07) & (RDY | SC), RDY);
        EXPECT_EQ(rd(WC), 0);
        EXPECT_EQ(rd(BA), static_cast<int32_t>((BUF + 512) & 0xFFFF));
        EXPECT_EQ(rd(CS1) & 0x300, 0x100);
        EXPECT_EQ(rd(DC), 10);
        // Sector 5 moves on to 6 on the same surface, giving 0x106.
        EXPECT_EQ(rd(DA), (1 << 8) | 6);
        // Clears the target, so data left there cannot pass for a successful read.
        mem_put(BUF + 0x2000, std::vector<uint8_t>(512, 0));
        EXPECT_EQ(xfer(READ, 0, 10, 1, 5, 256, BUF + 0x2000, rk07) & (RDY | SC), RDY);
        EXPECT_EQ(mem_get(BUF + 0x2000, 512), pattern);
        EXPECT_EQ(xfer(WCHK, 0, 10, 1, 5, 256, BUF, rk07) & (RDY | SC), RDY);
        // Byte 20 is word 10 of the buffer, so ten words compare equal first and WC ends at -246.
        mem_put_word(BUF + 20, 0xAAAA);
        EXPECT_EQ(xfer(WCHK, 0, 10, 1, 5, 256, BUF, rk07) & SC, SC);
        EXPECT_TRUE(rd(CS2) & WCE);
        EXPECT_EQ(rd(WC), (-256 + 10) & 0xFFFF) << "the compare stops at the difference";
        clear();
        // The image is let go before the file is read, and drive 0 is free for the next pass to
        // attach the other type.
        hk_dev.detach(&hk_dev.units[0]);
        const std::string disk = slurp(f);
        // Cylinder 10, surface 1, sector 5 is sector 10 * 66 + 22 + 5 = 687 of the image.
        const size_t at = (10 * 66 + 22 + 5) * 512;
        EXPECT_EQ(std::vector<uint8_t>(disk.begin() + at, disk.begin() + at + 512), pattern);
    }
}

TEST_F(HkTest, WordCountZeroMovesSixtyFourKWords) {
    std::string f = pack(0);
    for (uint32_t i = 0; i < 65536; i++) mem_put_word(BUF + 2 * i, static_cast<uint16_t>(i * 3));
    EXPECT_EQ(xfer(WRITE, 0, 0, 0, 0, 0) & (RDY | SC), RDY);
    EXPECT_EQ(rd(WC), 0);
    // 65536 words are 256 sectors. That is 3 cylinders and 58 sectors, or 2 surfaces and 14
    // sectors, so DC ends at 3 and DA at 0x20E.
    EXPECT_EQ(rd(DC), 256 / 66);
    EXPECT_EQ(rd(DA), (((256 % 66) / 22) << 8) | (256 % 22));
    hk_dev.detach(&hk_dev.units[0]);
    const std::string disk = slurp(f);
    auto word = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(disk[2 * i]) | (static_cast<uint8_t>(disk[2 * i + 1]) << 8)); };
    EXPECT_EQ(word(65535), static_cast<uint16_t>(65535 * 3));
    EXPECT_EQ(word(65536), 0) << "256 sectors, no more";
}

TEST_F(HkTest, ReadPastThePackEndStopsThereWithCoe) {
    pack(0);
    // The image reads as zeros, so the 0x55 fill tells words that were transferred from words
    // never touched.
    mem_put(BUF, std::vector<uint8_t>(2048, 0x55));
    // Only sectors 20 and 21 remain on the last surface of the last cylinder, so 512 of the 1024
    // words move.
    EXPECT_EQ(xfer(READ, 0, 410, 2, 20, 1024) & RDY, RDY);
    EXPECT_TRUE(er(0) & COE);
    EXPECT_TRUE(ds(0) & ATA);
    EXPECT_EQ(rd(WC), (-1024 + 512) & 0xFFFF) << "two sectors to the end";
    EXPECT_EQ(mem_get(BUF + 1024, 4), std::vector<uint8_t>(4, 0x55)) << "nothing past them";
    EXPECT_EQ(mem_get(BUF, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(HkTest, NonExistentMemoryAndBusAddressInhibit) {
    std::string f = pack(0);
    // The second page of the buffer faults, so the first 256 words arrive and WC stops at -256.
    map_invalid(map_entry_of(BUF + 512));
    EXPECT_EQ(xfer(READ, 0, 0, 0, 0, 512) & SC, SC);
    EXPECT_TRUE(rd(CS2) & NEM);
    EXPECT_EQ(rd(WC), (-512 + 256) & 0xFFFF);
    clear();
    map_direct();
    mem_put_word(BUF, 0xBEEF);
    // Written by hand instead of through xfer, which would overwrite BAI when it selects the
    // drive. With the address held, the one word at BUF is written 300 times; the rest of the
    // second sector, words 300 to 511, must be zero.
    wr(CS2, BAI);
    wr(DC, 1);
    wr(DA, 0);
    wr(WC, -300 & 0xFFFF);
    wr(BA, 0);
    wr(CS1, (WRITE << 1) | GO | 0x100);
    ASSERT_TRUE(run_until([] { return (rd(CS1) & RDY) != 0; }, 100));
    EXPECT_EQ(rd(BA), 0) << "BAI holds the address";
    hk_dev.detach(&hk_dev.units[0]);
    const std::string disk = slurp(f);
    EXPECT_EQ(disk.substr(66 * 512, 2), "\xEF\xBE");
    EXPECT_EQ(disk.substr(66 * 512 + 299 * 2, 4), std::string("\xEF\xBE\0\0", 4)) << "zero fill";
}

TEST_F(HkTest, ReadHeaderSilo) {
    pack(0);
    xfer(READH, 0, 7, 2, 9, 1);
    EXPECT_EQ(rd(DB), 7);
    // Surface 2 appears as bit 7 and the sector in the low bits: 0xC089. The third word is the
    // exclusive or of the first two, 0xC08E, and a fourth read finds nothing left.
    const int32_t hdr = 0xC000 | (1 << 7) | 9;
    EXPECT_EQ(rd(DB), hdr);
    EXPECT_EQ(rd(DB), 7 ^ hdr);
    EXPECT_EQ(rd(DB), 0);
}

TEST_F(HkTest, ProgrammingErrorWhileGo) {
    pack(0);
    wr(DC, 0);
    wr(DA, 0);
    wr(WC, -256 & 0xFFFF);
    wr(BA, 0);
    // Returns without running the queue, so the read is still in progress and GO is still set when
    // WC is written.
    fn(READ, 0, false, 0, false);
    ASSERT_TRUE(rd(CS1) & GO);
    wr(WC, 5);
    EXPECT_TRUE(rd(CS2) & PGE);
    EXPECT_EQ(rd(CS1) & (SC | RDY), SC | RDY);
    EXPECT_EQ(rd(WC), -256 & 0xFFFF) << "the write is refused";
}

TEST_F(HkTest, MaintenanceWordsOfNop) {
    pack(2);
    struct Row {
        int32_t mr, mr2, mr3;
    } rows[] = {
        {3, 2 * 9 - 0x5900, 3 | (0 << 4) | (1 << 9)},
        {2, 2, 2},
        {1, 2 | 0x3B0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mr);
        wr(MR, r.mr);
        wr(DA, 0);
        fn(NOP, 2);
        // Bit 15 is left out here because it depends on the other bits. The first row gives
        // 0x2712, which has six ones, so bit 15 must be set to make the count odd; the second
        // gives 2, so it must be clear.
        EXPECT_EQ(rd(MR2) & 0x7FFF, r.mr2 & 0x7FFF);
        EXPECT_EQ(rd(MR3) & 0x7FFF, r.mr3 & 0x7FFF);
        const int32_t ones2 = std::popcount(static_cast<uint32_t>(rd(MR2)));
        EXPECT_EQ(ones2 % 2, 1) << "odd parity";
    }
}

TEST_F(HkTest, UnloadDetaches) {
    pack(0);
    fn(UNLOAD, 0);
    // Ready only means that the controller took the function; the drive's own events are run out
    // before its state is checked.
    settle();
    EXPECT_FALSE(hk_dev.units[0].flags & UNIT_ATTACHED);
    EXPECT_TRUE(ds(0) & ATA);
}

TEST_F(HkTest, AutosizeBySize) {
    struct Row {
        uint64_t bytes;
        const char* type;
    } rows[] = {{13888512, "RK06"}, {13888513, "RK07"}, {512, "RK06"}};
    // The limit is inclusive: an image of exactly the RK06 size is an RK06, and one byte more
    // makes it an RK07.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        ASSERT_EQ(attach(1, image(r.bytes)), SCPE_OK);
        EXPECT_EQ(show("HK1 TYPE"), std::string(r.type) + "\n");
        EXPECT_EQ((ds(1) & DDT) != 0, std::string(r.type) == "RK07");
        // The type cannot be changed while a pack is attached; the same kind of command succeeds
        // below, once the drive is detached.
        EXPECT_EQ(set_cmd(0, "HK1 RK06"), SCPE_ALATT);
        hk_dev.detach(&hk_dev.units[1]);
    }
    EXPECT_EQ(show("HK1 TYPE"), "autosize\n");
    EXPECT_EQ(set_cmd(0, "HK1 RK07"), SCPE_OK);
    EXPECT_EQ(show("HK1 TYPE"), "RK07\n");
}

TEST_F(HkTest, BadBlockTableOnTheLastTrack) {
    const std::string disk = bad_block_disk("RK06");
    // A wrong size ends the case here, before the track check looks into the image.
    ASSERT_EQ(disk.size(), RK06_BYTES);
    expect_bad_block_track(disk, 22, 512);
}

}  // namespace
