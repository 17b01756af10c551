// Sockets: address parsing, listeners, connections, accepts, connection
// checks, names, read results and error reports, on POSIX sockets.
//
// Listeners are dual-stack (an IPv6 socket with IPV6_V6ONLY off, so IPv4
// callers arrive as ::ffff:a.b.c.d, which accept strips) and always reuse
// their address: on Linux that only lets a listener rebind a port whose old
// connections linger in TIME_WAIT, never share a port another socket
// listens on. Sends use MSG_NOSIGNAL, so a vanished peer is an error
// result, not a signal.
#include "sim_sock.h"

#include "sim_print.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <strings.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Limit for a whole address text, host and port together: 1023 characters pass, 1024 are refused.
constexpr size_t ADDRESS_TEXT_MAX = 1023;

// Pairs the code given to callers with the host errno. It is searched by err in
// sim_sock_error_code and by code in sim_sock_error_text, so both values must stay unique in the
// table.
struct ErrorRow {
    int32_t code;
    int err;
    const char* text;
};

// The program's error table, in its order, with the errno each row stands for.
const ErrorRow error_table[] = {
    {10035, EWOULDBLOCK, "Operation would block"},
    {10063, ENAMETOOLONG, "File name too long"},
    {10036, EINPROGRESS, "Operation now in progress "},
    {10060, ETIMEDOUT, "Connection timed out"},
    {10056, EISCONN, "Transport endpoint is already connected"},
    {10054, ECONNRESET, "Connection reset by peer"},
    {10061, ECONNREFUSED, "Connection refused"},
    {10053, ECONNABORTED, "Connection aborted"},
    {10065, EHOSTUNREACH, "No route to host"},
    {10048, EADDRINUSE, "Address already in use"},
    {10047, EAFNOSUPPORT, "Address family not supported by protocol"},
    {10013, EACCES, "Permission denied"},
};

// One buffer per thread: a text returned by sim_sock_report_error lasts until the next report on
// the same thread, so copy it to keep it longer.
thread_local char report_buffer[256];

// Prints the report of errno for an operation.
void report(const char* operation) {
    // Printing can change errno. It is put back so that the close_keeping_error that often
    // follows, and then the caller, still see the error of the failed operation.
    int saved = errno;
    std::fputs(sim_sock_report_error(operation), stdout);
    std::fflush(stdout);
    errno = saved;
}

// Closes a half-open socket, keeping the error that made it fail.
void close_keeping_error(SOCKET s) {
    int saved = errno;
    ::close(s);
    errno = saved;
}

// F_SETFL replaces all the status flags at once, so the current ones are read first and O_NONBLOCK
// is added to them.
bool set_nonblocking(SOCKET s) {
    int fl = fcntl(s, F_GETFL, 0);
    return fl != -1 && fcntl(s, F_SETFL, fl | O_NONBLOCK) != -1;
}

// The fixed options of a TCP data socket: keep-alive always, no delay when
// asked. False (reported) on failure.
bool set_stream_options(SOCKET s, int32_t options) {
    int on = 1;
    if ((options & SOCK_OPT_NODELAY) && setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        report("setnodelay");
        return false;
    }
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        report("setsockopt KEEPALIVE");
        return false;
    }
    return true;
}

// A numeric host text without the ::ffff: of an IPv4 caller seen through a
// dual-stack socket.
std::string strip_mapped(const char* host) {
    if (strncasecmp(host, "::ffff:", 7) == 0 && std::strchr(host + 7, ':') == nullptr) return host + 7;
    return host;
}

std::string numeric_name(const sockaddr* sa, socklen_t len, bool with_port) {
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    std::string h = strip_mapped(host);
    return with_port ? "[" + h + "]:" + serv : h;
}

// Owns a getaddrinfo list and frees it on every return path. Pass it by reference: a copy would
// free the same list twice. Pointers taken from the list are valid only while the owner lives.
struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list != nullptr) freeaddrinfo(list);
    }
};

