// NAT attachment: the option parser and its derived addresses, then the
// real stack driven through the NAT calls with guest frames scapy built
// (nat_frames.py): ARP and DHCP answers, redirections on 127.0.0.1, the
// report, and the writer thread waking the reader. Host ports are chosen
// free by binding port 0; every socket is on the loopback interface.
#include "nat_frames.h"
#include "sim_debug.h"
#include "sim_print.h"
#include "sim_slirp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The address is in network byte order, which is how ip_at and the option fields supply it.
// inet_ntoa reuses one buffer, so the copy into a std::string is what lets a single expression
// call ip twice, as the ARP matches do.
std::string ip(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

// Frames the stack sends to the guest.
struct Collector {
    // Guards frames: receive appends under it, and pump_until and the reader thread scan under it.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;

    // Receive callback in the shape nat_open_receiver takes. dev is no device here but the
    // Collector address that dev() disguised, so it is cast back before use. The mutex is not
    // recursive, so code that runs the stack must not hold it while a frame may be delivered.
    static void receive(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len) {
        auto* self = reinterpret_cast<Collector*>(dev);
        // Frames must arrive whole: a captured length below the real length would mean a truncated
        // one.
        EXPECT_EQ(caplen, len);
        std::lock_guard<std::mutex> guard(self->lock);
        // Stores a copy of the bytes, so a frame stays readable after the caller's buffer is
        // reused.
        self->frames.emplace_back(data, data + caplen);
    }
    // The result is only an opaque handle for receive and must not be dereferenced as an
    // ETH_DEVICE. The Collector has to outlive the context opened with it, so the tests declare it
    // first and call nat_close before it leaves scope.
    ETH_DEVICE* dev() { return reinterpret_cast<ETH_DEVICE*>(this); }
};

// Runs the reader loop until a frame satisfies match or the time is up.
bool pump_until(NAT_CONTEXT* nat, Collector& c, const std::function<bool(const std::vector<uint8_t>&)>& match,
                int ms = 3000) {
    // The deadline is checked only between rounds, so a call can overrun by as long as one
    // nat_select waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Index of the first frame not yet offered to match. Within one call a frame is tested once,
    // but a new call starts at 0 again and also considers frames collected earlier.
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (nat_select(nat) != 0) nat_dispatch(nat);
        // Taken only after nat_dispatch has returned, because receive locks the same mutex to
        // append. Holding it across the dispatch would deadlock if a frame were delivered on this
        // thread.
        std::lock_guard<std::mutex> guard(c.lock);
        for (; seen < c.frames.size(); ++seen)
            if (match(c.frames[seen])) return true;
    }
    return false;
}

// Reads a big-endian 16-bit field, for example bytes 08 06 at offset 12 give 0x0806. There is no
// bounds check, so callers test the frame size first.
uint16_t be16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }
// Copies the four bytes unchanged, so the value stays in network byte order and can go straight to
// ip. memcpy also avoids a misaligned read, and the caller must have checked that at + 4 lies
// within the frame.
uint32_t ip_at(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, &f[at], 4);
    return v;
}

// 42 bytes are 14 of Ethernet header plus 28 of ARP. The operation sits at 14 + 6 = 20, with 1 for
// a request and 2 for a reply. After a true result, callers may read the sender IP at 28 and the
// target IP at 38 without another size check.
bool is_arp(const std::vector<uint8_t>& f, int op) { return f.size() >= 42 && be16(f, 12) == 0x0806 && be16(f, 20) == op; }

