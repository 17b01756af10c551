// Event queue, simulated time and posting from other threads.
//
// The queue is a delta list threaded through UNIT.next: each unit's
// delta_time is the number of instructions between its predecessor's due
// time and its own. The head's delta holds the value sim_interval had at the
// last time update, so the instructions executed since then are always
// head.delta_time - sim_interval; keeping that invariant through every
// insertion, removal and event run is what makes simulated time advance by
// exactly the instructions executed.
//
// Threads other than the simulation thread never touch the queue: they push
// units onto the posting list (linked through UNIT.async_next) under the
// asynchronous-queue lock, and the simulation thread drains the list into the
// queue. The lock is recursive because the debug writer takes it too, and
// both posting and draining may print debug lines.
#include "scp.h"

#include <cstdlib>

int32_t sim_interval = 0;
double sim_time = 0;
uint32_t sim_cycles = 0;
int32_t sim_idle_interval = 0;
int32_t sim_processing_event = 0;
UNIT* sim_event_queue = SIM_QUEUE_END;
int32_t sim_async_check_interval = 20;
std::atomic<int32_t> sim_async_check_countdown{0};
int32_t sim_async_io_enabled = 0;
std::recursive_mutex sim_async_lock;
std::thread::id sim_simulation_thread = std::this_thread::get_id();

std::atomic<UNIT*> sim_async_posting_list{SIM_QUEUE_END};

namespace {

std::atomic<UNIT*>& posting_list = sim_async_posting_list;

#define SIM_THREAD_ONLY(uptr)                                   \
    do {                                                        \
        if (!sim_on_simulation_thread()) sim_improper_thread(uptr, "../scp", __LINE__); \
    } while (0)

// Queue trace: SCP-PROCESS, or the default device when its own mask selects
// the flag (SET CPU DEBUG=EVENT).
DEVICE* trace_device(uint32_t flag) {
    if (sim_debug_stream == nullptr) return nullptr;
    if (sim_scp_dev.debug_mask & flag) return &sim_scp_dev;
    if (sim_default_device != nullptr && (sim_default_device->debug_mask & flag))
        return sim_default_device;
    return nullptr;
}

#define TRACE(flag, ...)                                        \
    do {                                                        \
        if (DEVICE* tdev_ = trace_device(flag)) sim_dbg_dev(flag, tdev_, __VA_ARGS__); \
    } while (0)

// Adds the instructions executed since the last update to the time and
// stores sim_interval into the head's delta (or the idle interval).
void update_time() {
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    int32_t& head_delta =
        sim_event_queue == SIM_QUEUE_END ? sim_idle_interval : sim_event_queue->delta_time;
    int32_t elapsed = head_delta - sim_interval;
    sim_cycles += static_cast<uint32_t>(elapsed);
    sim_time += elapsed;
    head_delta = sim_interval;
}

// An empty queue: the loop counts the idle interval down instead.
void set_idle_interval() {
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    sim_interval = sim_idle_interval = SIM_IDLE_INTERVAL;
}

// Takes a queued unit out of the queue behind prev (nullptr: the head); its
// successor inherits its delta.
void remove_from_queue(UNIT* prev, UNIT* uptr) {
    if (uptr->next != SIM_QUEUE_END) uptr->next->delta_time += uptr->delta_time;
    if (prev == nullptr)
        sim_event_queue = uptr->next;
    else
        prev->next = uptr->next;
    uptr->next = nullptr;
    uptr->delta_time = 0;
    uptr->usecs_remaining = 0;
}

bool is_posted(UNIT* uptr) {
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    return uptr->async_next != nullptr;
}

// The "active" rule: queued, busy in its library, posted, or a clock unit
// that the timer library holds.
bool unit_active(UNIT* uptr) {
    if (uptr->next != nullptr) return true;
    if (uptr->is_active_hook != nullptr && uptr->is_active_hook(uptr)) return true;
    if (is_posted(uptr)) return true;
    if ((uptr->dyn_flags & UNIT_DYN_TIMER) && sim_timer_is_active(uptr)) return true;
    return false;
}

// Inserts a unit that is known not to be queued.
void insert(UNIT* uptr, int32_t delay) {
    update_time();
    UNIT* prev = nullptr;
    UNIT* cur = sim_event_queue;
    int64_t acc = 0;  // due time of prev, relative to now
    while (cur != SIM_QUEUE_END && acc + cur->delta_time <= delay) {
        acc += cur->delta_time;
        prev = cur;
        cur = cur->next;
    }
    uptr->delta_time = static_cast<int32_t>(delay - acc);
    uptr->next = cur;
    if (cur != SIM_QUEUE_END) cur->delta_time -= uptr->delta_time;
    if (prev == nullptr)
        sim_event_queue = uptr;
    else
        prev->next = uptr;
    sim_interval = sim_event_queue->delta_time;
}

// Instructions until the unit's event (0 for the head when overdue).
int64_t instructions_until(UNIT* uptr) {
    int64_t result = sim_interval > 0 ? sim_interval : 0;
    for (UNIT* cur = sim_event_queue; cur != SIM_QUEUE_END && cur != uptr; cur = cur->next)
        if (cur->next != SIM_QUEUE_END) result += cur->next->delta_time;
    return result;
}

// The posting-list form of sim_activate_at: the due count travels as the
// posted delay and is never reduced by the drain.
t_stat activate_at_posted(UNIT* uptr, int32_t due_count) {
    return sim_activate_at(uptr, static_cast<uint32_t>(due_count));
}

bool is_quiet_stop(t_stat code) {
    return code == SCPE_STEP || code == SCPE_STOP || code == SCPE_EXIT || code == SCPE_MTRLNT ||
           code == SCPE_EXPECT || code == SCPE_REMOTE;
}

}  // namespace

