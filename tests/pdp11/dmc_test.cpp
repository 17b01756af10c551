// The DMC11/DMR11 on the Unibus harness: the RQI/RDI/RDO handshake for
// the five input commands, control and data output, master clear with the
// DMR's SEL2 answers, the ROM instructions, the SET rows and their errors,
// and a real TCP peer on 127.0.0.1 that sees STRT after CNTL IN, STACK
// after echoing it, and a speed-limited line taking its time per byte.
#include "unibus_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_setshow.h"
#include "sim_timer.h"

extern DEVICE dmc_dev, dmp_dev;

using namespace unibus;

namespace {

// Bits of SEL0. The input command shares the word with them, in its low bits.
constexpr int32_t RQI = 0x20, IEI = 0x40, RDI = 0x80, STEPUP = 0x100, ROMI = 0x200, MDIAG = 0x2000, MCLR = 0x4000,
                  RUN = 0x8000;
// Bits of SEL2. They have the same values as IEI and RDI, so only the register written or read
// tells input from output.
constexpr int32_t IEO = 0x40, RDO = 0x80;
// Input command codes for SEL0. SEL2 reports output types with its own low bits, where 1 is a
// control output.
constexpr int32_t XMT = 0, CNTL = 1, HALT = 2, BASE = 3, RCV = 4;

// Binds to port 0 on loopback, so the kernel picks an unused port, and reports the choice through
// port. The caller owns the returned descriptor.
int listening_socket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // The address still holds port 0 after bind; getsockname replaces it with the port really
    // assigned.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    listen(fd, 1);
    return fd;
}

// The port is free when this returns but is not reserved, since the socket that held it is already
// closed.
uint16_t free_tcp_port() {
    uint16_t port;
    close(listening_socket(&port));
    return port;
}

class DmcTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(dmc_dev);
        map_direct();
    }
    // The order matters: LINES, PEER and TYPE are refused with SCPE_ALATT while a line is
    // attached, so every unit is detached before the settings go back.
    void TearDown() override {
        if (accepted_ >= 0) close(accepted_);
        if (listener_ >= 0) close(listener_);
        // Back to the power-up settings while the device is still enabled.
        for (uint32_t u = 0; u < dmc_dev.unit_count; u++)
            if (dmc_dev.units[u].flags & UNIT_ATTACHED) dmc_dev.detach(&dmc_dev.units[u]);
        EXPECT_EQ(set_cmd(0, "DMC LINES=1"), SCPE_OK);
        // The stored peer and port strings are wiped in place through the register table, because
        // SET PEER without a value is an error and cannot clear them.
        for (REGISTER* r = dmc_dev.registers; r->name; ++r) {
            std::string name = r->name;
            if (name == "PEER" || name == "PORT") std::memset(r->storage, 0, r->depth);
        }
        for (const char* command : {"DMC0 TYPE=DMC", "DMC0 SPEED=0", "DMC0 MICRODIAG=ENABLE", "DMC CONNECTPOLL=2",
                                    "DMC0 CORRUPTION=0"})
            EXPECT_EQ(set_cmd(0, command), SCPE_OK) << command;
        // Resetting the statistics prints a message; capturing it keeps it out of the test log.
        testing::internal::CaptureStdout();
        set_cmd(0, "DMC0 STATS");
        testing::internal::GetCapturedStdout();
        UnibusHarness::TearDown();
    }
    static uint32_t sel(int32_t n, int32_t line = 0) { return reg_ua(dmc_dev, 4 * line + n / 2); }
    // Calls the show routine of the modifier row with this name and returns what it printed, or an
    // empty string when no row has the name.
    static std::string show(const char* what, int32_t unit = 0) {
        for (MODIFIER* m = dmc_dev.modifiers; m->mask; ++m)
            if (m->show_name && std::string(m->show_name) == what) {
                FILE* f = std::tmpfile();
                m->show_action(f, &dmc_dev.units[unit], m->value, m->context);
                std::rewind(f);
                std::string text;
                char buf[512];
                while (std::fgets(buf, sizeof buf, f)) text += buf;
                std::fclose(f);
                return text;
            }
        return "";
    }
    // Runs the line's service that a register write schedules.
    void settle() { run_for(100); }

    // One input transfer: RQI with the command, RDI comes, SEL4/SEL6 loaded,
    // RQI cleared, RDI goes.
    void input(int32_t command, uint32_t address, int32_t count, int32_t extra = 0) {
        // The ASSERTs in this helper end only the helper, not the test that called it; the test
        // goes on with a recorded failure.
        wr(sel(0), RUN | RQI | command | extra);
        settle();
        ASSERT_TRUE(rd(sel(0)) & RDI) << "RDI answers RQI";
        wr(sel(4), static_cast<int32_t>(address & 0xFFFF));
        // SEL4 holds the low 16 address bits; SEL6 holds bits 16 and 17 on top of a 14-bit count.
        // Address 0x21000 with count 100 gives SEL4 = 0x1000 and SEL6 = 0x8064.
        wr(sel(6), static_cast<int32_t>(((address >> 16) & 3) << 14 | (count & 0x3FFF)));
        // Dropping RQI tells the controller that SEL4 and SEL6 are loaded, so both must be written
        // before this. The command stays in place for the controller to read.
        wr(sel(0), RUN | command | extra);
        settle();
        ASSERT_FALSE(rd(sel(0)) & RDI) << "RDI goes when the transfer completes";
    }

    // PEER is a listening socket of ours, DMC0 attached to a free port.
    void attach_to_listener() {
        uint16_t port;
        listener_ = listening_socket(&port);
        ASSERT_EQ(set_cmd(0, ("DMC0 PEER=127.0.0.1:" + std::to_string(port)).c_str()), SCPE_OK);
        ASSERT_EQ(dmc_dev.attach(&dmc_dev.units[0], std::to_string(free_tcp_port()).c_str()), SCPE_OK);
    }
    // Runs event by event (giving the host a moment each time) until our
    // listener has the DMC's call.
    bool accept_call() {
        pollfd p{listener_, POLLIN, 0};
        // Each check waits up to 2 ms of real time for the kernel, and the limit of 3000 keeps a
        // call that never comes from hanging the test.
        run_until([&] { return poll(&p, 1, 2) > 0; }, 3000);
        if (poll(&p, 1, 0) <= 0) return false;
        // Overwrites the descriptor without closing the old one, so a caller that accepts again
        // must close accepted_ first, as read_bytes does.
        accepted_ = accept(listener_, nullptr, nullptr);
        return accepted_ >= 0;
    }
    // The next n bytes from the DMC: DDCMP frames itself, so the stream
    // carries the messages as they are. The call made at attach, before
    // DTR, is closed at once; the real one follows.
    std::vector<uint8_t> read_bytes(size_t n) {
        // Returns fewer than n bytes if the rounds run out or no new call arrives, so callers
        // compare the whole vector or check its size.
        std::vector<uint8_t> out;
        for (int i = 0; i < 3000 && out.size() < n; ++i) {
            pollfd p{accepted_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) {
                // Nothing has arrived yet, so simulated time moves on a little for the controller
                // to produce more output.
                run_until([&] { return poll(&p, 1, 2) > 0; }, 1);
                continue;
            }
            uint8_t buf[64];
            // Never asks for more than is still wanted, so the start of the following message
            // stays in the socket for the next call.
            ssize_t got = recv(accepted_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                close(accepted_);
                // Marks the descriptor as gone, so that TearDown does not close it a second time
                // if accept_call fails.
                accepted_ = -1;
                if (!accept_call()) break;
                continue;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    void send_bytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(accepted_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }

    // -1 means not open; TearDown closes whatever is not negative.
    int listener_ = -1, accepted_ = -1;
};

TEST_F(DmcTest, RequestAndReadyHandshakeForEachInputCommand) {
    struct Row {
        int32_t command;
        const char* counter;  // the statistics line that counts it, or none
        const char* state;    // controller state afterwards
    };
    const Row rows[] = {
        {BASE, nullptr, "State: Initialised"},
        {CNTL, nullptr, "State: Initialised"},
        {RCV, "Input transfers completed for receive buffers=1", "State: Initialised"},
        {XMT, "Input transfers completed for transmit buffers=1", "State: Running"},
        {HALT, nullptr, "State: Halted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // Master clear puts each row on the same footing, so the state checked below comes from
        // this row's command alone.
        wr(sel(0), MCLR);
        settle();
        input(row.command, 0x21000, 100);
        std::string q = show("QUEUES");
        if (row.counter) {
            EXPECT_NE(q.find(row.counter), std::string::npos) << q;
        }
        EXPECT_NE(q.find(row.state), std::string::npos) << q;
        EXPECT_EQ(rd(sel(0)) & 0x0F, 0) << "the command field is cleared";
    }
    // BASE IN kept its address and count.
    for (REGISTER* r = dmc_dev.registers; r->name; ++r) {
        // BASE was the first row, so these values have also survived the master clears of the four
        // rows after it. 0x21000 needs address bit 17, which travels in SEL6, so this checks the
        // joining of both registers too.
        if (std::string(r->name) == "BASEADDR") {
            EXPECT_EQ(static_cast<uint32_t*>(r->storage)[0], 0x21000u);
        }
        if (std::string(r->name) == "BASESIZE") {
            EXPECT_EQ(static_cast<uint16_t*>(r->storage)[0], 100);
        }
    }
}

TEST_F(DmcTest, InputInterruptUsesTheLinesFirstVector) {
    // RQI and IEI go in together, so the interrupt comes when RDI is raised. The transfer is left
    // open, as only the request matters here.
    wr(sel(0), RUN | RQI | IEI | RCV);
    settle();
    EXPECT_TRUE(requesting(dmc_dev, 0));
    EXPECT_EQ(acknowledge(dmc_dev), bus(dmc_dev).vector);
    // Acknowledging the interrupt withdraws the request, although RDI has not been answered.
    EXPECT_FALSE(requesting(dmc_dev, 0));
}

TEST_F(DmcTest, HaltEndsWithAControlOutputOnTheSecondVector) {
    // Output interrupts are enabled before the halt, so the enable is already in place when the
    // report becomes ready. input() writes SEL0, SEL4 and SEL6, so this bit in SEL2 stays as set.
    wr(sel(2), IEO);
    input(HALT, 0, 0);
    settle();
    EXPECT_EQ(rd(sel(2)) & (RDO | 7), RDO | 1) << "CNTL OUT ready";
    EXPECT_EQ(rd(sel(6)), 0x0200) << "halt completed";
    EXPECT_TRUE(requesting(dmc_dev, 1));
    // Each line has two vectors four bytes apart: the first for input, the second for output.
    EXPECT_EQ(acknowledge(dmc_dev), bus(dmc_dev).vector + 4);
    EXPECT_NE(show("QUEUES").find("State: Halted"), std::string::npos);
    // Writing SEL2 without RDO releases the output registers; IEO is repeated because the write
    // replaces the whole word.
    wr(sel(2), IEO);  // the host takes it: RDO cleared
    settle();
    EXPECT_NE(show("STATS").find("Control Out operations processed=1"), std::string::npos);
    EXPECT_EQ(show("QUEUES").find("SEL6:"), std::string::npos) << "the report left the list";
}

TEST_F(DmcTest, MasterClearOfADmrAnswersInSel2) {
    struct Row {
        bool attached;
        bool select_diag;  // SEL0 bit 13 at master clear
        const char* microdiag;
        int32_t sel2;
    };
    // The unattached row must come first, since the loop attaches when needed and never detaches.
    // For an attached line the answer is 0x4000 when bit 13 agrees with MICRODIAG (set and ENABLE,
    // or clear and DISABLE) and 0x8000 when they differ.
    const Row rows[] = {
        {false, false, "ENABLE", 0x0200},
        {true, true, "ENABLE", 0x4000},
        {true, false, "DISABLE", 0x4000},
        {true, false, "ENABLE", 0x8000},
        {true, true, "DISABLE", 0x8000},
    };
    ASSERT_EQ(set_cmd(0, "DMC0 TYPE=DMR"), SCPE_OK);
    // Attaching needs a peer to be configured, though no test program listens there.
    ASSERT_EQ(set_cmd(0, "DMC0 PEER=127.0.0.1:9"), SCPE_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.microdiag) + (row.attached ? " attached" : "") + (row.select_diag ? " bit13" : ""));
        if (row.attached && !(dmc_dev.units[0].flags & UNIT_ATTACHED)) {
            ASSERT_EQ(dmc_dev.attach(&dmc_dev.units[0], std::to_string(free_tcp_port()).c_str()), SCPE_OK);
        }
        ASSERT_EQ(set_cmd(0, (std::string("DMC0 MICRODIAG=") + row.microdiag).c_str()), SCPE_OK);
        // There is no settle() here: SEL2 is answered and MCLR drops within the register write
        // itself.
        wr(sel(0), MCLR | (row.select_diag ? MDIAG : 0));
        EXPECT_EQ(rd(sel(2)), row.sel2);
        EXPECT_EQ(rd(sel(0)) & MCLR, 0);
        EXPECT_EQ((rd(sel(0)) & RUN) != 0, row.attached) << "an attached line runs after master clear";
    }
}

TEST_F(DmcTest, RomInstructions) {
    struct Row {
        int32_t instruction;
        uint32_t reg;
        int32_t expect;
    };
    const Row rows[] = {
        {0x2293, 2, 0x0600},
        {0x2296, 6, 6},
        {0x22B3, 2, 0x0A00},
        {0x8105, 6, 0},  // the ROM reads as zeros
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.instruction);
        // Clears SEL2, so a result left by the row before cannot pass for this one's.
        wr(sel(2), 0);
        // The instruction goes into SEL6 before SEL0 is written, because the write with ROMI and
        // STEPUP executes it at once. A result in SEL6 therefore replaces the instruction.
        wr(sel(6), row.instruction);
        wr(sel(0), ROMI | STEPUP);
        EXPECT_EQ(rd(sel(row.reg)), row.expect);
        EXPECT_EQ(rd(sel(0)) & STEPUP, 0) << "STEPUP is cleared";
    }
    wr(sel(6), 0x1234);
    wr(sel(0), ROMI);  // neither RUN nor STEPUP: not executed
    EXPECT_EQ(rd(sel(6)), 0x1234);
}

