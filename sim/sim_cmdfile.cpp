// Command files and the commands that steer them: DO, GOTO, CALL, RETURN,
// SHIFT, ON, PROCEED/IGNORE, SET ON/VERIFY/MESSAGE/QUIET, SLEEP, ECHO,
// ECHOF and "!".
#include "scp.h"
#include "sim_absent.h"
#include "sim_tmxr.h"

#include <sys/wait.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Runs command files line by line and holds the commands that change their course. do_cmd_label
// takes a level, splits the arguments, then loops: it takes a pending action or a line of the
// file, expands it, runs its command row and handles the status. GOTO moves the file named by
// sim_goto_file, and CALL runs the same file again from a label, one level deeper. Traps set by ON
// do not run at once; they are queued with sim_brk_setact and read on the next pass. The verify,
// message, quiet and inherit flags are global, so a nested level saves them on entry and restores
// them on exit.
SIM_DO_LEVEL sim_do_levels[SIM_DO_MAX_LEVEL + 1];
int32_t sim_do_level = 0;
int32_t sim_cmd_echoed = 0;
// Null while no command file is being read, which is how GOTO and CALL know to refuse.
FILE* sim_goto_file = nullptr;

namespace {

std::string position_of(const SIM_DO_LEVEL& level) {
    std::string p = level.file_path;
    if (!level.label.empty()) p += "::" + level.label;
    return p + "-" + std::to_string(level.line_number);
}

// One line of a command file as the loop and GOTO read it, so that both
// count the same lines. False at end of file.
bool read_file_line(FILE* file, char* buffer) {
    return sim_read_line_piece(buffer, SIM_CMD_LINE_SIZE, file);
}

// The eleven argument slots of a command file, split from its text.
struct DoArgs {
    // The arg pointers point into this buffer, so it must not be resized or copied elsewhere while
    // they are in use.
    std::vector<char> text;
    const char* arg[SIM_DO_ARGS] = {};
};

void split_args(const char* text, DoArgs& args) {
    size_t n = std::min<size_t>(std::strlen(text), SIM_CMD_LINE_SIZE - 1);
    args.text.assign(text, text + n);
    args.text.push_back('\0');
    char* p = args.text.data();
    // Slot 0 is the file name and slots 1 to 9 are its arguments; later words are ignored. For
    // boot.sim "a b" c the slots are boot.sim, a b and c. Quotes have no escape, and an unclosed
    // one runs to the end of the text. An empty pair of quotes gives an empty argument, not a null
    // one.
    for (int i = 0; i < 10; ++i) {
        while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') {
            args.arg[i] = nullptr;
            continue;
        }
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            args.arg[i] = p;
            while (*p != '\0' && *p != quote) ++p;
        } else {
            args.arg[i] = p;
            while (*p != '\0' && !sim_is_space(static_cast<unsigned char>(*p))) ++p;
        }
        // The closing quote or the blank is overwritten to end the argument in place.
        if (*p != '\0') *p++ = '\0';
    }
    // The last slot stays null, so SHIFT has an empty value to move into slot 9.
    args.arg[10] = nullptr;
}

// SET ON for the current level, with the default "RETURN" actions of a
// nested level.
void set_trap(int32_t on) {
    SIM_DO_LEVEL& level = sim_do_current();
    level.trap_on = on;
    // The outermost level gets no default, since it has no caller to return to. Actions already
    // set by ON are kept.
    if (sim_do_level > 0) {
        if (!level.on_actions[SIM_ON_ERROR]) level.on_actions[SIM_ON_ERROR] = "RETURN";
        if (!level.on_actions[SCPE_AFAIL]) level.on_actions[SCPE_AFAIL] = "RETURN";
    }
}

bool is_prefix_of(const char* word, const char* keyword) {
    // An empty word matches nothing. The comparison is case-sensitive, so callers pass words from
    // upper_word.
    size_t n = std::strlen(word);
    return n > 0 && n <= std::strlen(keyword) && std::strncmp(word, keyword, n) == 0;
}

