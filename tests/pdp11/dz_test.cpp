// The DZ11 multiplexer on the Unibus harness: register masks and byte
// writes, the silo and its alarm, one character per line per scan, the
// character modes both ways, LPR configurations, CLR against reset, the
// transmit scan and its requests, acknowledge order, modem status, access
// past the controllers, and SET DZ LINES. Lines are internal loopbacks, so
// what a line sends comes back on it.
#include "unibus_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "scp.h"
#include "sim_tmxr.h"

extern DEVICE dz_dev;

using namespace unibus;

namespace {

constexpr int32_t MSE = 0x20, RIE = 0x40, RDONE = 0x80, SAE = 0x1000, SA = 0x2000, TIE = 0x4000, TRDY = 0x8000,
                  CLR = 0x10;
constexpr int32_t RCVE = 0x1000;

TMXR& mux() { return *static_cast<TMXR*>(dz_dev.help_context); }
TMLN& line(int32_t n) { return mux().lines[n]; }

int32_t* reg(const char* name) {
    for (REGISTER* r = dz_dev.registers; r->name != nullptr; r++)
        if (std::strcmp(r->name, name) == 0) return static_cast<int32_t*>(r->storage);
    return nullptr;
}

MODIFIER* modifier(const char* name) {
    for (MODIFIER* m = dz_dev.modifiers; m->mask != 0; m++)
        if (m->set_name != nullptr && std::strcmp(m->set_name, name) == 0) return m;
    return nullptr;
}

class DzTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(dz_dev);
        base_ = reg_ua(dz_dev, 0);
        // Fresh lines: a line keeps what a previous case left in it.
        for (int32_t i = 0; i < mux().line_count; i++) {
            line(i) = TMLN{};
            line(i).mux = &mux();
            line(i).port_speed_control = true;
        }
    }
    void TearDown() override {
        dz_dev.units[0].flags = (dz_dev.units[0].flags & ~0x30000u) | 0x10000u;
        if (mux().line_count != 32) set_lines("32");
        sim_cancel(&dz_dev.units[1]);
        UnibusHarness::TearDown();
    }
    uint32_t csr(int32_t n = 0) const { return base_ + 8 * n; }
    uint32_t rbuf(int32_t n = 0) const { return base_ + 8 * n + 2; }
    uint32_t tcr(int32_t n = 0) const { return base_ + 8 * n + 4; }
    uint32_t msr(int32_t n = 0) const { return base_ + 8 * n + 6; }
    void attach(const char* text) { ASSERT_EQ(dz_dev.attach(&dz_dev.units[0], text), SCPE_OK); }
    // Loopback on the listed lines of controller 0, each receiving.
    void loop_lines(std::initializer_list<int32_t> lines) {
        std::string text;
        for (int32_t k : lines) text += (text.empty() ? "" : ",") + std::string("Line=") + std::to_string(k) + ",Loopback";
        attach(text.c_str());
        for (size_t i = 0; i < lines.size(); i++) {
            mux().last_poll_time = 0;  // a connection poll now, not a second later
            tmxr_poll_conn(&mux());
        }
        // Unpaced, so that a scan may take a line's next character at once.
        for (int32_t k : lines) {
            wr(rbuf(), RCVE | 0x1E18 | k);
            line(k).rx_speed = line(k).tx_speed = 0;
        }
    }
    // Characters put straight into a line's receive buffer, as a peer would.
    static void arrive(int32_t ln, const std::string& text) {
        TMLN& lp = line(ln);
        for (char c : text) {
            lp.rx_buffer[static_cast<size_t>(lp.rx_insert)] = static_cast<uint8_t>(c);
            lp.rx_break[static_cast<size_t>(lp.rx_insert)] = 0;
            lp.rx_insert++;
        }
    }
    static t_stat set_lines(const char* text) { return modifier("LINES")->set_action(&dz_dev.units[0], 0, text, nullptr); }
    // One receive scan, as the poll service runs it.
    void scan() { dz_dev.units[0].service(&dz_dev.units[0]); }
    uint32_t base_ = 0;
};