void sim_record_simulation_thread() { sim_simulation_thread = std::this_thread::get_id(); }

bool sim_on_simulation_thread() { return std::this_thread::get_id() == sim_simulation_thread; }

void sim_improper_thread(UNIT* uptr, const char* source, int line) {
    sim_print_all("Improper thread context for operation on %s in %s line %d\n",
                  sim_unit_display_name(uptr), source, line);
    std::fflush(nullptr);  // abort does not flush, and the message must be seen
    std::abort();
}

t_stat sim_activate(UNIT* uptr, int32_t delay) {
    if (uptr->dyn_flags & UNIT_DYN_TIMER) return sim_timer_activate(uptr, delay);
    return sim_activate_queue(uptr, delay);
}

t_stat sim_activate_queue(UNIT* uptr, int32_t delay) {
    if (!sim_on_simulation_thread()) {
        sim_async_post(sim_activate_queue, uptr, delay);
        return SCPE_OK;
    }
    if (unit_active(uptr)) return SCPE_OK;
    TRACE(SIM_DBG_ACTIVATE, "Activating %s delay=%d\n", sim_unit_display_name(uptr), delay);
    insert(uptr, delay);
    return SCPE_OK;
}

t_stat sim_reactivate(UNIT* uptr, int32_t delay) {
    if (!sim_on_simulation_thread()) {
        sim_async_post(sim_reactivate, uptr, delay);
        return SCPE_OK;
    }
    sim_cancel(uptr);
    return sim_activate_queue(uptr, delay);
}

t_stat sim_activate_at(UNIT* uptr, uint32_t due_count) {
    if (!sim_on_simulation_thread()) {
        sim_async_post(activate_at_posted, uptr, static_cast<int32_t>(due_count));
        return SCPE_OK;
    }
    sim_cancel(uptr);
    int32_t delay = static_cast<int32_t>(due_count - sim_elapsed_cycles());
    if (delay < 0) return sim_activate_queue(uptr, 0);
    return sim_activate(uptr, delay);
}

t_stat sim_activate_after(UNIT* uptr, uint32_t usecs) {
    SIM_THREAD_ONLY(uptr);
    return sim_activate_after_d(uptr, static_cast<double>(usecs));
}

t_stat sim_activate_after_d(UNIT* uptr, double usecs) {
    SIM_THREAD_ONLY(uptr);
    if (unit_active(uptr)) return SCPE_OK;
    return sim_timer_activate_after(uptr, usecs);
}