TEST_F(DmcTest, SetRowsAndTheirErrors) {
    struct Row {
        const char* command;
        t_stat status;
    };
    // The rows run in order and accepted values stay in force: MICRODIAG=D and CORRUPTION=999 are
    // what the show checks below expect. Pairs such as SPEED 100000000 and 100000001 sit on either
    // side of a limit.
    const Row rows[] = {
        {"DMC LINES=9", SCPE_ARG},       {"DMC LINES=0", SCPE_ARG},         {"DMC LINES=2X", SCPE_ARG},
        {"DMC LINES", SCPE_MISVAL},      {"DMC CONNECTPOLL", SCPE_MISVAL},  {"DMC CONNECTPOLL=0", SCPE_ARG},
        {"DMC CONNECTPOLL=1801", SCPE_ARG}, {"DMC0 TYPE", SCPE_2FARG},      {"DMC0 TYPE=DMP", SCPE_ARG},
        {"DMC0 MICRODIAG=D", SCPE_OK},   {"DMC0 MICRODIAG=X", SCPE_ARG},    {"DMC0 SPEED=100000001", SCPE_ARG},
        {"DMC0 SPEED=100000000", SCPE_OK}, {"DMC0 CORRUPTION=1000", SCPE_ARG}, {"DMC0 CORRUPTION=999", SCPE_OK},
        {"DMC0 PEER=:1234", SCPE_ARG},   {"DMC0 PEER", SCPE_ARG},           {"DMC0 PEER=localhost:1234", SCPE_OK},
    };
    for (const Row& row : rows) EXPECT_EQ(set_cmd(0, row.command), row.status) << row.command;
    // 2 is the value TearDown restores, so this also shows that the rejected 1801 was not stored.
    EXPECT_EQ(show("CONNECTPOLL"), "connectpoll=2") << "CONNECTPOLL=0 changed nothing";
    EXPECT_EQ(set_cmd(0, "DMC CONNECTPOLL=5"), SCPE_OK);
    EXPECT_EQ(show("CONNECTPOLL"), "connectpoll=5");
    EXPECT_EQ(show("MICRODIAG"), "MicroDiag=disabled");
    // Corruption is counted in thousandths, so 999 prints as 99.9%.
    EXPECT_EQ(show("CORRUPT"), "Corruption=999 milligulps (99.9% of messages processed)\n");
    EXPECT_EQ(set_cmd(0, "DMC0 CORRUPTION=0"), SCPE_OK);
}

