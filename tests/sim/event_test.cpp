// Event queue: ordering, activation rules, cancel, time accounting, time
// queries, service statuses, posting from other threads and the thread rule.
#include "scp.h"
#include "instruction_loop.h"
#include "sim_timer_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One service call: the index of the unit in ev_units and the simulated time at which it was
// served.
struct Fired {
    int unit;
    double time;
};
std::vector<Fired> fired;
// Used for one call only: the service routine puts it back to SCPE_OK, so a later unit does not
// repeat the failure.
t_stat next_status = SCPE_OK;  // returned by the next service call

// Declared ahead because the unit initialisers need its address while its body needs the unit
// array.
t_stat ev_svc(UNIT* uptr);

UNIT ev_units[4] = {UDATA(ev_svc, 0, 0), UDATA(ev_svc, 0, 0), UDATA(ev_svc, 0, 0),
                    UDATA(ev_svc, 0, 0)};
// This device is not registered with the simulator here; the fixture links each unit to it
// directly through the device field.
DEVICE ev_dev = {
    .name = "EV", .units = ev_units, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 4, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = 0, .debug_mask = 0, .debug_flags = nullptr,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// All four units share this routine, so the unit is identified by its distance from the start of
// the array.
t_stat ev_svc(UNIT* uptr) {
    fired.push_back({static_cast<int>(uptr - ev_units), sim_elapsed_time()});
    t_stat r = next_status;
    next_status = SCPE_OK;
    return r;
}

UNIT* A = &ev_units[0];
UNIT* B = &ev_units[1];
UNIT* C = &ev_units[2];
UNIT* D = &ev_units[3];

t_stat execute(int n) { return run_instructions(n); }

// The units served, in order, and the simulated times they were served at.
void expect_fired(const std::vector<std::pair<int, double>>& expected, const char* name = "") {
    // The size check comes first because the loop indexes both lists. A fatal failure here leaves
    // only this helper, and the calling test goes on.
    ASSERT_EQ(fired.size(), expected.size()) << name;
    for (size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(fired[i].unit, expected[i].first) << name << " #" << i;
        // Exact comparison of doubles works because the times are whole instruction counts.
        EXPECT_EQ(fired[i].time, expected[i].second) << name << " #" << i;
    }
}

class EventTest : public ::testing::Test {
protected:
    // Tests with a table call this again for each case, so it has to produce the same clean state
    // from whatever the previous case left behind.
    void SetUp() override {
        // The thread that calls this becomes the simulation thread. Activations from other threads
        // are then posted instead of queued.
        sim_record_simulation_thread();
        for (UNIT& u : ev_units) {
            u.device = &ev_dev;
            sim_unit_display_name(&u);  // cached before any thread asks for it
        }
        sim_event_queue_reset();
        fired.clear();
        next_status = SCPE_OK;
        sim_stop_request = 0;
        // A known rate between runs: no calibrated timer, a million a second.
        sim_calb_tmr = -1;
        sim_inst_per_sec_last = 1e6;
    }
    // Posts still waiting are first moved into the queue and then thrown away with it. In the
    // reverse order they would end up in the queue after the reset and leak into the next test.
    void TearDown() override {
        sim_async_drain();
        sim_event_queue_reset();
    }
};

// Units due at the same time are served first come, first served, also when they line up behind an
// earlier unit. The clock runs on to 100 after the last event.
TEST_F(EventTest, ServesInDueOrderAndEqualTimesInActivationOrder) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int32_t>> activations;  // unit, delay
        std::vector<std::pair<int, double>> expected;      // unit, time
    } cases[] = {
        {"ordered by delay", {{0, 30}, {1, 10}, {2, 20}}, {{1, 10}, {2, 20}, {0, 30}}},
        {"equal delays", {{2, 10}, {0, 10}, {1, 10}}, {{2, 10}, {0, 10}, {1, 10}}},
        {"equal after an earlier one", {{0, 5}, {1, 12}, {2, 12}, {3, 12}},
         {{0, 5}, {1, 12}, {2, 12}, {3, 12}}},
        {"zero delay", {{0, 7}, {1, 0}}, {{1, 0}, {0, 7}}},
    };
    for (const auto& c : cases) {
        SetUp();
        for (auto [unit, delay] : c.activations) sim_activate(&ev_units[unit], delay);
        ASSERT_EQ(execute(100), SCPE_OK) << c.name;
        expect_fired(c.expected, c.name);
        EXPECT_EQ(sim_elapsed_time(), 100) << c.name;
    }
}

