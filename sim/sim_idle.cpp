// Idling and throttling: the two ways a run keeps from burning the host.
//
// Idling: when the processor detects its wait loop and only idle-capable
// events lie ahead, sim_idle sleeps the host until the next event and turns
// the sleep back into the instructions the loop would have run, at the
// calibrated rate, so simulated time moves as if it had spun.
//
// Throttling: SET THROTTLE caps the rate (megacycles, kilocycles, a
// percentage of the measured peak, or n instructions then t ms of sleep).
// The INT-THROTTLE unit measures the achieved rate for a while (state 1),
// then sleeps after every `wait` instructions (state 2), correcting the wait
// when the rate drifts. Idling and throttling exclude each other.
//
// Rates and waits are computed in doubles and 64 bits and clamped into the
// 32-bit registers: a megacycle value times a million, or a fast host's rate
// times a sleep, easily passes 2^31.
#include "scp.h"
#include "sim_timer_impl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

// Throttle state (INT-THROTTLE registers).
uint32_t sim_throt_ms_start = 0;
uint32_t sim_throt_ms_stop = 0;
int32_t sim_throt_val = 0;
int32_t sim_throt_state = 0;
int32_t sim_throt_sleep_time = 0;
int32_t sim_throt_wait = 0;
int32_t sim_throt_delay = 3;
int32_t sim_throt_drift_pct = 5;
double sim_throt_inst_start = 0;
double sim_throt_peak_cps = 0;

// Idle state.
double sim_idle_end_time = 0;
bool sim_idle_too_short = false;

namespace {

constexpr int32_t IDLE_STABLE_MIN = 2;
constexpr int32_t IDLE_STABLE_MAX = 600;
constexpr int32_t THROT_MIN_WAIT = 50;        // instructions between sleeps, at least
constexpr int32_t THROT_MAX_SLEEP_MS = 10000; // where growing the sleep gives up

// Counts the idle call as one instruction when the caller asked for it.
inline bool no_idle(bool count_cycle) {
    if (count_cycle) --sim_interval;
    return false;
}

const char* head_name() {
    return sim_event_queue == SIM_QUEUE_END ? "" : sim_unit_display_name(sim_event_queue);
}

}  // namespace

// ---------------------------------------------------------------------------
// Idling

