// Idling and throttling over a fake host: the millisecond clock and the host
// sleep are the test's own, so every path runs in no real time. SET
// THROTTLE parsing, SHOW THROTTLE, SET CPU IDLE's stability, each reason
// not to idle, the conversion of a sleep back into instructions, the
// throttle service's states, and whole runs: an idle loop that sleeps
// between clock ticks and a run throttled to half the host's speed.
#include "timer_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using namespace timer_fixture;

namespace {

// The host sleep: the clock moves by the ms asked (or by `sleep_gives` when
// that is not negative), and the calls are counted.
int sleeps = 0;
double slept_ms = 0;
int sleep_gives = -1;
uint32_t last_asked = 0;
int32_t elapsed_at_first_sleep = -1;  // timer 0's seconds running then
uint32_t fake_sleep(uint32_t ms) {
    last_asked = ms;
    if (sleeps == 0) elapsed_at_first_sleep = sim_rtcs[0].elapsed;
    const uint32_t got = sleep_gives >= 0 ? static_cast<uint32_t>(sleep_gives) : ms;
    ++sleeps;
    slept_ms += got;
    fake_ms += got;
    return got;
}

// Moves simulated time on without serving events or the host clock.
void advance(double instructions) { timer_fixture::advance(instructions, false); }

// Timer 0's clock device: an idle-capable unit ticking at clk_hz.
int32_t clk_hz = 100;
int32_t clk_ticks = 0;
t_stat clk_svc(UNIT* uptr) {
    ++clk_ticks;
    sim_activate(uptr, sim_rtcn_calb(clk_hz, 0));
    return SCPE_OK;
}
// Unit 1 may not be slept through, unit 2 may.
t_stat nop_svc(UNIT*) { return SCPE_OK; }
UNIT idl_units[3] = {UDATA(clk_svc, UNIT_IDLE_CAPABLE, 0), UDATA(nop_svc, 0, 0),
                     UDATA(nop_svc, UNIT_IDLE_CAPABLE, 0)};
UNIT& clk_unit = idl_units[0];
UNIT& busy_unit = idl_units[1];
UNIT& calm_unit = idl_units[2];
DEVICE idl_dev = test_device("IDL", idl_units, 3);

void reset_all() {
    reset_timer_library({&clk_unit, &busy_unit, &calm_unit});
    for (UNIT* u : {&clk_unit, &busy_unit, &calm_unit}) u->device = &idl_dev;
    sim_timer_sleep_hook = fake_sleep;
    sleeps = 0;
    slept_ms = 0;
    sleep_gives = -1;
    elapsed_at_first_sleep = -1;
    sim_idle_enabled = 0;
    sim_idle_stable = 20;
    sim_idle_cyc_ms = 0;
    sim_idle_cyc_sleep = 0;
    sim_idle_end_time = 0;
    sim_idle_too_short = false;
    sim_throt_type = SIM_THROT_NONE;
    sim_throt_val = 0;
    sim_throt_state = SIM_THROT_STATE_INIT;
    sim_throt_sleep_time = 0;
    sim_throt_wait = 0;
    sim_throt_delay = 3;
    sim_throt_drift_pct = 5;
    sim_throt_peak_cps = 0;
    sim_throt_ms_start = sim_throt_ms_stop = 0;
    sim_throt_inst_start = 0;
    sim_timer_dev.debug_mask = 0;
    clk_hz = 100;
    clk_ticks = 0;
    sim_register_clock_unit_tmr(&sim_internal_timer_unit, SIM_INTERNAL_TIMER);
}

class IdleTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override {
        debug_text();
        reset_all();
        sim_timer_msec_source = nullptr;
        sim_timer_sleep_hook = nullptr;
    }

