// F, D and G floating point, ASHQ and EDIV, for the instruction loop.
//
// Packed floating values travel as the operand words of the decoder: the
// first longword as read from memory (sign and exponent in bits 15:0), and
// for D and G the second longword. Routines return the first result longword
// and hand back the second through `rh`. Reserved operands, floating
// overflow, underflow (with PSL<FU>) and divide by zero leave through
// cpu_abort; nothing is written before that.
#pragma once

#include <bit>

#include "vax_defs.h"

// Arithmetic fault parameters (pushed after PC/PSL with abort -52).
constexpr int32_t FLT_OVF_FAULT = 8;
constexpr int32_t FLT_DZRO_FAULT = 9;
constexpr int32_t FLT_UNF_FAULT = 10;

// ---------------------------------------------------------------------------
// The packed F, D and G layouts, shared with the H-floating module. Unpacked,
// a value is its sign, its exponent as packed and a 64-bit fraction with the
// hidden bit made explicit at bit 63; a reserved operand (exponent 0, sign 1)
// aborts with -24.

template <typename Frac>
struct FP_VALUE {
    uint32_t sign;  // 0 or 0x8000
    int32_t exp;    // biased; 0 (with fraction 0) is the value 0
    Frac frac;      // normalized: the top bit set
};
using FLT_VALUE = FP_VALUE<uint64_t>;

constexpr uint64_t FRAC_HIDDEN = 0x8000000000000000ull;

// The second longword of D and G holds its two words in memory order.
inline uint32_t flt_swap_words(uint32_t v) { return (v << 16) | (v >> 16); }

// F: exponent bits 14:7, fraction bits 6:0 and 31:16.
inline FLT_VALUE flt_unpack_f(uint32_t v) {
    FLT_VALUE r{v & 0x8000, static_cast<int32_t>((v >> 7) & 0xFF), 0};
    if (r.exp == 0) {
        if (r.sign) cpu_abort(ABORT_RESOP);
        r.sign = 0;
        return r;
    }
    r.frac = FRAC_HIDDEN | (static_cast<uint64_t>(v & 0x7F) << 56) |
             (static_cast<uint64_t>(v >> 16) << 40);
    return r;
}

// D: the F longword, then the second longword (words swapped) as bits 39:8.
inline FLT_VALUE flt_unpack_d(uint32_t lo, uint32_t hi) {
    FLT_VALUE r = flt_unpack_f(lo);
    if (r.exp) r.frac |= static_cast<uint64_t>(flt_swap_words(hi)) << 8;
    return r;
}

// G: exponent bits 14:4, fraction bits 3:0, 31:16, then the second longword.
inline FLT_VALUE flt_unpack_g(uint32_t lo, uint32_t hi) {
    FLT_VALUE r{lo & 0x8000, static_cast<int32_t>((lo >> 4) & 0x7FF), 0};
    if (r.exp == 0) {
        if (r.sign) cpu_abort(ABORT_RESOP);
        r.sign = 0;
        return r;
    }
    r.frac = FRAC_HIDDEN | (static_cast<uint64_t>(lo & 0xF) << 59) |
             (static_cast<uint64_t>(lo >> 16) << 43) |
             (static_cast<uint64_t>(flt_swap_words(hi)) << 11);
    return r;
}

// ---------------------------------------------------------------------------
// The arithmetic both modules share, on a 64-bit (F, D, G) or 128-bit (H)
// fraction: normalization, rounding with the exponent check, addition,
// the high half of a product, division and the integer split of EMOD.

template <typename Frac>
constexpr int fp_width = static_cast<int>(sizeof(Frac) * 8);
template <typename Frac>
constexpr Frac fp_hidden = static_cast<Frac>(1) << (fp_width<Frac> - 1);

inline int fp_leading_zeros(uint64_t f) { return std::countl_zero(f); }
inline int fp_leading_zeros(unsigned __int128 f) {
    const uint64_t hi = static_cast<uint64_t>(f >> 64);
    return hi ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<uint64_t>(f));
}

[[noreturn]] inline void fp_fault(int32_t param) {
    cpu_fault_p1 = param;
    cpu_abort(ABORT_ARITH);
}

template <typename Frac>
inline void fp_normalize(FP_VALUE<Frac>& v) {
    if (v.frac == 0) {
        v = FP_VALUE<Frac>{0, 0, 0};
        return;
    }
    const int sh = fp_leading_zeros(v.frac);
    v.frac <<= sh;
    v.exp -= sh;
}