bool sim_idle(uint32_t tmr, bool count_cycle) {
    if (tmr > static_cast<uint32_t>(SIM_NTIMERS)) return no_idle(count_cycle);
    SIM_RTC& r = sim_rtcs[tmr];
    const int sin_cyc = count_cycle ? 1 : 0;
    if (r.catchup_pending) {
        if (sim_dbg_enabled(TIMER_DBG_CALIB, &sim_timer_dev))
            tmr_debug(TIMER_DBG_CALIB,
                      "sim_idle(tmr=%d, sin_cyc=%d) - accelerating pending catch-up tick before idling %s\n",
                      static_cast<int>(tmr), sin_cyc, sim_unit_display_name(r.clock_unit));
        sim_reactivate(r.timer_unit, 0);
        return no_idle(count_cycle);
    }
    const bool empty = sim_event_queue == SIM_QUEUE_END;
    if (!sim_idle_enabled || (empty && !sim_asynch_timer) ||
        (!empty && !(sim_event_queue->flags & UNIT_IDLE_CAPABLE)) || r.elapsed < sim_idle_stable) {
        if (sim_dbg_enabled(TIMER_DBG_IDLE, &sim_timer_dev))
            tmr_debug(TIMER_DBG_IDLE, "Can't idle: %s - elapsed: %d.%03d\n",
                      !sim_idle_enabled ? "idle disabled"
                      : r.elapsed < sim_idle_stable ? "not stable"
                                                    : head_name(),
                      r.elapsed, r.ticks);
        return no_idle(count_cycle);
    }
    if (sim_timer_catchup_check(0)) {
        if (sim_dbg_enabled(TIMER_DBG_CALIB, &sim_timer_dev))
            tmr_debug(TIMER_DBG_CALIB, "sim_idle(tmr=%d, sin_cyc=%d) - rescheduling catchup tick for %s\n",
                      static_cast<int>(tmr), sin_cyc, sim_unit_display_name(r.clock_unit));
        return no_idle(count_cycle);
    }
    if (sim_dbg_enabled(TIMER_DBG_TRACE, &sim_timer_dev))
        tmr_debug(TIMER_DBG_TRACE, "sim_idle(tmr=%d, sin_cyc=%d)\n", static_cast<int>(tmr), sin_cyc);
    if (sim_idle_cyc_ms == 0) {
        const int64_t per_sec = static_cast<int64_t>(r.currd) * r.hz;
        sim_idle_cyc_ms = sim_timer_clamp32(per_sec / 1000);
        if (sim_idle_rate_ms > 0 && sim_idle_rate_ms <= 1000)
            sim_idle_cyc_sleep = sim_timer_clamp32(per_sec / (1000 / sim_idle_rate_ms));
    }
    if (sim_idle_rate_ms == 0 || sim_idle_cyc_ms == 0) {
        if (sim_dbg_enabled(TIMER_DBG_IDLE, &sim_timer_dev))
            tmr_debug(TIMER_DBG_IDLE, "not possible idle_rate_ms=%d - cyc/ms=%d\n", sim_idle_rate_ms,
                      sim_idle_cyc_ms);
        return no_idle(count_cycle);
    }
    const uint32_t countdown = sim_interval > 0 ? static_cast<uint32_t>(sim_interval) : 0;
    // Rounded to the nearest ms (a half stays short): cut down to whole ms,
    // the rest of every wait would run the idle loop busily, several per
    // cent of a core for a guest ticking at 100 Hz.
    const uint32_t cyc_ms = static_cast<uint32_t>(sim_idle_cyc_ms);
    const uint32_t w_ms = (countdown + (cyc_ms - 1) / 2) / cyc_ms;
    int64_t wait;
    if (r.catchup_eligible && r.currd > 0)
        wait = static_cast<int64_t>(countdown) * 1000 / r.currd;
    else
        wait = static_cast<int64_t>(w_ms) * 1000 / sim_idle_rate_ms;
    if (wait < 500) {
        if (!sim_idle_too_short && sim_dbg_enabled(TIMER_DBG_IDLE, &sim_timer_dev))
            tmr_debug(TIMER_DBG_IDLE, "no wait, too short: %d usecs\n", static_cast<int>(wait));
        sim_idle_too_short = true;
        return no_idle(count_cycle);
    }
    sim_idle_too_short = false;
    if (sim_dbg_enabled(TIMER_DBG_IDLE, &sim_timer_dev)) {
        if (empty)
            tmr_debug(TIMER_DBG_IDLE, "sleeping for %d ms - pending event in %d instructions\n",
                      static_cast<int>(w_ms), sim_interval);
        else
            tmr_debug(TIMER_DBG_IDLE, "sleeping for %d ms - pending event on %s in %d instructions\n",
                      static_cast<int>(w_ms), head_name(), sim_interval);
    }
    const uint32_t slept = sim_os_ms_sleep(w_ms);
    r.time_idled += slept;
    // The sleep stands for the instructions the wait loop would have run,
    // less those it did run since the last sleep (half a sleep's worth when
    // it ran longer than that); never a negative count, so time never steps
    // back.
    const double now = sim_elapsed_time();
    const double ran = now - sim_idle_end_time;
    int64_t account = static_cast<int64_t>(slept) * sim_idle_cyc_ms;
    if (ran > sim_idle_cyc_sleep)
        account -= sim_idle_cyc_sleep / 2;
    else if (ran > 0)
        account -= static_cast<int64_t>(ran);
    account = std::clamp<int64_t>(account, 0, INT32_MAX);
    sim_interval -= static_cast<int32_t>(account);
    sim_idle_end_time = sim_elapsed_time();
    if (sim_dbg_enabled(TIMER_DBG_IDLE, &sim_timer_dev)) {
        if (sim_event_queue == SIM_QUEUE_END)
            tmr_debug(TIMER_DBG_IDLE, "slept for %d ms - pending event in %d instructions\n",
                      static_cast<int>(slept), sim_interval);
        else
            tmr_debug(TIMER_DBG_IDLE, "slept for %d ms - pending event on %s in %d instructions\n",
                      static_cast<int>(slept), head_name(), sim_interval);
    }
    return true;
}

t_stat sim_set_idle(UNIT*, int32_t, const char* text, void*) {
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        errno = 0;
        const long v = std::isdigit(static_cast<unsigned char>(*text)) ? std::strtol(text, &end, 10) : -1;
        if (v < IDLE_STABLE_MIN || v > IDLE_STABLE_MAX || errno != 0 || end == nullptr || *end != '\0')
            return sim_print_msg(SCPE_ARG, "Invalid Stability value: %s.  Valid values range from %d to %d.\n",
                                 text, IDLE_STABLE_MIN, IDLE_STABLE_MAX);
        sim_idle_stable = static_cast<int32_t>(v);
    }
    sim_idle_enabled = 1;
    if (sim_throt_type != 0) {
        sim_throt_type = 0;
        sim_cancel(&sim_throttle_unit);
        sim_print_all("Throttling disabled\n");
    }
    return SCPE_OK;
}