TEST_F(DzTest, RegistersMasksAndByteWrites) {
    EXPECT_EQ(base_, 0760100u) << "first floating address of a DZ on this bus";
    EXPECT_EQ(bus(dz_dev).vector, 0300);
    wr(csr(), 0xFFFF & ~CLR);
    EXPECT_EQ(rd(csr()), MSE | RIE | SAE | TIE) << "only MSE, RIE, SAE and TIE are written";
    wr_byte(csr() + 1, 0x00);
    EXPECT_EQ(rd(csr()), MSE | RIE) << "the odd byte merges into the high half";
    wr(tcr(), 0x1234);
    wr_byte(tcr(), 0xFF);
    EXPECT_EQ(rd(tcr()), 0x12FF);
    wr_byte(tcr() + 1, 0xAB);
    EXPECT_EQ(rd(tcr()), 0xABFF);
    EXPECT_EQ(rd(rbuf()) & 0x8000, 0) << "an empty silo reads 0";
    wr(csr(), 0);
    EXPECT_EQ(rd(rbuf()), 0) << "MSE clear: RBUF reads 0";
}

// EXAMINE, DEPOSIT, SAVE and RESTORE reach controller n's own register.
TEST_F(DzTest, RegisterElementsAreTheControllersRegisters) {
    const REGISTER* csr_reg = nullptr;
    for (REGISTER* r = dz_dev.registers; r->name != nullptr; r++)
        if (std::strcmp(r->name, "CSR") == 0) csr_reg = r;
    ASSERT_NE(csr_reg, nullptr);
    sim_reg_put(csr_reg, 1, MSE | RIE);
    EXPECT_EQ(rd(csr(1)), MSE | RIE);
    EXPECT_EQ(rd(csr(0)), 0);
    wr(csr(3), MSE | TIE);
    EXPECT_EQ(sim_reg_get(csr_reg, 3), static_cast<t_value>(MSE | TIE));
    EXPECT_EQ(sim_reg_get(csr_reg, 2), 0u);
}

TEST_F(DzTest, AccessPastTheControllersIsAnInternalError) {
    uint32_t past = base_ + 8 * 4;
    int32_t v = 0;
    EXPECT_FALSE(answers(past));
    EXPECT_EQ(bus(dz_dev).rd(&v, static_cast<int32_t>(iopage_pa(past)), BUS_READ), SCPE_IERR);
    EXPECT_EQ(bus(dz_dev).wr(0, static_cast<int32_t>(iopage_pa(past)), BUS_WRITE_WORD), SCPE_IERR);
}

// CLR keeps the DTR half of TCR; a device reset clears all of it.
TEST_F(DzTest, ClearKeepsDtrResetDoesNot) {
    wr(tcr(), 0x5AA5);
    wr(rbuf(), 0x1E18);
    wr(csr(), MSE | CLR);
    EXPECT_EQ(rd(tcr()), 0x5A00);
    EXPECT_EQ(*reg("LPR"), 0);
    EXPECT_EQ(rd(csr()), MSE) << "CLR clears the CSR, then MSE is written";
    reset_bus();
    EXPECT_EQ(rd(tcr()), 0);
}

// 9600-8N1 and friends; 134.5 goes as 134; the same LPR twice leaves the line alone.
TEST_F(DzTest, LineParameterConfigurations) {
    struct Row {
        int32_t lpr;
        const char* config;
        uint32_t speed;
    } rows[] = {
        {0x1E18, "9600-8N1", 9600}, {0x1A50, "2400-7E1", 2400}, {0x1CF8, "4800-8O2", 4800},
        {0x1120, "75-5N1.5", 75},   {0x1338, "134-8N2", 134},   {0x1F18, "19200-8N1", 19200},
        {0x1008, "50-6N1", 50},
    };
    for (const Row& r : rows) {
        wr(rbuf(), r.lpr | 1);
        EXPECT_EQ(line(1).serial_config, r.config) << std::hex << r.lpr;
        EXPECT_EQ(line(1).tx_speed, r.speed) << r.config;
        EXPECT_EQ(line(1).receive_enabled, 1);
    }
    line(1).serial_config = "kept";
    wr(rbuf(), 0x1E18 | 1);
    EXPECT_EQ(line(1).serial_config, "9600-8N1");
    wr(rbuf(), 0x0E18 | 1);
    EXPECT_EQ(line(1).receive_enabled, 0) << "RCVE clear";
}

