// Host console layer and console character I/O.
//
// The console terminal device reads keys with sim_poll_kbd and writes with
// sim_putchar; terminal devices convert characters by their terminal mode.
// The host console is switched between command mode (the terminal as the
// user had it, for the prompt) and run mode (keys raw and unechoed, polled
// without blocking) around every run; the mode the user had is put back on
// every way out of the program, signals included.
#pragma once

#include "sim_defs.h"

// Terminal mode value: a terminal device's unit flags shifted right by 16.
constexpr uint32_t TT_MODE_MASK = 0x3;   // character mode
constexpr uint32_t TT_MODE_7B = 0x0;     // 7 bits
constexpr uint32_t TT_MODE_8B = 0x1;     // 8 bits, unchanged
constexpr uint32_t TT_MODE_UC = 0x2;     // upper case
constexpr uint32_t TT_MODE_7P = 0x3;     // 7 bits, non-printing output suppressed
constexpr uint32_t TT_PAR_MASK = 0xC;    // parity on input
constexpr uint32_t TT_PAR_SPACE = 0x0;
constexpr uint32_t TT_PAR_MARK = 0x4;
constexpr uint32_t TT_PAR_EVEN = 0x8;
constexpr uint32_t TT_PAR_ODD = 0xC;
constexpr uint32_t TT_MODE_KSR = 0x10;   // upper case, mark parity, no output from 96 up

// The console's special characters (the registers WRU, BRK, DEL and PCHAR of
// the console device).
extern int32_t sim_int_char;     // interrupt character, Ctrl-E
extern int32_t sim_brk_char;     // break character, 0 none
extern int32_t sim_del_char;     // delete character, Backspace
extern uint32_t sim_tt_pchar;  // control characters that 7P mode prints

// The console device's units: 0 polls for connections (its service belongs
// to the console device), 1 writes out buffered escape sequences.
extern UNIT sim_con_units[2];

// Debug flags of the console device used here.
constexpr uint32_t CON_DBG_TRC = 0x8000000;
constexpr uint32_t CON_DBG_XMT = 0x200000;
constexpr uint32_t CON_DBG_RCV = 0x400000;

t_stat sim_poll_kbd();
t_stat sim_putchar(int32_t c);
int32_t sim_tt_input_convert(int32_t c, uint32_t mode);
int32_t sim_tt_output_convert(int32_t c, uint32_t mode);

t_stat sim_ttinit();   // once at start-up
t_stat sim_ttrun();    // into run mode
t_stat sim_ttcmd();    // back to command mode
bool sim_ttisatty();   // standard input is an interactive terminal

// Host layer.
t_stat sim_os_ttrun();
t_stat sim_os_ttcmd();
t_stat sim_os_poll_kbd();
t_stat sim_con_flush_svc(UNIT* uptr);
