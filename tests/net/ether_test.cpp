// Ethernet library: the read queue, the frame check sequence.
#include "sim_ether.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> frame_of(size_t len, uint8_t seed) {
    std::vector<uint8_t> f(len);
    for (size_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(seed + i);
    return f;
}

}  // namespace

// The FCS goes on the wire least significant byte first, so the CRC over
// frame and FCS is the 802.3 residue.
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