// The silo fills one character per line per scan, oldest first, RLINE set.
TEST_F(DzTest, SiloTakesOneCharacterPerLinePerScan) {
    loop_lines({0, 3});
    wr(csr(), MSE);
    arrive(0, "ab");
    arrive(3, "xy");
    scan();
    EXPECT_EQ(rd(csr()) & RDONE, RDONE);
    EXPECT_EQ(rd(rbuf()), 0x8000 | 'a');
    EXPECT_EQ(rd(rbuf()), 0x8300 | 'x');
    EXPECT_EQ(rd(rbuf()), 0x8000 | 'b') << "the read rescans: the second character of each line";
    EXPECT_EQ(rd(rbuf()), 0x8300 | 'y');
    EXPECT_EQ(rd(rbuf()), 0);
    EXPECT_EQ(rd(csr()) & RDONE, 0);
}

// With SAE the request waits for a full silo, fires once, and re-arms only
// when a read finds the silo empty; characters beyond 16 stay in the line.
TEST_F(DzTest, SiloAlarmFiresOnceAtSixteen) {
    loop_lines({0, 1});
    wr(csr(), MSE | RIE | SAE);
    arrive(0, std::string(12, 'a'));
    arrive(1, std::string(12, 'b'));
    for (int i = 0; i < 7; i++) scan();
    EXPECT_FALSE(requesting(dz_dev)) << "14 entries: no alarm yet";
    scan();
    EXPECT_TRUE(requesting(dz_dev));
    EXPECT_EQ(rd(csr()) & SA, SA);
    EXPECT_EQ(acknowledge(dz_dev), 0300);
    EXPECT_EQ(line(0).rx_insert - line(0).rx_remove + line(1).rx_insert - line(1).rx_remove, 8)
        << "a full silo leaves the rest in the lines";
    for (int i = 0; i < 16; i++) EXPECT_NE(rd(rbuf()) & 0x8000, 0);
    EXPECT_FALSE(requesting(dz_dev)) << "the refilled silo does not re-alarm before an empty read";
    while (rd(rbuf()) != 0) {
    }
    arrive(0, std::string(16, 'c'));
    arrive(1, std::string(16, 'd'));
    for (int i = 0; i < 8; i++) scan();
    EXPECT_TRUE(requesting(dz_dev)) << "re-armed by the empty read";
}

// 7B and 7P strip bit 7 on input and output; 8B passes all eight; 7P drops
// non-printing output.
TEST_F(DzTest, CharacterModesBothWays) {
    struct Row {
        int32_t mode;
        int32_t in, stored;
        int32_t out;
        bool sent;
        int32_t sent_as;
    } rows[] = {
        {1, 0xC1, 0xC1, 0xC1, true, 0xC1},
        {0, 0xC1, 0x41, 0xC1, true, 0x41},
        {3, 0xC1, 0x41, 0x81, false, 0},
        {3, 0xC1, 0x41, 0xC2, true, 0x42},
    };
    for (const Row& r : rows) {
        dz_dev.units[0].flags = (dz_dev.units[0].flags & ~0x30000u) | (static_cast<uint32_t>(r.mode) << 16);
        loop_lines({0});
        wr(csr(), MSE);
        arrive(0, std::string(1, static_cast<char>(r.in)));
        scan();
        EXPECT_EQ(rd(rbuf()), 0x8000 | r.stored) << "mode " << r.mode;
        int32_t before = line(0).tx_total + tmxr_tx_pending_ln(&line(0));
        wr(tcr(), 1);
        wr(base_ + 6, r.out);
        int32_t after = line(0).tx_total + tmxr_tx_pending_ln(&line(0));
        EXPECT_EQ(after - before, r.sent ? 1 : 0) << "mode " << r.mode << " out " << std::hex << r.out;
        if (r.sent) {
            tmxr_poll_tx(&mux());
            tmxr_poll_rx(&mux());
            scan();
            EXPECT_EQ(rd(rbuf()), 0x8000 | r.sent_as) << "looped back";
        }
        ASSERT_EQ(dz_dev.detach(&dz_dev.units[0]), SCPE_OK);
    }
}

