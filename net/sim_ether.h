// Ethernet library: connects a simulated Ethernet controller to the host.
//
// An attachment (ETH_DEVICE, allocated by the controller) is opened by name
// with one of the working transports:
//   - a host interface through libpcap, loaded at run time (libpcap.so.0.8),
//   - "nat:{options}", the built-in user-mode NAT stack (net/sim_slirp.*),
//   - "udp:localport:host:port", a UDP tunnel carrying one frame a datagram.
// "tap:" and "vde:" are recognised and refused. Each open attachment runs a
// reader thread (frames into the read queue) and a writer thread (queued
// frames out, with an optional throttle). The library also parses and
// generates MAC addresses, turns the controller's address filter into a
// capture filter, probes the LAN for address conflicts and reflections,
// answers Ethernet loopback (EtherType 0x9000), repairs checksums and
// splits oversized frames the host delivers, lists host interfaces
// (SHOW ETHERNET), reopens a failing transport, and has a self test.
//
// Threads: the controller calls in on the simulation thread. The read queue
// is guarded by queue_lock, the write lists by writer_lock, the self-loop
// counts by self_lock; a reopen holds reopen_lock only, so queue operations
// never wait for it. The reader reaches the event queue only through
// sim_reactivate (posted when called off the simulation thread).
#pragma once

#include "eth_crc.h"
#include "sim_defs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

constexpr int ETH_MAX_PACKET = 1514;      // frame without CRC
constexpr int ETH_MIN_PACKET = 60;        // frame without CRC, padded
constexpr int ETH_FRAME_SIZE = 1518;      // frame with CRC
constexpr int ETH_CRC_SIZE = 4;
constexpr int ETH_FILTER_MAX = 20;        // addresses in a filter
constexpr int ETH_READ_QUEUE_SIZE = 200;  // entries of an attachment's read queue
constexpr int ETH_WRITE_QUEUE_MAX = 1024; // pending writes before new ones are dropped
constexpr int ETH_HOST_LIST_MAX = 20;     // host interfaces SHOW ETHERNET lists
constexpr int ETH_QUEUE_KIND_RECEIVED = 2;

// A MAC address, 6 bytes in transmission order.
using ETH_ADDRESS = uint8_t[6];

// Text form "%02X:%02X:%02X:%02X:%02X:%02X" into buf (18 bytes); returns buf.
char* eth_mac_fmt(const ETH_ADDRESS mac, char* buf);

struct ETH_FRAME {
    uint8_t data[ETH_FRAME_SIZE];
    uint8_t reserved[2];
    uint8_t* oversize;  // separate copy of a queued frame longer than 1518 bytes, or NULL
    uint32_t len;       // bytes without CRC
    uint32_t used;      // bytes already consumed by the controller
    uint32_t status;
    uint32_t crc_len;   // length with an appended 4-byte CRC, 0 when none
};

struct ETH_QUEUE_ENTRY {
    uint32_t kind;
    ETH_FRAME frame;
};

// Circular queue of frames ("EthQ" in messages).
struct ETH_QUEUE {
    int32_t capacity;
    int32_t count;
    int32_t head;  // oldest entry
    int32_t tail;  // newest entry
    int32_t loss;  // entries dropped because the queue was full
    int32_t high;  // largest count seen
    ETH_QUEUE_ENTRY* entries;
};

struct ETH_WRITE_REQUEST {
    ETH_WRITE_REQUEST* next;
    ETH_FRAME frame;
};

constexpr int32_t ETH_TRANSPORT_PCAP = 1;
constexpr int32_t ETH_TRANSPORT_TAP = 2;
constexpr int32_t ETH_TRANSPORT_VDE = 3;
constexpr int32_t ETH_TRANSPORT_UDP = 4;
constexpr int32_t ETH_TRANSPORT_NAT = 5;

struct NAT_CONTEXT;

// Completion routine of eth_write_async and eth_read_queued.
using ETH_PCALLBACK = void (*)(int status);

