// The control program: start-up, the command loop and the command tables.
#include "scp.h"

int sim_main(int, char*[]) { return 0; }
