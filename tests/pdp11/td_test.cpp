// The TU58 controller on the Unibus harness, spoken to as a program speaks
// the radial serial protocol: every byte received is kept and checked by
// tu58/check_packets.py (checksums with end-around carry). Reads split in
// data packets, writes zero-filling the block, the success codes, transfers
// stopped at the end of the cartridge, oversized data packets, bad units,
// the break, protocol errors, booting while the other drive is busy, and
// the controller count.
#include "unibus_harness.h"

#include <array>
#include <fstream>
#include <iterator>
#include <unistd.h>

extern DEVICE tdc_dev;

using namespace unibus;

namespace {

constexpr uint32_t BASE = 0776500;
constexpr int32_t DONE = 0x80, IE = 0x40, XBR = 1;
constexpr int32_t RD = 2, WR = 3, POS = 5, NOP = 0;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> with_checksum(std::vector<uint8_t> p) {
    uint32_t s = 0;
    for (size_t i = 0; i < p.size(); i++) {
        s += (i & 1) ? p[i] << 8 : p[i];
        s = (s & 0xFFFF) + (s >> 16);
    }
    p.push_back(static_cast<uint8_t>(s));
    p.push_back(static_cast<uint8_t>(s >> 8));
    return p;
}

std::vector<uint8_t> command(int32_t op, int32_t unit, int32_t count, int32_t block) {
    return with_checksum({2, 10, static_cast<uint8_t>(op), 0, static_cast<uint8_t>(unit), 0, 0, 0,
                          static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(block),
                          static_cast<uint8_t>(block >> 8)});
}

class TdTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(tdc_dev);
        dir_ = std::string(::testing::TempDir()) + "td_" + std::to_string(::getpid()) + "/";
        ASSERT_EQ(std::system(("mkdir -p " + dir_).c_str()), 0);
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        set_ctrls("1");
        std::system(("rm -rf " + dir_).c_str());
    }
    static UNIT& drive(int n) { return tdc_dev.units[n]; }
    static t_stat set_ctrls(const char* n) {
        for (MODIFIER* m = tdc_dev.modifiers; m->mask != 0; m++)
            if (m->set_name && std::strcmp(m->set_name, "CONTROLLERS") == 0) return m->set_action(nullptr, 0, n, nullptr);
        return SCPE_NOPARAM;
    }
    // A cartridge image: byte i of the file is (i * 7 + i / 512) & 0xFF.
    std::string cartridge(const std::string& name, char fill = 0) {
        std::string bytes(262144, fill);
        if (fill == 0)
            for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
        std::ofstream(dir_ + name, std::ios::binary) << bytes;
        return dir_ + name;
    }
    t_stat attach(int n, const std::string& path, uint32_t sw = 0) {
        sim_switch_word = sw;
        t_stat r = sim_attach_unit(&tdc_dev, &drive(n), path.c_str());
        sim_switch_word = 0;
        return r;
    }
    static uint32_t reg(int c, int r) { return BASE + 8 * static_cast<uint32_t>(c) + 2 * static_cast<uint32_t>(r); }
    void send(const std::vector<uint8_t>& bytes, int c = 0) {
        for (uint8_t b : bytes) {
            ASSERT_TRUE(rd(reg(c, 2)) & DONE);
            wr(reg(c, 3), b);
        }
    }
    // Takes every byte the drive sends until it falls quiet.
    std::vector<uint8_t> receive(int c = 0, int32_t limit = 4000) {
        std::vector<uint8_t> got;
        while (static_cast<int32_t>(got.size()) < limit) {
            if (!run_until([&] { return (rd(reg(c, 0)) & DONE) != 0; }, 10000)) break;
            got.push_back(static_cast<uint8_t>(rd(reg(c, 1))));
        }
        EXPECT_EQ(stop_status, SCPE_OK);
        return got;
    }
    // What check_packets.py reads in the bytes; empty with a bad checksum.
    std::string check(const std::vector<uint8_t>& bytes) {
        const std::string file = dir_ + "received";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const std::string cmd = "python3 " + std::string(TEST_SOURCE_DIR) + "/pdp11/tu58/check_packets.py " + file;
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return "popen failed";
        for (int ch; (ch = std::fgetc(p)) != EOF;) out += static_cast<char>(ch);
        if (pclose(p) != 0) out += "(exit status)";
        return out;
    }
    std::string dir_;
};

