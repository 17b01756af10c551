// RESET, ATTACH, DETACH, ASSIGN, LOAD and DUMP, and the generic file attach
// of units.
//
// A buffered unit (UNIT_BUFFERED) holds its whole file in file_buffer;
// high_water counts the elements of the buffer that hold data (an element
// is size_table[(data_width + 7) / 8] bytes), in attach, write-back and
// SAVE alike.
#pragma once

#include "sim_defs.h"

t_stat reset_devices_cmd(int32_t arg, const char* text);
t_stat sim_reset_all_devs();
void sim_merge_debug_flags(DEVICE* dptr, const DEBTAB* table);
t_stat attach_unit_cmd(int32_t arg, const char* text);
t_stat sim_attach_unit(DEVICE* dptr, UNIT* uptr, const char* text);
t_stat sim_attach_file(UNIT* uptr, const char* name);
// Through the device's own detach routine, else the generic file detach.
t_stat sim_detach_unit(DEVICE* dptr, UNIT* uptr);
t_stat detach_unit_cmd(int32_t arg, const char* text);
t_stat sim_detach_all(int32_t first, int32_t shutdown);
t_stat sim_detach_file(UNIT* uptr);
t_stat assign_name_cmd(int32_t arg, const char* text);
t_stat deassign_name_cmd(int32_t arg, const char* text);
t_stat load_dump_cmd(int32_t dump, const char* text);

// Bytes of one element of the unit's device's buffer.
size_t sim_buffer_element_size(const DEVICE* dptr);
// Writes the high_water elements of a buffered unit's buffer to the start of
// its file; false on a host error (errno set).
bool sim_write_back_buffer(DEVICE* dptr, UNIT* uptr);
