// Device, unit and register model: switch parsing, lookups of devices, units and registers, register element access.
#pragma once

#include "sim_defs.h"
#include "sim_parse.h"

// Switches
int32_t sim_parse_switch(const char* text, uint32_t* mask, int32_t* number);
const char* sim_scan_switches(const char* text);
char* sim_switch_text(char* buffer, uint32_t switches);

// Lookups
DEVICE* sim_lookup_dev(const char* name);
DEVICE* sim_lookup_unit(const char* text, UNIT** unit);
DEVICE* sim_dev_of_unit(UNIT* uptr);
const char* sim_dev_display_name(const DEVICE* dptr);
const char* sim_unit_display_name(UNIT* uptr);
void sim_set_unit_display_name(UNIT* uptr, const char* text);
REGISTER* sim_lookup_reg(const char* text, const char** end, DEVICE* dptr);
REGISTER* sim_find_reg_any(const char* text, const char** end, DEVICE** dptr, t_stat* status);
const char* sim_has_ext(const char* file_name, const char* ext);

// Option scanner of EXAMINE-like commands and SHOW. Flags select what it
// accepts besides switches.
constexpr int32_t SIM_OPT_FILE = 2;    // "@file": output appended to that file
constexpr int32_t SIM_OPT_SEARCH = 4;  // a search specifier
constexpr int32_t SIM_OPT_DEVICE = 8;  // a device or unit name
const char* sim_parse_cmd_options(int32_t flags, const char* text, t_stat* status);

// What the last sim_parse_cmd_options chose: device and unit (default
// device, unit 0), the output file opened by "@file" (NULL: none; the
// command closes it), and the search criteria for register values (numeric)
// and memory (symbolic). sim_opt_search_given tells whether a specifier was
// seen; otherwise both criteria are neutral.
extern DEVICE* sim_opt_device;
extern UNIT* sim_opt_unit;
extern bool sim_opt_device_named;
extern FILE* sim_opt_output;
extern SEARCH_CRITERIA* sim_opt_search;
extern SEARCH_CRITERIA* sim_opt_search_symbolic;
extern bool sim_opt_search_given;
void sim_reset_search_criteria();

// Register element access: the only way to register storage.
t_value sim_reg_get(const REGISTER* rptr, uint32_t index);
void sim_reg_put(const REGISTER* rptr, uint32_t index, t_value value);
