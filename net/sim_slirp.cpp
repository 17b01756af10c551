// NAT attachment over libslirp: option parsing, the stack instance and its
// callbacks, the frame queue from the writer thread, the reader thread's
// wait loop, the report and the help text. See sim_slirp.h.
#include "sim_slirp.h"

#include "sim_debug.h"
#include "sim_print.h"

#include <libslirp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

// The Ethernet library's receive routine. Weak, so that the stack links in
// a program without that library (frames are then dropped).
void eth_receive_frame(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len)
    __attribute__((weak));

namespace {

constexpr size_t NAT_FRAME_MAX = 1520;
constexpr uint32_t NAT_SELECT_TIMEOUT_MS = 250;

struct FrameBuffer {
    size_t length = 0;
    uint8_t data[NAT_FRAME_MAX];
};

// A stack timer: created by either timer callback, due at expire_ms on
// the stack's clock (-1: not armed).
struct NatTimer {
    SlirpTimerCb cb = nullptr;  // old-style timer
    SlirpTimerId id = SLIRP_TIMER_RA;
    void* cb_opaque = nullptr;
    int64_t expire_ms = -1;
};

}  // namespace

struct NAT_CONTEXT {
    Slirp* stack = nullptr;
    std::string args;
    NAT_OPTIONS options;
    std::vector<pollfd> poll_list;
    int wake_socket = -1;
    std::mutex lock;  // guards free_buffers and pending
    std::vector<std::unique_ptr<FrameBuffer>> free_buffers;
    std::deque<std::unique_ptr<FrameBuffer>> pending;
    std::vector<std::unique_ptr<NatTimer>> timers;
    ETH_DEVICE* device = nullptr;
    NAT_RECEIVER receiver = nullptr;
    DEVICE* owner = nullptr;
    uint32_t debug_mask = 0;
    std::vector<NAT_REDIRECTION> established;  // redirections the stack holds
};

