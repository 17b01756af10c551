// The instruction loop as the control-program tests drive it without a
// machine: the event queue is served whenever the countdown has run out,
// before the instruction, as cpu_execute does.
#pragma once

#include "scp.h"

#include <cstdint>

// Runs n instructions, calling after_each() after each one (to move a fake
// host clock, say); the first status other than SCPE_OK an event returns
// ends the run and is returned.
template <typename AfterEach>
t_stat run_instructions(int64_t n, AfterEach after_each) {
    for (int64_t i = 0; i < n; ++i) {
        if (sim_interval <= 0) {
            const t_stat r = sim_run_due_events();
            if (r != SCPE_OK) return r;
        }
        --sim_interval;
        after_each();
    }
    return SCPE_OK;
}

inline t_stat run_instructions(int64_t n) { return run_instructions(n, [] {}); }

// The same with the processor loop's check of the posting list after each
// instruction, for runs while other threads post.
inline t_stat run_instructions_draining(int64_t n) {
    return run_instructions(n, [] {
        if (sim_async_check_due()) sim_async_drain();
    });
}
