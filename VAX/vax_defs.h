// The VAX processor: its state, the abort codes and stop codes, main memory
// and the virtual and physical memory access routines, instruction-stream
// fetch, the operand conventions of the decoded instruction and the result
// write-back. Every processor module (instruction groups, exceptions, memory
// management, floating point, the CPU device) includes this header.
//
// Conventions every instruction routine follows:
// - Operands arrive decoded in `cpu_operands`, in specifier order (see the
//   table at the decoded-operand section below).
// - Condition codes are passed in and returned (N 8, Z 4, V 2, C 1); the loop
//   keeps them outside the PSL while it runs.
// - A fault never returns: `cpu_abort` leaves the instruction back to the
//   loop's recovery point, which undoes the register side effects of operand
//   decoding (unless PSL<FPD> is set) and raises the exception. Access checks
//   must come before state changes; routines must not hold objects with
//   destructors across a call that can abort.
#pragma once

#include "sim_defs.h"

// The memory and instruction-stream routines below sit on the instruction
// loop's hot path: they are always expanded in place.
#define VAX_HOT inline __attribute__((always_inline))

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "main memory is kept as little-endian longwords viewed as bytes");

// ---------------------------------------------------------------------------
// PSL fields

constexpr int32_t PSL_CM = static_cast<int32_t>(0x80000000u);
constexpr int32_t PSL_TP = 0x40000000;
constexpr int32_t PSL_FPD = 0x08000000;
constexpr int32_t PSL_IS = 0x04000000;
constexpr int32_t PSL_CUR_SHIFT = 24;
constexpr int32_t PSL_PRV_SHIFT = 22;
constexpr int32_t PSL_IPL_SHIFT = 16;
constexpr int32_t PSL_IPL = 0x001F0000;
constexpr int32_t PSL_DV = 0x80;
constexpr int32_t PSL_FU = 0x40;
constexpr int32_t PSL_IV = 0x20;
constexpr int32_t PSL_T = 0x10;
constexpr int32_t PSL_MBZ = 0x3020FF00;  // must be zero in any PSL

constexpr int32_t CC_N = 8;
constexpr int32_t CC_Z = 4;
constexpr int32_t CC_V = 2;
constexpr int32_t CC_C = 1;
constexpr int32_t CC_MASK = 0xF;

inline constexpr int32_t psl_cur_mode(int32_t psl) { return (psl >> PSL_CUR_SHIFT) & 3; }
inline constexpr int32_t psl_prv_mode(int32_t psl) { return (psl >> PSL_PRV_SHIFT) & 3; }
inline constexpr int32_t psl_ipl(int32_t psl) { return (psl >> PSL_IPL_SHIFT) & 0x1F; }

constexpr int32_t MODE_KERNEL = 0;
constexpr int32_t MODE_EXEC = 1;
constexpr int32_t MODE_SUPER = 2;
constexpr int32_t MODE_USER = 3;

// ---------------------------------------------------------------------------
// Abort codes: positive stops the run; negative is minus the SCB offset.

constexpr int32_t ABORT_RESUME = -1;    // interruptible instruction saved its state
constexpr int32_t ABORT_MCHK = -4;      // machine check
constexpr int32_t ABORT_RESIN = -16;    // reserved or privileged instruction
constexpr int32_t ABORT_RESOP = -24;    // reserved operand
constexpr int32_t ABORT_RESAD = -28;    // reserved addressing mode
constexpr int32_t ABORT_ACV = -32;      // access-control violation
constexpr int32_t ABORT_TNV = -36;      // translation not valid
constexpr int32_t ABORT_CMODE = -48;    // compatibility-mode fault
constexpr int32_t ABORT_ARITH = -52;    // arithmetic fault

// SCB offsets raised by the loop itself
constexpr int32_t SCB_KSNV = 0x08;
constexpr int32_t SCB_RESIN = 0x10;
constexpr int32_t SCB_XFC = 0x14;
constexpr int32_t SCB_ARITH = 0x34;
constexpr int32_t SCB_TP = 0x28;
constexpr int32_t SCB_BPT = 0x2C;
constexpr int32_t SCB_IPLSOFT = 0x80;

