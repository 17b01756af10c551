// Run control: RUN, GO, STEP, NEXT, CONTINUE and BOOT, the stop message, the
// termination signal and the periodic flush of attached files.
//
// One action serves the six commands: it sets up the run (start address,
// step count, UNTIL conditions, NEXT's temporary breakpoints), puts the
// console into run mode, starts the timers and calls the processor's
// instruction loop; afterwards it undoes all of that and returns the stop
// status, whose message (the stop line) the command loop prints through
// run_stop_message.
#include "scp.h"
#include "sim_absent.h"
#include "sim_con_telnet.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

// BOOT resets the devices through the same check but neither reads nor raises this flag.
int32_t sim_run_reset_warned = 0;

namespace {

enum RunKind : int32_t { RUN_RUN = 0, RUN_GO, RUN_STEP, RUN_NEXT, RUN_CONTINUE, RUN_BOOT };

// Lasts for the whole process, so only the first NEXT on a machine without call detection prints
// the notice.
bool next_fallback_warned = false;

// Instructions (or microseconds with -T) of a STEP or a plain NEXT step; 0
// when the run is not limited.
int32_t step_count = 0;

constexpr size_t WORD_SIZE = 2560;

// An optional count 1..2147483647 and nothing after it.
t_stat parse_count(const char* text, int32_t* count) {
    *count = 1;
    if (sim_numeric_switch != 0) return SCPE_ARG;  // "-1": a negative count
    char word[WORD_SIZE];
    const char* rest = sim_scan_glyph(text, word, 0, false, false, 0);
    // A bare STEP or NEXT stops here with the count still 1.
    if (word[0] == '\0') return SCPE_OK;
    t_stat r = SCPE_OK;
    // The upper limit keeps the cast to int32_t positive. Zero is refused because schedule_step
    // takes 0 as "no limit", so "STEP 0" would run freely.
    t_value v = sim_parse_uint(word, 10, 0x7FFFFFFF, &r);
    if (r != SCPE_OK || v == 0) return SCPE_ARG;
    if (*rest != '\0') return SCPE_2MARG;
    *count = static_cast<int32_t>(v);
    return SCPE_OK;
}

// NEXT compares this with the address of the last breakpoint, to tell whether the stop happened at
// that breakpoint.
t_value current_pc() {
    if (sim_pc_getter_hook != nullptr) return sim_pc_getter_hook();
    return sim_reg_get(machine_pc_register, 0);
}

bool is_until(const char* word) { return sim_abbreviates(word, "UNTIL"); }

// NEXT: asks the machine whether the instruction at PC is a call; sets
// temporary breakpoints at its return addresses, or else a step of 1.
// True when it used breakpoints.
bool prepare_next_step() {
    t_addr* returns = nullptr;
    if (sim_next_call_hook(&returns) && returns != nullptr) {
        sim_brk_allowed_types |= BRK_TEMP_NEXT;
        // The list ends at its first zero address. Each return address gets its own breakpoint.
        for (t_addr* a = returns; *a != 0; ++a) sim_brk_add(BRK_TEMP_NEXT, 0, *a, nullptr);
        // With a count of 0 schedule_step arms nothing, so the called routine runs to its return
        // however long it takes.
        step_count = 0;
        return true;
    }
    step_count = 1;
    return false;
}

// RUN/GO UNTIL: a temporary breakpoint, or an EXPECT on the console.
t_stat set_until(const char* text) {
    // UNTIL may carry switches of its own. They replace the command's switches while the condition
    // is set, and line by line every exit puts the saved word back.
    uint32_t saved = sim_switch_word;
    sim_switch_word = 0;
    const char* arg = sim_scan_switches(text);
    if (arg == nullptr) {
        sim_switch_word = saved;
        return SCPE_INVSW;
    }
    t_stat r = SCPE_OK;
    // A quoted string or HALTAFTER= goes to EXPECT, anything else is a breakpoint: UNTIL "login:"
    // waits for console output, UNTIL 1000 for an address.
    if (*arg != '"' && *arg != '\'' && sim_strncmp_nocase(arg, "HALTAFTER=", 10) != 0) {
        sim_brk_allowed_types |= BRK_TEMP_UNTIL;
        uint32_t types = sim_switch_word != 0 ? sim_switch_word : sim_brk_default_types;
        sim_switch_word = types | BRK_TEMP_UNTIL;
        r = sim_brk_parse_cmd(nullptr, arg, BRK_SET);
        if (status_code(r) != SCPE_OK) r = sim_print_msg(r, "Unable to establish breakpoint at: %s\n", arg);
    } else {
        r = expect_cmd(1, arg);
    }
    sim_switch_word = saved;
    return r;
}

// Reads RUN and GO arguments: [address] [UNTIL condition].
t_stat parse_run_go(int32_t kind, const char* text) {
    // Kept because the new start address is stored before the reset; if the reset fails, the PC
    // gets this value back.
    t_value old_pc = sim_reg_get(machine_pc_register, 0);
    char word[WORD_SIZE];
    const char* rest = sim_scan_glyph(text, word, 0, false, false, 0);
    bool until = false;
    if (word[0] != '\0') {
        if (is_until(word)) {
            until = true;
        } else {
            const char* end = word;
            t_addr addr = sim_address_parser_hook != nullptr
                              ? sim_address_parser_hook(sim_default_device, word, &end)
                              : sim_text_to_value(word, &end, machine_pc_register->radix);
            // The parser must consume the whole word and the address must fit the PC's width: a
            // 16-bit PC takes at most 0xFFFF.
            if (end == word || *end != '\0' || addr > sim_width_mask(machine_pc_register->width))
                return SCPE_ARG;
            sim_reg_put(machine_pc_register, 0, addr);
        }
    }
    if (kind == RUN_RUN) {
        t_stat r = run_reset_check(RUN_RUN);
        if (r != SCPE_OK) {
            sim_reg_put(machine_pc_register, 0, old_pc);
            return r;
        }
    }
    // After an address only UNTIL may follow. When UNTIL was the first word, the rest of the line
    // already is the condition and this test is skipped.
    if (!until && *rest != '\0') {
        char next[WORD_SIZE];
        const char* after = sim_scan_glyph(rest, next, 0, false, false, 0);
        if (!is_until(next))
            return sim_print_msg(SCPE_2MARG, "Unexpected %s command argument: %s %s\n",
                                 kind == RUN_RUN ? "RUN" : "GO", next, after);
        rest = after;
        until = true;
    }
    if (until) return set_until(rest);
    return SCPE_OK;
}

t_stat parse_boot(const char* text) {
    char word[WORD_SIZE];
    const char* rest = sim_scan_glyph(text, word, 0, true, false, 0);
    if (word[0] == '\0') return SCPE_2FARG;
    if (*rest != '\0') return SCPE_2MARG;
    UNIT* uptr = nullptr;
    DEVICE* dptr = sim_lookup_unit(word, &uptr);
    if (dptr == nullptr) return SCPE_NXDEV;
    if (uptr == nullptr) return SCPE_NXUN;
    if (dptr->boot == nullptr) return SCPE_NOFNC;
    if (uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
    if ((uptr->flags & UNIT_ATTACHABLE) && !(uptr->flags & UNIT_ATTACHED)) return SCPE_UNATT;
    // The reset comes after all the checks on the unit, so a BOOT that names an unusable unit
    // leaves the devices as they are.
    t_stat r = run_reset_check(RUN_BOOT);
    if (r != SCPE_OK) return r;
    // The pointer difference is the unit's number: units + 2 gives 2. Any status but SCPE_OK from
    // the boot routine keeps run_cmd from starting the processor.
    return dptr->boot(static_cast<int32_t>(uptr - dptr->units), dptr);
}

// Arms the step unit that limits a run, counting in microseconds for -T and otherwise in
// instructions.
void schedule_step(bool usecs) {
    if (step_count <= 0) return;
    if (usecs)
        sim_activate_after(&sim_step_unit, static_cast<uint32_t>(step_count));
    else
        sim_activate(&sim_step_unit, step_count);
}

// Repositions sequential units to their recorded position before a run.
t_stat reposition_sequential_units() {
    // The scan starts at entry 1, so units of the first device in the list are not repositioned.
    for (int i = 1; machine_device_list[i] != nullptr; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; j < dptr->unit_count; ++j) {
            UNIT* uptr = &dptr->units[j];
            if ((uptr->flags & (UNIT_ATTACHED | UNIT_SEQUENTIAL)) != (UNIT_ATTACHED | UNIT_SEQUENTIAL) ||
                uptr->file == nullptr)
                continue;
            if (fseeko(uptr->file, static_cast<off_t>(uptr->pos), SEEK_SET) != 0)
                return sim_print_msg(SCPE_IERR, "Can't seek to %u in %s for %s\n",
                                     static_cast<unsigned>(uptr->pos), uptr->file_name.c_str(),
                                     sim_unit_display_name(uptr));
        }
    }
    return SCPE_OK;
}

// The instruction loop; a remote console command that needs the command
// context stops it with SCPE_REMOTE, runs, and the loop goes on.
t_stat execute_serving_remote() {
    t_stat r = cpu_execute();
    while (status_code(r) == SCPE_REMOTE) {
        sim_rem_con_run_pending_cmd();
        r = cpu_execute();
    }
    return r;
}

// True when the current DO level has an ON action for this code or for errors in general.
bool on_action_for(t_stat code) {
    const SIM_DO_LEVEL& level = sim_do_current();
    return level.on_actions[code].has_value() || level.on_actions[SIM_ON_ERROR].has_value();
}

}  // namespace