// The first word is a number in C notation (RETURN 0 and RETURN 200 are
// statuses even though the status parser refuses them).
bool is_number_word(const char* text) {
    std::vector<char> word(std::strlen(text) + 1);
    sim_scan_glyph(text, word.data(), 0, false, false, 0);
    char* end = nullptr;
    // Base 0 accepts decimal, 0x and leading-zero octal forms. The digit test refuses signs, which
    // strtoull would take.
    std::strtoull(word.data(), &end, 0);
    return word[0] != '\0' && std::isdigit(static_cast<unsigned char>(word[0])) && *end == '\0';
}

std::string upper_word(const char*& text) {
    std::vector<char> word(std::strlen(text) + 1);
    // The caller's pointer is moved past the word, so what remains can be read as the arguments.
    // The buffer has the length of the whole text, enough for a single word that fills it.
    text = sim_scan_glyph(text, word.data(), 0, true, false, 0);
    return word.data();
}

}  // namespace

bool sim_do_position(std::string& position, std::string& command) {
    const SIM_DO_LEVEL& level = sim_do_current();
    // Between files and before the first command there is nothing to report.
    if (!level.has_command) return false;
    position = position_of(level);
    command = level.command;
    return true;
}

std::string sim_do_position_text() { return position_of(sim_do_current()); }

void sim_if_state_advance() {
    SIM_DO_LEVEL& level = sim_do_current();
    // The result of the line just run becomes that of the previous line, and the current state
    // starts clear. The loop calls this for lines of the file but not for pending actions, so
    // actions run from a line do not push its result out.
    level.if_prev_line = level.if_line;
    level.if_prev_taken = level.if_taken;
    level.if_line = false;
    level.if_taken = false;
}

// ---------------------------------------------------------------------------
// The command-file processor

