// The TC11 DECtape controller on the Unibus harness: image formats by size
// and switch with bounded loads, the motion model (the first block a search
// finds, the time a reversal takes), writing and reading blocks 100 and the
// last in each format against images built by dectape/make_images.py,
// read-only tapes, read all (late words, the complement obverse read
// backwards), running off the reel, and times that would divide by zero.
#include "unibus_harness.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

extern DEVICE tc_dev;

using namespace unibus;

namespace {

constexpr uint32_t TCST = 0777340, TCCM = 0777342, TCWC = 0777344, TCBA = 0777346, TCDT = 0777350;
constexpr int32_t DO = 1, RDY = 0x80, IE = 0x40, REV = 0x800, ERR = 0x8000;
constexpr int32_t SRCH = 1, RDDT = 2, RDAL = 3, SSEL = 4, WRDT = 6;
constexpr int32_t STA_END = 0x8000, STA_ILO = 0x1000, STA_SEL = 0x0800, STA_BLKM = 0x0400, STA_DATM = 0x0200;
constexpr int64_t EZ = 49152;

int32_t cmd(int32_t fnc, int32_t unit = 0, int32_t extra = 0) { return DO | (fnc << 1) | (unit << 8) | extra; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int32_t* reg(const char* name) {
    for (REGISTER* r = tc_dev.registers; r->name != nullptr; r++)
        if (std::strcmp(r->name, name) == 0) return static_cast<int32_t*>(r->storage);
    return nullptr;
}

struct Format {
    const char* suffix;
    const char* switches;
    int32_t wpb, blocks;
    const char* shown;
};
const Format formats[] = {
    {"16", "", 256, 578, "16b"},
    {"12", "", 86, 1474, "12b"},
    {"18", "", 256, 578, "18b"},
};

class TcTest : public UnibusHarness {
protected:
    // The images are built once for all cases.
    static void SetUpTestSuite() {
        dir_ = std::string(::testing::TempDir()) + "tc_" + std::to_string(::getpid()) + "/";
        built_ = std::system(("python3 " + std::string(TEST_SOURCE_DIR) + "/pdp11/dectape/make_images.py " + dir_).c_str()) == 0;
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
    void SetUp() override {
        UnibusHarness::SetUp();
        ASSERT_TRUE(built_) << "make_images.py failed";
        install(tc_dev);
        saved_ = {*reg("LTIME"), *reg("DCTIME"), *reg("STOP_OFFR")};
        map_direct(0, 64, 0x10000);
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        *reg("LTIME") = saved_[0];
        *reg("DCTIME") = saved_[1];
        *reg("STOP_OFFR") = saved_[2];
    }
    static UNIT& drive(int n) { return tc_dev.units[n]; }
    // A private copy of a built image.
    std::string copy(const std::string& name, const std::string& as) {
        std::string to = dir_ + as;
        std::ofstream(to, std::ios::binary) << slurp(dir_ + name);
        return to;
    }
    t_stat attach(int n, const std::string& path, const char* switches = "") {
        sim_switch_word = 0;
        for (const char* s = switches; *s; s++) sim_switch_word |= SWMASK(*s);
        t_stat r = tc_dev.attach(&drive(n), path.c_str());
        sim_switch_word = 0;
        return r;
    }
    bool wait_ready(int32_t events = 100000) {
        return run_until([] { return (rd(TCCM) & RDY) != 0; }, events);
    }
    static std::string show_format(int n) {
        return bustest::show_with([&](FILE* f) {
            for (MODIFIER* m = tc_dev.modifiers; m->mask != 0; m++)
                if (m->show_name && std::strcmp(m->show_name, "FORMAT") == 0) m->show_action(f, &drive(n), 0, nullptr);
        });
    }
    // Places the tape so that, after the 1,250 lines of acceleration, it is
    // 20 lines before block blk.
    static void park_before(int n, int32_t wpb, int32_t blk) {
        drive(n).pos = static_cast<uint64_t>(EZ + static_cast<int64_t>(blk) * (wpb + 10) * 6 - 20 - 1250);
    }
    // Moves a block with read or write data: memory at Unibus 0.
    void transfer(int n, int32_t fnc, const Format& f, int32_t blk) {
        park_before(n, f.wpb, blk);
        wr(TCWC, (-f.wpb) & 0xFFFF);
        wr(TCBA, 0);
        wr(TCCM, cmd(fnc, n));
        ASSERT_TRUE(wait_ready()) << "block " << blk;
        EXPECT_EQ(rd(TCCM) & ERR, 0) << std::oct << rd(TCST);
        wr(TCCM, cmd(SSEL, n));
        ASSERT_TRUE(wait_ready());
    }
    static inline std::string dir_;
    static inline bool built_ = false;
    std::array<int32_t, 3> saved_{};
};

TEST_F(TcTest, FormatBySizeAndSwitchWithBoundedLoads) {
    const struct {
        std::string bytes;
        const char* switches;
        const char* shown;
        uint32_t loaded;
    } rows[] = {
        {std::string(295936, '\1'), "", "16b", 147968},
        {std::string(380292, '\1'), "", "12b", 126764},
        {std::string(591872, '\1'), "", "18b", 147968},
        {std::string(300000, '\1'), "A", "16b", 147968},
        {std::string(1000, '\1'), "T", "12b", 344},
        {std::string(1000, '\1'), "F", "18b", 250},
        // Longer than the tape: only what it holds is loaded.
        {std::string(700000, '\1'), "", "18b", 147968},
        {std::string(600000, '\1'), "T", "12b", 126764},
        {std::string(400000, '\1'), "A", "16b", 147968},
    };
    int i = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.bytes.size()) + " -" + r.switches);
        std::string path = dir_ + "size" + std::to_string(i++);
        std::ofstream(path, std::ios::binary) << r.bytes;
        ASSERT_EQ(attach(0, path, r.switches), SCPE_OK);
        EXPECT_EQ(show_format(0), r.shown);
        EXPECT_EQ(drive(0).high_water, r.loaded);
        EXPECT_EQ(drive(0).pos, static_cast<uint64_t>(EZ));
        EXPECT_EQ(tc_dev.detach(&drive(0)), SCPE_OK);
        EXPECT_EQ(slurp(path), r.bytes) << "nothing written: the tape did not change";
    }
}

