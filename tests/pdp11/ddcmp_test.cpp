// DDCMP engine: two engines joined in memory under a simulated clock (one
// instruction a microsecond), their hosts posting receive buffers and
// transmit messages the way a controller's host does. The CRC is judged
// against the published check value; the pair runs start-up, sequence
// errors, REP, wrap-around at both window sizes, oversized data and a
// noisy line.
#include "pdp11_ddcmp.h"
#include "sim_debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times in Pair and Side are in microseconds, so start_timer() puts the next tick this far ahead
// of the clock, and limits given in seconds are multiplied by it.
constexpr double SECOND = 1e6;

// The message must arrive with room for its CRCs: bytes 6 and 7 for the header and, when there is
// data, the last two bytes. Both are stored low byte first. Eight-byte control messages get the
// header CRC alone; a 10-byte message has no data and keeps the two end bytes it came with.
std::vector<uint8_t> framed(std::vector<uint8_t> msg) {
    uint16_t crc = ddcmp_crc16(0, msg.data(), 6);
    msg[6] = crc & 0xFF;
    msg[7] = crc >> 8;
    if (msg.size() > 10) {
        // The data is what lies between the 8 header bytes and the 2 CRC bytes: a 13-byte message
        // has 3 data bytes, and their CRC goes into bytes 11 and 12.
        crc = ddcmp_crc16(0, msg.data() + 8, msg.size() - 10);
        msg[msg.size() - 2] = crc & 0xFF;
        msg[msg.size() - 1] = crc >> 8;
    }
    return msg;
}

// The 14-bit count is split: the low 8 bits go into byte 1 and the high 6 into byte 2 under the
// two flag bits. For 300 bytes (0x12C) byte 1 is 0x2C and byte 2 is 0xC1.
std::vector<uint8_t> data_message(uint8_t num, uint8_t resp, const std::string& text) {
    std::vector<uint8_t> msg(text.size() + 10, 0);
    msg[0] = 0x81;
    msg[1] = text.size() & 0xFF;
    msg[2] = 0xC0 | ((text.size() >> 8) & 0x3F);
    msg[3] = resp;
    msg[4] = num;
    msg[5] = 1;
    std::memcpy(msg.data() + 8, text.data(), text.size());
    return framed(msg);
}

struct Pair;

