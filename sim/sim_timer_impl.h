// State of the timer library shared by its two halves: the calibrated clocks
// (sim_timer.cpp) and the microsecond scheduling with co-scheduling and the
// timer thread (sim_timer_sched.cpp). Not for other components.
#pragma once

#include "sim_timer.h"

#include <atomic>
#include <climits>
#include <cmath>

// One calibration record per timer (0..7 devices, 8 internal).
struct SIM_RTC {
    int32_t hz = 0;                // ticks per second; 0 stopped
    int32_t last_hz = 0;           // rate before the last change
    int32_t currd = 0;             // instructions per tick handed to the device
    int32_t initd = 0;             // value given at initialisation; non-zero: in use
    int32_t based = 0;             // instructions per tick before skew correction
    uint32_t nxintv = 0;           // ms the next simulated second should last
    uint32_t rtime = 0;            // host ms at the last calibration
    uint32_t vtime = 0;            // simulated ms
    double gtime = 0;              // simulated time at the last calibration
    int32_t ticks = 0;             // ticks in the current second
    int32_t elapsed = 0;           // seconds running
    int32_t calibrations = 0;      // calibration opportunities
    uint32_t clock_skip_idle = 0;
    uint32_t clock_skip_backwards = 0;
    uint32_t clock_skip_gap = 0;
    double tick_size = 0;          // seconds per tick
    UNIT* clock_unit = nullptr;    // registered by the device
    UNIT* timer_unit = nullptr;    // our tick unit
    UNIT* cosched_queue = nullptr; // co-scheduled units, ended by SIM_QUEUE_END
    int32_t cosched_interval = 0;  // ticks until the head fires
    uint32_t clock_ticks = 0, clock_ticks_tot = 0;
    uint32_t clock_ticks_acked = 0, clock_ticks_acked_tot = 0;
    uint32_t clock_catchup_ticks = 0, clock_catchup_ticks_tot = 0;
    double clock_tick_time = 0, clock_tick_time_tot = 0;
    int32_t init_count = 0;        // initialisations
    bool catchup_pending = false;
    bool catchup_eligible = false;
    double catchup_base_time = 0;
    uint32_t time_idled = 0;       // host ms slept while calibrated
    uint32_t time_idled_last_calib = 0;
    double init_base_time = 0;     // wall clock at initialisation
    double tick_start_time = 0;    // wall clock when ticking started
    double peak_skew = 0;          // seconds; negative: fast
};

extern SIM_RTC sim_rtcs[SIM_NTIMERS + 1];
extern int32_t sim_calb_tmr_last;   // calibrated timer at the last stop
extern double sim_inst_per_sec_last;  // rate at the last stop
extern double sim_stop_time;        // wall clock at the last stop
extern uint32_t sim_int_clk_tps;    // internal timer ticks per second
extern double sim_timer_stop_at;    // SET CLOCK STOP: simulated time

// The rate as the timer thread may read it: published by the simulation
// thread whenever a calibration changes it.
extern std::atomic<double> sim_timer_published_ips;
void sim_timer_publish_ips();

// Test seam: when set, replaces the host millisecond clock.
extern uint32_t (*sim_timer_msec_source)();
// Test seam: when set, stands in for the host sleep and returns the ms slept.
extern uint32_t (*sim_timer_sleep_hook)(uint32_t msec);

// Maps a caller's timer number to an index 0..8, or -1 for none.
inline int32_t sim_timer_index(int32_t tmr) {
    if (tmr == SIM_INTERNAL_TIMER) return SIM_INTERNAL_CLK;
    if (tmr < 0 || tmr > SIM_INTERNAL_CLK) return -1;
    return tmr;
}

// Instruction counts are 32-bit; computed ones saturate instead of wrapping.
inline int32_t sim_timer_clamp32(double value) {
    if (!(value > 0)) return 0;  // also NaN
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(value);
}
inline int32_t sim_timer_clamp32(int64_t value) {
    if (value <= 0) return 0;
    if (value >= INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

// Instructions until a unit in the event queue fires, without the +1 of
// sim_activate_time_raw; 0 when it is not queued.
int32_t sim_timer_time_left(UNIT* uptr);

// Moves every unit co-scheduled on a timer to the event queue (after 1
// instruction, the rest of its wait less `usecs_less` as remaining
// microseconds).
void sim_timer_release_cosched(int32_t tmr, double usecs_less);
// Catch-up tick check of timer 0.
bool sim_timer_catchup_check(int32_t delay);
// "HH:MM:SS" of a wall-clock time in local time, into hms (9 bytes); returns
// the fraction of the second.
double sim_timer_local_hms(double wall, char* hms);
// Debug output of INT-CLOCK under one of its flags.
void tmr_debug(uint32_t mask, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Stops the program on a call from the wrong thread.
void sim_timer_thread_check(UNIT* uptr, int line);

// A timer thread that serves the wall-clock queue while a run lasts.
bool sim_timer_thread_running();
