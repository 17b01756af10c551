// The TMSCP tape controller on the Unibus harness: the test plays the host
// as for the MSCP disks (rings in memory, packets on connection 1) and
// drives tapes attached through the tape library.
#include "mscp_host.h"

#include "pdp11_mscp.h"
#include "sim_attach.h"
#include "sim_setshow.h"
#include "sim_tape.h"
#include "vax_sys.h"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace unibus;
using namespace mscp_host;

extern DEVICE tq_dev;
extern int32_t tq_objp[MSCP_DRIVES];

namespace {

constexpr uint32_t DATA2 = 0x28000;   // a second transfer buffer

enum : int { ABO = 1, GCS = 2, GUS = 3, SCC = 4, AVL = 8, ONL = 9, SUC = 10, DAP = 11, ACC = 16, ERS = 18,
             FLU = 19, ERG = 22, CMP = 32, RD = 33, WR = 34, WTM = 36, POS = 37 };

Packet command(int opc, int unit = 0, int mod = 0, uint32_t ref = 0) {
    Packet p{};
    p[0] = 60;
    p[1] = 0x0100;  // connection 1
    put32(p, 2, ref);
    p[4] = static_cast<uint16_t>(unit);
    p[6] = static_cast<uint16_t>(opc);
    p[7] = static_cast<uint16_t>(mod);
    return p;
}
Packet transfer(int opc, uint32_t bc, uint32_t ba, int mod = 0, uint32_t ref = 0) {
    Packet p = command(opc, 0, mod, ref);
    put32(p, 8, bc);
    put32(p, 10, ba);
    return p;
}

REGISTER* find_reg(const char* name, REGISTER* regs) {
    for (REGISTER* r = regs; r->name != nullptr; r++)
        if (std::strcmp(r->name, name) == 0) return r;
    ADD_FAILURE() << "no register " << name;
    return regs;
}

class TqTest : public MscpHost<TqTest> {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        saved_async_ = sim_async_io_enabled;
        install(tq_dev);
        map_direct();
        char name[] = "/tmp/zar-tq-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        UnibusHarness::TearDown();
        sim_switch_word = 0;
        if (sim_async_io_enabled != saved_async_) set_asynch_cmd(saved_async_, "");
        for (int i = 0; i < 4; i++) {
            tq_dev.units[i].flags &= ~(UNIT_TAPE_WRITE_LOCK | TAPE_FMT_MASK | UNIT_READ_ONLY);
        }
        set_cmd(0, "TQ TU81");
        tq_dev.reset(&tq_dev);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void init() {
        wr(ip(), 0);
        step(S1_DEFAULT);
        step(static_cast<uint16_t>(COMM & 0xFFFE));
        step(0);
        ASSERT_EQ(rd(sa()), 0x4055) << "TU81: port model 5, controller version 5";
        step(1);
        ASSERT_EQ(rd(sa()), 0);
        sim_cancel(&tq_dev.units[4]);
        cmd_idx_ = rsp_idx_ = 0;
        for (int i = 0; i < 8; i++) offer(i);
        while (acknowledge(tq_dev) != 0) {
        }
    }
    static DEVICE& port() { return tq_dev; }
    static bool io_in_flight() {
        for (int i = 0; i < 4; i++) {
            TAPE_CONTEXT* ctx = sim_tape_context(&tq_dev.units[i]);
            if (ctx != nullptr && ctx->worker.pending_op() != 0) return true;
        }
        return false;
    }
    friend class MscpHost<TqTest>;

