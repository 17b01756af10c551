// Ethernet library (see sim_ether.h for the model): transports, the reader
// and writer threads, the receive routine, filters and probes, MAC address
// text, SHOW ETHERNET, attach help and the self test.
//
// libpcap is loaded at run time (libpcap.so.0.8) so the program runs, and
// the UDP and NAT transports work, on hosts without it; its header gives
// only the types. Capturing needs cap_net_raw and cap_net_admin, which
// setcap can give the program instead of running it as root.
#include "sim_ether.h"

#include "eth_hmac.h"
#include "scp.h"
#include "sim_debug.h"
#include "sim_device.h"
#include "sim_event.h"
#include "sim_print.h"
#include "sim_sock.h"

#include <dlfcn.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <vector>

// Compiles and sets a capture filter; false with the messages printed.
static bool set_capture_filter(ETH_DEVICE* dev, const char* text, bool report_inputs);

namespace {

constexpr const char* PCAP_LIB_NAME = "libpcap.so.0.8";
constexpr const char* PCAP_PACKAGE = "libpcap0.8";
constexpr uint16_t ETH_TYPE_LOOPBACK = 0x9000;
constexpr uint16_t ETH_TYPE_IPV4 = 0x0800;
// Function codes of the loopback protocol. A forward function is followed by the 6-byte address to
// forward to, so the next function word lies 8 bytes further on.
constexpr uint16_t LOOP_FORWARD = 2;
constexpr uint16_t LOOP_REPLY = 1;
// Address used to measure how many copies of a sent frame come back. The low bit of 0xFE is clear,
// so it counts as a unicast address and set_filter can take it as own_address during the
// measurement.
const ETH_ADDRESS REFLECTION_ADDRESS = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
const ETH_ADDRESS ZERO_ADDRESS = {0, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Small frame helpers. Every offset is checked against the length first.

inline uint16_t get16be(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Skip counts and function words of loopback frames are little-endian, while EtherType and IP
// fields are big-endian, hence two sets of helpers.
inline uint16_t get16le(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline void put16be(uint8_t* p, uint16_t v) { p[0] = v >> 8; p[1] = v & 0xFF; }
inline void put16le(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline bool mac_eq(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
inline bool mac_multicast(const uint8_t* a) { return (a[0] & 1) != 0; }
inline bool mac_zero(const uint8_t* a) { return mac_eq(a, ZERO_ADDRESS); }

// A loopback frame (EtherType 0x9000) with room for its skip count.
inline bool is_loopback(const uint8_t* f, uint32_t len) {
    return len >= 16 && get16be(f + 12) == ETH_TYPE_LOOPBACK;
}
// Offset of the current function word, when it and the 6-byte forward
// address after it lie within the frame; else 0.
inline uint32_t loop_function_offset(const uint8_t* f, uint32_t len) {
    if (!is_loopback(f, len)) return 0;
    // The skip count is measured from byte 16. Skip 0 puts the function word at 16 and needs a
    // frame of 24 bytes, skip 8 puts it at 24 and needs 32. A valid offset is thus at least 16,
    // which leaves 0 free to mean none.
    uint32_t off = 16u + get16le(f + 14);
    return off + 8 <= len ? off : 0;
}

// The attachment's own probe: loopback, forward then reply, destination,
// source and forward address all equal.
bool is_own_probe(const uint8_t* f, uint32_t len) {
    // Recognises the frame eth_check_address_conflict builds. The second function word follows the
    // forward address and needs two bytes more than loop_function_offset has checked.
    uint32_t off = loop_function_offset(f, len);
    if (!off || off + 10 > len) return false;
    return get16le(f + off) == LOOP_FORWARD && get16le(f + off + 8) == LOOP_REPLY && mac_eq(f, f + 6) &&
           mac_eq(f, f + off + 2);
}

// A host-reflection frame: skip 8, forward address and destination the host
// MAC, source our own address.
bool is_host_reflection(const ETH_DEVICE* dev, const uint8_t* f, uint32_t len) {
    // Such a frame is the answer to a probe that _eth_write sent out under the host's address: the
    // forward step raised the skip count from 0 to 8. Without a known host address the test cannot
    // succeed.
    if (!dev->host_mac_known || !is_loopback(f, len) || get16le(f + 14) != 8) return false;
    uint32_t off = loop_function_offset(f, len);
    return off && mac_eq(f + off + 2, dev->host_mac) && mac_eq(f, dev->host_mac) && mac_eq(f + 6, dev->own_address);
}

uint32_t now_ms() {
    using namespace std::chrono;
    // Wraps after about 49.7 days. Use it for differences in unsigned arithmetic, as the writer
    // thread does, where the wrap cancels out.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Ones-complement sum over data, folded.
uint32_t csum_add(uint32_t sum, const uint8_t* p, size_t n) {
    // Adds 16-bit big-endian words without folding, so several pieces can be chained through sum.
    // An odd last byte counts as the high half of a word, which is right for the final piece only;
    // earlier pieces must have even length.
    for (size_t i = 0; i + 1 < n; i += 2) sum += get16be(p + i);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1]) << 8;
    return sum;
}
// Adds the carries back in until 16 bits remain, then complements: 0x12345 becomes 0x2346 and the
// result is 0xDCB9.
uint16_t csum_fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}
// Writes the new checksum into the header and returns it, so a caller that wants to know whether
// it changed must fetch the old value first. ihl is the header length in bytes.
uint16_t ip_header_checksum(uint8_t* ip, uint32_t ihl) {
    ip[10] = ip[11] = 0;
    uint16_t c = csum_fold(csum_add(0, ip, ihl));
    put16be(ip + 10, c);
    return c;
}
// TCP or UDP checksum with the IPv4 pseudo-header; the checksum field at
// cks_off of the segment is recomputed. Returns the new value.
uint16_t l4_checksum(const uint8_t* ip, uint8_t* seg, uint32_t seg_len, uint32_t cks_off, uint8_t proto) {
    // The field itself counts as zero in the sum, so it must be cleared before the segment is
    // added. The pseudo-header is the two addresses at ip + 12, the protocol and the segment
    // length.
    seg[cks_off] = seg[cks_off + 1] = 0;
    uint32_t sum = csum_add(0, ip + 12, 8);
    sum += proto;
    sum += seg_len;
    sum = csum_add(sum, seg, seg_len);
    uint16_t c = csum_fold(sum);
    // In UDP a zero checksum field means that none was computed, so a sum that comes out as zero
    // is sent as all ones.
    if (proto == 17 && c == 0) c = 0xFFFF;
    put16be(seg + cks_off, c);
    return c;
}

// ---------------------------------------------------------------------------
// libpcap, loaded at run time.

struct PcapLib {
    // The function pointers below may be called only when this is 1. A failure stays recorded, so
    // the library is tried, and its error messages printed, once per run.
    int state = 0;  // 0 not loaded, 1 loaded, 2 failed
    void* dl = nullptr;
    decltype(&::pcap_create) create;
    decltype(&::pcap_set_snaplen) set_snaplen;
    decltype(&::pcap_set_promisc) set_promisc;
    decltype(&::pcap_set_timeout) set_timeout;
    decltype(&::pcap_set_immediate_mode) set_immediate_mode;
    decltype(&::pcap_activate) activate;
    decltype(&::pcap_open_live) open_live;
    decltype(&::pcap_open_dead) open_dead;
    decltype(&::pcap_close) close;
    decltype(&::pcap_compile) compile;
    decltype(&::pcap_freecode) freecode;
    decltype(&::pcap_setfilter) setfilter;
    decltype(&::pcap_lookupnet) lookupnet;
    decltype(&::pcap_datalink) datalink;
    decltype(&::pcap_dispatch) dispatch;
    decltype(&::pcap_sendpacket) sendpacket;
    decltype(&::pcap_findalldevs) findalldevs;
    decltype(&::pcap_freealldevs) freealldevs;
    decltype(&::pcap_geterr) geterr;
    decltype(&::pcap_lib_version) lib_version;
    decltype(&::pcap_get_selectable_fd) get_selectable_fd;
    decltype(&::pcap_setnonblock) setnonblock;  // looked up, never called
};
PcapLib pcl;
std::mutex pcap_load_lock;
bool listing_devices = false;  // SHOW ETHERNET does not print the version twice

template <typename F>
bool pcap_sym(F& fn, const char* name) {
    // F is deduced from the pointer being filled, so the cast follows the type taken from the pcap
    // header.
    fn = reinterpret_cast<F>(dlsym(pcl.dl, name));
    if (!fn) {
        sim_print_all("Eth: Failed to find function '%s' in %s\n", name, PCAP_LIB_NAME);
        return false;
    }
    return true;
}

bool load_pcap() {
    // Attachments and SHOW may come here together; the lock lets one caller load while the others
    // wait for the outcome.
    std::lock_guard<std::mutex> g(pcap_load_lock);
    if (pcl.state) return pcl.state == 1;
    pcl.dl = dlopen(PCAP_LIB_NAME, RTLD_NOW);
    if (!pcl.dl) {
        sim_print_all("Eth: Failed to load %s\n", PCAP_LIB_NAME);
        sim_print_all("Eth: You must install %s to use networking\n", PCAP_PACKAGE);
        pcl.state = 2;
        return false;
    }
    // &= does not short-circuit, so each missing function is reported before the load is given up.
    // One missing symbol is enough to refuse the library.
    bool ok = true;
    ok &= pcap_sym(pcl.create, "pcap_create");
    ok &= pcap_sym(pcl.set_snaplen, "pcap_set_snaplen");
    ok &= pcap_sym(pcl.set_promisc, "pcap_set_promisc");
    ok &= pcap_sym(pcl.set_timeout, "pcap_set_timeout");
    ok &= pcap_sym(pcl.set_immediate_mode, "pcap_set_immediate_mode");
    ok &= pcap_sym(pcl.activate, "pcap_activate");
    ok &= pcap_sym(pcl.open_live, "pcap_open_live");
    ok &= pcap_sym(pcl.open_dead, "pcap_open_dead");
    ok &= pcap_sym(pcl.close, "pcap_close");
    ok &= pcap_sym(pcl.compile, "pcap_compile");
    ok &= pcap_sym(pcl.freecode, "pcap_freecode");
    ok &= pcap_sym(pcl.setfilter, "pcap_setfilter");
    ok &= pcap_sym(pcl.lookupnet, "pcap_lookupnet");
    ok &= pcap_sym(pcl.datalink, "pcap_datalink");
    ok &= pcap_sym(pcl.dispatch, "pcap_dispatch");
    ok &= pcap_sym(pcl.sendpacket, "pcap_sendpacket");
    ok &= pcap_sym(pcl.findalldevs, "pcap_findalldevs");
    ok &= pcap_sym(pcl.freealldevs, "pcap_freealldevs");
    ok &= pcap_sym(pcl.geterr, "pcap_geterr");
    ok &= pcap_sym(pcl.lib_version, "pcap_lib_version");
    ok &= pcap_sym(pcl.get_selectable_fd, "pcap_get_selectable_fd");
    ok &= pcap_sym(pcl.setnonblock, "pcap_setnonblock");
    pcl.state = ok ? 1 : 2;
    if (ok && !listing_devices && !sim_quiet_flag) sim_print_all("%s\n", pcl.lib_version());
    return ok;
}

std::string program_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "<program>";
    buf[n] = 0;
    return buf;
}

void capture_advice() {
    sim_print_all("Eth: capturing needs the cap_net_raw and cap_net_admin capabilities: "
                  "setcap cap_net_raw,cap_net_admin=eip %s\n",
                  program_path().c_str());
}

// The permanent address of a host interface (SIOCGIFHWADDR).
bool host_interface_mac(const char* name, ETH_ADDRESS out) {
    // A name that fills ifr_name completely would leave no room for its terminating zero, so it is
    // refused before the copy.
    if (std::strlen(name) >= IFNAMSIZ) return false;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    // Interfaces that are not Ethernet have no 6-byte address to give and count as failure; the
    // caller stores the result in host_mac_known.
    bool ok = ioctl(s, SIOCGIFHWADDR, &ifr) == 0 && ifr.ifr_hwaddr.sa_family == 1 /* ARPHRD_ETHER */;
    if (ok) std::memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
    ::close(s);
    return ok;
}

// ---------------------------------------------------------------------------
// Host interface list

struct HostInterface {
    std::string name, description;
    int32_t kind;
};

// The position in this list is the number in ethN, so the order matters: capture interfaces as
// libpcap gives them, then NAT, then UDP. When libpcap cannot be loaded the last two are still
// listed.
std::vector<HostInterface> host_interfaces(std::string* warning) {
    std::vector<HostInterface> list;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    if (!load_pcap()) {
        sim_print_all("Eth: error in pcap_findalldevs: %s\n", "libpcap load failure");
    } else {
        pcap_if_t* all = nullptr;
        if (pcl.findalldevs(&all, errbuf) == -1) {
            sim_print_all("Eth: error in pcap_findalldevs: %s\n", errbuf);
        } else {
            for (pcap_if_t* d = all; d && list.size() < ETH_HOST_LIST_MAX; d = d->next) {
                if ((d->flags & PCAP_IF_LOOPBACK) || std::strcmp(d->name, "any") == 0) continue;
                char eb[PCAP_ERRBUF_SIZE] = "";
                // Opens the interface briefly just to learn its link type. One that cannot be
                // opened, for instance for lack of capture rights, is left out, and that moves the
                // numbers of the entries after it.
                pcap_t* p = pcl.open_live(d->name, 1514, 1, 15, eb);
                if (!p) continue;
                bool ether = pcl.datalink(p) == DLT_EN10MB;
                pcl.close(p);
                if (!ether) continue;
                list.push_back({d->name, d->description ? d->description : "No description available",
                                ETH_TRANSPORT_PCAP});
            }
            pcl.freealldevs(all);
        }
    }
    // The library's text is passed on just when no capture interface was found; the NAT and UDP
    // entries are added after this test, so they do not hide it.
    if (list.empty() && errbuf[0] && warning) *warning = errbuf;
    if (list.size() < ETH_HOST_LIST_MAX)
        list.push_back({"nat:{optional-nat-parameters}", "Integrated NAT (SLiRP) support", ETH_TRANSPORT_NAT});
    if (list.size() < ETH_HOST_LIST_MAX)
        list.push_back({"udp:sourceport:remotehost:remoteport", "Integrated UDP bridge support", ETH_TRANSPORT_UDP});
    return list;
}

// ---------------------------------------------------------------------------
// Open attachments

std::mutex open_list_lock;
// Singly linked through next_open and guarded by open_list_lock. The list does not own the
// records: eth_close_device must unlink one before its storage goes away.
ETH_DEVICE* open_list = nullptr;

const char* transport_name(int32_t t) {
    switch (t) {
        case ETH_TRANSPORT_PCAP: return "pcap";
        case ETH_TRANSPORT_TAP: return "tap";
        case ETH_TRANSPORT_VDE: return "vde";
        case ETH_TRANSPORT_UDP: return "udp";
        case ETH_TRANSPORT_NAT: return "nat";
        default: return "none";
    }
}

// Allocates with malloc because clear_record releases these texts with free. A null text, or no
// memory, gives null.
char* dup_text(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(std::malloc(n));
    if (d) std::memcpy(d, s, n);
    return d;
}

bool dbg_on(const ETH_DEVICE* dev) { return sim_dbg_enabled(dev->debug_mask, dev->device); }
// The arguments are evaluated only when debugging is on, so calls that format addresses cost
// nothing otherwise.
#define ETH_DBG(dev, ...)                                                          \
    do {                                                                           \
        if (dbg_on(dev)) sim_dbg_dev((dev)->debug_mask, (dev)->device, __VA_ARGS__); \
    } while (0)

// Clears the record, keeping its locks (which may not be copied).
void clear_record(ETH_DEVICE* dev) {
    // The pointers must be null or from malloc, so a record has to be initialised before its first
    // use. The read queue and the write lists are merely forgotten here, not freed;
    // eth_close_device releases them first. The reader and writer threads must not be running.
    std::free(dev->os_name);
    std::free(dev->bpf_text);
    std::free(dev->description);
    std::free(dev->read_oversize);
    dev->os_name = dev->bpf_text = dev->description = nullptr;
    dev->read_oversize = nullptr;
    dev->read_oversize_size = 0;
    dev->handle = nullptr;
    dev->socket = INVALID_SOCKET;
    dev->transport = 0;
    std::memset(dev->filter, 0, sizeof dev->filter);
    dev->filter_count = 0;
    dev->promiscuous = dev->all_multicast = dev->hash_enabled = false;
    std::memset(dev->hash, 0, sizeof dev->hash);
    dev->self_loop_credit = dev->self_loop_sent = dev->self_loop_received = 0;
    std::memset(dev->own_address, 0, 6);
    dev->host_mac_known = false;
    std::memset(dev->host_mac, 0, 6);
    dev->jumbo_fragmented = dev->jumbo_dropped = dev->jumbo_truncated = 0;
    dev->packets_sent = dev->packets_received = dev->loopback_answered = 0;
    dev->send_errors = dev->read_errors = 0;
    dev->error_threads = 0;
    dev->reopen_due = false;
    dev->reopen_count = 0;
    dev->device = nullptr;
    dev->debug_mask = 0;
    // Not measured yet: the first set_filter after an open sees -1 and sends the probe.
    dev->reflections = -1;
    dev->need_crc = false;
    dev->throttle_window_ms = dev->throttle_burst = dev->throttle_delay_ms = 0;
    dev->throttle_mask = dev->throttle_history = dev->throttle_last_ms = 0;
    dev->throttle_delays = 0;
    dev->async_enabled = false;
    dev->async_latency = 0;
    dev->read_queue = ETH_QUEUE{};
    dev->write_pending = dev->write_pending_tail = dev->write_free = nullptr;
    dev->write_pending_count = dev->write_peak = 0;
    dev->write_dropped = 0;
    dev->write_status = SCPE_OK;
    dev->open = false;
    dev->udp_refused = 0;
    dev->next_open = nullptr;
}

// Opens the transport named by os_name (again, for a reopen). Returns the
// error text, empty on success.
std::string open_transport(ETH_DEVICE* dev, const char* name) {
    std::string text = name;
    std::string prefix;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        // Just the text up to the colon is put in lower case, so UDP:1234:Host:5678 is recognised
        // and the host part keeps its letters. A name with an unknown prefix falls through to
        // libpcap with its original spelling.
        for (size_t i = 0; i < colon; ++i) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        prefix = text.substr(0, colon + 1);
    }
    if (prefix == "tap:") {
        dev->transport = ETH_TRANSPORT_TAP;
        return "No support for tap: devices";
    }
    if (prefix == "vde:") {
        dev->transport = ETH_TRANSPORT_VDE;
        return "No support for vde: network devices";
    }
    if (prefix == "nat:") {
        dev->transport = ETH_TRANSPORT_NAT;
        const char* args = text.c_str() + 4;
        while (*args == ' ' || *args == '\t') ++args;
        // Cleared so that a non-zero value after the call belongs to nat_open; if it is still zero
        // the general text is used.
        errno = 0;
        NAT_CONTEXT* nat = nat_open(args, dev, dev->device, dev->debug_mask);
        if (!nat) return errno ? std::strerror(errno) : "NAT attach failed";
        dev->handle = nat;
        return {};
    }
    if (prefix == "udp:") {
        dev->transport = ETH_TRANSPORT_UDP;
        // This is the pattern SHOW ETHERNET prints for the transport. Choosing it literally gives
        // no real ports, so it gets its own hint.
        if (text == "udp:sourceport:remotehost:remoteport") {
            sim_print_all("Eth: Must specify actual udp host and ports(i.e. udp:1224:somehost.com:2234)\n");
            return "Invalid UDP attachment";
        }
        std::string host, port, local;
        if (sim_sock_parse_local_remote(text.c_str() + 4, &host, &port, &local) != 0 || local.empty() ||
            port.empty())
            return "Invalid UDP attachment: " + text.substr(4);
        if (host.empty()) host = "localhost";
        bool local_peer = host == "localhost" || host == "127.0.0.1" || host == "::1";
        // With equal ports on the local host the socket would be its own peer and each frame sent
        // would come straight back.
        if (local_peer && std::atoi(port.c_str()) == std::atoi(local.c_str())) {
            sim_print_all("Eth: Must specify different udp localhost ports\n");
            return "Invalid UDP attachment";
        }
        // An IPv6 address contains colons itself, so it is put in brackets to keep the port apart:
        // ::2 and 1234 become [::2]:1234.
        std::string dest = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
        SOCKET s = sim_sock_connect(local.c_str(), dest.c_str(), "localhost", nullptr, SOCK_OPT_DATAGRAM);
        if (s == INVALID_SOCKET) return std::string("Can't open UDP socket: ") + sim_sock_report_error("udp");
        // Room for bursts: the reader drains the socket between waits.
        int bufsize = 1 << 20;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize);
        dev->socket = s;
        dev->handle = dev;  // marker: open
        return {};
    }
    // A host interface.
    dev->transport = ETH_TRANSPORT_PCAP;
    if (!load_pcap()) return std::string("Failed to load ") + PCAP_LIB_NAME;
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcl.create(name, errbuf);
    if (!p) {
        sim_print_all("Eth: pcap_open_live error - %s\n", errbuf);
        return errbuf;
    }
    // The snapshot length is far above an Ethernet frame because the host may hand over large
    // merged segments; handle_oversize cuts those up and needs them complete. The options must be
    // set before pcap_activate.
    pcl.set_snaplen(p, 65536);
    pcl.set_promisc(p, 1);
    pcl.set_timeout(p, 15);
    pcl.set_immediate_mode(p, 1);
    int rc = pcl.activate(p);
    // pcap_activate returns positive values for warnings, with which the handle still works;
    // negative ones are failures.
    if (rc < 0) {
        // Copied before pcap_close, since the message is stored inside the handle.
        std::string err = pcl.geterr(p);
        if (err.empty()) err = "activation failed";
        pcl.close(p);
        sim_print_all("Eth: pcap_open_live error - %s\n", err.c_str());
        if (rc == PCAP_ERROR_PERM_DENIED || err.find("ermission") != std::string::npos ||
            err.find("not permitted") != std::string::npos)
            capture_advice();
        return err;
    }
    dev->handle = p;
    return {};
}

void close_transport(ETH_DEVICE* dev) {
    // The handle is cleared before the transport is closed, so that _eth_write and the reader see
    // no handle while a reopen is under way. The transport type stays, because open_transport and
    // the messages still need it.
    void* h = dev->handle;
    dev->handle = nullptr;
    switch (dev->transport) {
        case ETH_TRANSPORT_PCAP:
            if (h) pcl.close(static_cast<pcap_t*>(h));
            break;
        case ETH_TRANSPORT_NAT:
            if (h) nat_close(static_cast<NAT_CONTEXT*>(h));
            break;
        case ETH_TRANSPORT_UDP:
            if (dev->socket != INVALID_SOCKET) sim_sock_close(dev->socket);
            dev->socket = INVALID_SOCKET;
            break;
        default: break;
    }
}

// Sleeps up to ms, ending early when the attachment closes.
void nap(ETH_DEVICE* dev, int ms) {
    // Sleeps in steps of at most 50 ms, so eth_close_device does not have to wait out a long pause
    // before it can join the thread.
    for (int t = 0; t < ms && dev->open; t += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - t)));
}