// Kinds of cpu_take_exception
constexpr int32_t EXC_SEVERE = -1;
constexpr int32_t EXC_EXCEPTION = 0;
constexpr int32_t EXC_INTERRUPT = 1;

// Stop codes (texts in machine_stop_texts)
enum : t_stat {
    STOP_HALT = 1,      // HALT instruction
    STOP_IBKPT = 2,     // Breakpoint
    STOP_CHMFI = 3,     // CHMx on interrupt stack
    STOP_ILLVEC = 4,    // Invalid SCB vector
    STOP_INIE = 5,      // Exception in interrupt or exception
    STOP_PPTE = 6,      // Process PTE in P0 or P1 space
    STOP_UIPL = 7,      // Interrupt at undefined IPL
    STOP_RQ = 8,        // Fatal RQDX3 error
    STOP_LOOP = 9,      // Infinite loop
    STOP_SANITY = 10,   // Sanity timer expired
    STOP_SWDN = 11,     // Software done
    STOP_BOOT = 12,     // Reboot request failed
    STOP_UNKNOWN = 13,  // Unknown error
    STOP_UNKABO = 14,   // Unknown abort code
    STOP_DTOFF = 15,    // DECtape off reel
};

// Arithmetic trap codes, kept in TRPIRQ bits 5-7 until the next pass.
constexpr int32_t TRAP_INTOV = 1;
constexpr int32_t TRAP_DIVZRO = 2;
constexpr int32_t TRAP_FLTOVF = 3;
constexpr int32_t TRAP_FLTDIV = 4;
constexpr int32_t TRAP_FLTUND = 5;
constexpr int32_t TRAP_DECOVF = 6;
constexpr int32_t TRAP_SUBRNG = 7;
constexpr int32_t TRPIRQ_TRAP_SHIFT = 5;
constexpr int32_t TRPIRQ_IPL = 0x1F;

// ---------------------------------------------------------------------------
// Processor state. The hot part lives in one record; the names the rest of
// the processor uses are references into it.

constexpr int32_t CPU_UNDO_MAX = 6;
constexpr int32_t CPU_OPERAND_MAX = 16;

struct VAX_CPU {
    int32_t R[16];            // general registers; R[15] is PC
    int32_t PSL;              // condition codes kept in cc while running
    int32_t cc;               // condition codes of the running loop
    int32_t trpirq;           // TRPIRQ: pending level (0-4), trap code (5-7)
    int32_t acc;              // read access mask of the current mode
    int32_t instr_pc;         // address of the instruction being executed
    int32_t mapen;            // memory management on
    uint8_t* mem;             // main memory (little-endian longwords)
    uint32_t mem_size;        // bytes; the CPU unit's capacity
    // instruction prefetch: the bytes from PC to the end of the last
    // longword read, lowest first, with a marker bit just above them, so
    // that the byte count is where the marker stands and the fetch of L
    // bytes tests only that something is left after a shift by L bytes;
    // the physical address of the next longword to read
    uint64_t pf_q = 1;
    int32_t pf_next = -1;     // -1 unknown
    // While PC lies in main memory and nothing is queued, the stream is read
    // straight from memory: ib is the byte at PC, ib_end the end of its
    // page, ib_page the page's physical address (~0 when there is no such
    // window). Bytes are then read when fetched, which is what the queue
    // would give as long as nothing writes the longword holding PC after
    // part of it was fetched; a write there (cpu_ib_guard) hands the rest of
    // that longword, as it was, back to the queue.
    const uint8_t* ib = nullptr;
    const uint8_t* ib_end = nullptr;
    uint32_t ib_page = ~0u;
    // The window's virtual page (va >> 9) while a PC change inside that page
    // may keep the window: the page was translated for the current mode and
    // nothing has changed a translation since; ~0 otherwise.
    uint32_t ib_vpage = ~0u;
    // decoding
    int32_t operands[CPU_OPERAND_MAX];
    int32_t last_spec;        // specifier byte of the last specifier (base byte if
                              // indexed); its low four bits are its register
    int32_t last_va;          // its virtual address (memory operands)
    int32_t last_rn_next;     // R[n+1] for a bit-field base in a register
    int32_t branch_disp;      // sign-extended branch displacement
    int32_t undo_count;
    uint8_t undo_log[CPU_UNDO_MAX];  // rn | log2 amount << 4 | 0x80 for decrement
    int32_t in_exception;
    int32_t fault_p1;
    int32_t fault_p2;
    int32_t string_work;
    int32_t mchk_addr;        // address of the latest reference, for machine checks
    int32_t mchk_ref;         // 0 virtual, 1 physical
};
extern VAX_CPU vax_cpu;