// TDR's odd byte never sends; the even byte goes to TLINE, the line the
// scan picked, and the scan moves on round the enabled lines.
TEST_F(DzTest, TransmitScanAndTheOddByte) {
    loop_lines({2, 5});
    wr(csr(), MSE | TIE);
    wr(tcr(), (1 << 2) | (1 << 5));
    EXPECT_EQ(rd(csr()) & (TRDY | 0x700), TRDY | 0x200) << "first enabled line after TLINE 0";
    EXPECT_TRUE(requesting(dz_dev, 1));
    EXPECT_EQ(acknowledge(dz_dev), 0304) << "transmit vector is +4";
    int32_t before = tmxr_tx_pending_ln(&line(2)) + line(2).tx_total;
    wr_byte(base_ + 7, 'Z');
    EXPECT_EQ(tmxr_tx_pending_ln(&line(2)) + line(2).tx_total, before) << "odd byte: break bits only";
    EXPECT_EQ(*reg("TDR") >> 8, 'Z');
    wr(base_ + 6, 'Q');
    EXPECT_EQ(tmxr_tx_pending_ln(&line(2)) + line(2).tx_total, before + 1);
    EXPECT_EQ((rd(csr()) >> 8) & 7, 5) << "the scan moves round to the next enabled line";
    EXPECT_GE(due_in(dz_dev.units[1]), 0) << "the transmit timer starts";
    dz_dev.units[1].service(&dz_dev.units[1]);
    EXPECT_EQ((rd(csr()) >> 8) & 7, 2) << "and wraps back";
    EXPECT_GE(due_in(dz_dev.units[1]), 0) << "the timer keeps running";
    wr(csr(), MSE);
    EXPECT_FALSE(requesting(dz_dev, 1)) << "TIE clear withdraws";
}

// Acknowledge takes the lowest controller first and returns 0 with nothing pending.
TEST_F(DzTest, AcknowledgeOrderAndNothingPending) {
    EXPECT_EQ(acknowledge(dz_dev), 0);
    wr(tcr(1), 1);
    wr(tcr(3), 1);
    wr(csr(3), MSE | TIE);
    wr(csr(1), MSE | TIE);
    EXPECT_EQ(uba_intr_vector(1), 0300 + 8 + 4);
    EXPECT_EQ(uba_intr_vector(1), 0300 + 24 + 4);
    EXPECT_FALSE(requesting(dz_dev, 1));
}

// MSR shows carrier only while the program holds DTR on.
TEST_F(DzTest, ModemStatusFollowsDtr) {
    attach("Line=0,Loopback,Line=1,Loopback");
    *reg("MDMCTL") = 1;
    wr(tcr(), 0x0200);
    EXPECT_EQ(rd(msr()), 0x0200) << "line 1 has carrier (DTR on), line 0 none";
    wr(tcr(), 0x0000);
    EXPECT_EQ(rd(msr()), 0x0000) << "DTR off hides carrier";
    ASSERT_EQ(dz_dev.detach(&dz_dev.units[0]), SCPE_OK);
    EXPECT_EQ(*reg("MDMCTL"), 0) << "detach turns modem control off";
}

