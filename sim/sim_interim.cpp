// Interim stand-ins (weak, so the real definitions replace them when their
// components land). Microsecond delays use one fixed rate here until the
// calibrated clocks exist.
#include "scp.h"
#include "sim_interim.h"

#include <climits>
#include <cmath>

namespace {
constexpr double INTERIM_INST_PER_SEC = 1000000.0;
}

#define INTERIM __attribute__((weak))

INTERIM t_stat sim_timer_activate(UNIT* uptr, int32_t interval) {
    return sim_activate_queue(uptr, interval);
}

INTERIM t_stat sim_timer_activate_after(UNIT* uptr, double usec_delay) {
    uptr->usecs_remaining = 0;
    double inst = std::floor(usec_delay * INTERIM_INST_PER_SEC / 1000000.0);
    if (usec_delay != 0 && inst < 1) inst = 1;
    if (inst > INT32_MAX) inst = INT32_MAX;
    return sim_activate_queue(uptr, static_cast<int32_t>(inst));
}

INTERIM bool sim_timer_is_active(UNIT*) { return false; }
INTERIM t_stat sim_timer_cancel(UNIT*) { return SCPE_OK; }
INTERIM int32_t sim_timer_activate_time(UNIT*) { return -1; }
INTERIM double sim_timer_activate_time_usecs(UNIT*) { return -1; }
INTERIM double sim_timer_inst_per_sec() { return INTERIM_INST_PER_SEC; }
INTERIM void sim_start_timer_services() {}
INTERIM void sim_stop_timer_services() {}
INTERIM void sim_timer_idle_wake(UNIT*, int32_t) {}
INTERIM void sim_throt_sched() {}
INTERIM t_stat sim_ttrun() { return SCPE_OK; }
INTERIM t_stat sim_ttcmd() { return SCPE_OK; }
INTERIM t_stat sim_check_console(int32_t) { return SCPE_OK; }

INTERIM t_stat sim_set_clock(int32_t, const char*) { return SCPE_NOFNC; }
INTERIM t_stat sim_show_clocks(FILE*, DEVICE*, UNIT*, int32_t, const char*) { return SCPE_NOFNC; }
INTERIM t_stat sim_show_clock_queues(FILE*) { return SCPE_OK; }
INTERIM int32_t sim_asynch_timer = 0;
INTERIM uint32_t sim_os_clock_resolution_ms = 0;
INTERIM uint32_t sim_os_sleep_min_ms = 0;
INTERIM t_stat sim_attach_unit(DEVICE*, UNIT*, const char*) { return SCPE_NOFNC; }
INTERIM t_stat sim_detach_all(int32_t first, int32_t) {
    for (int32_t i = first; machine_device_list[i] != nullptr; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; j < dptr->unit_count; ++j) {
            UNIT* uptr = dptr->units + j;
            if (!(uptr->flags & UNIT_ATTACHED)) continue;
            t_stat r = dptr->detach ? dptr->detach(uptr) : sim_detach_file(uptr);
            if (r != SCPE_OK) return r;
        }
    }
    return SCPE_OK;
}
