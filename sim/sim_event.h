// Event queue and asynchronous posting: simulated time, unit activation and
// cancellation, posting from other threads, and the internal STEP, EXPECT and
// FLUSH units.
//
// The queue is a delta list threaded through the units: each queued unit
// holds the instructions between the previous unit's due time and its own.
// The instruction loop only counts sim_interval down and calls
// sim_run_due_events when it reaches zero. Only the simulation thread touches
// the queue; other threads hand activations over through the posting list.
#pragma once

#include "sim_defs.h"

#include <atomic>
#include <mutex>
#include <thread>

// The end marker of the event queue and of the posting list.
inline UNIT* const SIM_QUEUE_END = reinterpret_cast<UNIT*>(1);

// Instructions that stand in for the head's delta while the queue is empty.
constexpr int32_t SIM_IDLE_INTERVAL = 1000000;

extern int32_t sim_interval;               // instructions until the head unit is due
extern double sim_time;                    // instructions since the last run reset
extern uint32_t sim_cycles;                // the same, 32-bit, wrapping
extern int32_t sim_idle_interval;          // the head's delta while the queue is empty
extern int32_t sim_processing_event;       // 1 while sim_run_due_events calls services
extern UNIT* sim_event_queue;              // head unit, SIM_QUEUE_END when empty
extern int32_t sim_async_check_interval;   // instructions between posting-list checks
extern int32_t sim_async_io_enabled;       // SET ASYNCH
extern std::recursive_mutex sim_async_lock;  // the asynchronous-queue lock
extern std::thread::id sim_simulation_thread;

// Countdown to the next check of the posting list. Other threads set it to 0
// when they post, so it is atomic; a loop that counts rather than looks
// (sim_async_posted) counts it with sim_async_check_due, which is a plain
// load and store (no locked operation).
extern std::atomic<int32_t> sim_async_check_countdown;

// The posting list's head (SIM_QUEUE_END when empty).
extern std::atomic<UNIT*> sim_async_posting_list;

// Something waits on the posting list: a relaxed look, for an instruction
// loop that drains (with acquire) only when this says so.
inline bool sim_async_posted() {
    return sim_async_posting_list.load(std::memory_order_relaxed) != SIM_QUEUE_END;
}

// Counts one instruction against the posting-list countdown; true when the
// loop should call sim_async_drain (and the countdown has been rearmed).
inline bool sim_async_check_due() {
    int32_t left = sim_async_check_countdown.load(std::memory_order_relaxed) - 1;
    if (left > 0) {
        sim_async_check_countdown.store(left, std::memory_order_relaxed);
        return false;
    }
    sim_async_check_countdown.store(sim_async_check_interval, std::memory_order_relaxed);
    return true;
}

// Records the calling thread as the simulation thread (done by main; the
// thread that runs static initialisation is the default).
void sim_record_simulation_thread();
bool sim_on_simulation_thread();
// Stops the program after a queue operation from another thread; `source`
// names the library in the message.
[[noreturn]] void sim_improper_thread(UNIT* uptr, const char* source, int line);

t_stat sim_activate(UNIT* uptr, int32_t delay);
t_stat sim_activate_queue(UNIT* uptr, int32_t delay);
t_stat sim_reactivate(UNIT* uptr, int32_t delay);
t_stat sim_activate_at(UNIT* uptr, uint32_t due_count);
t_stat sim_activate_after(UNIT* uptr, uint32_t usecs);
t_stat sim_activate_after_d(UNIT* uptr, double usecs);
t_stat sim_cancel(UNIT* uptr);
int32_t sim_is_active(UNIT* uptr);
uint32_t sim_activate_time_raw(UNIT* uptr);
int32_t sim_activate_time(UNIT* uptr);
double sim_activate_time_usecs(UNIT* uptr);
double sim_elapsed_time();
uint32_t sim_elapsed_cycles();
t_stat sim_run_due_events();
void sim_async_post(t_stat (*routine)(UNIT*, int32_t), UNIT* uptr, int32_t delay);
// The most recently posted unit (linked through async_next), or
// SIM_QUEUE_END: read under sim_async_lock, for SHOW QUEUE.
UNIT* sim_async_posting_head();
int32_t sim_async_drain();

// Empties the event queue (cancelling every unit) and then starts simulated
// time at 0: sim_interval, the time, the cycle counter and the idle interval.
void sim_event_queue_reset();
