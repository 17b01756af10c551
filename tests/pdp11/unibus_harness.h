// Unibus device harness: one real controller (or several) on the machine's
// bus, reached the way the processor reaches it.
//
// - Registers by Unibus address (0760000-0777777), word and byte, through
//   the I/O page tables the machine builds at run start (ubus_iopage_rd/wr).
// - Memory and the adapter's map for DMA: direct maps, and the two faults a
//   controller must survive (an invalid map entry, a page past memory).
// - Requests: the device's bit in the request words, and the vector the
//   adapter hands out on acknowledge.
// - Time: runs the event queue (and the interval timer's ticks, when the
//   test starts the clock) until a condition holds, bounded in events, and
//   reports the status a service stopped with.
//
// Controller tests build on this class; their cases are rows of tables.
// The stand-in controllers and the machine reset come from bustest::BusTest.
#pragma once

#include "../vax/unibus_fixture.h"

#include <functional>
#include <vector>

#include "sim_attach.h"
#include "sim_print.h"

namespace unibus {

constexpr uint32_t UB_IOPAGE = 0760000;  // first Unibus address of the I/O page
constexpr uint32_t MAP_VALID = 0x80000000;
constexpr uint32_t PAGE = 512;           // bytes per map entry

// The processor's physical address of a Unibus I/O page address.
inline uint32_t iopage_pa(uint32_t ua) { return IOPAGE_BASE + (ua & (IOPAGE_SIZE - 1)); }
// The Unibus address of a controller register given its physical address.
inline uint32_t iopage_ua(uint32_t pa) { return UB_IOPAGE + (pa - IOPAGE_BASE); }

class UnibusHarness : public bustest::BusTest {
protected:
    void TearDown() override {
        for (Installed& d : installed_) {
            for (uint32_t u = 0; u < d.dev->unit_count; u++)
                if (d.dev->units[u].flags & UNIT_ATTACHED) sim_detach_unit(d.dev, &d.dev->units[u]);
            d.dev->flags = d.flags;
        }
        if (clock_on_) stop_clock();
        bustest::BusTest::TearDown();
        // Back to the machine's own addresses and state.
        for (Installed& d : installed_) d.dev->reset(d.dev);
        installed_.clear();
    }

    // Puts a real controller on the bus: enabled, reset (which autoconfigures
    // it) and entered in the I/O page tables. Its flags come back afterwards.
    void install(DEVICE& dev) {
        installed_.push_back({&dev, dev.flags});
        dev.flags &= ~DEVICE_DISABLED;
        int32_t slot = 3;
        while (machine_device_list[slot] != nullptr) slot++;
        machine_device_list[slot] = &dev;
        reset_bus();
    }

    // Resets every device in the list, as RESET does, and rebuilds the tables.
    void reset_bus() {
        for (DEVICE** dp = machine_device_list; *dp != nullptr; ++dp)
            if ((*dp)->reset != nullptr) {
                ASSERT_EQ((*dp)->reset(*dp), SCPE_OK) << (*dp)->name;
            }
        ASSERT_EQ(sys_build_io_tables(), SCPE_OK);
    }

    static BUSINFO& bus(DEVICE& dev) { return *static_cast<BUSINFO*>(dev.context); }
    // Unibus address of register `reg` (counted in words) of a controller.
    static uint32_t reg_ua(DEVICE& dev, int32_t reg) {
        return iopage_ua(bus(dev).base) + 2 * static_cast<uint32_t>(reg);
    }

    // --- Registers -------------------------------------------------------
    static bool answers(uint32_t ua) {
        return ubus_iopage_rd[ubus_iopage_index(iopage_pa(ua))] != nullptr;
    }
    static int32_t rd(uint32_t ua) {
        int32_t v = 0;
        auto fn = ubus_iopage_rd[ubus_iopage_index(iopage_pa(ua))];
        EXPECT_NE(fn, nullptr) << "nothing answers at " << std::oct << ua;
        if (fn != nullptr) {
            EXPECT_EQ(fn(&v, static_cast<int32_t>(iopage_pa(ua & ~1u)), BUS_READ), SCPE_OK);
        }
        return v & 0xFFFF;
    }
    static int32_t rd_byte(uint32_t ua) { return (rd(ua & ~1u) >> ((ua & 1) * 8)) & 0xFF; }
    static void wr(uint32_t ua, int32_t value) { write(ua & ~1u, value & 0xFFFF, BUS_WRITE_WORD); }
    static void wr_byte(uint32_t ua, int32_t value) { write(ua, value & 0xFF, BUS_WRITE_BYTE); }

    // --- Memory and map --------------------------------------------------
    // Maps Unibus pages [first, first + count) onto memory from pa (page aligned).
    static void map_direct(int32_t first = 0, int32_t count = 496, uint32_t pa = 0) {
        for (int32_t i = 0; i < count; i++)
            uba_map[first + i] = MAP_VALID | ((pa / PAGE) + static_cast<uint32_t>(i));
    }
    // The map entry of Unibus page `entry` marked invalid.
    static void map_invalid(int32_t entry) { uba_map[entry] = 0; }
    // The map entry of Unibus page `entry` pointing past the end of memory.
    static void map_past_memory(int32_t entry) { uba_map[entry] = MAP_VALID | (vax_cpu.mem_size / PAGE + 16); }
    static uint32_t map_entry_of(uint32_t ua) { return ua / PAGE; }