t_stat do_cmd_label(int32_t flag, const char* text, const char* label) {
    // A negative flag runs the file at the caller's own level, without nesting. Zero means that
    // the switches are already in sim_switch_word, and a positive flag scans them from the text.
    if (flag >= 0 && sim_do_level >= SIM_DO_MAX_LEVEL) return SCPE_NEST;
    sim_dbg_dev(SIM_DBG_DO, &sim_scp_dev, "do_cmd_label(%d, flag=%d, '%s', '%s')\n", sim_do_level,
                flag, text, label != nullptr ? label : "");
    if (flag > 0) {
        text = sim_scan_switches(text);
        if (text == nullptr) return SCPE_INVSW;
    }
    // The switches are copied now because the loop clears the global word before each command.
    uint32_t switches = sim_switch_word;
    DoArgs args;
    split_args(text, args);
    if (args.arg[0] == nullptr) return SCPE_2FARG;

    std::string name = args.arg[0];
    FILE* file = std::fopen(name.c_str(), "r");
    // The name is tried as given first, and then with .sim added.
    if (file == nullptr) {
        name += ".sim";
        file = std::fopen(name.c_str(), "r");
    }
    if (file == nullptr) {
        if (flag == 0) std::fprintf(stderr, "Can't open file %s\n", args.arg[0]);
        return SCPE_OPENERR;
    }

    int32_t saved_verify = sim_verify_flag;
    int32_t saved_message = sim_show_message_flag;
    int32_t saved_inherit = sim_on_inherit_flag;
    int32_t saved_quiet = sim_quiet_flag;
    // Trap settings pass down with -O or while SET ON INHERIT is in force. Otherwise the new level
    // starts with traps off.
    bool inherit = (switches & SWMASK('O')) || sim_on_inherit_flag;
    if (flag >= 0) {
        // The caller's level is fetched before the level number goes up, because sim_do_current
        // follows that number.
        SIM_DO_LEVEL& caller = sim_do_current();
        ++sim_do_level;
        SIM_DO_LEVEL& level = sim_do_current();
        level.trap_on = inherit ? caller.trap_on : 0;
        for (int32_t i = 0; i < SIM_ON_CONTROL_C; ++i) {
            if (inherit) level.on_actions[i] = caller.on_actions[i];
            else level.on_actions[i].reset();
        }
        level.if_line = level.if_taken = level.if_prev_line = level.if_prev_taken = false;
        level.from_action = false;
    }
    SIM_DO_LEVEL& level = sim_do_current();
    // At a negative flag this level already belongs to someone else, so its argument pointer is
    // put back on leaving. It must not outlive args, which is local to this call.
    const char* const* saved_args = level.args;
    level.args = args.arg;
    int32_t echo = (switches & SWMASK('V')) || sim_verify_flag;
    sim_verify_flag = echo;  // comments before the first command echo too
    sim_quiet_flag = (switches & SWMASK('Q')) || sim_quiet_flag;
    sim_on_inherit_flag = inherit;

    t_stat stat = SCPE_OK;
    bool returned = false;         // RETURN ended the file
    std::string return_text;       // what followed RETURN
    bool failed = false;           // the file could not run at all
    sim_goto_file = file;

    if (char* full = sim_path_components(name.c_str(), "f")) {
        level.file_path = full;
        std::free(full);
    } else {
        stat = SCPE_MEM;
        failed = true;
    }
    level.label = label != nullptr ? label : "";
    level.line_number = 0;
    level.has_command = false;

    // The search needs sim_goto_file, the file path and the line counter, so it comes after them.
    // A missing label ends the file as if it had said RETURN SCPE_ARG.
    if (!failed && label != nullptr) {
        sim_verify_flag = echo;
        if (goto_cmd(0, label) != SCPE_OK) {
            returned = true;
            return_text = "SCPE_ARG";
            failed = true;
        }
    }
    // With -E the traps are on from the first command, with the RETURN defaults of set_trap.
    if (!failed && (switches & SWMASK('E'))) set_trap(1);

    std::vector<char> line(SIM_CMD_LINE_SIZE);
    std::vector<char> word(SIM_CMD_LINE_SIZE);
    while (!failed) {
        // 1. Interrupt: a CONTROL_C trap runs, otherwise every level ends.
        if (sim_stop_request) {
            // The request is left set here, so the calling levels see it too and end in turn.
            if (!level.on_actions[SIM_ON_CONTROL_C]) break;
            // The request is cleared before the trap is queued, or the next pass would take it for
            // a new interrupt.
            sim_stop_request = 0;
            sim_brk_setact(level.on_actions[SIM_ON_CONTROL_C]->c_str());
        }
        // 2. Next command: a pending action, else a line of the file.
        char* cmd = sim_brk_getact(line.data(), SIM_CMD_LINE_SIZE);
        if (cmd != nullptr) {
            if (cmd != line.data()) std::memmove(line.data(), cmd, std::strlen(cmd) + 1);
            level.from_action = true;
        } else {
            if (!read_file_line(file, line.data())) {
                stat = SCPE_OK;
                break;
            }
            // Just lines read from the file are counted. An action is reported at the line after
            // which it was queued.
            ++level.line_number;
            level.from_action = false;
            sim_clean_command_line(line.data());
        }
        // The command is stored before the expansion and again after it, so a position asked for
        // during the expansion shows the text as written.
        level.command = line.data();
        level.has_command = true;
        // 3-6. Expansion, empty lines, the echo, labels.
        sim_dbg_dev(SIM_DBG_DO, &sim_scp_dev, "Input Command:    %s\n", line.data());
        sim_expand_cmd_line(line.data(), SIM_CMD_LINE_SIZE, args.arg);
        sim_dbg_dev(SIM_DBG_DO, &sim_scp_dev, "Expanded Command: %s\n", line.data());
        level.command = line.data();
        // Empty lines leave the last status untouched, and so do the labels below, though a label
        // is echoed.
        if (line[0] == '\0') continue;
        if (echo) sim_print_all("%s> %s\n", position_of(level).c_str(), line.data());
        sim_cmd_echoed = echo;
        if (line[0] == ':') continue;
        // 7-9. The command word and its row.
        const char* rest = sim_scan_cmd_word(line.data(), word.data());
        // Switches of the previous command must not carry over to this one.
        sim_switch_word = 0;
        // A nested file sets this to null when it ends, so it is set again before each command for
        // a later GOTO or CALL.
        sim_goto_file = file;
        sim_verify_flag = echo;
        if (!level.from_action) sim_if_state_advance();
        CMDTAB* row = sim_command_lookup(word.data());
        // 10. RETURN and SHIFT belong to the file; everything else runs.
        if (row != nullptr && row->action == return_shift_cmd && std::strcmp(row->name, "RETURN") == 0) {
            // RETURN and SHIFT share one handler and are told apart by name. Leaving the loop here
            // keeps the status of the command before it, which a bare RETURN passes on.
            returned = true;
            return_text = rest;
            break;
        }
        t_stat r;
        if (row == nullptr) {
            r = SCPE_UNK;
        } else if (row->action == return_shift_cmd) {
            // Slots 1 to 9 each take the value of the next one, and slot 0, the file name, stays.
            // With a, b and c as arguments, the first is b after one SHIFT.
            for (int i = 1; i < SIM_DO_ARGS - 1; ++i) args.arg[i] = args.arg[i + 1];
            args.arg[SIM_DO_ARGS - 1] = nullptr;
            r = SCPE_OK;
        } else {
            r = row->action(row->arg, rest);
        }
        // 11-14. The status.
        sim_dbg_dev(SIM_DBG_DO, &sim_scp_dev, "Command '%s', Result: 0x%X - %s\n",
                    row != nullptr ? row->name : "", static_cast<unsigned>(r), sim_status_text(r));
        // SET VERIFY and SET NOVERIFY take effect from the next line on.
        echo = sim_verify_flag;
        // The no-message bit is read before status_code strips it from the value.
        bool no_message = (r & STATUS_NO_MESSAGE) || !sim_show_message_flag;
        r = status_code(r);
        bool keeps_status = row != nullptr &&
                            (row->action == return_shift_cmd || row->action == goto_cmd ||
                             row->action == on_cmd || row->action == echo_cmd ||
                             row->action == echof_cmd || row->action == sleep_cmd);
        // On success these commands leave the last status alone, so a script can still test the
        // result of the command before them.
        if (!((r == SCPE_OK || r == SCPE_EXPECT) && keeps_status)) sim_last_status = r;
        stat = r;
        // 15. Whether the file goes on.
        bool staying = true;
        // The exit status is returned to the calling level, whose own loop meets it here and ends
        // as well.
        if (r == SCPE_EXIT) staying = false;
        // A failed assertion ends the file unless traps are on and an action is set for that very
        // status. An ERROR action alone does not keep the file going.
        if (r == SCPE_AFAIL && !(level.trap_on && level.on_actions[SCPE_AFAIL])) staying = false;
        // 16. Reporting.
        if (!no_message) {
            bool has_message = row != nullptr && row->message != nullptr;
            // An error is shown with its position and command when nothing has echoed the line
            // yet. Rows with their own message routine are given the command text instead.
            if (r >= STATUS_BASE && r != SCPE_STEP && r != SCPE_EXIT && !sim_verify_flag &&
                !has_message && !sim_cmd_echoed) {
                sim_print_all("%s> %s\n", position_of(level).c_str(), level.command.c_str());
                sim_cmd_echoed = 1;
            }
            if (has_message) {
                row->message((!sim_verify_flag && !sim_quiet_flag) ? level.command.c_str() : nullptr, r);
            } else if (r >= STATUS_BASE) {
                sim_print_all("%s\n", sim_status_text(r));
            }
        }
        // 17-18. ON traps.
        if (r == SCPE_EXPECT) r = stat = SCPE_OK;
        if (staying && level.trap_on && r != SCPE_OK && r != SCPE_STEP) {
            // An action for the exact status wins over the ERROR action. The bound on r keeps the
            // index within the status slots.
            const std::optional<std::string>* action = &level.on_actions[SIM_ON_ERROR];
            if (r > 0 && r <= SCPE_MAX_ERR && level.on_actions[r]) action = &level.on_actions[r];
            if (*action) sim_brk_setact((*action)->c_str());
            else sim_brk_clract();
        }
        if (sim_after_command_hook != nullptr) sim_after_command_hook(1);
        if (!staying) break;
    }

    // Leaving.
    level.args = saved_args;
    // Both the file and the argument pointer are released before the level is given up.
    std::fclose(file);
    sim_goto_file = nullptr;
    level.has_command = false;
    level.command.clear();
    if (flag >= 0) {
        sim_verify_flag = saved_verify;
        sim_show_message_flag = saved_message;
        sim_on_inherit_flag = saved_inherit;
        sim_quiet_flag = saved_quiet;
    }
    // A file run at the caller's level keeps its traps if inheritance is on, so that later files
    // can take them over.
    if (flag >= 0 || !sim_on_inherit_flag) {
        for (int32_t i = 0; i < SIM_ON_CONTROL_C; ++i) level.on_actions[i].reset();
        level.trap_on = 0;
    }
    sim_dbg_dev(SIM_DBG_DO, &sim_scp_dev, "do_cmd_label - exiting - stat:%d (%d, flag=%d, '%s', '%s')\n",
                stat, sim_do_level, flag, text, label != nullptr ? label : "");
    if (flag >= 0) {
        // The pending actions are cleared before the level number drops, because sim_brk_clract
        // works on the current level.
        sim_brk_clract();
        --sim_do_level;
    }
    if (returned) {
        const char* p = return_text.c_str();
        while (sim_is_space(static_cast<unsigned char>(*p))) ++p;
        if (*p != '\0') {
            sim_switch_word = 0;
            p = sim_scan_switches(p);
            if (p == nullptr) return SCPE_INVSW;
            bool quiet = (sim_switch_word & SWMASK('Q')) != 0;
            t_stat code = SCPE_ARG;
            // The value left by sim_parse_status is kept when the word is a number, even if the
            // parser refused it. Other unknown words give SCPE_ARG.
            if (sim_parse_status(p, &code) != SCPE_OK && !is_number_word(p)) code = SCPE_ARG;
            sim_last_status = code;
            // This status comes back with its message unless -Q was given, so the caller reports
            // it.
            return quiet ? (code | STATUS_NO_MESSAGE) : code;
        }
    }
    // The loop has already dealt with reporting this status, so the caller is told not to print it
    // again. After a default RETURN trap, stat is still the status that sprang the trap.
    return stat | STATUS_NO_MESSAGE;
}

