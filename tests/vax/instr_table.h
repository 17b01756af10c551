// Table-driven instruction cases for the processor tests: one instruction
// (or a few) placed at CODE with a HALT after it, registers, condition codes
// and memory set before the run, and the registers, codes and memory
// expected after it, or the SCB offset of the fault it raises.
#pragma once

#include <map>
#include <string>

#include "cpu_fixture.h"

namespace vaxtest {

constexpr int32_t NONE = -1;
constexpr int32_t RESOP = 0x18;
constexpr int32_t RESAD = 0x1C;
constexpr int32_t RESIN = 0x10;

struct MemBytes {
    uint32_t addr;
    std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline MemBytes mem_l(uint32_t addr, std::initializer_list<uint32_t> longs) {
    MemBytes m{addr, {}};
    for (uint32_t v : longs) {
        auto b = le32(v);
        m.bytes.insert(m.bytes.end(), b.begin(), b.end());
    }
    return m;
}
inline MemBytes mem_s(uint32_t addr, const std::string& text) {
    return MemBytes{addr, std::vector<uint8_t>(text.begin(), text.end())};
}

struct InstrCase {
    const char* name;
    std::vector<uint8_t> code;
    std::map<int, uint32_t> regs_in;   // SP defaults to STACK
    int32_t cc_in;
    std::vector<MemBytes> mem_in;
    std::map<int, uint32_t> regs_out;  // also checked after a fault: registers unchanged
    int32_t cc_out;                    // not checked after an exception
    std::vector<MemBytes> mem_out;
    int32_t exception;                 // SCB offset, or NONE
};

inline void PrintTo(const InstrCase& c, std::ostream* os) { *os << c.name; }

class InstrTest : public CpuTest, public ::testing::WithParamInterface<InstrCase> {
protected:
    // Runs the case's code with a HALT after it.
    t_stat run_case(const InstrCase& c) {
        std::vector<uint8_t> code = c.code;
        code.push_back(0x00);
        poke(CODE, code);
        for (const MemBytes& m : c.mem_in) poke(m.addr, m.bytes);
        PC = static_cast<int32_t>(CODE);
        SP = static_cast<int32_t>(STACK);
        for (auto [rn, v] : c.regs_in) R[rn] = static_cast<int32_t>(v);
        PSL = PSL_KERNEL_IPL31 | c.cc_in;
        return cpu_execute();
    }

    void check_case(const InstrCase& c) {
        t_stat r = run_case(c);
        if (c.exception == NONE) {
            ASSERT_EQ(r, STOP_HALT) << "PC " << std::hex << PC << " exception " << cpu_last_exception;
            EXPECT_EQ(cc(), c.cc_out);
            EXPECT_EQ(PSL & PSL_FPD, 0);
        } else {
            expect_exception(r, c.exception);
            EXPECT_EQ(frame_pc(), CODE) << "the fault restarts the instruction";
        }
        // After a fault the frame (PC, PSL) is on the stack: SP as it was
        // is above it.
        int32_t frame = c.exception == NONE ? 0 : 8;
        for (auto [rn, v] : c.regs_out)
            EXPECT_EQ(static_cast<uint32_t>(R[rn] + (rn == nSP ? frame : 0)), v) << "R" << rn;
        for (const MemBytes& m : c.mem_out)
            for (size_t i = 0; i < m.bytes.size(); i++)
                EXPECT_EQ(vax_cpu.mem[m.addr + i], m.bytes[i]) << "byte at " << std::hex << m.addr + i;
    }
};

}  // namespace vaxtest
