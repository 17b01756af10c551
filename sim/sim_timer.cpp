// Calibrated clocks: the per-timer calibration records, host time primitives,
// start-up measurements of the host clock, choice of the calibrated timer,
// the internal timer, catch-up ticks, SHOW CLOCKS and the internal devices
// INT-CLOCK, INT-TIMER, INT-STOP and INT-THROTTLE.
//
// A device clock calls sim_rtcn_init_unit at reset and sim_rtcn_calb on every
// tick, and schedules its next tick after the count that sim_rtcn_calb
// returns. Once per simulated second the calibrated timer compares the
// simulated milliseconds with the host's and corrects its instructions per
// tick; the other timers are rescaled from it, so all of them share one
// instructions-per-second figure.
//
// All counts that can grow with the host's speed are computed in 64 bits and
// saturate at the largest 32-bit count: a fast host (or the 10 Hz internal
// timer) easily passes 2^31 in the intermediate products.
#include "scp.h"
#include "sim_timer_impl.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <thread>

// ---------------------------------------------------------------------------
// State

namespace {
// The SIM_QUEUE_END value marks an empty co-schedule queue; leaving a null there would not read as
// the end of the list. Taking the address of a tick unit defined further down is fine, because
// only the address is used here.
SIM_RTC rtc_for(UNIT* tick_unit) {
    SIM_RTC r;
    r.timer_unit = tick_unit;
    r.cosched_queue = SIM_QUEUE_END;
    return r;
}
}  // namespace

// One record per device timer plus a last one for the internal timer. The search for a calibrated
// clock stops before that last slot, so the internal timer is chosen only when no device timer
// qualifies.
SIM_RTC sim_rtcs[SIM_NTIMERS + 1] = {
    rtc_for(&sim_timer_units[0]), rtc_for(&sim_timer_units[1]), rtc_for(&sim_timer_units[2]),
    rtc_for(&sim_timer_units[3]), rtc_for(&sim_timer_units[4]), rtc_for(&sim_timer_units[5]),
    rtc_for(&sim_timer_units[6]), rtc_for(&sim_timer_units[7]), rtc_for(&sim_timer_units[8]),
};
// Index into sim_rtcs of the timer compared with the host clock, or -1 when there is none. While
// it is -1 the rate comes from sim_inst_per_sec_last, so check for a negative value before
// indexing.
int32_t sim_calb_tmr = -1;
// Used by SHOW CLOCKS in place of sim_calb_tmr when no timer is currently calibrated.
int32_t sim_calb_tmr_last = -1;
// The instructions-per-second figure used while there is no calibrated timer. A zero here would
// make time conversions work with no rate at all, which is why the reset routine fills it in
// before it drops the timer.
double sim_inst_per_sec_last = 0;
double sim_stop_time = 0;
// Rate of the internal timer. It is recomputed on each pass of _rtcn_configure_calibrated_clock
// before the timer can start, so the divisions by it never see zero.
uint32_t sim_int_clk_tps = 0;
double sim_timer_stop_at = 0;

int32_t sim_idle_enabled = 0;
int32_t sim_idle_stable = 20;
// Minimum sleep in milliseconds as measured at start-up. Zero means that the measurement found no
// usable sleep, and sim_timer_init then fails.
int32_t sim_idle_rate_ms = 0;
uint32_t sim_os_sleep_min_ms = 0;
uint32_t sim_os_sleep_inc_ms = 0;
uint32_t sim_os_clock_resolution_ms = 0;
// The highest tick rate that host sleeps can follow. Clocks faster than this are not used for
// calibration and are the ones that can get catch-up ticks.
uint32_t sim_os_tick_hz = 0;
// Instructions run per host millisecond, taken only from calibrated seconds in which the simulator
// did not idle at all.
int32_t sim_idle_cyc_ms = 0;
int32_t sim_idle_cyc_sleep = 0;
int32_t sim_rom_delay = 0;
int32_t sim_throt_type = 0;
// When set, calibration takes the shorter path in sim_rtcn_calb, which divides the instructions
// run by the tick rate and keeps no virtual time.
int32_t sim_asynch_timer = 0;
int32_t sim_catchup_ticks = 0;
// A percentage. Calibration is skipped when the idle share exceeds 100 minus this value, so 30
// skips above 70% idle. With 0 the limit is 100, which the capped idle share can never exceed, so
// nothing is skipped.
int32_t sim_calib_idle_threshold = 0;

// Guards both flags below and is the mutex that sim_idle_wake waits with. Change the flags only
// while holding it, or a wake could fall between the sleeper's test and its wait.
std::mutex sim_idle_lock;
std::condition_variable sim_idle_wake;
namespace {
bool idle_sleeping = false;   // guarded by sim_idle_lock
bool idle_wake_pending = false;
}  // namespace

// An atomic copy of the current rate, so that it can be read without touching the calibration
// records, which are plain data. Code that changes the rate or the calibrated timer has to publish
// again.
std::atomic<double> sim_timer_published_ips{0.0};
// When set, replaces the host millisecond clock in sim_os_msec and so drives calibration and the
// start-up loops too. The replacement must advance between calls, because those loops wait for a
// change.
uint32_t (*sim_timer_msec_source)() = nullptr;
// When set, replaces the whole idle sleep, including the wake-up handling and the drain of
// asynchronous events; its result is returned as the time slept.
uint32_t (*sim_timer_sleep_hook)(uint32_t) = nullptr;

void tmr_debug(uint32_t mask, const char* fmt, ...) {
    // The mask is tested before any formatting, but the caller's arguments have been evaluated by
    // then. A call on a busy path whose arguments are costly should test the mask itself, as
    // sim_rtcn_tick_ack does.
    if (!sim_dbg_enabled(mask, &sim_timer_dev)) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(mask, &sim_timer_dev, nullptr, fmt, args);
    va_end(args);
}

void sim_timer_thread_check(UNIT* uptr, int line) {
    if (!sim_on_simulation_thread()) sim_improper_thread(uptr, "../sim_timer", line);
}

// ---------------------------------------------------------------------------
// Host time primitives

