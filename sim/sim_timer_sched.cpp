// Scheduling in microseconds: conversion of wall-clock delays into
// instruction delays at the calibrated rate, co-scheduling of units with a
// calibrated timer's ticks, the tick units that stand in for device clock
// units, the wall-clock queue served by the timer thread (SET CLOCK ASYNCH),
// starting and stopping the timer services around each run, SET CLOCK and
// the timer part of SHOW QUEUE.
//
// Threads: everything runs on the simulation thread except the timer thread,
// which only ever touches the wall-clock queue and the hand-over slot under
// the timer lock, and reaches the event queue through the posting list.
// The lock order is timer lock, then the asynchronous-queue lock.
#include "scp.h"
#include "sim_timer_impl.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::mutex timer_lock;                 // wall-clock queue, hand-over slot, thread flags
std::condition_variable timer_wake;    // wakes the timer thread
std::condition_variable timer_started; // the thread reports that it runs
// The end marker is SIM_QUEUE_END and not null, so even the last unit here has a non-null
// async_next. wallclock_state depends on that: a unit found outside this queue with a non-null
// async_next counts as posted.
UNIT* wallclock_queue = SIM_QUEUE_END; // sorted by due time, linked through async_next
UNIT* wallclock_slot = nullptr;        // a new head handed to the running thread
bool thread_should_run = false;
bool thread_running = false;
bool thread_wakeup = false;            // the head changed: recompute the deadline
std::thread timer_thread;

// Callers subtract sim_timer_units from a unit that passes this test to get its timer number, 0 to
// 8, so the range has to match the array exactly, internal timer included.
bool is_tick_unit(const UNIT* uptr) {
    return uptr >= &sim_timer_units[0] && uptr <= &sim_timer_units[SIM_NTIMERS];
}

// The timer whose registered clock unit this is, or -1.
int32_t clock_unit_timer(const UNIT* uptr) {
    // The flag is set and cleared by sim_register_clock_unit_tmr; testing it first spares ordinary
    // units the scan over the timers.
    if (!(uptr->dyn_flags & UNIT_DYN_TIMER)) return -1;
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t)
        if (sim_rtcs[t].clock_unit == uptr) return t;
    return -1;
}

// A registered clock unit stands for its timer's tick unit.
UNIT* stand_in(UNIT* uptr) {
    // Devices schedule, cancel and query their own clock unit, while the queues hold the tick unit
    // during a run. sim_timer_tick_svc closes the circle by calling the clock unit's service when
    // the tick unit fires. A unit that is no clock unit comes back unchanged.
    const int32_t t = clock_unit_timer(uptr);
    return t < 0 ? uptr : sim_rtcs[t].timer_unit;
}

// At 2,000,000 instructions per second, 500 instructions give 250 usecs. Without a known rate the
// result is 0 instead of a division by zero.
double inst_to_usecs(double instructions) {
    const double ips = sim_timer_inst_per_sec();
    return ips > 0 ? instructions * 1e6 / ips : 0;
}

double wall_ms() { return sim_timer_wall_seconds() * 1000.0; }

// Under timer_lock: is the unit in the wall-clock queue or the slot?
bool wallclock_holds(const UNIT* uptr) {
    // A unit in the slot is not linked into the queue yet, so the walk below would miss it.
    if (wallclock_slot == uptr) return true;
    for (UNIT* u = wallclock_queue; u != SIM_QUEUE_END; u = u->async_next)
        if (u == uptr) return true;
    return false;
}

// Under timer_lock: inserts in due order behind the head (equal due times
// keep their order); false, and nothing done, when the unit would be the
// new head.
bool wallclock_insert_behind_head(UNIT* uptr) {
    // With due times 10, 20 and 30, a new 20 goes behind the existing 20, because the walk passes
    // equal times. A new 5 leaves prev null, as does an empty queue. Both would change the head,
    // and the caller then has to see to it that a running thread recomputes its deadline.
    UNIT* prev = nullptr;
    for (UNIT* u = wallclock_queue; u != SIM_QUEUE_END && u->due_wall_ms <= uptr->due_wall_ms;
         u = u->async_next)
        prev = u;
    if (!prev) return false;
    uptr->async_next = prev->async_next;
    prev->async_next = uptr;
    return true;
}

// Under timer_lock: inserts in due order; equal due times keep their order.
void wallclock_insert(UNIT* uptr) {
    if (wallclock_insert_behind_head(uptr)) return;
    // Reached when the unit is due before the head or the queue is empty. In the empty case the
    // old head is SIM_QUEUE_END, which becomes the new unit's end marker.
    uptr->async_next = wallclock_queue;
    wallclock_queue = uptr;
}

// Where the wall-clock side holds a unit, read under timer_lock: in the
// hand-over slot, in the wall-clock queue (or the slot), or on the posting
// list, with the delay it was posted with.
struct WallclockState {
    bool slot;
    bool wallclock;
    bool posted;
    int32_t posted_delay;
};

// The answers are taken under one lock. The thread posts a unit while it still holds timer_lock,
// so a unit on its way from the queue to the posting list cannot be seen in neither place. The
// posted delay has a meaning only if posted is true.
WallclockState wallclock_state(const UNIT* uptr) {
    std::lock_guard<std::mutex> lock(timer_lock);
    const bool wallclock = wallclock_holds(uptr);
    return {wallclock_slot == uptr, wallclock, !wallclock && uptr->async_next != nullptr,
            uptr->async_delay};
}

// The co-scheduling timer holding the unit, or -1.
int32_t cosched_timer_of(const UNIT* uptr) {
    // The cancel hook doubles as the mark of a co-scheduled unit, so most units are turned away
    // here without walking the queues.
    if (uptr->cancel_hook != sim_timer_cancel_coschedule || uptr->next == nullptr) return -1;
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t) {
        // The queue pointer of a timer that has had no clock unit is still null, not
        // SIM_QUEUE_END, and must not be walked.
        if (!sim_rtcs[t].clock_unit) continue;
        for (UNIT* u = sim_rtcs[t].cosched_queue; u != SIM_QUEUE_END; u = u->next)
            if (u == uptr) return t;
    }
    return -1;
}

// Whole ticks between the timer's next tick and the one that releases the
// unit: a unit whose deltas sum to k (k >= 1) leaves on the k-th tick, one
// with k = 0 on the next tick.
int32_t cosched_ticks_after_next(int32_t tmr, const UNIT* uptr) {
    // For deltas 2, 0 and 3 the third unit sums to 5: it leaves on the fifth tick, which is 4
    // whole ticks after the next one. The sum runs in 64 bits so that long queues do not overflow
    // it.
    int64_t accumulated = 0;
    for (UNIT* u = sim_rtcs[tmr].cosched_queue; u != SIM_QUEUE_END; u = u->next) {
        accumulated += u->delta_time;
        if (u == uptr) break;
    }
    return accumulated > 0 ? static_cast<int32_t>(accumulated - 1) : 0;
}

