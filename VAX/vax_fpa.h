// F, D and G floating point, ASHQ and EDIV, for the instruction loop.
//
// Packed floating values travel as the operand words of the decoder: the
// first longword as read from memory (sign and exponent in bits 15:0), and
// for D and G the second longword. Routines return the first result longword
// and hand back the second through `rh`. Reserved operands, floating
// overflow, underflow (with PSL<FU>) and divide by zero leave through
// cpu_abort; nothing is written before that.
#pragma once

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

struct FLT_VALUE {
    uint32_t sign;  // 0 or 0x8000
    int32_t exp;    // biased as packed; 0 (with fraction 0) is the value 0
    uint64_t frac;  // normalized: bit 63 set
};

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
