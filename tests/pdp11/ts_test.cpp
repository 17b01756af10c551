// The TS11 on the Unibus harness: the test writes command packets in
// memory, their address to TSDB, and reads TSSR and the message packet the
// controller writes to the buffer WCHR announced.
#include "unibus_harness.h"

#include "sim_setshow.h"
#include "sim_tape.h"
#include "vax_sys.h"

#include <string>
#include <unistd.h>

using namespace unibus;

extern DEVICE ts_dev;
extern UNIT ts_unit;

namespace {

constexpr uint32_t CMD = 0x1000;   // command packet
constexpr uint32_t WCH = 0x1100;   // write-characteristics data
constexpr uint32_t MSG = 0x1200;   // message buffer
constexpr uint32_t DATA = 0x4000;  // transfer buffer

enum : int { READ = 1, WCHR = 4, WRITE = 5, POS = 8, FMT = 9, CTL = 10, INIT = 11, GSTA = 15 };
constexpr int ACK = 0x8000, CVC = 0x4000, SWP = 0x1000;

class TsTest : public UnibusHarness {
protected:
    static uint8_t mem_byte(uint32_t pa) {
    uint16_t w = mem_word(pa & ~1u);
    return static_cast<uint8_t>((pa & 1) ? w >> 8 : w);
}
    static void mem_put_byte(uint32_t pa, uint8_t b) {
    uint16_t w = mem_word(pa & ~1u);
    w = (pa & 1) ? static_cast<uint16_t>((w & 0x00FF) | (b << 8)) : static_cast<uint16_t>((w & 0xFF00) | b);
    mem_put_word(pa & ~1u, w);
}

