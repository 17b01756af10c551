// Interim stand-ins (weak, so the real definitions replace them when their
// components land).
#include "scp.h"
#include "sim_interim.h"

#include <climits>
#include <cmath>

#define INTERIM __attribute__((weak))

INTERIM void sim_throt_sched() {}
INTERIM t_stat sim_check_console(int32_t) { return SCPE_OK; }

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