inline constexpr int32_t (&R)[16] = vax_cpu.R;
inline constexpr int32_t& PSL = vax_cpu.PSL;
inline constexpr int32_t& trpirq = vax_cpu.trpirq;
inline constexpr int32_t& cpu_acc = vax_cpu.acc;
inline constexpr int32_t& cpu_instr_pc = vax_cpu.instr_pc;
inline constexpr int32_t (&cpu_operands)[CPU_OPERAND_MAX] = vax_cpu.operands;
inline constexpr int32_t& cpu_undo_count = vax_cpu.undo_count;
inline constexpr uint8_t (&cpu_undo_log)[CPU_UNDO_MAX] = vax_cpu.undo_log;
inline constexpr int32_t& cpu_in_exception = vax_cpu.in_exception;
inline constexpr int32_t& cpu_fault_p1 = vax_cpu.fault_p1;
inline constexpr int32_t& cpu_fault_p2 = vax_cpu.fault_p2;
inline constexpr int32_t& cpu_string_work = vax_cpu.string_work;
inline constexpr int32_t& mapen = vax_cpu.mapen;
inline constexpr int32_t& mchk_addr = vax_cpu.mchk_addr;
inline constexpr int32_t& mchk_ref = vax_cpu.mchk_ref;

constexpr int32_t nAP = 12;
constexpr int32_t nFP = 13;
constexpr int32_t nSP = 14;
constexpr int32_t nPC = 15;
inline constexpr int32_t& SP = vax_cpu.R[nSP];
inline constexpr int32_t& PC = vax_cpu.R[nPC];

// The register of the last specifier (register, indexed and autoincrement
// modes; PC for immediate).
inline int32_t cpu_last_rn() { return vax_cpu.last_spec & 0xF; }

// Cold processor registers (register table names in comments)
constexpr int32_t STK_KSP = 0;
constexpr int32_t STK_ESP = 1;
constexpr int32_t STK_SSP = 2;
constexpr int32_t STK_USP = 3;
constexpr int32_t STK_IS = 4;
extern int32_t cpu_stack[5];  // KSP ESP SSP USP IS
extern int32_t SISR;
// Condition codes a board register asks to add to the MFPR that read it
// (the RXCD channel's V when it has nothing to deliver); used once.
extern int32_t cpu_cc_or;
extern int32_t ASTLVL;
extern int32_t SCBB;
extern int32_t PCBB;
extern int32_t P0BR;
extern int32_t P0LR;
extern int32_t P1BR;
extern int32_t P1LR;
extern int32_t SBR;
extern int32_t SLR;
extern int32_t PME;
extern int32_t HLTPIN;
extern int32_t CRDERR;
extern int32_t MEMERR;
extern int32_t BADABO;
extern int32_t cpu_call_depth;
extern uint32_t PCQ[64];      // PC-change queue, most recent at PCQP
extern int32_t PCQP;

// ---------------------------------------------------------------------------
// Non-local exit to the loop's recovery point.

[[noreturn]] void cpu_abort(int32_t code);
// Calls fn(context) with a recovery point of its own: returns 0, or the code
// of the abort that left it (unit tests of instruction routines).
int32_t cpu_call_guarded(void (*fn)(void*), void* context);

// Faults of the common kinds, out of line so the callers stay small.
[[noreturn]] void cpu_reserved_instruction();
[[noreturn]] void cpu_reserved_operand();
[[noreturn]] void cpu_reserved_addressing();

// ---------------------------------------------------------------------------
// Memory management plugs in here: the translation buffer, its fill and the
// probe (declared below, defined by the memory-management module).

struct TLBENT {
    uint32_t tag;  // (va >> 9) & 0x3FFFFF; invalid entries hold 0xFFFFFFFF
    uint32_t pte;  // page address 9-29, read modes 0-3, write modes 4-7, bit 8 write fill
};
constexpr uint32_t TLB_SIZE = 4096;
extern TLBENT tlb_sys[TLB_SIZE];
extern TLBENT tlb_proc[TLB_SIZE];

