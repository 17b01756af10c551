// H floating and octaword instructions through h_execute: the
// exact-rational reference table, conversions, result writers, ACBH, EMODH
// and POLYH.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fp_harness.h"
#include "fp_ref_table.h"
#include "vax_fpa.h"
#include "vax_octa.h"

namespace {

// With this bit clear an underflow stores zero and completes. With it set the same operation
// aborts with code -52 and parameter 10.
constexpr uint32_t PSL_FU = 0x40;
constexpr int32_t SPEC_R0 = 0x50;  // register mode, R0
constexpr int32_t ACC_K = 1;       // kernel read access

// An abort leaves cc at 0, because the assignment from h_execute doesn't complete, so check abort
// before reading cc. param is filled in just for abort -52 and is 0 otherwise.
struct HRun {
    int32_t abort = 0;
    int32_t param = 0;
    int32_t cc = 0;
};

// Executes opcode `opc` with the given operand words.
HRun hx(int32_t opc, std::vector<int32_t> op, int32_t cc = 0, int32_t spec = SPEC_R0,
        uint32_t va = 0) {
    HRun r;
    // Pads the list with zeros to 16 words, so an opcode can look past the operands given. The
    // longest list written out below is EMODH's, with 13 words. A list longer than 16 would be
    // cut.
    op.resize(16, 0);
    r.abort = fp_catch([&] { r.cc = h_execute(op.data(), cc, opc, ACC_K, spec, static_cast<int32_t>(va), nullptr); });
    // Abort codes are negated SCB offsets: -16 reserved instruction, -24 reserved operand, -28
    // reserved addressing mode, -52 arithmetic. Arithmetic faults share one vector, so the
    // parameter tells them apart: 8 overflow, 9 divide by zero, 10 underflow.
    if (r.abort == -52) r.param = cpu_fault_p1;
    return r;
}

// Joins the operands in instruction order. An H or octaword source takes four longwords. A write
// operand takes two: a register number and a filler, or the MEM marker and an address.
std::vector<int32_t> words(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<int32_t> w;
    for (auto& p : parts)
        for (uint32_t x : p) w.push_back(static_cast<int32_t>(x));
    return w;
}

const std::vector<uint32_t> REG0 = {0, 0};        // write operand: R0
const std::vector<uint32_t> MEM = {0xFFFFFFFF};  // write operand: memory at the next word

std::vector<uint32_t> regs(int n) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; i++) v.push_back(static_cast<uint32_t>(R[i]));
    return v;
}