// Under -AM a caller rings while DTR is off (MSR RI); raising DTR answers
// (carrier); dropping it hangs up.
TEST_F(DzTest, ModemControlRingAnswerHangUp) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(probe);
    std::string port = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const uint32_t saved = sim_switch_word;
    sim_switch_word = SWMASK('M') | SWMASK('A');
    t_stat r = dz_dev.attach(&dz_dev.units[0], port.c_str());
    sim_switch_word = saved;
    ASSERT_EQ(r, SCPE_OK);
    EXPECT_EQ(*reg("MDMCTL"), 1);
    EXPECT_EQ(*reg("AUTODS"), 1);
    wr(csr(), MSE);
    int caller = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    bool rang = false;
    for (int i = 0; i < 400 && !rang; i++) {
        mux().last_poll_time = 0;
        scan();
        rang = (rd(msr()) & 1) != 0;
        if (!rang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(rang) << "MSR RI while DTR is off";
    wr(tcr(), 0x0101);
    EXPECT_GT(line(0).connected, 0) << "DTR answers the call";
    EXPECT_EQ(rd(msr()) & 0x0101, 0x0100) << "carrier, no ring";
    wr(tcr(), 0x0001);
    EXPECT_EQ(line(0).connected, 0) << "dropping DTR hangs up";
    ::close(caller);
    ASSERT_EQ(dz_dev.detach(&dz_dev.units[0]), SCPE_OK);
}

TEST_F(DzTest, SetLinesRefusesBadCountsAndMovesTheBus) {
    EXPECT_EQ(set_lines(""), SCPE_ARG);
    EXPECT_EQ(set_lines("12"), SCPE_ARG);
    EXPECT_EQ(set_lines("0"), SCPE_ARG);
    EXPECT_NE(set_lines("300"), SCPE_OK);
    EXPECT_EQ(mux().line_count, 32);
    ASSERT_EQ(set_lines("16"), SCPE_OK) << "nothing connected: no question";
    EXPECT_EQ(mux().line_count, 16);
    EXPECT_EQ(bus(dz_dev).length, 16u);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_FALSE(answers(base_ + 16)) << "controller 2 is gone";
    ASSERT_EQ(set_lines("256"), SCPE_OK);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_TRUE(answers(base_ + 8 * 31));
}

// LOG=n=file and NOLOG=n take a line below the count and a file name.
TEST_F(DzTest, LogAndNologRefuseBadLines) {
    struct Row {
        const char* set;
        const char* text;
    } rows[] = {
        {"LOG", nullptr}, {"LOG", "3"}, {"LOG", "=x"}, {"LOG", "3="}, {"LOG", "32=x"}, {"LOG", "99=x"},
        {"LOG", "a=x"},   {"NOLOG", nullptr}, {"NOLOG", "32"}, {"NOLOG", "x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(modifier(row.set)->set_action(&dz_dev.units[0], 0, row.text, nullptr), SCPE_ARG)
            << row.set << "=" << (row.text ? row.text : "(none)");
}

// DETACH leaves no trace of the last attach text in the lines: a re-attach
// without a speed factor runs at the line's own rate.
TEST_F(DzTest, DetachForgetsTheAttachTextsLineSettings) {
    attach("Line=0,Loopback,SPEED=*8");
    wr(rbuf(), RCVE | 0x1E18);
    EXPECT_EQ(line(0).speed_factor, 8);
    const uint32_t fast = line(0).rx_delay;
    ASSERT_EQ(dz_dev.detach(&dz_dev.units[0]), SCPE_OK);
    EXPECT_FALSE(line(0).loopback);
    attach("Line=0,Loopback");
    line(0).serial_config.clear();
    wr(rbuf(), RCVE | 0x1E18);
    EXPECT_EQ(line(0).speed_factor, 1);
    EXPECT_NEAR(line(0).rx_delay, fast * 8, 8) << "the 9600-baud character time";
    ASSERT_EQ(dz_dev.detach(&dz_dev.units[0]), SCPE_OK);
}

}  // namespace