// The time query returns the remaining instructions plus 1, which keeps 0 free to mean "not
// active". So a delay of 10 reads as 11, and the later calls with 50 and 3 do not alter it.
TEST_F(EventTest, ActivatingAnActiveUnitChangesNothingButReactivateMovesIt) {
    sim_activate(A, 10);
    sim_activate(A, 50);
    sim_activate(A, 3);
    EXPECT_EQ(sim_activate_time(A), 11);
    sim_reactivate(A, 40);
    EXPECT_EQ(sim_activate_time(A), 41);
    ASSERT_EQ(execute(60), SCPE_OK);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].time, 40);
}

// Cancelling a unit at any position must not shift the ones behind it. Four instructions run
// first, so the head is cancelled with part of its delay used up: B must still come at 25, not
// earlier or later.
TEST_F(EventTest, CancelKeepsTheOtherUnitsDueTimes) {
    const struct {
        const char* name;
        UNIT* cancelled;
        std::vector<std::pair<int, double>> expected;
    } cases[] = {
        {"head", A, {{1, 25}, {2, 40}}},
        {"middle", B, {{0, 10}, {2, 40}}},
        {"last", C, {{0, 10}, {1, 25}}},
        {"not queued", D, {{0, 10}, {1, 25}, {2, 40}}},
    };
    for (const auto& c : cases) {
        SetUp();
        sim_activate(A, 10);
        sim_activate(B, 25);
        sim_activate(C, 40);
        ASSERT_EQ(execute(4), SCPE_OK);
        // Cancelling a unit that is not queued succeeds as well and does nothing, as the case with
        // D shows.
        EXPECT_EQ(sim_cancel(c.cancelled), SCPE_OK);
        EXPECT_EQ(sim_is_active(c.cancelled), 0) << c.name;
        EXPECT_EQ(c.cancelled->next, nullptr) << c.name;
        ASSERT_EQ(execute(60), SCPE_OK);
        expect_fired(c.expected, c.name);
    }
}

// With an empty queue the interval takes an idle value instead of a delay, and the clock must
// still count the 25 instructions correctly.
TEST_F(EventTest, CancellingTheLastUnitLeavesTheIdleInterval) {
    sim_activate(A, 10);
    sim_cancel(A);
    EXPECT_EQ(sim_event_queue, SIM_QUEUE_END);
    EXPECT_EQ(sim_interval, SIM_IDLE_INTERVAL);
    ASSERT_EQ(execute(25), SCPE_OK);
    EXPECT_EQ(sim_elapsed_time(), 25);
}

// B is served at once, at time 3 and not at a time in the past, and A keeps its due time of 10.
TEST_F(EventTest, NegativeDelayGoesToTheHeadWithoutMovingOthers) {
    sim_activate(A, 10);
    ASSERT_EQ(execute(3), SCPE_OK);
    sim_activate(B, -5);
    EXPECT_EQ(sim_event_queue, B);
    ASSERT_EQ(execute(20), SCPE_OK);
    expect_fired({{1, 3}, {0, 10}});
}

// An inactive unit gives 0 in all three queries. After 4 instructions A has 10 - 4 = 6 left and
// reads 7, and B has 26 left and reads 27.
TEST_F(EventTest, TimeQueries) {
    EXPECT_EQ(sim_activate_time(A), 0);
    EXPECT_EQ(sim_activate_time_raw(A), 0u);
    EXPECT_EQ(sim_activate_time_usecs(A), 0);
    sim_activate(A, 10);
    sim_activate(B, 30);
    EXPECT_EQ(sim_activate_time(A), 11);
    EXPECT_EQ(sim_activate_time(B), 31);
    ASSERT_EQ(execute(4), SCPE_OK);
    EXPECT_EQ(sim_activate_time(A), 7);
    EXPECT_EQ(sim_activate_time(B), 27);
    EXPECT_EQ(sim_activate_time_raw(B), 27u);
    EXPECT_EQ(sim_elapsed_time(), 4);
    EXPECT_EQ(sim_elapsed_cycles(), 4u);
    // Microseconds: the instructions at the current rate, plus 1.
    double ips = sim_timer_inst_per_sec();
    EXPECT_DOUBLE_EQ(sim_activate_time_usecs(B), 26 * 1000000.0 / ips + 1);
}