// Runs the table's H rows and compares registers, V and faults with the expected outcome. An
// underflow row runs twice: with PSL<FU> clear it must give the tabled result, with it set it must
// fault.
TEST(OctaReference, MatchesExactRationalRounding) {
    auto cases = fp_ref_load();
    ASSERT_GT(cases.size(), 1000u);
    int failures = 0, checked = 0;
    for (const auto& c : cases) {
        if (c.fmt.find('H') == std::string::npos) continue;
        for (bool fu : {false, true}) {
            if (fu && c.status != "unf") continue;
            fp_reset_state();
            if (fu) fp_set_psl_bits(PSL_FU);
            // A known pattern in the destination shows which bytes a narrow integer result leaves
            // alone.
            for (int i = 0; i < 6; i++) R[i] = 0x5A5A5A5A;
            HRun r;
            size_t nres = 4;
            bool int_dst = false;
            int int_size = 4;
            if (c.op != "cvt") {
                // Opcodes are 0x100 plus the byte after the FD prefix, so FD 61 is 0x161. src1
                // goes in as the first operand, which is the subtrahend for 0x163 and the divisor
                // for 0x167.
                int32_t opc = c.op == "add" ? 0x161 : c.op == "sub" ? 0x163 : c.op == "mul" ? 0x165 : 0x167;
                r = hx(opc, words({c.src1, c.src2, REG0}));
            } else {
                // A conversion's format reads source, dash, destination: "F-H" splits into "F" and
                // "H".
                std::string from = c.fmt.substr(0, c.fmt.find('-')), to = c.fmt.substr(c.fmt.find('-') + 1);
                if (to == "H") {
                    int32_t opc = from == "F" ? 0x198 : from == "D" ? 0x132 : from == "G" ? 0x156 : 0x16E;
                    r = hx(opc, words({c.src1, REG0}));
                } else if (to == "F" || to == "D" || to == "G") {
                    int32_t opc = to == "F" ? 0x1F6 : to == "D" ? 0x1F7 : 0x176;
                    r = hx(opc, words({c.src1, REG0}));
                    nres = to == "F" ? 1 : 2;
                } else {
                    // 0x168 to 0x16A convert to byte, word and longword with truncation. Any other
                    // destination name selects 0x16B, the rounding conversion to longword.
                    int32_t k = to == "B" ? 0 : to == "W" ? 1 : to == "L" ? 2 : 3;
                    r = hx(0x168 + k, words({c.src1, REG0}));
                    nres = 1;
                    int_dst = true;
                    int_size = k == 0 ? 1 : k == 1 ? 2 : 4;
                }
            }
            std::string why;
            // Leaves why empty when the abort matches. The parameter counts just for -52, since hx
            // doesn't fetch it for other codes.
            auto want_fault = [&](int32_t code, int32_t param) {
                if (r.abort != code || (code == -52 && r.param != param))
                    why = "abort " + std::to_string(r.abort) + "/" + std::to_string(r.param);
            };
            // Order matters here: "unf" with FU clear and "iov" both fall through to the result
            // comparison, since neither of them aborts.
            if (c.status == "rsv") want_fault(-24, 0);
            else if (c.status == "ovf") want_fault(-52, 8);
            else if (c.status == "dvz") want_fault(-52, 9);
            else if (c.status == "unf" && fu) want_fault(-52, 10);
            else if (r.abort) why = "unexpected abort " + std::to_string(r.abort);
            else {
                auto got = regs(static_cast<int>(nres));
                auto want = c.result;
                if (int_dst) {
                    // A byte or word result replaces just the low part of the register: a byte
                    // result of 0x80 must leave 0x5A5A5A80.
                    uint32_t mask = int_size == 1 ? 0xFF : int_size == 2 ? 0xFFFF : 0xFFFFFFFF;
                    uint32_t expect = (0x5A5A5A5A & ~mask) | (want[0] & mask);
                    if (got[0] != expect) why = "integer result differs";
                    if (((r.cc & CC_V) != 0) != (c.status == "iov")) why += " V differs";
                } else if (got != want) {
                    char buf[40];
                    snprintf(buf, sizeof buf, "got %08X %08X", got[0], nres > 1 ? got[1] : 0);
                    why = buf;
                }
            }
            checked++;
            // Prints at most 20 messages, but failures goes on counting, so the total checked
            // below is complete.
            if (!why.empty() && ++failures <= 20) ADD_FAILURE() << c.line << (fu ? " [FU]" : "") << ": " << why;
        }
    }
    EXPECT_EQ(failures, 0);
    // Guards against a pass with few or no H rows, for instance if the format filter stopped
    // matching.
    EXPECT_GT(checked, 2000);
}

// H constants (first longword sign/exponent and top fraction word).
const std::vector<uint32_t> H_0 = {0, 0, 0, 0};
// The low word holds the sign in bit 15 and an exponent biased by 0x4000. The fraction has a
// hidden leading bit worth 0.5, so 0x4001 is 0.5 x 2^1 = 1. In H_3 the top fraction bit adds 0.25:
// 0.75 x 2^2 = 3.
const std::vector<uint32_t> H_1 = {0x00004001, 0, 0, 0};
const std::vector<uint32_t> H_M1 = {0x0000C001, 0, 0, 0};
const std::vector<uint32_t> H_2 = {0x00004002, 0, 0, 0};
const std::vector<uint32_t> H_3 = {0x80004002, 0, 0, 0};
const std::vector<uint32_t> H_1_5 = {0x80004001, 0, 0, 0};
const std::vector<uint32_t> H_0_5 = {0x00004000, 0, 0, 0};
// Sign set with a zero exponent is the reserved operand. A zero exponent with a clear sign is zero
// whatever the fraction holds, which is what H_DIRTY exercises.
const std::vector<uint32_t> H_RSVD = {0x00008000, 0, 0, 0};
const std::vector<uint32_t> H_DIRTY = {0x12340000, 5, 6, 7};

