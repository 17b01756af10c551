// The control program: start-up, the command loop, the command tables and
// the control program's internal devices.
#include "scp.h"
#include "sim_absent.h"
#include "sim_con_telnet.h"
#include "sim_ether.h"
#include "sim_tape.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Process-wide state

uint32_t sim_switch_word = 0;
int32_t sim_numeric_switch = 0;
int32_t sim_quiet_flag = 0;
int32_t sim_on_inherit_flag = 0;
// Printed before each read at the prompt and put in front of logged command lines. When
// set_prompt_cmd changes it, one space is added at the end, so the typed text does not touch the
// prompt.
std::string sim_prompt_text = "sim> ";
// Shared with the SIGINT handler that sim_main installs, hence volatile and sig_atomic_t: the
// store may happen between any two instructions of the command loop. The loop tests it at the top
// of each pass and clears it before acting on it.
volatile std::sig_atomic_t sim_stop_request = 0;
// Becomes the exit code of the process. It stays 0 unless a command such as EXIT 3 stores a number
// here.
int32_t sim_exit_status = 0;
DEVICE* sim_default_device = nullptr;
std::vector<DEVICE*> sim_internal_devices;
t_stat sim_last_status = SCPE_OK;
// Three states: negative means not determined yet, 0 not a terminal, 1 a terminal.
// sim_is_interactive turns the negative value into one of the others on its first call.
int32_t sim_interactive = -1;
FILE* sim_null_stream = nullptr;
int32_t sim_host_little_endian = 0;
int32_t sim_host_large_files = 0;
int32_t sim_host_raw_disks = 0;
// Allocated in sim_main with machine_examine_max zeroed elements, so it is NULL for code that runs
// earlier, the machine's init hook included.
t_value* sim_examine_buffer = nullptr;

const char* sim_save_image_name = nullptr;
// May stay NULL for a machine without commands of its own, as lookup_abbreviation accepts a NULL
// table. When set, the table must end with a row whose name is NULL, and its rows are tried before
// the framework's.
CMDTAB* sim_machine_commands = nullptr;
uint32_t sim_brk_allowed_types = 0;
uint32_t sim_brk_default_types = 0;
uint32_t sim_brk_present_types = 0;
int32_t (*sim_next_call_hook)(t_addr** return_addresses) = nullptr;
const uint8_t* sim_load_image_ptr = nullptr;
size_t sim_load_image_count = 0;
int32_t (*sim_stop_print_hook)(FILE* st, t_stat code) = nullptr;
t_addr (*sim_address_parser_hook)(DEVICE* dptr, const char* text, const char** end) = nullptr;
void (*sim_address_printer_hook)(FILE* st, DEVICE* dptr, t_addr value) = nullptr;
t_value (*sim_pc_getter_hook)() = nullptr;
// Replaces the built-in reader at the prompt. The command loop treats a NULL result as end of
// input, and the text may start anywhere, since the loop moves it to the front of its own buffer.
char* (*sim_line_reader_hook)(char* buffer, int32_t size, FILE* stream) = nullptr;
void (*sim_after_command_hook)(int32_t) = nullptr;

// ---------------------------------------------------------------------------
// Internal devices

namespace {

// Used twice: as the flag table of the SCP-PROCESS device and, through sim_merge_debug_flags in
// sim_main, for the default device. The row of nulls marks the end.
DEBTAB scp_debug_flags[] = {
    {"EVENT", SIM_DBG_EVENT, "Event Dispatch Activities"},
    {"ACTIVATE", SIM_DBG_ACTIVATE, "Event Queue Insertion Activities"},
    {"QUEUE", SIM_DBG_QUEUE, "Asynch Event Queue Activities"},
    {"EXPSTACK", SIM_DBG_EXPSTACK, "Expression Stack Activities"},
    {"EXPEVAL", SIM_DBG_EXPEVAL, "Expression Evaluation Activities"},
    {"ACTION", SIM_DBG_ACTION, "If/Breakpoint/Expect Action Activities"},
    {"DO", SIM_DBG_DO, "Do Command/Expansion Activities"},
    {nullptr, 0, nullptr},
};

// The same status either way, but the no-message bit is added unless command verification is on,
// so a matched expect rule normally ends without a printed line.
t_stat expect_svc(UNIT*) { return sim_verify_flag ? SCPE_EXPECT : (SCPE_EXPECT | STATUS_NO_MESSAGE); }

t_stat step_svc(UNIT*) { return SCPE_STEP; }

// Re-arms itself before flushing, so each run has already scheduled the next and the flushing goes
// on without outside help.
t_stat flush_svc(UNIT* uptr) {
    sim_activate_after(uptr, 30000000);
    sim_flush_all_files();
    return SCPE_OK;
}

const char* scp_description(DEVICE*) { return "SCP Event and Internal Command Processing"; }
const char* expect_description(DEVICE*) { return "Expect facility"; }
const char* step_description(DEVICE*) { return "Step/Next facility"; }
const char* flush_description(DEVICE*) { return "Flush facility"; }

UNIT scp_unit = UDATA(nullptr, 0, 0);

// Builds a one-unit device whose handlers are all null. DEVICE_NO_SAVE is forced on whatever the
// caller passes. The unit and debug table are held by pointer, so they must live as long as the
// device, which is why the callers pass objects with static storage. Designated initializers must
// follow the member order of DEVICE, so a new member has to be put in its declared place.
DEVICE internal_device(const char* name, UNIT* unit, uint32_t flags, DEBTAB* debug,
                       const char* (*description)(DEVICE*)) {
    return DEVICE{
        .name = name, .units = unit, .registers = nullptr, .modifiers = nullptr,
        .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
        .data_radix = 16, .data_width = 32, .examine = nullptr, .deposit = nullptr,
        .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
        .context = nullptr, .flags = flags | DEVICE_NO_SAVE, .debug_mask = 0,
        .debug_flags = debug, .set_mem_size = nullptr, .logical_name = nullptr,
        .help = nullptr, .attach_help = nullptr, .help_context = nullptr,
        .description = description, .break_types = nullptr,
    };
}

}  // namespace

