// The DH11 (DHU) multiplexer on the Unibus harness: board clear and its
// self-test entries, the receive FIFO (status entries, overrun, the
// critical level and the XOFF/XON it sends), CSR's action FIFO, the
// receive timer, LPR configurations and the diagnostic entry, programmed
// and DMA output (the line that sent is the line reported; DMA through an
// invalid map entry; completion in the pass of the last byte), OAUTO,
// TX_ABORT, FORCE_XOFF, modem entries, access past the boards and SET VH
// LINES. Lines are the library's internal loopbacks, so what a line sends
// comes back on it, or the board's own local loopback (MAINT 2), which puts
// what a line sends into the FIFO.
#include "unibus_harness.h"

#include <string>

#include "scp.h"
#include "sim_tmxr.h"

extern DEVICE vh_dev;

using namespace unibus;

namespace {

// CSR
constexpr int32_t SKIP = 0x10, MASTER_RESET = 0x20, RXIE = 0x40, RX_DATA_AVAIL = 0x80, TX_DMA_ERR = 0x1000,
                  TXIE = 0x4000, TX_ACTION = 0x8000;
// LNCTRL
constexpr int32_t TX_ABORT = 0x1, IAUTO = 0x2, RX_ENA = 0x4, OAUTO = 0x10, FORCE_XOFF = 0x20, MAINT_LOCAL = 0x80,
                  LINK_TYPE = 0x100, DTR = 0x200;
// TBUFFAD2
constexpr int32_t DMA_START = 0x80, TX_ENA = 0x8000;

TMXR& mux() { return *static_cast<TMXR*>(vh_dev.help_context); }
TMLN& line(int32_t n) { return mux().lines[n]; }

void* storage(const char* name) {
    for (REGISTER* r = vh_dev.registers; r->name != nullptr; r++)
        if (std::strcmp(r->name, name) == 0) return r->storage;
    return nullptr;
}
uint16_t board_reg(const char* name, int32_t b = 0) { return static_cast<uint16_t*>(storage(name))[b]; }
uint32_t device_reg(const char* name) { return *static_cast<uint32_t*>(storage(name)); }

MODIFIER* modifier(const char* name) {
    for (MODIFIER* m = vh_dev.modifiers; m->mask != 0; m++)
        if (m->set_name != nullptr && std::strcmp(m->set_name, name) == 0) return m;
    return nullptr;
}

class VhTest : public UnibusHarness {
protected:
    void SetUp() override {
        UnibusHarness::SetUp();
        for (int32_t i = 0; i < 64; i++) {
            line(i) = TMLN{};
            line(i).mux = &mux();
            line(i).port_speed_control = true;
        }
        install(vh_dev);
        base_ = reg_ua(vh_dev, 0);
        map_direct();
        csr_after_reset_ = rd(r(0));  // the first read clears TX_LINE and TX_DMA_ERR
    }
    void TearDown() override {
        for (int32_t b = 0; b < 4; b++) vh_dev.units[b].flags &= ~0xE0000u;
        if (mux().line_count != 16) set_lines("16");
        for (uint32_t u = 0; u < vh_dev.unit_count; u++) sim_cancel(&vh_dev.units[u]);
        UnibusHarness::TearDown();
    }
    // Register `reg` of board b; registers 2-7 act on the line CSR selects.
    uint32_t r(int32_t reg, int32_t b = 0) const { return base_ + 16 * static_cast<uint32_t>(b) + 2 * static_cast<uint32_t>(reg); }
    void select(int32_t k, int32_t csr_bits = 0) { wr(r(0), csr_bits | k); }
    UNIT& poll_unit() { return vh_dev.units[vh_dev.unit_count - 3]; }
    UNIT& xmt_unit() { return vh_dev.units[vh_dev.unit_count - 2]; }
    UNIT& timer_unit() { return vh_dev.units[vh_dev.unit_count - 1]; }
    void xmt() { xmt_unit().service(&xmt_unit()); }
    void poll() { poll_unit().service(&poll_unit()); }
    void timer() { timer_unit().service(&timer_unit()); }