TEST(OctaEdge, MovesTestsAndNegation) {
    fp_reset_state();
    struct Row {
        const char* what;
        int32_t opc;
        std::vector<uint32_t> src;
        int32_t cc_in;
        int32_t abort, cc;
        std::vector<uint32_t> r;
    } rows[] = {
        {"MOVH reserved", 0x170, H_RSVD, 0, -24, 0, {}},
        {"MOVH dirty zero", 0x170, H_DIRTY, CC_C, 0, CC_Z | CC_C, H_0},
        {"MOVH -1 keeps C", 0x170, H_M1, CC_C, 0, CC_N | CC_C, H_M1},
        {"MNEGH 1 clears C", 0x172, H_1, CC_C, 0, CC_N, H_M1},
        {"MNEGH 0 stays 0", 0x172, H_DIRTY, 0, 0, CC_Z, H_0},
        {"MNEGH reserved", 0x172, H_RSVD, 0, -24, 0, {}},
    };
    for (auto& row : rows) {
        // Filled before each row so that a faulting move can be shown to leave its destination
        // untouched.
        for (int i = 0; i < 4; i++) R[i] = 0x77777777;
        HRun r = hx(row.opc, words({row.src, REG0}), row.cc_in);
        EXPECT_EQ(r.abort, row.abort) << row.what;
        if (r.abort) {
            EXPECT_EQ(regs(4), std::vector<uint32_t>(4, 0x77777777)) << row.what;
            continue;
        }
        EXPECT_EQ(r.cc, row.cc) << row.what;
        EXPECT_EQ(regs(4), row.r) << row.what;
    }
    EXPECT_EQ(hx(0x173, words({H_M1}), CC_C).cc, CC_N);  // TSTH
    EXPECT_EQ(hx(0x173, words({H_DIRTY})).cc, CC_Z);
    EXPECT_EQ(hx(0x173, words({H_RSVD})).abort, -24);
}

TEST(OctaEdge, Compare) {
    fp_reset_state();
    // The last fraction word is the high half of the fourth longword, so 0x00010000 sets the
    // lowest of the 112 stored bits. A compare that skipped the tail would call this equal to 1.
    const std::vector<uint32_t> H_1_ULP = {0x00004001, 0, 0, 0x00010000};  // 1 + 2^-112
    struct Row {
        std::vector<uint32_t> a, b;
        int32_t cc;
    } rows[] = {
        {H_1, H_2, CC_N}, {H_2, H_1, 0}, {H_M1, H_1, CC_N}, {H_1, H_1, CC_Z},
        {H_DIRTY, H_0, CC_Z}, {H_1_ULP, H_1, 0}, {H_M1, H_0, CC_N}, {H_0, H_M1, 0},
    };
    for (auto& row : rows) EXPECT_EQ(hx(0x171, words({row.a, row.b})).cc, row.cc);
    EXPECT_EQ(hx(0x171, words({H_1, H_RSVD})).abort, -24);
}

