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
#pragma once

#include "sim_defs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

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