// Error handler of the threads. Reopen state lives under reopen_lock, not
// queue_lock, so the simulator keeps reading the queue while a reopen sleeps.
void eth_error(ETH_DEVICE* dev, const char* thread_name, const char* error_text) {
    std::time_t t = std::time(nullptr);
    char tbuf[64];
    struct tm tmv;
    localtime_r(&t, &tmv);
    asctime_r(&tmv, tbuf);
    std::string when(tbuf);
    if (!when.empty() && when.back() == '\n') when.pop_back();
    if (dev->transport == ETH_TRANSPORT_PCAP)
        sim_print_all("%s %s(%s): %s\n", when.c_str(), thread_name, transport_name(dev->transport), error_text);
    else
        std::printf("%s %s(%s): %s\n", when.c_str(), thread_name, transport_name(dev->transport), error_text);
    std::unique_lock<std::mutex> lk(dev->reopen_lock);
    ++dev->error_threads;
    // The callers count the error before they come here, so a reopen falls due at the tenth,
    // twentieth and so on. Once due it stays due until one has been tried.
    if (!dev->reopen_due) dev->reopen_due = (dev->read_errors + dev->send_errors) % 10 == 0;
    lk.unlock();
    // Sleeps with the lock released, which gives the other thread the chance to enter and raise
    // error_threads to 2. It also limits a lasting fault to about one message a second per thread.
    nap(dev, 1000);
    lk.lock();
    // Reader and writer are the two threads that come here. With both inside, neither is using the
    // handle, so it can be closed and opened again. The other thread waits for reopen_lock
    // meanwhile and finds the count back at 1.
    if (dev->error_threads == 2 && dev->reopen_due && dev->open) {
        std::string prefix = std::string(thread_name) + "(" + transport_name(dev->transport) + ")";
        close_transport(dev);
        nap(dev, 4000);
        // The nap above ends early on a close; a transport is then not opened again for an
        // attachment that is going away.
        std::string err = dev->open ? open_transport(dev, dev->os_name) : "closed";
        // A new capture handle starts without a filter, so the last text that worked is installed
        // again.
        if (err.empty() && dev->transport == ETH_TRANSPORT_PCAP && dev->bpf_text)
            set_capture_filter(dev, dev->bpf_text, false);
        dev->reopen_due = false;
        if (err.empty())
            sim_print_all("%s ReOpened: %s \n", prefix.c_str(), dev->os_name);
        else
            sim_print_all("%s ReOpen Attempt Failed: %s - %s\n", prefix.c_str(), dev->os_name, err.c_str());
        ++dev->reopen_count;
    }
    --dev->error_threads;
}

// ---------------------------------------------------------------------------
// Receive routine

// Queues one frame of at most 1514 bytes (the caller holds queue_lock).
void queue_frame(ETH_DEVICE* dev, uint8_t* f, uint32_t len, uint32_t room) {
    // The padding is written into the caller's buffer, which must therefore have room for
    // ETH_MIN_PACKET bytes. It comes before the CRC because the CRC has to cover it.
    if (len < ETH_MIN_PACKET) {
        std::memset(f + len, 0, ETH_MIN_PACKET - len);
        len = ETH_MIN_PACKET;
    }
    uint32_t crc_len = 0;
    uint8_t crc[4];
    if (dev->need_crc && len + 4 <= room) crc_len = eth_add_crc32(f, len, crc);
    eth_dbg_packet(dev, f, static_cast<int>(len), "rcvqd", true, dev->debug_mask);
    eth_queue_insert(&dev->read_queue, ETH_QUEUE_KIND_RECEIVED, f, 0, len, crc_len, crc_len ? crc : nullptr);
    ++dev->packets_received;
}

