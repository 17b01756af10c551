// F, D and G floating point, ASHQ and EDIV.
//
// Every operand is unpacked into one form: sign, biased exponent and a 64-bit
// fraction with the hidden bit made explicit at bit 63. One adder, one
// multiplier and one divider work on that form; results are rounded by adding
// half a unit at the format's last fraction bit and truncating, which rounds
// ties away from zero as the VAX does. The truncations inside the adder,
// multiplier and divider never cross a rounding boundary, so results are the
// exactly rounded ones.
//
// Faults: a reserved operand (exponent 0, sign 1) aborts with -24 before
// anything is written; floating overflow, underflow (only with PSL<FU>) and
// divide by zero abort with -52 and the fault parameter 8, 10 or 9.
#include "vax_fpa.h"

#include "vax_defs.h"

namespace {

// Exponents are excess-128 or excess-1024 with the fraction taken in [0.5, 1), so a value is frac
// / 2^64 * 2^(exp - bias). The F value 1.0 is the longword 0x4080: exponent 129, fraction 0.5. In
// G it is 0x4010, with exponent 1025.
constexpr int32_t BIAS_FD = 128;
constexpr int32_t BIAS_G = 1024;
// Each constant is the bit just below the format's last stored fraction bit in the unpacked form:
// F stores down to bit 40, D to bit 8 and G to bit 11, so the halves are bits 39, 7 and 10. They
// must stay in step with the shifts in the unpack and layout routines.
constexpr uint64_t ROUND_F = 0x0000008000000000ull;
constexpr uint64_t ROUND_D = 0x80;
constexpr uint64_t ROUND_G = 0x400;

[[noreturn]] void flt_reserved() { cpu_abort(ABORT_RESOP); }

// F (rh == nullptr) or D.
uint32_t flt_pack_fd(FLT_VALUE v, uint32_t* rh) {
    // fp_round returns false for a zero fraction, and for an exponent of 0 or less when PSL<FU> is
    // clear. Both words must then be 0, because a sign left beside a zero exponent would be a
    // reserved operand. v is a copy, so rounding does not disturb the caller's value.
    if (!fp_round(v, rh ? ROUND_D : ROUND_F, 255)) {
        if (rh) *rh = 0;
        return 0;
    }
    return flt_layout_fd(v, rh);
}

// Same path as flt_pack_fd, but with an 11-bit exponent limit. rh is written unconditionally, so
// it must not be null here.
uint32_t flt_pack_g(FLT_VALUE v, uint32_t* rh) {
    if (!fp_round(v, ROUND_G, 2047)) {
        *rh = 0;
        return 0;
    }
    return flt_layout_g(v, rh);
}

// Turns the bits to clear into the bits to keep, as fp_add expects; two zero masks keep the whole
// fraction.
inline uint64_t flt_mask(uint32_t lomask, uint32_t himask) {
    return ~((static_cast<uint64_t>(himask) << 32) | lomask);
}

// a := a + b; the masks clear fraction bits 0-31 (low) and 32-63 (high).
inline void flt_add(FLT_VALUE& a, FLT_VALUE b, uint32_t lomask, uint32_t himask) {
    fp_add(a, b, flt_mask(lomask, himask));
}

// Multiplies a by b in place without rounding. himask comes before lomask here, the reverse of
// flt_add. With full false only the upper 32 bits of each fraction enter the product, which is
// then exact in 64 bits; that suits F, whose fraction ends at bit 40, even with EMOD's 8 extra
// bits.
void flt_mul(FLT_VALUE& a, const FLT_VALUE& b, bool full, int32_t bias, uint32_t himask,
             uint32_t lomask) {
    if (a.exp == 0 || b.exp == 0) {
        a = FLT_VALUE{0, 0, 0};
        return;
    }
    a.sign ^= b.sign;
    // Two fractions in [0.5, 1) give a product in [0.25, 1), so fp_normalize shifts by one place
    // at most. For 1.0 * 1.0 in F the exponent is 129 + 129 - 128 = 130 and the fraction 0.25,
    // which normalizes to 129 and 0.5. The exponent may leave the format's range here; the pack
    // routine checks it.
    a.exp = a.exp + b.exp - bias;
    a.frac = full ? fp_mul_high(a.frac, b.frac) : (a.frac >> 32) * (b.frac >> 32);
    a.frac &= flt_mask(lomask, himask);
    fp_normalize(a);
}

// Magnitude of a packed F/D/G value, most significant word first; signed
// compare key that orders all values (zero cleaned).
int64_t flt_cmp_key(uint32_t lo, uint32_t hi) {
    // Puts the words in order of weight: exponent and top fraction bits first, then the upper half
    // of lo, then hi with its words swapped. The sign bit is left out, so the key fits in 63 bits
    // and negating it cannot overflow. Callers must first turn any zero into all-zero words.
    uint64_t mag = (static_cast<uint64_t>(lo & 0x7FFF) << 48) |
                   (static_cast<uint64_t>(lo >> 16) << 32) | flt_swap_words(hi);
    int64_t k = static_cast<int64_t>(mag);
    return (lo & 0x8000) ? -k : k;
}

// POLY's table reads: virtual, read access in the current mode.
uint32_t flt_read_long(uint32_t va, int32_t acc) {
    return static_cast<uint32_t>(read_virtual(va, 4, acc));
}

}  // namespace

