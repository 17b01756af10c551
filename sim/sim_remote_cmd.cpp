// Remote console: the command unit (single, multiple and master modes, line
// editing, timeouts and broadcasts), the remote commands (CONTINUE, STEP,
// EXIT, RUN/GO/BOOT, EXECUTE, REPEAT, COLLECT, SAMPLEOUT, HELP), the repeat
// and sample units, and the pending command run in command context.
//
// While a line is in command mode the machine is paused: the command
// unit's service stays in its loop, polling every 50 ms, until CONTINUE,
// STEP or the line's read timeout. A command that needs the command
// context is checked and expanded here, kept as checked, and run by
// sim_rem_con_run_pending_cmd after the instruction loop returns
// SCPE_REMOTE; its output is captured (capped) and queued for the line.
#include "scp.h"
#include "sim_remote_impl.h"

#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

using namespace sim_rem;

t_stat collect_setup(Line& l, const char* text);

namespace {

CMDTAB remote_only_commands[] = {
    {"REPEAT", nullptr, 0, "*Commands Remote_Console REPEAT", nullptr, nullptr},
    {"COLLECT", nullptr, 0, "*Commands Remote_Console COLLECT", nullptr, nullptr},
    {"SAMPLEOUT", nullptr, 0, "*Commands Remote_Console SAMPLEOUT", nullptr, nullptr},
    {"EXECUTE", nullptr, 0, "*Commands Remote_Console EXECUTE", nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

const char* const single_table[] = {"ATTACH", "DETACH", "EXAMINE", "EVALUATE", "REPEAT", "COLLECT",
                                    "SAMPLEOUT", "EXECUTE", "PWD", "DIR", "LS", "ECHO", "ECHOF", "SHOW",
                                    "DEBUG", "NODEBUG", "HELP", nullptr};
const char* const multiple_table[] = {"EXAMINE", "DEPOSIT", "EVALUATE", "ATTACH", "DETACH", "ASSIGN",
                                      "DEASSIGN", "CONTINUE", "REPEAT", "COLLECT", "SAMPLEOUT", "STEP",
                                      "PWD", "SAVE", "DIR", "LS", "ECHO", "ECHOF", "SET", "SHOW", "HELP",
                                      nullptr};
const char* const master_table[] = {"EXAMINE", "DEPOSIT", "EVALUATE", "ATTACH", "DETACH", "ASSIGN",
                                    "DEASSIGN", "CONTINUE", "REPEAT", "COLLECT", "SAMPLEOUT", "EXECUTE",
                                    "STEP", "PWD", "SAVE", "CD", "DIR", "LS", "ECHO", "ECHOF", "SET",
                                    "SHOW", "HELP", "EXIT", "QUIT", "RUN", "GO", "BOOT", "BREAK",
                                    "NOBREAK", "EXPECT", "NOEXPECT", "DEBUG", "NODEBUG", "SEND", nullptr};

enum class Mode { single, multiple, master };

bool is_master_line(const Line& l) { return sim_rem_master_mode && l.number == 0; }

Mode line_mode(const Line& l) {
    if (is_master_line(l)) return Mode::master;
    return l.single_mode ? Mode::single : Mode::multiple;
}

bool in_table(Mode m, const char* name) {
    const char* const* t = m == Mode::single ? single_table : m == Mode::multiple ? multiple_table : master_table;
    for (; *t != nullptr; ++t)
        if (std::strcmp(*t, name) == 0) return true;
    return false;
}

std::string prompt_for(const Line& l, bool running) {
    if (is_master_line(l)) return running ? "SIM> " : "sim> ";
    return sim_prompt_text;
}

// Everything printed to the console between start and finish, capped.
// Standard output itself is pointed at the capture for the time, so that
// text written with the C library's own printers lands there too, in order.
class Capture {
public:
    Capture() {
        saved_ = sim_capture_buffer;
        buffer_.console_only = true;
        buffer_.limit = CAPTURE_MAX;
        cookie_io_functions_t io{};
        io.write = &Capture::cookie_write;
        std::fflush(stdout);
        stream_ = fopencookie(&buffer_, "w", io);
        if (stream_ != nullptr) {
            std::setvbuf(stream_, nullptr, _IONBF, 0);
            saved_stdout_ = stdout;
            stdout = stream_;
        }
        sim_capture_buffer = &buffer_;
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() { finish(); }
    std::string finish() {
        std::string text;
        if (active_) {
            active_ = false;
            if (stream_ != nullptr) {
                stdout = saved_stdout_;
                std::fclose(stream_);
                stream_ = nullptr;
            }
            sim_capture_buffer = saved_;
            if (buffer_.data != nullptr) text.assign(buffer_.data, buffer_.length);
            if (buffer_.dropped > 0)
                text += "\n[" + std::to_string(buffer_.dropped) + " bytes of output dropped]\n";
            std::free(buffer_.data);
            buffer_.data = nullptr;
        }
        return text;
    }

private:
    static ssize_t cookie_write(void* cookie, const char* data, size_t size) {
        auto* cb = static_cast<SIM_CAPTURE_BUFFER*>(cookie);
        size_t take = size;
        if (cb->limit != 0 && cb->length + take > cb->limit) {
            take = cb->limit > cb->length ? cb->limit - cb->length : 0;
            cb->dropped += size - take;
        }
        if (cb->length + take + 1 > cb->size) {
            size_t grow = cb->length + take + 4096;
            char* p = static_cast<char*>(std::realloc(cb->data, grow));
            if (p == nullptr) return static_cast<ssize_t>(size);
            cb->data = p;
            cb->size = grow;
        }
        std::memcpy(cb->data + cb->length, data, take);
        cb->length += take;
        cb->data[cb->length] = '\0';
        return static_cast<ssize_t>(size);
    }

    SIM_CAPTURE_BUFFER buffer_;
    SIM_CAPTURE_BUFFER* saved_ = nullptr;
    FILE* stream_ = nullptr;
    FILE* saved_stdout_ = nullptr;
    bool active_ = true;
};

void report_status(const CMDTAB* row, t_stat stat) {
    if (stat & STATUS_NO_MESSAGE) return;
    t_stat code = status_code(stat);
    if (row != nullptr && row->message != nullptr && code != SCPE_OK) {
        row->message(nullptr, stat);
        return;
    }
    if (code < STATUS_BASE) return;
    if (code > SCPE_MAX_ERR)
        sim_print_stream(stdout, "Error %d\r\n", code);
    else
        sim_print_stream(stdout, "%s\r\n", sim_status_text(code));
}

// Reports a status on the line.
void report_to_line(Line& l, const CMDTAB* row, t_stat stat) {
    Capture cap;
    report_status(row, stat);
    line_write(l, cap.finish());
}

// Commands from a non-master line that write host files or plant aliases.
bool writes_host_files(const char* name, const char* rest) {
    std::string up;
    for (const char* p = rest; *p; ++p) up += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    auto has = [&](const char* s) { return up.find(s) != std::string::npos; };
    if (!std::strcmp(name, "ATTACH") || !std::strcmp(name, "SAVE") || !std::strcmp(name, "DUMP") ||
        !std::strcmp(name, "DEBUG"))
        return true;
    if (!std::strcmp(name, "EXAMINE") || !std::strcmp(name, "IEXAMINE") || !std::strcmp(name, "EVALUATE") ||
        !std::strcmp(name, "SHOW"))
        return has("@");
    if (!std::strcmp(name, "SET")) {
        char word[SIM_CMD_LINE_SIZE];
        sim_scan_glyph(rest, word, 0, true, false, 0);
        for (const char* w : {"LOG", "DEBUG", "ENVIRONMENT", "DEFAULT"})
            if (sim_abbreviates(word, w)) return true;
        if (has("LOG=") || has("DEBUG=")) return true;
        size_t h = up.find("HISTORY=");
        if (h != std::string::npos && up.find(':', h) != std::string::npos) return true;
    }
    return false;
}

// The line's next pending action, split at ";" outside quotes.
bool take_action(Line& l, std::string* cmd) {
    for (int round = 0; round < 2; ++round) {
        while (l.has_actions) {
            if (l.action_pos >= l.actions.size()) {
                l.has_actions = false;
                l.actions.clear();
                l.action_pos = 0;
                break;
            }
            size_t i = l.action_pos;
            char quote = 0;
            std::string one;
            for (; i < l.actions.size(); ++i) {
                char c = l.actions[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == ';') {
                    break;
                }
                one += c;
            }
            l.action_pos = i < l.actions.size() ? i + 1 : i;
            const char* s = sim_skip_spaces(one.c_str());
            if (*s == '\0') continue;
            *cmd = s;
            return true;
        }
        if (!l.repeat_pending || output_pending(l)) return false;
        l.repeat_pending = false;
        l.actions = l.repeat_action;
        l.action_pos = 0;
        l.has_actions = true;
    }
    return false;
}

void pause_machine() {
    if (!sim_run_flag) return;
    sim_run_flag = 0;
    sim_stop_timer_services();
    sim_flush_all_files();
}

void resume_machine(Line& from) {
    for (Line& o : rem.lines) {
        if (o.lp->connected <= 0 || o.access != Access::open) continue;
        (void)from;
        line_write(o, "Simulator Running...");
    }
    sim_run_flag = 1;
    sim_start_timer_services();
}

// Leaves command mode after CONTINUE or a timeout.
void leave_command_mode(Line& l) {
    l.in_command_mode = false;
    l.single_mode = true;
    l.typing = false;
    l.prompted = false;
    if (is_master_line(l)) rem.master_in_command = false;
    resume_machine(l);
}

// What executing one command line asks of the command loop.
enum class Next { stay, resume, step, remote, exit };
struct Outcome {
    Next next = Next::stay;
    t_stat status = SCPE_OK;
};

t_stat parse_step_count(const char* text, int32_t* n) {
    *n = 1;
    char word[SIM_CMD_LINE_SIZE];
    const char* rest = sim_scan_glyph(text, word, 0, true, false, 0);
    if (word[0] == '\0') return SCPE_OK;
    if (*sim_skip_spaces(rest) != '\0') return SCPE_2MARG;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(word, 10, 2147483647, &r);
    if (r != SCPE_OK || v < 1) return SCPE_ARG;
    *n = static_cast<int32_t>(v);
    return SCPE_OK;
}

t_stat remote_help(const char* text) {
    char word[SIM_CMD_LINE_SIZE];
    const char* after_switches = sim_scan_switches(text);
    if (after_switches == nullptr) return SCPE_INVSW;
    sim_scan_glyph(after_switches, word, 0, true, false, 0);
    if (word[0] == '\0') {
        sim_print_stream(stdout, "Help is available for the following Remote Console commands:\r\n");
        for (const char* const* t = multiple_table; *t != nullptr; ++t) {
            CMDTAB* row = sim_command_lookup(*t);
            if (row == nullptr || std::strcmp(row->name, *t) != 0) row = lookup_cmd(remote_only_commands, *t);
            if (row != nullptr && row->help != nullptr) sim_print_stream(stdout, "    %s\r\n", *t);
        }
        sim_print_stream(stdout, "Enter \"HELP cmd\" for detailed help on a command\r\n");
        return SCPE_OK;
    }
    if (sim_command_lookup(word) == nullptr) {
        if (CMDTAB* row = lookup_cmd(remote_only_commands, word))
            return help_hier_run(stdout, nullptr, nullptr, SIM_HELP_FLAT, sim_help_text, row->help + 1);
    }
    sim_switch_word = SWMASK('F');
    return help_cmd(0, text);
}

// Runs the checked command in command context, its output to the line.
t_stat run_checked(Line& l) {
    std::vector<char> word(SIM_CMD_LINE_SIZE);
    const char* rest = sim_scan_cmd_word(rem.checked_command.c_str(), word.data());
    CMDTAB* row = sim_command_lookup(word.data());
    uint32_t saved_switches = sim_switch_word;
    TMLN* saved_line = sim_remote_output_line;
    t_stat stat;
    {
        Capture cap;
        sim_remote_output_line = l.lp;
        rem.refuse_writes = !is_master_line(l) && !rem.write_allowed;
        rem.write_refused = false;
        sim_switch_word = 0;
        stat = row != nullptr && row->action != nullptr ? row->action(row->arg, rest) : SCPE_UNK;
        if (rem.write_refused && status_code(stat) != SCPE_OK) stat = SCPE_INVREM;
        rem.refuse_writes = false;
        report_status(row, stat);
        sim_remote_output_line = saved_line;
        line_write(l, cap.finish());
    }
    sim_switch_word = saved_switches;
    sim_last_status = status_code(stat);
    if (sim_after_command_hook != nullptr) sim_after_command_hook(1);
    return stat;
}

// Remote-only commands and the commands the loop handles itself; other
// admitted commands run in command context.
Outcome execute_command(Line& l, const std::string& typed, bool too_long) {
    Outcome out;
    Mode mode = line_mode(l);
    if (!is_master_line(l))
        sim_print_all("Remote Console Command from %s> %s\r\n", l.lp->peer.c_str(), typed.c_str());
    if (too_long) {
        sim_print_all("\r\nLine too long. Ignored.  Continuing Simulator execution\r\n");
        line_write(l, "\nLine too long. Ignored.  Continuing Simulator execution\n");
        return out;
    }
    const char* text = sim_skip_spaces(typed.c_str());
    if (*text == '\0') return out;
    rem.queued_command = text;
    std::vector<char> buf(SIM_CMD_LINE_SIZE);
    sim_str_copy(buf.data(), text, buf.size());
    sim_expand_cmd_line(buf.data(), SIM_CMD_LINE_SIZE, sim_do_current().args);
    std::vector<char> word(SIM_CMD_LINE_SIZE);
    const char* rest = sim_scan_cmd_word(buf.data(), word.data());
    CMDTAB* row = sim_command_lookup(word.data());
    if (row == nullptr) row = lookup_cmd(remote_only_commands, word.data());
    if (sim_dbg_enabled(DBG_CMD, &sim_rem_con_dev))
        sim_dbg_dev(DBG_CMD, &sim_rem_con_dev, "gbuf='%s', basecmd='%s', cmd='%s'\n", rest, word.data(),
                    row != nullptr ? row->name : "");
    if (row == nullptr) {
        if (word[0] == ';' || word[0] == '#') return out;
        report_to_line(l, nullptr, SCPE_UNK);
        return out;
    }
    if (!in_table(mode, row->name) ||
        (mode != Mode::master && !rem.write_allowed && writes_host_files(row->name, rest))) {
        report_to_line(l, nullptr, SCPE_INVREM);
        return out;
    }
    std::string name = row->name;
    auto debug = [&](const char* what) { sim_dbg_dev(DBG_CMD, &sim_rem_con_dev, "%s executing\n", what); };
    Capture cap;
    t_stat stat = SCPE_OK;
    if (name == "CONTINUE") {
        debug("continue_cmd");
        const char* r = sim_skip_spaces(rest);
        if (*r != '\0' && *r != '!') {
            stat = SCPE_2MARG;
        } else {
            out.next = Next::resume;
        }
    } else if (name == "STEP") {
        debug("step_cmd");
        int32_t n = 1;
        stat = parse_step_count(rest, &n);
        if (stat == SCPE_OK) {
            out.next = Next::step;
            l.step_count = n;
        }
    } else if (name == "EXIT" || name == "QUIT") {
        out.next = Next::exit;
    } else if (name == "RUN" || name == "GO" || name == "BOOT") {
        debug("run_cmd");
        sim_switch_word = SWITCH_HIDE;
        stat = row->action(row->arg, rest);
        sim_switch_word = 0;
        if (stat == SCPE_OK) out.next = Next::resume;
    } else if (name == "SAMPLEOUT") {
        debug("sampleout_cmd");
        print_samples(stdout, l);
    } else if (name == "REPEAT") {
        debug("repeat_cmd");
        RepeatSpec spec;
        std::string message;
        sim_dbg_dev(DBG_REP, &sim_rem_con_dev, "Repeat Setup: %s\n", rest);
        stat = parse_repeat(rest, &spec, &message);
        l.repeat_pending = false;
        l.actions.clear();
        l.action_pos = 0;
        l.has_actions = false;
        if (!message.empty()) sim_print_stream(stdout, "%s", message.c_str());
        if (stat == SCPE_OK) {
            if (spec.stop && spec.all) {
                if (l.number != 0)
                    stat = SCPE_ARG;
                else
                    for (Line& o : rem.lines) stop_repeat(o);
            } else if (spec.stop) {
                stop_repeat(l);
            } else {
                l.repeat_interval = spec.usecs;
                l.repeat_action = spec.command;
                sim_activate_after(l.repeat_unit, static_cast<uint32_t>(spec.usecs));
            }
        }
    } else if (name == "COLLECT") {
        debug("collect_cmd");
        sim_dbg_dev(DBG_SAM, &sim_rem_con_dev, "Collect Setup: %s\n", rest);
        stat = collect_setup(l, rest);
    } else if (name == "EXECUTE") {
        debug("execute_cmd");
        if (l.has_actions) {
            stat = SCPE_IERR;
        } else {
            l.actions = sim_skip_spaces(rest);
            l.action_pos = 0;
            l.has_actions = true;
        }
    } else if (name == "HELP") {
        stat = remote_help(rest);
    } else {
        rem.checked_command = buf.data();
        line_write(l, cap.finish());
        if (mode == Mode::master) {
            sim_dbg_dev(DBG_CMD, &sim_rem_con_dev, "Processing Command directly\n");
            out.status = run_checked(l);
            return out;
        }
        sim_dbg_dev(DBG_CMD, &sim_rem_con_dev, "Processing Command via SCPE_REMOTE\n");
        rem.active_line = l.number;
        rem.pending_done = false;
        out.next = Next::remote;
        return out;
    }
    if (status_code(stat) != SCPE_OK) report_status(nullptr, stat);
    line_write(l, cap.finish());
    stat = status_code(stat) == SCPE_OK ? SCPE_OK : stat;
    out.status = stat;
    return out;
}

// Echoes the effect of one edited character.
void echo_edit(Line& l, EditResult e, uint8_t c, size_t erased) {
    switch (e) {
    case EditResult::echo: line_write(l, std::string(1, static_cast<char>(c))); break;
    case EditResult::erase_char: line_write(l, "\b \b"); break;
    case EditResult::erase_line: {
        std::string s;
        for (size_t i = 0; i < erased; ++i) s += "\b \b";
        line_write(l, s);
        break;
    }
    case EditResult::complete: line_write(l, "\r\n"); break;
    default: break;
    }
}

void finish_goodbye(Line& l) {
    line_write(l, "\r\nGoodbye\r\n");
    for (int i = 0; i < 20 && output_pending(l) && l.lp->connected > 0; ++i) {
        pump_output(l);
        if (output_pending(l)) sim_os_ms_sleep(50);
    }
    close_line(l);
    reset_line_state(l);
}

// Enters (or goes on with) command mode on a line: the machine is paused
// until CONTINUE, STEP, a timeout or the loss of the line.
t_stat command_mode(Line& l, bool by_wru) {
    TMLN* lp = l.lp;
    bool master = is_master_line(l);
    if (!l.in_command_mode) {
        if (sim_dbg_enabled(DBG_MODE, &sim_rem_con_dev))
            sim_dbg_dev(DBG_MODE, &sim_rem_con_dev, "Session: %d %s %s\n", l.number, "",
                        master && !l.single_mode ? "master_session && !single_mode" : "");
        pause_machine();
        l.in_command_mode = true;
        l.single_mode = false;
        l.prompted = false;
        l.typing = false;
        l.editor = LineEditor{};
        if (master) rem.master_in_command = true;
        if (by_wru) {
            {
                Capture cap;
                run_stop_message(nullptr, SCPE_STOP);
                std::string stop = cap.finish();
                line_write(l, stop);
            }
            for (Line& o : rem.lines) {
                if (&o == &l || o.lp->connected <= 0 || o.access != Access::open) continue;
                if (master)
                    line_printf(o, "\nRemote Master Console(%s) Entering Commands\n", lp->peer.c_str());
                else
                    line_printf(o, "\nRemote Console %d(%s) Entering Commands\n", l.number, lp->peer.c_str());
            }
            if (!master) {
                line_write(l, "\r\nSimulator paused.\r\n");
                if (l.read_timeout > 0) {
                    line_printf(l, "Simulation will resume automatically if input is not received in %d seconds\n",
                                l.read_timeout);
                    line_write(l, "\r\n");
                }
            }
        }
        l.last_input_ms = sim_os_msec();
    }
    for (;;) {
        pump_all_output();
        if (lp->connected <= 0) {
            if (master) {
                sim_print_msg(SCPE_OK, "Master Session Disconnect\n");
                return SCPE_EXIT;
            }
            stop_repeat(l);
            stop_collect(l);
            leave_command_mode(l);
            return SCPE_OK;
        }
        if (sim_stop_request && !master) {
            leave_command_mode(l);
            return SCPE_OK;
        }
        if (master && !sim_rem_master_mode) {
            l.single_mode = true;
            l.in_command_mode = false;
            return SCPE_STOP;
        }
        std::string cmd;
        bool got = false, too_long = false;
        if (!l.editor.any_input() && take_action(l, &cmd)) {
            line_printf(l, "%s%s\n", prompt_for(l, false).c_str(), cmd.c_str());
            got = true;
        } else {
            if (!l.prompted && !l.editor.any_input()) {
                line_write(l, prompt_for(l, false));
                l.prompted = true;
            }
            poll_input();
            while (!got) {
                int32_t c = tmxr_getc_ln(lp);
                if (!(c & LINE_CHAR_VALID)) break;
                uint8_t ch = static_cast<uint8_t>(c & 0xFF);
                l.last_input_ms = sim_os_msec();
                size_t before = l.editor.buffer.size();
                EditResult e = l.editor.feed(ch);
                echo_edit(l, e, ch, before);
                if (e == EditResult::complete) {
                    cmd = l.editor.buffer;
                    l.editor.buffer.clear();
                    got = true;
                    if (sim_dbg_enabled(DBG_RCV, &sim_rem_con_dev))
                        sim_dbg_dev(DBG_RCV, &sim_rem_con_dev, "Got Command (%d bytes still in buffer): %s\n",
                                    tmxr_rx_count_ln(lp), cmd.c_str());
                } else if (e == EditResult::too_long) {
                    got = too_long = true;
                } else if (e == EditResult::end_session) {
                    if (!master) {
                        execute_command(l, "CONTINUE         ! Automatic continue before close", false);
                        leave_command_mode(l);
                    }
                    finish_goodbye(l);
                    if (master) {
                        sim_print_msg(SCPE_OK, "Master Session Disconnect\n");
                        return SCPE_EXIT;
                    }
                    return SCPE_OK;
                }
            }
            if (!got) {
                uint32_t now = sim_os_msec();
                if (!master && l.read_timeout > 0 && now - l.last_input_ms >= static_cast<uint32_t>(l.read_timeout) * 1000u) {
                    l.editor = LineEditor{};
                    cmd = "CONTINUE         ! Automatic continue due to timeout";
                    line_printf(l, "%s\n", cmd.c_str());
                    got = true;
                } else {
                    sim_os_ms_sleep(50);
                    continue;
                }
            }
        }
        l.prompted = false;
        Outcome o = execute_command(l, cmd, too_long);
        switch (o.next) {
        case Next::stay: break;
        case Next::resume:
            leave_command_mode(l);
            return SCPE_OK;
        case Next::step:
            sim_run_flag = 1;
            sim_start_timer_services();
            sim_cancel(&rem.units[1]);
            sim_activate(&rem.units[1], l.step_count);
            return SCPE_OK;
        case Next::remote: return SCPE_REMOTE;
        case Next::exit: return SCPE_EXIT;
        }
        if (master && status_code(o.status) == SCPE_EXIT) return SCPE_EXIT;
    }
}

// A line in single-command mode: reads what has come, runs completed
// commands and its pending actions.
t_stat visit_single(Line& l) {
    TMLN* lp = l.lp;
    std::string cmd;
    if (!l.typing && take_action(l, &cmd)) {
        line_printf(l, "%s%s\n", prompt_for(l, true).c_str(), cmd.c_str());
        Outcome o = execute_command(l, cmd, false);
        if (o.next == Next::remote) return SCPE_REMOTE;
        if (o.next == Next::exit) return SCPE_EXIT;
        return SCPE_OK;
    }
    for (;;) {
        int32_t c = tmxr_getc_ln(lp);
        if (!(c & LINE_CHAR_VALID)) return SCPE_OK;
        uint8_t ch = static_cast<uint8_t>(c & 0xFF);
        l.last_input_ms = sim_os_msec();
        if (!l.typing && !l.editor.discarding) {
            if (ch == static_cast<uint8_t>(sim_int_char)) return command_mode(l, true);
            if (ch == '\r' || ch == '\n' || ch == 0) continue;
            if (ch == 4 || ch == 26) {
                finish_goodbye(l);
                return SCPE_OK;
            }
            l.typing = true;
            std::string prompt = prompt_for(l, true);
            if (sim_dbg_enabled(DBG_XMT, &sim_rem_con_dev))
                sim_dbg_dev(DBG_XMT, &sim_rem_con_dev, "Prompt Written: %s\n", prompt.c_str());
            line_write(l, "\r\n" + prompt);
        }
        size_t before = l.editor.buffer.size();
        EditResult e = l.editor.feed(ch);
        echo_edit(l, e, ch, before);
        if (e == EditResult::none && !l.editor.any_input() && !l.editor.discarding && ch != 0 &&
            (ch == 8 || ch == 127)) {
            continue;
        }
        if (e == EditResult::end_session) {
            l.typing = false;
            finish_goodbye(l);
            return SCPE_OK;
        }
        if (e != EditResult::complete && e != EditResult::too_long) continue;
        std::string line = l.editor.buffer;
        l.editor.buffer.clear();
        l.typing = false;
        if (sim_dbg_enabled(DBG_RCV, &sim_rem_con_dev))
            sim_dbg_dev(DBG_RCV, &sim_rem_con_dev, "Got Command (%d bytes still in buffer): %s\n",
                        tmxr_rx_count_ln(lp), line.c_str());
        Outcome o = execute_command(l, line, e == EditResult::too_long);
        if (o.next == Next::remote) return SCPE_REMOTE;
        if (o.next == Next::exit) return SCPE_EXIT;
        if (o.next == Next::resume && l.in_command_mode) leave_command_mode(l);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces without state

namespace sim_rem {

EditResult LineEditor::feed(uint8_t c) {
    if (discarding) {
        if (c == '\r' || c == '\n') discarding = false;
        return EditResult::none;
    }
    switch (c) {
    case 8:
    case 127:
        if (buffer.empty()) return EditResult::none;
        buffer.pop_back();
        return EditResult::erase_char;
    case 21:
    case 27:
        buffer.clear();
        return EditResult::erase_line;
    case '\r': return EditResult::complete;
    case '\n': return buffer.empty() ? EditResult::none : EditResult::complete;
    case 4:
    case 26:
        buffer.clear();
        return EditResult::end_session;
    case 0: return EditResult::none;
    default: break;
    }
    buffer += static_cast<char>(c);
    if (buffer.size() > COMMAND_MAX) {
        // The rest of an over-long line is thrown away with it, up to its end.
        buffer.clear();
        discarding = true;
        return EditResult::too_long;
    }
    return EditResult::echo;
}

namespace {

bool next_word(const char*& p, std::string* word) {
    char buf[SIM_CMD_LINE_SIZE];
    p = sim_scan_glyph(p, buf, 0, true, false, 0);
    *word = buf;
    return !word->empty();
}

bool parse_positive(const std::string& w, int32_t min, int32_t max, int32_t* out) {
    if (w.empty()) return false;
    for (char c : w)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    t_stat r = SCPE_OK;
    t_value v = sim_parse_uint(w.c_str(), 10, static_cast<t_value>(max), &r);
    if (r != SCPE_OK || static_cast<int64_t>(v) < min) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

std::minstd_rand dither_random{static_cast<uint32_t>(std::random_device{}())};

}  // namespace

t_stat parse_repeat(const char* text, RepeatSpec* spec, std::string* message) {
    *spec = RepeatSpec{};
    message->clear();
    const char* p = text;
    std::string w;
    if (!next_word(p, &w)) return SCPE_2FARG;
    if (w == "STOP") {
        spec->stop = true;
        if (next_word(p, &w)) {
            if (w != "ALL" || *sim_skip_spaces(p) != '\0') return SCPE_ARG;
            spec->all = true;
        }
        return SCPE_OK;
    }
    if (w != "EVERY") return SCPE_ARG;
    if (!next_word(p, &w) || !parse_positive(w, 1, 2147483647, &spec->usecs)) return SCPE_ARG;
    if (!next_word(p, &w) || w != "USECS") return SCPE_ARG;
    const char* cmd = sim_skip_spaces(p);
    if (*cmd == '\0') return SCPE_2FARG;
    spec->command = cmd;
    return SCPE_OK;
}

t_stat parse_collect(const char* text, CollectSpec* spec, std::string* message) {
    *spec = CollectSpec{};
    message->clear();
    const char* p = text;
    std::string w;
    auto fail = [&](const char* fmt, const std::string& found) {
        char buf[SIM_CMD_LINE_SIZE + 64];
        std::snprintf(buf, sizeof(buf), fmt, found.c_str());
        *message = buf;
        return SCPE_ARG | STATUS_NO_MESSAGE;
    };
    next_word(p, &w);
    if (w == "STOP") {
        spec->stop = true;
        if (next_word(p, &w)) {
            if (w != "ALL" || *sim_skip_spaces(p) != '\0') return SCPE_ARG;
            spec->all = true;
        }
        return SCPE_OK;
    }
    if (w.empty()) return SCPE_2FARG;
    if (!parse_positive(w, 1, 2147483647, &spec->samples)) return fail("Expected value or STOP found: %s\n", w);
    if (spec->samples > COLLECT_MAX_SAMPLES) return fail("Sample count too large: %s\n", w);
    next_word(p, &w);
    if (w != "SAMPLES") return fail("Expected SAMPLES found: %s\n", w);
    next_word(p, &w);
    if (w != "EVERY") return fail("Expected EVERY found: %s\n", w);
    next_word(p, &w);
    if (!parse_positive(w, 1, 2147483647, &spec->cycles)) return fail("Expected value found: %s\n", w);
    next_word(p, &w);
    if (w != "CYCLES") return fail("Expected CYCLES found: %s\n", w);
    const char* before = p;
    next_word(p, &w);
    if (w == "DITHER") {
        next_word(p, &w);
        if (!parse_positive(w, 0, 25, &spec->dither)) return fail("Expected value found: %s\n", w);
        next_word(p, &w);
        if (w != "PERCENT") return fail("Expected PERCENT found: %s\n", w);
    } else {
        p = before;
    }
    spec->registers = sim_skip_spaces(p);
    for (char& c : spec->registers) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (spec->registers.empty()) return SCPE_2FARG;
    return SCPE_OK;
}

int32_t dither_delay(int32_t delay, int32_t percent, uint32_t random) {
    if (percent <= 0) return delay;
    int64_t r = static_cast<int64_t>(random % static_cast<uint32_t>(2 * percent)) - percent;
    return static_cast<int32_t>(delay + static_cast<int64_t>(delay) * r / 100);
}

void seed_dither(uint32_t seed) { dither_random.seed(seed); }

uint32_t next_dither_random() { return static_cast<uint32_t>(dither_random()); }

// ---------------------------------------------------------------------------
// Repeat and sample units

void stop_repeat(Line& l) {
    l.repeat_interval = 0;
    l.repeat_action.clear();
    l.repeat_pending = false;
    if (l.repeat_unit != nullptr) sim_cancel(l.repeat_unit);
}

void stop_collect(Line& l) {
    l.sample_interval = 0;
    l.sample_dither = 0;
    l.regs.clear();
    l.samples = 0;
    l.sample_pos = 0;
    if (l.sample_unit != nullptr) sim_cancel(l.sample_unit);
}

void schedule_sample(Line& l, int32_t delay) {
    if (l.sample_dither > 0) delay = dither_delay(delay, l.sample_dither, next_dither_random());
    sim_activate(l.sample_unit, std::max(delay, 0));
}

namespace {

Line* line_of_unit(UNIT* uptr, bool repeat) {
    for (Line& l : rem.lines)
        if ((repeat ? l.repeat_unit : l.sample_unit) == uptr) return &l;
    return nullptr;
}

t_value sample_value(const SampledRegister& s) {
    t_value v = sim_reg_get(s.reg, s.index);
    if (!s.indirect) return v;
    t_value m = 0;
    if (s.dptr != nullptr && s.dptr->examine != nullptr) s.dptr->examine(&m, v, s.uptr, 0);
    return m;
}

void record_samples(Line& l, bool running) {
    if (l.samples <= 0) return;
    size_t n = static_cast<size_t>(l.samples);
    size_t pos = static_cast<size_t>(l.sample_pos);
    for (SampledRegister& s : l.regs) {
        t_value v = sample_value(s);
        for (uint32_t b = 0; b < s.bits; ++b) {
            uint8_t bit = static_cast<uint8_t>((v >> b) & 1);
            uint8_t* ring = s.ring.data() + static_cast<size_t>(b) * n;
            if (running) {
                s.sums[b] += bit - ring[pos];
                ring[pos] = bit;
            } else {
                std::fill(ring, ring + n, bit);
                s.sums[b] = static_cast<int32_t>(n) * bit;
            }
        }
    }
    l.sample_pos = static_cast<int32_t>((pos + 1) % n);
}

}  // namespace

void update_samples(bool running) {
    for (Line& l : rem.lines)
        if (l.sample_interval > 0 && !l.regs.empty()) record_samples(l, running);
}

t_stat repeat_svc(UNIT* uptr) {
    if (!sim_on_simulation_thread()) sim_improper_thread(uptr, __FILE__, __LINE__);
    Line* l = line_of_unit(uptr, true);
    if (l == nullptr) return SCPE_OK;
    sim_dbg_dev(DBG_REP, &sim_rem_con_dev, "sim_rem_con_repeat_svc(line=%d) - interval=%d usecs\n", l->number,
                l->repeat_interval);
    if (l->repeat_interval > 0) {
        l->repeat_pending = true;
        sim_activate_after(uptr, static_cast<uint32_t>(l->repeat_interval));
        sim_cancel(&rem.units[1]);
        sim_activate(&rem.units[1], 0);
    }
    return SCPE_OK;
}

t_stat sample_svc(UNIT* uptr) {
    Line* l = line_of_unit(uptr, false);
    if (l == nullptr) return SCPE_OK;
    sim_dbg_dev(DBG_SAM, &sim_rem_con_dev, "sim_rem_con_smp_collect_svc(line=%d) - interval=%d, dither=%d%%\n",
                l->number, l->sample_interval, l->sample_dither);
    if (l->sample_interval > 0 && !l->regs.empty()) {
        record_samples(*l, sim_run_flag != 0);
        schedule_sample(*l, l->sample_interval);
    }
    return SCPE_OK;
}

void print_samples(FILE* st, const Line& l) {
    if (l.regs.empty()) {
        sim_print_stream(st, "Samples are not being collected\n");
        return;
    }
    for (const SampledRegister& s : l.regs) {
        const char* dev = sim_dev_display_name(s.dptr);
        if (s.element)
            sim_print_stream(st, "}%s %s[%d] %s %d:", dev, s.reg->name, static_cast<int>(s.index),
                             s.indirect ? " -I" : "", l.samples);
        else
            sim_print_stream(st, "}%s %s%s %d:", dev, s.reg->name, s.indirect ? " -I" : "", l.samples);
        for (uint32_t b = 0; b < s.bits; ++b) sim_print_stream(st, "%s%d", b ? "," : "", s.sums[b]);
        sim_print_stream(st, "\n");
    }
}

void print_sample_setup(FILE* st, const Line& l) {
    if (l.sample_dither > 0)
        sim_print_stream(st, "Register Bit Sampling is occurring every %d cycles (dithered %d percent)\n",
                         l.sample_interval, l.sample_dither);
    else
        sim_print_stream(st, "Register Bit Sampling is occurring every %d cycles\n", l.sample_interval);
    sim_print_stream(st, " Registers being sampled are: ");
    const DEVICE* last = nullptr;
    for (size_t i = 0; i < l.regs.size(); ++i) {
        const SampledRegister& s = l.regs[i];
        if (i) sim_print_stream(st, ", ");
        if (s.indirect) sim_print_stream(st, " indirect ");
        if (s.dptr != last) sim_print_stream(st, "%s ", sim_dev_display_name(s.dptr));
        last = s.dptr;
        if (s.element)
            sim_print_stream(st, "%s[%d]", s.reg->name, static_cast<int>(s.index));
        else
            sim_print_stream(st, "%s", s.reg->name);
    }
    sim_print_stream(st, "\n");
}

}  // namespace sim_rem

// COLLECT: stops the line's collection, then sets up the new one.
t_stat collect_setup(Line& l, const char* text) {
    CollectSpec spec;
    std::string message;
    t_stat r = parse_collect(text, &spec, &message);
    if (!message.empty()) sim_print_stream(stdout, "%s", message.c_str());
    if (r != SCPE_OK) return r;
    if (spec.stop) {
        if (spec.all) {
            if (l.number != 0) return SCPE_ARG;
            for (Line& o : rem.lines) stop_collect(o);
        } else {
            stop_collect(l);
        }
        return SCPE_OK;
    }
    int32_t previous = l.sample_interval;
    stop_collect(l);
    std::vector<SampledRegister> regs;
    size_t ring_bytes = 0;
    std::string list = spec.registers;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        const char* p = sim_skip_spaces(item.c_str());
        if (*p == '\0') continue;
        sim_switch_word = 0;
        t_stat st = SCPE_OK;
        const char* rest = sim_parse_cmd_options(SIM_OPT_DEVICE, p, &st);
        if (rest == nullptr || st != SCPE_OK) return st != SCPE_OK ? st : SCPE_ARG;
        bool indirect = (sim_switch_word & SWMASK('I')) != 0;
        DEVICE* dptr = sim_opt_device;
        UNIT* uptr = sim_opt_unit;
        rest = sim_skip_spaces(rest);
        const char* after = nullptr;
        REGISTER* reg = dptr != nullptr ? sim_lookup_reg(rest, &after, dptr) : nullptr;
        if (reg == nullptr) {
            sim_print_stream(stdout, "Nonexistent Register: %s\n", rest);
            return SCPE_NXREG | STATUS_NO_MESSAGE;
        }
        SampledRegister s;
        s.reg = reg;
        s.dptr = dptr;
        s.uptr = uptr;
        s.indirect = indirect;
        after = sim_skip_spaces(after);
        if (*after == '[') {
            if (reg->depth < 2) {
                sim_print_stream(stdout, "Not Array Register: %s\n", rest);
                return SCPE_SUB | STATUS_NO_MESSAGE;
            }
            const char* num = after + 1;
            char* stop = nullptr;
            unsigned long idx = std::strtoul(num, &stop, 10);
            if (stop == num || *stop != ']') {
                sim_print_stream(stdout, "Missing or Invalid Register Subscript: %s[%s\n", reg->name, num);
                return SCPE_SUB | STATUS_NO_MESSAGE;
            }
            if (idx >= reg->depth) {
                sim_print_stream(stdout, "Invalid Register Subscript: %s[%d]\n", reg->name, static_cast<int>(idx));
                return SCPE_SUB | STATUS_NO_MESSAGE;
            }
            s.index = static_cast<uint32_t>(idx);
            s.element = true;
        }
        s.bits = indirect ? dptr->data_width : reg->width;
        ring_bytes += static_cast<size_t>(s.bits) * static_cast<size_t>(spec.samples);
        if (ring_bytes > COLLECT_MAX_RING_BYTES) {
            sim_print_stream(stdout, "Sample count too large: %d\n", spec.samples);
            return SCPE_ARG | STATUS_NO_MESSAGE;
        }
        try {
            s.sums.assign(s.bits, 0);
            s.ring.assign(static_cast<size_t>(s.bits) * static_cast<size_t>(spec.samples), 0);
            regs.push_back(std::move(s));
        } catch (const std::bad_alloc&) {
            return SCPE_MEM;
        }
    }
    if (regs.empty()) return SCPE_2FARG;
    l.regs = std::move(regs);
    l.samples = spec.samples;
    l.sample_pos = 0;
    l.sample_interval = spec.cycles;
    l.sample_dither = spec.dither;
    schedule_sample(l, previous > 0 ? previous : 0);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// The command unit

t_stat sim_rem::cmd_svc(UNIT* uptr) {
    if (!listening()) return SCPE_OK;
    poll_input();
    size_t n = rem.lines.size();
    size_t start = 0;
    // A command that ran in command context has finished: its output is
    // queued already; a paused line goes on with its prompt.
    if (rem.active_line >= 0 && rem.pending_done) {
        Line& l = rem.lines[static_cast<size_t>(rem.active_line)];
        rem.active_line = -1;
        start = static_cast<size_t>(l.number);
        if (l.in_command_mode && l.lp->connected > 0) {
            t_stat r = command_mode(l, false);
            if (r != SCPE_OK) return r;
        }
    }
    for (Line& l : rem.lines) {
        // A STEP has run its instructions.
        if (l.in_command_mode && l.step_count > 0 && !sim_is_active(uptr)) {
            l.step_count = 0;
            pause_machine();
            {
                Capture cap;
                sim_print_stop_line(stdout, SCPE_STEP);
                line_write(l, cap.finish());
            }
            t_stat r = command_mode(l, false);
            if (r != SCPE_OK) return r;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        Line& l = rem.lines[(start + k) % n];
        TMLN* lp = l.lp;
        if (lp->connected <= 0) {
            if (l.was_connected) {
                l.was_connected = false;
                stop_repeat(l);
                stop_collect(l);
                l.has_actions = false;
                if (is_master_line(l) && rem.master_in_command) {
                    sim_print_msg(SCPE_OK, "Master Session Disconnect\n");
                    return SCPE_EXIT;
                }
            }
            continue;
        }
        if (!pump_output(l)) continue;
        if (l.access != Access::open) {
            if (access_pending(l)) continue;
        }
        if (is_master_line(l) && !rem.master_announced) {
            line_write(l, "\nMaster Mode Session\r\n");
            rem.master_announced = true;
        }
        if (l.in_command_mode && l.step_count > 0) continue;  // its STEP is running
        t_stat r;
        if (!l.single_mode)
            r = command_mode(l, false);
        else
            r = visit_single(l);
        if (r != SCPE_OK) return r;
    }
    tmxr_poll_tx(&rem.mux);
    if (!sim_is_active(uptr)) sim_activate_after(uptr, 100000);
    return SCPE_OK;
}

t_stat sim_rem_con_run_pending_cmd() {
    if (rem.active_line < 0 || rem.pending_done) return SCPE_OK;
    Line& l = rem.lines[static_cast<size_t>(rem.active_line)];
    bool in_service = sim_processing_event != 0;
    if (!in_service) sim_ttcmd();
    t_stat stat = run_checked(l);
    rem.pending_done = true;
    if (!in_service) {
        sim_ttrun();
        sim_cancel(&rem.units[1]);
        sim_activate(&rem.units[1], 0);
    }
    return stat;
}