TEST(OctaEdge, ArithmeticFaults) {
    // The largest H magnitude, and below it the smallest nonzero one, 2^-16384. Squaring them
    // overflows and underflows.
    const std::vector<uint32_t> H_BIG = {0xFFFF7FFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const std::vector<uint32_t> H_TINY = {0x00000001, 0, 0, 0};
    fp_reset_state();
    // Checking param alone is enough to prove the fault, since it stays 0 unless the abort was
    // -52.
    EXPECT_EQ(hx(0x167, words({H_0, H_1, REG0})).param, 9);  // DIVH3 by zero
    EXPECT_EQ(hx(0x165, words({H_BIG, H_BIG, REG0})).param, 8);
    R[0] = 9;
    EXPECT_EQ(hx(0x165, words({H_TINY, H_TINY, REG0})).abort, 0);  // underflow to 0
    EXPECT_EQ(regs(4), H_0);
    fp_set_psl_bits(PSL_FU);
    EXPECT_EQ(hx(0x165, words({H_TINY, H_TINY, REG0})).param, 10);
    // CVTHF above the F range
    EXPECT_EQ(hx(0x1F6, words({{0x00004100, 0, 0, 0}, REG0})).param, 8);
    // ADDH2 of 1 and -1: a true zero into the modify destination R0-R3
    fp_reset_state();
    // The two-operand form has no destination words in its list. The result goes where spec
    // points, and spec defaults to register mode R0.
    HRun r = hx(0x160, words({H_1, H_M1}));
    EXPECT_EQ(r.cc, CC_Z);
    EXPECT_EQ(regs(4), H_0);
}

TEST(OctaEdge, IntegerConversions) {
    fp_reset_state();
    // CVTLH 0x7FFFFFFF then CVTRHL gives it back without V.
    ASSERT_EQ(hx(0x16E, words({{0x7FFFFFFF}, REG0})).abort, 0);
    // Copies the value out of R0-R3 before it is used as a source. The 113-bit fraction holds any
    // longword exactly.
    auto h = regs(4);
    HRun r = hx(0x16B, words({h, {4, 0}}));
    EXPECT_EQ(static_cast<uint32_t>(R[4]), 0x7FFFFFFFu);
    EXPECT_EQ(r.cc, 0);
    // CVTHB of 128 overflows; byte result in the low byte only, V and the
    // integer-overflow trap with PSL<IV>.
    R[5] = 0x12345678;
    fp_set_psl_bits(0x20);
    r = hx(0x168, words({{0x00004008, 0, 0, 0}, {5, 0}}));
    // 128 is 0x80, which as a signed byte is -128, hence N along with V. This is a trap and not a
    // fault: the result is stored and the trap code is recorded.
    EXPECT_EQ(static_cast<uint32_t>(R[5]), 0x12345680u);
    EXPECT_EQ(r.cc, CC_N | CC_V);
    EXPECT_EQ(fp_trap_code(), 1);
    // CVTRHL of -2.5 gives -3; CVTHL -2.5 gives -2.
    const std::vector<uint32_t> H_M2_5 = {0x4000C002, 0, 0, 0};
    // The rounding form takes a half away from zero, while 0x16A below drops the fraction.
    hx(0x16B, words({H_M2_5, REG0}));
    EXPECT_EQ(R[0], -3);
    hx(0x16A, words({H_M2_5, REG0}));
    EXPECT_EQ(R[0], -2);
    // CVTWH sign-extends the word.
    hx(0x16D, words({{0xFFFF}, REG0}));
    EXPECT_EQ(regs(4), H_M1);
}

TEST(OctaWriters, RegistersAndMemory) {
    fp_reset_state();
    // MOVO into R11 fills R11-R14; into R12 is a reserved addressing mode.
    const std::vector<uint32_t> O = {0x11111111, 0x22222222, 0x33333333, 0x80000000};
    HRun r = hx(0x17D, words({O, {11, 0}}), CC_C);
    EXPECT_EQ(r.abort, 0);
    EXPECT_EQ(r.cc, CC_N | CC_C);
    EXPECT_EQ(static_cast<uint32_t>(R[14]), 0x80000000u);
    // Four registers from R12 would run into R15, the PC. The same rule stops a two-register
    // result at R14 in the next check.
    EXPECT_EQ(hx(0x17D, words({O, {12, 0}})).abort, -28);
    EXPECT_EQ(hx(0x1F7, words({H_1, {14, 0}})).abort, -28);  // CVTHD into R14 pair
    // Memory destinations.
    r = hx(0x17D, words({O, MEM, {0x3000}}));
    uint32_t m[4];
    fp_mem_read(0x3000, m, 16);
    EXPECT_EQ(std::vector<uint32_t>(m, m + 4), O);
    // CLRO sets Z and keeps C.
    r = hx(0x17C, words({MEM, {0x3000}}), CC_C | CC_N);
    EXPECT_EQ(r.cc, CC_Z | CC_C);
    EXPECT_EQ(fp_mem_read_long(0x300C), 0u);
    // A destination whose last bytes are in an unmapped or read-only page
    // faults before any store.
    fp_map_memory();
    for (uint32_t page : {FP_HOLE, FP_RDONLY}) {
        // The 16-byte destination starts 8 bytes before the page, so its first half is writable
        // and its second half is not. The value planted at edge shows whether the first half was
        // stored before the fault.
        uint32_t edge = page - 8;
        fp_mem_write_long(edge, 0xCAFEF00D);
        r = hx(0x17D, words({O, MEM, {edge}}));
        EXPECT_NE(r.abort, 0);
        EXPECT_EQ(fp_mem_read_long(edge), 0xCAFEF00Du);
    }
    // MOVAO and PUSHAO.
    R[14] = 0x4000;
    r = hx(0x17F, words({{0x80001234}}), CC_C);
    // The push stores one longword, the address itself, so SP drops by 4 and not by the 16 bytes
    // of an octaword.
    EXPECT_EQ(R[14], 0x3FFC);
    EXPECT_EQ(fp_mem_read_long(0x3FFC), 0x80001234u);
    EXPECT_EQ(r.cc, CC_N | CC_C);
    r = hx(0x17E, words({{0}, {3, 0}}));
    EXPECT_EQ(R[3], 0);
    EXPECT_EQ(r.cc, CC_Z);
}

TEST(OctaAcbh, BranchesOnTheNewIndex) {
    fp_reset_state();
    // limit 0, addend -1, index 1 (in R0-R3): new index 0 equals the limit.
    for (int i = 0; i < 4; i++) R[i] = static_cast<int32_t>(H_1[i]);
    HRun r = hx(0x16F, words({H_0, H_M1, regs(4)}));
    // Bit 31 of the returned codes says the branch is taken. The condition codes stay in the low
    // four bits, so mask them before comparing.
    EXPECT_TRUE(r.cc & static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(regs(4), H_0);
    // Again: index -1 is below the limit with a negative addend: falls through.
    r = hx(0x16F, words({H_0, H_M1, regs(4)}));
    EXPECT_FALSE(r.cc & static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(r.cc & 0xF, CC_N);
    EXPECT_EQ(regs(4), H_M1);
    // Positive addend: 0 + 1 <= 2 branches; memory index.
    std::vector<uint32_t> idx = H_0;
    fp_mem_write(0x3000, idx.data(), 16);
    // For a memory index, spec must be a non-register mode and va the address. The index value is
    // still passed among the operands, and the new one is written back to va.
    r = hx(0x16F, words({H_2, H_1, idx}), 0, 0x61, 0x3000);
    EXPECT_TRUE(r.cc & static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(fp_mem_read_long(0x3000), H_1[0]);
}

TEST(OctaEmodPoly, SplitAndHorner) {
    fp_reset_state();
    // EMODH 1.5 x 3.0: integer 4 into R6, fraction 0.5 into R0-R3.
    HRun r = hx(0x174, words({H_1_5, {0}, H_3, {6, 0}, REG0}));
    // 1.5 x 3.0 = 4.5. The operand order is multiplier, extension, multiplicand, integer
    // destination, fraction destination.
    EXPECT_EQ(r.abort, 0);
    EXPECT_EQ(R[6], 4);
    EXPECT_EQ(regs(4), H_0_5);
    EXPECT_EQ(r.cc, 0);
    // POLYH degree 0 returns the first coefficient, R5 = table + 16.
    fp_mem_write(0x2000, H_3.data(), 16);
    fp_mem_write(0x2010, H_1.data(), 16);
    fp_mem_write(0x2020, H_2.data(), 16);
    r = hx(0x175, words({H_2, {0}, {0x2000}}));
    EXPECT_EQ(regs(4), H_3);
    EXPECT_EQ(R[5], 0x2010);
    // 3x^2 + x + 2 at x = 2: 16.
    r = hx(0x175, words({H_2, {2}, {0x2000}}));
    // Highest coefficient first: 3 x 2 + 1 = 7, then 7 x 2 + 2 = 16, which is 0.5 x 2^5 and so has
    // exponent word 0x4005.
    EXPECT_EQ(regs(4), (std::vector<uint32_t>{0x00004005, 0, 0, 0}));
    EXPECT_EQ(R[4], 0);
    // R5 ends just past the last coefficient used: 0x2000 + 3 x 16.
    EXPECT_EQ(R[5], 0x2030);
    // The highest degree allowed is 31.
    EXPECT_EQ(hx(0x175, words({H_2, {32}, {0x2000}})).abort, -24);
}

TEST(OctaDispatch, UnknownOpcodeIsReservedInstruction) {
    fp_reset_state();
    EXPECT_EQ(hx(0x177, {}).abort, -16);
    EXPECT_EQ(hx(0x140, {}).abort, -16);
}

// ---------------------------------------------------------------------------
// Encodings of decimal constants, computed with the simulator's arithmetic
// (exact integers in H, one rounding by MULH or DIVH, then CVTHF/D/G), agree
// bit for bit with the cross assembler's .ffloat/.dfloat/.gfloat/.hfloat
// (tests/vax/gen/fp_asm.py).

std::vector<uint32_t> h_run(int32_t opc, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // Takes operands in instruction order, so for DIVH3 a is the divisor. The result is returned
    // as a copy because the next call overwrites R0-R3.
    HRun r = hx(opc, words({a, b, REG0}));
    EXPECT_EQ(r.abort, 0) << std::hex << opc;
    return regs(4);
}

std::vector<uint32_t> h_long(int32_t v) {
    hx(0x16E, words({{static_cast<uint32_t>(v)}, REG0}));
    return regs(4);
}

// Exact H value of the decimal text (at most 34 significant digits and a
// power of ten up to 48), rounded once.
std::vector<uint32_t> h_decimal(const std::string& text) {
    // Gathers the digits without the point and keeps a power of ten beside them: "-12.5e3" gives
    // digits 125 and scale -1 + 3 = 2, so 125 x 10^2, negated at the end.
    bool neg = text[0] == '-';
    std::string digits;
    int scale = 0;
    bool frac = false;
    size_t i = neg ? 1 : 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; i++) {
        if (text[i] == '.') {
            frac = true;
            continue;
        }
        digits += text[i];
        if (frac) scale--;
    }
    if (i < text.size()) scale += std::stoi(text.substr(i + 1));
    std::vector<uint32_t> m = h_long(0), billion = h_long(1000000000);
    // Nine digits at a time, because such a chunk fits a longword. "123456789012" becomes
    // 123456789, then 123456789 x 1000 + 12. Up to 34 digits fit H's 113 bits, so no step rounds.
    for (size_t p = 0; p < digits.size(); p += 9) {
        std::string chunk = digits.substr(p, 9);
        std::vector<uint32_t> mul = h_long(1);
        for (size_t k = 0; k < chunk.size(); k++) mul = h_run(0x165, mul, h_long(10));
        m = h_run(0x161, h_run(0x165, m, mul), h_long(std::stoi(chunk)));
    }
    std::vector<uint32_t> p10 = h_long(1);
    // Exact up to 10^48: its odd factor 5^48 needs 112 bits.
    for (int k = 0; k < (scale < 0 ? -scale : scale); k++) p10 = h_run(0x165, p10, h_long(10));
    // The one step that may round. A negative scale divides by the exact power, since multiplying
    // by an inexact 0.1 would round more than once.
    std::vector<uint32_t> v = scale < 0 ? h_run(0x167, p10, m) : h_run(0x165, p10, m);
    if (neg) {
        hx(0x172, words({v, REG0}));
        v = regs(4);
    }
    return v;
}

TEST(FloatEncoding, AgreesWithTheCrossAssembler) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/vax/data/fp_asm.txt");
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string fmt, text, enc;
        ss >> fmt >> text >> enc;
        std::vector<uint32_t> want = fp_ref_words(enc);
        fp_reset_state();
        std::vector<uint32_t> h = h_decimal(text);
        std::vector<uint32_t> got;
        if (fmt == "H") {
            got = h;
        } else {
            int32_t opc = fmt == "F" ? 0x1F6 : fmt == "D" ? 0x1F7 : 0x176;
            EXPECT_EQ(hx(opc, words({h, REG0})).abort, 0) << line;
            // F fills one longword, D and G two.
            got = regs(fmt == "F" ? 1 : 2);
        }
        EXPECT_EQ(got, want) << line;
        checked++;
    }
    EXPECT_GT(checked, 100);
}

TEST(OctaRobustness, RandomOperandsNeverCrash) {
    uint32_t seed = 777;
    // A fixed seed makes a failure repeatable. The low bits of this generator repeat quickly, so
    // the result is rotated by 8 to give the small remainders below better bits.
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) | (seed << 24);
    };
    const int32_t opcodes[] = {0x132, 0x156, 0x160, 0x161, 0x162, 0x163, 0x164, 0x165, 0x166, 0x167,
                               0x168, 0x169, 0x16A, 0x16B, 0x16C, 0x16D, 0x16E, 0x16F, 0x170, 0x171,
                               0x172, 0x173, 0x174, 0x175, 0x176, 0x17C, 0x17D, 0x17E, 0x17F, 0x198,
                               0x1F6, 0x1F7};
    int completed = 0;
    for (int iter = 0; iter < 20000; iter++) {
        fp_reset_state();
        if (rnd() % 4 == 0) fp_set_psl_bits(PSL_FU);
        R[14] = 0x8000;
        std::vector<int32_t> op(16);
        for (auto& w : op) {
            uint32_t k = rnd() % 4;
            // Mixes words that look like register numbers, addresses from 0x1000 to 0x3FFF, the
            // memory marker and arbitrary values. Arbitrary words alone would seldom form a usable
            // destination.
            w = static_cast<int32_t>(k == 0 ? rnd() % 16 : k == 1 ? 0x1000 + rnd() % 0x3000 : k == 2 ? 0xFFFFFFFF : rnd());
        }
        int32_t opc = opcodes[rnd() % (sizeof opcodes / sizeof opcodes[0])];
        int32_t spec = (rnd() & 1) ? static_cast<int32_t>(0x50 + rnd() % 16) : 0x61;
        HRun r = hx(opc, op, 0, spec, 0x1000 + rnd() % 0x3000);
        if (r.abort == 0) completed++;
    }
    // Aborts are accepted above, so this makes sure that enough runs got through to the result
    // writers.
    EXPECT_GT(completed, 1000);
}

}  // namespace