// CHECK: the wait as the queries see it, beside the one asked for.
void check_trace(UNIT* uptr, double usecs) {
    // The query below walks the queues and writes trace lines of its own, so it is skipped unless
    // CHECK is on.
    if (!sim_dbg_enabled(TIMER_DBG_CHECK, &sim_timer_dev)) return;
    tmr_debug(TIMER_DBG_CHECK, "sim_timer_activate_after(%s, %.0f usecs) - result = %.0f usecs, %.0f usecs\n",
              sim_unit_display_name(uptr), usecs, sim_timer_activate_time_usecs(uptr), usecs);
}

}  // namespace

// The raw time is one more than the wait, with 0 for a unit that is not queued: raw 101 gives 100.
// The result 0 therefore covers both "not queued" and "due now"; callers that must tell them apart
// test the unit's next link.
int32_t sim_timer_time_left(UNIT* uptr) {
    const uint32_t raw = sim_activate_time_raw(uptr);
    return raw == 0 ? 0 : sim_timer_clamp32(static_cast<int64_t>(raw) - 1);
}

bool sim_timer_thread_running() {
    std::lock_guard<std::mutex> lock(timer_lock);
    return thread_running;
}

// ---------------------------------------------------------------------------
// Scheduling after microseconds

t_stat sim_timer_activate(UNIT* uptr, int32_t interval) {
    sim_timer_thread_check(uptr, __LINE__);
    if (sim_timer_inst_per_sec() <= 0) {
        // No rate known yet (nothing has run): keep the instruction count.
        UNIT* u = stand_in(uptr);
        if (sim_is_active(u)) return SCPE_OK;
        return sim_activate_queue(u, interval);
    }
    // The count goes through microseconds and is turned back into instructions in
    // sim_timer_activate_after, so that instruction delays get the same choice of queue as
    // microsecond delays.
    return sim_timer_activate_after(uptr, inst_to_usecs(interval));
}

