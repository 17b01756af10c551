// The host's side of an MSCP port on the Unibus harness, shared by the disk
// (RQ) and tape (TQ) tests: a communications area in memory with a
// response ring and a command ring, command packets posted to the ring,
// responses collected as the port hands the descriptors back. A fixture
// derives from MscpHost<itself> and says which device is the port (port())
// and whether one of its drives has a transfer with an I/O thread
// (io_in_flight()).
#pragma once

#include "unibus_harness.h"

#include "sim_setshow.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace mscp_host {

using Packet = std::array<uint16_t, 32>;

constexpr uint32_t OWN = 0x80000000u, FLAG = 0x40000000u;
constexpr uint32_t COMM = 0x1000;        // response ring, then command ring
constexpr uint32_t CMD_BUF = 0x2000;     // 32 command packets of 0x80 bytes
constexpr uint32_t RSP_BUF = 0x3000;     // 32 response packets of 0x80 bytes
constexpr uint32_t DATA = 0x8000;        // transfer buffers
constexpr uint16_t S1_DEFAULT = 0x9BB5;  // rings of 8 and 8, IE, vector 0xD4

inline uint32_t get32(const Packet& p, int w) { return p[w] | (static_cast<uint32_t>(p[w + 1]) << 16); }
inline void put32(Packet& p, int w, uint32_t v) {
    p[w] = static_cast<uint16_t>(v);
    p[w + 1] = static_cast<uint16_t>(v >> 16);
}

template <class Fixture>
class MscpHost : public unibus::UnibusHarness {
protected:
    static DEVICE& port_dev() { return Fixture::port(); }
    uint32_t ip() { return reg_ua(port_dev(), 0); }
    uint32_t sa() { return reg_ua(port_dev(), 1); }

    // One SA write, run until the port has answered it.
    void step(uint16_t value) {
        wr(sa(), value);
        run_until([] { return !sim_is_active(&port_dev().units[5]); }, 10);
    }

    uint32_t rsp_desc_addr(int i) const { return comm_ + 4 * static_cast<uint32_t>(i); }
    uint32_t cmd_desc_addr(int i) const { return comm_ + 4 * static_cast<uint32_t>(rsp_len_ + i); }
    static uint32_t mem32(uint32_t pa) { return mem_word(pa) | (static_cast<uint32_t>(mem_word(pa + 2)) << 16); }
    static void put_mem32(uint32_t pa, uint32_t v) {
        mem_put_word(pa, static_cast<uint16_t>(v));
        mem_put_word(pa + 2, static_cast<uint16_t>(v >> 16));
    }

    // Offers response slot i to the port.
    void offer(int i) { put_mem32(rsp_desc_addr(i), OWN | FLAG | (RSP_BUF + 0x80 * static_cast<uint32_t>(i) + 4)); }

    // Places a command in the next command slot (or points the slot at
    // `text`) and starts polling.
    void post(const Packet& p, uint32_t text = 0) {
        uint32_t buf = CMD_BUF + 0x80 * static_cast<uint32_t>(cmd_idx_);
        for (int w = 0; w < 32; w++) mem_put_word(buf + 2 * static_cast<uint32_t>(w), p[w]);
        put_mem32(cmd_desc_addr(cmd_idx_), OWN | FLAG | (text ? text : buf + 4));
        cmd_idx_ = (cmd_idx_ + 1) % cmd_len_;
        rd(ip());
    }

    // The next response the port delivers, read from its slot; the slot
    // is offered again.
    std::optional<Packet> response(int32_t max_events = 200000) {
        uint32_t d = rsp_desc_addr(rsp_idx_);
        if (!run_until_quiet([&] { return (mem32(d) & OWN) == 0; }, max_events)) return std::nullopt;
        uint32_t buf = (mem32(d) & 0x3FFFFE) - 4;
        Packet p{};
        for (int w = 0; w < 32; w++) p[w] = mem_word(buf + 2 * static_cast<uint32_t>(w));
        offer(rsp_idx_);
        rsp_idx_ = (rsp_idx_ + 1) % rsp_len_;
        return p;
    }

    // run_until that also waits (at most 10 s) for transfers with the I/O
    // threads under SET ASYNCH: their completions come through the posting list.
    bool run_until_quiet(const std::function<bool()>& held, int32_t max_events = 200000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!run_until(held, max_events)) {
            // Only an empty queue can be waiting for an I/O thread; one
            // still busy after max_events is not going to hold.
            if (stop_status != SCPE_OK || sim_event_queue != SIM_QUEUE_END) return false;
            // Busy is read before the drain: the I/O thread posts its
            // completion before it counts as done, so a thread found idle
            // here has posted already and the drain collects it.
            bool busy = Fixture::io_in_flight();
            sim_async_drain();
            if (sim_event_queue != SIM_QUEUE_END) continue;
            if (!busy || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    Packet exchange(const Packet& cmd) {
        post(cmd);
        std::optional<Packet> r = response();
        EXPECT_TRUE(r.has_value()) << "no response to opcode " << cmd[6];
        return r.value_or(Packet{});
    }

    std::string show(const char* what) {
        return bustest::show_with([&](FILE* f) { EXPECT_EQ(show_dispatch(f, what), SCPE_OK) << what; });
    }

    int rsp_len_ = 8, cmd_len_ = 8, cmd_idx_ = 0, rsp_idx_ = 0;
    uint32_t comm_ = COMM;
    int32_t saved_async_ = 0;
};

}  // namespace mscp_host
