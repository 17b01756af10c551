// Machine interface entries whose real homes are not built yet. Each one
// leaves this file when the component that owns it lands; the file goes when
// it is empty.
#include "sim_defs.h"

const char* machine_name = "ZAR820";
DEVICE* machine_device_list[] = {nullptr};
REGISTER* machine_pc_register = nullptr;
int32_t machine_examine_max = 60;
const char* machine_stop_texts[64] = {};
void (*machine_init_hook)() = nullptr;

t_stat cpu_execute() { return SCPE_NOFNC; }
t_stat vax_print_symbolic(FILE*, t_value*, t_addr, UNIT*, uint32_t) { return SCPE_ARG; }
t_stat vax_parse_symbolic(const char*, t_addr, UNIT*, t_value*, uint32_t) { return SCPE_ARG; }
t_stat sys_load_image(FILE*, const char*, int32_t, int32_t) { return SCPE_NOFNC; }
