// Packed-decimal and string-edit instructions: ADDP4/6, SUBP4/6, MULP, DIVP,
// CMPP3/4, MOVP, ASHP, CVTLP, CVTPL, CVTPS, CVTSP, CVTPT, CVTTP, EDITPC,
// and the string instructions CRC, MOVTC, MOVTUC and MATCHC.
//
// A decimal value is worked on as DEC_VALUE: a sign and 32 BCD nibbles in
// four words, nibble 0 (the sign position) always 0 and nibbles 1-31 the
// digits, least significant first. That is the packed string read backwards
// byte by byte, so reading and writing are byte copies. Addition and
// subtraction run eight digits at a time.
//
// Faults: a length above 31, a bad character or pattern operator, or PSL<FPD>
// on a non-interruptible instruction is a reserved operand, raised before the
// destination changes; destinations are probed for write at both ends before
// the first store. Decimal overflow sets V and, with PSL<DV>, trap code 6;
// decimal divide by zero is trap code 4 with no result.
//
// CRC, MOVTC, MOVTUC, MATCHC and EDITPC are interruptible: they keep their
// whole state in R0-R5 with PSL<FPD> set, so a fault in the middle restarts
// them where they stopped (stores already made are repeated identically).
#include "vax_cis.h"

#include <algorithm>

#include "sim_event.h"
#include "vax_cpu_ext.h"
#include "vax_defs.h"