// ---------------------------------------------------------------------------
// Moves and compares

uint32_t flt_move_fd(uint32_t src) {
    // Only the exponent field decides whether the value is zero. Stray fraction bits under a zero
    // exponent are dropped, so a return of 0 always means zero, and callers rely on that to clear
    // the second longword too.
    if ((src & 0x7F80) == 0) {
        if (src & 0x8000) flt_reserved();
        return 0;
    }
    return src;
}

uint32_t flt_move_g(uint32_t src) {
    // The G exponent occupies bits 14:4, so the mask is wider than the one for F and D.
    if ((src & 0x7FF0) == 0) {
        if (src & 0x8000) flt_reserved();
        return 0;
    }
    return src;
}

uint32_t flt_mneg_fd(uint32_t src) {
    uint32_t v = flt_move_fd(src);
    // Zero is passed through unchanged, since flipping its sign bit would produce 0x8000, a
    // reserved operand.
    return v ? v ^ 0x8000 : 0;
}

uint32_t flt_mneg_g(uint32_t src) {
    uint32_t v = flt_move_g(src);
    return v ? v ^ 0x8000 : 0;
}

static int32_t flt_cmp_keys(int64_t k1, int64_t k2) {
    if (k1 == k2) return CC_Z;
    return k1 < k2 ? CC_N : 0;
}

int32_t flt_cmp_fd(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h) {
    // The move routine serves as a check here: it aborts on a reserved operand and shows when the
    // value is zero. Both words are then cleared, because leftover fraction bits would make two
    // zeros compare unequal.
    if (flt_move_fd(op1l) == 0) op1l = op1h = 0;
    if (flt_move_fd(op2l) == 0) op2l = op2h = 0;
    return flt_cmp_keys(flt_cmp_key(op1l, op1h), flt_cmp_key(op2l, op2h));
}

int32_t flt_cmp_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h) {
    if (flt_move_g(op1l) == 0) op1l = op1h = 0;
    if (flt_move_g(op2l) == 0) op2l = op2h = 0;
    return flt_cmp_keys(flt_cmp_key(op1l, op1h), flt_cmp_key(op2l, op2h));
}

// ---------------------------------------------------------------------------
// Conversions

uint32_t flt_cvt_int_fp(int32_t src, int32_t opc, uint32_t* rh) {
    int32_t v = src;
    // The narrowing casts discard whatever the caller left above the operand's size, so a byte
    // source of 0xFF becomes -1 whether it arrived zero- or sign-extended.
    switch (opc & 3) {
    case 0: v = static_cast<int8_t>(src); break;
    case 1: v = static_cast<int16_t>(src); break;
    default: break;
    }
    bool g = (opc & 0x100) != 0, d = !g && (opc & 0x20) != 0;
    if (v == 0) {
        if (rh) *rh = 0;
        return 0;
    }
    // Negating in 64 bits gives the most negative longword its proper magnitude, 0x80000000.
    uint64_t mag = v < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(v))
                         : static_cast<uint64_t>(v);
    // The integer sits in the upper half of the fraction, which divides it by 2^32, and the
    // exponent starts at bias + 32 to make up for that. For src = 1 in F, normalizing shifts by 31
    // places, so 160 becomes 129, the exponent of 1.0.
    FLT_VALUE r{v < 0 ? 0x8000u : 0u, 32 + (g ? BIAS_G : BIAS_FD), mag << 32};
    fp_normalize(r);
    if (g) return flt_pack_g(r, rh);
    if (d) return flt_pack_fd(r, rh);
    if (rh) *rh = 0;
    // F has 24 fraction bits, so a longword with more significant bits is rounded here.
    return flt_pack_fd(r, nullptr);
}

