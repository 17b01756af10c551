// The asynchronous I/O worker of one disk or tape unit (see the header for
// the handshake).
#include "sim_io_worker.h"

#include "scp.h"

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Runs a unit's queued transfers on a thread of its own and brings their completions back to the
// simulation thread. An operation passes through op_ (queued or in flight) and then
// delivery_pending_ (finished, result in status_), and is over once take_completion or cancel
// clears that flag; lock_ guards these fields. run performs the operation and posts the unit;
// completion_dispatch, which sim_io_set_async installs as a unit hook, then collects the result
// and calls the completion routine. The hooks find the worker through the context in dev_ptr2 and
// do nothing without one.
void SIM_IO_WORKER::start(UNIT* uptr, PERFORM perform, TRACE trace, int32_t latency) {
    // A running worker keeps its unit, routines and latency; new values take effect only after
    // stop.
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        unit_ = uptr;
        perform_ = perform;
        trace_ = trace;
        latency_ = latency < 0 ? 0 : latency;
        timer_driven_ = (uptr->dyn_flags & UNIT_DYN_TIMER) != 0;
        // stop leaves stop_ set, so without this reset a restarted thread would find no operation
        // and end at once.
        stop_ = false;
        started_flag_ = false;
    }
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(lock_);
    started_.wait(lock, [this] { return started_flag_; });
}

void SIM_IO_WORKER::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        stop_ = true;
        work_.notify_all();
    }
    // Joined with the lock released, because run needs it to see stop_ and finish; joining inside
    // the block above would deadlock.
    thread_.join();
}

int32_t SIM_IO_WORKER::pending_op() {
    std::lock_guard<std::mutex> lock(lock_);
    return op_;
}

bool SIM_IO_WORKER::take_completion(COMPLETION* completion, t_stat* status) {
    std::lock_guard<std::mutex> lock(lock_);
    // An operation without a routine can be followed by a new one before its activation is
    // dispatched. While the new one is in flight op_ is nonzero, so that early activation takes
    // nothing.
    if (!delivery_pending_ || op_ != 0) return false;
    delivery_pending_ = false;
    *completion = completion_;
    *status = status_;
    completion_ = nullptr;
    return true;
}

int32_t SIM_IO_WORKER::cancel() {
    std::unique_lock<std::mutex> lock(lock_);
    // Read before the wait, which ends only when op_ is 0.
    int32_t op = op_;
    done_.wait(lock, [this] { return op_ == 0; });
    delivery_pending_ = false;
    completion_ = nullptr;
    return op;
}

void SIM_IO_WORKER::run() {
    // Slightly above normal priority, so a transfer is not held up behind
    // the simulation thread. Lowering the nice value needs privilege; without
    // it the thread keeps the normal priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -1);
    if (trace_ != nullptr) trace_(unit_, "starting");
    std::unique_lock<std::mutex> lock(lock_);
    started_flag_ = true;
    started_.notify_all();
    for (;;) {
        work_.wait(lock, [this] { return op_ != 0 || stop_; });
        if (op_ == 0) break;  // stop, and nothing left to do
        int32_t op = op_;
        // perform_ runs unlocked, so pending_op still answers during a long transfer. op_ stays
        // nonzero meanwhile, so submit refuses and the stored arguments are not overwritten.
        lock.unlock();
        t_stat r = perform_(unit_, op);
        lock.lock();
        status_ = r;
        delivery_pending_ = true;
        // Posted before the operation counts as finished (see the header).
        sim_async_post(timer_driven_ ? sim_timer_activate : sim_activate_queue, unit_, latency_);
        op_ = 0;
        done_.notify_all();
    }
    lock.unlock();
    if (trace_ != nullptr) trace_(unit_, "exiting");
}

// ---------------------------------------------------------------------------
// The glue the disk and tape libraries share

int sim_io_unit_number(UNIT* uptr) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    return dptr != nullptr ? static_cast<int>(uptr - dptr->units) : 0;
}