t_stat do_cmd(int32_t flag, const char* text) { return do_cmd_label(flag, text, nullptr); }

// ---------------------------------------------------------------------------
// GOTO, CALL, RETURN, SHIFT

t_stat goto_cmd(int32_t, const char* text) {
    FILE* file = sim_goto_file;
    if (file == nullptr) return SCPE_UNK;
    std::string target = upper_word(text);
    if (target.empty()) {
        sim_print_all("Missing goto target\n");
        return SCPE_ARG;
    }
    // The place is remembered so that the file can go on after the GOTO if the label is missing.
    long position = std::ftell(file);
    if (position < 0) {
        sim_print_all("goto ftell error: %s\n", std::strerror(errno));
        return SCPE_IERR;
    }
    SIM_DO_LEVEL& level = sim_do_current();
    int32_t saved_line = level.line_number;
    int32_t saved_verify = sim_verify_flag;
    // The search starts at the top, so a label may lie before or after the GOTO, and the first of
    // two equal labels wins. Lines are counted anew, which leaves line_number right for the place
    // found.
    std::rewind(file);
    level.line_number = 0;
    sim_verify_flag = 0;
    std::vector<char> line(SIM_CMD_LINE_SIZE);
    while (read_file_line(file, line.data())) {
        ++level.line_number;
        sim_clean_command_line(line.data());
        if (line[0] != ':') continue;
        const char* p = line.data() + 1;
        // Both sides are in upper case, so labels match in any case. Text after the label word is
        // ignored.
        if (upper_word(p) != target) continue;
        // The rest of an action list that contained the GOTO must not run at the new place.
        sim_brk_clract();
        sim_verify_flag = saved_verify;
        // The loop goes on with the line after the label and does not read the label itself, so it
        // is echoed here.
        if (sim_verify_flag) sim_print_all("%s> %s\n", position_of(level).c_str(), line.data());
        return SCPE_OK;
    }
    sim_verify_flag = saved_verify;
    level.line_number = saved_line;
    if (std::fseek(file, position, SEEK_SET) != 0) {
        sim_print_all("goto seek error: %s\n", std::strerror(errno));
        return SCPE_IERR;
    }
    sim_print_all("goto target '%s' not found\n", target.c_str());
    return SCPE_ARG;
}