    // Every entry left in board b's FIFO, oldest first.
    std::vector<int32_t> drain(int32_t b = 0) {
        std::vector<int32_t> out;
        for (int32_t v = rd(r(1, b)); v != 0; v = rd(r(1, b))) out.push_back(v);
        return out;
    }
    // The self-test entries out of the way.
    void empty_fifo(int32_t b = 0) { drain(b); }
    // CSR reads until TX_ACTION is clear: the reported lines, with TX_DMA_ERR.
    std::vector<int32_t> actions(int32_t b = 0) {
        std::vector<int32_t> out;
        for (int32_t v = rd(r(0, b)); v & TX_ACTION; v = rd(r(0, b))) out.push_back(v & 0x1F00);
        return out;
    }

    // Library loopback on the listed lines, connected at once.
    void loop_lines(std::initializer_list<int32_t> lines) {
        std::string text;
        for (int32_t k : lines) text += (text.empty() ? "" : ",") + std::string("Line=") + std::to_string(k) + ",Loopback";
        ASSERT_EQ(vh_dev.attach(&vh_dev.units[0], text.c_str()), SCPE_OK);
        for (size_t i = 0; i < lines.size(); i++) {
            mux().last_poll_time = 0;
            tmxr_poll_conn(&mux());
        }
        for (int32_t k : lines) {
            ASSERT_GT(line(k).connected, 0);
            line(k).rx_speed = line(k).tx_speed = 0;
        }
    }
    // What a loopback line has sent so far, taken back off its receive side.
    static std::string sent(int32_t ln) {
        tmxr_poll_tx(&mux());
        TMLN& lp = line(ln);
        const int32_t enabled = lp.receive_enabled;
        lp.receive_enabled = 1;
        tmxr_poll_rx(&mux());
        lp.receive_enabled = enabled;
        std::string out(lp.rx_buffer.begin() + lp.rx_remove, lp.rx_buffer.begin() + lp.rx_insert);
        lp.rx_remove = lp.rx_insert = 0;
        return out;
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
    // A DMA transfer of `text` from memory at `ua` on line k of board 0.
    void start_dma(int32_t k, uint32_t ua, const std::string& text) {
        mem_put(ua, std::vector<uint8_t>(text.begin(), text.end()));
        select(k, TXIE);
        wr(r(5), static_cast<int32_t>(ua & 0xFFFF));
        wr(r(7), static_cast<int32_t>(text.size()));
        wr(r(6), TX_ENA | DMA_START | static_cast<int32_t>((ua >> 16) & 0x3F));
    }
    static t_stat set_lines(const char* text) { return modifier("LINES")->set_action(&vh_dev.units[0], 0, text, nullptr); }
    uint32_t base_ = 0;
    int32_t csr_after_reset_ = 0;
};

// Reset leaves the eight self-test entries, then an empty FIFO; CSR shows
// TX_LINE 15 and TX_DMA_ERR until read. A master reset lasts 1.2 s of
// ticks, cut short by 0x5555 to another register, and clears the board
// again; with SKIP it ends at the next tick without the self test.
TEST_F(VhTest, BoardClearAndMasterReset) {
    EXPECT_EQ(csr_after_reset_ & (RX_DATA_AVAIL | 0x1F00), RX_DATA_AVAIL | 0x1F00);
    EXPECT_EQ(rd(r(0)) & 0x1F00, 0);
    const std::vector<int32_t> entries = {0xF081, 0xF181, 0xF281, 0xF381, 0xF481, 0xF581, 0xF647, 0xF745};
    EXPECT_EQ(drain(), entries);
    EXPECT_EQ(rd(r(0)) & RX_DATA_AVAIL, 0) << "an emptied FIFO clears RX_DATA_AVAIL";
    EXPECT_EQ(rd(r(1)), 0) << "an empty FIFO reads 0";
    wr(r(1), 7);
    wr(r(0), MASTER_RESET);
    EXPECT_EQ(board_reg("MCOUNT"), 120) << "1.2 s of 100 ticks per second";
    EXPECT_LT(due_in(poll_unit()), 0) << "no input during the reset";
    timer();
    EXPECT_EQ(rd(r(0)) & MASTER_RESET, MASTER_RESET);
    wr(r(2), 0x5555);
    EXPECT_EQ(board_reg("MCOUNT"), 1);
    EXPECT_EQ(rd(r(2)), 0xDD18) << "0x5555 is not stored";
    timer();
    EXPECT_EQ(rd(r(0)) & MASTER_RESET, 0);
    EXPECT_GE(due_in(poll_unit()), 0) << "input is polled again";
    EXPECT_EQ(drain(), entries);
    EXPECT_EQ(board_reg("TIMER"), 1) << "RXTIMER back to 1";
    wr(r(0), MASTER_RESET | SKIP);
    timer();
    EXPECT_EQ(rd(r(0)) & MASTER_RESET, 0);
    EXPECT_TRUE(drain().empty()) << "skipped: no self test";
}

TEST_F(VhTest, AccessPastTheBoardsIsAnInternalError) {
    const uint32_t past = base_ + 16;
    int32_t v = 0;
    EXPECT_FALSE(answers(past));
    EXPECT_EQ(bus(vh_dev).rd(&v, static_cast<int32_t>(iopage_pa(past)), BUS_READ), SCPE_IERR);
    EXPECT_EQ(bus(vh_dev).wr(0, static_cast<int32_t>(iopage_pa(past)), BUS_WRITE_WORD), SCPE_IERR);
}

// Parity: none without PARITY_ENAB, else E with EVEN_PARITY, else O; 134.5
// baud goes as 134; 1.5 stop bits only with 5-bit characters; the same LPR
// twice leaves the line alone.
TEST_F(VhTest, LineParameterConfigurations) {
    struct Row {
        int32_t lpr;
        const char* config;
    } rows[] = {
        {0xDD18, "9600-8N1"}, {0xDD58, "9600-8N1"}, {0xDD38, "9600-8O1"}, {0xDD78, "9600-8E1"},
        {0x3310, "134-7N1"},  {0xBB80, "4800-5N1.5"}, {0xEE88, "19200-6N2"}, {0xFFF8, "38400-8E2"},
    };
    select(3);
    for (const Row& row : rows) {
        wr(r(2), row.lpr);
        EXPECT_EQ(line(3).serial_config, row.config) << std::hex << row.lpr;
        EXPECT_EQ(rd(r(2)), row.lpr);
    }
    EXPECT_EQ(line(3).tx_speed, 38400u);
    line(3).serial_config = "kept";
    wr(r(2), 0xFFF8);
    EXPECT_EQ(line(3).serial_config, "38400-8E2");
    wr(r(2), 0xDD19);
    EXPECT_EQ(rd(r(2)), 0xDD18) << "bit 0 exists on line 0 only";
}

// DIAG 1 yields one diagnostic entry and reads back 0; reading CSR hands
// out the oldest action entry once.
TEST_F(VhTest, DiagnosticEntryAndActionFifoThroughCsr) {
    empty_fifo();
    select(5);
    wr(r(2), 0xDD18 | 0x2);
    EXPECT_EQ(rd(r(2)), 0xDD18);
    EXPECT_EQ(drain(), std::vector<int32_t>{0xF5C5});
    wr(r(4), MAINT_LOCAL | RX_ENA);
    wr_byte(r(3), 'a');
    xmt();
    const int32_t first = rd(r(0));
    EXPECT_EQ(first & (TX_ACTION | 0xF00), TX_ACTION | 0x500);
    EXPECT_EQ(rd(r(0)) & (TX_ACTION | 0xF00), 0) << "the second read: nothing queued";
}

// Programmed output: the serviced line sends and is reported, whatever
// IND_ADDR selects meanwhile.
TEST_F(VhTest, ProgrammedOutputUsesTheServicedLine) {
    loop_lines({0, 1, 2});
    select(0);
    wr(r(3), 'A' | ('B' << 8));
    select(1);
    wr_byte(r(3), 'x');
    select(2);  // a third line selected while the service runs
    EXPECT_EQ(rd(r(3)) & 0xFF, 64);
    xmt();
    EXPECT_EQ(sent(0), "AB");
    EXPECT_EQ(sent(1), "x");
    EXPECT_EQ(sent(2), "");
    const std::vector<int32_t> expect = {0x000, 0x000, 0x100};
    EXPECT_EQ(actions(), expect) << "each completion names its line";
}

// A paced line sends one character per character time; the transmit unit
// comes back after that time, not a quarter second later.
TEST_F(VhTest, PacedOutputReschedulesAfterACharacterTime) {
    loop_lines({4});
    select(4);
    wr(r(2), 0xDD18);  // 9600
    line(4).serial_config.clear();
    wr(r(2), 0xDD18);
    ASSERT_GT(line(4).tx_speed, 0u);
    wr(r(3), 'p' | ('q' << 8));
    ASSERT_EQ(run_for(10), SCPE_OK);
    int32_t due = due_in(xmt_unit());
    EXPECT_GT(due, 0);
    EXPECT_LT(due, 20000) << "about one character time at 9600 baud";
    std::vector<int32_t> done;
    for (int32_t i = 0; i < 1000 && done.size() < 2; i++) {
        ASSERT_EQ(run_for(100), SCPE_OK);
        for (int32_t a : actions()) done.push_back(a);
    }
    EXPECT_EQ(done, std::vector<int32_t>(2, 0x400));
    EXPECT_EQ(sent(4), "pq");
}

// DMA completes in the pass that sends its last byte; the report names the
// line; the address moved past the buffer.
TEST_F(VhTest, DmaCompletesInThePassOfItsLastByte) {
    loop_lines({6});
    start_dma(6, 0x1234, "hello, world");
    ASSERT_TRUE(run_until([&] { return !sent(6).empty() || !(rd(r(6)) & DMA_START); }, 10));
    EXPECT_EQ(rd(r(6)) & DMA_START, 0) << "completed in the same pass";
    EXPECT_EQ(rd(r(7)), 0);
    EXPECT_EQ(rd(r(5)), 0x1234 + 12);
    EXPECT_EQ(actions(), std::vector<int32_t>{0x600});
    EXPECT_TRUE(requesting(vh_dev, 1));
    EXPECT_EQ(acknowledge(vh_dev), bus(vh_dev).vector + 4) << "transmit vector is +4";
}

// DMA through an invalid map entry: the bytes before it go, the transfer
// ends with TX_DMA_ERR; a page past memory the same.
TEST_F(VhTest, DmaIntoAnInvalidMapEntryReportsTxDmaErr) {
    loop_lines({2});
    struct Row {
        const char* what;
        void (*spoil)(int32_t);
    } rows[] = {{"invalid entry", map_invalid}, {"page past memory", map_past_memory}};
    for (const Row& row : rows) {
        map_direct();
        const uint32_t ua = 3 * PAGE - 4;
        start_dma(2, ua, "abcdefgh");
        row.spoil(3);
        xmt();
        EXPECT_EQ(sent(2), "abcd") << row.what;
        EXPECT_EQ(rd(r(6)) & DMA_START, 0) << row.what;
        EXPECT_EQ(rd(r(7)), 0) << row.what;
        EXPECT_EQ(actions(), std::vector<int32_t>{0x200 | TX_DMA_ERR}) << row.what;
    }
}

// On a paced line (9600 baud) DMA sends one byte per character time; the
// completion comes within a character time of the last byte leaving.
TEST_F(VhTest, PacedDmaCompletesWithinACharacterTimeOfItsLastByte) {
    loop_lines({5});
    select(5);
    line(5).serial_config.clear();
    wr(r(2), 0xDD18);
    ASSERT_GT(line(5).tx_speed, 0u);
    const std::string text = "paced-dma";
    start_dma(5, 0x5000, text);
    double last_byte = -1, completed = -1;
    for (int32_t i = 0; i < 20000 && completed < 0; i++) {
        ASSERT_EQ(run_for(200), SCPE_OK);
        if (last_byte < 0 && line(5).tx_total == static_cast<int32_t>(text.size())) last_byte = sim_elapsed_time();
        if (!actions().empty()) completed = sim_elapsed_time();
    }
    ASSERT_GE(last_byte, 0);
    ASSERT_GE(completed, 0);
    const double char_time = tmxr_inst_per_sec() * line(5).tx_delay / 1e6;
    EXPECT_LE(completed - last_byte, char_time + 200) << "instructions from the last byte to the completion";
    EXPECT_EQ(sent(5), text);
}

// TX_ABORT stops a running DMA and empties the queue, each reported.
TEST_F(VhTest, TxAbortStopsDmaAndQueue) {
    select(7);
    wr(r(4), 0x40);  // a maintenance mode that drops output: nothing completes by itself
    wr(r(3), 'a' | ('b' << 8));
    start_dma(7, 0x2000, "xyz");
    wr(r(4), 0x40 | TX_ABORT);
    EXPECT_EQ(rd(r(6)) & DMA_START, 0);
    EXPECT_EQ(rd(r(3)) & 0xFF, 64) << "queue emptied";
    const std::vector<int32_t> expect = {0x700, 0x700};
    EXPECT_EQ(actions(), expect);
    xmt();
    EXPECT_TRUE(actions().empty()) << "nothing left to complete";
}

// With OAUTO a received XOFF clears TX_ENA and stops both kinds of output
// until XON; with line 0's LPR bit 0 the two characters are consumed.
TEST_F(VhTest, OautoStopsOutputUntilXon) {
    loop_lines({0, 3});
    empty_fifo();
    select(0);
    wr(r(2), 0xDD19);
    select(3);
    wr(r(4), OAUTO | RX_ENA);
    arrive(3, "\x13");
    poll();
    EXPECT_EQ(rd(r(6)) & TX_ENA, 0);
    EXPECT_EQ(rd(r(0)) & RX_DATA_AVAIL, 0) << "XOFF consumed";
    wr_byte(r(3), 'P');
    EXPECT_EQ(rd(r(3)) & 0xFF, 64) << "FIFODT refused while TX_ENA is clear";
    start_dma(3, 0x3000, "dma");
    wr(r(6), DMA_START);  // the program keeps TX_ENA as the XOFF left it
    xmt();
    EXPECT_EQ(sent(3), "");
    EXPECT_EQ(rd(r(6)) & DMA_START, DMA_START) << "waits";
    arrive(3, "\x11");
    poll();
    EXPECT_EQ(rd(r(6)) & TX_ENA, TX_ENA);
    xmt();
    EXPECT_EQ(sent(3), "dma");
    EXPECT_EQ(rd(r(6)) & DMA_START, 0);
    // Without bit 0 the flow characters also reach the FIFO.
    select(0);
    wr(r(2), 0xDD18);
    select(3);
    arrive(3, "\x13");
    poll();
    EXPECT_EQ(drain(), std::vector<int32_t>{0x8313});
}

// FORCE_XOFF sends one XOFF as it sets, however many characters arrive, and
// one XON as it clears.
TEST_F(VhTest, ForceXoffSendsOneXoffAndOneXon) {
    loop_lines({1});
    empty_fifo();
    select(1);
    // What the line sends comes back into the FIFO as its input.
    wr(r(4), RX_ENA | FORCE_XOFF);
    tmxr_poll_tx(&mux());
    arrive(1, "abc");
    poll();
    poll();
    const std::vector<int32_t> stopped = {0x8113, 0x8161, 0x8162, 0x8163};
    EXPECT_EQ(drain(), stopped) << "one XOFF, none per stored character";
    wr(r(4), RX_ENA);
    tmxr_poll_tx(&mux());
    poll();
    wr(r(4), RX_ENA);
    tmxr_poll_tx(&mux());
    poll();
    EXPECT_EQ(drain(), std::vector<int32_t>{0x8111}) << "one XON";
    EXPECT_EQ(board_reg("STALL"), 0);
}

// IAUTO on a critical board (FIFO past 191 entries) sends XOFF once;
// reading the FIFO below 128 sends XON once. Input stops at 190 entries, so
// line 9's local loopback fills it.
TEST_F(VhTest, InputAutoFlowAtTheCriticalLevel) {
    loop_lines({2});
    empty_fifo();
    select(9);
    wr(r(4), MAINT_LOCAL | RX_ENA);
    start_dma(9, 0x4000, std::string(200, 'f'));
    xmt();
    EXPECT_EQ(device_reg("FIFOCRIT") & 1, 1u);
    select(2);
    wr(r(4), RX_ENA | IAUTO);
    EXPECT_EQ(sent(2), "\x13");
    int32_t n = 0;
    while (n < 80) {
        ASSERT_NE(rd(r(1)), 0);
        n++;
    }
    EXPECT_EQ(device_reg("FIFOCRIT") & 1, 0u);
    EXPECT_EQ(sent(2), "\x11");
    EXPECT_EQ(board_reg("STALL"), 0);
}

// A full FIFO loses characters and reports the line with an overrun entry,
// one per read; input stops at 190.
TEST_F(VhTest, FullFifoReportsOverrun) {
    empty_fifo();
    select(9);
    wr(r(4), MAINT_LOCAL | RX_ENA);
    start_dma(9, 0x4000, std::string(260, 'o'));
    xmt();
    EXPECT_EQ(board_reg("OVRRUN"), 1 << 9);
    std::vector<int32_t> all = drain();
    ASSERT_EQ(all.size(), 257u);
    EXPECT_EQ(all[0], 0x8900 | 'o');
    EXPECT_EQ(all.back(), 0x8000 | 0x4000 | 0x900) << "the overrun entry, stored by the first read";
    EXPECT_EQ(board_reg("OVRRUN"), 0);
}

// The receive timer in DHU mode: 0 never interrupts until 191 entries or a
// status entry; 1 at once; larger counts down in ticks.
TEST_F(VhTest, ReceiveTimerRules) {
    loop_lines({0});
    empty_fifo();
    select(0);
    wr(r(4), RX_ENA);
    struct Row {
        int32_t rxtimer;
        bool at_once;
    } rows[] = {{0, false}, {1, true}, {30, false}};
    for (const Row& row : rows) {
        wr(r(0), 0);
        wr(r(1), row.rxtimer);
        wr(r(0), RXIE);
        arrive(0, "k");
        poll();
        EXPECT_EQ(requesting(vh_dev), row.at_once) << row.rxtimer;
        if (row.rxtimer > 1) {
            EXPECT_EQ(board_reg("TIMEO"), 4) << "30 ms of 100 ticks per second";
            for (int i = 0; i < 3; i++) timer();
            EXPECT_FALSE(requesting(vh_dev));
            timer();
            EXPECT_TRUE(requesting(vh_dev)) << "timeout";
        }
        if (row.rxtimer == 0) {
            select(0, RXIE);
            wr(r(2), 0xDD18 | 0x2);  // a status entry interrupts at once
            EXPECT_TRUE(requesting(vh_dev));
        }
        EXPECT_EQ(acknowledge(vh_dev), bus(vh_dev).vector);
        drain();
    }
}

// A connection on a LINK_TYPE line sets DSR, DCD and CTS and stores a
// modem entry.
TEST_F(VhTest, ModemEntryOnConnection) {
    empty_fifo();
    ASSERT_EQ(vh_dev.attach(&vh_dev.units[0], "Line=5,Loopback"), SCPE_OK);
    select(5);
    wr(r(4), LINK_TYPE | DTR);
    mux().last_poll_time = 0;
    poll();
    EXPECT_EQ(rd(r(3)) & 0x9800, 0x9800);
    std::vector<int32_t> all = drain();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0] & 0xFF00, 0xF500) << "a status entry for line 5";
    EXPECT_EQ(all[0] & 0x98, 0x98) << "DSR, DCD, CTS";
}