    // Debug output of INT-CLOCK under `mask` goes to a file until debug_text
    // reads it back.
    void debug_on(uint32_t mask) {
        debug_path = ::testing::TempDir() + "idle_debug_" + std::to_string(getpid()) + ".txt";
        ASSERT_EQ(sim_debug_open(debug_path.c_str(), SWMASK('N'), 0), SCPE_OK);
        sim_timer_dev.debug_mask = mask;
    }
    std::string debug_text() {
        if (debug_path.empty()) return "";
        sim_debug_close();
        sim_timer_dev.debug_mask = 0;
        std::ifstream in(debug_path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::remove(debug_path.c_str());
        debug_path.clear();
        std::string text = ss.str();
        std::erase(text, '\r');  // debug lines end in CR LF
        return text;
    }

    // Timer 0 at clk_hz, started by its device as at the start of a run.
    void start_clock() { timer_fixture::start_clock(&clk_unit, clk_hz); }
    // An idle loop: every instruction is the processor's idle call.
    t_stat idle_loop(int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            if (sim_interval <= 0) {
                t_stat r = sim_run_due_events();
                if (r != SCPE_OK) return r;
            }
            if (!sim_idle(0, true)) fake_ms += 1000.0 / host_rate;
        }
        return SCPE_OK;
    }
    // Timer 0 as calibration leaves it: hz, instructions per tick, seconds run.
    void timer0(int32_t hz, int32_t per_tick, int32_t seconds) {
        SIM_RTC& r = sim_rtcs[0];
        r.hz = hz;
        r.currd = r.based = r.initd = per_tick;
        r.elapsed = seconds;
        r.clock_unit = &clk_unit;
        sim_calb_tmr = 0;
    }