t_stat sim_cancel(UNIT* uptr) {
    SIM_THREAD_ONLY(uptr);
    if (uptr->cancel_hook != nullptr && uptr->cancel_hook(uptr)) return SCPE_OK;
    if (uptr->dyn_flags & UNIT_DYN_TIMER) sim_timer_cancel(uptr);
    sim_async_drain();
    if (sim_event_queue == SIM_QUEUE_END || uptr->next == nullptr) return SCPE_OK;
    update_time();
    TRACE(SIM_DBG_EVENT, "Canceling Event for %s\n", sim_unit_display_name(uptr));
    UNIT* prev = nullptr;
    UNIT* cur = sim_event_queue;
    while (cur != SIM_QUEUE_END && cur != uptr) {
        prev = cur;
        cur = cur->next;
    }
    if (cur == uptr) remove_from_queue(prev, uptr);
    if (sim_event_queue != SIM_QUEUE_END)
        sim_interval = sim_event_queue->delta_time;
    else
        set_idle_interval();
    if (uptr->next != nullptr) {
        sim_print_all("Cancel failed for %s\n", sim_unit_display_name(uptr));
        sim_debug_close();
        std::fflush(nullptr);
        std::abort();
    }
    return SCPE_OK;
}

int32_t sim_is_active(UNIT* uptr) {
    SIM_THREAD_ONLY(uptr);
    sim_async_drain();
    return unit_active(uptr) ? 1 : 0;
}

uint32_t sim_activate_time_raw(UNIT* uptr) {
    if (uptr->next == nullptr) return 0;
    double result = static_cast<double>(instructions_until(uptr));
    if (uptr->usecs_remaining != 0)
        result += uptr->usecs_remaining * sim_timer_inst_per_sec() / 1000000.0;
    return static_cast<uint32_t>(result + 1);
}

int32_t sim_activate_time(UNIT* uptr) {
    SIM_THREAD_ONLY(uptr);
    int32_t timer_answer = sim_timer_activate_time(uptr);
    if (timer_answer > 0) return timer_answer;
    return static_cast<int32_t>(sim_activate_time_raw(uptr));
}

double sim_activate_time_usecs(UNIT* uptr) {
    SIM_THREAD_ONLY(uptr);
    double timer_answer = sim_timer_activate_time_usecs(uptr);
    if (timer_answer >= 0) return timer_answer;
    if (uptr->next == nullptr) return 0;
    return static_cast<double>(instructions_until(uptr)) * 1000000.0 / sim_timer_inst_per_sec() +
           uptr->usecs_remaining + 1;
}

double sim_elapsed_time() {
    if (sim_on_simulation_thread()) {
        update_time();
        return sim_time;
    }
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    return sim_time;
}

uint32_t sim_elapsed_cycles() {
    if (sim_on_simulation_thread()) update_time();
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    return sim_cycles;
}

t_stat sim_run_due_events() {
    if (sim_stop_request) {
        sim_stop_request = 0;
        return SCPE_STOP;
    }
    sim_async_drain();
    update_time();
    if (sim_event_queue == SIM_QUEUE_END) {
        set_idle_interval();
        TRACE(SIM_DBG_EVENT, "Queue Empty New Interval = %d\n", sim_interval);
        return SCPE_OK;
    }
    sim_processing_event = 1;
    t_stat r = SCPE_OK;
    do {
        UNIT* uptr = sim_event_queue;
        sim_event_queue = uptr->next;
        uptr->next = nullptr;
        uptr->delta_time = 0;
        if (sim_event_queue == SIM_QUEUE_END) {
            set_idle_interval();
        } else {
            // The time overdue for uptr counts against the next unit. Time is
            // already up to date, so the new head's delta must be the new
            // sim_interval; leaving it at its old value would count the
            // overdue instructions a second time at the next update.
            sim_interval += sim_event_queue->delta_time;
            sim_event_queue->delta_time = sim_interval;
        }
        if (uptr->usecs_remaining != 0) {
            TRACE(SIM_DBG_EVENT, "Requeueing %s after %.0f usecs\n", sim_unit_display_name(uptr),
                  uptr->usecs_remaining);
            r = sim_timer_activate_after(uptr, uptr->usecs_remaining);
        } else {
            TRACE(SIM_DBG_EVENT, "Processing Event for %s\n", sim_unit_display_name(uptr));
            r = uptr->service != nullptr ? uptr->service(uptr) : SCPE_OK;
        }
        sim_async_drain();
        t_stat code = status_code(r);
        if (code >= STATUS_BASE && !is_quiet_stop(code)) {
            sim_print_msg(r, "\nUnexpected internal error while processing event for %s which returned %d - %s\n",
                          sim_unit_display_name(uptr), r, sim_status_text(r));
        }
    } while (r == SCPE_OK && sim_interval <= 0 && sim_event_queue != SIM_QUEUE_END &&
             !sim_stop_request);
    if (sim_event_queue == SIM_QUEUE_END)
        TRACE(SIM_DBG_EVENT, "Processing Queue Complete New Interval = %d\n", SIM_IDLE_INTERVAL);
    else
        TRACE(SIM_DBG_EVENT, "Processing Queue Complete New Interval = %d(%s)\n", sim_interval,
              sim_unit_display_name(sim_event_queue));
    sim_processing_event = 0;
    if (r == SCPE_OK && sim_stop_request) {
        sim_stop_request = 0;
        return SCPE_STOP;
    }
    return r;
}