// The H instructions store their own results in the instruction history.
#include "cpu_fixture.h"

namespace {

using vaxtest::CpuTest;

TEST_F(CpuTest, HistoryShowsTheOctawordResult) {
    MODIFIER* h = nullptr;
    for (MODIFIER* m = cpu_dev.modifiers; m->mask != 0; m++)
        if (m->set_name && std::strcmp(m->set_name, "HISTORY") == 0) h = m;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->set_action(&cpu_unit, 0, "64", nullptr), SCPE_OK);
    // 0x08 and 0x10 are short floating literals with the exponent in bits 3-5: 0.5 x 2^1 = 1 and
    // 0.5 x 2^2 = 2. 0x54 is register mode, R4.
    EXPECT_EQ(run({0xFD, 0x61, 0x08, 0x10, 0x54, 0x00}), STOP_HALT);  // ADDH3 #1.0, #2.0, R4; HALT
    FILE* f = std::tmpfile();
    // Asks for two entries because HALT is recorded after the ADDH3.
    h->show_action(f, &cpu_unit, h->value, "2");
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    EXPECT_NE(out.find("-> 80004002 00000000 00000000 00000000"), std::string::npos) << out;  // 3.0
    // Puts the history length back to 0, since cpu_dev is shared with the other tests in the
    // program.
    ASSERT_EQ(h->set_action(&cpu_unit, 0, "0", nullptr), SCPE_OK);
}

}  // namespace
