// Test fixture for memory management: the CPU fixture with page tables for
// the three spaces and memory management on.
#pragma once

#include <functional>

#include "cpu_fixture.h"

namespace vaxtest {

// Page tables built by the fixture (physical addresses):
//   system table at SPT: 0x100 pages, page i -> frame i, kernel write
//   P0 table at P0T (system page 0x108): 0x80 pages, page i -> frame i, all modes write
//   P1 table at P1T (system pages 0x10A-0x10B): the top 0x100 pages of P1, VPN
//   0x1FFF00 + k -> frame 0x100 + k, all modes write
constexpr uint32_t SPT = 0x20000;
constexpr uint32_t P0T = 0x21000;
constexpr uint32_t P1T = 0x21400;
constexpr uint32_t P1LR_TOP = 0x1FFF00;
constexpr uint32_t PTE_V = 0x80000000u;
constexpr uint32_t PTE_M = 0x04000000u;

constexpr uint32_t pte(uint32_t prot, uint32_t frame, bool valid = true) {
    return (valid ? PTE_V : 0) | (prot << 27) | frame;
}

enum Prot : uint32_t { NA = 0, KW = 2, KR = 3, UW = 4, ERKW = 6, UR = 15 };

// Access masks
constexpr int32_t RD_K = 1, RD_U = 8, WR_K = 0x10, WR_U = 0x80;

class MmuTest : public CpuTest {
protected:
    void SetUp() override {
        CpuTest::SetUp();
        for (uint32_t i = 0; i < 0x110; i++) poke_l(SPT + 4 * i, pte(KW, i));
        for (uint32_t i = 0; i < 0x80; i++) poke_l(P0T + 4 * i, pte(UW, i));
        for (uint32_t k = 0; k < 0x100; k++) poke_l(P1T + 4 * k, pte(UW, 0x100 + k));
        SBR = SPT;
        SLR = 0x110;
        P0BR = static_cast<int32_t>(0x80000000u + P0T);
        P0LR = 0x80;
        P1BR = static_cast<int32_t>(0x80000000u + P1T - 4 * P1LR_TOP);
        P1LR = P1LR_TOP;
        mm_set_derived();
        tlb_invalidate_all();
        mapen = 1;
    }

    // Runs fn with a recovery point: 0, or the abort code that left it.
    static int32_t guarded(const std::function<void()>& fn) {
        return cpu_call_guarded([](void* p) { (*static_cast<const std::function<void()>*>(p))(); },
                                const_cast<std::function<void()>*>(&fn));
    }
    static uint32_t p0_pte(uint32_t page) { return P0T + 4 * page; }
};

}  // namespace vaxtest