// Checksum repair of frames from the host interface, within the frame.
void repair_checksums(ETH_DEVICE* dev, uint8_t* f, uint32_t len) {
    // The host's own frames are captured before its network card has filled in the checksums left
    // to it, so they may carry wrong ones. Frames from other stations are left as they came.
    if (!dev->host_mac_known || !mac_eq(f + 6, dev->host_mac)) return;
    if (len < 14 + 20 || get16be(f + 12) != ETH_TYPE_IPV4) return;
    uint8_t* ip = f + 14;
    uint32_t ihl = (ip[0] & 0x0F) * 4u;
    if ((ip[0] >> 4) != 4 || ihl < 20 || ihl > 60 || 14 + ihl > len) return;
    uint16_t old = get16be(ip + 10);
    if (ip_header_checksum(ip, ihl) != old) ETH_DBG(dev, "reading IP header Checksum Fixed\n");
    uint16_t frag = get16be(ip + 6);
    // 0x3FFF takes in the more-fragments bit and the fragment offset. The don't-fragment bit lies
    // outside it and does not stop the repair.
    if (frag & 0x3FFF) return;  // fragmented: the transport checksum spans fragments
    uint32_t total = get16be(ip + 2);
    // Works with the IP total length and not the frame length, so Ethernet padding does not enter
    // the transport checksum.
    if (total < ihl || 14 + total > len) return;
    uint8_t* seg = ip + ihl;
    uint32_t seg_len = total - ihl;
    switch (ip[9]) {
        case 1:  // ICMP
            if (seg_len >= 4) {
                old = get16be(seg + 2);
                seg[2] = seg[3] = 0;
                put16be(seg + 2, csum_fold(csum_add(0, seg, seg_len)));
                if (get16be(seg + 2) != old) ETH_DBG(dev, "reading ICMP header Checksum Fixed\n");
            }
            break;
        case 6:  // TCP
            if (seg_len >= 20) {
                old = get16be(seg + 16);
                if (l4_checksum(ip, seg, seg_len, 16, 6) != old) ETH_DBG(dev, "reading TCP header Checksum Fixed\n");
            }
            break;
        case 17:  // UDP
            // A zero UDP checksum means that the sender made none, and it stays zero. The UDP
            // length field must cover its own 8-byte header and end within the segment before it
            // is used as a length.
            if (seg_len >= 8 && get16be(seg + 6) != 0 && get16be(seg + 4) <= seg_len && get16be(seg + 4) >= 8) {
                old = get16be(seg + 6);
                if (l4_checksum(ip, seg, get16be(seg + 4), 6, 17) != old)
                    ETH_DBG(dev, "reading UDP header Checksum Fixed\n");
            }
            break;
        default: break;
    }
}

// Frames over 1514 bytes: IPv4 ICMP and UDP are fragmented, TCP segmented,
// anything else dropped (caller holds queue_lock).
void handle_oversize(ETH_DEVICE* dev, const uint8_t* f, uint32_t len) {
    // Without an IPv4 header there is nothing to split by, so the frame is counted as dropped.
    if (len < 14 + 20 || get16be(f + 12) != ETH_TYPE_IPV4) {
        ++dev->jumbo_dropped;
        return;
    }
    const uint8_t* ip = f + 14;
    uint32_t ihl = (ip[0] & 0x0F) * 4u;
    uint32_t total = get16be(ip + 2);
    if ((ip[0] >> 4) != 4 || ihl < 20 || ihl > 60 || (get16be(ip + 6) & 0x3FFF) || total < ihl || 14 + total > len) {
        ++dev->jumbo_dropped;
        return;
    }
    // A copy of the frame up to the IP total length, since the data belongs to the transport and
    // the checksums below are written in place. Bytes beyond that length are cut off.
    std::vector<uint8_t> work(f, f + 14 + total);
    uint8_t* wip = work.data() + 14;
    uint8_t* seg = wip + ihl;
    uint32_t seg_len = total - ihl;
    uint8_t proto = wip[9];
    uint8_t out[ETH_FRAME_SIZE + 4];
    if (proto == 1 || proto == 17) {
        if (proto == 1) {
            if (seg_len < 4) {
                ++dev->jumbo_dropped;
                return;
            }
            // The ICMP or UDP checksum spans the whole datagram, so it is put right once, before
            // the split; the pieces carry it along unchanged.
            seg[2] = seg[3] = 0;
            put16be(seg + 2, csum_fold(csum_add(0, seg, seg_len)));
            ETH_DBG(dev, "reading jumbo ICMP header Checksum Fixed\n");
        } else {
            if (seg_len < 8 || get16be(seg + 4) > seg_len || get16be(seg + 4) < 8) {
                ++dev->jumbo_dropped;
                return;
            }
            if (get16be(seg + 6) != 0) {
                l4_checksum(wip, seg, get16be(seg + 4), 6, 17);
                ETH_DBG(dev, "reading jumbo UDP header Checksum Fixed\n");
            }
        }
        ++dev->jumbo_fragmented;
        // Fragment offsets are counted in units of 8 bytes, so each piece but the last must be a
        // multiple of 8. A 20-byte IP header leaves 1480 bytes; a payload of 3000 goes as 1480,
        // 1480 and 40.
        uint32_t piece = ((1500 - ihl) / 8) * 8;
        for (uint32_t off = 0; off < seg_len; off += piece) {
            uint32_t n = std::min(piece, seg_len - off);
            std::memcpy(out, work.data(), 14 + ihl);
            std::memcpy(out + 14 + ihl, seg + off, n);
            uint8_t* oip = out + 14;
            put16be(oip + 2, static_cast<uint16_t>(ihl + n));
            // 0x2000 marks that more fragments follow. For the 3000-byte example the three values
            // are 0x2000, 0x20B9 and 0x0172, the last two being offsets 185 and 370. The whole
            // field is replaced, so a don't-fragment bit does not survive.
            uint16_t flags = (off + n < seg_len ? 0x2000 : 0) | static_cast<uint16_t>((off / 8) & 0x1FFF);
            put16be(oip + 6, flags);
            ip_header_checksum(oip, ihl);
            eth_dbg_packet(dev, out, static_cast<int>(14 + ihl + n), "reading Datagram fragment", true,
                           dev->debug_mask);
            queue_frame(dev, out, 14 + ihl + n, sizeof out);
        }
        return;
    }
    if (proto != 6) {
        ++dev->jumbo_dropped;
        return;
    }
    // A segment too short for a TCP header gets length 0 here and is dropped by the next test
    // together with impossible header lengths.
    uint32_t thl = seg_len >= 20 ? (seg[12] >> 4) * 4u : 0;
    if (thl < 20 || thl > seg_len) {
        ++dev->jumbo_dropped;
        return;
    }
    ++dev->jumbo_fragmented;
    eth_dbg_packet(dev, work.data(), static_cast<int>(work.size()), "Fragmenting Jumbo TCP segment", true,
                   dev->debug_mask);
    // With two 20-byte headers this is 1460, so 3000 data bytes leave as segments of 1460, 1460
    // and 80 with sequence numbers raised by 0, 1460 and 2920.
    uint32_t mss = 1500 - ihl - thl;
    uint32_t data_len = seg_len - thl;
    uint32_t seq = static_cast<uint32_t>(seg[4]) << 24 | seg[5] << 16 | seg[6] << 8 | seg[7];
    // The second half of the condition lets a segment without data through once; the break at the
    // end of the body stops it there.
    for (uint32_t off = 0; off < data_len || (data_len == 0 && off == 0); off += mss) {
        uint32_t n = std::min(mss, data_len - off);
        std::memcpy(out, work.data(), 14 + ihl + thl);
        std::memcpy(out + 14 + ihl + thl, seg + thl + off, n);
        uint8_t* oip = out + 14;
        uint8_t* oseg = oip + ihl;
        uint32_t s = seq + off;
        oseg[4] = s >> 24; oseg[5] = (s >> 16) & 0xFF; oseg[6] = (s >> 8) & 0xFF; oseg[7] = s & 0xFF;
        // 0x0D is FIN, RST and PSH. On an early segment they would end or push the stream before
        // the rest of the data has arrived.
        if (off + n < data_len) oseg[13] &= static_cast<uint8_t>(~0x0D);  // FIN, RST, PSH only on the last
        put16be(oip + 2, static_cast<uint16_t>(ihl + thl + n));
        ip_header_checksum(oip, ihl);
        // Every segment needs its own checksum, since length, sequence number and data differ from
        // the original. The IP header must have its new length first.
        l4_checksum(oip, oseg, thl + n, 16, 6);
        eth_dbg_packet(dev, out, static_cast<int>(14 + ihl + thl + n), "reading TCP segment", true, dev->debug_mask);
        queue_frame(dev, out, 14 + ihl + thl + n, sizeof out);
        if (data_len == 0) break;
    }
}

// The loopback responder: true when the frame was consumed.
bool loopback_responder(ETH_DEVICE* dev, const uint8_t* f, uint32_t len) {
    if (!is_loopback(f, len)) return false;
    uint16_t skip = get16le(f + 14);
    // The probe that measures reflections comes back in just this form. It must reach the queue so
    // that eth_check_address_conflict can count it, so it is not answered here.
    if (dev->host_mac_known && skip == 0 && mac_eq(f, REFLECTION_ADDRESS) && mac_eq(f + 6, dev->host_mac) &&
        len >= 26 && get16le(f + 16) == LOOP_FORWARD && get16le(f + 24) == LOOP_REPLY)
        return false;
    uint32_t off = loop_function_offset(f, len);
    if (!off || get16le(f + off) != LOOP_FORWARD) return false;
    // A request is answered when it was sent to a group or to this station; others passing by on
    // the wire are left for the normal path.
    if (!mac_multicast(f) && !mac_eq(f, dev->own_address)) return false;
    const uint8_t* forward = f + off + 2;
    // Forwarding to a group address is refused: the frame counts as consumed and no answer goes
    // out.
    if (mac_multicast(forward)) return true;
    eth_dbg_packet(dev, f, static_cast<int>(len), "rcvd", true, dev->debug_mask);
    ETH_DBG(dev, "_eth_process_loopback()\n");
    ETH_FRAME reply;
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(reply.data, f, len);
    reply.len = len;
    // The answer goes to the forward address under our own source address. Raising the skip count
    // by 8 steps over the function just carried out: with skip 0 the next station looks at byte 24
    // instead of 16.
    std::memcpy(reply.data, forward, 6);
    std::memcpy(reply.data + 6, dev->own_address, 6);
    put16le(reply.data + 14, static_cast<uint16_t>(skip + 8));
    eth_dbg_packet(dev, reply.data, static_cast<int>(len), "loopbackforward", true, dev->debug_mask);
    // Queued for the writer thread, because this runs with queue_lock held and _eth_write takes
    // the same lock.
    eth_write_async(dev, &reply, nullptr);
    ++dev->loopback_answered;
    return true;
}

bool hash_accepts(const ETH_DEVICE* dev, const uint8_t* dst) {
    uint32_t crc = eth_compute_crc32(dst, 6) ^ 0xFFFFFFFFu;  // the register, without the final inversion
    // The top six bits of the CRC register select one of 64 filter bits: the upper three the byte,
    // the lower three the bit in it. A register value of 0xA4000000 tests bit 1 of hash[5].
    return (dev->hash[crc >> 29] >> ((crc >> 26) & 7)) & 1;
}

bool in_filter(const ETH_DEVICE* dev, const uint8_t* a) {
    for (int i = 0; i < dev->filter_count; ++i)
        if (mac_eq(a, dev->filter[i])) return true;
    return false;
}