// Resolves host (NULL: the wildcard or loopback) and port.
int resolve(const char* host, const char* port, int socktype, int protocol, int flags, int family,
            AddrInfo& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    hints.ai_flags = flags;
    // getaddrinfo wants NULL, not an empty name, for "no host". It then gives the wildcard address
    // with AI_PASSIVE and loopback without it. It fails when host and port are both NULL.
    if (host != nullptr && *host == '\0') host = nullptr;
    return getaddrinfo(host, port, &hints, &out.list);
}

// True when the two lists share at least one address. The memcmp covers the whole sockaddr, port
// included, so both lists must be resolved with the same port argument.
bool same_address(const addrinfo* a, const addrinfo* b) {
    for (; a != nullptr; a = a->ai_next)
        for (const addrinfo* c = b; c != nullptr; c = c->ai_next)
            if (a->ai_family == c->ai_family && a->ai_addrlen == c->ai_addrlen &&
                std::memcmp(a->ai_addr, c->ai_addr, a->ai_addrlen) == 0)
                return true;
    return false;
}

// The two loopback addresses differ in family, so same_address cannot match them. This compares
// texts, so only these exact spellings count.
bool is_loopback_pair(const std::string& a, const std::string& b) {
    return (a == "127.0.0.1" && b == "::1") || (a == "::1" && b == "127.0.0.1");
}

// Accepts a decimal number from 1 to 65535 or a TCP service name known to the host. The length
// test comes before strtol, so the value cannot overflow: "65535" passes, "65536" fails on range
// and "000080" on length.
bool valid_port(const std::string& port) {
    if (port.empty()) return false;
    bool digits = port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        if (port.size() > 5) return false;
        long v = std::strtol(port.c_str(), nullptr, 10);
        return v >= 1 && v <= 65535;
    }
    return getservbyname(port.c_str(), "tcp") != nullptr;
}

}  // namespace

// Nothing has to be loaded here, since the resolver functions are called directly.
bool sim_sock_load_resolver() { return true; }

// EAGAIN is folded into EWOULDBLOCK because the table has one row for both. ECONNREFUSED gives
// 10061, and an errno without a row comes back unchanged.
int32_t sim_sock_error_code(int err) {
    if (err == EAGAIN) err = EWOULDBLOCK;
    for (const ErrorRow& row : error_table)
        if (row.err == err) return row.code;
    return err;
}

// Returns null for a code without a row, and sim_sock_report_error then prints the number alone.
const char* sim_sock_error_text(int32_t code) {
    for (const ErrorRow& row : error_table)
        if (row.code == code) return row.text;
    return nullptr;
}

// Reads errno on entry, so call it before anything else can change it. A failed bind on a port in
// use gives "Sockets: bind error 10048 - Address already in use" and a newline.
const char* sim_sock_report_error(const char* operation) {
    int32_t code = sim_sock_error_code(errno);
    const char* text = sim_sock_error_text(code);
    if (text != nullptr)
        std::snprintf(report_buffer, sizeof report_buffer, "Sockets: %s error %d - %s\n", operation, code, text);
    else
        std::snprintf(report_buffer, sizeof report_buffer, "Sockets: %s error %d\n", operation, code);
    return report_buffer;
}

// Splits at the last colon: "box:23" gives host "box" and port "23", and "23" alone is a port.
// Returns 0 or -1. Both outputs are empty after a syntax error, but they stay filled when only the
// validate check fails.
int sim_sock_parse_address(const char* text, std::string* host, const char* default_host,
                           std::string* port, const char* validate) {
    if (host != nullptr) host->clear();
    if (port != nullptr) port->clear();
    if (text == nullptr || *text == '\0') return -1;
    std::string t(text);
    if (t.size() > ADDRESS_TEXT_MAX) return -1;  // cut, it would name another address
    std::string h, p;
    size_t colon = t.rfind(':');
    // A ']' after the last colon means that colon lies inside a bracketed address. "[::1]"
    // therefore has no port part and is tested whole as a port, which fails.
    if (colon == std::string::npos || t.find(']', colon) != std::string::npos) {
        p = t;
    } else {
        h = t.substr(0, colon);
        p = t.substr(colon + 1);
    }
    if (!valid_port(p)) return -1;
    // Brackets must come as a pair. "[::1]:23" yields host "::1", while a lone bracket at either
    // end of the host is an error.
    if (!h.empty() && h.back() == ']') {
        if (h.front() != '[') return -1;
        h = h.substr(1, h.size() - 2);
    } else if (!h.empty() && h.front() == '[') {
        return -1;
    }
    // With no default the host stays empty, which resolve turns into the wildcard for a listener.
    if (h.empty() && default_host != nullptr) h = default_host;
    if (port != nullptr) *port = p;
    if (host != nullptr) *host = h;
    if (validate == nullptr) return 0;
    AddrInfo a, b;
    // The validate check passes if the host and the validate text resolve to a common address, so
    // two names of one machine match. If either fails to resolve, the address is rejected.
    if (resolve(h.c_str(), nullptr, SOCK_STREAM, 0, 0, AF_UNSPEC, a) != 0 || a.list == nullptr) return -1;
    if (resolve(validate, nullptr, SOCK_STREAM, 0, 0, AF_UNSPEC, b) != 0 || b.list == nullptr) return -1;
    if (same_address(a.list, b.list)) return 0;
    return is_loopback_pair(h, validate) ? 0 : -1;
}