t_stat return_shift_cmd(int32_t, const char*) {
    // Only meaningful inside a command file, whose processor handles them.
    return SCPE_UNK;
}

t_stat call_cmd(int32_t, const char* text) {
    if (sim_goto_file == nullptr) return SCPE_UNK;
    // The label is taken off the text, and what is left becomes the arguments. CALL INIT 5 runs
    // the current file from INIT with 5 as its first argument.
    std::string label = upper_word(text);
    if (label.empty()) return SCPE_ARG;
    // The path is quoted so that a file in a directory with blanks is found.
    std::string call = "\"" + sim_do_current().file_path + "\" " + text;
    // The called part runs with the traps of its caller.
    sim_switch_word |= SWMASK('O');
    return do_cmd_label(0, call.c_str(), label.c_str());
}

// ---------------------------------------------------------------------------
// ON, PROCEED, SET ON/NOON/VERIFY/MESSAGE/QUIET

t_stat on_cmd(int32_t, const char* text) {
    std::string condition = upper_word(text);
    if (condition.empty()) return SCPE_ARG;
    int32_t slot;
    t_stat code = SCPE_OK;
    // ERROR is tested first, then a status name, then CONTROL_C or SIGINT, which may be shortened.
    // A status that means success can't be trapped.
    if (condition == "ERROR") {
        slot = SIM_ON_ERROR;
    } else if (sim_parse_status(condition.c_str(), &code) == SCPE_OK && code != SCPE_OK) {
        slot = code;
    } else if (is_prefix_of(condition.c_str(), "CONTROL_C") || is_prefix_of(condition.c_str(), "SIGINT")) {
        slot = SIM_ON_CONTROL_C;
    } else {
        sim_print_all("Invalid argument: %s\n", condition.c_str());
        return SCPE_ARG;
    }
    SIM_DO_LEVEL& level = sim_do_current();
    // The rest of the line is stored as one action list and is split when the trap runs. Without
    // any text the trap for this condition is removed.
    if (*text != '\0') level.on_actions[slot] = std::string(text);
    else level.on_actions[slot].reset();
    return SCPE_OK;
}

