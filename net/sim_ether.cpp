// Ethernet library (see sim_ether.h): the read queue, the FCS, MAC address
// text, the capture filter text. Transports are not built yet: every open
// is refused.
#include "sim_ether.h"

#include "scp.h"
#include "sim_print.h"

#include <cstdlib>
#include <cstring>
#include <new>

char* eth_mac_fmt(const ETH_ADDRESS mac, char* buf) {
    std::snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

// ---------------------------------------------------------------------------
// Queues

t_stat eth_queue_init(ETH_QUEUE* q, int capacity) {
    if (!q->entries) {
        q->entries = new (std::nothrow) ETH_QUEUE_ENTRY[capacity > 0 ? capacity : 1]();
        if (!q->entries) {
            sim_print_all("EthQ: failed to allocate dynamic queue[%d]\n", capacity);
            return SCPE_MEM;
        }
        q->capacity = capacity;
    }
    eth_queue_clear(q);
    return SCPE_OK;
}

void eth_queue_clear(ETH_QUEUE* q) {
    for (int i = 0; q->entries && i < q->capacity; ++i) {
        std::free(q->entries[i].frame.oversize);
        std::memset(&q->entries[i], 0, sizeof q->entries[i]);
    }
    q->count = q->head = q->tail = 0;
}

void eth_queue_free(ETH_QUEUE* q) {
    if (q->entries) {
        eth_queue_clear(q);
        delete[] q->entries;
    }
    *q = ETH_QUEUE{};
}

void eth_queue_remove(ETH_QUEUE* q) {
    if (q->count <= 0) return;
    ETH_FRAME& f = q->entries[q->head].frame;
    std::free(f.oversize);
    f.oversize = nullptr;
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    if (q->count == 0) q->head = q->tail = 0;
}

void eth_queue_insert(ETH_QUEUE* q, uint32_t kind, const uint8_t* data, uint32_t used, uint32_t len,
                      uint32_t crc_len, const uint8_t* crc) {
    if (!q->entries || q->capacity <= 0) return;
    if (q->count == q->capacity) {
        eth_queue_remove(q);
        ++q->loss;
    }
    if (q->count == 0) {
        q->head = q->tail = 0;
    } else {
        q->tail = (q->tail + 1) % q->capacity;
    }
    ++q->count;
    if (q->count > q->high) q->high = q->count;
    ETH_QUEUE_ENTRY& e = q->entries[q->tail];
    e.kind = kind;
    ETH_FRAME& f = e.frame;
    f.len = len;
    f.used = used;
    f.status = 0;
    f.crc_len = crc_len;
    f.oversize = nullptr;
    uint32_t total = len;
    bool with_crc = crc && len < crc_len;
    if (with_crc) total = len + ETH_CRC_SIZE;
    uint8_t* dst = f.data;
    if (total > sizeof f.data) {
        f.oversize = static_cast<uint8_t*>(std::malloc(total));
        if (!f.oversize) {  // nothing sensible to keep: queue an empty frame
            f.len = f.crc_len = 0;
            return;
        }
        dst = f.oversize;
    }
    std::memcpy(dst, data, len);
    if (with_crc) std::memcpy(dst + len, crc, ETH_CRC_SIZE);
}

// ---------------------------------------------------------------------------
// FCS

uint32_t eth_add_crc32(const uint8_t* data, uint32_t length, uint8_t* out) {
    if (length > static_cast<uint32_t>(ETH_MAX_PACKET)) return 0;
    uint32_t crc = eth_compute_crc32(data, length);
    // 802.3 sends the FCS least significant byte first.
    out[0] = crc & 0xFF;
    out[1] = (crc >> 8) & 0xFF;
    out[2] = (crc >> 16) & 0xFF;
    out[3] = (crc >> 24) & 0xFF;
    return length + ETH_CRC_SIZE;
}

// ---------------------------------------------------------------------------
// Not built yet

t_stat eth_open_device(ETH_DEVICE*, const char*, DEVICE*, uint32_t) {
    sim_print_all("Eth: open error - %s\n", "Ethernet transports are not built yet");
    return SCPE_OPENERR;
}
t_stat eth_close_device(ETH_DEVICE* dev) { return dev && dev->handle ? SCPE_OK : SCPE_UNATT; }
t_stat _eth_write(ETH_DEVICE* dev, ETH_FRAME* frame) {
    if (!dev || !dev->handle) return SCPE_UNATT;
    if (!frame) return SCPE_ARG;
    return SCPE_IOERR;
}
t_stat eth_write_async(ETH_DEVICE* dev, const ETH_FRAME*, ETH_PCALLBACK) {
    return dev && dev->handle ? SCPE_IOERR : SCPE_UNATT;
}
int eth_read_queued(ETH_DEVICE*, ETH_FRAME*, ETH_PCALLBACK) { return 0; }
t_stat eth_set_filter(ETH_DEVICE* dev, int count, const ETH_ADDRESS*, bool, bool) {
    if (!dev) return SCPE_UNATT;
    if (count <= 0 || count > ETH_FILTER_MAX) return SCPE_ARG;
    return SCPE_OK;
}
t_stat eth_set_filter_hash(ETH_DEVICE* dev, int count, const ETH_ADDRESS* a, bool m, bool p, const uint8_t*) {
    return eth_set_filter(dev, count, a, m, p);
}
t_stat eth_check_host_mac_sharing(ETH_DEVICE*, const ETH_ADDRESS) { return SCPE_OK; }
t_stat eth_parse_mac_address(ETH_ADDRESS, const char*, UNIT*) { return SCPE_ARG; }
void eth_dbg_packet(ETH_DEVICE*, const uint8_t*, int, const char*, bool, uint32_t) {}
t_stat eth_show_devices(FILE* st, DEVICE*, UNIT*, int32_t, const char*) {
    std::fprintf(st, "ETH devices:\n  network support not available in simulator\n");
    return SCPE_OK;
}
t_stat eth_attach_help(FILE* st, DEVICE* dptr, UNIT*, int32_t, const char*) {
    std::fprintf(st, "%s attach help\n\n", dptr ? dptr->name : "");
    return SCPE_OK;
}
t_stat eth_run_api_tests(DEVICE*) { return SCPE_OK; }
void eth_receive_frame(ETH_DEVICE*, const uint8_t*, uint32_t, uint32_t) {}
std::string eth_bpf_text(int, const ETH_ADDRESS*, bool, bool, int, const ETH_ADDRESS, const ETH_ADDRESS,
                         const uint8_t*) {
    return {};
}

// ---------------------------------------------------------------------------
// The NAT transport's stand-ins: weak, so net/sim_slirp.cpp replaces them.

__attribute__((weak)) NAT_CONTEXT* nat_open(const char*, ETH_DEVICE*, DEVICE*, uint32_t) {
    errno = ENOSYS;
    return nullptr;
}
__attribute__((weak)) void nat_close(NAT_CONTEXT*) {}
__attribute__((weak)) int nat_queue_packet(NAT_CONTEXT*, const uint8_t*, int) { return -1; }
__attribute__((weak)) int nat_select(NAT_CONTEXT*) { return 0; }
__attribute__((weak)) void nat_dispatch(NAT_CONTEXT*) {}
__attribute__((weak)) void nat_show(NAT_CONTEXT*, FILE*) {}
__attribute__((weak)) void nat_attach_help(FILE*) {}
