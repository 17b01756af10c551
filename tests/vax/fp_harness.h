// Calls the floating-point and decimal routines outside the instruction loop
// and turns their aborts into return codes; machine state around a call.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "scp.h"
#include "vax_defs.h"

// Runs fn; returns 0, or the abort code it left with.
inline int32_t fp_catch(const std::function<void()>& fn) {
    return cpu_call_guarded([](void* p) { (*static_cast<const std::function<void()>*>(p))(); },
                            const_cast<std::function<void()>*>(&fn));
}

// Kernel mode, IPL 0, memory management off (the process half of the
// translation buffer invalid), registers and the low 64 KB and
// last 4 KB of memory cleared.
inline void fp_reset_state() {
    if (vax_cpu.mem == nullptr) cpu_reset(&cpu_dev);
    for (int32_t& r : R) r = 0;
    PSL = 0;
    trpirq = 0;
    mapen = 0;
    cpu_fault_p1 = 0;
    cpu_instr_pc = 0;
    cpu_set_access();
    for (TLBENT& e : tlb_proc) e = TLBENT{0xFFFFFFFF, 0xFFFFFFFF};
    std::memset(vax_cpu.mem, 0, 0x10000);
    std::memset(vax_cpu.mem + vax_cpu.mem_size - 0x1000, 0, 0x1000);
}

inline void fp_set_psl_bits(uint32_t bits) { PSL |= static_cast<int32_t>(bits); }
inline int32_t fp_trap_code() { return (trpirq >> TRPIRQ_TRAP_SHIFT) & 7; }
inline void fp_mem_write(uint32_t pa, const void* data, uint32_t n) {
    if (n) std::memcpy(vax_cpu.mem + pa, data, n);
}
inline void fp_mem_read(uint32_t pa, void* data, uint32_t n) { std::memcpy(data, vax_cpu.mem + pa, n); }
inline void fp_mem_write_long(uint32_t pa, uint32_t v) { fp_mem_write(pa, &v, 4); }
inline uint32_t fp_mem_read_long(uint32_t pa) {
    uint32_t v;
    fp_mem_read(pa, &v, 4);
    return v;
}
inline uint32_t fp_mem_size() { return vax_cpu.mem_size; }

// Memory management on with the translation buffer holding the first 64 KB
// of process space mapped one to one, readable and writable in every mode;
// FP_HOLE is a page that is not mapped and FP_RDONLY one that cannot be
// written, so accesses there fault.
constexpr uint32_t FP_HOLE = 0xF000;
constexpr uint32_t FP_RDONLY = 0xE000;

inline void fp_map_memory() {
    for (uint32_t va = 0; va < 0x10000; va += 512) {
        TLBENT& e = tlb_proc[(va >> 9) & (TLB_SIZE - 1)];
        e.tag = (va >> 9) & 0x3FFFFF;
        e.pte = va | 0x1FF;
    }
    tlb_proc[(FP_HOLE >> 9) & (TLB_SIZE - 1)] = TLBENT{0xFFFFFFFF, 0xFFFFFFFF};
    tlb_proc[(FP_RDONLY >> 9) & (TLB_SIZE - 1)].pte = FP_RDONLY | 0x00F;
    // No page tables: a fill finds every process page beyond its length.
    P0LR = 0;
    P1LR = 0x200000;
    mapen = 1;
    mm_set_derived();
}