// The DHCP reply fields the tests look at, from a frame that is one.
struct DhcpReply {
    // Value of DHCP option 53; 0 means the option was not found.
    int type = 0;
    // In network byte order, with 0 for an option that was not present.
    uint32_t yiaddr = 0, router = 0, dns = 0;
};
// Returns true for any BOOTP reply from the server port, even one lacking the wanted options, so
// callers check the fields themselves. On false, r is untouched.
bool parse_dhcp_reply(const std::vector<uint8_t>& f, DhcpReply& r) {
    // The smallest acceptable frame is 14 Ethernet + 20 IP + 8 UDP + 240 BOOTP = 282 bytes, where
    // 240 is the fixed part of 236 plus the 4-byte magic cookie. Testing the size first keeps the
    // reads of the type and of the protocol byte (17 is UDP) in range.
    if (f.size() < 14 + 20 + 8 + 240 || be16(f, 12) != 0x0800 || f[23] != 17) return false;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20, which puts UDP at 34, BOOTP at 42
    // and the options at 282.
    size_t ihl = (f[14] & 0x0F) * 4;
    size_t udp = 14 + ihl, bootp = udp + 8;
    // An IP header with options moves BOOTP further back, so the size is checked again before any
    // read that depends on ihl. Ports 67 to 68 are server to client, and a first BOOTP byte of 2
    // marks a reply.
    if (bootp + 240 > f.size() || be16(f, udp) != 67 || be16(f, udp + 2) != 68 || f[bootp] != 2) return false;
    // The offered address follows 16 bytes of op, htype, hlen, hops, xid, secs, flags and ciaddr.
    r.yiaddr = ip_at(f, bootp + 16);
    // Walks the options, each a code byte, a length byte and the value, until the end marker 255
    // or the end of the frame.
    for (size_t i = bootp + 240; i < f.size() && f[i] != 255;) {
        // Pad is a lone byte without a length, so reading one would put the walk out of step.
        if (f[i] == 0) { ++i; continue; }
        // An option whose length runs past the frame ends the walk; what was found before it is
        // kept.
        if (i + 1 >= f.size() || i + 2 + f[i + 1] > f.size()) break;
        uint8_t code = f[i], len = f[i + 1];
        if (code == 53 && len == 1) r.type = f[i + 2];
        // Options 3 and 6 may list several addresses; only the first is taken, hence a length of
        // at least 4.
        if (code == 3 && len >= 4) r.router = ip_at(f, i + 2);
        if (code == 6 && len >= 4) r.dns = ip_at(f, i + 2);
        i += 2 + len;
    }
    return true;
}