TEST_F(DmcTest, AttachNeedsAPeerAndLinesWaitForDetach) {
    testing::internal::CaptureStdout();
    // Relies on no peer being set, which is why TearDown wipes the PEER register.
    EXPECT_EQ(dmc_dev.attach(&dmc_dev.units[0], "1111"), SCPE_ARG);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Peer must be specified before attach"), std::string::npos);
    EXPECT_EQ(dmc_dev.attach(&dmc_dev.units[0], ""), SCPE_ARG);
    ASSERT_EQ(set_cmd(0, "DMC0 PEER=127.0.0.1:9"), SCPE_OK);
    ASSERT_EQ(dmc_dev.attach(&dmc_dev.units[0], std::to_string(free_tcp_port()).c_str()), SCPE_OK);
    EXPECT_EQ(set_cmd(0, "DMC LINES=2"), SCPE_ALATT);
    EXPECT_EQ(set_cmd(0, "DMC0 PEER=127.0.0.1:10"), SCPE_ALATT);
    EXPECT_EQ(set_cmd(0, "DMC0 TYPE=DMR"), SCPE_ALATT);
    EXPECT_EQ(dmc_dev.detach(&dmc_dev.units[0]), SCPE_OK);
    ASSERT_EQ(set_cmd(0, "DMC LINES=2"), SCPE_OK);
    EXPECT_EQ(dmc_dev.unit_count, 4u) << "two lines, the poll and the timer unit";
    // Two lines of four 16-bit registers take 2 * 4 * 2 = 16 bytes of I/O space.
    EXPECT_EQ(bus(dmc_dev).length, 16u);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_TRUE(answers(sel(0, 1))) << "line 1's registers";
    wr(sel(0, 1), RUN | RQI | IEI | RCV);
    settle();
    EXPECT_TRUE(rd(sel(0, 1)) & RDI);
    EXPECT_EQ(acknowledge(dmc_dev), bus(dmc_dev).vector + 8) << "line 1's input vector";
}

