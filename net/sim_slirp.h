// NAT attachment: the glue between the Ethernet library and libslirp, a
// user-mode TCP/IP stack. "nat:{options}" gives the guest a small private LAN
// (default 10.0.2.0/24) with a gateway, a DHCP server, a DNS proxy, optional
// TFTP and redirections from host ports into the guest; the stack reaches
// the host's networks through ordinary host sockets.
//
// Threads: nat_queue_packet runs on the Ethernet writer thread; nat_select
// and nat_dispatch on the reader thread, which is the only thread that
// enters the stack (input, socket events, timers). The context's lock
// guards only the two frame-buffer lists. A frame queued while the reader
// waits in nat_select wakes it through a datagram socket connected to
// itself on 127.0.0.1.
//
// Redirections listen on 127.0.0.1 unless a host address is given
// (TCP=hostaddr:port:address:port), so a guest service is not opened to
// every network the host is on by accident. IPv6 is off.
#pragma once

#include "sim_defs.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ETH_DEVICE;
struct NAT_CONTEXT;

// The routine that hands a frame from the stack to the Ethernet receive
// routine (captured and full length are both the frame length).
using NAT_RECEIVER = void (*)(ETH_DEVICE* dev, const uint8_t* data, uint32_t caplen, uint32_t len);

// One host-port redirection; addresses in network byte order.
struct NAT_REDIRECTION {
    bool udp = false;
    uint32_t host_address = 0;  // 127.0.0.1 unless given
    bool host_address_given = false;
    int host_port = 0;
    uint32_t guest_address = 0;
    int guest_port = 0;
};

// The options after "nat:", parsed and with the derived addresses filled in
// (network byte order).
struct NAT_OPTIONS {
    uint32_t network = 0;
    uint32_t netmask = 0;
    int masklen = 24;
    uint32_t gateway = 0;
    bool dhcp_enabled = true;
    uint32_t dhcp_start = 0;
    uint32_t nameserver = 0;
    std::string boot_file;                  // empty: none
    std::string tftp_path;                  // empty: none
    std::string dns_search_text;            // as typed
    std::vector<std::string> dns_search;    // split at ':'
    std::vector<NAT_REDIRECTION> redirections;  // in the order typed
};

// Parses the option text; false with the message (newline-terminated) in
// error on the first bad item.
bool nat_parse_options(const char* text, NAT_OPTIONS& options, std::string& error);

// Opens the stack for an Ethernet attachment: prints option errors and
// redirection failures and answers NULL; on success prints the report.
// Frames from the stack go to eth_receive_frame.
NAT_CONTEXT* nat_open(const char* args, ETH_DEVICE* dev, DEVICE* owner, uint32_t debug_mask);
// The same with another receiver (the test harness).
NAT_CONTEXT* nat_open_receiver(const char* args, ETH_DEVICE* dev, NAT_RECEIVER receiver,
                               DEVICE* owner, uint32_t debug_mask);
// Removes the redirections and destroys the stack; NULL is ignored.
void nat_close(NAT_CONTEXT* nat);
// Writer thread: queues one frame (at most 1520 bytes) for the stack;
// answers the length, or 0 for a frame too long or absent.
int nat_queue_packet(NAT_CONTEXT* nat, const uint8_t* data, int length);
// Reader thread: waits up to 250 ms (less when the stack asks) for its
// sockets or a queued frame. 1 nothing ready (dispatch anyway), 0 the wait
// failed, else 1 + the number of ready sockets.
int nat_select(NAT_CONTEXT* nat);
// Reader thread, after nat_select: gives the queued frames to the stack,
// then lets it handle its socket events and expired timers.
void nat_dispatch(NAT_CONTEXT* nat);
// The configuration report and the stack's connection table.
void nat_show(NAT_CONTEXT* nat, FILE* st);
std::string nat_report(NAT_CONTEXT* nat);
// The NAT options text that ends the Ethernet attach help.
void nat_attach_help(FILE* st);