// One end: the engine, its line (bytes to and from the peer) and a host
// that keeps receive buffers posted and takes completed buffers back.
struct Side : DDCMP_LINE_IO {
    // Pair's constructor sets both pointers and the link's io; the clock and the timer are reached
    // through pair, so a Side does not work on its own.
    Pair* pair = nullptr;
    Side* peer = nullptr;
    DDCMP_LINK link;
    std::deque<uint8_t> rx;
    std::vector<uint8_t> wire;  // every byte this side put on the line
    std::vector<double> wire_time;
    // Lost bytes are still recorded in wire, so frames() and count_control() show what the engine
    // sent even when the peer got nothing.
    bool lose_output = false;   // the line eats what this side sends
    bool line_up = true;
    uint8_t modem = DDCMP_MODEM_CARRIER | DDCMP_MODEM_DTR;
    bool started = true;
    bool host_halted = false;
    // One mebibyte is exactly the 512 slots of 2048 bytes that host_work() deals out.
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20, 0);
    std::vector<uint16_t> reports;
    // Returned by byte_delay(). With 0 a sent message is in the ack-wait queue as soon as the
    // dispatch returns; a positive value keeps it in link.xmt_buffer until its return_time.
    int32_t delay = 0;
    bool timer_scheduled = false;
    double timer_at = 0;
    bool transmit_scheduled = false;
    double transmit_at = 0;
    bool dumped = false;
    int32_t receive_count = 200;  // bytes per posted receive buffer
    int32_t posted_target = 4;    // receive buffers kept posted
    uint32_t next_slot = 0;
    std::vector<std::string> received;  // data handed to the host, in order
    int32_t transmits_done = 0;

    bool connected() override { return line_up; }
    bool getc(uint8_t* byte) override {
        if (rx.empty()) return false;
        *byte = rx.front();
        rx.pop_front();
        return true;
    }
    t_stat putc(uint8_t byte) override {
        if (!line_up) return SCPE_LOST;
        if (!lose_output) peer->rx.push_back(byte);
        wire.push_back(byte);
        wire_time.push_back(now());
        return SCPE_OK;
    }
    void flush() override {}
    uint8_t modem_status() override { return modem; }
    bool running() override { return started; }
    bool halted() override { return host_halted; }
    bool dma_write(uint32_t address, const uint8_t* data, int32_t count) override {
        // The sum is made in 64 bits: in 32 bits an address of 0xFFFFFF00 plus a count of 0x200
        // would wrap to 0x100 and pass the check.
        if (address + static_cast<uint64_t>(count) > memory.size()) return false;
        std::memcpy(memory.data() + address, data, count);
        return true;
    }
    void control_out(uint16_t report) override { reports.push_back(report); }
    void start_timer() override;
    int32_t byte_delay() override { return delay; }
    double now() override;
    void activate_transmit(int32_t d) override {
        // There is one slot for the transmit event, so a second call replaces the earlier time.
        transmit_scheduled = true;
        transmit_at = now() + d;
    }
    void service() override {
        // A message whose line time is over is completed first and the next one started, so the
        // transmitter is free again before queued messages are dispatched and input is read. A
        // message still on the line is left alone.
        if (link.xmt_buffer != nullptr && now() >= link.xmt_buffer->return_time) {
            ddcmp_transmit_complete(&link);
            ddcmp_start_transmit(&link);
        }
        if (link.transmit.count > 0) ddcmp_dispatch(&link, 0);
        ddcmp_receive_frames(&link);
    }
    void dump_state() override { dumped = true; }

    // The host's part: completed buffers back, receive buffers topped up.
    bool host_work() {
        // The result tells Pair::run() whether anything was moved; as long as it is true, the
        // simulated clock stands still.
        bool progress = false;
        while (DDCMP_BUFFER* buf = ddcmp_completion_head(&link)) {
            if (buf->kind == DDCMP_BUF_RECEIVE)
                received.emplace_back(reinterpret_cast<const char*>(memory.data() + buf->address), buf->actual_bytes);
            else
                ++transmits_done;
            // The release hands the buffer back to the engine, so the data is copied out and the
            // kind looked at before this call.
            ddcmp_release_completion(&link);
            progress = true;
        }
        // Two buffers are kept out of the receive queue because control messages come from the
        // same pool. With 14 buffers and a target of 4, the first call leaves 10 free.
        while (started && link.receive.count < posted_target && link.free.count > 2) {
            // Postings go round the 512 slots, so an address comes up again only after 512
            // postings, long after host_work() has copied its data into received.
            uint32_t address = (next_slot++ % 512) * 2048;
            ddcmp_queue_receive(&link, address, receive_count);
            progress = true;
        }
        return progress;
    }

    // The messages this side sent, split out of its byte stream.
    std::vector<std::vector<uint8_t>> frames(std::vector<double>* times = nullptr) const {
        std::vector<std::vector<uint8_t>> out;
        size_t i = 0;
        while (i + 8 <= wire.size()) {
            size_t length = 8;
            // Control messages start with 0x05 and have 8 bytes. For others the count is put
            // together from bytes 1 and 2, plus 10 for the header and both CRCs: 0x2C and 0xC1
            // give 300, so 310 bytes.
            if (wire[i] != 0x05) length = (wire[i + 1] | ((wire[i + 2] & 0x3F) << 8)) + 10;
            // A message that is not on the wire in full ends the split and is not returned.
            if (i + length > wire.size()) break;
            out.emplace_back(wire.begin() + i, wire.begin() + i + length);
            // The time given for a message is that of its first byte.
            if (times) times->push_back(wire_time[i]);
            i += length;
        }
        return out;
    }
    // Negative flags match any; otherwise the whole of byte 2 is compared, so a NAK is looked up
    // as 0x80 with its reason, not by the reason alone.
    int32_t count_control(uint8_t type, int32_t flags = -1) const {
        int32_t n = 0;
        for (const auto& f : frames())
            if (f[0] == 0x05 && f[1] == type && (flags < 0 || f[2] == flags)) ++n;
        return n;
    }
    // The bytes look as if the peer had sent them but are not in the peer's wire. Nothing is
    // processed until service() or Pair::run() is called.
    void inject(const std::vector<uint8_t>& msg) { rx.insert(rx.end(), msg.begin(), msg.end()); }
};

// The sides point at each other and at the Pair, and each link's io points at its side, so a Pair
// has to stay where it was built: a copy would still point into the old one.
struct Pair {
    Side a, b;
    double clock = 0;

    explicit Pair(int32_t pool = 14) {
        for (Side* s : {&a, &b}) {
            s->pair = this;
            ddcmp_init_link(&s->link, pool);
            s->link.io = s;
        }
        a.peer = &b;
        b.peer = &a;
        a.link.line = 0;
        b.link.line = 1;
    }

    // The order matters: host_work() posts buffers only once started is set, and they should be
    // there before the dispatch lets the link leave Halt.
    void start(Side& s) {
        s.started = true;
        s.host_work();
        ddcmp_dispatch(&s.link, 0);
    }

