// Help text pieces the cartridge and floppy disk controllers (HK, RL, RK,
// RY) share: their modifier and register lists, the BOOT sentence taken
// from the machine's boot table, and the error handling table.
#pragma once

#include "sim_defs.h"

#include <cstdio>

void dk_help_modifiers(FILE* st, DEVICE* dptr);
void dk_help_registers(FILE* st, DEVICE* dptr);
// "The XX controller supports the BOOT command." or "... does not ...",
// as the machine's BOOT command knows the device.
void dk_help_boot(FILE* st, DEVICE* dptr);
// The error table of the disks whose STOP_IOE decides a transfer to a
// drive without a container.
void dk_help_errors(FILE* st);