namespace {

// The sign lives apart from the digits, and nibble 0 must stay 0 between operations because zero
// tests and comparisons look at whole words. For example, the packed bytes 12 3C with length 3
// become sign 0 and val[0] = 0x1230.
struct DEC_VALUE {
    int32_t sign;     // 0 positive, 1 negative
    uint32_t val[4];  // nibble i = digit position i
};

constexpr int32_t DEC_MAX_LEN = 31;

// Only the low 16 bits of a length operand count; the rest of the longword is ignored.
inline uint32_t len_of(int32_t w) { return static_cast<uint32_t>(w) & 0xFFFF; }
inline uint32_t addr_of(int32_t w) { return static_cast<uint32_t>(w); }

inline int32_t rd_byte(uint32_t va, int32_t acc) { return read_virtual(va, 1, acc); }
// The mask lets callers pass a value with higher bits still set, as cis_write_dec does with a
// shifted word.
inline void wr_byte(uint32_t va, int32_t v, int32_t acc) { write_virtual(va, v & 0xFF, 1, acc << 4); }
// Write access check without a store: a read with the write access mask.
inline void probe_wr(uint32_t va, int32_t acc) { read_virtual(va, 1, acc << 4); }

inline int32_t get_digit(const DEC_VALUE& d, int pos) {
    return static_cast<int32_t>((d.val[pos >> 3] >> ((pos & 7) * 4)) & 0xF);
}
inline void set_digit(DEC_VALUE& d, int pos, int32_t v) {
    uint32_t sh = (pos & 7) * 4;
    d.val[pos >> 3] = (d.val[pos >> 3] & ~(0xFu << sh)) | (static_cast<uint32_t>(v & 0xF) << sh);
}

// Counts nonzero words, so 0 means the value is zero. This holds only while nibble 0 is clear,
// since a leftover sign code there would make a zero look nonzero.
int cis_test_dec(const DEC_VALUE& d) {
    int n = 0;
    for (uint32_t w : d.val)
        if (w) n++;
    return n;
}

// Reads a packed string of length L at A; returns the number of nonzero
// words. A zero value is made positive.
int cis_read_dec(uint32_t len, uint32_t addr, DEC_VALUE& d, int32_t acc) {
    d = DEC_VALUE{0, {0, 0, 0, 0}};
    // Length L takes L/2 + 1 bytes, because the sign shares the last byte with the lowest digit.
    // Length 0 still reads one byte, which holds the sign.
    uint32_t nbytes = len / 2 + 1;
    for (uint32_t j = 0; j < nbytes; j++) {
        uint32_t b = static_cast<uint32_t>(rd_byte(addr + len / 2 - j, acc));
        d.val[j >> 2] |= b << ((j & 3) * 8);
    }
    // The last byte was read first, so its low nibble, the sign code, sits in nibble 0. It is
    // taken out before the zero test below.
    int32_t sign = static_cast<int32_t>(d.val[0] & 0xF);
    d.val[0] &= ~0xFu;
    // positions above L are not part of the number (even L)
    for (int pos = static_cast<int>(len) + 1; pos < 32; pos++) set_digit(d, pos, 0);
    int n = cis_test_dec(d);
    // Codes 0xB and 0xD mean negative and any other code reads as positive. A zero is forced
    // positive here, so later sign comparisons never meet a minus zero from memory.
    d.sign = (n && (sign == 0xB || sign == 0xD)) ? 1 : 0;
    return n;
}

// Decimal overflow: V, and the trap when PSL<DV> enables it.
inline int32_t dec_overflow(int32_t cc) {
    // The trap is only recorded here; the caller still finishes the instruction with V set and the
    // truncated result stored.
    if (PSL & PSL_DV) cpu_set_trap(TRAP_DECOVF);
    return cc | CC_V;
}

// Clears digits above L (overflow when any was nonzero) and gives the
// condition codes of the value; raises the decimal-overflow trap.
int32_t cis_set_cc(uint32_t len, DEC_VALUE& d, bool v) {
    // A digit found above the destination length turns v on even if the caller passed false, so
    // callers only need to report digits lost beyond position 31.
    for (int pos = static_cast<int>(len) + 1; pos < 32; pos++) {
        if (get_digit(d, pos)) v = true;
        set_digit(d, pos, 0);
    }
    int32_t cc = 0;
    if (cis_test_dec(d) == 0) {
        cc = CC_Z;
        // After an overflow the sign is kept even when the remaining digits are all zero. Storing
        // -100 with length 2 leaves digits 00 with a minus sign, and the codes are Z and V.
        if (!v) d.sign = 0;
    } else if (d.sign) {
        cc = CC_N;
    }
    return v ? dec_overflow(cc) : cc;
}

// Stores d as a packed string of length len and returns its condition codes. d is a copy, so
// truncating it and inserting the sign code do not touch the caller's value.
int32_t cis_write_dec(uint32_t len, uint32_t addr, DEC_VALUE d, bool v, int32_t acc) {
    // At most 16 bytes are written, so they touch two pages at most and probing both ends covers
    // them all. The probes come before cis_set_cc so that a fault is taken before an overflow trap
    // is requested.
    probe_wr(addr, acc);
    probe_wr(addr + len / 2, acc);
    int32_t cc = cis_set_cc(len, d, v);
    // The sign code goes into nibble 0 only now, after the zero test in cis_set_cc, which needs
    // that nibble to be 0.
    d.val[0] = (d.val[0] & ~0xFu) | (d.sign ? 0xD : 0xC);
    uint32_t nbytes = len / 2 + 1;
    for (uint32_t j = 0; j < nbytes; j++)
        wr_byte(addr + len / 2 - j, static_cast<int32_t>(d.val[j >> 2] >> ((j & 3) * 8)), acc);
    return cc;
}

// Eight BCD digits a + b + carry; returns the carry out.
uint32_t bcd_add_word(uint32_t a, uint32_t b, uint32_t cin, uint32_t* out) {
    // Adding 6 to each digit makes a decimal carry come out as a binary carry from the nibble.
    // Nibbles that did not carry get the 6 taken off again. With a = 5 and b = 7, t2 is
    // 0x66666672, t6 is 0x66666660 and the result is 0x12. The sums are 64 bits wide so that the
    // carry out of the top digit survives in bit 32.
    uint64_t t1 = static_cast<uint64_t>(a) + 0x66666666u;
    uint64_t t2 = t1 + b + cin;
    // XOR of the two addends is the sum without carries, so the XOR with t2 leaves exactly the
    // bits that received a carry.
    uint64_t t3 = t1 ^ b;
    uint64_t t4 = t2 ^ t3;                      // carries into each bit
    // Bit 4 tells whether nibble 0 carried, and so on up to bit 32 for nibble 7. Bit 0 is left out
    // because it only shows the carry in.
    uint64_t t5 = ~t4 & 0x111111110ull;          // nibbles that did not carry
    uint64_t t6 = (t5 >> 2) | (t5 >> 3);          // 6 for each of them
    *out = static_cast<uint32_t>(t2 - t6);
    return static_cast<uint32_t>(t2 >> 32) & 1;
}

// out := a + b (magnitudes); returns the carry out of digit 31.
uint32_t cis_add_dec(const DEC_VALUE& a, const DEC_VALUE& b, DEC_VALUE& out, uint32_t cin) {
    uint32_t c = cin;
    // Each word is passed by value before its result is stored, so out may be the same object as a
    // or b. cis_ashp and cis_divp rely on this.
    for (int i = 0; i < 4; i++) c = bcd_add_word(a.val[i], b.val[i], c, &out.val[i]);
    return c;
}

// out := b - a for |b| >= |a|: b plus the ten's complement of a.
void cis_sub_dec(const DEC_VALUE& a, const DEC_VALUE& b, DEC_VALUE& out) {
    // The starting carry of 1 turns the nines' complement into the ten's complement. It enters at
    // nibble 0, where 9 + 0 + 1 gives 0 and carries into digit 1. The final carry out is dropped,
    // since it only confirms that b is not below a.
    uint32_t c = 1;
    for (int i = 0; i < 4; i++) c = bcd_add_word(0x99999999u - a.val[i], b.val[i], c, &out.val[i]);
    out.val[0] &= ~0xFu;  // the sign position stays 0
}

// Compares magnitudes only; callers deal with the signs. BCD words order the same way as the
// numbers they hold, so a plain unsigned compare from the top word down is enough.
int cis_cmp_dec(const DEC_VALUE& a, const DEC_VALUE& b) {
    for (int i = 3; i >= 0; i--) {
        if (a.val[i] != b.val[i]) return a.val[i] < b.val[i] ? -1 : 1;
    }
    return 0;
}

// Position of the most significant nonzero digit (0 for a zero value).
int cis_digits(const DEC_VALUE& d) {
    for (int pos = 31; pos > 0; pos--)
        if (get_digit(d, pos)) return pos;
    return 0;
}

// Shifts the digits left by n positions (toward the most significant); true
// when a nonzero digit fell off the top.
bool dec_shift_left(DEC_VALUE& d, int n) {
    bool lost = false;
    // Works from the top down, so each source digit is read before it is overwritten. With n = 2,
    // digits 31 and 30 are the ones that can be lost.
    for (int pos = 31; pos >= 1; pos--) {
        int src = pos - n;
        int32_t v = src >= 1 ? get_digit(d, src) : 0;
        if (pos > 31 - n && get_digit(d, pos)) lost = true;
        set_digit(d, pos, v);
    }
    return lost;
}

// Shifts right by n positions; the highest digit shifted out lands in
// position 0.
void dec_shift_right(DEC_VALUE& d, int n) {
    // Works from the bottom up for the same reason. Position 0 now holds a digit rather than 0, so
    // the caller must clear it before comparing, adding or testing the value. n may be larger than
    // 31 and then gives zero.
    for (int pos = 0; pos <= 31; pos++) {
        int src = pos + n;
        set_digit(d, pos, src <= 31 ? get_digit(d, src) : 0);
    }
}

// Signed sum a + b.
DEC_VALUE dec_add_signed(const DEC_VALUE& a, const DEC_VALUE& b, bool* overflow) {
    DEC_VALUE r{0, {0, 0, 0, 0}};
    *overflow = false;
    // Only equal signs can overflow. With different signs the smaller magnitude is subtracted from
    // the larger, which meets the precondition of cis_sub_dec, and the larger one gives the sign.
    // Equal magnitudes give a zero whose sign is settled later by cis_set_cc.
    if (a.sign == b.sign) {
        *overflow = cis_add_dec(a, b, r, 0) != 0;
        r.sign = a.sign;
    } else if (cis_cmp_dec(a, b) >= 0) {
        cis_sub_dec(b, a, r);
        r.sign = a.sign;
    } else {
        cis_sub_dec(a, b, r);
        r.sign = b.sign;
    }
    return r;
}

// Must run before any operand string is read: a longer length would index digits past the 32
// nibbles of DEC_VALUE.
void check_len(int32_t w) {
    if (len_of(w) > DEC_MAX_LEN) cpu_reserved_operand();
}

// The length operands of an instruction, by their positions.
template <typename... Index>
inline void check_lens(const int32_t* op, Index... i) {
    (check_len(op[i]), ...);
}

// The register results of the instructions that run to completion: R0 and
// R2 (and R4) cleared, R1 and R3 (and R5) the addresses the instruction
// leaves there.
inline void set_result_regs(int32_t r1, int32_t r3) {
    R[0] = 0;
    R[1] = r1;
    R[2] = 0;
    R[3] = r3;
}
inline void set_result_regs(int32_t r1, int32_t r3, int32_t r5) {
    set_result_regs(r1, r3);
    R[4] = 0;
    R[5] = r5;
}

// ---------------------------------------------------------------------------
// Instructions that run to completion

int32_t cis_addsub(const int32_t* op, int32_t opc, int32_t acc) {
    // Bit 0 of the opcode selects the six-operand form and bit 1 selects subtraction. In the
    // four-operand form the second source is also the destination.
    bool six = (opc & 1) != 0;
    DEC_VALUE a, b;
    cis_read_dec(len_of(op[0]), addr_of(op[1]), a, acc);
    cis_read_dec(len_of(op[2]), addr_of(op[3]), b, acc);
    // The first operand is the one subtracted, so flipping its sign turns b - a into a signed
    // addition. Zero is left alone to keep it positive.
    if ((opc & 2) && cis_test_dec(a)) a.sign ^= 1;  // SUBP: dif = min - sub
    bool v;
    DEC_VALUE r = dec_add_signed(a, b, &v);
    uint32_t dlen = six ? len_of(op[4]) : len_of(op[2]);
    uint32_t daddr = six ? addr_of(op[5]) : addr_of(op[3]);
    // The registers are set only after the store has succeeded, so a fault leaves them as they
    // were and the instruction can start over.
    int32_t cc = cis_write_dec(dlen, daddr, r, v, acc);
    if (six)
        set_result_regs(op[1], op[3], op[5]);
    else
        set_result_regs(op[1], op[3]);
    return cc;
}

int32_t cis_mulp(const int32_t* op, int32_t acc) {
    DEC_VALUE mr, md;
    cis_read_dec(len_of(op[0]), addr_of(op[1]), mr, acc);
    cis_read_dec(len_of(op[2]), addr_of(op[3]), md, acc);
    DEC_VALUE prod{0, {0, 0, 0, 0}};
    bool v = false;
    if (cis_test_dec(mr) && cis_test_dec(md)) {
        // Schoolbook product of digits 1-31 into 62 digit places.
        uint8_t acc_digits[64] = {};
        for (int i = 1; i <= 31; i++) {
            int32_t x = get_digit(mr, i);
            if (!x) continue;
            int carry = 0;
            for (int j = 1; j <= 31; j++) {
                // The sum is at most 9 + 81 + 9 = 99, so the carry stays a single digit. Digit
                // positions start at 1, hence i + j - 1: units times units lands in place 1.
                int t = acc_digits[i + j - 1] + x * get_digit(md, j) + carry;
                acc_digits[i + j - 1] = static_cast<uint8_t>(t % 10);
                carry = t / 10;
            }
            for (int k = i + 31; carry && k < 64; k++) {
                int t = acc_digits[k] + carry;
                acc_digits[k] = static_cast<uint8_t>(t % 10);
                carry = t / 10;
            }
        }
        for (int pos = 1; pos <= 31; pos++) set_digit(prod, pos, acc_digits[pos]);
        // Places above 31 do not fit in DEC_VALUE and are reported through v. Digits between the
        // destination length and 31 are caught by cis_set_cc.
        for (int k = 32; k < 64; k++)
            if (acc_digits[k]) v = true;
        prod.sign = mr.sign ^ md.sign;
    }
    int32_t cc = cis_write_dec(len_of(op[4]), addr_of(op[5]), prod, v, acc);
    set_result_regs(op[1], op[3], op[5]);
    return cc;
}

// Long division by repeated subtraction; the remainder is dropped, so the quotient is truncated
// toward zero. op[0] and op[1] give the divisor, op[2] and op[3] the dividend.
int32_t cis_divp(const int32_t* op, int32_t cc_in, int32_t acc) {
    DEC_VALUE dr, dd;
    cis_read_dec(len_of(op[0]), addr_of(op[1]), dr, acc);
    cis_read_dec(len_of(op[2]), addr_of(op[3]), dd, acc);
    if (cis_test_dec(dr) == 0) {
        cpu_set_trap(TRAP_FLTDIV);
        // Returns before any store, so the destination, R0-R5 and the condition codes keep their
        // old contents.
        return cc_in;
    }
    DEC_VALUE quo{0, {0, 0, 0, 0}};
    int ndr = cis_digits(dr), ndd = cis_digits(dd);
    // A dividend with fewer digits than the divisor, including zero, gives quotient 0 without
    // entering the loop.
    if (ndd >= ndr) {
        int shift = ndd - ndr;  // align the divisor with the dividend's top digit
        DEC_VALUE rem = dd, div = dr;
        rem.sign = div.sign = 0;
        dec_shift_left(div, shift);
        // Dividing 100 by 7 starts with shift 2. 700 goes in 0 times, 70 goes in once leaving 30,
        // and 7 goes in 4 times leaving 2, so the quotient is 14. Because the top digits are
        // aligned, q never exceeds 9.
        for (int k = shift; k >= 0; k--) {
            int32_t q = 0;
            while (cis_cmp_dec(rem, div) >= 0) {
                cis_sub_dec(div, rem, rem);
                q++;
            }
            set_digit(quo, k + 1, q);
            dec_shift_right(div, 1);
            // The shift moves a digit into the sign position, which cis_cmp_dec and cis_sub_dec
            // expect to be 0.
            set_digit(div, 0, 0);
        }
        // The sign may be set on a zero quotient, as for -3 divided by 5; cis_set_cc makes it
        // positive before it is stored.
        quo.sign = dr.sign ^ dd.sign;
    }
    int32_t cc = cis_write_dec(len_of(op[4]), addr_of(op[5]), quo, false, acc);
    set_result_regs(op[1], op[3], op[5]);
    return cc;
}

int32_t cis_cmpp(const int32_t* op, bool four, int32_t acc) {
    DEC_VALUE a, b;
    uint32_t l1 = len_of(op[0]), l2 = four ? len_of(op[2]) : l1;
    uint32_t a1 = addr_of(op[1]), a2 = four ? addr_of(op[3]) : addr_of(op[2]);
    cis_read_dec(l1, a1, a, acc);
    cis_read_dec(l2, a2, b, acc);
    int32_t cc;
    // Different signs decide at once. This is valid because cis_read_dec returns zero as positive,
    // so -0 and +0 compare equal.
    if (a.sign != b.sign) {
        cc = a.sign ? CC_N : 0;
    } else {
        int c = cis_cmp_dec(a, b);
        // Between two negative numbers the larger magnitude is the smaller value.
        if (a.sign) c = -c;
        cc = c == 0 ? CC_Z : c < 0 ? CC_N : 0;
    }
    set_result_regs(static_cast<int32_t>(a1), static_cast<int32_t>(a2));
    return cc;
}

// The string is decoded and encoded again rather than copied, so any sign code comes out as 0xC or
// 0xD and -0 becomes +0. C passes through unchanged.
int32_t cis_movp(const int32_t* op, int32_t cc_in, int32_t acc) {
    DEC_VALUE a;
    uint32_t len = len_of(op[0]);
    cis_read_dec(len, addr_of(op[1]), a, acc);
    int32_t cc = cis_write_dec(len, addr_of(op[2]), a, false, acc);
    set_result_regs(op[1], op[2]);
    return cc | (cc_in & CC_C);
}

int32_t cis_ashp(const int32_t* op, int32_t acc) {
    int32_t cnt = op[0] & 0xFF;
    DEC_VALUE a;
    cis_read_dec(len_of(op[1]), addr_of(op[2]), a, acc);
    bool v = false;
    if (cnt & 0x80) {
        // The count is a signed byte and a negative one shifts right: 0xFE gives n = 2.
        int n = 256 - cnt;
        dec_shift_right(a, n);
        int32_t low = get_digit(a, 0);
        set_digit(a, 0, 0);
        // The last digit shifted out plus the rounding operand decides the round-up. Shifting 1267
        // by -2 with rounding 5 leaves 12 and low = 6; 6 + 5 is above 9, so the result is 13.
        if (low + (op[3] & 0xF) > 9) {
            // The one sits in nibble 1, the lowest digit. Adding it cannot carry out of digit 31,
            // because the shift has just put a zero there.
            static const DEC_VALUE one{0, {0x10, 0, 0, 0}};
            cis_add_dec(a, one, a, 0);
        }
    } else if (cnt) {
        // A shift of 31 already pushes out all the digits, so larger counts are capped there and v
        // reports whether any of them was nonzero.
        v = dec_shift_left(a, cnt > 31 ? 31 : cnt);
        if (cnt > 31) {
            if (cis_test_dec(a)) v = true;
            a.val[0] = a.val[1] = a.val[2] = a.val[3] = 0;
        }
    }
    int32_t cc = cis_write_dec(len_of(op[4]), addr_of(op[5]), a, v, acc);
    set_result_regs(op[2], op[5]);
    return cc;
}

int32_t cis_cvtlp(const int32_t* op, int32_t acc) {
    int32_t src = op[0];
    // Negating as unsigned keeps the most negative longword exact: -2147483648 gives 2147483648.
    uint32_t mag = src < 0 ? 0u - static_cast<uint32_t>(src) : static_cast<uint32_t>(src);
    DEC_VALUE d{src < 0 ? 1 : 0, {0, 0, 0, 0}};
    for (int pos = 1; mag && pos <= 31; pos++) {
        set_digit(d, pos, static_cast<int32_t>(mag % 10));
        mag /= 10;
    }
    int32_t cc = cis_write_dec(len_of(op[1]), addr_of(op[2]), d, false, acc);
    set_result_regs(0, op[2]);
    return cc;
}

int32_t cis_cvtpl(const int32_t* op, int32_t acc) {
    DEC_VALUE d;
    uint32_t len = len_of(op[0]);
    cis_read_dec(len, addr_of(op[1]), d, acc);
    uint32_t val = 0;
    bool v = false;
    for (int pos = 31; pos >= 1; pos--) {
        uint32_t digit = static_cast<uint32_t>(get_digit(d, pos));
        // Above 429496729, ten times val no longer fits in 32 bits. At exactly that value the last
        // digit decides: adding 6 or more wraps to a sum smaller than the digit, which the check
        // after the addition catches.
        if (val > 429496729u) v = true;
        val = val * 10 + digit;
        if (val < digit) v = true;
    }
    int32_t res = static_cast<int32_t>(d.sign ? 0u - val : val);
    // Catches magnitudes that fit in 32 bits but not in a signed longword. +2147483648 comes out
    // negative and overflows, while -2147483648 is accepted.
    if (d.sign ? res > 0 : res < 0) v = true;
    // The destination is a pair of operands: a negative first one means memory at the address in
    // the second, otherwise it is a register number.
    const int32_t* dst = &op[2];
    // The memory store comes first because it can fault, while the registers are still untouched.
    // A register destination is written after the result registers, so the converted value wins
    // when it is one of R0-R3.
    if (dst[0] < 0) write_virtual(addr_of(dst[1]), res, 4, acc << 4);
    set_result_regs(op[1], 0);
    if (dst[0] >= 0) R[dst[0] & 0xF] = res;
    int32_t cc = res == 0 ? CC_Z : res < 0 ? CC_N : 0;
    return v ? cpu_int_overflow(cc) : cc;
}

// Significant digits of a value against a destination length (CVTPS, CVTPT).
bool dec_too_long(const DEC_VALUE& d, uint32_t len) { return cis_digits(d) > static_cast<int>(len); }

// The codes describe the whole source value, not the digits that fitted. Converting 100 to two
// digits stores 00 but leaves Z clear and sets V.
int32_t dec_cc_source(const DEC_VALUE& d, bool v) {
    int32_t cc = cis_test_dec(d) == 0 ? CC_Z : d.sign ? CC_N : 0;
    return v ? dec_overflow(cc) : cc;
}

int32_t cis_cvtps(const int32_t* op, int32_t acc) {
    DEC_VALUE d;
    cis_read_dec(len_of(op[0]), addr_of(op[1]), d, acc);
    uint32_t dlen = len_of(op[2]), dst = addr_of(op[3]);
    probe_wr(dst, acc);
    // The destination is dlen + 1 bytes long, the sign character followed by the digits, so dst +
    // dlen is its last byte. -12 with length 3 becomes "-012".
    probe_wr(dst + dlen, acc);
    wr_byte(dst, d.sign ? '-' : '+', acc);
    for (uint32_t pos = 1; pos <= dlen; pos++)
        wr_byte(dst + dlen + 1 - pos, '0' + get_digit(d, static_cast<int>(pos)), acc);
    set_result_regs(op[1], op[3]);
    return dec_cc_source(d, dec_too_long(d, dlen));
}

int32_t cis_cvtsp(const int32_t* op, int32_t acc) {
    uint32_t slen = len_of(op[0]), src = addr_of(op[1]);
    DEC_VALUE d{0, {0, 0, 0, 0}};
    int32_t s = rd_byte(src, acc);
    if (s == '-') d.sign = 1;
    else if (s != '+' && s != ' ') cpu_reserved_operand();
    // The digit right after the sign is the most significant and goes to position slen. All
    // characters are checked before cis_write_dec makes the first store.
    for (uint32_t i = 1; i <= slen; i++) {
        int32_t c = rd_byte(src + i, acc);
        if (c < '0' || c > '9') cpu_reserved_operand();
        set_digit(d, static_cast<int>(slen + 1 - i), c - '0');
    }
    if (cis_test_dec(d) == 0) d.sign = 0;
    int32_t cc = cis_write_dec(len_of(op[2]), addr_of(op[3]), d, false, acc);
    set_result_regs(op[1], op[3]);
    return cc;
}

int32_t cis_cvtpt(const int32_t* op, int32_t acc) {
    DEC_VALUE d;
    cis_read_dec(len_of(op[0]), addr_of(op[1]), d, acc);
    uint32_t tbl = addr_of(op[2]), dlen = len_of(op[3]), dst = addr_of(op[4]);
    if (dlen) {
        // The lowest digit and the sign form one table index, and the byte found there becomes the
        // last character. For -12 the index is 0x2D.
        int32_t last = (get_digit(d, 1) << 4) | (d.sign ? 0xD : 0xC);
        // The table is read before the first store, so a fault on it leaves the destination
        // unchanged. With length 0 neither the table nor the destination is touched.
        int32_t lastc = rd_byte(tbl + static_cast<uint32_t>(last), acc);
        probe_wr(dst, acc);
        probe_wr(dst + dlen - 1, acc);
        for (uint32_t pos = 2; pos <= dlen; pos++)
            wr_byte(dst + dlen - pos, '0' + get_digit(d, static_cast<int>(pos)), acc);
        wr_byte(dst + dlen - 1, lastc, acc);
    }
    set_result_regs(op[1], op[4]);
    return dec_cc_source(d, dec_too_long(d, dlen));
}

int32_t cis_cvttp(const int32_t* op, int32_t acc) {
    uint32_t slen = len_of(op[0]), src = addr_of(op[1]), tbl = addr_of(op[2]);
    DEC_VALUE d{0, {0, 0, 0, 0}};
    // Handles all characters but the last, which also carries the sign. Writing i + 1 < slen
    // instead of subtracting avoids an unsigned wrap at length 0.
    for (uint32_t i = 0; i + 1 < slen; i++) {
        int32_t c = rd_byte(src + i, acc);
        if (c < '0' || c > '9') cpu_reserved_operand();
        set_digit(d, static_cast<int>(slen - i), c - '0');
    }
    if (slen) {
        // The last character selects a table byte with the digit in the high nibble and a sign
        // code in the low one: 0x2D means digit 2 and negative. A high nibble above 9 or a low one
        // below 0xA is a reserved operand.
        int32_t t = rd_byte(tbl + static_cast<uint32_t>(rd_byte(src + slen - 1, acc)), acc);
        int32_t digit = t >> 4, sign = t & 0xF;
        if (digit > 9 || sign < 0xA) cpu_reserved_operand();
        set_digit(d, 1, digit);
        d.sign = (sign == 0xB || sign == 0xD) ? 1 : 0;
    }
    if (cis_test_dec(d) == 0) d.sign = 0;
    int32_t cc = cis_write_dec(len_of(op[3]), addr_of(op[4]), d, false, acc);
    set_result_regs(op[1], op[4]);
    return cc;
}

// ---------------------------------------------------------------------------
// Interruptible instructions

inline bool fpd_set() { return (PSL & PSL_FPD) != 0; }

// R0 holds the CRC so far, R1 the table, R2 the bytes left with the distance in its high byte, and
// R3 the next byte. On a resumed entry op is not used, because everything is taken from the
// registers.
int32_t cis_crc(const int32_t* op, int32_t acc) {
    if (!fpd_set()) {
        R[0] = op[1];
        R[1] = op[0];
        R[2] = static_cast<int32_t>(len_of(op[2])) | fpd_distance();
        R[3] = op[3];
        PSL |= PSL_FPD;
    } else {
        fpd_resume(R[2]);
    }
    uint32_t tbl = static_cast<uint32_t>(R[1]);
    while (R[2] & 0xFFFF) {
        uint32_t crc = static_cast<uint32_t>(R[0]);
        uint32_t t = static_cast<uint32_t>(rd_byte(static_cast<uint32_t>(R[3]), acc));
        // Each byte is handled as two nibbles, each selecting one of 16 longwords in the table.
        uint32_t x = static_cast<uint32_t>(read_virtual(tbl + 4 * ((t ^ crc) & 0xF), 4, acc)) ^
                     (crc >> 4) ^ (t >> 4);
        crc = static_cast<uint32_t>(read_virtual(tbl + 4 * (x & 0xF), 4, acc)) ^ ((x >> 4) & 0x0FFFFFFF);
        // The registers change only after all reads for this byte have succeeded, so a fault
        // restarts at the same byte with the CRC from before it.
        R[0] = static_cast<int32_t>(crc);
        R[3] += 1;
        // The low 16 bits are nonzero here, so the decrement never borrows from the distance in
        // the high byte.
        R[2] -= 1;
    }
    R[1] = 0;
    R[2] = 0;
    PSL &= ~PSL_FPD;
    return R[0] == 0 ? CC_Z : R[0] < 0 ? CC_N : 0;
}

int32_t cis_movtc(const int32_t* op, int32_t acc) {
    if (!fpd_set()) {
        uint32_t slen = len_of(op[0]), dlen = len_of(op[4]);
        // R0 packs the source length in bits 0-15, the fill character in 16-23 and the distance in
        // 24-31. R4 packs the destination length with the condition codes of the length comparison
        // above it.
        R[0] = static_cast<int32_t>(slen | ((static_cast<uint32_t>(op[2]) & 0xFF) << 16)) | fpd_distance();
        R[1] = op[1];
        R[2] = static_cast<int32_t>(slen < dlen ? slen : dlen);
        R[3] = op[3];
        R[4] = static_cast<int32_t>(dlen | (static_cast<uint32_t>(cc_compare<2>(op[0], op[4])) << 16));
        R[5] = op[5];
        PSL |= PSL_FPD;
    } else {
        fpd_resume(R[0]);
    }
    uint32_t tbl = static_cast<uint32_t>(R[3]);
    // A resumed entry must choose the same direction. The forward loop moves both addresses
    // together, and the backward loop leaves them alone until its last byte, so the comparison
    // cannot change while R2 is nonzero.
    if (static_cast<uint32_t>(R[1]) < static_cast<uint32_t>(R[5])) {
        // Source below destination: last to first, so an overlap copies right.
        while (R[2]) {
            uint32_t k = static_cast<uint32_t>(R[2]) - 1;
            int32_t b = rd_byte(static_cast<uint32_t>(R[1]) + k, acc);
            wr_byte(static_cast<uint32_t>(R[5]) + k, rd_byte(tbl + static_cast<uint32_t>(b), acc), acc);
            // The addresses and lengths are brought up to date in the same step that ends the
            // move, with no memory access in between. A fault in the fill loop therefore resumes
            // with R5 already past the moved bytes.
            if (--R[2] == 0) {
                int32_t n = static_cast<int32_t>(std::min(len_of(R[0]), len_of(R[4])));
                R[1] += n;
                R[5] += n;
                R[0] -= n;
                R[4] -= n;
            }
        }
    } else {
        while (R[2]) {
            int32_t b = rd_byte(static_cast<uint32_t>(R[1]), acc);
            wr_byte(static_cast<uint32_t>(R[5]), rd_byte(tbl + static_cast<uint32_t>(b), acc), acc);
            R[1] += 1;
            R[5] += 1;
            R[0] -= 1;
            R[4] -= 1;
            R[2] -= 1;
        }
    }
    int32_t fill = (R[0] >> 16) & 0xFF;
    // Runs only when the destination is longer. With lengths 3 and 5, three bytes are translated
    // and two filled, R0 ends at 0 and R5 five bytes past the start.
    while (R[4] & 0xFFFF) {
        wr_byte(static_cast<uint32_t>(R[5]), fill, acc);
        R[5] += 1;
        R[4] -= 1;
    }
    int32_t cc = (R[4] >> 16) & 0xF;
    // What stays in R0 is the number of source bytes that were not moved, nonzero only when the
    // source was longer.
    R[0] &= 0xFFFF;
    R[2] = 0;
    R[4] = 0;
    PSL &= ~PSL_FPD;
    return cc;
}

int32_t cis_movtuc(const int32_t* op, int32_t acc) {
    if (!fpd_set()) {
        uint32_t slen = len_of(op[0]), dlen = len_of(op[4]);
        R[0] = static_cast<int32_t>(slen | ((static_cast<uint32_t>(op[2]) & 0xFF) << 16)) | fpd_distance();
        R[1] = op[1];
        // R2 carries the condition codes of the length comparison across an interruption; it is
        // cleared at the end.
        R[2] = cc_compare<2>(op[0], op[4]);
        R[3] = op[3];
        R[4] = static_cast<int32_t>(dlen);
        R[5] = op[5];
        PSL |= PSL_FPD;
    } else {
        fpd_resume(R[0]);
    }
    uint32_t tbl = static_cast<uint32_t>(R[3]);
    int32_t esc = (R[0] >> 16) & 0xFF;
    int32_t cc = R[2] & 0xF;
    while ((R[0] & 0xFFFF) && (R[4] & 0xFFFF)) {
        int32_t b = rd_byte(tbl + static_cast<uint32_t>(rd_byte(static_cast<uint32_t>(R[1]), acc)), acc);
        // The escape test is made on the translated byte, before the store and the register
        // updates. R1 is left pointing at the source byte that caused the escape, R0 still counts
        // it, and R4 gives the destination bytes left.
        if (b == esc) {
            cc |= CC_V;
            break;
        }
        wr_byte(static_cast<uint32_t>(R[5]), b, acc);
        R[1] += 1;
        R[5] += 1;
        R[0] -= 1;
        R[4] -= 1;
    }
    R[0] &= 0xFFFF;
    R[2] = 0;
    PSL &= ~PSL_FPD;
    return cc;
}

// R0 and R1 describe the string searched for, R2 and R3 the part of the source still to search.
// The inner loop keeps no state, so after a fault the compare at the current position starts again
// from its first byte.
int32_t cis_matchc(const int32_t* op, int32_t acc) {
    if (!fpd_set()) {
        R[0] = static_cast<int32_t>(len_of(op[0])) | fpd_distance();
        R[1] = op[1];
        R[2] = static_cast<int32_t>(len_of(op[2]));
        R[3] = op[3];
        PSL |= PSL_FPD;
    } else {
        fpd_resume(R[0]);
    }
    uint32_t olen = len_of(R[0]);
    while (static_cast<uint32_t>(R[2]) >= olen) {
        uint32_t i = 0;
        for (; i < olen; i++) {
            if (rd_byte(static_cast<uint32_t>(R[1]) + i, acc) != rd_byte(static_cast<uint32_t>(R[3]) + i, acc))
                break;
        }
        // An empty object matches at once, since i and olen are both 0. On a match R3 points just
        // past the matching bytes and R2 counts the source bytes after them.
        if (i == olen) {
            R[1] += static_cast<int32_t>(olen);
            R[3] += static_cast<int32_t>(olen);
            R[2] -= static_cast<int32_t>(olen);
            R[0] = 0;
            PSL &= ~PSL_FPD;
            return CC_Z;
        }
        // The step to the next position is made before events are looked at, so a resumed search
        // does not repeat the position that just failed.
        R[3] += 1;
        R[2] -= 1;
        // Long searches give way to events and interrupts.
        sim_interval -= static_cast<int32_t>(i + 1);
        if (sim_interval <= 0) {
            t_stat r = sim_run_due_events();
            if (r != SCPE_OK) {
                // PSL<FPD> is still set, so executing the instruction again from its start
                // continues the search from the registers.
                PC = cpu_instr_pc;
                cpu_abort(r);
            }
            cpu_eval_trpirq();
            if (trpirq) cpu_abort(ABORT_RESUME);
        }
    }
    // Moves R3 past the end of the source. For a 2-byte object in 5 bytes the loop stops with R2 =
    // 1 and R3 at offset 4, and this gives offset 5.
    R[3] += R[2];
    R[2] = 0;
    R[0] &= 0xFFFF;
    PSL &= ~PSL_FPD;
    return R[0] == 0 ? CC_Z : 0;
}

// EDITPC. R0: digits left (bits 0-4), negative count of leading zeros still
// to supply (bits 16-31); R1 source byte; R2 fill, sign character, flags
// (significance 1, overflow 2, zero 4, negative 8 = C, V, Z, N) and the
// distance; R3 pattern; R4 source length; R5 destination.
struct EDIT_STATE {
    int32_t r0, r1, r5;
    int32_t fill, sign, flags;
};
// The flags use the condition-code bits themselves, so the end operator can return them directly.
constexpr int32_t ED_SIGNIF = CC_C, ED_OVF = CC_V, ED_ZERO = CC_Z, ED_NEG = CC_N;

[[noreturn]] void edit_reserved() { cpu_reserved_operand(); }

// Gives the next source digit, most significant first. Supplied zeros come before real digits: the
// upper half of r0 counts from a negative number up to 0.
int32_t edit_next_digit(EDIT_STATE& s, int32_t acc) {
    if (s.r0 & static_cast<int32_t>(0xFFFF0000u)) {  // a supplied leading zero
        s.r0 += 0x10000;
        return 0;
    }
    int32_t left = s.r0 & 0x1F;
    if (left == 0) {
        // Written to the register itself because the fault leaves before the working copy is
        // committed.
        R[0] = -1;
        cpu_reserved_operand();
    }
    int32_t b = rd_byte(static_cast<uint32_t>(s.r1), acc);
    int32_t d;
    // An odd count means the digit is in the high nibble. For the bytes 12 3C, count 3 gives 1,
    // count 2 gives 2 and moves to the next byte, and count 1 gives 3. The address thus ends at
    // the byte with the sign.
    if (left & 1) {
        d = (b >> 4) & 0xF;
    } else {
        d = b & 0xF;
        s.r1 += 1;
    }
    s.r0 = (s.r0 & ~0x1F) | (left - 1);
    return d;
}

inline void edit_store(EDIT_STATE& s, int32_t c, int32_t acc) {
    wr_byte(static_cast<uint32_t>(s.r5), c, acc);
    s.r5 += 1;
}

int32_t cis_editpc(const int32_t* op, int32_t acc) {
    if (!fpd_set()) {
        uint32_t len = len_of(op[0]);
        if (len > DEC_MAX_LEN) cpu_reserved_operand();
        int32_t sn = rd_byte(addr_of(op[1]) + len / 2, acc) & 0xF;
        bool neg = sn == 0xB || sn == 0xD;
        // The value counts as zero until a nonzero digit is met, which clears the flag.
        int32_t flags = neg ? (ED_NEG | ED_ZERO) : ED_ZERO;
        R[0] = static_cast<int32_t>(len);
        R[1] = op[1];
        R[2] = ' ' | ((neg ? '-' : ' ') << 8) | (flags << 16) | fpd_distance();
        R[3] = op[2];
        R[4] = static_cast<int32_t>(len);
        R[5] = op[3];
        PSL |= PSL_FPD;
    } else {
        fpd_resume(R[2]);
    }
    for (;;) {
        EDIT_STATE s{R[0], R[1], R[5], R[2] & 0xFF, (R[2] >> 8) & 0xFF, (R[2] >> 16) & 0xF};
        uint32_t pat = static_cast<uint32_t>(R[3]);
        int32_t code = rd_byte(pat, acc);
        uint32_t step = 1;
        int32_t arg = 0;
        if (code >= 0x40 && code <= 0x47) {
            arg = rd_byte(pat + 1, acc);
            step = 2;
        }
        int32_t n = code & 0xF;
        switch (code) {
        case 0x00: {  // EO$END
            // The end operator is valid only when all source digits and all supplied zeros have
            // been used.
            if (s.r0 & 0x1F || s.r0 & static_cast<int32_t>(0xFFFF0000u)) edit_reserved();
            // A negative zero is reported as zero only, with N clear.
            if (s.flags & ED_ZERO) s.flags &= ~ED_NEG;
            if ((s.flags & ED_OVF) && (PSL & PSL_DV)) cpu_set_trap(TRAP_DECOVF);
            R[0] = R[4];
            // After the last digit r1 stands on the sign byte, len/2 past the start, so this
            // restores the address of the source string. R3 is not advanced and still points at
            // the end operator.
            R[1] = s.r1 - R[4] / 2;
            R[2] = 0;
            R[4] = 0;
            R[5] = s.r5;
            PSL &= ~PSL_FPD;
            return s.flags;
        }
        // Marks the start of significance, storing the sign character only if no earlier operator
        // or digit has set it.
        case 0x01:
            if (!(s.flags & ED_SIGNIF)) {
                edit_store(s, s.sign, acc);
                s.flags |= ED_SIGNIF;
            }
            break;
        case 0x02: s.flags &= ~ED_SIGNIF; break;
        case 0x03: s.flags |= ED_SIGNIF; break;
        case 0x04: edit_store(s, s.sign, acc); break;
        case 0x40: s.fill = arg; break;
        case 0x41: s.sign = arg; break;
        case 0x42:
            if (!(s.flags & ED_NEG)) s.sign = arg;
            break;
        case 0x43:
            if (s.flags & ED_NEG) s.sign = arg;
            break;
        // Inserts the character once significance has started and the fill character before that,
        // so a separator among leading zeros disappears.
        case 0x44: edit_store(s, (s.flags & ED_SIGNIF) ? arg : s.fill, acc); break;
        case 0x45:
            if (arg == 0) edit_reserved();
            // Overwrites the last arg characters already stored with fill, but only if the digits
            // so far were all zero. r5 does not move.
            if (s.flags & ED_ZERO)
                for (int32_t k = arg; k > 0; k--) wr_byte(static_cast<uint32_t>(s.r5 - k), s.fill, acc);
            break;
        case 0x46:
            if (arg == 0) edit_reserved();
            if (s.flags & ED_ZERO) wr_byte(static_cast<uint32_t>(s.r5 - arg), s.fill, acc);
            break;
        case 0x47: {
            if (arg == 0 || arg > 31) edit_reserved();
            int32_t left = s.r0 & 0x1F;
            if (left > arg) {
                // Drops leading digits until arg are left. A nonzero one among them means the
                // value does not fit, which sets overflow and significance.
                for (int32_t k = left - arg; k > 0; k--) {
                    if (edit_next_digit(s, acc)) {
                        s.flags |= ED_SIGNIF | ED_OVF;
                        s.flags &= ~ED_ZERO;
                    }
                }
            } else if (left < arg) {
                // Stores the shortage as a negative count in the upper half. With 3 digits left
                // and arg 5 it becomes -2, so the next two digits delivered are zeros.
                s.r0 = (s.r0 & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(left - arg) << 16);
            }
            break;
        }
        default:
            // The low nibble is a repeat count. A count of 0 is excluded by these ranges and ends
            // in the reserved operand below.
            if (code >= 0x81 && code <= 0x8F) {
                for (int32_t k = 0; k < n; k++) edit_store(s, s.fill, acc);
            } else if ((code >= 0x91 && code <= 0x9F) || (code >= 0xA1 && code <= 0xAF)) {
                bool flt = code >= 0xA1;
                for (int32_t k = 0; k < n; k++) {
                    int32_t d = edit_next_digit(s, acc);
                    if (d) {
                        // The floating form stores the sign just before the first nonzero digit,
                        // so it can write one character more than its count. Digits 0, 1, 2 under
                        // 0xA3 with fill ' ' and sign '-' give " -12".
                        if (flt && !(s.flags & ED_SIGNIF)) edit_store(s, s.sign, acc);
                        s.flags |= ED_SIGNIF;
                        s.flags &= ~ED_ZERO;
                    }
                    edit_store(s, (s.flags & ED_SIGNIF) ? '0' + d : s.fill, acc);
                }
            } else {
                edit_reserved();
            }
            break;
        }
        // The operator is done: commit its state.
        R[0] = s.r0;
        R[1] = s.r1;
        // The high byte keeps the distance that a resumed entry needs. No memory is touched
        // between these assignments, so a fault never sees them half done.
        R[2] = s.fill | (s.sign << 8) | (s.flags << 16) | (R[2] & static_cast<int32_t>(0xFF000000u));
        R[3] = static_cast<int32_t>(pat + step);
        R[5] = s.r5;
    }
}

}  // namespace