    // Runs the two ends until done() holds or the simulated time passes
    // limit seconds; idle stretches skip to the next timer.
    template <typename Done>
    bool run(Done done, double limit_seconds = 600) {
        // The limit counts from the present clock, so a test can call run() several times and give
        // each call its own span.
        double limit = clock + limit_seconds * SECOND;
        // The step cap ends a run in which the two sides keep each other busy without the clock
        // ever moving on.
        for (int64_t steps = 0; steps < 50'000'000; ++steps) {
            if (done()) return true;
            bool progress = false;
            for (Side* s : {&a, &b}) {
                if (s->transmit_scheduled && clock >= s->transmit_at) {
                    // The flag is cleared before service(), because service() may start the next
                    // message and schedule its end; clearing it afterwards would lose that event.
                    s->transmit_scheduled = false;
                    s->service();
                    progress = true;
                }
                progress |= s->host_work();
                if (!s->rx.empty() && s->started && s->link.receive.count > 0) {
                    size_t before = s->rx.size();
                    s->service();
                    // Progress counts only if bytes were taken from rx. Otherwise input that the
                    // engine leaves alone would keep the loop from ever reaching the timers.
                    progress |= s->rx.size() != before;
                }
                if (s->link.transmit.count > 0 && s->link.xmt_buffer == nullptr) {
                    size_t before = s->wire.size();
                    ddcmp_dispatch(&s->link, 0);
                    // Messages can stay queued, for instance while the link is not in Run. A
                    // dispatch that puts nothing on the wire must not count as progress, or the
                    // clock would stop for good.
                    progress |= s->wire.size() != before;
                }
            }
            if (progress) continue;
            double next = std::numeric_limits<double>::infinity();
            for (Side* s : {&a, &b}) {
                if (s->timer_scheduled) next = std::min(next, s->timer_at);
                if (s->transmit_scheduled) next = std::min(next, s->transmit_at);
            }
            // With no event pending next is infinite, so a quiet pair ends here too. The clock
            // stays at the last event and is not moved up to the limit.
            if (next > limit) return done();
            clock = std::max(clock, next);
            for (Side* s : {&a, &b}) {
                if (s->timer_scheduled && clock >= s->timer_at) {
                    // Cleared before the tick so that start_timer() can arm the timer again,
                    // whether it is called from inside the engine or here on a true result.
                    s->timer_scheduled = false;
                    if (ddcmp_timer_tick(&s->link)) s->start_timer();
                }
            }
        }
        return done();
    }

    bool both_run() const { return a.link.state == DDCMP_RUN && b.link.state == DDCMP_RUN; }
};

void Side::start_timer() {
    // A timer already running is left alone, so repeated calls neither push the tick back nor add
    // a second one.
    if (!timer_scheduled) {
        timer_scheduled = true;
        timer_at = pair->clock + SECOND;
    }
}
double Side::now() { return pair->clock; }

TEST(DdcmpCrc, CheckValueAndResidue) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ddcmp_crc16(0, check, sizeof check), 0xBB3D);
    // The start message on the line, and a message with its CRC checks to 0.
    std::vector<uint8_t> strt = framed({0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0, 0});
    // The CRC is 0x9575 and goes out low byte first, as 75 95. That order is what makes the CRC
    // over a message and its own CRC come to 0, as checked below.
    EXPECT_EQ(strt, (std::vector<uint8_t>{0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0x75, 0x95}));
    std::vector<uint8_t> stack = framed({0x05, 0x07, 0xC0, 0x00, 0x00, 0x01, 0, 0});
    EXPECT_EQ(stack, (std::vector<uint8_t>{0x05, 0x07, 0xC0, 0x00, 0x00, 0x01, 0x48, 0x55}));
    std::vector<uint8_t> data = data_message(1, 0, "hello, world");
    EXPECT_EQ(ddcmp_crc16(0, data.data(), 8), 0);
    EXPECT_EQ(ddcmp_crc16(0, data.data() + 8, data.size() - 8), 0);
}

TEST(DdcmpOrder, AfterMeansWithinTheWindowAhead) {
    DDCMP_LINK lk;
    // The rule is that (y - x) modulo 256 lies between 1 and the window. With 14, 18 after 4 is a
    // distance of 14 and holds, 19 after 4 is 15 and does not; 3 after 250 is 9 across the wrap
    // and holds. Equal numbers are never after each other.
    const struct {
        int32_t window;
        uint8_t y, x;
        bool after;
    } cases[] = {
        {14, 5, 4, true},    {14, 4, 5, false},  {14, 18, 4, true},  {14, 19, 4, false},
        {14, 0, 255, true},  {14, 3, 250, true}, {14, 250, 3, false}, {14, 100, 50, false},
        {14, 50, 100, false}, {14, 7, 7, false}, {128, 100, 50, true}, {128, 50, 100, false},
        {128, 0, 200, true}, {128, 200, 0, false},
    };
    for (const auto& c : cases) {
        lk.window = c.window;
        EXPECT_EQ(ddcmp_after(&lk, c.y, c.x), c.after) << c.window << ": " << int(c.y) << " after " << int(c.x);
    }
}

TEST(DdcmpPair, StartUpFromOneSideThenTheOther) {
    Pair p;
    p.b.modem = DDCMP_MODEM_CARRIER;  // B's host has not asked for DTR yet
    p.start(p.a);
    p.start(p.b);
    EXPECT_EQ(p.a.link.state, DDCMP_ISTART);
    EXPECT_EQ(p.b.link.state, DDCMP_HALT);
    // A done() that is never true just lets the given time pass.
    p.run([] { return false; }, 1);  // B ignores the STRT while halted
    EXPECT_EQ(p.b.link.state, DDCMP_HALT);
    p.b.modem |= DDCMP_MODEM_DTR;
    ddcmp_dispatch(&p.b.link, 0);
    ASSERT_TRUE(p.run([&] { return p.both_run(); }, 30));
    std::vector<uint8_t> strt = framed({0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0, 0});
    EXPECT_EQ(p.a.frames().front(), strt);
}

TEST(DdcmpPair, CrossingStartsBothReachRun) {
    Pair p;
    p.start(p.a);
    p.start(p.b);
    ASSERT_TRUE(p.run([&] { return p.both_run(); }, 10));
    // Both ends sent a STRT before hearing the other, and each answers the other's with a STACK.
    // One of each shows that nothing was repeated.
    for (Side* s : {&p.a, &p.b}) {
        EXPECT_EQ(s->count_control(DDCMP_CTL_STRT), 1);
        EXPECT_EQ(s->count_control(DDCMP_CTL_STACK), 1);
    }
    EXPECT_LT(p.clock, 1 * SECOND);  // no timer needed
}

