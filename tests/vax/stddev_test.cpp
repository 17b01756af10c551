// The console terminal and the interval timer: register reads and writes
// through the processor-register routines, interrupt enable and done
// semantics, the keyboard poll (fed through SEND, with a fake host clock for
// the hold of an unread character), output by character mode, and the
// interval timer's run, single step, acknowledge, interpolation and ticks.
#include <gtest/gtest.h>

#include <string>

#include "scp.h"
#include "sim_timer_impl.h"
#include "vax_defs.h"
#include "vax_sys.h"

namespace {

// The host time the code under test sees once SetUp installs fake_msec. It moves only when a test
// adds to it, so limits such as 499 against 500 ms are hit exactly, however long the test really
// takes.
uint32_t fake_ms;
uint32_t fake_msec() { return fake_ms; }

// Bits 7 and 6 sit at the same place in both console CSRs, and the two together make the 0xC0 mask
// expected from a register read.
constexpr int32_t DONE = 0x80;
constexpr int32_t IE = 0x40;

// Tests reach the devices two ways: sys_ipr_rd and sys_ipr_wr act as the VAX program would (24
// ICCS, 25 NICR, 26 ICR, 32 RXCS, 33 RXDB, 34 TXCS, 35 TXDB), while get and put use the
// simulator's named registers to set up or inspect state. The device state is global, so it is
// reset both before and after each test.
class StdDevTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue is emptied before the devices are reset, because the TTI reset schedules the
        // input poll. Emptying it afterwards would drop the poll that ResetState expects to find.
        sim_event_queue_reset();
        fake_ms = 100000;
        sim_timer_msec_source = fake_msec;
        sim_switch_word = 0;
        sim_send_clear(&sim_con_send);
        PSL = 0;  // kernel, IPL 0: every request level shows
        HLTPIN = CRDERR = 0;
        rxcd_int = sys_ipir = fl_int = 0;
        ASSERT_EQ(tmr_dev.reset(&tmr_dev), SCPE_OK);
        ASSERT_EQ(tti_dev.reset(&tti_dev), SCPE_OK);
        ASSERT_EQ(tto_dev.reset(&tto_dev), SCPE_OK);
        put(tti_dev, "POS", 0);
        put(tto_dev, "POS", 0);
    }
    void TearDown() override {
        iccs_wr(0);
        sim_send_clear(&sim_con_send);
        set_mode(tti_dev, 1);
        set_mode(tto_dev, 1);
        sim_event_queue_reset();
        tmr_dev.reset(&tmr_dev);
        tti_dev.reset(&tti_dev);
        tto_dev.reset(&tto_dev);
        // Emptied a second time because the TTI reset above has just put its poll back on the
        // queue, and that event must not outlive the test.
        sim_event_queue_reset();
        tmr_int = tti_int = tto_int = 0;
        sim_timer_msec_source = nullptr;
    }

    static REGISTER* reg(DEVICE& dev, const char* name) {
        REGISTER* r = sim_lookup_reg(name, nullptr, &dev);
        EXPECT_NE(r, nullptr) << name;
        return r;
    }
    static t_value get(DEVICE& dev, const char* name, uint32_t index = 0) {
        return sim_reg_get(reg(dev, name), index);
    }
    // The value comes before the index here so that the index can default to 0; sim_reg_put takes
    // them the other way round.
    static void put(DEVICE& dev, const char* name, t_value value, uint32_t index = 0) {
        sim_reg_put(reg(dev, name), index, value);
    }
    // Character mode of every unit: 0 = 7B, 1 = 8B, 3 = 7P.
    static void set_mode(DEVICE& dev, uint32_t mode) {
        // The mode fills bits 16 and 17 of the unit flags: the mask clears both and keeps the
        // rest, then mode 3 sets 0x30000 and mode 1 sets 0x10000. A mode above 3 would spill into
        // neighbouring flags.
        for (uint32_t u = 0; u < dev.unit_count; u++)
            dev.units[u].flags = (dev.units[u].flags & ~0x30000u) | (mode << 16);
    }
    // Calls the service routine directly instead of through the event queue, so no simulated time
    // passes. Tests that go on to check scheduling cancel the unit's pending event first, or they
    // would see the old one.
    static t_stat service(DEVICE& dev, uint32_t unit = 0) {
        return dev.units[unit].service(&dev.units[unit]);
    }
    static void type(const std::string& keys) {
        // All the keys are queued at once with no delay, and each service of TTI takes at most one
        // of them. A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(sim_send_queue(&sim_con_send, reinterpret_cast<const uint8_t*>(keys.data()),
                                 keys.size(), 0, 0),
                  SCPE_OK);
    }
    // Console output written by a service of TTO unit 0.
    static std::string printed_by_output() {
        testing::internal::CaptureStdout();
        EXPECT_EQ(service(tto_dev), SCPE_OK);
        return testing::internal::GetCapturedStdout();
    }
};