// Decides what becomes of one frame; the caller holds queue_lock. self_lock and writer_lock are
// taken inside it, so no code may ask for queue_lock while it holds one of those. caplen is what
// was captured, len what was on the wire.
void receive_locked(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len, int depth) {
    uint32_t have = std::min(caplen, len);
    if (have < 14) return;
    // 1. A host reflection: processed again as if sent to our own address.
    if (depth == 0 && have <= ETH_MAX_PACKET && is_host_reflection(dev, data, have)) {
        uint8_t copy[ETH_MAX_PACKET];
        std::memcpy(copy, data, have);
        uint32_t off = loop_function_offset(copy, have);
        // The host answered in our place, so its address is replaced by ours in destination and
        // forward address. The source is ours already, which makes the copy match the self_loop
        // test below.
        std::memcpy(copy, dev->own_address, 6);
        std::memcpy(copy + off + 2, dev->own_address, 6);
        // Depth 1 keeps the rewritten copy out of this branch, so the recursion goes one level at
        // most.
        receive_locked(dev, copy, have, have, 1);
        return;
    }
    bool self_loop = false;
    // A loopback frame of our own has our address, or the host's address put in by _eth_write,
    // both as source and as forward address.
    if (uint32_t off = loop_function_offset(data, have)) {
        const uint8_t* fwd = data + off + 2;
        self_loop = (mac_eq(data, dev->own_address) && mac_eq(data + 6, dev->own_address) &&
                     mac_eq(fwd, dev->own_address)) ||
                    (dev->host_mac_known && mac_eq(data + 6, dev->host_mac) && mac_eq(fwd, dev->host_mac));
    }
    // 2. The address filter (the capture filter already chose for pcap).
    bool multicast = mac_multicast(data);
    if (dev->transport != ETH_TRANSPORT_PCAP) {
        eth_dbg_packet(dev, data, static_cast<int>(have), "received", true, dev->debug_mask);
        // UDP and NAT have no capture filter, so the station's address rules are applied here:
        // promiscuous, a listed address, all multicast, or a multicast address whose hash bit is
        // set.
        bool accept = dev->promiscuous || in_filter(dev, data) || (dev->all_multicast && multicast) ||
                      (dev->hash_enabled && multicast && hash_accepts(dev, data));
        if (!accept) return;
        // A frame that carries one of our addresses as its source is our own coming back. Loopback
        // probes are spared, because the count below needs them.
        if (!self_loop && in_filter(dev, data + 6)) return;
    } else if (dev->hash_enabled && multicast && !dev->promiscuous && !dev->all_multicast && !in_filter(dev, data) &&
               !hash_accepts(dev, data)) {
        return;
    }
    // 3. Our own probes coming back: the expected reflections vanish.
    if (self_loop) {
        // The credit is what _eth_write granted for probes sent. While it lasts, returning copies
        // are swallowed; a copy beyond it goes on like any other frame and can show an address
        // conflict.
        std::lock_guard<std::mutex> g(dev->self_lock);
        ++dev->self_loop_received;
        if (dev->self_loop_credit > 0) {
            --dev->self_loop_credit;
            eth_dbg_packet(dev, data, static_cast<int>(have), "ignored", true, dev->debug_mask);
            return;
        }
    }
    if (len <= static_cast<uint32_t>(ETH_MAX_PACKET)) {
        // 4. A frame for the controller.
        if (loopback_responder(dev, data, have)) return;
        // A private copy with room for padding and checksum repair; data belongs to the transport
        // and must not change.
        uint8_t f[ETH_FRAME_SIZE + 4];
        std::memcpy(f, data, have);
        repair_checksums(dev, f, have);
        queue_frame(dev, f, have, sizeof f);
        return;
    }
    // 5. Longer frames.
    if (caplen < len) {
        // Splitting needs the whole datagram, so a long frame captured only in part is counted and
        // dropped.
        ++dev->jumbo_truncated;
        return;
    }
    handle_oversize(dev, data, len);
}

void maybe_poll(ETH_DEVICE* dev) {
    // Without asynchronous mode, or without a unit to schedule, the device has to poll for itself.
    if (!dev->async_enabled || !dev->device || !dev->device->units) return;
    int32_t count;
    {
        // The lock covers reading the count and no more; the event call below is made without it.
        std::lock_guard<std::mutex> g(dev->queue_lock);
        count = dev->read_queue.count;
    }
    if (count > 0) {
        ETH_DBG(dev, "Queueing automatic poll\n");
        sim_reactivate(&dev->device->units[0], dev->async_latency);
    }
}

void pcap_callback(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
    eth_receive_frame(reinterpret_cast<ETH_DEVICE*>(user), bytes, h->caplen, h->len);
}

void note_udp_refused(ETH_DEVICE* dev) {
    // Counts each refusal but prints the first alone; otherwise a peer that is not running would
    // fill the screen.
    if (dev->udp_refused++ == 0)
        sim_print_all("Eth: udp: the peer of %s refused a frame (not up yet?); further refusals are only counted\n",
                      dev->os_name ? dev->os_name : "");
}