    // An AWS tape on drive 0, attached and online.
    std::string tape(const char* format = "AWS") {
        std::string f = dir_ + "/t." + format;
        sim_switch_word = SWMASK('F');
        EXPECT_EQ(tq_dev.attach(&tq_dev.units[0], (std::string(format) + " " + f).c_str()), SCPE_OK);
        sim_switch_word = 0;
        Packet r = exchange(command(ONL));
        EXPECT_EQ(r[7], 0);
        return f;
    }
    void fill(uint32_t at, uint32_t n, uint8_t seed) {
        for (uint32_t i = 0; i < n; i += 2)
            mem_put_word(at + i, static_cast<uint16_t>(((seed + i) & 0xFF) | (((seed + i + 1) & 0xFF) << 8)));
    }
    std::string dir_;
};

TEST_F(TqTest, PortStepsConnectionsAndTimer) {
    wr(ip(), 0);
    EXPECT_EQ(reg_ua(tq_dev, 0), 0774500u);
    init();
    EXPECT_EQ(sim_reg_get(find_reg("HAT", tq_dev.registers), 0), 0u) << "no host timer until SCC";
    Packet r = exchange(command(DAP));
    EXPECT_EQ(r[1] & 0xFFF0, 0x0100) << "connection 1, sequential";
    EXPECT_EQ(r[6], DAP | 0x80);
    // Connection 2 is answered as an invalid command.
    Packet c = command(GUS);
    c[1] = 0x0200;
    r = exchange(c);
    EXPECT_EQ(r[6], 0x80);
    EXPECT_EQ(r[7], 0x0801);
    EXPECT_EQ(r[1] & 0xFF00, 0x0100);
    Packet scc = command(SCC);
    scc[10] = 5;
    r = exchange(scc);
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[11], 0x0105);
    EXPECT_EQ(sim_reg_get(find_reg("HTMO", tq_dev.registers), 0), 7u);
}

// The dispatcher's refusals and the serious exception that a refused byte
// count leaves, cleared by modifier 0x2000.
TEST_F(TqTest, RefusalsAndSeriousException) {
    init();
    tape();
    struct Row {
        const char* name;
        Packet cmd;
        int status;
    } rows[] = {
        {"unknown opcode", command(5), 0x0801},
        {"high byte of the opcode", command(RD | 0x100), 0x0901},
        {"next-unit modifier on READ", transfer(RD, 10, DATA, 0x0001), 0x0A01},
        {"no drive", command(ONL, 7), 0x0003},
        {"READ of 0 bytes", transfer(RD, 0, DATA), 0x0C01},
        {"then READ", transfer(RD, 10, DATA), 0x0012},
        {"READ clearing the exception: nothing on the tape", transfer(RD, 10, DATA, 0x2000), 0x0008},
        {"ONLINE again", command(ONL), 0x0100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange(row.cmd)[7], row.status);
    }
    // A locked drive refuses writes.
    Packet r = exchange(command(AVL, 0, 0x2000));
    EXPECT_EQ(r[7], 0);
    tq_dev.units[0].flags |= UNIT_TAPE_WRITE_LOCK;
    EXPECT_EQ(exchange(command(ONL))[7], 0);
    r = exchange(transfer(WR, 10, DATA));
    EXPECT_EQ(r[7], 0x2006);
    EXPECT_EQ(r[6] >> 8 & 0x10, 0x10) << "serious exception";
}

