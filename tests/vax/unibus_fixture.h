// Test fixture for the Unibus and the board: a machine whose device list is
// the CPU, the BI, the adapter and stand-in Unibus controllers made by the
// test (names, register length, vectors and slots as a controller would
// declare them). Each stand-in has a small register file behind its own
// read and write routines, counts its resets, and can raise a request.
// The machine's own list comes back after each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "scp.h"
#include "vax_defs.h"
#include "vax_sys.h"
#include "vax_uba.h"

namespace bustest {

constexpr int32_t MAX_FAKES = 24;
constexpr int32_t LIST_SLOTS = 34;

struct FakeDevice {
    std::string name;
    UNIT units[4];
    BUSINFO dib{};
    DEVICE dev{};
    uint16_t regs[32]{};
    int32_t resets = 0;
    int32_t last_access = -1;
    int32_t last_data = 0;
    int32_t ack_vector = 0;  // answered by its acknowledge routine, when set
};

inline FakeDevice fakes[MAX_FAKES];

template <int N>
t_stat fake_rd(int32_t* data, int32_t pa, int32_t) {
    FakeDevice& f = fakes[N];
    *data = f.regs[((static_cast<uint32_t>(pa) - f.dib.base) >> 1) & 31];
    return SCPE_OK;
}

// Register 0 is a CSR: writing bit 6 raises the device's request, clearing
// it withdraws the request.
template <int N>
t_stat fake_wr(int32_t data, int32_t pa, int32_t access) {
    FakeDevice& f = fakes[N];
    uint32_t r = ((static_cast<uint32_t>(pa) - f.dib.base) >> 1) & 31;
    f.last_access = access;
    f.last_data = data;
    if (access == BUS_WRITE_BYTE) {
        if (pa & 1)
            f.regs[r] = static_cast<uint16_t>((f.regs[r] & 0x00FF) | ((data & 0xFF) << 8));
        else
            f.regs[r] = static_cast<uint16_t>((f.regs[r] & 0xFF00) | (data & 0xFF));
    } else {
        f.regs[r] = static_cast<uint16_t>(data);
    }
    if (r == 0) {
        if (f.regs[0] & 0x40)
            ubus_set_int(f.dib.int_slot);
        else
            ubus_clr_int(f.dib.int_slot);
    }
    return SCPE_OK;
}

template <int N>
t_stat fake_reset(DEVICE*) {
    fakes[N].resets++;
    return SCPE_OK;
}

template <int N>
int32_t fake_ack() {
    return fakes[N].ack_vector;
}

template <size_t... I>
constexpr auto make_rds(std::index_sequence<I...>) {
    return std::array<BUS_READ_ROUTINE, sizeof...(I)>{fake_rd<I>...};
}
template <size_t... I>
constexpr auto make_wrs(std::index_sequence<I...>) {
    return std::array<BUS_WRITE_ROUTINE, sizeof...(I)>{fake_wr<I>...};
}
template <size_t... I>
constexpr auto make_resets(std::index_sequence<I...>) {
    return std::array<t_stat (*)(DEVICE*), sizeof...(I)>{fake_reset<I>...};
}
template <size_t... I>
constexpr auto make_acks(std::index_sequence<I...>) {
    return std::array<BUS_ACK_ROUTINE, sizeof...(I)>{fake_ack<I>...};
}
inline constexpr auto fake_rds = make_rds(std::make_index_sequence<MAX_FAKES>());
inline constexpr auto fake_wrs = make_wrs(std::make_index_sequence<MAX_FAKES>());
inline constexpr auto fake_resets = make_resets(std::make_index_sequence<MAX_FAKES>());
inline constexpr auto fake_acks = make_acks(std::make_index_sequence<MAX_FAKES>());

inline std::string contents(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    return out;
}

// What a routine printing to a stream printed.
template <typename Fn>
std::string show_with(Fn fn) {
    FILE* f = std::tmpfile();
    fn(f);
    std::string out = contents(f);
    std::fclose(f);
    return out;
}

// Runs f with the processor's recovery point set: an abort comes back as
// its code, 0 when f returns.
template <typename F>
int32_t guarded(F f) {
    return cpu_call_guarded([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// The BI window address of register r of node n.
inline uint32_t bi_reg(int32_t node, int32_t r) {
    return SYS_BI_BASE + static_cast<uint32_t>(node) * 0x2000 + static_cast<uint32_t>(r) * 4;
}

// What a controller declares about itself.
struct FakeSpec {
    const char* name;
    uint32_t length;       // bytes of I/O page per controller
    int32_t vec_count;
    int32_t int_slot;
    int32_t vector = 0;    // static vector (before autoconfiguration)
    uint32_t units = 1;
    bool disabled = false;
};

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What start-up provides the commands the tests use.
        if (sim_examine_buffer == nullptr)
            sim_examine_buffer = new t_value[static_cast<size_t>(machine_examine_max)]();
        if (sim_null_stream == nullptr) sim_null_stream = std::fopen("/dev/null", "wb");
        sim_default_device = &cpu_dev;
        std::copy(machine_device_list, machine_device_list + LIST_SLOTS, saved_list_);
        std::fill(machine_device_list, machine_device_list + LIST_SLOTS, nullptr);
        machine_device_list[0] = &cpu_dev;
        machine_device_list[1] = &bi_dev;
        machine_device_list[2] = &uba_dev;
        count_ = 0;
        ubus_autocon = 1;
        sim_switch_word = 0;
        sim_event_queue_reset();
        ASSERT_EQ(cpu_reset(&cpu_dev), SCPE_OK);
        std::memset(vax_cpu.mem, 0, vax_cpu.mem_size);
        ASSERT_EQ(uba_device_reset(&uba_dev), SCPE_OK);
        uba_vo = 0;
        uba_fubar = 0;
        uba_bifa = 0;
        std::fill(std::begin(nexus_req), std::end(nexus_req), 0);
        PSL = 0x041F0000;  // as reset leaves it
    }

    void TearDown() override {
        std::copy(saved_list_, saved_list_ + LIST_SLOTS, machine_device_list);
        ubus_autocon = 1;
        sim_switch_word = 0;
        sim_event_queue_reset();
        uba_device_reset(&uba_dev);
        uba_vo = 0;
        std::fill(std::begin(nexus_req), std::end(nexus_req), 0);
        // The machine's own controllers may never have been reset in this
        // process: give them their addresses before the tables are built.
        ubus_autoconfigure(nullptr, 0);
        sys_build_io_tables();
    }

    // Adds a stand-in controller at the end of the device list.
    FakeDevice& add(const FakeSpec& spec) {
        int32_t n = count_++;
        FakeDevice& f = fakes[n];
        f = FakeDevice{};
        f.name = spec.name;
        f.dib.length = spec.length;
        f.dib.ctrl_length = spec.length;
        f.dib.rd = fake_rds[n];
        f.dib.wr = fake_wrs[n];
        f.dib.vec_count = spec.vec_count;
        f.dib.int_slot = spec.int_slot;
        f.dib.vector = spec.vector;
        f.dev = DEVICE{};
        f.dev.name = f.name.c_str();
        f.dev.units = f.units;
        f.dev.unit_count = spec.units;
        f.dev.addr_radix = 8;
        f.dev.addr_width = 16;
        f.dev.addr_incr = 2;
        f.dev.data_radix = 8;
        f.dev.data_width = 16;
        f.dev.reset = fake_resets[n];
        f.dev.context = &f.dib;
        f.dev.flags = DEVICE_UNIBUS | DEVICE_CAN_DISABLE | (spec.disabled ? DEVICE_DISABLED : 0);
        for (UNIT& u : f.units) u = UNIT{};
        int32_t slot = 3;
        while (machine_device_list[slot] != nullptr) slot++;
        machine_device_list[slot] = &f.dev;
        return f;
    }

    // Counts instructions as the loop would, running the events due.
    static void advance(int32_t instructions) {
        for (int32_t i = 0; i < instructions; i++) {
            if (sim_interval <= 0) {
                ASSERT_EQ(sim_run_due_events(), SCPE_OK);
            }
            --sim_interval;
        }
    }

private:
    DEVICE* saved_list_[LIST_SLOTS]{};
    int32_t count_ = 0;
};

}  // namespace bustest