// Walks the page tables for va and installs the entry; without a status
// pointer a failure faults, with one the status is stored and the entry is
// left invalid.
TLBENT tlb_fill_entry(uint32_t va, int32_t acc, int32_t* status);
// Non-faulting translation: physical address or -1 with the status.
int32_t probe_virtual(uint32_t va, int32_t acc, int32_t* status);
// The same for the console, outside the instruction loop: what would stop
// or abort a run is reported as status 5 instead.
int32_t probe_virtual_console(uint32_t va, int32_t acc, int32_t* status);

// Invalidation: TBIS (the entry that would map va), the process half, both.
void tlb_invalidate_one(uint32_t va);
void tlb_invalidate_proc();
void tlb_invalidate_all();
// TBCHK: the translation buffer holds an entry for va.
bool tlb_entry_valid(uint32_t va);
// PTE protection code -> read modes (bits 0-3) and write modes (bits 4-7).
extern const int32_t prot_access_table[16];
extern DEVICE tlb_dev;

// Recompute the derived memory-management values (table bases and limits).
void mm_set_derived();

// Translation of va for access acc without a fill: physical with MAPEN
// off, else true only when the translation buffer's entry maps va's page
// for acc (for a write, with its modified bit already set).
VAX_HOT bool cpu_translate_hit(uint32_t va, int32_t acc, uint32_t& pa) {
    if (mapen == 0) {
        pa = va & 0x3FFFFFFF;
        return true;
    }
    const TLBENT* e = ((va & 0x80000000u) ? tlb_sys : tlb_proc) + ((va >> 9) & (TLB_SIZE - 1));
    uint32_t pte = e->pte;
    pa = (pte & 0x3FFFFE00) | (va & 0x1FF);
    return e->tag == ((va >> 9) & 0x3FFFFF) && (static_cast<uint32_t>(acc) & pte) != 0 &&
           ((acc & 0xF0) == 0 || (pte & 0x100) != 0);
}

// The same with a fill on a miss (which faults when the access is refused).
VAX_HOT uint32_t cpu_translate(uint32_t va, int32_t acc) {
    uint32_t pa;
    if (__builtin_expect(cpu_translate_hit(va, acc, pa), 1)) return pa;
    return (tlb_fill_entry(va, acc, nullptr).pte & 0x3FFFFE00) | (va & 0x1FF);
}

// ---------------------------------------------------------------------------
// Host pages. For each access mode, a direct-mapped list of virtual pages
// whose translation lies in main memory and lets the mode read (read list)
// or write with the page already marked modified (write list, which a
// modify's read uses too), each with the host address of its bytes: a hit
// is one compare whether memory management is on or off. Entries are made
// by the slow paths after a translation; whatever could change a
// translation forgets them: the translation buffer's fills, invalidations
// and reset, and the start of every run (MAPEN, memory size, RESTORE and
// console deposits all happen outside a run or invalidate).
struct HostPage {
    uint32_t tag = ~0u;   // va >> 9; ~0 when empty
    intptr_t addend = 0;  // the host address of va is addend + va
};
constexpr uint32_t HOST_PAGES = 512;
struct HostPages {
    HostPage read[HOST_PAGES];
    HostPage write[HOST_PAGES];
};
extern HostPages cpu_host_pages[4];
extern HostPages* cpu_hp;  // the current mode's, set with cpu_acc

// The host address h of L bytes at va for the current mode, when the host
// pages hold it. An access that runs into the next page misses: its last
// byte's page cannot match the tag at its first byte's index.
template <int L, bool WRITE> VAX_HOT bool cpu_host_hit(uint32_t va, uint8_t*& h) {
    static_assert(sizeof(HostPage) == 16);
    // The entry's byte offset, (va >> 9) % HOST_PAGES * 16, in one shift and mask.
    const char* list = reinterpret_cast<const char*>(WRITE ? cpu_hp->write : cpu_hp->read);
    const HostPage& e = *reinterpret_cast<const HostPage*>(list + ((va >> 5) & ((HOST_PAGES - 1) << 4)));
    h = reinterpret_cast<uint8_t*>(e.addend + static_cast<intptr_t>(va));
    return e.tag == (va + L - 1) >> 9;
}
// Enters va's page for access acc (one mode, read or write) when the
// translation buffer (or MAPEN off) maps it wholly into main memory.
void cpu_host_enter(uint32_t va, int32_t acc);
// Forget one virtual page (va >> 9), or every page; both also stop a PC
// change from keeping the instruction-stream window.
void cpu_host_forget(uint32_t vpage);
void cpu_host_forget_all();

