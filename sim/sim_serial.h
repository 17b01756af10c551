// Host serial ports: naming (host names and the generic serN), opening a port
// with its speed, size, parity and stop bits, the list of ports this program
// has open, modem signals, reads that mark where a BREAK arrived, SHOW SERIAL.
//
// Ports are POSIX terminals driven through termios. The host list is taken
// from /sys/class/tty (devices with a driver, less the 8250 placeholders of
// absent UARTs); any character device that is a terminal, such as a pty, can
// also be opened by its path. A port is opened without becoming the
// controlling terminal, non-blocking, exclusive (TIOCEXCL), raw, with HUPCL
// cleared so that closing never drops DTR. Everything runs on the simulation
// thread; nothing here ever blocks.
#pragma once

#include "sim_defs.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct TMLN;

// An open host port. Results use nullptr where no port could be had.
struct SERIAL_PORT {
    int fd = -1;
    bool has_modem_status = true;  // false for ptys: no modem lines to read or drive
    uint64_t device = 0;           // host device number, so two names of one port are one port
    uint8_t mark_state = 0;        // progress through a \377-escape split across reads
};

// One row of the open-port list.
struct SERIAL_PORT_ENTRY {
    SERIAL_PORT* port = nullptr;
    TMLN* line = nullptr;
    std::string name;    // at most 255 characters
    std::string config;  // at most 63 characters
};

// Modem signals of a line, shared with the terminal multiplexer: DTR and RTS
// are driven, the others read.
inline constexpr int32_t MODEM_DTR = 0x01;
inline constexpr int32_t MODEM_RTS = 0x02;
inline constexpr int32_t MODEM_DCD = 0x04;
inline constexpr int32_t MODEM_RNG = 0x08;
inline constexpr int32_t MODEM_CTS = 0x10;
inline constexpr int32_t MODEM_DSR = 0x20;

inline constexpr const char* SERIAL_DEFAULT_CONFIG = "9600-8N1";
// Stop-bit code for one and a half stop bits (the others are 1 and 2).
inline constexpr uint32_t SERIAL_STOP_1_5 = 15;

// Opens "name[;config]" (config defaults to "9600-8N1") for a line or for
// none. On failure returns nullptr with *status SCPE_OPENERR (no such port,
// busy, already open here, not a terminal) or the configuration's status.
SERIAL_PORT* sim_serial_open_port(const char* text, TMLN* lp, t_stat* status);
// Closes the port, frees it and removes it from the open-port list.
void sim_serial_close_port(SERIAL_PORT* port);
// Applies "speed-sizeParityStop" ("19200-7E1", "9600-8N1.5"; a digit in the
// parity place means no parity, as in "9600-81"); an empty text means
// "9600-8N1". SCPE_ARG for a malformed or unsupported configuration.
t_stat sim_serial_set_config(SERIAL_PORT* port, const char* config);
// Speeds without a standard termios code go through termios2.
t_stat sim_serial_config_port(SERIAL_PORT* port, uint32_t speed, uint32_t size, char parity, uint32_t stop);
// Raises and drops DTR and RTS (MODEM_DTR, MODEM_RTS); with incoming, reads
// DCD, RNG, CTS and DSR. A port without modem lines reports DCD, DSR and CTS.
t_stat sim_serial_modem_bits(SERIAL_PORT* port, int32_t set, int32_t clear, int32_t* incoming);
// Reads what has arrived, at most count bytes, without waiting. brk[i] is 1
// for the NUL byte that stands for a received BREAK. Returns the count, or -1
// when the host read fails.
int32_t sim_serial_read(SERIAL_PORT* port, char* buf, int32_t count, char* brk);
// Writes what the port takes now: the count written (0 when its buffer is
// full), or -1 when the host write fails.
int32_t sim_serial_write(SERIAL_PORT* port, const char* buf, int32_t count);
// Removes the port's row from the open-port list.
void sim_serial_forget_port(SERIAL_PORT* port);

// SHOW SERIAL.
t_stat sim_serial_list_ports(FILE* st);
t_stat sim_show_serial(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* cptr);

// The sorted host port list: serN, a description, a name, a name's
// description. Each returns false or empty when there is no such row.
bool sim_serial_port_by_index(int32_t index, std::string* name);
bool sim_serial_port_by_description(const std::string& description, std::string* name);
bool sim_serial_port_by_name(const std::string& typed, std::string* name);
std::string sim_serial_port_description(const std::string& name);

// Turns the host's marked input (a BREAK arrives as \377 \0 \0, a data byte
// \377 as \377 \377, a byte with a framing or parity error after \377 \0)
// into data bytes and break marks; keeps an escape split across reads in
// the port. Returns the number of data bytes put in out.
int32_t sim_serial_unmark(SERIAL_PORT* port, const uint8_t* in, int32_t n, char* out, char* brk);