// ---------------------------------------------------------------------------
// Console input and output CSRs

struct CsrCase {
    // Shared by the receiver and transmitter tables. The int fields hold the whole request word,
    // not just one processor's bit.
    const char* what;
    int32_t csr_before;
    int32_t int_before;
    int32_t written;
    int32_t csr_after;
    int32_t int_after;
};

// The request rises only when IE goes from 0 to 1 with DONE set; rewriting an IE that is already
// set does not raise it again, and clearing IE withdraws it. Only bit 6 of the written value
// reaches the CSR: 0xFFFF over 0 leaves 0x40.
const CsrCase rxcs_cases[] = {
    {"IE over a waiting character raises the request", DONE, 0, IE, DONE | IE, 1},
    {"IE with nothing received raises nothing", 0, 0, IE, IE, 0},
    {"IE written again raises nothing new", DONE | IE, 0, IE, DONE | IE, 0},
    {"IE cleared withdraws the request", DONE | IE, 1, 0, DONE, 0},
    {"only IE is written", 0, 0, 0xFFFF, IE, 0},
    {"DONE is not written, and no IE withdraws", DONE, 1, DONE, DONE, 0},
};

TEST_F(StdDevTest, ReceiverCsrWrites) {
    for (const CsrCase& c : rxcs_cases) {
        SCOPED_TRACE(c.what);
        put(tti_dev, "RXCS", static_cast<t_value>(c.csr_before));
        // The request word is set after the CSR and just before the write under test, so the value
        // checked below comes from that write alone.
        tti_int = c.int_before;
        sys_ipr_wr(32, c.written);
        EXPECT_EQ(tti_csr, c.csr_after);
        EXPECT_EQ(tti_int, c.int_after);
        EXPECT_EQ(sys_ipr_rd(32), c.csr_after & 0xC0);
        EXPECT_EQ(get(tti_dev, "IE"), (c.csr_after & IE) ? 1u : 0u);
        EXPECT_EQ(get(tti_dev, "DONE"), (c.csr_after & DONE) ? 1u : 0u);
        // Level 0x14 shows only because SetUp left the processor at IPL 0; with no request pending
        // the answer is 0.
        EXPECT_EQ(sys_intr_level(), c.int_after ? 0x14 : 0);
    }
}

// The output request word holds a bit per processor: the second
// processor's bit (2) is left alone by processor 0's writes.
const CsrCase txcs_cases[] = {
    {"IE while DONE raises the request", DONE, 2, IE, DONE | IE, 3},
    {"IE while busy raises nothing", 0, 0, IE, IE, 0},
    {"IE written again raises nothing new", DONE | IE, 0, IE, DONE | IE, 0},
    {"IE cleared withdraws processor 0's request only", DONE | IE, 3, 0, DONE, 2},
    {"only IE is written", 0, 0, 0xFFFF, IE, 0},
};

TEST_F(StdDevTest, TransmitterCsrWrites) {
    for (const CsrCase& c : txcs_cases) {
        SCOPED_TRACE(c.what);
        put(tto_dev, "TXCS", static_cast<t_value>(c.csr_before));
        tto_int = c.int_before;
        sys_ipr_wr(34, c.written);
        EXPECT_EQ(tto_csr[0], c.csr_after);
        EXPECT_EQ(tto_int, c.int_after);
        EXPECT_EQ(sys_ipr_rd(34), c.csr_after & 0xC0);
        // INT shows processor 0's bit alone: a request word of 2 reads as 0 here, and 3 reads as
        // 1.
        EXPECT_EQ(get(tto_dev, "INT"), static_cast<t_value>(c.int_after & 1));
    }
}

