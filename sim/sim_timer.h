// Calibrated clocks, wall-clock scheduling, the timer thread and clock co-scheduling.
//
// Device clocks tick in simulated time; the library converts their ticks per
// second into instructions per tick and corrects the figure once per
// simulated second against the host clock. Timers 0-7 belong to devices,
// timer 8 is the library's own internal timer (callers name it
// SIM_INTERNAL_TIMER). Microsecond delays become instruction delays at the
// calibrated rate, long ones ride on the calibrated timer's ticks, and with
// SET CLOCK ASYNCH a timer thread serves a wall-clock queue during runs.
#pragma once

#include "sim_defs.h"

#include <condition_variable>
#include <ctime>
#include <mutex>

constexpr int32_t SIM_NTIMERS = 8;                    // device timers 0..7
constexpr int32_t SIM_INTERNAL_CLK = SIM_NTIMERS;     // index of the internal timer
constexpr int32_t SIM_INTERNAL_TIMER = 0x40000008;    // how callers name it
constexpr double SIM_ASYNCH_LATENCY_NS = 4000.0;      // cross-thread check latency

// INT-CLOCK debug flags.
constexpr uint32_t TIMER_DBG_IDLE = 0x1;
constexpr uint32_t TIMER_DBG_QUEUE = 0x2;
constexpr uint32_t TIMER_DBG_MUX = 0x4;
constexpr uint32_t TIMER_DBG_TRACE = 0x8;
constexpr uint32_t TIMER_DBG_CALIB = 0x10;
constexpr uint32_t TIMER_DBG_TIME = 0x20;
constexpr uint32_t TIMER_DBG_THROT = 0x40;
constexpr uint32_t TIMER_DBG_IACK = 0x80;
constexpr uint32_t TIMER_DBG_CHECK = 0x100;
constexpr uint32_t TIMER_DBG_INTER = 0x200;
constexpr uint32_t TIMER_DBG_GETTIME = 0x400;

// The library's internal devices.
extern DEVICE sim_timer_dev;      // INT-CLOCK: the nine tick units
extern DEVICE sim_int_timer_dev;  // INT-TIMER: the internal calibrated timer
extern DEVICE sim_stop_dev;       // INT-STOP: SET CLOCK STOP
extern DEVICE sim_throttle_dev;   // INT-THROTTLE
extern UNIT sim_timer_units[SIM_NTIMERS + 1];  // tick units
extern UNIT sim_internal_timer_unit;
extern UNIT sim_stop_unit;
extern UNIT sim_throttle_unit;

// State shared with idling and throttling.
extern int32_t sim_idle_enabled;        // SET CPU IDLE
extern int32_t sim_idle_stable;         // IDLE_STABLE: seconds before idling
extern int32_t sim_idle_rate_ms;        // minimum host sleep; 0: cannot idle or throttle
extern uint32_t sim_os_sleep_min_ms;
extern uint32_t sim_os_sleep_inc_ms;
extern uint32_t sim_os_clock_resolution_ms;
extern uint32_t sim_os_tick_hz;         // host tick rate
extern int32_t sim_idle_cyc_ms;         // IDLE_CYC_MS
extern int32_t sim_idle_cyc_sleep;      // IDLE_CYC_SLEEP
extern int32_t sim_rom_delay;           // ROM_DELAY
extern int32_t sim_throt_type;          // 0: no throttling
extern int32_t sim_calb_tmr;            // calibrated timer, -1 none
extern int32_t sim_asynch_timer;        // SET CLOCK ASYNCH
extern int32_t sim_catchup_ticks;       // SET CLOCK CATCHUP
extern int32_t sim_calib_idle_threshold;  // SET CLOCK CALIB, percent, 0 always

