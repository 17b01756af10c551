// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial and final
// value all ones): the Ethernet frame check sequence, and the serial number
// of a disk's bad-block table.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t eth_compute_crc32(const void* data, size_t length);