TEST_F(StdDevTest, ResetState) {
    // Everything is first set to something other than its reset value, including the second
    // processor's CSR and request bits, so that a field the reset missed would show up below.
    put(tti_dev, "RXDB", 0x41);
    put(tti_dev, "RXCS", DONE | IE);
    put(tto_dev, "TXDB", 0x42);
    put(tto_dev, "TXCS", IE);
    tto_csr[1] = 0;
    tti_int = tto_int = 3;
    ASSERT_EQ(tti_dev.reset(&tti_dev), SCPE_OK);
    ASSERT_EQ(tto_dev.reset(&tto_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), 0u);
    EXPECT_EQ(tti_csr, 0);
    EXPECT_EQ(tti_int, 0);
    EXPECT_TRUE(sim_is_active(&tti_dev.units[0])) << "the input poll runs from reset on";
    EXPECT_EQ(get(tto_dev, "TXDB"), 0u);
    EXPECT_EQ(tto_csr[0], DONE);
    EXPECT_EQ(tto_csr[1], DONE);
    EXPECT_EQ(tto_int, 0);
    EXPECT_FALSE(sim_is_active(&tto_dev.units[0]));
    EXPECT_EQ(get(tti_dev, "TIME"), 1041u);
    EXPECT_EQ(get(tto_dev, "TIME", 1), 100u);
}

// ---------------------------------------------------------------------------
// Reading RXDB

struct RxdbCase {
    const char* what;
    int32_t rxdb;
    int32_t rxcs;
    int32_t read;        // the value MFPR returns
    int32_t rxdb_after;
    int32_t rxcs_after;
};

// With DONE set, a read returns the whole word once, then clears DONE and everything above the low
// byte, and keeps IE. So 0x8041 reads as 0x8041 and leaves 0x41, while 0xA000 has an empty low
// byte and leaves 0.
const RxdbCase rxdb_cases[] = {
    {"a character is taken", 0x41, DONE | IE, 0x41, 0x41, IE},
    {"a BREAK reads once with its error bits", 0xA000, DONE, 0xA000, 0x00, 0},
    {"error bits with a character keep the character", 0x8041, DONE, 0x8041, 0x41, 0},
    {"without DONE nothing changes", 0x8041, IE, 0x8041, 0x8041, IE},
};

TEST_F(StdDevTest, ReceiverBufferReads) {
    for (const RxdbCase& c : rxdb_cases) {
        SCOPED_TRACE(c.what);
        put(tti_dev, "RXDB", static_cast<t_value>(c.rxdb));
        put(tti_dev, "RXCS", static_cast<t_value>(c.rxcs));
        // Puts up the request a real arrival would have raised, so the check for 0 below shows
        // that the read withdraws it.
        tti_int = (c.rxcs & DONE) && (c.rxcs & IE) ? 1 : 0;
        EXPECT_EQ(sys_ipr_rd(33), c.read);
        EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>(c.rxdb_after));
        EXPECT_EQ(tti_csr, c.rxcs_after);
        EXPECT_EQ(tti_int, 0);
        // DONE is clear by now, so this read returns what the first one left and changes nothing.
        EXPECT_EQ(sys_ipr_rd(33), c.rxdb_after) << "a second read";
    }
}

// ---------------------------------------------------------------------------
// The keyboard poll

