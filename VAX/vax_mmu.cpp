// Memory management: the translation buffer, its fill by a walk of the page
// tables, the non-faulting probe, the invalidations and the TLB device.
//
// Device TLB: two units, unit 0 the process half (P0 and P1 space) and unit
// 1 the system half of the translation buffer, 4096 entries each. EXAMINE
// and DEPOSIT address words: entry a / 2, its tag at even a, its pte word at
// odd a (addresses 0-8191). No registers, no options, no host resources.
// RESET empties both halves.
//
// The hit path is cpu_translate in vax_defs.h (one compare, inline), and
// before it the host pages, which every change to an entry here makes
// forget that entry's page; only misses come here. A TB pte word holds the physical page address in bits
// 9-29, the modes that may read in bits 0-3 and write in bits 4-7, and bit 8
// when the entry was filled for a write (the page's PTE<M> is then set in
// memory), so a write through a read-filled entry refills it once.
//
// Not modelled: nothing is written back when an entry is replaced, and no
// entry is dropped except by the invalidations (or a fill of the same
// index).
#include "vax_defs.h"
#include "vax_exc.h"

#include "scp.h"

namespace {

// Derived values: the page-table base and the limit of each space, offset
// so that the PTE address of va is base + ((va >> 7) & ~3) for all three.
uint32_t mm_p0_base, mm_p0_limit;
uint32_t mm_p1_base, mm_p1_limit;
uint32_t mm_sys_base, mm_sys_limit;

constexpr uint32_t PTE_V = 0x80000000u;
constexpr uint32_t PTE_M = 0x04000000u;
constexpr uint32_t PTE_PFN = 0x001FFFFFu;
constexpr uint32_t TLB_WRITE_MARK = 0x100;
constexpr TLBENT TLB_INVALID = {0xFFFFFFFFu, 0xFFFFFFFFu};

// Probe statuses (texts in the CPU device for SHOW CPU VIRTUAL)
constexpr int32_t MM_ACV = 0;        // access control violation
constexpr int32_t MM_LNV = 1;        // length violation
constexpr int32_t MM_PLNV = 3;       // process PTE length violation
constexpr int32_t MM_TNV = 4;        // translation not valid
constexpr int32_t MM_PTNV = 6;       // process PTE translation not valid
constexpr int32_t MM_OK = 7;

// A failed fill: the status for a probe, else the fault.
TLBENT mm_fail(uint32_t va, int32_t* status, int32_t code, int32_t p1) {
    if (status != nullptr) {
        *status = code;
        return TLB_INVALID;
    }
    cpu_fault_p1 = p1;
    cpu_fault_p2 = static_cast<int32_t>(va);
    cpu_abort((code == MM_TNV || code == MM_PTNV) ? ABORT_TNV : ABORT_ACV);
}

void tlb_fill(TLBENT* half) {
    for (uint32_t i = 0; i < TLB_SIZE; i++) half[i] = TLB_INVALID;
    cpu_host_forget_all();
}

// The host pages of the entry in slot e of a half (its page, when valid)
// are forgotten before the slot changes.
void tlb_forget_slot(const TLBENT* e, bool sys) {
    if (e->tag != TLB_INVALID.tag) cpu_host_forget(e->tag | (sys ? 0x400000u : 0));
}

}  // namespace

TLBENT tlb_sys[TLB_SIZE];
TLBENT tlb_proc[TLB_SIZE];

namespace {

// The tag of va and the entry that would map it.
inline uint32_t tlb_tag(uint32_t va) { return (va >> 9) & 0x3FFFFF; }
inline TLBENT* tlb_slot(uint32_t va) {
    return ((va & 0x80000000u) ? tlb_sys : tlb_proc) + ((va >> 9) & (TLB_SIZE - 1));
}

}  // namespace