int32_t flt_cvt_fp_int(uint32_t srcl, uint32_t srch, int32_t opc, bool* overflow) {
    FLT_VALUE a;
    int32_t bias = BIAS_FD;
    if (opc & 0x100) {
        a = flt_unpack_g(srcl, srch);
        bias = BIAS_G;
    } else if (opc & 0x20) {
        a = flt_unpack_d(srcl, srch);
    } else {
        a = flt_unpack_f(srcl);
    }
    *overflow = false;
    // e is the number of integer bits. Below 0 the magnitude is under one half and gives 0 even
    // when rounding; at e = 0 it is in [0.5, 1), which the rounding form turns into 1 and the
    // others into 0.
    int32_t e = a.exp - bias;
    if (a.exp == 0 || e < 0) return 0;
    int lnt = opc & 3;
    uint64_t v;
    if (e <= 63) {
        // The extra low bit is the half. For 2.5, e is 2 and the shift by 61 leaves binary 101:
        // truncation gives 2, and rounding gives 2 + 1 = 3.
        v = a.frac >> (63 - e);  // one bit below the binary point kept
        v = lnt == 3 ? (v >> 1) + (v & 1) : v >> 1;
        uint64_t maxv = lnt == 0 ? 0x7F : lnt == 1 ? 0x7FFF : 0x7FFFFFFF;
        // The negative range reaches one further, so -128 fits a byte while +128 overflows.
        if (a.sign) maxv += 1;
        if (v > maxv) *overflow = true;
    } else {
        *overflow = true;
        // The magnitude has at least 64 integer bits, but the low 32 are still delivered. From e =
        // 96 on the left shift would be 32 or more, leaving those low bits all zero.
        v = e <= 95 ? a.frac << (e - 64) : 0;
    }
    if (a.sign) v = 0ull - v;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

uint32_t flt_cvt_df(uint32_t srcl, uint32_t srch) {
    // Dropping D's extra fraction bits rounds the value, and a carry out of the largest exponent,
    // 255, ends in the overflow fault.
    return flt_pack_fd(flt_unpack_d(srcl, srch), nullptr);
}

uint32_t flt_cvt_fg(uint32_t src, uint32_t* rh) {
    FLT_VALUE a = flt_unpack_f(src);
    // The exponent moves from excess 128 to excess 1024 by adding 896. F's range 1 to 255 becomes
    // 897 to 1151, so this conversion is exact and cannot overflow or underflow. A zero keeps its
    // exponent 0.
    if (a.exp) a.exp += BIAS_G - BIAS_FD;
    return flt_pack_g(a, rh);
}

uint32_t flt_cvt_gf(uint32_t srcl, uint32_t srch) {
    FLT_VALUE a = flt_unpack_g(srcl, srch);
    // The result may be below 1 or above 255; fp_round inside the pack routine turns that into
    // underflow or overflow after rounding.
    if (a.exp) a.exp -= BIAS_G - BIAS_FD;
    return flt_pack_fd(a, nullptr);
}

// ---------------------------------------------------------------------------
// Add, subtract, multiply, divide

uint32_t flt_addsub_f(uint32_t op1, uint32_t op2, bool sub) {
    FLT_VALUE b = flt_unpack_f(op1), a = flt_unpack_f(op2);
    // Subtraction is addition with the sign of op1 flipped. A zero op1 is left alone so that it
    // keeps the sign 0 that unpacking gave it.
    if (sub && b.exp) b.sign ^= 0x8000;
    flt_add(a, b, 0, 0);
    return flt_pack_fd(a, nullptr);
}

uint32_t flt_addsub_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, bool sub,
                      uint32_t* rh) {
    FLT_VALUE b = flt_unpack_d(op1l, op1h), a = flt_unpack_d(op2l, op2h);
    if (sub && b.exp) b.sign ^= 0x8000;
    flt_add(a, b, 0, 0);
    return flt_pack_fd(a, rh);
}

uint32_t flt_addsub_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, bool sub,
                      uint32_t* rh) {
    FLT_VALUE b = flt_unpack_g(op1l, op1h), a = flt_unpack_g(op2l, op2h);
    if (sub && b.exp) b.sign ^= 0x8000;
    flt_add(a, b, 0, 0);
    return flt_pack_g(a, rh);
}

uint32_t flt_mul_f(uint32_t op1, uint32_t op2) {
    FLT_VALUE b = flt_unpack_f(op1), a = flt_unpack_f(op2);
    // The 24 by 24 bit product has at most 48 bits, so the short multiplication loses nothing.
    flt_mul(a, b, false, BIAS_FD, 0, 0);
    return flt_pack_fd(a, nullptr);
}

