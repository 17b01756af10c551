// Terminal multiplexer library: connects the lines of a simulated terminal
// device to the host (incoming Telnet or raw TCP calls on a listening port,
// outgoing TCP connections, UDP peers, host serial ports, and an internal
// loopback).
//
// A device owns one TMXR and an array of TMLN. ATTACH hands its text to
// tmxr_attach (the attach grammar); the device's poll service then calls
// tmxr_poll_conn for new connections, tmxr_poll_rx and tmxr_getc_ln for
// input, tmxr_putc_ln and tmxr_poll_tx for output. Everything runs on the
// simulation thread and never blocks it: sockets are non-blocking and
// connection attempts complete in later polls.
//
//   sim_tmxr.cpp       descriptors, attach grammar, attach strings, DEV:n
//   sim_tmxr_io.cpp    line input and output, Telnet, packets, speeds,
//                      scheduling by line events
//   sim_tmxr_poll.cpp  connection poll, banners, modem signals, line reset
#pragma once

#include "sim_defs.h"
#include "sim_expect.h"
#include "sim_serial.h"
#include "sim_sock.h"

#include <cstdint>
#include <string>
#include <vector>

struct SERIAL_PORT;
struct SHARED_LOG_FILE;
struct TMXR;

// Result flag of tmxr_getc_ln: a character is in the low 8 bits.
constexpr int32_t LINE_CHAR_VALID = 0x8000;

// Debug flags every multiplexer device has (merged by RESET -P).
constexpr uint32_t TMXR_DBG_XMT = 0x200000;
constexpr uint32_t TMXR_DBG_RCV = 0x400000;
constexpr uint32_t TMXR_DBG_RET = 0x800000;
constexpr uint32_t TMXR_DBG_MDM = 0x1000000;
constexpr uint32_t TMXR_DBG_CON = 0x2000000;
constexpr uint32_t TMXR_DBG_ASY = 0x4000000;
constexpr uint32_t TMXR_DBG_TRC = 0x8000000;
constexpr uint32_t TMXR_DBG_PXMT = 0x10000000;
constexpr uint32_t TMXR_DBG_PRCV = 0x20000000;
constexpr uint32_t TMXR_DBG_EXP = 0x40000000;
constexpr uint32_t TMXR_DBG_SEND = 0x80000000;

// Telnet receive states.
enum TELNET_STATE : int32_t {
    TNS_NORM = 0,  // data
    TNS_IAC = 1,   // after IAC
    TNS_WILL = 2,
    TNS_WONT = 3,
    TNS_SKIP = 4,  // after DONT
    TNS_CRPAD = 5, // after CR with binary off
    TNS_DO = 6,
};

// Telnet bytes and options.
constexpr uint8_t TN_IAC = 255;
constexpr uint8_t TN_DONT = 254;
constexpr uint8_t TN_DO = 253;
constexpr uint8_t TN_WONT = 252;
constexpr uint8_t TN_WILL = 251;
constexpr uint8_t TN_SB = 250;
constexpr uint8_t TN_BRK = 243;
constexpr uint8_t TN_SE = 240;
constexpr uint8_t TN_BIN = 0;
constexpr uint8_t TN_ECHO = 1;
constexpr uint8_t TN_SGA = 3;
constexpr uint8_t TN_LINE = 34;

// The name of a Telnet byte (a command or an option) in the table of 53,
// or NULL.
const char* tmxr_telnet_name(uint8_t byte);
// True for an option the library refuses (named in the table, not BINARY,
// ECHO, SGA or LINEMODE).
bool tmxr_telnet_refuses(uint8_t option);

// Option flags of a Telnet connection.
constexpr uint8_t TNOS_DONT = 0x1;  // a DONT has been sent
constexpr uint8_t TNOS_WONT = 0x2;  // a WONT has been sent

