// "nat:" through the Ethernet library: the attachment's writer thread
// queues guest frames for the stack, its reader thread runs the stack's
// wait loop and hands the answers to the receive routine, which files them
// in the read queue under the guest's address filter. The frames are the
// scapy-built ones of nat_frames.h, padded to the minimum length.
#include "nat_frames.h"
#include "sim_ether.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
