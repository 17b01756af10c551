// Integer, logical, move and convert instructions: results and condition
// codes from a table of cases, overflow traps, divide by zero, large shifts.
#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;
constexpr int32_t NO_TRAP = -1;
constexpr int32_t ARITH = 0x34;

struct IntCase {
    const char* name;
    std::vector<uint8_t> code;  // one instruction; a HALT follows
    uint32_t r[6];              // R0..R5 before
    int32_t cc_in;              // condition codes before
    uint32_t r0, r1;            // R0, R1 after
    int32_t cc_out;
    int32_t trap;               // SCB offset of the trap taken with PSL<IV> set, or NO_TRAP
};

// Register operands: R1..R5 sources, R0 (and R1) destination.
const IntCase int_cases[] = {
    // ADDL3 R1, R2, R0
    {"addl3 plain", {0xC1, 0x51, 0x52, 0x50}, {0, 1, 2}, 0, 3, 1, 0, NO_TRAP},
    {"addl3 overflow", {0xC1, 0x51, 0x52, 0x50}, {0, 0x7FFFFFFF, 1}, 0, 0x80000000, 0x7FFFFFFF, N | V, ARITH},
    {"addl3 carry", {0xC1, 0x51, 0x52, 0x50}, {0, 0xFFFFFFFF, 1}, 0, 0, 0xFFFFFFFF, Z | C, NO_TRAP},
    {"addl3 both", {0xC1, 0x51, 0x52, 0x50}, {0, 0x80000000, 0x80000000}, 0, 0, 0x80000000, Z | V | C, ARITH},
    // ADDB3 and ADDW3 keep the rest of the destination register
    {"addb3 overflow", {0x81, 0x51, 0x52, 0x50}, {0x12345600, 0x7F, 1}, 0, 0x12345680, 0x7F, N | V, ARITH},
    {"addw3 carry", {0xA1, 0x51, 0x52, 0x50}, {0xABCD1234, 0xFFFF, 1}, 0, 0xABCD0000, 0xFFFF, Z | C, NO_TRAP},
    // ADDL2 R1, R0
    {"addl2", {0xC0, 0x51, 0x50}, {10, 5}, C, 15, 5, 0, NO_TRAP},
    // SUBL3 R1, R2, R0: R0 = R2 - R1
    {"subl3 plain", {0xC3, 0x51, 0x52, 0x50}, {0, 3, 5}, 0, 2, 3, 0, NO_TRAP},
    {"subl3 borrow", {0xC3, 0x51, 0x52, 0x50}, {0, 5, 3}, 0, 0xFFFFFFFE, 5, N | C, NO_TRAP},
    {"subl3 overflow", {0xC3, 0x51, 0x52, 0x50}, {0, 1, 0x80000000}, 0, 0x7FFFFFFF, 1, V, ARITH},
    {"subb3 borrow", {0x83, 0x51, 0x52, 0x50}, {0, 1, 0}, 0, 0xFF, 1, N | C, NO_TRAP},
    {"subw2 overflow", {0xA2, 0x51, 0x50}, {0x8000, 1}, 0, 0x7FFF, 1, V, ARITH},
    // MULL3 R1, R2, R0
    {"mull3 negative", {0xC5, 0x51, 0x52, 0x50}, {0, 0xFFFFFFFD, 4}, C, 0xFFFFFFF4, 0xFFFFFFFD, N, NO_TRAP},
    {"mull3 overflow", {0xC5, 0x51, 0x52, 0x50}, {0, 0x10000, 0x10000}, 0, 0, 0x10000, Z | V, ARITH},
    {"mulb3 overflow", {0x85, 0x51, 0x52, 0x50}, {0, 16, 16}, 0, 0, 16, Z | V, ARITH},
    {"mulw3 fits", {0xA5, 0x51, 0x52, 0x50}, {0, 0xFFFF, 0x7FFF}, 0, 0x8001, 0xFFFF, N, NO_TRAP},
    // DIVL3 R1, R2, R0: R0 = R2 / R1
    {"divl3 plain", {0xC7, 0x51, 0x52, 0x50}, {0, 2, 7}, C, 3, 2, 0, NO_TRAP},
    {"divl3 truncates", {0xC7, 0x51, 0x52, 0x50}, {0, 2, 0xFFFFFFF9}, 0, 0xFFFFFFFD, 2, N, NO_TRAP},
    {"divl3 overflow", {0xC7, 0x51, 0x52, 0x50}, {0, 0xFFFFFFFF, 0x80000000}, 0, 0x80000000, 0xFFFFFFFF, N | V, ARITH},
    {"divb3 overflow", {0x87, 0x51, 0x52, 0x50}, {0, 0xFF, 0x80}, 0, 0x80, 0xFF, N | V, ARITH},
    // DIVL2 R1, R0: by zero the quotient stays
    {"divl2 plain", {0xC6, 0x51, 0x50}, {100, 7}, 0, 14, 7, 0, NO_TRAP},
    // INCL R0, DECL R0
    {"incl overflow", {0xD6, 0x50}, {0x7FFFFFFF}, 0, 0x80000000, 0, N | V, ARITH},
    {"incl carry", {0xD6, 0x50}, {0xFFFFFFFF}, 0, 0, 0, Z | C, NO_TRAP},
    {"decl borrow", {0xD7, 0x50}, {0}, 0, 0xFFFFFFFF, 0, N | C, NO_TRAP},
    {"decb overflow", {0x97, 0x50}, {0x80}, 0, 0x7F, 0, V, ARITH},
    // ADWC R1, R0 and SBWC R1, R0 use the carry in
    {"adwc carry in", {0xD8, 0x51, 0x50}, {1, 1}, C, 3, 1, 0, NO_TRAP},
    {"adwc carry out", {0xD8, 0x51, 0x50}, {0xFFFFFFFF, 0}, C, 0, 0, Z | C, NO_TRAP},
    {"sbwc borrow in", {0xD9, 0x51, 0x50}, {5, 1}, C, 3, 1, 0, NO_TRAP},
    {"sbwc borrow out", {0xD9, 0x51, 0x50}, {0, 0}, C, 0xFFFFFFFF, 0, N | C, NO_TRAP},
    // MNEGL R1, R0
    {"mnegl zero", {0xCE, 0x51, 0x50}, {9, 0}, C, 0, 0, Z, NO_TRAP},
    {"mnegl one", {0xCE, 0x51, 0x50}, {9, 1}, 0, 0xFFFFFFFF, 1, N | C, NO_TRAP},
    {"mnegl most negative", {0xCE, 0x51, 0x50}, {9, 0x80000000}, 0, 0x80000000, 0x80000000, N | V | C, ARITH},
    // MCOML, BISL3, BICL3, XORL3, BITL: C is kept, V cleared
    {"mcoml", {0xD2, 0x51, 0x50}, {0, 0x0F0F0F0F}, C | V, 0xF0F0F0F0, 0x0F0F0F0F, N | C, NO_TRAP},
    {"bisl3", {0xC9, 0x51, 0x52, 0x50}, {0, 0xF0, 0x0F}, 0, 0xFF, 0xF0, 0, NO_TRAP},
    {"bicl3", {0xCB, 0x51, 0x52, 0x50}, {0, 0xFF, 0xFF}, C, 0, 0xFF, Z | C, NO_TRAP},
    {"xorl3", {0xCD, 0x51, 0x52, 0x50}, {0, 0xFFFF0000, 0xFFFFFFFF}, 0, 0xFFFF, 0xFFFF0000, 0, NO_TRAP},
    {"bitl zero", {0xD3, 0x51, 0x52}, {7, 0xF0, 0x0F}, C, 7, 0xF0, Z | C, NO_TRAP},
    {"bitb negative", {0x93, 0x51, 0x52}, {7, 0x80, 0xFF}, 0, 7, 0x80, N, NO_TRAP},
    // CMPL R1, R2 and TSTL R1
    {"cmpl less", {0xD1, 0x51, 0x52}, {0, 1, 2}, 0, 0, 1, N | C, NO_TRAP},
    {"cmpl signed vs unsigned", {0xD1, 0x51, 0x52}, {0, 0xFFFFFFFF, 1}, 0, 0, 0xFFFFFFFF, N, NO_TRAP},
    {"cmpl greater unsigned", {0xD1, 0x51, 0x52}, {0, 1, 0xFFFFFFFF}, 0, 0, 1, C, NO_TRAP},
    {"cmpl equal", {0xD1, 0x51, 0x52}, {0, 5, 5}, 0, 0, 5, Z, NO_TRAP},
    {"cmpb byte only", {0x91, 0x51, 0x52}, {0, 0x1FF, 0x2FF}, 0, 0, 0x1FF, Z, NO_TRAP},
    {"tstl zero clears C", {0xD5, 0x51}, {0, 0}, C | V, 0, 0, Z, NO_TRAP},
    {"tstw negative", {0xB5, 0x51}, {0, 0x8000}, 0, 0, 0x8000, N, NO_TRAP},
    // ASHL count, R2, R0
    {"ashl left", {0x78, 0x04, 0x52, 0x50}, {0, 0, 1}, 0, 16, 0, 0, NO_TRAP},
    {"ashl into sign", {0x78, 0x1F, 0x52, 0x50}, {0, 0, 1}, 0, 0x80000000, 0, N | V, ARITH},
    {"ashl by 32", {0x78, 0x20, 0x52, 0x50}, {0, 0, 1}, 0, 0, 0, Z | V, ARITH},
    {"ashl zero by 63", {0x78, 0x3F, 0x52, 0x50}, {0, 0, 0}, 0, 0, 0, Z, NO_TRAP},
    {"ashl right", {0x78, 0x8F, 0xFF, 0x52, 0x50}, {0, 0, 0xFFFFFFFC}, C, 0xFFFFFFFE, 0, N, NO_TRAP},
    {"ashl right by 40 negative", {0x78, 0x8F, 0xD8, 0x52, 0x50}, {0, 0, 0xFFFFFFFB}, 0, 0xFFFFFFFF, 0, N, NO_TRAP},
    {"ashl right by 40 positive", {0x78, 0x8F, 0xD8, 0x52, 0x50}, {0, 0, 5}, 0, 0, 0, Z, NO_TRAP},
    {"ashl right by 128", {0x78, 0x8F, 0x80, 0x52, 0x50}, {0, 0, 0x80000000}, 0, 0xFFFFFFFF, 0, N, NO_TRAP},
    // ROTL count, R2, R0
    {"rotl left", {0x9C, 0x01, 0x52, 0x50}, {0, 0, 0x80000001}, C, 3, 0, C, NO_TRAP},
    {"rotl right", {0x9C, 0x8F, 0xFF, 0x52, 0x50}, {0, 0, 1}, 0, 0x80000000, 0, N, NO_TRAP},
    // Moves keep C, clear V
    {"movl", {0xD0, 0x51, 0x50}, {0, 0x80000000}, C | V, 0x80000000, 0x80000000, N | C, NO_TRAP},
    {"movb keeps upper", {0x90, 0x51, 0x50}, {0x11223344, 0x00}, 0, 0x11223300, 0, Z, NO_TRAP},
    {"movzbl", {0x9A, 0x51, 0x50}, {0x12345678, 0xFF}, 0, 0xFF, 0xFF, 0, NO_TRAP},
    {"movzwl", {0x3C, 0x51, 0x50}, {0, 0x18000}, 0, 0x8000, 0x18000, 0, NO_TRAP},
    {"clrl", {0xD4, 0x50}, {5}, N | V | C, 0, 0, Z | C, NO_TRAP},
    {"movq", {0x7D, 0x52, 0x50}, {0, 0, 1, 0x80000000}, 0, 1, 0x80000000, N, NO_TRAP},
    {"clrq", {0x7C, 0x50}, {5, 6}, 0, 0, 0, Z, NO_TRAP},
    // Converts: widening exact, narrowing sets V when bits are lost
    {"cvtbl", {0x98, 0x51, 0x50}, {0, 0x80}, C, 0xFFFFFF80, 0x80, N, NO_TRAP},
    {"cvtwl", {0x32, 0x51, 0x50}, {0, 0x7FFF}, 0, 0x7FFF, 0x7FFF, 0, NO_TRAP},
    {"cvtlb fits", {0xF6, 0x51, 0x50}, {0, 0xFFFFFF80}, 0, 0x80, 0xFFFFFF80, N, NO_TRAP},
    {"cvtlb overflow", {0xF6, 0x51, 0x50}, {0, 0x80}, 0, 0x80, 0x80, N | V, ARITH},
    {"cvtlw overflow", {0xF7, 0x51, 0x50}, {0, 0x12345}, 0, 0x2345, 0x12345, V, ARITH},
    {"cvtwb overflow", {0x33, 0x51, 0x50}, {0, 0x100}, 0, 0, 0x100, Z | V, ARITH},
    // EMUL R1, R2, R3, R0 (product into R0:R1)
    {"emul", {0x7A, 0x51, 0x52, 0x53, 0x50}, {0, 0x10000, 0x10000, 0xFFFFFFFF}, C, 0xFFFFFFFF, 0, 0, NO_TRAP},
    {"emul negative", {0x7A, 0x51, 0x52, 0x53, 0x50}, {0, 0xFFFFFFFF, 2, 0}, 0, 0xFFFFFFFE, 0xFFFFFFFF, N, NO_TRAP},
    // MOVAL and PUSHAL of a displacement address; MOVPSL
    {"moval", {0xDE, 0xA1, 0x10, 0x50}, {0, 0x2000}, C, 0x2010, 0x2000, C, NO_TRAP},
    {"movpsl", {0xDC, 0x50}, {0}, N | C, PSL_KERNEL_IPL31 | N | C, 0, N | C, NO_TRAP},
    // BISPSW, BICPSW change the condition codes as the mask says
    {"bispsw", {0xB8, 0x05}, {0}, 0, 0, 0, Z | C, NO_TRAP},
    {"bicpsw", {0xB9, 0x09}, {0}, N | Z | V | C, 0, 0, Z | V, NO_TRAP},
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class IntCases : public CpuTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IntCases, ResultAndConditionCodes) {
    const IntCase& c = GetParam();
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);  // HALT
    for (int i = 0; i < 6; i++) R[i] = static_cast<int32_t>(c.r[i]);
    PSL = PSL_KERNEL_IPL31 | c.cc_in;
    t_stat r = run(code);
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(static_cast<uint32_t>(R[0]), c.r0);
    EXPECT_EQ(static_cast<uint32_t>(R[1]), c.r1);
    EXPECT_EQ(cc(), c.cc_out);
    EXPECT_EQ(cpu_last_exception, -1);
}