void sim_async_post(t_stat (*routine)(UNIT*, int32_t), UNIT* uptr, int32_t delay) {
    // The trace is written before the lock is taken: the debug writer takes
    // the same lock, and nothing here depends on the order of the two.
    TRACE(SIM_DBG_QUEUE, "Queueing Asynch event for %s after %d instructions\n",
          sim_unit_display_name(uptr), delay);
    {
        std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
        if (uptr->async_next != nullptr) {
            uptr->async_activate = sim_reactivate;
        } else {
            uptr->async_activate = routine;
            uptr->async_delay = delay;
            UNIT* head = posting_list.load(std::memory_order_relaxed);
            do {
                uptr->async_next = head;
            } while (!posting_list.compare_exchange_weak(head, uptr, std::memory_order_release,
                                                         std::memory_order_relaxed));
        }
    }
    sim_async_check_countdown.store(0, std::memory_order_relaxed);
    sim_timer_idle_wake(uptr, delay);
}

UNIT* sim_async_posting_head() { return posting_list.load(std::memory_order_acquire); }

int32_t sim_async_drain() {
    if (posting_list.load(std::memory_order_acquire) == SIM_QUEUE_END) return 0;
    int32_t count = 0;
    std::unique_lock<std::recursive_mutex> lock(sim_async_lock);
    UNIT* list = posting_list.exchange(SIM_QUEUE_END, std::memory_order_acq_rel);
    while (list != SIM_QUEUE_END) {
        UNIT* uptr = list;
        list = uptr->async_next;
        uptr->async_next = nullptr;
        auto routine = uptr->async_activate;
        int32_t posted = uptr->async_delay;
        int32_t delay = posted;
        if (routine != activate_at_posted) {
            delay -= (sim_async_check_interval + 1) / 2;
            if (delay < 0) delay = 0;
        }
        lock.unlock();
        TRACE(SIM_DBG_QUEUE, "Migrating Asynch event for %s after %d instructions\n",
              sim_unit_display_name(uptr), posted);
        routine(uptr, delay);
        if (uptr->completion_hook != nullptr) {
            TRACE(SIM_DBG_QUEUE, "Calling Completion Check for asynch event on %s\n",
                  sim_unit_display_name(uptr));
            uptr->completion_hook(uptr);
        }
        ++count;
        lock.lock();
    }
    return count;
}

void sim_event_queue_reset() {
    sim_async_drain();
    while (sim_event_queue != SIM_QUEUE_END) {
        UNIT* head = sim_event_queue;
        sim_cancel(head);
        if (sim_event_queue == head) remove_from_queue(nullptr, head);  // a library hook claimed it
    }
    std::lock_guard<std::recursive_mutex> lock(sim_async_lock);
    sim_interval = 0;
    sim_time = 0;
    sim_cycles = 0;
    sim_idle_interval = 0;
}