    std::string debug_path;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// SET THROTTLE, SET NOTHROTTLE, SHOW THROTTLE

TEST_F(IdleTest, ThrottleSettings) {
    const struct {
        const char* text;
        int32_t idle_rate;
        t_stat status;
        const char* message;
        int32_t type, value, sleep, state, wait;
    } cases[] = {
        {"50%", 1, SCPE_OK, "", SIM_THROT_PCT, 50, 1, 0, 0},
        {"50%x", 1, SCPE_OK, "", SIM_THROT_PCT, 50, 1, 0, 0},  // text after % is ignored
        {"99%", 1, SCPE_OK, "", SIM_THROT_PCT, 99, 1, 0, 0},
        {"12m", 1, SCPE_OK, "", SIM_THROT_MCYC, 12, 1, 0, 0},
        {"5000M", 1, SCPE_OK, "", SIM_THROT_MCYC, 5000, 1, 0, 0},  // 5e9 a second: past 32 bits
        {"750K", 3, SCPE_OK, "", SIM_THROT_KCYC, 750, 3, 0, 0},
        {"1000/5", 1, SCPE_OK, "", SIM_THROT_SPC, 1000, 5, 2, 1000},
        {"1000/1", 2, SCPE_OK, "", SIM_THROT_SPC, 2000, 2, 2, 2000},  // stretched to the minimum sleep
        {"1000/3", 10, SCPE_OK, "", SIM_THROT_SPC, 4000, 10, 2, 4000},
        {"2000000000/1", 2, SCPE_OK, "", SIM_THROT_SPC, INT32_MAX, 2, 2, INT32_MAX},
        {"", 1, SCPE_ARG, "Missing throttle mode\n", 0, 0, 0, 0, 0},
        {"100%", 1, SCPE_ARG, "Invalid throttle setting: 100%\n", 0, 0, 0, 0, 0},
        {"0%", 1, SCPE_ARG, "Invalid throttle setting: 0%\n", 0, 0, 0, 0, 0},
        {"10/0", 1, SCPE_ARG, "Invalid throttle setting: 10/0\n", 0, 0, 0, 0, 0},
        {"10/5x", 1, SCPE_ARG, "Invalid throttle delay specifier: 10/5x\n", 0, 0, 0, 0, 0},
        {"0/5", 1, SCPE_ARG, "Invalid throttle delay specifier: 0/5\n", 0, 0, 0, 0, 0},
        {"50", 1, SCPE_ARG, "Invalid throttle setting: 50\n", 0, 0, 0, 0, 0},
        {"50X", 1, SCPE_ARG, "Invalid throttle setting: 50X\n", 0, 0, 0, 0, 0},
        {"M", 1, SCPE_ARG, "Invalid throttle setting: M\n", 0, 0, 0, 0, 0},
        {"0M", 1, SCPE_ARG, "Invalid throttle setting: 0M\n", 0, 0, 0, 0, 0},
        {"99999999999M", 1, SCPE_ARG, "Invalid throttle setting: 99999999999M\n", 0, 0, 0, 0, 0},
        {"50%", 0, SCPE_NOFNC, "Throttling is not available, Minimum OS sleep time is 7ms\n", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        reset_all();
        sim_idle_rate_ms = c.idle_rate;
        sim_os_sleep_min_ms = c.idle_rate ? c.idle_rate : 7;
        CaptureStdout();
        const t_stat r = sim_set_throt(1, c.text);
        EXPECT_EQ(GetCapturedStdout(), c.message);
        EXPECT_EQ(status_code(r), c.status);
        EXPECT_EQ(sim_throt_type, c.type);
        if (c.status != SCPE_OK) continue;
        EXPECT_EQ(sim_throt_val, c.value);
        EXPECT_EQ(sim_throt_sleep_time, c.sleep);
        EXPECT_EQ(sim_throt_state, c.state);
        EXPECT_EQ(sim_throt_wait, c.wait);
    }
}

TEST_F(IdleTest, IdlingAndThrottlingExcludeEachOther) {
    ASSERT_EQ(sim_set_idle(nullptr, 0, nullptr, nullptr), SCPE_OK);
    CaptureStdout();
    EXPECT_EQ(sim_set_throt(1, "50%"), SCPE_OK);
    EXPECT_EQ(GetCapturedStdout(), "Idling disabled\n");
    EXPECT_EQ(sim_idle_enabled, 0);

    sim_activate(&sim_throttle_unit, 100);
    CaptureStdout();
    EXPECT_EQ(sim_set_idle(nullptr, 0, "30", nullptr), SCPE_OK);
    EXPECT_EQ(GetCapturedStdout(), "Throttling disabled\n");
    EXPECT_EQ(sim_throt_type, SIM_THROT_NONE);
    EXPECT_FALSE(sim_is_active(&sim_throttle_unit));
    EXPECT_EQ(sim_idle_enabled, 1);
    EXPECT_EQ(sim_idle_stable, 30);

    // SET NOTHROTTLE takes no argument; without one it ends throttling.
    CaptureStdout();
    ASSERT_EQ(sim_set_throt(1, "10M"), SCPE_OK);
    EXPECT_EQ(GetCapturedStdout(), "Idling disabled\n");
    sim_activate(&sim_throttle_unit, 100);
    CaptureStdout();
    EXPECT_EQ(status_code(sim_set_throt(0, "now")), SCPE_ARG);
    EXPECT_EQ(GetCapturedStdout(), "Unexpected NOTHROTTLE argument: now\n");
    EXPECT_EQ(sim_throt_type, SIM_THROT_MCYC);
    EXPECT_EQ(sim_set_throt(0, ""), SCPE_OK);
    EXPECT_EQ(sim_throt_type, SIM_THROT_NONE);
    EXPECT_FALSE(sim_is_active(&sim_throttle_unit));
    EXPECT_EQ(sim_clr_idle(nullptr, 0, nullptr, nullptr), SCPE_OK);
    EXPECT_EQ(sim_idle_enabled, 0);
}

TEST_F(IdleTest, StabilityValues) {
    const struct {
        const char* text;
        bool ok;
        int32_t stable;
    } cases[] = {
        {nullptr, true, 20}, {"", true, 20}, {"2", true, 2}, {"600", true, 600}, {"45", true, 45},
        {"1", false, 20},    {"601", false, 20}, {"x", false, 20}, {"-5", false, 20}, {"10s", false, 20},
        {"99999999999999999999", false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        reset_all();
        CaptureStdout();
        const t_stat r = sim_set_idle(nullptr, 0, c.text, nullptr);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(sim_idle_stability_valid(c.text), c.ok);
        EXPECT_EQ(sim_idle_stable, c.stable);
        if (c.ok) {
            EXPECT_EQ(r, SCPE_OK);
            EXPECT_EQ(out, "");
            EXPECT_EQ(sim_idle_enabled, 1);
        } else {
            EXPECT_EQ(status_code(r), SCPE_ARG);
            EXPECT_EQ(out, std::string("Invalid Stability value: ") + c.text +
                               ".  Valid values range from 2 to 600.\n");
            EXPECT_EQ(sim_idle_enabled, 0);
        }
    }
}

TEST_F(IdleTest, ShowThrottle) {
    const struct {
        const char* name;
        int32_t idle_rate, type, value, sleep, state, wait;
        double peak;
        const char* text;
    } cases[] = {
        {"none", 1, 0, 0, 0, 0, 0, 0, "Throttling:                    Disabled\n"},
        {"no sleep", 0, 1, 5, 0, 0, 0, 0, "Throttling:                    Not Available\n"},
        {"mega waiting", 1, 1, 5, 1, 0, 0, 0,
         "Throttle:                      5 megacycles\n"
         "Throttle State:                Waiting for Init - wait: 0\n"},
        {"mega throttling", 1, 1, 5, 2, 2, 1234, 0,
         "Throttle:                      5 megacycles\n"
         "Throttling by sleeping for:    2 ms every 1234 cycles\n"},
        {"kilo timing", 1, 2, 700, 1, 1, 4000, 0,
         "Throttle:                      700 kilocycles\n"
         "Throttling by sleeping for:    1 ms every 4000 cycles\n"
         "Throttle State:                Timing - wait: 4000\n"},
        {"percent waiting", 1, 3, 50, 1, 0, 0, 0,
         "Throttle:                      50%\n"
         "Throttle State:                Waiting for Init - wait: 0\n"},
        {"percent throttling", 1, 3, 50, 1, 2, 1000, 20000000,
         "Throttle:                      50% of 20,000,000 cycles per second\n"
         "Throttling by sleeping for:    1 ms every 1000 cycles\n"},
        {"pattern", 2, 4, 2000, 2, 2, 2000, 0,
         "Throttle:                      2000/2\n"
         "Throttling by sleeping for:    2 ms every 2000 cycles\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_idle_rate_ms = c.idle_rate;
        sim_throt_type = c.type;
        sim_throt_val = c.value;
        sim_throt_sleep_time = c.sleep;
        sim_throt_state = c.state;
        sim_throt_wait = c.wait;
        sim_throt_peak_cps = c.peak;
        char* buf = nullptr;
        size_t len = 0;
        FILE* st = open_memstream(&buf, &len);
        sim_show_throt(st, nullptr, nullptr, 0, nullptr);
        std::fclose(st);
        EXPECT_EQ(std::string(buf, len), c.text);
        std::free(buf);
    }
}

TEST_F(IdleTest, ShowClocksIncludesTheThrottle) {
    auto clocks = [] {
        char* buf = nullptr;
        size_t len = 0;
        FILE* st = open_memstream(&buf, &len);
        sim_show_clocks(st, nullptr, nullptr, 0, nullptr);
        std::fclose(st);
        std::string s(buf, len);
        std::free(buf);
        return s;
    };
    EXPECT_EQ(clocks().find("Throttl"), std::string::npos);
    ASSERT_EQ(sim_set_throt(1, "1000/5"), SCPE_OK);
    const std::string with = clocks();
    const size_t line = with.find("Throttle:                      1000/5\n"
                                  "Throttling by sleeping for:    5 ms every 1000 cycles\n");
    ASSERT_NE(line, std::string::npos) << with;
    EXPECT_LT(with.find("Execution Rate:"), line);
    EXPECT_GT(with.find("Calibrated Timer:"), line);
}

// ---------------------------------------------------------------------------
// Idling

TEST_F(IdleTest, ReasonsNotToIdle) {
    // Each case counts its one instruction, sleeps not, and says why.
    const struct {
        const char* name;
        bool enabled;
        int32_t elapsed;
        UNIT* head;  // nullptr: empty queue
        int32_t per_tick;
        bool asynch;
        const char* line;
    } cases[] = {
        {"disabled", false, 30, &calm_unit, 10000, false, "Can't idle: idle disabled - elapsed: 30.007\n"},
        {"not stable", true, 19, &calm_unit, 10000, false, "Can't idle: not stable - elapsed: 19.007\n"},
        {"busy unit next", true, 30, &busy_unit, 10000, false, "Can't idle: IDL1 - elapsed: 30.007\n"},
        {"empty queue", true, 30, nullptr, 10000, false, "Can't idle:  - elapsed: 30.007\n"},
        {"no rate", true, 30, &calm_unit, 0, false, "not possible idle_rate_ms=1 - cyc/ms=0\n"},
        {"too short", true, 30, &calm_unit, 10000, false, "no wait, too short: 0 usecs\n"},
        {"empty, asynch, short", true, 30, nullptr, 10000, true, "no wait, too short: 0 usecs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        debug_on(TIMER_DBG_IDLE);
        timer0(100, c.per_tick, c.elapsed);
        sim_rtcs[0].ticks = 7;
        sim_idle_enabled = c.enabled;
        sim_asynch_timer = c.asynch;
        if (c.head) sim_activate(c.head, 500);  // a fraction of a ms at 1,000,000 a second
        const int32_t before = sim_interval;
        EXPECT_FALSE(sim_idle(0, true));
        EXPECT_EQ(sim_interval, before - 1);
        EXPECT_FALSE(sim_idle(0, false)) << "a call not counting a cycle";
        EXPECT_EQ(sim_interval, before - 1);
        const std::string text = debug_text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(sleeps, 0);
        if (std::string(c.name) == "too short") {
            EXPECT_EQ(count_of(text, "too short"), 1u) << "traced once per series: " << text;
        }
        sim_cancel(&calm_unit);
        sim_cancel(&busy_unit);
    }
}

TEST_F(IdleTest, ASleepBecomesInstructions) {
    // 1000 instructions a ms (100 Hz x 10000), 1000 per minimum sleep of 1 ms.
    const struct {
        const char* name;
        int32_t due;       // instructions to the next event
        double ran;        // instructions since the last sleep ended
        int sleep_gives;   // ms the host really sleeps (-1: as asked)
        uint32_t want_ms;
        int32_t left;      // sim_interval afterwards
    } cases[] = {
        {"ran a little", 50000, 10, -1, 50, 10},
        {"ran longer than a sleep", 50000, 5000, -1, 50, 500},
        {"woken early", 50000, 10, 20, 50, 30010},
        {"woken at once", 50000, 10, 0, 50, 50000},  // never a negative count
        {"overslept", 3000, 0, 10, 3, -7000},
        // Over half a ms left: one ms is slept and the event is due at once
        // (a whole-ms cut would leave those instructions to run busily).
        {"rounded up", 700, 0, -1, 1, -300},
        {"rounded down", 2400, 0, -1, 2, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        debug_on(TIMER_DBG_IDLE);
        timer0(100, 10000, 30);
        sim_idle_enabled = 1;
        sim_idle_cyc_ms = 1000;
        sim_idle_cyc_sleep = 1000;
        execute(100000);  // some simulated time first
        sim_activate(&calm_unit, c.due);
        sim_idle_end_time = sim_elapsed_time() - c.ran;
        sleep_gives = c.sleep_gives;
        const double time_before = sim_elapsed_time();
        EXPECT_TRUE(sim_idle(0, true));
        EXPECT_EQ(sleeps, 1);
        EXPECT_EQ(last_asked, c.want_ms);
        EXPECT_EQ(sim_interval, c.left);
        EXPECT_GE(sim_elapsed_time(), time_before) << "time never steps back";
        EXPECT_EQ(sim_idle_end_time, sim_elapsed_time());
        EXPECT_EQ(sim_rtcs[0].time_idled, static_cast<uint32_t>(slept_ms));
        const std::string text = debug_text();
        EXPECT_NE(text.find("sleeping for " + std::to_string(c.want_ms) + " ms - pending event on IDL2 in " +
                            std::to_string(c.due) + " instructions\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("slept for "), std::string::npos) << text;
        sim_cancel(&calm_unit);
    }
}

TEST_F(IdleTest, CatchUpTicksComeFirst) {
    // A pending catch-up tick is hurried instead of sleeping.
    timer0(100, 10000, 30);
    sim_idle_enabled = 1;
    sim_idle_cyc_ms = 1000;
    sim_activate(&calm_unit, 50000);
    sim_rtcs[0].catchup_pending = true;
    EXPECT_FALSE(sim_idle(0, true));
    EXPECT_TRUE(sim_is_active(sim_rtcs[0].timer_unit));
    EXPECT_EQ(sim_event_queue, sim_rtcs[0].timer_unit);
    EXPECT_EQ(sleeps, 0);
    sim_cancel(sim_rtcs[0].timer_unit);
    sim_cancel(&calm_unit);
}

TEST_F(IdleTest, IdleLoopSleepsBetweenTicksAfterTheStabilityTime) {
    // A guest doing nothing but its idle loop, timer 0 at 100 Hz, stability
    // 2 s: it spins for the first two seconds, then sleeps up to each tick,
    // and the clock keeps its 100 ticks per host second.
    sim_idle_enabled = 1;
    sim_idle_stable = 2;
    start_clock();
    const double start_wall = fake_ms;
    while (sim_rtcs[0].elapsed < 2) ASSERT_EQ(idle_loop(1000), SCPE_OK);
    EXPECT_GE(fake_ms - start_wall, 1900.0) << "the first two seconds spin";
    const double wall0 = fake_ms;
    const int32_t ticks0 = clk_ticks;
    const double slept0 = slept_ms;
    while (fake_ms - wall0 < 10000) ASSERT_EQ(idle_loop(1000), SCPE_OK);
    const double seconds = (fake_ms - wall0) / 1000.0;
    EXPECT_GT(sleeps, 500);
    EXPECT_EQ(elapsed_at_first_sleep, 2) << "no sleep before the stability time";
    EXPECT_NEAR((clk_ticks - ticks0) / seconds, 100.0, 5.0);
    EXPECT_GT((slept_ms - slept0) / (fake_ms - wall0), 0.8) << "the host mostly sleeps";
    sim_cancel(&clk_unit);
}

// ---------------------------------------------------------------------------
// The throttle service

class ThrottleTest : public IdleTest {
protected:
    // A throttle of `type`/`value` in the timing state, the measurement
    // having run `ms` host ms for `instructions`.
    void timing(int32_t type, int32_t value, uint32_t ms, double instructions) {
        sim_throt_type = type;
        sim_throt_val = value;
        sim_throt_sleep_time = sim_idle_rate_ms;
        sim_throt_state = SIM_THROT_STATE_TIME;
        advance(instructions);
        sim_throt_inst_start = sim_elapsed_time() - instructions;
        sim_throt_ms_start = fake_msec() - ms;
    }
};

TEST_F(ThrottleTest, TooSlowHostGivesUp) {
    // The achieved rate not above the desired one (equal included: there is
    // no time left to sleep then) ends throttling.
    const struct {
        double rate;  // achieved, per second
    } cases[] = {{1e6}, {999999}, {10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        reset_all();
        sim_throt_peak_cps = 1234567;
        timing(SIM_THROT_MCYC, 1, 1000, c.rate);
        CaptureStdout();
        EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
        EXPECT_EQ(GetCapturedStdout(),
                  "*********** WARNING ***********\n"
                  "Host CPU is too slow to simulate 1,000,000 instructions per second\n"
                  "Host CPU can only simulate 1,234,567 instructions per second\n"
                  "Throttling disabled.\n");
        EXPECT_EQ(sim_throt_type, SIM_THROT_NONE);
        EXPECT_EQ(sim_throt_state, SIM_THROT_STATE_INIT);
        EXPECT_FALSE(sim_is_active(&sim_throttle_unit));
    }
}

TEST_F(ThrottleTest, TimingComputesTheWait) {
    // wait = sleep x d x a / ((a - d) x 1000); the sleep grows (by at least
    // a ms, even when the host's increment measured 0) while the wait is
    // under 50; waits beyond 32 bits saturate.
    const struct {
        const char* name;
        int32_t type, value;
        double achieved;  // instructions in 1000 ms
        uint32_t increment;
        int32_t wait, sleep;
    } cases[] = {
        {"half speed", SIM_THROT_KCYC, 500, 1e6, 1, 1000, 1},
        {"a tenth", SIM_THROT_KCYC, 100, 1e6, 1, 111, 1},
        {"sleep grows", SIM_THROT_KCYC, 10, 1e6, 1, 50, 5},
        {"zero increment", SIM_THROT_KCYC, 10, 1e6, 0, 50, 5},
        {"barely faster", SIM_THROT_MCYC, 5000, 5000001000.0, 1, INT32_MAX, 1},
        {"5000 megacycles", SIM_THROT_MCYC, 5000, 1e10, 1, 10000000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        sim_os_sleep_inc_ms = c.increment;
        timer0(100, 10000, 30);
        sim_rtcs[0].calibrations = 10;
        timing(c.type, c.value, 1000, c.achieved);
        EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
        EXPECT_EQ(sim_throt_state, SIM_THROT_STATE_THROTTLE);
        EXPECT_EQ(sim_throt_wait, c.wait);
        EXPECT_EQ(sim_throt_sleep_time, c.sleep);
        EXPECT_EQ(sim_throt_ms_start, sim_throt_ms_stop);
        EXPECT_EQ(sim_activate_time_raw(&sim_throttle_unit), static_cast<uint32_t>(c.wait) + 1);
        // Timer 0 starts its next second at the throttled speed.
        const double d = c.type == SIM_THROT_MCYC ? c.value * 1e6 : c.value * 1e3;
        const SIM_RTC& r = sim_rtcs[0];
        EXPECT_EQ(r.currd, std::max(1, sim_timer_clamp32(d / 100)));
        EXPECT_EQ(r.based, r.currd);
        EXPECT_EQ(r.ticks, 99);
        EXPECT_EQ(r.nxintv, 1000u);
        EXPECT_EQ(r.rtime, sim_throt_ms_start + 10 - 1000);
        EXPECT_EQ(r.gtime, sim_throt_inst_start - d + d / 100);
        sim_cancel(&sim_throttle_unit);
    }
}

TEST_F(ThrottleTest, ShortMeasurements) {
    // Under 10 ms: measure again over four times the instructions, unless
    // 100,000,000 instructions already fit in that time.
    timer0(100, 10000, 30);
    timing(SIM_THROT_MCYC, 1, 5, 1000);
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(sim_throt_state, SIM_THROT_STATE_TIME);
    EXPECT_EQ(sim_throt_wait, 4000);
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(sim_throt_ms_start, fake_msec());
    EXPECT_EQ(sim_activate_time(&sim_throttle_unit), 4001);
    sim_cancel(&sim_throttle_unit);

    timing(SIM_THROT_MCYC, 1, 0, 0);  // nothing ran: still a wait of at least 1
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(sim_throt_wait, 1);
    sim_cancel(&sim_throttle_unit);

    sim_throt_sleep_time = 1;
    sim_throt_ms_start = fake_msec() - 9;
    sim_throt_inst_start = sim_elapsed_time() - 100000000.0;
    CaptureStdout();
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(GetCapturedStdout(), "Can't throttle.  Host CPU is too fast with a minimum sleep time of 1 ms\n");
    EXPECT_EQ(sim_throt_type, SIM_THROT_NONE);
    EXPECT_FALSE(sim_is_active(&sim_throttle_unit));
}

TEST_F(ThrottleTest, WaitingForTheCalibratedTimer) {
    debug_on(TIMER_DBG_THROT);
    timer0(100, 10000, 30);
    sim_rtcs[0].calibrations = 1;
    sim_throt_type = SIM_THROT_PCT;
    sim_throt_val = 50;
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(sim_throt_state, SIM_THROT_STATE_INIT);
    EXPECT_EQ(sim_activate_time(&sim_throttle_unit), 1000000 + 1) << "one simulated second";
    sim_cancel(&sim_throttle_unit);
    // After THROT_DELAY calibrations the timing starts at once from the
    // measurement stamped meanwhile; the peak is the current rate.
    sim_rtcs[0].calibrations = 3;
    execute(20000);
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(sim_throt_peak_cps, 1e6);
    EXPECT_EQ(sim_throt_state, SIM_THROT_STATE_THROTTLE);
    EXPECT_EQ(sim_throt_wait, 1000);  // 50 % of 1e6 at the fake host's 1e6 a second
    const std::string text = debug_text();
    EXPECT_NE(text.find("sim_throt_svc(INIT) Deferring until stable (2 more seconds)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sim_throt_svc(INIT) Computing Throttling values based on the last second's execution rate\n"),
              std::string::npos);
    EXPECT_NE(text.find("sim_throt_svc() Throttle values a_cps = 1000000.000000, d_cps = 500000.000000, wait = 1000, sleep = 1 ms\n"),
              std::string::npos);
    sim_cancel(&sim_throttle_unit);
}

TEST_F(ThrottleTest, WithoutACalibratedTimer) {
    const struct {
        int32_t type, value;
        double peak;
        int32_t state, wait;
        int sleeps;
    } cases[] = {
        {SIM_THROT_MCYC, 3000, 0, SIM_THROT_STATE_TIME, INT32_MAX, 1},  // 3e9 saturates
        {SIM_THROT_KCYC, 20, 0, SIM_THROT_STATE_TIME, 20000, 1},
        {SIM_THROT_PCT, 50, 4e6, SIM_THROT_STATE_TIME, 2000000, 1},
        {SIM_THROT_PCT, 50, 0, SIM_THROT_STATE_INIT, 1000000, 0},  // no peak: no livelock
        {SIM_THROT_SPC, 700, 0, SIM_THROT_STATE_THROTTLE, 700, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type * 1000 + c.value);
        reset_all();
        sim_throt_type = c.type;
        sim_throt_val = c.value;
        sim_throt_peak_cps = c.peak;
        EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
        EXPECT_EQ(sim_throt_state, c.state);
        EXPECT_EQ(sim_throt_wait, c.wait);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(sim_activate_time_raw(&sim_throttle_unit), static_cast<uint32_t>(c.wait) + 1);
        sim_cancel(&sim_throttle_unit);
    }
}

TEST_F(ThrottleTest, DriftCorrection) {
    // Throttling at 500,000 a second with a wait of 1000: every 10 s the
    // achieved rate is compared with the desired one.
    const struct {
        const char* name;
        double achieved;  // per second over the 10 s
        double peak;
        int32_t wait;
        bool restarted;
    } cases[] = {
        {"within the drift", 510000, 1e6, 1000, false},
        {"too slow", 400000, 1e6, 1200, true},
        {"somewhat fast", 600000, 1e6, 800, true},
        {"far too fast", 1100000, 1e6, 1000, true},       // recomputed from the peak
        {"peak not above", 1100000, 500000, 916, true},   // from the achieved rate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        sim_throt_type = SIM_THROT_PCT;
        sim_throt_val = 50;
        sim_throt_peak_cps = c.peak;
        if (std::string(c.name) == "peak not above") {
            sim_throt_type = SIM_THROT_KCYC;
            sim_throt_val = 500;
        }
        sim_throt_sleep_time = 1;
        sim_throt_wait = 1000;
        sim_throt_state = SIM_THROT_STATE_THROTTLE;
        advance(c.achieved * 10);
        sim_throt_inst_start = sim_elapsed_time() - c.achieved * 10;
        sim_throt_ms_start = fake_msec() - 9999;  // the sleep makes it 10 s
        const uint32_t start = sim_throt_ms_start;
        EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
        EXPECT_EQ(sleeps, 1);
        EXPECT_EQ(sim_throt_wait, c.wait);
        EXPECT_EQ(sim_throt_ms_start != start, c.restarted);
        EXPECT_EQ(sim_throt_type != SIM_THROT_NONE, true);
        sim_cancel(&sim_throttle_unit);
    }
}

TEST_F(ThrottleTest, PatternRecalibratesWithoutChanging) {
    debug_on(TIMER_DBG_THROT);
    ASSERT_EQ(sim_set_throt(1, "2000/2"), SCPE_OK);
    sim_throt_sched();
    EXPECT_EQ(sim_activate_time(&sim_throttle_unit), 2001);
    sim_cancel(&sim_throttle_unit);
    execute(3000000);
    sim_throt_ms_start = fake_msec() - 10000;
    EXPECT_EQ(sim_throt_svc(&sim_throttle_unit), SCPE_OK);
    EXPECT_EQ(sim_throt_wait, 2000);
    EXPECT_EQ(sim_throt_sleep_time, 2);
    EXPECT_EQ(sim_throt_ms_start, fake_msec());
    EXPECT_NE(debug_text().find("sim_throt_svc() Recalibrating Special 2000/2 Cycles Per Second of "),
              std::string::npos);
    sim_cancel(&sim_throttle_unit);
}

TEST_F(ThrottleTest, ThrottledRunRunsAtHalfSpeed) {
    // The whole path: SET THROTTLE 50%, the run's start, the delay for
    // calibration, the timing and the throttling, the host at a million
    // instructions a second.
    start_clock();
    ASSERT_EQ(sim_set_throt(1, "50%"), SCPE_OK);
    sim_throt_sched();
    while (fake_ms < 1000000.0 + 15000) ASSERT_EQ(execute(10000), SCPE_OK);
    ASSERT_EQ(sim_throt_state, SIM_THROT_STATE_THROTTLE);
    EXPECT_NEAR(sim_throt_peak_cps, 1e6, 1e4);
    const double t0 = sim_elapsed_time(), w0 = fake_ms;
    while (fake_ms < w0 + 20000) ASSERT_EQ(execute(10000), SCPE_OK);
    const double rate = (sim_elapsed_time() - t0) / ((fake_ms - w0) / 1000.0);
    EXPECT_NEAR(rate / 1e6, 0.5, 0.05);
    // The clock keeps wall time: 100 ticks a host second.
    EXPECT_NEAR(sim_timer_inst_per_sec(), 5e5, 5e4);
    sim_cancel(&sim_throttle_unit);
    sim_cancel(&clk_unit);
}

}  // namespace
