// The asynchronous I/O worker of one disk or tape unit (see the header for
// the handshake).
#include "sim_io_worker.h"

#include "scp.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void SIM_IO_WORKER::start(UNIT* uptr, PERFORM perform, TRACE trace, int32_t latency) {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        unit_ = uptr;
        perform_ = perform;
        trace_ = trace;
        latency_ = latency < 0 ? 0 : latency;
        timer_driven_ = (uptr->dyn_flags & UNIT_DYN_TIMER) != 0;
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
    thread_.join();
}

int32_t SIM_IO_WORKER::pending_op() {
    std::lock_guard<std::mutex> lock(lock_);
    return op_;
}

bool SIM_IO_WORKER::take_completion(COMPLETION* completion, t_stat* status) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!delivery_pending_ || op_ != 0) return false;
    delivery_pending_ = false;
    *completion = completion_;
    *status = status_;
    completion_ = nullptr;
    return true;
}

int32_t SIM_IO_WORKER::cancel() {
    std::unique_lock<std::mutex> lock(lock_);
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