// Two engines in Run, with a message each way already exchanged.
struct DdcmpRunning : ::testing::Test {
    Pair p;
    // Afterwards each side has sent message 1 and had it acknowledged, and A has R = 1. The tests
    // build on this: the next message A accepts is 2, and its own next message gets number 2.
    void SetUp() override {
        p.start(p.a);
        p.start(p.b);
        ASSERT_TRUE(p.run([&] { return p.both_run(); }, 10));
        ASSERT_TRUE(ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>("one"), 3));
        ASSERT_TRUE(ddcmp_queue_transmit(&p.b.link, 0, reinterpret_cast<const uint8_t*>("uno"), 3));
        ASSERT_TRUE(p.run([&] { return p.a.transmits_done == 1 && p.b.transmits_done == 1; }, 10));
        ASSERT_EQ(p.a.link.R, 1);
    }
};

TEST_F(DdcmpRunning, StartInRunHaltsReportsAndRestarts) {
    p.a.inject(framed({0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0, 0}));
    // The engine is served by hand here and in the tests below, so its state can be looked at
    // before run() lets the peer or the host react.
    p.a.service();
    EXPECT_EQ(p.a.link.state, DDCMP_HALT);
    ASSERT_FALSE(p.a.reports.empty());
    EXPECT_EQ(p.a.reports.back(), DDCMP_REPORT_START_RECEIVED);
    // The host's next request restarts the link (rule 1), and the peer,
    // seeing the start, goes round too.
    ddcmp_dispatch(&p.a.link, 0);
    EXPECT_EQ(p.a.link.state, DDCMP_ISTART);
    ASSERT_TRUE(p.run([&] { return p.b.link.state == DDCMP_HALT; }, 10));
    // run() dispatches a link only when it has messages to transmit, so a halted side with an
    // empty queue has to be restarted by hand.
    ddcmp_dispatch(&p.b.link, 0);
    ASSERT_TRUE(p.run([&] { return p.both_run(); }, 30));
    // The restart clears the sequence numbers; the 1 left from SetUp is gone.
    EXPECT_EQ(p.a.link.R, 0);
}

TEST_F(DdcmpRunning, AGapGetsOneNakAndRStays) {
    size_t before = p.a.frames().size();
    for (int i = 0; i < 3; ++i) p.a.inject(data_message(3, 1, "early"));  // R+2
    p.a.service();
    EXPECT_EQ(p.a.link.R, 1);
    auto frames = p.a.frames();
    int32_t naks = 0;
    // Counting starts after the frames sent before the injection, so nothing from SetUp is mixed
    // in.
    for (size_t i = before; i < frames.size(); ++i)
        if (frames[i][0] == 0x05 && frames[i][1] == DDCMP_CTL_NAK) {
            ++naks;
            EXPECT_EQ(frames[i][2], 0x80 | DDCMP_NAK_DCRC);
            EXPECT_EQ(frames[i][3], 1);  // RESP = R
        }
    EXPECT_EQ(naks, 1);
    EXPECT_TRUE(p.a.received.size() == 1);
    // The next message in sequence is taken, and a later gap gets its own NAK.
    p.a.inject(data_message(2, 1, "two"));
    p.a.service();
    EXPECT_EQ(p.a.link.R, 2);
    p.a.inject(data_message(4, 1, "four"));
    p.a.service();
    // The total covers the whole run: one NAK for message 3 arriving at R = 1 and one for message
    // 4 arriving at R = 2.
    EXPECT_EQ(p.a.count_control(DDCMP_CTL_NAK, 0x80 | DDCMP_NAK_DCRC), 2);
}

TEST_F(DdcmpRunning, RepIsAnsweredByAckOrNak) {
    // R is 1. A REP for 1 asks about a message that did arrive and gets an ACK; a REP for 7 tells
    // of messages that never came and gets a NAK. Both replies carry 1 as RESP.
    const struct {
        uint8_t num;
        uint8_t type;
        int32_t flags;
    } cases[] = {{1, DDCMP_CTL_ACK, 0x80}, {7, DDCMP_CTL_NAK, 0x80 | DDCMP_NAK_REPREPLY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.num));
        size_t before = p.a.frames().size();
        p.a.inject(framed({0x05, 0x03, 0x80, 0x00, c.num, 0x01, 0, 0}));
        p.a.service();
        auto frames = p.a.frames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back()[1], c.type);
        EXPECT_EQ(frames.back()[2], c.flags);
        EXPECT_EQ(frames.back()[3], 1);
    }
}