// Round at `rbit`, check the exponent against `emax`; false: the result is 0.
template <typename Frac>
inline bool fp_round(FP_VALUE<Frac>& v, Frac rbit, int32_t emax) {
    if (v.frac == 0) return false;
    Frac f = v.frac + rbit;
    if (f < v.frac) {  // carried out of the top bit
        f = (f >> 1) | fp_hidden<Frac>;
        v.exp += 1;
    }
    v.frac = f;
    if (v.exp > emax) fp_fault(FLT_OVF_FAULT);
    if (v.exp <= 0) {
        if (PSL & PSL_FU) fp_fault(FLT_UNF_FAULT);
        return false;
    }
    return true;
}

// a := a + b; `keep` masks the fraction bits the operation keeps.
template <typename Frac>
inline void fp_add(FP_VALUE<Frac>& a, FP_VALUE<Frac> b, Frac keep) {
    constexpr int W = fp_width<Frac>;
    if (b.frac == 0) return;
    if (a.frac == 0) {
        a = b;
        return;
    }
    if (a.exp < b.exp || (a.exp == b.exp && a.frac < b.frac)) {
        FP_VALUE<Frac> t = a;
        a = b;
        b = t;
    }
    const int32_t diff = a.exp - b.exp;
    if (a.sign == b.sign) {
        Frac bf = diff >= W ? 0 : b.frac >> diff;
        Frac sum = a.frac + bf;
        if (sum < a.frac) {
            sum = (sum >> 1) | fp_hidden<Frac>;
            a.exp += 1;
        }
        a.frac = sum & keep;
        return;
    }
    if (diff == 0) {
        a.frac -= b.frac;
    } else {
        const Frac all = ~static_cast<Frac>(0);
        Frac bf = diff >= W ? all : ((~b.frac + 1) >> diff) | (all << (W - diff));
        a.frac += bf;
    }
    a.frac &= keep;
    fp_normalize(a);
}

// High half of the double-width product of two fractions, from four
// half-width partial products.
template <typename Frac>
inline Frac fp_mul_high(Frac a, Frac b) {
    constexpr int H = fp_width<Frac> / 2;
    constexpr Frac LO = (static_cast<Frac>(1) << H) - 1;
    const Frac ah = a >> H, al = a & LO, bh = b >> H, bl = b & LO;
    const Frac hh = ah * bh, hl = ah * bl, lh = al * bh, ll = al * bl;
    const Frac mid = (ll >> H) + (hl & LO) + (lh & LO);
    return hh + (hl >> H) + (lh >> H) + (mid >> H);
}

// dividend / divisor to `bits` quotient bits.
template <typename Frac>
inline FP_VALUE<Frac> fp_div(const FP_VALUE<Frac>& divisor, const FP_VALUE<Frac>& dividend,
                             int bits, int32_t bias) {
    constexpr int W = fp_width<Frac>;
    if (divisor.exp == 0) fp_fault(FLT_DZRO_FAULT);
    if (dividend.exp == 0) return FP_VALUE<Frac>{0, 0, 0};
    FP_VALUE<Frac> q{dividend.sign ^ divisor.sign, dividend.exp - divisor.exp + bias + 1, 0};
    Frac num = dividend.frac >> 1, den = divisor.frac >> 1, quo = 0;
    int i = 0;
    for (; i < bits && num != 0; i++) {
        quo <<= 1;
        if (num >= den) {
            num -= den;
            quo |= 1;
        }
        num <<= 1;
    }
    q.frac = i == W ? quo : quo << (W - i);
    fp_normalize(q);
    return q;
}

// Splits off the integer part (EMOD): its low 32 bits, overflow out; v
// keeps the fraction part.
template <typename Frac>
inline int32_t fp_mod_split(FP_VALUE<Frac>& v, int32_t bias, bool* overflow) {
    constexpr int W = fp_width<Frac>;
    const int32_t e = v.exp - bias;
    *overflow = false;
    if (v.exp == 0 || e <= 0) return 0;
    uint32_t ival;
    if (e <= W) {
        const Frac whole = e == W ? v.frac : v.frac >> (W - e);
        ival = static_cast<uint32_t>(whole);
        if (e > 32 || (e == 32 && whole > (v.sign ? 0x80000000ull : 0x7FFFFFFFull))) *overflow = true;
        v.frac = e == W ? 0 : v.frac << e;
        v.exp = bias;
        const uint32_t sign = v.sign;
        fp_normalize(v);
        if (sign) ival = 0u - ival;
    } else {
        ival = e < W + 32 ? static_cast<uint32_t>(v.frac << (e - W)) : 0;
        if (v.sign) ival = 0u - ival;
        v = FP_VALUE<Frac>{0, 0, 0};
        *overflow = true;
    }
    return static_cast<int32_t>(ival);
}