// PTE protection code -> the modes that may read (bits 0-3) and write (4-7).
const int32_t prot_access_table[16] = {
    0x00, 0x00, 0x11, 0x01, 0xFF, 0x33, 0x13, 0x03,
    0x77, 0x37, 0x17, 0x07, 0x7F, 0x3F, 0x1F, 0x0F,
};

void mm_set_derived() {
    mm_p0_base = static_cast<uint32_t>(P0BR) & ~3u;
    mm_p1_base = (static_cast<uint32_t>(P1BR) - 0x800000u) & ~3u;
    mm_sys_base = (static_cast<uint32_t>(SBR) - 0x1000000u) & ~3u;
    mm_p0_limit = static_cast<uint32_t>(P0LR) * 4;
    mm_p1_limit = static_cast<uint32_t>(P1LR) * 4 + 0x800000u;
    mm_sys_limit = static_cast<uint32_t>(SLR) * 4 + 0x1000000u;
}

void tlb_invalidate_proc() { tlb_fill(tlb_proc); }

void tlb_invalidate_all() {
    tlb_fill(tlb_sys);
    tlb_fill(tlb_proc);
}

void tlb_invalidate_one(uint32_t va) {
    TLBENT* e = tlb_slot(va);
    tlb_forget_slot(e, (va & 0x80000000u) != 0);
    *e = TLB_INVALID;
}

bool tlb_entry_valid(uint32_t va) { return tlb_slot(va)->tag == tlb_tag(va); }

TLBENT tlb_fill_entry(uint32_t va, int32_t acc, int32_t* status) {
    int32_t w = (acc & 0xF0) ? 4 : 0;
    uint32_t o = (va >> 7) & ~3u;
    uint32_t pte_pa;
    if (va & 0x80000000u) {
        if (o >= mm_sys_limit) return mm_fail(va, status, MM_LNV, w | 1);
        pte_pa = (mm_sys_base + o) & 0x3FFFFFFF;
    } else {
        uint32_t pte_va;
        if (va & 0x40000000u) {
            if (o < mm_p1_limit) return mm_fail(va, status, MM_LNV, w | 1);
            pte_va = mm_p1_base + o;
        } else {
            if (o >= mm_p0_limit) return mm_fail(va, status, MM_LNV, w | 1);
            pte_va = mm_p0_base + o;
        }
        if (!(pte_va & 0x80000000u)) cpu_abort(STOP_PPTE);
        // The process PTE's own page, through the system half; its
        // protection is not checked.
        TLBENT* se = tlb_slot(pte_va);
        if (se->tag != tlb_tag(pte_va)) {
            if ((pte_va >> 7) >= mm_sys_limit) return mm_fail(va, status, MM_PLNV, w | 3);
            uint32_t spte = static_cast<uint32_t>(cpu_read_table((mm_sys_base + (pte_va >> 7)) & 0x3FFFFFFF));
            if (!(spte & PTE_V)) return mm_fail(va, status, MM_PTNV, w | 2);
            tlb_forget_slot(se, true);
            se->tag = tlb_tag(pte_va);
            se->pte = ((spte & PTE_PFN) << 9) | static_cast<uint32_t>(prot_access_table[(spte >> 27) & 0xF]);
        }
        pte_pa = (se->pte & 0x3FFFFE00) | (pte_va & 0x1FF);
    }
    uint32_t pte = static_cast<uint32_t>(cpu_read_table(pte_pa));
    uint32_t access = static_cast<uint32_t>(prot_access_table[(pte >> 27) & 0xF]);
    if ((static_cast<uint32_t>(acc) & access) == 0) return mm_fail(va, status, MM_ACV, w);
    if (!(pte & PTE_V)) return mm_fail(va, status, MM_TNV, w);
    uint32_t mark = 0;
    if (w) {
        if (!(pte & PTE_M)) cpu_write_table(pte_pa, static_cast<int32_t>(pte | PTE_M));
        mark = TLB_WRITE_MARK;
    }
    TLBENT* e = tlb_slot(va);
    tlb_forget_slot(e, (va & 0x80000000u) != 0);
    cpu_host_forget(va >> 9);
    e->tag = tlb_tag(va);
    e->pte = ((pte & PTE_PFN) << 9) | access | mark;
    return *e;
}

