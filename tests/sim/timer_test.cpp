// Timer library: calibration arithmetic over a range of host speeds, the
// choice of the calibrated timer, microsecond scheduling, co-scheduling with
// clock ticks, starting and stopping around a run, SET CLOCK, and the timer
// thread's wall-clock queue and hand-over (the tests named *Threads* run
// under ThreadSanitizer too).
#include "timer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace timer_fixture;

namespace {

struct Fired {
    int unit;
    double time;
    double wall;
};
std::vector<Fired> fired;

t_stat tu_svc(UNIT* uptr);
UNIT tu_units[6] = {UDATA(tu_svc, 0, 0), UDATA(tu_svc, 0, 0), UDATA(tu_svc, 0, 0),
                    UDATA(tu_svc, 0, 0), UDATA(tu_svc, 0, 0), UDATA(tu_svc, 0, 0)};
DEVICE tu_dev = test_device("TU", tu_units, 6);

t_stat tu_svc(UNIT* uptr) {
    fired.push_back({static_cast<int>(uptr - tu_units), sim_elapsed_time(),
                     sim_timer_wall_seconds()});
    return SCPE_OK;
}

// Device clocks: each tick calibrates its timer and schedules the next one,
// as a clock device does.
int32_t clock_hz[2] = {100, 60};
int32_t clock_ticks[2];
t_stat clk_svc(UNIT* uptr);
UNIT clk_units[2] = {UDATA(clk_svc, 0, 0), UDATA(clk_svc, 0, 0)};
DEVICE clk_dev = test_device("CLK", clk_units, 2);

t_stat clk_svc(UNIT* uptr) {
    const int n = static_cast<int>(uptr - clk_units);
    ++clock_ticks[n];
    sim_activate(uptr, sim_rtcn_calb(clock_hz[n], n));
    return SCPE_OK;
}

// Advances simulated time (and the fake host clock) without serving events.
void advance(double instructions) { timer_fixture::advance(instructions, true); }

void reset_timer_library() {
    timer_fixture::reset_timer_library({&tu_units[0], &tu_units[1], &tu_units[2], &tu_units[3], &tu_units[4],
                                        &tu_units[5], &clk_units[0], &clk_units[1]});
    for (UNIT& u : tu_units) u.device = &tu_dev;
    for (UNIT& u : clk_units) u.device = &clk_dev;
    clock_hz[0] = 100;
    clock_hz[1] = 60;
    clock_ticks[0] = clock_ticks[1] = 0;
    fired.clear();
    sim_register_clock_unit_tmr(&sim_internal_timer_unit, SIM_INTERNAL_TIMER);
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { reset_timer_library(); }
    void TearDown() override {
        // Clock units left in the queue, or a SET CLOCK STOP, would show up
        // in the tests that follow.
        reset_timer_library();
        sim_timer_msec_source = nullptr;
    }

    // Timer 0 driven by CLK0 at the given rate, calibrated and running as in
    // a run: the clock is started by the device and ticks through its tick
    // unit.
    void start_clock0(int32_t hz, int32_t initial = 5000) {
        clock_hz[0] = hz;
        start_clock(&clk_units[0], hz, initial);
    }
};

// ---------------------------------------------------------------------------
// Calibration

// Drives calibration the way a clock device does, without the event queue:
// one call per tick, the simulated time moving by the instructions per tick
// and the host clock by what they take at the host's speed.
int32_t calibrate_seconds(int32_t hz, int seconds) {
    int32_t per_tick = sim_rtcn_init_unit(&clk_units[0], 5000, 0);
    sim_rtcn_calb(hz, 0);
    for (int s = 0; s < seconds; ++s) {
        for (int t = 0; t < hz; ++t) {
            advance(per_tick);
            per_tick = sim_rtcn_calb(hz, 0);
            EXPECT_GT(per_tick, 0) << "second " << s << " tick " << t;
        }
    }
    return per_tick;
}

// Start-up on a loaded host: the clock loop sees only coarse steps (a
// multiple of 3 ms here), coarser than the measured minimum sleep. The tick rate then comes
// from the resolution alone instead of leaving none and refusing to start.
TEST_F(TimerTest, StartsWhenTheClockLooksCoarserThanTheSleep) {
    static uint32_t coarse_ms;
    coarse_ms = 5000;
    sim_timer_msec_source = [] { return coarse_ms += 3; };
    const int32_t rom_delay = sim_rom_delay;
    sim_rom_delay = 5;  // measured already: its loop needs a clock that runs with the work
    EXPECT_EQ(sim_timer_init(), 0);
    sim_rom_delay = rom_delay;
    const uint32_t res = sim_os_clock_resolution_ms;  // a multiple of 3: the loop reads twice a turn
    ASSERT_EQ(res % 3, 0u);
    const uint32_t steps = std::max<uint32_t>(1, static_cast<uint32_t>(sim_idle_rate_ms) / res);
    EXPECT_EQ(sim_os_tick_hz, 1000 / (res * steps)) << "minimum sleep " << sim_idle_rate_ms << " ms";
}

TEST_F(TimerTest, CalibrationConvergesOnTheHostRate) {
    // Slow clocks on fast hosts take longer: a tick's instructions first run
    // in less than the host clock's millisecond.
    const struct {
        int32_t hz;
        double rate;  // host instructions per second
        int seconds;
    } cases[] = {
        {100, 1e6, 8},
        {100, 5e8, 8},
        {100, 3e9, 8},     // instructions per second above 2^31
        {100, 1.5e10, 8},  // 1.5e8 per tick: the skew product passes 2^31
        {10, 1.4e7, 8},    // a 10 Hz timer at 14 million per second
        {10, 3e9, 20},
        {1000, 2e9, 8},
        {2, 1e10, 30},     // more than 2^31 instructions per tick: saturates
        {1, 3e9, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << "/s");
        reset_timer_library();
        host_rate = c.rate;
        const int32_t per_tick = calibrate_seconds(c.hz, c.seconds);
        ASSERT_EQ(sim_calb_tmr, 0);
        const double expected = std::min(c.rate / c.hz, 2147483647.0);
        EXPECT_NEAR(per_tick, expected, expected * 0.01);
        EXPECT_NEAR(sim_timer_inst_per_sec(), expected * c.hz, expected * c.hz * 0.01);
        EXPECT_GE(sim_rtcs[0].calibrations, c.seconds);
        EXPECT_NEAR(sim_async_check_interval, expected * c.hz * 4000 / 1e9,
                    std::max(1.0, expected * c.hz * 4000 / 1e9 * 0.01));
    }
}

TEST_F(TimerTest, OtherTimersShareTheCalibratedRate) {
    // Timer 0 at 100 Hz calibrates to exactly 10000 per tick on a host of a
    // million instructions a second; timer 1 at 60 Hz then gets 16666.
    host_rate = 1e6;
    sim_rtcn_init_unit(&clk_units[1], 5000, 1);
    sim_rtcn_calb(60, 1);
    EXPECT_EQ(calibrate_seconds(100, 3), 10000);
    EXPECT_EQ(sim_rtcs[1].currd, 16666);
}

TEST_F(TimerTest, SkewSetsTheNextInterval) {
    const struct {
        int32_t offset_ms;  // virtual time ahead (+) or behind (-) real time
        uint32_t nxintv;
    } cases[] = {{700, 1500}, {-700, 500}, {200, 1200}, {-200, 800}, {0, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset_ms);
        reset_timer_library();
        calibrate_seconds(100, 2);
        SIM_RTC& r = sim_rtcs[0];
        // The last tick of a second that took exactly the 1000 ms wanted.
        r.ticks = r.hz - 1;
        r.nxintv = 1000;
        r.rtime = fake_msec();
        r.vtime = r.rtime + c.offset_ms;
        const int32_t base = r.based;
        r.gtime = sim_elapsed_time();
        fake_ms += 1000;
        sim_rtcn_calb(100, 0);
        EXPECT_EQ(r.nxintv, c.nxintv);
        EXPECT_EQ(r.based, base);
        EXPECT_EQ(r.currd, static_cast<int32_t>(static_cast<int64_t>(c.nxintv) * base / 1000));
    }
}

TEST_F(TimerTest, SkippedCalibrations) {
    // A host suspended for 40 s, the millisecond clock wrapping, and a
    // second spent 95 % idle with the threshold at 10 %.
    calibrate_seconds(100, 3);
    SIM_RTC& r = sim_rtcs[0];
    const int32_t per_tick = r.currd;
    auto finish_second = [&](double host_ms) {
        r.ticks = r.hz - 1;
        fake_ms += host_ms;
        return sim_rtcn_calb(100, 0);
    };

    r.nxintv = 1300;
    EXPECT_EQ(finish_second(40000), per_tick);
    EXPECT_EQ(r.clock_skip_gap, 1u);
    EXPECT_EQ(r.nxintv, 1000u);
    EXPECT_EQ(r.vtime, r.rtime);

    r.rtime = 0xFFFFFF00u;  // the next reading is below it
    EXPECT_EQ(finish_second(1000), per_tick);
    EXPECT_EQ(r.clock_skip_backwards, 1u);
    EXPECT_EQ(r.rtime, fake_msec());

    sim_calib_idle_threshold = 10;
    const uint32_t vtime = r.vtime;
    r.time_idled += 950;
    EXPECT_EQ(finish_second(1000), per_tick);
    EXPECT_EQ(r.clock_skip_idle, 1u);
    EXPECT_EQ(r.vtime, vtime + 2000);

    // Idle below the threshold calibrates as usual.
    r.time_idled += 500;
    finish_second(1000);
    EXPECT_EQ(r.clock_skip_idle, 1u);
}

TEST_F(TimerTest, TimerNumbersOutsideTheRange) {
    EXPECT_EQ(sim_rtcn_calb(100, 9), 10000);
    EXPECT_EQ(sim_rtcn_calb(100, -1), 10000);
    EXPECT_EQ(sim_rtcn_init_unit(nullptr, 0, 9), 1);
    EXPECT_EQ(sim_rtcn_init_unit(nullptr, 77, 9), 77);
    EXPECT_EQ(sim_rtcn_tick_ack(8), SCPE_TIMER);
    EXPECT_EQ(sim_rtcn_tick_ack(SIM_INTERNAL_TIMER), SCPE_TIMER);
    EXPECT_EQ(sim_rtcn_tick_ack(9), SCPE_TIMER);
    EXPECT_EQ(sim_register_clock_unit_tmr(&tu_units[0], 9), SCPE_IERR);
}

TEST_F(TimerTest, InternalTimerWhenNoDeviceClockQualifies) {
    // A device clock faster than the host tick rate cannot be calibrated
    // against: the internal timer takes over, at no more than 10 Hz.
    sim_run_flag = 1;
    sim_start_timer_services();
    EXPECT_EQ(sim_calb_tmr, SIM_INTERNAL_CLK);
    sim_rtcn_init_unit(&clk_units[0], 5000, 0);
    sim_rtcn_calb(2000, 0);
    EXPECT_EQ(sim_calb_tmr, SIM_INTERNAL_CLK);
    EXPECT_EQ(sim_rtcs[SIM_INTERNAL_CLK].hz, 10);
    EXPECT_TRUE(sim_is_active(&sim_internal_timer_unit));
    // A unit waiting on the internal timer's ticks.
    ASSERT_EQ(sim_clock_coschedule_tmr(&tu_units[0], SIM_INTERNAL_TIMER, 2), SCPE_OK);
    const double left = sim_activate_time_usecs(&tu_units[0]);
    // A clock at 100 Hz qualifies and the internal timer stops; the waiting
    // unit moves to the event queue keeping all of its time left.
    sim_rtcn_calb(100, 0);
    EXPECT_EQ(sim_calb_tmr, 0);
    EXPECT_FALSE(sim_is_active(&sim_internal_timer_unit));
    EXPECT_DOUBLE_EQ(tu_units[0].usecs_remaining, left);
    EXPECT_EQ(sim_rtcs[SIM_INTERNAL_CLK].hz, 0);
    // Stopping it hands calibration back to the internal timer.
    EXPECT_EQ(sim_rtcn_calb(0, 0), 10000);
    EXPECT_EQ(sim_calb_tmr, SIM_INTERNAL_CLK);
}

TEST_F(TimerTest, PowerUpResetLeavesAStartingRate) {
    // The power-up reset starts and stops the internal timer: between runs
    // the rate is its starting one, never zero.
    sim_switch_word = SWMASK('P');
    EXPECT_EQ(sim_timer_clock_reset(&sim_timer_dev), SCPE_OK);
    sim_switch_word = 0;
    EXPECT_EQ(sim_calb_tmr, -1);
    EXPECT_FALSE(sim_is_active(&sim_internal_timer_unit));
    EXPECT_EQ(sim_timer_inst_per_sec(), 10 * 50000.0);
}

TEST_F(TimerTest, ShowClocks) {
    char* text = nullptr;
    size_t size = 0;
    auto show = [&] {
        FILE* st = open_memstream(&text, &size);
        sim_show_clocks(st, nullptr, nullptr, 0, "");
        std::fclose(st);
        std::string out(text, size);
        std::free(text);
        return out;
    };
    std::string out = show();
    EXPECT_NE(out.find("Calibrated Timer:              Undetermined\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Calibration:                   Always\n"), std::string::npos) << out;
    EXPECT_NE(out.find("clock device is not specified, co-scheduling is unavailable\n"),
              std::string::npos) << out;

    EXPECT_EQ(sim_set_clock(0, "CALIB=20"), SCPE_OK);
    out = show();
    EXPECT_NE(out.find("Calibration:                   Skipped when Idle exceeds 20%\n"),
              std::string::npos) << out;
    EXPECT_EQ(sim_set_clock(0, "calib=always"), SCPE_OK);
    out = show();
    EXPECT_NE(out.find("Calibration:                   Always\n"), std::string::npos) << out;

    sim_run_flag = 1;
    sim_start_timer_services();
    out = show();
    EXPECT_NE(out.find("Calibrated Timer:              Internal Timer\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" clock device is Internal Calibrated Timer(INT-TIMER)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Calibrated Timer 8:\n  Running at:                10 Hz\n"), std::string::npos)
        << out;
}

// The time of day in SHOW CLOCKS and SHOW QUEUE: local time as strftime
// gives it, and the fraction of the second that the lines print.
TEST_F(TimerTest, LocalTimeOfDay) {
    for (double wall : {0.0, 1000000000.25, 1767225599.999}) {
        const time_t secs = static_cast<time_t>(wall);
        struct tm local;
        localtime_r(&secs, &local);
        char expected[9];
        std::strftime(expected, sizeof expected, "%H:%M:%S", &local);
        char hms[9];
        const double fraction = sim_timer_local_hms(wall, hms);
        EXPECT_STREQ(hms, expected) << wall;
        EXPECT_DOUBLE_EQ(fraction, wall - static_cast<double>(secs)) << wall;
    }
}

// ---------------------------------------------------------------------------
// Microsecond scheduling

TEST_F(TimerTest, OutsideARunTheWholeDelayWaits) {
    // Between runs a delay is kept in microseconds and the unit queued after
    // one instruction, to be measured at the rate of the next run.
    EXPECT_EQ(sim_activate_after(&tu_units[0], 500), SCPE_OK);
    EXPECT_EQ(tu_units[0].usecs_remaining, 500);
    EXPECT_EQ(sim_activate_time_raw(&tu_units[0]) - 1, 1u);
}

TEST_F(TimerTest, DelaysInARunAtTheCalibratedRate) {
    // 100 Hz at 10000 instructions per tick: a million per second.
    host_rate = 1e6;
    start_clock0(100, 10000);
    ASSERT_EQ(sim_calb_tmr, 0);
    ASSERT_EQ(sim_timer_inst_per_sec(), 1e6);
    ASSERT_EQ(execute(2500), SCPE_OK);  // a quarter tick into the second

    // Shorter than two ticks: straight into the event queue.
    sim_activate_after(&tu_units[0], 5000);
    EXPECT_EQ(tu_units[0].cancel_hook, nullptr);
    EXPECT_EQ(sim_activate_time(&tu_units[0]), 5000 + 1);

    // 50 ms, within the second: rides on the next tick and measures the rest
    // from there.
    sim_activate_after(&tu_units[1], 50000);
    EXPECT_EQ(tu_units[1].cancel_hook, sim_timer_cancel_coschedule);
    EXPECT_NEAR(tu_units[1].usecs_remaining, 50000 - 7500, 1);

    // 2.5 s crosses the calibration: rides on the ticks up to it.
    sim_activate_after(&tu_units[2], 2500000);
    EXPECT_EQ(tu_units[2].cancel_hook, sim_timer_cancel_coschedule);

    const double start = sim_elapsed_time();
    ASSERT_EQ(execute(2600000), SCPE_OK);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].unit, 0);
    EXPECT_NEAR(fired[0].time - start, 5000, 1);
    EXPECT_EQ(fired[1].unit, 1);
    EXPECT_NEAR(fired[1].time - start, 50000, 2);
    EXPECT_EQ(fired[2].unit, 2);
    EXPECT_NEAR(fired[2].time - start, 2500000, 2500000 * 0.01);
}

TEST_F(TimerTest, ClockUnitsTickThroughTheirTickUnits) {
    start_clock0(100, 10000);
    // The clock unit itself never enters the event queue during a run.
    EXPECT_EQ(clk_units[0].next, nullptr);
    EXPECT_TRUE(sim_is_active(&clk_units[0]));
    EXPECT_NE(sim_timer_units[0].next, nullptr);
    ASSERT_EQ(execute(100001), SCPE_OK);
    EXPECT_EQ(clock_ticks[0], 10);
    EXPECT_EQ(sim_rtcs[0].clock_ticks, 10u);
    // Cancelling the clock cancels its tick unit.
    sim_cancel(&clk_units[0]);
    EXPECT_FALSE(sim_is_active(&clk_units[0]));
    EXPECT_EQ(sim_timer_units[0].next, nullptr);
}

// ---------------------------------------------------------------------------
// Co-scheduling

TEST_F(TimerTest, CoscheduledUnitsFireOnTicks) {
    start_clock0(100, 10000);
    ASSERT_EQ(execute(3000), SCPE_OK);  // the next tick is 7000 away
    const double start = sim_elapsed_time();
    // Nearest tick counts: 14999 is one tick, 15000 two, 0 the next tick.
    const struct {
        int unit;
        int32_t instructions;
        double fires_after;
    } cases[] = {
        {0, 14999, 7000}, {1, 15000, 17000}, {2, 0, 7000}, {3, 40000, 37000}, {4, 25000, 27000},
    };
    for (const auto& c : cases) ASSERT_EQ(sim_clock_coschedule(&tu_units[c.unit], c.instructions), SCPE_OK);
    EXPECT_EQ(sim_activate_time(&tu_units[3]), 37000 + 1);
    EXPECT_EQ(sim_activate_time(&tu_units[2]), 7000 + 1);
    // Cancelling one in the middle leaves the others' times alone.
    sim_cancel(&tu_units[1]);
    EXPECT_FALSE(sim_is_active(&tu_units[1]));
    EXPECT_EQ(sim_activate_time(&tu_units[4]), 27000 + 1);
    ASSERT_EQ(execute(50000), SCPE_OK);
    ASSERT_EQ(fired.size(), 4u);
    for (const Fired& f : fired) {
        for (const auto& c : cases)
            if (c.unit == f.unit) {
                EXPECT_EQ(f.time - start, c.fires_after) << "unit " << f.unit;
            }
        EXPECT_NE(f.unit, 1);
    }
    EXPECT_EQ(fired[0].unit, 2);  // same tick: queue order, 0 ticks before 1
    EXPECT_EQ(fired[1].unit, 0);
}

TEST_F(TimerTest, CoschedulingWithoutARunningClockUsesInstructions) {
    // A timer without a clock unit: ticks times its instructions per tick.
    sim_rtcs[3].currd = 700;
    EXPECT_EQ(sim_clock_coschedule_tmr(&tu_units[0], 3, 4), SCPE_OK);
    EXPECT_EQ(sim_activate_time(&tu_units[0]), 2800 + 1);
    // Numbers above 8: ticks of 10000 instructions, at least one.
    EXPECT_EQ(sim_clock_coschedule_tmr(&tu_units[1], 12, 0), SCPE_OK);
    EXPECT_EQ(sim_activate_time(&tu_units[1]), 10000 + 1);
    EXPECT_EQ(sim_clock_coschedule(&tu_units[2], -30000), SCPE_ARG);
}

TEST_F(TimerTest, CoschedulingWithoutARunningClockNeverWaitsZero) {
    // 0 ticks (a request below half a tick) is the next tick: one tick's
    // worth of instructions, and at least one instruction when no timer has
    // a tick size yet, so a unit that co-schedules itself again from its
    // service lets time move.
    const struct {
        int32_t currd, calb_currd, ticks, time;
    } cases[] = {
        {700, 0, 0, 700 + 1},
        {0, 900, 0, 900 + 1},  // the co-scheduling timer's tick size
        {0, 0, 0, 1 + 1},
        {0, 0, 3, 1 + 1},
        {700, 0, 2, 1400 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.currd << " " << c.calb_currd << " " << c.ticks);
        sim_cancel(&tu_units[0]);
        sim_rtcs[3].currd = c.currd;
        sim_rtcs[sim_timer_calb_tmr()].currd = c.calb_currd;
        ASSERT_EQ(sim_clock_coschedule_tmr(&tu_units[0], 3, c.ticks), SCPE_OK);
        EXPECT_EQ(sim_activate_time(&tu_units[0]), c.time);
    }
    // Through the instruction form: 100 instructions of a 700-instruction
    // tick round to 0 ticks, still a tick later.
    sim_cancel(&tu_units[0]);
    sim_rtcs[3].currd = 700;
    sim_rtcs[sim_timer_calb_tmr()].currd = 700;
    ASSERT_EQ(sim_clock_coschedule(&tu_units[0], 100), SCPE_OK);
    EXPECT_EQ(sim_activate_time(&tu_units[0]), 700 + 1);
}

TEST_F(TimerTest, StoppingARunReleasesTheCoscheduledUnits) {
    start_clock0(100, 10000);
    ASSERT_EQ(execute(4000), SCPE_OK);  // 6000 to the next tick
    ASSERT_EQ(sim_clock_coschedule_tmr(&tu_units[0], 0, 3), SCPE_OK);
    ASSERT_EQ(sim_clock_coschedule_tmr(&tu_units[1], 0, 1), SCPE_OK);
    sim_run_flag = 0;
    sim_stop_timer_services();
    // In the event queue at the tick unit's time, with the remaining ticks
    // as microseconds; the clock unit itself waits for its tick.
    EXPECT_EQ(tu_units[0].next != nullptr, true);
    EXPECT_EQ(sim_activate_time_raw(&clk_units[0]), 6000u + 1);
    EXPECT_EQ(tu_units[0].usecs_remaining, 20000);
    EXPECT_EQ(tu_units[1].usecs_remaining, 0);
    EXPECT_EQ(sim_activate_time_raw(&tu_units[1]), 6000u + 1);

    // The next run picks the same calibrated timer up again at once.
    sim_run_flag = 1;
    sim_start_timer_services();
    EXPECT_EQ(sim_calb_tmr, 0);
    EXPECT_EQ(clk_units[0].next, nullptr);
    EXPECT_EQ(sim_activate_time(&sim_timer_units[0]), 6000 + 1);
    const double start = sim_elapsed_time();
    ASSERT_EQ(execute(40000), SCPE_OK);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].unit, 1);
    EXPECT_EQ(fired[0].time - start, 6000);
    EXPECT_EQ(fired[1].unit, 0);
    EXPECT_NEAR(fired[1].time - start, 26000, 1);
}