// WRITE 80, 512 and 65,535 bytes, a tape mark, a record, two marks; the
// AWS file's records are what the host wrote; read back both ways, with
// the object position and the tape-mark status.
TEST_F(TqTest, WriteTapeMarksReadBothWays) {
    init();
    std::string f = tape();
    uint32_t sizes[] = {80, 512, 65535};
    for (uint32_t n : sizes) {
        fill(DATA, n, static_cast<uint8_t>(n));
        Packet r = exchange(transfer(WR, n, DATA));
        EXPECT_EQ(r[7], 0) << n;
        EXPECT_EQ(get32(r, 18), n);
    }
    EXPECT_EQ(exchange(command(WTM))[7], 0);
    EXPECT_EQ(exchange(transfer(WR, 100, DATA))[7], 0);
    EXPECT_EQ(exchange(command(WTM))[7], 0);
    Packet r = exchange(command(WTM));
    EXPECT_EQ(get32(r, 16), 7u) << "object position";
    // Rewind at once, read forward.
    r = exchange(command(POS, 0, 0x0002 | 0x0040));
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(tq_objp[0], 0);
    for (uint32_t n : sizes) {
        r = exchange(transfer(RD, 65536, DATA2));
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(get32(r, 8), n);
        EXPECT_EQ(mem_word(DATA2), static_cast<uint16_t>((n & 0xFF) | (((n + 1) & 0xFF) << 8)));
    }
    r = exchange(transfer(RD, 65536, DATA2));
    EXPECT_EQ(r[7], 0x000E) << "tape mark";
    EXPECT_EQ(get32(r, 16), 4u);
    EXPECT_EQ(r[6] >> 8 & 0x10, 0x10);
    // A 100-byte record into 50 bytes.
    r = exchange(transfer(RD, 50, DATA2, 0x2000));
    EXPECT_EQ(r[7], 0x0010);
    EXPECT_EQ(get32(r, 8), 50u);
    EXPECT_EQ(get32(r, 18), 100u);
    // Back over the record and the tape mark.
    r = exchange(transfer(RD, 65536, DATA2, 0x2000 | 0x0008));
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(get32(r, 8), 100u);
    r = exchange(transfer(RD, 65536, DATA2, 0x0008));
    EXPECT_EQ(r[7], 0x000E);
    EXPECT_EQ(tq_objp[0], 3);
    // COMPARE the 65,535-byte record read backwards.
    fill(DATA, 65535, static_cast<uint8_t>(65535));
    r = exchange(transfer(CMP, 65535, DATA, 0x2000 | 0x0008));
    EXPECT_EQ(r[7], 0);
    // hetmap and tapemap see the same files and blocks.
    std::string map = [&] {
        std::string out;
        FILE* p = popen(("hetmap -t '" + f + "' 2>&1 | grep '^File '").c_str(), "r");
        char b[512];
        while (p && fgets(b, sizeof(b), p)) out += b;
        if (p) pclose(p);
        return out;
    }();
    if (!map.empty()) {
        EXPECT_EQ(map.substr(0, map.find("File 3")),
                  "File 1: Blocks=3, block size min=80, max=65535\nFile 2: Blocks=1, block size min=100, max=100\n");
    }
}

// REPOSITION: the rewind answers about two seconds later unless
// immediate; LEOT detection over two tape marks.
TEST_F(TqTest, RepositionRewindDelayAndLogicalEnd) {
    init();
    tape();
    exchange(transfer(WR, 10, DATA));
    exchange(command(WTM));
    exchange(command(WTM));
    post(command(POS, 0, 0x0002));
    run_until([] { return sim_is_active(&tq_dev.units[0]); }, 100);
    EXPECT_GT(sim_activate_time_usecs(&tq_dev.units[0]), 1000000.0);
    Packet r = response(2000000).value_or(Packet{});
    EXPECT_EQ(r[6] & 0xFF, POS | 0x80);
    EXPECT_EQ(r[7], 0);
    Packet leot = command(POS, 0, 0x0080);
    put32(leot, 10, 3);  // three files
    r = exchange(leot);
    EXPECT_EQ(r[7], 0x0013);
    EXPECT_EQ(get32(r, 10), 1u);
}