// Dispatches on the opcode. The lengths are checked here before a handler touches memory, and the
// numbers given to check_lens are the operand positions that hold lengths. Only DIVP and MOVP
// receive the old condition codes, the first to keep them on a zero divisor and the second for C.
int32_t cis_execute(int32_t* opnd, int32_t cc, int32_t opc, int32_t acc) {
    const int32_t* op = opnd;
    // These five opcodes accept PSL<FPD> on entry, since it means that their state is already in
    // the registers.
    bool interruptible = opc == 0x0B || opc == 0x2E || opc == 0x2F || opc == 0x38 || opc == 0x39;
    if (!interruptible && (PSL & PSL_FPD)) cpu_reserved_operand();
    switch (opc) {
    case 0x20: case 0x22:  // ADDP4, SUBP4
        check_lens(op, 0, 2);
        return cis_addsub(op, opc, acc);
    case 0x21: case 0x23:  // ADDP6, SUBP6
        check_lens(op, 0, 2, 4);
        return cis_addsub(op, opc, acc);
    case 0x25:  // MULP
        check_lens(op, 0, 2, 4);
        return cis_mulp(op, acc);
    case 0x27:  // DIVP
        check_lens(op, 0, 2, 4);
        return cis_divp(op, cc, acc);
    case 0x35:  // CMPP3
        check_lens(op, 0);
        return cis_cmpp(op, false, acc);
    case 0x37:  // CMPP4
        check_lens(op, 0, 2);
        return cis_cmpp(op, true, acc);
    case 0x34:  // MOVP
        check_lens(op, 0);
        return cis_movp(op, cc, acc);
    case 0xF8:  // ASHP
        check_lens(op, 1, 4);
        return cis_ashp(op, acc);
    case 0xF9:  // CVTLP
        check_lens(op, 1);
        return cis_cvtlp(op, acc);
    case 0x36:  // CVTPL
        check_lens(op, 0);
        return cis_cvtpl(op, acc);
    case 0x08:  // CVTPS
        check_lens(op, 0, 2);
        return cis_cvtps(op, acc);
    case 0x09:  // CVTSP
        check_lens(op, 0, 2);
        return cis_cvtsp(op, acc);
    case 0x24:  // CVTPT
        check_lens(op, 0, 3);
        return cis_cvtpt(op, acc);
    case 0x26:  // CVTTP
        check_lens(op, 0, 3);
        return cis_cvttp(op, acc);
    case 0x0B: return cis_crc(op, acc);
    case 0x2E: return cis_movtc(op, acc);
    case 0x2F: return cis_movtuc(op, acc);
    case 0x39: return cis_matchc(op, acc);
    case 0x38: return cis_editpc(op, acc);
    default:
        cpu_reserved_instruction();
    }
}