TEST_F(TimerTest, AQuickRestartKeepsTheInternalTimerTicking) {
    // With no device clock the internal timer's ticks are what makes the
    // instruction loop look at the event queue, and so see an interrupt
    // request, when the only other event is far away. A run started again
    // within one of its ticks of the stop (a command file's CONTINUE) must
    // bring it back as a run started later does.
    for (const double pause : {0.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << pause << " s between the runs");
        reset_timer_library();
        sim_run_flag = 1;
        sim_start_timer_services();
        ASSERT_EQ(sim_calb_tmr, SIM_INTERNAL_CLK);
        ASSERT_EQ(execute(250000), SCPE_OK);
        sim_run_flag = 0;
        sim_stop_timer_services();
        sim_stop_time -= pause;  // the stop as long ago as that
        sim_run_flag = 1;
        sim_start_timer_services();
        EXPECT_EQ(sim_calb_tmr, SIM_INTERNAL_CLK);
        EXPECT_TRUE(sim_is_active(&sim_internal_timer_unit));
        ASSERT_EQ(sim_activate(&tu_units[0], 50000000), SCPE_OK);
        sim_stop_request = 1;
        // The internal timer ticks ten times a simulated second.
        EXPECT_EQ(execute(static_cast<int64_t>(sim_timer_inst_per_sec() / 5)), SCPE_STOP);
        sim_stop_request = 0;
        sim_run_flag = 0;
        sim_stop_timer_services();
    }
}

