// The per-unit I/O worker on its own: a stop asked for during an
// operation, cancel, refused second requests, the completion's delivery
// through the posting list, and the thread's priority. Runs under
// ThreadSanitizer in CI.
#include "scp.h"
#include "sim_io_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// The operation the worker runs: blocks until released, records what it
// saw.
std::mutex gate_lock;
std::condition_variable gate_open;
bool released = true;
std::atomic<int> performed{0};
std::atomic<int> seen_priority{100};

t_stat perform(UNIT*, int32_t op) {
    seen_priority = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    std::unique_lock<std::mutex> lock(gate_lock);
    gate_open.wait(lock, [] { return released; });
    ++performed;
    return op == 2 ? SCPE_IOERR : SCPE_OK;
}

void hold() {
    std::lock_guard<std::mutex> lock(gate_lock);
    released = false;
}

void release() {
    std::lock_guard<std::mutex> lock(gate_lock);
    released = true;
    gate_open.notify_all();
}

int delivered;
t_stat delivered_status;
void completion(UNIT*, t_stat status) {
    ++delivered;
    delivered_status = status;
}

void wait_until_pending_is(SIM_IO_WORKER& w, int32_t op) {
    for (int i = 0; i < 5000 && w.pending_op() != op; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class IoWorkerThreadsTest : public ::testing::Test {
protected:
    UNIT unit = UDATA(nullptr, 0, 0);
    void SetUp() override {
        performed = 0;
        delivered = 0;
        release();
    }
    void TearDown() override {
        release();
        sim_async_drain();
        sim_cancel(&unit);
    }
    // Delivers a posted completion as the simulation thread's drain does.
    bool deliver(SIM_IO_WORKER& w) {
        sim_async_drain();
        SIM_IO_WORKER::COMPLETION c = nullptr;
        t_stat status = SCPE_OK;
        if (!w.take_completion(&c, &status)) return false;
        if (c != nullptr) c(&unit, status);
        return true;
    }
};

}  // namespace

TEST_F(IoWorkerThreadsTest, StopDuringAnOperationFinishesItThenJoins) {
    SIM_IO_WORKER w;
    w.start(&unit, perform, nullptr, 0);
    ASSERT_TRUE(w.running());
    hold();
    ASSERT_TRUE(w.submit(1, completion, [] {}));
    wait_until_pending_is(w, 1);
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release();
    });
    w.stop();  // returns only after the operation
    opener.join();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(w.pending_op(), 0);
    EXPECT_TRUE(deliver(w));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(delivered_status, SCPE_OK);
    EXPECT_FALSE(deliver(w));  // once only
    w.stop();                  // stopping again is harmless
}

TEST_F(IoWorkerThreadsTest, CancelWaitsForTheOperationAndDropsItsCompletion) {
    SIM_IO_WORKER w;
    w.start(&unit, perform, nullptr, 0);
    hold();
    ASSERT_TRUE(w.submit(2, completion, [] {}));
    wait_until_pending_is(w, 2);
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release();
    });
    EXPECT_EQ(w.cancel(), 2);
    opener.join();
    EXPECT_EQ(performed, 1);  // the transfer happened
    EXPECT_FALSE(deliver(w));  // its completion does not come
    EXPECT_EQ(delivered, 0);
    // The next request is accepted and completes normally.
    ASSERT_TRUE(w.submit(2, completion, [] {}));
    wait_until_pending_is(w, 0);
    EXPECT_TRUE(deliver(w));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(delivered_status, SCPE_IOERR);
}

TEST_F(IoWorkerThreadsTest, OneRequestAtATime) {
    SIM_IO_WORKER w;
    w.start(&unit, perform, nullptr, 0);
    hold();
    int filled = 0;
    ASSERT_TRUE(w.submit(1, completion, [&] { ++filled; }));
    EXPECT_FALSE(w.submit(1, completion, [&] { ++filled; }));  // pending
    release();
    wait_until_pending_is(w, 0);
    EXPECT_FALSE(w.submit(1, completion, [&] { ++filled; }));  // completion not delivered
    EXPECT_EQ(filled, 1);
    EXPECT_TRUE(deliver(w));
    EXPECT_TRUE(w.submit(1, nullptr, [&] { ++filled; }));
    wait_until_pending_is(w, 0);
    // A request without a completion routine does not block the next.
    EXPECT_TRUE(w.submit(1, completion, [&] { ++filled; }));
    wait_until_pending_is(w, 0);
    EXPECT_TRUE(deliver(w));
    EXPECT_EQ(filled, 3);
    EXPECT_EQ(delivered, 2);
}

TEST_F(IoWorkerThreadsTest, RunsAboveNormalPriorityWhenAllowed) {
    SIM_IO_WORKER w;
    w.start(&unit, perform, nullptr, 0);
    ASSERT_TRUE(w.submit(1, nullptr, [] {}));
    wait_until_pending_is(w, 0);
    w.stop();
    if (geteuid() == 0)
        EXPECT_EQ(seen_priority, -1);
    else
        EXPECT_LE(seen_priority, 0);
}