namespace {

bool debug_on(const NAT_CONTEXT* nat) { return sim_dbg_enabled(nat->debug_mask, nat->owner); }

std::string ip_text(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool parse_ip(const std::string& text, uint32_t& address) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = a.s_addr;
    return true;
}

// Whole decimal number within [low, high].
bool parse_number(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

std::string textf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* fmt, ...) {
    std::string text;
    va_list args;
    va_start(args, fmt);
    sim_format_text(text, fmt, args);
    va_end(args);
    return text;
}

uint32_t mask_of(int masklen) {
    // A mask length of 0 gives all ones, as it always has.
    return masklen == 0 ? 0xFFFFFFFFu : htonl(0xFFFFFFFFu << (32 - masklen));
}

uint32_t plus(uint32_t network, uint32_t n) { return htonl(ntohl(network) + n); }

// addr{/masklen}
bool parse_address_mask(const std::string& value, uint32_t& address, int& masklen, bool& mask_given) {
    size_t slash = value.find('/');
    mask_given = slash != std::string::npos;
    if (!parse_ip(value.substr(0, slash), address)) return false;
    if (mask_given) {
        long n;
        if (!parse_number(value.substr(slash + 1), 0, 32, n)) return false;
        masklen = static_cast<int>(n);
    }
    return true;
}

// {hostaddr:}port:address:port
bool parse_redirection(const std::string& value, bool udp, NAT_REDIRECTION& redir, std::string& error) {
    const char* kind = udp ? "UDP" : "TCP";
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = value.find(':', start);
        parts.push_back(value.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    bool syntax = parts.size() == 3 || parts.size() == 4;
    for (const auto& p : parts) syntax = syntax && !p.empty();
    redir = NAT_REDIRECTION{};
    redir.udp = udp;
    redir.host_address = htonl(INADDR_LOOPBACK);
    long host_port = 0, guest_port = 0;
    if (syntax) {
        size_t i = 0;
        if (parts.size() == 4) {
            redir.host_address_given = true;
            syntax = parse_ip(parts[i++], redir.host_address);
        }
        syntax = syntax && parse_number(parts[i], 1, 65535, host_port) &&
                 parse_number(parts[i + 2], 1, 65535, guest_port);
        if (syntax && (!parse_ip(parts[i + 1], redir.guest_address) || redir.guest_address == 0)) {
            error = textf("%s redirection error: an IP address must be specified\n", kind);
            return false;
        }
    }
    if (!syntax) {
        error = textf("redir %s syntax error\n", kind);
        return false;
    }
    redir.host_port = static_cast<int>(host_port);
    redir.guest_port = static_cast<int>(guest_port);
    return true;
}

std::string redirection_text(const NAT_REDIRECTION& r) {
    std::string host = r.host_address_given ? ip_text(r.host_address) + ":" : "";
    return textf("%s%d:%s:%d", host.c_str(), r.host_port, ip_text(r.guest_address).c_str(), r.guest_port);
}

enum Option { O_DHCP, O_TFTP, O_BOOTFILE, O_NAMESERVER, O_DNS, O_DNSSEARCH, O_GATEWAY, O_NETWORK, O_NODHCP, O_UDP, O_TCP };

const struct {
    const char* name;
    Option option;
    const char* missing;  // NULL: no value needed
} option_table[] = {
    {"DHCP", O_DHCP, nullptr},
    {"TFTP", O_TFTP, "Missing TFTP Path\n"},
    {"BOOTFILE", O_BOOTFILE, "Missing DHCP Boot file name\n"},
    {"NAMESERVER", O_NAMESERVER, "Missing nameserver\n"},
    {"DNS", O_DNS, "Missing nameserver\n"},
    {"DNSSEARCH", O_DNSSEARCH, "Missing DNS search list\n"},
    {"GATEWAY", O_GATEWAY, "Missing host\n"},
    {"NETWORK", O_NETWORK, "Missing network\n"},
    {"NODHCP", O_NODHCP, nullptr},
    {"UDP", O_UDP, "Missing UDP port mapping\n"},
    {"TCP", O_TCP, "Missing TCP port mapping\n"},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool nat_parse_options(const char* text, NAT_OPTIONS& o, std::string& error) {
    o = NAT_OPTIONS{};
    error.clear();
    uint32_t gateway = 0, network = 0, dhcp_start = 0;
    bool gateway_given = false, network_given = false;
    const char* p = text != nullptr ? text : "";
    while (is_blank(*p)) ++p;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && !is_blank(*end) && *end != ',') ++end;
        std::string item(p, end);
        p = end;
        if (*p == ',') ++p;
        while (is_blank(*p)) ++p;
        if (item.empty()) {
            // An empty item ends the list; text after it would be lost
            // without a word, so it is refused.
            const char* rest = p;
            while (*rest == ',' || is_blank(*rest)) ++rest;
            if (*rest == '\0') break;
            error = textf("Empty NAT argument before: %s\n", rest);
            return false;
        }
        size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        std::string value;
        if (eq != std::string::npos) {
            size_t v = eq + 1;
            while (v < item.size() && is_blank(item[v])) ++v;
            value = item.substr(v);
        }
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Names compare by the typed length, first match in table order.
        const auto* match = static_cast<decltype(&option_table[0])>(nullptr);
        for (const auto& entry : option_table)
            if (!name.empty() && std::strncmp(name.c_str(), entry.name, name.size()) == 0) {
                match = &entry;
                break;
            }
        if (match == nullptr) {
            error = textf("Unexpected NAT argument: %s\n", name.empty() ? item.c_str() : name.c_str());
            return false;
        }
        if (match->missing != nullptr && value.empty()) {
            error = match->missing;
            return false;
        }
        auto bad_address = [&]() {
            error = textf("Invalid address for %s: %s\n", match->name, value.c_str());
            return false;
        };
        switch (match->option) {
            case O_DHCP:
                o.dhcp_enabled = true;
                if (!value.empty() && (!parse_ip(value, dhcp_start) || dhcp_start == 0)) return bad_address();
                break;
            case O_TFTP: o.tftp_path = value; break;
            case O_BOOTFILE: o.boot_file = value; break;
            case O_NAMESERVER:
            case O_DNS:
                if (!parse_ip(value, o.nameserver) || o.nameserver == 0) return bad_address();
                break;
            case O_DNSSEARCH: {
                o.dns_search_text = value;
                o.dns_search.clear();
                size_t start = 0;
                for (;;) {
                    size_t colon = value.find(':', start);
                    std::string domain = value.substr(start, colon - start);
                    if (!domain.empty()) o.dns_search.push_back(domain);
                    if (colon == std::string::npos) break;
                    start = colon + 1;
                }
                break;
            }
            case O_GATEWAY:
            case O_NETWORK: {
                uint32_t address;
                bool mask_given;
                int masklen = o.masklen;
                if (!parse_address_mask(value, address, masklen, mask_given)) return bad_address();
                o.masklen = masklen;
                if (match->option == O_GATEWAY) {
                    gateway = address;
                    gateway_given = true;
                } else {
                    network = address;
                    network_given = true;
                }
                break;
            }
            case O_NODHCP: o.dhcp_enabled = false; break;
            case O_UDP:
            case O_TCP: {
                NAT_REDIRECTION redir;
                if (!parse_redirection(value, match->option == O_UDP, redir, error)) return false;
                o.redirections.push_back(redir);
                break;
            }
        }
    }

    // The network comes from the gateway and the mask; NETWORK alone gives
    // the gateway network + 2, and both must agree.
    o.netmask = mask_of(o.masklen);
    if (gateway_given && network_given && (gateway & o.netmask) != (network & o.netmask)) {
        error = textf("Gateway %s is not in network %s/%d\n", ip_text(gateway).c_str(),
                       ip_text(network & o.netmask).c_str(), o.masklen);
        return false;
    }
    if (!gateway_given) gateway = network_given ? network : inet_addr("10.0.2.2");
    o.network = gateway & o.netmask;
    o.gateway = (gateway & ~o.netmask) == 0 ? plus(o.network, 2) : gateway;
    o.dhcp_start = dhcp_start != 0 ? dhcp_start : plus(o.network, 15);
    if (o.nameserver == 0) o.nameserver = plus(o.network, 3);
    return true;
}

namespace {

NAT_CONTEXT* from(void* opaque) { return static_cast<NAT_CONTEXT*>(opaque); }

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void wake(NAT_CONTEXT* nat) {
    if (nat->wake_socket >= 0) (void)send(nat->wake_socket, "", 0, MSG_DONTWAIT);
}

ssize_t cb_send_packet(const void* buf, size_t len, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    if (nat->receiver != nullptr)
        nat->receiver(nat->device, static_cast<const uint8_t*>(buf), static_cast<uint32_t>(len),
                      static_cast<uint32_t>(len));
    return static_cast<ssize_t>(len);
}

void cb_guest_error(const char* msg, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    if (debug_on(nat)) sim_dbg_dev(nat->debug_mask, nat->owner, "NAT guest error: %s\n", msg);
}

int64_t cb_clock_get_ns(void*) { return now_ns(); }

void* cb_timer_new(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
    auto timer = std::make_unique<NatTimer>();
    timer->cb = cb;
    timer->cb_opaque = cb_opaque;
    from(opaque)->timers.push_back(std::move(timer));
    return from(opaque)->timers.back().get();
}

void* cb_timer_new_opaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    auto timer = std::make_unique<NatTimer>();
    timer->id = id;
    timer->cb_opaque = cb_opaque;
    from(opaque)->timers.push_back(std::move(timer));
    return from(opaque)->timers.back().get();
}

void cb_timer_free(void* timer, void* opaque) {
    auto& timers = from(opaque)->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [timer](const std::unique_ptr<NatTimer>& t) { return t.get() == timer; }),
                 timers.end());
}