// With PSL<IV> set, an instruction that sets V traps after storing its result.
TEST_P(IntCases, OverflowTrapWithIV) {
    const IntCase& c = GetParam();
    std::vector<uint8_t> code = c.code;
    code.push_back(0x00);
    for (int i = 0; i < 6; i++) R[i] = static_cast<int32_t>(c.r[i]);
    PSL = PSL_KERNEL_IPL31 | PSL_IV | c.cc_in;
    t_stat r = run(code);
    if (c.code[0] != 0xDC) {  // MOVPSL shows IV
        EXPECT_EQ(static_cast<uint32_t>(R[0]), c.r0);
    }
    if (c.trap == NO_TRAP) {
        EXPECT_EQ(r, STOP_HALT);
        EXPECT_EQ(cpu_last_exception, -1);
    } else {
        expect_exception(r, c.trap);
        EXPECT_EQ(peek_l(static_cast<uint32_t>(SP)), static_cast<uint32_t>(TRAP_INTOV));  // the trap code
        EXPECT_EQ(frame_pc(1), CODE + c.code.size()) << "a trap: after the instruction";
        EXPECT_TRUE(frame_psl(1) & CC_V);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IntCases, ::testing::ValuesIn(int_cases), case_name);

// Divide by zero always traps (code 2), whatever PSL<IV> says; DIVx2 leaves
// the quotient, DIVx3 stores the dividend.
TEST_F(CpuTest, DivideByZeroTrapsAlways) {
    struct { std::vector<uint8_t> code; uint32_t r0; } cases[] = {
        {{0xC6, 0x51, 0x50, 0x00}, 1234},         // DIVL2 R1, R0
        {{0xC7, 0x51, 0x52, 0x50, 0x00}, 77},     // DIVL3 R1, R2, R0
        {{0x86, 0x51, 0x50, 0x00}, 1234},         // DIVB2 R1, R0 (byte 0xD2 stays)
    };
    for (auto& c : cases) {
        SetUp();
        R[0] = 1234;
        R[1] = 0;
        R[2] = 77;
        t_stat r = run(c.code);
        expect_exception(r, 0x34);
        EXPECT_EQ(static_cast<uint32_t>(R[0]), c.r0);
        EXPECT_EQ(trpirq >> TRPIRQ_TRAP_SHIFT, 0) << "taken";
        EXPECT_EQ(peek_l(static_cast<uint32_t>(SP)), static_cast<uint32_t>(TRAP_DIVZRO));
        EXPECT_TRUE(frame_psl(1) & CC_V);
    }
}

// EDIV by zero: V, the quotient is the dividend's low longword, remainder 0,
// and the divide-by-zero trap.
TEST_F(CpuTest, EdivByZero) {
    R[3] = 0;
    R[4] = 0x12345678;
    R[5] = 1;
    R[0] = R[1] = 99;
    t_stat r = run({0x7B, 0x53, 0x54, 0x50, 0x51, 0x00});  // EDIV R3, R4, R0, R1
    expect_exception(r, 0x34);
    EXPECT_EQ(R[0], 0x12345678);
    EXPECT_EQ(R[1], 0);
}

// INDEX out of range stores the result and then traps with the subscript
// code, enabled or not.
TEST_F(CpuTest, IndexSubscriptRange) {
    struct { int32_t sub; bool trap; } cases[] = {{3, false}, {0, false}, {9, false}, {10, true}, {-1, true}};
    for (auto& c : cases) {
        SetUp();
        R[1] = c.sub;   // subscript
        R[2] = 0;       // low
        R[3] = 9;       // high
        R[4] = 4;       // size
        R[5] = 2;       // indexin
        t_stat r = run({0x0A, 0x51, 0x52, 0x53, 0x54, 0x55, 0x50, 0x00});
        EXPECT_EQ(R[0], (2 + c.sub) * 4) << c.sub;
        if (c.trap) {
            expect_exception(r, 0x34);
        } else {
            EXPECT_EQ(r, STOP_HALT) << c.sub;
        }
    }
}

// ADAWI: a word in memory must be word aligned.
TEST_F(CpuTest, AdawiAlignment) {
    poke_l(0x2000, 0x00017FFF);
    R[2] = 0x2000;
    t_stat r = run({0x58, 0x01, 0x62, 0x00});  // ADAWI #1, (R2)
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(peek_l(0x2000), 0x00018000u);
    EXPECT_EQ(cc(), N | V);

    SetUp();
    R[2] = 0x2001;
    r = run({0x58, 0x01, 0x62, 0x00});
    expect_exception(r, 0x18);
    EXPECT_EQ(frame_pc(), CODE) << "a fault: the instruction itself";
}

// Memory operands of each size, read and written.
TEST_F(CpuTest, MemoryOperands) {
    poke_l(0x2000, 0x11223344);
    poke_l(0x2004, 0x55667788);
    R[2] = 0x2000;
    // MOVQ (R2), @#2010 ; MOVW 2(R2), R0 ; ADDB2 #1, 1(R2) ; HALT
    t_stat r = run({0x7D, 0x62, 0x9F, 0x10, 0x20, 0x00, 0x00, 0xB0, 0xA2, 0x02, 0x50, 0x80, 0x01,
                    0xA2, 0x01, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(peek_l(0x2010), 0x11223344u);
    EXPECT_EQ(peek_l(0x2014), 0x55667788u);
    EXPECT_EQ(R[0] & 0xFFFF, 0x1122);
    EXPECT_EQ(peek_l(0x2000), 0x11223444u);
}

// Unaligned longwords across a longword boundary.
TEST_F(CpuTest, UnalignedLongword) {
    poke_l(0x2000, 0xDDCCBBAA);
    poke_l(0x2004, 0x44332211);
    R[2] = 0x2003;
    t_stat r = run({0xD0, 0x62, 0x50, 0xD0, 0x8F, 0x78, 0x56, 0x34, 0x12, 0xA2, 0x04, 0x00});
    // MOVL (R2), R0 ; MOVL #12345678, 4(R2)
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(static_cast<uint32_t>(R[0]), 0x332211DDu);
    EXPECT_EQ(peek_l(0x2004), 0x78332211u);
    EXPECT_EQ(peek_l(0x2008), 0x00123456u);
}

}  // namespace
