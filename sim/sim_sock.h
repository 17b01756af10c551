// Sockets: a thin layer over the host's TCP and UDP sockets for the
// terminal multiplexer library and the UDP Ethernet transport.
//
// It parses the address texts users type (port, host:port, [v6]:port,
// localport:host:port), opens listening, accepted and connecting sockets
// with the program's fixed options, polls a connection in progress, names
// socket ends, classifies read results and reports failures in one format.
// Every socket is non-blocking unless SOCK_OPT_BLOCKING is asked for, every
// listener is dual-stack, and sends never raise SIGPIPE.
//
// Host error codes are reported with the numbers and texts of the error
// table (the codes the program has always printed), mapped from errno; the
// last error and the report text are per thread.
#pragma once

#include "sim_defs.h"

#include <string>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;  // no socket, and the failure result

// Open options.
constexpr int32_t SOCK_OPT_REUSEADDR = 0x1;  // accepted; Linux listeners always reuse
constexpr int32_t SOCK_OPT_DATAGRAM = 0x2;   // UDP
constexpr int32_t SOCK_OPT_NODELAY = 0x4;    // no send coalescing on TCP
constexpr int32_t SOCK_OPT_BLOCKING = 0x8;   // leave the socket blocking

// Start-up: the host resolver is always the C library's; true.
bool sim_sock_load_resolver();

// Parses [host:]port. The outputs are cleared first and may be NULL. With
// a default host an empty or absent host becomes it. With validate, the
// result is 0 only when host and validate resolve to a common address (or
// are 127.0.0.1 and ::1). 0 or -1.
int sim_sock_parse_address(const char* text, std::string* host, const char* default_host,
                           std::string* port, const char* validate);
// The datagram form localport:host:port, or host:port without a local port.
int sim_sock_parse_local_remote(const char* text, std::string* host, std::string* port,
                                std::string* local_port);

// A listener on [interface:]port; parse_status receives 0 or -1 (also when
// the address cannot be resolved). INVALID_SOCKET on failure.
SOCKET sim_sock_open_listener(const char* spec, int32_t* parse_status, int32_t options);
// A connection to destination (default host and port when it lacks them),
// bound to local when given. A non-blocking connect returns while still in
// progress; poll it with sim_sock_check_connection.
SOCKET sim_sock_connect(const char* local, const char* destination, const char* default_host,
                        const char* default_port, int32_t options);
// One pending connection, or INVALID_SOCKET (silently when none waits). The
// peer receives the caller's numeric host, an IPv4 caller without ::ffff:.
SOCKET sim_sock_accept(SOCKET listener, std::string* peer, int32_t options);
// 1 connected, 0 still in progress, -1 failed.
int32_t sim_sock_check_connection(SOCKET sock);
// "[host]:port" of each end (numeric); 0.
int32_t sim_sock_get_names(SOCKET sock, std::string* local, std::string* peer);
// A receive result as bytes, 0 (nothing yet) or -1 (connection ended).
int32_t sim_sock_read_status(int32_t result);
void sim_sock_close(SOCKET sock);
// Formats (in a per-thread buffer) and returns the report of the calling
// thread's last socket error for the operation.
const char* sim_sock_report_error(const char* operation);

// Data transfer on a connected socket. Write: bytes taken, 0 when the send
// would block, -1 on an error. Read: bytes, 0 nothing yet, -1 connection
// ended (a stream peer that closed included). A datagram longer than the
// buffer is dropped whole (result 0, *truncated set when given).
int32_t sim_sock_write(SOCKET sock, const uint8_t* data, size_t length);
int32_t sim_sock_read(SOCKET sock, uint8_t* buffer, size_t size, bool datagram,
                      bool* truncated = nullptr);

// The table code of an errno value (the errno itself when not in the table)
// and the text of a table code (NULL when not in it).
int32_t sim_sock_error_code(int err);
const char* sim_sock_error_text(int32_t code);