TEST_F(EventTest, OverdueTimeCountsOnce) {
    // A loop that overshoots the head by 3 instructions: the lateness is
    // charged to the next unit, and the clock advances by exactly the
    // instructions executed.
    sim_activate(A, 10);
    sim_activate(B, 15);
    sim_activate(C, 15);
    // The interval stood at 10 for A and becomes -3. B is 5 behind A, so after the 3 late
    // instructions are charged it has 2 left.
    sim_interval -= 13;
    ASSERT_EQ(sim_run_due_events(), SCPE_OK);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].time, 13);
    EXPECT_EQ(sim_interval, 2);
    EXPECT_EQ(sim_elapsed_time(), 13);
    ASSERT_EQ(execute(2), SCPE_OK);
    ASSERT_EQ(execute(1), SCPE_OK);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[1].time, 15);
    EXPECT_EQ(fired[2].time, 15);
    // The executed instructions add up to 13 + 2 + 1 + 85 = 101, and the clock must agree, with no
    // late instruction lost or counted twice.
    ASSERT_EQ(execute(85), SCPE_OK);
    EXPECT_EQ(sim_elapsed_time(), 101);
    EXPECT_EQ(sim_elapsed_cycles(), 101u);
}

// Any status other than SCPE_OK ends the run and is returned unchanged. Of the cases here only the
// I/O error also prints the internal error message.
TEST_F(EventTest, ServiceStatusesEndTheRun) {
    const struct {
        t_stat status;
        bool reported;
    } cases[] = {
        {SCPE_IOERR, true},
        {SCPE_STEP, false},
        {SCPE_STOP, false},
        {SCPE_EXPECT | STATUS_NO_MESSAGE, false},
        {1, false},  // a machine stop code
    };
    for (const auto& c : cases) {
        SetUp();
        sim_activate(A, 5);
        // B is due at the same moment as A, so it shows that nothing more is served after a
        // failing unit: it must still be active.
        sim_activate(B, 5);
        next_status = c.status;
        testing::internal::CaptureStdout();
        t_stat r = execute(10);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.status);
        ASSERT_EQ(fired.size(), 1u) << "the run ends with the failing unit";
        EXPECT_EQ(sim_is_active(B), 1);
        std::string message = "\nUnexpected internal error while processing event for EV0 which returned " +
                              std::to_string(c.status) + " - " + sim_status_text(c.status) + "\n";
        if (c.reported)
            EXPECT_NE(out.find(message), std::string::npos) << out;
        else
            EXPECT_EQ(out, "") << c.status;
    }
}

// The request is checked before due units are served, so A does not fire although its delay is 0.
// The request is used up by the stop.
TEST_F(EventTest, StopRequestEndsTheRun) {
    sim_activate(A, 0);
    sim_stop_request = 1;
    EXPECT_EQ(execute(1), SCPE_STOP);
    EXPECT_EQ(sim_stop_request, 0);
    EXPECT_TRUE(fired.empty());
}

// The argument is a clock value and not a delay. At clock 100 a target of 150 leaves 50
// instructions and reads 51, while a target of 60 has passed and fires at 100.
TEST_F(EventTest, ActivateAtTakesAnAbsoluteCount) {
    ASSERT_EQ(execute(100), SCPE_OK);
    sim_activate_at(A, 150);
    sim_activate_at(B, 60);  // in the past: due at once
    EXPECT_EQ(sim_activate_time(A), 51);
    ASSERT_EQ(execute(60), SCPE_OK);
    expect_fired({{1, 100}, {0, 150}});
}

TEST_F(EventTest, ActivateAfterSchedulesInMicroseconds) {
    sim_run_flag = 1;  // while running; between runs the whole delay waits
    sim_activate_after(A, 250);
    // The delay is converted at the current rate and rounded down. At a million instructions a
    // second 250 microseconds are 250 instructions, and the query adds its 1.
    double expected = std::floor(250 * sim_timer_inst_per_sec() / 1000000.0);
    EXPECT_EQ(sim_activate_time(A), static_cast<int32_t>(expected) + 1);
    sim_activate_after(A, 9999);  // active: unchanged
    EXPECT_EQ(sim_activate_time(A), static_cast<int32_t>(expected) + 1);
    // The flag is global and the fixture does not reset it, so it must be cleared here.
    sim_run_flag = 0;
}