// ABORT of a READ while its library call is with the I/O thread: the
// ABORT and the READ are answered, the late completion changes nothing
// but the object position, and the run does not stop. GET COMMAND STATUS
// during a READ does not read again.
TEST_F(TqTest, AbortAndCommandStatusThreads) {
    for (int async = 0; async < 2; async++) {
        SCOPED_TRACE(async);
        set_asynch_cmd(async, "");
        init();
        tape();
        for (int i = 0; i < 3; i++) exchange(transfer(WR, 65535, DATA));
        exchange(command(POS, 0, 0x0002 | 0x0040));
        post(transfer(RD, 65536, DATA2, 0, 77));
        Packet gcs = command(GCS);
        put32(gcs, 8, 77);
        post(gcs);
        Packet abo = command(ABO);
        put32(abo, 8, 77);
        post(abo);
        int got = 0, aborted = 0;
        for (int i = 0; i < 3; i++) {
            std::optional<Packet> r = response();
            if (!r) break;
            got++;
            if (((*r)[6] & 0xFF) == (RD | 0x80)) aborted += (*r)[7] == 0x0002 || (*r)[7] == 0;
        }
        EXPECT_EQ(got, 3);
        EXPECT_EQ(aborted, 1);
        EXPECT_EQ(stop_status, SCPE_OK);
        // Whatever the aborted READ did to the tape, the object position
        // says it: the next READ finds the record after it.
        for (int i = 0; i < 100 && io_in_flight(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim_async_drain();
        run_until([] { return false; }, 50);
        EXPECT_EQ(stop_status, SCPE_OK);
        int32_t before = tq_objp[0];
        EXPECT_EQ(static_cast<uint64_t>(before) * (6 + 65535), tq_dev.units[0].pos);
        Packet r = exchange(transfer(RD, 65536, DATA2));
        EXPECT_EQ(r[7], 0);
        EXPECT_EQ(tq_objp[0], before + 1);
        EXPECT_EQ(stop_status, SCPE_OK);
        sim_tape_detach(&tq_dev.units[0]);
    }
    set_asynch_cmd(0, "");
}

TEST_F(TqTest, TypesAndHelp) {
    EXPECT_EQ(set_cmd(0, "TQ TKUSER=29"), SCPE_ARG);
    EXPECT_EQ(set_cmd(0, "TQ TKUSER=30"), SCPE_OK);
    for (int i = 0; i < 4; i++) EXPECT_EQ(tq_dev.units[i].capacity, 31457280u);
    EXPECT_EQ(show("TQ TYPE"), "TKUSER (30MB)\n");
    EXPECT_EQ(set_cmd(0, "TQ TK50"), SCPE_OK);
    EXPECT_EQ(show("TQ TYPE"), "TK50 (94MB)\n");
    std::string help = bustest::show_with([](FILE* f) { tq_dev.help(f, &tq_dev, nullptr, 0, nullptr); });
    EXPECT_NE(help.find("TMSCP tape controller"), std::string::npos);
    EXPECT_EQ(help.find("disk controller"), std::string::npos);
    // The BOOT sentence follows the boot table.
    EXPECT_EQ(help.find("supports the BOOT command") != std::string::npos, sys_boot_supported("TQ"));
    EXPECT_NE(help.find("AWS"), std::string::npos);
}

}  // namespace

namespace {

// A labelled tape Hercules' hetinit made: ONLINE and READ give its VOL1.
TEST_F(TqTest, ReadsTheVol1LabelHetinitWrote) {
    if (std::system("command -v hetinit > /dev/null 2>&1") != 0) GTEST_SKIP() << "hercules tools not installed";
    std::string f = dir_ + "/vol.aws";
    ASSERT_EQ(std::system(("hetinit -d '" + f + "' VOL001 > /dev/null 2>&1").c_str()), 0);
    init();
    sim_switch_word = SWMASK('F');
    ASSERT_EQ(tq_dev.attach(&tq_dev.units[0], ("AWS " + f).c_str()), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(exchange(command(ONL))[7], 0);
    Packet r = exchange(transfer(RD, 65536, DATA));
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(get32(r, 8), 80u);
    EXPECT_EQ(mem_word(DATA), 0xD6E5) << "\"VO\" in EBCDIC";
    EXPECT_EQ(mem_word(DATA + 2), 0xF1D3) << "\"L1\" in EBCDIC";
    r = exchange(transfer(RD, 65536, DATA));
    EXPECT_EQ(get32(r, 8), 80u) << "HDR1";
    EXPECT_EQ(exchange(transfer(RD, 65536, DATA))[7], 0x000E);
}

}  // namespace

namespace {

// One operation script run without and with asynchronous I/O must give the
// same responses and leave the same tape: writes and tape marks, a rewind,
// reads, a READ during which SET NOASYNCH is given, an ABORTed READ (its
// own outcome depends on timing; the tape is rewound and read again after
// it), and a WRITE whose unit is detached while it runs.
TEST_F(TqTest, OperationScriptSameInBothModesThreads) {
    std::string trace[2], bytes[2];
    for (int async = 0; async < 2; async++) {
        SCOPED_TRACE(async);
        set_asynch_cmd(async, "");
        init();
        std::string f = tape();
        for (uint32_t i = 0; i < 65536; i += 2) mem_put_word(DATA2 + i, 0);
        std::ostringstream out;
        auto note = [&](const char* what, const Packet& r) {
            out << what << ": opcode " << (r[6] & 0xFF) << " status " << r[7] << " bytes " << get32(r, 8)
                << " position " << tq_objp[0] << " data " << mem_word(DATA2) << "\n";
        };
        const uint32_t sizes[] = {80, 512, 65535, 0, 100, 0, 0};
        for (uint32_t n : sizes) {
            fill(DATA, n, static_cast<uint8_t>(n + 1));
            note(n ? "WRITE" : "WTM", exchange(n ? transfer(WR, n, DATA) : command(WTM)));
        }
        note("rewind", exchange(command(POS, 0, 0x0002 | 0x0040)));
        for (int i = 0; i < 3; i++) note("READ", exchange(transfer(RD, 65536, DATA2, 0x2000)));
        // SET NOASYNCH while the READ of the tape mark is with the library.
        post(transfer(RD, 65536, DATA2, 0x2000));
        run_until([] { return io_in_flight() || sim_is_active(&tq_dev.units[0]); }, 1000);
        EXPECT_EQ(set_asynch_cmd(0, ""), SCPE_OK);
        note("READ under NOASYNCH", response().value_or(Packet{}));
        set_asynch_cmd(async, "");
        // ABORT of a READ in flight: both are answered and the run goes on.
        post(transfer(RD, 65536, DATA2, 0x2000, 77));
        run_until([] { return io_in_flight() || sim_is_active(&tq_dev.units[0]); }, 1000);
        Packet abo = command(ABO);
        put32(abo, 8, 77);
        post(abo);
        int answered = 0;
        for (int i = 0; i < 2; i++) answered += response().has_value();
        out << "ABORT: answered " << answered << "\n";
        EXPECT_EQ(stop_status, SCPE_OK);
        for (int i = 0; i < 100 && io_in_flight(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim_async_drain();
        run_until([] { return false; }, 50);
        note("rewind", exchange(command(POS, 0, 0x0002 | 0x0040)));
        for (int i = 0; i < 7; i++) note("READ again", exchange(transfer(RD, 65536, DATA2, 0x2000)));
        // DETACH while a WRITE at the end of the tape runs: the command is
        // answered and the run goes on.
        fill(DATA, 512, 9);
        post(transfer(WR, 512, DATA, 0x2000));
        run_until([] { return io_in_flight() || sim_is_active(&tq_dev.units[0]); }, 1000);
        EXPECT_EQ(detach_unit_cmd(0, "TQ0"), SCPE_OK);
        note("WRITE, detached", response().value_or(Packet{}));
        EXPECT_EQ(stop_status, SCPE_OK);
        trace[async] = out.str();
        std::ifstream in(f, std::ios::binary);
        bytes[async].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    set_asynch_cmd(0, "");
    EXPECT_EQ(trace[0], trace[1]);
    // Four records, three tape marks and the trailing mark the library
    // keeps: in both modes the library wrote the record before DETACH took
    // the unit, and the END says the unit is gone (0x0023).
    EXPECT_EQ(bytes[0].size(), 6u * 9 + 80 + 512 + 65535 + 100 + 512);
    EXPECT_NE(trace[0].find("WRITE, detached: opcode 162 status 35"), std::string::npos);
    EXPECT_EQ(bytes[0].size(), bytes[1].size());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the tapes differ";
}

}  // namespace