TEST_F(StdDevTest, KeyArrives) {
    type("a");
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('a'));
    EXPECT_EQ(tti_csr, DONE);
    EXPECT_EQ(tti_int, 0) << "IE is clear";
    EXPECT_EQ(get(tti_dev, "POS"), 1u);

    // The read clears DONE; otherwise "b" would be held back, since the fake clock stands still.
    // IE is set while DONE is clear, so the request seen below comes from the arrival and not from
    // this write.
    sys_ipr_rd(33);
    sys_ipr_wr(32, IE);
    type("b");
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('b'));
    EXPECT_EQ(tti_csr, DONE | IE);
    EXPECT_EQ(tti_int, 1) << "IE is set";
    EXPECT_EQ(sys_intr_level(), 0x14);
    // Asking for the vector is the acknowledge: it returns 0xF8 for the receiver and consumes the
    // request, so it must come after the level check.
    EXPECT_EQ(sys_intr_vector(0x14), 0xF8);
    EXPECT_EQ(tti_int, 0) << "the acknowledge takes the request";
    EXPECT_EQ(get(tti_dev, "POS"), 2u);

    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "POS"), 2u) << "no key, no change";
    EXPECT_EQ(tti_csr, DONE | IE);
}

// An unread character is held for 500 ms of host time; then a newer one
// may replace it. A character read is followed by the next at once.
TEST_F(StdDevTest, UnreadCharacterIsHeld) {
    // "x" arrives at 100000 on the fake clock, is still held at 100499 and gives way to "y" at
    // 100500. POS then reads 2, because the lost "x" was counted when it was taken. "z" needs no
    // further wait, since reading "y" cleared DONE.
    type("xyz");
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('x'));
    fake_ms += 499;
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('x')) << "held at 499 ms";
    fake_ms += 1;
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('y')) << "replaced at 500 ms";
    EXPECT_EQ(get(tti_dev, "POS"), 2u);
    EXPECT_EQ(sys_ipr_rd(33), 'y');
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>('z')) << "taken at once after the read";
}

TEST_F(StdDevTest, InputModes) {
    struct {
        uint32_t mode;
        char key;
        int32_t rxdb;
    } cases[] = {
        {1, '\xE1', 0xE1},  // 8B: as typed
        {0, '\xE1', 0x61},  // 7B: the top bit goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        set_mode(tti_dev, c.mode);
        // Clears DONE left by the previous case. The clock does not move between cases, so the new
        // key would otherwise be held back.
        sys_ipr_rd(33);
        type(std::string(1, c.key));
        ASSERT_EQ(service(tti_dev), SCPE_OK);
        EXPECT_EQ(get(tti_dev, "RXDB"), static_cast<t_value>(c.rxdb));
    }
}

TEST_F(StdDevTest, ReadReschedulesThePoll) {
    type("k");
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    // The service has just scheduled the next poll. Removing it means that an active unit below
    // can only be the work of the RXDB read.
    sim_cancel(&tti_dev.units[0]);
    sys_ipr_rd(33);
    EXPECT_TRUE(sim_is_active(&tti_dev.units[0]));
    EXPECT_GE(sim_activate_time_usecs(&tti_dev.units[0]), 1041.0) << "after TIME microseconds";
    sim_cancel(&tti_dev.units[0]);
    sys_ipr_rd(33);
    EXPECT_FALSE(sim_is_active(&tti_dev.units[0])) << "a read without DONE does not";
}

// The poll goes with the interval timer's ticks; with the timer stopped it
// waits a tick's worth of instructions, never 0 (which would poll again
// at the same instant for ever). The library's state at the start of a
// run, before its internal timer has ticked: that timer is the calibrated
// one but has no rate yet.
TEST_F(StdDevTest, PollFollowsTheClock) {
    UNIT* tti = &tti_dev.units[0];
    SIM_RTC& internal = sim_rtcs[SIM_INTERNAL_CLK];
    // These belong to the timer library and outlive the test, so they are put back before the
    // second half, which runs the interval timer.
    const int32_t saved_calb = sim_calb_tmr, saved_hz = internal.hz;
    sim_calb_tmr = SIM_INTERNAL_CLK;
    internal.hz = 0;
    // Neither value may shorten the wait while the timer is stopped: with an interval of 1, the
    // poll must still be at least tmr_poll away.
    for (int32_t interval : {1, 5000}) {
        SCOPED_TRACE(interval);
        sim_cancel(tti);
        machine_poll_interval = interval;
        ASSERT_EQ(service(tti_dev), SCPE_OK);
        EXPECT_TRUE(sim_is_active(tti));
        EXPECT_GE(sim_activate_time(tti), tmr_poll) << "timer stopped: a tick's worth";
    }
    sim_calb_tmr = saved_calb;
    internal.hz = saved_hz;

    sim_cancel(tti);
    // Loads 10000 counts and starts the timer, so that a tick is pending for the poll to line up
    // with.
    sys_ipr_wr(25, -10000);
    sys_ipr_wr(24, 0x11);  // RUN, XFR
    machine_poll_interval = tmr_poll;
    ASSERT_EQ(service(tti_dev), SCPE_OK);
    EXPECT_TRUE(sim_is_active(tti));
    EXPECT_EQ(sim_activate_time(tti), sim_activate_time(&tmr_dev.units[0])) << "with the next tick";
}