// On a HANGUP board dropping DTR tells the line; BREAK sends a NUL.
TEST_F(VhTest, HangupNoticeAndBreak) {
    loop_lines({3});
    vh_dev.units[0].flags |= 1u << 19;  // HANGUP
    select(3);
    wr(r(4), DTR);
    EXPECT_EQ(sent(3), "");
    wr(r(4), 0);
    EXPECT_EQ(sent(3), "\r\nLine hangup\r\n");
    wr(r(4), 0x8);
    EXPECT_EQ(sent(3), std::string(1, '\0'));
}

TEST_F(VhTest, SetLinesRefusesBadCountsAndMovesTheBus) {
    EXPECT_EQ(set_lines(""), SCPE_ARG);
    EXPECT_EQ(set_lines("24"), SCPE_ARG);
    EXPECT_EQ(set_lines("0"), SCPE_ARG);
    EXPECT_NE(set_lines("80"), SCPE_OK);
    EXPECT_EQ(mux().line_count, 16);
    ASSERT_EQ(set_lines("48"), SCPE_OK);
    EXPECT_EQ(vh_dev.unit_count, 6u);
    EXPECT_EQ(bus(vh_dev).length, 48u);
    ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    EXPECT_TRUE(answers(base_ + 32));
    EXPECT_FALSE(answers(base_ + 48));
    EXPECT_EQ(rd(base_ + 32 + 2), 0xF081) << "board 2 cleared: self-test entries";
    EXPECT_EQ(vh_dev.attach(&vh_dev.units[1], "1234"), SCPE_NOATT);
}

// LOG=n=file and NOLOG=n take a line below the count and a file name.
TEST_F(VhTest, LogAndNologRefuseBadLines) {
    struct Row {
        const char* set;
        const char* text;
    } rows[] = {
        {"LOG", nullptr}, {"LOG", "3"}, {"LOG", "=x"}, {"LOG", "3="}, {"LOG", "16=x"}, {"LOG", "99=x"},
        {"LOG", "a=x"},   {"NOLOG", nullptr}, {"NOLOG", "16"}, {"NOLOG", "x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(modifier(row.set)->set_action(&vh_dev.units[0], 0, row.text, nullptr), SCPE_ARG)
            << row.set << "=" << (row.text ? row.text : "(none)");
}

}  // namespace
