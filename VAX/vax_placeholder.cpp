// Machine interface entries whose real homes are not built yet. Each one
// leaves this file when the component that owns it lands; the file goes when
// it is empty.
#include "sim_defs.h"

t_stat vax_print_symbolic(FILE*, t_value*, t_addr, UNIT*, uint32_t) { return SCPE_ARG; }
t_stat vax_parse_symbolic(const char*, t_addr, UNIT*, t_value*, uint32_t) { return SCPE_ARG; }