t_stat sim_clr_idle(UNIT*, int32_t, const char*, void*) {
    sim_idle_enabled = 0;
    return SCPE_OK;
}

// Checks a stability text without taking it: SET CPU IDLE=os:n tests n
// before it switches the pattern.
bool sim_idle_stability_valid(const char* text) {
    if (text == nullptr || *text == '\0') return true;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && v >= IDLE_STABLE_MIN && v <= IDLE_STABLE_MAX;
}

// ---------------------------------------------------------------------------
// SET THROTTLE, SET NOTHROTTLE, SHOW THROTTLE

namespace {

void throttle_cancel() {
    sim_throt_type = SIM_THROT_NONE;
    sim_cancel(&sim_throttle_unit);
}

// The desired rate of the current throttle, instructions per second.
double desired_cps() {
    switch (sim_throt_type) {
    case SIM_THROT_MCYC: return sim_throt_val * 1e6;
    case SIM_THROT_KCYC: return sim_throt_val * 1e3;
    case SIM_THROT_PCT: return sim_throt_val * sim_throt_peak_cps / 100.0;
    default: return 0;
    }
}

// Instructions to run between sleeps of `sleep` ms so that a host running
// `cps` instructions a second achieves d_cps: the sleep grows by the host's
// sleep increment (at least a millisecond) while that is under 50.
int32_t throttle_wait_for(double cps, double d_cps) {
    const int32_t step = std::max<int32_t>(1, static_cast<int32_t>(sim_os_sleep_inc_ms));
    auto compute = [&] {
        return sim_timer_clamp32(sim_throt_sleep_time * d_cps * cps / ((cps - d_cps) * 1000.0));
    };
    int32_t wait = compute();
    while (wait < THROT_MIN_WAIT && sim_throt_sleep_time < THROT_MAX_SLEEP_MS) {
        sim_throt_sleep_time += step;
        wait = compute();
        if (sim_dbg_enabled(TIMER_DBG_THROT, &sim_timer_dev))
            tmr_debug(TIMER_DBG_THROT,
                      "sim_throt_svc() Wait too small, increasing sleep time to %d ms.  Values a_cps = %f, d_cps = %f, wait = %d\n",
                      sim_throt_sleep_time, cps, d_cps, wait);
    }
    return std::max(1, wait);
}

void throttle_restart_measurement() {
    sim_throt_ms_start = sim_os_msec();
    sim_throt_inst_start = sim_elapsed_time();
}

}  // namespace