uint32_t flt_mul_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh) {
    FLT_VALUE b = flt_unpack_d(op1l, op1h), a = flt_unpack_d(op2l, op2h);
    // A 56 by 56 bit product needs 112 bits, hence the high-half multiplication. The bits it drops
    // lie far below the rounding bit and cannot change the result.
    flt_mul(a, b, true, BIAS_FD, 0, 0);
    return flt_pack_fd(a, rh);
}

uint32_t flt_mul_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh) {
    FLT_VALUE b = flt_unpack_g(op1l, op1h), a = flt_unpack_g(op2l, op2h);
    flt_mul(a, b, true, BIAS_G, 0, 0);
    return flt_pack_g(a, rh);
}

uint32_t flt_div_f(uint32_t op1, uint32_t op2) {
    FLT_VALUE b = flt_unpack_f(op1), a = flt_unpack_f(op2);
    // fp_div takes the divisor first. Its first quotient bit can be 0 when the dividend's fraction
    // is the smaller, so 26 bits guarantee 25 significant ones: F's 24 and one for rounding. D and
    // G follow the same rule with 56 + 2 and 53 + 2. Both operands are unpacked beforehand, so a
    // reserved operand is reported ahead of a zero divisor.
    return flt_pack_fd(fp_div(b, a, 26, BIAS_FD), nullptr);
}

uint32_t flt_div_d(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh) {
    FLT_VALUE b = flt_unpack_d(op1l, op1h), a = flt_unpack_d(op2l, op2h);
    return flt_pack_fd(fp_div(b, a, 58, BIAS_FD), rh);
}

uint32_t flt_div_g(uint32_t op1l, uint32_t op1h, uint32_t op2l, uint32_t op2h, uint32_t* rh) {
    FLT_VALUE b = flt_unpack_g(op1l, op1h), a = flt_unpack_g(op2l, op2h);
    return flt_pack_g(fp_div(b, a, 55, BIAS_G), rh);
}

// ---------------------------------------------------------------------------
// EMOD

uint32_t flt_emod_f(uint32_t mulr, uint32_t ext, uint32_t muld, int32_t* intpart,
                    bool* overflow) {
    FLT_VALUE a = flt_unpack_f(mulr), b = flt_unpack_f(muld);
    // The extension byte continues the multiplier's fraction just below its last bit, at bits
    // 39:32. A zero multiplier ignores it, since a nonzero fraction with exponent 0 would break
    // the unpacked form.
    if (a.exp) a.frac |= static_cast<uint64_t>(ext & 0xFF) << 32;
    // The low mask keeps 32 product bits before the split. For 2.5 * 1.0 the product has exponent
    // 130 and fraction 0.625; fp_mod_split takes 2 as the integer and leaves 0.5, which packs as
    // 0x4000.
    flt_mul(a, b, false, BIAS_FD, 0, 0xFFFFFFFF);
    *intpart = fp_mod_split(a, BIAS_FD, overflow);
    return flt_pack_fd(a, nullptr);
}

uint32_t flt_emod_d(uint32_t mulrl, uint32_t mulrh, uint32_t ext, uint32_t muldl, uint32_t muldh,
                    int32_t* intpart, bool* overflow, uint32_t* rh) {
    FLT_VALUE a = flt_unpack_d(mulrl, mulrh), b = flt_unpack_d(muldl, muldh);
    // D's fraction ends at bit 8, so the extension byte exactly fills the free bits 7:0.
    if (a.exp) a.frac |= ext & 0xFF;
    flt_mul(a, b, true, BIAS_FD, 0, 0);
    *intpart = fp_mod_split(a, BIAS_FD, overflow);
    return flt_pack_fd(a, rh);
}

uint32_t flt_emod_g(uint32_t mulrl, uint32_t mulrh, uint32_t ext, uint32_t muldl, uint32_t muldh,
                    int32_t* intpart, bool* overflow, uint32_t* rh) {
    FLT_VALUE a = flt_unpack_g(mulrl, mulrh), b = flt_unpack_g(muldl, muldh);
    // G leaves only 11 free bits, 10:0, so the upper 11 bits of the extension word are used and
    // its low 5 are dropped.
    if (a.exp) a.frac |= (ext & 0xFFFF) >> 5;
    flt_mul(a, b, true, BIAS_G, 0, 0);
    *intpart = fp_mod_split(a, BIAS_G, overflow);
    return flt_pack_g(a, rh);
}

