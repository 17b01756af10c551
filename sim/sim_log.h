// Shared log streams and the commands that open and close them: SET LOG,
// SET NOLOG, SHOW LOG, SET DEBUG, SET NODEBUG and SHOW DEBUG.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <string>

// One open log file, shared by every holder (console log, debug output,
// multiplexer line logs) that names the same file.
struct SHARED_LOG_FILE {
    std::string name;     // as first typed
    std::string path;     // resolved path: the key that makes holders share
    FILE* stream = nullptr;
    int32_t refcount = 0;
};

extern SHARED_LOG_FILE* sim_log_record;    // record of the console log, or NULL
extern SHARED_LOG_FILE* sim_debug_record;  // record of the debug output, or NULL

// Opens text as a log destination ("LOG", "DEBUG", "STDOUT", "STDERR" or a
// file, appended or truncated with -N in switches). Releases *record first.
t_stat sim_open_shared_logfile(const char* text, bool binary, uint32_t switches, FILE** stream,
                               SHARED_LOG_FILE** record);
void sim_close_shared_logfile(SHARED_LOG_FILE* record);
// "STDOUT", "STDERR", the record's name, or "" without a stream.
std::string sim_logfile_name(FILE* stream, const SHARED_LOG_FILE* record);

t_stat sim_set_logon(int32_t arg, const char* text);
t_stat sim_set_logoff(int32_t arg, const char* text);
t_stat sim_show_log(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
t_stat sim_set_debon(int32_t arg, const char* text);
t_stat sim_set_deboff(int32_t arg, const char* text);
t_stat sim_show_debug(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