TEST_F(TdTest, ReadSplitsInDataPacketsWithAnEndPacket) {
    const std::string path = cartridge("r.img");
    ASSERT_EQ(attach(0, path), SCPE_OK);
    send(command(RD, 0, 300, 2));
    std::vector<uint8_t> got = receive();
    EXPECT_EQ(check(got), "DATA 128\nDATA 128\nDATA 44\nEND code=0x00 unit=0 bytes=300\n");
    const std::string image = slurp(path);
    ASSERT_GE(got.size(), 132u + 132 + 48);
    EXPECT_EQ(std::string(got.begin() + 2, got.begin() + 130), image.substr(1024, 128));
    EXPECT_EQ(std::string(got.begin() + 266, got.begin() + 310), image.substr(1024 + 256, 44));
}

TEST_F(TdTest, WriteZeroFillsTheRestOfTheBlock) {
    const std::string path = cartridge("w.img", '\xff');
    ASSERT_EQ(attach(0, path), SCPE_OK);
    send(command(WR, 0, 100, 3));
    EXPECT_EQ(check(receive(0, 1)), "CONTINUE\n");
    std::vector<uint8_t> data{1, 100};
    for (int i = 0; i < 100; i++) data.push_back(static_cast<uint8_t>(0xA0 + i));
    send(with_checksum(data));
    EXPECT_EQ(check(receive()), "END code=0x00 unit=0 bytes=100\n");
    ASSERT_EQ(sim_detach_unit(&tdc_dev, &drive(0)), SCPE_OK);
    const std::string image = slurp(path);
    EXPECT_EQ(image.substr(1536, 100), std::string(data.begin() + 2, data.begin() + 102));
    EXPECT_EQ(image.substr(1636, 412), std::string(412, '\0')) << "the rest of block 3";
    EXPECT_EQ(image.substr(2048, 512), std::string(512, '\xff')) << "block 4 untouched";
    EXPECT_EQ(image.substr(0, 1536), std::string(1536, '\xff'));
}

// The end codes: bad block, no cartridge, write lock, bad unit, and a
// transfer that reaches the end of the cartridge (partial operation, with
// the bytes moved).
TEST_F(TdTest, SuccessCodes) {
    ASSERT_EQ(attach(0, cartridge("c.img")), SCPE_OK);
    drive(0).flags |= 1u << 16;  // LOCKED
    const struct {
        std::vector<uint8_t> cmd;
        const char* answer;
    } rows[] = {
        {command(RD, 0, 512, 512), "END code=0xC9 unit=0 bytes=0\n"},
        {command(RD, 1, 512, 0), "END code=0xF7 unit=1 bytes=0\n"},
        {command(WR, 0, 512, 0), "END code=0xF5 unit=0 bytes=0\n"},
        {command(RD, 2, 512, 0), "END code=0xF8 unit=2 bytes=0\n"},
        {command(NOP, 3, 0, 0), "END code=0xF8 unit=3 bytes=0\n"},
        {command(POS, 0, 0, 100), "END code=0x00 unit=0 bytes=0\n"},
        {command(POS, 0, 0, 600), "END code=0xC9 unit=0 bytes=0\n"},
        {command(RD, 0, 1024, 511),
         "DATA 128\nDATA 128\nDATA 128\nDATA 128\nEND code=0xFE unit=0 bytes=512\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        send(r.cmd);
        EXPECT_EQ(check(receive()), r.answer);
    }
    drive(0).flags &= ~(1u << 16);
}

// A write near the end stops at the end of the cartridge; a data packet
// longer than 128 bytes or than the request is cut to what fits.
TEST_F(TdTest, WritesBoundedByTheCartridgeAndTheRequest) {
    const std::string path = cartridge("b.img", '\x55');
    ASSERT_EQ(attach(0, path), SCPE_OK);
    send(command(WR, 0, 1000, 511));
    std::vector<uint8_t> pkt{1, 128};
    pkt.resize(130, 0x77);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(check(receive(0, 1)), "CONTINUE\n");
        send(with_checksum(pkt));
    }
    EXPECT_EQ(check(receive(0, 1)), "CONTINUE\n");
    send(with_checksum(pkt));
    EXPECT_EQ(check(receive()), "END code=0xFE unit=0 bytes=512\n");
    // 255 data bytes claimed for a 10-byte write: 10 are taken, it ends.
    send(command(WR, 0, 10, 0));
    EXPECT_EQ(check(receive(0, 1)), "CONTINUE\n");
    std::vector<uint8_t> big{1, 255};
    big.resize(257, 0x33);
    send(with_checksum(big));
    EXPECT_EQ(check(receive()), "END code=0x00 unit=0 bytes=10\n");
    ASSERT_EQ(sim_detach_unit(&tdc_dev, &drive(0)), SCPE_OK);
    const std::string image = slurp(path);
    EXPECT_EQ(image.size(), 262144u);
    EXPECT_EQ(image.substr(511 * 512, 512), std::string(512, '\x77'));
    EXPECT_EQ(image.substr(0, 10), std::string(10, '\x33'));
    EXPECT_EQ(image.substr(10, 502), std::string(502, '\0'));
}