// ---------------------------------------------------------------------------
// POLY: Horner's rule, each step rounded; the product is truncated below the
// format's working precision.

uint32_t flt_poly_f(uint32_t arg, int32_t degree, uint32_t table, int32_t acc) {
    // The degree is an unsigned word, so a negative value becomes large and is refused along with
    // everything above 31, before the table is read.
    degree &= 0xFFFF;
    if (degree > 31) flt_reserved();
    FLT_VALUE a = flt_unpack_f(arg);
    // The table starts with the coefficient of the highest power. Unpacking and packing it again
    // checks for a reserved operand and cleans a zero, which matters when the degree is 0 and this
    // is already the result.
    uint32_t res = flt_pack_fd(flt_unpack_f(flt_read_long(table, acc)), nullptr);
    uint32_t addr = table + 4;
    for (int32_t i = 0; i < degree; i++, addr += 4) {
        FLT_VALUE r = flt_unpack_f(res);
        if (r.exp && a.exp) {
            // The product has 56 bits. Its top 32 go to bits 63:32 and the lowest of those is then
            // cleared, leaving 31 working bits. The addition below clears bits 32:0 in the same
            // way, so the two masks belong together.
            uint64_t p = (r.frac >> 40) * (a.frac >> 32);  // 24 x 32 bits
            r.sign ^= a.sign;
            r.exp = r.exp + a.exp - BIAS_FD;
            r.frac = ((p >> 24) << 32) & ~(1ull << 32);
            fp_normalize(r);
        } else {
            r = FLT_VALUE{0, 0, 0};
        }
        FLT_VALUE c = flt_unpack_f(flt_read_long(addr, acc));
        flt_add(r, c, 0xFFFFFFFF, 1);
        // The sum is rounded to F in each pass and unpacked again in the next. For degree 2 the
        // steps are c0, c0 * x + c1, then (c0 * x + c1) * x + c2.
        res = flt_pack_fd(r, nullptr);
    }
    // Registers change only after the last step, so a fault in a table read or in the arithmetic
    // leaves them as they were. R3 ends just past the last coefficient: table + 12 for degree 2.
    R[0] = static_cast<int32_t>(res);
    R[1] = 0;
    R[2] = 0;
    R[3] = static_cast<int32_t>(addr);
    return res;
}

// Shared Horner loop for D and G; the two lambdas and the bias are all that differ. Coefficients
// take 8 bytes, so R3 ends at table + 24 for degree 2.
static uint32_t flt_poly_dg(uint32_t argl, uint32_t argh, int32_t degree, uint32_t table,
                            int32_t acc, bool g) {
    degree &= 0xFFFF;
    if (degree > 31) flt_reserved();
    auto unpack = [g](uint32_t lo, uint32_t hi) {
        return g ? flt_unpack_g(lo, hi) : flt_unpack_d(lo, hi);
    };
    auto pack = [g](const FLT_VALUE& v, uint32_t* hi) {
        return g ? flt_pack_g(v, hi) : flt_pack_fd(v, hi);
    };
    int32_t bias = g ? BIAS_G : BIAS_FD;
    FLT_VALUE a = unpack(argl, argh);
    uint32_t c0 = flt_read_long(table, acc), c1 = flt_read_long(table + 4, acc);
    uint32_t resh;
    uint32_t resl = pack(unpack(c0, c1), &resh);
    uint32_t addr = table + 8;
    for (int32_t i = 0; i < degree; i++, addr += 8) {
        FLT_VALUE r = unpack(resl, resh);
        // The arguments are himask 0 and lomask 1, so only bit 0 of the product is cleared. The
        // addition below also clears bit 0, but its masks are passed in the opposite order.
        flt_mul(r, a, true, bias, 0, 1);
        uint32_t cl = flt_read_long(addr, acc), ch = flt_read_long(addr + 4, acc);
        flt_add(r, unpack(cl, ch), 1, 0);
        resl = pack(r, &resh);
    }
    R[0] = static_cast<int32_t>(resl);
    R[1] = static_cast<int32_t>(resh);
    R[2] = 0;
    R[3] = static_cast<int32_t>(addr);
    R[4] = 0;
    R[5] = 0;
    return resl;
}

uint32_t flt_poly_d(uint32_t argl, uint32_t argh, int32_t degree, uint32_t table, int32_t acc) {
    return flt_poly_dg(argl, argh, degree, table, acc, false);
}

uint32_t flt_poly_g(uint32_t argl, uint32_t argh, int32_t degree, uint32_t table, int32_t acc) {
    return flt_poly_dg(argl, argh, degree, table, acc, true);
}

