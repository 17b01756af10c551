// SET and SHOW commands.
#pragma once

#include "sim_defs.h"

#include <cstdio>

// The commands and their dispatch
t_stat set_cmd(int32_t arg, const char* text);
t_stat show_command(int32_t arg, const char* text);
t_stat show_dispatch(FILE* st, const char* text);
t_stat debug_command(int32_t arg, const char* text);

// The framework's SET and SHOW tables, in their lookup order.
extern CMDTAB set_global_table[];
extern SUBTAB set_device_table[];
extern SUBTAB set_unit_table[];
extern SUBTAB show_global_table[];
extern SUBTAB show_device_table[];
extern SUBTAB show_unit_table[];

// Display lines. kind: 0 full, 1 summary, 2 features. unit_count: the
// device's displayed unit count, or -1 for SHOW of one unit.
t_stat show_device_line(FILE* st, DEVICE* dptr, int32_t kind);
t_stat show_unit_line(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t unit_count);
t_stat show_modifier_summary(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t context,
                             int32_t* count);
t_stat show_one_modifier(FILE* st, UNIT* uptr, MODIFIER* mptr, const char* argument,
                         int32_t end_line);
const char* sim_format_capacity(DEVICE* dptr, UNIT* uptr);
// The name of a queued unit in SHOW QUEUE: "  DEV", " unit N" when the
// device has several, or "  Unknown"; no newline.
void show_queue_unit_name(FILE* st, UNIT* uptr);

// Global settings
t_stat show_version(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t full, const char* text);
t_stat set_environment_cmd(int32_t arg, const char* text);
t_stat set_asynch_cmd(int32_t arg, const char* text);
t_stat show_asynch_state(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);

// Device and unit settings
t_stat set_device_radix(DEVICE* dptr, UNIT* uptr, int32_t radix, const char* value);
t_stat set_device_enable(DEVICE* dptr, UNIT* uptr, int32_t enable, const char* value);
t_stat set_unit_enabled(DEVICE* dptr, UNIT* uptr, int32_t enable, const char* value);
t_stat set_device_debug(DEVICE* dptr, UNIT* uptr, int32_t arg, const char* flags);
t_stat show_dev_debug(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t unit_form, const char* text);

// The source revision the program was built from, and its commit time.
extern const char* sim_revision_id;
extern const char* sim_revision_time;