// ---------------------------------------------------------------------------
// Physical access. Main memory directly; I/O space (the Unibus window and
// the board's registers) through the out-of-line routines.

int32_t cpu_io_read(uint32_t pa, int32_t len);             // len 1, 2 or 4, aligned within a longword
void cpu_io_write(uint32_t pa, int32_t value, int32_t len);

// A write of len bytes of main memory at pa is about to happen. A write into
// the page the stream is read from may hit bytes of PC's longword that the
// queue would already hold.
void cpu_ib_write_seen(uint32_t pa, uint32_t len);
VAX_HOT void cpu_ib_guard(uint32_t pa, uint32_t len) {
    if (((pa ^ vax_cpu.ib_page) & ~0x1FFu) == 0) cpu_ib_write_seen(pa, len);
}
// With the window open: a write of len bytes at pa reaches PC's longword,
// part of which was fetched already.
VAX_HOT bool cpu_ib_write_hits(uint32_t pa, uint32_t len) {
    uint32_t pc_pa = static_cast<uint32_t>(vax_cpu.ib - vax_cpu.mem);
    uint32_t lw = pc_pa & ~3u;
    return (pc_pa & 3) != 0 && pa < lw + 4 && pa + len > lw;
}
// The same for a range that may span pages (DMA).
inline void cpu_ib_guard_range(uint32_t pa, uint32_t len) {
    if (pa < vax_cpu.ib_page + 512 && pa + len > vax_cpu.ib_page) cpu_ib_write_seen(pa, len);
}

inline int32_t read_phys_long(uint32_t pa) {
    pa &= ~3u;
    if (pa < vax_cpu.mem_size) {
        int32_t v;
        std::memcpy(&v, vax_cpu.mem + pa, 4);
        return v;
    }
    return cpu_io_read(pa, 4);
}
inline void write_phys_long(uint32_t pa, int32_t value) {
    pa &= ~3u;
    if (pa < vax_cpu.mem_size) {
        cpu_ib_guard(pa, 4);
        std::memcpy(vax_cpu.mem + pa, &value, 4);
        return;
    }
    cpu_io_write(pa, value, 4);
}
inline int32_t read_phys_byte(uint32_t pa) {
    if (pa < vax_cpu.mem_size) return vax_cpu.mem[pa];
    return (cpu_io_read(pa, 1) >> ((pa & 3) * 8)) & 0xFF;
}
inline void write_phys_byte(uint32_t pa, int32_t value) {
    if (pa < vax_cpu.mem_size) {
        cpu_ib_guard(pa, 1);
        vax_cpu.mem[pa] = static_cast<uint8_t>(value);
        return;
    }
    cpu_io_write(pa, value, 1);
}

// Any length 1, 2 or 4 at any physical address, split into pieces within
// longwords when it crosses one. Out of line: the slow path of the virtual
// routines.
int32_t cpu_read_phys_any(uint32_t pa, uint32_t pa2, int32_t len);
void cpu_write_phys_any(uint32_t pa, uint32_t pa2, int32_t value, int32_t len);

// ---------------------------------------------------------------------------
// Virtual access: length 1, 2 or 4; the value is zero-extended.

int32_t read_virtual_slow(uint32_t va, int32_t len, int32_t acc);
void write_virtual_slow(uint32_t va, int32_t value, int32_t len, int32_t acc);

VAX_HOT int32_t read_virtual(uint32_t va, int32_t len, int32_t acc) {
    mchk_addr = static_cast<int32_t>(va);
    if ((va & 0x1FF) + static_cast<uint32_t>(len) <= 512) {
        uint32_t pa = cpu_translate(va, acc);
        if (pa + static_cast<uint32_t>(len) <= vax_cpu.mem_size) {
            uint32_t v = 0;
            std::memcpy(&v, vax_cpu.mem + pa, static_cast<size_t>(len));
            return static_cast<int32_t>(v);
        }
    }
    return read_virtual_slow(va, len, acc);
}

