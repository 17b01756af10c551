// What the timer and idle tests share: a host millisecond clock the tests
// move by hand, a device over a test's units, simulated time moved on
// without the event queue, the instruction loop at the host's speed, a
// clock started as a device starts it, and the timer library put back as
// it starts.
#pragma once

#include "instruction_loop.h"
#include "scp.h"
#include "sim_timer_impl.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace timer_fixture {

// The host's millisecond clock (sim_timer_msec_source while a test runs).
inline double fake_ms = 1000000.0;
inline uint32_t fake_msec() { return static_cast<uint32_t>(fake_ms); }

// Host speed of the instruction loop below, in instructions per second:
// the fake millisecond clock advances with the instructions "executed".
inline double host_rate = 1e6;

// A device with the test's units and nothing else.
inline DEVICE test_device(const char* name, UNIT* units, uint32_t count) {
    return {
        .name = name, .units = units, .registers = nullptr, .modifiers = nullptr,
        .unit_count = count, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
        .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
        .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
        .context = nullptr, .flags = 0, .debug_mask = 0, .debug_flags = nullptr,
        .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
        .help_context = nullptr, .description = nullptr, .break_types = nullptr,
    };
}

// Advances simulated time without serving events; with host_clock, the fake
// host clock moves with it at the host's speed.
inline void advance(double instructions, bool host_clock) {
    while (instructions > 0) {
        const double step = std::min(instructions, 1e9);
        // The countdown is 32-bit: rebase it before it would wrap, as the
        // instruction loop does when it runs due events (the queue is empty).
        if (sim_interval < -1000000000) sim_run_due_events();
        sim_interval -= static_cast<int32_t>(step);
        sim_elapsed_time();
        if (host_clock) fake_ms += step / host_rate * 1000.0;
        instructions -= step;
    }
}

// Runs n instructions, the fake host clock moving at the host's speed.
inline t_stat execute(int64_t n) {
    return run_instructions(n, [] { fake_ms += 1000.0 / host_rate; });
}

// The clock's timer 0 at hz, started by its device as at the start of a run.
inline void start_clock(UNIT* clock, int32_t hz, int32_t initial = 5000) {
    sim_run_flag = 1;
    sim_start_timer_services();
    sim_activate(clock, sim_rtcn_init_unit(clock, initial, 0));
    sim_rtcn_calb(hz, 0);
}

// The timer library as it starts, on the fake host clock, and the test's
// units off every queue (each gets its device back from the caller). The
// caller registers the internal timer's unit last, once its own state is
// back too.
inline void reset_timer_library(std::initializer_list<UNIT*> units) {
    sim_record_simulation_thread();
    sim_run_flag = 0;
    sim_stop_timer_services();
    sim_timer_msec_source = fake_msec;
    fake_ms = 1000000.0;
    host_rate = 1e6;
    for (int32_t i = 0; i <= SIM_NTIMERS; ++i) {
        if (sim_rtcs[i].clock_unit) sim_rtcs[i].clock_unit->dyn_flags &= ~UNIT_DYN_TIMER;
        SIM_RTC fresh;
        fresh.timer_unit = &sim_timer_units[i];
        fresh.cosched_queue = SIM_QUEUE_END;
        sim_rtcs[i] = fresh;
    }
    sim_event_queue_reset();
    for (UNIT* u : units) {
        u->next = nullptr;
        u->cancel_hook = nullptr;
        u->is_active_hook = nullptr;
        u->usecs_remaining = 0;
        u->dyn_flags = 0;
    }
    sim_calb_tmr = -1;
    sim_calb_tmr_last = -1;
    sim_inst_per_sec_last = 0;
    sim_stop_time = 0;
    sim_timer_stop_at = 0;
    sim_os_tick_hz = 1000;
    sim_idle_rate_ms = 1;
    sim_os_sleep_min_ms = 1;
    sim_os_sleep_inc_ms = 1;
    sim_os_clock_resolution_ms = 1;
    sim_asynch_timer = 0;
    sim_async_io_enabled = 0;
    sim_catchup_ticks = 0;
    sim_calib_idle_threshold = 0;
    sim_stop_request = 0;
}

}  // namespace timer_fixture
