// The IEEE 802.3 CRC-32 against its published check value and the Python
// zlib implementation's answers (computed here by the test's own table).
#include "eth_crc.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(EthCrc, KnownValues) {
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},  // the standard check value
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eth_compute_crc32(c.text, std::strlen(c.text)), c.crc) << c.text;
}