t_stat sim_set_throt(int32_t flag, const char* text) {
    const std::string arg = text ? text : "";
    if (flag == 0) {
        if (!arg.empty()) return sim_print_msg(SCPE_ARG, "Unexpected NOTHROTTLE argument: %s\n", arg.c_str());
        throttle_cancel();
        return SCPE_OK;
    }
    if (sim_idle_rate_ms == 0)
        return sim_print_msg(SCPE_NOFNC, "Throttling is not available, Minimum OS sleep time is %dms\n",
                             static_cast<int>(sim_os_sleep_min_ms));
    if (arg.empty()) return sim_print_msg(SCPE_ARG, "Missing throttle mode\n");
    // The number: decimal digits, kept in 32 bits (longer is no rate).
    size_t p = 0;
    uint64_t value = 0;
    while (p < arg.size() && std::isdigit(static_cast<unsigned char>(arg[p]))) {
        value = value * 10 + static_cast<uint64_t>(arg[p] - '0');
        if (value > INT32_MAX) break;
        ++p;
    }
    if (p == 0 || value > INT32_MAX || p == arg.size())
        return sim_print_msg(SCPE_ARG, "Invalid throttle setting: %s\n", arg.c_str());
    int32_t type;
    int64_t sleep = 0;
    switch (std::toupper(static_cast<unsigned char>(arg[p]))) {
    case 'M': type = SIM_THROT_MCYC; break;
    case 'K': type = SIM_THROT_KCYC; break;
    case '%':
        type = SIM_THROT_PCT;
        if (value < 1 || value > 99)
            return sim_print_msg(SCPE_ARG, "Invalid throttle setting: %s\n", arg.c_str());
        break;
    case '/': {
        type = SIM_THROT_SPC;
        size_t q = p + 1;
        while (q < arg.size() && std::isdigit(static_cast<unsigned char>(arg[q])) && sleep <= INT32_MAX) {
            sleep = sleep * 10 + (arg[q] - '0');
            ++q;
        }
        if (q != arg.size() || value == 0)
            return sim_print_msg(SCPE_ARG, "Invalid throttle delay specifier: %s\n", arg.c_str());
        if (sleep == 0 || sleep > INT32_MAX)
            return sim_print_msg(SCPE_ARG, "Invalid throttle setting: %s\n", arg.c_str());
        break;
    }
    default: return sim_print_msg(SCPE_ARG, "Invalid throttle setting: %s\n", arg.c_str());
    }
    // No rate at all is not a throttle.
    if (value == 0) return sim_print_msg(SCPE_ARG, "Invalid throttle setting: %s\n", arg.c_str());
    sim_throt_type = type;
    if (sim_idle_enabled) {
        sim_print_all("Idling disabled\n");
        sim_idle_enabled = 0;
    }
    sim_throt_sleep_time = sim_idle_rate_ms;
    // A new rate is measured afresh (only a fixed n/t pattern needs none).
    sim_throt_state = SIM_THROT_STATE_INIT;
    sim_throt_wait = 0;
    if (type == SIM_THROT_SPC) {
        int64_t count = static_cast<int64_t>(value);
        if (sleep < sim_idle_rate_ms) {
            count *= (sim_idle_rate_ms + sleep - 1) / sleep;
            sleep = sim_idle_rate_ms;
        }
        sim_throt_val = sim_timer_clamp32(count);
        sim_throt_sleep_time = static_cast<int32_t>(sleep);
        sim_throt_state = SIM_THROT_STATE_THROTTLE;
        sim_throt_wait = sim_throt_val;
    } else {
        sim_throt_val = static_cast<int32_t>(value);
    }
    return SCPE_OK;
}

t_stat sim_show_throt(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    if (sim_idle_rate_ms == 0) {
        sim_print_stream(st, "Throttling:                    Not Available\n");
        return SCPE_OK;
    }
    auto sleeping = [&](int32_t every) {
        sim_print_stream(st, "Throttling by sleeping for:    %d ms every %d cycles\n", sim_throt_sleep_time,
                         every);
    };
    switch (sim_throt_type) {
    case SIM_THROT_MCYC:
        sim_print_stream(st, "Throttle:                      %d megacycles\n", sim_throt_val);
        if (sim_throt_wait) sleeping(sim_throt_wait);
        break;
    case SIM_THROT_KCYC:
        sim_print_stream(st, "Throttle:                      %d kilocycles\n", sim_throt_val);
        if (sim_throt_wait) sleeping(sim_throt_wait);
        break;
    case SIM_THROT_PCT:
        if (sim_throt_wait) {
            sim_print_stream(st, "Throttle:                      %d%% of %s cycles per second\n", sim_throt_val,
                             sim_format_count(sim_throt_peak_cps));
            sleeping(sim_throt_wait);
        } else {
            sim_print_stream(st, "Throttle:                      %d%%\n", sim_throt_val);
        }
        break;
    case SIM_THROT_SPC:
        sim_print_stream(st, "Throttle:                      %d/%d\n", sim_throt_val, sim_throt_sleep_time);
        sleeping(sim_throt_val);
        break;
    default:
        sim_print_stream(st, "Throttling:                    Disabled\n");
        break;
    }
    if (sim_throt_type != SIM_THROT_NONE && sim_throt_state != SIM_THROT_STATE_THROTTLE)
        sim_print_stream(st, "Throttle State:                %s - wait: %d\n",
                         sim_throt_state == SIM_THROT_STATE_TIME ? "Timing" : "Waiting for Init",
                         sim_throt_wait);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// The throttle unit

void sim_throt_sched() {
    if (sim_throt_type == SIM_THROT_NONE) return;
    if (sim_throt_state == SIM_THROT_STATE_THROTTLE) {
        throttle_restart_measurement();
        sim_activate(&sim_throttle_unit, std::max(1, sim_throt_wait));
    } else {
        sim_throt_state = SIM_THROT_STATE_INIT;
        sim_activate(&sim_throttle_unit, 1000);
    }
}

namespace {

// The host cannot keep up with the desired rate: throttling ends.
void throttle_too_slow(double a_cps, double d_cps) {
    if (sim_dbg_enabled(TIMER_DBG_THROT, &sim_timer_dev))
        tmr_debug(TIMER_DBG_THROT, "sim_throt_svc() CPU too slow.  Values a_cps = %f, d_cps = %f\n", a_cps,
                  d_cps);
    sim_throt_state = SIM_THROT_STATE_INIT;
    sim_print_all("*********** WARNING ***********\n");
    std::string want = sim_format_count(d_cps);
    sim_print_all("Host CPU is too slow to simulate %s instructions per second\n", want.c_str());
    sim_print_all("Host CPU can only simulate %s instructions per second\n", sim_format_count(sim_throt_peak_cps));
    sim_print_all("Throttling disabled.\n");
    throttle_cancel();
}

// Every running timer starts its next second at the throttled speed, as if
// the last second had run at d_cps.
void throttle_prime_timers(double d_cps) {
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t) {
        SIM_RTC& r = sim_rtcs[t];
        if (r.hz == 0) continue;
        r.nxintv = 1000;
        r.currd = std::max(1, sim_timer_clamp32(d_cps / r.hz));
        r.ticks = r.hz - 1;
        r.rtime = static_cast<uint32_t>(1000 / r.hz) + sim_throt_ms_start - 1000;
        r.gtime = sim_throt_inst_start - d_cps + d_cps / r.hz;
        r.based = r.currd;
        if (r.clock_unit) {
            sim_cancel(r.clock_unit);
            sim_activate(r.clock_unit, r.currd);
        }
    }
}

}  // namespace