// ---------------------------------------------------------------------------
// Console output

TEST_F(StdDevTest, TransmitStartsAndCompletes) {
    sys_ipr_wr(34, IE);
    EXPECT_EQ(tto_int, 1) << "DONE after reset: the request is up at once";
    // TXDB keeps the low 16 bits, so 0x12345 is stored as 0x2345. Bits 8-11 of that are 3, not 0,
    // which is why nothing is printed or counted when the transfer completes.
    sys_ipr_wr(35, 0x12345);
    EXPECT_EQ(get(tto_dev, "TXDB"), 0x2345u);
    EXPECT_EQ(tto_csr[0], IE) << "busy";
    EXPECT_EQ(tto_int, 0);
    EXPECT_TRUE(sim_is_active(&tto_dev.units[0]));
    // sim_activate_time returns 0 for an idle unit, so a pending event reads as one more than its
    // distance: 100 instructions away gives 101.
    EXPECT_EQ(sim_activate_time(&tto_dev.units[0]), 101) << "TIME instructions from now";
    sim_cancel(&tto_dev.units[0]);
    EXPECT_EQ(printed_by_output(), "") << "bits 8-11 select nothing printable";
    EXPECT_EQ(tto_csr[0], DONE | IE);
    EXPECT_EQ(tto_int, 1);
    EXPECT_EQ(get(tto_dev, "POS"), 0u);
    EXPECT_EQ(sys_intr_level(), 0x14);
    EXPECT_EQ(sys_intr_vector(0x14), 0xFC);
    EXPECT_EQ(tto_int, 0);
}