// Retransmissions rejoin the ack-wait queue at its tail; an ACK completes
// every message it covers, in sequence order, wherever each sits.
TEST_F(DdcmpRunning, AnAckCompletesEverythingItCoversInOrder) {
    // B gets none of the three messages and so cannot acknowledge them; the injected ACK is the
    // only one A sees.
    p.a.lose_output = true;
    for (const char* t : {"two", "three", "four"})
        ASSERT_TRUE(ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>(t), 3));
    ddcmp_dispatch(&p.a.link, 0);
    ASSERT_EQ(p.a.link.ack_wait.count, 3);
    DDCMP_BUFFER* two = p.a.link.ack_wait.head;
    ASSERT_EQ(two->msg[4], 2);
    // The buffer has to leave its queue first, since insqueue() ends the program for a buffer that
    // is still queued.
    remqueue(two);  // as a retransmission of 2 leaves it: 3, 4, 2
    insqueue(two, &p.a.link.ack_wait, p.a.link.ack_wait.tail);
    p.a.inject(framed({0x05, 0x01, 0x80, 3, 0x00, 0x01, 0, 0}));
    p.a.service();
    std::vector<int> completed;
    // The completion queue is read directly, before any host_work() call empties it. The ACK for 3
    // covers 2 and 3, although 2 sits last, and leaves 4 waiting.
    for (DDCMP_BUFFER* buf = p.a.link.completion.head; buf; buf = buf->next) completed.push_back(buf->msg[4]);
    EXPECT_EQ(completed, (std::vector<int>{2, 3}));
    EXPECT_EQ(p.a.link.ack_wait.count, 1);
    EXPECT_EQ(p.a.link.A, 3);
}

// An ACK that arrives while the acknowledged message is still going out (a
// retransmission on a slow line) still completes it.
TEST_F(DdcmpRunning, AnAckForAMessageOnTheLineCompletesIt) {
    // At 100 microseconds a byte the 13-byte message takes 1300, so it is still in xmt_buffer when
    // the ACK comes in.
    p.a.delay = 100;
    ASSERT_TRUE(ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>("two"), 3));
    ddcmp_dispatch(&p.a.link, 0);
    ASSERT_NE(p.a.link.xmt_buffer, nullptr);
    p.a.inject(framed({0x05, 0x01, 0x80, 2, 0x00, 0x01, 0, 0}));
    p.a.service();
    EXPECT_EQ(p.a.link.A, 2);
    // B must not see the message, or an ACK of its own could complete it and hide a failure to
    // honour the early one.
    p.b.rx.clear();
    ASSERT_TRUE(p.run([&] { return p.a.transmits_done == 2; }, 5));
    EXPECT_EQ(p.a.link.ack_wait.count, 0);
}

TEST(DdcmpPair, ReplyTimerExpiresOnTheFourthTick) {
    Pair p;
    p.b.modem = DDCMP_MODEM_CARRIER;  // a peer that never answers
    p.start(p.a);
    // Thirteen seconds take in the start message at 12 and stop short of the one due at 16.
    p.run([] { return false; }, 13);
    std::vector<double> times;
    auto frames = p.a.frames(&times);
    ASSERT_EQ(frames.size(), 4u);  // at 0, 4, 8 and 12 seconds
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][1], DDCMP_CTL_STRT);
        EXPECT_DOUBLE_EQ(times[i], 4 * SECOND * i);
    }
}

// Whatever a peer sends (garbage, counts up to 16383, bad CRCs, numbers
// outside the window), no buffer is lost or duplicated and the link can
// still be restarted.
TEST_F(DdcmpRunning, AnyPeerBytesKeepTheQueuesWhole) {
    // The fixed seed lets a failing round be repeated with the same build.
    std::minstd_rand random(2024);
    // Between services the five queues together hold the pool of 14: a lost buffer makes the sum
    // smaller, one counted twice makes it larger.
    auto total = [](const DDCMP_LINK& lk) {
        return lk.ack_wait.count + lk.transmit.count + lk.receive.count + lk.completion.count + lk.free.count;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> msg;
        switch (random() % 4) {
        case 0:  // noise
            for (int i = random() % 40; i > 0; --i) msg.push_back(random() & 0xFF);
            break;
        case 1:  // a control message with any fields, good CRC
            msg = framed({0x05, uint8_t(random() % 9), uint8_t(random()), uint8_t(random()), uint8_t(random()), 1, 0, 0});
            break;
        case 2: {  // data with any NUM and RESP, sometimes a broken CRC
            msg = data_message(uint8_t(random()), uint8_t(random()), std::string(random() % 300, 'd'));
            if (random() % 3 == 0) msg[random() % msg.size()] ^= 0x10;
            break;
        }
        default: {  // a good header announcing up to 16383 bytes that never come in full
            std::vector<uint8_t> head = {0x81, uint8_t(random()), uint8_t(0xC0 | (random() & 0x3F)), 0, 0, 1, 0, 0};
            // The message has 8 bytes at this point, so framed() fills in the header CRC alone;
            // the bytes added afterwards have no valid CRC.
            msg = framed(head);
            msg.resize(8 + random() % 64, 0x55);
            break;
        }
        }
        p.a.inject(msg);
        p.a.service();
        p.a.host_work();
        // Buffers are left over for the engine's replies: a control message that finds the pool
        // empty leads to dump_state(), which would fail the check below.
        if (random() % 50 == 0 && p.a.link.free.count > 4)
            ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>("x"), 1);
        ASSERT_EQ(total(p.a.link), 14) << "round " << round;
        ASSERT_FALSE(p.a.dumped);
    }
    // Back to a clean start with the real peer.
    p.a.rx.clear();
    p.b.rx.clear();
    // The noise may have left a message half received. Without this the STRT could be taken for
    // the rest of it instead of being read as a new message.
    p.a.link.rcv_pkt_size = 0;
    p.a.inject(framed({0x05, 0x06, 0xC0, 0x00, 0x00, 0x01, 0, 0}));
    p.a.service();
    ddcmp_dispatch(&p.a.link, 0);
    ASSERT_TRUE(p.run([&] { return p.b.link.state == DDCMP_HALT || p.both_run(); }, 30));
    ddcmp_dispatch(&p.b.link, 0);
    EXPECT_TRUE(p.run([&] { return p.both_run(); }, 60));
    EXPECT_EQ(total(p.a.link), 14);
}

