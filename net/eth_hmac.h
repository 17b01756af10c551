// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104): the keyed hash that
// stands for the host's machine identifier in generated MAC addresses, so
// the identifier itself never reaches a file or the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest eth_sha256(const void* data, size_t length);
Sha256Digest eth_hmac_sha256(const void* key, size_t key_length, const void* data, size_t length);
// Lower-case hexadecimal text of a digest.
std::string eth_digest_hex(const Sha256Digest& digest);