// The reset has to unlink every queued unit, since a leftover next pointer would make the unit
// look active. Time also restarts: C, activated after 7 earlier instructions and the reset, fires
// at 10 and not at 17.
TEST_F(EventTest, ResetEmptiesTheQueueAndStartsTheClockAtZero) {
    ASSERT_EQ(execute(7), SCPE_OK);
    sim_activate(A, 100);
    sim_activate(B, 200);
    sim_event_queue_reset();
    EXPECT_EQ(sim_event_queue, SIM_QUEUE_END);
    EXPECT_EQ(A->next, nullptr);
    EXPECT_EQ(B->next, nullptr);
    EXPECT_EQ(sim_elapsed_time(), 0);
    EXPECT_EQ(sim_elapsed_cycles(), 0u);
    sim_activate(C, 10);  // as a device reset would
    EXPECT_EQ(sim_elapsed_time(), 0);
    ASSERT_EQ(execute(20), SCPE_OK);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].time, 10);
}

// The service routines are called directly, without the queue, to see their return values alone.
TEST_F(EventTest, InternalUnitsServices) {
    EXPECT_EQ(sim_step_unit.service(&sim_step_unit), SCPE_STEP);
    // The verify flag decides whether the expect status carries the no-message bit.
    sim_verify_flag = 0;
    EXPECT_EQ(sim_expect_unit.service(&sim_expect_unit), SCPE_EXPECT | STATUS_NO_MESSAGE);
    sim_verify_flag = 1;
    EXPECT_EQ(sim_expect_unit.service(&sim_expect_unit), SCPE_EXPECT);
    sim_verify_flag = 0;
    EXPECT_EQ(sim_flush_unit.service(&sim_flush_unit), SCPE_OK);
    EXPECT_EQ(sim_is_active(&sim_flush_unit), 1) << "the flush unit reschedules itself";
    EXPECT_STREQ(sim_unit_display_name(&sim_step_unit), "INT-STEP");
    sim_cancel(&sim_flush_unit);
}

// A unit posted from another thread is active, and moves into the queue at
// the next drain with the posted delay less half the check interval.
TEST_F(EventTest, PostedActivationsAreDrainedIntoTheQueue) {
    // With an interval of 20 a posted delay is shortened by 10. A gets 100 - 10 = 90 and reads 91;
    // B would get 5 - 10, is held at 0 and reads 1.
    sim_async_check_interval = 20;
    std::thread([] {
        sim_activate(A, 100);
        sim_activate(B, 5);
        sim_activate(B, 70);  // posted twice: one reactivation, first delay
    }).join();
    // The countdown is brought to zero by the post, so that the instruction loop drains at its
    // next check instead of waiting out the interval.
    EXPECT_EQ(sim_async_check_countdown.load(), 0);
    EXPECT_EQ(A->next, nullptr);
    EXPECT_EQ(sim_is_active(A), 1);  // drains
    EXPECT_EQ(sim_activate_time(A), 100 - 10 + 1);
    EXPECT_EQ(sim_activate_time(B), 0 + 1);
    EXPECT_EQ(sim_async_drain(), 0);
}

// An absolute target is not shortened by half the check interval as a delay is: 80 - 50 leaves 30
// instructions, which reads as 31.
TEST_F(EventTest, PostedActivateAtKeepsItsDueCount) {
    ASSERT_EQ(execute(50), SCPE_OK);
    std::thread([] { sim_activate_at(A, 80); }).join();
    EXPECT_EQ(sim_async_drain(), 1);
    EXPECT_EQ(sim_activate_time(A), 31);
}

TEST_F(EventTest, CompletionHookRunsAfterTheDrain) {
    // Static, so that the hook can use it without a capture; the separate assignment resets it
    // when the test is repeated in one process.
    static int completions;
    completions = 0;
    A->completion_hook = [](UNIT* u) {
        ++completions;
        EXPECT_NE(u->next, nullptr) << "queued before the hook runs";
    };
    std::thread([] { sim_activate(A, 40); }).join();
    EXPECT_EQ(sim_async_drain(), 1);
    EXPECT_EQ(completions, 1);
    // The unit is shared by the other tests, so the hook must not stay on it.
    A->completion_hook = nullptr;
}