// L bytes at va for the current mode (a modify's read with WRITE), with
// every slow case, a translation-buffer miss too, in one call whose result
// is the value: a caller keeps nothing alive across it.
template <int L, bool WRITE> VAX_HOT int32_t read_current(uint32_t va) {
    mchk_addr = static_cast<int32_t>(va);
    uint8_t* h;
    if (cpu_host_hit<L, WRITE>(va, h)) {
        uint32_t v = 0;
        std::memcpy(&v, h, L);
        return static_cast<int32_t>(v);
    }
    return read_virtual_slow(va, L, WRITE ? cpu_acc << 4 : cpu_acc);
}

VAX_HOT void write_virtual(uint32_t va, int32_t value, int32_t len, int32_t acc) {
    mchk_addr = static_cast<int32_t>(va);
    if ((va & 0x1FF) + static_cast<uint32_t>(len) <= 512) {
        uint32_t pa = cpu_translate(va, acc);
        if (pa + static_cast<uint32_t>(len) <= vax_cpu.mem_size) {
            cpu_ib_guard(pa, static_cast<uint32_t>(len));
            std::memcpy(vax_cpu.mem + pa, &value, static_cast<size_t>(len));
            return;
        }
    }
    write_virtual_slow(va, value, len, acc);
}

// Four longwords at va into words[index..index+3]; returns index + 4.
int32_t cpu_read_octa(uint32_t va, int32_t acc, int32_t* words, int32_t index);

// ---------------------------------------------------------------------------
// Instruction stream

// The next len bytes at PC when the window cannot give them: from the
// queue, or after opening a window at PC.
int32_t cpu_fetch_slow(int32_t len);

VAX_HOT void cpu_flush_prefetch() {
    vax_cpu.pf_q = 1;
    vax_cpu.pf_next = -1;
    vax_cpu.ib = nullptr;
    vax_cpu.ib_end = nullptr;
    vax_cpu.ib_page = ~0u;
    vax_cpu.ib_vpage = ~0u;
}

// The next 1, 2 or 4 bytes at PC, zero-extended; PC advances.
VAX_HOT int32_t cpu_fetch_istream(int32_t len) {
    const uint8_t* p = vax_cpu.ib;
    if (__builtin_expect(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(len) >
                             reinterpret_cast<uintptr_t>(vax_cpu.ib_end), 0))
        return cpu_fetch_slow(len);
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(len));
    vax_cpu.ib = p + len;
    PC += len;
    return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------
// PC changes

VAX_HOT void cpu_record_pc_change() {
    PCQP = (PCQP - 1) & 63;
    PCQ[PCQP] = static_cast<uint32_t>(cpu_instr_pc);
}

// A PC change other than the sequential advance: records it and drops the
// prefetch.
VAX_HOT void cpu_set_pc(int32_t new_pc) {
    cpu_record_pc_change();
    PC = new_pc;
    // A new PC in the window's page reads on from there: what a flushed
    // queue would read next is memory as it is now, and the page's
    // translation has not changed (ib_vpage says so).
    if ((static_cast<uint32_t>(new_pc) >> 9) == vax_cpu.ib_vpage) {
        vax_cpu.ib = vax_cpu.ib_end - 512 + (new_pc & 0x1FF);
        return;
    }
    cpu_flush_prefetch();
}

// The same where the access mode may change with PC (exceptions, CHMx,
// REI): the stream is translated again.
VAX_HOT void cpu_set_pc_flush(int32_t new_pc) {
    cpu_record_pc_change();
    PC = new_pc;
    cpu_flush_prefetch();
}