// Only stores a flag, since little else may be done inside a signal handler.
void sim_signal_handler(int) { sim_stop_request = 1; }

// Parsing comes first and may already change the PC, reset devices or set breakpoints. Then the
// files, console, signal and timers are prepared, the processor runs, and the common tail takes
// the preparations down. An early return must undo whatever was prepared before it, which is why
// the failures below call sim_ttcmd.
t_stat run_cmd(int32_t kind, const char* text) {
    // Cleared before the scan, or a number left by an earlier command would make parse_count
    // refuse this one.
    sim_numeric_switch = 0;
    const char* cptr = sim_scan_switches(text);
    if (cptr == nullptr) return SCPE_INVSW;
    // Copied because the reset, boot and breakpoint routines share sim_switch_word; -T and -Q are
    // looked at only later.
    uint32_t switches = sim_switch_word;
    step_count = 0;
    int32_t next_repeat = 0;
    bool next_breakpoints = false;
    t_stat r = SCPE_OK;

    switch (kind) {
    case RUN_RUN:
    case RUN_GO:
        r = parse_run_go(kind, cptr);
        break;
    case RUN_STEP:
        r = parse_count(cptr, &step_count);
        break;
    case RUN_NEXT:
        if (sim_next_call_hook != nullptr) {
            r = parse_count(cptr, &next_repeat);
            if (r == SCPE_OK) next_breakpoints = prepare_next_step();
        } else {
            if (!next_fallback_warned) {
                sim_print_all("This simulator does not have subroutine call detection.\n"
                              "Performing a STEP instead\n");
                next_fallback_warned = true;
            }
            r = parse_count(cptr, &step_count);
        }
        break;
    case RUN_CONTINUE:
        if (*cptr != '\0') r = sim_print_msg(SCPE_2MARG, "CONTINUE command takes no arguments\n");
        break;
    case RUN_BOOT:
        r = parse_boot(cptr);
        break;
    default:
        r = SCPE_IERR;
        break;
    }
    if (r != SCPE_OK) return r;
    // The command is fully set up by now, but with this switch the processor is not started.
    if (sim_switch_word & SWITCH_HIDE) return SCPE_OK;

    r = reposition_sequential_units();
    if (r != SCPE_OK) return r;
    r = sim_ttrun();
    if (r != SCPE_OK) {
        // Saved first, because sim_ttcmd may overwrite errno before the message is built.
        int err = errno;
        sim_ttcmd();
        return sim_print_msg(SCPE_TTYERR, "sim_ttrun() returned: %s - errno: %d - %s\n",
                             sim_status_text(r), err, std::strerror(err));
    }
    r = sim_check_console(30);
    if (r != SCPE_OK) {
        int err = errno;
        sim_ttcmd();
        return sim_print_msg(r, "sim_check_console () returned: %s - errno: %d - %s\n",
                             sim_status_text(r), err, std::strerror(err));
    }
    struct sigaction action = {};
    action.sa_handler = sim_signal_handler;
    sigemptyset(&action.sa_mask);
    // Installed only after the console checks, so their failure returns have no handler to take
    // down.
    if (sigaction(SIGTERM, &action, nullptr) != 0) {
        int err = errno;
        sim_ttcmd();
        return sim_print_msg(SCPE_SIGERR, "Can't establish SIGTERM: errno: %d - %s", err,
                             std::strerror(err));
    }
    bool step_in_usecs = (switches & SWMASK('T')) != 0;
    schedule_step(step_in_usecs);
    // The delay is in microseconds, as for STEP -T, so the first periodic flush is due after 30
    // seconds.
    sim_activate_after(&sim_flush_unit, 30000000);

    // Cleared just before the start, so a stop request left over from earlier does not end the new
    // run at once.
    sim_stop_request = 0;
    sim_run_flag = 1;
    std::fflush(stdout);
    if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
    sim_throt_sched();
    sim_start_timer_services();

    r = execute_serving_remote();
    // The first step has already run, hence "> 1": NEXT 3 passes here twice. In the fallback to
    // STEP next_repeat stays 0, and the step unit counts instead.
    while (kind == RUN_NEXT && next_repeat > 1) {
        --next_repeat;
        if (next_breakpoints) {
            // The repeat goes on only if the last step ended at one of NEXT's own breakpoints and
            // the PC is still there. Any other stop, such as a user breakpoint, ends the whole
            // command.
            if (status_code(r) >= STATUS_BASE || !(sim_brk_last_types & BRK_TEMP_NEXT) ||
                sim_brk_last_addr != current_pc())
                break;
            // The old return addresses must go before the next instruction sets its own, or a
            // later step could stop at them.
            sim_brk_remove_all(BRK_TEMP_NEXT);
        } else if (status_code(r) != SCPE_STEP) {
            break;
        }
        next_breakpoints = prepare_next_step();
        schedule_step(false);
        r = execute_serving_remote();
    }

    // The pause is left out when a script handles the stop itself.
    if (status_code(r) == SCPE_STOP && !on_action_for(SCPE_STOP))
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Lowered before the flush below, because sim_flush_all_files skips the flush hooks while a
    // run with asynchronous I/O is active.
    sim_run_flag = 0;
    sim_stop_timer_services();
    sim_ttcmd();
    if (kind == RUN_NEXT) sim_brk_remove_all(BRK_TEMP_NEXT);
    signal(SIGTERM, SIG_DFL);
    sim_flush_all_files();
    sim_cancel(&sim_flush_unit);
    sim_cancel(&sim_step_unit);
    sim_cancel(&sim_throttle_unit);
    sim_async_drain();
    sim_elapsed_time();
    // -Q marks the status instead of replacing it; such added bits are why codes are compared
    // through status_code.
    if (switches & SWMASK('Q')) r |= STATUS_NO_MESSAGE;
    return r;
}