UNIT sim_expect_unit = UDATA(expect_svc, 0, 0);
UNIT sim_step_unit = UDATA(step_svc, UNIT_IDLE_CAPABLE, 0);
UNIT sim_flush_unit = UDATA(flush_svc, UNIT_IDLE_CAPABLE, 0);

DEVICE sim_scp_dev = internal_device("SCP-PROCESS", &scp_unit, DEVICE_DEBUG, scp_debug_flags,
                                     scp_description);
DEVICE sim_expect_dev = internal_device("INT-EXPECT", &sim_expect_unit, 0, nullptr,
                                        expect_description);
DEVICE sim_step_dev = internal_device("INT-STEP", &sim_step_unit, 0, nullptr, step_description);
DEVICE sim_flush_dev = internal_device("INT-FLUSH", &sim_flush_unit, 0, nullptr,
                                       flush_description);

// Safe to repeat: a device already in the machine's list or in the internal list is left alone and
// still answers SCPE_OK. Without the first scan, a device the machine lists itself would be
// present twice for code that walks both lists.
t_stat sim_add_internal_dev(DEVICE* dptr) {
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) {
        if (*d == dptr) return SCPE_OK;
    }
    for (DEVICE* d : sim_internal_devices) {
        if (d == dptr) return SCPE_OK;
    }
    sim_internal_devices.push_back(dptr);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Command table

