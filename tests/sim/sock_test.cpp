// Sockets: address texts, dual-stack listeners, connections, accepts,
// datagrams and error reports, all on the loopback addresses.
#include "scp.h"
#include "sim_sock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A port free on both loopback families at the time of the call.
std::string free_port() {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return std::to_string(ntohs(a.sin6_port));
}

// Accepts within a second (the listener is non-blocking).
SOCKET accept_soon(SOCKET listener, std::string* peer) {
    for (int i = 0; i < 200; ++i) {
        SOCKET s = sim_sock_accept(listener, peer, 0);
        if (s != INVALID_SOCKET) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return INVALID_SOCKET;
}

int32_t connected_soon(SOCKET s) {
    for (int i = 0; i < 200; ++i) {
        int32_t r = sim_sock_check_connection(s);
        if (r != 0) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

struct ParseCase {
    const char* text;
    const char* default_host;
    int result;
    const char* host;
    const char* port;
};

TEST(Sock, ParseAddressTable) {
    const ParseCase cases[] = {
        {"2323", "localhost", 0, "localhost", "2323"},
        {"2323", nullptr, 0, "", "2323"},
        {":2323", "localhost", 0, "localhost", "2323"},
        {":2323", nullptr, 0, "", "2323"},
        {"localhost:", nullptr, -1, "", ""},
        {"[::1]:23", nullptr, 0, "::1", "23"},
        {"[::1]", nullptr, -1, "", ""},
        {"::1]:23", nullptr, -1, "", ""},
        {"[::1:23", nullptr, -1, "", ""},
        {"10.0.0.1:0", nullptr, -1, "", ""},
        {"10.0.0.1:65536", nullptr, -1, "", ""},
        {"10.0.0.1:65535", nullptr, 0, "10.0.0.1", "65535"},
        {"host:telnet", nullptr, 0, "host", "telnet"},
        {"host:23x", nullptr, -1, "", ""},
        {"", "localhost", -1, "", ""},
    };
    for (const ParseCase& c : cases) {
        std::string host = "x", port = "x";
        EXPECT_EQ(sim_sock_parse_address(c.text, &host, c.default_host, &port, nullptr), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    EXPECT_EQ(sim_sock_parse_address(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sim_sock_parse_address(std::string(1100, '1').c_str(), nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Sock, ValidateAddress) {
    EXPECT_EQ(sim_sock_parse_address("127.0.0.1:23", nullptr, nullptr, nullptr, "::1"), 0);
    EXPECT_EQ(sim_sock_parse_address("[::1]:23", nullptr, nullptr, nullptr, "127.0.0.1"), 0);
    EXPECT_EQ(sim_sock_parse_address("127.0.0.1:23", nullptr, nullptr, nullptr, "127.0.0.1"), 0);
    EXPECT_EQ(sim_sock_parse_address("127.0.0.1:23", nullptr, nullptr, nullptr, "127.0.0.2"), -1);
    EXPECT_EQ(sim_sock_parse_address("no.such.host.invalid:23", nullptr, nullptr, nullptr, "127.0.0.1"), -1);
}

TEST(Sock, LocalRemote) {
    std::string host, port, local;
    ASSERT_EQ(sim_sock_parse_local_remote("4000:10.0.0.1:4001", &host, &port, &local), 0);
    EXPECT_EQ(local, "4000");
    EXPECT_EQ(host, "10.0.0.1");
    EXPECT_EQ(port, "4001");
    ASSERT_EQ(sim_sock_parse_local_remote("10.0.0.1:4001", &host, &port, &local), 0);
    EXPECT_EQ(local, "");
    EXPECT_EQ(host, "10.0.0.1");
    ASSERT_EQ(sim_sock_parse_local_remote("4000:[::1]:4001", &host, &port, &local), 0);
    EXPECT_EQ(local, "4000");
    EXPECT_EQ(host, "::1");
    ASSERT_EQ(sim_sock_parse_local_remote("4001", &host, &port, &local), 0);
    EXPECT_EQ(host, "localhost");
}

// One listener serves callers of both families; an IPv4 caller is named
// with its plain dotted address.
TEST(Sock, DualStackListenerAcceptsBothFamilies) {
    std::string port = free_port();
    int32_t st = 1;
    SOCKET l = sim_sock_open_listener(port.c_str(), &st, 0);
    ASSERT_NE(l, INVALID_SOCKET);
    EXPECT_EQ(st, 0);
    for (const char* host : {"127.0.0.1", "[::1]"}) {
        SOCKET c = sim_sock_connect(nullptr, (std::string(host) + ":" + port).c_str(), nullptr, nullptr,
                                    SOCK_OPT_NODELAY);
        ASSERT_NE(c, INVALID_SOCKET) << host;
        std::string peer;
        SOCKET a = accept_soon(l, &peer);
        ASSERT_NE(a, INVALID_SOCKET) << host;
        EXPECT_EQ(connected_soon(c), 1);
        EXPECT_EQ(peer, std::string(host) == "[::1]" ? "::1" : "127.0.0.1");
        std::string local, remote;
        sim_sock_get_names(a, &local, &remote);
        EXPECT_EQ(remote.find("::ffff:"), std::string::npos) << remote;
        EXPECT_EQ(local, (std::string(host) == "[::1]" ? "[::1]:" : "[127.0.0.1]:") + port);
        // Data both ways, then the peer's close reads as the end.
        const uint8_t msg[] = {'h', 'i', 0xFF};
        EXPECT_EQ(sim_sock_write(c, msg, 3), 3);
        uint8_t buf[8];
        int32_t n = 0;
        for (int i = 0; i < 200 && n == 0; ++i) {
            n = sim_sock_read(a, buf, sizeof buf, false);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(n, 3);
        EXPECT_EQ(sim_sock_read(a, buf, sizeof buf, false), 0);  // nothing more yet
        sim_sock_close(c);
        n = 0;
        for (int i = 0; i < 200 && n == 0; ++i) {
            n = sim_sock_read(a, buf, sizeof buf, false);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(n, -1);
        sim_sock_close(a);
    }
    // Nothing waits: no socket, no message.
    EXPECT_EQ(sim_sock_accept(l, nullptr, 0), INVALID_SOCKET);
    sim_sock_close(l);
}

TEST(Sock, ListenerRefusals) {
    int32_t st = 0;
    EXPECT_EQ(sim_sock_open_listener("0", &st, 0), INVALID_SOCKET);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(sim_sock_open_listener("no.such.host.invalid:2323", &st, 0), INVALID_SOCKET);
    EXPECT_EQ(st, -1);
    std::string port = free_port();
    SOCKET l = sim_sock_open_listener(port.c_str(), &st, 0);
    ASSERT_NE(l, INVALID_SOCKET);
    // A port in use stays in use, even with reuse asked for.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_sock_open_listener(port.c_str(), &st, SOCK_OPT_REUSEADDR), INVALID_SOCKET);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "Sockets: bind error 10048 - Address already in use\n");
    sim_sock_close(l);
}

TEST(Sock, ConnectionToClosedPortFails) {
    std::string port = free_port();
    SOCKET c = sim_sock_connect(nullptr, ("127.0.0.1:" + port).c_str(), nullptr, nullptr, 0);
    if (c != INVALID_SOCKET) {
        EXPECT_EQ(connected_soon(c), -1);
        sim_sock_close(c);
    }
    // A blocking connect that is refused closes silently.
    testing::internal::CaptureStdout();
    EXPECT_EQ(sim_sock_connect(nullptr, ("127.0.0.1:" + port).c_str(), nullptr, nullptr, SOCK_OPT_BLOCKING),
              INVALID_SOCKET);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sim_sock_connect(nullptr, "", nullptr, nullptr, 0), INVALID_SOCKET);
}

// A write to a peer that has gone returns an error instead of raising
// SIGPIPE (which would end the program).
TEST(Sock, WriteToVanishedPeerIsAnError) {
    std::string port = free_port();
    SOCKET l = sim_sock_open_listener(port.c_str(), nullptr, 0);
    ASSERT_NE(l, INVALID_SOCKET);
    SOCKET c = sim_sock_connect(nullptr, ("127.0.0.1:" + port).c_str(), nullptr, nullptr, 0);
    SOCKET a = accept_soon(l, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_EQ(connected_soon(c), 1);
    sim_sock_close(a);
    std::vector<uint8_t> data(65536, 'x');
    int32_t r = 0;
    for (int i = 0; i < 200 && r >= 0; ++i) {
        r = sim_sock_write(c, data.data(), data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(r, -1);
    sim_sock_close(c);
    sim_sock_close(l);
}

// A datagram longer than the buffer is dropped whole, never delivered cut.
TEST(Sock, DatagramsAndTruncation) {
    std::string pa = free_port(), pb = free_port();
    SOCKET a = sim_sock_connect(pa.c_str(), ("127.0.0.1:" + pb).c_str(), nullptr, nullptr, SOCK_OPT_DATAGRAM);
    SOCKET b = sim_sock_connect(pb.c_str(), ("127.0.0.1:" + pa).c_str(), nullptr, nullptr, SOCK_OPT_DATAGRAM);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_NE(b, INVALID_SOCKET);
    std::vector<uint8_t> big(300, 0x5A);
    EXPECT_EQ(sim_sock_write(a, big.data(), big.size()), 300);
    EXPECT_EQ(sim_sock_write(a, big.data(), 10), 10);
    uint8_t buf[100];
    bool truncated = false;
    int32_t n = 0;
    for (int i = 0; i < 200 && n == 0 && !truncated; ++i) {
        n = sim_sock_read(b, buf, sizeof buf, true, &truncated);
        if (n == 0 && !truncated) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(truncated);
    EXPECT_EQ(n, 0);
    n = 0;
    for (int i = 0; i < 200 && n == 0; ++i) {
        n = sim_sock_read(b, buf, sizeof buf, true, &truncated);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(n, 10);
    EXPECT_FALSE(truncated);
    sim_sock_close(a);
    sim_sock_close(b);
}

TEST(Sock, ErrorReports) {
    errno = ECONNREFUSED;
    EXPECT_STREQ(sim_sock_report_error("connect"), "Sockets: connect error 10061 - Connection refused\n");
    errno = EAGAIN;
    EXPECT_STREQ(sim_sock_report_error("recv"), "Sockets: recv error 10035 - Operation would block\n");
    errno = EINPROGRESS;
    EXPECT_STREQ(sim_sock_report_error("connect"),
                 "Sockets: connect error 10036 - Operation now in progress \n");
    errno = ENOBUFS;
    EXPECT_EQ(std::string(sim_sock_report_error("send")), "Sockets: send error " + std::to_string(ENOBUFS) + "\n");
    // Read results.
    EXPECT_EQ(sim_sock_read_status(5), 5);
    errno = EWOULDBLOCK;
    EXPECT_EQ(sim_sock_read_status(-1), 0);
    errno = ECONNRESET;
    EXPECT_EQ(sim_sock_read_status(-1), -1);
}

}  // namespace
