// SET and SHOW: settings of the simulator, of a device and of a unit.
//
// Both commands try the word after them as a device, then as a unit, then
// as a global keyword, and last as a modifier of the default device. Device
// and unit settings come from the device's MODIFIER table and the small
// framework sub-tables at the end of this file. The display lines of SHOW
// (device, unit, modifier summary, capacity) live here too, as do SHOW
// VERSION and the environment variables it publishes, SET ENVIRONMENT, SET
// ASYNCH, the device radix, enable and debug settings, and DEBUG/NODEBUG.
#include "scp.h"
#include "sim_ether.h"
#include "sim_serial.h"
#include "sim_tmxr.h"
#include "sim_con_telnet.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
// pcre2.h requires this macro before it is included. The width of 8 makes the generic names such
// as pcre2_config stand for the 8-bit library functions, which is what lets regex_library_version
// pass a plain char buffer.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "zar_revision.h"

// show_version prints the first eight characters of the id and publishes both strings in full as
// environment variables.
const char* sim_revision_id = ZAR_REVISION_ID;
const char* sim_revision_time = ZAR_REVISION_TIME;

namespace {

// sim_scan_glyph is given no buffer size, so the word buffers declared with this constant must be
// at least as long as the text they are cut from. Lowering it below the longest command line would
// let a long word run past its buffer.
constexpr size_t CBUFSIZE = 2560;  // a command line and its words

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A null pointer passes through as null instead of being read, and the end of the string stops the
// loop because NUL is not a blank.
const char* skip_blanks(const char* text) {
    while (text && is_blank(*text)) ++text;
    return text;
}

// The item separator of the display lines: a tab before the first item of a
// line, ", " between items.
void print_separator(FILE* st, int32_t* count) {
    // The counter belongs to the caller and is shared along one display line: show_unit_line
    // counts its capacity and attachment items and then hands the same counter to
    // show_modifier_summary, which goes on with ", " instead of a second tab.
    sim_print_stream(st, "%s", *count ? ", " : "\t");
    ++*count;
}

// set_device_enable and set_unit_enabled use this to refuse disabling a unit that still has an
// event scheduled.
bool unit_is_active(UNIT* uptr) { return sim_is_active(uptr) != 0; }

// A mask of 0 ends a modifier table, so a table whose first row has mask 0 counts as empty. The
// answer also picks the refusal for an unknown setting: SCPE_NXPAR when the device has modifiers,
// SCPE_NOPARAM when it has none.
bool device_has_modifiers(const DEVICE* dptr) {
    return dptr->modifiers != nullptr && dptr->modifiers[0].mask != 0;
}

// Pointer difference within the device's unit array, so uptr must point into dptr->units. The
// fourth element gives 3.
uint32_t unit_number(const DEVICE* dptr, const UNIT* uptr) {
    return static_cast<uint32_t>(uptr - dptr->units);
}

// SET and SHOW begin alike: switches, then the first word into `word`
// (*start: where it begins). Returns the rest of the line, or nullptr with
// the refusal in *status.
const char* scan_first_word(const char* cptr, char* word, const char** start, t_stat* status) {
    // A null result means the switches were malformed. It has to be tested before the text is read
    // for the missing-argument case below.
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) {
        *status = SCPE_INVSW;
        return nullptr;
    }
    if (*cptr == 0) {
        *status = SCPE_2FARG;
        return nullptr;
    }
    *start = cptr;
    // The word is folded to upper case and ends at a blank, so "name=value" stays in one piece.
    // *start still points at the text as typed, which the callers need when this word turns out to
    // be a setting itself.
    return sim_scan_glyph(cptr, word, 0, true, false, 0);
}

// What the first word of SET or SHOW names: a device or one of its units,
// the context its modifiers must allow, and the command's own sub-table for
// it.
struct Target {
    // Set by both lookups of find_target, and null when neither finds anything. A non-null device
    // does not imply a non-null unit.
    DEVICE* dptr = nullptr;
    UNIT* uptr = nullptr;  // for a unit number the device does not have: nullptr
    uint32_t context = 0;
    // Searched by the item lists after the device's own modifiers, so a modifier of the same name
    // takes precedence over the command's row.
    SUBTAB* table = nullptr;
};

// Device names are tried before unit names, so a word that could be either is taken as the device.
// For a device the target unit is the first one, which is the unit that plain flag modifiers then
// act on. The function also returns true for a unit number the device lacks, so callers must test
// uptr before using a unit target.
bool find_target(const char* word, SUBTAB* device_table, SUBTAB* unit_table, Target& t) {
    if ((t.dptr = sim_lookup_dev(word)) != nullptr) {
        t.uptr = t.dptr->units;
        t.context = MOD_DEVICE;
        t.table = device_table;
        return true;
    }
    if ((t.dptr = sim_lookup_unit(word, &t.uptr)) != nullptr) {
        t.context = MOD_UNIT;
        t.table = unit_table;
        return true;
    }
    return false;
}

