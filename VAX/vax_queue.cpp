// Queue instructions: INSQUE and REMQUE on absolute queues, INSQHI, INSQTI,
// REMQHI and REMQTI on self-relative interlocked queues.
//
// Entries hold the forward link at +0 and the backward link at +4. Every
// location that will be written is checked before the first write, so an
// access fault leaves the queue as it was. For the interlocked forms, bit 0
// of the header is the secondary interlock: it is set while the instruction
// works and cleared by the final write of the header; a fault or a bad link
// found while it is held puts the header back first, so a queue is never
// left locked.
#include "vax_cpu_ext.h"

namespace {

inline int32_t wacc() { return cpu_acc << 4; }

inline int32_t rd(uint32_t va, int32_t acc) { return read_virtual(va, 4, acc); }
inline void wr(uint32_t va, int32_t v) { write_virtual(va, v, 4, wacc()); }
inline uint32_t addr(int32_t v) { return static_cast<uint32_t>(v); }

// INSQUE entry, predecessor
int32_t op_insque() {
    uint32_t entry = addr(cpu_operands[0]), pred = addr(cpu_operands[1]);
    int32_t succ = rd(pred, wacc());
    rd(addr(succ) + 4, wacc());
    rd(entry + 4, wacc());
    wr(entry, succ);
    wr(entry + 4, static_cast<int32_t>(pred));
    wr(addr(succ) + 4, static_cast<int32_t>(entry));
    wr(pred, static_cast<int32_t>(entry));
    return cc_compare<4>(succ, static_cast<int32_t>(pred));
}

// REMQUE entry, destination
int32_t op_remque() {
    uint32_t entry = addr(cpu_operands[0]);
    int32_t s = rd(entry, cpu_acc);
    int32_t p = rd(entry + 4, cpu_acc);
    int32_t cc = cc_compare<4>(s, p);
    if (addr(p) == entry) {
        cpu_write_l(static_cast<int32_t>(entry));
        return cc | CC_V;
    }
    rd(addr(s) + 4, wacc());
    if (vax_cpu.last_spec > 0x5F) rd(addr(vax_cpu.last_va), wacc());
    wr(addr(p), s);
    wr(addr(s) + 4, p);
    cpu_write_l(static_cast<int32_t>(entry));
    return cc;
}

// The work of one interlocked instruction on the header whose first
// longword was `old` before the interlock was set.
struct Locked {
    uint32_t header;
    int32_t old;

    // A location that will be accessed: when it cannot be, the header is
    // put back and the access takes its fault.
    void check(uint32_t va, int32_t acc) const {
        int32_t status;
        if (probe_virtual(va, acc, &status) >= 0) return;
        wr(header, old);
        rd(va, acc);          // takes the fault
        wr(header, old | 1);  // it did not: carry on
    }
    // A computed link must keep entries quadword aligned.
    void aligned(int32_t link) const {
        if (link & 7) {
            wr(header, old);
            cpu_reserved_operand();
        }
    }
    int32_t read(uint32_t va) const {
        check(va, cpu_acc);
        return rd(va, cpu_acc);
    }
};

// The header's first longword, read with write intent; false when the
// interlock is held (nothing changes then).
bool read_header(uint32_t header, int32_t* h) {
    *h = rd(header, wacc());
    if (*h & 6) cpu_reserved_operand();
    return (*h & 1) == 0;
}

// INSQHI and INSQTI: entry, header
int32_t op_insqi(bool tail) {
    uint32_t entry = addr(cpu_operands[0]), header = addr(cpu_operands[1]);
    if (entry == header || ((entry | header) & 7)) cpu_reserved_operand();
    int32_t h;
    if (!read_header(header, &h)) return CC_C;
    wr(header, h | 1);
    Locked q{header, h};
    q.check(entry, wacc());
    if (tail && h != 0) {
        int32_t t = rd(header + 4, wacc());
        q.aligned(t);
        uint32_t pred = header + addr(t);
        q.check(pred, wacc());
        wr(entry, static_cast<int32_t>(header - entry));
        wr(entry + 4, static_cast<int32_t>(pred - entry));
        wr(pred, static_cast<int32_t>(entry - pred));
        wr(header + 4, static_cast<int32_t>(entry - header));
        wr(header, h);
        return 0;
    }
    uint32_t succ = header + addr(h);
    q.check(succ + 4, wacc());
    wr(entry, static_cast<int32_t>(succ - entry));
    wr(entry + 4, static_cast<int32_t>(header - entry));
    wr(succ + 4, static_cast<int32_t>(entry - succ));
    wr(header, static_cast<int32_t>(entry - header));
    return h == 0 ? CC_Z : 0;
}

// REMQHI and REMQTI: header, destination
int32_t op_remqi(bool tail) {
    uint32_t header = addr(cpu_operands[0]);
    bool dest_mem = vax_cpu.last_spec > 0x5F;
    uint32_t dest = addr(vax_cpu.last_va);
    if ((header & 7) || (dest_mem && dest == header)) cpu_reserved_operand();
    int32_t h;
    if (!read_header(header, &h)) return CC_V | CC_C;
    if (h == 0) {
        cpu_write_l(static_cast<int32_t>(header));
        return CC_Z | CC_V;
    }
    wr(header, h | 1);
    Locked q{header, h};
    if (dest_mem) {
        q.check(dest, wacc());
        q.check(dest + 3, wacc());
    }
    int32_t t = tail ? rd(header + 4, wacc()) : h;
    if (t != h) {
        // REMQTI of the last of two or more entries
        q.aligned(t);
        uint32_t entry = header + addr(t);
        int32_t back = q.read(entry + 4);
        q.aligned(back);
        uint32_t pred = entry + addr(back);
        q.check(pred, wacc());
        wr(pred, static_cast<int32_t>(header - pred));
        wr(header + 4, static_cast<int32_t>(pred - header));
        wr(header, h);
        cpu_write_l(static_cast<int32_t>(entry));
        return 0;
    }
    // The first entry (for REMQTI: the only one)
    uint32_t entry = header + addr(h);
    int32_t fwd = q.read(entry);
    q.aligned(fwd);
    uint32_t succ = entry + addr(fwd);
    q.check(succ + 4, wacc());
    wr(succ + 4, static_cast<int32_t>(header - succ));
    wr(header, static_cast<int32_t>(succ - header));
    cpu_write_l(static_cast<int32_t>(entry));
    return succ == header ? CC_Z : 0;
}

}  // namespace

int32_t queue_execute(int32_t opc, int32_t cc) {
    (void)cc;
    switch (opc) {
    case 0x0E: return op_insque();
    case 0x0F: return op_remque();
    case 0x5C: return op_insqi(false);  // INSQHI
    case 0x5D: return op_insqi(true);   // INSQTI
    case 0x5E: return op_remqi(false);  // REMQHI
    case 0x5F: return op_remqi(true);   // REMQTI
    default: cpu_reserved_instruction();
    }
}