t_stat proceed_cmd(int32_t, const char* text) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    // The command does nothing but succeed. As an ON action it lets the file go on after an error.
    return *text != '\0' ? SCPE_2MARG : SCPE_OK;
}

t_stat set_on_cmd(int32_t arg, const char* text) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    if (arg == 1 && *text != '\0') {
        std::string word = upper_word(text);
        if (*text != '\0') return SCPE_2MARG;
        // INHERIT and NOINHERIT change what later files take over and leave the traps of this
        // level as they are.
        if (is_prefix_of(word.c_str(), "INHERIT")) sim_on_inherit_flag = 1;
        else if (is_prefix_of(word.c_str(), "NOINHERIT")) sim_on_inherit_flag = 0;
        else return SCPE_2MARG;
        return SCPE_OK;
    }
    if (*text != '\0') return SCPE_2MARG;
    set_trap(arg);
    return SCPE_OK;
}

namespace {

t_stat set_flag(int32_t* flag, int32_t arg, const char* text) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    // The flag is left unchanged when there is extra text.
    if (*text != '\0') return SCPE_2MARG;
    *flag = arg;
    return SCPE_OK;
}

}  // namespace

t_stat set_verify_cmd(int32_t arg, const char* text) { return set_flag(&sim_verify_flag, arg, text); }
t_stat set_message_cmd(int32_t arg, const char* text) { return set_flag(&sim_show_message_flag, arg, text); }
t_stat set_quiet_cmd(int32_t arg, const char* text) { return set_flag(&sim_quiet_flag, arg, text); }

// ---------------------------------------------------------------------------
// SLEEP, ECHO, ECHOF

namespace {

void sleep_ms(double ms) {
    using clock = std::chrono::steady_clock;
    // The wait is cut into pieces of one second so that an interrupt is noticed in between. The
    // time really slept is subtracted: 2500 ms leaves about 1500, then about 500, which the last
    // step sleeps in one go.
    while (ms > 1000 && !sim_stop_request) {
        auto start = clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ms -= std::chrono::duration<double, std::milli>(clock::now() - start).count();
    }
    if (ms > 0 && !sim_stop_request) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
    }
}

}  // namespace

