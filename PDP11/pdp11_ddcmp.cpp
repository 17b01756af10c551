// DDCMP framing and rule engine. See pdp11_ddcmp.h for the shape; the rule
// table at the end of this file is the protocol.
#include "pdp11_ddcmp.h"

#include "sim_debug.h"
#include "sim_print.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends the whole process: the message goes out through sim_print_all, fflush(nullptr) writes every
// open output stream, and only then does exit run, so the last trace lines are kept.
[[noreturn]] void ddcmp_internal_failure(const char* what, const char* file, int line) {
    sim_print_all("%s failed at %s line %d\n", what, file, line);
    std::fflush(nullptr);
    std::exit(EXIT_FAILURE);
}

// Unlike assert, the expression is evaluated in every build, so calls with side effects such as
// insqueue may be wrapped in it. A zero result ends the process with the expression's own text as
// the message.
#define DDCMP_CHECK(expr) ((expr) ? (void)0 : ddcmp_internal_failure(#expr, __FILE__, __LINE__))

// One entry for each 4-bit value, which is why ddcmp_crc16 takes every byte in two steps.
const uint16_t crc_nibble_table[16] = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400,
};

std::string link_name(const DDCMP_LINK* lk) {
    return std::string(lk->dptr ? lk->dptr->name : "DDCMP") + std::to_string(lk->line);
}

bool traced(const DDCMP_LINK* lk, uint32_t bits) { return sim_dbg_enabled(bits, lk->dptr); }