void cb_timer_mod(void* timer, int64_t expire_ms, void* opaque) {
    static_cast<NatTimer*>(timer)->expire_ms = expire_ms;
    wake(from(opaque));  // the wait may need to end sooner
}

void cb_register_poll_fd(int fd, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    if (debug_on(nat)) sim_dbg_dev(nat->debug_mask, nat->owner, "NAT socket %d opened\n", fd);
}

void cb_unregister_poll_fd(int fd, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    if (debug_on(nat)) sim_dbg_dev(nat->debug_mask, nat->owner, "NAT socket %d closed\n", fd);
}

void cb_notify(void* opaque) { wake(from(opaque)); }

void cb_init_completed(Slirp*, void*) {}

const SlirpCb nat_callbacks = {
    cb_send_packet, cb_guest_error, cb_clock_get_ns, cb_timer_new, cb_timer_free, cb_timer_mod,
    cb_register_poll_fd, cb_unregister_poll_fd, cb_notify, cb_init_completed, cb_timer_new_opaque,
};

int cb_add_poll(int fd, int events, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    short want = 0;
    if (events & SLIRP_POLL_IN) want |= POLLIN;
    if (events & SLIRP_POLL_OUT) want |= POLLOUT;
    if (events & SLIRP_POLL_PRI) want |= POLLPRI;
    nat->poll_list.push_back(pollfd{fd, want, 0});
    return static_cast<int>(nat->poll_list.size() - 1);
}

