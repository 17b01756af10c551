// DDCMP: the link protocol the synchronous-line controllers run between two
// simulators. Message formats and their CRC, framing of the received byte
// stream, the fault injector ("troll"), the per-line link state and the
// table-driven rule engine that decides which control messages to send,
// which data messages to acknowledge, retransmit or give to the host.
//
// The engine sees its line and its controller only through DDCMP_LINE_IO,
// so a controller plugs in its multiplexer line, DMA and timer unit, and
// tests join two engines in memory under a simulated clock. Everything runs
// on the simulation thread; the busy and pending fields make ddcmp_dispatch
// safe against re-entry from its own actions.
#pragma once

#include "sim_defs.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum DDCMP_LINK_STATE : int32_t { DDCMP_HALT, DDCMP_ISTART, DDCMP_ASTART, DDCMP_RUN, DDCMP_MAINTENANCE, DDCMP_ALL };

const char* ddcmp_state_name(DDCMP_LINK_STATE state);

// Events of ddcmp_dispatch; 0 re-evaluates.
inline constexpr uint32_t DDCMP_EVENT_XMIT_DONE = 1;
inline constexpr uint32_t DDCMP_EVENT_PKT_RCVD = 2;
inline constexpr uint32_t DDCMP_EVENT_TIMER = 4;
inline constexpr uint32_t DDCMP_EVENT_MAINTMODE = 8;

// Message bytes.
inline constexpr uint8_t DDCMP_ENQ = 0x05;   // control message
inline constexpr uint8_t DDCMP_SOH = 0x81;   // data message
inline constexpr uint8_t DDCMP_DLE = 0x90;   // maintenance message
inline constexpr uint8_t DDCMP_SYN = 0x96;
inline constexpr uint8_t DDCMP_CTL_ACK = 1, DDCMP_CTL_NAK = 2, DDCMP_CTL_REP = 3, DDCMP_CTL_STRT = 6,
                         DDCMP_CTL_STACK = 7;
inline constexpr uint8_t DDCMP_FLAGS = 0xC0;  // QSYNC and SELECT
inline constexpr int32_t DDCMP_HEADER_SIZE = 8;
inline constexpr int32_t DDCMP_MAX_COUNT = 0x3FFF;

// NAK reasons.
inline constexpr uint8_t DDCMP_NAK_HCRC = 1, DDCMP_NAK_DCRC = 2, DDCMP_NAK_REPREPLY = 3, DDCMP_NAK_NOBUF = 8,
                         DDCMP_NAK_RXOVR = 9, DDCMP_NAK_TOOLONG = 16, DDCMP_NAK_HDRFMT = 17;

// Control-out reports (the controller's SEL6 values).
inline constexpr uint16_t DDCMP_REPORT_DISCONNECT = 0x0040;
inline constexpr uint16_t DDCMP_REPORT_START_RECEIVED = 0x0080;
inline constexpr uint16_t DDCMP_REPORT_MAINT_RECEIVED = 0x0008;

// Modem status byte of the controller: carrier and DTR.
inline constexpr uint8_t DDCMP_MODEM_CARRIER = 0x01;
inline constexpr uint8_t DDCMP_MODEM_DTR = 0x40;

// Debug bits the engine traces under (the controller's flags include them).
inline constexpr uint32_t DDCMP_DBG_INFO = 0x10;          // rule firings, state changes
inline constexpr uint32_t DDCMP_DBG_PKTDATA = 0x4000;     // hex dump of traced messages
inline constexpr uint32_t DDCMP_DBG_XMTPKT = 0x10000000;  // messages sent
inline constexpr uint32_t DDCMP_DBG_RCVPKT = 0x20000000;  // messages received

// Buffer kinds.
inline constexpr int32_t DDCMP_BUF_RECEIVE = 0;
inline constexpr int32_t DDCMP_BUF_TRANSMIT = 1;
inline constexpr int32_t DDCMP_BUF_INTERNAL = 2;

struct DDCMP_QUEUE;

struct DDCMP_BUFFER {
    DDCMP_BUFFER* next = nullptr;
    DDCMP_BUFFER* prev = nullptr;
    DDCMP_QUEUE* queue = nullptr;  // the queue it is on, none when off every queue
    int32_t kind = DDCMP_BUF_INTERNAL;
    uint32_t address = 0;  // host address
    int32_t count = 0;     // host byte count
    std::vector<uint8_t> msg;
    int32_t actual_bytes = 0;
    double return_time = 0;  // end of transmission on a speed-limited line
};

struct DDCMP_QUEUE {
    const char* name = "";
    DDCMP_BUFFER* head = nullptr;
    DDCMP_BUFFER* tail = nullptr;
    int32_t count = 0;
    int32_t limit = 0;  // 0: none
};

// Inserts buf after position (nullptr: at the front). Returns 0 when the
// queue is at its limit. A buffer still on a queue ends the program.
int32_t insqueue(DDCMP_BUFFER* buf, DDCMP_QUEUE* queue, DDCMP_BUFFER* after);
void remqueue(DDCMP_BUFFER* buf);