// These calls are allowed on the simulation thread only. Plain sim_activate is absent from the
// table because it posts when called from another thread.
TEST_F(EventTest, ThreadRuleAbortsWithItsMessage) {
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"cancel", [] { sim_cancel(A); }},
        {"is_active", [] { sim_is_active(A); }},
        {"activate_after", [] { sim_activate_after(A, 10); }},
        {"activate_time", [] { sim_activate_time(A); }},
        {"activate_time_usecs", [] { sim_activate_time_usecs(A); }},
    };
    // This style runs the test afresh in a new process instead of continuing in a fork, which
    // matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                dup2(2, 1);  // the message goes to the console
                std::thread(c.call).join();
            },
            "Improper thread context for operation on EV0 in \\.\\./scp line [0-9]+")
            << c.name;
    }
}

}  // namespace

namespace {

// Two threads post activations while the simulation thread runs its loop,
// with QUEUE debug output on: every post is served exactly once, the debug
// writer (which takes the posting lock) never deadlocks, and lines written
// by the posters carry the "+" mark. Each poster waits until its last post
// was served, so the test is bounded by its post count.
TEST(EventThreadsTest, PostingUnderDebugOutputFromTwoThreads) {
    constexpr int POSTS = 300;
    // Static, like the units below, because the service routine is a lambda without captures and
    // can reach only static objects.
    static std::atomic<int> served[2];
    static UNIT post_units[2];
    // A copy of the fixture's device under its own name, so that the debug lines of this test can
    // be recognised by "PT".
    static DEVICE post_dev = ev_dev;
    post_dev.name = "PT";
    post_dev.units = post_units;
    post_dev.unit_count = 2;
    for (int i = 0; i < 2; ++i) {
        served[i] = 0;
        post_units[i] = UDATA([](UNIT* u) -> t_stat {
            served[u - post_units].fetch_add(1);
            return SCPE_OK;
        }, 0, 0);
        post_units[i].device = &post_dev;
        sim_unit_display_name(&post_units[i]);
    }
    sim_record_simulation_thread();
    sim_event_queue_reset();
    char path[] = "/tmp/zar-event-debug-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the debug log opens the file again by its path.
    close(fd);
    ASSERT_EQ(sim_debug_open(path, 0, 0), SCPE_OK);
    sim_scp_dev.debug_mask = SIM_DBG_QUEUE;

    std::atomic<bool> done[2] = {false, false};
    // Each poster has one post outstanding at a time. Posting again while the unit is still active
    // would be ignored, and the count would then fall short of POSTS.
    auto poster = [&](int which) {
        for (int n = 1; n <= POSTS; ++n) {
            sim_activate(&post_units[which], 3);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (served[which].load() < n && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // The wait ended by its deadline, so the poster gives up. It still sets done below,
            // which lets the main loop finish and the count check report the failure.
            if (served[which].load() < n) break;
        }
        done[which] = true;
    };
    std::thread t0(poster, 0), t1(poster, 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(done[0] && done[1]) && std::chrono::steady_clock::now() < deadline) {
        // The simulation thread has to keep executing, because posts are moved into the queue and
        // served only from here.
        ASSERT_EQ(run_instructions_draining(1000), SCPE_OK);
    }
    t0.join();
    t1.join();
    // Tracing is switched off only after both posters have ended, and the log is closed before it
    // is read back.
    sim_scp_dev.debug_mask = 0;
    sim_debug_close();
    EXPECT_EQ(served[0].load(), POSTS);
    EXPECT_EQ(served[1].load(), POSTS);

    std::ifstream in(path);
    std::string line;
    int queued = 0, migrated = 0;
    while (std::getline(in, line)) {
        // The plus sign marks a line written by a thread other than the simulation thread.
        // Queueing is logged by the posters and so has it; migrating is done by the simulation
        // thread and has none.
        if (line.find(")+> SCP-PROCESS QUEUE: Queueing Asynch event for PT") != std::string::npos)
            ++queued;
        if (line.find(")> SCP-PROCESS QUEUE: Migrating Asynch event for PT") != std::string::npos)
            ++migrated;
    }
    unlink(path);
    // Only the presence of both kinds of line is required; the exact count of services was checked
    // above.
    EXPECT_GT(queued, 0);
    EXPECT_GT(migrated, 0);
    sim_event_queue_reset();
}

}  // namespace