// Picks one of four ways to wait: riding on the calibrated timer's ticks up to the calibrating
// tick, riding to the next tick, a plain instruction delay in the event queue, or the wall-clock
// queue. Time not covered by the chosen way is kept in usecs_remaining. A unit that is already
// active keeps its present schedule and the call still returns SCPE_OK.
t_stat sim_timer_activate_after(UNIT* uptr, double usec_delay) {
    sim_timer_thread_check(uptr, __LINE__);
    UNIT* u = stand_in(uptr);
    if (sim_is_active(u)) return SCPE_OK;
    if (usec_delay < 0)
        tmr_debug(TIMER_DBG_QUEUE, "sim_timer_activate_after(%s, %.0f usecs) - surprising usec value\n",
                  sim_unit_display_name(u), usec_delay);
    const bool tick = is_tick_unit(u);
    bool stored = false;
    // Outside a run the whole delay is set aside in usecs_remaining and the unit is queued after
    // one instruction, so the delay is not fixed in instructions at a rate from before the run.
    // Tick units are exempt and get their instruction count directly.
    if (sim_run_flag || tick) {
        u->usecs_remaining = 0;
    } else {
        u->usecs_remaining = usec_delay;
        usec_delay = 0;
        stored = true;
    }
    const double ips = sim_timer_inst_per_sec();
    // The tiny bias keeps an instruction count that went through a
    // conversion to microseconds and back from losing one to rounding.
    int32_t inst = sim_timer_clamp32(std::floor(usec_delay * ips / 1e6 + 1e-6));
    // A delay other than 0 must take at least one instruction: 0.2 usecs at 1,000,000 per second
    // floors to 0 and becomes 1. Negative delays are clamped to 0 and end up as 1 as well, while a
    // delay of exactly 0 stays 0.
    if (usec_delay != 0 && inst < 1) inst = 1;
    if (stored) inst = 1;

    // The calibrated timer's own tick unit is left out, since it cannot wait for ticks that it
    // produces itself.
    if (sim_calb_tmr >= 0 && sim_rtcs[sim_calb_tmr].hz && u != sim_rtcs[sim_calb_tmr].timer_unit &&
        ips > 0) {
        const SIM_RTC& c = sim_rtcs[sim_calb_tmr];
        // Example with hz 100, 40 ticks done, 10000 instructions per tick, 3000 to the next tick
        // and 1,000,000 instructions per second: 60 ticks remain, so the calibrating tick is 3000
        // + 59 * 10000 = 593000 instructions, or 593000 usecs, away.
        const int32_t inst_til_tick = sim_timer_time_left(c.timer_unit);
        const int32_t ticks_til_calib = c.hz - c.ticks;
        const double usecs_per_tick = std::floor(1e6 / c.hz);
        const int64_t inst_til_calib =
            inst_til_tick + static_cast<int64_t>(ticks_til_calib - 1) * c.currd;
        const uint32_t usecs_til_calib =
            static_cast<uint32_t>(std::ceil(static_cast<double>(inst_til_calib) * 1e6 / ips));
        // A value of 0 means that the tick unit is not queued or is due at this instant. There is
        // then no tick to measure from, and the unit takes one of the plain queues below.
        if (inst_til_tick > 0) {
            t_stat r;
            // The rate may change at the calibrating tick, so an instruction count reaching beyond
            // it would be converted at an old rate. In the example above, a delay of 700000 usecs
            // rides on 60 ticks and leaves 107000 usecs, which sim_timer_tick_svc hands back to
            // this function at the then current rate.
            if (inst_til_calib < inst) {
                // Ride on the ticks up to the calibrating tick, which is the
                // ticks_til_calib-th from now; the rest is measured afresh.
                r = ticks_til_calib < 0 ? SCPE_ARG
                                        : sim_clock_coschedule_tmr(u, sim_calb_tmr, ticks_til_calib);
                u->usecs_remaining = r == SCPE_OK ? usec_delay - usecs_til_calib : 0;
                tmr_debug(TIMER_DBG_TIME,
                          "sim_timer_activate_after(%s, %.0f usecs) - coscheduling with with calibrated timer(%d), ticks=%d, usecs_remaining=%.0f usecs, inst_til_tick=%d, ticks_til_calib=%d, usecs_til_calib=%u\n",
                          sim_unit_display_name(u), usec_delay, sim_calb_tmr, ticks_til_calib,
                          u->usecs_remaining, inst_til_tick, ticks_til_calib, usecs_til_calib);
                check_trace(u, usec_delay);
                return r;
            }
            // The delay ends before the calibration but is longer than two ticks. It rides to the
            // next tick (0 ticks means that one) and the rest is looked at again there. With 10000
            // usecs per tick and the next tick 3000 usecs away, a delay of 25000 leaves 22000.
            if (usec_delay > 2 * usecs_per_tick && ticks_til_calib > 1) {
                r = sim_clock_coschedule_tmr(u, sim_calb_tmr, 0);
                const double usecs_til_tick = std::floor(inst_til_tick * 1e6 / ips);
                u->usecs_remaining = usec_delay - usecs_til_tick;
                tmr_debug(TIMER_DBG_TIME,
                          "sim_timer_activate_after(%s, %.0f usecs) - coscheduling with with calibrated timer(%d), ticks=%d, usecs_remaining=%.0f usecs, inst_til_tick=%d, usecs_til_tick=%.0f\n",
                          sim_unit_display_name(u), usec_delay, sim_calb_tmr, 0, u->usecs_remaining,
                          inst_til_tick, usecs_til_tick);
                check_trace(u, usec_delay);
                return r;
            }
        }
    }

    // Without asynchronous clocks whatever arrives here is counted in instructions. With them,
    // delays up to one minimum host sleep still are, because a host wait could not time them: with
    // a minimum of 1 ms that means up to 1000 usecs.
    if (!sim_asynch_timer || usec_delay <= static_cast<double>(sim_idle_rate_ms) * 1000.0) {
        tmr_debug(TIMER_DBG_TIME, "sim_timer_activate_after(%s, %.0f usecs) - queue addition at %d - remnant: %.0f\n",
                  sim_unit_display_name(u), usec_delay, inst, u->usecs_remaining);
        return sim_activate_queue(u, inst);
    }

    // Long delays with asynchronous clocks wait on the host clock.
    u->usecs_delay = usec_delay;
    // The due time is kept on both scales. The thread waits by the wall clock; the simulated time
    // answers queries about the remaining wait and tells stop_timer_thread how many instructions
    // are left when it gives the unit back.
    u->due_wall_ms = wall_ms() + usec_delay / 1000.0;
    u->due_sim_time = sim_elapsed_time() + ips * usec_delay / 1e6;
    // These fields are written without the lock, which works because the thread cannot reach the
    // unit until it is linked or placed in the slot below.
    u->cancel_hook = sim_timer_cancel_wallclock;
    u->is_active_hook = sim_timer_is_queued;
    if (tick) {
        // The device knows its clock unit and not the tick unit, so the clock unit needs the same
        // hooks for a cancel or an activity query made through it to reach the wall-clock queue.
        UNIT* cu = sim_rtcs[u - sim_timer_units].clock_unit;
        if (cu) {
            cu->cancel_hook = sim_timer_cancel_wallclock;
            cu->is_active_hook = sim_timer_is_queued;
        }
    }
    tmr_debug(TIMER_DBG_TIME, "sim_timer_activate_after(%s, %.0f usecs) - queueing wallclock addition at %.6f\n",
              sim_unit_display_name(u), usec_delay, u->due_wall_ms / 1000.0);
    std::unique_lock<std::mutex> lock(timer_lock);
    if (wallclock_insert_behind_head(u)) return SCPE_OK;  // the thread's wait for the head stands
    if (!thread_running) {  // nobody waits on the head: place it directly
        wallclock_insert(u);
        return SCPE_OK;
    }
    // The slot has room for one unit, so a second new head waits until the thread has taken the
    // first. The lock is given up during the sleep, as the thread needs it to empty the slot, and
    // thread_running is tested again because the thread may have ended meanwhile.
    while (thread_running && wallclock_slot) {
        tmr_debug(TIMER_DBG_TIME, "sim_timer_activate_after(%s, %.0f usecs) - queue insert entry %s busy waiting for 1ms\n",
                  sim_unit_display_name(u), usec_delay, sim_unit_display_name(wallclock_slot));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    if (thread_running) {
        wallclock_slot = u;
    } else {
        wallclock_insert(u);
    }
    // Set under the lock, so that the thread either sees it before it starts to wait or is already
    // waiting and gets the notification.
    thread_wakeup = true;
    lock.unlock();
    timer_wake.notify_all();
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// The timer thread

namespace {

// Runs with timer_lock held except while waiting on timer_wake, which releases it. Each pass takes
// a unit from the slot, then waits for the head's deadline or posts the head if that has passed.
// After a wait it starts over, since the head may have changed or a stop may have been asked for.
void timer_thread_main() {
    std::unique_lock<std::mutex> lock(timer_lock);
    tmr_debug(TIMER_DBG_TIME, "_timer_thread() - starting\n");
    thread_running = true;
    timer_started.notify_all();
    // Units are released this much early, and the rest is made up as an instruction delay further
    // down. With a minimum sleep of 1 ms the thread aims 0.5 ms ahead, which is up to 500
    // instructions at 1,000,000 per second.
    const double early_ms = sim_idle_rate_ms * 0.5;  // half a minimum host sleep
    // Used as the predicate of both waits. It keeps spurious wake-ups from ending a wait and
    // catches a change that was signalled before the wait began.
    auto woken = [] { return thread_wakeup || wallclock_slot != nullptr || !thread_should_run; };
    while (thread_should_run) {
        if (wallclock_slot) {
            UNIT* u = wallclock_slot;
            wallclock_slot = nullptr;
            wallclock_insert(u);
            tmr_debug(TIMER_DBG_TIME, "_timer_thread() - timing %s for %s\n",
                      sim_unit_display_name(u), sim_format_interval(u->usecs_delay / 1e6));
        }
        // Cleared under the lock before the head is read, so a later change of the head sets it
        // afresh and ends the wait.
        thread_wakeup = false;
        if (wallclock_queue == SIM_QUEUE_END) {
            tmr_debug(TIMER_DBG_TIME, "_timer_thread() - waiting forever\n");
            timer_wake.wait(lock, woken);
            continue;
        }
        UNIT* head = wallclock_queue;
        const double deadline = head->due_wall_ms - early_ms;
        const double now = wall_ms();
        if (deadline > now) {
            tmr_debug(TIMER_DBG_TIME, "_timer_thread() - waiting for %.0f usecs until %.6f for %s\n",
                      (deadline - now) * 1000.0, deadline / 1000.0, sim_unit_display_name(head));
            // Wall-clock milliseconds are turned into a system_clock time point, so the wait
            // follows the host's wall clock just as due_wall_ms does.
            const auto until = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double, std::milli>(deadline)));
            timer_wake.wait_until(lock, until, woken);
            continue;
        }
        // The unit must be off this queue before it is posted, because the posting list uses the
        // same async_next link.
        wallclock_queue = head->async_next;
        head->async_next = nullptr;
        // The calibration records belong to the simulation thread, so this thread reads the
        // published copy of the rate instead of calling sim_timer_inst_per_sec.
        const double ips = sim_timer_published_ips.load(std::memory_order_relaxed);
        const double ahead_ms = head->due_wall_ms - wall_ms();
        // A unit that is already overdue is activated with delay 0.
        const int32_t delay = ahead_ms > 0 ? sim_timer_clamp32(ahead_ms / 1000.0 * ips) : 0;
        tmr_debug(TIMER_DBG_TIME, "_timer_thread() - slept %.0fms - activating(%s,%d)\n",
                  head->usecs_delay / 1000.0, sim_unit_display_name(head), delay);
        // Posted while the lock is held, so that a cancel finds the unit
        // either here or on the posting list.
        if (head->dyn_flags & UNIT_DYN_TIMER)
            sim_async_post(sim_timer_activate, head, delay);
        else
            sim_activate_queue(head, delay);
    }
    // Cleared under the lock; sim_timer_activate_after checks it to decide between the slot and
    // placing a new head itself.
    thread_running = false;
    tmr_debug(TIMER_DBG_TIME, "_timer_thread() - exiting\n");
}

void start_timer_thread() {
    std::unique_lock<std::mutex> lock(timer_lock);
    // A thread object that is still joinable must not be assigned over, as that would terminate
    // the program, so both conditions are tested.
    if (thread_running || timer_thread.joinable()) return;
    tmr_debug(TIMER_DBG_TRACE, "sim_start_timer_services() - starting\n");
    thread_should_run = true;
    // The new thread blocks on timer_lock until the wait below releases it. When that wait
    // returns, thread_running is true and later activations may use the slot.
    timer_thread = std::thread(timer_thread_main);
    timer_started.wait(lock, [] { return thread_running; });
}

// Ends the thread and returns the units it was timing to the event queue.
void stop_timer_thread() {
    {
        std::lock_guard<std::mutex> lock(timer_lock);
        if (!timer_thread.joinable()) return;
        tmr_debug(TIMER_DBG_TRACE, "sim_stop_timer_services() - stopping\n");
        thread_should_run = false;
    }
    // The lock has been released by now. The thread needs it to return from its wait, and joining
    // with the lock held would hang.
    timer_wake.notify_all();
    timer_thread.join();
    // The units and their due times are copied out first. The cancel hook takes timer_lock itself,
    // which is not recursive, and it also resets due_sim_time to 0 and unlinks the unit from the
    // queue being walked.
    std::vector<std::pair<UNIT*, double>> left;
    {
        std::lock_guard<std::mutex> lock(timer_lock);
        if (wallclock_slot) left.emplace_back(wallclock_slot, wallclock_slot->due_sim_time);
        for (UNIT* u = wallclock_queue; u != SIM_QUEUE_END; u = u->async_next)
            left.emplace_back(u, u->due_sim_time);
    }
    const double now = sim_elapsed_time();
    for (auto& [u, due] : left) {
        if (u->cancel_hook) u->cancel_hook(u);
        // Overdue units get 0, and a fraction such as 0.4 is raised to 1 so that the conversion
        // does not turn a remaining wait into none.
        double d = due - now;
        d = std::clamp(d, 0.0, 2147483647.0);
        if (d > 0 && d < 1) d = 1;
        sim_activate_queue(u, static_cast<int32_t>(d));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tick units and co-scheduling

t_stat sim_timer_tick_svc(UNIT* uptr) {
    // Order matters here: the tick is counted, the device's own service runs, the co-schedule
    // queue is aged by one tick, and then the units that have become due are released.
    const int32_t tmr = static_cast<int32_t>(uptr - sim_timer_units);
    SIM_RTC& r = sim_rtcs[tmr];
    r.clock_tick_time += r.tick_size;
    ++r.clock_ticks;
    tmr_debug(TIMER_DBG_QUEUE, "sim_timer_tick_svc(tmr=%d) - scheduling %s - cosched interval: %d\n",
              tmr, sim_unit_display_name(r.clock_unit), r.cosched_interval);
    UNIT* cu = r.clock_unit;
    t_stat status = SCPE_OK;
    if (cu) {
        // A registered clock unit without a service routine is an internal error, reported before
        // the co-schedule queue is touched.
        if (!cu->service) return SCPE_IERR;
        status = cu->service(cu);
    }
    if (r.cosched_queue != SIM_QUEUE_END) {
        // The head's delta is kept equal to cosched_interval, since the queries and SHOW QUEUE add
        // up the deltas. The ageing happens even if the device's service returned a status; units
        // that became due are then released on a later tick, because an interval below 0 also
        // counts as due.
        --r.cosched_interval;
        r.cosched_queue->delta_time = r.cosched_interval;
    }
    if (status != SCPE_OK) return status;
    // A wait of 1 drops to 0 and a wait of 0 drops to -1, so both leave on this tick; a wait of 2
    // drops to 1 and stays.
    if (r.cosched_queue == SIM_QUEUE_END || r.cosched_interval > 0) return SCPE_OK;
    if (r.catchup_eligible) {
        // Positive when the clock has fallen behind: 10 s on the wall against 9.9 s of ticks gives
        // 0.1. The value furthest from zero is kept with its sign.
        const double skew = sim_timer_wall_seconds() - (r.catchup_base_time + r.clock_tick_time);
        if (std::fabs(skew) > std::fabs(r.peak_skew)) r.peak_skew = skew;
    }
    // Detach every unit now due; the overdue interval carries into the next.
    UNIT* due = r.cosched_queue;
    UNIT* last = nullptr;
    while (r.cosched_queue != SIM_QUEUE_END && r.cosched_interval <= 0) {
        last = r.cosched_queue;
        r.cosched_queue = last->next;
        if (r.cosched_queue != SIM_QUEUE_END) {
            // With waits of 0 and 3 the head leaves at -1 and the next interval becomes -1 + 3 =
            // 2, so the second unit still leaves on the third tick. A second unit with delta 1
            // would come to 0 and leave together with the head.
            r.cosched_interval += r.cosched_queue->delta_time;
            r.cosched_queue->delta_time = r.cosched_interval;
        } else {
            r.cosched_interval = 0;
        }
    }
    // Cuts the due units off from the rest. last is not null, as the test above guarantees a
    // non-empty queue with an interval of at most 0, so the loop ran at least once. Detaching
    // first matters because a rescheduled unit may be put on this same queue again.
    last->next = SIM_QUEUE_END;
    for (UNIT* u = due; u != SIM_QUEUE_END;) {
        // Activation reuses the next link, so the successor is read beforehand. Clearing the link
        // and the hook makes the unit idle again; sim_timer_activate_after does nothing for a unit
        // that is still active.
        UNIT* next = u->next;
        u->next = nullptr;
        u->cancel_hook = nullptr;
        u->delta_time = 0;
        t_stat r2;
        if (u->usecs_remaining == 0) {
            tmr_debug(TIMER_DBG_QUEUE, "Activating %s now %s%s\n", sim_unit_display_name(u),
                      next != SIM_QUEUE_END ? "- next: " : "",
                      next != SIM_QUEUE_END ? sim_unit_display_name(next) : "");
            r2 = sim_activate_queue(u, 0);
        } else {
            const double usecs = u->usecs_remaining;
            tmr_debug(TIMER_DBG_QUEUE, "Rescheduling %s after %.0f usecs %s%s\n",
                      sim_unit_display_name(u), usecs,
                      next != SIM_QUEUE_END ? "- next: " : "",
                      next != SIM_QUEUE_END ? sim_unit_display_name(next) : "");
            r2 = sim_timer_activate_after(u, usecs);
        }
        if (r2 != SCPE_OK) {
            tmr_debug(TIMER_DBG_QUEUE, "Activating %s failed: %s\n",
                      sim_unit_display_name(u), sim_status_text(r2));
            return r2;
        }
        u = next;
    }
    return SCPE_OK;
}

// Keeps the units in a list of differences: the head's delta is its wait in ticks and the others
// hold the ticks after their predecessor, so a tick has to age just the head. Returns SCPE_OK
// without a change if the unit is already active.
t_stat sim_clock_coschedule_tmr(UNIT* uptr, int32_t tmr, int32_t ticks) {
    if (sim_is_active(uptr)) {
        tmr_debug(TIMER_DBG_TIME, "sim_clock_coschedule_tmr(%s, tmr=%d, ticks=%d) - already active\n",
                  sim_unit_display_name(uptr), tmr, ticks);
        return SCPE_OK;
    }
    const int32_t t = sim_timer_index(tmr);
    // A number that names no timer is served with 10000 instructions per tick and at least one
    // tick, so 0 ticks gives 10000 instructions and 3 ticks give 30000.
    if (t < 0) return sim_activate(uptr, sim_timer_clamp32(std::max<int64_t>(ticks, 1) * 10000));
    SIM_RTC& r = sim_rtcs[t];
    if (!r.clock_unit || r.hz == 0) {
        // 0 ticks means the next tick, one tick's worth here; a caller that
        // co-schedules again from its service would otherwise run again at
        // the same instant for ever. At least one instruction when no timer
        // knows its tick yet.
        const int32_t per_tick = r.currd ? r.currd : sim_rtcs[sim_timer_calb_tmr()].currd;
        const int32_t inst = sim_timer_clamp32(
            std::max<int64_t>(std::max<int64_t>(ticks, 1) * per_tick, 1));
        tmr_debug(TIMER_DBG_TIME,
                  "sim_clock_coschedule_tmr(%s, tmr=%d, ticks=%d) - no clock activating after %d instructions\n",
                  sim_unit_display_name(uptr), t, ticks, inst);
        return sim_activate(uptr, inst);
    }
    if (r.cosched_queue != SIM_QUEUE_END) r.cosched_queue->delta_time = r.cosched_interval;
    UNIT* prev = nullptr;
    UNIT* cur = r.cosched_queue;
    int32_t accumulated = 0;
    // With units due in 2 and 5 ticks (deltas 2 and 3), a request for 4 stops before the second:
    // the new delta is 2 and the follower's drops from 3 to 1, giving 2, 2, 1. A request for 5
    // would go behind the unit already due then, with delta 0.
    for (; cur != SIM_QUEUE_END; cur = cur->next) {
        if (accumulated + cur->delta_time > ticks) break;
        accumulated += cur->delta_time;
        prev = cur;
    }
    uptr->delta_time = ticks - accumulated;
    uptr->next = cur;
    // The follower gives up the ticks now held by the new unit, so its own due tick and those of
    // the units behind it stay as they were.
    if (cur != SIM_QUEUE_END) cur->delta_time -= uptr->delta_time;
    if (prev) {
        prev->next = uptr;
    } else {
        r.cosched_queue = uptr;
        // cosched_interval counts for the head, so it has to follow whenever the head changes.
        r.cosched_interval = uptr->delta_time;
    }
    // Beyond cancelling, this hook is how cosched_timer_of recognises a co-scheduled unit.
    uptr->cancel_hook = sim_timer_cancel_coschedule;
    tmr_debug(TIMER_DBG_QUEUE,
              "sim_clock_coschedule_tmr(%s, tmr=%d, ticks=%d, hz=%d) - queueing for clock co-schedule, interval now: %d\n",
              sim_unit_display_name(uptr), t, ticks, r.hz, r.cosched_interval);
    return SCPE_OK;
}

t_stat sim_clock_coschedule(UNIT* uptr, int32_t interval) {
    const int32_t tmr = sim_timer_calb_tmr();
    int64_t per_tick = sim_rtcs[tmr].currd;
    if (per_tick == 0) per_tick = 10000;
    // Rounds to the nearest tick. At 10000 instructions per tick, 14999 gives 1, 15000 gives 2 and
    // 4999 gives 0, which means the next tick. The sum is made in 64 bits, as adding half a tick
    // to a large interval could overflow 32.
    const int64_t ticks = (static_cast<int64_t>(interval) + per_tick / 2) / per_tick;
    tmr_debug(TIMER_DBG_QUEUE, "sim_clock_coschedule(%s, interval=%d, ticks=%d)\n",
              sim_unit_display_name(uptr), interval, static_cast<int32_t>(ticks));
    if (ticks < 0) return SCPE_ARG;
    return sim_clock_coschedule_tmr(uptr, tmr, static_cast<int32_t>(ticks));
}

void sim_timer_release_cosched(int32_t tmr, double usecs_less) {
    SIM_RTC& r = sim_rtcs[tmr];
    // The remaining times are worked out while the queue is intact, since
    // sim_timer_activate_time_usecs finds the units by walking it. They are moved in a second
    // pass.
    std::vector<std::pair<UNIT*, double>> units;
    for (UNIT* u = r.cosched_queue; u != SIM_QUEUE_END; u = u->next)
        units.emplace_back(u, sim_timer_activate_time_usecs(u));
    r.cosched_queue = SIM_QUEUE_END;
    r.cosched_interval = 0;
    for (auto& [u, usecs] : units) {
        u->next = nullptr;
        u->cancel_hook = nullptr;
        u->delta_time = 0;
        u->usecs_remaining = 0;
        sim_activate_queue(u, 1);
        // A unit with 5000 usecs left and usecs_less of 2000 keeps 3000; a result below zero
        // becomes 0.
        u->usecs_remaining = std::max(0.0, usecs - usecs_less);
    }
}

// ---------------------------------------------------------------------------
// Hooks for units held here

int32_t sim_timer_cancel_coschedule(UNIT* uptr) {
    sim_async_drain();
    if (uptr->next == nullptr) return 0;
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t) {
        SIM_RTC& r = sim_rtcs[t];
        if (!r.clock_unit) continue;
        UNIT* prev = nullptr;
        for (UNIT* u = r.cosched_queue; u != SIM_QUEUE_END; prev = u, u = u->next) {
            if (u != uptr) continue;
            UNIT* next = u->next;
            // The follower takes over the removed unit's ticks, so the units behind keep their due
            // ticks: removing the middle one of 2, 2, 1 leaves 2, 3. At the head the enlarged
            // delta then becomes the new interval.
            if (next != SIM_QUEUE_END) next->delta_time += u->delta_time;
            if (prev) {
                prev->next = next;
            } else {
                r.cosched_queue = next;
                r.cosched_interval = next != SIM_QUEUE_END ? next->delta_time : 0;
            }
            u->next = nullptr;
            u->delta_time = 0;
            u->cancel_hook = nullptr;
            u->usecs_remaining = 0;
            tmr_debug(TIMER_DBG_QUEUE, "Canceled Clock Coscheduled Event for %s\n",
                      sim_unit_display_name(u));
            return 1;
        }
    }
    return 0;
}

int32_t sim_timer_cancel_wallclock(UNIT* uptr) {
    // Done before timer_lock is taken, because a posted activation may be sim_timer_activate,
    // which can need that lock itself.
    sim_async_drain();
    UNIT* u = stand_in(uptr);
    // The caller may pass the clock unit or its tick unit. The queue holds the tick unit, but the
    // hooks were set on both and have to be removed from both.
    UNIT* cu = is_tick_unit(u) ? sim_rtcs[u - sim_timer_units].clock_unit : nullptr;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(timer_lock);
        if (wallclock_slot == u) {
            wallclock_slot = nullptr;
            removed = true;
            tmr_debug(TIMER_DBG_QUEUE, "Canceled Queue Pending Timer Event for %s\n",
                      sim_unit_display_name(u));
        } else if (wallclock_queue == u) {
            wallclock_queue = u->async_next;
            removed = true;
            // The thread may be sleeping until this unit's deadline and must now work out a new
            // one. Removing a unit further back does not change the deadline, so that branch sends
            // no wake-up.
            thread_wakeup = true;
            timer_wake.notify_all();
            tmr_debug(TIMER_DBG_QUEUE, "Canceled Top Timer Event for %s\n",
                      sim_unit_display_name(u));
        } else {
            for (UNIT* e = wallclock_queue; e != SIM_QUEUE_END; e = e->async_next) {
                if (e->async_next != u) continue;
                e->async_next = u->async_next;
                removed = true;
                tmr_debug(TIMER_DBG_QUEUE, "Canceled Timer Event for %s\n",
                          sim_unit_display_name(u));
                break;
            }
        }
        // A link left behind would make wallclock_state report the unit as posted.
        if (removed) u->async_next = nullptr;
    }
    // If nothing was found the hooks stay untouched and the result is 0.
    if (removed) {
        for (UNIT* x : {u, cu}) {
            if (!x) continue;
            x->cancel_hook = nullptr;
            x->is_active_hook = nullptr;
            x->due_wall_ms = 0;
            x->due_sim_time = 0;
        }
    }
    return removed ? 1 : 0;
}

int32_t sim_timer_is_queued(UNIT* uptr) {
    std::lock_guard<std::mutex> lock(timer_lock);
    return wallclock_holds(stand_in(uptr)) ? 1 : 0;
}

bool sim_timer_is_active(UNIT* uptr) {
    const int32_t t = clock_unit_timer(uptr);
    if (t < 0) return false;
    return sim_is_active(sim_rtcs[t].timer_unit) != 0;
}

t_stat sim_timer_cancel(UNIT* uptr) {
    const int32_t t = clock_unit_timer(uptr);
    if (t < 0) return SCPE_IERR;
    return sim_cancel(sim_rtcs[t].timer_unit);
}

// Answers in the raw form, one more than the wait, for units held by the wall-clock side, by a
// co-schedule queue or as a tick unit. The result -1 means the unit is none of these and has to be
// looked up elsewhere.
int32_t sim_timer_activate_time(UNIT* uptr) {
    UNIT* u = stand_in(uptr);
    const auto [slot, wallclock, posted, posted_delay] = wallclock_state(u);
    if (wallclock) {
        // The upper limit is one below the largest 32-bit value, which leaves room for the 1 added
        // next.
        const double d = std::clamp(u->due_sim_time - sim_elapsed_time(), 0.0, 2147483646.0);
        return static_cast<int32_t>(d) + 1;
    }
    if (posted) return sim_timer_clamp32(static_cast<int64_t>(posted_delay) + 1);
    const int32_t t = cosched_timer_of(u);
    if (t >= 0) {
        const SIM_RTC& r = sim_rtcs[t];
        // The raw time of the tick unit already contains the extra 1: with raw 3001, 4 more ticks
        // and 10000 instructions per tick the result is 43001.
        const int64_t left = sim_activate_time_raw(r.timer_unit) +
                             static_cast<int64_t>(cosched_ticks_after_next(t, u)) * r.currd;
        return sim_timer_clamp32(left);
    }
    if (is_tick_unit(u) && u->next) return static_cast<int32_t>(sim_activate_time_raw(u));
    return -1;
}

// The microsecond counterpart of sim_timer_activate_time. It adds the part of the delay still held
// in usecs_remaining, which the instruction query leaves out, and returns -1 for a unit that is
// not active.
double sim_timer_activate_time_usecs(UNIT* uptr) {
    UNIT* u = stand_in(uptr);
    UNIT* cu = is_tick_unit(u) ? sim_rtcs[u - sim_timer_units].clock_unit : nullptr;
    if (!sim_is_active(u)) {
        tmr_debug(TIMER_DBG_QUEUE, "sim_timer_activate_time_usecs(%s) - not active\n",
                  sim_unit_display_name(u));
        return -1;
    }
    const double ips = sim_timer_inst_per_sec();
    const auto [slot, wallclock, posted, posted_delay] = wallclock_state(u);
    if (wallclock) {
        const double usecs = inst_to_usecs(std::max(0.0, u->due_sim_time - sim_elapsed_time())) +
                             u->usecs_remaining + 1;
        tmr_debug(TIMER_DBG_QUEUE, slot
                      ? "sim_timer_activate_time_usecs(%s) wallclock_entry - %.0f usecs, inst_per_sec=%.0f\n"
                      : "sim_timer_activate_time_usecs(%s) wallclock - %.0f usecs, inst_per_sec=%.0f\n",
                  sim_unit_display_name(u), usecs, ips);
        return usecs;
    }
    if (posted) {
        const double usecs = inst_to_usecs(posted_delay) + u->usecs_remaining + 1;
        tmr_debug(TIMER_DBG_QUEUE, "sim_timer_activate_time_usecs(%s) asynch - %.0f usecs, inst_per_sec=%.0f\n",
                  sim_unit_display_name(u), usecs, ips);
        return usecs;
    }
    const int32_t t = cosched_timer_of(u);
    if (t >= 0) {
        const SIM_RTC& r = sim_rtcs[t];
        const int32_t ticks = cosched_ticks_after_next(t, u);
        const int32_t inst_til_tick = static_cast<int32_t>(sim_activate_time_raw(r.timer_unit));
        // The final 1 takes off the extra one in the raw time: 3001 + 4 * 10000 - 1 = 43000
        // instructions, which is 43000 usecs at 1,000,000 per second, plus what remains after the
        // tick.
        const double inst = static_cast<double>(inst_til_tick) +
                            static_cast<double>(ticks) * r.currd - 1;
        const double usecs = std::ceil(inst_to_usecs(inst)) + u->usecs_remaining;
        tmr_debug(TIMER_DBG_QUEUE,
                  "sim_timer_activate_time_usecs(%s) coscheduled - %.0f usecs, inst_per_sec=%.0f, tmr=%d, ticksize=%d, ticks=%d, inst_til_tick=%d, usecs_remaining=%.0f\n",
                  sim_unit_display_name(u), usecs, ips, t, r.currd, ticks, inst_til_tick,
                  u->usecs_remaining);
        return usecs;
    }
    // A unit in the event queue that is none of ours: the event queue's own
    // answer stands.
    if (!is_tick_unit(u)) return -1;
    const double left = static_cast<double>(sim_activate_time_raw(u)) - 1;
    const double usecs = inst_to_usecs(left) + (cu ? cu->usecs_remaining : u->usecs_remaining);
    tmr_debug(TIMER_DBG_QUEUE, "sim_timer_activate_time_usecs(%s) clock - %.0f usecs, inst_per_sec=%.0f\n",
              sim_unit_display_name(u), usecs, ips);
    return usecs;
}

t_stat sim_register_clock_unit_tmr(UNIT* uptr, int32_t tmr) {
    const int32_t t = sim_timer_index(tmr);
    if (t < 0) return SCPE_IERR;
    SIM_RTC& r = sim_rtcs[t];
    if (!uptr) {
        if (!r.clock_unit) return SCPE_OK;
        // Must come before clock_unit is cleared. The remaining times are found through
        // cosched_timer_of, which skips timers that have no clock unit.
        sim_timer_release_cosched(t, 0);
        UNIT* old = r.clock_unit;
        sim_cancel(old);
        old->dyn_flags &= ~UNIT_DYN_TIMER;
        r.clock_unit = nullptr;
        sim_cancel(r.timer_unit);
        return SCPE_OK;
    }
    // The queue pointer starts out null, while the walks end at SIM_QUEUE_END, so it is set on the
    // first registration. When one clock unit replaces another, the units already waiting on the
    // timer stay queued.
    if (!r.clock_unit) {
        r.cosched_queue = SIM_QUEUE_END;
        r.cosched_interval = 0;
    }
    r.clock_unit = uptr;
    uptr->dyn_flags |= UNIT_DYN_TIMER;
    r.timer_unit->flags = t == SIM_INTERNAL_CLK ? UNIT_IDLE_CAPABLE : UNIT_IDLE_CAPABLE | UNIT_DISABLED;
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Starting and stopping around a run

namespace {

// INT-STOP waits in steps of at most the largest instruction delay.
void schedule_stop_unit() {
    // A pending stop is cancelled first, so a new stop time replaces the old one. For a stop
    // 5,000,000,000 instructions away the unit fires twice after 2147483647 and is re-armed by
    // sim_timer_stop_svc, then a last time after 705032706.
    const double now = sim_elapsed_time();
    sim_cancel(&sim_stop_unit);
    if (now < sim_timer_stop_at)
        sim_activate_queue(&sim_stop_unit, std::max(1, sim_timer_clamp32(sim_timer_stop_at - now)));
}

}  // namespace

// Started by a run (the run flag is set first) and stopped after it (the flag
// is cleared first). Calls from SET ASYNCH, SET CLOCK or the remote console
// during a run only start or stop the timer thread; between runs they leave
// everything for the next run.
namespace {
// True from the start of a run to its end. It is separate from thread_running because the thread
// can come and go within a run.
bool services_running = false;
bool thread_wanted() { return sim_asynch_timer && sim_async_io_enabled; }
}  // namespace

void sim_start_timer_services() {
    if (!sim_run_flag) return;
    if (services_running) {
        if (thread_wanted()) start_timer_thread();
        return;
    }
    services_running = true;
    const int32_t last = sim_calb_tmr_last;
    // A pause shorter than one tick, say 5 ms with a 100 Hz clock, keeps the old calibration and
    // the position within the tick. After a longer one the timers in use are initialised again, as
    // the elapsed host time would distort the calibration.
    if (last >= 0 && sim_rtcs[last].tick_size > sim_timer_wall_seconds() - sim_stop_time) {
        SIM_RTC& r = sim_rtcs[last];
        sim_calb_tmr = last;
        int32_t left = 0;
        if (r.clock_unit) {
            // Read before the cancel clears the link. The remaining time alone would not do, being
            // 0 both for a unit that is due and for one that is not queued.
            const bool active = r.clock_unit->next != nullptr;
            left = sim_timer_time_left(r.clock_unit);
            sim_cancel(r.clock_unit);
            if (active) {
                // Undoes the exchange made at the stop: between runs the device's own clock unit
                // sits in the event queue, and during a run its tick unit does.
                sim_activate_queue(r.timer_unit, left);
            } else if (last == SIM_INTERNAL_CLK) {
                // The stop cancelled the internal timer's unit: tick again
                // a whole tick from now, or nothing would ever tick.
                left = std::max(1, r.currd);
                sim_activate_queue(r.timer_unit, left);
            }
        }
        tmr_debug(TIMER_DBG_TRACE,
                  "sim_start_timer_services() - restarting with previously calibrated timer %d (%s) at %d\n",
                  last, sim_unit_display_name(r.clock_unit), left);
    } else {
        tmr_debug(TIMER_DBG_TRACE, "sim_start_timer_services() - starting from scratch\n");
        for (int32_t t = 0; t <= SIM_NTIMERS; ++t)
            if (sim_rtcs[t].initd)
                sim_rtcn_init_unit(nullptr, sim_rtcs[t].initd, t == SIM_INTERNAL_CLK ? SIM_INTERNAL_TIMER : t);
        _rtcn_configure_calibrated_clock(sim_calb_tmr);
    }
    if (sim_elapsed_time() < sim_timer_stop_at) schedule_stop_unit();
    // Comes before the thread is started, because the thread converts its remaining waits with the
    // published rate.
    sim_timer_publish_ips();
    if (thread_wanted()) start_timer_thread();
}

void sim_stop_timer_services() {
    // Reached by a call during a run, or by a second call after one. The clocks are left alone and
    // just the thread is ended.
    if (sim_run_flag || !services_running) {
        stop_timer_thread();
        return;
    }
    services_running = false;
    tmr_debug(TIMER_DBG_TRACE, "sim_stop_timer_services(sim_interval=%d)\n", sim_interval);
    if (sim_interval < 0) sim_interval = 0;
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t) {
        SIM_RTC& r = sim_rtcs[t];
        if (!r.clock_unit) continue;
        int32_t left = 0;
        if (sim_is_active(r.timer_unit)) {
            // The tick unit may be waiting in the event queue or on the wall clock; the query
            // covers both. Its wait passes to the device's clock unit, so that between runs the
            // device's own unit is the one queued.
            left = std::max(0, sim_timer_activate_time(r.timer_unit) - 1);
            sim_cancel(r.timer_unit);
            sim_activate_queue(r.clock_unit, left);
            tmr_debug(TIMER_DBG_QUEUE, "sim_stop_timer_services() - tmr=%d scheduling %s after %d\n", t,
                      sim_unit_display_name(r.clock_unit), left);
        }
        int64_t accumulated = 0;
        UNIT* u = r.cosched_queue;
        r.cosched_queue = SIM_QUEUE_END;
        while (u != SIM_QUEUE_END) {
            UNIT* next = u->next;
            accumulated += u->delta_time;
            // The unit is queued for the instant of the next tick, so just the ticks after that
            // one are converted. With deltas summing to 5, ticks of 0.01 s and 200 usecs
            // remaining, it keeps 4 * 10000 + 200 = 40200 usecs.
            const double ticks = accumulated > 0 ? static_cast<double>(accumulated - 1) : 0.0;
            const double usecs = std::floor(ticks * 1e6 * r.tick_size) + u->usecs_remaining;
            u->next = nullptr;
            u->cancel_hook = nullptr;
            u->delta_time = 0;
            u->usecs_remaining = 0;
            sim_activate_queue(u, left);
            u->usecs_remaining = usecs;
            tmr_debug(TIMER_DBG_QUEUE, "sim_stop_timer_services() - tmr=%d scheduling %s after %d and %.0f usecs\n",
                      t, sim_unit_display_name(u), left, usecs);
            u = next;
        }
        r.cosched_interval = 0;
    }
    sim_cancel(&sim_internal_timer_unit);
    sim_cancel(&sim_timer_units[SIM_INTERNAL_CLK]);
    // The calibrated timer and the rate are saved for the next start before sim_calb_tmr is set to
    // -1. From then on sim_timer_activate_after no longer co-schedules on it.
    sim_calb_tmr_last = sim_calb_tmr;
    sim_inst_per_sec_last = sim_timer_inst_per_sec();
    sim_calb_tmr = -1;
    sim_stop_time = sim_timer_wall_seconds();
    // Long waits still on the wall clock go back to the event queue here, with their distance in
    // simulated time.
    stop_timer_thread();
    sim_timer_publish_ips();
}

t_stat sim_timer_stop_svc(UNIT*) {
    // Also the place where a far stop is continued: as long as the stop time is not reached, the
    // unit is armed for the next step and the run goes on.
    if (sim_elapsed_time() < sim_timer_stop_at) {  // a stop beyond one maximal delay
        schedule_stop_unit();
        return SCPE_OK;
    }
    return SCPE_STOP;
}

// ---------------------------------------------------------------------------
// SET CLOCK

namespace {

bool parse_decimal(const std::string& text, uint64_t* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value, 10);
    // The whole text has to be a number: "12x" stops short of the end and is refused, as are an
    // empty text, a sign and a value too large for 64 bits.
    return ec == std::errc() && ptr == end;
}

t_stat clock_asynch(const std::string&) {
    if (!sim_async_io_enabled || sim_asynch_timer) return SCPE_OK;
    sim_asynch_timer = 1;
    // During a run this starts the thread at once. Between runs it returns without doing anything,
    // and the next run starts the thread.
    sim_start_timer_services();
    return SCPE_OK;
}

t_stat clock_noasynch(const std::string&) {
    if (!sim_asynch_timer) return SCPE_OK;
    // Cleared before the thread is stopped, so long delays requested from now on are counted in
    // instructions.
    sim_asynch_timer = 0;
    stop_timer_thread();
    return SCPE_OK;
}

t_stat clock_catchup(const std::string&) {
    sim_catchup_ticks = 1;
    return SCPE_OK;
}

t_stat clock_nocatchup(const std::string&) {
    sim_catchup_ticks = 0;
    return SCPE_OK;
}

t_stat clock_calib(const std::string& value) {
    if (value.empty()) return SCPE_ARG;
    if (sim_abbreviates(value.c_str(), "ALWAYS")) {
        sim_calib_idle_threshold = 0;
        return SCPE_OK;
    }
    uint64_t n;
    // The number 0 is refused although 0 is the stored form of ALWAYS; that setting has to be
    // asked for by name.
    if (!parse_decimal(value, &n) || n < 1 || n > 100) return SCPE_ARG;
    sim_calib_idle_threshold = static_cast<int32_t>(n);
    return SCPE_OK;
}

t_stat clock_stop(const std::string& value) {
    uint64_t n;
    if (!parse_decimal(value, &n)) return SCPE_ARG;
    // The value is an absolute simulated time and not a delay, so a time already reached is
    // refused.
    const double at = static_cast<double>(n);
    if (at <= sim_elapsed_time()) return SCPE_ARG;
    sim_add_internal_dev(&sim_stop_dev);
    sim_timer_stop_at = at;
    schedule_stop_unit();
    return SCPE_OK;
}

struct CLOCK_ITEM {
    const char* name;
    t_stat (*action)(const std::string& value);
};

// The order decides between ambiguous abbreviations, as the first match wins: "C" and "CA" select
// CATCHUP, "CAL" selects CALIB and "N" selects NOASYNCH.
const CLOCK_ITEM clock_items[] = {
    {"ASYNCH", clock_asynch},   {"NOASYNCH", clock_noasynch}, {"CATCHUP", clock_catchup},
    {"NOCATCHUP", clock_nocatchup}, {"CALIB", clock_calib},   {"STOP", clock_stop},
};

}  // namespace

