// The VAX instruction loop: entry checks, the per-instruction steps, operand
// decoding, dispatch, the abort recovery point, the instruction prefetch and
// the memory slow paths.
//
// Faults leave an instruction through cpu_abort, a long jump back to the one
// recovery point set when cpu_execute starts. All processor state is global
// (the loop body keeps nothing in locals across a call that can abort), so
// the jump loses nothing; the undo log puts back the register side effects of
// operand decoding.
//
// The integer, logical, move, branch, CASE, subroutine and PSW instructions
// are executed here; the other groups are dispatched to their modules
// (vax_exc.h, vax_cpu_ext.h, vax_fpa.h, vax_octa.h, vax_cis.h, vax_cmode.h).
#include "vax_defs.h"

#include "scp.h"
#include "vax_cis.h"
#include "vax_cmode.h"
#include "vax_cpu_ext.h"
#include "vax_exc.h"
#include "vax_fpa.h"
#include "vax_octa.h"
#include "vax_sys.h"
#include "vax_uba.h"

#include <algorithm>
#include <array>
#include <utility>
#include <csetjmp>

VAX_CPU vax_cpu;
int32_t cpu_stack[5];
int32_t SISR;
int32_t cpu_cc_or;
int32_t ASTLVL = 4;
int32_t SCBB;
int32_t PCBB;
int32_t P0BR;
int32_t P0LR;
int32_t P1BR;
int32_t P1LR;
int32_t SBR;
int32_t SLR;
int32_t PME;
int32_t HLTPIN;
int32_t CRDERR;
int32_t MEMERR;
int32_t BADABO;
int32_t cpu_call_depth;
uint32_t PCQ[64];
int32_t PCQP;
int32_t cpu_pcq_register_index;  // the PCQ register's queue position
int32_t cpu_idle_mask;
int32_t cpu_last_exception;      // SCB offset of the latest exception or interrupt raised
bool cpu_run_switch_r;           // the run was started with switch R

const char* machine_stop_texts[64] = {
    "Unknown error",
    "HALT instruction",
    "Breakpoint",
    "CHMx on interrupt stack",
    "Invalid SCB vector",
    "Exception in interrupt or exception",
    "Process PTE in P0 or P1 space",
    "Interrupt at undefined IPL",
    "Fatal RQDX3 error",
    "Infinite loop",
    "Sanity timer expired",
    "Software done",
    "Reboot request failed",
    "Unknown error",
    "Unknown abort code",
    "DECtape off reel",
};

namespace {

std::jmp_buf cpu_recovery;
int32_t cpu_abort_code;

#define CC vax_cpu.cc

}  // namespace

[[noreturn]] void cpu_abort(int32_t code) {
    cpu_abort_code = code;
    std::longjmp(cpu_recovery, 1);
}

// Runs fn with the recovery point set, outside the loop: an abort comes back
// here as its code instead of ending a run. For the unit tests of instruction
// routines.
// The recovery point in force before is put back, so a guarded call may
// nest inside another or inside a run.
int32_t cpu_call_guarded(void (*fn)(void*), void* context) {
    std::jmp_buf outer;
    std::memcpy(&outer, &cpu_recovery, sizeof(std::jmp_buf));
    if (setjmp(cpu_recovery) != 0) {
        std::memcpy(&cpu_recovery, &outer, sizeof(std::jmp_buf));
        return cpu_abort_code;
    }
    fn(context);
    std::memcpy(&cpu_recovery, &outer, sizeof(std::jmp_buf));
    return 0;
}

[[noreturn]] void cpu_reserved_instruction() { cpu_abort(ABORT_RESIN); }
[[noreturn]] void cpu_reserved_operand() { cpu_abort(ABORT_RESOP); }
[[noreturn]] void cpu_reserved_addressing() { cpu_abort(ABORT_RESAD); }

void cpu_eval_trpirq() {
    trpirq = sys_intr_level() | (trpirq & ~TRPIRQ_IPL);
}

// Every exception and interrupt the loop raises goes through here, so the
// latest one can be observed; the access mask follows the new mode.
static int32_t cpu_exception(int32_t vector, int32_t cc, int32_t ipl, int32_t kind) {
    cpu_last_exception = vector;
    cc = cpu_take_exception(vector, cc, ipl, kind);
    cpu_set_access();
    return cc;
}

// The parameters an exception pushes below its frame (p1 lowest): a fault
// in their writes is one during an exception.
static void cpu_push_exception_params(int32_t count, int32_t p1, int32_t p2) {
    cpu_in_exception = 1;
    write_virtual(static_cast<uint32_t>(SP - 4 * count), p1, 4, cpu_acc << 4);
    if (count == 2) write_virtual(static_cast<uint32_t>(SP - 4), p2, 4, cpu_acc << 4);
    cpu_in_exception = 0;
    SP -= 4 * count;
}

// ---------------------------------------------------------------------------
// Physical and virtual slow paths

int32_t cpu_io_read(uint32_t pa, int32_t len) {
    int32_t lane;
    if (pa >= UBA_WINDOW_BASE && pa < UBA_WINDOW_END)
        lane = unibus_rd(pa, len);
    else
        lane = sys_ioreg_rd(pa, len);
    if (len == 4) return lane;
    uint32_t v = static_cast<uint32_t>(lane) >> ((pa & 3) * 8);
    return static_cast<int32_t>(v & ((1u << (8 * len)) - 1));
}

void cpu_io_write(uint32_t pa, int32_t value, int32_t len) {
    if (pa >= UBA_WINDOW_BASE && pa < UBA_WINDOW_END)
        unibus_wr(pa, value, len);
    else
        sys_ioreg_wr(pa, value, len);
}

// 1 to 4 bytes within one longword at pa.
static int32_t cpu_read_piece(uint32_t pa, int32_t len) {
    if (pa + static_cast<uint32_t>(len) <= vax_cpu.mem_size) {
        uint32_t v = 0;
        std::memcpy(&v, vax_cpu.mem + pa, static_cast<size_t>(len));
        return static_cast<int32_t>(v);
    }
    mchk_ref = 0;
    return cpu_io_read(pa, len);
}

static void cpu_write_piece(uint32_t pa, int32_t value, int32_t len) {
    if (pa + static_cast<uint32_t>(len) <= vax_cpu.mem_size) {
        cpu_ib_guard(pa, static_cast<uint32_t>(len));
        std::memcpy(vax_cpu.mem + pa, &value, static_cast<size_t>(len));
        return;
    }
    mchk_ref = 0;
    cpu_io_write(pa, value, len);
}

int32_t cpu_read_phys_any(uint32_t pa, uint32_t pa2, int32_t len) {
    uint32_t k = pa & 3;
    if ((pa & static_cast<uint32_t>(len - 1)) == 0 || k + static_cast<uint32_t>(len) <= 4)
        return cpu_read_piece(pa, len);
    int32_t first_len = static_cast<int32_t>(4 - k);
    uint32_t first = static_cast<uint32_t>(cpu_read_piece(pa, first_len));
    uint32_t second = static_cast<uint32_t>(cpu_read_piece(pa2, len - first_len));
    uint32_t v = first | (second << (8 * first_len));
    if (len < 4) v &= (1u << (8 * len)) - 1;
    return static_cast<int32_t>(v);
}

void cpu_write_phys_any(uint32_t pa, uint32_t pa2, int32_t value, int32_t len) {
    uint32_t k = pa & 3;
    if ((pa & static_cast<uint32_t>(len - 1)) == 0 || k + static_cast<uint32_t>(len) <= 4) {
        cpu_write_piece(pa, value, len);
        return;
    }
    int32_t first_len = static_cast<int32_t>(4 - k);
    cpu_write_piece(pa, value, first_len);
    cpu_write_piece(pa2, static_cast<int32_t>(static_cast<uint32_t>(value) >> (8 * first_len)),
                    len - first_len);
}

// The second piece of an access that crosses a longword: the next page's
// translation when it crosses a page with mapping on. Both translations
// happen before any data moves.
static uint32_t cpu_second_piece(uint32_t va, uint32_t pa, int32_t len, int32_t acc) {
    if (mapen && (va & 0x1FF) + static_cast<uint32_t>(len) > 512)
        return (cpu_translate(va + static_cast<uint32_t>(len), acc) & ~0x1FFu) | ((va + 4) & 0x1FC);
    return (pa + 4) & 0x3FFFFFFC;
}

int32_t read_virtual_slow(uint32_t va, int32_t len, int32_t acc) {
    uint32_t pa = cpu_translate(va, acc);
    uint32_t pa2 = cpu_second_piece(va, pa, len, acc);
    int32_t v = cpu_read_phys_any(pa, pa2, len);
    cpu_host_enter(va, acc);
    return v;
}

void write_virtual_slow(uint32_t va, int32_t value, int32_t len, int32_t acc) {
    uint32_t pa = cpu_translate(va, acc);
    uint32_t pa2 = cpu_second_piece(va, pa, len, acc);
    cpu_write_phys_any(pa, pa2, value, len);
}

void write_current_slow(uint32_t va, int32_t v, int32_t len) {
    uint32_t mask = len == 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1;
    write_virtual(va, static_cast<int32_t>(static_cast<uint32_t>(v) & mask), len, cpu_acc << 4);
    cpu_host_enter(va, cpu_acc << 4);
}

// Out of line even here, where the runners would take them in: their
// callers then keep nothing alive across them.
__attribute__((noinline)) int32_t cpu_write_slow_cc(int32_t v, int32_t len, int32_t cc) {
    write_current_slow(static_cast<uint32_t>(vax_cpu.last_va), v, len);
    return cc;
}

__attribute__((noinline)) int32_t cpu_push_slow_cc(int32_t v, int32_t cc) {
    write_current_slow(static_cast<uint32_t>(SP - 4), v, 4);
    SP -= 4;
    return cc;
}

HostPages cpu_host_pages[4];
HostPages* cpu_hp = &cpu_host_pages[0];

void cpu_host_enter(uint32_t va, int32_t acc) {
    uint32_t a = static_cast<uint32_t>(acc);
    bool write = (a & 0xF) == 0;
    uint32_t modes = write ? a >> 4 : a;
    if (!std::has_single_bit(modes)) return;
    uint32_t pa;
    if (!cpu_translate_hit(va, acc, pa) || (pa | 0x1FF) >= vax_cpu.mem_size) return;
    HostPages& hp = cpu_host_pages[std::countr_zero(modes)];
    HostPage& e = (write ? hp.write : hp.read)[(va >> 9) & (HOST_PAGES - 1)];
    e.tag = va >> 9;
    e.addend = reinterpret_cast<intptr_t>(vax_cpu.mem + (pa & ~0x1FFu)) - static_cast<intptr_t>(va & ~0x1FFu);
}

void cpu_host_forget(uint32_t vpage) {
    uint32_t i = vpage & (HOST_PAGES - 1);
    for (HostPages& hp : cpu_host_pages) {
        if (hp.read[i].tag == vpage) hp.read[i].tag = ~0u;
        if (hp.write[i].tag == vpage) hp.write[i].tag = ~0u;
    }
    vax_cpu.ib_vpage = ~0u;
}