TEST_F(DmcTest, StatsClearsAllNineCounters) {
    input(RCV, 0x1000, 10);
    input(XMT, 0x2000, 10);
    wr(sel(2), 0);
    input(HALT, 0, 0);
    settle();
    // Takes the halt report by clearing RDO, which is what lets it count as processed in the check
    // below.
    wr(sel(2), 0);
    settle();
    std::string before = show("STATS");
    EXPECT_NE(before.find("Control Out operations processed=1"), std::string::npos) << before;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_cmd(0, "DMC0 STATS"), SCPE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Statistics reset\n");
    std::string after = show("STATS");
    size_t counters = 0;
    // Each counter is printed as a name, an equals sign and a number, so every '=' marks one
    // counter and the character after it must be 0.
    for (size_t at = after.find('='); at != std::string::npos; at = after.find('=', at + 1)) {
        ++counters;
        EXPECT_EQ(after[at + 1], '0') << after.substr(0, at);
    }
    EXPECT_EQ(counters, 9u);
}

// A DDCMP peer of our own on TCP: CNTL IN brings the call and STRT; our
// STRT echoed back brings STACK (the host has a receive buffer and the
// controller runs); a data message of the host follows STACK + ACK.
TEST_F(DmcTest, ATcpPeerSeesStrtThenStackAfterEchoingIt) {
    start_clock();
    attach_to_listener();
    input(BASE, 0x3000, 128);
    input(CNTL, 0, 0);
    ASSERT_TRUE(accept_call());
    std::vector<uint8_t> strt = read_bytes(8);
    // A DDCMP control message is eight bytes: 05, a type (06 for STRT, 07 for STACK), flags and
    // numbers, an address and a two-byte CRC.
    EXPECT_EQ(strt, (std::vector<uint8_t>{0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0x75, 0x95}));
    mem_put(0x4000, {'h', 'e', 'l', 'l', 'o'});
    // Both buffers are queued before the STRT goes back, so the controller is running with a
    // receive buffer when it has to answer.
    input(RCV, 0x5000, 64);
    input(XMT, 0x4000, 5);
    send_bytes(strt);
    // STRTs repeat every four seconds of simulated time until ours is read.
    std::vector<uint8_t> stack = read_bytes(8);
    // STRTs sent before our answer was read may still wait in the socket, so up to five more are
    // skipped before comparing.
    for (int i = 0; i < 5 && stack == strt; ++i) stack = read_bytes(8);
    EXPECT_EQ(stack, (std::vector<uint8_t>{0x05, 0x07, 0xC0, 0x00, 0x00, 0x01, 0x48, 0x55}));
}

TEST_F(DmcTest, ASpeedLimitedLineTakesItsTimePerByte) {
    start_clock();
    attach_to_listener();
    input(CNTL, 0, 0);
    ASSERT_TRUE(accept_call());
    std::vector<uint8_t> strt = read_bytes(8);
    ASSERT_EQ(strt.size(), 8u);
    input(RCV, 0x5000, 64);
    input(XMT, 0x4000, 5);
    // From here each byte takes (instructions per second) / 1200.
    ASSERT_EQ(set_cmd(0, "DMC0 SPEED=9600"), SCPE_OK);
    // 9600 bits per second is 1200 bytes per second. At 1,200,000 instructions per second, for
    // example, a byte takes 1000 instructions and the eight-byte message 8000.
    const int32_t per_byte = static_cast<int32_t>(sim_timer_inst_per_sec() / 1200);
    ASSERT_GT(per_byte, 0);
    send_bytes(strt);
    // The next message on the line (STACK, or a repeated STRT) is 8 bytes.
    ASSERT_TRUE(run_until(
        [&] {
            // Gives the kernel a moment to deliver the STRT. The test stops as soon as the queues
            // show a buffer waiting for its return time, while the full delay is still ahead.
            usleep(200);
            return show("QUEUES").find("buffer_return_time") != std::string::npos;
        },
        20000));
    EXPECT_NEAR(due_in(dmc_dev.units[0]), 8 * per_byte, 2);
}

