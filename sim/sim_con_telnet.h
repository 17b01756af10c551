// The console line: CON-TELNET and its one-line multiplexer, which carry
// the simulated console terminal over Telnet or a host serial port instead
// of the host console window; SET CONSOLE TELNET=/NOTELNET/SERIAL=/NOSERIAL/
// SPEED=, SET and SHOW TELNET, and the connection check before a run.
#pragma once

#include "sim_defs.h"
#include "sim_tmxr.h"

#include <cstdio>

extern DEVICE sim_con_telnet_dev;
extern TMXR sim_con_tmxr;
extern TMLN sim_con_ldsc;

// CON-TELNET debug flags of its own (the others are the library's).
constexpr uint32_t CON_DBG_EXP = 0x1;
constexpr uint32_t CON_DBG_SND = 0x2;

// Once at start-up: links the line to its multiplexer and registers
// CON-TELNET among the internal devices.
void sim_con_telnet_init();
// At exit: closes the console's listener and serial port.
void sim_con_telnet_shutdown();

// Where the console is.
bool sim_con_is_telnet();   // the multiplexer listens
bool sim_con_is_serial();   // the line has a serial port
bool sim_con_connected();   // the line has a caller or a serial port

// Unit 0's service: connection poll and buffered output, every second.
t_stat sim_con_poll_svc(UNIT* uptr);

// SET CONSOLE items and the global SET/SHOW rows.
t_stat sim_set_telnet(int32_t arg, const char* text);
t_stat sim_set_notelnet(int32_t arg, const char* text);
t_stat sim_set_serial(int32_t arg, const char* text);
t_stat sim_set_noserial(int32_t arg, const char* text);
t_stat sim_set_cons_speed(int32_t arg, const char* text);
t_stat sim_show_telnet(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t arg, const char* text);
void sim_show_cons_speed(FILE* st);
void sim_show_cons_buff(FILE* st);

// Before every run: waits up to the given seconds for a Telnet caller.
t_stat sim_check_console(int32_t seconds);