void cpu_host_forget_all() {
    for (HostPages& hp : cpu_host_pages) {
        for (HostPage& e : hp.read) e.tag = ~0u;
        for (HostPage& e : hp.write) e.tag = ~0u;
    }
    vax_cpu.ib_vpage = ~0u;
}

int32_t cpu_read_octa(uint32_t va, int32_t acc, int32_t* words, int32_t index) {
    for (int32_t i = 0; i < 4; i++)
        words[index + i] = read_virtual(va + 4 * static_cast<uint32_t>(i), 4, acc);
    return index + 4;
}

// A quadword result in memory: when its last byte's page cannot be written
// while the first's can, the high longword goes first so the fault comes
// before memory changes.
void cpu_write_mem_q(uint32_t va, int32_t lo, int32_t hi, int32_t acc) {
    if (mapen && (va & 0x1FF) > 0x1F8) {
        int32_t st;
        if (probe_virtual(va + 7, acc, &st) < 0 && probe_virtual(va, acc, &st) >= 0) {
            write_virtual(va + 4, hi, 4, acc);
            write_virtual(va, lo, 4, acc);
            return;
        }
    }
    write_virtual(va, lo, 4, acc);
    write_virtual(va + 4, hi, 4, acc);
}

// The longwords of the instruction stream are read only when a fetch needs
// them, so the queue never runs past the longword that holds the last byte
// fetched: a write to a later longword is seen, one to a longword already
// read is not. The first one after a PC change, and the first one of a
// page, are translated; the others follow in physical memory.
static uint32_t cpu_prefetch_translate(uint32_t va) {
    if (!mapen) return va & 0x3FFFFFFF;
    int32_t st;
    int32_t pa = probe_virtual(va, cpu_acc, &st);
    if (pa < 0) {
        read_virtual(va, 4, cpu_acc);  // takes the proper fault
        pa = static_cast<int32_t>(cpu_translate(va, cpu_acc));
    }
    return static_cast<uint32_t>(pa);
}

// The queue after reading the longwords that a fetch of len bytes needs.
static uint64_t cpu_prefetch_fill(int32_t len) {
    for (;;) {
        uint64_t q = vax_cpu.pf_q;
        int32_t count = (63 - std::countl_zero(q)) >> 3;
        if (count >= len) return q;
        // With bytes queued, PC + count is the next longword; with none, the
        // longword holding PC, whose bytes below PC are dropped.
        uint32_t pa = static_cast<uint32_t>(vax_cpu.pf_next);
        if (vax_cpu.pf_next < 0 || (pa & 0x1FF) == 0)
            pa = cpu_prefetch_translate((static_cast<uint32_t>(PC) + static_cast<uint32_t>(count)) & ~3u);
        uint32_t v;
        if (pa < vax_cpu.mem_size) {
            std::memcpy(&v, vax_cpu.mem + pa, 4);
        } else {
            mchk_addr = static_cast<int32_t>(pa);
            mchk_ref = 1;
            v = static_cast<uint32_t>(cpu_io_read(pa, 4));
        }
        vax_cpu.pf_next = static_cast<int32_t>(pa + 4);
        if (count == 0)
            q = (v | (uint64_t{1} << 32)) >> (8 * (static_cast<uint32_t>(PC) & 3));
        else
            q += (static_cast<uint64_t>(v) + 0xFFFFFFFFu) << (8 * count);
        vax_cpu.pf_q = q;
    }
}

// A window at physical address pa, PC's: the bytes up to its page's end.
// vpage: PC's virtual page when pa is its translation now, else ~0.
static void cpu_ib_open(uint32_t pa, uint32_t vpage) {
    vax_cpu.ib = vax_cpu.mem + pa;
    vax_cpu.ib_end = vax_cpu.mem + (pa | 0x1FF) + 1;
    vax_cpu.ib_page = pa & ~0x1FFu;
    vax_cpu.ib_vpage = vpage;
    vax_cpu.pf_q = 1;
    vax_cpu.pf_next = -1;
}

static void cpu_ib_close() {
    vax_cpu.ib = nullptr;
    vax_cpu.ib_end = nullptr;
    vax_cpu.ib_page = ~0u;
    vax_cpu.ib_vpage = ~0u;
}

int32_t cpu_fetch_slow(int32_t len) {
    uint64_t q = vax_cpu.pf_q;
    if (q == 1) {
        // Nothing queued: PC's physical address is the window's while it
        // lasts (a fetch running past its page's end), the next longword's
        // when the queue ran out at a longword inside a page, and otherwise
        // PC is translated (after a PC change, at a page's start).
        // Only a fresh translation lets later PC changes in the page keep
        // the window.
        uint32_t pa;
        uint32_t vpage = ~0u;
        if (vax_cpu.ib < vax_cpu.ib_end) {
            pa = static_cast<uint32_t>(vax_cpu.ib - vax_cpu.mem);
            vpage = vax_cpu.ib_vpage;
        } else if (vax_cpu.pf_next >= 0 && (vax_cpu.pf_next & 0x1FF) != 0) {
            pa = static_cast<uint32_t>(vax_cpu.pf_next);
        } else {
            pa = cpu_prefetch_translate(static_cast<uint32_t>(PC) & ~3u) | (static_cast<uint32_t>(PC) & 3);
            vpage = static_cast<uint32_t>(PC) >> 9;
        }
        cpu_ib_close();
        if (pa < vax_cpu.mem_size && (pa & 0x1FF) + static_cast<uint32_t>(len) <= 512) {
            cpu_ib_open(pa, vpage);
            if (vpage != ~0u) cpu_host_enter(static_cast<uint32_t>(PC), cpu_acc);
            return cpu_fetch_istream(len);
        }
        // I/O space, or a fetch that reaches into the next page: the queue
        // reads PC's longword from here on.
        vax_cpu.pf_next = static_cast<int32_t>(pa & ~3u);
    }
    if ((q >> (8 * len)) == 0) q = cpu_prefetch_fill(len);
    vax_cpu.pf_q = q >> (8 * len);
    PC += len;
    uint32_t mask = len == 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1;
    return static_cast<int32_t>(static_cast<uint32_t>(q) & mask);
}

// The rest of PC's longword, when part of it was fetched and a write is
// about to change it, goes to the queue as it is now; the write is then
// missed as the queue would miss it.
void cpu_ib_write_seen(uint32_t pa, uint32_t len) {
    if (!cpu_ib_write_hits(pa, len)) return;
    uint32_t pc_pa = static_cast<uint32_t>(vax_cpu.ib - vax_cpu.mem);
    uint32_t lw = pc_pa & ~3u;
    uint32_t old;
    std::memcpy(&old, vax_cpu.mem + lw, 4);
    cpu_ib_close();
    vax_cpu.pf_q = (old | (uint64_t{1} << 32)) >> (8 * (pc_pa & 3));
    vax_cpu.pf_next = static_cast<int32_t>(lw + 4);
}

// ---------------------------------------------------------------------------
// Idle detection

void cpu_idle() { sim_idle(0, true); }

void cpu_branch_self() {
    if (psl_ipl(PSL) == 0x1F) cpu_abort(STOP_LOOP);
    cpu_idle();
}

// ---------------------------------------------------------------------------
// Integer helpers

