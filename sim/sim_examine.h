// EXAMINE, DEPOSIT and EVALUATE.
//
// One action serves EXAMINE, IEXAMINE, DEPOSIT and IDEPOSIT: bit 0 of the
// kind means "show", bit 1 "interactive". Registers are reached through the
// register tables (sim_reg_get/sim_reg_put), memory through the device's
// examine and deposit routines or, without them, the unit's file or buffer.
#pragma once

#include "sim_defs.h"

#include <cstdio>

constexpr int32_t EX_DEPOSIT = 0;
constexpr int32_t EX_EXAMINE = 1;
constexpr int32_t EX_IDEPOSIT = 2;
constexpr int32_t EX_IEXAMINE = 3;
constexpr int32_t EX_SHOW = 1;         // kind bit: the value is shown
constexpr int32_t EX_INTERACTIVE = 2;  // kind bit: the value is read from the console

// The latest value shown by the register display or read by sim_mem_get:
// what "$" stands for in ranges.
extern t_value sim_last_value;

t_stat examine_deposit_cmd(int32_t kind, const char* text);
t_stat evaluate_cmd(int32_t arg, const char* text);

// Registers first..last (inclusive, one table) of the selected device,
// elements low..high (high -1: every element).
t_stat examine_register_range(FILE* st, int32_t kind, const char* value_text,
                              REGISTER* first, REGISTER* last, int32_t low, int32_t high);
// Addresses low..high of the selected device and unit.
t_stat examine_address_range(FILE* st, int32_t kind, const char* value_text, t_addr low,
                             t_addr high);
t_stat sim_print_reg_value(FILE* st, int32_t kind, t_value value, const REGISTER* rptr,
                           uint32_t index);
t_stat sim_reg_deposit_text(int32_t kind, const char* text, const REGISTER* rptr,
                            uint32_t index);
// An address as the machine writes it, else as a number of the device's
// address radix and width.
void sim_print_address(FILE* st, DEVICE* dptr, t_addr addr);
// Prints one address and its value; result 0 or below: minus the extra
// address units used.
t_stat sim_print_addr_value(FILE* st, int32_t kind, t_addr addr, DEVICE* dptr, UNIT* uptr);
// Fills sim_examine_buffer from addr on, with the switches of sim_switch_word.
t_stat sim_mem_get(DEVICE* dptr, UNIT* uptr, t_addr addr);
t_stat sim_mem_deposit(int32_t kind, const char* text, t_addr addr, DEVICE* dptr, UNIT* uptr,
                       t_stat display_result);