// The branch-to-itself test of the loop instructions: at IPL 31 the run
// stops with "Infinite loop", otherwise the host idles.
void cpu_branch_self();
// Idle the host for timer 0 (operating-system idle patterns).
void cpu_idle();
extern int32_t cpu_idle_mask;  // IDLE_MASK
// Integer overflow: V is set; with PSL<IV> the trap follows the instruction.
VAX_HOT int32_t cpu_int_overflow(int32_t cc) {
    if (PSL & PSL_IV) trpirq |= TRAP_INTOV << TRPIRQ_TRAP_SHIFT;
    return cc | CC_V;
}
inline void cpu_set_trap(int32_t code) {
    trpirq = (trpirq & TRPIRQ_IPL) | (code << TRPIRQ_TRAP_SHIFT);
}
// TRPIRQ := sys_intr_level | pending trap code
void cpu_eval_trpirq();
// cpu_acc and the host pages from the current mode
inline void cpu_set_access() {
    cpu_acc = 1 << psl_cur_mode(PSL);
    cpu_hp = &cpu_host_pages[psl_cur_mode(PSL)];
    vax_cpu.ib_vpage = ~0u;
}

// ---------------------------------------------------------------------------
// Decode table: 512 rows of seven words (word 0: specifier count 0-2,
// FPD-restartable 0x80, history class 8-11; words 1-6 the descriptors).

constexpr int32_t DEC_NSPEC = 0x7;
constexpr int32_t DEC_FPD = 0x80;
constexpr int32_t DEC_HIST_SHIFT = 8;

// Operand descriptors: data type 0-3, access 8-9.
constexpr int32_t OPD_RB = 0x000, OPD_RW = 0x001, OPD_RL = 0x002, OPD_RQ = 0x003, OPD_RO = 0x004;
constexpr int32_t OPD_RF = 0x00A, OPD_RD = 0x00B, OPD_RH = 0x00C, OPD_RG = 0x10B;
constexpr int32_t OPD_MB = 0x100, OPD_MW = 0x101, OPD_ML = 0x102, OPD_MQ = 0x103, OPD_MO = 0x104;
constexpr int32_t OPD_AB = 0x200, OPD_AW = 0x201, OPD_AL = 0x202, OPD_AQ = 0x203, OPD_AO = 0x204;
constexpr int32_t OPD_WB = 0x300, OPD_WW = 0x301, OPD_WL = 0x302, OPD_WQ = 0x303, OPD_WO = 0x304;
constexpr int32_t OPD_VB = 0x308;
constexpr int32_t OPD_BB = 0x30E, OPD_BW = 0x30F;

#include "vax_decode_table.h"  // cpu_decode_table

extern const char* const cpu_opcode_names[512];  // mnemonic, or NULL when undefined

// History result classes
constexpr int32_t HIST_NONE = 0;
constexpr int32_t HIST_B = 1, HIST_W = 2, HIST_L = 3, HIST_Q = 4;
constexpr int32_t HIST_R0 = 0xA, HIST_R01 = 0xB, HIST_R03 = 0xC, HIST_R05 = 0xD, HIST_TOS = 0xE;

// ---------------------------------------------------------------------------
// Decoded operands (cpu_operands), in specifier order:
//   read/modify b, w, l, f   1 word: the value, zero-extended
//   read/modify q, d, g      2 words: low, high
//   read/modify o, h         4 words, lowest first
//   address                  1 word: the address
//   write, bit-field base    2 words: register number or -1 (memory), then the
//                            register's contents or the address
//   branch displacement      none: vax_cpu.branch_disp
// The last specifier's byte, register and address stay in vax_cpu.last_*
// for the write-back below.

// Result write-back to the last specifier (write or modify destination).
void cpu_write_mem_q(uint32_t va, int32_t lo, int32_t hi, int32_t acc);

// cpu_write_b, cpu_write_w and cpu_write_l follow cpu_write_cc below.
VAX_HOT void cpu_write_q(int32_t lo, int32_t hi) {
    if (vax_cpu.last_spec > 0x5F) {
        cpu_write_mem_q(static_cast<uint32_t>(vax_cpu.last_va), lo, hi, cpu_acc << 4);
    } else {
        if (cpu_last_rn() >= nSP) cpu_reserved_addressing();
        R[cpu_last_rn()] = lo;
        R[cpu_last_rn() + 1] = hi;
    }
}

