// The capture transport on a veth pair between two network namespaces the
// test makes (root only): tshark on the far end sees the reflection probe,
// and of two frames sent from there only the one to our address is
// received.
#include "sim_ether.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const ETH_ADDRESS OWN = {0x08, 0x00, 0x2B, 0x01, 0x02, 0x03};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Namespaces {
    std::string a, b, va, vb, dir;
    bool made = false;
    Namespaces() {
        std::string id = std::to_string(getpid());
        a = "zea" + id;
        b = "zeb" + id;
        va = "zva" + id;
        vb = "zvb" + id;
        dir = "/tmp/ether_veth_" + id;
    }
    bool make() {
        std::string cmd = "mkdir -p " + dir + " && ip netns add " + a + " && ip netns add " + b;
        for (const auto& ns : {a, b})
            cmd += " && ip netns exec " + ns +
                   " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1";
        cmd += " && ip -n " + a + " link add " + va + " type veth peer name " + vb + " netns " + b;
        cmd += " && ip -n " + a + " link set " + va + " up && ip -n " + b + " link set " + vb + " up";
        made = std::system((cmd + " 2>/dev/null").c_str()) == 0;
        return made;
    }
    ~Namespaces() {
        std::system(("ip netns del " + a + " 2>/dev/null; ip netns del " + b + " 2>/dev/null; rm -rf " + dir).c_str());
    }
};

}  // namespace

TEST(EtherVethThreads, ReflectionProbeSeenAndFilterCounts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces and a veth pair";
    if (std::system("command -v ip >/dev/null && command -v tshark >/dev/null") != 0)
        GTEST_SKIP() << "needs iproute2 and tshark";
    Namespaces ns;
    if (!ns.make()) GTEST_SKIP() << "cannot make network namespaces here (no CAP_SYS_ADMIN?)";

    // tshark on the far end, for the first loopback frame.
    std::string tshark = "ip netns exec " + ns.b + " timeout 20 tshark -l -i " + ns.vb +
                         " -c 1 -f 'ether proto 0x9000' -T fields -e eth.dst -e eth.type > " + ns.dir +
                         "/seen 2> " + ns.dir + "/tshark.err &";
    ASSERT_EQ(std::system(tshark.c_str()), 0);
    bool capturing = false;
    for (int i = 0; i < 100 && !capturing; ++i) {
        capturing = slurp(ns.dir + "/tshark.err").find("Capturing on") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(capturing) << slurp(ns.dir + "/tshark.err");

    // Open the near end from inside its namespace.
    int home = open("/proc/self/ns/net", O_RDONLY);
    int there = open(("/run/netns/" + ns.a).c_str(), O_RDONLY);
    ASSERT_GE(home, 0);
    ASSERT_GE(there, 0);
    ASSERT_EQ(setns(there, CLONE_NEWNET), 0);
    ETH_DEVICE dev{};
    t_stat opened = eth_open_device(&dev, ns.va.c_str(), nullptr, 0);
    if (opened == SCPE_OK) {
        EXPECT_TRUE(dev.host_mac_known);  // SIOCGIFHWADDR on the veth
        EXPECT_EQ(eth_set_filter(&dev, 1, &OWN, false, false), SCPE_OK);  // measures reflections first
        EXPECT_EQ(dev.reflections, 0);  // a Linux packet socket never gets back what it sent
        EXPECT_NE(dev.bpf_text, nullptr);
    }
    setns(home, CLONE_NEWNET);
    close(home);
    close(there);
    ASSERT_EQ(opened, SCPE_OK);

    for (int i = 0; i < 100 && slurp(ns.dir + "/seen").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string seen = slurp(ns.dir + "/seen");
    EXPECT_NE(seen.find("fe:ff:ff:ff:ff:fe"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x9000"), std::string::npos) << seen;

    // One frame to our address, one to another station: one is received.
    int32_t before = dev.packets_received;
    std::string send = "ip netns exec " + ns.b + " /usr/bin/python3 -c \"from scapy.all import Ether, Raw, sendp; "
                       "[sendp(Ether(dst=d, src='02:00:00:00:00:0b', type=0x6004) / Raw(b'x' * 46), iface='" +
                       ns.vb + "', verbose=0) for d in ('08:00:2b:01:02:03', '08:00:2b:77:77:77')]\"";
    EXPECT_EQ(std::system(send.c_str()), 0);
    for (int i = 0; i < 50 && dev.packets_received == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dev.packets_received - before, 1);
    ETH_FRAME f{};
    bool got = false;
    while (eth_read_queued(&dev, &f, nullptr))
        if (std::memcmp(f.data, OWN, 6) == 0) got = true;
    EXPECT_TRUE(got);
    eth_close_device(&dev);
}
