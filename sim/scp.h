// The control program: process-wide state, start-up and the command loop,
// and the umbrella include for every component of the control program.
#pragma once

#include "sim_defs.h"

#include "sim_print.h"
#include "sim_device.h"
#include "sim_parse.h"
#include "sim_fio.h"
#include "sim_debug.h"
#include "sim_event.h"
#include "sim_run.h"
#include "sim_attach.h"
#include "sim_examine.h"
#include "sim_break.h"
#include "sim_save.h"
#include "sim_setshow.h"
#include "sim_cmdfile.h"
#include "sim_subst.h"
#include "sim_if.h"
#include "sim_expr.h"
#include "sim_expect.h"
#include "sim_hostfile.h"
#include "sim_console.h"
#include "sim_timer.h"
#include "sim_help.h"
#include "sim_log.h"
#include "sim_console_set.h"
#include "sim_remote.h"

#include <csignal>
#include <vector>

// Process-wide state kept by the control program (simulation thread).
extern uint32_t sim_switch_word;       // switches of the command being executed
extern int32_t sim_numeric_switch;     // value of a numeric switch
extern int32_t sim_quiet_flag;         // -Q / SET QUIET
extern int32_t sim_on_inherit_flag;    // -O: ON actions inherited by nested files
extern std::string sim_prompt_text;    // "sim> "
extern volatile std::sig_atomic_t sim_stop_request;  // set by signals and the console
extern int32_t sim_exit_status;        // process exit status
extern DEVICE* sim_default_device;
// The control program's own devices, in registration order (no terminator:
// walk it with a range loop).
extern std::vector<DEVICE*> sim_internal_devices;
extern t_stat sim_last_status;
extern int32_t sim_interactive;        // -1 undecided, 0 no console, 1 console
extern FILE* sim_null_stream;          // the host null device
extern int32_t sim_host_little_endian;
extern int32_t sim_host_large_files;
extern int32_t sim_host_raw_disks;
extern t_value* sim_examine_buffer;    // machine_examine_max values

// Framework slots the machine may fill.
extern const char* sim_save_image_name;
extern CMDTAB* sim_machine_commands;
extern uint32_t sim_brk_allowed_types;
extern uint32_t sim_brk_default_types;
extern uint32_t sim_brk_present_types;
extern int32_t (*sim_next_call_hook)(t_addr** return_addresses);
extern const uint8_t* sim_load_image_ptr;
extern size_t sim_load_image_count;
extern int32_t (*sim_stop_print_hook)(FILE* st, t_stat code);
extern t_addr (*sim_address_parser_hook)(DEVICE* dptr, const char* text, const char** end);
extern void (*sim_address_printer_hook)(FILE* st, DEVICE* dptr, t_addr value);
extern t_value (*sim_pc_getter_hook)();
extern char* (*sim_line_reader_hook)(char* buffer, int32_t size, FILE* stream);
extern void (*sim_after_command_hook)(int32_t);

extern CMDTAB sim_framework_commands[];

// Internal devices registered at start-up. SCP-PROCESS carries the control
// program's debug flags; the units of the other three end a run after an
// EXPECT match, end STEP and NEXT, and flush files periodically.
extern DEVICE sim_scp_dev;
extern DEVICE sim_expect_dev;
extern DEVICE sim_step_dev;
extern DEVICE sim_flush_dev;
extern UNIT sim_expect_unit;
extern UNIT sim_step_unit;
extern UNIT sim_flush_unit;

// Debug flags of SCP-PROCESS.
constexpr uint32_t SIM_DBG_EVENT = 0x2000000;
constexpr uint32_t SIM_DBG_ACTIVATE = 0x4000000;
constexpr uint32_t SIM_DBG_QUEUE = 0x8000000;
constexpr uint32_t SIM_DBG_EXPSTACK = 0x10000000;
constexpr uint32_t SIM_DBG_EXPEVAL = 0x20000000;
constexpr uint32_t SIM_DBG_ACTION = 0x40000000;
constexpr uint32_t SIM_DBG_DO = 0x80000000;

constexpr int32_t SIM_CMD_LINE_SIZE = 2560;  // command line buffer (2559 characters)

int sim_main(int argc, char* argv[]);
t_stat sim_command_loop(t_stat initial, char* argv[]);
CMDTAB* sim_command_lookup(const char* word);
CMDTAB* lookup_cmd(CMDTAB* table, const char* word);
SUBTAB* lookup_set_show(SUBTAB* table, const char* word);
t_stat exit_program_cmd(int32_t arg, const char* text);
t_stat set_prompt_cmd(int32_t arg, const char* text);
void sim_setenv_value(const char* name, const char* value);
char* sim_read_command_line(const char* prompt, char* buffer, int32_t size, FILE* stream);
// The cleaning part of the line reader, for lines read elsewhere: cuts at CR
// or LF, drops a byte-order mark and surrounding white space, and turns a
// comment into an empty line (echoed under verify).
char* sim_clean_command_line(char* line);
// Reads one line into the buffer (at most size - 1 characters; the rest of a
// longer line is dropped). False at end of input.
bool sim_read_line_piece(char* buffer, int32_t size, FILE* stream);
const char* sim_scan_cmd_word(const char* text, char* word);
t_stat sim_add_internal_dev(DEVICE* dptr);
t_stat sim_library_self_test();
bool sim_is_interactive();