TEST_F(DdcmpRunning, DataLongerThanTheBufferIsRefusedNotWritten) {
    // The fill makes a stray write show up anywhere in memory, not just in the posted buffer. The
    // message has 250 data bytes for a buffer of 200.
    std::fill(p.a.memory.begin(), p.a.memory.end(), 0xEE);
    std::string big(p.a.receive_count + 50, 'x');
    DDCMP_BUFFER* head = p.a.link.receive.head;
    ASSERT_NE(head, nullptr);
    p.a.inject(data_message(2, 1, big));
    p.a.service();
    EXPECT_EQ(p.a.link.R, 1);
    EXPECT_EQ(p.a.link.receive.head, head);  // kept for the next message
    EXPECT_EQ(p.a.count_control(DDCMP_CTL_NAK, 0x80 | DDCMP_NAK_TOOLONG), 1);
    EXPECT_TRUE(std::all_of(p.a.memory.begin(), p.a.memory.end(), [](uint8_t b) { return b == 0xEE; }));
    // A message that fits is then taken.
    p.a.inject(data_message(2, 1, "fits"));
    p.a.service();
    p.a.host_work();
    // Since the refused message left R at 1, the same number 2 is accepted now; the host then
    // holds "uno" from SetUp and this one.
    EXPECT_EQ(p.a.link.R, 2);
    ASSERT_EQ(p.a.received.size(), 2u);
    EXPECT_EQ(p.a.received.back(), "fits");
}

// Sends n numbered messages each way; both hosts must see each once, in order.
void exchange(Pair& p, int32_t n, double limit_seconds) {
    p.start(p.a);
    p.start(p.b);
    int32_t queued_a = 0, queued_b = 0;
    // Lengths vary with the number: message 41 of side a is "a41" and one dot. The longest has 43
    // bytes with three-digit numbers, well within a receive buffer of 200.
    auto text = [](char side, int32_t i) { return std::string(1, side) + std::to_string(i) + std::string(i % 40, '.'); };
    ASSERT_TRUE(p.run(
        [&] {
            // Keep the transmitters fed as buffers come free.
            while (queued_a < n && p.a.link.free.count > 4) {
                // Messages are queued from inside done(), which run() calls at every step. The
                // check for more than 4 free buffers leaves some for control messages and receive
                // buffers.
                std::string t = text('a', queued_a++);
                ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
            }
            while (queued_b < n && p.b.link.free.count > 4) {
                std::string t = text('b', queued_b++);
                ddcmp_queue_transmit(&p.b.link, 0, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
            }
            // Received counts are tested with "at least" so that a duplicate ends the run and is
            // then caught by the exact comparison below, instead of running into the time limit.
            return int32_t(p.b.received.size()) >= n && int32_t(p.a.received.size()) >= n &&
                   p.a.transmits_done == n && p.b.transmits_done == n;
        },
        limit_seconds));
    ASSERT_EQ(int32_t(p.b.received.size()), n);
    ASSERT_EQ(int32_t(p.a.received.size()), n);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(p.b.received[i], text('a', i));
        EXPECT_EQ(p.a.received[i], text('b', i));
    }
    EXPECT_FALSE(p.a.dumped);
    EXPECT_FALSE(p.b.dumped);
}

TEST(DdcmpPair, SequenceNumbersWrapAtBothWindows) {
    for (int32_t pool : {14, 128}) {
        SCOPED_TRACE(pool);
        Pair p(pool);
        exchange(p, 600, 600);
        // 600 messages pass from 255 to 0 twice and end at 88. N equal to A means that everything
        // sent was acknowledged.
        EXPECT_EQ(p.a.link.N, 600 % 256);
        EXPECT_EQ(p.a.link.A, 600 % 256);
        EXPECT_EQ(p.b.link.R, 600 % 256);
    }
}

TEST(DdcmpPair, SpeedLimitedLineCompletesLater) {
    Pair p;
    p.a.delay = p.b.delay = 100;  // instructions (here microseconds) per byte
    exchange(p, 20, 60);
    // The 20 messages of one side come to 440 bytes with their headers and CRCs, 44,000
    // microseconds on the line; the bound asks for 26,000.
    EXPECT_GT(p.clock, 20 * 13 * 100);  // at least the bytes' time
    // Owed ACKs go out when the transmitter frees, not at the reply timer.
    EXPECT_LT(p.clock, 1 * SECOND);
}

TEST(DdcmpPair, NoisyLineDeliversEachMessageOnceInOrder) {
    const struct {
        int32_t corruption;
        uint32_t seed;
        int32_t messages;
    } cases[] = {{100, 3, 60}, {300, 1, 40}, {700, 7, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corruption);
        Pair p;
        p.a.link.corruption = c.corruption;
        p.b.link.corruption = c.corruption;
        // The two ends get different seeds so that they do not damage their messages in step.
        ddcmp_seed_troll(&p.a.link, c.seed);
        ddcmp_seed_troll(&p.b.link, c.seed + 1);
        exchange(p, c.messages, 1e6);
    }
}