// ---------------------------------------------------------------------------
// ASHQ and EDIV

bool int_ashq(int32_t count, int32_t src_lo, int32_t src_hi, int32_t* lo, int32_t* hi) {
    int64_t src = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(src_hi)) << 32) |
                                       static_cast<uint32_t>(src_lo));
    int32_t k = count & 0xFF;
    int64_t r;
    bool overflow = false;
    // The count is a signed byte, and bit 7 set means a right shift by 256 - k: 0xFF shifts by 1
    // and 0x80 by 128. Beyond 63 only copies of the sign remain, and a right shift cannot
    // overflow.
    if (k & 0x80) {
        int32_t sc = 256 - k;
        r = sc > 63 ? (src < 0 ? -1 : 0) : src >> sc;
    } else if (k > 63) {
        r = 0;
        overflow = src != 0;
    } else {
        r = static_cast<int64_t>(static_cast<uint64_t>(src) << k);
        // Shifting back restores the source only if every bit lost matched the result's sign.
        // 0x4000000000000000 shifted left by 1 turns negative and comes back as
        // 0xC000000000000000, so it overflows.
        overflow = (r >> k) != src;
    }
    *lo = static_cast<int32_t>(static_cast<uint32_t>(r));
    *hi = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r) >> 32));
    return overflow;
}

bool int_ediv(int32_t divisor, int32_t lo, int32_t hi, int32_t* quo, int32_t* rem) {
    int64_t dvd = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) |
                                       static_cast<uint32_t>(lo));
    // Division works on unsigned magnitudes, so the most negative dividend and divisor need no
    // special case.
    uint64_t adv = dvd < 0 ? 0ull - static_cast<uint64_t>(dvd) : static_cast<uint64_t>(dvd);
    uint64_t adr = divisor < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(divisor))
                               : static_cast<uint64_t>(divisor);
    bool neg = (dvd < 0) != (divisor < 0);
    // A high half below the divisor guarantees a quotient under 2^32; the next test narrows that
    // to the signed range, which is one larger for negative results. A zero divisor skips the
    // division and takes the overflow exit.
    if (adr != 0 && (adv >> 32) < adr) {
        uint64_t q = adv / adr, r = adv % adr;
        // The remainder takes the dividend's sign: -7 / 2 has magnitudes 3 and 1 and gives
        // quotient -3, remainder -1.
        if (q <= (neg ? 0x80000000ull : 0x7FFFFFFFull)) {
            *rem = static_cast<int32_t>(static_cast<uint32_t>(dvd < 0 ? 0ull - r : r));
            *quo = static_cast<int32_t>(static_cast<uint32_t>(neg ? 0ull - q : q));
            return false;
        }
    }
    *quo = lo;
    *rem = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch from the instruction loop. Operand words: F one, D and G two;
// write destinations a pair (register or -1, address); the last specifier is
// written back through cpu_write_l / cpu_write_q.

