// Debug output: prefixes, line assembly, folding of repeated lines, the memory ring, bit fields and data dumps.
#pragma once

#include "sim_defs.h"

#include <cstdarg>

void sim_dbg_dev(uint32_t mask, DEVICE* dptr, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void sim_dbg_unit(uint32_t mask, UNIT* uptr, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void sim_dbg_vprint(uint32_t mask, DEVICE* dptr, UNIT* uptr, const char* fmt, va_list args) __attribute__((format(printf, 4, 0)));
const char* sim_dbg_prefix(uint32_t mask, DEVICE* dptr, UNIT* uptr);
const char* sim_dbg_flag_name(uint32_t mask, DEVICE* dptr, UNIT* uptr);
int32_t sim_dbg_bit_fields(uint32_t mask, DEVICE* dptr, const char* header,
                           const BITFIELD* fields, uint32_t before, uint32_t after,
                           int32_t end_line);
void sim_print_bit_fields(FILE* st, const BITFIELD* fields, t_value before, t_value after);
void sim_dbg_dump(DEVICE* dptr, UNIT* uptr, const uint8_t* data, const char* text,
                  uint32_t length, const char* label, uint32_t mask);
void sim_debug_write(const char* text, size_t length, int32_t flush);
void sim_debug_raw_write(const char* data, size_t length);
void sim_debug_flush();

// True when a debug call with this mask would print for the device: lets hot
// paths skip building arguments.
inline bool sim_dbg_enabled(uint32_t mask, const DEVICE* dptr) {
    extern FILE* sim_debug_stream;
    return sim_debug_stream != nullptr && dptr != nullptr && (dptr->debug_mask & mask) != 0;
}
