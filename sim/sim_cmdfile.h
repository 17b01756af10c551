// Command files and flow control: DO, GOTO, CALL, RETURN, SHIFT, ON, ECHO, SLEEP and host commands.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <optional>
#include <string>

constexpr int32_t SIM_DO_MAX_LEVEL = 20;    // deepest nesting level (21 levels)
constexpr int32_t SIM_ON_SLOTS = 113;       // ERROR, status codes 1-111, CONTROL_C
constexpr int32_t SIM_ON_ERROR = 0;
constexpr int32_t SIM_ON_CONTROL_C = 112;
constexpr int32_t SIM_DO_ARGS = 11;         // %0-%9 and an empty slot for SHIFT

// State of one command-file level; level 0 is the prompt.
struct SIM_DO_LEVEL {
    std::string file_path;      // full path of the executing file
    std::string label;          // label the file was entered at (CALL), or empty
    int32_t line_number = 0;    // lines read so far
    std::string command;        // command being executed
    bool has_command = false;   // false between commands and after the file
    bool from_action = false;   // the command came from the pending actions
    const char* const* args = nullptr;  // %0-%9 of the running file (or the prompt)
    int32_t trap_on = 0;        // SET ON / SET NOON
    std::optional<std::string> on_actions[SIM_ON_SLOTS];
    // IF state of the current and of the previous command line: the line
    // was an IF, and its actions were queued.
    bool if_line = false;
    bool if_taken = false;
    bool if_prev_line = false;
    bool if_prev_taken = false;
};

extern SIM_DO_LEVEL sim_do_levels[SIM_DO_MAX_LEVEL + 1];
extern int32_t sim_do_level;
extern int32_t sim_cmd_echoed;  // the current command line has been shown
extern FILE* sim_goto_file;     // file of the executing command (GOTO, CALL)

inline SIM_DO_LEVEL& sim_do_current() { return sim_do_levels[sim_do_level]; }

// The position text of the current command ("file::label-line") and the
// command itself; false when no command of a file is executing.
bool sim_do_position(std::string& position, std::string& command);
// The position text of the current level whether or not a command runs.
std::string sim_do_position_text();

// The IF state moves on: the current line's flags become the previous
// line's, the current ones are cleared.
void sim_if_state_advance();

// flag < 0: start-up file; 0: the command-line file and CALL; > 0: DO.
t_stat do_cmd_label(int32_t flag, const char* text, const char* label);

t_stat do_cmd(int32_t flag, const char* text);
t_stat goto_cmd(int32_t arg, const char* text);
t_stat return_shift_cmd(int32_t arg, const char* text);
t_stat call_cmd(int32_t arg, const char* text);
t_stat on_cmd(int32_t arg, const char* text);
t_stat proceed_cmd(int32_t arg, const char* text);
t_stat echo_cmd(int32_t arg, const char* text);
t_stat echof_cmd(int32_t arg, const char* text);
t_stat sleep_cmd(int32_t arg, const char* text);
t_stat host_cmd(int32_t arg, const char* text);

// Rows of the global SET table (argument 1 sets, 0 clears).
t_stat set_on_cmd(int32_t arg, const char* text);
t_stat set_verify_cmd(int32_t arg, const char* text);
t_stat set_message_cmd(int32_t arg, const char* text);
t_stat set_quiet_cmd(int32_t arg, const char* text);