    void SetUp() override {
        UnibusHarness::SetUp();
        install(ts_dev);
        map_direct();
        char name[] = "/tmp/zar-ts-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        ts_unit.flags &= ~(UNIT_TAPE_WRITE_LOCK | TAPE_FMT_MASK | UNIT_READ_ONLY);
        ts_dev.reset(&ts_dev);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    uint32_t tsdb() { return reg_ua(ts_dev, 0); }
    uint32_t tssr_ua() { return reg_ua(ts_dev, 1); }
    int tssr() { return static_cast<int>(rd(tssr_ua())); }
    // One command: the packet, the pointer, the service.
    int command(int fnc, int mode = 0, uint32_t cad = 0, int clnt = 0, int flags = 0) {
        mem_put_word(CMD, static_cast<uint16_t>(ACK | flags | (mode << 8) | fnc));
        mem_put_word(CMD + 2, static_cast<uint16_t>(cad & 0xFFFF));
        mem_put_word(CMD + 4, static_cast<uint16_t>(cad >> 16));
        mem_put_word(CMD + 6, static_cast<uint16_t>(clnt));
        wr(tsdb(), CMD);
        run_until([] { return !sim_is_active(&ts_unit); }, 100);
        return tssr();
    }
    void wchr(int wlnt = 16, int wopt = 0) {
        mem_put_word(WCH, MSG);
        mem_put_word(WCH + 2, 0);
        mem_put_word(WCH + 4, static_cast<uint16_t>(wlnt));
        mem_put_word(WCH + 6, static_cast<uint16_t>(wopt));
        mem_put_word(WCH + 8, 0);
        command(WCHR, 0, WCH, 10);
    }
    static int msg(int word) { return mem_word(MSG + 2 * static_cast<uint32_t>(word)); }
    static int tc(int sr) { return (sr >> 1) & 7; }
    void tape() {
        sim_switch_word = SWMASK('F');
        std::string f = dir_ + "/t.tap";
        ASSERT_EQ(ts_dev.attach(&ts_unit, ("ZELK " + f).c_str()), SCPE_OK);
        sim_switch_word = 0;
    }
    std::string dir_;
};

TEST_F(TsTest, OfflineBitAndTheBufferAddressGate) {
    EXPECT_EQ(reg_ua(ts_dev, 0), 0772520u);
    EXPECT_TRUE(tssr() & 0x40) << "offline without a tape";
    tape();
    EXPECT_FALSE(tssr() & 0x40);
    // Before WCHR: class 3, no message.
    mem_put_word(MSG, 0xDEAD);
    int sr = command(GSTA);
    EXPECT_EQ(tc(sr), 3);
    EXPECT_TRUE(sr & 0x0400);
    EXPECT_EQ(msg(0), 0xDEAD);
    // A message buffer of 12 bytes is refused.
    wchr(12);
    EXPECT_EQ(tssr() & 0x0406, 0x0406);
    wchr(16);
    sr = tssr();
    EXPECT_FALSE(sr & 0x0400);
    EXPECT_TRUE(sr & 0x80) << "ready";
    EXPECT_EQ(msg(0), 0x8010);
    EXPECT_EQ(msg(1), 12);
    EXPECT_EQ(msg(5), 0x81) << "MXS2";
}

// WRITE, tape marks, reads short and long, the reverse read refused at
// the beginning of tape, byte swapping, and spacing counts.
TEST_F(TsTest, RecordsMarksAndPositioning) {
    tape();
    wchr(16, 0x80);  // stop at two tape marks
    for (uint32_t i = 0; i < 100; i++) mem_put_byte(DATA + i, static_cast<uint8_t>(i));
    EXPECT_EQ(tc(command(WRITE, 0, DATA, 100)), 3) << "volume check after reset";
    EXPECT_EQ(tc(command(WRITE, 0, DATA, 100, CVC)), 0);
    EXPECT_EQ(tc(command(FMT)), 0) << "tape mark";
    EXPECT_EQ(tc(command(FMT)), 0);
    EXPECT_EQ(tc(command(POS, 4)), 0) << "rewind";
    int sr = command(READ, 1, DATA, 100);
    EXPECT_EQ(tc(sr), 3) << "reverse at the beginning of tape";
    EXPECT_TRUE(msg(3) & 0x0400);
    // CLNT 80: record long.
    sr = command(READ, 0, DATA + 0x1000, 80);
    EXPECT_EQ(tc(sr), 2);
    EXPECT_TRUE(msg(3) & 0x1000);
    EXPECT_EQ(msg(2), 0);
    EXPECT_EQ(mem_byte(DATA + 0x1000 + 79), 79);
    // CLNT 200 after a rewind: record short, 100 left.
    command(POS, 4);
    sr = command(READ, 0, DATA + 0x1000, 200);
    EXPECT_EQ(tc(sr), 2);
    EXPECT_TRUE(msg(3) & 0x4000);
    EXPECT_EQ(msg(2), 100);
    // Reverse, byte-swapped: stored from the end downward, pairs swapped.
    sr = command(READ, 1, DATA + 0x2000, 100, SWP);
    EXPECT_EQ(tc(sr), 0);
    EXPECT_EQ(mem_byte(DATA + 0x2000 + 1), 0);
    EXPECT_EQ(mem_byte(DATA + 0x2000), 1);
    // Counting 0 records moves nothing and leaves MRFC 0.
    uint64_t at = ts_unit.pos;
    sr = command(POS, 0, 0);
    EXPECT_EQ(tc(sr), 0);
    EXPECT_EQ(msg(2), 0);
    EXPECT_EQ(ts_unit.pos, at);
    // Skip tape marks forward: stops at the two in a row (logical end).
    sr = command(POS, 2, 5);
    EXPECT_EQ(tc(sr), 2);
    EXPECT_TRUE(msg(3) & 0x2000);
    EXPECT_EQ(msg(2), 3);
    // A locked drive refuses writes.
    ts_unit.flags |= UNIT_TAPE_WRITE_LOCK;
    sr = command(WRITE, 0, DATA, 10);
    EXPECT_EQ(tc(sr), 3);
    EXPECT_TRUE(msg(3) & 0x0800);
    ts_unit.flags &= ~UNIT_TAPE_WRITE_LOCK;
    // Illegal command code.
    sr = command(2);
    EXPECT_EQ(tc(sr), 3);
    EXPECT_TRUE(msg(3) & 0x0200);
}

TEST_F(TsTest, CommandPointerWhileBusyAndReset) {
    tape();
    wchr();
    mem_put_word(CMD, static_cast<uint16_t>(ACK | GSTA));
    wr(tsdb(), CMD);
    wr(tsdb(), CMD);  // not ready yet
    EXPECT_TRUE(tssr() & 0x1000) << "register modification refused";
    run_until([] { return !sim_is_active(&ts_unit); }, 100);
    wr(tssr_ua(), 0);  // subsystem reset
    EXPECT_EQ(tssr() & 0xFFC0, 0x0480);
    std::string help = bustest::show_with([](FILE* f) { ts_dev.help(f, &ts_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("AWS"), std::string::npos);
    EXPECT_NE(help.find(sys_boot_supported("TS") ? "supports the BOOT" : "does not support the BOOT"),
              std::string::npos);
}

}  // namespace