// The same start-up over UDP: each message is one datagram.
TEST_F(DmcTest, AUdpPeerSeesStrtThenStack) {
    start_clock();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(set_cmd(0, ("DMC0 PEER=127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str()), SCPE_OK);
    // The line's own port is one the kernel just gave out and took back; a
    // test running beside this one may take it first, so try another.
    sockaddr_in b{};
    // Any status other than SCPE_OK will do here; it makes the loop run at least once.
    t_stat attached = SCPE_IERR;
    for (int tries = 0; tries < 5 && attached != SCPE_OK; ++tries) {
        int probe = socket(AF_INET, SOCK_DGRAM, 0);
        b = sockaddr_in{};
        b.sin_family = AF_INET;
        b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&b), sizeof b);
        len = sizeof b;
        getsockname(probe, reinterpret_cast<sockaddr*>(&b), &len);
        // The probe must be closed before the attach, or the line could not bind the port it held.
        // b keeps the address, which is where the STRT is sent back to later.
        close(probe);
        attached = dmc_dev.attach(&dmc_dev.units[0], (std::to_string(ntohs(b.sin_port)) + ",UDP").c_str());
    }
    ASSERT_EQ(attached, SCPE_OK);
    input(CNTL, 0, 0);
    input(RCV, 0x5000, 64);
    input(XMT, 0x4000, 5);
    // Returns the next datagram whole, or an empty vector when none arrives in time or recv fails.
    // 64 bytes leave ample room for the eight-byte control messages.
    auto next = [&] {
        std::vector<uint8_t> out(64);
        pollfd p{fd, POLLIN, 0};
        run_until([&] { return poll(&p, 1, 2) > 0; }, 3000);
        ssize_t n = poll(&p, 1, 0) > 0 ? recv(fd, out.data(), out.size(), 0) : 0;
        out.resize(n > 0 ? n : 0);
        return out;
    };
    std::vector<uint8_t> strt = next();
    EXPECT_EQ(strt, (std::vector<uint8_t>{0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0x75, 0x95}));
    // UDP has no connection to answer on, so the reply is addressed to the line's own port.
    ASSERT_EQ(sendto(fd, strt.data(), strt.size(), 0, reinterpret_cast<sockaddr*>(&b), sizeof b), 8);
    std::vector<uint8_t> stack = next();
    for (int i = 0; i < 5 && stack == strt; ++i) stack = next();
    EXPECT_EQ(stack, (std::vector<uint8_t>{0x05, 0x07, 0xC0, 0x00, 0x00, 0x01, 0x48, 0x55}));
    close(fd);
}

class DmpTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        install(dmp_dev);
    }
};

TEST_F(DmpTest, MasterClearLayoutAndHandshakeOnly) {
    uint32_t base = reg_ua(dmp_dev, 0);
    // Nothing has been written yet, so these values are already in place once the device is
    // installed.
    EXPECT_EQ(rd(base + 4), 63) << "DMP master clear: SEL4";
    EXPECT_EQ(rd(base + 6), 197) << "and SEL6";
    wr(base + 2, 0);     // transmit buffer command: not processed
    // RQI is bit 7 of SEL0 here and RDI is bit 4 of SEL2, whereas the DMC tests find both in SEL0,
    // so the constants above do not apply.
    wr(base, 0x80 | 1);  // RQI, IEI
    run_for(100);
    EXPECT_TRUE(rd(base + 2) & 0x10) << "RDI";
    EXPECT_TRUE(requesting(dmp_dev, 0));
    // Dropping RQI ends the handshake, and RDI follows once the scheduled service has run.
    wr(base, 0);
    run_for(100);
    EXPECT_FALSE(rd(base + 2) & 0x10);
    wr(base, 0x4000);  // MCLR
    // MCLR reads back as zero straight after the write, with no simulated time in between.
    EXPECT_EQ(rd(base) & 0x4000, 0);
}

}  // namespace
