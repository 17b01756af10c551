// "nat:" through the Ethernet library: the attachment's writer thread
// queues guest frames for the stack, its reader thread runs the stack's
// wait loop and hands the answers to the receive routine, which files them
// in the read queue under the guest's address filter. The frames are the
// scapy-built ones of nat_frames.h, padded to the minimum length; last,
// scapy itself plays the guest through a relay to a udp: attachment.
#include "nat_frames.h"
#include "sim_ether.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const ETH_ADDRESS GUEST = {0x08, 0x00, 0x2b, 0x01, 0x02, 0x03};
// The guest's filter: its own address and broadcast (the DHCP answers).
const ETH_ADDRESS FILTER[2] = {{0x08, 0x00, 0x2b, 0x01, 0x02, 0x03}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

void send(ETH_DEVICE& dev, const uint8_t* data, size_t size) {
    ETH_FRAME f{};
    std::memcpy(f.data, data, size);
    f.len = static_cast<uint32_t>(size < ETH_MIN_PACKET ? ETH_MIN_PACKET : size);
    EXPECT_EQ(eth_write_async(&dev, &f, nullptr), SCPE_OK);
}

// Waits up to 3 s for a queued frame that satisfies match.
bool wait_for(ETH_DEVICE& dev, const std::function<bool(const ETH_FRAME&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    ETH_FRAME f{};
    while (std::chrono::steady_clock::now() < deadline) {
        if (eth_read_queued(&dev, &f, nullptr)) {
            if (match(f)) return true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

TEST(NatEtherThreads, GuestFramesAreAnsweredThroughTheAttachment) {
    ETH_DEVICE dev{};
    testing::internal::CaptureStdout();
    t_stat open = eth_open_device(&dev, "nat:", nullptr, 0);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(open, SCPE_OK) << printed;
    EXPECT_NE(printed.find("        gateway       =10.0.2.2/24(255.255.255.0)\n"), std::string::npos) << printed;
    ASSERT_EQ(eth_set_filter(&dev, 2, FILTER, false, false), SCPE_OK);

    send(dev, nat_arp_gateway, sizeof nat_arp_gateway);
    EXPECT_TRUE(wait_for(dev, [](const ETH_FRAME& f) {
        const uint8_t gateway[4] = {10, 0, 2, 2};
        return f.len >= 42 && std::memcmp(f.data, GUEST, 6) == 0 && be16(f.data + 12) == 0x0806 &&
               be16(f.data + 20) == 2 && std::memcmp(f.data + 28, gateway, 4) == 0;
    }));

    send(dev, nat_dhcp_discover, sizeof nat_dhcp_discover);
    EXPECT_TRUE(wait_for(dev, [](const ETH_FRAME& f) {
        // IPv4/UDP from port 67, BOOTP reply offering 10.0.2.15.
        const uint8_t offered[4] = {10, 0, 2, 15};
        return f.len > 14 + 20 + 8 + 240 && be16(f.data + 12) == 0x0800 && f.data[23] == 17 &&
               be16(f.data + 34) == 67 && f.data[42] == 2 && std::memcmp(f.data + 58, offered, 4) == 0;
    }));

    // SHOW ETHERNET gives the NAT report of the open attachment.
    FILE* st = tmpfile();
    eth_show_devices(st, nullptr, nullptr, 0, nullptr);
    rewind(st);
    std::string shown(16384, '\0');
    shown.resize(fread(shown.data(), 1, shown.size(), st));
    fclose(st);
    EXPECT_NE(shown.find("NAT network setup:"), std::string::npos) << shown;

    testing::internal::CaptureStdout();
    EXPECT_EQ(eth_close_device(&dev), SCPE_OK);
    testing::internal::GetCapturedStdout();
}

TEST(NatEtherThreads, BadOptionsFailTheOpen) {
    ETH_DEVICE dev{};
    testing::internal::CaptureStdout();
    t_stat open = eth_open_device(&dev, "nat:tcp=2323", nullptr, 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(open, SCPE_OPENERR);
    EXPECT_NE(printed.find("redir TCP syntax error\n"), std::string::npos) << printed;
    EXPECT_EQ(eth_close_device(&dev), SCPE_UNATT);
}

int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A relay joins a nat: attachment to a udp: one, frame for frame both ways;
// scapy on the far end of the UDP tunnel plays the guest and decodes the
// answers.
TEST(NatEtherThreads, ScapyGuestOverAUdpRelay) {
    int relay_port = free_udp_port(), peer_port = free_udp_port();
    const ETH_ADDRESS unused = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};  // no frame comes from it
    ETH_DEVICE nat{}, udp{};
    testing::internal::CaptureStdout();
    t_stat nat_open = eth_open_device(&nat, "nat:", nullptr, 0);
    std::string udp_name = "udp:" + std::to_string(relay_port) + ":127.0.0.1:" + std::to_string(peer_port);
    t_stat udp_open = eth_open_device(&udp, udp_name.c_str(), nullptr, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(nat_open, SCPE_OK);
    ASSERT_EQ(udp_open, SCPE_OK);
    ASSERT_EQ(eth_set_filter(&nat, 1, &unused, false, true), SCPE_OK);
    ASSERT_EQ(eth_set_filter(&udp, 1, &unused, false, true), SCPE_OK);

    std::atomic<bool> stop{false};
    std::thread relay([&] {
        ETH_FRAME f{};
        while (!stop) {
            bool moved = false;
            for (auto [from, to] : {std::pair{&udp, &nat}, std::pair{&nat, &udp}}) {
                if (!eth_read_queued(from, &f, nullptr)) continue;
                if (f.len > ETH_MAX_PACKET) f.len = ETH_MAX_PACKET;
                eth_write_async(to, &f, nullptr);
                moved = true;
            }
            if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::string cmd = "/usr/bin/python3 " + std::string(TEST_SOURCE_DIR) + "/net/nat_relay_peer.py " +
                      std::to_string(peer_port) + " " + std::to_string(relay_port) + " 2>&1";
    std::string out;
    int status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        status = pclose(p);
    }
    stop = true;
    relay.join();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ARP 10.0.2.2 is-at 52:55:0a:00:02:02\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OFFER 10.0.2.15 router 10.0.2.2 dns 10.0.2.3\n"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    eth_close_device(&udp);
    eth_close_device(&nat);
    testing::internal::GetCapturedStdout();
}

}  // namespace