t_stat sleep_cmd(int32_t, const char* text) {
    const char* p = text;
    t_stat result = SCPE_OK;
    // Several times add up, with or without blanks between them: 1m 30s sleeps 60 seconds and then
    // 30. A number without a unit is in seconds.
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        double seconds = std::strtod(p, &end);
        // Infinite values and NaN are refused along with text that is not a number.
        if (end == p || !std::isfinite(seconds)) {
            sim_print_all("Invalid Sleep unit '%c'\n", *p);
            result = SCPE_ARG;
            break;
        }
        p = end;
        switch (*p) {
        case 's': case 'S': ++p; break;
        case 'm': case 'M': seconds *= 60; ++p; break;
        case 'h': case 'H': seconds *= 3600; ++p; break;
        case 'd': case 'D': seconds *= 86400; ++p; break;
        case ' ': case '\t': case '\0': break;
        default:
            sim_print_all("Invalid Sleep unit '%c'\n", *p);
            result = SCPE_ARG;
            break;
        }
        // The break in the switch leaves just the switch, so the error has to end the loop here.
        if (result != SCPE_OK) break;
        sleep_ms(seconds * 1000);
    }
    // An interrupt ends the sleep, not the command file, so the request is used up here.
    sim_stop_request = 0;
    return result;
}

t_stat echo_cmd(int32_t, const char* text) {
    sim_print_all("%s\n", text);
    return SCPE_OK;
}

t_stat echof_cmd(int32_t, const char* text) {
    text = sim_scan_switches(text);
    if (text == nullptr) return SCPE_INVSW;
    TMLN* line = nullptr;
    std::vector<char> word(std::strlen(text) + 1);
    const char* after = sim_scan_glyph(text, word.data(), ',', true, false, 0);
    // A first word that starts with a letter and contains a colon names a terminal line to write
    // to. Other text goes to the console in full.
    if (std::isalpha(static_cast<unsigned char>(word[0])) && std::strchr(word.data(), ':') != nullptr) {
        t_stat r = tmxr_locate_line(word.data(), &line, nullptr, nullptr);
        if (r != SCPE_OK) return r;
        // Switches may also follow the line name.
        text = sim_scan_switches(after);
        if (text == nullptr) return SCPE_INVSW;
    }
    bool no_newline = (sim_switch_word & SWMASK('N')) != 0;
    std::string out;
    if (*text == '"' || *text == '\'') {
        std::vector<char> quoted(std::strlen(text) + 1);
        // Quoted text has its escapes decoded and must be the last thing on the line. Text without
        // quotes is written as it stands.
        const char* rest = sim_scan_glyph(text, quoted.data(), 0, false, true, '\\');
        if (*rest != '\0') return SCPE_2MARG;
        std::vector<uint8_t> decoded(std::strlen(quoted.data()) + 1);
        size_t length = 0;
        if (sim_decode_quoted(quoted.data(), decoded.data(), &length) != SCPE_OK) {
            sim_print_all("Invalid String\n");
            return SCPE_ARG;
        }
        out.assign(reinterpret_cast<const char*>(decoded.data()), std::min<size_t>(length, 2559));
    } else {
        out = text;
    }
    if (line != nullptr) {
        tmxr_line_puts(line, out.c_str());
        // A terminal line gets a carriage return and a line feed, the console just a newline. The
        // buffered data is then sent without waiting for more output.
        if (!no_newline) tmxr_line_puts(line, "\r\n");
        tmxr_send_buffered_data(line);
    } else {
        sim_print_all("%s%s", out.c_str(), no_newline ? "" : "\n");
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// "!": a host command through the shell

t_stat host_cmd(int32_t, const char* text) {
    while (sim_is_space(static_cast<unsigned char>(*text))) ++text;
    std::string command = text;
    // Without a command the user's shell is started, from SHELL or else ComSpec. If neither is
    // set, nothing happens and the command succeeds.
    if (command.empty()) {
        const char* shell = std::getenv("SHELL");
        if (shell == nullptr || *shell == '\0') shell = std::getenv("ComSpec");
        command = shell != nullptr ? shell : "";
    }
    if (command.empty()) return SCPE_OK;
    // Buffered output is written out first, so that it appears ahead of what the host command
    // prints.
    std::fflush(stdout);
    if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
    if (sim_debug_stream != nullptr) std::fflush(sim_debug_stream);
    int status = std::system(command.c_str());
    if (status == -1) {
        sim_print_errno("Can't run host command");
        return SCPE_IERR;
    }
    // The exit code of the command becomes the status, and death by a signal gives 128 plus its
    // number, so signal 9 gives 137.
    t_stat code = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    // A command that happens to exit with the code of EXIT must not end the
    // simulator.
    if (code == SCPE_EXIT) code = SCPE_INCOMP;
    return code;
}