    static void mem_put(uint32_t pa, const std::vector<uint8_t>& bytes) {
        ASSERT_LE(pa + bytes.size(), vax_cpu.mem_size);
        std::memcpy(vax_cpu.mem + pa, bytes.data(), bytes.size());
    }
    static void mem_put_word(uint32_t pa, uint16_t w) { mem_put(pa, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}); }
    static std::vector<uint8_t> mem_get(uint32_t pa, size_t n) {
        EXPECT_LE(pa + n, vax_cpu.mem_size);
        return {vax_cpu.mem + pa, vax_cpu.mem + pa + n};
    }
    static uint16_t mem_word(uint32_t pa) { return static_cast<uint16_t>(vax_cpu.mem[pa] | (vax_cpu.mem[pa + 1] << 8)); }
    static bool map_error_recorded() { return (uba_csr & UBA_CSR_INV_MAP) != 0; }
    static bool bi_nxm_recorded() { return (uba_biber & UBA_BIBER_NXM) != 0; }

    // --- Requests --------------------------------------------------------
    static bool requesting(DEVICE& dev, int32_t which = 0) {
        int32_t slot = bus(dev).int_slot + which;
        return (ubus_int_req[slot >> 5] >> (slot & 31)) & 1;
    }
    // The vector handed out at the device's level, as the processor takes it
    // (the adapter's vector offset is 0 here). 0 when nothing requests.
    static int32_t acknowledge(DEVICE& dev) {
        int32_t level = bus(dev).int_slot >> 5;
        if (ubus_int_req[level] == 0) return 0;
        return uba_intr_vector(level);
    }

    // --- Time ------------------------------------------------------------
    // Runs the event queue until `held` is true, at most `max_events` batches
    // of due events. Stops early when a service returns a stop status (kept
    // in stop_status). True when the condition held.
    bool run_until(const std::function<bool()>& held, int32_t max_events = 100000) {
        stop_status = SCPE_OK;
        for (int32_t n = 0; n < max_events; n++) {
            if (held()) return true;
            if (sim_event_queue == SIM_QUEUE_END) return false;
            t_stat r = next_events();
            if (r != SCPE_OK) {
                stop_status = r;
                return held();
            }
        }
        return held();
    }
    // Runs `instructions` instructions' worth of time, servicing what comes
    // due; stops at the first stop status.
    t_stat run_for(int64_t instructions) {
        Running running;
        stop_status = SCPE_OK;
        while (instructions > 0) {
            if (sim_interval <= 0) {
                t_stat r = sim_run_due_events();
                if (r != SCPE_OK) return stop_status = r;
            }
            int32_t step = static_cast<int32_t>(std::min<int64_t>(instructions, std::max(sim_interval, 1)));
            sim_interval -= step;
            instructions -= step;
        }
        if (sim_interval <= 0) stop_status = sim_run_due_events();
        return stop_status;
    }
    // Jumps to the next due unit and services it (and all due with it).
    static t_stat next_events() {
        Running running;
        sim_interval = 0;
        return sim_run_due_events();
    }
    // Instructions until the unit is due, -1 when it is not queued.
    static int32_t due_in(UNIT& u) { return sim_activate_time(&u) - 1; }

    // The interval timer ticking every `usecs` microseconds of simulated
    // time: units co-scheduled with the clock ride on its ticks.
    void start_clock(int32_t usecs = 10000) {
        int32_t slot = 3;
        while (machine_device_list[slot] != nullptr) slot++;
        machine_device_list[slot] = &tmr_dev;
        clock_on_ = true;
        ASSERT_EQ(tmr_dev.reset(&tmr_dev), SCPE_OK);
        sys_ipr_wr(25, -usecs);  // NICR
        sys_ipr_wr(24, 0x11);    // ICCS: RUN, transfer
    }
    void stop_clock() {
        sys_ipr_wr(24, 0);
        sim_cancel(&tmr_dev.units[0]);
        clock_on_ = false;
    }

    t_stat stop_status = SCPE_OK;

private:
    // Services run as in a run: time in microseconds turns into
    // instructions only then (before, the timer library keeps it aside).
    struct Running {
        int32_t saved = sim_run_flag;
        Running() { sim_run_flag = 1; }
        ~Running() { sim_run_flag = saved; }
    };

    static void write(uint32_t ua, int32_t value, int32_t access) {
        auto fn = ubus_iopage_wr[ubus_iopage_index(iopage_pa(ua))];
        EXPECT_NE(fn, nullptr) << "nothing answers at " << std::oct << ua;
        if (fn != nullptr) {
            EXPECT_EQ(fn(value, static_cast<int32_t>(iopage_pa(ua)), access), SCPE_OK);
        }
    }

    struct Installed {
        DEVICE* dev;
        uint32_t flags;
    };
    std::vector<Installed> installed_;
    bool clock_on_ = false;
};

}  // namespace unibus