t_stat sim_throt_svc(UNIT* uptr) {
    const double d_cps = desired_cps();
    const bool debug = sim_dbg_enabled(TIMER_DBG_THROT, &sim_timer_dev);
    if (sim_throt_state == SIM_THROT_STATE_INIT) {
        const bool timer_runs = sim_calb_tmr >= 0 && sim_rtcs[sim_calb_tmr].hz > 0;
        if (timer_runs) {
            const SIM_RTC& r = sim_rtcs[sim_calb_tmr];
            if (r.calibrations < sim_throt_delay) {
                throttle_restart_measurement();
                if (debug)
                    tmr_debug(TIMER_DBG_THROT, "sim_throt_svc(INIT) Deferring until stable (%d more seconds)\n",
                              sim_throt_delay - r.calibrations);
                sim_activate(uptr, std::max(1, sim_timer_clamp32(static_cast<int64_t>(r.currd) * r.hz)));
                return SCPE_OK;
            }
            if (debug)
                tmr_debug(TIMER_DBG_THROT,
                          "sim_throt_svc(INIT) Computing Throttling values based on the last second's execution rate\n");
            sim_throt_state = SIM_THROT_STATE_TIME;
            sim_throt_peak_cps = std::max(sim_throt_peak_cps, sim_timer_inst_per_sec());
            return sim_throt_svc(uptr);  // on with the timing at once
        }
        if (debug)
            tmr_debug(TIMER_DBG_THROT,
                      "sim_throt_svc(INIT) Calibrated timer not available. Falling back to legacy method\n");
        if (sim_throt_type == SIM_THROT_PCT && sim_throt_peak_cps <= 0) {
            // No rate known to take a percentage of: wait for one.
            sim_throt_wait = SIM_IDLE_INTERVAL;
            sim_activate(uptr, sim_throt_wait);
            return SCPE_OK;
        }
        sim_os_ms_sleep(static_cast<uint32_t>(sim_idle_rate_ms));
        throttle_restart_measurement();
        switch (sim_throt_type) {
        case SIM_THROT_SPC:
            sim_throt_wait = sim_throt_val;
            sim_throt_state = SIM_THROT_STATE_THROTTLE;
            break;
        default:
            sim_throt_wait = std::max(1, sim_timer_clamp32(d_cps));
            sim_throt_state = SIM_THROT_STATE_TIME;
            break;
        }
        if (debug) tmr_debug(TIMER_DBG_THROT, "sim_throt_svc(INIT) Starting.  Values wait = %d\n", sim_throt_wait);
    } else if (sim_throt_state == SIM_THROT_STATE_TIME) {
        sim_throt_ms_stop = sim_os_msec();
        const uint32_t elapsed = sim_throt_ms_stop - sim_throt_ms_start;
        const double now = sim_elapsed_time();
        const double done = now - sim_throt_inst_start;
        if (elapsed >= 10) {
            const double a_cps = done * 1000.0 / elapsed;
            // At exactly the desired rate there is no time left to sleep.
            if (a_cps <= d_cps) {
                throttle_too_slow(a_cps, d_cps);
                return SCPE_OK;
            }
            sim_throt_wait = throttle_wait_for(a_cps, d_cps);
            sim_throt_ms_start = sim_throt_ms_stop;
            sim_throt_inst_start = now;
            sim_throt_state = SIM_THROT_STATE_THROTTLE;
            if (debug)
                tmr_debug(TIMER_DBG_THROT,
                          "sim_throt_svc() Throttle values a_cps = %f, d_cps = %f, wait = %d, sleep = %d ms\n",
                          a_cps, d_cps, sim_throt_wait, sim_throt_sleep_time);
            throttle_prime_timers(d_cps);
        } else {
            if (done >= 100000000.0) {
                sim_print_all("Can't throttle.  Host CPU is too fast with a minimum sleep time of %d ms\n",
                              sim_idle_rate_ms);
                sim_throt_state = SIM_THROT_STATE_INIT;
                throttle_cancel();
                return SCPE_OK;
            }
            if (debug)
                tmr_debug(TIMER_DBG_THROT, "sim_throt_svc() Not enough time.  %d ms executing %.f instructions.\n",
                          static_cast<int>(elapsed), done);
            sim_throt_wait = std::max(1, sim_timer_clamp32(4 * done));
            sim_throt_inst_start = sim_elapsed_time();
            sim_os_ms_sleep(static_cast<uint32_t>(sim_idle_rate_ms));
            sim_throt_ms_start = sim_os_msec();
        }
    } else {
        sim_os_ms_sleep(static_cast<uint32_t>(sim_throt_sleep_time));
        const uint32_t elapsed = sim_os_msec() - sim_throt_ms_start;
        if (elapsed >= 10000) {
            const double a_cps = (sim_elapsed_time() - sim_throt_inst_start) * 1000.0 / elapsed;
            if (sim_throt_type == SIM_THROT_SPC) {
                if (debug)
                    tmr_debug(TIMER_DBG_THROT, "sim_throt_svc() Recalibrating Special %d/%u Cycles Per Second of %f\n",
                              sim_throt_wait, static_cast<unsigned>(sim_throt_sleep_time), a_cps);
                throttle_restart_measurement();
            } else if (d_cps > 0) {
                const double drift = std::fabs((d_cps - a_cps) * 100.0 / d_cps);
                if (drift > sim_throt_drift_pct) {
                    if (debug)
                        tmr_debug(TIMER_DBG_THROT,
                                  "sim_throt_svc() Recalibrating throttle based on values a_cps = %f, d_cps = %f deviating by %.2f%% from the desired value\n",
                                  a_cps, d_cps, drift);
                    if (a_cps - d_cps > d_cps * (100 - sim_throt_drift_pct) / 100.0) {
                        if (debug)
                            tmr_debug(TIMER_DBG_THROT,
                                      "sim_throt_svc() Restarting calibrating throttle going too fast: a_cps = %f, d_cps = %f deviating by %.2f%% from the desired value\n",
                                      a_cps, d_cps, drift);
                        // A peak not above the desired rate gives no sleep to
                        // compute from: the achieved rate does.
                        const double base = sim_throt_peak_cps > d_cps ? sim_throt_peak_cps : a_cps;
                        sim_throt_wait = throttle_wait_for(base, d_cps);
                    } else {
                        const int64_t adjust =
                            static_cast<int64_t>(static_cast<double>(sim_throt_wait) * (d_cps - a_cps) / d_cps);
                        if (debug)
                            tmr_debug(TIMER_DBG_THROT, "sim_throt_svc() Adjusting wait before sleep interval by %d\n",
                                      static_cast<int>(std::clamp<int64_t>(adjust, INT32_MIN, INT32_MAX)));
                        sim_throt_wait = std::max(1, sim_timer_clamp32(static_cast<int64_t>(sim_throt_wait) + adjust));
                    }
                    if (debug)
                        tmr_debug(TIMER_DBG_THROT,
                                  "sim_throt_svc() Throttle values a_cps = %f, d_cps = %f, wait = %d, sleep = %d ms\n",
                                  a_cps, d_cps, sim_throt_wait, sim_throt_sleep_time);
                    throttle_restart_measurement();
                }
            }
        }
    }
    if (sim_throt_type != SIM_THROT_NONE) sim_activate(uptr, std::max(1, sim_throt_wait));
    return SCPE_OK;
}