// ---------------------------------------------------------------------------
// SET CLOCK

TEST_F(TimerTest, SetClockArguments) {
    const struct {
        const char* text;
        t_stat status;
    } cases[] = {
        {"", SCPE_2FARG},           {"BOGUS", SCPE_NOPARAM},  {"CALIB=0", SCPE_ARG},
        {"CALIB=101", SCPE_ARG},    {"CALIB", SCPE_ARG},      {"CALIB=1x", SCPE_ARG},
        {"CALIB=100", SCPE_OK},     {"CALIB=A", SCPE_OK},     {"CATCH", SCPE_OK},
        {"NOCATCHUP,CALIB=5", SCPE_OK}, {"STOP=abc", SCPE_ARG}, {"STOP", SCPE_ARG},
        {"=5", SCPE_NOPARAM},
    };
    for (const auto& c : cases) EXPECT_EQ(sim_set_clock(0, c.text), c.status) << c.text;
    EXPECT_EQ(sim_catchup_ticks, 0);
    EXPECT_EQ(sim_calib_idle_threshold, 5);
    // An error ends the list: what follows it is not applied.
    EXPECT_EQ(sim_set_clock(0, "CALIB=0 CATCHUP"), SCPE_ARG);
    EXPECT_EQ(sim_catchup_ticks, 0);
    // ASYNCH needs asynchronous I/O.
    EXPECT_EQ(sim_set_clock(0, "ASYNCH"), SCPE_OK);
    EXPECT_EQ(sim_asynch_timer, 0);
    sim_async_io_enabled = 1;
    EXPECT_EQ(sim_set_clock(0, "ASY"), SCPE_OK);
    EXPECT_EQ(sim_asynch_timer, 1);
    EXPECT_FALSE(sim_timer_thread_running());  // only during a run
    EXPECT_EQ(sim_set_clock(0, "NOASYNCH"), SCPE_OK);
    EXPECT_EQ(sim_asynch_timer, 0);
}