// The packed words of a value already rounded to the format and within its
// exponent range: F (rh == nullptr) or D, and G.
inline uint32_t flt_layout_fd(const FLT_VALUE& v, uint32_t* rh) {
    if (rh) *rh = flt_swap_words(static_cast<uint32_t>(v.frac >> 8));
    return v.sign | (static_cast<uint32_t>(v.exp) << 7) | static_cast<uint32_t>((v.frac >> 56) & 0x7F) |
           (static_cast<uint32_t>((v.frac >> 40) & 0xFFFF) << 16);
}
inline uint32_t flt_layout_g(const FLT_VALUE& v, uint32_t* rh) {
    *rh = flt_swap_words(static_cast<uint32_t>(v.frac >> 11));
    return v.sign | (static_cast<uint32_t>(v.exp) << 4) | static_cast<uint32_t>((v.frac >> 59) & 0xF) |
           (static_cast<uint32_t>((v.frac >> 43) & 0xFFFF) << 16);
}

// Executes one F, D or G floating instruction (the opcodes of the floating
// group, including ACBF, ACBD and ACBG, EMOD and POLY) from the decoded
// operands in cpu_operands; results go through the loop's write-back
// routines (cpu_write_l, cpu_write_q); returns the new condition codes.
int32_t fpa_execute(int32_t opc, int32_t cc);

// ---------------------------------------------------------------------------
// The routines of the single operations.

// Moves, tests and negation. The loop stores the second longword of D and G
// unchanged (0 when the returned first longword is 0; 0 for CVTFD).
uint32_t flt_move_fd(uint32_t src);
uint32_t flt_move_g(uint32_t src);
uint32_t flt_mneg_fd(uint32_t src);
uint32_t flt_mneg_g(uint32_t src);

// Compare op1 with op2: returns N (op1 < op2) or Z (equal). F passes 0 as the
// second longwords.
int32_t flt_cmp_fd(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h);
int32_t flt_cmp_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h);

// Conversions. `opc` is the (extended) opcode: its low bits select the
// integer size (0 byte, 1 word, 2 longword, 3 rounded longword), bit 5 D and
// bit 8 G. The integer source may be zero- or sign-extended.
uint32_t flt_cvt_int_fp(int32_t src, int32_t opc, uint32_t* rh);
int32_t flt_cvt_fp_int(uint32_t srcl, uint32_t srch, int32_t opc, bool* overflow);
uint32_t flt_cvt_df(uint32_t srcl, uint32_t srch);
uint32_t flt_cvt_fg(uint32_t src, uint32_t* rh);
uint32_t flt_cvt_gf(uint32_t srcl, uint32_t srch);

// Arithmetic. ADD/SUB compute op2 + op1 or op2 - op1 (op1 is the first
// operand of the instruction); MUL op2 x op1; DIV op2 / op1 (op1 the
// divisor).
uint32_t flt_addsub_f(uint32_t op1, uint32_t op2, bool sub);
uint32_t flt_addsub_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, bool sub,
                      uint32_t* rh);
uint32_t flt_addsub_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, bool sub,
                      uint32_t* rh);
uint32_t flt_mul_f(uint32_t op1, uint32_t op2);
uint32_t flt_mul_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh);
uint32_t flt_mul_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh);
uint32_t flt_div_f(uint32_t op1, uint32_t op2);
uint32_t flt_div_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh);
uint32_t flt_div_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh);

// EMOD: multiplier, extension (byte for F and D, word for G), multiplicand.
// Returns the fraction part; the integer part and its overflow go out.
uint32_t flt_emod_f(uint32_t mulr, uint32_t ext, uint32_t muld, int32_t* intpart, bool* overflow);
uint32_t flt_emod_d(uint32_t mulrl, uint32_t mulrh, uint32_t ext, uint32_t muldl, uint32_t muldh,
                    int32_t* intpart, bool* overflow, uint32_t* rh);
uint32_t flt_emod_g(uint32_t mulrl, uint32_t mulrh, uint32_t ext, uint32_t muldl, uint32_t muldh,
                    int32_t* intpart, bool* overflow, uint32_t* rh);

// POLY: argument, degree, table address, read access mask. Sets R0-R5 as the
// instruction defines and returns R0 (for the condition codes).
uint32_t flt_poly_f(uint32_t arg, int32_t degree, uint32_t table, int32_t acc);
uint32_t flt_poly_d(uint32_t argl, uint32_t argh, int32_t degree, uint32_t table, int32_t acc);
uint32_t flt_poly_g(uint32_t argl, uint32_t argh, int32_t degree, uint32_t table, int32_t acc);

// ASHQ: count byte and 64-bit source; the result through *lo, *hi; returns
// true on overflow.
bool int_ashq(int32_t count, int32_t src_lo, int32_t src_hi, int32_t* lo, int32_t* hi);
// EDIV with a nonzero divisor: quotient and remainder; returns true on
// overflow (then the quotient is the dividend's low longword, remainder 0).
bool int_ediv(int32_t divisor, int32_t lo, int32_t hi, int32_t* quo, int32_t* rem);
