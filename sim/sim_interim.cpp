// Interim stand-ins (weak, so the real definitions replace them when their
// components land).
#include "scp.h"
#include "sim_interim.h"

#define INTERIM __attribute__((weak))

INTERIM void sim_throt_sched() {}
INTERIM t_stat sim_check_console(int32_t) { return SCPE_OK; }