namespace {

template <int L> constexpr uint32_t kMask = L == 1 ? 0xFFu : L == 2 ? 0xFFFFu : 0xFFFFFFFFu;
template <int L> constexpr uint32_t kSign = L == 1 ? 0x80u : L == 2 ? 0x8000u : 0x80000000u;

template <int L> VAX_HOT int32_t sext(int32_t v) {
    if constexpr (L == 1) return static_cast<int8_t>(v);
    else if constexpr (L == 2) return static_cast<int16_t>(v);
    else return v;
}

template <int L> VAX_HOT int32_t cc_nz(int32_t r) {
    int32_t s = sext<L>(r);
    return s < 0 ? CC_N : (s == 0 ? CC_Z : 0);
}

VAX_HOT int32_t cc_nz_q(int32_t lo, int32_t hi) {
    return hi < 0 ? CC_N : ((lo | hi) == 0 ? CC_Z : 0);
}

template <int L> VAX_HOT void write_result(int32_t v) {
    if constexpr (L == 1) cpu_write_b(v);
    else if constexpr (L == 2) cpu_write_w(v);
    else cpu_write_l(v);
}

// a + b (+ carry in): result masked; V and C set as the architecture says.
template <int L> VAX_HOT int32_t add_cc(int32_t a, int32_t b, int32_t cin, int32_t* res) {
    uint32_t ua = static_cast<uint32_t>(a) & kMask<L>, ub = static_cast<uint32_t>(b) & kMask<L>;
    uint64_t sum = static_cast<uint64_t>(ua) + ub + static_cast<uint32_t>(cin);
    uint32_t r = static_cast<uint32_t>(sum) & kMask<L>;
    *res = static_cast<int32_t>(r);
    int32_t cc = cc_nz<L>(static_cast<int32_t>(r));
    if ((~(ua ^ ub) & (ua ^ r)) & kSign<L>) cc |= CC_V;
    if (sum > kMask<L>) cc |= CC_C;
    return cc;
}

// min - sub (- borrow in)
template <int L> VAX_HOT int32_t sub_cc(int32_t min, int32_t sub, int32_t bin, int32_t* res) {
    uint32_t um = static_cast<uint32_t>(min) & kMask<L>, us = static_cast<uint32_t>(sub) & kMask<L>;
    uint32_t r = (um - us - static_cast<uint32_t>(bin)) & kMask<L>;
    *res = static_cast<int32_t>(r);
    int32_t cc = cc_nz<L>(static_cast<int32_t>(r));
    if (((um ^ us) & (um ^ r)) & kSign<L>) cc |= CC_V;
    if (static_cast<uint64_t>(um) < static_cast<uint64_t>(us) + static_cast<uint32_t>(bin)) cc |= CC_C;
    return cc;
}

// Signed overflow sets V, and the trap when PSL<IV> is set.
VAX_HOT int32_t ov_trap(int32_t cc) { return (cc & CC_V) ? cpu_int_overflow(cc) : cc; }

// ADDx2 and ADDx3: sum = the second operand + the first.
template <int L> VAX_HOT int32_t op_add() {
    int32_t r;
    int32_t ncc = add_cc<L>(cpu_operands[1], cpu_operands[0], 0, &r);
    return ov_trap(cpu_write_cc<L>(r, ncc));
}
// SUBx2 and SUBx3: difference = the second operand - the first.
template <int L> VAX_HOT int32_t op_sub2() {
    int32_t r;
    int32_t ncc = sub_cc<L>(cpu_operands[1], cpu_operands[0], 0, &r);
    return ov_trap(cpu_write_cc<L>(r, ncc));
}
// INCx and DECx: the operand stepped by one.
template <int L, bool DEC> VAX_HOT int32_t op_step() {
    int32_t r;
    int32_t ncc = DEC ? sub_cc<L>(cpu_operands[0], 1, 0, &r) : add_cc<L>(cpu_operands[0], 1, 0, &r);
    return ov_trap(cpu_write_cc<L>(r, ncc));
}

template <int L> VAX_HOT int32_t op_mul(int32_t a, int32_t b) {
    int64_t p = static_cast<int64_t>(sext<L>(a)) * sext<L>(b);
    int32_t r = static_cast<int32_t>(static_cast<uint32_t>(p) & kMask<L>);
    write_result<L>(r);
    int32_t cc = cc_nz<L>(r);
    if (p != sext<L>(r)) cc = cpu_int_overflow(cc | CC_V);
    return cc;
}

// quo = divd / divr; by zero or most-negative / -1 the dividend stays.
template <int L> inline int32_t op_div(int32_t divr, int32_t divd) {
    int32_t sr = sext<L>(divr), sd = sext<L>(divd);
    int32_t r;
    int32_t cc = 0;
    if (sr == 0) {
        r = sd;
        cc = CC_V;
        cpu_set_trap(TRAP_DIVZRO);
    } else if (sr == -1 && static_cast<uint32_t>(sd) == (kSign<L> | (L == 4 ? 0 : ~kMask<L>))) {
        r = sd;
        cc = cpu_int_overflow(CC_V);
    } else {
        r = sd / sr;
    }
    r = static_cast<int32_t>(static_cast<uint32_t>(r) & kMask<L>);
    write_result<L>(r);
    return cc | cc_nz<L>(r);
}

template <int L> VAX_HOT int32_t op_logic(int32_t r, int32_t cc) {
    r = static_cast<int32_t>(static_cast<uint32_t>(r) & kMask<L>);
    return cpu_write_cc<L>(r, (cc & CC_C) | cc_nz<L>(r));
}

// Narrowing conversion: V when the dropped bits differ from the sign.
template <int L> VAX_HOT int32_t op_cvt_narrow(int32_t src) {
    int32_t r = sext<L>(src);
    write_result<L>(r);
    int32_t cc = cc_nz<L>(r);
    if (r != src) cc = cpu_int_overflow(cc | CC_V);
    return cc;
}

VAX_HOT void push_long(int32_t v) { cpu_push_cc(v, 0); }

// Taken branch by the decoded displacement.
VAX_HOT void branch() { cpu_set_pc(PC + vax_cpu.branch_disp); }
// The same, for the instructions that test for a branch to themselves.
VAX_HOT void branch_self_test() {
    branch();
    if (PC == cpu_instr_pc) cpu_branch_self();
}

VAX_HOT void call_depth_enter() {
    if (cpu_run_switch_r) cpu_call_depth++;
}
inline void call_depth_return() {
    if (cpu_run_switch_r) {
        if (cpu_call_depth <= 0) cpu_abort(SCPE_STEP);
        cpu_call_depth--;
    }
}

// System-space instruction at offset below `limit`, `len` bytes long.
inline bool idle_site(int32_t len, int32_t limit) {
    return cpu_instr_pc < 0 && (cpu_instr_pc & 0x7FFFFFFF) < limit && PC - cpu_instr_pc == len;
}

// ---------------------------------------------------------------------------
// Operand decoding
//
// Each operand descriptor of the decode table is one operand kind. Every
// distinct list of kinds in the table gets a decoder of its own, built at
// compile time (decode_rows, decoder_of), so the kinds and where each
// specifier's operand words go are constants there. Literals, registers,
// register deferred and the displacement modes are decoded in place; the
// other modes go out of line, where the kind and the whole specifier byte
// pick the step from spec_action, whose table has already turned away the
// registers a mode or a size does not allow. The memory modes form the
// address the same way for every kind and leave the rest to the kind's
// access (kind_tail).

enum Kind : uint8_t {
    K_RB, K_RW, K_RL, K_RQ, K_RO, K_RF, K_RD, K_RG, K_RH,
    K_MB, K_MW, K_ML, K_MQ, K_MO,
    K_AB, K_AW, K_AL, K_AQ, K_AO,
    K_WB, K_WW, K_WL, K_WQ, K_WO,
    K_VB,
    K_BAD,  // a descriptor the table does not use: reserved addressing mode
    K_BB, K_BW,  // branch displacements, always last
    K_END,       // after the last specifier
    K_COUNT
};

constexpr Kind kind_of(int32_t d) {
    switch (d) {
    case OPD_RB: return K_RB;
    case OPD_RW: return K_RW;
    case OPD_RL: return K_RL;
    case OPD_RQ: return K_RQ;
    case OPD_RO: return K_RO;
    case OPD_RF: return K_RF;
    case OPD_RD: return K_RD;
    case OPD_RG: return K_RG;
    case OPD_RH: return K_RH;
    case OPD_MB: return K_MB;
    case OPD_MW: return K_MW;
    case OPD_ML: return K_ML;
    case OPD_MQ: return K_MQ;
    case OPD_MO: return K_MO;
    case OPD_AB: return K_AB;
    case OPD_AW: return K_AW;
    case OPD_AL: return K_AL;
    case OPD_AQ: return K_AQ;
    case OPD_AO: return K_AO;
    case OPD_WB: return K_WB;
    case OPD_WW: return K_WW;
    case OPD_WL: return K_WL;
    case OPD_WQ: return K_WQ;
    case OPD_WO: return K_WO;
    case OPD_VB: return K_VB;
    case OPD_BB: return K_BB;
    case OPD_BW: return K_BW;
    default: return K_BAD;
    }
}

// log2 of the operand size (F 4 bytes, D and G 8, H 16; a bit-field base 1)
constexpr uint8_t kind_lg[K_COUNT] = {0, 1, 2, 3, 4, 2, 3, 3, 4, 0, 1, 2, 3, 4,
                                      0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 0, 0, 1, 0};

// What a memory operand of each kind leaves in the operand words.
enum Tail : uint8_t { T_R1, T_R2, T_R4, T_R8, T_R16, T_M1, T_M2, T_M4, T_M8, T_M16, T_A, T_W };
constexpr uint8_t kind_tail[K_COUNT] = {
    T_R1, T_R2, T_R4, T_R8, T_R16, T_R4, T_R8, T_R8, T_R16,
    T_M1, T_M2, T_M4, T_M8, T_M16,
    T_A, T_A, T_A, T_A, T_A,
    T_W, T_W, T_W, T_W, T_W,
    T_W,
    T_W, T_W, T_W, T_W,
};

enum Action : uint8_t {
    A_RESAD,
    A_LIT, A_LIT_Q, A_LIT_O, A_LIT_F, A_LIT_D, A_LIT_G, A_LIT_H,
    A_INDEX,
    A_REG_B, A_REG_W, A_REG_L, A_REG_Q, A_REG_O, A_REG_WRITE, A_REG_VB,
    A_REG_RESAD,  // a register the operand cannot use: remembered, then the fault
    A_DEF, A_DEC, A_INC, A_INCDEF, A_DISP_B, A_DISP_B_DEF, A_DISP_W, A_DISP_W_DEF, A_DISP_L, A_DISP_L_DEF,
    A_IMM,  // autoincrement on PC
    A_IMM_B, A_IMM_W, A_IMM_L,  // the same for a read or modify of 1, 2 or 4 bytes: inline
};

constexpr Action literal_action(Kind k) {
    switch (k) {
    case K_RB: case K_RW: case K_RL: return A_LIT;
    case K_RQ: return A_LIT_Q;
    case K_RO: return A_LIT_O;
    case K_RF: return A_LIT_F;
    case K_RD: return A_LIT_D;
    case K_RG: return A_LIT_G;
    case K_RH: return A_LIT_H;
    default: return A_RESAD;  // a literal is read only
    }
}

// Register mode: PC never; a quadword needs two registers below SP, an
// octaword four below AP; an address has none.
constexpr Action register_action(Kind k, int rn) {
    if (rn == nPC) return A_RESAD;
    switch (kind_tail[k]) {
    case T_R1: case T_M1: return A_REG_B;
    case T_R2: case T_M2: return A_REG_W;
    case T_R4: case T_M4: return A_REG_L;
    case T_R8: case T_M8: return rn >= nSP ? A_REG_RESAD : A_REG_Q;
    case T_R16: case T_M16: return rn >= nAP ? A_REG_RESAD : A_REG_O;
    case T_A: return A_REG_RESAD;
    default: return k == K_VB ? A_REG_VB : A_REG_WRITE;
    }
}

// Index mode and memory modes 6-15; PC cannot be the register of index,
// register deferred or autodecrement mode.
constexpr Action memory_action(Kind k, int mode, int rn) {
    if (rn == nPC) {
        if (mode <= 7) return A_RESAD;
        if (mode == 8) {
            switch (kind_tail[k]) {
            case T_R1: case T_M1: return A_IMM_B;
            case T_R2: case T_M2: return A_IMM_W;
            case T_R4: case T_M4: return A_IMM_L;
            default: return A_IMM;
            }
        }
    }
    return mode == 4 ? A_INDEX : static_cast<Action>(A_DEF + (mode - 6));
}

struct SpecActions {
    uint8_t a[K_COUNT][256];
    constexpr SpecActions() : a{} {
        for (int k = K_RB; k <= K_VB; k++) {
            for (int s = 0; s < 256; s++) {
                int mode = s >> 4, rn = s & 0xF;
                a[k][s] = mode < 4    ? literal_action(static_cast<Kind>(k))
                          : mode == 5 ? register_action(static_cast<Kind>(k), rn)
                                      : memory_action(static_cast<Kind>(k), mode, rn);
            }
        }
    }
};
constexpr SpecActions spec_action;

inline void undo_entry(int32_t rn, int32_t lg, bool dec) {
    cpu_undo_log[cpu_undo_count++] = static_cast<uint8_t>(rn | (lg << 4) | (dec ? 0x80 : 0));
}

// The instruction stream while a row decodes: the window's position and end
// stay in registers and go back to the processor state at the row's end; PC
// advances with every fetch, so everything else sees it as usual.
struct Stream {
    const uint8_t* p;
    const uint8_t* end;
};

// The next L bytes, zero-extended.
template <int L> VAX_HOT int32_t take(Stream& st) {
    if (__builtin_expect(reinterpret_cast<uintptr_t>(st.p) + L <= reinterpret_cast<uintptr_t>(st.end), 1)) {
        uint32_t v = 0;
        std::memcpy(&v, st.p, L);
        st.p += L;
        PC += L;
        return static_cast<int32_t>(v);
    }
    vax_cpu.ib = st.p;
    int32_t v = cpu_fetch_slow(L);
    st.p = vax_cpu.ib;
    st.end = vax_cpu.ib_end;
    return v;
}

// Address formed by base modes 6-15 (shared by plain and indexed operands;
// both have turned away PC in modes 6 and 7). For autoincrement, the address
// forms only; the read forms step the register after the read themselves.
VAX_HOT uint32_t base_address(int32_t mode, int32_t rn, int32_t lg, Stream& st) {
    int32_t size = 1 << lg;
    switch (mode) {
    case 6: return static_cast<uint32_t>(R[rn]);
    case 7:
        R[rn] -= size;
        undo_entry(rn, lg, true);
        return static_cast<uint32_t>(R[rn]);
    case 8: {
        uint32_t va = static_cast<uint32_t>(R[rn]);
        R[rn] += size;
        undo_entry(rn, lg, false);
        return va;
    }
    case 9:
        if (rn == nPC) return static_cast<uint32_t>(take<4>(st));
        {
            uint32_t va = static_cast<uint32_t>(read_current<4, false>(static_cast<uint32_t>(R[rn])));
            R[rn] += 4;
            undo_entry(rn, 2, false);
            return va;
        }
    case 0xA: {
        int32_t disp = static_cast<int8_t>(take<1>(st));
        return static_cast<uint32_t>(R[rn] + disp);
    }
    case 0xB: {
        int32_t disp = static_cast<int8_t>(take<1>(st));
        return static_cast<uint32_t>(read_current<4, false>(static_cast<uint32_t>(R[rn] + disp)));
    }
    case 0xC: {
        int32_t disp = static_cast<int16_t>(take<2>(st));
        return static_cast<uint32_t>(R[rn] + disp);
    }
    case 0xD: {
        int32_t disp = static_cast<int16_t>(take<2>(st));
        return static_cast<uint32_t>(read_current<4, false>(static_cast<uint32_t>(R[rn] + disp)));
    }
    case 0xE: {
        int32_t disp = take<4>(st);
        return static_cast<uint32_t>(R[rn] + disp);
    }
    default: {
        int32_t disp = take<4>(st);
        return static_cast<uint32_t>(read_current<4, false>(static_cast<uint32_t>(R[rn] + disp)));
    }
    }
}

// The operand words of a memory operand at va.
template <int TAIL> VAX_HOT void memory_operand(uint32_t va, int32_t* op) {
    int32_t racc = cpu_acc, macc = cpu_acc << 4;
    switch (TAIL) {
    case T_R1: op[0] = read_current<1, false>(va); return;
    case T_R2: op[0] = read_current<2, false>(va); return;
    case T_R4: op[0] = read_current<4, false>(va); return;
    case T_R8:
        op[0] = read_current<4, false>(va);
        op[1] = read_current<4, false>(va + 4);
        return;
    case T_R16: cpu_read_octa(va, racc, op, 0); return;
    case T_M1: op[0] = read_current<1, true>(va); return;
    case T_M2: op[0] = read_current<2, true>(va); return;
    case T_M4: op[0] = read_current<4, true>(va); return;
    case T_M8:
        op[0] = read_current<4, true>(va);
        op[1] = read_current<4, true>(va + 4);
        return;
    case T_M16: cpu_read_octa(va, macc, op, 0); return;
    case T_A: op[0] = static_cast<int32_t>(va); return;
    default:
        op[0] = -1;
        op[1] = static_cast<int32_t>(va);
        return;
    }
}

// Immediate mode (autoincrement on PC): read and modify take the value from
// the instruction stream, address and write give where it lies.
template <Kind K> inline void immediate_operand(int32_t* op, Stream& st) {
    constexpr int32_t tail = kind_tail[K];
    constexpr int32_t size = 1 << kind_lg[K];
    int32_t va = PC;
    vax_cpu.last_va = va;
    if constexpr (tail < T_A) {
        if constexpr (size <= 4) {
            op[0] = take<size>(st);
        } else {
            for (int32_t n = 0; n < size / 4; n++) op[n] = take<4>(st);
        }
    } else {
        if constexpr (size <= 4) {
            take<size>(st);
        } else {
            for (int32_t n = 0; n < size / 4; n++) take<4>(st);
        }
        if constexpr (tail == T_W) {
            op[0] = -1;
            op[1] = va;
        } else {
            op[0] = va;
        }
    }
}

// The same for a read or modify of 1, 2 or 4 bytes, the common case.
template <int L> VAX_HOT int32_t immediate_value(int32_t s, Stream& st) {
    vax_cpu.last_spec = s;
    vax_cpu.last_va = PC;
    return take<L>(st);
}

// Register mode: the specifier names the register for the write-back.
VAX_HOT void register_operand(int32_t s) { vax_cpu.last_spec = s; }

// Any specifier of kind K whose byte s was fetched; its operand words from
// cpu_operands[J] on.
template <Kind K, int J> VAX_HOT void specifier_any(int32_t s, Stream& st) {
    constexpr int32_t tail = kind_tail[K];
    constexpr int32_t lg = kind_lg[K];
    int32_t* op = cpu_operands + J;
    int32_t rn = s & 0xF;
    uint32_t va;
    switch (spec_action.a[K][s]) {
    case A_RESAD: cpu_reserved_addressing();
    case A_LIT:
        op[0] = s & 0x3F;
        vax_cpu.last_spec = s;
        return;
    case A_LIT_Q:
        op[0] = s & 0x3F;
        op[1] = 0;
        vax_cpu.last_spec = s;
        return;
    case A_LIT_O:
        op[0] = s & 0x3F;
        op[1] = op[2] = op[3] = 0;
        vax_cpu.last_spec = s;
        return;
    case A_LIT_F:
        op[0] = 0x4000 | ((s & 0x3F) << 4);
        vax_cpu.last_spec = s;
        return;
    case A_LIT_D:
        op[0] = 0x4000 | ((s & 0x3F) << 4);
        op[1] = 0;
        vax_cpu.last_spec = s;
        return;
    case A_LIT_G:
        op[0] = 0x4000 | ((s & 0x3F) << 1);
        op[1] = 0;
        vax_cpu.last_spec = s;
        return;
    case A_LIT_H:
        op[0] = 0x4000 | ((s & 0x3F) >> 3) | ((s & 7) << 29);
        op[1] = op[2] = op[3] = 0;
        vax_cpu.last_spec = s;
        return;
    case A_INDEX: {
        int32_t index = R[rn] << lg;
        int32_t b = take<1>(st);
        int32_t bmode = b >> 4, brn = b & 0xF;
        if (bmode <= 5 || (brn == nPC && bmode <= 8)) cpu_reserved_addressing();
        va = base_address(bmode, brn, lg, st) + static_cast<uint32_t>(index);
        s = b;
        break;
    }
    case A_REG_B:
        register_operand(s);
        op[0] = R[rn] & 0xFF;
        return;
    case A_REG_W:
        register_operand(s);
        op[0] = R[rn] & 0xFFFF;
        return;
    case A_REG_L:
        register_operand(s);
        op[0] = R[rn];
        return;
    case A_REG_Q:
        register_operand(s);
        op[0] = R[rn];
        op[1] = R[rn + 1];
        return;
    case A_REG_O:
        register_operand(s);
        for (int32_t n = 0; n < 4; n++) op[n] = R[rn + n];
        return;
    case A_REG_VB:
        register_operand(s);
        vax_cpu.last_rn_next = R[(rn + 1) & 0xF];
        op[0] = rn;
        op[1] = R[rn];
        return;
    case A_REG_WRITE:
        register_operand(s);
        op[0] = rn;
        op[1] = R[rn];
        return;
    case A_REG_RESAD:
        register_operand(s);
        cpu_reserved_addressing();
    case A_DEF: va = base_address(6, rn, 0, st); break;
    case A_DEC: va = base_address(7, rn, lg, st); break;
    case A_IMM:
        vax_cpu.last_spec = s;
        immediate_operand<K>(op, st);
        return;
    case A_IMM_B: op[0] = immediate_value<1>(s, st); return;
    case A_IMM_W: op[0] = immediate_value<2>(s, st); return;
    case A_IMM_L: op[0] = immediate_value<4>(s, st); return;
    case A_INC:
        vax_cpu.last_spec = s;
        if constexpr (tail < T_A) {  // the register steps after the operand's read
            va = static_cast<uint32_t>(R[rn]);
            vax_cpu.last_va = static_cast<int32_t>(va);
            memory_operand<tail>(va, op);
            R[rn] += 1 << lg;
            undo_entry(rn, lg, false);
            return;
        }
        va = base_address(8, rn, lg, st);
        break;
    case A_INCDEF: va = base_address(9, rn, 2, st); break;
    case A_DISP_B: va = base_address(0xA, rn, 0, st); break;
    case A_DISP_B_DEF: va = base_address(0xB, rn, 0, st); break;
    case A_DISP_W: va = base_address(0xC, rn, 0, st); break;
    case A_DISP_W_DEF: va = base_address(0xD, rn, 0, st); break;
    case A_DISP_L: va = base_address(0xE, rn, 0, st); break;
    case A_DISP_L_DEF: va = base_address(0xF, rn, 0, st); break;
    default: __builtin_unreachable();
    }
    vax_cpu.last_spec = s;
    vax_cpu.last_va = static_cast<int32_t>(va);
    memory_operand<tail>(va, op);
}

// A specifier of kind K in a mode other than literal and plain register,
// or a register the kind cannot use; its operand words from
// cpu_operands[J] on. Out of line, on the stream as the processor state
// holds it.
template <Kind K, int J> __attribute__((noinline)) void specifier_other(int32_t s) {
    Stream st{vax_cpu.ib, vax_cpu.ib_end};
    specifier_any<K, J>(s, st);
    vax_cpu.ib = st.p;
}

// The highest register a kind can take in register mode: none for an
// address, PC never, a quadword needs two registers below SP, an octaword
// four below AP.
constexpr int32_t register_limit(Kind k) {
    switch (register_action(k, 0)) {
    case A_REG_Q: return nSP - 1;
    case A_REG_O: return nAP - 1;
    case A_REG_RESAD: return -1;
    default: return nPC - 1;
    }
}

// How a kind's specifier byte is decoded in place: literal, register, and
// for operands of up to a longword register deferred, autoincrement,
// absolute, immediate (read and modify) and the displacement modes;
// everything else (and every byte the kind cannot take) out of line.
enum Quick : uint8_t { Q_LIT, Q_REG, Q_DEF, Q_INC, Q_ABS, Q_IMM, Q_DISP_B, Q_DISP_W, Q_DISP_L, Q_OTHER };

constexpr bool quick_memory(Kind k) {
    switch (kind_tail[k]) {
    case T_R1: case T_R2: case T_R4: case T_M1: case T_M2: case T_M4: case T_A: case T_W: return true;
    default: return false;
    }
}

template <Kind K> struct QuickClass {
    uint8_t c[256];
    constexpr QuickClass() : c{} {
        for (int s = 0; s < 256; s++) {
            int mode = s >> 4, rn = s & 0xF;
            Quick q = Q_OTHER;
            if (mode < 4)
                q = literal_action(K) == A_RESAD ? Q_OTHER : Q_LIT;
            else if (mode == 5)
                q = rn <= register_limit(K) ? Q_REG : Q_OTHER;
            else if (quick_memory(K) && mode == 6 && rn != nPC)
                q = Q_DEF;
            else if (quick_memory(K) && mode == 8 && rn != nPC)
                q = Q_INC;
            else if (quick_memory(K) && mode == 9 && rn == nPC)
                q = Q_ABS;
            else if (quick_memory(K) && mode == 8 && kind_tail[K] < T_A)
                q = Q_IMM;
            else if (quick_memory(K) && mode == 0xA)
                q = Q_DISP_B;
            else if (quick_memory(K) && mode == 0xC)
                q = Q_DISP_W;
            else if (quick_memory(K) && mode == 0xE)
                q = Q_DISP_L;
            c[s] = q;
        }
    }
};
template <Kind K> inline constexpr QuickClass<K> quick_class{};

// One specifier of kind K, its operand words from cpu_operands[J] on.
// Nothing lives in registers across the calls of the modes decoded out of
// line or of a read's slow path, so the row's decoder saves none. KEEP:
// the specifier byte and address go to last_spec and last_va, which only
// the row's last specifier needs (for its write-back; the modes decoded out
// of line keep them always).
template <Kind K, int J, bool KEEP> VAX_HOT void specifier(Stream& st) {
    constexpr Action lit = literal_action(K);
    constexpr Action reg = register_action(K, 0);
    constexpr int32_t tail = kind_tail[K];
    int32_t* op = cpu_operands + J;
    int32_t s = take<1>(st);
    int32_t rn = s & 0xF;
    uint32_t va;
    // Register mode, the commonest, costs a compare here rather than the
    // jump table's loads and indirect jump.
    if (register_limit(K) >= 0 && static_cast<uint32_t>(s - 0x50) <= static_cast<uint32_t>(register_limit(K))) {
        if constexpr (KEEP) register_operand(s);
        switch (reg) {
        case A_REG_B: op[0] = R[rn] & 0xFF; break;
        case A_REG_W: op[0] = R[rn] & 0xFFFF; break;
        case A_REG_L: op[0] = R[rn]; break;
        case A_REG_Q: op[0] = R[rn]; op[1] = R[rn + 1]; break;
        case A_REG_O: for (int32_t n = 0; n < 4; n++) op[n] = R[rn + n]; break;
        case A_REG_VB:
            vax_cpu.last_rn_next = R[(rn + 1) & 0xF];
            op[0] = rn;
            op[1] = R[rn];
            break;
        default: op[0] = rn; op[1] = R[rn]; break;
        }
        return;
    }
    if (literal_action(K) != A_RESAD && s < 0x40) {
        switch (lit) {
        case A_LIT: op[0] = s; break;
        case A_LIT_Q: op[0] = s; op[1] = 0; break;
        case A_LIT_O: op[0] = s; op[1] = op[2] = op[3] = 0; break;
        case A_LIT_F: op[0] = 0x4000 | (s << 4); break;
        case A_LIT_D: op[0] = 0x4000 | (s << 4); op[1] = 0; break;
        case A_LIT_G: op[0] = 0x4000 | (s << 1); op[1] = 0; break;
        default: op[0] = 0x4000 | (s >> 3) | ((s & 7) << 29); op[1] = op[2] = op[3] = 0; break;
        }
        if constexpr (KEEP) vax_cpu.last_spec = s;
        return;
    }
    switch (static_cast<Quick>(quick_class<K>.c[s])) {
    case Q_LIT: __builtin_unreachable();  // taken above
    case Q_REG: __builtin_unreachable();  // taken above
    case Q_DEF: va = static_cast<uint32_t>(R[rn]); break;
    case Q_INC:
        // The register steps before the read, which is undone like any other
        // step when the read faults: nothing is kept across the read's call.
        va = static_cast<uint32_t>(R[rn]);
        R[rn] += 1 << kind_lg[K];
        undo_entry(rn, kind_lg[K], false);
        break;
    case Q_ABS: va = static_cast<uint32_t>(take<4>(st)); break;
    case Q_IMM:
        if constexpr (quick_memory(K) && tail < T_A) {
            constexpr int32_t size = 1 << kind_lg[K];
            if constexpr (KEEP) {
                vax_cpu.last_spec = s;
                vax_cpu.last_va = PC;
            }
            op[0] = take<size>(st);
            return;
        }
        __builtin_unreachable();
    case Q_DISP_B: {
        int32_t disp = static_cast<int8_t>(take<1>(st));
        va = static_cast<uint32_t>(R[rn] + disp);
        break;
    }
    case Q_DISP_W: {
        int32_t disp = static_cast<int16_t>(take<2>(st));
        va = static_cast<uint32_t>(R[rn] + disp);
        break;
    }
    case Q_DISP_L: {
        int32_t disp = take<4>(st);
        va = static_cast<uint32_t>(R[rn] + disp);
        break;
    }
    case Q_OTHER:
        vax_cpu.ib = st.p;
        specifier_other<K, J>(s);
        st.p = vax_cpu.ib;
        st.end = vax_cpu.ib_end;
        return;
    default: __builtin_unreachable();
    }
    if constexpr (quick_memory(K)) {
        if constexpr (KEEP) {
            vax_cpu.last_spec = s;
            vax_cpu.last_va = static_cast<int32_t>(va);
        }
        if constexpr (tail == T_A) {
            op[0] = static_cast<int32_t>(va);
        } else if constexpr (tail == T_W) {
            op[0] = -1;
            op[1] = static_cast<int32_t>(va);
        } else {
            // The stream goes back to the processor state around the read.
            vax_cpu.ib = st.p;
            memory_operand<tail>(va, op);
            st.p = vax_cpu.ib;
            st.end = vax_cpu.ib_end;
        }
    } else {
        __builtin_unreachable();
    }
}

// The operand words a kind fills.
constexpr uint8_t kind_words(uint8_t k) {
    switch (kind_tail[k]) {
    case T_R8: case T_M8: case T_W: return 2;
    case T_R16: case T_M16: return 4;
    default: return k >= K_BB ? 0 : 1;
    }
}

// Each distinct list of kinds in the decode table once, with where each
// specifier's operand words start; opcodes with the same list share its
// decoder.
struct DecodeRows {
    int count = 0;
    uint8_t n[512] = {};
    uint8_t kinds[512][6] = {};
    uint8_t at[512][6] = {};
    uint16_t row_of[512] = {};
};

constexpr DecodeRows build_decode_rows() {
    DecodeRows d;
    for (int opc = 0; opc < 512; opc++) {
        int n = cpu_decode_table[opc][0] & DEC_NSPEC;
        if (n > 6) n = 6;
        uint8_t k[6] = {};
        for (int i = 0; i < n; i++) k[i] = kind_of(cpu_decode_table[opc][i + 1]);
        int row = 0;
        for (; row < d.count; row++) {
            bool same = d.n[row] == n;
            for (int i = 0; same && i < n; i++) same = d.kinds[row][i] == k[i];
            if (same) break;
        }
        if (row == d.count) {
            d.count++;
            d.n[row] = static_cast<uint8_t>(n);
            int words = 0;
            for (int i = 0; i < n; i++) {
                d.kinds[row][i] = k[i];
                d.at[row][i] = static_cast<uint8_t>(words);
                words += kind_words(k[i]);
            }
            if (words > CPU_OPERAND_MAX) throw "a row has more operand words than cpu_operands holds";
        }
        d.row_of[opc] = static_cast<uint16_t>(row);
    }
    return d;
}
constexpr DecodeRows decode_rows = build_decode_rows();

// The last specifier of a row that is not a branch displacement, or -1.
constexpr int last_specifier(int row) {
    int last = -1;
    for (int i = 0; i < decode_rows.n[row]; i++)
        if (decode_rows.kinds[row][i] != K_BB && decode_rows.kinds[row][i] != K_BW) last = i;
    return last;
}

template <uint8_t K, int J, bool KEEP> VAX_HOT void decode_one(Stream& st) {
    if constexpr (K == K_BB)
        vax_cpu.branch_disp = static_cast<int8_t>(take<1>(st));
    else if constexpr (K == K_BW)
        vax_cpu.branch_disp = static_cast<int16_t>(take<2>(st));
    else
        specifier<static_cast<Kind>(K), J, KEEP>(st);
}

// KEEP_ALL: every specifier keeps last_spec and last_va, not only the last.
template <int ROW, bool KEEP_ALL, size_t... I> VAX_HOT void decode_specifiers(Stream& st, std::index_sequence<I...>) {
    (decode_one<decode_rows.kinds[ROW][I], decode_rows.at[ROW][I], KEEP_ALL || int(I) == last_specifier(ROW)>(st),
     ...);
}

// Evaluates every specifier of a row, in order, into cpu_operands: for the
// loop's path that records history, which computes a record's results at
// every pass until the next record, from last_spec and last_va as the
// passes in between leave them; so each specifier keeps them, as always.
template <int ROW> void decode_row() {
    Stream st{vax_cpu.ib, vax_cpu.ib_end};
    decode_specifiers<ROW, true>(st, std::make_index_sequence<decode_rows.n[ROW]>{});
    vax_cpu.ib = st.p;
}

using RowDecoder = void (*)();
template <size_t... R> constexpr std::array<RowDecoder, sizeof...(R)> row_decoders(std::index_sequence<R...>) {
    return {&decode_row<R>...};
}
constexpr auto decoders_by_row = row_decoders(std::make_index_sequence<decode_rows.count>{});

struct OpcodeDecoders {
    RowDecoder f[512];
    constexpr OpcodeDecoders() : f{} {
        for (int opc = 0; opc < 512; opc++) f[opc] = decoders_by_row[decode_rows.row_of[opc]];
    }
};
constexpr OpcodeDecoders decoder_of;

// ---------------------------------------------------------------------------
// Out-of-line steps of a pass

// A PSL that makes no sense cannot be run.
bool psl_unreasonable(int32_t psl) {
    if (psl & PSL_MBZ) return true;
    if ((psl & PSL_CM) && (psl & 0x0FDF00E0) != 0x03C00000) return true;
    if (psl_cur_mode(psl) != MODE_KERNEL && (psl & 0x041F0000)) return true;
    if ((psl & PSL_IS) && psl_ipl(psl) == 0) return true;
    return false;
}

// Pending trap or interrupt (TRPIRQ nonzero).
__attribute__((noinline)) void take_pending() {
    if (trpirq & ~TRPIRQ_IPL) {
        int32_t code = (trpirq >> TRPIRQ_TRAP_SHIFT) & 7;
        CC = cpu_exception(SCB_ARITH, CC, 0, EXC_EXCEPTION);
        cpu_push_exception_params(1, code, 0);
    } else {
        int32_t level = trpirq & TRPIRQ_IPL;
        int32_t vector;
        if (level == 0x1F) {
            HLTPIN = 0;
            trpirq = 0;
            CC = sys_halt_reboot(CC);
            return;
        }
        if (level >= 0x14) {
            vector = sys_intr_vector(level);
        } else if (level >= 0x10) {
            cpu_abort(STOP_UIPL);
        } else {
            vector = SCB_IPLSOFT + 4 * level;
            SISR &= ~(1 << level);
        }
        if (vector) CC = cpu_exception(vector, CC, level, EXC_INTERRUPT);
    }
    cpu_eval_trpirq();
}

// Trace and compatibility mode; true when the pass is finished.
bool trace_or_cmode() {
    if (PSL & PSL_TP) {
        PSL &= ~PSL_TP;
        CC = cpu_exception(SCB_TP, CC, 0, EXC_EXCEPTION);
        return true;
    }
    if (PSL & PSL_T) PSL |= PSL_TP;
    if (PSL & PSL_CM) {
        CC = cmode_execute(CC);
        return true;
    }
    return false;
}

// Kernel HALT: let pending non-idle events finish, then stop or go to the
// console.
int32_t op_halt(int32_t cc) {
    if (psl_cur_mode(PSL) != MODE_KERNEL) cpu_reserved_instruction();
    for (;;) {
        UNIT* head = sim_event_queue;
        if (head == SIM_QUEUE_END || head == nullptr || (head->flags & UNIT_IDLE_CAPABLE)) break;
        sim_interval = 0;
        t_stat r = sim_run_due_events();
        if (r != SCPE_OK) cpu_abort(r);
        cpu_eval_trpirq();
    }
    if (!cpu_zelkalt()) return sys_halt_reboot(cc);
    cpu_abort(STOP_HALT);
}

// BPT and XFC: faults with the PC of the instruction.
int32_t op_fault_to(int32_t vector, int32_t cc) {
    PSL &= ~PSL_TP;
    PC = cpu_instr_pc;
    cpu_flush_prefetch();
    return cpu_exception(vector, cc, 0, EXC_EXCEPTION);
}

template <int L> VAX_HOT int32_t op_case() {
    uint32_t tmp = static_cast<uint32_t>(cpu_operands[0] - cpu_operands[1]) & kMask<L>;
    uint32_t limit = static_cast<uint32_t>(cpu_operands[2]) & kMask<L>;
    int32_t ncc = cc_compare<L>(static_cast<int32_t>(tmp), static_cast<int32_t>(limit));
    int32_t target;
    if (tmp <= limit) {
        int32_t disp = static_cast<int16_t>(read_current<2, false>(static_cast<uint32_t>(PC) + 2 * tmp));
        target = PC + disp;
    } else {
        target = PC + static_cast<int32_t>(2 * (limit + 1));
    }
    cpu_set_pc(target);
    if (PC == cpu_instr_pc) cpu_branch_self();
    return ncc;
}

template <int L> int32_t op_acb(int32_t cc) {
    int32_t limit = sext<L>(cpu_operands[0]), add = sext<L>(cpu_operands[1]);
    int32_t r;
    int32_t ncc = add_cc<L>(cpu_operands[2], cpu_operands[1], 0, &r);
    write_result<L>(r);
    ncc = (ncc & ~CC_C) | (cc & CC_C);
    int32_t sr = sext<L>(r);
    if (add >= 0 ? sr <= limit : sr >= limit) branch();
    return ov_trap(ncc);
}

int32_t op_emul() {
    int64_t p = static_cast<int64_t>(cpu_operands[0]) * cpu_operands[1] + cpu_operands[2];
    int32_t lo = static_cast<int32_t>(p), hi = static_cast<int32_t>(p >> 32);
    cpu_write_q(lo, hi);
    return cc_nz_q(lo, hi);
}

int32_t op_ediv() {
    int32_t divr = cpu_operands[0], lo = cpu_operands[1], hi = cpu_operands[2];
    int32_t quo, rem, cc = 0;
    if (divr == 0) {
        quo = lo;
        rem = 0;
        cc = CC_V;
        cpu_set_trap(TRAP_DIVZRO);
    } else if (int_ediv(divr, lo, hi, &quo, &rem)) {
        cc = cpu_int_overflow(CC_V);
    }
    cpu_write_pair_l(&cpu_operands[3], quo);
    cpu_write_l(rem);
    return cc | cc_nz<4>(quo);
}

int32_t op_ashq() {
    int32_t lo, hi;
    bool ov = int_ashq(cpu_operands[0], cpu_operands[1], cpu_operands[2], &lo, &hi);
    cpu_write_q(lo, hi);
    int32_t cc = cc_nz_q(lo, hi);
    return ov ? cpu_int_overflow(cc | CC_V) : cc;
}

VAX_HOT int32_t op_ashl() {
    int32_t cnt = static_cast<int8_t>(cpu_operands[0]);
    int32_t src = cpu_operands[1];
    int32_t r;
    bool ov = false;
    if (cnt >= 0) {
        if (cnt >= 32) {
            r = 0;
            ov = src != 0;
        } else {
            r = static_cast<int32_t>(static_cast<uint32_t>(src) << cnt);
            ov = (r >> cnt) != src;
        }
    } else {
        r = cnt <= -32 ? (src < 0 ? -1 : 0) : (src >> -cnt);
    }
    cpu_write_l(r);
    int32_t cc = cc_nz<4>(r);
    return ov ? cpu_int_overflow(cc | CC_V) : cc;
}

int32_t op_index() {
    int32_t sub = cpu_operands[0];
    int32_t r = static_cast<int32_t>((static_cast<uint32_t>(cpu_operands[4]) + static_cast<uint32_t>(sub)) *
                                     static_cast<uint32_t>(cpu_operands[3]));
    cpu_write_l(r);
    if (sub < cpu_operands[1] || sub > cpu_operands[2]) cpu_set_trap(TRAP_SUBRNG);
    return cc_nz<4>(r);
}

int32_t op_adawi() {
    if (vax_cpu.last_spec > 0x5F && (vax_cpu.last_va & 1)) cpu_reserved_operand();
    int32_t r;
    int32_t cc = add_cc<2>(cpu_operands[1], cpu_operands[0], 0, &r);
    cpu_write_w(r);
    return ov_trap(cc);
}

int32_t op_psw(int32_t opc, int32_t cc) {
    int32_t mask = cpu_operands[0];
    if (mask & 0xFF00) cpu_reserved_operand();
    if (opc == 0xB8) {
        PSL |= mask & 0xF0;
        return cc | (mask & CC_MASK);
    }
    PSL &= ~(mask & 0xF0);
    return cc & ~mask & CC_MASK;
}

// The opcode byte. It is the first fetch after a PC change that left the
// window's page, when nothing is queued: the window opens here straight
// away when the current mode's host pages hold PC's page for reading (so
// it lies in main memory and the translation allows it). Everything else
// takes the long way.
VAX_HOT int32_t fetch_opcode() {
    const uint8_t* p = vax_cpu.ib;
    if (__builtin_expect(p >= vax_cpu.ib_end, 0)) {
        if (vax_cpu.pf_q != 1 || vax_cpu.pf_next >= 0 || p != nullptr) return cpu_fetch_slow(1);
        uint32_t va = static_cast<uint32_t>(PC);
        uint8_t* h;
        if (!cpu_host_hit<1, false>(va, h)) return cpu_fetch_slow(1);
        p = h;
        vax_cpu.ib_end = p - (va & 0x1FF) + 512;
        vax_cpu.ib_page = static_cast<uint32_t>(p - vax_cpu.mem) & ~0x1FFu;
        vax_cpu.ib_vpage = va >> 9;
    }
    vax_cpu.ib = p + 1;
    PC += 1;
    return *p;
}

// Bcc helpers
VAX_HOT void bcond(bool taken) {
    if (taken) branch_self_test();
}

}  // namespace

