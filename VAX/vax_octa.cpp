// H-floating and octaword instructions (the 0xFD escape opcodes that the
// F/D/G module does not serve).
//
// The F/D/G module's arithmetic (vax_fpa.h) on a 128-bit fraction: sign,
// exponent (excess 16384) and a fraction with the hidden bit at bit 127; F, D
// and G operands unpack into the same form so that the conversions share the
// rounding. Results are written here, not by the loop: a register
// destination takes 1, 2 or 4 consecutive registers, a memory destination is
// probed at both ends before the first longword is stored.
#include "vax_octa.h"

#include "vax_defs.h"
#include "vax_fpa.h"

namespace {

using u128 = unsigned __int128;

// Sign, exponent (excess 16384) and fraction with the hidden bit at 127.
using HFLT_VALUE = FP_VALUE<u128>;

constexpr u128 H_HIDDEN = static_cast<u128>(1) << 127;
constexpr int32_t H_BIAS = 16384;
constexpr int32_t H_EMAX = 0x7FFF;

// Rounding bits and exponent limits of the four formats.
struct HFMT {
    u128 rbit;
    int32_t emax;
    int32_t rebias;  // H exponent - format exponent
};
constexpr HFMT FMT_H{static_cast<u128>(1) << 14, H_EMAX, 0};
constexpr HFMT FMT_F{static_cast<u128>(1) << 103, 255, H_BIAS - 128};
constexpr HFMT FMT_D{static_cast<u128>(1) << 71, 255, H_BIAS - 128};
constexpr HFMT FMT_G{static_cast<u128>(1) << 74, 2047, H_BIAS - 1024};

[[noreturn]] void h_reserved() { cpu_abort(ABORT_RESOP); }

const HFLT_VALUE H_ZERO{0, 0, 0};

HFLT_VALUE h_unpack_h(const int32_t* op) {
    uint32_t l0 = static_cast<uint32_t>(op[0]);
    HFLT_VALUE r{l0 & 0x8000, static_cast<int32_t>(l0 & 0x7FFF), 0};
    if (r.exp == 0) {
        if (r.sign) h_reserved();
        return H_ZERO;
    }
    u128 f = l0 >> 16;
    for (int i = 1; i < 4; i++) f = (f << 32) | flt_swap_words(static_cast<uint32_t>(op[i]));
    r.frac = H_HIDDEN | (f << 15);
    return r;
}

// F, D and G into the H form: the same fraction at the top, the exponent
// rebiased to excess 16384; and back, once rounded to the format.
HFLT_VALUE h_widen(const FLT_VALUE& v, const HFMT& f) {
    if (v.exp == 0) return H_ZERO;
    return HFLT_VALUE{v.sign, v.exp + f.rebias, static_cast<u128>(v.frac) << 64};
}
FLT_VALUE h_narrow(const HFLT_VALUE& v) {
    return FLT_VALUE{v.sign, v.exp, static_cast<uint64_t>(v.frac >> 64)};
}

HFLT_VALUE h_unpack_f(uint32_t lo) { return h_widen(flt_unpack_f(lo), FMT_F); }
HFLT_VALUE h_unpack_d(uint32_t lo, uint32_t hi) { return h_widen(flt_unpack_d(lo, hi), FMT_D); }
HFLT_VALUE h_unpack_g(uint32_t lo, uint32_t hi) { return h_widen(flt_unpack_g(lo, hi), FMT_G); }

// Round at the format's bit and check its exponent range (v's exponent is
// rebiased to the format). False: the result is 0.
bool h_round(HFLT_VALUE& v, const HFMT& f) {
    v.exp -= f.rebias;
    return fp_round(v, f.rbit, f.emax);
}

void h_pack_h(HFLT_VALUE v, uint32_t* out) {
    if (!h_round(v, FMT_H)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    u128 f = v.frac << 1;  // drop the hidden bit; 112 stored bits at the top
    uint32_t w[8];
    w[0] = v.sign | static_cast<uint32_t>(v.exp);
    for (int i = 1; i < 8; i++) w[i] = static_cast<uint32_t>(f >> (128 - 16 * i)) & 0xFFFF;
    for (int i = 0; i < 4; i++) out[i] = w[2 * i] | (w[2 * i + 1] << 16);
}

uint32_t h_pack_fd(HFLT_VALUE v, bool d, uint32_t* rh) {
    *rh = 0;
    if (!h_round(v, d ? FMT_D : FMT_F)) return 0;
    return flt_layout_fd(h_narrow(v), d ? rh : nullptr);
}

uint32_t h_pack_g(HFLT_VALUE v, uint32_t* rh) {
    if (!h_round(v, FMT_G)) {
        *rh = 0;
        return 0;
    }
    return flt_layout_g(h_narrow(v), rh);
}

// a := a + b; `mask` clears low fraction bits afterwards.
inline void h_add(HFLT_VALUE& a, HFLT_VALUE b, uint32_t mask) { fp_add(a, b, ~static_cast<u128>(mask)); }

// High 128 bits of the 256-bit product.
void h_mul(HFLT_VALUE& a, const HFLT_VALUE& b, uint32_t mask) {
    if (a.exp == 0 || b.exp == 0) {
        a = H_ZERO;
        return;
    }
    a.sign ^= b.sign;
    a.exp = a.exp + b.exp - H_BIAS;
    a.frac = fp_mul_high(a.frac, b.frac) & ~static_cast<u128>(mask);
    fp_normalize(a);
}

// ---------------------------------------------------------------------------
// Result writers. `reg` is the register number, or -1 for memory at `va`.

void h_probe_write(uint32_t va, uint32_t last, int32_t acc) {
    int32_t wacc = acc << 4;
    read_virtual(va + last, 1, wacc);
    read_virtual(va, 1, wacc);
}

void h_write_n(int32_t reg, uint32_t va, const uint32_t* val, int n, int32_t acc, uint32_t* hist) {
    if (reg >= 0) {
        reg &= 0xF;
        if ((n == 2 && reg > 13) || (n == 4 && reg > 11)) cpu_abort(ABORT_RESAD);
        for (int i = 0; i < n; i++) R[reg + i] = static_cast<int32_t>(val[i]);
    } else {
        h_probe_write(va, 4 * n - 1, acc);
        for (int i = 0; i < n; i++) write_virtual(va + 4 * i, static_cast<int32_t>(val[i]), 4, acc << 4);
    }
    if (hist)
        for (int i = 0; i < n; i++) hist[i] = val[i];
}

inline void h_write_long(int32_t reg, uint32_t va, uint32_t v, int32_t acc, uint32_t* hist) {
    h_write_n(reg, va, &v, 1, acc, hist);
}
inline void h_write_quad(int32_t reg, uint32_t va, uint32_t lo, uint32_t hi, int32_t acc,
                         uint32_t* hist) {
    uint32_t v[2] = {lo, hi};
    h_write_n(reg, va, v, 2, acc, hist);
}
inline void h_write_octa(int32_t reg, uint32_t va, const uint32_t* v, int32_t acc, uint32_t* hist) {
    h_write_n(reg, va, v, 4, acc, hist);
}

// Byte and word results replace only the low part of a register.
void h_write_sized(int32_t reg, uint32_t va, uint32_t v, int size, int32_t acc, uint32_t* hist) {
    if (size == 4) {
        h_write_long(reg, va, v, acc, hist);
        return;
    }
    uint32_t mask = size == 1 ? 0xFF : 0xFFFF;
    if (reg >= 0) {
        reg &= 0xF;
        R[reg] = static_cast<int32_t>((static_cast<uint32_t>(R[reg]) & ~mask) | (v & mask));
    } else {
        write_virtual(va, static_cast<int32_t>(v & mask), size, acc << 4);
    }
    if (hist) hist[0] = v & mask;
}

int32_t h_cc_octa(const uint32_t* r) {
    int32_t cc = (r[0] & 0x8000) ? CC_N : 0;
    if ((r[0] | r[1] | r[2] | r[3]) == 0) cc = CC_Z;
    return cc;
}

int32_t h_cc_long(uint32_t v, uint32_t sign_bit) {
    if (v == 0) return CC_Z;
    return (v & sign_bit) ? CC_N : 0;
}

int32_t h_cmp(const HFLT_VALUE& a, const HFLT_VALUE& b) {
    if (a.sign != b.sign) {
        if (a.frac == 0 && b.frac == 0) return CC_Z;
        return a.sign ? CC_N : 0;
    }
    if (a.exp == b.exp && a.frac == b.frac) return CC_Z;
    bool less = a.exp < b.exp || (a.exp == b.exp && a.frac < b.frac);
    if (a.sign) less = !less;
    return less ? CC_N : 0;
}

// Destination of a write operand pair (register number or -1, address).
struct HDEST {
    int32_t reg;
    uint32_t va;
};
inline HDEST h_dest(const int32_t* pair) { return HDEST{pair[0], static_cast<uint32_t>(pair[1])}; }
// Destination of a modify operand: the last specifier.
inline HDEST h_mdest(int32_t spec, uint32_t va) {
    return spec > 0x5F ? HDEST{-1, va} : HDEST{spec & 0xF, va};
}

HFLT_VALUE h_from_int(int32_t v) {
    if (v == 0) return H_ZERO;
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    HFLT_VALUE r{v < 0 ? 0x8000u : 0u, H_BIAS + 32, static_cast<u128>(mag) << 96};
    fp_normalize(r);
    return r;
}

// CVTHB/W/L and CVTRHL: the low 32 bits of the integer, overflow out.
uint32_t h_to_int(const HFLT_VALUE& a, int lnt, bool* overflow) {
    *overflow = false;
    int32_t e = a.exp - H_BIAS;
    if (a.exp == 0 || e < 0) return 0;
    u128 v;
    if (e >= 128) {
        *overflow = true;
        v = e >= 160 ? 0 : a.frac << (e - 128);
    } else {
        v = a.frac >> (127 - e);
        v = lnt == 3 ? (v >> 1) + (v & 1) : v >> 1;
        u128 maxv = lnt == 0 ? 0x7F : lnt == 1 ? 0x7FFF : 0x7FFFFFFF;
        if (a.sign) maxv += 1;
        if (v > maxv) *overflow = true;
    }
    uint32_t r = static_cast<uint32_t>(v);
    return a.sign ? 0u - r : r;
}

}  // namespace

namespace {

// The instruction proper; `hist` receives the result longwords (or nullptr).
int32_t h_exec(const int32_t* op, int32_t cc, int32_t opc, int32_t acc, int32_t spec, uint32_t va,
               uint32_t* hist) {
    uint32_t r[4];
    uint32_t lo, hi;
    bool ovf;
    switch (opc) {
    case 0x160: case 0x161: case 0x162: case 0x163:  // ADDH2/3, SUBH2/3
    case 0x164: case 0x165: case 0x166: case 0x167: {  // MULH2/3, DIVH2/3
        HFLT_VALUE b = h_unpack_h(op), a = h_unpack_h(op + 4);
        switch (opc & 6) {
        case 0: h_add(a, b, 0); break;
        case 2:
            if (b.exp) b.sign ^= 0x8000;
            h_add(a, b, 0);
            break;
        case 4: h_mul(a, b, 0); break;
        default: a = fp_div(b, a, 128, H_BIAS); break;
        }
        h_pack_h(a, r);
        HDEST d = (opc & 1) ? h_dest(op + 8) : h_mdest(spec, va);
        h_write_octa(d.reg, d.va, r, acc, hist);
        return h_cc_octa(r);
    }
    case 0x170: case 0x172: {  // MOVH, MNEGH
        HFLT_VALUE a = h_unpack_h(op);
        if (a.exp == 0) {
            r[0] = r[1] = r[2] = r[3] = 0;
        } else {
            for (int i = 0; i < 4; i++) r[i] = static_cast<uint32_t>(op[i]);
            if (opc == 0x172) r[0] ^= 0x8000;
        }
        HDEST d = h_dest(op + 4);
        h_write_octa(d.reg, d.va, r, acc, hist);
        return h_cc_octa(r) | (opc == 0x170 ? (cc & CC_C) : 0);
    }
    case 0x173: {  // TSTH
        HFLT_VALUE a = h_unpack_h(op);
        if (a.exp == 0) return CC_Z;
        return a.sign ? CC_N : 0;
    }
    case 0x171: {  // CMPH
        HFLT_VALUE a = h_unpack_h(op), b = h_unpack_h(op + 4);
        return h_cmp(a, b);
    }
    case 0x16C: case 0x16D: case 0x16E: {  // CVTBH, CVTWH, CVTLH
        int32_t v = op[0];
        if (opc == 0x16C) v = static_cast<int8_t>(v);
        else if (opc == 0x16D) v = static_cast<int16_t>(v);
        h_pack_h(h_from_int(v), r);
        HDEST d = h_dest(op + 1);
        h_write_octa(d.reg, d.va, r, acc, hist);
        return h_cc_octa(r);
    }
    case 0x168: case 0x169: case 0x16A: case 0x16B: {  // CVTHB, CVTHW, CVTHL, CVTRHL
        HFLT_VALUE a = h_unpack_h(op);
        int lnt = opc & 3;
        uint32_t v = h_to_int(a, lnt, &ovf);
        int size = lnt == 0 ? 1 : lnt == 1 ? 2 : 4;
        HDEST d = h_dest(op + 4);
        h_write_sized(d.reg, d.va, v, size, acc, hist);
        uint32_t mask = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
        int32_t ncc = h_cc_long(v & mask, (mask >> 1) + 1);
        return ovf ? cpu_int_overflow(ncc) : ncc;
    }
    case 0x198: case 0x132: case 0x156: {  // CVTFH, CVTDH, CVTGH
        HFLT_VALUE a = opc == 0x198 ? h_unpack_f(static_cast<uint32_t>(op[0]))
                       : opc == 0x132
                           ? h_unpack_d(static_cast<uint32_t>(op[0]), static_cast<uint32_t>(op[1]))
                           : h_unpack_g(static_cast<uint32_t>(op[0]), static_cast<uint32_t>(op[1]));
        h_pack_h(a, r);
        HDEST d = h_dest(op + (opc == 0x198 ? 1 : 2));
        h_write_octa(d.reg, d.va, r, acc, hist);
        return h_cc_octa(r);
    }
    case 0x1F6: case 0x1F7: case 0x176: {  // CVTHF, CVTHD, CVTHG
        HFLT_VALUE a = h_unpack_h(op);
        HDEST d = h_dest(op + 4);
        if (opc == 0x1F6) {
            lo = h_pack_fd(a, false, &hi);
            h_write_long(d.reg, d.va, lo, acc, hist);
        } else {
            lo = opc == 0x1F7 ? h_pack_fd(a, true, &hi) : h_pack_g(a, &hi);
            h_write_quad(d.reg, d.va, lo, hi, acc, hist);
        }
        return h_cc_long(lo, 0x8000);
    }
    case 0x174: {  // EMODH mulr, mulrx, muld, int, fract
        HFLT_VALUE a = h_unpack_h(op), b = h_unpack_h(op + 5);
        if (a.exp) a.frac |= static_cast<u128>((static_cast<uint32_t>(op[4]) & 0xFFFF) >> 1);
        h_mul(a, b, 0);
        int32_t iv = fp_mod_split(a, H_BIAS, &ovf);
        h_pack_h(a, r);
        HDEST di = h_dest(op + 9), df = h_dest(op + 11);
        if (di.reg < 0) h_probe_write(di.va, 3, acc);
        if (df.reg < 0) h_probe_write(df.va, 15, acc);
        h_write_long(di.reg, di.va, static_cast<uint32_t>(iv), acc, nullptr);
        h_write_octa(df.reg, df.va, r, acc, hist);
        int32_t ncc = h_cc_octa(r);
        return ovf ? cpu_int_overflow(ncc) : ncc;
    }
    case 0x16F: {  // ACBH limit, addend, index, displacement
        HFLT_VALUE lim = h_unpack_h(op), add = h_unpack_h(op + 4), idx = h_unpack_h(op + 8);
        bool neg_addend = add.sign != 0;
        h_add(idx, add, 0);
        h_pack_h(idx, r);
        HDEST d = h_mdest(spec, va);
        h_write_octa(d.reg, d.va, r, acc, hist);
        int32_t ncc = h_cc_octa(r) | (cc & CC_C);
        HFLT_VALUE ni = h_unpack_h(reinterpret_cast<const int32_t*>(r));
        int32_t c = h_cmp(ni, lim);
        bool taken = (c & CC_Z) || (neg_addend ? (c == 0) : (c & CC_N) != 0);
        return taken ? (ncc | static_cast<int32_t>(0x80000000u)) : ncc;
    }
    case 0x175: {  // POLYH arg, degree, table
        HFLT_VALUE a = h_unpack_h(op);
        int32_t degree = op[4] & 0xFFFF;
        if (degree > 31) h_reserved();
        uint32_t addr = static_cast<uint32_t>(op[5]);
        int32_t c[4];
        for (int i = 0; i < 4; i++) c[i] = read_virtual(addr + 4 * i, 4, acc);
        h_pack_h(h_unpack_h(c), r);
        addr += 16;
        for (int32_t k = 0; k < degree; k++, addr += 16) {
            HFLT_VALUE v = h_unpack_h(reinterpret_cast<const int32_t*>(r));
            h_mul(v, a, 1);
            for (int i = 0; i < 4; i++) c[i] = read_virtual(addr + 4 * i, 4, acc);
            h_add(v, h_unpack_h(c), 1);
            h_pack_h(v, r);
        }
        for (int i = 0; i < 4; i++) R[i] = static_cast<int32_t>(r[i]);
        R[4] = 0;
        R[5] = static_cast<int32_t>(addr);
        if (hist)
            for (int i = 0; i < 4; i++) hist[i] = r[i];
        return h_cc_octa(r);
    }
    case 0x17C: {  // CLRO
        r[0] = r[1] = r[2] = r[3] = 0;
        HDEST d = h_dest(op);
        h_write_octa(d.reg, d.va, r, acc, hist);
        return CC_Z | (cc & CC_C);
    }
    case 0x17D: {  // MOVO
        for (int i = 0; i < 4; i++) r[i] = static_cast<uint32_t>(op[i]);
        HDEST d = h_dest(op + 4);
        h_write_octa(d.reg, d.va, r, acc, hist);
        int32_t ncc = (r[3] & 0x80000000u) ? CC_N : 0;
        if ((r[0] | r[1] | r[2] | r[3]) == 0) ncc = CC_Z;
        return ncc | (cc & CC_C);
    }
    case 0x17E: {  // MOVAO
        uint32_t a = static_cast<uint32_t>(op[0]);
        HDEST d = h_dest(op + 1);
        h_write_long(d.reg, d.va, a, acc, hist);
        return h_cc_long(a, 0x80000000u) | (cc & CC_C);
    }
    case 0x17F: {  // PUSHAO
        uint32_t a = static_cast<uint32_t>(op[0]);
        uint32_t sp = static_cast<uint32_t>(R[14]) - 4;
        write_virtual(sp, static_cast<int32_t>(a), 4, acc << 4);
        R[14] = static_cast<int32_t>(sp);
        if (hist) hist[0] = a;
        return h_cc_long(a, 0x80000000u) | (cc & CC_C);
    }
    default:
        cpu_abort(ABORT_RESIN);
    }
}

}  // namespace

int32_t h_execute(int32_t* opnd, int32_t cc, int32_t opc, int32_t acc, int32_t spec, int32_t va,
                  HISTORY_RECORD* hst) {
    uint32_t res[4] = {};
    int32_t r = h_exec(opnd, cc, opc, acc, spec, static_cast<uint32_t>(va), hst ? res : nullptr);
    if (hst) cpu_history_set_results(hst, reinterpret_cast<const int32_t*>(res), 4);
    return r;
}