t_stat run_reset_check(int32_t kind) {
    sim_send_time_reset(sim_elapsed_time());
    sim_event_queue_reset();
    t_stat r = sim_reset_all_devs();
    // BOOT leaves here without the warning.
    if (r != SCPE_OK || kind == RUN_BOOT) return r;
    // The first RUN finds 0 and only sets the flag; the second finds 1 and warns, unless -Q was
    // given.
    if (sim_run_reset_warned && !(sim_switch_word & SWMASK('Q'))) {
        sim_print_all("Resetting all devices...  This may not have been your intention.\n");
        sim_print_all("The GO and CONTINUE commands do not reset devices.\n");
    }
    sim_run_reset_warned = 1;
    return SCPE_OK;
}

void sim_print_stop_line(FILE* st, t_stat status) {
    t_stat code = status_code(status);
    sim_print_stream(st, "\n");
    if (code < STATUS_BASE) {
        // Codes below STATUS_BASE are the machine's own. The bounds keep the index inside the 64
        // texts; a missing or empty text gives the "Unknown" form.
        const char* text = code > 0 && code < 64 ? machine_stop_texts[code] : nullptr;
        if (text != nullptr && text[0] != '\0')
            sim_print_stream(st, "%s", text);
        else
            sim_print_stream(st, "Unknown %s simulator stop code %d", machine_name, code);
        // A hook that returns 0 ends the message here, without PC and instruction.
        if (sim_stop_print_hook != nullptr && sim_stop_print_hook(st, code) == 0) return;
    } else {
        sim_print_stream(st, "%s", sim_status_text(code));
    }
    REGISTER* pc_reg = machine_pc_register;
    t_value pc = sim_reg_get(pc_reg, 0);
    sim_print_stream(st, ", %s: ", pc_reg->name);
    if ((pc_reg->flags & REG_ADDRESS) && sim_address_printer_hook != nullptr)
        sim_address_printer_hook(st, sim_default_device, pc);
    else
        sim_print_value(st, pc_reg->radix, pc, pc_reg->width, pc_reg->flags & REG_FORMAT_MASK);
    DEVICE* dptr = sim_default_device;
    if (dptr != nullptr && dptr->examine != nullptr) {
        // Cleared first, so that when a read fails part way, the printer finds zeros and not data
        // from an earlier examine.
        for (int32_t i = 0; i < machine_examine_max; ++i) sim_examine_buffer[i] = 0;
        uint32_t sw = SWMASK('V') | SWITCH_STOP_MESSAGE;
        for (int32_t i = 0; i < machine_examine_max; ++i) {
            t_stat er = dptr->examine(&sim_examine_buffer[i], pc + static_cast<t_addr>(i) * dptr->addr_incr,
                                      dptr->units, sw);
            if (er != SCPE_OK) {
                // If even the first element cannot be read, the line ends after the PC; a later
                // failure just shortens what is decoded.
                if (i == 0) {
                    sim_print_stream(st, "\n");
                    return;
                }
                break;
            }
        }
        sim_print_stream(st, " (");
        t_stat pr = vax_print_symbolic(st, sim_examine_buffer, pc, nullptr, SWMASK('M') | SWITCH_STOP_MESSAGE);
        // A positive result means no symbolic form, so the first element is shown as a plain
        // number.
        if (pr > 0)
            sim_print_value(st, dptr->data_radix, sim_examine_buffer[0], dptr->data_width, FMT_ZERO_FILL);
        sim_print_stream(st, ")");
    }
    sim_print_stream(st, "\n");
}