uint32_t sim_os_msec() {
    if (sim_timer_msec_source) return sim_timer_msec_source();
    using namespace std::chrono;
    // The steady clock is not moved by changes of the host's date. Cut to 32 bits, the count wraps
    // after about 49.7 days, so compare times by unsigned subtraction.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// This is the host's date and time, which can be set forward or back. It serves displays and the
// catch-up schedule; the calibration itself uses sim_os_msec.
void sim_timer_gettime(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

// Computes a minus b, with tv_nsec always left in 0..999999999. A negative result carries its sign
// in the seconds only: minus 0.25 s becomes -1 s and 750000000 ns. Working in locals lets diff be
// the same object as a or b.
void sim_timespec_diff(struct timespec* diff, const struct timespec* a, const struct timespec* b) {
    int64_t sec = static_cast<int64_t>(a->tv_sec) - b->tv_sec;
    int64_t nsec = static_cast<int64_t>(a->tv_nsec) - b->tv_nsec;
    while (nsec < 0) {
        nsec += 1000000000;
        --sec;
    }
    // Two normalised times never differ by a full second in nanoseconds, so this loop matters only
    // for inputs whose tv_nsec is out of range.
    while (nsec >= 1000000000) {
        nsec -= 1000000000;
        ++sec;
    }
    diff->tv_sec = static_cast<time_t>(sec);
    diff->tv_nsec = static_cast<long>(nsec);
}

// Returns -1, 0 or 1. Both times must be normalised: 1 s plus 1500000000 ns would compare as
// earlier than 2 s, because the seconds decide first.
int32_t sim_timespec_compare(const struct timespec* a, const struct timespec* b) {
    if (a->tv_sec != b->tv_sec) return a->tv_sec < b->tv_sec ? -1 : 1;
    if (a->tv_nsec != b->tv_nsec) return a->tv_nsec < b->tv_nsec ? -1 : 1;
    return 0;
}

double sim_timer_wall_seconds() {
    struct timespec now;
    sim_timer_gettime(&now);
    // For present-day dates a double still resolves well under a microsecond, which is ample for
    // the millisecond displays and the tick comparisons made with it.
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Nothing to release on this host: no process-wide timer period is requested.
void sim_timer_exit() {}

void sim_timer_idle_wake(UNIT* uptr, int32_t delay) {
    std::lock_guard<std::mutex> lock(sim_idle_lock);
    // A wake is recorded only while sim_os_ms_sleep is waiting. At other times the call has no
    // effect, and no stale wake is left to cut short a later sleep.
    if (!idle_sleeping) return;
    tmr_debug(TIMER_DBG_IDLE, "waking due to event on %s after %d instructions\n",
              sim_unit_display_name(uptr), delay);
    // The flag is what ends the wait; the notification only makes the sleeper look at it. Without
    // the flag a spurious wake-up could not be told from a real one.
    idle_wake_pending = true;
    sim_idle_wake.notify_all();
}

// Sleeps up to msec milliseconds, ending early when sim_timer_idle_wake is called. The result is
// the time that really passed, in whole milliseconds, and can be less or more than what was asked.
uint32_t sim_os_ms_sleep(uint32_t msec) {
    if (sim_timer_sleep_hook) return sim_timer_sleep_hook(msec);
    using namespace std::chrono;
    const auto start = steady_clock::now();
    // A fixed deadline, so that spurious wake-ups do not stretch the sleep by starting the
    // interval again.
    const auto deadline = start + milliseconds(msec);
    bool woken;
    {
        std::unique_lock<std::mutex> lock(sim_idle_lock);
        idle_sleeping = true;
        // Cleared under the same lock that announces the sleep, so that only wakes arriving from
        // here on count.
        idle_wake_pending = false;
        woken = sim_idle_wake.wait_until(lock, deadline, [] { return idle_wake_pending; });
        idle_sleeping = false;
        idle_wake_pending = false;
    }
    // The drain runs after the block has released sim_idle_lock. Holding the lock here would stall
    // any thread calling sim_timer_idle_wake, and would deadlock if the drain itself got there,
    // since the mutex is not recursive.
    if (woken) sim_async_drain();
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Used for the start-up measurements: unlike sim_os_ms_sleep it cannot be woken early and ignores
// both replacement hooks, so it measures the real host.
uint32_t sim_os_ms_sleep_measured(uint32_t msec) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(msec));
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Start-up measurements are kept short (a tenth of a second in all): every
// start of the program waits for them, and on this host whole-millisecond
// averages come out the same over 10 samples as over 100.
constexpr int SLEEP_SAMPLES = 10;
// How long the millisecond clock is watched for its smallest step. The window has to span several
// steps for the minimum to mean anything.
constexpr uint32_t RESOLUTION_WINDOW_MS = 10;
// Shortest run accepted for the memory loop. It keeps the elapsed time, which is a divisor, above
// zero and holds the error from whole milliseconds to about a tenth.
constexpr uint32_t ROM_RUN_MS = 10;

// The thread priority is left alone here: an unprivileged process on this
// host could lower it for the measurement but never raise it back.
uint32_t sim_os_ms_sleep_init() {
    uint32_t total = 0;
    // The time of this first sleep is thrown away, so a one-off delay at the start does not enter
    // the average.
    sim_os_ms_sleep_measured(2);
    for (int i = 0; i < SLEEP_SAMPLES; ++i) total += sim_os_ms_sleep_measured(1);
    // Integer division drops the fraction: ten sleeps adding up to 10 to 19 ms all give a minimum
    // of 1 ms.
    const uint32_t minimum = total / SLEEP_SAMPLES;
    total = 0;
    sim_os_ms_sleep_measured(2);
    // Asks for one millisecond more than the minimum, which shows by how much a sleep really grows
    // when its request grows by one step.
    for (int i = 0; i < SLEEP_SAMPLES; ++i) total += sim_os_ms_sleep_measured(minimum + 1);
    const uint32_t average = total / SLEEP_SAMPLES;
    sim_os_sleep_min_ms = minimum;
    // With averages of 1 and 2 ms the increment is 1. The comparison keeps the unsigned
    // subtraction from wrapping to a huge value if the longer request should average less.
    sim_os_sleep_inc_ms = average > minimum ? average - minimum : 0;
    return minimum;
}

// This host needs no timer period request: millisecond sleeps are native.
uint32_t sim_timer_os_init() { return sim_os_ms_sleep_init(); }

namespace {

uint32_t measure_clock_resolution() {
    // A starting value above any step seen in the loop. It survives if the clock makes its first
    // move in the loop condition by the whole window or more, since the body then never sees a
    // change.
    uint32_t resolution = 1000;
    const uint32_t start = sim_os_msec();
    uint32_t last = start;
    while (sim_os_msec() - start < RESOLUTION_WINDOW_MS) {
        const uint32_t now = sim_os_msec();
        if (now != last) {
            // The smallest step is kept, because a busy host can miss steps and see several of
            // them as one; that only makes a step look larger.
            resolution = std::min(resolution, now - last);
            last = now;
        }
    }
    return resolution;
}

// Instructions-per-microsecond figure of a simple memory loop, kept as the
// ROM_DELAY register for devices that model slow memory.
int32_t measure_rom_delay() {
    int32_t best = 0;
    uint32_t n = 20000;
    int runs = 0;
    // Being volatile forces a real load and store on each pass; otherwise the compiler could
    // remove the loop and nothing would be timed. The unsigned sum may wrap, which does no harm.
    volatile uint32_t sink = 0;
    while (runs < 4) {
        uint32_t start = sim_os_msec();
        // Waits for the millisecond clock to change, so that the timed run starts at the beginning
        // of a millisecond and not somewhere inside one.
        while (sim_os_msec() == start) {
        }
        start = sim_os_msec();
        for (uint32_t i = 0; i < n; ++i) sink = sink + i * 3;
        const uint32_t elapsed = sim_os_msec() - start;
        if (elapsed < ROM_RUN_MS) {
            // Too short a run is repeated with twice the iterations and is not counted. The larger
            // n is kept for the following runs, so the search for a suitable length is made only
            // once in the usual case.
            n *= 2;
            continue;
        }
        // With n at 5120000 and 16 ms elapsed this is 1 + 320000 / 1000 = 321, the passes per
        // microsecond plus one.
        const int32_t value = static_cast<int32_t>(1 + (n / elapsed) / 1000);
        // The best of four runs is used, since other load on the host can only slow a run down.
        best = std::max(best, value);
        ++runs;
    }
    return std::max(best, 5);
}

}  // namespace

// Sets up the timer units, measures the host and derives its tick rate. Returns 0, or 1 when no
// tick rate could be found, after printing the measurements to stderr.
int32_t sim_timer_init() {
    tmr_debug(TIMER_DBG_TRACE, "sim_timer_init()\n");
    for (int32_t i = 0; i <= SIM_NTIMERS; ++i) {
        sim_timer_units[i].service = sim_timer_tick_svc;
        // The flags are assigned and not added, so the last unit, which its initialiser leaves
        // enabled, becomes disabled here as well.
        sim_timer_units[i].flags = UNIT_IDLE_CAPABLE | UNIT_DISABLED;
        sim_rtcs[i].timer_unit = &sim_timer_units[i];
        // The queue is simply marked empty without walking it, so a repeated call would drop any
        // units still waiting on it.
        sim_rtcs[i].cosched_queue = SIM_QUEUE_END;
    }
    sim_stop_unit.service = sim_timer_stop_svc;
    sim_internal_timer_unit.flags |= UNIT_IDLE_CAPABLE;
    sim_add_internal_dev(&sim_timer_dev);
    sim_add_internal_dev(&sim_throttle_dev);
    // Binds the internal unit to its timer slot in advance, so that sim_rtcn_init_unit finds a
    // clock unit there whenever the internal timer starts.
    sim_register_clock_unit_tmr(&sim_internal_timer_unit, SIM_INTERNAL_TIMER);

    sim_idle_enabled = 0;
    sim_idle_rate_ms = static_cast<int32_t>(sim_timer_os_init());
    sim_os_clock_resolution_ms = measure_clock_resolution();
    // A value that is already set is kept, which saves the timing loops when the routine runs
    // again.
    if (sim_rom_delay == 0) sim_rom_delay = measure_rom_delay();

    if (sim_idle_rate_ms != 0 && sim_os_clock_resolution_ms != 0) {
        // At least one step: on a loaded host the clock loop can miss the
        // 1 ms steps and see a resolution coarser than the minimum sleep,
        // which would leave no tick rate and refuse to start.
        const uint32_t steps =
            std::max<uint32_t>(1, static_cast<uint32_t>(sim_idle_rate_ms) / sim_os_clock_resolution_ms);
        // The tick period is the minimum sleep rounded down to whole clock steps. A 1 ms sleep and
        // 1 ms steps give 1000 Hz; a 10 ms sleep with 4 ms steps gives 2 steps, or 8 ms, and 125
        // Hz.
        sim_os_tick_hz = 1000 / (sim_os_clock_resolution_ms * steps);
    }
    if (sim_os_tick_hz != 0) return 0;
    std::fprintf(stderr, "Can't properly determine host system clock capabilities.\n");
    std::fprintf(stderr, "Minimum Host Sleep Time:       %u ms\n", sim_os_sleep_min_ms);
    std::fprintf(stderr, "Minimum Host Sleep Incr Time:  %u ms\n", sim_os_sleep_inc_ms);
    std::fprintf(stderr, "Host Clock Resolution:         %u ms\n", sim_os_clock_resolution_ms);
    return 1;
}

// ---------------------------------------------------------------------------
// Rates

double sim_timer_inst_per_sec() {
    if (sim_calb_tmr < 0) return sim_inst_per_sec_last;
    const SIM_RTC& r = sim_rtcs[sim_calb_tmr];
    // The rate is ticks per second times instructions per tick: 100 Hz at 10000 instructions is
    // 1000000 a second.
    double ips = static_cast<double>(r.hz) * r.currd;
    // A timer that has been initialised but has not ticked yet has an hz of 0. The internal rate
    // stands in for it then, so that a freshly started internal timer with 50000 instructions per
    // tick at 10 Hz already yields 500000.
    if (ips == 0) ips = static_cast<double>(sim_int_clk_tps) * r.currd;
    return ips;
}

void sim_timer_publish_ips() {
    // Relaxed order is enough because the number stands alone; a reader must not conclude from it
    // that other timer data is up to date.
    sim_timer_published_ips.store(sim_timer_inst_per_sec(), std::memory_order_relaxed);
}

int32_t sim_timer_calb_tmr() {
    // Timer 0 is preferred whenever it is running, even if another timer is the calibrated one.
    // The result is never negative, so it can be used directly as an index.
    if (sim_rtcs[0].currd && sim_rtcs[0].hz) return 0;
    return sim_calb_tmr < 0 ? 0 : sim_calb_tmr;
}

// ---------------------------------------------------------------------------
// Initialisation and calibration

int32_t sim_rtcn_init_unit(UNIT* uptr, int32_t time, int32_t tmr) {
    const int32_t t = sim_timer_index(tmr);
    // An invalid timer number changes no state; the caller still gets a usable delay, with 0
    // raised to 1.
    if (t < 0) return time ? time : 1;
    SIM_RTC& r = sim_rtcs[t];
    // A tick size calibrated earlier wins over the caller's guess, so a device reset does not
    // throw away what has been learned about the host's speed.
    if (r.currd)
        time = r.currd;
    else if (time == 0)
        time = 1;
    if (!uptr) uptr = r.clock_unit;
    tmr_debug(TIMER_DBG_CALIB, "sim_rtcn_init_unit(unit=%s, time=%d, tmr=%d)\n",
              sim_unit_display_name(uptr), time, t);
    // Only the first unit is registered here. Passing a different unit later does not replace the
    // one already bound to the timer.
    if (uptr && !r.clock_unit) sim_register_clock_unit_tmr(uptr, t);

    ++r.init_count;
    // The counters are added to their totals before they are cleared below, so SHOW CLOCKS can
    // still report ticks from before this initialisation. Keep these lines ahead of the clearing.
    r.clock_ticks_tot += r.clock_ticks;
    r.clock_ticks_acked_tot += r.clock_ticks_acked;
    r.clock_catchup_ticks_tot += r.clock_catchup_ticks;
    r.clock_tick_time_tot += r.clock_tick_time;
    r.rtime = r.vtime = sim_os_msec();
    // The old rate is saved before hz is cleared, so that the next sim_rtcn_calb can tell whether
    // the clock restarts at a different rate.
    r.last_hz = r.hz;
    r.nxintv = 1000;
    r.ticks = 0;
    // A zero rate marks the timer as stopped until the first call of sim_rtcn_calb names a rate.
    r.hz = 0;
    r.based = r.currd = r.initd = time;
    r.elapsed = 0;
    r.calibrations = 0;
    r.clock_ticks = 0;
    r.clock_tick_time = 0;
    r.catchup_pending = false;
    r.catchup_eligible = false;
    r.clock_catchup_ticks = 0;
    r.clock_ticks_acked = 0;
    r.init_base_time = sim_timer_wall_seconds();
    // Comes after hz is cleared, so this timer no longer qualifies and another one, or the
    // internal timer, takes over if it was the calibrated one. Starting the internal timer
    // re-enters this routine, and the configuring routine returns early for that inner call.
    _rtcn_configure_calibrated_clock(t);
    sim_timer_publish_ips();
    return time;
}

// Called once per clock tick; returns the instructions to run until the next tick. The result is
// 10000 for an invalid timer or a stopped clock. A changed ticksper sets a new rate, and 0 stops
// the timer.
int32_t sim_rtcn_calb(int32_t ticksper, int32_t tmr) {
    const int32_t t = sim_timer_index(tmr);
    if (t < 0) return 10000;
    SIM_RTC& r = sim_rtcs[t];

    if (r.hz != ticksper) {
        if (r.hz == 0) r.tick_start_time = sim_timer_wall_seconds();
        // The kept tick size belongs to the previous rate. After a restart at another rate it is
        // derived again from the overall speed: 1000000 instructions a second at 50 Hz gives
        // 20000.
        if (r.last_hz != 0 && r.last_hz != ticksper && ticksper != 0) {
            const double ips = sim_timer_inst_per_sec();
            if (ips > 0) r.currd = std::max(1, sim_timer_clamp32(ips / ticksper));
        }
        r.last_hz = r.hz;
        // Must be stored before the next call, which looks at hz to decide which timer may be the
        // calibrated one.
        r.hz = ticksper;
        _rtcn_configure_calibrated_clock(t);
        // Leaving here also protects the division by ticksper that sets the tick size.
        if (ticksper == 0) {
            tmr_debug(TIMER_DBG_CALIB,
                      "sim_rtcn_calb(ticksper=%d,tmr=%d) timer stopped currd was %d\n", ticksper,
                      t, r.currd);
            sim_timer_publish_ips();
            return 10000;
        }
        r.tick_size = 1.0 / ticksper;
        tmr_debug(TIMER_DBG_CALIB, "sim_rtcn_calb(ticksper=%d,tmr=%d) currd=%d\n", ticksper, t,
                  r.currd);
        sim_timer_publish_ips();
    }
    if (r.hz == 0) return 10000;

    // With a registered clock unit the tick counts are not touched here.
    if (!r.clock_unit) {
        ++r.clock_ticks;
        r.clock_tick_time += r.tick_size;
    }
    // This tick is the one sim_timer_catchup_check asked for. Clearing the mark makes sure that
    // the request is counted once.
    if (r.catchup_pending) {
        ++r.clock_catchup_ticks;
        r.catchup_pending = false;
    }
    // Within a simulated second the tick size stays as it is. At 100 Hz the first 99 calls return
    // here and the hundredth goes on to correct the rate.
    if (++r.ticks < r.hz) return r.currd;

    // A simulated second has passed.
    ++r.elapsed;
    r.ticks = 0;
    // Only the calibrated timer is measured against the host. Any other timer takes its share of
    // the common speed, so 1500000 instructions a second at 60 Hz gives 25000 per tick.
    if (t != sim_calb_tmr) {
        const double ips = sim_timer_inst_per_sec();
        if (ips > 0) r.currd = std::max(1, sim_timer_clamp32(ips / r.hz));
        tmr_debug(TIMER_DBG_CALIB,
                  "calibrated tmr=%d against internal system tmr=%d, tickper=%d (result: %d)\n",
                  t, sim_calb_tmr, ticksper, r.currd);
        return r.currd;
    }

    const uint32_t new_rtime = sim_os_msec();
    ++r.calibrations;
    tmr_debug(TIMER_DBG_TRACE, "sim_rtcn_calb(ticksper=%d, tmr=%d)\n", ticksper, t);
    // The old tick size is kept for this second, and the new reading becomes the start of the next
    // measurement.
    if (new_rtime < r.rtime) {  // the millisecond clock wrapped
        ++r.clock_skip_backwards;
        tmr_debug(TIMER_DBG_CALIB,
                  "time running backwards - OldTime: %u, NewTime: %u, result: %d\n", r.rtime,
                  new_rtime, r.currd);
        r.rtime = new_rtime;
        return r.currd;
    }
    r.vtime += 1000;
    // The host milliseconds that this simulated second took; 1000 would be exact real time.
    const uint32_t delta = new_rtime - r.rtime;
    r.rtime = new_rtime;
    if (delta > 30000) {  // the host was suspended
        ++r.clock_skip_gap;
        // Virtual time is brought level with the host. Otherwise the whole pause would count as
        // lag, and the clock would run at its fastest correction until it had made up the lost
        // time.
        r.vtime = r.rtime;
        r.nxintv = 1000;
        r.gtime = sim_elapsed_time();
        tmr_debug(TIMER_DBG_CALIB, "gap too big: delta = %d - result: %d\n", delta, r.currd);
        return r.currd;
    }
    uint32_t idle_pct = 0;
    if (delta != 0) {
        // The difference is widened to 64 bits so that the multiplication by 100 cannot overflow.
        // With 250 ms idled in a second of 1000 ms the share is 25%.
        const uint64_t idled = static_cast<uint32_t>(r.time_idled - r.time_idled_last_calib);
        idle_pct = static_cast<uint32_t>(std::min<uint64_t>(100, 100 * idled / delta));
    }
    r.time_idled_last_calib = r.time_idled;
    // A mostly idle second says little about how fast instructions run, so the tick size is left
    // alone. The time and instruction marks still move on, so that the next second is measured by
    // itself.
    if (idle_pct > static_cast<uint32_t>(100 - sim_calib_idle_threshold)) {
        r.vtime += 1000;
        r.rtime = new_rtime;
        r.gtime = sim_elapsed_time();
        ++r.clock_skip_idle;
        tmr_debug(TIMER_DBG_CALIB, "skipping calibration due to idling (%d%%) - result: %d\n",
                  idle_pct, r.currd);
        return r.currd;
    }

    const double now = sim_elapsed_time();
    const double ran = now - r.gtime;
    // Seconds with any idling are left out, because their host time includes sleep and would make
    // the simulator look slower than it is.
    if (idle_pct == 0 && delta != 0) {
        sim_idle_cyc_ms = sim_timer_clamp32(ran / delta);
        // How many minimum sleeps fit in the second. With 10 ms sleeps in 1000 ms that is 100, so
        // 1000000 instructions give 10000 per sleep.
        const uint32_t sleeps = sim_idle_rate_ms > 0 ? delta / static_cast<uint32_t>(sim_idle_rate_ms) : 0;
        if (sim_idle_rate_ms > 0 && delta > 1 && sleeps != 0)
            sim_idle_cyc_sleep = sim_timer_clamp32(ran / sleeps);
    }
    if (sim_asynch_timer) {
        const int64_t prev = r.currd;
        int64_t next = static_cast<int64_t>(ran / r.hz);
        // One measurement may change the tick size tenfold at most: from 10000 it can go to
        // anything between 1000 and 100000. The lower bound of 1 keeps a small tick size from ever
        // becoming 0.
        next = std::clamp<int64_t>(next, std::max<int64_t>(1, prev / 10), std::max<int64_t>(1, prev * 10));
        r.currd = sim_timer_clamp32(next);
        r.gtime = now;
        tmr_debug(TIMER_DBG_CALIB, "asynch calibration result: %d\n", r.currd);
        sim_timer_publish_ips();
        return r.currd;
    }
    r.gtime = now;
    // A second shorter than the host clock's step: grow the base by the
    // rate, and at least double it, so that a 1 Hz clock also gets there.
    int64_t based = delta == 0 ? static_cast<int64_t>(r.based) * std::max(r.hz, 2)
                               : static_cast<int64_t>(r.nxintv) * r.based / delta;
    // Positive when simulated time is ahead of the host. The 32-bit signed cast gives the right
    // small difference even when one of the two millisecond counts has wrapped and the other has
    // not.
    int64_t skew = static_cast<int32_t>(r.vtime - r.rtime);
    // At most half a second is corrected at a time, so the next interval stays between 500 and
    // 1500 ms and a large error is worked off gradually.
    skew = std::clamp<int64_t>(skew, -500, 500);
    r.nxintv = static_cast<uint32_t>(1000 + skew);
    // Suppose 10000 instructions per tick, an interval of 1000 ms and a second that took 800 ms.
    // The base becomes 1000 * 10000 / 800 = 12500. Simulated time is now 200 ms ahead, so the
    // interval is 1200 and the tick size 15000, which slows the clock until the lead is gone.
    int64_t currd = static_cast<int64_t>(r.nxintv) * sim_timer_clamp32(based) / 1000;
    // The base holds the measured speed without the skew correction, and currd the corrected
    // value. Storing currd as the base would feed each correction into the next measurement a
    // second time.
    r.based = std::max(1, sim_timer_clamp32(based));
    r.currd = std::max(1, sim_timer_clamp32(currd));
    tmr_debug(TIMER_DBG_CALIB, "calibrated tmr=%d, tickper=%d (base=%d, nxintv=%u, result: %d)\n",
              t, ticksper, r.based, r.nxintv, r.currd);

    // Every other running timer shares the same instructions per second.
    for (int32_t i = 0; i <= SIM_NTIMERS; ++i) {
        if (i == t || sim_rtcs[i].hz == 0) continue;
        // The product is taken in 64 bits, since a fast host at a high tick rate exceeds the
        // 32-bit range. Stopped timers were skipped above, so the division that follows never has
        // a zero divisor.
        const uint64_t per_sec = static_cast<uint64_t>(r.currd) * static_cast<uint64_t>(r.hz);
        sim_rtcs[i].currd = std::max(
            1, sim_timer_clamp32(static_cast<int64_t>(per_sec / static_cast<uint64_t>(sim_rtcs[i].hz))));
    }
    const double per_sec = static_cast<double>(r.currd) * r.hz;
    // The latency given in nanoseconds is turned into instructions at the new speed, so the check
    // interval has to be renewed whenever the speed is.
    sim_async_check_interval = std::max(1, sim_timer_clamp32(per_sec * SIM_ASYNCH_LATENCY_NS / 1e9));
    sim_timer_publish_ips();
    return r.currd;
}

// Called when the simulated machine acknowledges a clock interrupt, which is a good moment to see
// whether the clock has fallen behind. Only device timers are accepted; others get SCPE_TIMER and
// change nothing.
t_stat sim_rtcn_tick_ack(int32_t tmr) {
    const int32_t t = sim_timer_index(tmr);
    if (t < 0 || t >= SIM_NTIMERS) return SCPE_TIMER;
    SIM_RTC& r = sim_rtcs[t];
    // The test in front spares the work of building the unit's name on each acknowledgement when
    // this debug output is off.
    if (sim_dbg_enabled(TIMER_DBG_IACK, &sim_timer_dev))
        tmr_debug(TIMER_DBG_IACK, "sim_rtcn_tick_ack - for %s\n",
                  sim_unit_display_name(r.clock_unit));
    // Asks for a late tick after 20 instructions instead of at once.
    sim_timer_catchup_check(20);
    ++r.clock_ticks_acked;
    return SCPE_OK;
}

// The timer number only appears in the debug output; the time is the host's wall clock for all
// timers.
void sim_rtcn_get_time(struct timespec* now, int32_t tmr) {
    tmr_debug(TIMER_DBG_GETTIME, "sim_rtcn_get_time(tmr=%d)\n", tmr);
    sim_timer_gettime(now);
}

// Returns true when it has just enabled catch-up ticks or has scheduled one, and false when there
// was nothing to do. The first successful call only sets the starting point; later calls compare
// against it.
bool sim_timer_catchup_check(int32_t delay) {
    if (!sim_catchup_ticks) return false;
    SIM_RTC& r = sim_rtcs[0];
    // Only a clock faster than the host's sleeps needs this help: on a 100 Hz host a 1000 Hz clock
    // qualifies, while a 60 Hz clock does not.
    if (!r.catchup_eligible && r.hz > 0 && static_cast<uint32_t>(r.hz) > sim_os_tick_hz) {
        r.clock_ticks_tot += r.clock_ticks;
        r.clock_catchup_ticks_tot += r.clock_catchup_ticks;
        r.clock_ticks_acked_tot += r.clock_ticks_acked;
        r.clock_tick_time_tot += r.clock_tick_time;
        r.clock_ticks = r.clock_catchup_ticks = r.clock_ticks_acked = 0;
        r.clock_tick_time = 0;
        // Ticks are counted from this moment. The counters were cleared just above so that the
        // base time plus the accumulated tick time is the time the simulated clock has reached.
        r.catchup_base_time = sim_timer_wall_seconds();
        r.catchup_eligible = true;
        tmr_debug(TIMER_DBG_QUEUE, "_rtcn_tick_catchup_check() - Enabling catchup ticks for %s\n",
                  sim_unit_display_name(r.clock_unit));
        return true;
    }
    if (r.hz && r.catchup_eligible) {
        const double now = sim_timer_wall_seconds();
        const double due = r.catchup_base_time + r.clock_tick_time;
        // One tick of delay is tolerated. With a base of 100 s and 500 ticks of 10 ms the clock
        // stands at 105 s, and a catch-up tick is scheduled once the wall clock passes 105.01 s.
        if (now > due + r.tick_size) {
            tmr_debug(TIMER_DBG_QUEUE,
                      "_rtcn_tick_catchup_check(%d) - scheduling catchup tick for %s which is behind %s\n",
                      delay, sim_unit_display_name(r.clock_unit), sim_format_interval(now - due));
            // Set before the unit is rescheduled, so that the tick it produces is recognised by
            // sim_rtcn_calb and counted as a catch-up tick.
            r.catchup_pending = true;
            sim_reactivate(r.timer_unit, delay < 0 ? 0 : delay);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The calibrated timer

void _rtcn_configure_calibrated_clock(int32_t newtmr) {
    // Ten ticks a second, or fewer if the host cannot follow that: a 4 Hz host gets 4. An unknown
    // host rate also gives 10, so the value is never zero.
    sim_int_clk_tps = sim_os_tick_hz ? std::min<uint32_t>(sim_os_tick_hz, 10) : 10;
    int32_t tmr = 0;
    for (; tmr < SIM_NTIMERS; ++tmr) {
        const SIM_RTC& r = sim_rtcs[tmr];
        // A device timer qualifies when it is running, is no faster than the host's sleeps and has
        // a clock unit. The lowest numbered one wins, so timer 0 takes over as soon as it
        // qualifies.
        if (r.hz && static_cast<uint32_t>(r.hz) <= sim_os_tick_hz && r.clock_unit) break;
    }
    if (tmr == SIM_NTIMERS) {  // no device timer qualifies: use the internal timer
        // Stops the recursion: starting the internal timer below calls sim_rtcn_init_unit, which
        // calls back here. An internal timer that is already scheduled is left running.
        if (newtmr == SIM_INTERNAL_CLK || sim_is_active(&sim_internal_timer_unit)) return;
        if (sim_calb_tmr >= 0 && sim_calb_tmr < SIM_NTIMERS && sim_rtcs[sim_calb_tmr].hz == 0) {
            SIM_RTC& old = sim_rtcs[sim_calb_tmr];
            tmr_debug(TIMER_DBG_CALIB,
                      "_rtcn_configure_calibrated_clock(newtmr=%d) - Cleaning up stopped timer %s support\n",
                      newtmr, sim_unit_display_name(old.clock_unit));
            // The stopped timer gets its last rate back just while its waiting units are released.
            // It must return to 0 afterwards, because a nonzero rate would make the search above
            // pick this timer again.
            old.hz = old.last_hz;
            sim_timer_release_cosched(sim_calb_tmr, 1);
            old.hz = 0;
            if (old.clock_unit) sim_cancel(old.clock_unit);
            sim_cancel(old.timer_unit);
        }
        // Set before the initialisation below, which publishes a rate and needs to find the
        // internal timer as the calibrated one.
        sim_calb_tmr = SIM_INTERNAL_CLK;
        tmr_debug(TIMER_DBG_INTER | TIMER_DBG_CALIB,
                  "_rtcn_configure_calibrated_clock(newtmr=%d) - Starting Internal Calibrated Timer at %dHz\n",
                  newtmr, sim_int_clk_tps);
        sim_internal_timer_unit.service = sim_timer_clock_tick_svc;
        sim_internal_timer_unit.flags |= UNIT_IDLE_CAPABLE;
        sim_add_internal_dev(&sim_int_timer_dev);
        // Starts from an assumed 500000 instructions a second, which is 50000 per tick at 10 Hz.
        // The first calibrated second replaces it, and a tick size kept from an earlier run takes
        // precedence.
        sim_rtcn_init_unit(&sim_internal_timer_unit,
                           static_cast<int32_t>(500000 / sim_int_clk_tps), SIM_INTERNAL_TIMER);
        // The first tick is made by a direct call: it sets the timer's rate and schedules the next
        // tick, and from then on the unit keeps itself going.
        sim_timer_clock_tick_svc(&sim_internal_timer_unit);
        return;
    }
    // Nothing changes when the timer that reported is already the calibrated one and still
    // qualifies.
    if (tmr == sim_calb_tmr && tmr == newtmr) return;
    if (sim_calb_tmr == SIM_INTERNAL_CLK) {
        tmr_debug(TIMER_DBG_INTER | TIMER_DBG_CALIB,
                  "_rtcn_configure_calibrated_clock(newtmr=%d) - Stopping Internal Calibrated Timer, New Timer = %d (%dHz)\n",
                  newtmr, tmr, sim_rtcs[tmr].hz);
        SIM_RTC& in = sim_rtcs[SIM_INTERNAL_CLK];
        // With an initial tick size of 0, SHOW CLOCKS leaves the internal timer out of its list.
        in.initd = 0;
        in.hz = 0;
        // Units that were waiting for internal ticks have to be released before the timer is
        // cancelled, since no further tick will come to run them.
        sim_timer_release_cosched(SIM_INTERNAL_CLK, 0);
        if (in.clock_unit) sim_cancel(in.clock_unit);
        sim_register_clock_unit_tmr(nullptr, SIM_INTERNAL_TIMER);
        sim_cancel(in.timer_unit);
        sim_cancel(&sim_internal_timer_unit);
    } else if (sim_calb_tmr >= 0 && sim_rtcs[sim_calb_tmr].hz == 0) {
        sim_timer_release_cosched(sim_calb_tmr, 1);
    }
    tmr_debug(TIMER_DBG_INTER | TIMER_DBG_CALIB,
              "_rtcn_configure_calibrated_clock(newtmr=%d) - Changing Calibrated Timer from %d (%dHz) to %d (%dHz)\n",
              newtmr, sim_calb_tmr, sim_calb_tmr >= 0 ? sim_rtcs[sim_calb_tmr].hz : 0, tmr,
              sim_rtcs[tmr].hz);
    // Changed last, so the steps above still see which timer is being left; the rate is then
    // published from the new one.
    sim_calb_tmr = tmr;
    sim_timer_publish_ips();
}

t_stat sim_timer_clock_tick_svc(UNIT* uptr) {
    tmr_debug(TIMER_DBG_INTER, "sim_timer_clock_tick_svc()\n");
    // Calibration comes first, so that the delay computed on the next line already uses the
    // corrected speed.
    sim_rtcn_calb(static_cast<int32_t>(sim_int_clk_tps), SIM_INTERNAL_TIMER);
    // The delay is in microseconds: 100000 at 10 Hz.
    sim_activate_after(uptr, 1000000 / sim_int_clk_tps);
    return SCPE_OK;
}

t_stat sim_timer_clock_reset(DEVICE*) {
    tmr_debug(TIMER_DBG_TRACE, "sim_timer_clock_reset()\n");
    // With no device timer running this starts the internal timer, so there is a calibrated timer
    // and a rate after each reset.
    _rtcn_configure_calibrated_clock(sim_calb_tmr);
    // With the P switch the internal timer is stopped again once it has provided a starting rate,
    // and the choice of a timer is left to the next configuration.
    if (sim_switch_word & SWMASK('P')) {
        // Keep the internal timer's starting rate as the rate between runs,
        // so that nothing ever converts time at zero instructions a second.
        if (sim_inst_per_sec_last == 0) sim_inst_per_sec_last = sim_timer_inst_per_sec();
        sim_cancel(&sim_internal_timer_unit);
        // Must follow the saving of the rate above, because with no calibrated timer the rate is
        // read from that saved value.
        sim_calb_tmr = -1;
        sim_timer_publish_ips();
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW CLOCKS

double sim_timer_local_hms(double wall, char* hms) {
    // The conversion drops the fraction, which the function then returns. The caller's buffer must
    // hold at least 9 characters: eight for hh:mm:ss and the terminating zero.
    const time_t secs = static_cast<time_t>(wall);
    struct tm tm_now;
    localtime_r(&secs, &tm_now);
    std::snprintf(hms, 9, "%02d:%02d:%02d", tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
    return wall - static_cast<double>(secs);
}

namespace {

void show_time_line(FILE* st, const char* label, double wall) {
    char hms[9];
    // The limit keeps the milliseconds to three digits even if multiplying the fraction should
    // round up to 1000.
    const int msec = std::min(999, static_cast<int>(sim_timer_local_hms(wall, hms) * 1000.0));
    sim_print_stream(st, "%s%8.8s.%03d\n", label, hms, msec);
}

}  // namespace

t_stat sim_show_clocks(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    // After a run has ended there may be no calibrated timer; the last one is then shown instead.
    const int32_t calb = sim_calb_tmr >= 0 ? sim_calb_tmr : sim_calb_tmr_last;
    sim_print_stream(st, "Minimum Host Sleep Time:       %d ms (%dHz)\n",
                     static_cast<int>(sim_os_sleep_min_ms), static_cast<int>(sim_os_tick_hz));
    if (sim_os_sleep_min_ms != sim_os_sleep_inc_ms)
        sim_print_stream(st, "Minimum Host Sleep Incr Time:  %d ms\n",
                         static_cast<int>(sim_os_sleep_inc_ms));
    sim_print_stream(st, "Host Clock Resolution:         %d ms\n",
                     static_cast<int>(sim_os_clock_resolution_ms));
    sim_print_stream(st, "Execution Rate:                %s cycles/sec\n",
                     sim_format_count(sim_timer_inst_per_sec()));
    if (sim_idle_enabled) {
        sim_print_stream(st, "Idling:                        Enabled\n");
        sim_print_stream(st, "Time before Idling starts:     %d seconds\n", sim_idle_stable);
    }
    if (sim_throt_type != SIM_THROT_NONE) sim_show_throt(st, nullptr, nullptr, 0, nullptr);
    if (calb < 0)
        sim_print_stream(st, "Calibrated Timer:              %s\n", "Undetermined");
    else if (calb == SIM_INTERNAL_CLK)
        sim_print_stream(st, "Calibrated Timer:              %s\n", "Internal Timer");
    else
        sim_print_stream(st, "Calibrated Timer:              %s\n",
                         sim_unit_display_name(sim_rtcs[calb].clock_unit));
    if (calb == SIM_INTERNAL_CLK)
        sim_print_stream(st, "Catchup Ticks:                 %s for clocks ticking faster than %d Hz\n",
                         sim_catchup_ticks ? "Enabled" : "Disabled",
                         static_cast<int>(sim_os_tick_hz));
    if (sim_calib_idle_threshold)
        sim_print_stream(st, "Calibration:                   Skipped when Idle exceeds %d%%\n",
                         sim_calib_idle_threshold);
    else
        sim_print_stream(st, "Calibration:                   Always\n");
    sim_print_stream(st, "\n");

    bool any_clock = false;
    for (int32_t tmr = 0; tmr <= SIM_NTIMERS; ++tmr) {
        const SIM_RTC& r = sim_rtcs[tmr];
        // An initial tick size of 0 means that the slot was never initialised, or that the
        // internal timer has been stopped.
        if (r.initd == 0) continue;
        if (r.clock_unit) {
            any_clock = true;
            sim_print_stream(st, "%s clock device is %s%s%s\n", machine_name,
                             tmr == SIM_INTERNAL_CLK ? "Internal Calibrated Timer(" : "",
                             sim_unit_display_name(r.clock_unit),
                             tmr == SIM_INTERNAL_CLK ? ")" : "");
        }
        sim_print_stream(st, "%s%sTimer %d:\n", sim_asynch_timer ? "Asynchronous " : "",
                         r.hz ? "Calibrated " : "Uncalibrated ", tmr);
        if (r.hz) {
            sim_print_stream(st, "  Running at:                %d Hz\n", r.hz);
            sim_print_stream(st, "  Tick Size:                 %s\n", sim_format_interval(r.tick_size));
            sim_print_stream(st, "  Ticks in current second:   %d\n", r.ticks);
        }
        {
            // The first text is copied because two formatted texts go into one line; if the
            // helpers share a buffer, the second call would overwrite the first result.
            std::string count = sim_format_count(r.elapsed);
            sim_print_stream(st, "  Seconds Running:           %s (%s)\n", count.c_str(),
                             sim_format_interval(r.elapsed));
        }
        // These counters advance only for the timer that is measured against the host, so they are
        // printed for no other.
        if (tmr == calb) {
            sim_print_stream(st, "  Calibration Opportunities: %s\n", sim_format_count(r.calibrations));
            if (sim_calib_idle_threshold)
                sim_print_stream(st, "  Calib Skip Idle Thresh %%:  %u\n",
                                 static_cast<unsigned>(sim_calib_idle_threshold));
            if (r.clock_skip_idle)
                sim_print_stream(st, "  Calibs Skip While Idle:    %u\n", r.clock_skip_idle);
            if (r.clock_skip_backwards)
                sim_print_stream(st, "  Calibs Skip Backwards:     %u\n", r.clock_skip_backwards);
            if (r.clock_skip_gap)
                sim_print_stream(st, "  Calibs Skip Gap Too Big:   %u\n", r.clock_skip_gap);
        }
        if (r.gtime != 0) sim_print_stream(st, "  Instruction Time:          %.0f\n", r.gtime);
        // Real time, virtual time and the base are kept up by the normal calibration path; the
        // asynchronous one does not maintain the interval or the base, so the values would mislead
        // there.
        if (!sim_asynch_timer && sim_throt_type == 0) {
            sim_print_stream(st, "  Real Time:                 %u\n", r.rtime);
            sim_print_stream(st, "  Virtual Time:              %u\n", r.vtime);
            sim_print_stream(st, "  Next Interval:             %s\n", sim_format_count(r.nxintv));
            sim_print_stream(st, "  Base Tick Delay:           %s\n", sim_format_count(r.based));
            sim_print_stream(st, "  Initial Insts Per Tick:    %s\n", sim_format_count(r.initd));
        }
        sim_print_stream(st, "  Current Insts Per Tick:    %s\n", sim_format_count(r.currd));
        sim_print_stream(st, "  Initializations:           %d\n", r.init_count);
        sim_print_stream(st, "  Ticks:                     %s\n", sim_format_count(r.clock_ticks));
        if (r.clock_ticks_tot)
            sim_print_stream(st, "  Total Ticks:               %s\n",
                             sim_format_count(static_cast<double>(r.clock_ticks) + r.clock_ticks_tot));
        if (r.peak_skew != 0) {
            std::string skew = sim_format_interval(std::fabs(r.peak_skew));
            sim_print_stream(st, "  Peak Clock Skew:           %s%s\n", skew.c_str(),
                             r.peak_skew < 0 ? " fast" : " slow");
        }
        if (r.clock_ticks_acked)
            sim_print_stream(st, "  Ticks Acked:               %s\n", sim_format_count(r.clock_ticks_acked));
        if (r.clock_ticks_acked_tot)
            sim_print_stream(st, "  Total Ticks Acked:         %s\n",
                             sim_format_count(r.clock_ticks_acked_tot));
        if (r.clock_tick_time)
            sim_print_stream(st, "  Tick Time:                 %s\n", sim_format_interval(r.clock_tick_time));
        if (r.clock_tick_time_tot)
            sim_print_stream(st, "  Total Tick Time:           %s\n",
                             sim_format_interval(r.clock_tick_time_tot));
        if (r.clock_catchup_ticks)
            sim_print_stream(st, "  Catchup Ticks Sched:       %s\n",
                             sim_format_count(r.clock_catchup_ticks));
        if (r.clock_catchup_ticks_tot)
            sim_print_stream(st, "  Total Catchup Ticks Sched: %s\n",
                             sim_format_count(r.clock_catchup_ticks_tot));
        if (r.init_base_time != 0) show_time_line(st, "  Initialize Base Time:      ", r.init_base_time);
        if (r.tick_start_time != 0) show_time_line(st, "  Tick Start Time:           ", r.tick_start_time);
        show_time_line(st, "  Wall Clock Time Now:       ", sim_timer_wall_seconds());
        if (r.catchup_eligible) {
            // The time the simulated clock has reached by its ticks. Compared with the wall clock
            // line above, it shows how far the clock is behind.
            show_time_line(st, "  Catchup Tick Time:         ", r.catchup_base_time + r.clock_tick_time);
            show_time_line(st, "  Catchup Base Time:         ", r.catchup_base_time);
        }
        if (r.time_idled)
            sim_print_stream(st, "  Total Time Idled:          %s\n",
                             sim_format_interval(r.time_idled / 1000.0));
    }
    if (!any_clock)
        sim_print_stream(st, "%s clock device is not specified, co-scheduling is unavailable\n",
                         machine_name);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Internal devices

UNIT sim_timer_units[SIM_NTIMERS + 1] = {
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE | UNIT_DISABLED, 0),
    UDATA(sim_timer_tick_svc, UNIT_IDLE_CAPABLE, 0),
};
UNIT sim_internal_timer_unit = UDATA(sim_timer_clock_tick_svc, UNIT_IDLE_CAPABLE, 0);
UNIT sim_stop_unit = UDATA(sim_timer_stop_svc, 0, 0);
UNIT sim_throttle_unit = UDATA(sim_throt_svc, 0, 0);

namespace {

// The entries point straight at the live variables and timer records. A deposit into a tick size
// takes effect at the next tick and lasts until a calibration computes it again; entries marked
// read-only are measurements.
REGISTER sim_timer_regs[] = {
    DRDATA("IDLE_CYC_MS", &sim_idle_cyc_ms, 32, "Cycles Per Millisecond", REG_READ_ONLY),
    DRDATA("IDLE_CYC_SLEEP", &sim_idle_cyc_sleep, 32, "Cycles Per Minimum Sleep", REG_READ_ONLY),
    DRDATA("IDLE_STABLE", &sim_idle_stable, 32, "IDLE stability delay"),
    DRDATA("ROM_DELAY", &sim_rom_delay, 32, "ROM memory reference delay", REG_READ_ONLY),
    DRDATA("TICK_RATE_0", &sim_rtcs[0].hz, 32, "Timer 0 Ticks Per Second"),
    DRDATA("TICK_SIZE_0", &sim_rtcs[0].currd, 32, "Timer 0 Tick Size"),
    DRDATA("TICK_RATE_1", &sim_rtcs[1].hz, 32, "Timer 1 Ticks Per Second"),
    DRDATA("TICK_SIZE_1", &sim_rtcs[1].currd, 32, "Timer 1 Tick Size"),
    DRDATA("TICK_RATE_2", &sim_rtcs[2].hz, 32, "Timer 2 Ticks Per Second"),
    DRDATA("TICK_SIZE_2", &sim_rtcs[2].currd, 32, "Timer 2 Tick Size"),
    DRDATA("TICK_RATE_3", &sim_rtcs[3].hz, 32, "Timer 3 Ticks Per Second"),
    DRDATA("TICK_SIZE_3", &sim_rtcs[3].currd, 32, "Timer 3 Tick Size"),
    DRDATA("TICK_RATE_4", &sim_rtcs[4].hz, 32, "Timer 4 Ticks Per Second"),
    DRDATA("TICK_SIZE_4", &sim_rtcs[4].currd, 32, "Timer 4 Tick Size"),
    DRDATA("TICK_RATE_5", &sim_rtcs[5].hz, 32, "Timer 5 Ticks Per Second"),
    DRDATA("TICK_SIZE_5", &sim_rtcs[5].currd, 32, "Timer 5 Tick Size"),
    DRDATA("TICK_RATE_6", &sim_rtcs[6].hz, 32, "Timer 6 Ticks Per Second"),
    DRDATA("TICK_SIZE_6", &sim_rtcs[6].currd, 32, "Timer 6 Tick Size"),
    DRDATA("TICK_RATE_7", &sim_rtcs[7].hz, 32, "Timer 7 Ticks Per Second"),
    DRDATA("TICK_SIZE_7", &sim_rtcs[7].currd, 32, "Timer 7 Tick Size"),
    DRDATA("INTERNAL_TICK_RATE", &sim_int_clk_tps, 32, "Internal Timer Ticks Per Second"),
    DRDATA("INTERNAL_TICK_SIZE", &sim_rtcs[SIM_INTERNAL_CLK].currd, 32, "Internal Timer Tick Size"),
    REG_END,
};

// Only the start delay and the drift limit can be changed by a deposit; the remaining entries show
// the state of the throttle.
REGISTER sim_throttle_regs[] = {
    DRDATA("THROT_MS_START", &sim_throt_ms_start, 32, "Throttle measurement start time", REG_READ_ONLY),
    DRDATA("THROT_MS_STOP", &sim_throt_ms_stop, 32, "Throttle measurement stop time", REG_READ_ONLY),
    DRDATA("THROT_TYPE", &sim_throt_type, 32, "Throttle type", REG_READ_ONLY),
    DRDATA("THROT_VAL", &sim_throt_val, 32, "Throttle mode value", REG_READ_ONLY),
    DRDATA("THROT_STATE", &sim_throt_state, 32, "Throttle state", REG_READ_ONLY),
    DRDATA("THROT_SLEEP_TIME", &sim_throt_sleep_time, 32, "Throttle sleep time", REG_READ_ONLY),
    DRDATA("THROT_WAIT", &sim_throt_wait, 32, "Throttle execution interval before sleep", REG_READ_ONLY),
    DRDATA("THROT_DELAY", &sim_throt_delay, 32, "Seconds before throttling starts"),
    DRDATA("THROT_DRIFT_PCT", &sim_throt_drift_pct, 32, "Percent of throttle drift before correction"),
    REG_END,
};

// Each name selects one mask used by the tmr_debug calls. Some messages carry two masks, such as
// those about changing the calibrated timer. The null entry ends the table.
DEBTAB sim_timer_debug[] = {
    {"IDLE", TIMER_DBG_IDLE, "Idling activities"},
    {"QUEUE", TIMER_DBG_QUEUE, "Event queuing activities"},
    {"MUX", TIMER_DBG_MUX, "Tmxr scheduling activities"},
    {"TRACE", TIMER_DBG_TRACE, "Trace routine calls"},
    {"CALIB", TIMER_DBG_CALIB, "Calibration activities"},
    {"TIME", TIMER_DBG_TIME, "Activation and scheduling activities"},
    {"THROT", TIMER_DBG_THROT, "Throttling activities"},
    {"IACK", TIMER_DBG_IACK, "interrupt acknowledgement activities"},
    {"CHECK", TIMER_DBG_CHECK, "Check scheduled activation time"},
    {"INTER", TIMER_DBG_INTER, "Internal timer activities"},
    {"GETTIME", TIMER_DBG_GETTIME, "get_time activities"},
    {nullptr, 0, nullptr},
};

const char* sim_timer_description(DEVICE*) { return "Clock Assist facilities"; }
const char* sim_int_timer_description(DEVICE*) { return "Internal Timer"; }
const char* sim_stop_description(DEVICE*) { return "Stop facility"; }
const char* sim_throttle_description(DEVICE*) { return "Throttle facility"; }

// Builds a device record for internal use. The designated initialisers must stay in the order in
// which DEVICE declares its fields, and the parameters follow a different order: count comes
// before the registers.
constexpr DEVICE internal_device(const char* name, UNIT* units, uint32_t count, REGISTER* regs,
                                 t_stat (*reset)(DEVICE*), uint32_t flags, DEBTAB* debug,
                                 const char* (*description)(DEVICE*)) {
    return DEVICE{
        .name = name, .units = units, .registers = regs, .modifiers = nullptr,
        .unit_count = count, .addr_radix = 0, .addr_width = 0, .addr_incr = 0,
        .data_radix = 0, .data_width = 0, .examine = nullptr, .deposit = nullptr,
        .reset = reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
        .context = nullptr, .flags = flags, .debug_mask = 0, .debug_flags = debug,
        .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr,
        .attach_help = nullptr, .help_context = nullptr, .description = description,
        .break_types = nullptr,
    };
}

}  // namespace

// The only one of the four with a reset routine and a debug table. The tmr_debug messages all go
// through this device, so debugging of the timers is switched on here, whichever unit is
// concerned.
DEVICE sim_timer_dev = internal_device("INT-CLOCK", sim_timer_units, SIM_NTIMERS + 1,
                                       sim_timer_regs, sim_timer_clock_reset,
                                       DEVICE_DEBUG | DEVICE_NO_SAVE, sim_timer_debug,
                                       sim_timer_description);
// Joins the internal device list only when the internal timer is started, unlike the clock and
// throttle devices, which sim_timer_init adds.
DEVICE sim_int_timer_dev = internal_device("INT-TIMER", &sim_internal_timer_unit, 1, nullptr,
                                           nullptr, DEVICE_NO_SAVE, nullptr,
                                           sim_int_timer_description);
DEVICE sim_stop_dev = internal_device("INT-STOP", &sim_stop_unit, 1, nullptr, nullptr,
                                      DEVICE_NO_SAVE, nullptr, sim_stop_description);
DEVICE sim_throttle_dev = internal_device("INT-THROTTLE", &sim_throttle_unit, 1, sim_throttle_regs, nullptr,
                                          DEVICE_NO_SAVE, nullptr, sim_throttle_description);