struct ETH_DEVICE {
    char* os_name;       // host name opened
    void* handle;        // capture handle, NAT context, or a non-null marker for UDP
    int socket;          // UDP socket
    char* bpf_text;      // last filter text accepted (reused by a reopen)
    int32_t transport;
    ETH_ADDRESS filter[ETH_FILTER_MAX];
    int32_t filter_count;
    bool promiscuous;
    bool all_multicast;
    bool hash_enabled;
    uint8_t hash[8];     // multicast hash
    int32_t self_loop_credit;  // reflections still expected from own probes
    int32_t self_loop_sent;
    int32_t self_loop_received;
    ETH_ADDRESS own_address;   // first unicast, non-zero filter address
    bool host_mac_known;
    ETH_ADDRESS host_mac;
    // Counters (written by the reader and writer threads).
    std::atomic<int32_t> jumbo_fragmented, jumbo_dropped, jumbo_truncated;
    std::atomic<int32_t> packets_sent, packets_received, loopback_answered;
    std::atomic<int32_t> send_errors, read_errors;
    int32_t error_threads;
    bool reopen_due;
    std::atomic<int32_t> reopen_count;
    DEVICE* device;        // owning controller
    uint32_t debug_mask;   // the controller's debug bit for library messages
    int32_t reflections;   // copies of a frame the host echoes back; -1 = not measured
    std::atomic<bool> need_crc;
    // Throttle, set by the controller (delay 0 = off) while the writer runs.
    std::atomic<int32_t> throttle_window_ms, throttle_burst, throttle_delay_ms;
    std::atomic<uint32_t> throttle_mask;  // (1 << burst) - 1
    uint32_t throttle_history;
    uint32_t throttle_last_ms;
    std::atomic<int32_t> throttle_delays;
    // Automatic poll of unit 0 of the owner when frames arrive (set by the controller).
    std::atomic<bool> async_enabled;
    std::atomic<int32_t> async_latency;  // microseconds
    ETH_QUEUE read_queue;
    std::mutex queue_lock;
    std::mutex reopen_lock;  // held through a reopen instead of queue_lock
    std::thread reader_thread;
    std::thread writer_thread;
    std::mutex writer_lock;
    std::mutex self_lock;
    std::condition_variable writer_signal;
    ETH_WRITE_REQUEST* write_pending;
    ETH_WRITE_REQUEST* write_pending_tail;
    int32_t write_pending_count;
    int32_t write_peak;
    std::atomic<int32_t> write_dropped;  // async writes refused because the queue was full
    ETH_WRITE_REQUEST* write_free;
    std::atomic<int32_t> write_status;  // status of the last write
    std::atomic<bool> open;             // threads run while set
    std::atomic<int32_t> udp_refused;   // sends to a peer that is not up (yet)
    ETH_DEVICE* next_open;              // the list of open attachments
    char* description;                  // host interface description, or NULL
    uint8_t* read_oversize;             // eth_read_queued's copy of a frame over 1518 bytes
    size_t read_oversize_size;
};

// Opens an attachment by name; SCPE_OK or SCPE_OPENERR.
t_stat eth_open_device(ETH_DEVICE* dev, const char* name, DEVICE* owner, uint32_t debug_mask);
// Stops both threads, closes the transport, clears the record; SCPE_UNATT when not open.
t_stat eth_close_device(ETH_DEVICE* dev);
// Synchronous send: SCPE_OK, SCPE_UNATT, SCPE_ARG (no frame), SCPE_IOERR
// (length outside 60-1514, or the send failed).
t_stat _eth_write(ETH_DEVICE* dev, ETH_FRAME* frame);
// Queues a copy for the writer thread; answers (and gives the routine) the
// status of the previous write. SCPE_UNATT when not open.
t_stat eth_write_async(ETH_DEVICE* dev, const ETH_FRAME* frame, ETH_PCALLBACK routine);
// Takes the oldest received frame into frame: 1, or 0 when none.
int eth_read_queued(ETH_DEVICE* dev, ETH_FRAME* frame, ETH_PCALLBACK routine);
// Sets the address filter (1-20 addresses).
t_stat eth_set_filter(ETH_DEVICE* dev, int count, const ETH_ADDRESS* addresses, bool all_multicast,
                      bool promiscuous);
