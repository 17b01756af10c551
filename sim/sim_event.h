// Event queue and asynchronous posting: simulated time, unit activation and cancellation, posting from other threads.
#pragma once

#include "sim_defs.h"

#include <mutex>
#include <thread>

// The end marker of the event queue and of the posting list.
inline UNIT* const SIM_QUEUE_END = reinterpret_cast<UNIT*>(1);

extern int32_t sim_interval;               // instructions until the head unit is due
extern double sim_time;                    // instructions since the last run reset
extern uint32_t sim_cycles;                // the same, 32-bit, wrapping
extern int32_t sim_async_check_interval;   // instructions between posting-list checks
extern int32_t sim_async_check_countdown;  // countdown to the next check
extern int32_t sim_async_io_enabled;       // SET ASYNCH
extern std::recursive_mutex sim_async_lock;  // the asynchronous-queue lock
extern std::thread::id sim_simulation_thread;

bool sim_on_simulation_thread();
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
int32_t sim_async_drain();
