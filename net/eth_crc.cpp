// CRC-32 of IEEE 802.3, table-driven (one table lookup per byte).
#include "eth_crc.h"

#include <array>

namespace {

// Works out at compile time what eight shift steps do to each byte value, then runs a buffer
// through that table; an empty buffer gives 0. The table is constant, so calls on several threads
// share no changing state.
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();

}  // namespace

uint32_t eth_compute_crc32(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