// What the engine needs of its line and its controller.
class DDCMP_LINE_IO {
public:
    virtual ~DDCMP_LINE_IO() = default;
    virtual bool connected() = 0;                  // the line has a connection
    virtual bool getc(uint8_t* byte) = 0;          // a received byte; false when none is waiting
    virtual t_stat putc(uint8_t byte) = 0;         // SCPE_OK, SCPE_STALL (try later) or SCPE_LOST
    virtual void flush() = 0;                      // push buffered output to the peer
    virtual uint8_t modem_status() = 0;            // DDCMP_MODEM_CARRIER, DDCMP_MODEM_DTR
    virtual bool running() = 0;                    // the controller has been started by its host
    virtual bool halted() = 0;                     // the host sent HALT
    virtual bool dma_write(uint32_t address, const uint8_t* data, int32_t count) = 0;
    virtual void control_out(uint16_t report) = 0;
    virtual void start_timer() = 0;                // keep one-second timer ticks coming
    virtual int32_t byte_delay() = 0;              // instructions per byte sent; 0 = no limit
    virtual double now() = 0;                      // simulated time in instructions
    virtual void activate_transmit(int32_t delay) = 0;  // run the line service after delay instructions
    virtual void service() = 0;                    // the controller's line service
    virtual void dump_state() = 0;                 // controller, statistics and link, as SHOW prints them
};

struct DDCMP_STATS {
    uint32_t buffers_received = 0;
    uint32_t buffers_sent = 0;
    uint32_t control_received = 0;
    uint32_t control_sent = 0;
    uint32_t packets_sent = 0;
};

struct DDCMP_LINK {
    // Identity for traces.
    DEVICE* dptr = nullptr;
    int32_t line = 0;
    bool single_line = true;
    DDCMP_LINE_IO* io = nullptr;
    int32_t window = 14;      // the buffer pool's size
    int32_t corruption = 0;   // milligulps, 0-999
    std::minstd_rand troll_random;

    // Link variables.
    uint8_t R = 0, N = 0, A = 0, T = 1, X = 0, NAKed = 0;
    bool SACK = false, SNAK = false, SREP = false;
    bool nak_missing_sent = false;  // the NAK for the message after R went out
    uint8_t nak_reason = 0;
    uint8_t rcv_error = 0;
    DDCMP_LINK_STATE state = DDCMP_HALT;
    bool timer_running = false;
    int32_t time_remaining = 0;

    // Re-entry control of ddcmp_dispatch.
    bool dispatch_busy = false;
    uint32_t events = 0;
    bool pending = false;
    uint32_t pending_events = 0;

    // Receiving: the message being framed, and the one the rules look at.
    std::vector<uint8_t> rcv_pkt;
    size_t rcv_pkt_size = 0;
    size_t rcv_pkt_want = 0;
    const uint8_t* rcv_msg = nullptr;
    size_t rcv_msg_len = 0;

    // Transmitting.
    DDCMP_BUFFER* xmt_buffer = nullptr;
    bool sent_data = false, sent_rep = false;  // since the last look at event 1
    uint8_t sent_num = 0;
    bool last_sent_data = false, last_sent_rep = false;
    uint8_t last_sent_num = 0;
    std::vector<uint8_t> xmt_pkt;  // the line's packet buffer
    size_t xmt_pkt_done = 0;       // bytes of it written

    DDCMP_QUEUE receive, completion, transmit, ack_wait, free;
    std::vector<DDCMP_BUFFER> pool;
    DDCMP_STATS stats;
};

// Sets up a link with a pool of pool_size buffers (14 for a DMC, 128 for the
// others), all free, and its variables as after power-up.
void ddcmp_init_link(DDCMP_LINK* lk, int32_t pool_size);
void ddcmp_seed_troll(DDCMP_LINK* lk, uint32_t seed);

// CRC-16 (polynomial 0xA001 reflected, initial 0), four bits at a time.
uint16_t ddcmp_crc16(uint16_t crc, const uint8_t* data, size_t length);

// Sequence order with the window: y is after x when (y - x) mod 256 is in 1..window.
bool ddcmp_after(const DDCMP_LINK* lk, uint8_t y, uint8_t x);

void ddcmp_dispatch(DDCMP_LINK* lk, uint32_t events);
int32_t ddcmp_receive_frames(DDCMP_LINK* lk);
void ddcmp_start_transmit(DDCMP_LINK* lk);
void ddcmp_transmit_complete(DDCMP_LINK* lk);
t_stat ddcmp_frame_packet(DDCMP_LINK* lk, uint8_t* msg, size_t length, int32_t corruption);
t_stat ddcmp_send_packet(DDCMP_LINK* lk, const uint8_t* msg, size_t length);
// Pushes what is left of a partly written packet; true when nothing is left.
bool ddcmp_send_remaining(DDCMP_LINK* lk);
// Returns true when the message is to be dropped; may corrupt it.
bool ddcmp_troll(DDCMP_LINK* lk, uint8_t* msg, size_t length, bool receiving, int32_t corruption);
void ddcmp_trace_packet(uint32_t bits, DEVICE* dptr, const char* title, const uint8_t* msg, size_t length);
// The decoded form of a message, as the trace and SHOW print it.
std::string ddcmp_decode_packet(const uint8_t* msg, size_t length);

// One tick of the one-second reply timer; true while the line still needs
// ticks (its timer runs with time left).
bool ddcmp_timer_tick(DDCMP_LINK* lk);

// Host side: a transmit buffer of count bytes read from address, and a
// receive buffer at address; false (and a trace) when the pool is empty.
bool ddcmp_queue_transmit(DDCMP_LINK* lk, uint32_t address, const uint8_t* data, int32_t count);
bool ddcmp_queue_receive(DDCMP_LINK* lk, uint32_t address, int32_t count);
// The buffer whose output transfer to the host is due, or none; its
// release returns it to the pool.
DDCMP_BUFFER* ddcmp_completion_head(DDCMP_LINK* lk);
void ddcmp_release_completion(DDCMP_LINK* lk);

// "(ACKW:%d,XMT:%d,RCV:%d,CMPL:%d,FREE:%d) TOT:%d"
std::string ddcmp_queue_counts(const DDCMP_LINK* lk);