// What select would have said, in the stack's terms: a hung-up or failed
// socket is also readable and writable; each event only when asked for.
int cb_get_revents(int idx, void* opaque) {
    NAT_CONTEXT* nat = from(opaque);
    if (idx < 0 || static_cast<size_t>(idx) >= nat->poll_list.size()) return 0;
    const pollfd& p = nat->poll_list[idx];
    int events = 0;
    if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) events |= SLIRP_POLL_IN;
    if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR | POLLHUP))) events |= SLIRP_POLL_OUT;
    if ((p.events & POLLPRI) && (p.revents & POLLPRI)) events |= SLIRP_POLL_PRI;
    if (p.events & (POLLIN | POLLOUT | POLLPRI)) {
        if (p.revents & POLLERR) events |= SLIRP_POLL_ERR;
        if (p.revents & POLLHUP) events |= SLIRP_POLL_HUP;
    }
    return events;
}

// A datagram socket on 127.0.0.1 connected to itself. The kernel picks the
// port, so no other socket's port is ever taken.
int open_wake_socket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void destroy(NAT_CONTEXT* nat) {
    if (nat->stack != nullptr) {
        for (const auto& r : nat->established) {
            in_addr host{};
            host.s_addr = r.host_address;
            slirp_remove_hostfwd(nat->stack, r.udp ? 1 : 0, host, r.host_port);
        }
        slirp_cleanup(nat->stack);
    }
    if (nat->wake_socket >= 0) close(nat->wake_socket);
    delete nat;
}

}  // namespace

NAT_CONTEXT* nat_open_receiver(const char* args, ETH_DEVICE* dev, NAT_RECEIVER receiver, DEVICE* owner,
                               uint32_t debug_mask) {
    auto* nat = new NAT_CONTEXT;
    nat->args = args != nullptr ? args : "";
    nat->device = dev;
    nat->receiver = receiver;
    nat->owner = owner;
    nat->debug_mask = debug_mask;
    std::string error;
    if (!nat_parse_options(nat->args.c_str(), nat->options, error)) {
        sim_print_all("%s", error.c_str());
        destroy(nat);
        return nullptr;
    }
    const NAT_OPTIONS& o = nat->options;

    nat->wake_socket = open_wake_socket();
    if (nat->wake_socket < 0) {
        sim_print_all("NAT: cannot open the wake-up socket: %s\n", std::strerror(errno));
        destroy(nat);
        return nullptr;
    }

    std::vector<const char*> search;
    for (const auto& d : o.dns_search) search.push_back(d.c_str());
    search.push_back(nullptr);

    SlirpConfig cfg{};
    cfg.version = 4;
    cfg.restricted = 0;
    cfg.in_enabled = true;
    cfg.vnetwork.s_addr = o.network;
    cfg.vnetmask.s_addr = o.netmask;
    cfg.vhost.s_addr = o.gateway;
    cfg.in6_enabled = false;
    cfg.tftp_path = o.tftp_path.empty() ? nullptr : o.tftp_path.c_str();
    cfg.bootfile = o.boot_file.empty() ? nullptr : o.boot_file.c_str();
    cfg.vdhcp_start.s_addr = o.dhcp_start;
    cfg.vnameserver.s_addr = o.nameserver;
    cfg.vdnssearch = o.dns_search.empty() ? nullptr : search.data();
    cfg.disable_dhcp = !o.dhcp_enabled;
    nat->stack = slirp_new(&cfg, &nat_callbacks, nat);
    if (nat->stack == nullptr) {
        sim_print_all("NAT: the network stack could not be created\n");
        destroy(nat);
        return nullptr;
    }

    bool failed = false;
    for (const auto& r : o.redirections) {
        in_addr host{}, guest{};
        host.s_addr = r.host_address;
        guest.s_addr = r.guest_address;
        if (slirp_add_hostfwd(nat->stack, r.udp ? 1 : 0, host, r.host_port, guest, r.guest_port) < 0) {
            sim_print_all("Can't establish redirector for: redir %s   =%s\n", r.udp ? "UDP" : "TCP",
                          redirection_text(r).c_str());
            failed = true;
        } else {
            nat->established.push_back(r);
        }
    }
    if (failed) {
        destroy(nat);
        return nullptr;
    }
    sim_print_all("%s", nat_report(nat).c_str());
    return nat;
}

NAT_CONTEXT* nat_open(const char* args, ETH_DEVICE* dev, DEVICE* owner, uint32_t debug_mask) {
    return nat_open_receiver(args, dev, eth_receive_frame, owner, debug_mask);
}