// At 999 milligulps a message passes untouched once in 1500 (data) or 2000
// (control): what arrives in a long run still arrives once and in order,
// and nothing runs out of buffers.
TEST(DdcmpPair, AlmostEverythingLostStillNeverDuplicates) {
    Pair p;
    p.a.link.corruption = 999;
    p.b.link.corruption = 999;
    ddcmp_seed_troll(&p.a.link, 5);
    ddcmp_seed_troll(&p.b.link, 6);
    p.start(p.a);
    p.start(p.b);
    for (int i = 0; i < 5; ++i) {
        std::string t = "m" + std::to_string(i);
        ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
    }
    p.run([] { return false; }, 200000);
    // Nothing has to arrive at this rate. What does arrive must be the first messages, in order
    // and without a gap.
    ASSERT_LE(p.b.received.size(), 5u);
    for (size_t i = 0; i < p.b.received.size(); ++i) EXPECT_EQ(p.b.received[i], "m" + std::to_string(i));
    EXPECT_GT(p.a.frames().size(), 1000u);  // it kept trying
    EXPECT_FALSE(p.a.dumped);
    EXPECT_FALSE(p.b.dumped);
}

// Every trolled message is either untouched, dropped, or changed by exactly
// one of the fixed XORs; the shares follow the setting.
TEST(DdcmpTroll, DamageIsOneOfTheFixedXors) {
    const struct {
        bool control, receiving;
        // Byte 6 belongs to the header CRC and byte 8 is the first data byte. Damage therefore
        // makes a CRC check fail but leaves the count and the sequence numbers as they were.
        std::vector<std::pair<size_t, uint8_t>> xors;  // byte, mask
    } cases[] = {
        {true, true, {{6, 76}}},
        {true, false, {{6, 108}}},
        {false, true, {{8, 76}, {6, 84}}},
        {false, false, {{8, 108}, {6, 116}}},
    };
    for (const auto& c : cases) {
        for (int32_t m : {0, 250, 999}) {
            SCOPED_TRACE(std::to_string(c.control) + std::to_string(c.receiving) + " " + std::to_string(m));
            DDCMP_LINK lk;
            ddcmp_seed_troll(&lk, 42);
            int32_t untouched = 0, dropped = 0, damaged = 0;
            const int32_t tries = 20000;
            for (int32_t i = 0; i < tries; ++i) {
                // The message is built anew for each try because ddcmp_troll() damages it in
                // place; a true result means it was dropped.
                std::vector<uint8_t> msg = c.control ? framed({0x05, 0x01, 0x80, 3, 0, 1, 0, 0})
                                                     : data_message(4, 3, "payload");
                std::vector<uint8_t> copy = msg;
                if (ddcmp_troll(&lk, msg.data(), msg.size(), c.receiving, m)) {
                    ++dropped;
                    continue;
                }
                if (msg == copy) {
                    ++untouched;
                    continue;
                }
                bool known = false;
                for (auto [at, mask] : c.xors) {
                    std::vector<uint8_t> expect = copy;
                    expect[at] ^= mask;
                    known |= msg == expect;
                }
                EXPECT_TRUE(known);
                ++damaged;
            }
            // Both forms come to m / 1000: at 250 a quarter of the messages is touched or dropped.
            // Drops alone are 0.125 for control and 0.083 for data messages.
            double share = c.control ? 2.0 * m / 2000 : 3.0 * m / 3000;  // touched or dropped
            EXPECT_NEAR(double(dropped + damaged) / tries, std::min(share, 1.0), 0.02);
            EXPECT_NEAR(double(dropped) / tries, c.control ? m / 2000.0 : m / 3000.0, 0.02);
            if (m == 0) {
                EXPECT_EQ(untouched, tries);
            }
        }
    }
}

TEST(DdcmpQueues, PoolExhaustionIsReportedNotFatal) {
    Pair p(14);
    p.start(p.a);
    p.start(p.b);
    ASSERT_TRUE(p.run([&] { return p.both_run(); }, 10));
    uint8_t byte = 'z';
    int32_t queued = 0;
    while (ddcmp_queue_transmit(&p.a.link, 0, &byte, 1)) ++queued;
    // No service() or host_work() runs during the loop, so no buffer comes back and it ends when
    // the pool is empty. Both queueing calls then just return false.
    EXPECT_EQ(p.a.link.free.count, 0);
    EXPECT_FALSE(ddcmp_queue_receive(&p.a.link, 0, 10));
    // A control message needs a buffer: none is left.
    p.a.inject(framed({0x05, 0x03, 0x80, 0x00, 0x09, 0x01, 0, 0}));
    p.a.link.io->service();
    EXPECT_TRUE(p.a.dumped);
}

TEST(DdcmpQueues, InsertingABufferStillQueuedEndsTheProgram) {
    // The statement runs in a child process, since insqueue() really ends it. The head of the free
    // queue still belongs to that queue, which is what the check catches.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the console's message, where the death test reads
            DDCMP_LINK lk;
            ddcmp_init_link(&lk, 2);
            insqueue(lk.free.head, &lk.transmit, nullptr);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "buf->queue == nullptr failed at .*pdp11_ddcmp.cpp line");
}