// ---------------------------------------------------------------------------
// The loop

namespace {

// Executes the instruction whose operands are decoded; returns the new
// condition codes. Expanded in place with the opcode known wherever the
// opcode is a constant, so each opcode's runner holds just its own case.
VAX_HOT int32_t execute(int32_t opc, int32_t cc) {
    int32_t* op = cpu_operands;
    switch (opc) {
    // -- integer arithmetic
    case 0x80: case 0x81: cc = op_add<1>(); break;    // ADDB2, ADDB3
    case 0xA0: case 0xA1: cc = op_add<2>(); break;    // ADDW2, ADDW3
    case 0xC0: case 0xC1: cc = op_add<4>(); break;    // ADDL2, ADDL3
    case 0x82: case 0x83: cc = op_sub2<1>(); break;   // SUBB2, SUBB3
    case 0xA2: case 0xA3: cc = op_sub2<2>(); break;   // SUBW2, SUBW3
    case 0xC2: case 0xC3: cc = op_sub2<4>(); break;   // SUBL2, SUBL3
    case 0x84: case 0x85: cc = op_mul<1>(op[0], op[1]); break;  // MULB2, MULB3
    case 0xA4: case 0xA5: cc = op_mul<2>(op[0], op[1]); break;  // MULW2, MULW3
    case 0xC4: case 0xC5: cc = op_mul<4>(op[0], op[1]); break;  // MULL2, MULL3
    case 0x86: case 0x87: cc = op_div<1>(op[0], op[1]); break;  // DIVB2, DIVB3
    case 0xA6: case 0xA7: cc = op_div<2>(op[0], op[1]); break;  // DIVW2, DIVW3
    case 0xC6: case 0xC7: cc = op_div<4>(op[0], op[1]); break;  // DIVL2, DIVL3
    case 0xD8: {                                                // ADWC
        int32_t r;
        int32_t ncc = add_cc<4>(op[1], op[0], cc & CC_C, &r);
        cpu_write_l(r);
        cc = ov_trap(ncc);
        break;
    }
    case 0xD9: {                                                // SBWC
        int32_t r;
        int32_t ncc = sub_cc<4>(op[1], op[0], cc & CC_C, &r);
        cpu_write_l(r);
        cc = ov_trap(ncc);
        break;
    }
    case 0x96: cc = op_step<1, false>(); break;                 // INCB
    case 0xB6: cc = op_step<2, false>(); break;                 // INCW
    case 0xD6: cc = op_step<4, false>(); break;                 // INCL
    case 0x97: cc = op_step<1, true>(); break;                  // DECB
    case 0xB7: cc = op_step<2, true>(); break;                  // DECW
    case 0xD7: cc = op_step<4, true>(); break;                  // DECL
    case 0x8E: { int32_t r; int32_t n = sub_cc<1>(0, op[0], 0, &r); cpu_write_b(r); cc = ov_trap(n); break; }  // MNEGB
    case 0xAE: { int32_t r; int32_t n = sub_cc<2>(0, op[0], 0, &r); cpu_write_w(r); cc = ov_trap(n); break; }  // MNEGW
    case 0xCE: { int32_t r; int32_t n = sub_cc<4>(0, op[0], 0, &r); cpu_write_l(r); cc = ov_trap(n); break; }  // MNEGL
    case 0x7A: cc = op_emul(); break;                           // EMUL
    case 0x7B: cc = op_ediv(); break;                           // EDIV
    case 0x78: cc = op_ashl(); break;                           // ASHL
    case 0x79: cc = op_ashq(); break;                           // ASHQ
    case 0x9C: {                                                // ROTL
        uint32_t n = static_cast<uint32_t>(op[0]) & 31;
        uint32_t r = std::rotl(static_cast<uint32_t>(op[1]), static_cast<int>(n));
        cpu_write_l(static_cast<int32_t>(r));
        cc = (cc & CC_C) | cc_nz<4>(static_cast<int32_t>(r));
        break;
    }

    // -- logical
    case 0x88: case 0x89: cc = op_logic<1>(op[1] | op[0], cc); break;   // BISB2, BISB3
    case 0xA8: case 0xA9: cc = op_logic<2>(op[1] | op[0], cc); break;   // BISW2, BISW3
    case 0xC8: case 0xC9: cc = op_logic<4>(op[1] | op[0], cc); break;   // BISL2, BISL3
    case 0x8A: case 0x8B: cc = op_logic<1>(op[1] & ~op[0], cc); break;  // BICB2, BICB3
    case 0xAA: case 0xAB: cc = op_logic<2>(op[1] & ~op[0], cc); break;  // BICW2, BICW3
    case 0xCA: case 0xCB: cc = op_logic<4>(op[1] & ~op[0], cc); break;  // BICL2, BICL3
    case 0x8C: case 0x8D: cc = op_logic<1>(op[1] ^ op[0], cc); break;   // XORB2, XORB3
    case 0xAC: case 0xAD: cc = op_logic<2>(op[1] ^ op[0], cc); break;   // XORW2, XORW3
    case 0xCC: case 0xCD: cc = op_logic<4>(op[1] ^ op[0], cc); break;   // XORL2, XORL3
    case 0x92: cc = op_logic<1>(~op[0], cc); break;                     // MCOMB
    case 0xB2: cc = op_logic<2>(~op[0], cc); break;                     // MCOMW
    case 0xD2: cc = op_logic<4>(~op[0], cc); break;                     // MCOML
    case 0x93: cc = (cc & CC_C) | cc_nz<1>(op[1] & op[0]); break;       // BITB
    case 0xB3: cc = (cc & CC_C) | cc_nz<2>(op[1] & op[0]); break;       // BITW
    case 0xD3:                                                          // BITL
        cc = (cc & CC_C) | cc_nz<4>(op[1] & op[0]);
        if ((cpu_idle_mask & 0x02) && cc == CC_Z && (PSL & PSL_IS) && psl_ipl(PSL) == 0x18 &&
            idle_site(8, 0x6000))
            cpu_idle();
        break;
    case 0x91: cc = cc_compare<1>(op[0], op[1]); break;                     // CMPB
    case 0xB1: cc = cc_compare<2>(op[0], op[1]); break;                     // CMPW
    case 0xD1: cc = cc_compare<4>(op[0], op[1]); break;                     // CMPL
    case 0x95: cc = cc_nz<1>(op[0]); break;                             // TSTB
    case 0xB5: cc = cc_nz<2>(op[0]); break;                             // TSTW
    case 0xD5:                                                          // TSTL
        cc = cc_nz<4>(op[0]);
        if ((cpu_idle_mask & 0x14) && op[0] == 0 && idle_site(6, 0x4000)) {
            int32_t ipl = psl_ipl(PSL);
            if (((cpu_idle_mask & 0x04) && ipl == 1) || ((cpu_idle_mask & 0x10) && ipl == 0))
                cpu_idle();
        }
        break;

    // -- moves and converts
    case 0x90: cc = cpu_write_cc<1>(op[0], (cc & CC_C) | cc_nz<1>(op[0])); break;   // MOVB
    case 0xB0: cc = cpu_write_cc<2>(op[0], (cc & CC_C) | cc_nz<2>(op[0])); break;   // MOVW
    case 0xD0: cc = cpu_write_cc<4>(op[0], (cc & CC_C) | cc_nz<4>(op[0])); break;   // MOVL
    case 0x7D: cpu_write_q(op[0], op[1]); cc = (cc & CC_C) | cc_nz_q(op[0], op[1]); break;  // MOVQ
    case 0x94: cc = cpu_write_cc<1>(0, (cc & CC_C) | CC_Z); break;                   // CLRB
    case 0xB4: cc = cpu_write_cc<2>(0, (cc & CC_C) | CC_Z); break;                   // CLRW
    case 0xD4: cc = cpu_write_cc<4>(0, (cc & CC_C) | CC_Z); break;                   // CLRL
    case 0x7C: cpu_write_q(0, 0); cc = (cc & CC_C) | CC_Z; break;                // CLRQ
    case 0x9B: cc = cpu_write_cc<2>(op[0], (cc & CC_C) | (op[0] ? 0 : CC_Z)); break;  // MOVZBW
    case 0x9A:                                                                    // MOVZBL
    case 0x3C: cc = cpu_write_cc<4>(op[0], (cc & CC_C) | (op[0] ? 0 : CC_Z)); break;  // MOVZWL
    case 0x99: { int32_t r = sext<1>(op[0]); cc = cpu_write_cc<2>(r, cc_nz<4>(r)); break; }  // CVTBW
    case 0x98: { int32_t r = sext<1>(op[0]); cc = cpu_write_cc<4>(r, cc_nz<4>(r)); break; }  // CVTBL
    case 0x32: { int32_t r = sext<2>(op[0]); cc = cpu_write_cc<4>(r, cc_nz<4>(r)); break; }  // CVTWL
    case 0x33: cc = op_cvt_narrow<1>(sext<2>(op[0])); break;                      // CVTWB
    case 0xF6: cc = op_cvt_narrow<1>(op[0]); break;                               // CVTLB
    case 0xF7: cc = op_cvt_narrow<2>(op[0]); break;                               // CVTLW
    case 0x9E: case 0x3E: case 0xDE: case 0x7E:                                   // MOVAB/W/L/Q
        cc = cpu_write_cc<4>(op[0], (cc & CC_C) | cc_nz<4>(op[0]));
        break;
    case 0x9F: case 0x3F: case 0xDF: case 0x7F: case 0xDD:                        // PUSHAB/W/L/Q, PUSHL
        cc = cpu_push_cc(op[0], (cc & CC_C) | cc_nz<4>(op[0]));
        break;

    // -- branches
    case 0x11: case 0x31: branch_self_test(); break;             // BRB, BRW
    case 0x12: bcond((cc & CC_Z) == 0); break;                   // BNEQ
    case 0x13:                                                   // BEQL
        if (cc & CC_Z) {
            branch_self_test();
            if ((PSL & PSL_IS) &&
                (((cpu_idle_mask & 0x40) && psl_ipl(PSL) == 4 && vax_cpu.branch_disp == -6) ||
                 (cpu_instr_pc == 0x2004361B && psl_ipl(PSL) == 0x1F && mapen == 0)))
                cpu_idle();
        }
        break;
    case 0x14: bcond((cc & (CC_N | CC_Z)) == 0); break;          // BGTR
    case 0x15: bcond((cc & (CC_N | CC_Z)) != 0); break;          // BLEQ
    case 0x18: bcond((cc & CC_N) == 0); break;                   // BGEQ
    case 0x19: bcond((cc & CC_N) != 0); break;                   // BLSS
    case 0x1A: bcond((cc & (CC_C | CC_Z)) == 0); break;          // BGTRU
    case 0x1B: bcond((cc & (CC_C | CC_Z)) != 0); break;          // BLEQU
    case 0x1C: bcond((cc & CC_V) == 0); break;                   // BVC
    case 0x1D: bcond((cc & CC_V) != 0); break;                   // BVS
    case 0x1E: bcond((cc & CC_C) == 0); break;                   // BGEQU
    case 0x1F: bcond((cc & CC_C) != 0); break;                   // BLSSU
    case 0xE8: bcond((op[0] & 1) != 0); break;                   // BLBS
    case 0xE9: bcond((op[0] & 1) == 0); break;                   // BLBC
    case 0x17:                                                   // JMP
        cpu_set_pc(op[0]);
        if (PC == cpu_instr_pc) cpu_branch_self();
        break;
    case 0x10: case 0x30:                                        // BSBB, BSBW
        push_long(PC);
        branch_self_test();
        call_depth_enter();
        break;
    case 0x16:                                                   // JSB
        push_long(PC);
        cpu_set_pc(op[0]);
        if (PC == cpu_instr_pc) cpu_branch_self();
        call_depth_enter();
        break;
    case 0x05: {                                                 // RSB
        int32_t target = read_current<4, false>(static_cast<uint32_t>(SP));
        SP += 4;
        cpu_set_pc(target);
        call_depth_return();
        break;
    }

    // -- loops and CASE
    case 0x9D: cc = op_acb<1>(cc); break;                        // ACBB
    case 0x3D: cc = op_acb<2>(cc); break;                        // ACBW
    case 0xF1: cc = op_acb<4>(cc); break;                        // ACBL
    case 0xF2: case 0xF3: {                                      // AOBLSS, AOBLEQ
        int32_t r;
        int32_t ncc = add_cc<4>(op[1], 1, 0, &r);
        cpu_write_l(r);
        ncc = (ncc & ~CC_C) | (cc & CC_C);
        if (opc == 0xF2 ? r < op[0] : r <= op[0]) branch();
        cc = ov_trap(ncc);
        break;
    }
    case 0xF4: case 0xF5: {                                      // SOBGEQ, SOBGTR
        int32_t r;
        int32_t ncc = sub_cc<4>(op[0], 1, 0, &r);
        cpu_write_l(r);
        ncc = (ncc & ~CC_C) | (cc & CC_C);
        if (opc == 0xF4 ? r >= 0 : r > 0) branch();
        cc = ov_trap(ncc);
        break;
    }
    case 0x8F: cc = op_case<1>(); break;                         // CASEB
    case 0xAF: cc = op_case<2>(); break;                         // CASEW
    case 0xCF: cc = op_case<4>(); break;                         // CASEL

    // -- miscellaneous
    case 0x0A: cc = op_index(); break;                           // INDEX
    case 0x58: cc = op_adawi(); break;                           // ADAWI
    case 0xDC: cpu_write_l(PSL | cc); break;                     // MOVPSL
    case 0xB8: case 0xB9: cc = op_psw(opc, cc); break;           // BISPSW, BICPSW
    case 0x01: break;                                            // NOP
    case 0x00: cc = op_halt(cc); break;                          // HALT
    case 0x03: cc = op_fault_to(SCB_BPT, cc); break;             // BPT
    case 0xFC: cc = op_fault_to(SCB_XFC, cc); break;             // XFC

    // -- exceptions and context
    case 0x02:                                                   // REI
        cc = op_rei(cpu_acc);
        cpu_eval_trpirq();
        cpu_set_access();
        break;
    case 0xBC: case 0xBD: case 0xBE: case 0xBF:                  // CHMK, CHME, CHMS, CHMU
        cc = op_chm(op, cc, opc);
        cpu_eval_trpirq();
        cpu_set_access();
        break;
    case 0x06: op_ldpctx(cpu_acc); cpu_set_access(); break;      // LDPCTX
    case 0x07: op_svpctx(cpu_acc); cpu_set_access(); break;      // SVPCTX
    case 0x0C: case 0x0D:                                        // PROBER, PROBEW
        cc = (cc & CC_C) | op_probe(op, opc & 1);
        break;
    case 0xDA:                                                   // MTPR
        cc = (cc & CC_C) | op_mtpr(op);
        cpu_eval_trpirq();
        cpu_set_access();
        break;
    case 0xDB: {                                                 // MFPR
        int32_t v = op_mfpr(op);
        // Taken before the write, so a faulting destination leaves
        // nothing behind for a later MFPR.
        int32_t extra = cpu_cc_or;
        cpu_cc_or = 0;
        cpu_write_l(v);
        cc = (cc & CC_C) | cc_nz<4>(v) | extra;
        break;
    }

    // -- bit fields, calls, queues, strings kept in the processor
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7:
    case 0xEA: case 0xEB: case 0xEC: case 0xED: case 0xEE: case 0xEF: case 0xF0:
        cc = field_execute(opc, cc);
        break;
    case 0xFA: case 0xFB: case 0x04: case 0xBA: case 0xBB:
        cc = call_execute(opc, cc);
        break;
    case 0x0E: case 0x0F: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
        cc = queue_execute(opc, cc);
        break;
    case 0x28: case 0x2C: case 0x29: case 0x2D: case 0x3A: case 0x3B: case 0x2A: case 0x2B:
        cc = string_execute(opc, cc);
        break;

    // -- decimal, CRC, edit and the other string instructions
    case 0x08: case 0x09: case 0x0B: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:
    case 0x25: case 0x26: case 0x27: case 0x2E: case 0x2F: case 0x34: case 0x35: case 0x36:
    case 0x37: case 0x38: case 0x39: case 0xF8: case 0xF9:
        cc = cis_execute(op, cc, opc, cpu_acc);
        break;

    // -- F, D and G floating point
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56:
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76:
    case 0x133: case 0x140: case 0x141: case 0x142: case 0x143: case 0x144: case 0x145:
    case 0x146: case 0x147: case 0x148: case 0x149: case 0x14A: case 0x14B: case 0x14C:
    case 0x14D: case 0x14E: case 0x14F: case 0x150: case 0x151: case 0x152: case 0x153:
    case 0x154: case 0x155: case 0x199:
        cc = fpa_execute(opc, cc);
        break;

    // -- H floating and octaword
    case 0x132: case 0x156: case 0x160: case 0x161: case 0x162: case 0x163: case 0x164:
    case 0x165: case 0x166: case 0x167: case 0x168: case 0x169: case 0x16A: case 0x16B:
    case 0x16C: case 0x16D: case 0x16E: case 0x16F: case 0x170: case 0x171: case 0x172:
    case 0x173: case 0x174: case 0x175: case 0x176: case 0x17C: case 0x17D: case 0x17E:
    case 0x17F: case 0x198: case 0x1F6: case 0x1F7: {
        int32_t r = h_execute(op, cc, opc, cpu_acc, vax_cpu.last_spec, vax_cpu.last_va,
                              cpu_history_newest);
        if (r & static_cast<int32_t>(0x80000000u)) branch_self_test();
        cc = r & CC_MASK;
        break;
    }

    default:
        cpu_reserved_instruction();
    }
    return cc;
}

// The same for an opcode known only at run time.
__attribute__((noinline)) int32_t execute_any(int32_t opc, int32_t cc) { return execute(opc, cc); }

// One opcode's decode and execution, the unwatched loop's whole dispatch.
template <int OPC> void run_opcode() {
    constexpr int ROW = decode_rows.row_of[OPC];
    Stream st{vax_cpu.ib, vax_cpu.ib_end};
    decode_specifiers<ROW, false>(st, std::make_index_sequence<decode_rows.n[ROW]>{});
    vax_cpu.ib = st.p;
    CC = execute(OPC, CC);
}

void run_two_byte_opcode();

using Runner = void (*)();
template <size_t... OPC> constexpr std::array<Runner, 512> make_runners(std::index_sequence<OPC...>) {
    return {(OPC == 0xFD ? &run_two_byte_opcode : &run_opcode<OPC>)...};
}
constexpr std::array<Runner, 512> opcode_runner = make_runners(std::make_index_sequence<512>{});

// 0xFD: the second byte picks the opcode.
void run_two_byte_opcode() { opcode_runner[0x100 | cpu_fetch_istream(1)](); }

// History on or a breakpoint set: the pass then has work of its own.
bool cpu_watched() { return cpu_history_size != 0 || sim_brk_present_types != 0; }

// The events that are due, run on the count as it was before the pass
// took its instruction; true when the unwatched loop must hand over to the
// watched one (the pass then has not counted). Out of line, so that the
// common pass counts and tests in one step.
template <bool WATCHED> __attribute__((noinline)) bool run_due_events() {
    sim_interval += 1;
    t_stat r = sim_run_due_events();
    if (r != SCPE_OK) cpu_abort(r);
    cpu_eval_trpirq();
    if (!WATCHED && cpu_watched()) return true;
    sim_interval -= 1;
    return false;
}

// The start of a pass that runs an instruction: a breakpoint stops before
// it, and the string work of the previous pass is charged. The pass's own
// count is already taken, so a stop gives it back.
template <bool WATCHED> VAX_HOT void begin_instruction() {
    if (WATCHED && sim_brk_present_types && sim_brk_check(static_cast<t_addr>(static_cast<uint32_t>(PC)))) {
        sim_interval += 1;
        cpu_abort(STOP_IBKPT);
    }
    if (__builtin_expect(cpu_string_work != 0, 0)) {
        sim_interval -= cpu_string_work >> 5;
        cpu_string_work = 0;
    }
}

// An instruction whose decode and execution are done apart: history
// records it between the two, and a resumed one (PSL<FPD>) is not decoded
// again, its state being in the registers.
template <bool WATCHED> __attribute__((noinline)) void run_apart(bool resumed) {
    int32_t opc = fetch_opcode();
    if (opc == 0xFD) opc = 0x100 | cpu_fetch_istream(1);
    if (resumed) {
        if (!(cpu_decode_table[opc][0] & DEC_FPD)) cpu_reserved_instruction();
    } else {
        decoder_of.f[opc]();
    }
    if (WATCHED && cpu_history_size) cpu_history_record(opc, CC);
    CC = execute_any(opc, CC);
}

// The loop, in two forms: WATCHED tests for history and breakpoints, the
// other leaves those tests out and returns (so that the watched form takes
// over) when either appears, which can only happen in an event's service
// (a remote console's command).
template <bool WATCHED> void cpu_loop() {
    for (;;) {
        if (WATCHED && cpu_history_newest) cpu_history_results();
        cpu_instr_pc = PC;
        cpu_undo_count = 0;
        // Other threads post rarely; a relaxed look at the posting list
        // costs one compare, and the drain takes it with acquire.
        if (__builtin_expect(sim_async_posted(), 0)) sim_async_drain();
        // The pass counts its instruction first, so that the common pass
        // tests and counts in one step; a pass that ends without running an
        // instruction gives the count back, and the events run on the count
        // as it was before the pass.
        if (__builtin_expect(--sim_interval < 0, 0) && run_due_events<WATCHED>()) return;
        if (trpirq) {
            sim_interval += 1;
            take_pending();
            continue;
        }
        // Trace, compatibility mode and a resumed instruction are rare: the
        // PSL is read and tested once for all three. Nothing before the
        // resumed instruction's opcode fetch changes FPD.
        int32_t psl_rare = PSL & (PSL_TP | PSL_T | PSL_CM | PSL_FPD);
        if (__builtin_expect(psl_rare != 0, 0)) {
            if (psl_rare & (PSL_TP | PSL_T | PSL_CM)) {
                // A trace fault counts nothing, a compatibility-mode
                // instruction counts itself.
                sim_interval += 1;
                if (trace_or_cmode()) continue;
                sim_interval -= 1;
            }
            if (psl_rare & PSL_FPD) {
                begin_instruction<WATCHED>();
                run_apart<WATCHED>(true);
                continue;
            }
        }
        begin_instruction<WATCHED>();
        if (WATCHED && cpu_history_size) {
            run_apart<WATCHED>(false);
            continue;
        }
        opcode_runner[fetch_opcode()]();
    }
}

// The recovery point's work for one abort code; a positive result ends the
// run with that status.
t_stat cpu_recover(int32_t code) {
    if (code > 0) {
        PSL |= CC;
        cpu_pcq_register_index = PCQP;
        cpu_history_flush();
        return code;
    }
    if (!(PSL & PSL_FPD)) {
        for (int32_t i = cpu_undo_count - 1; i >= 0; i--) {
            int32_t e = cpu_undo_log[i];
            int32_t amount = 1 << ((e >> 4) & 7);
            if (e & 0x80)
                R[e & 0xF] += amount;
            else
                R[e & 0xF] -= amount;
        }
    }
    PSL &= ~PSL_TP;
    PC = cpu_instr_pc;
    cpu_undo_count = 0;
    cpu_flush_prefetch();
    switch (code) {
    case ABORT_RESUME:
        return SCPE_OK;
    case ABORT_RESIN: case ABORT_RESOP: case ABORT_RESAD:
    case ABORT_CMODE: case ABORT_ARITH:
        if (cpu_in_exception) return cpu_recover(STOP_INIE);
        CC = cpu_exception(-code, CC, 0, EXC_EXCEPTION);
        if (code == ABORT_CMODE || code == ABORT_ARITH) cpu_push_exception_params(1, cpu_fault_p1, 0);
        return SCPE_OK;
    case ABORT_ACV: case ABORT_TNV:
        if (cpu_in_exception) {
            if (PSL & PSL_IS) return cpu_recover(STOP_INIE);
            CC = cpu_exception(SCB_KSNV, CC, 0, EXC_SEVERE);
            return SCPE_OK;
        }
        CC = cpu_exception(-code, CC, 0, EXC_EXCEPTION);
        cpu_push_exception_params(2, cpu_fault_p1, cpu_fault_p2);
        return SCPE_OK;
    case ABORT_MCHK:
        CC = sys_mchk(CC);
        cpu_in_exception = 0;
        cpu_set_access();
        return SCPE_OK;
    default:
        BADABO = code;
        return cpu_recover(STOP_UNKABO);
    }
}

}  // namespace

t_stat cpu_execute() {
    t_stat r = sys_build_io_tables();
    if (r != SCPE_OK) return r;
    if (psl_unreasonable(PSL)) return sim_print_msg(SCPE_STOP, "Unreasonable PSL value: %08X\r\n", PSL);
    cpu_in_exception = 0;
    CC = PSL & CC_MASK;
    PSL &= ~CC_MASK;
    mm_set_derived();
    cpu_set_access();
    cpu_host_forget_all();
    cpu_eval_trpirq();
    cpu_flush_prefetch();
    cpu_run_switch_r = (sim_switch_word & SWMASK('R')) != 0;
    if (setjmp(cpu_recovery) != 0) {
        t_stat s = cpu_recover(cpu_abort_code);
        if (s != SCPE_OK) return s;
    }
    for (;;) {
        if (cpu_watched())
            cpu_loop<true>();
        else
            cpu_loop<false>();
    }
}