// Sets the filter with a multicast hash (8 bytes) enabled, or disabled when hash is NULL.
t_stat eth_set_filter_hash(ETH_DEVICE* dev, int count, const ETH_ADDRESS* addresses,
                           bool all_multicast, bool promiscuous, const uint8_t* hash);
// Warns when mac is the host interface's own address; else probes the LAN
// and refuses an address another station answers for.
t_stat eth_check_host_mac_sharing(ETH_DEVICE* dev, const ETH_ADDRESS mac);
// MAC text "xx:xx:xx:xx:xx:xx{/bits}{>file}"; SCPE_OK or SCPE_ARG.
t_stat eth_parse_mac_address(ETH_ADDRESS out, const char* text, UNIT* uptr);

t_stat eth_queue_init(ETH_QUEUE* q, int capacity);
void eth_queue_clear(ETH_QUEUE* q);
void eth_queue_remove(ETH_QUEUE* q);
void eth_queue_insert(ETH_QUEUE* q, uint32_t kind, const uint8_t* data, uint32_t used, uint32_t len,
                      uint32_t crc_len, const uint8_t* crc);
// Frees the entries (for the controller's own queues at detach).
void eth_queue_free(ETH_QUEUE* q);

// Writes the 802.3 FCS of data[0..length) at out, low byte first; answers
// length + 4, or 0 for lengths above 1514.
uint32_t eth_add_crc32(const uint8_t* data, uint32_t length, uint8_t* out);

// Frame trace under the device's debug bit `reason`, with a hex dump when asked.
void eth_dbg_packet(ETH_DEVICE* dev, const uint8_t* data, int length, const char* label, bool dump,
                    uint32_t reason);

// SHOW ETHERNET, and the controller's SHOW ETH.
t_stat eth_show_devices(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t val, const char* desc);
// The attach help a controller gives for its Ethernet unit.
t_stat eth_attach_help(FILE* st, DEVICE* dptr, UNIT* uptr, int32_t flag, const char* topic);
// The self test (ATTACH -T / device tests).
t_stat eth_run_api_tests(DEVICE* dptr);

// The receive routine: one frame from the transport with its captured and
// full length. Called on the reader thread (and by the NAT stack's output).
void eth_receive_frame(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len);

// The address-conflict probe: how many other stations answer for mac
// (count out). Without count_only a conflict is refused with SCPE_ARG.
t_stat eth_check_address_conflict(ETH_DEVICE* dev, const ETH_ADDRESS mac, int* count, bool count_only);

// The keyed hash of a machine identifier that stands for it in MAC
// address generation and in MAC address files.
std::string eth_machine_key(const std::string& machine_id);

// The capture filter text for a filter (hash and host_mac may be NULL).
std::string eth_bpf_text(int count, const ETH_ADDRESS* addresses, bool all_multicast, bool promiscuous,
                         int reflections, const ETH_ADDRESS own_address, const ETH_ADDRESS host_mac,
                         const uint8_t* hash);

// The NAT transport (net/sim_slirp.cpp). The library calls these on the
// reader thread (nat_select, nat_dispatch), the writer thread
// (nat_queue_packet) and the simulation thread (open, close, show, help).
// Frames the stack sends to the guest go to eth_receive_frame(dev, data,
// len, len).
NAT_CONTEXT* nat_open(const char* args, ETH_DEVICE* dev, DEVICE* owner, uint32_t debug_mask);
void nat_close(NAT_CONTEXT* nat);
int nat_queue_packet(NAT_CONTEXT* nat, const uint8_t* data, int length);
// 1 nothing ready (dispatch anyway), 0 select failed, else 1 + ready sockets.
int nat_select(NAT_CONTEXT* nat);
void nat_dispatch(NAT_CONTEXT* nat);
void nat_show(NAT_CONTEXT* nat, FILE* st);
// The NAT options text that ends the Ethernet attach help.
void nat_attach_help(FILE* st);