// A word that is none of the command's own forms may name a modifier of the
// default device: by its SET name, or for SHOW by the SHOW name of an
// extended device-level entry.
bool default_device_modifier(const DEVICE* dptr, const char* word, bool show) {
    // The loop reads the table without a null test, so callers check device_has_modifiers first.
    for (const MODIFIER* m = dptr->modifiers; m->mask != 0; ++m) {
        // With show set, an extended row must allow the device level and match by its SHOW name.
        // Plain rows are matched by their SET name in both commands, and so are extended rows when
        // show is false.
        if ((show && (m->mask & MOD_EXTENDED))
                ? (m->mask & MOD_DEVICE) && sim_abbreviates(word, m->show_name)
                : sim_abbreviates(word, m->set_name))
            return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// SET

namespace {

// Applies a comma-separated list of settings to a device (context
// MOD_DEVICE, target unit 0) or a unit (context MOD_UNIT). An item that
// fails ends the list; items before it stay in effect.
t_stat set_item_list(DEVICE* dptr, UNIT* uptr, uint32_t context, SUBTAB* table,
                     const char* cptr) {
    // Holds the current item in upper case. The '=' is overwritten with NUL, so the buffer then
    // carries two strings, the name and the value. "DEBUG=A;B" becomes "DEBUG" with cvptr at
    // "A;B".
    char gbuf[CBUFSIZE];
    if (*cptr == 0) return SCPE_2FARG;
    while (*cptr != 0) {
        // Kept so that an item whose value needs its case or quotes can be scanned a second time
        // from the text as typed.
        const char* item = cptr;
        cptr = sim_scan_glyph(item, gbuf, ',', true, false, 0);
        char* cvptr = std::strchr(gbuf, '=');
        if (cvptr) *cvptr++ = 0;
        MODIFIER* mptr = nullptr;
        for (MODIFIER* m = dptr->modifiers; m && m->mask != 0; ++m) {
            // The search stops at the first row the typed text abbreviates, so the order of rows
            // in a device's table decides which setting a short form selects.
            if (sim_abbreviates(gbuf, m->set_name)) {
                mptr = m;
                break;
            }
        }
        if (mptr == nullptr) {
            // The framework table is consulted once no modifier matches. Its handlers receive the
            // row's arg and the value text, or nullptr when the item had no '='.
            SUBTAB* sub = lookup_set_show(table, gbuf);
            if (sub == nullptr || sub->set_action == nullptr)
                return device_has_modifiers(dptr) ? SCPE_NXPAR : SCPE_NOPARAM;
            t_stat r = sub->set_action(dptr, uptr, sub->arg, cvptr);
            if (r != SCPE_OK) return r;
            continue;
        }
        if (mptr->mask & MOD_EXTENDED) {
            // An extended row names the levels it may be used at. A row without MOD_UNIT is
            // refused for a unit, and one without MOD_DEVICE for a device.
            if (!(mptr->mask & context)) return SCPE_ARG;
            // A disabled unit refuses modifiers here, but the framework's ENABLED row was handled
            // above without this test. That is how a disabled unit can be brought back.
            if (context == MOD_UNIT && (uptr->flags & UNIT_DISABLED)) return SCPE_UDIS;
            if (mptr->set_action) {
                char vbuf[CBUFSIZE];
                // Without a value there is no case or quoting to keep, so the first scan is
                // enough. The second scan also sets cptr again, and the loop then goes on where
                // the retaken item ends. That matters when a quoted value holds a comma at which
                // the first scan stopped.
                if (cvptr && (mptr->mask & (MOD_QUOTED | MOD_KEEP_CASE))) {
                    // Take the item again as typed: quoted with escapes, or
                    // up to blank or comma with its case.
                    if (mptr->mask & MOD_QUOTED)
                        cptr = sim_scan_glyph(item, vbuf, ',', false, true, '\\');
                    else
                        cptr = sim_scan_glyph(item, vbuf, ',', false, false, 0);
                    // From here cvptr points into vbuf, which lives until the end of this block.
                    // The value is therefore good for the duration of the set_action call, and a
                    // routine that wants to keep it has to copy the text.
                    cvptr = std::strchr(vbuf, '=');
                    if (cvptr) *cvptr++ = 0;
                }
                t_stat r = mptr->set_action(uptr, mptr->value, cvptr, mptr->context);
                if (r != SCPE_OK) return r;
            } else if (mptr->context) {
                // A row without a routine stores its fixed value through the context pointer,
                // which must then point to an int32_t. It has no use for a typed value and refuses
                // one.
                if (cvptr) return SCPE_ARG;
                *static_cast<int32_t*>(mptr->context) = mptr->value;
            }
        } else {
            // A plain row stands for a fixed bit pattern in the unit's flags, so "name=value"
            // makes no sense for it and is refused before anything changes.
            if (cvptr) return SCPE_ARG;
            if (uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
            if (mptr->set_action) {
                // The routine runs before the flags change. It sees the old flags, and any status
                // other than SCPE_OK leaves them as they were.
                t_stat r = mptr->set_action(uptr, mptr->value, nullptr, mptr->context);
                if (r != SCPE_OK) return r;
            }
            // Replaces just the bits of the row's field. With flags 0x21, mask 0x30 and value
            // 0x10, clearing the field leaves 0x01 and the result is 0x11. For a device target
            // this changes the flags of unit 0 and of no other unit.
            uptr->flags = (uptr->flags & ~mptr->mask) |
                          (static_cast<uint32_t>(mptr->value) & mptr->mask);
        }
    }
    return SCPE_OK;
}

}  // namespace

// Settings reach set_item_list by two routes: after a device or unit name, or directly when the
// first word is itself a modifier of the default device. A global keyword bypasses the list and
// gets the rest of the line as its argument.
t_stat set_cmd(int32_t, const char* cptr) {
    char gbuf[CBUFSIZE];
    t_stat r = SCPE_OK;
    const char* svptr = nullptr;
    cptr = scan_first_word(cptr, gbuf, &svptr, &r);
    if (cptr == nullptr) return r;
    Target t;
    if (find_target(gbuf, set_device_table, set_unit_table, t)) {
        // A unit that exists but is disabled is let through here, since SET of that unit must
        // still be able to enable it. The refusal for other settings is made per item in
        // set_item_list.
        if (t.context == MOD_UNIT && t.uptr == nullptr) return SCPE_NXUN;
    } else if (CMDTAB* gcmd = lookup_cmd(set_global_table, gbuf)) {
        // Switches may also follow the keyword, so they are scanned again before the handler looks
        // at sim_switch_word.
        cptr = sim_scan_switches(cptr);
        if (cptr == nullptr) return SCPE_INVSW;
        return gcmd->action(gcmd->arg, cptr);
    } else {
        // A bare modifier of the default device.
        DEVICE* dptr = sim_default_device;
        if (dptr == nullptr || !device_has_modifiers(dptr)) return SCPE_NXDEV;
        // Cuts the value off the copy so that the name alone is compared. The text at svptr keeps
        // its "=value".
        if (char* eq = std::strchr(gbuf, '=')) *eq = 0;
        if (!default_device_modifier(dptr, gbuf, false)) return SCPE_NXDEV;
        // The list starts at svptr and not at cptr, because the first word is already the first
        // setting. Starting at cptr would drop it.
        return set_item_list(dptr, dptr->units, MOD_DEVICE, set_device_table, svptr);
    }
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    return set_item_list(t.dptr, t.uptr, t.context, t.table, cptr);
}

// The radix comes from the arg column of set_device_table: 8, 10, 16 or 2. The words take no
// value.
t_stat set_device_radix(DEVICE* dptr, UNIT*, int32_t radix, const char* value) {
    if (value) return SCPE_ARG;
    dptr->data_radix = static_cast<uint32_t>(radix);
    return SCPE_OK;
}

t_stat set_device_enable(DEVICE* dptr, UNIT*, int32_t enable, const char* value) {
    if (value) return SCPE_ARG;
    if (!(dptr->flags & DEVICE_CAN_DISABLE)) return SCPE_NOFNC;
    if (enable) {
        // Asking for the state the device is already in succeeds without calling its reset
        // routine, so a repeated ENABLED does not disturb a running device.
        if (!(dptr->flags & DEVICE_DISABLED)) return SCPE_OK;
        dptr->flags &= ~DEVICE_DISABLED;
    } else {
        if (dptr->flags & DEVICE_DISABLED) return SCPE_OK;
        // The units are checked before the flag is touched, so a refusal leaves the device as it
        // was. One attached unit or one pending event is enough to refuse.
        for (uint32_t i = 0; i < dptr->unit_count; ++i) {
            UNIT* up = dptr->units + i;
            if ((up->flags & UNIT_ATTACHED) || unit_is_active(up)) return SCPE_NOFNC;
        }
        dptr->flags |= DEVICE_DISABLED;
    }
    // Reset runs after the flag has changed in either direction, so the routine can act on the new
    // state. If it fails, its status is returned but the flag keeps its new value.
    return dptr->reset ? dptr->reset(dptr) : SCPE_OK;
}

// Unlike set_device_enable this calls no reset routine. It needs UNIT_CAN_DISABLE in both
// directions, so a unit without that flag cannot be enabled through this command either.
t_stat set_unit_enabled(DEVICE*, UNIT* uptr, int32_t enable, const char* value) {
    if (value) return SCPE_ARG;
    if (!(uptr->flags & UNIT_CAN_DISABLE)) return SCPE_NOFNC;
    if (enable) {
        uptr->flags &= ~UNIT_DISABLED;
    } else {
        if ((uptr->flags & UNIT_ATTACHED) || unit_is_active(uptr)) return SCPE_NOFNC;
        uptr->flags |= UNIT_DISABLED;
    }
    return SCPE_OK;
}

// arg: 1 DEBUG and 0 NODEBUG of a device, 3 and 2 of a unit.
t_stat set_device_debug(DEVICE* dptr, UNIT* uptr, int32_t arg, const char* flags) {
    bool on = (arg & 1) != 0;
    // Bit 0 of arg means on, bit 1 selects the unit's mask. An arg of 3 turns on bits of the unit,
    // 2 clears them there, and 1 and 0 do the same for the device. uptr is not touched when bit 1
    // is clear.
    uint32_t* mask = (arg & 2) ? &uptr->debug_mask : &dptr->debug_mask;
    // The capability is a flag of the device, and it is tested for the unit forms too.
    if (!(dptr->flags & DEVICE_DEBUG)) return SCPE_NOFNC;
    if (flags == nullptr || *flags == 0) {
        if (on) {
            // Starting from 1 keeps the mask nonzero even when the table contributes no bits, so
            // show_dev_debug does not report debugging as disabled. A device without a table gets
            // every bit set. With rows of mask 2 and 4 the result is 7.
            uint32_t all = 1;
            if (dptr->debug_flags == nullptr) all = 0xFFFFFFFFu;
            for (DEBTAB* d = dptr->debug_flags; d && d->name; ++d) all |= d->mask;
            *mask = all;
        } else {
            *mask = 0;
        }
        return SCPE_OK;
    }
    // Named options need a table to look them up in. Such a device still accepts DEBUG and NODEBUG
    // without options, which were handled above.
    if (dptr->debug_flags == nullptr) {
        sim_print_msg(SCPE_ARG, "The %s device doesn't have DEBUG options.\n",
                      sim_dev_display_name(dptr));
        return SCPE_ARG;
    }
    t_stat result = SCPE_OK;
    char gbuf[CBUFSIZE];
    const char* cptr = flags;
    while (*cptr) {
        // Options are separated by semicolons because the comma already separates settings in a
        // SET list. In "DEBUG=A;B,HEX" this routine receives "A;B".
        cptr = sim_scan_glyph(cptr, gbuf, ';', true, false, 0);
        // Option names must match in full, unlike setting names, which may be abbreviated. The
        // typed text has been folded to upper case, so the names in the table need to be in upper
        // case to be found.
        DEBTAB* d = dptr->debug_flags;
        while (d->name && std::strcmp(d->name, gbuf) != 0) ++d;
        if (d->name == nullptr) {
            sim_print_msg(SCPE_ARG, "Invalid DEBUG option '%s' for %s device\n", gbuf,
                          sim_dev_display_name(dptr));
            // A wrong name does not end the list: the options before and after it are still
            // applied, and the command as a whole reports SCPE_ARG.
            result = SCPE_ARG;
            continue;
        }
        if (on)
            *mask |= d->mask;
        else
            *mask &= ~d->mask;
    }
    return result;
}

// Serves both the device form and the global form of the command. If the first word is a device,
// the rest is its option list. Otherwise the whole text goes to the same handler that SET DEBUG or
// SET NODEBUG would use.
t_stat debug_command(int32_t arg, const char* cptr) {
    char gbuf[CBUFSIZE];
    cptr = sim_scan_switches(cptr);
    if (cptr == nullptr) return SCPE_INVSW;
    const char* rest = sim_scan_glyph(cptr, gbuf, 0, true, false, 0);
    if (DEVICE* dptr = sim_lookup_dev(gbuf)) {
        rest = skip_blanks(rest);
        // An empty rest becomes nullptr, which set_device_debug takes as a request for the whole
        // mask.
        return set_device_debug(dptr, dptr->units, arg, *rest ? rest : nullptr);
    }
    // The result is used without a null test because both names are rows of set_global_table.
    // Removing either row would break this call. The text is passed from cptr, as the word scanned
    // above is part of the handler's argument.
    CMDTAB* gcmd = lookup_cmd(set_global_table, arg ? "DEBUG" : "NODEBUG");
    return gcmd->action(gcmd->arg, cptr);
}

// ---------------------------------------------------------------------------
// SET ENVIRONMENT and SET ASYNCH

t_stat set_environment_cmd(int32_t, const char* cptr) {
    // Three forms share this routine and are tested in the order P, S, A. P asks the user for the
    // value, S decodes a quoted string and A evaluates an expression. Without a switch the text
    // after '=' is taken as it stands.
    char varname[CBUFSIZE];
    std::string value;
    if (*cptr == 0) return SCPE_2FARG;
    if (sim_switch_word & SWMASK('P')) {
        char prompt[CBUFSIZE];
        // The prompt is read with its case, quotes and escapes intact, so it may contain blanks.
        // The variable name follows it and the default value comes last.
        cptr = sim_scan_glyph(cptr, prompt, 0, false, true, '\\');
        if (prompt[0] == 0) {
            sim_print_msg(SCPE_2FARG, "Missing Prompt and Environment Variable Name\n");
            return SCPE_2FARG;
        }
        std::string ptext = prompt;
        if (ptext[0] == '"' || ptext[0] == '\'') {
            // A quoted prompt needs an opening quote, at least one character and a closing quote.
            // The two-character text "" is therefore refused, and anything longer loses its first
            // and last character.
            if (ptext.size() < 3) {
                sim_print_msg(SCPE_ARG, "Invalid Prompt\n");
                return SCPE_ARG;
            }
            ptext = ptext.substr(1, ptext.size() - 2);
        }
        cptr = sim_scan_glyph(cptr, varname, '=', true, false, 0);
        if (varname[0] == 0) {
            sim_print_msg(SCPE_2FARG, "Missing Environment Variable Name\n");
            return SCPE_2FARG;
        }
        std::string deflt = cptr;
        while (!deflt.empty() && is_blank(deflt.back())) deflt.pop_back();
        // The default is shown in brackets. Prompt Name with default Bob asks "Name [Bob] ", and
        // without a default it asks "Name ".
        ptext += deflt.empty() ? " " : " [" + deflt + "] ";
        // The default stays in force when the answer is empty, when reading fails, and when a
        // remote output line is active, in which case nothing is asked.
        value = deflt;
        if (sim_remote_output_line == nullptr) {
            char answer[640];
            if (sim_read_command_line(ptext.c_str(), answer, sizeof(answer), stdin) &&
                answer[0] != 0)
                value = answer;
        }
        // In this form an empty value is stored as an empty variable. The other forms remove the
        // variable instead.
        sim_setenv_value(varname, value.c_str());
        sim_note_user_variable(varname, true);
        return SCPE_OK;
    }
    cptr = sim_scan_glyph(cptr, varname, '=', true, false, 0);
    value = cptr;
    // Cut to 639 characters, the most the 640-byte answer buffer above can hold beside its
    // terminator. Trailing blanks are removed after the cut, so the result may be shorter still.
    if (value.size() > 639) value.resize(639);
    while (!value.empty() && (is_blank(value.back()) || value.back() == '\n')) value.pop_back();
    if (sim_switch_word & SWMASK('S')) {
        uint8_t decoded[CBUFSIZE];
        size_t length = 0;
        // An empty text is refused before decoding. The length limit applied above keeps the input
        // well below the size of the decode buffer.
        if (value.empty() || sim_decode_quoted(value.c_str(), decoded, &length) != SCPE_OK) {
            sim_print_msg(SCPE_ARG, "Invalid quoted string: %s\n", value.c_str());
            return SCPE_ARG;
        }
        // The decoded length is used because the decoded bytes may include NUL. The environment
        // call below takes a C string, so there the value ends at the first NUL.
        value.assign(reinterpret_cast<const char*>(decoded), length);
    } else if (sim_switch_word & SWMASK('A')) {
        // The expression as typed, so that its own variables are not expanded
        // twice.
        const char* expr = sim_unexpanded_text(cptr);
        t_stat r = SCPE_OK;
        t_svalue result = 0;
        sim_eval_expression(expr, &result, false, &r);
        if (r != SCPE_OK) return r;
        // A result of zero becomes the text "0", which is not empty, so the variable is set and
        // not removed below.
        value = std::to_string(static_cast<long>(result));
    }
    if (value.empty())
        unsetenv(varname);
    else
        sim_setenv_value(varname, value.c_str());
    // The second argument tells whether the variable now exists, so removing one is recorded as
    // well as setting one.
    sim_note_user_variable(varname, !value.empty());
    return SCPE_OK;
}

t_stat set_asynch_cmd(int32_t arg, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    // An unchanged state returns before the timer services are restarted and the units flushed,
    // and also prints no message.
    if (arg == sim_async_io_enabled) return SCPE_OK;
    sim_async_io_enabled = arg;
    // Timer services run when both asynchronous I/O and the asynchronous timer are on. Turning I/O
    // on with the timer off therefore takes the stop branch.
    if (sim_async_io_enabled && sim_asynch_timer)
        sim_start_timer_services();
    else
        sim_stop_timer_services();
    for (int i = 1; machine_device_list[0] && machine_device_list[i]; ++i) {
        DEVICE* dptr = machine_device_list[i];
        for (uint32_t j = 0; j < dptr->unit_count; ++j) {
            UNIT* uptr = dptr->units + j;
            // The hook runs after the mode has changed, and just for attached units that have one.
            if ((uptr->flags & UNIT_ATTACHED) && uptr->flush_hook) uptr->flush_hook(uptr);
        }
    }
    const char* word = sim_async_io_enabled ? "en" : "dis";
    // Quiet mode silences the terminal message. The log below still gets its line, unless a remote
    // output line is active.
    if (!sim_quiet_flag) sim_print_stream(stdout, "Asynchronous I/O %sabled\n", word);
    if (sim_log_stream && sim_remote_output_line == nullptr)
        std::fprintf(sim_log_stream, "Asynchronous I/O %sabled\n", word);
    return SCPE_OK;
}

t_stat show_asynch_state(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    sim_print_stream(st, "Asynchronous I/O is %sabled, %s\n", sim_async_io_enabled ? "en" : "dis",
                     "Lock free asynchronous event queue");
    sim_print_stream(st, "Asynchronous Clock is %sabled\n",
                     sim_asynch_timer ? "en" : "dis");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW: dispatch

namespace {

// True when a modifier row may be shown at this level by name.
bool modifier_applies(const MODIFIER* m, uint32_t context) {
    // Plain flag rows carry no level, so they pass for a device as well as a unit. Extended rows
    // pass at the levels set in their mask.
    return (m->mask & MOD_EXTENDED) ? (m->mask & context) != 0 : true;
}

t_stat show_item_list(FILE* st, DEVICE* dptr, UNIT* uptr, uint32_t context, SUBTAB* table,
                      const char* cptr) {
    char gbuf[CBUFSIZE];
    // An empty list prints nothing and succeeds, in contrast to set_item_list, which refuses one.
    // Items shown before a failing item have already been printed.
    while (*cptr != 0) {
        cptr = sim_scan_glyph(cptr, gbuf, ',', true, false, 0);
        char* cvptr = std::strchr(gbuf, '=');
        if (cvptr) *cvptr++ = 0;
        MODIFIER* mptr = nullptr;
        for (MODIFIER* m = dptr->modifiers; m && m->mask != 0; ++m) {
            // A row without a show routine cannot be asked for by name. It can still appear in the
            // summary, where show_one_modifier prints its show_name.
            if (modifier_applies(m, context) && m->show_action &&
                sim_abbreviates(gbuf, m->show_name)) {
                mptr = m;
                break;
            }
        }
        if (mptr) {
            // A value after the name is accepted by extended rows that declare MOD_SHOW_ARG. For
            // them it takes the place of the row's context in the call to the show routine.
            if (cvptr && !((mptr->mask & MOD_EXTENDED) && (mptr->mask & MOD_SHOW_ARG)))
                return SCPE_ARG;
            t_stat r = show_one_modifier(st, uptr, mptr, cvptr, 1);
            if (r != SCPE_OK) return r;
            continue;
        }
        SUBTAB* sub = lookup_set_show(table, gbuf);
        if (sub == nullptr || sub->show_action == nullptr)
            return device_has_modifiers(dptr) ? SCPE_NXPAR : SCPE_NOPARAM;
        t_stat r = sub->show_action(st, dptr, uptr, sub->arg, cptr);
        if (r != SCPE_OK) return r;
    }
    return SCPE_OK;
}

}  // namespace

// Writes one display to one stream, and show_command may run it again for the log and the debug
// stream. It resolves the first word in the order device or unit, global keyword, modifier of the
// default device, and last a row of show_device_table applied to the default device.
t_stat show_dispatch(FILE* st, const char* cptr) {
    char gbuf[CBUFSIZE];
    t_stat r = SCPE_OK;
    const char* svptr = nullptr;
    cptr = scan_first_word(cptr, gbuf, &svptr, &r);
    if (cptr == nullptr) return r;
    Target t;
    if (find_target(gbuf, show_device_table, show_unit_table, t)) {
        if (t.context == MOD_UNIT) {
            // This test must come first: for a missing unit number uptr is null and the flag test
            // below would read through it.
            if (t.uptr == nullptr) return SCPE_NXUN;
            if (t.uptr->flags & UNIT_DISABLED) return SCPE_UDIS;
        }
    } else if (SUBTAB* sub = lookup_set_show(show_global_table, gbuf)) {
        // Global displays get null for device and unit. Routines that serve both tables tell the
        // two uses apart by this, as show_names does.
        return sub->show_action(st, nullptr, nullptr, sub->arg, cptr);
    } else {
        DEVICE* dptr = sim_default_device;
        if (dptr == nullptr || !device_has_modifiers(dptr)) return SCPE_NXDEV;
        if (char* eq = std::strchr(gbuf, '=')) *eq = 0;
        if (!default_device_modifier(dptr, gbuf, true)) {
            // Lets a device-level display such as RADIX be asked for without naming the device. It
            // is reached when a default device with modifiers exists and none of them matched.
            SUBTAB* sub = lookup_set_show(show_device_table, gbuf);
            if (sub == nullptr) return SCPE_NXDEV;
            return sub->show_action(st, dptr, dptr->units, sub->arg, cptr);
        }
        // The list starts at the first word, since that word is the first item to show. Its
        // "=value" is still there because the cut was made in gbuf.
        return show_item_list(st, dptr, dptr->units, MOD_DEVICE, show_device_table, skip_blanks(svptr));
    }
    if (*cptr == 0) {
        // With nothing after the name, a device shows its line and those of its enabled units. The
        // unit count of -1 makes show_unit_line print the unit's name without indentation.
        return t.context == MOD_DEVICE ? show_device_line(st, t.dptr, 0)
                                       : show_unit_line(st, t.dptr, t.uptr, -1);
    }
    return show_item_list(st, t.dptr, t.uptr, t.context, t.table, cptr);
}

// A single command may run its show routines three times: for the terminal, the log and the debug
// stream. Show routines must therefore be repeatable and should not change what they report.
t_stat show_command(int32_t, const char* cptr) {
    t_stat r = SCPE_OK;
    cptr = sim_parse_cmd_options(2, cptr, &r);
    if (cptr == nullptr) return r;
    // Saved because scanning the first word also scans switches. Restoring the saved word before
    // each copy gives the log and debug passes the same starting point as the first one.
    uint32_t switches = sim_switch_word;
    if (sim_opt_output) {
        r = show_dispatch(sim_opt_output, cptr);
        // The output file serves this one command. Clearing the pointer keeps a later SHOW from
        // writing to the closed stream, and the log and debug copies are skipped on this path.
        std::fclose(sim_opt_output);
        sim_opt_output = nullptr;
        return r;
    }
    // The status returned to the user comes from this pass. The results of the copies are ignored.
    r = show_dispatch(stdout, cptr);
    if (sim_remote_output_line == nullptr) {
        if (sim_log_stream && sim_log_stream != stdout) {
            sim_switch_word = switches;
            show_dispatch(sim_log_stream, cptr);
        }
        // Without the last comparison, a debug stream directed to the log would receive the
        // display twice.
        if (sim_debug_stream && sim_debug_stream != stdout && sim_debug_stream != sim_log_stream) {
            sim_switch_word = switches;
            show_dispatch(sim_debug_stream, cptr);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Display lines

t_stat show_one_modifier(FILE* st, UNIT* uptr, MODIFIER* mptr, const char* argument,
                         int32_t end_line) {
    if (mptr->show_action) {
        // A typed argument replaces the row's own context, so a routine that accepts both must be
        // able to tell text from its context data. The summary passes no argument and gets the
        // context.
        const void* context = argument ? static_cast<const void*>(argument) : mptr->context;
        t_stat r = mptr->show_action(st, uptr, mptr->value, context);
        if (r != SCPE_OK) return r;
    } else {
        sim_print_stream(st, "%s", mptr->show_name);
    }
    // For MOD_NAMED_ONLY rows the line is not ended here, which leaves the newline to their show
    // routine.
    if (end_line && !(mptr->mask & MOD_NAMED_ONLY)) sim_print_stream(st, "\n");
    return SCPE_OK;
}

t_stat show_modifier_summary(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t context, int32_t* count) {
    t_stat last = SCPE_OK;
    // At device level extended rows are shown against unit 0, whatever unit the caller passed.
    UNIT* target = (context == static_cast<int32_t>(MOD_DEVICE)) ? dptr->units : uptr;
    for (MODIFIER* m = dptr->modifiers; m && m->mask != 0; ++m) {
        if (m->show_name == nullptr) continue;
        bool qualifies;
        // Extended rows qualify by level unless they are to be shown by name alone. Plain rows
        // belong to the unit display and qualify when the unit's flags hold their value. With mask
        // 0x30 and value 0x10, flags 0x11 qualify and 0x21 do not.
        if (m->mask & MOD_EXTENDED)
            qualifies = (m->mask & static_cast<uint32_t>(context)) && !(m->mask & MOD_NAMED_ONLY);
        else
            qualifies = context == static_cast<int32_t>(MOD_UNIT) &&
                        (uptr->flags & m->mask) == static_cast<uint32_t>(m->value);
        if (!qualifies) continue;
        // Limits a line to three items, counting those the caller printed before. After capacity
        // and attachment one modifier fits. The next one starts a new line, where the reset
        // counter brings the tab back.
        if (*count > 2) {
            sim_print_stream(st, "\n");
            *count = 0;
        }
        // A show routine that failed printed nothing, so no separator for
        // the next one.
        if (last == SCPE_OK) print_separator(st, count);
        last = show_one_modifier(st, target, m, nullptr, 0);
    }
    // A failing show routine does not stop the summary or reach the caller. Its status serves to
    // decide about the next separator.
    return SCPE_OK;
}

const char* sim_format_capacity(DEVICE* dptr, UNIT* uptr) {
    // The text lives in one static buffer, so the next call overwrites it. Use or copy the result
    // before formatting another capacity.
    static char buffer[64];
    uint64_t capacity = uptr->capacity;
    // Such a device keeps its capacity in 512-byte sectors, so 80000 becomes 40960000 before
    // scaling.
    if (dptr->flags & DEVICE_SECTORS) capacity *= 512;
    uint64_t base = ((uptr->flags & UNIT_KIB) || (sim_switch_word & SWMASK('B'))) ? 1024 : 1000;
    const char* scale = "";
    // A unit of measure is used from ten of it upward, which keeps at least two digits after the
    // truncating division. With base 1000, 9999 stays as it is, 5000000 becomes 5000K and 40960000
    // becomes 40M. With base 1024, 20480 becomes 20K.
    if (capacity >= 10 * base * base) {
        capacity /= base * base;
        scale = "M";
    } else if (capacity >= 10 * base) {
        capacity /= base;
        scale = "K";
    }
    // An increment of 0 counts as 1, which also avoids a division by zero below. A width of 16
    // with increment 2 gives 8 and the letter B, while the same width with increment 1 gives W.
    uint32_t incr = dptr->addr_incr ? dptr->addr_incr : 1;
    std::snprintf(buffer, sizeof(buffer), "%llu%s%s", static_cast<unsigned long long>(capacity),
                  scale, (dptr->data_width / incr) <= 8 ? "B" : "W");
    return buffer;
}

// unit_count decides how the line begins. Above 1 the unit is one of several and its name is
// indented, and below 0 it was asked for by itself and is named at the margin. For 0 or 1 no name
// is printed, because the device line just above already identifies it.
t_stat show_unit_line(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t unit_count) {
    int32_t count = 0;
    if (unit_count > 1)
        sim_print_stream(st, "  %s%u", sim_dev_display_name(dptr), unit_number(dptr, uptr));
    else if (unit_count < 0)
        sim_print_stream(st, "%s%u", sim_dev_display_name(dptr), unit_number(dptr, uptr));
    if (uptr->flags & UNIT_FIXED) {
        print_separator(st, &count);
        sim_print_stream(st, "%s", sim_format_capacity(dptr, uptr));
    }
    if (uptr->flags & UNIT_ATTACHED) {
        print_separator(st, &count);
        sim_print_stream(st, "attached to %s", uptr->file_name.c_str());
        if (uptr->flags & UNIT_READ_ONLY) sim_print_stream(st, ", read only");
    } else if (uptr->flags & UNIT_ATTACHABLE) {
        print_separator(st, &count);
        sim_print_stream(st, "not attached");
    }
    show_modifier_summary(st, dptr, uptr, MOD_UNIT, &count);
    // A unit that printed neither a name nor an item gets no newline, so it leaves no blank line
    // behind.
    if (count || unit_count < 0 || unit_count > 1) sim_print_stream(st, "\n");
    return SCPE_OK;
}

// kind 0 adds the lines of the enabled units, kind 1 stops after the device, and kind 2 does so
// too but includes the description. These are the arg values of CONFIGURATION, DEVICES and
// FEATURES in show_global_table.
t_stat show_device_line(FILE* st, DEVICE* dptr, int32_t kind) {
    int32_t count = 0;
    sim_print_stream(st, "%s", sim_dev_display_name(dptr));
    if ((kind == 2 || (sim_switch_word & SWMASK('D'))) && dptr->description)
        sim_print_stream(st, "\t%s\n", dptr->description(dptr));
    if (dptr->flags & DEVICE_DISABLED) {
        sim_print_stream(st, "\tdisabled\n");
        return SCPE_OK;
    }
    // Disabled units are counted when they could be enabled again. Those fixed in the disabled
    // state are left out of both counts and so out of the total shown.
    uint32_t enabled = 0, can_enable = 0;
    for (uint32_t i = 0; i < dptr->unit_count; ++i) {
        const UNIT* up = dptr->units + i;
        if (!(up->flags & UNIT_DISABLED))
            ++enabled;
        else if (up->flags & UNIT_CAN_DISABLE)
            ++can_enable;
    }
    show_modifier_summary(st, dptr, dptr->units, MOD_DEVICE, &count);
    if (dptr->unit_count == 0) {
        // The device's name is still on an open line here, and for a device without units it is
        // ended if modifiers were printed.
        if (count) sim_print_stream(st, "\n");
    } else if (enabled == 0) {
        print_separator(st, &count);
        sim_print_stream(st, "all units disabled\n");
    } else if (enabled > 1 || can_enable > 0) {
        print_separator(st, &count);
        sim_print_stream(st, "%u units\n", enabled + can_enable);
    } else if (kind != 2 || dptr->description == nullptr || count) {
        sim_print_stream(st, "\n");
    }
    if (kind != 0) return SCPE_OK;
    for (uint32_t i = 0; i < dptr->unit_count; ++i) {
        UNIT* up = dptr->units + i;
        if (!(up->flags & UNIT_DISABLED))
            show_unit_line(st, dptr, up, static_cast<int32_t>(enabled + can_enable));
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW: global displays

void show_queue_unit_name(FILE* st, UNIT* uptr) {
    // An entry whose unit belongs to no known device is still listed, as Unknown, and the function
    // returns before it would use the device.
    DEVICE* dptr = sim_dev_of_unit(uptr);
    if (!dptr) {
        sim_print_stream(st, "  Unknown");
        return;
    }
    sim_print_stream(st, "  %s", sim_dev_display_name(dptr));
    // The unit number is left out for a device with one unit, where the device name is enough.
    if (dptr->unit_count > 1) sim_print_stream(st, " unit %u", unit_number(dptr, uptr));
}

namespace {

t_stat show_config(FILE* st, DEVICE*, UNIT*, int32_t kind, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    bool only_enabled = (sim_switch_word & SWMASK('E')) != 0;
    sim_print_stream(st, "%s simulator configuration%s\n\n", machine_name,
                     only_enabled ? " (enabled devices)" : "");
    for (int i = 0; machine_device_list[i]; ++i) {
        DEVICE* dptr = machine_device_list[i];
        if (!only_enabled || !(dptr->flags & DEVICE_DISABLED)) show_device_line(st, dptr, kind);
    }
    if (sim_switch_word & SWMASK('I')) {
        sim_print_stream(st, "\nInternal Devices%s\n\n", only_enabled ? " (enabled devices)" : "");
        for (DEVICE* dptr : sim_internal_devices) {
            // The internal device list ends at its first null entry, even if the container has
            // more room.
            if (dptr == nullptr) break;
            if (!only_enabled || !(dptr->flags & DEVICE_DISABLED)) show_device_line(st, dptr, kind);
        }
    }
    return SCPE_OK;
}

// The queue line of one unit: its name and when it is due.
void show_queue_entry(FILE* st, UNIT* uptr, double accumulated, double rate) {
    DEVICE* dptr = sim_dev_of_unit(uptr);
    // Two internal devices get wording that tells the user what the event means in place of their
    // names. They are recognised by exact name, so renaming either device has to be matched here.
    if (dptr && std::strcmp(dptr->name, "INT-STEP") == 0)
        sim_print_stream(st, "  Step timer");
    else if (dptr && std::strcmp(dptr->name, "INT-EXPECT") == 0)
        sim_print_stream(st, "  Expect fired");
    else
        show_queue_unit_name(st, uptr);
    std::string interval;
    // The instruction count is turned into seconds and the leftover microseconds are added. With
    // 2000000 instructions, a rate of 1000000 and 500000 microseconds left, the interval is 2.5
    // seconds. A rate of 0 leaves the text empty, which avoids the division and drops the
    // parentheses below.
    if (rate > 0) interval = sim_format_interval(accumulated / rate + uptr->usecs_remaining / 1000000.0);
    const char* idle = (uptr->flags & UNIT_IDLE_CAPABLE) ? " (Idle capable)" : "";
    bool has = !interval.empty();
    if (uptr->usecs_remaining == 0)
        sim_print_stream(st, " at %.0f%s%s%s%s\n", accumulated, has ? " (" : "", interval.c_str(),
                         has ? ")" : "", idle);
    else
        sim_print_stream(st, " at %.0f plus %.0f usecs%s%s%s%s\n", accumulated,
                         uptr->usecs_remaining, has ? " (" : "", interval.c_str(),
                         has ? " total)" : "", idle);
}

t_stat show_queue(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    double rate = sim_timer_inst_per_sec();
    std::string rate_text = sim_format_count(rate);
    double now = sim_elapsed_time();
    UNIT* head = sim_event_queue;
    // The end of the queue is marked by SIM_QUEUE_END and not by null. Both are tested here and in
    // the loop, as the marker is not a unit to be displayed.
    if (head == SIM_QUEUE_END || head == nullptr) {
        sim_print_stream(st, "%s event queue empty, time = %.0f, executing %s instructios/sec\n",
                         machine_name, now, rate_text.c_str());
    } else {
        sim_print_stream(st, "%s event queue status, time = %.0f, executing %s instructions/sec\n",
                         machine_name, now, rate_text.c_str());
        double accumulated = 0;
        for (UNIT* uptr = head; uptr && uptr != SIM_QUEUE_END; uptr = uptr->next) {
            // Later entries hold their delay relative to the one before, and the head's remaining
            // time is in sim_interval, counted as 0 when it is negative. With 100 left and
            // following delays of 50 and 25, the entries are due at 100, 150 and 175.
            accumulated += (uptr == head) ? (sim_interval > 0 ? sim_interval : 0) : uptr->delta_time;
            show_queue_entry(st, uptr, accumulated, rate);
        }
    }
    sim_show_clock_queues(st);

    // The posting list changes under other threads: capture its text under
    // the lock and print it afterwards.
    SIM_CAPTURE_BUFFER capture;
    {
        // Held while the posting list is walked, because other threads may link units into it. The
        // clock queues are shown before this point, so the lock covers no more than building the
        // text.
        std::lock_guard<std::recursive_mutex> hold(sim_async_lock);
        SIM_CAPTURE_BUFFER* saved = sim_capture_buffer;
        // While this is set, output goes to the local buffer. The former value must be put back
        // before the block ends, since the buffer is a local of this function and a previous
        // capture may be waiting to continue.
        sim_capture_buffer = &capture;
        sim_print_stream(st, "asynchronous pending event queue\n");
        UNIT* posted = sim_async_posting_head();
        if (posted == SIM_QUEUE_END || posted == nullptr) {
            sim_print_stream(st, "  Empty\n");
        } else {
            // Posted units are linked through async_next, separate from the next link that the
            // event queue uses.
            for (UNIT* uptr = posted; uptr && uptr != SIM_QUEUE_END; uptr = uptr->async_next) {
                DEVICE* dptr = sim_dev_of_unit(uptr);
                sim_print_stream(st, "  %s", dptr ? sim_dev_display_name(dptr) : "Unknown");
                if (dptr && dptr->unit_count > 1)
                    sim_print_stream(st, " unit %u", unit_number(dptr, uptr));
                sim_print_stream(st, " event delay %d\n", uptr->async_delay);
            }
        }
        sim_print_stream(st, "asynch latency: %d nanoseconds\n", 4000);
        sim_print_stream(st, "asynch instruction latency: %d instructions\n",
                         sim_async_check_interval);
        sim_capture_buffer = saved;
    }
    if (capture.data) {
        // Printed by length, so the text need not end in NUL. The buffer was handed over by the
        // capture and is freed here, and a capture with no data has nothing to print or free.
        sim_print_stream(st, "%.*s", static_cast<int>(capture.length), capture.data);
        std::free(capture.data);
    }
    return SCPE_OK;
}

t_stat show_time(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    sim_print_stream(st, "Time:\t%.0f\n", sim_elapsed_time());
    return SCPE_OK;
}

// SHOW NAMES (all devices) and SHOW dev NAMES.
t_stat show_names(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char* cptr) {
    // The device form describes one device and does not look at the rest of the line. The global
    // form lists the devices that have a logical name and skips the others.
    if (dptr) {
        if (dptr->logical_name)
            sim_print_stream(st, "%s -> %s\n", dptr->logical_name, dptr->name);
        else
            sim_print_stream(st, "no logical name assigned\n");
        return SCPE_OK;
    }
    if (*cptr) return SCPE_2MARG;
    for (int i = 0; machine_device_list[i]; ++i) {
        DEVICE* d = machine_device_list[i];
        if (d->logical_name) sim_print_stream(st, "%s -> %s\n", d->logical_name, d->name);
    }
    return SCPE_OK;
}

t_stat show_device_radix(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    sim_print_stream(st, "Radix=%u\n", dptr->data_radix);
    return SCPE_OK;
}

t_stat show_default(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    // Room for a path of 512 characters and its terminator. A longer path makes getcwd fail, which
    // is reported as SCPE_IOERR.
    char buffer[513];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) return SCPE_IOERR;
    sim_print_stream(st, "%s\n", buffer);
    return SCPE_OK;
}

t_stat show_on(FILE* st, DEVICE*, UNIT*, int32_t, const char* cptr) {
    if (*cptr) return SCPE_2MARG;
    // Starts at the current nesting level and works outward to level 0, which stands for commands
    // typed as input.
    for (int32_t level = sim_do_level; level >= 0; --level) {
        if (level == 0)
            sim_print_stream(st, "On Processing for input commands");
        else
            sim_print_stream(st, "On Processing at Do Nest Level: %d", level);
        sim_print_stream(st, " is %s\n", sim_do_levels[level].trap_on ? "enabled" : "disabled");
        // The action array is indexed by status code. Codes below STATUS_BASE have no name and are
        // shown as numbers.
        for (t_stat code = 1; code < STATUS_BASE; ++code) {
            if (const auto& action = sim_do_levels[level].on_actions[code])
                sim_print_stream(st, "    on %6d    %s\n", code, action->c_str());
        }
        // From STATUS_BASE on the codes have names, found in the status table at code minus
        // STATUS_BASE. The table must therefore cover the codes up to and including SCPE_MAX_ERR.
        for (t_stat code = STATUS_BASE; code <= SCPE_MAX_ERR; ++code) {
            if (const auto& action = sim_do_levels[level].on_actions[code])
                sim_print_stream(st, "    on %-6s    %s\n", sim_status_table[code - STATUS_BASE].name,
                                 action->c_str());
        }
        // The general error action and the CONTROL-C action have index values of their own and are
        // read separately from the two ranges above.
        if (const auto& action = sim_do_levels[level].on_actions[SIM_ON_ERROR])
            sim_print_stream(st, "    on ERROR     %s\n", action->c_str());
        if (const auto& action = sim_do_levels[level].on_actions[SIM_ON_CONTROL_C]) {
            sim_print_stream(st, "CONTROL+C/SIGINT Handling:\n");
            sim_print_stream(st, "    on CONTROL_C %s\n", action->c_str());
        }
        sim_print_stream(st, "\n");
    }
    if (sim_on_inherit_flag)
        sim_print_stream(st, "on state and actions are inherited by nested do commands and subroutines\n");
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW VERSION and the host facts it reports

// The regular-expression library the program is linked with, asked of the
// library itself, so the report is what actually runs.
std::string regex_library_version() {
    char version[64] = {};
    // The call is not told the buffer's size, so the array must be long enough for any version
    // text. A negative result gives an empty string, and show_version then reports no RegEx
    // support.
    if (pcre2_config(PCRE2_CONFIG_VERSION, version) < 0) return "";
    return version;
}

// A field of the first processor in /proc/cpuinfo, or empty.
std::string cpuinfo_field(const char* name) {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) return "";
    char line[512];
    std::string result;
    size_t n = std::strlen(name);
    while (std::fgets(line, sizeof(line), f)) {
        if (line[0] == '\n') break;  // end of the first processor
        // The character after the name must be a tab, blank or colon, so a longer word with the
        // same beginning does not match. The first matching line wins. On x86, "model" relies on
        // its own line coming before "model name", which has a blank in that place.
        if (std::strncmp(line, name, n) == 0 && (line[n] == '\t' || line[n] == ' ' || line[n] == ':')) {
            const char* colon = std::strchr(line, ':');
            if (colon == nullptr) continue;
            // The value begins after the colon and its blanks, and the newline kept by fgets is
            // removed together with trailing spaces.
            result = skip_blanks(colon + 1);
            while (!result.empty() && (result.back() == '\n' || result.back() == ' '))
                result.pop_back();
            break;
        }
    }
    std::fclose(f);
    return result;
}

}  // namespace

// cptr may be null here, unlike in the other displays of this file. The version variables are set
// in both forms, while SIM_OSTYPE is set just when full is nonzero, so a script that reads it
// depends on the full form having run.
t_stat show_version(FILE* st, DEVICE*, UNIT*, int32_t full, const char* cptr) {
    if (cptr && *cptr) return SCPE_2MARG;
    constexpr int major = 4, minor = 0, patch = 0;
    sim_setenv_value("SIM_MAJOR", "4");
    sim_setenv_value("SIM_MINOR", "0");
    sim_setenv_value("SIM_PATCH", "0");
    sim_print_stream(st, "%s simulator V%d.%d-%d", machine_name, major, minor, patch);
    sim_print_stream(st, " %s", "Current");
    sim_setenv_value("SIM_VERSION_MODE", "Current");
    if (full) {
        sim_print_stream(st, "\n    Simulator Framework Capabilities:");
        sim_print_stream(st, "\n        %s", "64b data");
        sim_print_stream(st, "\n        %s", "64b addresses");
        sim_print_stream(st, "\n        %s", "Threaded Ethernet Packet transports:PCAP:NAT:UDP");
        sim_print_stream(st, "\n        Idle/Throttling support is %savailable", "");
        sim_print_stream(st, "\n        Virtual Hard Disk (VHD) support");
        // Known at compile time from the size of a file offset. It decides whether raw disk
        // support is listed and which large-file line appears further down.
        constexpr bool large_files = sizeof(off_t) >= 8;
        if (large_files) sim_print_stream(st, "\n        RAW disk and CD/DVD ROM support");
        sim_print_stream(st, "\n        Asynchronous I/O support (%s)", "Lock free asynchronous event queue");
        sim_print_stream(st, "\n        Asynchronous Clock support");
        sim_print_stream(st, "\n        FrontPanel API Version %d", 12);

        sim_print_stream(st, "\n    Host Platform:");
#if defined(__clang__)
        sim_print_stream(st, "\n        Compiler: Clang %s", __clang_version__);
#elif defined(__GNUC__)
        sim_print_stream(st, "\n        Compiler: GCC %s", __VERSION__);
#else
        sim_print_stream(st, "\n        Compiler: unknown");
#endif
        // Cleared first, and its fields are read just when uname succeeded. Otherwise the OS line
        // is left out and the architecture is given as unknown.
        struct utsname host {};
        bool have_uname = uname(&host) == 0;
#ifdef NDEBUG
        const char* build = "Release";
#else
        const char* build = "Debug";
#endif
        // Turns the language date into its short year: 202002 divided by 100 is 2020, and the
        // remainder modulo 100 is 20, printed as C++20.
        sim_print_stream(st, "\n        Simulator Compiled as C++%ld (%s build) for %s on %s at %s",
                         (__cplusplus / 100) % 100, build, ZAR_BUILD_ARCH, __DATE__, __TIME__);
        sim_print_stream(st, "\n        Memory Access: %s Endian",
                         std::endian::native == std::endian::little ? "Little" : "Big");
        sim_print_stream(st, "\n        Memory Pointer Size: %d bits", static_cast<int>(sizeof(void*) * 8));
        sim_print_stream(st, "\n        %s", large_files ? "Large File (>2GB) support"
                                                         : "No Large File support");
        sim_print_stream(st, "\n        SDL Video support: %s", "No Video Support");
        std::string regex = regex_library_version();
        if (!regex.empty())
            sim_print_stream(st, "\n        PCRE2 RegEx (Version %s) support for EXPECT commands",
                             regex.c_str());
        else
            sim_print_stream(st, "\n        No RegEx support for EXPECT commands");
        sim_print_stream(st, "\n        OS clock resolution: %dms", static_cast<int>(sim_os_clock_resolution_ms));
        sim_print_stream(st, "\n        Time taken by msleep(1): %dms", static_cast<int>(sim_os_sleep_min_ms));
        if (have_uname)
            sim_print_stream(st, "\n        OS: %s %s %s %s %s", host.sysname, host.nodename,
                             host.release, host.version, host.machine);
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        sim_print_stream(st, "\n        Architecture: %s, Processors: %ld",
                         have_uname ? host.machine : "unknown", processors);
        // The processor as the host names it: model name, family as the
        // level, model and stepping as the revision (two hex digits each).
        std::string id = cpuinfo_field("model name");
        // Hosts whose cpuinfo has no "model name" line get no processor line at all.
        if (!id.empty()) {
            auto number = [](const char* field) {
                // The temporary string lives until the end of the full expression, so its text is
                // still there while strtoul reads it. A missing field is an empty string and
                // yields 0.
                return static_cast<unsigned>(std::strtoul(cpuinfo_field(field).c_str(), nullptr, 10));
            };
            unsigned model = number("model"), stepping = number("stepping");
            // Model 85 and stepping 7 print as 5507. The masks keep each number to its low eight
            // bits, so the revision stays at four digits.
            sim_print_stream(st, "\n        Processor Id: %s, Level: %s, Revision: %02x%02x", id.c_str(),
                             cpuinfo_field("cpu family").c_str(), model & 0xFF, stepping & 0xFF);
        }
        sim_setenv_value("SIM_OSTYPE", have_uname ? host.sysname : "Unknown");
    }
    // The precision takes at most eight characters of the id and the width pads a shorter one. The
    // full form puts it on a line of its own, the short form on the same line as the version.
    sim_print_stream(st, "%sgit commit id: %8.8s", full ? "\n        " : "        ", sim_revision_id);
    sim_setenv_value("SIM_GIT_COMMIT_ID", sim_revision_id);
    sim_setenv_value("SIM_GIT_COMMIT_TIME", sim_revision_time);
    if (full) sim_print_stream(st, "%sgit commit time: %s", "\n        ", sim_revision_time);
    sim_print_stream(st, "\n");
    return SCPE_OK;
}

t_stat show_dev_debug(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t unit_form, const char*) {
    // Refused when the device has neither the debug flag nor an option table. Having one of them
    // is enough to show the state.
    if (!(dptr->flags & DEVICE_DEBUG) && dptr->debug_flags == nullptr) return SCPE_NOFNC;
    // The names of the table rows whose bits are all set, each bit once.
    auto print_mask = [&](uint32_t mask) {
        // Without a table there are no names to print, so a nonzero mask is reported simply as
        // enabled.
        if (dptr->debug_flags == nullptr) {
            sim_print_stream(st, "Debugging enabled");
            return;
        }
        sim_print_stream(st, "Debug=");
        bool any = false;
        for (DEBTAB* d = dptr->debug_flags; d->name; ++d) {
            // A row with mask 0 would match any value and is skipped. Rows are taken in table
            // order and their bits removed: for mask 3 and rows A=1, B=2, AB=3 the output is
            // "A;B", but with AB listed first it is "AB". Bits that no row covers are not shown.
            if (d->mask != 0 && (mask & d->mask) == d->mask) {
                mask &= ~d->mask;
                sim_print_stream(st, "%s%s", any ? ";" : "", d->name);
                any = true;
            }
        }
    };
    auto print_line = [&](uint32_t mask) {
        if (mask == 0)
            sim_print_stream(st, "Debugging disabled");
        else
            print_mask(mask);
        sim_print_stream(st, "\n");
    };
    // The unit form shows that one unit and stops. The device form goes on to list the units that
    // have a debug mask of their own.
    if (unit_form) {
        print_line(uptr->debug_mask);
        return SCPE_OK;
    }
    print_line(dptr->debug_mask);
    for (uint32_t i = 0; i < dptr->unit_count; ++i) {
        UNIT* up = dptr->units + i;
        if (up->debug_mask == 0) continue;
        sim_print_stream(st, "%s: ", sim_unit_display_name(up));
        print_line(up->debug_mask);
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Tables

CMDTAB set_global_table[] = {
    {"CONSOLE", sim_set_console, 0, "*Commands SET Console", nullptr, nullptr},
    {"REMOTE", sim_set_remote, 0, "*Commands SET Remote", nullptr, nullptr},
    {"BREAK", breakpoint_cmd, 0, "*Commands SET Breakpoints", nullptr, nullptr},
    {"NOBREAK", breakpoint_cmd, 2, "*Commands SET Breakpoints", nullptr, nullptr},
    {"DEFAULT", cd_cmd, 1, "*Commands SET Working_Directory", nullptr, nullptr},
    {"TELNET", sim_set_telnet, 0, nullptr, nullptr, nullptr},
    {"NOTELNET", sim_set_notelnet, 0, nullptr, nullptr, nullptr},
    {"LOG", sim_set_logon, 0, "*Commands SET Log", nullptr, nullptr},
    {"NOLOG", sim_set_logoff, 0, "*Commands SET Log", nullptr, nullptr},
    {"DEBUG", sim_set_debon, 0, "*Commands SET Debug", nullptr, nullptr},
    {"NODEBUG", sim_set_deboff, 0, "*Commands SET Debug", nullptr, nullptr},
    {"THROTTLE", sim_set_throt, 1, "*Commands SET Throttle", nullptr, nullptr},
    {"NOTHROTTLE", sim_set_throt, 0, "*Commands SET Throttle", nullptr, nullptr},
    {"CLOCKS", sim_set_clock, 1, "*Commands SET Clock", nullptr, nullptr},
    {"ASYNCH", set_asynch_cmd, 1, "*Commands SET Asynch", nullptr, nullptr},
    {"NOASYNCH", set_asynch_cmd, 0, "*Commands SET Asynch", nullptr, nullptr},
    {"ENVIRONMENT", set_environment_cmd, 1, "*Commands SET Environment", nullptr, nullptr},
    {"ON", set_on_cmd, 1, "*Commands SET On", nullptr, nullptr},
    {"NOON", set_on_cmd, 0, "*Commands SET On", nullptr, nullptr},
    {"VERIFY", set_verify_cmd, 1, "*Commands SET Verify", nullptr, nullptr},
    {"VERBOSE", set_verify_cmd, 1, "*Commands SET Verify", nullptr, nullptr},
    {"NOVERIFY", set_verify_cmd, 0, "*Commands SET Verify", nullptr, nullptr},
    {"NOVERBOSE", set_verify_cmd, 0, "*Commands SET Verify", nullptr, nullptr},
    {"MESSAGE", set_message_cmd, 1, "*Commands SET Message", nullptr, nullptr},
    {"NOMESSAGE", set_message_cmd, 0, "*Commands SET Message", nullptr, nullptr},
    {"QUIET", set_quiet_cmd, 1, "*Commands SET Quiet", nullptr, nullptr},
    {"NOQUIET", set_quiet_cmd, 0, "*Commands SET Quiet", nullptr, nullptr},
    {"PROMPT", set_prompt_cmd, 0, "*Commands SET Prompt", nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

// The number in each row is what the handler receives as its third argument: the radix, the enable
// state, or the debug form in which 1 is on and 0 is off. The row of nulls ends the table.
SUBTAB set_device_table[] = {
    {"OCTAL", set_device_radix, nullptr, 8, nullptr},
    {"DECIMAL", set_device_radix, nullptr, 10, nullptr},
    {"HEX", set_device_radix, nullptr, 16, nullptr},
    {"BINARY", set_device_radix, nullptr, 2, nullptr},
    {"ENABLED", set_device_enable, nullptr, 1, nullptr},
    {"DISABLED", set_device_enable, nullptr, 0, nullptr},
    {"DEBUG", set_device_debug, nullptr, 1, nullptr},
    {"NODEBUG", set_device_debug, nullptr, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

// Here DEBUG and NODEBUG pass 3 and 2, with bit 1 set, so that set_device_debug changes the unit's
// mask. Using the device table's 1 and 0 would change the whole device instead.
SUBTAB set_unit_table[] = {
    {"ENABLED", set_unit_enabled, nullptr, 1, nullptr},
    {"DISABLED", set_unit_enabled, nullptr, 0, nullptr},
    {"DEBUG", set_device_debug, nullptr, 3, nullptr},
    {"NODEBUG", set_device_debug, nullptr, 2, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

// Handlers in this table are called with null device and unit. The number selects a variant of a
// shared routine: show_config gets 0, 1 or 2 for its three displays, and VERSION passes 1 for the
// full report. The null row marks the end.
SUBTAB show_global_table[] = {
    {"CONFIGURATION", nullptr, show_config, 0, "sh{ow} c{onfiguration}   show configuration\n"},
    {"DEVICES", nullptr, show_config, 1, "sh{ow} d{evices}         show devices\n"},
    {"FEATURES", nullptr, show_config, 2, "sh{ow} fea{tures}        show system devices with descriptions\n"},
    {"QUEUE", nullptr, show_queue, 0, "sh{ow} q{ueue}           show event queue\n"},
    {"TIME", nullptr, show_time, 0, "sh{ow} t{ime}            show simulated time\n"},
    {"MODIFIERS", nullptr, show_dev_modifiers, 0, "sh{ow} m{odifiers}       show SET commands for all devices\n"},
    {"NAMES", nullptr, show_names, 0, "sh{ow} n{ames}           show logical names\n"},
    {"SHOW", nullptr, show_dev_show, 0, "sh{ow} s{how}            show SHOW commands for all devices\n"},
    {"VERSION", nullptr, show_version, 1, "sh{ow} v{ersion}         show simulator version\n"},
    {"DEFAULT", nullptr, show_default, 0, "sh{ow} def{ault}         show current directory\n"},
    {"CONSOLE", nullptr, sim_show_console, 0, "sh{ow} cons{ole}         show console options\n"},
    {"REMOTE", nullptr, sim_show_remote, 0, "sh{ow} rem{ote}          show remote console configuration\n"},
    {"BREAK", nullptr, show_break, 0, "sh{ow} b{reak} <list>    show breakpoints\n"},
    {"LOG", nullptr, sim_show_log, 0, "sh{ow} log              show log destination\n"},
    {"TELNET", nullptr, sim_show_telnet, 0, nullptr},
    {"DEBUG", nullptr, sim_show_debug, 0, "sh{ow} deb{ug}           show debug output destination\n"},
    {"THROTTLE", nullptr, sim_show_throt, 0, "sh{ow} thr{ottle}        show throttle configuration\n"},
    {"ASYNCH", nullptr, show_asynch_state, 0, "sh{ow} asy{nch}          show asynchronous I/O state\n"},
    {"ETHERNET", nullptr, eth_show_devices, 0, "sh{ow} eth{ernet}        show host Ethernet interfaces\n"},
    {"SERIAL", nullptr, sim_show_serial, 0, "sh{ow} ser{ial}          show host serial ports\n"},
    {"MULTIPLEXER", nullptr, tmxr_show_multiplexer, 0, "sh{ow} mul{tiplexer}     show open multiplexer devices\n"},
    {"MUX", nullptr, tmxr_show_multiplexer, 0, "sh{ow} mux              show open multiplexer devices\n"},
    {"CLOCKS", nullptr, sim_show_clocks, 0, "sh{ow} clocks            show calibrated timers\n"},
    {"SEND", nullptr, show_send, 0, "sh{ow} send {dev:line}   show pending SEND data\n"},
    {"EXPECT", nullptr, show_expect, 0, "sh{ow} expect {dev:line} show EXPECT rules\n"},
    {"ON", nullptr, show_on, 0, "sh{ow} on               show ON actions\n"},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

// These rows also serve the default device when no device is named, through the last fallback in
// show_dispatch.
SUBTAB show_device_table[] = {
    {"RADIX", nullptr, show_device_radix, 0, nullptr},
    {"DEBUG", nullptr, show_dev_debug, 0, nullptr},
    {"MODIFIERS", nullptr, show_dev_modifiers, 0, nullptr},
    {"NAMES", nullptr, show_names, 0, nullptr},
    {"SHOW", nullptr, show_dev_show, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

// The 1 selects the unit form of show_dev_debug, which prints the mask of the named unit alone.
SUBTAB show_unit_table[] = {
    {"DEBUG", nullptr, show_dev_debug, 1, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};