// The same for 1, 2 or 4 bytes, handing cc back: every slow case (a memory
// write that is not plainly in main memory and mapped for writing, or in the
// page the instruction stream is read from) is one call that returns cc, so
// a caller keeps nothing alive across it.
int32_t cpu_write_slow_cc(int32_t v, int32_t len, int32_t cc);
// A write of L bytes at va for the current mode, done here when it is
// plainly in main memory, mapped for writing and clear of the part of PC's
// longword already fetched; false when it needs the long way.
template <int L> VAX_HOT bool write_virtual_quick(uint32_t va, int32_t v) {
    mchk_addr = static_cast<int32_t>(va);
    uint8_t* h;
    if (!cpu_host_hit<L, true>(va, h)) return false;
    // In the window's page (h within the 512 bytes below ib_end; with the
    // window closed ib_end is null and nothing is): PC's longword decides.
    if (reinterpret_cast<uintptr_t>(vax_cpu.ib_end) - reinterpret_cast<uintptr_t>(h) - 1 < 512 &&
        cpu_ib_write_hits(static_cast<uint32_t>(h - vax_cpu.mem), L))
        return false;
    std::memcpy(h, &v, L);
    return true;
}

// A write of L bytes at va for the current mode; the long way enters the
// page in the host pages.
void write_current_slow(uint32_t va, int32_t v, int32_t len);
template <int L> VAX_HOT void write_current(uint32_t va, int32_t v) {
    if (!write_virtual_quick<L>(va, v)) write_current_slow(va, v, L);
}

template <int L> VAX_HOT int32_t cpu_write_cc(int32_t v, int32_t cc) {
    int32_t s = vax_cpu.last_spec;
    if (s > 0x5F) {
        if (write_virtual_quick<L>(static_cast<uint32_t>(vax_cpu.last_va), v)) return cc;
        return cpu_write_slow_cc(v, L, cc);
    }
    int32_t rn = s & 0xF;
    if constexpr (L == 1)
        R[rn] = (R[rn] & ~0xFF) | (v & 0xFF);
    else if constexpr (L == 2)
        R[rn] = (R[rn] & ~0xFFFF) | (v & 0xFFFF);
    else
        R[rn] = v;
    return cc;
}

// A push of v with cc handed back, the same way.
int32_t cpu_push_slow_cc(int32_t v, int32_t cc);
VAX_HOT int32_t cpu_push_cc(int32_t v, int32_t cc) {
    if (write_virtual_quick<4>(static_cast<uint32_t>(SP - 4), v)) {
        SP -= 4;
        return cc;
    }
    return cpu_push_slow_cc(v, cc);
}

// The write-back of 1, 2 or 4 bytes without condition codes.
VAX_HOT void cpu_write_b(int32_t v) { cpu_write_cc<1>(v, 0); }
VAX_HOT void cpu_write_w(int32_t v) { cpu_write_cc<2>(v, 0); }
VAX_HOT void cpu_write_l(int32_t v) { cpu_write_cc<4>(v, 0); }

// A destination that is not the last specifier: its operand word pair.
inline void cpu_write_pair_l(const int32_t* pair, int32_t v) {
    if (pair[0] < 0)
        write_current<4>(static_cast<uint32_t>(pair[1]), v);
    else
        R[pair[0]] = v;
}

// ---------------------------------------------------------------------------
// Main memory and the CPU device

extern UNIT cpu_unit;
extern DEVICE cpu_dev;
extern REGISTER cpu_registers[];
extern int32_t cpu_history_size;
// Checks a memory size for SET CPU and RESTORE: whole megabytes up to 512 MB.
bool cpu_memory_size_valid(t_addr size);
t_stat cpu_set_memory_size(UNIT* uptr, int32_t value, const char* text, void* context);
t_stat cpu_reset(DEVICE* dptr);
t_stat cpu_load_boot_image();
// The boot program image supplied with the build (the project's own
// bootstrap, zarboot, unless the build embeds another) and the name
// BOOT reports for it; a test may supply its own.
extern const uint8_t* cpu_boot_image;
extern size_t cpu_boot_image_size;
extern const char* cpu_boot_image_name;
bool cpu_zelkalt();   // kernel HALT stops the run (else console halt)

// History recording, for the loop
struct HISTORY_RECORD;
void cpu_history_record(int32_t opc, int32_t cc);
void cpu_history_results();
void cpu_history_set_results(HISTORY_RECORD* h, const int32_t* results, int32_t n);
void cpu_history_flush();
extern HISTORY_RECORD* cpu_history_newest;   // the record being filled, or NULL