struct TMLN {
    int32_t connected = 0;              // 1 connected, 0 not, -1 disabled
    SOCKET socket = INVALID_SOCKET;     // data connection
    std::string peer;                   // [host]:port of a caller, or the destination
    SOCKET listener = INVALID_SOCKET;   // this line's own listener
    std::string line_port;              // its listen port as given; UDP: the local port
    uint32_t connect_time = 0;          // host ms when connected
    int32_t telnet_state = TNS_NORM;
    int32_t receive_enabled = 0;        // set by the device
    int32_t transmit_enabled = 0;       // cleared by a stall
    int32_t cr_strip = 0;               // binary off: drop LF/NUL after CR
    bool telnet_off = false;            // raw data on this connection
    std::vector<uint8_t> option_flags;  // 256 TNOS_* bytes while Telnet runs
    int32_t rx_remove = 0, rx_insert = 0, rx_size = 0, rx_total = 0, rx_packets = 0;
    int32_t tx_remove = 0, tx_insert = 0, tx_total = 0, tx_packets = 0, tx_dropped = 0,
            tx_stalled = 0, tx_size = 0;
    bool buffered = false;              // transmit ring keeps output while disconnected
    bool modem_control = false;
    bool port_speed_control = false;
    uint32_t modem_bits = 0;
    FILE* log = nullptr;                // transmit log
    SHARED_LOG_FILE* log_record = nullptr;  // its shared record (one per file)
    std::string log_name;
    std::vector<uint8_t> rx_buffer;
    std::vector<uint8_t> rx_break;      // 1: the byte came with a BREAK
    std::vector<uint8_t> tx_buffer;
    std::vector<uint8_t> rx_packet;     // reassembly
    uint32_t rx_packet_fill = 0;
    uint32_t rx_speed = 0;              // bps, 0 unlimited
    double speed_factor = 1;            // 1..32; 0 taken as 1
    uint32_t rx_delay = 0;              // usecs per character
    double rxnexttime = 0;              // simulated time of the next received character
    uint32_t tx_speed = 0;
    uint32_t tx_delay = 0;
    double txnexttime = 0;
    int32_t tx_done = 0;                // a send failed hard
    std::vector<uint8_t> tx_packet;     // length prefix + packet
    uint32_t tx_packet_size = 0, tx_packet_sent = 0;
    TMXR* mux = nullptr;
    std::string serial_config;          // "9600-8N1"
    SERIAL_PORT* serial_port = nullptr;
    bool serial_connect_pending = false;  // the next poll reports a connection
    SOCKET connecting = INVALID_SOCKET; // outgoing connection in progress
    std::string destination;            // CONNECT= target
    bool loopback = false;
    bool datagram = false;
    bool packet = false;
    int32_t loop_remove = 0, loop_insert = 0, loop_count = 0;
    std::vector<uint8_t> loop_buffer;
    UNIT* input_unit = nullptr;         // polled for this line's input
    UNIT* output_unit = nullptr;        // and output
    DEVICE* line_device = nullptr;      // shown when it differs from the multiplexer's
    EXPECT_CONTEXT expect;
    SEND_CONTEXT send;
};

struct TMXR {
    int32_t line_count = 0;
    std::string port;                   // the multiplexer listener as given
    SOCKET listener = INVALID_SOCKET;
    TMLN* lines = nullptr;
    int32_t* line_order = nullptr;      // order offered to callers; NULL: 0, 1, ...
    DEVICE* device = nullptr;
    UNIT* poll_unit = nullptr;
    std::string log_template;
    int32_t buffer_size = 0;            // 0 unbuffered
    int32_t sessions = 0;
    uint32_t poll_interval = 1;         // seconds between connection polls
    uint32_t last_poll_time = 0;        // host ms; 0: first poll pending
    uint32_t ring_start = 0;            // host ms; 0: no call ringing
    std::string ring_peer;
    SOCKET ring_socket = INVALID_SOCKET;
    bool telnet_off = false;            // default for callers of the listener
    bool modem_control = false;
    bool port_speed_control = false;
    bool packet = false;
    bool datagram = false;
};

// The Telnet start sequence: WILL LINEMODE, WILL SGA, WILL ECHO, WILL
// BINARY, DO BINARY.
extern const uint8_t tmxr_telnet_start[15];

// The open multiplexers, in order of first successful attach.
extern std::vector<TMXR*> tmxr_open_devices;

// Descriptors and attach grammar.
t_stat tmxr_attach(TMXR* mp, UNIT* uptr, const char* text);
t_stat tmxr_detach(TMXR* mp, UNIT* uptr);
t_stat tmxr_open_master(TMXR* mp, const char* text);
t_stat tmxr_close_master(TMXR* mp);
t_stat tmxr_set_config_line(TMLN* lp, const char* config);
// For SHOW SERIAL: the device name, line number and destination of a line.
void tmxr_serial_line_info(const TMLN* lp, std::string* device, int32_t* line, std::string* destination);
t_stat tmxr_set_line_loopback(TMLN* lp, bool on);
t_stat tmxr_set_speed_mode(TMXR* mp);
TMLN* tmxr_find_line(UNIT* uptr, const char* text, TMXR* mp, t_stat* status);
t_stat tmxr_locate_line(const char* text, TMLN** line, SEND_CONTEXT** send, EXPECT_CONTEXT** expect);
const char* tmxr_send_expect_line_name(const SEND_CONTEXT* send, const EXPECT_CONTEXT* expect);
std::string tmxr_mux_attach_string(TMXR* mp);
std::string tmxr_line_attach_string(TMLN* lp);
void tmxr_add_to_open_list(TMXR* mp);
int32_t tmxr_line_number(const TMLN* lp);

// The console's one-line multiplexer and the machine's console units, set
// by the console device when it exists; tmxr_set_console_units makes the
// units the line's input and output units.
extern TMXR* tmxr_console_mux;
extern UNIT* tmxr_console_input_unit;
extern UNIT* tmxr_console_output_unit;
t_stat tmxr_set_console_units();