TEST_F(TimerTest, StopTimeBeyondTheLargestDelay) {
    // A stop more than 2^31 instructions ahead still fires exactly there.
    advance(5000);
    EXPECT_EQ(sim_set_clock(0, "STOP=1000"), SCPE_ARG);
    EXPECT_EQ(sim_set_clock(0, "STOP=5000"), SCPE_ARG);
    ASSERT_EQ(sim_set_clock(0, "STOP=6000000000"), SCPE_OK);
    t_stat r = SCPE_OK;
    int events = 0;
    while (r == SCPE_OK && events < 10) {
        sim_interval = 0;  // straight to the next event
        r = sim_run_due_events();
        ++events;
    }
    EXPECT_EQ(r, SCPE_STOP);
    EXPECT_EQ(sim_elapsed_time(), 6000000000.0);
    EXPECT_EQ(events, 3);
}

// ---------------------------------------------------------------------------
// The timer thread

class TimerThreads : public TimerTest {};

// Runs the instruction loop until n units have fired or the wall-clock
// bound passes.
void run_until_fired(size_t n, double seconds) {
    const double end = sim_timer_wall_seconds() + seconds;
    while (fired.size() < n && sim_timer_wall_seconds() < end) {
        ASSERT_EQ(run_instructions_draining(1000), SCPE_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

TEST_F(TimerThreads, WallClockQueueHandsOverNewHeads) {
    sim_timer_msec_source = nullptr;  // real time for the thread
    sim_async_io_enabled = 1;
    ASSERT_EQ(sim_set_clock(0, "ASYNCH"), SCPE_OK);
    sim_run_flag = 1;
    sim_start_timer_services();
    ASSERT_TRUE(sim_timer_thread_running());
    // Each new head goes through the hand-over slot; the middle entry is
    // inserted directly; the cancelled one never fires.
    const struct {
        int unit;
        double usecs;
    } requests[] = {{0, 60000}, {1, 20000}, {2, 40000}, {3, 10000}, {4, 30000}};
    // Due times count from each request, so a busy host that delays the
    // test between requests cannot make the expected order wrong.
    double due[5] = {};
    for (const auto& q : requests) {
        const double now = sim_timer_wall_seconds();
        ASSERT_EQ(sim_timer_activate_after(&tu_units[q.unit], q.usecs), SCPE_OK);
        due[q.unit] = now + q.usecs / 1e6;
    }
    EXPECT_TRUE(sim_is_active(&tu_units[4]));
    EXPECT_GT(sim_activate_time_usecs(&tu_units[0]), 0);
    sim_cancel(&tu_units[4]);
    EXPECT_FALSE(sim_is_active(&tu_units[4]));
    run_until_fired(4, 5.0);
    ASSERT_EQ(fired.size(), 4u);
    int order[] = {0, 1, 2, 3};
    std::sort(std::begin(order), std::end(order), [&](int a, int b) { return due[a] < due[b]; });
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fired[i].unit, order[i]);
        const int u = fired[i].unit;
        // Woken half a minimum sleep early, never much later than due.
        EXPECT_GE(fired[i].wall, due[u] - 0.002) << i;
        EXPECT_LT(fired[i].wall, due[u] + 0.5) << i;
    }
    sim_run_flag = 0;
    sim_stop_timer_services();
    EXPECT_FALSE(sim_timer_thread_running());
}

TEST_F(TimerThreads, SetClockAsynchDuringARun) {
    sim_timer_msec_source = nullptr;
    sim_run_flag = 1;
    sim_start_timer_services();
    EXPECT_FALSE(sim_timer_thread_running());
    sim_async_io_enabled = 1;
    ASSERT_EQ(sim_set_clock(0, "ASYNCH"), SCPE_OK);
    EXPECT_TRUE(sim_timer_thread_running());
    ASSERT_EQ(sim_set_clock(0, "NOASYNCH"), SCPE_OK);
    EXPECT_FALSE(sim_timer_thread_running());
    ASSERT_EQ(sim_set_clock(0, "ASYNCH"), SCPE_OK);
    sim_run_flag = 0;
    sim_stop_timer_services();
    EXPECT_FALSE(sim_timer_thread_running());
}

TEST_F(TimerThreads, StoppingTheThreadReturnsItsUnitsToTheEventQueue) {
    sim_timer_msec_source = nullptr;
    sim_async_io_enabled = 1;
    sim_asynch_timer = 1;
    sim_run_flag = 1;
    sim_start_timer_services();
    ASSERT_TRUE(sim_timer_thread_running());
    ASSERT_EQ(sim_timer_activate_after(&tu_units[0], 5000000), SCPE_OK);  // 5 s
    ASSERT_EQ(sim_timer_activate_after(&tu_units[1], 3000000), SCPE_OK);
    const double ips = sim_timer_inst_per_sec();
    sim_run_flag = 0;
    sim_stop_timer_services();
    EXPECT_FALSE(sim_timer_thread_running());
    ASSERT_NE(tu_units[0].next, nullptr);
    ASSERT_NE(tu_units[1].next, nullptr);
    EXPECT_EQ(tu_units[0].cancel_hook, nullptr);
    EXPECT_NEAR(sim_activate_time_raw(&tu_units[0]), 5 * ips, ips * 0.01);
    EXPECT_NEAR(sim_activate_time_raw(&tu_units[1]), 3 * ips, ips * 0.01);
}

}  // namespace
