// Status codes and message output: status texts, the print routines for console, log and debug stream.
#pragma once

#include "sim_defs.h"

#include <cstdarg>
#include <cstdio>
#include <string>

struct TMLN;

// Growable memory buffer that captures everything printed through
// sim_print_stream while it is set.
struct SIM_CAPTURE_BUFFER {
    char* data = nullptr;
    size_t size = 0;
    size_t length = 0;
    bool console_only = false;  // only what goes to standard output
    size_t limit = 0;           // bytes kept at most, 0 for no limit
    size_t dropped = 0;         // bytes beyond the limit
};

extern FILE* sim_log_stream;            // SET LOG, or NULL
extern FILE* sim_debug_stream;          // SET DEBUG, or NULL
extern int32_t sim_run_flag;            // console in run mode
extern TMLN* sim_remote_output_line;    // remote console line executing a command
extern SIM_CAPTURE_BUFFER* sim_capture_buffer;
extern int32_t sim_show_message_flag;   // SET MESSAGE / NOMESSAGE
extern int32_t sim_verify_flag;         // SET VERIFY / DO -V

// Name and message of each framework code, indexed by code - STATUS_BASE.
struct SIM_STATUS_ENTRY {
    const char* name;
    const char* message;
};
extern const SIM_STATUS_ENTRY sim_status_table[SCPE_MAX_ERR - STATUS_BASE + 1];

const char* sim_status_text(t_stat status);
t_stat sim_parse_status(const char* text, t_stat* status);
// Formats into out, however long the text; false when memory for it cannot
// be had.
bool sim_format_text(std::string& out, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
int32_t sim_print_stream(FILE* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int32_t sim_vprint_stream(FILE* st, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
void sim_print_all(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sim_vprint_all(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
t_stat sim_print_msg(t_stat status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void sim_print_errno(const char* text);
