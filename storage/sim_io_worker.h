// The asynchronous I/O worker of one disk or tape unit.
//
// While SET ASYNCH is on, each attached disk or tape unit has one worker
// thread and at most one pending operation. The library stores the
// operation's arguments (in its own context, through the fill routine of
// submit, which runs under the worker's lock), the worker performs the
// operation with the library's synchronous routine, and then activates the
// unit through the posting list; the simulation thread's drain of that list
// calls the unit's completion hook, where the library takes the completion
// routine and its status from here.
//
// Guarantees the libraries rely on:
// - the worker waits on a predicate (an operation, or stop), so a spurious
//   wake-up never ends it and a stop asked for during an operation is
//   seen when the operation ends;
// - stop finishes the operation in flight (its completion is posted as
//   usual) and then joins the thread;
// - the completion is posted while the lock is held and the operation is
//   marked finished in the same step, so cancel (which waits for the
//   operation to finish and then drops its completion) always returns after
//   the post: the caller's sim_cancel drains it and removes the unit, and
//   no completion routine or activation follows.
//
// Lock order: the worker's lock, then the asynchronous-queue lock. The
// simulation thread takes the worker's lock only from the unit hooks and the
// library's calls, never while holding the asynchronous-queue lock.
//
// Below the worker: what the disk and tape libraries share around it, their
// contexts' common part and the unit hooks that serve both.
#pragma once

#include "sim_debug.h"
#include "sim_defs.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

class SIM_IO_WORKER {
public:
    // Runs one operation on the worker thread; its result is the completion
    // status.
    using PERFORM = t_stat (*)(UNIT* uptr, int32_t op);
    // The completion routine of a queued operation (simulation thread).
    using COMPLETION = void (*)(UNIT* uptr, t_stat status);
    // Debug lines of the thread's start and end ("starting", "exiting"),
    // printed on the worker thread; may be NULL.
    using TRACE = void (*)(UNIT* uptr, const char* event);

    SIM_IO_WORKER() = default;
    SIM_IO_WORKER(const SIM_IO_WORKER&) = delete;
    SIM_IO_WORKER& operator=(const SIM_IO_WORKER&) = delete;
    ~SIM_IO_WORKER() { stop(); }

    // Starts the thread for the unit and returns once it runs. latency:
    // instructions between an operation's end and the unit's activation.
    void start(UNIT* uptr, PERFORM perform, TRACE trace, int32_t latency);
    // Finishes the operation in flight, then ends and joins the thread.
    // Nothing happens when no thread runs.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Queues one operation. fill stores the arguments; it runs under the
    // lock, only when the request is accepted. False (nothing queued) when
    // an operation is pending or a completion routine is still to be
    // delivered: the caller treats that as its fatal internal error.
    template <typename Fill>
    bool submit(int32_t op, COMPLETION completion, Fill&& fill) {
        std::lock_guard<std::mutex> lock(lock_);
        if (op_ != 0 || (delivery_pending_ && completion_ != nullptr)) return false;
        fill();
        op_ = op;
        completion_ = completion;
        delivery_pending_ = false;
        work_.notify_one();
        return true;
    }

    // The operation pending or in flight (0: none).
    int32_t pending_op();
    // Simulation thread, from the completion hook: when an operation has
    // finished and its completion was not yet taken or dropped, hands out
    // the routine (possibly NULL) and the status and returns true.
    bool take_completion(COMPLETION* completion, t_stat* status);
    // Waits until no operation is in flight, then drops its completion.
    // Returns the operation that was pending when called (0: none).
    int32_t cancel();

private:
    void run();