void nat_close(NAT_CONTEXT* nat) {
    if (nat != nullptr) destroy(nat);
}

int nat_queue_packet(NAT_CONTEXT* nat, const uint8_t* data, int length) {
    if (nat == nullptr || data == nullptr || length <= 0 || static_cast<size_t>(length) > NAT_FRAME_MAX) return 0;
    std::unique_ptr<FrameBuffer> buffer;
    bool was_empty;
    {
        std::lock_guard<std::mutex> guard(nat->lock);
        if (!nat->free_buffers.empty()) {
            buffer = std::move(nat->free_buffers.back());
            nat->free_buffers.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<FrameBuffer>();
    std::memcpy(buffer->data, data, static_cast<size_t>(length));
    buffer->length = static_cast<size_t>(length);
    {
        std::lock_guard<std::mutex> guard(nat->lock);
        was_empty = nat->pending.empty();
        nat->pending.push_back(std::move(buffer));
    }
    if (was_empty) wake(nat);
    return length;
}

int nat_select(NAT_CONTEXT* nat) {
    uint32_t timeout = NAT_SELECT_TIMEOUT_MS;
    nat->poll_list.clear();
    slirp_pollfds_fill(nat->stack, &timeout, cb_add_poll, nat);
    int64_t now_ms = now_ns() / 1000000;
    for (const auto& t : nat->timers)
        if (t->expire_ms >= 0) {
            int64_t left = std::max<int64_t>(t->expire_ms - now_ms, 0);
            if (left < timeout) timeout = static_cast<uint32_t>(left);
        }
    size_t wake_index = nat->poll_list.size();
    nat->poll_list.push_back(pollfd{nat->wake_socket, POLLIN, 0});
    {
        // A frame queued before the wait must not wait for the timeout.
        std::lock_guard<std::mutex> guard(nat->lock);
        if (!nat->pending.empty()) timeout = 0;
    }
    int ready = poll(nat->poll_list.data(), nat->poll_list.size(), static_cast<int>(timeout));
    if (ready < 0) {
        if (errno == EINTR) return 1;
        return 0;
    }
    if (ready == 0) return 1;
    if (nat->poll_list[wake_index].revents & POLLIN) {
        char drain[32];
        while (recv(nat->wake_socket, drain, sizeof drain, MSG_DONTWAIT) >= 0) {
        }
    }
    if (debug_on(nat)) {
        sim_dbg_dev(nat->debug_mask, nat->owner, "Select returned %d\r\n", ready);
        for (const auto& p : nat->poll_list) {
            if (p.events & POLLIN)
                sim_dbg_dev(nat->debug_mask, nat->owner, "%d: save_rfd=%d, rfd=%d\r\n", p.fd, 1,
                            (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0);
            if (p.events & POLLOUT)
                sim_dbg_dev(nat->debug_mask, nat->owner, "%d: save_wfd=%d, wfd=%d\r\n", p.fd, 1,
                            (p.revents & (POLLOUT | POLLERR | POLLHUP)) ? 1 : 0);
            if (p.events & POLLPRI)
                sim_dbg_dev(nat->debug_mask, nat->owner, "%d: save_xfd=%d, xfd=%d\r\n", p.fd, 1,
                            (p.revents & (POLLPRI | POLLERR | POLLHUP)) ? 1 : 0);
        }
    }
    return 1 + ready;
}

void nat_dispatch(NAT_CONTEXT* nat) {
    for (;;) {
        std::unique_ptr<FrameBuffer> buffer;
        {
            std::lock_guard<std::mutex> guard(nat->lock);
            if (nat->pending.empty()) break;
            buffer = std::move(nat->pending.front());
            nat->pending.pop_front();
        }
        slirp_input(nat->stack, buffer->data, static_cast<int>(buffer->length));
        std::lock_guard<std::mutex> guard(nat->lock);
        nat->free_buffers.push_back(std::move(buffer));
    }
    slirp_pollfds_poll(nat->stack, 0, cb_get_revents, nat);

    // Expired timers, one at a time: a timer's routine may free or re-arm
    // timers, so the list is searched again after each.
    int64_t now_ms = now_ns() / 1000000;
    for (bool fired = true; fired;) {
        fired = false;
        for (const auto& t : nat->timers) {
            if (t->expire_ms < 0 || t->expire_ms > now_ms) continue;
            NatTimer timer = *t;
            t->expire_ms = -1;
            if (timer.cb != nullptr)
                timer.cb(timer.cb_opaque);
            else
                slirp_handle_timer(nat->stack, timer.id, timer.cb_opaque);
            fired = true;
            break;
        }
    }
}

std::string nat_report(NAT_CONTEXT* nat) {
    const NAT_OPTIONS& o = nat->options;
    std::string r = textf("NAT args: %s\n", nat->args.c_str());
    r += "NAT network setup:\n";
    r += textf("        gateway       =%s/%d", ip_text(o.gateway).c_str(), o.masklen);
    r += textf("(%s)\n", ip_text(o.netmask).c_str());
    r += textf("        DNS           =%s\n", ip_text(o.nameserver).c_str());
    if (o.dhcp_enabled) r += textf("        dhcp_start    =%s\n", ip_text(o.dhcp_start).c_str());
    if (!o.boot_file.empty()) r += textf("        dhcp bootfile =%s\n", o.boot_file.c_str());
    if (!o.dns_search.empty()) {
        r += "        DNS domains   =";
        for (size_t i = 0; i < o.dns_search.size(); ++i) r += (i ? ", " : "") + o.dns_search[i];
        r += "\n";
    }
    if (!o.tftp_path.empty()) r += textf("        tftp prefix   =%s\n", o.tftp_path.c_str());
    for (auto it = nat->established.rbegin(); it != nat->established.rend(); ++it)
        r += textf("        redir %3s     =%s\n", it->udp ? "UDP" : "TCP", redirection_text(*it).c_str());
    if (nat->stack != nullptr) {
        char* table = slirp_connection_info(nat->stack);
        if (table != nullptr) {
            r += table;
            std::free(table);  // the stack's allocator is the C library's
        }
    }
    return r;
}

void nat_show(NAT_CONTEXT* nat, FILE* st) {
    if (nat == nullptr) return;
    sim_print_stream(st, "%s", nat_report(nat).c_str());
}

void nat_attach_help(FILE* st) {
    sim_print_stream(st, "%s",
        "NAT options (nat:option{,option...}):\n"
        "\n"
        "   DHCP{=dhcp_start_address}           Enables DHCP server and specifies\n"
        "                                       guest LAN DHCP start IP address\n"
        "   BOOTFILE=bootfilename               specifies DHCP returned Boot Filename\n"
        "   TFTP=tftp-base-path                 Enables TFTP server and specifies\n"
        "                                       base file path\n"
        "   NAMESERVER=nameserver_ipaddres      specifies DHCP nameserver IP address\n"
        "   DNS=nameserver_ipaddres             specifies DHCP nameserver IP address\n"
        "   DNSSEARCH=domain{:domain{:domain}}  specifies DNS Domains search suffixes\n"
        "   GATEWAY=host_ipaddress{/masklen}    specifies LAN gateway IP address\n"
        "   NETWORK=network_ipaddress{/masklen} specifies LAN network address\n"
        "   UDP=port:address:address's-port     maps host UDP port to guest port\n"
        "   TCP=port:address:address's-port     maps host TCP port to guest port\n"
        "   NODHCP                              disables DHCP server\n"
        "\n"
        "Default NAT Options: GATEWAY=10.0.2.2, masklen=24 (netmask is 255.255.255.0)\n"
        "                     DHCP=10.0.2.15, NAMESERVER=10.0.2.3\n"
        "    Nameserver defaults to proxy traffic to host system's active nameserver\n"
        "\n"
        "The 'address' field in the UDP and TCP port mappings are the simulator's\n"
        "guest IP address which, if DHCP is allocating the address, will be\n"
        "10.0.2.15 or it may be any static address 10.0.2.4 thru 10.0.2.14.\n"
        "A mapped host port listens on 127.0.0.1 only; to listen on another host\n"
        "address give it first: TCP=host_address:port:address:address's-port\n"
        "(0.0.0.0 for every interface), and the same for UDP.\n"
        "\n"
        "Limitations of NAT mode:\n"
        "   - ICMP tools such as ping may not work.\n"
        "   - UDP broadcasts are not reliably received by the guest.\n"
        "   - Protocols other than TCP and UDP (GRE, DECnet, LAT, clustering\n"
        "     and the like) are not supported.\n"
        "   - Host ports below 1024 cannot be forwarded on Unix-like hosts\n"
        "     without privileges; asking for one fails the attach.\n"
        "Protocols that refuse non-privileged source ports (such as NFS) may be\n"
        "affected.\n");
}