namespace {

inline uint32_t opw(int i) { return static_cast<uint32_t>(cpu_operands[i]); }

// Testing the whole longword for 0 works because the arithmetic and move routines return a zero as
// all-zero bits. The sign is bit 15, not bit 31.
inline int32_t cc_float(uint32_t lo) {
    if (lo == 0) return CC_Z;
    return (lo & 0x8000) ? CC_N : 0;
}

inline int32_t cc_int(int32_t v, int size) {
    // The codes describe the value as stored, not the full one: 200 converted to a byte is stored
    // as -56 and sets N.
    int32_t s = size == 1 ? static_cast<int8_t>(v) : size == 2 ? static_cast<int16_t>(v) : v;
    if (s == 0) return CC_Z;
    return s < 0 ? CC_N : 0;
}

inline void write_f(uint32_t v) { cpu_write_l(static_cast<int32_t>(v)); }
inline void write_dg(uint32_t lo, uint32_t hi) {
    cpu_write_q(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
}

// Format of an opcode: 0 F, 1 D, 2 G.
inline int fmt_of(int32_t opc) { return (opc & 0x100) ? 2 : (opc & 0x20) ? 1 : 0; }

int32_t fpa_cvt_to_int(int32_t opc) {
    int f = fmt_of(opc);
    bool ovf = false;
    int32_t v = flt_cvt_fp_int(opw(0), f ? opw(1) : 0, opc, &ovf);
    int size = (opc & 3) == 0 ? 1 : (opc & 3) == 1 ? 2 : 4;
    if (size == 1) cpu_write_b(v);
    else if (size == 2) cpu_write_w(v);
    else cpu_write_l(v);
    int32_t cc = cc_int(v, size);
    // The low part of the integer has already been stored when overflow is handled.
    return ovf ? cpu_int_overflow(cc) : cc;
}

// ACBx: index := index + addend; branch while the index has not passed the
// limit in the addend's direction.
int32_t fpa_acb(int32_t opc, int32_t cc_in) {
    int f = fmt_of(opc);
    uint32_t lo, hi = 0;
    // Operands come as limit, addend, index: words 0, 1, 2 for F and pairs starting at 0, 2, 4 for
    // D and G. The index is the last specifier, so the sum goes back through the ordinary write.
    uint32_t lim_l = opw(0), lim_h = f ? opw(1) : 0;
    int a = f ? 2 : 1, x = f ? 4 : 2;
    uint32_t add_l = opw(a), add_h = f ? opw(a + 1) : 0;
    if (f == 0) lo = flt_addsub_f(add_l, opw(x), false);
    else if (f == 1) lo = flt_addsub_d(add_l, add_h, opw(x), opw(x + 1), false, &hi);
    else lo = flt_addsub_g(add_l, add_h, opw(x), opw(x + 1), false, &hi);
    // The comparison precedes the write so that a reserved limit aborts with the index unchanged.
    int32_t c = f == 2 ? flt_cmp_g(lo, hi, lim_l, lim_h) : flt_cmp_fd(lo, hi, lim_l, lim_h);
    if (f) write_dg(lo, hi);
    else write_f(lo);
    // Equality always branches. Otherwise a negative addend needs index > limit, and any other,
    // zero included, needs index < limit. With addend 1 and limit 3, an index of 2 or 3 branches
    // and 4 falls through.
    bool taken = (c & CC_Z) || ((add_l & 0x8000) ? c == 0 : (c & CC_N) != 0);
    if (taken) {
        cpu_set_pc(PC + vax_cpu.branch_disp);
        if (PC == cpu_instr_pc) cpu_branch_self();
    }
    return cc_float(lo) | (cc_in & CC_C);
}

// EMODx: the fraction destination is the last specifier and is probed
// before the integer destination is written.
int32_t fpa_emod(int32_t opc) {
    int f = fmt_of(opc);
    int32_t ip = 0;
    bool ovf = false;
    uint32_t lo, hi = 0;
    if (f == 0)
        lo = flt_emod_f(opw(0), opw(1), opw(2), &ip, &ovf);
    else if (f == 1)
        lo = flt_emod_d(opw(0), opw(1), opw(2), opw(3), opw(4), &ip, &ovf, &hi);
    else
        lo = flt_emod_g(opw(0), opw(1), opw(2), opw(3), opw(4), &ip, &ovf, &hi);
    if (vax_cpu.last_spec > 0x5F) {
        uint32_t va = static_cast<uint32_t>(vax_cpu.last_va);
        // Touching the last and first bytes with write intent covers both pages if the fraction
        // crosses a boundary. A fault then comes before the integer is stored, and the instruction
        // can be restarted.
        read_virtual(va + (f ? 7 : 3), 1, cpu_acc << 4);
        read_virtual(va, 1, cpu_acc << 4);
    }
    cpu_write_pair_l(&cpu_operands[f ? 5 : 3], ip);
    if (f) write_dg(lo, hi);
    else write_f(lo);
    int32_t cc = cc_float(lo);
    return ovf ? cpu_int_overflow(cc) : cc;
}

}  // namespace

// In each case the value is computed before it is written, so an abort in the arithmetic leaves
// the destination untouched. Bit 1 of the opcode separates subtract from add, and opcodes from
// 0x100 up are the G forms.
int32_t fpa_execute(int32_t opc, int32_t cc) {
    uint32_t lo, hi = 0;
    switch (opc) {
    // ADD, SUB, MUL, DIV: two- and three-operand forms share the code; the
    // result goes to the last specifier either way.
    case 0x40: case 0x41: case 0x42: case 0x43:
        lo = flt_addsub_f(opw(0), opw(1), (opc & 2) != 0);
        write_f(lo);
        return cc_float(lo);
    case 0x44: case 0x45:
        lo = flt_mul_f(opw(0), opw(1));
        write_f(lo);
        return cc_float(lo);
    case 0x46: case 0x47:
        lo = flt_div_f(opw(0), opw(1));
        write_f(lo);
        return cc_float(lo);
    case 0x60: case 0x61: case 0x62: case 0x63:
        lo = flt_addsub_d(opw(0), opw(1), opw(2), opw(3), (opc & 2) != 0, &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x64: case 0x65:
        lo = flt_mul_d(opw(0), opw(1), opw(2), opw(3), &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x66: case 0x67:
        lo = flt_div_d(opw(0), opw(1), opw(2), opw(3), &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x140: case 0x141: case 0x142: case 0x143:
        lo = flt_addsub_g(opw(0), opw(1), opw(2), opw(3), (opc & 2) != 0, &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x144: case 0x145:
        lo = flt_mul_g(opw(0), opw(1), opw(2), opw(3), &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x146: case 0x147:
        lo = flt_div_g(opw(0), opw(1), opw(2), opw(3), &hi);
        write_dg(lo, hi);
        return cc_float(lo);

    // Conversions to and from integers
    case 0x48: case 0x49: case 0x4A: case 0x4B:
    case 0x68: case 0x69: case 0x6A: case 0x6B:
    case 0x148: case 0x149: case 0x14A: case 0x14B:
        return fpa_cvt_to_int(opc);
    case 0x4C: case 0x4D: case 0x4E:
        lo = flt_cvt_int_fp(cpu_operands[0], opc, nullptr);
        write_f(lo);
        return cc_float(lo);
    case 0x6C: case 0x6D: case 0x6E: case 0x14C: case 0x14D: case 0x14E:
        lo = flt_cvt_int_fp(cpu_operands[0], opc, &hi);
        write_dg(lo, hi);
        return cc_float(lo);

    // Conversions between formats
    case 0x56:  // CVTFD
        // F and D share the layout of the first longword, so widening needs only a zero second
        // longword and no rounding. CVTFG below has to change the exponent and repack.
        lo = flt_move_fd(opw(0));
        write_dg(lo, 0);
        return cc_float(lo);
    case 0x76:  // CVTDF
        lo = flt_cvt_df(opw(0), opw(1));
        write_f(lo);
        return cc_float(lo);
    case 0x199:  // CVTFG
        lo = flt_cvt_fg(opw(0), &hi);
        write_dg(lo, hi);
        return cc_float(lo);
    case 0x133:  // CVTGF
        lo = flt_cvt_gf(opw(0), opw(1));
        write_f(lo);
        return cc_float(lo);

    // Moves, negation, tests, compares
    case 0x50:  // MOVF keeps C
        lo = flt_move_fd(opw(0));
        write_f(lo);
        return cc_float(lo) | (cc & CC_C);
    case 0x70: case 0x150:  // MOVD, MOVG
        lo = opc == 0x70 ? flt_move_fd(opw(0)) : flt_move_g(opw(0));
        // The second longword is copied only for a nonzero value; otherwise its stale fraction
        // bits would be stored beside a zero.
        write_dg(lo, lo ? opw(1) : 0);
        return cc_float(lo) | (cc & CC_C);
    case 0x52:
        lo = flt_mneg_fd(opw(0));
        write_f(lo);
        return cc_float(lo);
    case 0x72: case 0x152:
        lo = opc == 0x72 ? flt_mneg_fd(opw(0)) : flt_mneg_g(opw(0));
        write_dg(lo, lo ? opw(1) : 0);
        return cc_float(lo);
    case 0x53: case 0x73:
        // Tests write nothing; the move routine is called for its reserved operand check and its
        // cleaned zero.
        return cc_float(flt_move_fd(opw(0)));
    case 0x153:
        return cc_float(flt_move_g(opw(0)));
    case 0x51:
        return flt_cmp_fd(opw(0), 0, opw(1), 0);
    case 0x71:
        return flt_cmp_fd(opw(0), opw(1), opw(2), opw(3));
    case 0x151:
        return flt_cmp_g(opw(0), opw(1), opw(2), opw(3));

    case 0x4F: case 0x6F: case 0x14F:
        return fpa_acb(opc, cc);
    case 0x54: case 0x74: case 0x154:
        return fpa_emod(opc);
    case 0x55:
        // POLY has no destination specifier: the routine sets the registers itself, and only the
        // condition codes are left to derive from the returned first longword.
        return cc_float(flt_poly_f(opw(0), cpu_operands[1], opw(2), cpu_acc));
    case 0x75:
        return cc_float(flt_poly_d(opw(0), opw(1), cpu_operands[2], opw(3), cpu_acc));
    case 0x155:
        return cc_float(flt_poly_g(opw(0), opw(1), cpu_operands[2], opw(3), cpu_acc));
    default:
        cpu_reserved_instruction();
    }
}