// Works through a list separated by blanks or commas and applies the items one at a time, so those
// before a failing item stay in force: "CATCHUP,CALIB=200" turns catch-up on and then returns
// SCPE_ARG.
t_stat sim_set_clock(int32_t, const char* text) {
    if (!text || !*text) return SCPE_2FARG;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) return SCPE_OK;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
        std::string item(start, p);
        std::string name = item;
        std::string value;
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            name = item.substr(0, eq);
            value = item.substr(eq + 1);
        }
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const CLOCK_ITEM* found = nullptr;
        // An item such as "=5" has an empty name, which would otherwise match the first row as an
        // abbreviation.
        if (!name.empty()) {
            for (const CLOCK_ITEM& row : clock_items) {
                if (std::strncmp(row.name, name.c_str(), name.size()) == 0 &&
                    name.size() <= std::strlen(row.name)) {
                    found = &row;
                    break;
                }
            }
        }
        if (!found) return SCPE_NOPARAM;
        const t_stat r = found->action(value);
        if (r != SCPE_OK) return r;
    }
}

// ---------------------------------------------------------------------------
// SHOW QUEUE: the wall-clock and co-schedule queues

t_stat sim_show_clock_queues(FILE* st) {
    // Held for the whole listing, so the thread cannot relink the wall-clock queue while it is
    // being walked.
    std::lock_guard<std::mutex> lock(timer_lock);
    if (sim_asynch_timer) {
        if (wallclock_queue == SIM_QUEUE_END && !wallclock_slot) {
            sim_print_stream(st, "%s wall clock event queue empty\n", machine_name);
        } else {
            sim_print_stream(st, "%s wall clock event queue status\n", machine_name);
            std::vector<UNIT*> entries;
            // The unit in the slot was due before the head when it was handed over, so it is
            // listed ahead of the queue.
            if (wallclock_slot) entries.push_back(wallclock_slot);
            for (UNIT* u = wallclock_queue; u != SIM_QUEUE_END; u = u->async_next) entries.push_back(u);
            for (UNIT* u : entries) {
                show_queue_unit_name(st, u);
                char hms[9];
                const double fraction = sim_timer_local_hms(u->due_wall_ms / 1000.0, hms);
                std::string after = sim_format_interval(u->usecs_delay / 1e6);
                sim_print_stream(st, " after %s due at %8.8s.%06d\n", after.c_str(), hms,
                                 static_cast<int>(fraction * 1e6));
            }
        }
    }
    for (int32_t t = 0; t <= SIM_NTIMERS; ++t) {
        const SIM_RTC& r = sim_rtcs[t];
        // The clock unit is tested first, since without one the queue pointer may still be null.
        if (!r.clock_unit || r.cosched_queue == SIM_QUEUE_END) continue;
        sim_print_stream(st, "%s #%d clock (%s) co-schedule event queue status\n", machine_name, t,
                         sim_unit_display_name(r.clock_unit));
        int32_t accumulated = 0;
        for (UNIT* u = r.cosched_queue; u != SIM_QUEUE_END; u = u->next) {
            // Deltas are summed to show the full wait: 2, 2, 1 prints as 2, 4 and 5 ticks.
            accumulated += u->delta_time;
            show_queue_unit_name(st, u);
            if (accumulated == 0)
                sim_print_stream(st, " on next tick");
            else
                sim_print_stream(st, " after %d tick%s", accumulated, accumulated > 1 ? "s" : "");
            if (u->usecs_remaining != 0) sim_print_stream(st, " plus %.0f usecs", u->usecs_remaining);
            sim_print_stream(st, "\n");
        }
    }
    return SCPE_OK;
}