TEST(DdcmpTrace, DecodedMessages) {
    const struct {
        // Byte 2 holds two flag bits over a 6-bit field: 0x90 decodes as "S." and reason 16. An
        // unknown type is shown in decimal and octal, 9 as 011. The STACK is not passed through
        // framed(), so its zero CRC is reported.
        std::vector<uint8_t> msg;
        const char* text;
    } cases[] = {
        {framed({0x05, 0x06, 0xC0, 0, 0, 1, 0, 0}), "Control: Type: 6 (STRT) STRTSUB: 0, Flags: SQ\n"},
        {framed({0x05, 0x01, 0x80, 9, 0, 1, 0, 0}), "Control: Type: 1 (ACK) ACKSUB: 0, Flags: S., Resp: 9\n"},
        {framed({0x05, 0x02, 0x90, 4, 0, 1, 0, 0}),
         "Control: Type: 2 (NAK) Reason: 16 (TOOLONG), Flags: S., Resp: 4\n"},
        {framed({0x05, 0x03, 0x80, 0, 7, 1, 0, 0}), "Control: Type: 3 (REP) REPSUB: 0, Num: 7, Flags: S.\n"},
        {{0x05, 0x07, 0xC0, 0, 0, 1, 0, 0},
         "Control: Type: 7 (STACK) STCKSUB: 0, Flags: SQ\nUnexpected Message CRC\n"},
        {framed({0x05, 0x09, 0x00, 0, 0, 1, 0, 0}), "Control: Type: 9 (Unknown=011)\n"},
        {data_message(5, 4, "abc"),
         "Data Message, Count: 3, Num: 5, Flags: SQ, Resp: 4, HDRCRC: OK, DATACRC: OK\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ddcmp_decode_packet(c.msg.data(), c.msg.size()), c.text);
    std::vector<uint8_t> bad = data_message(5, 4, "abc");
    // Byte 9 is the second data byte, so "b" becomes "c": the header CRC still holds and only the
    // data CRC is bad.
    bad[9] ^= 1;
    EXPECT_EQ(ddcmp_decode_packet(bad.data(), bad.size()),
              "Data Message, Count: 3, Num: 5, Flags: SQ, Resp: 4, HDRCRC: OK, DATACRC: BAD\n");
}

}  // namespace

namespace {

// With every debug flag on, a start-up and one message each way trace the
// rules that fired, the state changes and the decoded messages.
TEST(DdcmpTrace, RunsTraceRulesStatesAndMessages) {
    DEBTAB flags[] = {{"INFO", DDCMP_DBG_INFO, "informational messages"},
                      {"DATA", DDCMP_DBG_XMTPKT | DDCMP_DBG_RCVPKT | DDCMP_DBG_PKTDATA, "data buffer contents"},
                      {nullptr, 0, nullptr}};
    DEVICE dev{};
    dev.name = "DMC";
    dev.flags = DEVICE_DEBUG;
    dev.debug_flags = flags;
    dev.debug_mask = 0xFFFFFFFF;
    std::string path = ::testing::TempDir() + "ddcmp_trace_" + std::to_string(getpid()) + ".log";
    ASSERT_EQ(sim_debug_open(path.c_str(), SWMASK('N'), 0), SCPE_OK);
    {
        Pair p;
        p.a.link.dptr = &dev;
        p.start(p.a);
        p.start(p.b);
        ASSERT_TRUE(p.run([&] { return p.both_run(); }, 10));
        // The 40 bytes appear as 28 in the dumped header "81 28 C0 00 01 01": count 0x28, flags
        // C0, RESP 0, NUM 1.
        std::string big(40, 'q');
        ddcmp_queue_transmit(&p.a.link, 0, reinterpret_cast<const uint8_t*>(big.data()), int32_t(big.size()));
        ASSERT_TRUE(p.run([&] { return p.b.received.size() == 1 && p.a.transmits_done == 1; }, 10));
    }
    // The log is closed before it is read, so that nothing is still held in a buffer.
    sim_debug_close();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    // The text is already in memory, so the file is removed before the checks and a failure leaves
    // nothing behind.
    unlink(path.c_str());
    for (const char* want : {
             "DMC0: ddcmp_dispatch(0) - Halt conditions matching for rule  1(UserStartup && LineConnected)"
             "(R:0,N:0,A:0,T:1,X:0,SACK:0,SNAK:0,SREP:0,NAKed:0),",
             "INFO:                                            initiating actions (ResetVariables + SendStrt + StopTimer)",
             "DMC0: ddcmp_dispatch(0) - state changing from Halt to IStart",
             ">>> XMT Packet  len: 8",
             "Control: Type: 6 (STRT) STRTSUB: 0, Flags: SQ",
             "<<< RCV Packet  len: 8",
             "state changing from AStart to Run",
             "Data Message, Count: 40, Num: 1, Flags: SQ, Resp: 0, HDRCRC: OK, DATACRC: OK",
             "0000 81 28 C0 00 01 01",
             "queues: (ACKW:",
         })
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log.substr(0, 3000);
}

}  // namespace