// Takes an optional local port in front of the address. "1000:box:23" has a second colon, so it
// gives local port "1000", host "box" and port "23". "box:23" has one colon and leaves the local
// port empty. A missing host becomes "localhost".
int sim_sock_parse_local_remote(const char* text, std::string* host, std::string* port,
                                std::string* local_port) {
    if (local_port != nullptr) local_port->clear();
    if (text == nullptr) return -1;
    const char* colon = std::strchr(text, ':');
    if (colon != nullptr && (colon[1] == '[' || std::strchr(colon + 1, ':') != nullptr)) {
        size_t n = static_cast<size_t>(colon - text);
        if (n > 639) return -1;
        if (local_port != nullptr) local_port->assign(text, n);
        return sim_sock_parse_address(colon + 1, host, "localhost", port, nullptr);
    }
    return sim_sock_parse_address(text, host, "localhost", port, nullptr);
}

// parse_status tells two failures apart: -1 means the text did not parse or resolve, while 0 with
// INVALID_SOCKET means a later socket call failed.
SOCKET sim_sock_open_listener(const char* spec, int32_t* parse_status, int32_t options) {
    std::string host, port;
    int32_t st = sim_sock_parse_address(spec, &host, nullptr, &port, nullptr);
    if (parse_status != nullptr) *parse_status = st;
    if (st != 0) return INVALID_SOCKET;
    AddrInfo ai;
    if (resolve(host.c_str(), port.c_str(), SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE, AF_UNSPEC, ai) != 0 ||
        ai.list == nullptr) {
        if (parse_status != nullptr) *parse_status = -1;
        return INVALID_SOCKET;
    }
    // Prefer IPv6: one dual-stack socket serves both families.
    const addrinfo* use = ai.list;
    for (const addrinfo* p = ai.list; p != nullptr; p = p->ai_next)
        if (p->ai_family == AF_INET6) {
            use = p;
            break;
        }
    SOCKET s = socket(use->ai_family, use->ai_socktype, use->ai_protocol);
    if (s == INVALID_SOCKET) {
        // A missing address family is not printed, since the first result may still work. If the
        // failed result was already the first, there is nothing left to try.
        if (errno != EAFNOSUPPORT) report("socket");
        if (use == ai.list) return INVALID_SOCKET;
        use = ai.list;  // no IPv6 on this host: the first result
        s = socket(use->ai_family, use->ai_socktype, use->ai_protocol);
        if (s == INVALID_SOCKET) {
            report("socket");
            return INVALID_SOCKET;
        }
    }
    int on = 1, off = 0;
    // Both options must be set before bind, which is where they take effect. The V6ONLY option
    // exists only on IPv6 sockets, hence the family test.
    if (use->ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, use->ai_addr, use->ai_addrlen) != 0) {
        report("bind");
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    // Unless the caller asked for blocking, accept on this listener returns at once when no caller
    // waits, so it can be polled.
    if (!(options & SOCK_OPT_BLOCKING) && !set_nonblocking(s)) {
        report("fcntl");
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    if (listen(s, 1) != 0) {
        report("listen");
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    return s;
}

// The destination is first parsed as it stands, then with the default port added: "box" is no
// port, so with default port "23" it becomes "box:23". Without SOCK_OPT_BLOCKING the returned
// socket may still be connecting, so follow it with sim_sock_check_connection.
SOCKET sim_sock_connect(const char* local, const char* destination, const char* default_host,
                        const char* default_port, int32_t options) {
    std::string host, port;
    if (sim_sock_parse_address(destination, &host, default_host, &port, nullptr) != 0) {
        if (default_port == nullptr || destination == nullptr ||
            sim_sock_parse_address((std::string(destination) + ":" + default_port).c_str(), &host,
                                   default_host, &port, nullptr) != 0)
            return INVALID_SOCKET;
    }
    bool datagram = (options & SOCK_OPT_DATAGRAM) != 0;
    int type = datagram ? SOCK_DGRAM : SOCK_STREAM;
    int proto = datagram ? IPPROTO_UDP : IPPROTO_TCP;
    AddrInfo dst;
    if (resolve(host.c_str(), port.c_str(), type, proto, 0, AF_UNSPEC, dst) != 0 || dst.list == nullptr)
        return INVALID_SOCKET;
    // The first result is the one used, and its family also fixes the family of the socket and of
    // any local address.
    const addrinfo* d = dst.list;
    SOCKET s = INVALID_SOCKET;
    if (local != nullptr && *local != '\0') {
        std::string lhost, lport;
        AddrInfo loc;
        // Resolved in the destination's family, because bind refuses an address of another family.
        // AI_PASSIVE lets a local text that is only a port mean any local interface.
        if (sim_sock_parse_address(local, &lhost, nullptr, &lport, nullptr) != 0 ||
            resolve(lhost.c_str(), lport.c_str(), type, proto, AI_PASSIVE, d->ai_family, loc) != 0 ||
            loc.list == nullptr)
            return INVALID_SOCKET;
        s = socket(d->ai_family, type, proto);
        if (s == INVALID_SOCKET) {
            if (errno != EAFNOSUPPORT) report("socket");
            return INVALID_SOCKET;
        }
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(s, loc.list->ai_addr, loc.list->ai_addrlen) != 0) {
            report("bind");
            close_keeping_error(s);
            return INVALID_SOCKET;
        }
    } else {
        s = socket(d->ai_family, type, proto);
        if (s == INVALID_SOCKET) {
            if (errno != EAFNOSUPPORT) report("socket");
            return INVALID_SOCKET;
        }
    }
    // Must come before connect, or connect would wait for the peer.
    if (!(options & SOCK_OPT_BLOCKING) && !set_nonblocking(s)) {
        report("fcntl");
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    // The options are TCP ones, so datagram sockets skip them.
    if (!datagram && !set_stream_options(s, options)) {
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    if (connect(s, d->ai_addr, d->ai_addrlen) == 0) return s;
    int err = errno;
    // On a non-blocking socket these errors mean the connection has started, so the socket is
    // returned and not closed.
    if (!(options & SOCK_OPT_BLOCKING) && (err == EINPROGRESS || err == EWOULDBLOCK || err == EAGAIN))
        return s;
    // These are ordinary network outcomes, such as a peer that is down. They fail without a
    // printed report, and errno still tells the caller why.
    if (err == ETIMEDOUT || err == EHOSTUNREACH || err == ECONNREFUSED || err == ECONNABORTED ||
        err == ECONNRESET) {
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    report("connect");
    close_keeping_error(s);
    return INVALID_SOCKET;
}

// INVALID_SOCKET is also the normal result when nobody is calling, and that case prints nothing.
// The peer text is the numeric host without a port.
SOCKET sim_sock_accept(SOCKET listener, std::string* peer, int32_t options) {
    if (peer != nullptr) peer->clear();
    if (listener == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET) {
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR) report("accept");
        return INVALID_SOCKET;
    }
    if (peer != nullptr) *peer = numeric_name(reinterpret_cast<sockaddr*>(&sa), len, false);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set
    // again here.
    if (!(options & SOCK_OPT_BLOCKING) && !set_nonblocking(s)) {
        report("fcntl");
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    if (!set_stream_options(s, options)) {
        close_keeping_error(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Returns 1 when connected, 0 while the connection is still being made and -1 when it failed. The
// poll has a zero timeout, so this never waits.
int32_t sim_sock_check_connection(SOCKET sock) {
    if (sock == INVALID_SOCKET) return -1;
    pollfd p{sock, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    int err = 0;
    socklen_t elen = sizeof err;
    // A failed non-blocking connect leaves its error in SO_ERROR. Reading it clears it, so the
    // caller should act on the first -1.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) return -1;
    if (!(p.revents & POLLOUT)) return (p.revents & POLLHUP) ? -1 : 0;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // Being writable does not prove there is a peer, so getpeername has the last word.
    return getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? 1 : -1;
}

// The result is 0 in every case. A name that cannot be read is left as an empty string, and either
// pointer may be null.
int32_t sim_sock_get_names(SOCKET sock, std::string* local, std::string* peer) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (local != nullptr) {
        local->clear();
        if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            *local = numeric_name(reinterpret_cast<sockaddr*>(&sa), len, true);
    }
    if (peer != nullptr) {
        peer->clear();
        // getsockname has overwritten len with the size of the local address, so it is reset to
        // the full buffer size.
        len = sizeof sa;
        if (getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            *peer = numeric_name(reinterpret_cast<sockaddr*>(&sa), len, true);
    }
    return 0;
}

// Turns a receive result into bytes read, 0 for nothing yet or -1 for a lost connection. It
// depends on errno, so call it directly after the receive.
int32_t sim_sock_read_status(int32_t result) {
    if (result != -1) return result;
    switch (errno) {
    // A signal that interrupts a receive ends nothing: try again later.
    case EINTR:
    // Where the two constants are equal, as on Linux, a second label would be a duplicate case and
    // would not compile, hence the #if.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
        return 0;
    // Ordinary ways for a connection to end, so they give -1 without a report. Other errors are
    // printed first.
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENOTCONN:
    case EPIPE:
        return -1;
    default: report("read"); return -1;
    }
}

void sim_sock_close(SOCKET sock) {
    if (sock == INVALID_SOCKET) return;
    // Ends both directions for the connection itself, even if another descriptor still refers to
    // the same socket.
    shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// Returns the number of bytes taken, which on a stream can be less than length, so the caller must
// keep the rest. 0 means try again later and -1 means the connection failed.
int32_t sim_sock_write(SOCKET sock, const uint8_t* data, size_t length) {
    ssize_t n = send(sock, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) return 0;
    // A datagram sent before the peer's port is open draws ICMP refusals;
    // the next datagram may find it.
    if (errno == ECONNREFUSED) {
        int type = 0;
        socklen_t tl = sizeof type;
        // The full length is returned so that the caller counts the datagram as sent and moves on.
        // On a stream socket the same error falls through to -1.
        if (getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM)
            return static_cast<int32_t>(length);
    }
    return -1;
}

int32_t sim_sock_read(SOCKET sock, uint8_t* buffer, size_t size, bool datagram, bool* truncated) {
    if (truncated != nullptr) *truncated = false;
    if (datagram) {
        // With MSG_TRUNC, recv returns the datagram's real length even when it does not fit. For a
        // 600-byte datagram and a 512-byte buffer n is 600, so truncated is set and 0 returned;
        // the datagram is gone from the queue.
        ssize_t n = recv(sock, buffer, size, MSG_TRUNC);
        if (n >= 0 && static_cast<size_t>(n) > size) {
            if (truncated != nullptr) *truncated = true;
            return 0;
        }
        if (n < 0 && errno == ECONNREFUSED) return 0;  // the peer's port is not open yet
        return sim_sock_read_status(static_cast<int32_t>(n));
    }
    ssize_t n = recv(sock, buffer, size, 0);
    // On a stream, 0 bytes means the peer has closed, which becomes -1 because 0 means "nothing
    // yet" to callers. A zero-size request also reads 0 bytes and says nothing about the peer.
    if (n == 0) return size == 0 ? 0 : -1;
    return sim_sock_read_status(static_cast<int32_t>(n));
}
