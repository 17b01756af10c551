// A fixture with memory management on: system space mapped page for page
// onto the first 512 KB of physical memory (all modes may read and write),
// the SCB vectors, stacks and code at their usual places seen through
// system space. Pages can be made invalid to take translation-not-valid
// faults; the handler at SYS | HANDLER halts, or a test installs its own.
#pragma once

#include "cpu_fixture.h"

namespace vaxtest {

constexpr uint32_t SYS = 0x80000000u;
constexpr uint32_t SPT = 0x10000;      // system page table (physical)
constexpr uint32_t SPT_PAGES = 0x400;  // 512 KB
constexpr uint32_t PTE_VALID = 0x80000000u;
constexpr uint32_t PTE_UW = 4u << 27;  // protection: every mode reads and writes
constexpr int32_t TNV = 0x24;

class MappedTest : public CpuTest {
protected:
    void SetUp() override {
        CpuTest::SetUp();
        for (uint32_t n = 0; n < SPT_PAGES; n++) poke_l(SPT + 4 * n, PTE_VALID | PTE_UW | n);
        SBR = static_cast<int32_t>(SPT);
        SLR = static_cast<int32_t>(SPT_PAGES);
        for (uint32_t v = 0; v < 0x200; v += 4) poke_l(SCB + v, SYS | HANDLER);
        cpu_stack[STK_KSP] = static_cast<int32_t>(SYS | KSTACK);
        cpu_stack[STK_IS] = static_cast<int32_t>(SYS | ISTACK);
        mapen = 1;
        tlb_invalidate_all();
        mm_set_derived();
    }

    // The system PTE of the page holding virtual address va.
    static uint32_t pte_address(uint32_t va) { return SPT + 4 * ((va & 0x3FFFFFFF) >> 9); }
    void set_valid(uint32_t va, bool valid) {
        uint32_t pte = peek_l(pte_address(va));
        poke_l(pte_address(va), valid ? (pte | PTE_VALID) : (pte & ~PTE_VALID));
        tlb_invalidate_all();
    }

    // Runs code placed at CODE from SYS | CODE with SP at sp.
    t_stat run_mapped(const std::vector<uint8_t>& code, uint32_t sp, int32_t psl = PSL_KERNEL_IPL31) {
        poke(CODE, code);
        PC = static_cast<int32_t>(SYS | CODE);
        SP = static_cast<int32_t>(sp);
        PSL = psl;
        return cpu_execute();
    }

    // The halting handler stopped the run after the fault through vector.
    void expect_fault(t_stat status, int32_t vector) {
        EXPECT_EQ(cpu_last_exception, vector);
        EXPECT_EQ(status, STOP_HALT) << "status " << status;
        EXPECT_EQ(PC, static_cast<int32_t>(SYS | (HANDLER + 1))) << "the handler ran";
    }
    // A longword of the kernel stack frame (SP is virtual, mapped one to one).
    uint32_t frame(int index) const { return peek_l((static_cast<uint32_t>(SP) & 0x3FFFFFFF) + 4 * index); }
};

}  // namespace vaxtest