bool sim_io_debug_on(UNIT* uptr, const SIM_IO_CONTEXT* ctx) {
    if (sim_debug_stream == nullptr || ctx == nullptr || ctx->device == nullptr) return false;
    return ((ctx->device->debug_mask | uptr->debug_mask) & ctx->debug_mask) != 0;
}

namespace {

void io_trace(UNIT* uptr, const char* event) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    SIM_IO_DEBUG(uptr, ctx, "_%s_io(unit=%d) %s\n", ctx->library->name, sim_io_unit_number(uptr), event);
}

void completion_dispatch(UNIT* uptr) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    if (ctx == nullptr) return;
    SIM_IO_WORKER::COMPLETION callback = nullptr;
    t_stat status = SCPE_OK;
    if (!ctx->worker.take_completion(&callback, &status)) return;  // none, or cancelled
    const SIM_IO_LIBRARY* lib = ctx->library;
    SIM_IO_DEBUG(uptr, ctx, "_%s_completion_dispatch(unit=%d, %s=%d, callback=%p)\n", lib->name,
                 sim_io_unit_number(uptr), lib->op_label, 0 /* none: it is over */,
                 reinterpret_cast<void*>(callback));
    if (lib->deliver != nullptr) lib->deliver(uptr, ctx);
    // take_completion has already cleared the pending state, so the routine may queue the unit's
    // next operation from here.
    if (callback != nullptr) callback(uptr, status);
}

// The hooks' line: "_<library>_<hook>(unit=N, <op label>=op)".
void hook_line(UNIT* uptr, const SIM_IO_CONTEXT* ctx, const char* hook, int32_t op) {
    SIM_IO_DEBUG(uptr, ctx, "_%s_%s(unit=%d, %s=%d)\n", ctx->library->name, hook, sim_io_unit_number(uptr),
                 ctx->library->op_label, op);
}

int32_t is_active(UNIT* uptr) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    if (ctx == nullptr) return 0;
    int32_t op = ctx->worker.pending_op();
    hook_line(uptr, ctx, "is_active", op);
    return op != 0;
}

// Waits for the operation in flight and drops its completion; sim_cancel
// then drains its activation and takes the unit off the queue.
int32_t cancel(UNIT* uptr) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    if (ctx == nullptr) return 0;
    // The wait happens while the argument is evaluated. hook_line is a function, so this runs with
    // debugging off too; placed inside the SIM_IO_DEBUG macro it would be skipped.
    hook_line(uptr, ctx, "cancel", ctx->worker.cancel());
    return 0;
}

}  // namespace

t_stat sim_io_set_async(UNIT* uptr, int32_t latency) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    if (ctx == nullptr) return SCPE_UNATT;
    ctx->async_enabled = sim_async_io_enabled != 0;
    ctx->async_latency = latency;
    if (ctx->async_enabled) ctx->worker.start(uptr, ctx->library->perform, io_trace, latency);
    // Installed with SET ASYNCH off as well: the idle worker then reports no operation and no
    // completion.
    uptr->completion_hook = completion_dispatch;
    uptr->is_active_hook = is_active;
    uptr->cancel_hook = cancel;
    return SCPE_OK;
}

t_stat sim_io_clr_async(UNIT* uptr) {
    SIM_IO_CONTEXT* ctx = sim_io_context(uptr);
    if (ctx == nullptr) return SCPE_UNATT;
    if (ctx->async_enabled) {
        // Cleared before the stop, so sim_io_queued sends later calls down the immediate path. The
        // hooks stay, so a completion posted by the ending worker can still be dispatched.
        ctx->async_enabled = false;
        ctx->worker.stop();
    }
    return SCPE_OK;
}

void sim_io_unhook(UNIT* uptr) {
    uptr->flush_hook = nullptr;
    uptr->completion_hook = nullptr;
    uptr->is_active_hook = nullptr;
    uptr->cancel_hook = nullptr;
}

void sim_io_refused(UNIT* uptr, const SIM_IO_CONTEXT* ctx) {
    sim_print_all("%s: %s operation queued while another is pending\n", sim_unit_display_name(uptr),
                  ctx->library->name);
    // abort need not flush stdio buffers, so the message could be lost without this.
    std::fflush(nullptr);
    std::abort();
}
