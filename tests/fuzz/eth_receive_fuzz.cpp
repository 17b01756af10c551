// The Ethernet receive routine on any frame from the wire: the first byte
// picks the attachment's state (capture or UDP transport, host MAC known,
// CRC wanted, promiscuous, all-multicast, hash), the second how much of the
// frame was captured; the rest is the frame. Covers the filters, the
// loopback responder, checksum repair and the jumbo split.
#include "sim_ether.h"

#include <cstring>
#include <memory>

namespace {

const ETH_ADDRESS OWN = {0x08, 0x00, 0x2B, 0x01, 0x02, 0x03};
const ETH_ADDRESS HOST = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static ETH_DEVICE* dev = [] {
        auto* d = new ETH_DEVICE{};
        eth_queue_init(&d->read_queue, ETH_READ_QUEUE_SIZE);
        return d;
    }();
    const uint8_t mode = data[0];
    dev->transport = (mode & 1) ? ETH_TRANSPORT_PCAP : ETH_TRANSPORT_UDP;
    dev->host_mac_known = (mode & 2) != 0;
    std::memcpy(dev->host_mac, HOST, 6);
    dev->need_crc = (mode & 4) != 0;
    dev->promiscuous = (mode & 8) != 0;
    dev->all_multicast = (mode & 16) != 0;
    dev->hash_enabled = (mode & 32) != 0;
    std::memset(dev->hash, (mode & 64) ? 0xFF : 0x5A, sizeof dev->hash);
    dev->reflections = (mode >> 7) & 1;
    dev->self_loop_credit = dev->reflections;
    std::memcpy(dev->filter[0], OWN, 6);
    std::memcpy(dev->filter[1], HOST, 6);
    dev->filter_count = 2;
    std::memcpy(dev->own_address, OWN, 6);
    size_t len = size - 2;
    size_t caplen = len - (len * data[1]) / 512;  // up to half the frame missing
    // An exact-size copy, so any read past the capture is an ASan error.
    auto frame = std::make_unique<uint8_t[]>(caplen ? caplen : 1);
    std::memcpy(frame.get(), data + 2, caplen);
    eth_receive_frame(dev, frame.get(), static_cast<uint32_t>(caplen), static_cast<uint32_t>(len));
    eth_queue_clear(&dev->read_queue);
    return 0;
}