// Acceleration carries the tape 1,250 lines past the load point, beyond
// block 0's number: a forward search finds block 1 first. A reversal at
// speed takes the deceleration time and then 75% of it to accelerate.
TEST_F(TcTest, SearchFromTheLoadPointAndReversal) {
    ASSERT_EQ(attach(0, copy("blank.16", "s.16")), SCPE_OK);
    wr(TCCM, cmd(SRCH, 0, IE));
    EXPECT_EQ(due_in(drive(0)), 30000) << "accelerating";
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCDT), 1);
    EXPECT_TRUE(requesting(tc_dev));
    EXPECT_EQ(acknowledge(tc_dev), 0214);
    EXPECT_TRUE(rd(TCST) & 0x80) << "at speed";
    wr(TCCM, cmd(SRCH, 0));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCDT), 2) << "the next block";
    wr(TCCM, cmd(SRCH, 0, REV));
    EXPECT_EQ(due_in(drive(0)), 40000) << "decelerating";
    ASSERT_EQ(next_events(), SCPE_OK);
    EXPECT_EQ(due_in(drive(0)), 30000) << "accelerating backwards: 1.75 DCTIME in all";
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCDT), 1) << "block 1 passes backwards first";
    EXPECT_EQ(rd(TCCM) & ERR, 0);
}

// Blocks 100 and the last written in each format, then detached: the files
// equal the images make_images.py builds; read back after a new attach.
TEST_F(TcTest, WriteAndReadBlocksInEachFormat) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.suffix);
        const std::string path = copy(std::string("blank.") + f.suffix, std::string("w.") + f.suffix);
        ASSERT_EQ(attach(1, path, f.switches), SCPE_OK);
        EXPECT_EQ(show_format(1), f.shown);
        for (int32_t blk : {100, f.blocks - 1}) {
            for (int32_t i = 0; i < f.wpb; i++)
                mem_put_word(0x10000 + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>((blk * 01001 + i * 037) & 0177777));
            transfer(1, WRDT, f, blk);
        }
        ASSERT_EQ(tc_dev.detach(&drive(1)), SCPE_OK);
        EXPECT_TRUE(slurp(path) == slurp(dir_ + "written." + f.suffix)) << "file differs from the built image";
        ASSERT_EQ(attach(1, path, f.switches), SCPE_OK);
        for (int32_t blk : {100, f.blocks - 1}) {
            std::memset(vax_cpu.mem + 0x10000, 0, 1024);
            transfer(1, RDDT, f, blk);
            for (int32_t i = 0; i < f.wpb; i++)
                ASSERT_EQ(mem_word(0x10000 + 2 * static_cast<uint32_t>(i)), (blk * 01001 + i * 037) & 0177777) << i;
        }
        EXPECT_EQ(rd(TCWC), 0);
        ASSERT_EQ(tc_dev.detach(&drive(1)), SCPE_OK);
    }
}