// Idling (called by the processor's idle detection) and SET CPU IDLE/NOIDLE.
bool sim_idle(uint32_t timer, bool count_cycle);
t_stat sim_set_idle(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat sim_clr_idle(UNIT* uptr, int32_t value, const char* text, void* context);
// A stability text SET CPU IDLE=os:n would accept (empty: keep the current).
bool sim_idle_stability_valid(const char* text);
extern double sim_idle_end_time;        // simulated time at the end of the last sleep
extern bool sim_idle_too_short;         // "no wait, too short" traced in this series

// Throttling: SET THROTTLE/NOTHROTTLE, SHOW THROTTLE (also part of SHOW
// CLOCKS), the run's start and the INT-THROTTLE unit's service.
constexpr int32_t SIM_THROT_NONE = 0;
constexpr int32_t SIM_THROT_MCYC = 1;   // megacycles
constexpr int32_t SIM_THROT_KCYC = 2;   // kilocycles
constexpr int32_t SIM_THROT_PCT = 3;    // percent of the peak rate
constexpr int32_t SIM_THROT_SPC = 4;    // n instructions, then t ms of sleep
constexpr int32_t SIM_THROT_STATE_INIT = 0;      // waiting for initialisation
constexpr int32_t SIM_THROT_STATE_TIME = 1;      // timing
constexpr int32_t SIM_THROT_STATE_THROTTLE = 2;  // throttling
extern uint32_t sim_throt_ms_start;     // THROT_MS_START
extern uint32_t sim_throt_ms_stop;      // THROT_MS_STOP
extern int32_t sim_throt_val;           // THROT_VAL
extern int32_t sim_throt_state;         // THROT_STATE
extern int32_t sim_throt_sleep_time;    // THROT_SLEEP_TIME, ms
extern int32_t sim_throt_wait;          // THROT_WAIT, instructions between sleeps
extern int32_t sim_throt_delay;         // THROT_DELAY, calibrations before measuring
extern int32_t sim_throt_drift_pct;     // THROT_DRIFT_PCT
extern double sim_throt_inst_start;     // simulated time at the measurement start
extern double sim_throt_peak_cps;       // highest rate seen when throttling started
t_stat sim_set_throt(int32_t flag, const char* text);
t_stat sim_show_throt(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);
void sim_throt_sched();
t_stat sim_throt_svc(UNIT* uptr);

// The idle lock and its wake condition: host sleeps wait on it so that a
// posting from another thread ends them early.
extern std::mutex sim_idle_lock;
extern std::condition_variable sim_idle_wake;

// Start-up and host primitives.
int32_t sim_timer_init();
uint32_t sim_timer_os_init();
uint32_t sim_os_ms_sleep_init();
uint32_t sim_os_ms_sleep(uint32_t msec);
uint32_t sim_os_ms_sleep_measured(uint32_t msec);
uint32_t sim_os_msec();
void sim_timer_gettime(struct timespec* now);
void sim_timespec_diff(struct timespec* diff, const struct timespec* a, const struct timespec* b);
int32_t sim_timespec_compare(const struct timespec* a, const struct timespec* b);
double sim_timer_wall_seconds();
void sim_timer_exit();
// Wakes a host sleep early; called by the posting of another thread.
void sim_timer_idle_wake(UNIT* uptr, int32_t delay);

// Calibrated clocks.
int32_t sim_rtcn_init_unit(UNIT* uptr, int32_t time, int32_t tmr);
int32_t sim_rtcn_calb(int32_t ticksper, int32_t tmr);
t_stat sim_rtcn_tick_ack(int32_t tmr);
void sim_rtcn_get_time(struct timespec* now, int32_t tmr);
double sim_timer_inst_per_sec();
int32_t sim_timer_calb_tmr();
void _rtcn_configure_calibrated_clock(int32_t newtmr);
t_stat sim_timer_clock_tick_svc(UNIT* uptr);
t_stat sim_timer_clock_reset(DEVICE* dptr);
t_stat sim_show_clocks(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);

// Scheduling in microseconds, co-scheduling and the timer thread.
t_stat sim_timer_activate(UNIT* uptr, int32_t interval);
t_stat sim_timer_activate_after(UNIT* uptr, double usec_delay);
t_stat sim_register_clock_unit_tmr(UNIT* uptr, int32_t tmr);
t_stat sim_clock_coschedule(UNIT* uptr, int32_t interval);
t_stat sim_clock_coschedule_tmr(UNIT* uptr, int32_t tmr, int32_t ticks);
int32_t sim_timer_cancel_coschedule(UNIT* uptr);
int32_t sim_timer_cancel_wallclock(UNIT* uptr);
int32_t sim_timer_is_queued(UNIT* uptr);
bool sim_timer_is_active(UNIT* uptr);
t_stat sim_timer_cancel(UNIT* uptr);
int32_t sim_timer_activate_time(UNIT* uptr);
double sim_timer_activate_time_usecs(UNIT* uptr);
void sim_start_timer_services();
void sim_stop_timer_services();
t_stat sim_timer_tick_svc(UNIT* uptr);
t_stat sim_timer_stop_svc(UNIT* uptr);
t_stat sim_set_clock(int32_t arg, const char* text);
t_stat sim_show_clock_queues(FILE* st);