void run_stop_message(const char* command, t_stat status) {
    t_stat code = status_code(status);
    // The command is repeated, with its place in the script, only for errors. Machine stops and
    // the ordinary ends of a run print the stop line alone.
    if (command != nullptr && code >= STATUS_BASE && code != SCPE_STEP && code != SCPE_STOP &&
        code != SCPE_EXPECT)
        sim_print_all("%s> %s\n", sim_do_position_text().c_str(), command);
    sim_print_stop_line(stdout, status);
    if (sim_log_stream != nullptr && sim_log_stream != stdout && sim_remote_output_line == nullptr)
        sim_print_stop_line(sim_log_stream, status);
    // Comparing the streams keeps the line from appearing twice where debug output shares the
    // console or the log.
    if (sim_debug_stream != nullptr && sim_debug_stream != stdout && sim_debug_stream != sim_log_stream)
        sim_print_stop_line(sim_debug_stream, status);
}

void sim_flush_all_files() {
    if (sim_log_stream != nullptr) std::fflush(sim_log_stream);
    sim_debug_flush();
    for (int i = 1; machine_device_list[i] != nullptr; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; j < dptr->unit_count; ++j) {
            UNIT* uptr = &dptr->units[j];
            if (!(uptr->flags & UNIT_ATTACHED)) continue;
            if (uptr->flush_hook != nullptr) {
                // While the machine runs with asynchronous I/O the hook is put off; run_cmd
                // flushes again once the run flag is down.
                if (!(sim_run_flag && sim_async_io_enabled)) uptr->flush_hook(uptr);
            } else if (!(uptr->flags & (UNIT_BUFFERED | UNIT_READ_ONLY)) && uptr->file != nullptr) {
                std::fflush(uptr->file);
            }
        }
    }
}