TEST_F(StdDevTest, OutputModes) {
    struct {
        const char* what;
        uint32_t mode;
        int32_t txdb;
        const char* printed;
        // The expected POS. It is set to 0 before each case, so the value is the count for that
        // one character.
        uint64_t counted;
    } cases[] = {
        {"8B prints the byte", 1, 0x41, "A", 1},
        {"7B drops the top bit", 0, 0xC1, "A", 1},
        {"7P suppresses a non-printing character but counts it", 3, 0x01, "", 1},
        {"7P prints a carriage return", 3, 0x0D, "\r", 1},
        {"7P suppresses DEL", 3, 0x7F, "", 1},
        {"a selection in bits 8-11 is neither printed nor counted", 1, 0x841, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_mode(tto_dev, c.mode);
        put(tto_dev, "POS", 0);
        sys_ipr_wr(35, c.txdb);
        // The write to TXDB scheduled the completion. It is cancelled because the service is
        // called directly next and must not happen a second time from the queue.
        sim_cancel(&tto_dev.units[0]);
        EXPECT_EQ(printed_by_output(), c.printed);
        EXPECT_EQ(get(tto_dev, "POS"), c.counted);
        EXPECT_EQ(tto_csr[0], DONE);
    }
}

// ---------------------------------------------------------------------------
// Interval timer

TEST_F(StdDevTest, TicksPerSecondFromNicr) {
    // NICR holds the negative number of microseconds in a tick, so the rate is 1000000 divided by
    // its magnitude: 1000000 / 3000 = 333.3, stored as 333.
    struct {
        uint32_t nicr;
        t_value tps;
    } cases[] = {
        {0xFFFFD8F0, 100},      // -10000
        {0xFFFFFC18, 1000},     // -1000
        {0xFFFFF448, 333},      // -3000: rounded
        {0xFFFFFFFF, 1000000},  // -1: more than the old 8-bit register held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nicr);
        // Stops the timer left running by the previous case, so each rate is worked out from a
        // fresh start.
        iccs_wr(0);
        sys_ipr_wr(25, static_cast<int32_t>(c.nicr));
        EXPECT_EQ(nicr_rd(), static_cast<int32_t>(c.nicr));
        sys_ipr_wr(24, 0x11);  // RUN, XFR
        EXPECT_EQ(get(tmr_dev, "TPS"), c.tps);
        EXPECT_TRUE(sim_is_active(&tmr_dev.units[0]));
    }
}

TEST_F(StdDevTest, RunningCountIsInterpolated) {
    sim_cancel(&tti_dev.units[0]);  // the timer's tick is the only event
    sys_ipr_wr(25, -10000);
    sys_ipr_wr(24, 0x11);  // RUN, XFR
    EXPECT_EQ(get(tmr_dev, "ICR"), 0xFFFFD8F0u) << "loaded from NICR";
    EXPECT_EQ(sys_ipr_rd(24), 0x01);
    const int32_t first = sys_ipr_rd(26);
    EXPECT_LT(first, 0);
    EXPECT_GE(first, -10001);
    // sim_interval counts the instructions left before the next event, here the timer's tick.
    // Halving it stands in for running half the interval, so a count near -10000 should now read
    // near -5000.
    sim_interval -= sim_interval / 2;  // half the interval's instructions
    const int32_t later = sys_ipr_rd(26);
    EXPECT_LT(later, 0);
    EXPECT_GT(later, first) << "counting up towards 0";
    EXPECT_NEAR(later, first / 2, 10);

    sys_ipr_wr(24, 0);  // stop: the count freezes where it had got to
    EXPECT_FALSE(sim_is_active(&tmr_dev.units[0]));
    EXPECT_EQ(sys_ipr_rd(26), later);
    EXPECT_EQ(sys_ipr_rd(26), later) << "and stays";
}

// The single step from the edge of the count: the wrap to 0 sets DON (then
// ERR), requests level 24 for the stepping processor, and reloads from
// NICR. The acknowledge then leaves no request behind.
TEST_F(StdDevTest, SingleStepWrap) {
    sys_ipr_wr(25, -1);
    sys_ipr_wr(24, 0x10);  // XFR, stopped: ICR := NICR
    EXPECT_EQ(get(tmr_dev, "ICR"), 0xFFFFFFFFu);
    // One step takes 0xFFFFFFFF to 0, which is the wrap: DON is set, IE raises the request, and
    // ICR goes back to NICR, again 0xFFFFFFFF. SGL itself is not kept, so ICCS reads 0xC0.
    sys_ipr_wr(24, 0x60);  // SGL, IE
    EXPECT_EQ(get(tmr_dev, "ICR"), 0xFFFFFFFFu) << "reloaded";
    EXPECT_EQ(sys_ipr_rd(24), static_cast<int32_t>(0x000000C0));
    EXPECT_EQ(tmr_int, 1);
    // Bit 7 is 0 in this write, so DON stays set, and a wrap that finds DON still set adds ERR in
    // bit 31.
    sys_ipr_wr(24, 0x60);
    EXPECT_EQ(static_cast<uint32_t>(sys_ipr_rd(24)), 0x800000C0u) << "a second wrap: ERR";
    EXPECT_EQ(sys_intr_level(), 0x18);
    EXPECT_EQ(sys_intr_vector(0x18), 0xC0);
    EXPECT_EQ(tmr_int, 0);
    EXPECT_EQ(sys_intr_level(), 0) << "nothing left pending after the acknowledge";

    sys_ipr_wr(25, -3);
    // DON is cleared by writing a one, and IE goes because its bit is 0. ERR survives, as bit 31
    // is not written. The step that follows takes -3 to -2, which is 0xFFFFFFFE.
    sys_ipr_wr(24, 0x90);  // DON, XFR: clear DON, ICR := -3
    sys_ipr_wr(24, 0x20);  // SGL without IE: counts, no wrap
    EXPECT_EQ(get(tmr_dev, "ICR"), 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<uint32_t>(sys_ipr_rd(24)), 0x80000000u) << "ERR stays until written";
}

struct IccsCase {
    const char* what;
    uint32_t iccs_before;
    int32_t int_before;
    uint32_t written;
    uint32_t read_after;
    int32_t int_after;
};

// ERR and DON are cleared by writing ones, while IE takes the written value; the request lasts
// only while DON and IE both stay set. Writing 0x80000000 over 0x800000C0 clears ERR, leaves DON
// and drops IE, giving 0x80 with no request.
const IccsCase iccs_cases[] = {
    {"DON written clears DON and the request", 0xC0, 1, 0x80, 0x00, 0},
    {"DON cleared with IE kept clears the request", 0xC0, 1, 0xC0, 0x40, 0},
    {"IE cleared withdraws the request", 0xC0, 1, 0x00, 0x80, 0},
    {"a write that keeps DON and IE keeps the request", 0xC0, 1, 0x40, 0xC0, 1},
    {"ERR and DON are cleared by ones only", 0x800000C0, 1, 0x80000000, 0x00000080, 0},
    {"XFR and SGL bits are not kept", 0x00, 0, 0x30, 0x00, 0},
};

TEST_F(StdDevTest, ControlWrites) {
    for (const IccsCase& c : iccs_cases) {
        SCOPED_TRACE(c.what);
        put(tmr_dev, "ICCS", c.iccs_before);
        // With NICR at 0, the XFR in the last row loads 0 and its single step does not wrap, so
        // DON stays clear.
        put(tmr_dev, "NICR", 0);
        tmr_int = c.int_before;
        sys_ipr_wr(24, static_cast<int32_t>(c.written));
        EXPECT_EQ(static_cast<uint32_t>(sys_ipr_rd(24)), c.read_after);
        EXPECT_EQ(tmr_int, c.int_after);
    }
}

TEST_F(StdDevTest, Ticks) {
    sys_ipr_wr(25, -10000);
    sys_ipr_wr(24, 0x51);  // RUN, XFR, IE
    // A marker different from tmr_poll, so that the check below proves this tick wrote the
    // variable.
    machine_poll_interval = 1;
    ASSERT_EQ(service(tmr_dev), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(24), 0xC1);
    EXPECT_EQ(tmr_int, 1);
    EXPECT_EQ(machine_poll_interval, tmr_poll) << "published on every tick";
    EXPECT_EQ(sys_intr_level(), 0x18);
    EXPECT_TRUE(sim_is_active(&tmr_dev.units[0])) << "running: the next interval";

    ASSERT_EQ(service(tmr_dev), SCPE_OK);
    EXPECT_EQ(static_cast<uint32_t>(sys_ipr_rd(24)), 0x800000C1u) << "a tick missed: ERR";

    // Ones in bits 31 and 7 clear ERR and DON, and the 0 in bit 6 turns IE off. Bit 0 has to be
    // written as 1 again, or the timer would stop.
    sys_ipr_wr(24, static_cast<int32_t>(0x80000081));  // acknowledge, IE off
    EXPECT_EQ(sys_ipr_rd(24), 0x01);
    EXPECT_EQ(tmr_int, 0);
    ASSERT_EQ(service(tmr_dev), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(24), 0x81);
    EXPECT_EQ(tmr_int, 0) << "no request without IE";
}

TEST_F(StdDevTest, TimerReset) {
    sys_ipr_wr(25, -10000);
    sys_ipr_wr(24, 0x51);
    tmr_int = 1;
    // Saved before the reset because ICR, unlike ICCS and NICR, is expected to come through it
    // unchanged.
    const t_value icr = get(tmr_dev, "ICR");
    ASSERT_EQ(tmr_dev.reset(&tmr_dev), SCPE_OK);
    EXPECT_EQ(sys_ipr_rd(24), 0);
    EXPECT_EQ(nicr_rd(), 0);
    EXPECT_EQ(tmr_int, 0);
    EXPECT_FALSE(sim_is_active(&tmr_dev.units[0]));
    EXPECT_EQ(get(tmr_dev, "ICR"), icr) << "ICR keeps its value";
    EXPECT_EQ(machine_poll_interval, tmr_poll);
}

}  // namespace