CMDTAB sim_framework_commands[] = {
    {"RESET", reset_devices_cmd, 0, "*Commands Resetting_Devices", nullptr, nullptr},
    {"EXAMINE", examine_deposit_cmd, 1, "*Commands Examining_and_Changing_State", nullptr, nullptr},
    {"IEXAMINE", examine_deposit_cmd, 3, "*Commands Examining_and_Changing_State", nullptr, nullptr},
    {"DEPOSIT", examine_deposit_cmd, 0, "*Commands Examining_and_Changing_State", nullptr, nullptr},
    {"IDEPOSIT", examine_deposit_cmd, 2, "*Commands Examining_and_Changing_State", nullptr, nullptr},
    {"EVALUATE", evaluate_cmd, 0, "*Commands Evaluating_Instructions", nullptr, nullptr},
    {"RUN", run_cmd, 0, "*Commands Running_A_Simulated_Program RUN", nullptr, run_stop_message},
    {"GO", run_cmd, 1, "*Commands Running_A_Simulated_Program GO", nullptr, run_stop_message},
    {"STEP", run_cmd, 2, "*Commands Running_A_Simulated_Program STEP", nullptr, run_stop_message},
    {"NEXT", run_cmd, 3, "*Commands Running_A_Simulated_Program NEXT", nullptr, run_stop_message},
    {"CONTINUE", run_cmd, 4, "*Commands Running_A_Simulated_Program CONTINUE", nullptr, run_stop_message},
    {"BOOT", run_cmd, 5, "*Commands Running_A_Simulated_Program BOOT", nullptr, run_stop_message},
    {"BREAK", breakpoint_cmd, 0, "*Commands Stopping_The_Simulator Breakpoints", nullptr, nullptr},
    {"NOBREAK", breakpoint_cmd, 2, "*Commands Stopping_The_Simulator Breakpoints", nullptr, nullptr},
    {"DEBUG", debug_command, 1, "*Commands SET Debug", nullptr, nullptr},
    {"NODEBUG", debug_command, 0, "*Commands SET Debug", nullptr, nullptr},
    {"ATTACH", attach_unit_cmd, 0, "*Commands Connecting_and_Disconnecting_Devices ATTACH", nullptr, nullptr},
    {"DETACH", detach_unit_cmd, 0, "*Commands Connecting_and_Disconnecting_Devices DETACH", nullptr, nullptr},
    {"ASSIGN", assign_name_cmd, 0, "*Commands Logical_Names", nullptr, nullptr},
    {"DEASSIGN", deassign_name_cmd, 0, "*Commands Logical_Names", nullptr, nullptr},
    {"SAVE", save_state_cmd, 0, "*Commands Saving_and_Restoring_State SAVE", nullptr, nullptr},
    {"RESTORE", restore_state_cmd, 0, "*Commands Saving_and_Restoring_State RESTORE", nullptr, nullptr},
    {"GET", restore_state_cmd, 0, nullptr, nullptr, nullptr},
    {"LOAD", load_dump_cmd, 0, "*Commands Loading_and_Saving_Programs LOAD", nullptr, nullptr},
    {"DUMP", load_dump_cmd, 1, "*Commands Loading_and_Saving_Programs DUMP", nullptr, nullptr},
    {"EXIT", exit_program_cmd, 0, "*Commands Exiting_The_Simulator", nullptr, nullptr},
    {"QUIT", exit_program_cmd, 0, nullptr, nullptr, nullptr},
    {"BYE", exit_program_cmd, 0, nullptr, nullptr, nullptr},
    {"CD", cd_cmd, 0, "*Commands Controlling_Simulator_Operating_Environment CD", nullptr, nullptr},
    {"PWD", pwd_cmd, 0, "*Commands Controlling_Simulator_Operating_Environment PWD", nullptr, nullptr},
    {"DIR", dir_cmd, 0, "*Commands Listing_Files DIR", nullptr, nullptr},
    {"LS", dir_cmd, 0, "*Commands Listing_Files LS", nullptr, nullptr},
    {"TYPE", type_cmd, 0, "*Commands Displaying_Files TYPE", nullptr, nullptr},
    {"CAT", type_cmd, 0, "*Commands Displaying_Files CAT", nullptr, nullptr},
    {"DELETE", delete_cmd, 0, "*Commands Removing_Files DELETE", nullptr, nullptr},
    {"RM", delete_cmd, 0, "*Commands Removing_Files RM", nullptr, nullptr},
    {"COPY", copy_cmd, 0, "*Commands Copying_Files COPY", nullptr, nullptr},
    {"CP", copy_cmd, 0, "*Commands Copying_Files CP", nullptr, nullptr},
    {"SET", set_cmd, 0, "*Commands SET", nullptr, nullptr},
    {"SHOW", show_command, 0, "*Commands SHOW", nullptr, nullptr},
    {"DO", do_cmd, 1, "*Commands Executing_Command_Files", nullptr, nullptr},
    {"GOTO", goto_cmd, 1, "*Commands Executing_Command_Files GOTO", nullptr, nullptr},
    {"RETURN", return_shift_cmd, 0, "*Commands Executing_Command_Files RETURN", nullptr, nullptr},
    {"SHIFT", return_shift_cmd, 0, "*Commands Executing_Command_Files SHIFT", nullptr, nullptr},
    {"CALL", call_cmd, 0, "*Commands Executing_Command_Files CALL", nullptr, nullptr},
    {"ON", on_cmd, 0, "*Commands Executing_Command_Files Error_Trapping", nullptr, nullptr},
    {"IF", if_cmd, 0, "*Commands Executing_Command_Files IF", nullptr, nullptr},
    {"ELSE", if_cmd, 2, "*Commands Executing_Command_Files IF", nullptr, nullptr},
    {"PROCEED", proceed_cmd, 0, "*Commands Executing_Command_Files PROCEED_or_IGNORE", nullptr, nullptr},
    {"IGNORE", proceed_cmd, 0, "*Commands Executing_Command_Files PROCEED_or_IGNORE", nullptr, nullptr},
    {"ECHO", echo_cmd, 0, "*Commands Executing_Command_Files ECHO", nullptr, nullptr},
    {"ECHOF", echof_cmd, 0, "*Commands Executing_Command_Files ECHOF", nullptr, nullptr},
    {"ASSERT", if_cmd, 1, "*Commands Executing_Command_Files ASSERT", nullptr, nullptr},
    {"SEND", send_cmd, 1, "*Commands Executing_Command_Files SEND", nullptr, nullptr},
    {"NOSEND", send_cmd, 0, "*Commands Executing_Command_Files SEND", nullptr, nullptr},
    {"EXPECT", expect_cmd, 1, "*Commands Executing_Command_Files EXPECT", nullptr, nullptr},
    {"NOEXPECT", expect_cmd, 0, "*Commands Executing_Command_Files EXPECT", nullptr, nullptr},
    {"SLEEP", sleep_cmd, 0, "*Commands Executing_Command_Files SLEEP", nullptr, nullptr},
    {"!", host_cmd, 0, "*Commands Executing_System_Commands", nullptr, nullptr},
    {"HELP", help_cmd, 0, "*Commands HELP", nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

namespace {

// The first row of a table (ended by a row without a name) whose name the
// word abbreviates, in any case; NULL for none or an empty word.
template <typename Row>
Row* lookup_abbreviation(Row* table, const char* word) {
    if (table == nullptr) return nullptr;
    // Table order settles ambiguous abbreviations. In sim_framework_commands a bare S finds STEP,
    // because that row stands before SAVE, SET, SHOW and SHIFT, and D finds DEPOSIT before DEBUG
    // or DETACH. Moving or inserting a row can therefore change what a short word in an existing
    // command file runs.
    for (Row* c = table; c->name != nullptr; ++c) {
        if (sim_abbreviates(word, c->name)) return c;
    }
    return nullptr;
}

}  // namespace

CMDTAB* lookup_cmd(CMDTAB* table, const char* word) { return lookup_abbreviation(table, word); }

SUBTAB* lookup_set_show(SUBTAB* table, const char* word) { return lookup_abbreviation(table, word); }

// The machine's table goes first, so a machine can replace a framework command by using its name.
// An abbreviation that fits a machine row also hides the framework row it would otherwise reach.
CMDTAB* sim_command_lookup(const char* word) {
    if (CMDTAB* c = lookup_cmd(sim_machine_commands, word)) return c;
    return lookup_cmd(sim_framework_commands, word);
}

// ---------------------------------------------------------------------------
// Commands of this file

t_stat exit_program_cmd(int32_t, const char* text) {
    while (sim_is_space(*text)) ++text;
    // A bare EXIT leaves sim_exit_status as it was and does not set the no-message bit, unlike the
    // form with a number.
    if (*text == '\0') return SCPE_EXIT;
    // strtol gives 0 for text that does not start with a number, so EXIT abc ends with status 0,
    // while EXIT 3 makes sim_main return 3.
    sim_exit_status = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    return SCPE_EXIT | STATUS_NO_MESSAGE;
}

t_stat set_prompt_cmd(int32_t, const char* text) {
    while (sim_is_space(*text)) ++text;
    if (*text == '\0') return SCPE_ARG;
    std::string prompt;
    // A quoted prompt may contain spaces and ends at the closing quote, the end of the text or 639
    // characters. An unquoted one ends at the first space or quote. Both "vm>" in quotes and plain
    // vm> give the prompt text vm> followed by one space.
    if (*text == '"') {
        ++text;
        while (*text != '\0' && *text != '"' && prompt.size() < 639) prompt += *text++;
    } else {
        while (*text != '\0' && !sim_is_space(*text) && *text != '"') prompt += *text++;
    }
    sim_prompt_text = prompt + " ";
    return SCPE_OK;
}

void sim_setenv_value(const char* name, const char* value) { setenv(name, value, 1); }

bool sim_is_interactive() {
    // isatty is asked once and the answer kept, so a later change of standard input goes unnoticed
    // unless sim_interactive is made negative again.
    if (sim_interactive < 0) sim_interactive = isatty(STDIN_FILENO) ? 1 : 0;
    return sim_interactive == 1;
}

// ---------------------------------------------------------------------------
// Line reading and the command word

char* sim_clean_command_line(char* line) {
    // Cuts at the first CR or LF, which also handles files with CR LF line ends. If neither is
    // present, strcspn gives the string's length and the store just rewrites the terminator.
    line[std::strcspn(line, "\r\n")] = '\0';
    char* p = line;
    // Skips a UTF-8 byte order mark. The tests run left to right and stop at the first mismatch,
    // so a line shorter than three bytes is not read past its terminator.
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
    size_t n = std::strlen(p);
    while (n > 0 && sim_is_space(static_cast<unsigned char>(p[n - 1]))) --n;
    // The trimmed text is moved to the start of the buffer, so the returned pointer equals the
    // argument. The ranges can overlap, hence memmove and not memcpy. A line of two spaces, SHOW
    // CPU and a CR LF comes out as SHOW CPU.
    std::memmove(line, p, n);
    line[n] = '\0';
    // Runs after the trimming, so an indented comment counts too. The line is emptied rather than
    // reported as an error, and sim_command_loop skips empty lines. Under verification inside a
    // command file it is still echoed first.
    if (line[0] == ';' || line[0] == '#') {
        if (sim_verify_flag && sim_goto_file != nullptr) {
            sim_print_all("%s> %s\n", sim_do_position_text().c_str(), line);
        }
        line[0] = '\0';
    }
    return line;
}

// NULL means that nothing could be read, while an empty string means a blank or comment line;
// callers must keep the two apart. The flush is needed because a prompt has no newline to push it
// out of a line-buffered stdout. A NULL prompt prints nothing.
char* sim_read_command_line(const char* prompt, char* buffer, int32_t size, FILE* stream) {
    if (prompt != nullptr) {
        sim_print_stream(stdout, "%s", prompt);
        std::fflush(stdout);
    }
    if (!sim_read_line_piece(buffer, size, stream)) {
        buffer[0] = '\0';
        return nullptr;
    }
    return sim_clean_command_line(buffer);
}

bool sim_read_line_piece(char* buffer, int32_t size, FILE* stream) {
    // fgets also fails when a signal interrupts the read. The stream's error and end-of-file marks
    // are cleared in both cases, so the command loop can read from the same terminal again after
    // Ctrl-C or Ctrl-D.
    if (std::fgets(buffer, size, stream) == nullptr) {
        std::clearerr(stream);
        return false;
    }
    // A line longer than the buffer keeps its first part; the rest of it is
    // dropped rather than run as a command of its own.
    if (std::strchr(buffer, '\n') == nullptr) {
        // An int, so that EOF stays distinct from every byte value. With a size of 8, the line
        // abcdefghij leaves abcdefg in the buffer, and hij and the newline are thrown away here.
        int c;
        while ((c = std::fgetc(stream)) != EOF && c != '\n') {
        }
        // A last line without a newline also arrives here and still counts as read. Clearing the
        // mark leaves the end of the file to be found by the next call.
        if (c == EOF) std::clearerr(stream);
    }
    return true;
}

const char* sim_scan_cmd_word(const char* text, char* word) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    // Lets the host command follow the exclamation mark directly: !ls -l gives the word ! and the
    // rest ls -l. Without this the word would be !ls, which no framework row matches. With a space
    // after the mark, the general scanner does the splitting.
    if (text[0] == '!' && text[1] != '\0' && !sim_is_space(static_cast<unsigned char>(text[1]))) {
        word[0] = '!';
        word[1] = '\0';
        return text + 1;
    }
    return sim_scan_glyph(text, word, 0, true, false, 0);
}

// ---------------------------------------------------------------------------
// The command loop

namespace {

// Writes the command line to the log and to a separate debug stream.
void log_command_line(const char* line) {
    if (sim_log_stream != nullptr) std::fprintf(sim_log_stream, "%s%s\n", sim_prompt_text.c_str(), line);
    // Skips the debug copy when that stream is the log, which has just received the line, or
    // stdout, where the command has already appeared.
    if (sim_debug_stream != nullptr && sim_debug_stream != sim_log_stream && sim_debug_stream != stdout) {
        std::string text = sim_prompt_text + line + "\n";
        sim_debug_write(text.data(), text.size(), 0);
    }
}

}  // namespace

// Reads and runs commands until one answers SCPE_EXIT or input from something other than a
// terminal ends or is interrupted. The initial status is what the caller gets back if that happens
// before the first command. The args array is kept by level 0, so it must outlive the loop.
t_stat sim_command_loop(t_stat initial, char* argv[]) {
    static const char* const no_args[SIM_DO_ARGS] = {};
    const char* const* args = argv != nullptr ? argv : no_args;
    sim_do_levels[0].args = args;
    std::vector<char> line(SIM_CMD_LINE_SIZE);
    std::vector<char> word(SIM_CMD_LINE_SIZE);
    t_stat stat = initial;
    for (;;) {
        // Cleared before anything else, so an interrupt arriving during the handling is kept for
        // the next pass. Without a terminal it ends the program. With one, the ON CONTROL_C
        // action, if set, is handed to sim_brk_setact, and the sim_brk_getact call below can fetch
        // it in this same pass.
        if (sim_stop_request) {
            sim_stop_request = 0;
            if (!sim_is_interactive()) return SCPE_EXIT;
            SIM_DO_LEVEL& level = sim_do_current();
            if (level.on_actions[SIM_ON_CONTROL_C]) sim_brk_setact(level.on_actions[SIM_ON_CONTROL_C]->c_str());
        }
        SIM_DO_LEVEL& level = sim_do_current();
        // Pending action commands come before the keyboard: input is read only once this answers
        // NULL. The action's text is delivered in the line buffer, which is why the rest of the
        // pass can treat both sources alike.
        char* cmd = sim_brk_getact(line.data(), SIM_CMD_LINE_SIZE);
        bool from_action = cmd != nullptr;
        if (from_action) {
            if (sim_verify_flag) sim_print_all("%s+ %s\n", sim_prompt_text.c_str(), cmd);
            level.from_action = true;
        } else {
            level.from_action = false;
            if (sim_line_reader_hook != nullptr) {
                sim_print_stream(stdout, "%s", sim_prompt_text.c_str());
                std::fflush(stdout);
                cmd = sim_line_reader_hook(line.data(), SIM_CMD_LINE_SIZE, stdin);
            } else {
                cmd = sim_read_command_line(sim_prompt_text.c_str(), line.data(), SIM_CMD_LINE_SIZE, stdin);
            }
            // Covers both end of input and a read broken off by SIGINT. At a terminal the loop
            // goes round again, so a stop request is seen at the top. A script piped into the
            // program ends here with the status of its last command.
            if (cmd == nullptr) {
                if (!sim_is_interactive()) return stat;
                sim_print_stream(stdout, "\n");
                continue;
            }
        }
        // Blank and comment lines leave before the status is stored and before the IF state
        // advances, so a comment between an IF and its ELSE does not separate them, and the last
        // status survives.
        if (cmd[0] == '\0') continue;
        // Expansion and word scanning below work from the start of the line buffer, so text
        // returned elsewhere is moved there with its terminator. It may lie inside the same
        // buffer, hence memmove.
        if (cmd != line.data()) std::memmove(line.data(), cmd, std::strlen(cmd) + 1);
        sim_cmd_echoed = 1;
        // Expansion comes before logging and scanning, so the log shows the command as it will run
        // and the command word itself may come from a substitution.
        sim_expand_cmd_line(line.data(), SIM_CMD_LINE_SIZE, args);
        log_command_line(line.data());
        // Commands that come from an action do not advance the IF state, so an action that runs
        // between a typed IF and its ELSE leaves the pairing intact.
        if (!from_action) sim_if_state_advance();

        const char* rest = sim_scan_cmd_word(line.data(), word.data());
        // Switches are collected per command. Without this reset, a switch given to one command,
        // or left over from program start, would still be in force for the next.
        sim_switch_word = 0;
        CMDTAB* row = sim_command_lookup(word.data());
        stat = row != nullptr ? row->action(row->arg, rest) : SCPE_UNK;
        // Holds the code without its flag bits, so later tests can compare it directly. The full
        // value stays in stat because the no-message bit is needed just below.
        sim_last_status = status_code(stat);
        if (!(stat & STATUS_NO_MESSAGE) && sim_show_message_flag) {
            // A row with its own message routine is called for success as well, as the RUN family
            // needs in order to report how a run stopped. Other commands print text only for codes
            // from STATUS_BASE up, so plain success stays silent.
            if (row != nullptr && row->message != nullptr) {
                row->message(nullptr, stat);
            } else if (status_code(stat) >= STATUS_BASE) {
                sim_print_all("%s\n", sim_status_text(stat));
            }
        }
        if (sim_after_command_hook != nullptr) sim_after_command_hook(1);
        // Tested after the message and the hook, so both have run for the exiting command too.
        if (status_code(stat) == SCPE_EXIT) return stat;
    }
}

// ---------------------------------------------------------------------------
// Self test of the storage and Ethernet libraries

t_stat sim_library_self_test() {
    // The T switch that asked for the test is dropped, so the device tests see just the remaining
    // switches.
    uint32_t saved = sim_switch_word & ~SWMASK('T');
    if (saved & SWMASK('D')) {
        // With D, debug output is first sent to standard output. D, F and R are hidden from the
        // SET command, and what it leaves in the switch word is then used for the tests. SET is
        // looked up in the framework table, so a machine's own SET cannot take its place.
        sim_switch_word = saved & ~(SWMASK('D') | SWMASK('F') | SWMASK('R'));
        if (CMDTAB* set = lookup_cmd(sim_framework_commands, "SET")) set->action(0, "DEBUG STDOUT");
        saved = sim_switch_word;
    }
    t_stat result = SCPE_OK;
    for (DEVICE** d = machine_device_list; *d != nullptr; ++d) {
        // Restored for each device, because a test may change the switch word and the next one
        // must start from the same switches.
        sim_switch_word = saved;
        t_stat r = SCPE_OK;
        switch ((*d)->flags & DEVICE_TYPE_MASK) {
        case DEVICE_TYPE_TAPE: r = sim_tape_test(*d); break;
        case DEVICE_TYPE_ETHERNET: r = eth_run_api_tests(*d); break;
        default: break;
        }
        // A failure does not stop the walk. The result is that of the last failing device, or
        // SCPE_OK when none failed or none is a tape or Ethernet device.
        if (r != SCPE_OK) result = r;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

namespace {

// Holds the window open so the error can be read, then gives the exit code 1. The line typed is
// ignored, and end of input counts as an answer, so a run without a terminal does not hang.
int fatal_exit() {
    std::fputs("Hit Return to exit: ", stdout);
    std::fflush(stdout);
    char buf[256];
    if (std::fgets(buf, sizeof(buf), stdin) == nullptr) std::clearerr(stdin);
    return 1;
}

// Last separator of a path: slash, else backslash, else closing bracket.
const char* last_separator(const std::string& path) {
    // The order is one of preference, not of position: a backslash counts only when the path has
    // no slash at all. For a/b\c the answer points at /b\c. The pointer goes into the string's own
    // storage and is valid only while that string is neither changed nor destroyed.
    for (char sep : {'/', '\\', ']'}) {
        size_t at = path.rfind(sep);
        if (at != std::string::npos) return path.c_str() + at;
    }
    return nullptr;
}

void shutdown_devices() {
    // Units are detached while debugging, the log and the Telnet console are still up, so whatever
    // detaching reports can still get out. Those three are then closed in turn, the console last.
    sim_detach_all(0, 1);
    if (CMDTAB* nodebug = lookup_cmd(sim_framework_commands, "NODEBUG")) nodebug->action(0, "");
    sim_set_logoff(0, nullptr);
    sim_con_telnet_shutdown();
}

}  // namespace

int sim_main(int argc, char* argv[]) {
    // 1. The argument vector, with room for %0-%9 at the prompt.
    std::vector<char*> args(static_cast<size_t>(std::max(11, argc + 1)), nullptr);
    // Slots past argc stay NULL, so a prompt parameter that was not given is found empty instead
    // of beyond the array. With argc 3 there are 11 slots and 3 to 10 are NULL; with argc 20 there
    // are 21.
    for (int i = 0; i < argc; ++i) args[static_cast<size_t>(i)] = argv[i];
    sim_prompt_text = "sim> ";
    sim_switch_word = 0;
    sim_null_stream = std::fopen("/dev/null", "wb");

    // 2-3. Leading switches, then the command text.
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        uint32_t mask = 0;
        std::string sw = argv[i];
        // Works on a copy, so the switch is parsed in upper case while the error message shows it
        // as typed. Masks add up over several arguments: -q -t sets both Q and T. The first
        // argument without a leading dash ends this phase, and later dashes belong to the command
        // text.
        for (char& c : sw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (sim_parse_switch(sw.c_str(), &mask, nullptr) != 1) {
            std::fprintf(stderr, "Invalid switch %s\n", argv[i]);
            return 1;
        }
        sim_switch_word |= mask;
    }
    std::string command_text;
    for (; i < argc; ++i) {
        if (!command_text.empty()) command_text += ' ';
        // An argument with a space lost its quotes in the shell, so they are put back to keep it
        // one word. For the arguments run, my file and x, the text becomes run "my file" x.
        if (std::strchr(argv[i], ' ') != nullptr) command_text += std::string("\"") + argv[i] + "\"";
        else command_text += argv[i];
        if (command_text.size() > 2559) {
            std::fprintf(stderr, "Argument string too long\n");
            return 1;
        }
    }
    sim_quiet_flag = (sim_switch_word & SWMASK('Q')) ? 1 : 0;
    sim_on_inherit_flag = (sim_switch_word & SWMASK('O')) ? 1 : 0;

    // 5-7. Identity of the simulation thread, the machine, host flags.
    sim_simulation_thread = std::this_thread::get_id();
    if (machine_init_hook != nullptr) machine_init_hook();
    sim_host_little_endian = 1;
    sim_host_large_files = 1;
    sim_host_raw_disks = 1;
    // Read after machine_init_hook has run, so a name set by that hook is the one exported.
    sim_setenv_value("SIM_NAME", machine_name);
    sim_stop_request = 0;
    sim_run_flag = 0;
    sim_log_stream = nullptr;
    // Also after the hook, which may set the value. It guards the allocation below, where a
    // negative count cast to size_t would become enormous.
    if (machine_examine_max < 1) machine_examine_max = 1;

    // 8-10. Timers, internal devices, console, examine buffer.
    if (sim_timer_init() != 0) {
        std::fprintf(stderr, "Fatal timer initialization error\n");
        return fatal_exit();
    }
    for (DEVICE* d : {&sim_scp_dev, &sim_expect_dev, &sim_step_dev, &sim_flush_dev}) sim_add_internal_dev(d);
    sim_ttinit();
    // The nothrow form answers NULL instead of throwing, which makes the check below work, and the
    // trailing parentheses zero the elements.
    sim_examine_buffer = new (std::nothrow) t_value[static_cast<size_t>(machine_examine_max)]();
    if (sim_examine_buffer == nullptr) {
        std::fprintf(stderr, "Unable to allocate examine buffer\n");
        return fatal_exit();
    }

    // 11-13. Power-up reset, breakpoints, the interrupt signal.
    if (sim_default_device == nullptr) sim_default_device = machine_device_list[0];
    // The power-up reset must see P and nothing else, while the user's switches are needed again
    // afterwards. They are put back before the result is checked, and the saved copy serves once
    // more before the self test.
    uint32_t saved_switches = sim_switch_word;
    sim_switch_word = SWMASK('P');
    t_stat r = sim_reset_all_devs();
    sim_switch_word = saved_switches;
    // SET CPU DEBUG=EVENT reaches the event trace.
    if (sim_default_device != nullptr) sim_merge_debug_flags(sim_default_device, scp_debug_flags);
    if (r != SCPE_OK) {
        std::fprintf(stderr, "Fatal simulator initialization error\n%s\n", sim_status_text(r));
        return fatal_exit();
    }
    r = sim_brk_table_init();
    if (r != SCPE_OK) {
        std::fprintf(stderr, "Fatal breakpoint table initialization error\n%s\n", sim_status_text(r));
        return fatal_exit();
    }
    // Not restarted: a read waiting at the prompt returns, so the command
    // loop sees the stop request at once instead of after the next line.
    struct sigaction interrupt = {};
    interrupt.sa_handler = sim_signal_handler;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;
    // From here on Ctrl-C becomes a stop request. Up to this point the signal keeps the
    // disposition it had at start, by default ending the process, so a hanging initialization can
    // be interrupted.
    sigaction(SIGINT, &interrupt, nullptr);

    // 14. Banner and version variables.
    if (!sim_quiet_flag) {
        std::fputs("\n", stdout);
        show_version(stdout, nullptr, nullptr, 0, "");
    }
    // Runs in quiet mode as well, with its text discarded, so the version variables do not depend
    // on the Q switch.
    if (sim_null_stream != nullptr) show_version(sim_null_stream, nullptr, nullptr, 1, "");
    sim_setenv_value("SIM_REGEX_TYPE", "PCREPOSIX");

    // 15. Program name and path.
    std::string program = argc > 0 && argv[0] != nullptr ? std::string(argv[0]).substr(0, 512) : "";
    if (!program.empty()) {
        if (program.size() >= 4 && sim_strcmp_nocase(program.c_str() + program.size() - 4, ".EXE") == 0)
            program.resize(program.size() - 4);
        // SIM_BIN_NAME is set only when the path has a separator: /opt/bin/zelk gives zelk, while
        // a plain zelk leaves the variable alone. SIM_BIN_PATH is set in both cases, without an
        // .EXE ending.
        if (const char* sep = last_separator(program)) sim_setenv_value("SIM_BIN_NAME", sep + 1);
        sim_setenv_value("SIM_BIN_PATH", program.c_str());
    }

    // 16. The start-up file in the home directory, else the current one.
    std::string home;
    std::string drive;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else if (const char* hp = std::getenv("HOMEPATH"); hp != nullptr && *hp != '\0') {
        const char* hd = std::getenv("HOMEDRIVE");
        drive = hd != nullptr ? hd : "";
        home = hp;
    }
    r = SCPE_OK;
    // Both start-up names are tried inside this block, so without a known home directory, or with
    // one that is too long, neither is run and r stays SCPE_OK.
    if (!home.empty() && drive.size() + home.size() + 10 < 519) {
        std::string name = "\"" + drive + home + (home.find('/') != std::string::npos ? "/" : "\\") + "zelk.ini\"";
        // The no-message bit is masked off so that the exact comparison with SCPE_OPENERR on the
        // next line works. Only a file that could not be opened leads to the one in the current
        // directory; a file that ran and failed does not.
        r = do_cmd_label(-1, name.c_str(), nullptr) & ~STATUS_NO_MESSAGE;
        if (r == SCPE_OPENERR) r = do_cmd_label(-1, "\"zelk.ini\"", nullptr) & ~STATUS_NO_MESSAGE;
    }

    // 17. The command line, else the program-named start-up file.
    if (status_code(r) != SCPE_EXIT) {
        // An EXIT in the start-up file skips this step, the self test and the prompt, and goes
        // straight to shutdown. Otherwise its status is replaced by that of the command text. A
        // command file that cannot be opened is no reason to stop: the status becomes SCPE_OK and
        // the prompt follows.
        if (!command_text.empty()) {
            r = do_cmd_label(0, command_text.c_str(), nullptr);
            if (status_code(r) == SCPE_OPENERR) r = SCPE_OK;
        } else if (!program.empty()) {
            // For a program /opt/bin/zelk this tries /opt/bin/zelk.ini, and if that cannot be
            // opened, zelk.ini in the current directory.
            r = do_cmd_label(-1, ("\"" + program + ".ini\"").c_str(), nullptr);
            if (status_code(r) == SCPE_OPENERR) {
                const char* sep = last_separator(program);
                std::string local = sep != nullptr ? std::string(sep + 1) : program;
                r = do_cmd_label(-1, ("\"" + local + ".ini\"").c_str(), nullptr);
            }
            if (status_code(r) == SCPE_OPENERR) r = SCPE_OK;
        }
    }

    // 18-19. Self test, then the prompt.
    if (status_code(r) != SCPE_EXIT && (sim_switch_word & SWMASK('T'))) {
        sim_switch_word = saved_switches;
        r = sim_library_self_test();
    }
    // The returned status is not used, because the exit code travels through sim_exit_status.
    // Shutdown below is reached whether the loop ran or was skipped.
    if (status_code(r) != SCPE_EXIT) sim_command_loop(r, args.data());

    // 20. Shutdown.
    shutdown_devices();
    if (sim_null_stream != nullptr) std::fclose(sim_null_stream);
    sim_null_stream = nullptr;
    std::fflush(stdout);
    return sim_exit_status;
}