void trace(const DDCMP_LINK* lk, uint32_t bits, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The mask is tested before the arguments are formatted, but the caller has already evaluated
// them. Costly text is therefore guarded by traced() at the call site, as ddcmp_dispatch does for
// trace_rule.
void trace(const DDCMP_LINK* lk, uint32_t bits, const char* fmt, ...) {
    if (!traced(lk, bits)) return;
    va_list args;
    va_start(args, fmt);
    sim_dbg_vprint(bits, lk->dptr, nullptr, fmt, args);
    va_end(args);
}

// The count is 14 bits: all of byte 1 plus the low six bits of byte 2, whose top two bits are
// flags. Bytes 0x2C and 0x01 give 44 + 256 = 300.
uint16_t data_count(const uint8_t* msg) { return static_cast<uint16_t>(msg[1] | ((msg[2] & 0x3F) << 8)); }

// Modulo-256 form of y <= x: true when x equals y or lies at most lk->window steps ahead of it.
// Plain comparison would fail at the wrap, where 254 comes before 2.
bool before_or_equal(const DDCMP_LINK* lk, uint8_t y, uint8_t x) { return y == x || ddcmp_after(lk, x, y); }

// The top two bits select the text: 0x40 gives ".Q", 0x80 gives "S." and 0xC0 gives "SQ".
const char* flag_letters(uint8_t byte) {
    static const char* const letters[4] = {"..", ".Q", "S.", "SQ"};
    return letters[byte >> 6];
}

// A free buffer, or none after the fatal-allocation report.
DDCMP_BUFFER* get_free_buffer(DDCMP_LINK* lk) {
    // The buffer comes back detached and with its old contents reset, so the caller must put it on
    // a queue or it is lost to the pool. Callers for which an empty pool is an ordinary event look
    // at free.head first and so avoid the fatal report.
    DDCMP_BUFFER* buf = lk->free.head;
    if (buf == nullptr) {
        sim_print_all("DDCMP Buffer allocation failure.\n");
        sim_print_all("This is a fatal error which should never happen.\n");
        sim_print_all("Please submit this output when you report this bug.\n");
        if (lk->io) lk->io->dump_state();
        return nullptr;
    }
    remqueue(buf);
    buf->kind = DDCMP_BUF_INTERNAL;
    buf->address = 0;
    buf->count = 0;
    buf->actual_bytes = 0;
    buf->return_time = 0;
    buf->msg.clear();
    return buf;
}

// Detaches the buffer from whatever queue holds it before relinking it, since insqueue refuses a
// buffer that is still queued. shrink_to_fit asks for the message storage to be given up, so idle
// buffers need not hold on to large messages.
void return_to_pool(DDCMP_LINK* lk, DDCMP_BUFFER* buf, bool front) {
    if (buf->queue) remqueue(buf);
    buf->msg.clear();
    buf->msg.shrink_to_fit();
    DDCMP_CHECK(insqueue(buf, &lk->free, front ? nullptr : lk->free.tail));
}

// A change of R means the gap that was NAKed has moved on, so a later gap may be NAKed again. Code
// that advances R goes through here to keep nak_missing_sent in step.
void set_R(DDCMP_LINK* lk, uint8_t value) {
    if (value != lk->R) lk->nak_missing_sent = false;
    lk->R = value;
}

// The received message's fields.
uint8_t rcv_byte(const DDCMP_LINK* lk, size_t i) { return lk->rcv_msg_len > i ? lk->rcv_msg[i] : 0; }
// Reads through rcv_byte, so a message too short to have the field yields 0 instead of reading
// past its end.
uint8_t rcv_resp(const DDCMP_LINK* lk) { return rcv_byte(lk, 3); }
uint8_t rcv_num(const DDCMP_LINK* lk) { return rcv_byte(lk, 4); }

// The message goes in at the head of the transmit queue, ahead of waiting data. If another buffer
// is on the line, ddcmp_start_transmit leaves this one queued. The last two bytes are placeholders
// for the header CRC that ddcmp_frame_packet fills in.
void build_control(DDCMP_LINK* lk, uint8_t type, uint8_t flags, uint8_t resp, uint8_t num) {
    DDCMP_BUFFER* buf = get_free_buffer(lk);
    if (buf == nullptr) return;
    buf->msg = {DDCMP_ENQ, type, flags, resp, num, 1, 0, 0};
    DDCMP_CHECK(insqueue(buf, &lk->transmit, nullptr));
    ddcmp_start_transmit(lk);
}

// Writes the eight header bytes in place in front of the data. A count of 300 (0x012C) becomes
// 0x2C in byte 1 and 0x01 plus the flag bits in byte 2. The CRC bytes stay zero until
// ddcmp_frame_packet computes them.
void build_data_header(uint8_t* msg, uint8_t lead, uint16_t count, uint8_t resp, uint8_t num) {
    msg[0] = lead;
    msg[1] = static_cast<uint8_t>(count & 0xFF);
    msg[2] = static_cast<uint8_t>(((count >> 8) & 0x3F) | DDCMP_FLAGS);
    msg[3] = resp;
    msg[4] = num;
    msg[5] = 1;
    msg[6] = msg[7] = 0;
}

// A zero first byte marks a host message that has no number yet. ddcmp_queue_transmit creates it
// so, a_reset_variables restores it, and ddcmp_start_transmit will not send past it.
bool is_host_message_without_header(const DDCMP_BUFFER* buf) {
    return buf != nullptr && buf->kind == DDCMP_BUF_TRANSMIT && !buf->msg.empty() && buf->msg[0] == 0;
}

// ---------------------------------------------------------------------------
// Conditions.

bool c_user_halt(DDCMP_LINK* lk) { return lk->io->halted(); }
// Modem state is asked for afresh on each test, so it can differ between two rules of the same
// pass.
bool c_user_startup(DDCMP_LINK* lk) { return (lk->io->modem_status() & DDCMP_MODEM_DTR) != 0; }
bool c_user_maintenance_mode(DDCMP_LINK* lk) { return (lk->events & DDCMP_EVENT_MAINTMODE) != 0; }
// rcv_error is worked out by ddcmp_dispatch before the first rule is tested; the receive
// conditions rely on that and check no CRC themselves.
bool received_ok(const DDCMP_LINK* lk) {
    return (lk->events & DDCMP_EVENT_PKT_RCVD) && lk->rcv_msg != nullptr && lk->rcv_error == 0;
}
bool received_control(const DDCMP_LINK* lk, uint8_t type) {
    return received_ok(lk) && rcv_byte(lk, 0) == DDCMP_ENQ && rcv_byte(lk, 1) == type;
}
bool c_receive_stack(DDCMP_LINK* lk) { return received_control(lk, DDCMP_CTL_STACK); }
bool c_receive_strt(DDCMP_LINK* lk) { return received_control(lk, DDCMP_CTL_STRT); }
bool c_receive_ack(DDCMP_LINK* lk) { return received_control(lk, DDCMP_CTL_ACK); }
bool c_receive_nak(DDCMP_LINK* lk) { return received_control(lk, DDCMP_CTL_NAK); }
bool c_receive_rep(DDCMP_LINK* lk) { return received_control(lk, DDCMP_CTL_REP); }
bool c_receive_maint(DDCMP_LINK* lk) { return received_ok(lk) && rcv_byte(lk, 0) == DDCMP_DLE; }
bool c_receive_data(DDCMP_LINK* lk) { return received_ok(lk) && rcv_byte(lk, 0) == DDCMP_SOH; }
// Separate from received_ok so that one packet satisfies either this or the message conditions,
// not both.
bool c_receive_error(DDCMP_LINK* lk) {
    return (lk->events & DDCMP_EVENT_PKT_RCVD) && lk->rcv_msg != nullptr && lk->rcv_error != 0;
}
bool c_timer_running(DDCMP_LINK* lk) { return lk->timer_running; }
bool c_timer_not_running(DDCMP_LINK* lk) { return !lk->timer_running; }
bool c_timer_expired(DDCMP_LINK* lk) { return (lk->events & DDCMP_EVENT_TIMER) != 0; }
// The cast matters at the wrap: with R = 255, R + 1 is 256 as an int and would match no byte,
// while the cast gives 0.
bool c_num_eq_r_plus1(DDCMP_LINK* lk) { return rcv_num(lk) == static_cast<uint8_t>(lk->R + 1); }
bool c_num_gt_r_plus1(DDCMP_LINK* lk) { return ddcmp_after(lk, rcv_num(lk), static_cast<uint8_t>(lk->R + 1)); }
bool c_num_eq_r(DDCMP_LINK* lk) { return rcv_num(lk) == lk->R; }
bool c_num_ne_r(DDCMP_LINK* lk) { return rcv_num(lk) != lk->R; }
// RESP acknowledges something new and something really sent. With A = 250, N = 3 and a window of
// 16, RESP = 1 qualifies: it is 7 steps after A and 2 steps before N.
bool c_a_lt_resp_le_n(DDCMP_LINK* lk) {
    return ddcmp_after(lk, rcv_resp(lk), lk->A) && before_or_equal(lk, rcv_resp(lk), lk->N);
}
// Also accepts RESP equal to A, because a NAK that acknowledges nothing new must still cause a
// retransmission.
bool c_a_le_resp_le_n(DDCMP_LINK* lk) {
    return before_or_equal(lk, lk->A, rcv_resp(lk)) && before_or_equal(lk, rcv_resp(lk), lk->N);
}
// A repeated acknowledgement, or one for a number not yet sent. The rules that test this only
// ignore the RESP field.
bool c_resp_le_a_or_resp_gt_n(DDCMP_LINK* lk) {
    return before_or_equal(lk, rcv_resp(lk), lk->A) || ddcmp_after(lk, rcv_resp(lk), lk->N);
}
// T is the next number to send. While it is behind N + 1, sent messages are still due for
// retransmission; when the two are equal, a new message may go.
bool c_t_lt_n_plus1(DDCMP_LINK* lk) { return ddcmp_after(lk, static_cast<uint8_t>(lk->N + 1), lk->T); }
bool c_t_eq_n_plus1(DDCMP_LINK* lk) { return lk->T == static_cast<uint8_t>(lk->N + 1); }
bool c_transmitter_idle(DDCMP_LINK* lk) { return lk->xmt_buffer == nullptr; }
bool c_transmitter_busy(DDCMP_LINK* lk) { return lk->xmt_buffer != nullptr; }
bool c_sack_set(DDCMP_LINK* lk) { return lk->SACK; }
bool c_sack_clear(DDCMP_LINK* lk) { return !lk->SACK; }
bool c_snak_set(DDCMP_LINK* lk) { return lk->SNAK; }
bool c_snak_clear(DDCMP_LINK* lk) { return !lk->SNAK; }
bool c_srep_set(DDCMP_LINK* lk) { return lk->SREP; }
bool c_srep_clear(DDCMP_LINK* lk) { return !lk->SREP; }
// Only the head counts: while a control message or a numbered message stands in front, this is
// false even if host messages wait behind it.
bool c_user_send_message(DDCMP_LINK* lk) { return is_host_message_without_header(lk->transmit.head); }
bool c_line_connected(DDCMP_LINK* lk) { return (lk->io->modem_status() & DDCMP_MODEM_CARRIER) != 0; }
bool c_line_disconnected(DDCMP_LINK* lk) { return (lk->io->modem_status() & DDCMP_MODEM_CARRIER) == 0; }
// Uses the last_sent fields that ddcmp_dispatch latched for this event. The sent fields may
// already describe a later transmission.
bool c_data_message_sent(DDCMP_LINK* lk) { return (lk->events & DDCMP_EVENT_XMIT_DONE) && lk->last_sent_data; }
bool c_rep_message_sent(DDCMP_LINK* lk) { return (lk->events & DDCMP_EVENT_XMIT_DONE) && lk->last_sent_rep; }

// ---------------------------------------------------------------------------
// Actions.

void a_start_timer(DDCMP_LINK* lk) {
    lk->timer_running = true;
    // Counted in calls of ddcmp_timer_tick: the fourth call after this one raises the timer event.
    lk->time_remaining = 4;
    lk->io->start_timer();
}
// The remaining count is left alone; ddcmp_timer_tick looks at timer_running first and so does
// nothing.
void a_stop_timer(DDCMP_LINK* lk) { lk->timer_running = false; }

// Returns the link to its starting numbers without losing host messages. Headers are wiped so the
// messages are numbered afresh from 1, and stale control messages are dropped. The state set to
// Halt here lasts only until the rule's actions end, when ddcmp_dispatch stores the rule's new
// state.
void a_reset_variables(DDCMP_LINK* lk) {
    lk->R = lk->N = lk->A = lk->X = 0;
    lk->T = 1;
    lk->SACK = lk->SNAK = lk->SREP = false;
    lk->nak_reason = 0;
    lk->nak_missing_sent = false;
    lk->state = DDCMP_HALT;
    // Unacknowledged messages go out again, first, in their order.
    while (DDCMP_BUFFER* buf = lk->ack_wait.tail) {
        // Taking from the tail and inserting at the head keeps the order: with 3, 4, 5 waiting, 5
        // goes in first, then 4, then 3, and the queue begins 3, 4, 5 ahead of anything already
        // there.
        remqueue(buf);
        std::fill(buf->msg.begin(), buf->msg.begin() + std::min<size_t>(DDCMP_HEADER_SIZE, buf->msg.size()), 0);
        DDCMP_CHECK(insqueue(buf, &lk->transmit, nullptr));
    }
    for (DDCMP_BUFFER* buf = lk->transmit.head; buf != nullptr;) {
        // The successor is fetched first because return_to_pool relinks the buffer into the free
        // queue.
        DDCMP_BUFFER* next = buf->next;
        if (!buf->msg.empty() && buf->msg[0] == DDCMP_ENQ) {
            // The one on the line finishes first and then goes back.
            if (buf != lk->xmt_buffer) return_to_pool(lk, buf, false);
        } else {
            // This may be the buffer on the line. The bytes being sent are a copy in xmt_pkt, so
            // wiping the header here does not spoil them; ddcmp_transmit_complete sees the zero
            // byte and queues the message again.
            std::fill(buf->msg.begin(), buf->msg.begin() + std::min<size_t>(DDCMP_HEADER_SIZE, buf->msg.size()), 0);
        }
        buf = next;
    }
}

void a_send_strt(DDCMP_LINK* lk) { build_control(lk, DDCMP_CTL_STRT, DDCMP_FLAGS, 0, 0); }
void a_send_stack(DDCMP_LINK* lk) { build_control(lk, DDCMP_CTL_STACK, DDCMP_FLAGS, 0, 0); }
void a_send_ack(DDCMP_LINK* lk) { build_control(lk, DDCMP_CTL_ACK, 0x80, lk->R, 0); }
// The reason shares byte 2 with the flags: the low six bits carry nak_reason, and 0x80 is one of
// the two flag bits. RESP is R, so a NAK also acknowledges everything up to R.
void a_send_nak(DDCMP_LINK* lk) {
    build_control(lk, DDCMP_CTL_NAK, static_cast<uint8_t>(0x80 | (lk->nak_reason & 0x3F)), lk->R, 0);
}
// Carries N, the highest number sent. The receiving side compares it with its own R and answers
// with an ACK if they agree, or a NAK if they do not (rules 26 and 27).
void a_send_rep(DDCMP_LINK* lk) { build_control(lk, DDCMP_CTL_REP, 0x80, 0, lk->N); }
void a_set_sack(DDCMP_LINK* lk) { lk->SACK = true; }
void a_clear_sack(DDCMP_LINK* lk) { lk->SACK = false; }
void a_set_snak(DDCMP_LINK* lk) { lk->SNAK = true; }
void a_clear_snak(DDCMP_LINK* lk) { lk->SNAK = false; }
void a_set_srep(DDCMP_LINK* lk) { lk->SREP = true; }
void a_clear_srep(DDCMP_LINK* lk) { lk->SREP = false; }
void a_increment_r(DDCMP_LINK* lk) { set_R(lk, static_cast<uint8_t>(lk->R + 1)); }
// Must come after CompleteAckedTransmits in a rule's action list, since that action orders the
// messages by their distance from the old A.
void a_set_a_eq_resp(DDCMP_LINK* lk) { lk->A = rcv_resp(lk); }
void a_set_t_eq_a_plus1(DDCMP_LINK* lk) { lk->T = static_cast<uint8_t>(lk->A + 1); }
void a_increment_t(DDCMP_LINK* lk) { ++lk->T; }
void a_set_nak_reason3(DDCMP_LINK* lk) { lk->nak_reason = DDCMP_NAK_REPREPLY; }
// Copies the error found for the packet now being dispatched; rcv_error is reset at the start of
// the next pass, while nak_reason stays until the NAK is built.
void a_set_nak_reason_crc(DDCMP_LINK* lk) { lk->nak_reason = lk->rcv_error; }

// One NAK per gap: a run of out-of-sequence messages with the same R gets
// one, and recovery otherwise comes from the peer's REP.
void a_nak_missing_packet(DDCMP_LINK* lk) {
    // A number outside the window ahead of R gets no NAK.
    if (!before_or_equal(lk, lk->R, rcv_num(lk))) return;
    // Only a look at the head: an empty pool here is a normal shortage, traced and left, whereas
    // get_free_buffer would report it as fatal.
    DDCMP_BUFFER* buf = lk->free.head;
    if (buf == nullptr) {
        trace(lk, DDCMP_DBG_INFO, "%s: No Buffers cause NAKMissingPackets to stop %s\n", link_name(lk).c_str(),
              ddcmp_queue_counts(lk).c_str());
        return;
    }
    // With R = 5, message 7 causes a NAK with RESP 5, and message 8 then stops here. When 6
    // arrives, set_R clears the flag and the next gap can be reported.
    if (lk->nak_missing_sent && lk->NAKed == lk->R) {
        trace(lk, DDCMP_DBG_INFO, "%s: NAK for prior missing packet %d already sent, still waiting %s\n",
              link_name(lk).c_str(), lk->NAKed, ddcmp_queue_counts(lk).c_str());
        return;
    }
    // Built directly instead of through SNAK, so the NAK is queued at once and the pending SNAK
    // and nak_reason of another error are not disturbed.
    buf = get_free_buffer(lk);
    buf->msg = {DDCMP_ENQ, DDCMP_CTL_NAK, static_cast<uint8_t>(0x80 | DDCMP_NAK_DCRC), lk->R, 0, 1, 0, 0};
    DDCMP_CHECK(insqueue(buf, &lk->transmit, nullptr));
    lk->NAKed = lk->R;
    lk->nak_missing_sent = true;
    ddcmp_start_transmit(lk);
}

// An acknowledgement can overtake a retransmission in progress. With T = 4 and a new A of 6, T
// moves to 7, so messages 4 to 6 are not sent again.
void a_if_t_le_a_then_set_t_eq_a_plus1(DDCMP_LINK* lk) {
    if (before_or_equal(lk, lk->T, lk->A)) lk->T = static_cast<uint8_t>(lk->A + 1);
}
// X is the number of the last data message that left, so the timer runs only while some sent
// message is unacknowledged.
void a_if_a_lt_x_then_start_timer(DDCMP_LINK* lk) {
    if (ddcmp_after(lk, lk->X, lk->A)) a_start_timer(lk);
}
void a_if_a_ge_x_then_stop_timer(DDCMP_LINK* lk) {
    if (before_or_equal(lk, lk->X, lk->A)) a_stop_timer(lk);
}
void a_ignore(DDCMP_LINK*) {}

// Delivers the received data into the oldest posted buffer and completes it. R advances and SACK
// is set only on that path; both refusals leave R alone and set SNAK, so the NAK still asks for
// this message.
void a_give_buffer_to_user(DDCMP_LINK* lk) {
    DDCMP_BUFFER* buf = lk->receive.head;
    if (buf == nullptr) {
        lk->SNAK = true;
        lk->nak_reason = DDCMP_NAK_NOBUF;
        return;
    }
    // A complete message has 8 header bytes and 2 data CRC bytes around the data, so 310 received
    // bytes carry 300. Shorter messages count as empty.
    int32_t length = lk->rcv_msg_len >= 10 ? static_cast<int32_t>(lk->rcv_msg_len) - 10 : 0;
    // Data longer than the buffer the host posted is refused, not written
    // past its end; the peer sends it again after the NAK.
    if (length > buf->count) {
        trace(lk, DDCMP_DBG_INFO, "%s: Received %d bytes for a buffer of %d, NAK (TOOLONG) %s\n",
              link_name(lk).c_str(), length, buf->count, ddcmp_queue_counts(lk).c_str());
        lk->SNAK = true;
        lk->nak_reason = DDCMP_NAK_TOOLONG;
        return;
    }
    if (length > 0 && !lk->io->dma_write(buf->address, lk->rcv_msg + DDCMP_HEADER_SIZE, length))
        trace(lk, DDCMP_DBG_INFO, "%s: DMA error\n", link_name(lk).c_str());
    buf->actual_bytes = length;
    // The buffer must leave the receive queue before it can join the completion queue; insqueue
    // stops the program otherwise.
    remqueue(buf);
    DDCMP_CHECK(insqueue(buf, &lk->completion, lk->completion.tail));
    set_R(lk, static_cast<uint8_t>(lk->R + 1));
    lk->SACK = true;
}

// Every acknowledged message completes, in sequence order: retransmissions
// rejoin the ack-wait queue at its tail, out of order.
void a_complete_acked_transmits(DDCMP_LINK* lk) {
    // One RESP can acknowledge several messages: every waiting number at or before it is taken.
    uint8_t resp = rcv_resp(lk);
    // Matches are gathered before any are moved, because remqueue clears the next pointer that the
    // walk over the queue depends on.
    std::vector<DDCMP_BUFFER*> acked;
    for (DDCMP_BUFFER* buf = lk->ack_wait.head; buf != nullptr; buf = buf->next)
        if (buf->msg.size() > 4 && before_or_equal(lk, buf->msg[4], resp)) acked.push_back(buf);
    // Sorting by distance from A survives the wrap. With A = 254, numbers 0 and 255 have distances
    // 2 and 1, so 255 completes first.
    uint8_t base = lk->A;
    std::stable_sort(acked.begin(), acked.end(), [base](const DDCMP_BUFFER* x, const DDCMP_BUFFER* y) {
        return static_cast<uint8_t>(x->msg[4] - base) < static_cast<uint8_t>(y->msg[4] - base);
    });
    for (DDCMP_BUFFER* buf : acked) {
        remqueue(buf);
        DDCMP_CHECK(insqueue(buf, &lk->completion, lk->completion.tail));
    }
}

// The retransmission goes out as soon as the transmitter is free.
void a_retransmit_message_t(DDCMP_LINK* lk) {
    // The message keeps its number T, but its header is rebuilt so that RESP carries the current
    // R.
    for (DDCMP_BUFFER* buf = lk->ack_wait.head; buf != nullptr; buf = buf->next) {
        if (buf->msg.size() < 10 || buf->msg[4] != lk->T) continue;
        build_data_header(buf->msg.data(), DDCMP_SOH, static_cast<uint16_t>(buf->msg.size() - 10), lk->R, lk->T);
        // The walk must end after this move, since the buffer's next pointer now belongs to the
        // transmit queue.
        remqueue(buf);
        DDCMP_CHECK(insqueue(buf, &lk->transmit, lk->transmit.tail));
        ddcmp_start_transmit(lk);
        return;
    }
}

void a_notify_disconnect(DDCMP_LINK* lk) { lk->io->control_out(DDCMP_REPORT_DISCONNECT); }
void a_notify_start_rcvd(DDCMP_LINK* lk) { lk->io->control_out(DDCMP_REPORT_START_RECEIVED); }
void a_notify_maint_rcvd(DDCMP_LINK* lk) { lk->io->control_out(DDCMP_REPORT_MAINT_RECEIVED); }

// Gives the waiting head message the number N + 1. N then advances and T is set one past it, which
// keeps T equal to N + 1 so that the new message is not taken for one due for retransmission. SACK
// is cleared because the header already carries R as its acknowledgement.
void a_send_data_message(DDCMP_LINK* lk) {
    DDCMP_BUFFER* buf = lk->transmit.head;
    if (!is_host_message_without_header(buf) || buf->msg.size() < 10) return;
    build_data_header(buf->msg.data(), DDCMP_SOH, static_cast<uint16_t>(buf->msg.size() - 10), lk->R,
                      static_cast<uint8_t>(lk->N + 1));
    ++lk->N;
    lk->SACK = false;
    lk->T = static_cast<uint8_t>(lk->N + 1);
    ddcmp_start_transmit(lk);
}

// Maintenance messages carry no sequence: RESP and NUM are zero, and N and T do not move.
void a_send_maint_message(DDCMP_LINK* lk) {
    DDCMP_BUFFER* buf = lk->transmit.head;
    if (!is_host_message_without_header(buf) || buf->msg.size() < 10) return;
    build_data_header(buf->msg.data(), DDCMP_DLE, static_cast<uint16_t>(buf->msg.size() - 10), 0, 0);
    ddcmp_start_transmit(lk);
}

// Meaningful only in a rule that tests DataMessageSent, since last_sent_num is set from the most
// recent data message.
void a_set_x_set_num(DDCMP_LINK* lk) { lk->X = lk->last_sent_num; }

// ---------------------------------------------------------------------------
// The rule table, as data.

struct DDCMP_CONDITION {
    // The text appears in rule traces. The test should only look at the link, because a rule whose
    // later conditions fail has still run the earlier ones.
    const char* name;
    bool (*test)(DDCMP_LINK*);
};
// Actions run in table order within a rule, and later ones see the changes made by earlier ones.
struct DDCMP_ACTION {
    const char* name;
    void (*run)(DDCMP_LINK*);
};

// One name serves both as the object the table points to and, through #name, as the text shown by
// trace_rule, so the two cannot drift apart.
#define DDCMP_C(name, fn) const DDCMP_CONDITION name{#name, fn}
DDCMP_C(UserHalt, c_user_halt);
DDCMP_C(UserStartup, c_user_startup);
DDCMP_C(UserMaintenanceMode, c_user_maintenance_mode);
DDCMP_C(ReceiveStack, c_receive_stack);
DDCMP_C(ReceiveStrt, c_receive_strt);
DDCMP_C(ReceiveAck, c_receive_ack);
DDCMP_C(ReceiveNak, c_receive_nak);
DDCMP_C(ReceiveRep, c_receive_rep);
DDCMP_C(ReceiveMaintMessage, c_receive_maint);
DDCMP_C(ReceiveDataMsg, c_receive_data);
DDCMP_C(ReceiveMessageError, c_receive_error);
DDCMP_C(TimerRunning, c_timer_running);
DDCMP_C(TimerNotRunning, c_timer_not_running);
DDCMP_C(TimerExpired, c_timer_expired);
DDCMP_C(NUMEqRplus1, c_num_eq_r_plus1);
DDCMP_C(NUMGtRplus1, c_num_gt_r_plus1);
DDCMP_C(NumEqR, c_num_eq_r);
DDCMP_C(NumNeR, c_num_ne_r);
DDCMP_C(ALtRESPleN, c_a_lt_resp_le_n);
DDCMP_C(ALeRESPleN, c_a_le_resp_le_n);
DDCMP_C(RESPleAOrRESPgtN, c_resp_le_a_or_resp_gt_n);
DDCMP_C(TltNplus1, c_t_lt_n_plus1);
DDCMP_C(TeqNplus1, c_t_eq_n_plus1);
DDCMP_C(TransmitterIdle, c_transmitter_idle);
DDCMP_C(TramsmitterBusy, c_transmitter_busy);
DDCMP_C(SACKisSet, c_sack_set);
DDCMP_C(SACKisClear, c_sack_clear);
DDCMP_C(SNAKisSet, c_snak_set);
DDCMP_C(SNAKisClear, c_snak_clear);
DDCMP_C(SREPisSet, c_srep_set);
DDCMP_C(SREPisClear, c_srep_clear);
DDCMP_C(UserSendMessage, c_user_send_message);
DDCMP_C(LineConnected, c_line_connected);
DDCMP_C(LineDisconnected, c_line_disconnected);
DDCMP_C(DataMessageSent, c_data_message_sent);
DDCMP_C(REPMessageSent, c_rep_message_sent);
#undef DDCMP_C

#define DDCMP_A(name, fn) const DDCMP_ACTION name{#name, fn}
DDCMP_A(StartTimer, a_start_timer);
DDCMP_A(StopTimer, a_stop_timer);
DDCMP_A(ResetVariables, a_reset_variables);
DDCMP_A(SendStrt, a_send_strt);
DDCMP_A(SendStack, a_send_stack);
DDCMP_A(SendAck, a_send_ack);
DDCMP_A(SendNak, a_send_nak);
DDCMP_A(SendRep, a_send_rep);
DDCMP_A(SetSACK, a_set_sack);
DDCMP_A(ClearSACK, a_clear_sack);
DDCMP_A(SetSNAK, a_set_snak);
DDCMP_A(ClearSNAK, a_clear_snak);
DDCMP_A(SetSREP, a_set_srep);
DDCMP_A(ClearSREP, a_clear_srep);
DDCMP_A(IncrementR, a_increment_r);
DDCMP_A(SetAeqRESP, a_set_a_eq_resp);
DDCMP_A(SetTequalAplus1, a_set_t_eq_a_plus1);
DDCMP_A(IncrementT, a_increment_t);
DDCMP_A(SetNAKreason3, a_set_nak_reason3);
DDCMP_A(SetNAKReasonCRCError, a_set_nak_reason_crc);
DDCMP_A(NAKMissingPacket, a_nak_missing_packet);
DDCMP_A(IfTleAthenSetTeqAplus1, a_if_t_le_a_then_set_t_eq_a_plus1);
DDCMP_A(IfAltXthenStartTimer, a_if_a_lt_x_then_start_timer);
DDCMP_A(IfAgeXthenStopTimer, a_if_a_ge_x_then_stop_timer);
DDCMP_A(Ignore, a_ignore);
DDCMP_A(GiveBufferToUser, a_give_buffer_to_user);
DDCMP_A(CompleteAckedTransmits, a_complete_acked_transmits);
DDCMP_A(ReTransmitMessageT, a_retransmit_message_t);
DDCMP_A(NotifyDisconnect, a_notify_disconnect);
DDCMP_A(NotifyStartRcvd, a_notify_start_rcvd);
DDCMP_A(NotifyMaintRcvd, a_notify_maint_rcvd);
DDCMP_A(SendDataMessage, a_send_data_message);
DDCMP_A(SendMaintMessage, a_send_maint_message);
DDCMP_A(SetXSetNUM, a_set_x_set_num);
#undef DDCMP_A

// The arrays leave room for five conditions and four actions plus the closing null. Rules 38 and
// 28 already use all of that, so a longer rule needs larger arrays; without the null, the loops in
// ddcmp_dispatch would run past the end.
struct DDCMP_RULE {
    int32_t number;
    DDCMP_LINK_STATE state;
    const DDCMP_CONDITION* conditions[6];  // null-terminated
    DDCMP_LINK_STATE new_state;
    const DDCMP_ACTION* actions[5];        // null-terminated
};

// Short aliases that keep each table row readable; All matches any state and is not a state the
// link is put into.
constexpr DDCMP_LINK_STATE Halt = DDCMP_HALT, IStart = DDCMP_ISTART, AStart = DDCMP_ASTART, Run = DDCMP_RUN,
                           Maintenance = DDCMP_MAINTENANCE, All = DDCMP_ALL;

// Rules 35-39 give the transmitter its priority: a NAK, a REP, a
// retransmission, a new data message, a bare ACK.
const DDCMP_RULE ddcmp_rules[] = {
    {0, All, {&UserHalt}, Halt, {&StopTimer}},
    {1, Halt, {&UserStartup, &LineConnected}, IStart, {&ResetVariables, &SendStrt, &StopTimer}},
    {2, Halt, {&UserMaintenanceMode}, Maintenance, {&ResetVariables}},
    {3, Halt, {&ReceiveMaintMessage}, Maintenance, {&ResetVariables, &NotifyMaintRcvd}},
    {4, IStart, {&TimerNotRunning}, IStart, {&StartTimer}},
    {5, IStart, {&ReceiveStack}, Run, {&SetSACK, &StopTimer}},
    {6, IStart, {&ReceiveStrt}, AStart, {&SendStack, &StartTimer}},
    {7, IStart, {&TimerExpired}, IStart, {&ResetVariables, &SendStrt, &StartTimer}},
    {8, IStart, {&ReceiveMaintMessage}, Maintenance, {&ResetVariables, &NotifyMaintRcvd}},
    {9, IStart, {&ReceiveMessageError}, IStart, {&Ignore}},
    {10, IStart, {&UserSendMessage, &TimerNotRunning}, IStart, {&StartTimer}},
    {11, IStart, {&LineDisconnected}, Halt, {&StopTimer}},
    {12, AStart, {&LineDisconnected}, Halt, {&StopTimer}},
    {13, AStart, {&ReceiveAck}, Run, {&StopTimer}},
    {14, AStart, {&ReceiveDataMsg}, Run, {&StopTimer}},
    {15, AStart, {&ReceiveStack}, Run, {&SetSACK, &StopTimer}},
    {16, AStart, {&TimerExpired}, AStart, {&SendStack, &StartTimer}},
    {17, AStart, {&ReceiveMaintMessage}, Maintenance, {&ResetVariables, &NotifyMaintRcvd}},
    {18, AStart, {&ReceiveMessageError}, AStart, {&Ignore}},
    {19, Run, {&LineDisconnected}, Halt, {&StopTimer, &NotifyDisconnect, &NotifyStartRcvd}},
    {20, Run, {&ReceiveStrt}, Halt, {&NotifyStartRcvd}},
    {21, Run, {&ReceiveMaintMessage}, Maintenance, {&ResetVariables, &NotifyMaintRcvd}},
    {22, Run, {&ReceiveStack}, Run, {&SetSACK}},
    {23, Run, {&ReceiveDataMsg, &NUMGtRplus1}, Run, {&NAKMissingPacket}},
    {24, Run, {&ReceiveDataMsg, &NUMEqRplus1}, Run, {&GiveBufferToUser}},
    {25, Run, {&ReceiveMessageError}, Run, {&SetSNAK, &SetNAKReasonCRCError}},
    {26, Run, {&ReceiveRep, &NumEqR}, Run, {&SetSACK}},
    {27, Run, {&ReceiveRep, &NumNeR}, Run, {&SetSNAK, &SetNAKreason3}},
    {28, Run, {&ReceiveDataMsg, &ALtRESPleN}, Run,
     {&CompleteAckedTransmits, &SetAeqRESP, &IfTleAthenSetTeqAplus1, &IfAgeXthenStopTimer}},
    {29, Run, {&ReceiveAck, &ALtRESPleN}, Run,
     {&CompleteAckedTransmits, &SetAeqRESP, &IfTleAthenSetTeqAplus1, &IfAgeXthenStopTimer}},
    {30, Run, {&ReceiveAck, &RESPleAOrRESPgtN}, Run, {&Ignore}},
    {31, Run, {&ReceiveDataMsg, &RESPleAOrRESPgtN}, Run, {&Ignore}},
    {32, Run, {&ReceiveNak, &ALeRESPleN}, Run, {&CompleteAckedTransmits, &SetAeqRESP, &SetTequalAplus1, &StopTimer}},
    {33, Run, {&ReceiveNak, &RESPleAOrRESPgtN}, Run, {&Ignore}},
    {34, Run, {&TimerExpired}, Run, {&SetSREP}},
    {35, Run, {&TransmitterIdle, &SNAKisSet}, Run, {&SendNak, &ClearSNAK}},
    {36, Run, {&TransmitterIdle, &SNAKisClear, &SREPisSet}, Run, {&SendRep, &ClearSREP}},
    {37, Run, {&TransmitterIdle, &SNAKisClear, &SREPisClear, &TltNplus1}, Run,
     {&ReTransmitMessageT, &IncrementT, &ClearSACK}},
    {38, Run, {&UserSendMessage, &TeqNplus1, &TransmitterIdle, &SNAKisClear, &SREPisClear}, Run,
     {&SendDataMessage, &ClearSACK}},
    {39, Run, {&TransmitterIdle, &SNAKisClear, &SREPisClear, &SACKisSet, &TeqNplus1}, Run, {&SendAck, &ClearSACK}},
    {40, Run, {&DataMessageSent}, Run, {&SetXSetNUM, &IfAltXthenStartTimer, &IfAgeXthenStopTimer}},
    {41, Run, {&REPMessageSent}, Run, {&StartTimer}},
    {42, Maintenance, {&ReceiveMaintMessage}, Maintenance, {&GiveBufferToUser}},
    {43, Maintenance, {&UserSendMessage, &LineConnected, &TransmitterIdle}, Maintenance, {&SendMaintMessage}},
    {44, All, {}, Halt, {}},
};

// Called before the actions run, so the variables shown are the ones the conditions were judged
// on.
void trace_rule(const DDCMP_LINK* lk, const DDCMP_RULE& rule) {
    std::string conditions, actions;
    for (const DDCMP_CONDITION* const* c = rule.conditions; *c; ++c)
        conditions += (conditions.empty() ? "" : " && ") + std::string((*c)->name);
    for (const DDCMP_ACTION* const* a = rule.actions; *a; ++a)
        actions += (actions.empty() ? "" : " + ") + std::string((*a)->name);
    char vars[160];
    std::snprintf(vars, sizeof vars, "(R:%d,N:%d,A:%d,T:%d,X:%d,SACK:%d,SNAK:%d,SREP:%d,NAKed:%d)", lk->R, lk->N, lk->A,
                  lk->T, lk->X, lk->SACK, lk->SNAK, lk->SREP, lk->NAKed);
    trace(lk, DDCMP_DBG_INFO,
          "%s: ddcmp_dispatch(%X) - %s conditions matching for rule %2d(%s)%s,\n"
          "                                           initiating actions (%s)\n",
          link_name(lk).c_str(), lk->events, ddcmp_state_name(lk->state), rule.number, conditions.c_str(), vars,
          actions.c_str());
}

void put_text(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends to the text instead of replacing it, so a decoded packet can be built up from several
// calls.
void put_text(std::string& out, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string piece;
    sim_format_text(piece, fmt, args);
    va_end(args);
    out += piece;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queues.

int32_t insqueue(DDCMP_BUFFER* buf, DDCMP_QUEUE* queue, DDCMP_BUFFER* after) {
    // A buffer lives on one queue at a time, because it has a single pair of links.
    DDCMP_CHECK(buf->queue == nullptr);
    DDCMP_CHECK(after == nullptr || after->queue == queue);
    // A limit of 0 means no limit. At the limit the buffer stays detached and 0 is returned, which
    // callers that wrap the call in DDCMP_CHECK treat as fatal.
    if (queue->limit > 0 && queue->count >= queue->limit) return 0;
    // A null "after" means insertion at the head; passing queue->tail appends, and on an empty
    // queue the tail is null, so both give the same result.
    buf->prev = after;
    buf->next = after ? after->next : queue->head;
    if (buf->next) buf->next->prev = buf;
    else queue->tail = buf;
    if (after) after->next = buf;
    else queue->head = buf;
    buf->queue = queue;
    ++queue->count;
    return 1;
}

// Works from any position, using the queue pointer kept in the buffer. Both links are cleared, so
// code that walks a queue must fetch the successor first.
void remqueue(DDCMP_BUFFER* buf) {
    DDCMP_QUEUE* queue = buf->queue;
    DDCMP_CHECK(queue != nullptr);
    if (buf->prev) buf->prev->next = buf->next;
    else queue->head = buf->next;
    if (buf->next) buf->next->prev = buf->prev;
    else queue->tail = buf->prev;
    buf->next = buf->prev = nullptr;
    buf->queue = nullptr;
    --queue->count;
}

// The total shows whether buffers have gone astray: between operations it should equal the pool
// size.
std::string ddcmp_queue_counts(const DDCMP_LINK* lk) {
    char text[128];
    int32_t total = lk->ack_wait.count + lk->transmit.count + lk->receive.count + lk->completion.count + lk->free.count;
    std::snprintf(text, sizeof text, "(ACKW:%d,XMT:%d,RCV:%d,CMPL:%d,FREE:%d) TOT:%d", lk->ack_wait.count,
                  lk->transmit.count, lk->receive.count, lk->completion.count, lk->free.count, total);
    return text;
}

const char* ddcmp_state_name(DDCMP_LINK_STATE state) {
    switch (state) {
    case DDCMP_HALT: return "Halt";
    case DDCMP_ISTART: return "IStart";
    case DDCMP_ASTART: return "AStart";
    case DDCMP_RUN: return "Run";
    case DDCMP_MAINTENANCE: return "Maintenance";
    default: return "All";
    }
}

// Sets up the queues, numbers and framing state, and places every pool buffer on the free queue.
// The queues hold raw pointers into lk->pool, so the pool must not be resized afterwards except
// through here. The io interface, device, line number and corruption level are not touched.
void ddcmp_init_link(DDCMP_LINK* lk, int32_t pool_size) {
    lk->receive = {"receive", nullptr, nullptr, 0, 0};
    lk->completion = {"completion", nullptr, nullptr, 0, 0};
    lk->transmit = {"transmit", nullptr, nullptr, 0, 0};
    lk->ack_wait = {"ack wait", nullptr, nullptr, 0, 0};
    lk->free = {"free", nullptr, nullptr, 0, 0};
    lk->pool.assign(pool_size, DDCMP_BUFFER{});
    for (DDCMP_BUFFER& buf : lk->pool) DDCMP_CHECK(insqueue(&buf, &lk->free, lk->free.tail));
    // The window for sequence comparisons is the number of buffers. ddcmp_after gives a one-way
    // answer only while it is below 128.
    lk->window = pool_size;
    lk->R = lk->N = lk->A = lk->X = lk->NAKed = 0;
    // T = 1 with N = 0 satisfies T = N + 1, the state in which nothing is due for retransmission.
    lk->T = 1;
    lk->SACK = lk->SNAK = lk->SREP = lk->nak_missing_sent = false;
    lk->nak_reason = lk->rcv_error = 0;
    lk->state = DDCMP_HALT;
    lk->timer_running = false;
    lk->time_remaining = 0;
    lk->dispatch_busy = lk->pending = false;
    lk->events = lk->pending_events = 0;
    lk->rcv_pkt.clear();
    lk->rcv_pkt_size = lk->rcv_pkt_want = 0;
    lk->rcv_msg = nullptr;
    lk->rcv_msg_len = 0;
    lk->xmt_buffer = nullptr;
    lk->sent_data = lk->sent_rep = lk->last_sent_data = lk->last_sent_rep = false;
    lk->xmt_pkt.clear();
    lk->xmt_pkt_done = 0;
    lk->stats = DDCMP_STATS{};
}

void ddcmp_seed_troll(DDCMP_LINK* lk, uint32_t seed) { lk->troll_random.seed(seed); }

// Takes each byte low nibble first. From 0, byte 0x01 gives 0xCC01 after one step and 0xC0C1 after
// two. Feeding in that CRC, low byte 0xC1 and then 0xC0, brings the value back to 0, which is why
// receivers test a whole block, CRC included, against zero.
uint16_t ddcmp_crc16(uint16_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        crc = static_cast<uint16_t>((crc >> 4) ^ crc_nibble_table[crc & 0xF]);
        crc = static_cast<uint16_t>((crc >> 4) ^ crc_nibble_table[crc & 0xF]);
    }
    return crc;
}

bool ddcmp_after(const DDCMP_LINK* lk, uint8_t y, uint8_t x) {
    // The cast gives the forward distance modulo 256: y = 2 and x = 254 give 4. Equal numbers give
    // 0 and are not "after".
    int32_t distance = static_cast<uint8_t>(y - x);
    return distance >= 1 && distance <= lk->window;
}

// ---------------------------------------------------------------------------
// The engine.

void ddcmp_dispatch(DDCMP_LINK* lk, uint32_t events) {
    // Actions can lead back here, for example when a message with no line delay completes at once.
    // Such events are merged and run after the current pass, so rules are not applied in the
    // middle of another rule.
    if (lk->dispatch_busy) {
        lk->pending_events |= events;
        lk->pending = true;
        return;
    }
    lk->events |= events;
    lk->dispatch_busy = true;
    // Latches what was sent for this pass and clears the originals, so that a transmission
    // finishing during the pass is recorded for the next one.
    if (lk->events & DDCMP_EVENT_XMIT_DONE) {
        lk->last_sent_data = lk->sent_data;
        lk->last_sent_rep = lk->sent_rep;
        lk->last_sent_num = lk->sent_num;
        lk->sent_data = lk->sent_rep = false;
    }
    lk->rcv_error = 0;
    if ((lk->events & DDCMP_EVENT_PKT_RCVD) && lk->rcv_msg != nullptr) {
        // The check covers the header and its CRC together, so a good header gives 0. The data
        // part is tested only when the header is sound, and a control message has none.
        if (lk->rcv_msg_len < DDCMP_HEADER_SIZE || ddcmp_crc16(0, lk->rcv_msg, DDCMP_HEADER_SIZE) != 0)
            lk->rcv_error = DDCMP_NAK_HCRC;
        else if (lk->rcv_msg[0] != DDCMP_ENQ &&
                 (lk->rcv_msg_len < 10 ||
                  ddcmp_crc16(0, lk->rcv_msg + DDCMP_HEADER_SIZE, lk->rcv_msg_len - DDCMP_HEADER_SIZE) != 0))
            lk->rcv_error = DDCMP_NAK_DCRC;
    }
    bool fired = false;
    // One pass goes through the whole table in order, and several rules may fire. A data message
    // is judged by its NUM in rules 23 and 24 and again by its RESP in rules 28 and 31.
    for (const DDCMP_RULE& rule : ddcmp_rules) {
        // The last rule has no conditions and serves as the end marker; its new state is not
        // applied.
        if (rule.conditions[0] == nullptr) break;
        // Compared with the state as it is now, so a change takes effect for the rules further
        // down. A data message in AStart moves the link to Run by rule 14, and rule 24 can then
        // deliver it in the same pass. Reordering rules changes this behaviour.
        if (rule.state != DDCMP_ALL && rule.state != lk->state) continue;
        bool match = true;
        // Conditions see the results of earlier rules: once rule 35 has put a NAK on a line with a
        // byte delay, TransmitterIdle fails for rules 36 to 39.
        for (const DDCMP_CONDITION* const* c = rule.conditions; *c && match; ++c) match = (*c)->test(lk);
        if (!match) continue;
        if (traced(lk, DDCMP_DBG_INFO)) trace_rule(lk, rule);
        for (const DDCMP_ACTION* const* a = rule.actions; *a; ++a) (*a)->run(lk);
        if (rule.new_state != lk->state)
            trace(lk, DDCMP_DBG_INFO, "%s: ddcmp_dispatch(%X) - state changing from %s to %s\n",
                  link_name(lk).c_str(), lk->events, ddcmp_state_name(lk->state), ddcmp_state_name(rule.new_state));
        // Set after the actions, so this overrides the Halt that ResetVariables stores.
        lk->state = rule.new_state;
        fired = true;
    }
    if (fired)
        trace(lk, DDCMP_DBG_INFO, "%s: ddcmp_dispatch(%X) - queues: %s\n", link_name(lk).c_str(), lk->events,
              ddcmp_queue_counts(lk).c_str());
    lk->dispatch_busy = false;
    // Cleared before the rerun, so that a packet or timer event already handled is not handled
    // twice.
    lk->events = 0;
    if (lk->pending) {
        // Copied and cleared first, because the nested call may gather new pending events of its
        // own.
        uint32_t more = lk->pending_events;
        lk->pending = false;
        lk->pending_events = 0;
        ddcmp_dispatch(lk, more);
        lk->io->service();
    }
}

// Returns whether further ticks are wanted. From 4, three calls return true; the fourth reaches 0,
// dispatches the timer event and returns true only if a rule has started the timer again. In Run,
// expiry sets SREP, and the timer restarts once the REP has been sent.
bool ddcmp_timer_tick(DDCMP_LINK* lk) {
    if (!lk->timer_running || lk->time_remaining <= 0) return false;
    if (--lk->time_remaining == 0) {
        ddcmp_dispatch(lk, DDCMP_EVENT_TIMER);
        return lk->timer_running && lk->time_remaining > 0;
    }
    return true;
}

// Collects bytes into frames and dispatches each complete one. A partial frame stays in rcv_pkt
// between calls and is continued by the next. Reading stops when no receive buffer is posted, so
// bytes are then left with the io interface. The result is 1 if at least one frame was dispatched.
int32_t ddcmp_receive_frames(DDCMP_LINK* lk) {
    int32_t processed = 0;
    while (lk->io->running() && lk->receive.count > 0) {
        uint8_t byte;
        if (!lk->io->getc(&byte)) break;
        if (lk->rcv_pkt_size == 0) {
            // Fill bytes are skipped only between frames; inside a frame the same values are
            // ordinary data.
            if (byte == DDCMP_SYN || byte == 0xFF) {
                trace(lk, DDCMP_DBG_RCVPKT, "Ignoring Interframe Sync Character\n");
                continue;
            }
            if (byte != DDCMP_ENQ && byte != DDCMP_SOH && byte != DDCMP_DLE) {
                trace(lk, DDCMP_DBG_RCVPKT, "Ignoring unexpected byte in DDCMP mode\n");
                continue;
            }
            // Until the header is complete, its 8 bytes are all that is known to be needed. A data
            // or maintenance header then raises this to count + 10, so a count of 300 makes 310.
            lk->rcv_pkt_want = DDCMP_HEADER_SIZE;
        }
        if (lk->rcv_pkt.size() <= lk->rcv_pkt_size) lk->rcv_pkt.resize(lk->rcv_pkt.size() + 512);
        lk->rcv_pkt[lk->rcv_pkt_size++] = byte;
        // A data header that fails its CRC gives no trustworthy count: it is
        // delivered alone (as a header error) and framing starts again.
        if (lk->rcv_pkt_size == DDCMP_HEADER_SIZE && lk->rcv_pkt[0] != DDCMP_ENQ &&
            ddcmp_crc16(0, lk->rcv_pkt.data(), DDCMP_HEADER_SIZE) == 0)
            lk->rcv_pkt_want = data_count(lk->rcv_pkt.data()) + 10;
        if (lk->rcv_pkt_size < lk->rcv_pkt_want) continue;

        size_t length = lk->rcv_pkt_size;
        // Reset before dispatch so the next byte begins a new frame; the bytes themselves stay in
        // rcv_pkt for the rules to read.
        lk->rcv_pkt_size = 0;
        if (traced(lk, DDCMP_DBG_RCVPKT)) {
            std::string title = lk->single_line ? "<<< RCV Packet" : "Line" + std::to_string(lk->line) + ": <<< RCV Packet";
            ddcmp_trace_packet(DDCMP_DBG_RCVPKT, lk->dptr, title.c_str(), lk->rcv_pkt.data(), length);
        }
        // Damage is done before ddcmp_dispatch checks the CRCs, so it is noticed like real line
        // noise. A dropped frame is not counted as received.
        if (ddcmp_troll(lk, lk->rcv_pkt.data(), length, true, lk->corruption)) continue;
        ++processed;
        ++lk->stats.buffers_received;
        if (lk->rcv_pkt[0] == DDCMP_ENQ) ++lk->stats.control_received;
        lk->rcv_msg = lk->rcv_pkt.data();
        lk->rcv_msg_len = length;
        ddcmp_dispatch(lk, DDCMP_EVENT_PKT_RCVD);
        // The pointer refers into rcv_pkt, which the next frame overwrites, so it is valid only
        // during the dispatch.
        lk->rcv_msg = nullptr;
        lk->rcv_msg_len = 0;
    }
    return processed > 0 ? 1 : 0;
}

// Sends from the head of the transmit queue for as long as the transmitter is free. A host message
// without a header stops the loop until a rule numbers it. The buffer being sent stays on the
// queue until ddcmp_transmit_complete removes it.
void ddcmp_start_transmit(DDCMP_LINK* lk) {
    if (!lk->io->connected()) return;
    while (lk->xmt_buffer == nullptr) {
        DDCMP_BUFFER* buf = lk->transmit.head;
        if (buf == nullptr || buf->msg.size() < DDCMP_HEADER_SIZE || buf->msg[0] == 0) break;
        // Only data messages, ACKs and NAKs carry RESP; it is brought up to
        // date as the message leaves.
        bool carries_resp = buf->msg[0] == DDCMP_SOH ||
                            (buf->msg[0] == DDCMP_ENQ && (buf->msg[1] == DDCMP_CTL_ACK || buf->msg[1] == DDCMP_CTL_NAK));
        // A message may have waited while R moved on: an ACK built with RESP 5 leaves with 6 if R
        // is now 6. This must come before framing, which computes the header CRC over RESP.
        if (lk->state != DDCMP_MAINTENANCE && carries_resp && buf->msg[3] != lk->R) {
            trace(lk, DDCMP_DBG_INFO, "%s: Packet RESP fixup from %d to %d %s\n", link_name(lk).c_str(), buf->msg[3],
                  lk->R, ddcmp_queue_counts(lk).c_str());
            buf->msg[3] = lk->R;
        }
        // On failure the buffer is still at the head and xmt_buffer is still null, so a later call
        // tries the same message again.
        if (ddcmp_frame_packet(lk, buf->msg.data(), buf->msg.size(), lk->corruption) != SCPE_OK) break;
        lk->xmt_buffer = buf;
        if (buf->msg[0] == DDCMP_ENQ) ++lk->stats.control_sent;
        int32_t delay = lk->io->byte_delay();
        if (delay > 0) {
            // The product is formed in 64 bits and capped at INT32_MAX, since a long message with
            // a large byte delay could overflow 32 bits.
            int32_t total = static_cast<int32_t>(std::min<int64_t>(int64_t(delay) * int64_t(buf->msg.size()), INT32_MAX));
            buf->return_time = lk->io->now() + total;
            lk->io->activate_transmit(total);
            break;
        }
        // Without a delay the message counts as sent at once, which frees the transmitter and lets
        // the loop take the next one.
        ddcmp_transmit_complete(lk);
    }
}

// Finishes the buffer on the line: reports it to the rules, then files it for acknowledgement,
// completion, another sending or the free pool. With nothing on the line it does nothing.
void ddcmp_transmit_complete(DDCMP_LINK* lk) {
    DDCMP_BUFFER* buf = lk->xmt_buffer;
    if (buf == nullptr) return;
    // Recorded before the dispatch below, which latches these fields for DataMessageSent and
    // REPMessageSent.
    if (buf->msg[0] == DDCMP_SOH) {
        lk->sent_data = true;
        lk->sent_num = buf->msg[4];
    } else if (buf->msg[0] == DDCMP_ENQ && buf->msg[1] == DDCMP_CTL_REP) {
        lk->sent_rep = true;
    }
    ddcmp_dispatch(lk, DDCMP_EVENT_XMIT_DONE);
    // Removed by its own pointer and not as the head, because control messages may have been
    // inserted in front of it while it was on the line.
    if (buf->queue == &lk->transmit) remqueue(buf);
    ++lk->stats.buffers_sent;
    if (buf->kind == DDCMP_BUF_TRANSMIT) {
        // The data length without the 8 header bytes and 2 CRC bytes.
        buf->actual_bytes = static_cast<int32_t>(buf->msg.size()) - 10;
        if (buf->queue) remqueue(buf);
        if (buf->msg[0] == 0) {
            // A restart cleared its header while it was on the line: it goes
            // again, first.
            DDCMP_CHECK(insqueue(buf, &lk->transmit, nullptr));
        } else if (buf->msg[0] == DDCMP_SOH && before_or_equal(lk, buf->msg[4], lk->A)) {
            // The peer acknowledged this retransmission while it was on the
            // line; on the ack-wait queue no later ACK would reach it.
            DDCMP_CHECK(insqueue(buf, &lk->completion, lk->completion.tail));
        } else {
            DDCMP_CHECK(insqueue(buf, &lk->ack_wait, lk->ack_wait.tail));
        }
    } else {
        return_to_pool(lk, buf, false);
    }
    // Cleared only after the buffer has its new place, so no rule can start another transmission
    // while this one is being filed.
    lk->xmt_buffer = nullptr;
    // Event 1 was looked at with the transmitter still busy; what is owed
    // (an ACK, a NAK, a REP, the next message) goes out now that it is free.
    ddcmp_dispatch(lk, 0);
}

// Fills in the CRCs in the caller's message, low byte first, and sends it. It must run again after
// any header change.
t_stat ddcmp_frame_packet(DDCMP_LINK* lk, uint8_t* msg, size_t length, int32_t) {
    uint16_t crc = ddcmp_crc16(0, msg, 6);
    msg[6] = static_cast<uint8_t>(crc & 0xFF);
    msg[7] = static_cast<uint8_t>(crc >> 8);
    // Control messages are 8 bytes and have no data CRC. A message with no data is 10 bytes, and
    // its last two stay at the zeros set by ddcmp_queue_transmit, which are the right CRC for no
    // data.
    if (length > DDCMP_HEADER_SIZE + 2) {
        crc = ddcmp_crc16(0, msg + DDCMP_HEADER_SIZE, length - DDCMP_HEADER_SIZE - 2);
        msg[length - 2] = static_cast<uint8_t>(crc & 0xFF);
        msg[length - 1] = static_cast<uint8_t>(crc >> 8);
    }
    return ddcmp_send_packet(lk, msg, length);
}

// Picks up at xmt_pkt_done, so it can be called again after the io interface refuses a byte. True
// means that nothing is left, which is also the answer before any packet has been stored.
bool ddcmp_send_remaining(DDCMP_LINK* lk) {
    while (lk->xmt_pkt_done < lk->xmt_pkt.size()) {
        if (lk->io->putc(lk->xmt_pkt[lk->xmt_pkt_done]) != SCPE_OK) break;
        ++lk->xmt_pkt_done;
    }
    lk->io->flush();
    return lk->xmt_pkt_done >= lk->xmt_pkt.size();
}

// Stores a copy of the message and writes as much as the line accepts. SCPE_OK does not mean that
// every byte has gone; the rest waits for a later ddcmp_send_remaining.
t_stat ddcmp_send_packet(DDCMP_LINK* lk, const uint8_t* msg, size_t length) {
    if (!lk->io->connected()) return SCPE_LOST;
    // The previous packet has to be out completely before xmt_pkt is overwritten, or its tail
    // would be lost in mid-frame.
    if (!ddcmp_send_remaining(lk)) {
        trace(lk, DDCMP_DBG_XMTPKT, "Skipped Sending Packet - Transmit Busy\n");
        return SCPE_STALL;
    }
    lk->xmt_pkt.assign(msg, msg + length);
    lk->xmt_pkt_done = 0;
    if (traced(lk, DDCMP_DBG_XMTPKT)) {
        std::string title = lk->single_line ? ">>> XMT Packet" : "Line" + std::to_string(lk->line) + ": >>> XMT Packet";
        ddcmp_trace_packet(DDCMP_DBG_XMTPKT, lk->dptr, title.c_str(), lk->xmt_pkt.data(), length);
    }
    if (ddcmp_troll(lk, lk->xmt_pkt.data(), length, false, lk->corruption)) {
        lk->xmt_pkt_done = length;  // a dropped packet counts as written
        return SCPE_OK;
    }
    ++lk->stats.packets_sent;
    ddcmp_send_remaining(lk);
    return lk->io->connected() ? SCPE_OK : SCPE_LOST;
}

// Simulates a bad line by dropping or damaging packets at random; true means the packet is to be
// treated as lost. A corruption level of 0 or less turns it off, and anything shorter than a
// header is passed unchanged.
bool ddcmp_troll(DDCMP_LINK* lk, uint8_t* msg, size_t length, bool receiving, int32_t corruption) {
    if (corruption <= 0 || length < DDCMP_HEADER_SIZE) return false;
    const char* direction = receiving ? "RCV" : "XMT";
    uint32_t bits = receiving ? DDCMP_DBG_RCVPKT : DDCMP_DBG_XMTPKT;
    int64_t r = lk->troll_random() % 32768;
    int64_t m = corruption;
    if (msg[0] == DDCMP_ENQ) {
        // Scales the random number to 0..1999. With corruption 10, values 0 to 10 drop the
        // message, 11 to 20 damage its header CRC, and the rest leave it alone.
        int64_t b = r * 2000 / 32768;
        if (b > 2 * m) return false;
        if (b > m) {
            msg[6] ^= receiving ? 76 : 108;
            trace(lk, bits, "troll bit a %s control message\n", direction);
            return false;
        }
        trace(lk, bits, "troll ate a %s control message\n", direction);
        return true;
    }
    const char* kind = msg[0] == DDCMP_DLE ? "maintenance" : "data";
    // Data has a third outcome, so the range is 0..2999. With corruption 10, values 0 to 10 drop
    // the message, 11 to 20 damage the header CRC and 21 to 30 the data part.
    int64_t b = r * 3000 / 32768;
    if (b > 3 * m) return false;
    if (b > 2 * m) {
        // The length test is needed because a data header that failed its CRC arrives alone, with
        // no byte at index 8.
        if (length > DDCMP_HEADER_SIZE) msg[8] ^= receiving ? 76 : 108;
        trace(lk, bits, "troll bit %s %s DCRC\n", direction, kind);
        return false;
    }
    if (b > m) {
        msg[6] ^= receiving ? 84 : 116;
        trace(lk, bits, "troll bit a %s %s message\n", direction, kind);
        return false;
    }
    trace(lk, bits, "troll ate a %s %s message\n", direction, kind);
    return true;
}

// Turns a packet into text of one or more lines, each ended by a newline, without changing the
// packet. Damaged packets are described too, with their CRC results. An empty packet, or a data
// packet shorter than a header, gives an empty string.
std::string ddcmp_decode_packet(const uint8_t* msg, size_t length) {
    std::string out;
    if (length == 0) return out;
    // An empty range counts as BAD, so a header that arrived alone shows its data CRC as bad.
    auto crc_text = [&](size_t from, size_t to) {
        return (to <= length && to > from && ddcmp_crc16(0, msg + from, to - from) == 0) ? "OK" : "BAD";
    };
    if (msg[0] == DDCMP_ENQ) {
        if (length < DDCMP_HEADER_SIZE) {
            put_text(out, "Unexpected Control Message Length: %d expected %d\n", static_cast<int>(length), 8);
            return out;
        }
        put_text(out, "Control: Type: %d ", msg[1]);
        static const char* const reasons[32] = {
            "", " (HCRC)", " (DCRC)", " (REPREPLY)", "", "", "", "", " (NOBUF)", " (RXOVR)", "", "", "", "", "", "",
            " (TOOLONG)", " (HDRFMT)",
        };
        // The subfield can reach 63 while the table has 32 entries, and those not listed at its
        // end are null; the NAK case checks for both before using one.
        uint8_t sub = msg[2] & 0x3F;
        switch (msg[1]) {
        case DDCMP_CTL_ACK:
            put_text(out, "(ACK) ACKSUB: %d, Flags: %s, Resp: %d\n", sub, flag_letters(msg[2]), msg[3]);
            break;
        case DDCMP_CTL_NAK:
            put_text(out, "(NAK) Reason: %d%s, Flags: %s, Resp: %d\n", sub, sub < 32 && reasons[sub] ? reasons[sub] : "",
                     flag_letters(msg[2]), msg[3]);
            break;
        case DDCMP_CTL_REP:
            put_text(out, "(REP) REPSUB: %d, Num: %d, Flags: %s\n", sub, msg[4], flag_letters(msg[2]));
            break;
        case DDCMP_CTL_STRT: put_text(out, "(STRT) STRTSUB: %d, Flags: %s\n", sub, flag_letters(msg[2])); break;
        case DDCMP_CTL_STACK: put_text(out, "(STACK) STCKSUB: %d, Flags: %s\n", sub, flag_letters(msg[2])); break;
        default: put_text(out, "(Unknown=0%o)\n", msg[1]); break;
        }
        if (length != DDCMP_HEADER_SIZE)
            put_text(out, "Unexpected Control Message Length: %d expected %d\n", static_cast<int>(length), 8);
        if (ddcmp_crc16(0, msg, DDCMP_HEADER_SIZE) != 0) put_text(out, "Unexpected Message CRC\n");
        return out;
    }
    if (length < DDCMP_HEADER_SIZE) return out;
    const char* header = crc_text(0, DDCMP_HEADER_SIZE);
    const char* data = crc_text(DDCMP_HEADER_SIZE, length);
    if (msg[0] == DDCMP_SOH)
        put_text(out, "Data Message, Count: %d, Num: %d, Flags: %s, Resp: %d, HDRCRC: %s, DATACRC: %s\n", data_count(msg),
                 msg[4], flag_letters(msg[2]), msg[3], header, data);
    else
        put_text(out, "Maintenance Message, Count: %d, Flags: %s, Addr: %d, HDRCRC: %s, DATACRC: %s\n", data_count(msg),
                 flag_letters(msg[2]), msg[5], header, data);
    return out;
}

void ddcmp_trace_packet(uint32_t bits, DEVICE* dptr, const char* title, const uint8_t* msg, size_t length) {
    if (!sim_dbg_enabled(bits, dptr)) return;
    sim_dbg_dev(bits, dptr, "%s  len: %d\n", title, static_cast<int>(length));
    std::string decoded = ddcmp_decode_packet(msg, length);
    // Each decoded line is given to the debug output in its own call, without its newline, as the
    // format adds one.
    for (size_t start = 0; start < decoded.size();) {
        size_t end = decoded.find('\n', start);
        if (end == std::string::npos) end = decoded.size();
        sim_dbg_dev(bits, dptr, "%.*s\n", static_cast<int>(end - start), decoded.c_str() + start);
        start = end + 1;
    }
    // The decoded text appears for either packet trace bit; the hex dump needs this further bit in
    // the device's mask.
    if ((dptr->debug_mask & DDCMP_DBG_PKTDATA) == 0) return;
    // Lines equal to the one above are folded, except the last.
    std::string previous;
    size_t fold_start = 0;
    bool folding = false;
    for (size_t off = 0; off < length; off += 16) {
        std::string hex, text;
        for (size_t i = off; i < off + 16 && i < length; ++i) {
            char cell[4];
            std::snprintf(cell, sizeof cell, " %02X", msg[i]);
            hex += cell;
            text += std::isprint(msg[i]) ? static_cast<char>(msg[i]) : '.';
        }
        std::string line = hex + "|" + text;
        // For 64 zero bytes, offset 0 is printed, 0x10 and 0x20 are folded, and 0x30 is printed
        // because it is the last line. The fold notice reads "0010 thru 0020 same as above" and
        // comes just before that line.
        if (off > 0 && line == previous && off + 16 < length) {
            if (!folding) fold_start = off;
            folding = true;
            continue;
        }
        if (folding) {
            sim_dbg_dev(bits, dptr, "%04X thru %04X same as above\n", static_cast<unsigned>(fold_start),
                        static_cast<unsigned>(off - 16));
            folding = false;
        }
        // Sixteen cells of three characters fill the 48 columns, so a shorter last line keeps its
        // text aligned.
        sim_dbg_dev(bits, dptr, "%04X%-48s %s\n", static_cast<unsigned>(off), hex.c_str(), text.c_str());
        previous = line;
    }
}

// ---------------------------------------------------------------------------
// Host side.

bool ddcmp_queue_transmit(DDCMP_LINK* lk, uint32_t address, const uint8_t* data, int32_t count) {
    // Refused before a buffer is taken, as the header has only 14 bits for the count.
    if (count < 0 || count > DDCMP_MAX_COUNT) return false;
    DDCMP_BUFFER* buf = lk->free.head;
    if (buf == nullptr) {
        trace(lk, DDCMP_DBG_INFO, "%s: Failed to queue %s buffer address=0x%08x, queue full %s\n",
              link_name(lk).c_str(), "transmit", address, ddcmp_queue_counts(lk).c_str());
        return false;
    }
    buf = get_free_buffer(lk);
    buf->kind = DDCMP_BUF_TRANSMIT;
    buf->address = address;
    buf->count = count;
    // Space for header, data and data CRC: 100 bytes of data make 110, with the data at 8 to 107.
    // The zero fill is also what marks the message as not yet numbered.
    buf->msg.assign(static_cast<size_t>(count) + 10, 0);
    // The data is copied, so the caller's memory is free for reuse on return.
    if (count > 0) std::memcpy(buf->msg.data() + DDCMP_HEADER_SIZE, data, count);
    DDCMP_CHECK(insqueue(buf, &lk->transmit, lk->transmit.tail));
    trace(lk, DDCMP_DBG_INFO, "%s: Queued %s buffer address=0x%08x count=%d %s\n", link_name(lk).c_str(), "transmit",
          address, count, ddcmp_queue_counts(lk).c_str());
    // Nothing is sent from here; the message waits until a later ddcmp_dispatch lets a rule give
    // it a header.
    return true;
}

// Posts a host buffer by address and size only; a_give_buffer_to_user fills the buffers in the
// order they were posted. False means that the pool is empty and nothing was queued.
bool ddcmp_queue_receive(DDCMP_LINK* lk, uint32_t address, int32_t count) {
    DDCMP_BUFFER* buf = lk->free.head;
    if (buf == nullptr) {
        trace(lk, DDCMP_DBG_INFO, "%s: Failed to queue %s buffer address=0x%08x, queue full %s\n",
              link_name(lk).c_str(), "receive", address, ddcmp_queue_counts(lk).c_str());
        return false;
    }
    buf = get_free_buffer(lk);
    buf->kind = DDCMP_BUF_RECEIVE;
    buf->address = address;
    buf->count = count;
    DDCMP_CHECK(insqueue(buf, &lk->receive, lk->receive.tail));
    trace(lk, DDCMP_DBG_INFO, "%s: Queued %s buffer address=0x%08x count=%d %s\n", link_name(lk).c_str(), "receive",
          address, count, ddcmp_queue_counts(lk).c_str());
    return true;
}

// Only a look: the buffer stays on the queue, and a null result means that nothing has completed.
// The pointer should not be used after ddcmp_release_completion, which clears the message and
// returns the buffer to the pool.
DDCMP_BUFFER* ddcmp_completion_head(DDCMP_LINK* lk) { return lk->completion.head; }

// Releases the oldest completion, the one ddcmp_completion_head returns; on an empty queue it does
// nothing. Completed buffers count against the pool until released, and an empty pool stops
// further queueing.
void ddcmp_release_completion(DDCMP_LINK* lk) {
    if (DDCMP_BUFFER* buf = lk->completion.head) return_to_pool(lk, buf, false);
}