// Line input and output.
void tmxr_poll_rx(TMXR* mp);
int32_t tmxr_getc_ln(TMLN* lp);
t_stat tmxr_putc_ln(TMLN* lp, int32_t chr);
int32_t tmxr_send_buffered_data(TMLN* lp);
void tmxr_poll_tx(TMXR* mp);
int32_t tmxr_rx_count_ln(TMLN* lp);
int32_t tmxr_tx_pending_ln(const TMLN* lp);
t_stat tmxr_get_packet_ln(TMLN* lp, const uint8_t** packet, size_t* size);
t_stat tmxr_put_packet_ln(TMLN* lp, const uint8_t* data, size_t size);
void tmxr_line_puts(TMLN* lp, const char* text);
// Library text for the peer (banners): into the ring and out, past the
// line's log and EXPECT rules, which see only what the simulated system
// writes.
void tmxr_queue_raw(TMLN* lp, const uint8_t* data, size_t length);
void tmxr_line_write(TMLN* lp, const uint8_t* data, size_t length);
void tmxr_line_printf(TMLN* lp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tmxr_line_vprintf(TMLN* lp, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
t_stat tmxr_set_line_speed(TMLN* lp, const char* speed);
int32_t tmxr_parse_speed(const char* speed);
void tmxr_init_line_buffers(TMLN* lp);
void tmxr_resize_buffers(TMLN* lp, int32_t size);
// Instructions per second for pacing: the calibrated rate, or a fixed
// stand-in before the first calibration.
double tmxr_inst_per_sec();

// Scheduling device units by line events.
t_stat tmxr_activate(UNIT* uptr, int32_t interval);
t_stat tmxr_reactivate(UNIT* uptr, int32_t interval);
t_stat tmxr_activate_after(UNIT* uptr, uint32_t usecs);
t_stat tmxr_reactivate_after(UNIT* uptr, uint32_t usecs);
t_stat tmxr_clock_coschedule(UNIT* uptr, int32_t interval);
t_stat tmxr_clock_coschedule_restart(UNIT* uptr, int32_t interval);
t_stat tmxr_clock_coschedule_tmr(UNIT* uptr, int32_t tmr, int32_t ticks);
int32_t tmxr_connection_poll_time(UNIT* uptr, int32_t interval);

// Connection poll, banners, modem signals and line reset.
int32_t tmxr_poll_conn(TMXR* mp);
t_stat tmxr_reset_ln(TMLN* lp);
t_stat tmxr_close_ln(TMLN* lp);
t_stat tmxr_reset_ln_ex(TMLN* lp, bool close_serial);
t_stat tmxr_detach_ln(TMLN* lp);
void tmxr_close_line_sockets(TMLN* lp, bool close_listener, bool close_connecting);
t_stat tmxr_set_get_modem_bits(TMLN* lp, uint32_t set, uint32_t clear, uint32_t* incoming);
t_stat tmxr_set_modem_control_mode(TMXR* mp, bool on);
void tmxr_report_connection(TMXR* mp, TMLN* lp);
void tmxr_report_disconnection(TMLN* lp);
// Starts an outgoing connection of a line to its network destination.
void tmxr_start_connect(TMLN* lp);
// Takes an accepted socket on a line: connected, Telnet start, banner.
void tmxr_take_connection(TMXR* mp, TMLN* lp, SOCKET sock, const std::string& peer);

// Debug output of the library through the multiplexer's device.
void tmxr_debug(uint32_t mask, const TMLN* lp, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void tmxr_trace(const TMLN* lp, const char* routine);

// Line logs: a file is opened once and shared by every line (and every
// other log holder) that names it, so their buffered output cannot
// interleave.
t_stat tmxr_open_line_log(TMLN* lp, const char* name);
void tmxr_close_line_log(TMLN* lp);
// LOG=n=file and NOLOG=n of a device (which parses the line number).
t_stat tmxr_set_line_log(int32_t line, const char* file, TMXR* mp);
t_stat tmxr_clear_line_log(int32_t line, TMXR* mp);

// SHOW MULTIPLEXER and the displays multiplexer devices hang on their SHOW
// modifiers (the context is the device's TMXR).
t_stat tmxr_show_multiplexer(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* text);
void tmxr_show_mux_detail(FILE* st, TMXR* mp);
t_stat tmxr_show_summary(FILE* st, UNIT* uptr, int32_t value, const void* context);
// value 1: CONNECTIONS; value 0: STATISTICS.
t_stat tmxr_show_connection_status(FILE* st, UNIT* uptr, int32_t value, const void* context);
t_stat tmxr_show_lines(FILE* st, UNIT* uptr, int32_t value, const void* context);
// The per-line blocks; line -1 leaves out the line heading.
void tmxr_show_line_connection(FILE* st, TMLN* lp, int32_t line);
void tmxr_show_line_statistics(FILE* st, TMLN* lp, int32_t line);
// DISCONNECT=n (value 1: the line is the text) or the unit's own line
// (value 0); -C closes a serial line for good.
t_stat tmxr_dscln(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat tmxr_attach_help(FILE* st, DEVICE* dptr, int32_t no_title);

// Traffic trace of bits (XMT, RCV, ...) on the line's device: hex rows on a
// raw line, Telnet-aware text otherwise.
void tmxr_dbg_data(uint32_t bits, const TMLN* lp, const char* caption, const uint8_t* data, size_t count);
void tmxr_dbg_buf_char(char c);
void tmxr_dbg_buf_string(const char* text);
void tmxr_dbg_buf_telnet(uint8_t byte);
