// Debug output: prefixes, line assembly, folding of repeated lines, the
// memory ring, bit fields and data dumps.
#pragma once

#include "sim_defs.h"

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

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

// State of the open debug output, set by whoever opens it (SET DEBUG).
// sim_debug_stream itself is declared with the print routines.
constexpr uint32_t SIM_DEBUG_KEPT_SWITCHES = 0xAA03B;  // A B D E F N P R T
extern uint32_t sim_debug_switches;        // the kept switches of the open output
extern struct timespec sim_debug_start;    // start of relative times (-R), local time
extern std::string sim_debug_file_name;    // file reopened by a flush; empty: not a file

// The memory ring of switch B: size is data.size().
struct SIM_DEBUG_RING {
    std::vector<char> data;
    size_t count = 0;  // bytes stored; equals the size once the ring has wrapped
    size_t pos = 0;    // next write position
};
extern SIM_DEBUG_RING sim_debug_ring;

// Opens debug output to "STDOUT", "STDERR" or a file (appended, or
// truncated with -N in the switches), with the given switches and, with -B,
// a ring of ring_bytes bytes. Prints nothing. Closes any output already
// open. SCPE_OPENERR when the file cannot be opened, SCPE_MEM when the ring
// cannot be had (debug output then stays off).
t_stat sim_debug_open(const char* destination, uint32_t switches, size_t ring_bytes);
// Flushes the folding writer, writes the ring's contents to the stream
// (after the line "Circular Buffer Contents follow here:" and a blank line),
// and closes the output. Nothing happens when no output is open.
void sim_debug_close();
// Makes st the debug output with the given switches and, with -B, the given
// ring. own_file names a file the debug output owns (closed, and reopened by
// a flush); empty for the console streams and for a stream whose owner is
// someone else (a shared log record), which is only flushed.
void sim_debug_use_stream(FILE* st, const std::string& own_file, uint32_t switches,
                          std::vector<char> ring);
// Allocates and zeroes a ring; false, with the ring empty, when the memory
// cannot be had. The hook, when set, may refuse first (tests of the failure).
bool sim_debug_ring_alloc(std::vector<char>& ring, size_t bytes);
extern bool (*sim_debug_ring_alloc_hook)(size_t bytes);

// True when a debug call with this mask would print for the device: lets hot
// paths skip building arguments.
inline bool sim_dbg_enabled(uint32_t mask, const DEVICE* dptr) {
    extern FILE* sim_debug_stream;
    return sim_debug_stream != nullptr && dptr != nullptr && (dptr->debug_mask & mask) != 0;
}
