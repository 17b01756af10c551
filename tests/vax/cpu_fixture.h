// Test fixture for the VAX processor: a freshly reset CPU, a little program
// placed at 0x1000, and a run of the instruction loop until it stops.
//
// Exceptions: every SCB vector points at a HALT at 0x9000 (kernel stack),
// so a run that raises one stops there with the frame on the stack;
// cpu_last_exception names the SCB offset the loop asked for.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "scp.h"
#include "vax_defs.h"

extern int32_t cpu_last_exception;

namespace vaxtest {

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t STACK = 0x3000;
constexpr uint32_t KSTACK = 0x3800;  // kernel stack slot, for runs outside kernel mode
constexpr uint32_t ISTACK = 0x3C00;  // interrupt stack slot
constexpr uint32_t SCB = 0x8000;
constexpr uint32_t HANDLER = 0x9000;
constexpr int32_t PSL_KERNEL_IPL31 = 0x001F0000;

inline void poke_l(uint32_t pa, uint32_t v) { std::memcpy(vax_cpu.mem + pa, &v, 4); }
inline uint32_t peek_l(uint32_t pa) {
    uint32_t v;
    std::memcpy(&v, vax_cpu.mem + pa, 4);
    return v;
}
inline void poke(uint32_t pa, const std::vector<uint8_t>& bytes) {
    std::memcpy(vax_cpu.mem + pa, bytes.data(), bytes.size());
}

// Test names for a table of cases, from each case's `name`.
inline constexpr auto case_name = [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
};

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cpu_reset(&cpu_dev), SCPE_OK);
        std::memset(vax_cpu.mem, 0, vax_cpu.mem_size);
        for (int32_t& r : R) r = 0;
        PSL = PSL_KERNEL_IPL31;
        SISR = 0;
        trpirq = 0;
        vax_cpu.cc = 0;
        SCBB = SCB;
        for (int32_t& slot : cpu_stack) slot = 0;
        cpu_stack[STK_KSP] = static_cast<int32_t>(KSTACK);
        cpu_stack[STK_IS] = static_cast<int32_t>(ISTACK);
        for (uint32_t v = 0; v < 0x200; v += 4) poke_l(SCB + v, HANDLER);
        vax_cpu.mem[HANDLER] = 0x00;  // HALT
        cpu_last_exception = -1;
        cpu_unit.flags &= ~(1u << UNIT_DEVICE_BITS_SHIFT);  // HALT stops the run
    }

    // Places code at CODE and runs from there.
    t_stat run(const std::vector<uint8_t>& code) {
        poke(CODE, code);
        PC = static_cast<int32_t>(CODE);
        SP = static_cast<int32_t>(STACK);
        return cpu_execute();
    }

    int32_t cc() const { return PSL & CC_MASK; }

    // The run took the exception through SCB offset vector: the handler's
    // HALT stopped it.
    void expect_exception(t_stat status, int32_t vector) {
        EXPECT_EQ(cpu_last_exception, vector);
        EXPECT_EQ(status, STOP_HALT) << "status " << status;
        EXPECT_EQ(PC, static_cast<int32_t>(HANDLER + 1)) << "the handler ran";
    }

    // The PC and PSL of the frame on the stack, above `params` parameter
    // longwords (memory management off: SP is physical).
    uint32_t frame_pc(int params = 0) const { return peek_l(static_cast<uint32_t>(SP) + 4 * params); }
    uint32_t frame_psl(int params = 0) const { return peek_l(static_cast<uint32_t>(SP) + 4 * params + 4); }
};

}  // namespace vaxtest