TEST_F(TcTest, ReadOnlyTapesAreNeverWritten) {
    const std::string path = copy("written.16", "ro.16");
    const std::string before = slurp(path);
    ASSERT_EQ(attach(0, path, "R"), SCPE_OK);
    wr(TCCM, cmd(WRDT, 0));
    EXPECT_EQ(rd(TCST) & STA_ILO, STA_ILO) << "write on a read-only tape";
    EXPECT_TRUE(rd(TCCM) & RDY);
    drive(0).flags |= 1u << 16;  // LOCKED
    ASSERT_EQ(tc_dev.detach(&drive(0)), SCPE_OK);
    EXPECT_TRUE(slurp(path) == before);
    drive(0).flags &= ~(1u << 16);
    // Function 5 (write timing and mark track) is refused.
    ASSERT_EQ(attach(0, path), SCPE_OK);
    wr(TCCM, cmd(5, 0));
    EXPECT_EQ(rd(TCST) & STA_ILO, STA_ILO);
    // A drive with no tape: select error.
    wr(TCCM, cmd(SRCH, 3));
    EXPECT_EQ(rd(TCST) & STA_SEL, STA_SEL);
}

// Read all backwards delivers each word's complement obverse; a word not
// taken before the next arrives is a data-missed error.
TEST_F(TcTest, ReadAllBackwardsAndLate) {
    std::string image(591872, '\0');
    const uint32_t word = 0000077;
    const size_t at = (5 * 256 + 255) * 4;  // block 5, last data word
    std::memcpy(&image[at], &word, 4);
    std::string path = dir_ + "obv.18";
    std::ofstream(path, std::ios::binary) << image;
    ASSERT_EQ(attach(0, path), SCPE_OK);
    // After acceleration backwards: 1 line before block 6, in block 5's trailer.
    drive(0).pos = static_cast<uint64_t>(EZ + 6 * 1596 - 1 + 1250);
    wr(TCCM, cmd(RDAL, 0, REV));
    ASSERT_TRUE(wait_ready());
    rd(TCDT);  // the checksum word
    ASSERT_TRUE(wait_ready(2));
    EXPECT_EQ(rd(TCDT) | ((rd(TCST) & 3) << 16), 0007777) << "obverse of 000077";
    EXPECT_EQ(rd(TCCM) & ERR, 0);
    ASSERT_TRUE(wait_ready(2));
    ASSERT_EQ(next_events(), SCPE_OK);  // the word after it, the last one not taken
    EXPECT_EQ(rd(TCST) & STA_DATM, STA_DATM);
    EXPECT_TRUE(rd(TCCM) & ERR);
}

TEST_F(TcTest, StartingInsideABlockOrAnEndZone) {
    ASSERT_EQ(attach(0, copy("blank.16", "b.16")), SCPE_OK);
    drive(0).pos = static_cast<uint64_t>(EZ + 10 * 1596 + 500 - 1250);
    wr(TCCM, cmd(RDDT, 0));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCST) & STA_BLKM, STA_BLKM) << "inside a block's data";
    wr(TCCM, cmd(0));
    ASSERT_TRUE(wait_ready());
    ASSERT_TRUE(run_until([] { return sim_is_active(&drive(0)) == 0; }));
    drive(0).pos = static_cast<uint64_t>(EZ - 2000);
    wr(TCCM, cmd(SRCH, 0, REV));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCST) & STA_END, STA_END) << "backwards into the front end zone";
}

// A drive that loses the selection at speed runs off its reel: the tape is
// detached; with STOP_OFFR the run stops with "DECtape off reel".
TEST_F(TcTest, DeselectedDriveRunsOffTheReel) {
    for (int32_t stop : {0, 1}) {
        SCOPED_TRACE(stop);
        *reg("STOP_OFFR") = stop;
        const std::string path = copy("blank.16", "off.16");
        ASSERT_EQ(attach(0, path), SCPE_OK);
        ASSERT_EQ(attach(1, copy("blank.16", "other.16")), SCPE_OK);
        wr(TCCM, cmd(SRCH, 0));
        ASSERT_TRUE(wait_ready());
        wr(TCCM, 1 << 8);  // select drive 1, no function
        ASSERT_TRUE(run_until([] { return (drive(0).flags & UNIT_ATTACHED) == 0; }, 100));
        EXPECT_EQ(stop_status, stop ? 15 : SCPE_OK);
        EXPECT_EQ(drive(0).pos, 0u);
        EXPECT_TRUE(drive(1).flags & UNIT_ATTACHED);
        tc_dev.detach(&drive(1));
    }
}

// Times deposited so small that the motion's divisors would be 0 are kept
// at 1: the tape still moves and nothing traps.
TEST_F(TcTest, TinyTimesDoNotDivideByZero) {
    ASSERT_EQ(attach(0, copy("blank.16", "t.16")), SCPE_OK);
    *reg("LTIME") = 12;
    *reg("DCTIME") = 10;
    wr(TCCM, cmd(SRCH, 0));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(rd(TCCM) & ERR, 0);
    wr(TCCM, cmd(SRCH, 0, REV));
    ASSERT_TRUE(wait_ready());
    *reg("LTIME") = 0;  // refused by DEPOSIT; divisors stay at least 1 anyway
    wr(TCCM, cmd(SRCH, 0));
    ASSERT_TRUE(wait_ready());
}

}  // namespace