// Runs until open goes false. Each wait is bounded, so a close is noticed soon, and with UDP and
// libpcap a quiet wait leads straight back to the test of open.
void reader_thread(ETH_DEVICE* dev) {
    ETH_DBG(dev, "Reader Thread Starting\n");
    std::vector<uint8_t> buf(65536);
    while (dev->open) {
        bool handled = false;
        if (dev->transport == ETH_TRANSPORT_NAT) {
            auto* nat = static_cast<NAT_CONTEXT*>(dev->handle);
            // Finding no handle means that a reopen is under way or has failed; the thread waits a
            // little and looks again.
            if (!nat) {
                nap(dev, 250);
                continue;
            }
            if (nat_select(nat) != 0) nat_dispatch(nat);
            handled = true;
        } else if (dev->transport == ETH_TRANSPORT_UDP || dev->transport == ETH_TRANSPORT_PCAP) {
            int fd = dev->transport == ETH_TRANSPORT_UDP
                         ? dev->socket
                         : (dev->handle ? pcl.get_selectable_fd(static_cast<pcap_t*>(dev->handle)) : -1);
            // Covers a closed transport as well as a descriptor select cannot take: FD_SET beyond
            // FD_SETSIZE would write outside the set.
            if (fd < 0 || fd >= FD_SETSIZE) {
                nap(dev, 250);
                continue;
            }
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(fd, &rd);
            // A quarter of a second at most, the longest time a silent line can hold up
            // eth_close_device here.
            struct timeval tv = {0, 250000};
            int n = select(fd + 1, &rd, nullptr, nullptr, &tv);
            if (n < 0) {
                if (errno == EINTR) continue;
                ++dev->read_errors;
                eth_error(dev, "_eth_reader", std::strerror(errno));
                continue;
            }
            if (n == 0) continue;
            if (dev->transport == ETH_TRANSPORT_PCAP) {
                // -1 processes the packets libpcap has ready. Each goes through pcap_callback to
                // eth_receive_frame, which takes queue_lock per frame.
                int r = pcl.dispatch(static_cast<pcap_t*>(dev->handle), -1, pcap_callback,
                                      reinterpret_cast<u_char*>(dev));
                if (r < 0) {
                    ++dev->read_errors;
                    eth_error(dev, "_eth_reader", pcl.geterr(static_cast<pcap_t*>(dev->handle)));
                    continue;
                }
                handled = r > 0;
            } else {
                // Every datagram waiting, a bounded batch per wait.
                for (int batch = 0; batch < 256; ++batch) {
                    // MSG_DONTWAIT ends the batch with EAGAIN once the socket is empty, which is
                    // no error. The limit of 256 gets the thread back to maybe_poll and the test
                    // of open under a steady stream.
                    ssize_t r = ::recv(dev->socket, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (r > 0) {
                        eth_receive_frame(dev, buf.data(), static_cast<uint32_t>(r), static_cast<uint32_t>(r));
                        handled = true;
                        continue;
                    }
                    // On a connected UDP socket this reports that the peer's port refused
                    // something sent earlier. The socket stays usable, so it is not handed to
                    // eth_error.
                    if (r < 0 && errno == ECONNREFUSED) {
                        note_udp_refused(dev);
                    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    } else {
                        ++dev->read_errors;
                        eth_error(dev, "_eth_reader", r == 0 ? "socket closed" : std::strerror(errno));
                    }
                    break;
                }
            }
        } else {
            nap(dev, 250);
        }
        if (handled) maybe_poll(dev);
    }
    ETH_DBG(dev, "Reader Thread Exiting\n");
}

// Sends queued requests one at a time and in order. Requests left when open goes false are not
// sent; eth_close_device frees them.
void writer_thread(ETH_DEVICE* dev) {
    ETH_DBG(dev, "Writer Thread Starting\n");
    std::unique_lock<std::mutex> lk(dev->writer_lock);
    while (dev->open) {
        // The condition is tested again after each wake-up, so a spurious one does no harm and a
        // request queued before the wait is not missed.
        dev->writer_signal.wait(lk, [dev] { return !dev->open || dev->write_pending != nullptr; });
        while (dev->write_pending && dev->open) {
            ETH_WRITE_REQUEST* r = dev->write_pending;
            dev->write_pending = r->next;
            if (!dev->write_pending) dev->write_pending_tail = nullptr;
            --dev->write_pending_count;
            // The request is already off the list, so the lock can go while it is sent. That lets
            // eth_write_async queue more frames meanwhile, and it is needed because _eth_write
            // takes queue_lock, under which the reader asks for writer_lock.
            lk.unlock();
            if (dev->throttle_delay_ms) {
                uint32_t now = now_ms();
                // One bit per send, newest lowest: a one means that it followed the previous send
                // within the window. The subtraction is unsigned, so a wrap of the clock does no
                // harm.
                dev->throttle_history = (dev->throttle_history << 1) |
                                        (now - dev->throttle_last_ms < static_cast<uint32_t>(dev->throttle_window_ms) ? 1u : 0u);
                // Delays just when all the bits the mask selects are ones. With mask 0x7 three
                // close sends in a row bring a pause, and one longer gap clears the way again.
                if ((dev->throttle_history & dev->throttle_mask) == dev->throttle_mask) {
                    nap(dev, dev->throttle_delay_ms);
                    ++dev->throttle_delays;
                }
                // Holds the time from before any pause, so the pause itself counts towards the gap
                // to the next send.
                dev->throttle_last_ms = now;
            }
            // Kept for the next eth_write_async, which returns it to its caller; the result of a
            // queued frame thus shows up one or more calls later.
            dev->write_status = _eth_write(dev, &r->frame);
            lk.lock();
            // Requests are recycled through the free list, so steady traffic needs no allocation.
            r->next = dev->write_free;
            dev->write_free = r;
        }
    }
    ETH_DBG(dev, "Writer Thread Exiting\n");
}

void free_requests(ETH_WRITE_REQUEST* r) {
    while (r) {
        ETH_WRITE_REQUEST* n = r->next;
        delete r;
        r = n;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public calls

char* eth_mac_fmt(const ETH_ADDRESS mac, char* buf) {
    // buf must hold 18 bytes, 17 characters and the zero. It is returned so that the call can
    // stand among printf arguments; two addresses in one call need two buffers.
    std::snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// An existing queue keeps its entries and capacity and is just emptied; a different capacity asked
// for then has no effect. A capacity below 1 becomes 1, so the index arithmetic never divides by
// zero.
t_stat eth_queue_init(ETH_QUEUE* q, int capacity) {
    if (!q->entries) {
        q->entries = new (std::nothrow) ETH_QUEUE_ENTRY[capacity > 0 ? capacity : 1]();
        if (!q->entries) {
            sim_print_all("EthQ: failed to allocate dynamic queue[%d]\n", capacity);
            return SCPE_MEM;
        }
        q->capacity = capacity > 0 ? capacity : 1;
    }
    eth_queue_clear(q);
    return SCPE_OK;
}

// Frees the oversize copies before the entries are wiped, since the pointers would be lost. The
// high-water mark and the loss count stay.
void eth_queue_clear(ETH_QUEUE* q) {
    for (int i = 0; q->entries && i < q->capacity; ++i) {
        std::free(q->entries[i].frame.oversize);
        std::memset(&q->entries[i], 0, sizeof q->entries[i]);
    }
    q->count = q->head = q->tail = 0;
}

void eth_queue_free(ETH_QUEUE* q) {
    if (q->entries) {
        eth_queue_clear(q);
        delete[] q->entries;
    }
    *q = ETH_QUEUE{};
}

// Drops the entry at head. A copy of the frame made before this call must not keep using its
// oversize pointer, which is freed here.
void eth_queue_remove(ETH_QUEUE* q) {
    if (q->count <= 0) return;
    ETH_FRAME& f = q->entries[q->head].frame;
    std::free(f.oversize);
    f.oversize = nullptr;
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    if (q->count == 0) q->head = q->tail = 0;
}

void eth_queue_insert(ETH_QUEUE* q, uint32_t kind, const uint8_t* data, uint32_t used, uint32_t len,
                      uint32_t crc_len, const uint8_t* crc) {
    if (!q->entries || q->capacity <= 0) return;
    // When the queue is full the oldest frame makes room for the new one and counts as lost.
    if (q->count == q->capacity) {
        eth_queue_remove(q);
        ++q->loss;
    }
    if (q->count == 0)
        q->head = q->tail = 0;
    else
        q->tail = (q->tail + 1) % q->capacity;
    ++q->count;
    if (q->count > q->high) q->high = q->count;
    ETH_QUEUE_ENTRY& e = q->entries[q->tail];
    e.kind = kind;
    ETH_FRAME& f = e.frame;
    f.len = len;
    f.used = used;
    f.status = 0;
    f.crc_len = crc_len;
    f.oversize = nullptr;
    // crc_len is the length including the CRC: 60 data bytes with a CRC have len 60 and crc_len
    // 64. A crc_len of 0 means that there is none, and nothing is appended.
    bool with_crc = crc && len < crc_len;
    uint32_t total = with_crc ? len + ETH_CRC_SIZE : len;
    uint8_t* dst = f.data;
    if (total > sizeof f.data) {
        f.oversize = static_cast<uint8_t*>(std::malloc(total));
        if (!f.oversize) {  // nothing sensible to keep: an empty frame
            f.len = f.crc_len = 0;
            return;
        }
        dst = f.oversize;
    }
    std::memcpy(dst, data, len);
    if (with_crc) std::memcpy(dst + len, crc, ETH_CRC_SIZE);
}

uint32_t eth_add_crc32(const uint8_t* data, uint32_t length, uint8_t* out) {
    // 0 tells the caller that no CRC was made; longer frames do not get one.
    if (length > static_cast<uint32_t>(ETH_MAX_PACKET)) return 0;
    uint32_t crc = eth_compute_crc32(data, length);
    // 802.3 sends the FCS least significant byte first.
    out[0] = crc & 0xFF;
    out[1] = (crc >> 8) & 0xFF;
    out[2] = (crc >> 16) & 0xFF;
    out[3] = (crc >> 24) & 0xFF;
    return length + ETH_CRC_SIZE;
}

void eth_dbg_packet(ETH_DEVICE* dev, const uint8_t* data, int length, const char* label, bool dump,
                    uint32_t reason) {
    // Returns before any formatting unless the reason is switched on. Frames shorter than the
    // 14-byte Ethernet header are skipped, as their address and type fields would lie outside the
    // data.
    if (!dev || !sim_dbg_enabled(reason, dev->device) || length < 14) return;
    char d[18], s[18];
    sim_dbg_dev(reason, dev->device, "%s  dst: %s  src: %s  proto: 0x%04X  len: %d  crc: %X\n", label,
                eth_mac_fmt(data, d), eth_mac_fmt(data + 6, s), get16be(data + 12), length,
                eth_compute_crc32(data, static_cast<size_t>(length)));
    if (!dump) return;
    int same_from = -1;
    for (int off = 0; off < length; off += 16) {
        int n = std::min(16, length - off);
        bool same = off >= 16 && n == 16 && std::memcmp(data + off, data + off - 16, 16) == 0;
        if (same) {
            if (same_from < 0) same_from = off;
            // The last full line is not skipped even when it repeats, because the run has to be
            // reported before the loop ends.
            if (off + 16 < length) continue;
        }
        if (same_from >= 0) {
            // If the current line still belongs to the run it is the end of it; otherwise the run
            // ended one line earlier and the current line is printed below.
            int last = same ? off : off - 16;
            sim_dbg_dev(reason, dev->device, "%04X thru %04X same as above\n", same_from, last + 15);
            same_from = -1;
            if (same) break;
        }
        char hex[64] = "", asc[17] = "";
        for (int i = 0; i < n; ++i) {
            uint8_t b = data[off + i];
            std::snprintf(hex + 3 * i, sizeof hex - 3 * i, " %02X", b);
            asc[i] = (b < 0x80 && std::isprint(b)) ? static_cast<char>(b) : '.';
        }
        asc[n] = 0;
        sim_dbg_dev(reason, dev->device, "%04X%-48s %s\n", off, hex, asc);
    }
}

// Resolves the name, opens the transport and starts the two threads. The filter is not set here:
// eth_set_filter must follow, and it empties the queue of whatever arrived before it. On failure
// the record is left cleared.
t_stat eth_open_device(ETH_DEVICE* dev, const char* name, DEVICE* owner, uint32_t debug_mask) {
    if (!dev || !name) return SCPE_OPENERR;
    if (dev->open) eth_close_device(dev);  // its threads must be joined before the record is reused
    clear_record(dev);
    dev->device = owner;
    dev->debug_mask = debug_mask;
    std::string target = name;
    std::string description;
    // eth and one digit is a position in the SHOW ETHERNET list, even where the host has an
    // interface of that very name. Longer numbers such as eth10 are looked up as names.
    if (target.size() == 4 && strncasecmp(name, "eth", 3) == 0 && std::isdigit(static_cast<unsigned char>(name[3]))) {
        auto list = host_interfaces(nullptr);
        size_t n = static_cast<size_t>(name[3] - '0');
        if (n >= list.size()) return SCPE_OPENERR;
        // The NAT and UDP entries of the list are patterns, not names that can be opened, so
        // choosing one by number is refused.
        if (list[n].kind != ETH_TRANSPORT_PCAP) {
            sim_print_all("Eth: Pcap capable device not found.\n");
            capture_advice();
            return SCPE_OPENERR;
        }
        target = list[n].name;
        description = list[n].description;
    } else if (target.find(':') == std::string::npos) {
        // A host interface given by its description, else by its name (either
        // case), else the text as it stands.
        auto list = host_interfaces(nullptr);
        const HostInterface* found = nullptr;
        // Descriptions are compared before names, and the first match wins. With no match the text
        // goes to libpcap as typed.
        for (const auto& h : list)
            if (!found && h.kind == ETH_TRANSPORT_PCAP && strcasecmp(h.description.c_str(), name) == 0) found = &h;
        for (const auto& h : list)
            if (!found && h.kind == ETH_TRANSPORT_PCAP && strcasecmp(h.name.c_str(), name) == 0) found = &h;
        if (found) {
            target = found->name;
            description = found->description;
        }
    }
    // Kept as a copy, because eth_error opens the same target again from it.
    dev->os_name = dup_text(target.c_str());
    std::string err = open_transport(dev, target.c_str());
    if (!err.empty()) {
        sim_print_all("Eth: open error - %s\n", err.c_str());
        clear_record(dev);
        return SCPE_OPENERR;
    }
    if (!description.empty() && description != "No description available") dev->description = dup_text(description.c_str());
    if (!sim_quiet_flag)
        sim_print_all("Eth: opened OS device %s%s%s\n", dev->os_name, dev->description ? " - " : "",
                      dev->description ? dev->description : "");
    // Needed for traffic that involves the host itself: with it known, _eth_write rewrites probes
    // and repair_checksums works on the host's frames. UDP and NAT leave it unknown.
    if (dev->transport == ETH_TRANSPORT_PCAP) dev->host_mac_known = host_interface_mac(dev->os_name, dev->host_mac);
    eth_queue_init(&dev->read_queue, ETH_READ_QUEUE_SIZE);
    // Must be true before the threads start, as both end as soon as they see it false. The queue
    // must exist by then too, since eth_queue_insert discards frames without one.
    dev->open = true;
    dev->reader_thread = std::thread(reader_thread, dev);
    dev->writer_thread = std::thread(writer_thread, dev);
    std::lock_guard<std::mutex> g(open_list_lock);
    dev->next_open = open_list;
    open_list = dev;
    return SCPE_OK;
}

t_stat eth_close_device(ETH_DEVICE* dev) {
    // A second close is turned away here, so threads and lists are dealt with once. The call must
    // not come from the reader or the writer, which would then join itself.
    if (!dev || !dev->open) return SCPE_UNATT;
    {
        // Changed under writer_lock so that the writer cannot test its condition, miss the change
        // and then sleep through the notify below.
        std::lock_guard<std::mutex> g(dev->writer_lock);
        dev->open = false;
    }
    dev->writer_signal.notify_all();
    // Nothing below may happen before both joins: the threads use the queue, the lists and the
    // handle without expecting them to vanish.
    if (dev->reader_thread.joinable()) dev->reader_thread.join();
    if (dev->writer_thread.joinable()) dev->writer_thread.join();
    free_requests(dev->write_pending);
    free_requests(dev->write_free);
    dev->write_pending = dev->write_free = dev->write_pending_tail = nullptr;
    eth_queue_free(&dev->read_queue);
    close_transport(dev);
    if (!sim_quiet_flag) sim_print_all("Eth: closed %s\n", dev->os_name ? dev->os_name : "");
    {
        // Must come before clear_record, which sets next_open to null and would cut the rest of
        // the list off.
        std::lock_guard<std::mutex> g(open_list_lock);
        for (ETH_DEVICE** p = &open_list; *p; p = &(*p)->next_open)
            if (*p == dev) {
                *p = dev->next_open;
                break;
            }
    }
    clear_record(dev);
    return SCPE_OK;
}

// Sends one frame at once on the calling thread; the writer and the address check come here. A
// probe is changed in place, so the caller's frame afterwards shows what went out. queue_lock must
// not be held by the caller.
t_stat _eth_write(ETH_DEVICE* dev, ETH_FRAME* frame) {
    if (!dev || !dev->handle) return SCPE_UNATT;
    if (!frame) return SCPE_ARG;
    // Short frames are refused, not padded, so callers pad up to ETH_MIN_PACKET themselves.
    if (frame->len < static_cast<uint32_t>(ETH_MIN_PACKET) || frame->len > static_cast<uint32_t>(ETH_MAX_PACKET))
        return SCPE_IOERR;
    uint8_t* f = frame->data;
    uint32_t len = frame->len;
    bool own_probe, reflection;
    int32_t reflections;
    {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        own_probe = is_own_probe(f, len);
        reflection = is_host_reflection(dev, f, len);
        reflections = dev->reflections;
        eth_dbg_packet(dev, f, static_cast<int>(len), "writing", true, dev->debug_mask);
        // A probe leaves under the host's address in both source and forward fields, so a station
        // that owns the probed address answers to an address the host interface receives.
        if (own_probe && dev->host_mac_known) {
            uint32_t off = loop_function_offset(f, len);
            std::memcpy(f + 6, dev->host_mac, 6);
            std::memcpy(f + off + 2, dev->host_mac, 6);
            eth_dbg_packet(dev, f, static_cast<int>(len), "writing-fixed", true, dev->debug_mask);
        }
    }
    if (own_probe || reflection) {
        std::lock_guard<std::mutex> g(dev->self_lock);
        // Granted before the send, because a copy can come back while the send call is still
        // running. A reflection count that is not yet measured, -1, grants nothing.
        dev->self_loop_credit += std::max(reflections, 0);
        ++dev->self_loop_sent;
    }
    bool ok = false;
    std::string err;
    switch (dev->transport) {
        case ETH_TRANSPORT_PCAP:
            ok = pcl.sendpacket(static_cast<pcap_t*>(dev->handle), f, static_cast<int>(len)) == 0;
            if (!ok) err = pcl.geterr(static_cast<pcap_t*>(dev->handle));
            break;
        case ETH_TRANSPORT_UDP: {
            ssize_t n = ::send(dev->socket, f, len, MSG_NOSIGNAL);
            if (n < 0 && errno == ECONNREFUSED) {
                note_udp_refused(dev);  // the peer is not up yet: the frame is lost, as on a cable
                ok = true;
            } else {
                // A full socket buffer is reported as a short send; the frame is not tried again.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
                ok = n == static_cast<ssize_t>(len);
                if (!ok) err = n < 0 ? std::strerror(errno) : "short send";
            }
            break;
        }
        case ETH_TRANSPORT_NAT:
            ok = nat_queue_packet(static_cast<NAT_CONTEXT*>(dev->handle), f, static_cast<int>(len)) >= 0;
            if (!ok) err = "NAT queue failure";
            break;
        default: err = "transport not supported"; break;
    }
    // Counts attempts, so frames that fail below are included.
    ++dev->packets_sent;
    if (ok) return SCPE_OK;
    // Nothing went out, so no copies will return. Credit left standing would swallow later frames
    // that match the self-loop test.
    if (own_probe) {
        std::lock_guard<std::mutex> g(dev->self_lock);
        dev->self_loop_credit -= std::max(reflections, 0);
    }
    ++dev->send_errors;
    // eth_error sleeps and counts the threads inside it, so it is called for the writer alone. On
    // another thread the caller gets the status at once.
    if (std::this_thread::get_id() == dev->writer_thread.get_id()) eth_error(dev, "_eth_write", err.c_str());
    return SCPE_IOERR;
}

t_stat eth_write_async(ETH_DEVICE* dev, const ETH_FRAME* frame, ETH_PCALLBACK routine) {
    // open, not handle: a reopen clears the handle for a while, and frames
    // queued meanwhile go out after it.
    if (!dev || !dev->open) return SCPE_UNATT;
    if (!frame) return SCPE_ARG;
    t_stat status;
    {
        std::lock_guard<std::mutex> g(dev->writer_lock);
        // Here the new frame is the one dropped, unlike in the read queue, where the oldest goes.
        if (dev->write_pending_count >= ETH_WRITE_QUEUE_MAX) {
            // The writer cannot keep up: the frame is dropped and counted.
            ++dev->write_dropped;
            status = SCPE_IOERR;
        } else {
            ETH_WRITE_REQUEST* r = dev->write_free;
            if (r)
                dev->write_free = r->next;
            else
                r = new (std::nothrow) ETH_WRITE_REQUEST;
            // Returns without waking the writer and without calling routine; nothing has been
            // queued.
            if (!r) return SCPE_MEM;
            r->next = nullptr;
            // The frame is copied, so the caller may reuse its own at once. Anything beyond
            // ETH_FRAME_SIZE is cut off, and an oversize copy is not taken over.
            r->frame.len = std::min<uint32_t>(frame->len, ETH_FRAME_SIZE);
            r->frame.used = frame->used;
            r->frame.status = frame->status;
            r->frame.crc_len = frame->crc_len;
            r->frame.oversize = nullptr;
            std::memcpy(r->frame.data, frame->data, r->frame.len);
            if (dev->write_pending_tail)
                dev->write_pending_tail->next = r;
            else
                dev->write_pending = r;
            dev->write_pending_tail = r;
            if (++dev->write_pending_count > dev->write_peak) dev->write_peak = dev->write_pending_count;
            // The result of a frame sent earlier, not of this one, which still waits.
            status = dev->write_status;
        }
    }
    dev->writer_signal.notify_one();
    // Runs on the calling thread after the lock has been released, whether or not the frame was
    // accepted.
    if (routine) routine(status);
    return status;
}

int eth_read_queued(ETH_DEVICE* dev, ETH_FRAME* frame, ETH_PCALLBACK routine) {
    if (!dev || !dev->open || !frame) return 0;
    {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        if (dev->read_queue.count <= 0) return 0;
        const ETH_FRAME& src = dev->read_queue.entries[dev->read_queue.head].frame;
        // crc_len covers data and CRC when there is one and is 0 otherwise, so the larger of the
        // two is the number of bytes stored.
        uint32_t n = std::max(src.len, src.crc_len);
        frame->len = src.len;
        frame->crc_len = src.crc_len;
        frame->used = 0;
        frame->status = 0;
        frame->oversize = nullptr;
        const uint8_t* from = src.oversize ? src.oversize : src.data;
        // The data array holds 1518 bytes; a longer frame is handed over
        // through the attachment's own oversize copy.
        std::memcpy(frame->data, from, std::min<uint32_t>(n, ETH_FRAME_SIZE));
        if (n > static_cast<uint32_t>(ETH_FRAME_SIZE) && src.oversize) {
            // The buffer grows as needed and is not shrunk. It belongs to the attachment: the
            // caller must not free it, and the next oversize read overwrites it or moves it.
            if (dev->read_oversize_size < n) {
                auto* b = static_cast<uint8_t*>(std::realloc(dev->read_oversize, n));
                if (b) {
                    dev->read_oversize = b;
                    dev->read_oversize_size = n;
                }
            }
            // If the buffer could not grow, oversize stays null and the frame holds its first
            // ETH_FRAME_SIZE bytes, while len still gives the full length.
            if (dev->read_oversize_size >= n) {
                std::memcpy(dev->read_oversize, from, n);
                frame->oversize = dev->read_oversize;
            }
        }
        // Must come after the copies, because src refers to the queue entry and its oversize
        // memory is freed here.
        eth_queue_remove(&dev->read_queue);
    }
    if (routine) routine(0);
    return 1;
}

std::string eth_bpf_text(int count, const ETH_ADDRESS* addresses, bool all_multicast, bool promiscuous,
                         int reflections, const ETH_ADDRESS own_address, const ETH_ADDRESS host_mac,
                         const uint8_t* hash) {
    std::string text;
    char m[18];
    // 1. Destinations. Three parentheses open it so that the closing one of
    // step 3 balances.
    if (!promiscuous) {
        // Repeated addresses enter once. With one address the text so far is "((ether dst
        // 08:00:2B:01:02:03)" behind one more parenthesis, which step 3 closes.
        for (int i = 0; i < count; ++i) {
            std::string item = std::string("(ether dst ") + eth_mac_fmt(addresses[i], m) + ")";
            if (text.find(item) != std::string::npos) continue;
            text += (text.empty() ? "((" : " or ") + item;
        }
        if (all_multicast || hash) text += (text.empty() ? "((" : " or ") + std::string("(ether multicast)");
        if (!text.empty()) text += ")";
    }
    // 2. Not our own frames coming back.
    if (count > 0 && reflections > 0) {
        // Remembered so that the whole clause can be taken back if the list holds nothing but
        // group addresses, which cannot be a source; "not ()" would not compile.
        size_t mark = text.size();
        text += text.empty() ? "(" : " and ";
        text += "not (";
        size_t clause = text.size();
        for (int i = 0; i < count; ++i) {
            if (mac_multicast(addresses[i])) continue;
            std::string item = std::string("(ether src ") + eth_mac_fmt(addresses[i], m) + ")";
            // Searches from the start of this clause, so that it does not look through the
            // destination part again.
            if (text.find(item, clause) != std::string::npos) continue;
            text += (text.size() == clause ? "" : " or ") + item;
        }
        if (text.size() == clause)
            text.resize(mark);
        else
            text += ")";
    }
    // 3.
    if (!text.empty()) text += ")";
    // 4. Our own probes and the host's reflection answers.
    if (!promiscuous && count > 0 && reflections > 0 && own_address && !mac_zero(own_address)) {
        char o[18];
        eth_mac_fmt(own_address, o);
        // Appended with "or" outside the closed part, because the "not" clause above has just
        // excluded our own source address and probes must still get through.
        text += std::string(" or ((ether dst ") + o + ") and (ether src " + o + "))";
        if (host_mac) text += std::string(" or ((ether dst ") + eth_mac_fmt(host_mac, m) + ") and (ether proto 0x9000))";
    }
    // 5.
    if (text.empty() && !promiscuous) text = "ether host fe:ff:ff:ff:ff:ff";
    return text;
}

namespace {

void report_filter_inputs(ETH_DEVICE* dev, const char* first_line) {
    char m[18];
    sim_print_all("%s", first_line);
    sim_print_all("Eth: Reflections: %d\n", dev->reflections);
    sim_print_all("Eth: Filter Set:\n");
    for (int i = 0; i < dev->filter_count; ++i) sim_print_all("Eth:   Addr[%d]: %s\n", i, eth_mac_fmt(dev->filter[i], m));
    if (dev->all_multicast) sim_print_all("Eth: All Multicast\n");
    if (dev->promiscuous) sim_print_all("Eth: Promiscuous\n");
    if (dev->hash_enabled)
        sim_print_all("Eth: Multicast Hash: %02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X\n", dev->hash[0], dev->hash[1],
                      dev->hash[2], dev->hash[3], dev->hash[4], dev->hash[5], dev->hash[6], dev->hash[7]);
    if (dev->host_mac_known) sim_print_all("Eth: host_nic_phy_hw_addr: %s\n", eth_mac_fmt(dev->host_mac, m));
}

}  // namespace

static bool set_capture_filter(ETH_DEVICE* dev, const char* text, bool report_inputs) {
    auto* p = static_cast<pcap_t*>(dev->handle);
    // During a reopen there is no handle and the text is not installed.
    if (!p) return false;
    bpf_u_int32 net = 0, mask = 0;
    char errbuf[PCAP_ERRBUF_SIZE];
    // The netmask matters just to filters that test for IPv4 broadcast, so an interface without an
    // address can still be used.
    if (pcl.lookupnet(dev->os_name, &net, &mask, errbuf) < 0) mask = PCAP_NETMASK_UNKNOWN;
    struct bpf_program prog;
    // When this fails nothing has been installed yet and the filter in force stays.
    if (pcl.compile(p, &prog, text, 1, mask) < 0) {
        sim_print_all("Eth: pcap_compile error: %s\n", pcl.geterr(p));
        sim_print_all("Eth: BPF string is: |%s|\n", text);
        if (report_inputs) report_filter_inputs(dev, "Eth: Input to BPF string construction:\n");
        return false;
    }
    bool ok = pcl.setfilter(p, &prog) == 0;
    if (!ok) {
        sim_print_all("Eth: pcap_setfilter error: %s\n", pcl.geterr(p));
        sim_print_all("Eth: BPF string is: |%s|\n", text);
    }
    // libpcap keeps its own copy of an installed program, so this one is freed whether or not
    // setfilter worked.
    pcl.freecode(&prog);
    return ok;
}

// Shared by both public calls and by the address probe. It stores the rules for receive_locked,
// installs the matching capture text and empties the queue. queue_lock and self_lock must not be
// held, since both are taken here.
static t_stat set_filter(ETH_DEVICE* dev, int count, const ETH_ADDRESS* addresses, bool all_multicast,
                         bool promiscuous, const uint8_t* hash) {
    if (!dev || !dev->open) return SCPE_UNATT;
    if (!addresses || count < 1 || count > ETH_FILTER_MAX) return SCPE_ARG;
    // First filter since the open. The nested calls install a filter for the probe address, which
    // the code below replaces by the one asked for. While the count is 0, _eth_write grants no
    // credit and the text has no source clause, so the probe's copies reach the queue and can be
    // counted. If the probe fails the count stays 0.
    if (dev->reflections == -1) {
        ETH_DBG(dev, "Determining Reflections...\n");
        {
            std::lock_guard<std::mutex> g(dev->queue_lock);
            dev->reflections = 0;  // the probe's own filter call must not measure again
        }
        int found = 0;
        if (eth_check_address_conflict(dev, REFLECTION_ADDRESS, &found, true) != SCPE_OK) {
            sim_print_all("eth: Error determining reflection count\n");
        } else {
            std::lock_guard<std::mutex> g(dev->queue_lock);
            dev->reflections = found;
        }
        ETH_DBG(dev, "Reflections = %d\n", dev->reflections);
    }
    char m[18];
    std::string text;
    {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        std::memcpy(dev->filter, addresses, sizeof(ETH_ADDRESS) * count);
        dev->filter_count = count;
        dev->all_multicast = all_multicast;
        dev->promiscuous = promiscuous;
        dev->hash_enabled = hash != nullptr;
        if (hash) std::memcpy(dev->hash, hash, sizeof dev->hash);
        std::memset(dev->own_address, 0, 6);
        // Our own address is the first that is neither a group nor zero. If there is none it stays
        // zero.
        for (int i = 0; i < count; ++i)
            if (!mac_multicast(addresses[i]) && !mac_zero(addresses[i])) {
                std::memcpy(dev->own_address, addresses[i], 6);
                break;
            }
        text = eth_bpf_text(count, addresses, all_multicast, promiscuous, dev->reflections, dev->own_address,
                            dev->host_mac_known ? dev->host_mac : nullptr, dev->hash);
    }
    {
        std::lock_guard<std::mutex> g(dev->self_lock);
        // Credit granted for probes of the former address must not swallow frames under the new
        // rules.
        dev->self_loop_credit = 0;
    }
    if (dbg_on(dev)) {
        ETH_DBG(dev, "Filter Set\n");
        for (int i = 0; i < count; ++i) ETH_DBG(dev, "  Addr[%d]: %s\n", i, eth_mac_fmt(addresses[i], m));
        if (all_multicast) ETH_DBG(dev, "All Multicast\n");
        if (promiscuous) ETH_DBG(dev, "Promiscuous\n");
        ETH_DBG(dev, "BPF string is: |%s|\n", text.c_str());
    }
    // bpf_text changes only after the text has been installed, so a reopen goes back to the last
    // filter that worked.
    if (dev->transport == ETH_TRANSPORT_PCAP && set_capture_filter(dev, text.c_str(), true)) {
        std::free(dev->bpf_text);
        dev->bpf_text = dup_text(text.c_str());
    }
    std::lock_guard<std::mutex> g(dev->queue_lock);
    // Frames that were let in under the former filter are thrown away.
    eth_queue_clear(&dev->read_queue);
    return SCPE_OK;
}

t_stat eth_set_filter(ETH_DEVICE* dev, int count, const ETH_ADDRESS* addresses, bool all_multicast,
                      bool promiscuous) {
    // The hash is supplied, disabled: the filter text still admits multicast
    // for it.
    if (dev && dev->open) {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        std::memset(dev->hash, 0, sizeof dev->hash);
    }
    t_stat r = set_filter(dev, count, addresses, all_multicast, promiscuous, nullptr);
    return r;
}

t_stat eth_set_filter_hash(ETH_DEVICE* dev, int count, const ETH_ADDRESS* addresses, bool all_multicast,
                           bool promiscuous, const uint8_t* hash) {
    return set_filter(dev, count, addresses, all_multicast, promiscuous, hash);
}

void eth_receive_frame(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len) {
    if (!dev || !data) return;
    // libpcap's callback and the UDP reader both deliver frames here, on the reader thread. The
    // lock is not recursive, so the caller must not hold it.
    std::lock_guard<std::mutex> g(dev->queue_lock);
    receive_locked(dev, data, caplen, len, 0);
}

// Sends a loopback probe to the address under that same address and counts what comes back.
// Afterwards the filter for this single address is still in force and the read queue has been
// drained, so the controller's own filter has to be set again. It blocks its caller for about 300
// ms.
t_stat eth_check_address_conflict(ETH_DEVICE* dev, const ETH_ADDRESS mac, int* count, bool count_only) {
    char m[18];
    eth_mac_fmt(mac, m);
    if (count) *count = 0;
    if (!dev || !dev->open) return SCPE_UNATT;
    ETH_DBG(dev, "Determining Address Conflict for MAC address: %s\n", m);
    const char* dname = dev->device ? sim_dev_display_name(dev->device) : "";
    if (mac_zero(mac) || mac_multicast(mac)) {
        sim_print_all("%s: Invalid NIC MAC Address: %s\n", dname, m);
        return SCPE_ARG;
    }
    ETH_FRAME send;
    std::memset(&send, 0, sizeof send);
    static std::minstd_rand rng(static_cast<unsigned>(std::time(nullptr)));
    // Random filler behind the fixed part makes the comparison below tell answers to this probe
    // from other loopback traffic.
    for (int i = 0; i < ETH_MIN_PACKET; ++i) send.data[i] = static_cast<uint8_t>(rng());
    std::memcpy(send.data, mac, 6);
    std::memcpy(send.data + 6, mac, 6);
    put16be(send.data + 12, ETH_TYPE_LOOPBACK);
    // Skip 0, so the function at byte 16 is forward, with its address at 18 and the reply function
    // at 24. is_own_probe tests for this very layout.
    put16le(send.data + 14, 0);
    put16le(send.data + 16, LOOP_FORWARD);
    std::memcpy(send.data + 18, mac, 6);
    put16le(send.data + 24, LOOP_REPLY);
    send.len = ETH_MIN_PACKET;
    ETH_ADDRESS one;
    std::memcpy(one, mac, 6);
    // Lets answers to the address through, and clears queue and credit, so that the count starts
    // from nothing.
    set_filter(dev, 1, &one, false, false, nullptr);
    if (_eth_write(dev, &send) != SCPE_OK) {
        if (dev->transport == ETH_TRANSPORT_PCAP) {
            sim_print_all("%s: Eth: Error Transmitting packet: %s\n", dname, pcl.geterr(static_cast<pcap_t*>(dev->handle)));
            sim_print_all("The program may need the capture capability (setcap cap_net_raw,cap_net_admin=eip), "
                          "or a libpcap version\n");
            sim_print_all("which is at least 0.9 from your OS vendor or https://www.tcpdump.org/\n");
        } else {
            sim_print_all("%s: Eth: Error Transmitting packet: %s\n", dname, "send failed");
        }
        return SCPE_ARG;
    }
    const ETH_FRAME& sent = send;  // as it went out (a capture interface puts the host MAC in it)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int found = 0;
    {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        // Empties the queue entirely; frames that do not match are discarded uncounted.
        while (dev->read_queue.count > 0) {
            const ETH_FRAME& r = dev->read_queue.entries[dev->read_queue.head].frame;
            eth_dbg_packet(dev, sent.data, static_cast<int>(sent.len), "Sent-Address-Check", true, dev->debug_mask);
            eth_dbg_packet(dev, r.data, static_cast<int>(r.len), "Recv-Address-Check", true, dev->debug_mask);
            uint32_t off = loop_function_offset(r.data, r.len);
            // A station that forwarded the probe raised the skip count to 8, so the current
            // function is now the reply at byte 24. Addresses and skip count differ by then, so
            // the comparison starts behind the function word, at byte 26.
            bool reply = off && get16le(r.data + off) == LOOP_REPLY && off + 2 <= sent.len &&
                         std::memcmp(r.data + off + 2, sent.data + off + 2,
                                     std::min(r.len, sent.len) - (off + 2)) == 0;
            // The second test finds the probe itself, unchanged, which is what a reflecting
            // interface returns.
            if (reply || (r.len == sent.len && std::memcmp(r.data, sent.data, sent.len) == 0)) ++found;
            eth_queue_remove(&dev->read_queue);
        }
    }
    ETH_DBG(dev, "Address Conflict = %d\n", found);
    if (count) *count = found;
    // For a real address the expected reflections were already taken off by the credit, so what is
    // left comes from another station.
    if (count_only || found == 0) return SCPE_OK;
    sim_print_all("%s: MAC Address Conflict on LAN for address %s, change the MAC address to a unique value\n", dname, m);
    return SCPE_ARG;
}

t_stat eth_check_host_mac_sharing(ETH_DEVICE* dev, const ETH_ADDRESS mac) {
    if (!dev || !dev->open) return SCPE_UNATT;
    // A probe for the host's own address would be answered by the host and look like a conflict,
    // so there is just a warning.
    if (dev->host_mac_known && mac_eq(mac, dev->host_mac)) {
        char m[18];
        sim_print_all("Sharing the host NIC MAC address %s may cause unexpected behavior\n", eth_mac_fmt(mac, m));
        return SCPE_OK;
    }
    int found = 0;
    return eth_check_address_conflict(dev, mac, &found, false);
}

// ---------------------------------------------------------------------------
// MAC address text

std::string eth_machine_key(const std::string& machine_id) {
    // The machine identifier is confidential (machine-id(5)): only a keyed
    // hash of it, for this program, ever enters a MAC address or a file.
    static const char label[] = "zar820 MAC address";
    // The identifier serves as the key and the label, without its terminating zero, as the
    // message. The first 36 hexadecimal digits fit the field eth_parse_mac_address reserves;
    // changing label or length changes every generated address.
    return eth_digest_hex(eth_hmac_sha256(machine_id.data(), machine_id.size(), label, sizeof label - 1)).substr(0, 36);
}

static std::string host_machine_id() {
    // The first file with a non-empty first line wins; an empty result means that neither gave
    // one.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return {};
}

static std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Accepts an address, optionally "/bits" for how many leading bits to keep, and optionally ">
// file" to keep the result. Without bits the 48 given are used as they stand. out is written only
// when the address is accepted.
t_stat eth_parse_mac_address(ETH_ADDRESS out, const char* text, UNIT* uptr) {
    if (!text) return SCPE_ARG;
    std::string spec = text;
    std::string file;
    bool write_file = false;
    size_t gt = spec.find('>');
    if (gt != std::string::npos) {
        file = trim(spec.substr(gt + 1));
        spec = trim(spec.substr(0, gt));
        if (!file.empty()) {
            std::ifstream in(file);
            std::string line;
            if (in) {
                // An existing file takes precedence over the text typed before the '>', so the
                // address made on the first run stays in use. If the file is empty the typed text
                // is used, and the file is not rewritten.
                if (std::getline(in, line)) spec = trim(line.substr(0, 63));
            } else {
                // A file that cannot be opened for reading is taken as new and written once the
                // address is known.
                write_file = true;
            }
        }
    }
    int bits = 48;
    size_t slash = spec.find('/');
    if (slash != std::string::npos) {
        char* end = nullptr;
        long b = std::strtol(spec.c_str() + slash + 1, &end, 10);
        // At least 16 bits must be kept, which matches fill below, whose first two bytes hold no
        // generated bits.
        if (end == spec.c_str() + slash + 1 || trim(end) != "" || b < 16 || b > 48) {
            sim_print_all("Invalid MAC address bits specifier '%d'. Valid values are from 16 thru 48\n",
                          static_cast<int>(b));
            return SCPE_ARG;
        }
        bits = static_cast<int>(b);
        spec = trim(spec.substr(0, slash));
    }
    // Six hex bytes separated by ':', '.' or '-'.
    unsigned vals[6];
    {
        const char* p = spec.c_str();
        int n = 0;
        bool ok = true;
        char sep = 0;
        while (n < 6 && ok) {
            char* end = nullptr;
            // strtoul would accept blanks and a sign, so the first character is tested before the
            // call.
            if (!std::isxdigit(static_cast<unsigned char>(*p))) {
                ok = false;
                break;
            }
            unsigned long v = std::strtoul(p, &end, 16);
            if (end - p > 8) ok = false;
            vals[n++] = v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<unsigned>(v);
            p = end;
            if (n < 6) {
                // The first separator fixes the one for the rest: 08-00-2B is accepted, 08-00:2B
                // is not. At the end of the text ok goes false here, which stops the loop before
                // p, by then past the terminating zero, is read again.
                if ((*p != ':' && *p != '.' && *p != '-') || (sep && *p != sep)) ok = false;
                sep = *p++;
            }
        }
        if (!ok || n != 6 || *p) {
            sim_print_all("Invalid MAC address format: '%s'\n", spec.c_str());
            return SCPE_ARG;
        }
        for (unsigned v : vals)
            if (v > 0xFF) {
                sim_print_all("Invalid MAC address byte value: %02X\n", v);
                return SCPE_ARG;
            }
    }
    // The key record: what makes a generated address differ per host,
    // directory, file and unit.
    uint8_t key[1264] = {};
    std::string system_id = eth_machine_key(host_machine_id());
    std::string cwd;
    {
        std::error_code ec;
        cwd = std::filesystem::current_path(ec).string();
    }
    std::string unit_name = uptr ? sim_unit_display_name(uptr) : "";
    // The number of kept bits is part of the record, so 08:00:2B:00:00:00/24 and the same with /32
    // get different generated parts.
    key[0] = bits & 0xFF;
    key[1] = (bits >> 8) & 0xFF;
    std::memcpy(key + 4, system_id.data(), std::min<size_t>(system_id.size(), 36));
    std::memcpy(key + 41, cwd.data(), std::min<size_t>(cwd.size(), 511));
    std::memcpy(key + 553, file.data(), std::min<size_t>(file.size(), 511));
    std::memcpy(key + 1071, unit_name.data(), std::min<size_t>(unit_name.size(), 63));
    std::memcpy(key + 1135, "ZAR820", 6);
    uint32_t crc = eth_compute_crc32(key, sizeof key);
    // The four CRC bytes go into positions 2-5, lowest first; the first two bytes come from the
    // address given.
    const uint8_t fill[6] = {0, 0, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                             static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    ETH_ADDRESS base, result;
    for (int i = 0; i < 6; ++i) {
        base[i] = static_cast<uint8_t>(vals[i]);
        int keep = std::clamp(bits - 8 * i, 0, 8);
        // keep is the number of leading bits taken from the address in this byte: 8 gives mask
        // 0xFF, 4 gives 0xF0, 0 gives 0. With 20 bits, byte 2 keeps its upper half and takes the
        // lower half from the CRC, and bytes 3-5 are wholly generated.
        uint8_t mask = static_cast<uint8_t>(0xFF00 >> keep);
        result[i] = static_cast<uint8_t>((base[i] & mask) | (fill[i] & ~mask));
    }
    static const ETH_ADDRESS broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Tests the finished address, since generated bits can change what was typed.
    if (mac_multicast(result) || mac_zero(result) || mac_eq(result, broadcast)) {
        sim_print_all("Can't use Broadcast or MultiCast address as interface MAC address\n");
        return SCPE_ARG;
    }
    // Set before the file is written, so trouble with the file costs a message but not the
    // address.
    std::memcpy(out, result, 6);
    if (write_file) {
        FILE* f = std::fopen(file.c_str(), "w");
        if (!f) {
            sim_print_all("Can't open MAC address configuration file '%s'.\n", file.c_str());
            return SCPE_OK;
        }
        char r[18], b[18];
        // Written with /48, so that reading it back takes the address as it is and generates
        // nothing. The lines after it record the inputs for the reader; parsing uses the first
        // line alone.
        std::fprintf(f, "%s/48\n", eth_mac_fmt(result, r));
        // This is the keyed hash from eth_machine_key, not the host's identifier.
        std::fprintf(f, "system-id: %s\n", system_id.c_str());
        std::fprintf(f, "directory: %s\n", cwd.c_str());
        std::fprintf(f, "simulator: %s\n", "ZAR820");
        std::fprintf(f, "device:    %s\n", unit_name.c_str());
        std::fprintf(f, "file:      %s\n", file.c_str());
        std::fprintf(f, "base-mac:  %s\n", eth_mac_fmt(base, b));
        std::fprintf(f, "specified: %d bits\n", bits);
        std::fprintf(f, "generated: %d bits\n", 48 - bits);
        if (std::fclose(f) != 0) sim_print_all("Can't open MAC address configuration file '%s'.\n", file.c_str());
    }
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// SHOW ETHERNET and attach help

static void show_attachment(FILE* st, ETH_DEVICE* dev) {
    char m[18];
    std::fprintf(st, "Ethernet Device:\n");
    std::fprintf(st, "  Name:                    %s\n", dev->os_name ? dev->os_name : "");
    std::fprintf(st, "  Reflections:             %d\n", dev->reflections);
    {
        // Each group of counters is read under the lock that guards it, one lock at a time. The
        // caller holds open_list_lock, so the record cannot be unlinked meanwhile.
        std::lock_guard<std::mutex> g(dev->self_lock);
        std::fprintf(st, "  Self Loopbacks Sent:     %d\n", dev->self_loop_sent);
        std::fprintf(st, "  Self Loopbacks Rcvd:     %d\n", dev->self_loop_received);
    }
    if (dev->host_mac_known) std::fprintf(st, "  Host NIC Address:        %s\n", eth_mac_fmt(dev->host_mac, m));
    // Counters that are zero are left out, so the listing shows what has happened.
    auto row = [st](const char* label, int32_t v) {
        if (v) std::fprintf(st, "  %-25s%d\n", label, v);
    };
    row("Jumbo Dropped:", dev->jumbo_dropped);
    row("Jumbo Fragmented:", dev->jumbo_fragmented);
    row("Jumbo Truncated:", dev->jumbo_truncated);
    row("Packets Sent:", dev->packets_sent);
    row("Send Packet Errors:", dev->send_errors);
    row("Packets Received:", dev->packets_received);
    row("Read Packet Errors:", dev->read_errors);
    row("Error ReOpen Count:", dev->reopen_count);
    row("Loopback Packets:", dev->loopback_answered);
    row("UDP Peer Refusals:", dev->udp_refused);
    std::fprintf(st, "  Asynch Interrupts:       %s\n", dev->async_enabled ? "Enabled" : "Disabled");
    if (dev->async_enabled) std::fprintf(st, "  Interrupt Latency:       %d uSec\n", dev->async_latency.load());
    row("Throttle Delays:", dev->throttle_delays);
    {
        std::lock_guard<std::mutex> g(dev->queue_lock);
        std::fprintf(st, "  Read Queue: Count:       %d\n", dev->read_queue.count);
        std::fprintf(st, "  Read Queue: High:        %d\n", dev->read_queue.high);
        std::fprintf(st, "  Read Queue: Loss:        %d\n", dev->read_queue.loss);
    }
    {
        std::lock_guard<std::mutex> g(dev->writer_lock);
        std::fprintf(st, "  Peak Write Queue Size:   %d\n", dev->write_peak);
    }
    std::fprintf(st, "  Write Queue Drops:       %d\n", dev->write_dropped.load());
    if (dev->bpf_text) std::fprintf(st, "  BPF Filter: %s\n", dev->bpf_text);
    if (dev->transport == ETH_TRANSPORT_NAT && dev->handle) nat_show(static_cast<NAT_CONTEXT*>(dev->handle), st);
}

t_stat eth_show_devices(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "ETH devices:\n");
    std::string warning;
    // Keeps load_pcap from printing the library version during the scan, because it is printed
    // below the list.
    listing_devices = true;
    auto list = host_interfaces(&warning);
    listing_devices = false;
    if (!warning.empty()) sim_print_all("Eth: pcap_findalldevs warning: %s\n", warning.c_str());
    if (list.empty()) {
        std::fprintf(st, "  no network devices are available\n");
    } else {
        size_t width = 0;
        // The longest name sets the column width, so that the descriptions line up.
        for (const auto& h : list) width = std::max(width, h.name.size());
        for (size_t i = 0; i < list.size(); ++i)
            std::fprintf(st, " eth%d\t%-*s (%s)\n", static_cast<int>(i), static_cast<int>(width), list[i].name.c_str(),
                         list[i].description.c_str());
    }
    if (pcl.state == 1) std::fprintf(st, "%s\n", pcl.lib_version());
    // Held to the end, so that no attachment can leave the list while it is being printed.
    std::lock_guard<std::mutex> g(open_list_lock);
    if (!open_list && !dptr) return SCPE_OK;
    if (dptr) {  // a controller's SHOW ETH: its own attachments only
        bool any = false;
        for (ETH_DEVICE* d = open_list; d; d = d->next_open) any |= d->device == dptr;
        if (!any) {
            std::fprintf(st, "-- Not Attached\n");
            return SCPE_OK;
        }
    }
    std::fprintf(st, "Open ETH Devices:\n");
    for (ETH_DEVICE* d = open_list; d; d = d->next_open) {
        if (dptr && d->device != dptr) continue;
        const char* name = d->device ? sim_dev_display_name(d->device) : "";
        if (d->description)
            std::fprintf(st, " %-7s%s (%s)\n", name, d->os_name, d->description);
        else
            std::fprintf(st, " %-7s%s\n", name, d->os_name);
    }
    for (ETH_DEVICE* d = open_list; d; d = d->next_open)
        if (!dptr || d->device == dptr) show_attachment(st, d);
    return SCPE_OK;
}

t_stat eth_attach_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    // Called without a device the text uses XU as its example name. The listing below is a fixed
    // sample, not the interfaces of this host.
    const char* n = dptr ? dptr->name : "XU";
    std::fprintf(st, "%s attach help\n\n", n);
    std::fprintf(st, "   sim> SHOW ETHERNET\n");
    std::fprintf(st, "   libpcap version 1.10.3 (with TPACKET_V3)\n");
    std::fprintf(st, "   ETH devices:\n");
    std::fprintf(st, "    eth0   en0                                   (No description available)\n");
    std::fprintf(st, "    eth1   eth1                                  (No description available)\n");
    std::fprintf(st, "    eth2   vmnet1                                (No description available)\n");
    std::fprintf(st, "    eth3   nat:{optional-nat-parameters}         (Integrated NAT (SLiRP) support)\n");
    std::fprintf(st, "    eth4   udp:sourceport:remotehost:remoteport  (Integrated UDP bridge support)\n");
    std::fprintf(st, "   sim> ATTACH %s eth0\n\n", n);
    std::fprintf(st, "or equivalently:\n\n");
    std::fprintf(st, "   sim> ATTACH %s en0\n\n", n);
    std::fprintf(st, "A host interface needs the capture capabilities; rather than running as root,\n"
                     "give them to the program once: setcap cap_net_raw,cap_net_admin=eip <program>\n\n");
    nat_attach_help(st);
    return SCPE_OK;
}

// ---------------------------------------------------------------------------
// Self test

static const uint32_t crc12_expected[256] = {
    0x7BD5C66F, 0x92C4D707, 0x7286E2FE, 0x9B97F396, 0x69738F4D, 0x80629E25, 0x6020ABDC, 0x8931BAB4,
    0x5E99542B, 0xB7884543, 0x57CA70BA, 0xBEDB61D2, 0x4C3F1D09, 0xA52E0C61, 0x456C3998, 0xAC7D28F0,
    0x314CE2E7, 0xD85DF38F, 0x381FC676, 0xD10ED71E, 0x23EAABC5, 0xCAFBBAAD, 0x2AB98F54, 0xC3A89E3C,
    0x140070A3, 0xFD1161CB, 0x1D535432, 0xF442455A, 0x06A63981, 0xEFB728E9, 0x0FF51D10, 0xE6E40C78,
    0xEEE78F7F, 0x07F69E17, 0xE7B4ABEE, 0x0EA5BA86, 0xFC41C65D, 0x1550D735, 0xF512E2CC, 0x1C03F3A4,
    0xCBAB1D3B, 0x22BA0C53, 0xC2F839AA, 0x2BE928C2, 0xD90D5419, 0x301C4571, 0xD05E7088, 0x394F61E0,
    0xA47EABF7, 0x4D6FBA9F, 0xAD2D8F66, 0x443C9E0E, 0xB6D8E2D5, 0x5FC9F3BD, 0xBF8BC644, 0x569AD72C,
    0x813239B3, 0x682328DB, 0x88611D22, 0x61700C4A, 0x93947091, 0x7A8561F9, 0x9AC75400, 0x73D64568,
    0x8AC0520E, 0x63D14366, 0x8393769F, 0x6A8267F7, 0x98661B2C, 0x71770A44, 0x91353FBD, 0x78242ED5,
    0xAF8CC04A, 0x469DD122, 0xA6DFE4DB, 0x4FCEF5B3, 0xBD2A8968, 0x543B9800, 0xB479ADF9, 0x5D68BC91,
    0xC0597686, 0x294867EE, 0xC90A5217, 0x201B437F, 0xD2FF3FA4, 0x3BEE2ECC, 0xDBAC1B35, 0x32BD0A5D,
    0xE515E4C2, 0x0C04F5AA, 0xEC46C053, 0x0557D13B, 0xF7B3ADE0, 0x1EA2BC88, 0xFEE08971, 0x17F19819,
    0x1FF21B1E, 0xF6E30A76, 0x16A13F8F, 0xFFB02EE7, 0x0D54523C, 0xE4454354, 0x040776AD, 0xED1667C5,
    0x3ABE895A, 0xD3AF9832, 0x33EDADCB, 0xDAFCBCA3, 0x2818C078, 0xC109D110, 0x214BE4E9, 0xC85AF581,
    0x556B3F96, 0xBC7A2EFE, 0x5C381B07, 0xB5290A6F, 0x47CD76B4, 0xAEDC67DC, 0x4E9E5225, 0xA78F434D,
    0x7027ADD2, 0x9936BCBA, 0x79748943, 0x9065982B, 0x6281E4F0, 0x8B90F598, 0x6BD2C061, 0x82C3D109,
    0x428FE8EC, 0xAB9EF984, 0x4BDCCC7D, 0xA2CDDD15, 0x5029A1CE, 0xB938B0A6, 0x597A855F, 0xB06B9437,
    0x67C37AA8, 0x8ED26BC0, 0x6E905E39, 0x87814F51, 0x7565338A, 0x9C7422E2, 0x7C36171B, 0x95270673,
    0x0816CC64, 0xE107DD0C, 0x0145E8F5, 0xE854F99D, 0x1AB08546, 0xF3A1942E, 0x13E3A1D7, 0xFAF2B0BF,
    0x2D5A5E20, 0xC44B4F48, 0x24097AB1, 0xCD186BD9, 0x3FFC1702, 0xD6ED066A, 0x36AF3393, 0xDFBE22FB,
    0xD7BDA1FC, 0x3EACB094, 0xDEEE856D, 0x37FF9405, 0xC51BE8DE, 0x2C0AF9B6, 0xCC48CC4F, 0x2559DD27,
    0xF2F133B8, 0x1BE022D0, 0xFBA21729, 0x12B30641, 0xE0577A9A, 0x09466BF2, 0xE9045E0B, 0x00154F63,
    0x9D248574, 0x7435941C, 0x9477A1E5, 0x7D66B08D, 0x8F82CC56, 0x6693DD3E, 0x86D1E8C7, 0x6FC0F9AF,
    0xB8681730, 0x51790658, 0xB13B33A1, 0x582A22C9, 0xAACE5E12, 0x43DF4F7A, 0xA39D7A83, 0x4A8C6BEB,
    0xB39A7C8D, 0x5A8B6DE5, 0xBAC9581C, 0x53D84974, 0xA13C35AF, 0x482D24C7, 0xA86F113E, 0x417E0056,
    0x96D6EEC9, 0x7FC7FFA1, 0x9F85CA58, 0x7694DB30, 0x8470A7EB, 0x6D61B683, 0x8D23837A, 0x64329212,
    0xF9035805, 0x1012496D, 0xF0507C94, 0x19416DFC, 0xEBA51127, 0x02B4004F, 0xE2F635B6, 0x0BE724DE,
    0xDC4FCA41, 0x355EDB29, 0xD51CEED0, 0x3C0DFFB8, 0xCEE98363, 0x27F8920B, 0xC7BAA7F2, 0x2EABB69A,
    0x26A8359D, 0xCFB924F5, 0x2FFB110C, 0xC6EA0064, 0x340E7CBF, 0xDD1F6DD7, 0x3D5D582E, 0xD44C4946,
    0x03E4A7D9, 0xEAF5B6B1, 0x0AB78348, 0xE3A69220, 0x1142EEFB, 0xF853FF93, 0x1811CA6A, 0xF100DB02,
    0x6C311115, 0x8520007D, 0x65623584, 0x8C7324EC, 0x7E975837, 0x9786495F, 0x77C47CA6, 0x9ED56DCE,
    0x497D8351, 0xA06C9239, 0x402EA7C0, 0xA93FB6A8, 0x5BDBCA73, 0xB2CADB1B, 0x5288EEE2, 0xBB99FF8A,
};

static t_stat eth_test_crc32(DEVICE*) {
    t_stat r = SCPE_OK;
    for (int v = 0; v < 256; ++v) {
        uint8_t buf[12];
        std::memset(buf, v, sizeof buf);
        uint32_t got = eth_compute_crc32(buf, sizeof buf);
        if (got != crc12_expected[v]) {
            sim_print_all("Unexpected CRC for %d byte buffer containing 0x%02X. Expected %08X, got %08X\n",
                          static_cast<int>(sizeof buf), v, crc12_expected[v], got);
            // Goes on after a mismatch, so one run reports all the wrong values.
            r = SCPE_IERR;
        }
    }
    return r;
}

// Every combination of the filter inputs must compile.
static t_stat eth_test_bpf(DEVICE*) {
    if (!load_pcap()) return SCPE_OPENERR;
    // A dead handle can compile filters but not capture, so the test needs neither an interface
    // nor capture rights.
    pcap_t* p = pcl.open_dead(DLT_EN10MB, 1514);
    if (!p) return SCPE_OPENERR;
    // One unicast and one group address. With both in the list the source clause has to leave out
    // the second.
    const ETH_ADDRESS addrs[2] = {{0x08, 0x00, 0x2B, 0x01, 0x02, 0x03}, {0x09, 0x00, 0x2B, 0x00, 0x00, 0x0F}};
    const ETH_ADDRESS host = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t hash[8] = {0x01, 0, 0, 0, 0x80, 0, 0, 0};
    // Switch -D prints every filter text, also those that compile.
    bool debug = (sim_switch_word & (1u << ('D' - 'A'))) != 0;
    t_stat r = SCPE_OK;
    char m[18];
    // Six inputs with two values each give 64 texts. Each compiled program is freed at once, and a
    // failure does not stop the rest.
    for (int refl = 0; refl <= 1; ++refl)
        for (int allm = 0; allm <= 1; ++allm)
            for (int prom = 0; prom <= 1; ++prom)
                for (int count = 1; count <= 2; ++count)
                    for (int h = 0; h <= 1; ++h)
                        for (int hm = 0; hm <= 1; ++hm) {
                            std::string text = eth_bpf_text(count, addrs, allm, prom, refl, addrs[0],
                                                             hm ? host : nullptr, h ? hash : nullptr);
                            struct bpf_program prog;
                            bool ok = pcl.compile(p, &prog, text.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
                            if (ok) pcl.freecode(&prog);
                            if (!ok || debug) {
                                if (!ok) sim_print_all("Eth: Error producing a BPF filter for:\n");
                                sim_print_all("Eth: Reflections: %d\n", refl);
                                sim_print_all("Eth: Filter Set:\n");
                                for (int i = 0; i < count; ++i)
                                    sim_print_all("Eth:   Addr[%d]: %s\n", i, eth_mac_fmt(addrs[i], m));
                                if (allm) sim_print_all("Eth: All Multicast\n");
                                if (prom) sim_print_all("Eth: Promiscuous\n");
                                if (h)
                                    sim_print_all("Eth: Multicast Hash: %02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X\n",
                                                  hash[0], hash[1], hash[2], hash[3], hash[4], hash[5], hash[6], hash[7]);
                                if (hm) sim_print_all("Eth: host_nic_phy_hw_addr: %s\n", eth_mac_fmt(host, m));
                                sim_print_all("Eth: BPF string is: |%s|\n", text.c_str());
                            }
                            if (!ok) r = SCPE_IERR;
                        }
    pcl.close(p);
    return r;
}

t_stat eth_run_api_tests(DEVICE* dptr) {
    sim_print_all("Testing %s device sim_ether APIs\n", dptr ? sim_dev_display_name(dptr) : "");
    struct {
        t_stat (*fn)(DEVICE*);
        const char* name;
    } steps[] = {{eth_test_crc32, "eth_test_crc32 (dptr)"}, {eth_test_bpf, "eth_test_bpf (dptr)"}};
    t_stat result = SCPE_OK;
    // Both tests run even if the first fails; the status returned is that of the last failure.
    for (const auto& s : steps) {
        t_stat r = s.fn(dptr);
        if (r != SCPE_OK) {
            sim_print_all("Error: %d - '%s' processing: %s\n", r, sim_status_text(r), s.name);
            result = r;
        }
    }
    return result;
}