int32_t probe_virtual(uint32_t va, int32_t acc, int32_t* status) {
    *status = MM_OK;
    if (mapen == 0) return static_cast<int32_t>(va & 0x3FFFFFFF);
    const TLBENT* e = tlb_slot(va);
    uint32_t pte = e->pte;
    if (e->tag != tlb_tag(va) || (static_cast<uint32_t>(acc) & pte) == 0) {
        pte = tlb_fill_entry(va, acc, status).pte;
        if (*status != MM_OK) return -1;
    }
    return static_cast<int32_t>((pte & 0x3FFFFE00) | (va & 0x1FF));
}

// The console's probe (EXAMINE -V, SHOW CPU VIRTUAL) runs outside the
// instruction loop: what would stop a run (a process page table outside
// system space) or abort it (a machine check on the walk) is reported as
// status 5 instead.
int32_t probe_virtual_console(uint32_t va, int32_t acc, int32_t* status) {
    struct Probe {
        uint32_t va;
        int32_t acc;
        int32_t status;
        int32_t pa;
    } p = {va, acc, MM_OK, -1};
    int32_t code = cpu_call_guarded(
        [](void* c) {
            Probe* q = static_cast<Probe*>(c);
            q->pa = probe_virtual(q->va, q->acc, &q->status);
        },
        &p);
    if (code != 0) {
        *status = 5;
        return -1;
    }
    *status = p.status;
    return p.pa;
}

// ---------------------------------------------------------------------------
// The TLB device

namespace {

constexpr t_addr TLB_WORDS = 2 * TLB_SIZE;

UNIT tlb_unit[2] = {
    UDATA(nullptr, UNIT_FIXED, TLB_WORDS),
    UDATA(nullptr, UNIT_FIXED, TLB_WORDS),
};

uint32_t* tlb_word(t_addr addr, UNIT* uptr) {
    TLBENT* half = (uptr == &tlb_unit[1]) ? tlb_sys : tlb_proc;
    TLBENT* e = &half[addr / 2];
    return (addr & 1) ? &e->pte : &e->tag;
}

t_stat tlb_examine(t_value* value, t_addr addr, UNIT* uptr, uint32_t) {
    if (addr >= TLB_WORDS) return SCPE_NXM;
    if (value != nullptr) *value = *tlb_word(addr, uptr);
    return SCPE_OK;
}

t_stat tlb_deposit(t_value value, t_addr addr, UNIT* uptr, uint32_t) {
    if (addr >= TLB_WORDS) return SCPE_NXM;
    *tlb_word(addr, uptr) = static_cast<uint32_t>(value);
    cpu_host_forget_all();
    return SCPE_OK;
}

t_stat tlb_reset(DEVICE*) {
    tlb_invalidate_all();
    return SCPE_OK;
}

const char* tlb_description(DEVICE*) { return "translation buffer"; }

}  // namespace

DEVICE tlb_dev = {
    .name = "TLB", .units = tlb_unit, .registers = nullptr, .modifiers = nullptr,
    .unit_count = 2, .addr_radix = 16, .addr_width = 24, .addr_incr = 1,
    .data_radix = 16, .data_width = 32, .examine = tlb_examine, .deposit = tlb_deposit,
    .reset = tlb_reset, .boot = nullptr, .attach = nullptr, .detach = nullptr,
    .context = nullptr, .flags = 0, .debug_mask = 0,
    .debug_flags = nullptr, .set_mem_size = nullptr, .logical_name = nullptr,
    .help = nullptr, .attach_help = nullptr, .help_context = nullptr,
    .description = tlb_description, .break_types = nullptr,
};
