// Ethernet library: the read queue, the frame check sequence, the capture
// filter text (compiled by tcpdump as the oracle), the receive routine
// (filters, hash, reflections, loopback, checksum repair, jumbo frames),
// MAC address text, and two UDP attachments on 127.0.0.1 exchanging frames.
#include "sim_ether.h"

#include "eth_hmac.h"
#include "scp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const ETH_ADDRESS MAC_A = {0x08, 0x00, 0x2B, 0x01, 0x02, 0x03};
const ETH_ADDRESS MAC_B = {0x08, 0x00, 0x2B, 0x0A, 0x0B, 0x0C};
const ETH_ADDRESS HOST = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const ETH_ADDRESS MCAST = {0x09, 0x00, 0x2B, 0x00, 0x00, 0x0F};  // hash byte 4, bit 3

Bytes frame_of(size_t len, uint8_t seed) {
    Bytes f(len);
    for (size_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(seed + i);
    return f;
}

Bytes ether(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& payload) {
    Bytes f(dst, dst + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back(type >> 8);
    f.push_back(type & 0xFF);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Loopback payload: skip count, function forward, forward address, function reply, filler.
Bytes loop_payload(uint16_t skip, const uint8_t* forward) {
    Bytes p = {static_cast<uint8_t>(skip), static_cast<uint8_t>(skip >> 8), 2, 0};
    p.insert(p.end(), forward, forward + 6);
    p.push_back(1);
    p.push_back(0);
    while (p.size() < 46) p.push_back(0xA5);
    return p;
}

uint32_t sum16(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
    if (n & 1) sum += p[n - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// An IPv4 datagram in a frame from `src`, with zero checksums.
Bytes ipv4(const uint8_t* src, uint8_t proto, const Bytes& l4, uint16_t frag = 0) {
    Bytes ip = {0x45, 0, 0, 0, 0x12, 0x34, static_cast<uint8_t>(frag >> 8), static_cast<uint8_t>(frag), 64, proto,
                0, 0, 10, 0, 2, 2, 10, 0, 2, 15};
    uint16_t total = static_cast<uint16_t>(20 + l4.size());
    ip[2] = total >> 8;
    ip[3] = total & 0xFF;
    ip.insert(ip.end(), l4.begin(), l4.end());
    return ether(MAC_A, src, 0x0800, ip);
}

bool ip_header_ok(const uint8_t* f) { return sum16(f + 14, (f[14] & 15) * 4) == 0xFFFF; }

// The TCP/UDP sum over pseudo-header and segment is all ones when right.
bool l4_ok(const uint8_t* f) {
    const uint8_t* ip = f + 14;
    uint32_t ihl = (ip[0] & 15) * 4, total = (ip[2] << 8) | ip[3];
    uint32_t len = total - ihl;
    uint32_t s = sum16(ip + 12, 8);
    s += ip[9] + len;
    return sum16(ip + ihl, len, s) == 0xFFFF;
}

// A device record for the receive routine alone (no transport, no threads).
struct Bench {
    std::unique_ptr<ETH_DEVICE> dev = std::make_unique<ETH_DEVICE>();
    Bench(int32_t transport = ETH_TRANSPORT_UDP) {
        dev->reflections = 0;
        dev->transport = transport;
        dev->socket = -1;
        eth_queue_init(&dev->read_queue, ETH_READ_QUEUE_SIZE);
        std::memcpy(dev->filter[0], MAC_A, 6);
        dev->filter_count = 1;
        std::memcpy(dev->own_address, MAC_A, 6);
    }
    ~Bench() { eth_queue_free(&dev->read_queue); }
    void rx(const Bytes& f) { eth_receive_frame(dev.get(), f.data(), f.size(), f.size()); }
    int count() const { return dev->read_queue.count; }
    const ETH_FRAME& at(int i) const {
        return dev->read_queue.entries[(dev->read_queue.head + i) % dev->read_queue.capacity].frame;
    }
};

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int rc = pclose(p);
    return rc == 0 ? out : "FAILED: " + out;
}

int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(EtherCrc, FcsLowByteFirstGivesTheResidue) {
    for (size_t len : {60u, 64u, 1514u}) {
        auto f = frame_of(len, 7);
        f.resize(len + 4);
        EXPECT_EQ(eth_add_crc32(f.data(), len, f.data() + len), len + 4);
        EXPECT_EQ(eth_compute_crc32(f.data(), len + 4), 0x2144DF1Cu) << len;
    }
    uint8_t big[1520] = {};
    uint8_t out[4];
    EXPECT_EQ(eth_add_crc32(big, 1515, out), 0u);
}

TEST(EtherQueue, FullQueueDropsTheOldestAndCountsALoss) {
    ETH_QUEUE q{};
    ASSERT_EQ(eth_queue_init(&q, 200), SCPE_OK);
    for (int i = 0; i < 201; ++i) {
        auto f = frame_of(60, static_cast<uint8_t>(i));
        eth_queue_insert(&q, ETH_QUEUE_KIND_RECEIVED, f.data(), 0, 60, 0, nullptr);
    }
    EXPECT_EQ(q.count, 200);
    EXPECT_EQ(q.loss, 1);
    EXPECT_EQ(q.high, 200);
    EXPECT_EQ(q.entries[q.head].frame.data[0], 1);  // frame 0 went
    eth_queue_remove(&q);
    EXPECT_EQ(q.entries[q.head].frame.data[0], 2);
    eth_queue_free(&q);
}

TEST(EtherQueue, OversizeAndCrcCopies) {
    ETH_QUEUE q{};
    ASSERT_EQ(eth_queue_init(&q, 4), SCPE_OK);
    auto big = frame_of(9000, 3);
    eth_queue_insert(&q, 1, big.data(), 0, 9000, 0, nullptr);
    const ETH_FRAME& f = q.entries[q.head].frame;
    ASSERT_NE(f.oversize, nullptr);
    EXPECT_EQ(std::memcmp(f.oversize, big.data(), 9000), 0);
    auto small = frame_of(60, 9);
    const uint8_t crc[4] = {1, 2, 3, 4};
    eth_queue_insert(&q, 1, small.data(), 0, 60, 64, crc);
    const ETH_FRAME& g = q.entries[q.tail].frame;
    EXPECT_EQ(g.oversize, nullptr);
    EXPECT_EQ(std::memcmp(g.data + 60, crc, 4), 0);
    eth_queue_clear(&q);
    EXPECT_EQ(q.count, 0);
    eth_queue_free(&q);  // ASan: no oversize copy leaks
}

// ---------------------------------------------------------------------------
// Filter text

TEST(EtherBpf, TextOfTheWorkedExample) {
    EXPECT_EQ(eth_bpf_text(1, &MAC_A, false, false, 1, MAC_A, nullptr, (const uint8_t*)"\0\0\0\0\0\0\0\0"),
              "(((ether dst 08:00:2B:01:02:03) or (ether multicast)) and not ((ether src 08:00:2B:01:02:03))) or "
              "((ether dst 08:00:2B:01:02:03) and (ether src 08:00:2B:01:02:03))");
    EXPECT_EQ(eth_bpf_text(1, &MAC_A, false, true, 0, MAC_A, nullptr, nullptr), "");  // promiscuous: everything
}

// Every combination of the inputs compiles, with tcpdump (libpcap's own
// compiler) as the judge; the parentheses must balance.
TEST(EtherBpf, EveryCombinationCompilesWithTcpdump) {
    if (system("command -v tcpdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "tcpdump not installed";
    auto dir = std::filesystem::temp_directory_path() / ("ether_bpf_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string pcapfile = (dir / "e.pcap").string();
    {
        std::ofstream f(pcapfile, std::ios::binary);
        const uint8_t header[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
        f.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    const ETH_ADDRESS addrs[2] = {{0x08, 0x00, 0x2B, 0x01, 0x02, 0x03}, {0x09, 0x00, 0x2B, 0x00, 0x00, 0x0F}};
    const uint8_t hash[8] = {};
    for (int refl = 0; refl <= 1; ++refl)
        for (int allm = 0; allm <= 1; ++allm)
            for (int prom = 0; prom <= 1; ++prom)
                for (int count = 1; count <= 2; ++count)
                    for (int h = 0; h <= 1; ++h)
                        for (int hm = 0; hm <= 1; ++hm) {
                            std::string text = eth_bpf_text(count, addrs, allm, prom, refl, addrs[0],
                                                             hm ? HOST : nullptr, h ? hash : nullptr);
                            std::string out = run("tcpdump -d -r " + pcapfile + " '" + text + "' 2>&1");
                            EXPECT_EQ(out.rfind("FAILED", 0), std::string::npos) << text << "\n" << out;
                        }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Receive routine

TEST(EtherReceive, AddressFilterTable) {
    uint8_t hash_bit[8] = {};
    hash_bit[4] = 1 << 3;  // the bit of MCAST
    const ETH_ADDRESS other = {0x08, 0x00, 0x2B, 0x77, 0x77, 0x77};
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        const uint8_t* dst;
        const uint8_t* src;
        bool promiscuous, all_multicast;
        const uint8_t* hash;
        bool queued;
    } cases[] = {
        {"to us", MAC_A, other, false, false, nullptr, true},
        {"to another station", other, MAC_B, false, false, nullptr, false},
        {"promiscuous", other, MAC_B, true, false, nullptr, true},
        {"multicast without all-multicast", MCAST, MAC_B, false, false, nullptr, false},
        {"multicast with all-multicast", MCAST, MAC_B, false, true, nullptr, true},
        {"multicast whose hash bit is set", MCAST, MAC_B, false, false, hash_bit, true},
        {"broadcast, hash bit clear", bcast, MAC_B, false, false, hash_bit, false},
        {"sent from our own address", MAC_A, MAC_A, false, false, nullptr, false},
    };
    for (const auto& c : cases) {
        Bench b;
        b.dev->promiscuous = c.promiscuous;
        b.dev->all_multicast = c.all_multicast;
        b.dev->hash_enabled = c.hash != nullptr;
        if (c.hash) std::memcpy(b.dev->hash, c.hash, 8);
        b.rx(ether(c.dst, c.src, 0x6004, Bytes(46, 1)));
        EXPECT_EQ(b.count(), c.queued ? 1 : 0) << c.what;
    }
}

TEST(EtherReceive, RuntsArePaddedAndTheCrcAppended) {
    Bench b;
    b.dev->need_crc = true;
    Bytes f = ether(MAC_A, MAC_B, 0x6004, Bytes(4, 0x77));  // 18 bytes
    b.rx(f);
    ASSERT_EQ(b.count(), 1);
    const ETH_FRAME& q = b.at(0);
    EXPECT_EQ(q.len, 60u);
    EXPECT_EQ(q.crc_len, 64u);
    EXPECT_EQ(q.data[18], 0);
    EXPECT_EQ(eth_compute_crc32(q.data, 64), 0x2144DF1Cu);
}

// Our own probe comes back as many times as the host reflects it; those
// copies vanish, a further one goes on to the loopback responder.
TEST(EtherReceive, SelfLoopCreditSwallowsTheReflections) {
    Bench b;
    b.dev->reflections = 2;
    b.dev->self_loop_credit = 2;
    Bytes probe = ether(MAC_A, MAC_A, 0x9000, loop_payload(0, MAC_A));
    for (int i = 0; i < 2; ++i) b.rx(probe);
    EXPECT_EQ(b.dev->self_loop_received, 2);
    EXPECT_EQ(b.dev->self_loop_credit, 0);
    EXPECT_EQ(b.dev->loopback_answered, 0);
    b.rx(probe);
    EXPECT_EQ(b.dev->self_loop_received, 3);
    EXPECT_EQ(b.dev->loopback_answered, 1);
    EXPECT_EQ(b.count(), 0);
}

// Loopback frames from the wire with skip counts and lengths that do not
// fit: no answer, no read past the frame (ASan watches).
TEST(EtherReceive, LoopbackFramesOutOfBoundsAreNotAnswered) {
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"header only", ether(MAC_A, MAC_B, 0x9000, {})},
        {"skip count 0xFFF0", ether(MAC_A, MAC_B, 0x9000, loop_payload(0xFFF0, MAC_B))},
        {"skip past the end", ether(MAC_A, MAC_B, 0x9000, loop_payload(40, MAC_B))},
        {"unpadded runt", ether(MAC_A, MAC_B, 0x9000, {0, 0, 2})},
    };
    for (auto& c : cases) {
        Bench b;
        // Heap copies of the exact length, so a read beyond is an ASan error.
        auto heap = std::make_unique<uint8_t[]>(c.frame.size());
        std::memcpy(heap.get(), c.frame.data(), c.frame.size());
        eth_receive_frame(b.dev.get(), heap.get(), c.frame.size(), c.frame.size());
        EXPECT_EQ(b.dev->loopback_answered, 0) << c.what;
    }
}

TEST(EtherReceive, ChecksumRepairOfHostFrames) {
    Bench b;
    b.dev->host_mac_known = true;
    std::memcpy(b.dev->host_mac, HOST, 6);
    Bytes udp = {0x04, 0x00, 0x00, 0x35, 0, 16, 0xDE, 0xAD, 'h', 'e', 'l', 'l', 'o', '!', '!', '!'};
    Bytes tcp(24, 0);
    tcp[12] = 0x50;
    tcp[13] = 0x18;
    tcp[20] = 'x';
    Bytes icmp = {8, 0, 0x12, 0x34, 0, 1, 0, 1, 'p', 'i', 'n', 'g'};
    for (auto [proto, l4] : {std::pair{17, udp}, std::pair{6, tcp}, std::pair{1, icmp}}) {
        b.rx(ipv4(HOST, static_cast<uint8_t>(proto), l4));
        ASSERT_GE(b.count(), 1);
        const ETH_FRAME& q = b.at(b.count() - 1);
        EXPECT_TRUE(ip_header_ok(q.data)) << proto;
        if (proto == 1)
            EXPECT_EQ(sum16(q.data + 34, l4.size()), 0xFFFFu);
        else
            EXPECT_TRUE(l4_ok(q.data)) << proto;
    }
    // From another station the frame is left as it came.
    Bench c;
    c.dev->host_mac_known = true;
    std::memcpy(c.dev->host_mac, HOST, 6);
    c.rx(ipv4(MAC_B, 17, udp));
    EXPECT_FALSE(ip_header_ok(c.at(0).data));
    // A header length beyond the frame is not touched.
    Bytes cut = ipv4(HOST, 17, {});
    cut[14] = 0x4F;  // 60-byte header in a 34-byte frame
    c.rx(cut);
}

TEST(EtherReceive, JumboUdpIsFragmentedAndTcpSegmented) {
    Bench b;
    // UDP, 3000 bytes of payload: (1500 - 20) / 8 * 8 = 1480 per fragment.
    Bytes udp(8 + 3000);
    for (size_t i = 8; i < udp.size(); ++i) udp[i] = static_cast<uint8_t>(i);
    udp[0] = 0x10; udp[2] = 0x20;
    udp[4] = static_cast<uint8_t>(udp.size() >> 8);
    udp[5] = static_cast<uint8_t>(udp.size());
    udp[6] = 0x55;  // a non-zero checksum: recomputed
    b.rx(ipv4(MAC_B, 17, udp));
    ASSERT_EQ(b.count(), 3);
    EXPECT_EQ(b.dev->jumbo_fragmented, 1);
    uint32_t expect_off = 0;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* f = b.at(i).data;
        uint16_t frag = (f[20] << 8) | f[21];
        EXPECT_EQ((frag & 0x1FFF) * 8u, expect_off);
        EXPECT_EQ((frag & 0x2000) != 0, i < 2);
        EXPECT_TRUE(ip_header_ok(f));
        expect_off += ((f[16] << 8) | f[17]) - 20;
    }
    EXPECT_EQ(expect_off, 3008u);

    // TCP with 4000 bytes: segments of 1460, sequence numbers advancing,
    // FIN and PSH only on the last.
    Bench t;
    Bytes tcp(20 + 4000, 0x33);
    std::memset(tcp.data(), 0, 20);
    tcp[4] = 0x10;  // sequence 0x10000000
    tcp[12] = 0x50;
    tcp[13] = 0x19;  // FIN PSH ACK
    t.rx(ipv4(MAC_B, 6, tcp));
    ASSERT_EQ(t.count(), 3);
    uint32_t seq = 0x10000000;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* f = t.at(i).data;
        const uint8_t* s = f + 34;
        EXPECT_EQ(static_cast<uint32_t>(s[4] << 24 | s[5] << 16 | s[6] << 8 | s[7]), seq);
        EXPECT_EQ((s[13] & 0x09) != 0, i == 2);
        EXPECT_TRUE(ip_header_ok(f));
        EXPECT_TRUE(l4_ok(f));
        seq += ((f[16] << 8) | f[17]) - 40;
    }
    // Truncated captures, and other protocols, are dropped.
    Bench d;
    Bytes big = ipv4(MAC_B, 47, Bytes(3000, 0));
    eth_receive_frame(d.dev.get(), big.data(), 1514, big.size());
    eth_receive_frame(d.dev.get(), big.data(), big.size(), big.size());
    EXPECT_EQ(d.dev->jumbo_truncated, 1);
    EXPECT_EQ(d.dev->jumbo_dropped, 1);
    EXPECT_EQ(d.count(), 0);
}

// ---------------------------------------------------------------------------
// MAC address text

TEST(EtherMac, TextTable) {
    struct Case {
        const char* text;
        t_stat status;
        const char* result;  // NULL: generated bytes, only the prefix is checked
    } cases[] = {
        {"08:00:2B:01:02:03", SCPE_OK, "08:00:2B:01:02:03"},
        {"08-00-2b-01-02-03", SCPE_OK, "08:00:2B:01:02:03"},
        {"08.00.2B.01.02.03", SCPE_OK, "08:00:2B:01:02:03"},
        {"08:00:2B:00:00:00/24", SCPE_OK, nullptr},
        {"08:00:2B:01:02", SCPE_ARG, nullptr},
        {"08:00:2B:01:02:03:04", SCPE_ARG, nullptr},
        {"08:00:2B:01:02:1FF", SCPE_ARG, nullptr},
        {"zz:00:2B:01:02:03", SCPE_ARG, nullptr},
        {"08:00:2B:01:02:03/15", SCPE_ARG, nullptr},
        {"08:00:2B:01:02:03/49", SCPE_ARG, nullptr},
        {"09:00:2B:01:02:03", SCPE_ARG, nullptr},  // multicast
        {"00:00:00:00:00:00", SCPE_ARG, nullptr},
        {"FF:FF:FF:FF:FF:FF", SCPE_ARG, nullptr},
    };
    for (const auto& c : cases) {
        ETH_ADDRESS m = {};
        EXPECT_EQ(eth_parse_mac_address(m, c.text, nullptr), c.status) << c.text;
        char buf[18];
        if (c.status != SCPE_OK) continue;
        if (c.result) {
            EXPECT_STREQ(eth_mac_fmt(m, buf), c.result);
        } else {
            EXPECT_EQ(std::string(eth_mac_fmt(m, buf)).substr(0, 9), "08:00:2B:");
        }
    }
}

// /24 keeps the vendor prefix; the rest depends on where it runs.
TEST(EtherMac, GeneratedBytesDependOnTheDirectory) {
    auto base = std::filesystem::temp_directory_path() / ("ether_mac_" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "one");
    std::filesystem::create_directories(base / "two");
    auto old = std::filesystem::current_path();
    ETH_ADDRESS a, b;
    std::filesystem::current_path(base / "one");
    ASSERT_EQ(eth_parse_mac_address(a, "08:00:2B:00:00:00/24", nullptr), SCPE_OK);
    std::filesystem::current_path(base / "two");
    ASSERT_EQ(eth_parse_mac_address(b, "08:00:2B:00:00:00/24", nullptr), SCPE_OK);
    std::filesystem::current_path(old);
    EXPECT_EQ(std::memcmp(a, b, 3), 0);
    EXPECT_NE(std::memcmp(a + 3, b + 3, 3), 0);
    std::filesystem::remove_all(base);
}

// The file records the address and is read back next time; it never holds
// the machine identifier itself, only its keyed hash.
TEST(EtherMac, FileIsWrittenOnceAndHoldsNoMachineId) {
    auto dir = std::filesystem::temp_directory_path() / ("ether_macfile_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "mac.txt").string();
    ETH_ADDRESS a, b;
    ASSERT_EQ(eth_parse_mac_address(a, ("08:00:2B:00:00:00/32>" + file).c_str(), nullptr), SCPE_OK);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char buf[18];
    EXPECT_EQ(text.rfind(std::string(eth_mac_fmt(a, buf)) + "/48\n", 0), 0u) << text;
    EXPECT_NE(text.find("specified: 32 bits\ngenerated: 16 bits\n"), std::string::npos) << text;
    std::ifstream id("/etc/machine-id");
    std::string machine_id;
    if (id && std::getline(id, machine_id) && !machine_id.empty()) {
        EXPECT_EQ(text.find(machine_id), std::string::npos);
        EXPECT_NE(text.find("system-id: " + eth_machine_key(machine_id) + "\n"), std::string::npos);
    }
    // A second parse with another base reads the file instead.
    ASSERT_EQ(eth_parse_mac_address(b, ("08:00:2B:99:99:99>" + file).c_str(), nullptr), SCPE_OK);
    EXPECT_EQ(std::memcmp(a, b, 6), 0);
    std::filesystem::remove_all(dir);
}

// The keyed hash against Python's hmac module:
// hmac.new(b'0123456789abcdef0123456789abcdef', b'zar820 MAC address', hashlib.sha256).
TEST(EtherMac, MachineKeyIsHmacSha256) {
    EXPECT_EQ(eth_machine_key("0123456789abcdef0123456789abcdef"), "1787cad91de7de5ec225c1d01e1ef7940e5a");
}

// SHA-256 and HMAC against openssl dgst and Python hashlib/hmac.
TEST(EtherMac, Sha256Vectors) {
    struct Case {
        std::string text, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'b'), "68297a9eb141ce16bbc0847da1c0c48e2858704feaa13993bde29f87a198a6e1"},
    };
    for (const auto& c : cases) EXPECT_EQ(eth_digest_hex(eth_sha256(c.text.data(), c.text.size())), c.digest);
    std::string msg = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(eth_digest_hex(eth_hmac_sha256("key", 3, msg.data(), msg.size())),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    std::string long_key(100, 'k');
    EXPECT_EQ(eth_digest_hex(eth_hmac_sha256(long_key.data(), long_key.size(), "msg", 3)),
              "bd56a1782c2830e8abc6ed866a57a1230661e650b84c62f7ee3accc5fa5af491");
}

// ---------------------------------------------------------------------------
// Opening, and two UDP attachments on 127.0.0.1

TEST(EtherOpen, RefusedNames) {
    const char* names[] = {"tap:tap0", "vde:/tmp/sw", "udp:sourceport:remotehost:remoteport", "udp:4000:localhost:4000",
                           "udp:garbage"};
    for (const char* n : names) {
        ETH_DEVICE dev{};
        EXPECT_EQ(eth_open_device(&dev, n, nullptr, 0), SCPE_OPENERR) << n;
        EXPECT_EQ(eth_close_device(&dev), SCPE_UNATT) << n;
    }
}

// "eth" and one digit picks an entry of SHOW ETHERNET's list; with two
// digits it is a host interface name like any other.
TEST(EtherOpen, EthWithTwoDigitsIsAName) {
    ETH_DEVICE dev{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(eth_open_device(&dev, "eth12", nullptr, 0), SCPE_OPENERR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Eth: open error - "), std::string::npos) << out;  // tried as an interface
}

struct UdpPair : ::testing::Test {
    ETH_DEVICE a{}, b{};
    void SetUp() override {
        int pa = free_udp_port(), pb = free_udp_port();
        std::string na = "udp:" + std::to_string(pa) + ":127.0.0.1:" + std::to_string(pb);
        std::string nb = "udp:" + std::to_string(pb) + ":127.0.0.1:" + std::to_string(pa);
        ASSERT_EQ(eth_open_device(&a, na.c_str(), nullptr, 0), SCPE_OK);
        ASSERT_EQ(eth_open_device(&b, nb.c_str(), nullptr, 0), SCPE_OK);
        ASSERT_EQ(eth_set_filter(&a, 1, &MAC_A, false, false), SCPE_OK);
        ASSERT_EQ(eth_set_filter(&b, 1, &MAC_B, false, false), SCPE_OK);
    }
    void TearDown() override {
        eth_close_device(&a);
        eth_close_device(&b);
    }
    // Waits up to 2 s for a frame on d.
    bool wait_frame(ETH_DEVICE& d, ETH_FRAME& f) {
        for (int i = 0; i < 200; ++i) {
            if (eth_read_queued(&d, &f, nullptr)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(UdpPair, ThreadsFramesCrossAndLengthsAreChecked) {
    EXPECT_EQ(a.reflections, 0);  // a UDP tunnel echoes nothing
    int32_t sent0 = a.packets_sent, received0 = b.packets_received;
    ETH_FRAME f{};
    Bytes p = ether(MAC_B, MAC_A, 0x6004, Bytes(50, 0x42));
    std::memcpy(f.data, p.data(), p.size());
    f.len = p.size();
    EXPECT_EQ(_eth_write(&a, &f), SCPE_OK);
    ETH_FRAME r{};
    ASSERT_TRUE(wait_frame(b, r));
    EXPECT_EQ(r.len, 64u);
    EXPECT_EQ(std::memcmp(r.data, p.data(), p.size()), 0);
    for (uint32_t bad : {59u, 1515u}) {
        f.len = bad;
        EXPECT_EQ(_eth_write(&a, &f), SCPE_IOERR) << bad;
    }
    EXPECT_EQ(_eth_write(&a, nullptr), SCPE_ARG);
    EXPECT_EQ(eth_set_filter(&a, 21, &MAC_A, false, false), SCPE_ARG);
    // Through the writer thread too.
    f.len = p.size();
    EXPECT_EQ(eth_write_async(&a, &f, nullptr), SCPE_OK);
    ASSERT_TRUE(wait_frame(b, r));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.packets_sent - sent0, 2);
    EXPECT_EQ(b.packets_received - received0, 2);
}

// b answers a loopback forward with skip + 8, to the forward address.
TEST_F(UdpPair, ThreadsLoopbackIsAnswered) {
    ETH_FRAME f{};
    Bytes p = ether(MAC_B, MAC_A, 0x9000, loop_payload(0, MAC_A));
    std::memcpy(f.data, p.data(), p.size());
    f.len = p.size();
    ASSERT_EQ(_eth_write(&a, &f), SCPE_OK);
    ETH_FRAME r{};
    ASSERT_TRUE(wait_frame(a, r));
    EXPECT_EQ(std::memcmp(r.data, MAC_A, 6), 0);
    EXPECT_EQ(std::memcmp(r.data + 6, MAC_B, 6), 0);
    EXPECT_EQ(r.data[14], 8);
    EXPECT_EQ(r.data[24], 1);  // the reply function now current
    EXPECT_EQ(b.loopback_answered, 1);
}

// The address probe: a free address passes, a multicast or zero one is
// refused before anything is sent.
TEST_F(UdpPair, ThreadsAddressProbe) {
    int n = -1;
    EXPECT_EQ(eth_check_host_mac_sharing(&a, MAC_A), SCPE_OK);
    EXPECT_EQ(eth_check_address_conflict(&a, MAC_A, &n, true), SCPE_OK);
    EXPECT_EQ(n, 0);
    const ETH_ADDRESS mc = {0x09, 0, 0x2B, 0, 0, 1}, zero = {};
    int32_t sent = a.packets_sent;
    EXPECT_EQ(eth_check_address_conflict(&a, mc, &n, false), SCPE_ARG);
    EXPECT_EQ(eth_check_address_conflict(&a, zero, &n, false), SCPE_ARG);
    EXPECT_EQ(a.packets_sent, sent);
}

// The write queue is capped: a writer held up by its throttle drops what
// does not fit and counts it.
TEST_F(UdpPair, ThreadsWriteQueueIsCapped) {
    a.throttle_window_ms = 100000;
    a.throttle_burst = 1;
    a.throttle_mask = 1;
    a.throttle_delay_ms = 100;
    ETH_FRAME f{};
    Bytes p = ether(MAC_B, MAC_A, 0x6004, Bytes(50, 0x42));
    std::memcpy(f.data, p.data(), p.size());
    f.len = p.size();
    int refused = 0;
    for (int i = 0; i < ETH_WRITE_QUEUE_MAX + 50; ++i) refused += eth_write_async(&a, &f, nullptr) == SCPE_IOERR;
    EXPECT_GE(refused, 40);
    EXPECT_EQ(a.write_dropped, refused);
    EXPECT_LE(a.write_peak, ETH_WRITE_QUEUE_MAX);
    char* buf = nullptr;
    size_t len = 0;
    FILE* st = open_memstream(&buf, &len);
    eth_show_devices(st, nullptr, nullptr, 0, nullptr);
    fclose(st);
    EXPECT_NE(std::string(buf).find("  Write Queue Drops:       " + std::to_string(refused) + "\n"), std::string::npos)
        << buf;
    free(buf);
}

// SHOW ETHERNET lists every open attachment; a controller's SHOW ETH only
// its own, or says it has none.
TEST_F(UdpPair, ThreadsShowEthernet) {
    auto show = [](DEVICE* d) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* st = open_memstream(&buf, &len);
        eth_show_devices(st, d, nullptr, 0, nullptr);
        fclose(st);
        std::string out(buf);
        free(buf);
        return out;
    };
    std::string all = show(nullptr);
    EXPECT_NE(all.find("ETH devices:\n"), std::string::npos) << all;
    EXPECT_NE(all.find("udp:sourceport:remotehost:remoteport (Integrated UDP bridge support)"), std::string::npos);
    EXPECT_NE(all.find("Open ETH Devices:\n"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string("  Name:                    ") + a.os_name + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find("  Reflections:             0\n"), std::string::npos) << all;
    DEVICE other{};
    other.name = "XQ";
    std::string mine = show(&other);
    EXPECT_NE(mine.find("-- Not Attached\n"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("Open ETH Devices:"), std::string::npos) << mine;
}

// A frame longer than the data array is handed over whole through the
// oversize copy, and the array gets only its 1518 bytes.
TEST_F(UdpPair, ThreadsReadQueuedClampsLongFrames) {
    Bytes big = frame_of(2000, 5);
    {
        std::lock_guard<std::mutex> g(b.queue_lock);
        eth_queue_insert(&b.read_queue, 2, big.data(), 0, 2000, 0, nullptr);
    }
    auto r = std::make_unique<ETH_FRAME>();
    ASSERT_EQ(eth_read_queued(&b, r.get(), nullptr), 1);
    EXPECT_EQ(r->len, 2000u);
    EXPECT_EQ(std::memcmp(r->data, big.data(), ETH_FRAME_SIZE), 0);
    ASSERT_NE(r->oversize, nullptr);
    EXPECT_EQ(std::memcmp(r->oversize, big.data(), 2000), 0);
}

// When both threads fail, the transport is reopened; the reopen sleeps
// 4 s, and all that time the simulator still reads the queue at once (the
// reopen has its own lock). Afterwards frames flow again.
TEST_F(UdpPair, ThreadsReopenDoesNotStallTheQueue) {
    {
        std::lock_guard<std::mutex> g(a.reopen_lock);
        a.read_errors = 9;  // the next error is the tenth: a reopen is due
    }
    int devnull = open("/dev/null", O_RDWR);
    ASSERT_GE(devnull, 0);
    ASSERT_GE(dup2(devnull, a.socket), 0);  // reads and sends now fail (not a socket)
    close(devnull);
    ETH_FRAME f{};
    Bytes p = ether(MAC_B, MAC_A, 0x6004, Bytes(50, 0x42));
    std::memcpy(f.data, p.data(), p.size());
    f.len = p.size();
    eth_write_async(&a, &f, nullptr);  // the writer fails too
    auto start = std::chrono::steady_clock::now();
    auto worst = std::chrono::steady_clock::duration::zero();
    ETH_FRAME r{};
    while (a.reopen_count == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        auto t0 = std::chrono::steady_clock::now();
        eth_read_queued(&a, &r, nullptr);
        worst = std::max(worst, std::chrono::steady_clock::now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(a.reopen_count, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_LT(worst, std::chrono::milliseconds(200));
    Bytes q = ether(MAC_A, MAC_B, 0x6004, Bytes(50, 0x24));
    std::memcpy(f.data, q.data(), q.size());
    f.len = q.size();
    ETH_FRAME got{};
    bool arrived = false;
    for (int i = 0; i < 20 && !arrived; ++i) {  // the reopened socket may take a moment
        ASSERT_EQ(_eth_write(&b, &f), SCPE_OK);
        arrived = wait_frame(a, got);
    }
    EXPECT_TRUE(arrived);
}

// tools/bench: 64-byte frames a second from one UDP attachment, through its
// writer thread, to another's read queue on 127.0.0.1.
TEST_F(UdpPair, DISABLED_ThreadsBenchmarkFrames) {
    ETH_FRAME f{};
    Bytes p = ether(MAC_B, MAC_A, 0x6004, Bytes(50, 0x42));
    std::memcpy(f.data, p.data(), p.size());
    f.len = 64;
    const int total = 400000;
    int32_t received0 = b.packets_received;
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        ETH_FRAME r{};
        while (!done)
            if (!eth_read_queued(&b, &r, nullptr)) std::this_thread::yield();
    });
    for (int i = 0; i < total; ++i)
        while (eth_write_async(&a, &f, nullptr) == SCPE_IOERR) std::this_thread::yield();
    // What arrived by the time the writer had sent everything (the host may
    // drop datagrams under load: those are not counted).
    while (a.packets_sent < total) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int32_t got = b.packets_received - received0;
    done = true;
    consumer.join();
    std::printf("udp: %d of %d 64-byte frames in %.3f s: %.0f frames per second\n", got, total, secs, got / secs);
}