    std::mutex lock_;
    std::condition_variable work_;     // an operation or stop for the worker
    std::condition_variable done_;     // an operation finished
    std::condition_variable started_;  // the worker runs
    std::thread thread_;
    bool started_flag_ = false;
    bool stop_ = false;
    UNIT* unit_ = nullptr;
    PERFORM perform_ = nullptr;
    TRACE trace_ = nullptr;
    int32_t latency_ = 0;
    bool timer_driven_ = false;  // a calibrated-timer unit: activated through the timer library
    int32_t op_ = 0;
    COMPLETION completion_ = nullptr;
    bool delivery_pending_ = false;  // finished, completion not yet taken
    t_stat status_ = SCPE_OK;
};

struct SIM_IO_CONTEXT;

// What a library tells the shared glue about itself.
struct SIM_IO_LIBRARY {
    const char* name;      // "disk", "tape": in the hooks' debug lines and the fatal message
    const char* op_label;  // "dop", "top": names the operation in the hooks' debug lines
    SIM_IO_WORKER::PERFORM perform;
    // Simulation thread, just before a queued operation's completion routine
    // runs: hands the worker's side results to the unit (NULL: none).
    void (*deliver)(UNIT* uptr, SIM_IO_CONTEXT* ctx);
};

// The common part of a disk or tape unit's context. UNIT.dev_ptr2 holds a
// pointer to it (sim_io_context), which the library's context derives from.
struct SIM_IO_CONTEXT {
    explicit SIM_IO_CONTEXT(const SIM_IO_LIBRARY& lib) : library(&lib) {}
    const SIM_IO_LIBRARY* library;
    DEVICE* device = nullptr;
    uint32_t debug_mask = 0;        // library debug lines print when this meets the enabled bits
    bool async_enabled = false;     // copy of SET ASYNCH when the worker was (re)started
    int32_t async_latency = 0;      // instructions from a queued operation's end to activation
    SIM_IO_WORKER worker;
};

inline SIM_IO_CONTEXT* sim_io_context(const UNIT* uptr) { return static_cast<SIM_IO_CONTEXT*>(uptr->dev_ptr2); }

int sim_io_unit_number(UNIT* uptr);
// Whether the library's debug lines print for the unit (a NULL context: no).
bool sim_io_debug_on(UNIT* uptr, const SIM_IO_CONTEXT* ctx);
// The text is formatted only when the line prints.
#define SIM_IO_DEBUG(uptr, ctx, ...)                                                     \
    do {                                                                                 \
        if (sim_io_debug_on(uptr, ctx)) sim_dbg_unit((ctx)->debug_mask, uptr, __VA_ARGS__); \
    } while (0)

// SET ASYNCH as the unit's library sees it: (re)starts the worker when it is
// on and installs the unit hooks. SCPE_UNATT without a context.
t_stat sim_io_set_async(UNIT* uptr, int32_t latency);
// Stops the worker (finishing the operation in flight). SCPE_UNATT without
// a context.
t_stat sim_io_clr_async(UNIT* uptr);
// Detach: the unit hooks and the flush hook are gone.
void sim_io_unhook(UNIT* uptr);

// True when a queued call goes to the worker; otherwise it runs at once.
inline bool sim_io_queued(const SIM_IO_CONTEXT* ctx) {
    return ctx != nullptr && ctx->async_enabled && ctx->worker.running();
}
// A queued call run at once: its completion routine runs before the return.
inline t_stat sim_io_now(UNIT* uptr, SIM_IO_WORKER::COMPLETION callback, t_stat status) {
    if (callback != nullptr) callback(uptr, status);
    return status;
}
// Hands a call to the worker (fill stores its arguments). A call while one
// is pending is the caller's internal error: reported, then abort.
[[noreturn]] void sim_io_refused(UNIT* uptr, const SIM_IO_CONTEXT* ctx);
template <typename Fill>
void sim_io_submit(UNIT* uptr, SIM_IO_CONTEXT* ctx, int32_t op, SIM_IO_WORKER::COMPLETION callback, Fill&& fill) {
    if (!ctx->worker.submit(op, callback, std::forward<Fill>(fill))) sim_io_refused(uptr, ctx);
}
