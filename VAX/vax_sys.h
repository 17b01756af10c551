// The system board seen from the processor: interrupt levels and vectors,
// board registers, machine check, console halt, bus tables and boot.
#pragma once

#include "vax_defs.h"

int32_t sys_intr_level();
int32_t sys_intr_vector(int32_t level);
int32_t sys_ipr_rd(int32_t ipr);
void sys_ipr_wr(int32_t ipr, int32_t value);
int32_t sys_ioreg_rd(uint32_t pa, int32_t len);
void sys_ioreg_wr(uint32_t pa, int32_t value, int32_t len);
int32_t sys_mchk(int32_t cc);
int32_t sys_halt_reboot(int32_t cc);
t_stat sys_build_io_tables();
t_stat cpu_boot(int32_t unit_number, DEVICE* dptr);
void sys_boot_help(FILE* st);
