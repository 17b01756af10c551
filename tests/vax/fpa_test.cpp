// F, D and G floating point: the exact-rational reference table, the
// architecture's edge cases, EMOD, POLY, ASHQ and EDIV.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fp_harness.h"
#include "fp_ref_table.h"
#include "vax_fpa.h"

namespace {

// PSL bit that turns a floating underflow from a quiet zero result into a fault with parameter 10.
// fp_set_psl_bits only ORs it in, so it stays set until the next fp_reset_state.
constexpr uint32_t PSL_FU = 0x40;

// What one table operation left behind. The words run low longword first, and there is a second
// one only for results of two longwords, so comparing whole vectors also checks the result's size.
struct Outcome {
    int32_t abort = 0;  // 0, -24 or -52
    int32_t param = 0;  // fault parameter with -52
    std::vector<uint32_t> words;
    // Only the conversions from floating point to integer set this; for the other operations it
    // stays false.
    bool iov = false;
};

// Runs one table operation on the F/D/G routines.
Outcome run_fdg(const FpRefCase& c) {
    Outcome o;
    const auto& a = c.src1;
    const auto& b = c.src2;
    uint32_t lo = 0, hi = 0;
    int32_t iv = 0;
    bool v = false;
    bool two = false;
    // An abort leaves the lambda before lo, hi or two are assigned. A faulting case therefore
    // reports the single word 0, and check_case looks at the abort code before it looks at any
    // words.
    o.abort = fp_catch([&] {
        const std::string& f = c.fmt;
        if (c.op == "add" || c.op == "sub") {
            bool sub = c.op == "sub";
            if (f == "F") lo = flt_addsub_f(a[0], b[0], sub);
            else if (f == "D") lo = flt_addsub_d(a[0], a[1], b[0], b[1], sub, &hi);
            else lo = flt_addsub_g(a[0], a[1], b[0], b[1], sub, &hi);
            two = f != "F";
        } else if (c.op == "mul") {
            if (f == "F") lo = flt_mul_f(a[0], b[0]);
            else if (f == "D") lo = flt_mul_d(a[0], a[1], b[0], b[1], &hi);
            else lo = flt_mul_g(a[0], a[1], b[0], b[1], &hi);
            two = f != "F";
        } else if (c.op == "div") {
            // The divisor is the first argument, as in the instruction's operand order:
            // flt_div_d(0, 0, F_1, 0, &h) is 1.0 / 0 in the edge cases below. Source 1 of a div
            // row is therefore the divisor.
            if (f == "F") lo = flt_div_f(a[0], b[0]);
            else if (f == "D") lo = flt_div_d(a[0], a[1], b[0], b[1], &hi);
            else lo = flt_div_g(a[0], a[1], b[0], b[1], &hi);
            two = f != "F";
        } else {  // cvt
            // Splits the format at the dash, so "G-F" gives from "G" and to "F".
            std::string from = f.substr(0, f.find('-')), to = f.substr(f.find('-') + 1);
            // An F source has just one longword, so a[1] may not exist; 0 stands in for it.
            uint32_t s1 = a.size() > 1 ? a[1] : 0;
            if (from == "F" && to == "D") {
                // An F value is the first longword of the same value in D, so the move routine
                // does the conversion and the second longword is 0.
                lo = flt_move_fd(a[0]);
                hi = 0;
                two = true;
            } else if (from == "D" && to == "F") {
                lo = flt_cvt_df(a[0], a[1]);
            } else if (from == "F" && to == "G") {
                lo = flt_cvt_fg(a[0], &hi);
                two = true;
            } else if (from == "G" && to == "F") {
                lo = flt_cvt_gf(a[0], a[1]);
            } else if (from == "L") {
                // The opcode tells the routine both the integer's size and the target format.
                // Values from 0x100 up are instructions with an 0xFD prefix, with the second
                // opcode byte in the low eight bits. F has no second longword, hence the null
                // pointer.
                int32_t opc = to == "F" ? 0x4E : to == "D" ? 0x6E : 0x14E;
                lo = flt_cvt_int_fp(static_cast<int32_t>(a[0]), opc, to == "F" ? nullptr : &hi);
                two = to != "F";
            } else {
                // The four conversions of one format have consecutive opcodes: byte, word,
                // longword, rounded longword. D to L gives 0x68 + 2 = 0x6A, and a target other
                // than B, W or L selects the rounding form.
                int32_t base = from == "F" ? 0x48 : from == "D" ? 0x68 : 0x148;
                int32_t k = to == "B" ? 0 : to == "W" ? 1 : to == "L" ? 2 : 3;
                iv = flt_cvt_fp_int(a[0], s1, base + k, &v);
                lo = static_cast<uint32_t>(iv);
                o.iov = v;
            }
        }
    });
    // The parameter has a meaning only for the arithmetic fault -52; with other outcomes it keeps
    // its default 0.
    if (o.abort == -52) o.param = cpu_fault_p1;
    o.words.push_back(lo);
    if (two) o.words.push_back(hi);
    return o;
}

// Checks one case against its expected outcome; returns an empty string or
// the reason.
std::string check_case(const FpRefCase& c, const Outcome& o, bool fu) {
    // The parameter is compared only for -52, so the reserved operand abort -24 matches on its
    // code alone.
    auto fault = [&](int32_t code, int32_t param) -> std::string {
        if (o.abort != code || (code == -52 && o.param != param))
            return "expected abort " + std::to_string(code) + "/" + std::to_string(param) +
                   ", got " + std::to_string(o.abort) + "/" + std::to_string(o.param);
        return "";
    };
    if (c.status == "rsv") return fault(-24, 0);
    if (c.status == "ovf") return fault(-52, 8);
    if (c.status == "dvz") return fault(-52, 9);
    // With FU clear an underflow row falls through to the normal comparison and must produce the
    // result given in the table.
    if (c.status == "unf" && fu) return fault(-52, 10);
    if (o.abort != 0) return "unexpected abort " + std::to_string(o.abort);
    if (o.words != c.result) {
        char buf[64];
        std::string got;
        for (uint32_t w : o.words) {
            snprintf(buf, sizeof buf, "%08X ", w);
            got += buf;
        }
        return "got " + got;
    }
    // Reached only after the result matched, so an integer overflow row has to deliver both the
    // expected low-order result and the overflow flag.
    if (o.iov != (c.status == "iov")) return "overflow flag differs";
    return "";
}

void check_table(bool want_h) {
    auto cases = fp_ref_load();
    // The loader returns an empty list when the file can't be opened; without this check the loop
    // would have nothing to compare.
    ASSERT_GT(cases.size(), 1000u) << "reference table missing";
    int failures = 0, checked = 0;
    for (const auto& c : cases) {
        bool is_h = c.fmt.find('H') != std::string::npos;
        if (is_h != want_h) continue;
        // Underflow rows run twice, first with FU clear and then with it set. Other rows skip the
        // second pass.
        for (bool fu : {false, true}) {
            if (fu && c.status != "unf") continue;
            fp_reset_state();
            if (fu) fp_set_psl_bits(PSL_FU);
            Outcome o = want_h ? Outcome{} : run_fdg(c);
            std::string why = check_case(c, o, fu);
            checked++;
            // Every failure is counted, but only the first 20 are printed, so that a broken
            // routine doesn't flood the log. The count goes up before the limit is tested.
            if (!why.empty() && ++failures <= 20)
                ADD_FAILURE() << c.line << (fu ? " [FU]" : "") << ": " << why;
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards against a format filter that matches no row, which would otherwise pass.
    EXPECT_GT(checked, 0);
}

TEST(FpaReference, MatchesExactRationalRounding) { check_table(false); }

// ---------------------------------------------------------------------------
// Architecture edge cases

constexpr uint32_t F_1 = 0x00004080, F_M1 = 0x0000C080, F_2 = 0x00004100, F_0_5 = 0x00004000;
// In an F longword bit 15 is the sign, bits 14 to 7 are the exponent with bias 128, and the
// fraction has a hidden leading bit worth 0.5. 0x4120 has exponent 130 and fraction 0.625, so it
// is 0.625 x 4 = 2.5.
constexpr uint32_t F_1_5 = 0x000040C0, F_2_5 = 0x00004120, F_3 = 0x00004140;
constexpr uint32_t F_M2_5 = 0x0000C120, F_128 = 0x00004400, F_M128 = 0x0000C400;
// F_RSVD has the sign set over a zero exponent, the reserved operand pattern. F_DIRTY has sign and
// exponent zero but fraction bits set, and counts as zero.
constexpr uint32_t F_4 = 0x00004180, F_RSVD = 0x00008000, F_DIRTY = 0x1234007F;

// A zero sum must be all zero bits. Keeping the sign of an operand would produce the pattern of a
// reserved operand.
TEST(FpaEdge, AddOfOppositesIsTrueZero) {
    fp_reset_state();
    EXPECT_EQ(flt_addsub_f(F_M1, F_1, false), 0u);
    // Starts nonzero so that a routine which fails to store the second longword is caught.
    uint32_t hi = 1;
    EXPECT_EQ(flt_addsub_d(F_1, 0x1234, F_1, 0x1234, true, &hi), 0u);
    EXPECT_EQ(hi, 0u);
}

TEST(FpaEdge, ReservedOperandsFaultAndDirtyZerosReadAsZero) {
    struct Row {
        const char* what;
        std::function<void()> fn;
    } rows[] = {
        {"MOVF", [] { flt_move_fd(F_RSVD); }},
        {"MNEGG", [] { flt_mneg_g(0x8005); }},
        {"CMPF second", [] { flt_cmp_fd(F_1, 0, F_RSVD, 0); }},
        {"ADDF", [] { flt_addsub_f(F_1, F_RSVD, false); }},
        {"MULD", [] { uint32_t h; flt_mul_d(F_RSVD, 0, F_1, 0, &h); }},
        {"DIVG", [] { uint32_t h; flt_div_g(0x4010, 0, 0x8000, 0, &h); }},
        {"CVTFL", [] { bool v; flt_cvt_fp_int(F_RSVD, 0, 0x4A, &v); }},
        {"CVTDF", [] { flt_cvt_df(F_RSVD, 0); }},
        {"POLYF degree", [] { flt_poly_f(F_1, 32, 0x1000, 1); }},
    };
    // Each row must abort with -24. The POLYF row does so for its degree, 32 being one more than
    // the largest degree allowed, before its coefficients matter.
    for (auto& r : rows) {
        fp_reset_state();
        EXPECT_EQ(fp_catch(r.fn), -24) << r.what;
    }
    fp_reset_state();
    EXPECT_EQ(flt_move_fd(F_DIRTY), 0u);
    // G has an 11-bit exponent in bits 14 to 4, so only the low four bits of the first word belong
    // to the fraction; 0x000F is still a zero here.
    EXPECT_EQ(flt_move_g(0xFFFF000F), 0u);
    // Negating a zero must not set the sign bit, since the result would then be a reserved
    // operand.
    EXPECT_EQ(flt_mneg_fd(F_DIRTY), 0u);
    EXPECT_EQ(flt_cmp_fd(F_DIRTY, 0, 0, 0), CC_Z);
    EXPECT_EQ(flt_addsub_f(F_DIRTY, F_1, false), F_1);
    EXPECT_EQ(flt_mneg_fd(F_1), F_M1);
}

TEST(FpaEdge, OverflowUnderflowDivideByZero) {
    // F_BIG has exponent 255 and a fraction of all ones; F_TINY has exponent 1 and an empty
    // fraction, which makes it 0.5 x 2^-127 = 2^-128.
    const uint32_t F_BIG = 0xFFFF7FFF, F_TINY = 0x00000080;  // largest, smallest
    // The result is compared only in rows that expect no abort, and the parameter only after abort
    // -52. In the CVTDF row the value itself is in range for F, but rounding its fraction of all
    // ones carries into the exponent and past 255.
    struct Row {
        const char* what;
        uint32_t psl;
        std::function<uint32_t()> fn;
        int32_t abort, param;
        uint32_t result;
    } rows[] = {
        {"MULF overflow", 0, [=] { return flt_mul_f(F_BIG, F_BIG); }, -52, 8, 0},
        {"MULF underflow, FU clear", 0, [=] { return flt_mul_f(F_TINY, F_TINY); }, 0, 0, 0},
        {"MULF underflow, FU set", PSL_FU, [=] { return flt_mul_f(F_TINY, F_TINY); }, -52, 10, 0},
        {"DIVD by zero", 0, [] { uint32_t h; return flt_div_d(0, 0, F_1, 0, &h); }, -52, 9, 0},
        {"DIVD of zero", 0, [] { uint32_t h; return flt_div_d(F_2, 0, 0, 0, &h); }, 0, 0, 0},
        {"ADDF overflow", 0, [=] { return flt_addsub_f(F_BIG, F_BIG, false); }, -52, 8, 0},
        {"CVTDF rounds up to overflow", 0, [] { return flt_cvt_df(0xFFFF7FFF, 0xFFFFFFFF); }, -52, 8,
         0},
        {"CVTGF underflow, FU set", PSL_FU, [] { return flt_cvt_gf(0x0010, 0); }, -52, 10, 0},
    };
    for (auto& r : rows) {
        fp_reset_state();
        fp_set_psl_bits(r.psl);
        // A value that no row expects, so a call that returns normally has to supply the result
        // itself.
        uint32_t res = 0xDEADBEEF;
        int32_t ab = fp_catch([&] { res = r.fn(); });
        EXPECT_EQ(ab, r.abort) << r.what;
        if (ab == -52) {
            EXPECT_EQ(cpu_fault_p1, r.param) << r.what;
        } else {
            EXPECT_EQ(res, r.result) << r.what;
        }
    }
}

TEST(FpaEdge, FloatToIntegerRoundingAndOverflow) {
    // The result is the low longword of the integer, not cut down to the destination's size: CVTFB
    // of 128.0 returns 128 with V set, and its low byte is what an instruction stores. The
    // rounding opcode 0x4B takes halves away from zero, so -2.5 becomes -3, while 0x4A truncates
    // it to -2.
    struct Row {
        uint32_t src;
        int32_t opc;
        int32_t result;
        bool v;
    } rows[] = {
        {F_2_5, 0x4B, 3, false},       // CVTRFL 2.5
        {F_2_5, 0x4A, 2, false},       // CVTFL 2.5
        {F_M2_5, 0x4B, -3, false},     // CVTRFL -2.5
        {F_M2_5, 0x4A, -2, false},     // CVTFL -2.5
        {F_128, 0x48, 128, true},      // CVTFB 128: low byte -128, V
        {F_M128, 0x48, -128, false},   // CVTFB -128
        {F_0_5, 0x4B, 1, false},       // CVTRFL 0.5
        {F_0_5, 0x4A, 0, false},       // CVTFL 0.5
        {0x00005080, 0x4A, 0, true},   // 2^32: V, low longword 0
        {0x0000D080, 0x4A, 0, true},   // -2^32
        {0x0000D000, 0x4A, static_cast<int32_t>(0x80000000), false},  // -2^31 fits
        {0x00005000, 0x4A, static_cast<int32_t>(0x80000000), true},   // 2^31 does not
    };
    for (auto& r : rows) {
        fp_reset_state();
        // Cleared for each row so that V from the row before can't leak into the comparison.
        bool v = false;
        EXPECT_EQ(flt_cvt_fp_int(r.src, 0, r.opc, &v), r.result) << std::hex << r.src << " " << r.opc;
        EXPECT_EQ(v, r.v) << std::hex << r.src << " " << r.opc;
    }
}

TEST(FpaEdge, IntegerToFloat) {
    fp_reset_state();
    uint32_t hi = 1;
    // 2^31 - 1 needs 31 significant bits. F holds 24, so the value rounds up; D holds 56 and keeps
    // it whole.
    EXPECT_EQ(flt_cvt_int_fp(0x7FFFFFFF, 0x4E, nullptr), 0x00005000u);  // rounds to 2^31
    EXPECT_EQ(flt_cvt_int_fp(0x7FFFFFFF, 0x6E, &hi), 0xFFFF4FFFu);      // exact in D
    EXPECT_EQ(hi, 0x0000FE00u);
    EXPECT_EQ(flt_cvt_int_fp(0xFF, 0x4C, nullptr), F_M1);  // CVTBF sign-extends the byte
    EXPECT_EQ(flt_cvt_int_fp(0xFFFE, 0x14D, &hi), 0x0000C020u);  // CVTWG -2
    // hi still held 0xFE00 from the CVTLD call, so a zero here shows that CVTWG wrote it.
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(flt_cvt_int_fp(0, 0x6E, &hi), 0u);
}

TEST(FpaEdge, CompareOrdersAllValues) {
    fp_reset_state();
    // N means that the first operand is less, Z that they are equal, and 0 that it is greater. The
    // second 16-bit word is the low part of the fraction, so 0x00014080 exceeds 1.0 by one unit
    // although the 1 sits in the longword's upper half.
    struct Row {
        uint32_t a, b;
        int32_t cc;
    } rows[] = {
        {F_1, F_2, CC_N}, {F_2, F_1, 0},       {F_M1, F_1, CC_N}, {F_1, F_M1, 0},
        {F_M1, F_M1, CC_Z}, {0, F_M1, 0},      {F_M2_5, F_M1, CC_N}, {0, 0, CC_Z},
        {0x00014080, F_1, 0},  // 1.0 + 1 ulp
    };
    for (auto& r : rows) {
        EXPECT_EQ(flt_cmp_fd(r.a, 0, r.b, 0), r.cc) << std::hex << r.a << " " << r.b;
    }
    EXPECT_EQ(flt_cmp_fd(F_1, 1, F_1, 0), 0);  // D: second longword counts
    EXPECT_EQ(flt_cmp_g(0x4010, 0, 0xC010, 0), 0);
    // For negative numbers the larger magnitude is the smaller value, also when only the second
    // longword differs.
    EXPECT_EQ(flt_cmp_g(0xC010, 0, 0xC010, 1), 0);  // -1 > -(1 + ulp)
}

TEST(FpaEmod, SplitsIntegerAndFraction) {
    fp_reset_state();
    int32_t ip = 0;
    // Starts true so that the first call has to clear it, not merely leave it alone.
    bool v = true;
    // 1.5 x 3.0 = 4.5
    EXPECT_EQ(flt_emod_f(F_1_5, 0, F_3, &ip, &v), F_0_5);
    EXPECT_EQ(ip, 4);
    EXPECT_FALSE(v);
    // -1.5 x 3.0 = -4 - 0.5
    EXPECT_EQ(flt_emod_f(0x0000C0C0, 0, F_3, &ip, &v), 0x0000C000u);
    // Both parts carry the sign of the product: -4.5 splits into -4 and -0.5, not into -5 and
    // +0.5.
    EXPECT_EQ(ip, -4);
    // 2^40 x 1: integer part too big, V set, fraction 0
    EXPECT_EQ(flt_emod_f(0x00005480, 0, F_1, &ip, &v), 0u);
    EXPECT_TRUE(v);
    // The integer is the low longword of 2^40, which is 0.
    EXPECT_EQ(ip, 0);
    // D: 1.5 x 3.0, G: 1.5 x 3.0
    uint32_t hi;
    // The multiplier's two longwords come first, then its extension byte, then the multiplicand.
    EXPECT_EQ(flt_emod_d(F_1_5, 0, 0, F_3, 0, &ip, &v, &hi), F_0_5);
    EXPECT_EQ(ip, 4);
    EXPECT_EQ(flt_emod_g(0x4018, 0, 0, 0x4028, 0, &ip, &v, &hi), 0x4000u);
    EXPECT_EQ(ip, 4);
    // The extension byte extends the multiplier: (1 + 2^-24 + 2^-25) x 2^24
    // is 2^24 + 1.5: integer 16777217, fraction 0.5.
    EXPECT_EQ(flt_emod_f(F_1, 0xC0, 0x00004C80, &ip, &v), F_0_5);
    // 16777217 needs 25 bits, one more than F holds, so the product must be split before it is
    // rounded to F.
    EXPECT_EQ(ip, 16777217);
    EXPECT_FALSE(v);
}

TEST(FpaPoly, EvaluatesByHornerAndSetsRegisters) {
    fp_reset_state();
    // 2x^2 + 3x + 4 at x = 2.0: 18
    const uint32_t tab = 0x1000;
    // The highest-order coefficient comes first: the evaluation goes 2, then 2 x 2 + 3 = 7, then 7
    // x 2 + 4 = 18.
    fp_mem_write_long(tab, F_2);
    fp_mem_write_long(tab + 4, F_3);
    fp_mem_write_long(tab + 8, F_4);
    // A fill pattern in R0 to R5 shows which registers the routine writes and which it leaves.
    for (int i = 0; i < 6; i++) R[i] = 0x55555555;
    uint32_t r = flt_poly_f(F_2, 2, tab, 1);
    EXPECT_EQ(r, 0x00004290u);  // 18.0
    EXPECT_EQ(static_cast<uint32_t>(R[0]), r);
    EXPECT_EQ(R[1], 0);
    EXPECT_EQ(R[2], 0);
    // R3 ends just past the last coefficient. Degree 2 reads three longwords, hence 12 bytes; the
    // D table below has quadwords, hence 24.
    EXPECT_EQ(static_cast<uint32_t>(R[3]), tab + 12);
    EXPECT_EQ(R[4], 0x55555555);  // F leaves R4 and R5
    // Degree 0 returns the first coefficient, R3 = table + 4.
    EXPECT_EQ(flt_poly_f(F_2, 0, tab, 1), F_2);
    EXPECT_EQ(static_cast<uint32_t>(R[3]), tab + 4);
    // D: same polynomial; G: x = 0.5 -> 2*0.25 + 1.5 + 4 = 6
    const uint32_t tabd = 0x2000;
    uint32_t dvals[] = {F_2, 0, F_3, 0, F_4, 0};
    fp_mem_write(tabd, dvals, sizeof dvals);
    EXPECT_EQ(flt_poly_d(F_2, 0, 2, tabd, 1), 0x00004290u);
    EXPECT_EQ(static_cast<uint32_t>(R[3]), tabd + 24);
    // Unlike the F form, D also clears R4 and R5.
    EXPECT_EQ(R[4], 0);
    EXPECT_EQ(R[5], 0);
    // Replaces the D table with the same coefficients in G. At x = 0.5 the steps are 2, then 2 x
    // 0.5 + 3 = 4, then 4 x 0.5 + 4 = 6.
    uint32_t gvals[] = {0x4020, 0, 0x4028, 0, 0x4030, 0};
    fp_mem_write(tabd, gvals, sizeof gvals);
    EXPECT_EQ(flt_poly_g(0x4000, 0, 2, tabd, 1), 0x4038u);  // 6.0
    EXPECT_EQ(R[1], 0);
}

TEST(FpaPoly, FaultsLeaveRegistersAlone) {
    fp_reset_state();
    fp_mem_write_long(0x1000, F_RSVD);
    // A marker value: a faulting POLY must not have stored a partial result in R0.
    R[0] = 7;
    EXPECT_EQ(fp_catch([] { flt_poly_f(F_2, 0, 0x1000, 1); }), -24);
    EXPECT_EQ(R[0], 7);
    // A coefficient in an unmapped page: the whole instruction restarts.
    fp_map_memory();
    // The writes go to physical memory, which the map makes equal to the virtual address. Degree 2
    // needs three coefficients; two fit below the hole and the third lies at FP_HOLE, so the fault
    // comes after evaluation has begun.
    fp_mem_write_long(FP_HOLE - 8, F_2);
    fp_mem_write_long(FP_HOLE - 4, F_2);
    EXPECT_NE(fp_catch([] { flt_poly_f(F_2, 2, FP_HOLE - 8, 1); }), 0);
    EXPECT_EQ(R[0], 7);
    // R3 is still 0 from the reset, so the table pointer was not advanced either.
    EXPECT_EQ(R[3], 0);
}

TEST(FpaInteger, AshqAndEdiv) {
    fp_reset_state();
    // The count is a signed byte: 0xFF shifts right by 1 and 0xC0 by 64. V reports a left shift
    // that changes the sign or loses significant bits, so 1 << 63 overflows, while -16 << 4 = -256
    // does not.
    struct Ashq {
        int32_t cnt;
        uint64_t src, result;
        bool v;
    } ashq[] = {
        {0xFF, ~0ull, ~0ull, false},                  // -1 >> 1 = -1
        {63, 1, 0x8000000000000000ull, true},         // overflows
        {62, 1, 0x4000000000000000ull, false},
        {1, 0x4000000000000000ull, 0x8000000000000000ull, true},
        {0xC0, 0x8000000000000000ull, ~0ull, false},  // right by 64: sign
        {64, 5, 0, true},
        {64, 0, 0, false},
        {4, 0xFFFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFF00ull, false},
    };
    for (auto& r : ashq) {
        int32_t lo, hi;
        bool v = int_ashq(r.cnt, static_cast<int32_t>(r.src), static_cast<int32_t>(r.src >> 32), &lo, &hi);
        // The low half goes through uint32_t first; a negative int32_t would sign-extend and
        // overwrite the high half.
        EXPECT_EQ((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo),
                  r.result)
            << r.cnt;
        EXPECT_EQ(v, r.v) << r.cnt;
    }
    // The remainder takes the sign of the dividend: -100 / 7 leaves -2 and 100 / -7 leaves 2. In
    // the two overflow rows the quotient is the low longword of the dividend and the remainder is
    // 0. A quotient of exactly -2^31 still fits.
    struct Ediv {
        int32_t dvr;
        int64_t dvd;
        int32_t q, rem;
        bool v;
    } ediv[] = {
        {1, 0x100000000ll, 0, 0, true},
        {7, 100, 14, 2, false},
        {7, -100, -14, -2, false},
        {-7, 100, -14, 2, false},
        {2, -0x100000000ll, static_cast<int32_t>(0x80000000), 0, false},
        {1, 0x80000000ll, static_cast<int32_t>(0x80000000), 0, true},
        {-1, 0x80000000ll, static_cast<int32_t>(0x80000000), 0, false},
    };
    for (auto& r : ediv) {
        int32_t q, rem;
        // Unsigned, so that splitting a negative dividend into two longwords works on its plain
        // bit pattern.
        auto u = static_cast<uint64_t>(r.dvd);
        bool v = int_ediv(r.dvr, static_cast<int32_t>(u), static_cast<int32_t>(u >> 32), &q, &rem);
        EXPECT_EQ(q, r.q) << r.dvd << "/" << r.dvr;
        EXPECT_EQ(rem, r.rem) << r.dvd << "/" << r.dvr;
        EXPECT_EQ(v, r.v) << r.dvd << "/" << r.dvr;
    }
}

// Every F/D/G opcode through the loop's entry with random operand words:
// faults are fine, crashes are not.
TEST(FpaRobustness, RandomOperandsNeverCrash) {
    // A fixed seed gives the same sequence on each run, so a crash can be reproduced.
    uint32_t seed = 4242;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Rotates the state by eight bits: the low bits of such a generator repeat after a few
        // steps, and the callers mostly take small remainders.
        return (seed >> 8) | (seed << 24);
    };
    std::vector<int32_t> opcodes;
    for (int32_t o = 0x40; o <= 0x56; o++) opcodes.push_back(o);
    for (int32_t o = 0x60; o <= 0x76; o++) opcodes.push_back(o);
    for (int32_t o = 0x140; o <= 0x155; o++) opcodes.push_back(o);
    opcodes.push_back(0x133);
    opcodes.push_back(0x199);
    int completed = 0;
    for (int iter = 0; iter < 20000; iter++) {
        fp_reset_state();
        if (rnd() % 4 == 0) fp_set_psl_bits(PSL_FU);
        for (int i = 0; i < 16; i++) {
            // Mixes four kinds of operand: small numbers up to 39, addresses from 0x1000 to
            // 0x3FFF, all ones, and arbitrary bits. Purely random longwords would seldom hit a
            // plausible address or degree.
            uint32_t k = rnd() % 4;
            cpu_operands[i] = static_cast<int32_t>(k == 0 ? rnd() % 40 : k == 1 ? 0x1000 + rnd() % 0x3000
                                                   : k == 2 ? 0xFFFFFFFF : rnd());
        }
        bool reg = rnd() & 1;
        // The last specifier is either register mode with R0 to R13 or a memory mode whose address
        // is last_va, so that both ways of storing a result are exercised.
        vax_cpu.last_spec = reg ? static_cast<int32_t>(0x50 + rnd() % 14) : 0x61;
        vax_cpu.last_va = static_cast<int32_t>(0x1000 + rnd() % 0x3000);
        PC = 0x800;
        cpu_instr_pc = 0x7F0;
        vax_cpu.branch_disp = 4;
        int32_t opc = opcodes[rnd() % opcodes.size()];
        if ((opc & 0xFF) == 0x54 || (opc & 0xFF) == 0x74) {  // EMOD: integer destination pair
            // F takes one longword each for multiplier, extension and multiplicand, which puts the
            // integer destination at index 3. D and G take 2 + 1 + 2, which puts it at 5. The slot
            // gets a register number from 0 to 13, or -1.
            int pair = opc == 0x54 ? 3 : 5;
            cpu_operands[pair] = (rnd() & 1) ? -1 : static_cast<int32_t>(rnd() % 14);
        }
        if (fp_catch([&] { fpa_execute(opc, 0); }) == 0) completed++;
    }
    // Aborts are accepted above, so this makes sure that enough of the 20000 runs got through an
    // instruction to the end.
    EXPECT_GT(completed, 1000);
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the instruction loop: decoding of the floating operand types,
// write-back, condition codes, branches and faults of the F/D/G, H and
// octaword instructions as a program executes them.

#include "cpu_fixture.h"
#include "vax_sys.h"

namespace {

using vaxtest::CpuTest;

// The same value that cpu_last_exception holds when a program ran without an exception.
constexpr int32_t NO_EXC = -1;

// One short program and what it should leave. When an exception is expected, regs_out and cc are
// not looked at, and a fault_p1 of 0 means that the parameter is not checked.
struct LoopCase {
    const char* name;
    std::vector<uint8_t> code;  // a HALT follows
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mem;
    std::vector<std::pair<int, uint32_t>> regs_out;  // register, value
    int32_t cc;
    int32_t exception;  // SCB offset, or NO_EXC
    int32_t fault_p1;
};

// The low n bytes of v, lowest first: le(0x40C0) gives C0 40 00 00.
std::vector<uint8_t> le(uint32_t v, int n = 4) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// Specifier byte for an immediate operand, whose data follows it in the code. It must stay defined
// ahead of loop_cases: both are built at program start in the order of their definitions, and the
// table copies this vector.
const std::vector<uint8_t> IMM = {0x8F};
std::vector<uint8_t> abs_addr(uint32_t a) { return cat({{0x9F}, le(a)}); }

// Specifiers below 0x40 are short literals. In a floating operand the upper three bits are an
// exponent and the lower three a fraction: 0x0C is (8 + 4) / 16 x 2^1 = 1.5, 0x08 is 1.0 and 0x14
// is 3.0. 0x50 to 0x5F name a register. SUB and DIV take the subtrahend or divisor first, so 0x10,
// 0x08 in the SUBF3 row means 1.0 - 2.0.
const LoopCase loop_cases[] = {
    {"ADDF3 literals 1.0 + 1.0", {0x41, 0x08, 0x08, 0x50}, {}, {{0, 0x4100}}, 0, NO_EXC, 0},
    {"SUBF3 literals: 1.0 - 2.0", {0x43, 0x10, 0x08, 0x50}, {}, {{0, 0xC080}}, CC_N, NO_EXC, 0},
    {"MULD3 immediates 1.5 x 3.0 into R2/R3",
     cat({{0x65}, IMM, le(0x40C0), le(0), IMM, le(0x4140), le(0), {0x52}}), {},
     {{2, 0x4190}, {3, 0}}, 0, NO_EXC, 0},
    {"DIVG3 literals: 1.0 / 2.0", cat({{0xFD, 0x47, 0x10, 0x08, 0x54}}), {}, {{4, 0x4000}, {5, 0}}, 0,
     NO_EXC, 0},
    {"CVTLD 0x7FFFFFFF exact", cat({{0x6E}, IMM, le(0x7FFFFFFF), {0x50}}), {}, {{0, 0xFFFF4FFF}, {1, 0x0000FE00}},
     0, NO_EXC, 0},
    {"CVTRFL 2.5 into a byte register part", cat({{0x4B}, IMM, le(0x4120), {0x50}}), {}, {{0, 3}}, 0, NO_EXC, 0},
    {"CVTFB 128.0: V", cat({{0x48}, IMM, le(0x4400), {0x50}}), {}, {{0, 0x80}}, CC_N | CC_V, NO_EXC, 0},
    {"MOVF reserved operand faults", cat({{0x50}, IMM, le(0x8000), {0x50}}), {}, {}, 0, 0x18, 0},
    {"DIVF by 0.0 faults, parameter 9", cat({{0x47}, IMM, le(0), {0x08, 0x50}}), {}, {}, 0, 0x34, 9},
    {"MULF overflow, parameter 8", cat({{0x45}, IMM, le(0xFFFF7FFF), IMM, le(0xFFFF7FFF), {0x50}}), {}, {}, 0,
     0x34, 8},
    {"EMODF 1.5 x 3.0: 4 and 0.5", {0x54, 0x0C, 0x00, 0x14, 0x51, 0x52}, {}, {{1, 4}, {2, 0x4000}}, 0, NO_EXC, 0},
    {"POLYF degree 0 from memory", cat({{0x55, 0x08, 0x00}, abs_addr(0x4000)}), {{0x4000, le(0x4100)}},
     {{0, 0x4100}, {3, 0x4004}}, 0, NO_EXC, 0},
    {"ASHQ left 4 of R2/R3 into R0/R1", {0x79, 0x04, 0x52, 0x50}, {}, {{0, 0x10}, {1, 0}}, 0, NO_EXC, 0},
    {"ADDH3 literals 1.0 + 1.0 into R4-R7", {0xFD, 0x61, 0x08, 0x08, 0x54}, {},
     {{4, 0x4002}, {5, 0}, {6, 0}, {7, 0}}, 0, NO_EXC, 0},
    {"MOVO into R12: reserved addressing mode", {0xFD, 0x7D, 0x50, 0x5C}, {}, {}, 0, 0x1C, 0},
    {"DIVH by zero, parameter 9", cat({{0xFD, 0x67}, IMM, le(0), le(0), le(0), le(0), {0x08, 0x50}}), {}, {}, 0,
     0x34, 9},
};

// GoogleTest finds this by argument lookup and shows the case's name; otherwise it would print the
// raw bytes of the struct.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class FloatLoopTest : public CpuTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(FloatLoopTest, Executes) {
    const LoopCase& c = GetParam();
    for (auto& m : c.mem) vaxtest::poke(m.first, m.second);
    // Set for every case, so a case that lists R2 as output must write it itself.
    R[2] = 1;  // ASHQ source R2/R3 = 1
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);
    t_stat st = run(code);
    if (c.exception != NO_EXC) {
        expect_exception(st, c.exception);
        if (c.fault_p1) {
            EXPECT_EQ(cpu_fault_p1, c.fault_p1);
        }
        return;
    }
    ASSERT_EQ(st, STOP_HALT);
    EXPECT_EQ(cpu_last_exception, -1);
    // The size includes the HALT added above. PC just past it shows that the instruction consumed
    // exactly its own specifier bytes; a wrong operand length would make it stop elsewhere.
    EXPECT_EQ(static_cast<uint32_t>(PC), vaxtest::CODE + code.size());
    for (auto& r : c.regs_out) EXPECT_EQ(static_cast<uint32_t>(R[r.first]), r.second) << "R" << r.first;
    EXPECT_EQ(cc(), c.cc);
}

INSTANTIATE_TEST_SUITE_P(Fpa, FloatLoopTest, ::testing::ValuesIn(loop_cases),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become underscores. Names in the table must still differ
                             // after that.
                             std::string n;
                             for (const char* p = info.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The add comes before the compare and the branch is taken while the index is at most 3.0. R0 goes
// 1, 2, 3 and then 4, which ends the loop after four passes. The displacement F8 FF is -8, counted
// from the end of ACBF at offset 12, and leads back to INCL at offset 4.
TEST_F(CpuTest, AcbfLoopsToTheLimit) {
    // CLRL R0; CLRL R1; 1: INCL R1; ACBF #3.0, #1.0, R0, 1b; HALT
    t_stat st = run({0xD4, 0x50, 0xD4, 0x51, 0xD6, 0x51, 0x4F, 0x14, 0x08, 0x50, 0xF8, 0xFF, 0x00});
    ASSERT_EQ(st, STOP_HALT);
    EXPECT_EQ(R[1], 4);
    EXPECT_EQ(static_cast<uint32_t>(R[0]), 0x4180u);  // 4.0
}

// The same loop with a four-longword index in R4 to R7. The prefix byte makes the code longer:
// ACBH ends at offset 14 and its displacement of -9 leads to INCL at offset 5.
TEST_F(CpuTest, AcbhLoopsToTheLimit) {
    // CLRO R4; CLRL R1; 1: INCL R1; ACBH #3.0, #1.0, R4, 1b; HALT
    t_stat st = run({0xFD, 0x7C, 0x54, 0xD4, 0x51, 0xD6, 0x51, 0xFD, 0x6F, 0x14, 0x08, 0x54, 0xF7, 0xFF, 0x00});
    ASSERT_EQ(st, STOP_HALT);
    EXPECT_EQ(R[1], 4);
    EXPECT_EQ(static_cast<uint32_t>(R[4]), 0x4003u);  // 4.0
}

TEST_F(CpuTest, CvtlhWritesMemory) {
    ASSERT_EQ(run(cat({{0xFD, 0x6E, 0x03}, abs_addr(0x4000), {0x00}})), STOP_HALT);
    // The first word, 0x4002, holds sign and exponent, and the second, 0x8000, the top of the
    // fraction: 0.75 x 2^2 = 3.0.
    EXPECT_EQ(vaxtest::peek_l(0x4000), 0x80004002u);  // 3.0
    // The last of the four longwords of the result.
    EXPECT_EQ(vaxtest::peek_l(0x400C), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Compiled C (tests/vax/progs/fpcalc.c, built by fpbuild.sh) with D-float and
// G-float doubles, run on the simulator, against the same program run on the
// host. G results are bit-identical to IEEE double (the formats differ only
// in the exponent's bias, by 2) unless an exact tie was met on the way, which
// the VAX rounds away from zero and the host to even; D results agree to the
// twelve digits both formats carry.

#include <cmath>
#include <map>

namespace {

// Returns an empty vector when the file can't be opened; run_build checks for that.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct NativeResult {
    uint64_t bits;
    double value;
    int tie;  // an exact tie was met on the way
};

// The index column is read but not kept, so the lines must be in the order in which the program
// stores its results.
std::vector<NativeResult> native_results() {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/fpcalc_native.txt");
    std::vector<NativeResult> r;
    int idx, tie;
    std::string hex;
    double v;
    while (in >> idx >> hex >> v >> tie) r.push_back({std::stoull(hex, nullptr, 16), v, tie});
    return r;
}

// Keys join the build and the symbol, as in "g fp_count", because the two builds place their data
// at different addresses.
std::map<std::string, uint32_t> fpcalc_symbols() {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/progs/fpcalc.sym");
    std::map<std::string, uint32_t> m;
    std::string v, name, addr;
    while (in >> v >> name >> addr) m[v + " " + name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
    return m;
}

// The packed value with its first 16-bit word most significant.
uint64_t vax_field(uint32_t lo, uint32_t hi) {
    // A VAX value keeps sign and exponent in its lowest-addressed word, so the halves of each
    // longword change places. G 1.0 with lo 0x00004010 and hi 0 becomes 0x4010000000000000, whose
    // fields can then be taken out with shifts.
    auto sw = [](uint32_t x) { return (x << 16) | (x >> 16); };
    return (static_cast<uint64_t>(sw(lo)) << 32) | sw(hi);
}

class FpcalcTest : public CpuTest {
protected:
    // Runs one build; returns its results as packed (lo, hi) pairs. The
    // program also prints them on the console terminal, numbered, each with
    // its first 16-bit word most significant: the printed text must match.
    std::vector<std::pair<uint32_t, uint32_t>> run_build(const std::string& v) {
        auto image = read_file(std::string(TEST_SOURCE_DIR) + "/vax/progs/fpcalc_" + v + ".bin");
        EXPECT_FALSE(image.empty());
        // The image must end below the SCB, or loading it would overwrite the exception vectors.
        // These are EXPECT checks because ASSERT can't be used in a function that returns a value.
        EXPECT_LT(image.size() + 0x200, vaxtest::SCB);
        vaxtest::poke(0x200, image);
        PC = 0x200;
        EXPECT_EQ(tto_dev.reset(&tto_dev), SCPE_OK);  // the transmitter ready
        testing::internal::CaptureStdout();
        t_stat st = cpu_execute();
        // Pushes out what stdio still buffers before the captured text is fetched.
        std::fflush(stdout);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, STOP_HALT);
        EXPECT_EQ(cpu_last_exception, -1);
        auto sym = fpcalc_symbols();
        uint32_t n = vaxtest::peek_l(sym[v + " fp_count"]);
        uint32_t base = sym[v + " fp_results"];
        std::vector<std::pair<uint32_t, uint32_t>> r;
        std::string printed;
        // The limit of 64 keeps the loop short if the program failed and left a wild count in
        // memory.
        for (uint32_t i = 0; i < n && i < 64; i++) {
            r.push_back({vaxtest::peek_l(base + 8 * i), vaxtest::peek_l(base + 8 * i + 4)});
            char line[32];
            std::snprintf(line, sizeof line, "%2u %016llx\n", i,
                          static_cast<unsigned long long>(vax_field(r.back().first, r.back().second)));
            printed += line;
        }
        // Compares the text the program printed with the same values read from its memory, so the
        // console output is checked apart from the arithmetic.
        EXPECT_EQ(console, printed) << v;
        return r;
    }
};

TEST_F(FpcalcTest, GFloatIsBitIdenticalToTheHost) {
    auto native = native_results();
    auto vax = run_build("g");
    ASSERT_EQ(vax.size(), native.size());
    ASSERT_GT(native.size(), 20u);
    int identical = 0;
    for (size_t i = 0; i < vax.size(); i++) {
        uint64_t f = vax_field(vax[i].first, vax[i].second);
        // For 1.0, 0x4010000000000000 less 2 << 52 is 0x3FF0000000000000. Zero is kept apart,
        // since the subtraction would wrap around.
        uint64_t ieee = f ? f - (2ull << 52) : 0;  // G exponent = IEEE exponent + 2
        if (!native[i].tie) {
            EXPECT_EQ(ieee, native[i].bits) << "result " << i << " (" << native[i].value << ")";
            identical += ieee == native[i].bits;
        } else {
            double g;
            std::memcpy(&g, &ieee, 8);
            // After a tie the two roundings may differ and the difference can carry on through
            // later steps, so a relative tolerance replaces the bit comparison.
            EXPECT_NEAR(g, native[i].value, std::fabs(native[i].value) * 1e-13) << "result " << i;
        }
    }
    EXPECT_GT(identical, 20);
    // The last result is the single tie 1 + 2^-53: one unit up on the VAX.
    uint64_t last = vax_field(vax.back().first, vax.back().second) - (2ull << 52);
    // The host rounds the tie to the even neighbour, 1.0 itself.
    EXPECT_EQ(native.back().bits, 0x3FF0000000000000ull);
    EXPECT_EQ(last, 0x3FF0000000000001ull);
}

TEST_F(FpcalcTest, DFloatAgreesWithTheHostToTwelveDigits) {
    auto native = native_results();
    auto vax = run_build("d");
    ASSERT_EQ(vax.size(), native.size());
    for (size_t i = 0; i < vax.size(); i++) {
        uint64_t f = vax_field(vax[i].first, vax[i].second);
        long double x = 0;
        int e = static_cast<int>((f >> 55) & 0xFF);
        // A zero exponent means the value 0, so x keeps its initial value and no hidden bit is
        // added.
        if (e) {
            uint64_t mant = (f & ((1ull << 55) - 1)) | (1ull << 55);  // 56 bits
            // The 56-bit integer divided by 2^56 lies from 0.5 up to 1, the range of a VAX
            // fraction. For 1.0 the exponent is 129 and mant is 2^55, which gives 2^55 x 2^(129 -
            // 184) = 1.
            x = std::ldexp(static_cast<long double>(mant), e - 128 - 56);
            if (f >> 63) x = -x;
        }
        char want[40], got[40];
        // Both sides are compared as text with twelve significant digits, which hides the
        // differences in the last bits between the two formats.
        snprintf(want, sizeof want, "%.12Lg", static_cast<long double>(native[i].value));
        snprintf(got, sizeof got, "%.12Lg", x);
        EXPECT_STREQ(got, want) << "result " << i;
    }
}

}  // namespace