TEST_F(TdTest, BreakReleaseCommandInProgressAndInit) {
    ASSERT_EQ(attach(0, cartridge("i.img")), SCPE_OK);
    wr(reg(0, 2), XBR);
    EXPECT_EQ(rd(reg(0, 2)) & XBR, XBR);
    wr(reg(0, 2), 0);
    EXPECT_EQ(check(receive()), "CONTINUE\n") << "break released";
    // A command while a read is in progress is dropped.
    send(command(RD, 0, 200, 0));
    ASSERT_TRUE(run_until([] { return (rd(reg(0, 0)) & DONE) != 0; }));
    send(command(RD, 0, 512, 5));
    EXPECT_EQ(check(receive()), "DATA 128\nDATA 72\nEND code=0x00 unit=0 bytes=200\n");
    // An initialise packet answers with a continue byte.
    send({4});
    EXPECT_EQ(check(receive()), "CONTINUE\n");
    EXPECT_EQ(due_in(drive(0)), -1);
}

// Boot sends block 0; a command pending on the other drive is dropped with
// it instead of finding the protocol idle later.
TEST_F(TdTest, BootWhileTheOtherDriveIsBusy) {
    const std::string path = cartridge("boot.img");
    ASSERT_EQ(attach(1, path), SCPE_OK);
    send(command(RD, 0, 512, 0));  // drive 0 (empty) is scheduled
    send({8, 1});
    std::vector<uint8_t> got = receive(0, 600);
    EXPECT_EQ(stop_status, SCPE_OK);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(std::string(got.begin(), got.end()), slurp(path).substr(0, 512));
    // A boot packet for unit 2 is dropped.
    send({8, 2});
    EXPECT_TRUE(receive().empty());
}

// A byte the program does not take is offered again XTIME later; with
// XTIME deposited as 0 the drive still lets time pass.
TEST_F(TdTest, ZeroTimesDoNotHang) {
    int32_t* xtime = nullptr;
    for (REGISTER* r = tdc_dev.registers; r->name != nullptr; r++)
        if (std::strcmp(r->name, "XTIME") == 0) xtime = static_cast<int32_t*>(r->storage);
    ASSERT_NE(xtime, nullptr);
    const int32_t saved = *xtime;
    *xtime = 0;
    ASSERT_EQ(attach(0, cartridge("z.img")), SCPE_OK);
    send(command(RD, 0, 300, 0));
    EXPECT_EQ(run_for(20000), SCPE_OK);
    EXPECT_TRUE(rd(reg(0, 0)) & DONE) << "the first byte waits";
    EXPECT_EQ(check(receive()), "DATA 128\nDATA 128\nDATA 44\nEND code=0x00 unit=0 bytes=300\n");
    *xtime = saved;
}

TEST_F(TdTest, ControllersRequestsAndVectors) {
    EXPECT_TRUE(drive(2).flags & UNIT_DISABLED);
    ASSERT_EQ(set_ctrls("2"), SCPE_OK);
    EXPECT_FALSE(drive(3).flags & UNIT_DISABLED);
    EXPECT_TRUE(drive(4).flags & UNIT_DISABLED);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_TRUE(answers(reg(1, 0))) << "the register space doubles";
    EXPECT_FALSE(answers(reg(2, 0)));
    ASSERT_EQ(attach(3, cartridge("3.img")), SCPE_OK);
    EXPECT_EQ(set_ctrls("1"), SCPE_ALATT) << "TDC3 attached";
    EXPECT_EQ(set_ctrls("0"), SCPE_ARG);
    EXPECT_EQ(set_ctrls("17"), SCPE_ARG);
    // Controller 1 answers on its own vectors: receive +8, transmit +12.
    const int32_t vector = bus(tdc_dev).vector;
    wr(reg(1, 0), IE);
    wr(reg(1, 2), IE);
    EXPECT_TRUE(requesting(tdc_dev, 1)) << "transmit done with IE";
    send(command(NOP, 1, 0, 0), 1);
    ASSERT_TRUE(run_until([] { return requesting(tdc_dev, 0); }));
    EXPECT_EQ(acknowledge(tdc_dev), vector + 8) << "receive of controller 1";
    EXPECT_EQ(acknowledge(tdc_dev), vector + 12) << "transmit of controller 1";
    sim_detach_unit(&tdc_dev, &drive(3));
}

}  // namespace
