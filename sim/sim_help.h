// Help: the HELP command, the help engine that walks a help text written in
// the help markup, and the generators of device help from the device tables.
//
// Adding a device's help
// ----------------------
// The device generators below already answer HELP dev, HELP dev SET, SHOW,
// REGISTERS, ATTACH and BREAK from the device's tables: give modifiers a help
// text and registers a description and they show up. For prose of its own, a
// device sets the help field of its DEVICE to a routine that hands its own
// markup text to the engine:
//
//     const char rl_help_text[] =
//         " The RL11 controls up to four RL01/RL02 cartridge disks.\n"
//         "1 Hardware Description\n"
//         " The %D controller ...\n"
//         "1 Configuration\n"
//         " sim> SET %D RL02\n"
//         "1 $Set commands\n"
//         "1 $Show commands\n"
//         "1 $Registers\n";
//     t_stat rl_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic) {
//         return help_hier_run(st, dptr, uptr, flag, rl_help_text, topic);
//     }
//
// Markup: "n Name" opens a topic at level n (at most one level below the one
// before); a line beginning with a blank or "+" is text (each "+" indents
// four more); ";" is a comment. "$Registers", "$Set commands" and "$Show
// commands" are filled from the device's tables when shown. "?n Name" is
// used only when parameter n begins with T, t or 1. Escapes in text: %D the
// device, %U the unit, %S the simulator, %ns and %nH parameter n as text or
// as a nested help text, %% and %+ themselves. A device with an attach
// routine of its own help sets attach_help the same way; disk, tape,
// multiplexer and Ethernet devices get their library's ATTACH help by their
// DEVICE_TYPE_* flag. Nothing in the control program's own help text needs to
// change for a new device.
#pragma once

#include "sim_defs.h"

#include <cstdio>
#include <initializer_list>

// Flag of help_hier_run and of device help routines: print the whole topic
// without prompting.
constexpr int32_t SIM_HELP_FLAT = static_cast<int32_t>(0x80000000u);

// The built-in help text (markup), embedded at build time.
extern const char* const sim_help_text;

t_stat help_cmd(int32_t arg, const char* text);

// The engine: shows the topic that the path (blank-separated topic names,
// "_" for a blank inside a name) reaches in the help text, flat or
// interactively. params are the texts of %ns, %nH and ?n.
t_stat help_hier_run(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flags, const char* help,
                     const char* path, std::initializer_list<const char*> params = {});

// Device help: with no text everything the device documents; otherwise
// REGISTERS, SET, SHOW, ATTACH, BREAK or a topic of the device's own help.
t_stat help_dev(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flags, const char* text);
t_stat help_dev_registers(FILE* st, DEVICE* dptr, bool silent);
t_stat help_dev_set(FILE* st, DEVICE* dptr, bool silent);
t_stat help_dev_show(FILE* st, DEVICE* dptr, bool silent);
t_stat help_dev_attach(FILE* st, DEVICE* dptr, bool silent);
t_stat help_dev_breakpoints(FILE* st, DEVICE* dptr, bool silent);

// SHOW {dev} MODIFIERS and SHOW {dev} SHOW: the SET or SHOW help of one
// device, or of every device when none is given.
t_stat show_dev_modifiers(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
t_stat show_dev_show(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