// A TCP (or UDP) port nobody listens on at the moment.
int free_port(int type = SOCK_STREAM) {
    // TCP and UDP have separate port spaces, so type must match the protocol the test will
    // redirect.
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind left the port choice to the kernel; this reads back which one it gave.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The local addresses of the TCP listeners on port, as ss shows them, one
// a line.
std::string listeners_on(int port, const char* kind = "t") {
    // kind becomes a letter of the ss option: "t" gives -ltnH and "u" gives -lunH. H drops the
    // heading, so an empty result means no listener, and awk keeps only the fourth column, the
    // local address and port.
    std::string cmd = std::string("ss -l") + kind + "nH 'sport = :" + std::to_string(port) +
                      "' | awk '{print $4}' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Opens a context without a debug device and keeps the setup report off the test output. A failed
// open returns null, with the reason in printed if the caller asked for it. A non-null result
// belongs to the caller, who must nat_close it.
NAT_CONTEXT* open_quiet(const std::string& args, Collector& c, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    NAT_CONTEXT* nat = nat_open_receiver(args.c_str(), c.dev(), Collector::receive, nullptr, 0);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return nat;
}

TEST(NatOptions, DerivedAddresses) {
    const struct {
        const char* text;
        const char* gateway;
        int masklen;
        const char* netmask;
        const char* dhcp_start;  // "" = DHCP off
        const char* dns;
    } cases[] = {
        {"", "10.0.2.2", 24, "255.255.255.0", "10.0.2.15", "10.0.2.3"},
        {"gateway=192.168.1.0/24", "192.168.1.2", 24, "255.255.255.0", "192.168.1.15", "192.168.1.3"},
        {"GATEWAY=192.168.1.1/16", "192.168.1.1", 16, "255.255.0.0", "192.168.0.15", "192.168.0.3"},
        // NETWORK= moves the whole LAN: the gateway follows unless given.
        {"network=172.16.0.0/16", "172.16.0.2", 16, "255.255.0.0", "172.16.0.15", "172.16.0.3"},
        {"NETWORK=172.16.0.0/16,GATEWAY=172.16.5.1", "172.16.5.1", 16, "255.255.0.0", "172.16.0.15", "172.16.0.3"},
        // Names compare by the typed length: D is DHCP, N is NAMESERVER.
        {"d=10.0.2.20 n=10.0.2.4", "10.0.2.2", 24, "255.255.255.0", "10.0.2.20", "10.0.2.4"},
        {"dns=10.0.2.5,", "10.0.2.2", 24, "255.255.255.0", "10.0.2.15", "10.0.2.5"},
        {"nodhcp", "10.0.2.2", 24, "255.255.255.0", "", "10.0.2.3"},
        {"NODHCP, DHCP", "10.0.2.2", 24, "255.255.255.0", "10.0.2.15", "10.0.2.3"},
    };
    for (const auto& c : cases) {
        NAT_OPTIONS o;
        std::string error;
        ASSERT_TRUE(nat_parse_options(c.text, o, error)) << c.text << ": " << error;
        EXPECT_EQ(ip(o.gateway), c.gateway) << c.text;
        EXPECT_EQ(o.masklen, c.masklen) << c.text;
        EXPECT_EQ(ip(o.netmask), c.netmask) << c.text;
        EXPECT_EQ(o.dhcp_enabled, *c.dhcp_start != '\0') << c.text;
        // With DHCP off the start address is not part of the contract, so it goes unchecked.
        if (o.dhcp_enabled) {
            EXPECT_EQ(ip(o.dhcp_start), c.dhcp_start) << c.text;
        }
        EXPECT_EQ(ip(o.nameserver), c.dns) << c.text;
    }
}

// Keywords match in any case while values keep theirs, as /srv/Boot and Vms.Sys show. The list
// also mixes a comma followed by a space with a bare comma.
TEST(NatOptions, TextsAndRedirections) {
    NAT_OPTIONS o;
    std::string error;
    ASSERT_TRUE(nat_parse_options("tftp=/srv/Boot,BOOTFILE=Vms.Sys,dnssearch=a.example:b.example, "
                                  "tcp=2323:10.0.2.15:23,UDP=127.0.0.2:5353:10.0.2.16:53",
                                  o, error)) << error;
    EXPECT_EQ(o.tftp_path, "/srv/Boot");
    EXPECT_EQ(o.boot_file, "Vms.Sys");
    EXPECT_EQ(o.dns_search, (std::vector<std::string>{"a.example", "b.example"}));
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(o.redirections.size(), 2u);
    const NAT_REDIRECTION& t = o.redirections[0];
    EXPECT_FALSE(t.udp);
    EXPECT_EQ(ip(t.host_address), "127.0.0.1");  // not every interface
    // Ports are in host byte order here, unlike the addresses beside them.
    EXPECT_EQ(t.host_port, 2323);
    EXPECT_EQ(ip(t.guest_address), "10.0.2.15");
    EXPECT_EQ(t.guest_port, 23);
    const NAT_REDIRECTION& u = o.redirections[1];
    EXPECT_TRUE(u.udp);
    EXPECT_EQ(ip(u.host_address), "127.0.0.2");
    EXPECT_EQ(u.host_port, 5353);
    EXPECT_EQ(ip(u.guest_address), "10.0.2.16");
    EXPECT_EQ(u.guest_port, 53);
}

TEST(NatOptions, Errors) {
    // Messages are compared whole, newline included. An unknown name is reported in upper case,
    // but a bad value as typed. An unresolvable guest address gets its own message, whereas a bad
    // host address in the four-part form counts as a syntax error.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"bogus", "Unexpected NAT argument: BOGUS\n"},
        {"dhcp,bogus=1", "Unexpected NAT argument: BOGUS\n"},
        {"=10.0.2.20", "Unexpected NAT argument: =10.0.2.20\n"},
        {"tcp=2323", "redir TCP syntax error\n"},
        {"udp=2323:10.0.2.15", "redir UDP syntax error\n"},
        {"tcp=2323::23", "redir TCP syntax error\n"},
        {"tcp=99999:10.0.2.15:23", "redir TCP syntax error\n"},
        {"tcp=2323:10.0.2.15:x", "redir TCP syntax error\n"},
        {"tcp=nohost:2323:10.0.2.15:23", "redir TCP syntax error\n"},
        {"tcp=1:2:3:4:5", "redir TCP syntax error\n"},
        {"tcp=2323:0.0.0.0:23", "TCP redirection error: an IP address must be specified\n"},
        {"udp=53:nohost:53", "UDP redirection error: an IP address must be specified\n"},
        {"tftp", "Missing TFTP Path\n"},
        {"bootfile=", "Missing DHCP Boot file name\n"},
        {"nameserver", "Missing nameserver\n"},
        {"dns", "Missing nameserver\n"},
        {"dnssearch", "Missing DNS search list\n"},
        {"gateway", "Missing host\n"},
        {"network=", "Missing network\n"},
        {"udp", "Missing UDP port mapping\n"},
        {"tcp", "Missing TCP port mapping\n"},
        {"gateway=10.0.2.300", "Invalid address for GATEWAY: 10.0.2.300\n"},
        {"gateway=10.0.2.2/33", "Invalid address for GATEWAY: 10.0.2.2/33\n"},
        {"dhcp=ten", "Invalid address for DHCP: ten\n"},
        {"network=10.1.0.0/16,gateway=10.2.0.1", "Gateway 10.2.0.1 is not in network 10.1.0.0/16\n"},
        // An empty item used to end the list, dropping what followed.
        {"dhcp ,tcp=2323:10.0.2.15:23", "Empty NAT argument before: tcp=2323:10.0.2.15:23\n"},
        {"dhcp,,nodhcp", "Empty NAT argument before: nodhcp\n"},
    };
    for (const auto& c : cases) {
        // Fresh options and error text for each row, so nothing left by the previous one can
        // satisfy the check.
        NAT_OPTIONS o;
        std::string error;
        EXPECT_FALSE(nat_parse_options(c.text, o, error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(NatOptions, OpenPrintsTheErrorAndFails) {
    Collector c;
    std::string printed;
    EXPECT_EQ(open_quiet("bogus", c, &printed), nullptr);
    EXPECT_EQ(printed, "Unexpected NAT argument: BOGUS\n");
}

TEST(NatStack, ArpForTheGatewayIsAnswered) {
    Collector c;
    NAT_CONTEXT* nat = open_quiet("", c);
    ASSERT_NE(nat, nullptr);
    // The return value is the number of bytes accepted; 0 means refused.
    ASSERT_EQ(nat_queue_packet(nat, nat_arp_gateway, sizeof nat_arp_gateway), int(sizeof nat_arp_gateway));
    std::vector<uint8_t> reply;
    EXPECT_TRUE(pump_until(nat, c, [&](const std::vector<uint8_t>& f) {
        if (!is_arp(f, 2)) return false;
        // Copied out so that the checks below need neither the lock nor the frame list.
        reply = f;
        return true;
    }));
    // Without a reply the expectation above has already failed; this avoids indexing an empty
    // vector and still lets the context be closed.
    if (!reply.empty()) {
        EXPECT_EQ(ip(ip_at(reply, 28)), "10.0.2.2");                                  // sender
        // The reply's destination MAC, bytes 0 to 5, must be the request's source MAC, bytes 6 to
        // 11.
        EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.begin() + 6),
                  std::vector<uint8_t>(nat_arp_gateway + 6, nat_arp_gateway + 12));  // to the guest
        EXPECT_EQ(ip(ip_at(reply, 38)), "10.0.2.15");                                 // target
    }
    nat_close(nat);
}

TEST(NatStack, DhcpDiscoverGetsAnOffer) {
    const struct {
        const char* args;
        const char* yiaddr;  // "" = no answer
        const char* router;
        const char* dns;
    } cases[] = {
        {"", "10.0.2.15", "10.0.2.2", "10.0.2.3"},
        {"gateway=192.168.1.0/24", "192.168.1.15", "192.168.1.2", "192.168.1.3"},
        {"dhcp=10.0.2.40,dns=10.0.2.9", "10.0.2.40", "10.0.2.2", "10.0.2.9"},
        {"nodhcp", "", "", ""},
    };
    for (const auto& k : cases) {
        Collector c;
        NAT_CONTEXT* nat = open_quiet(k.args, c);
        ASSERT_NE(nat, nullptr) << k.args;
        nat_queue_packet(nat, nat_dhcp_discover, sizeof nat_dhcp_discover);
        DhcpReply r;
        // The parser itself is the match, so r is filled by the frame that ends the wait. The
        // nodhcp row expects silence and always waits its full time, which is why it gets 400 ms
        // instead of 3000.
        bool answered = pump_until(nat, c, [&](const std::vector<uint8_t>& f) { return parse_dhcp_reply(f, r); },
                                   *k.yiaddr ? 3000 : 400);
        EXPECT_EQ(answered, *k.yiaddr != '\0') << k.args;
        if (answered) {
            EXPECT_EQ(r.type, 2) << k.args;  // DHCPOFFER
            EXPECT_EQ(ip(r.yiaddr), k.yiaddr) << k.args;
            EXPECT_EQ(ip(r.router), k.router) << k.args;
            EXPECT_EQ(ip(r.dns), k.dns) << k.args;
        }
        nat_close(nat);
    }
}

TEST(NatStack, RedirectionListensOnLoopbackOnly) {
    int port = free_port();
    Collector c;
    NAT_CONTEXT* nat = open_quiet("tcp=" + std::to_string(port) + ":10.0.2.15:23", c);
    ASSERT_NE(nat, nullptr);
    // Asked before the loop has run at all: the listener must exist as soon as the open returns.
    std::string ss = listeners_on(port);
    EXPECT_NE(ss.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << ss;
    EXPECT_EQ(ss.find("0.0.0.0:"), std::string::npos) << ss;
    EXPECT_EQ(ss.find("*:"), std::string::npos) << ss;

    // A host client reaching the port makes the stack look for the guest.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is non-blocking because this same thread must go on to run the stack. The result
    // is ignored; the ARP request below is the evidence that the connection was noticed.
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(pump_until(nat, c, [](const std::vector<uint8_t>& f) {
        return is_arp(f, 1) && ip(ip_at(f, 38)) == "10.0.2.15" && ip(ip_at(f, 28)) == "10.0.2.2";
    }));
    close(s);

    // Closing removes the redirection.
    nat_close(nat);
    EXPECT_EQ(listeners_on(port), "");
}

TEST(NatStack, RedirectionWithAHostAddress) {
    int port = free_port();
    Collector c;
    NAT_CONTEXT* nat = open_quiet("TCP=127.0.0.2:" + std::to_string(port) + ":10.0.2.15:23", c);
    ASSERT_NE(nat, nullptr);
    std::string ss = listeners_on(port);
    EXPECT_NE(ss.find("127.0.0.2:" + std::to_string(port)), std::string::npos) << ss;
    EXPECT_EQ(ss.find("127.0.0.1:"), std::string::npos) << ss;
    nat_close(nat);
}

TEST(NatStack, UdpRedirectionListensOnLoopbackOnly) {
    int port = free_port(SOCK_DGRAM);
    Collector c;
    NAT_CONTEXT* nat = open_quiet("udp=" + std::to_string(port) + ":10.0.2.15:53", c);
    ASSERT_NE(nat, nullptr);
    // Comparing the whole output proves there is exactly one listener, on loopback.
    EXPECT_EQ(listeners_on(port, "u"), "127.0.0.1:" + std::to_string(port) + "\n");

    // A datagram to the port is bound for the guest, whom the stack looks for.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The kernel holds the datagram on the listening socket until the loop below runs the stack.
    EXPECT_EQ(sendto(s, "query", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 5);
    EXPECT_TRUE(pump_until(nat, c, [](const std::vector<uint8_t>& f) {
        return is_arp(f, 1) && ip(ip_at(f, 38)) == "10.0.2.15" && ip(ip_at(f, 28)) == "10.0.2.2";
    }));
    close(s);
    nat_close(nat);
    EXPECT_EQ(listeners_on(port, "u"), "");
}

TEST(NatStack, RedirectionToABusyPortFailsTheOpen) {
    // Kept open and listening until after the open attempt, so the port is certainly taken when
    // the redirection wants it.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);

    Collector c;
    std::string printed;
    EXPECT_EQ(open_quiet("tcp=" + std::to_string(port) + ":10.0.2.15:23", c, &printed), nullptr);
    EXPECT_EQ(printed, "Can't establish redirector for: redir TCP   =" + std::to_string(port) + ":10.0.2.15:23\n");
    close(busy);
}

TEST(NatStack, ReportAtOpenAndShow) {
    int port = free_port();
    // The options are given in a different order from the one the report uses, so the expected
    // text also fixes the report's own order.
    std::string args = "tcp=" + std::to_string(port) +
                       ":10.0.2.15:23,dnssearch=a.example:b.example,bootfile=vms.sys,tftp=/srv/tftp";
    Collector c;
    std::string printed;
    NAT_CONTEXT* nat = open_quiet(args, c, &printed);
    ASSERT_NE(nat, nullptr);
    std::string expected = "NAT args: " + args + "\n"
                           "NAT network setup:\n"
                           "        gateway       =10.0.2.2/24(255.255.255.0)\n"
                           "        DNS           =10.0.2.3\n"
                           "        dhcp_start    =10.0.2.15\n"
                           "        dhcp bootfile =vms.sys\n"
                           "        DNS domains   =a.example, b.example\n"
                           "        tftp prefix   =/srv/tftp\n"
                           "        redir TCP     =" + std::to_string(port) + ":10.0.2.15:23\n";
    // Only the prefix is compared exactly; the connection table that follows is merely searched
    // for the listener.
    EXPECT_EQ(printed.substr(0, expected.size()), expected);
    // Then the stack's connection table, which names the listener.
    EXPECT_NE(printed.find("HOST_FORWARD", expected.size()), std::string::npos) << printed;
    // Nothing has run the stack since the open, so the report can be expected to match the printed
    // one to the byte.
    EXPECT_EQ(nat_report(nat), printed);

    FILE* f = tmpfile();
    nat_show(nat, f);
    rewind(f);
    std::string shown(4096, '\0');
    // fread's count trims the buffer to the text. A report longer than 4096 bytes would be cut off
    // and fail the comparison.
    shown.resize(fread(shown.data(), 1, shown.size(), f));
    fclose(f);
    EXPECT_EQ(shown, printed);
    nat_close(nat);
}

TEST(NatStack, QueueRefusesFramesItCannotHold) {
    Collector c;
    NAT_CONTEXT* nat = open_quiet("", c);
    ASSERT_NE(nat, nullptr);
    // One byte more than the 1520 the queue accepts, so the two calls below test both sides of the
    // limit.
    std::vector<uint8_t> big(1521, 0xFF);
    EXPECT_EQ(nat_queue_packet(nat, big.data(), 1521), 0);
    EXPECT_EQ(nat_queue_packet(nat, nullptr, 60), 0);
    EXPECT_EQ(nat_queue_packet(nat, big.data(), 0), 0);
    EXPECT_EQ(nat_queue_packet(nat, big.data(), 1520), 1520);  // dropped by the stack, not here
    // Runs one round with the oversized but accepted frame queued, so the stack has to cope with
    // it before the close.
    nat_select(nat);
    nat_dispatch(nat);
    nat_close(nat);
    // Closing null must be harmless.
    nat_close(nullptr);
}

TEST(NatStack, AttachHelpListsTheOptions) {
    FILE* f = tmpfile();
    nat_attach_help(f);
    rewind(f);
    std::string help(8192, '\0');
    help.resize(fread(help.data(), 1, help.size(), f));
    fclose(f);
    // The forms are matched literally, spelling included, so a change to the help text has to be
    // made here too.
    for (const char* form : {"DHCP{=dhcp_start_address}", "BOOTFILE=bootfilename", "TFTP=tftp-base-path",
                             "NAMESERVER=nameserver_ipaddres", "DNS=nameserver_ipaddres",
                             "DNSSEARCH=domain{:domain{:domain}}", "GATEWAY=host_ipaddress{/masklen}",
                             "NETWORK=network_ipaddress{/masklen}", "UDP=port:address:address's-port",
                             "TCP=port:address:address's-port", "NODHCP", "GATEWAY=10.0.2.2", "DHCP=10.0.2.15",
                             "NAMESERVER=10.0.2.3", "127.0.0.1"})
        EXPECT_NE(help.find(form), std::string::npos) << form;
}

// Two separate bits: the test passes 0x1 to the attachment and uses 0x2 to switch on debugging
// that is not the attachment's. The null entry ends the table.
DEBTAB xn_flags[] = {{"NAT", 0x1, "NAT select loop"}, {"OTHER", 0x2, "other"}, {nullptr, 0, nullptr}};
UNIT xn_unit = UDATA(nullptr, 0, 0);
DEVICE xn_dev = {
    .name = "XN", .units = &xn_unit, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 1, .addr_radix = 16, .addr_width = 32, .addr_incr = 1,
    .data_radix = 16, .data_width = 8, .examine = nullptr, .deposit = nullptr,
    .reset = nullptr, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = DEVICE_DEBUG, .debug_mask = 0, .debug_flags = xn_flags,
    .set_mem_size = nullptr, .logical_name = nullptr, .help = nullptr, .attach_help = nullptr,
    .help_context = nullptr, .description = nullptr, .break_types = nullptr,
};

// The select loop's debug lines appear under the attachment's flag only.
TEST(NatStack, SelectLoopDebugLines) {
    // The same traffic runs twice, first with the attachment's bit set and then with only the
    // other one.
    for (uint32_t mask : {0x1u, 0x2u}) {
        std::string path = testing::TempDir() + "nat_debug_" + std::to_string(getpid()) + ".log";
        ASSERT_EQ(sim_debug_open(path.c_str(), SWMASK('N'), 0), SCPE_OK);
        xn_dev.debug_mask = mask;
        Collector c;
        testing::internal::CaptureStdout();
        // Called directly because open_quiet passes no device, and the debug lines depend on this
        // device's mask and the flag 0x1.
        NAT_CONTEXT* nat = nat_open_receiver("", c.dev(), Collector::receive, &xn_dev, 0x1);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(nat, nullptr);
        nat_queue_packet(nat, nat_arp_gateway, sizeof nat_arp_gateway);
        // Traffic is needed so that the select loop has something to report.
        EXPECT_TRUE(pump_until(nat, c, [](const std::vector<uint8_t>& f) { return is_arp(f, 2); }));
        nat_close(nat);
        // Closed before the file is read, so that its text is complete. The mask is cleared next
        // because xn_dev is global and outlives this test.
        sim_debug_close();
        xn_dev.debug_mask = 0;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        bool on = mask == 0x1;
        EXPECT_EQ(text.str().find("NAT network setup:") != std::string::npos, true);  // the report, always
        EXPECT_EQ(text.str().find("Select returned ") != std::string::npos, on) << text.str();
        EXPECT_EQ(text.str().find(": save_rfd=1, rfd=1") != std::string::npos, on) << text.str();
    }
}

// The writer thread queues frames while the reader thread waits in the
// select loop: each frame wakes it, and every ARP request is answered.
TEST(NatThreads, WriterWakesTheReader) {
    Collector c;
    NAT_CONTEXT* nat = open_quiet("", c);
    ASSERT_NE(nat, nullptr);
    constexpr int kFrames = 20;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // A lost wakeup then shows up as a failed expectation after about 10 s instead of a hang.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (nat_select(nat) != 0) nat_dispatch(nat);
            // Locked after the dispatch, as in pump_until, and released at the end of each round
            // so receive can append in the next.
            std::lock_guard<std::mutex> guard(c.lock);
            int replies = 0;
            // Recounted from the whole list each round, a match adding 1, so several replies
            // arriving in one dispatch are all counted.
            for (const auto& f : c.frames) replies += is_arp(f, 2);
            if (replies >= kFrames) done = true;
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kFrames; ++i) {
            nat_queue_packet(nat, nat_arp_gateway, sizeof nat_arp_gateway);
            // The pause gives the reader time to go back to waiting, so frames tend to wake it one
            // by one instead of arriving as a single batch.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    writer.join();
    // Both threads use nat, so they must have ended before it is closed.
    reader.join();
    EXPECT_TRUE(done);
    nat_close(nat);
}

}  // namespace
