// Bit-field and single-bit branch instructions: results and condition codes
// from a table of cases, fields in memory (across longwords, unaligned
// bases, negative positions) and in registers (continuing into the next
// register), and the reserved operand and addressing faults.
#include "instr_table.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

// Memory at 0x2000 for the cases that use it: the quadword
// 0xFEDCBA98'87654321. @#0x2000 is 9F 00 20 00 00.
const MemBytes kField = mem_l(0x2000, {0x87654321, 0xFEDCBA98});

// The bit branches skip "INCL R6" (D6 56) when taken: R6 = 0 taken, 1 not.
const InstrCase field_cases[] = {
    // EXTZV/EXTV pos, size, base, R0
    {"extzv continues into next register", {0xEF, 0x1E, 0x08, 0x55, 0x50}, {{5, 0xC0000000}, {6, 0x3F}}, C, {},
     {{0, 0xFF}, {5, 0xC0000000}, {6, 0x3F}}, C, {}, NONE},
    {"extv sign extends", {0xEE, 0x1E, 0x08, 0x55, 0x50}, {{5, 0xC0000000}, {6, 0x3F}}, 0, {},
     {{0, 0xFFFFFFFF}}, N, {}, NONE},
    {"extzv R13 continues into SP", {0xEF, 0x1E, 0x08, 0x5D, 0x50}, {{13, 0xC0000000}}, 0, {}, {{0, 3}}, 0, {}, NONE},
    {"extzv SP continuing past SP", {0xEF, 0x1E, 0x08, 0x5E, 0x50}, {{0, 0x55}}, 0, {}, {{0, 0x55}}, 0, {}, RESAD},
    {"extzv SP field within SP", {0xEF, 0x0C, 0x04, 0x5E, 0x50}, {{0, 0x55}}, 0, {}, {{0, 3}}, 0, {}, NONE},
    {"extzv size 33", {0xEF, 0x00, 0x21, 0x51, 0x50}, {{0, 0x55}}, 0, {}, {{0, 0x55}}, 0, {}, RESOP},
    {"extzv register position 32", {0xEF, 0x20, 0x01, 0x51, 0x50}, {{0, 0x55}}, 0, {}, {{0, 0x55}}, 0, {}, RESOP},
    {"extzv size 0 ignores position", {0xEF, 0x20, 0x00, 0x51, 0x50}, {{0, 0x55}}, N | C, {}, {{0, 0}}, Z | C, {},
     NONE},
    {"extzv memory", {0xEF, 0x04, 0x0C, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {}, 0, {kField}, {{0, 0x432}}, 0, {},
     NONE},
    {"extzv memory across longwords", {0xEF, 0x18, 0x10, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {}, 0, {kField},
     {{0, 0x9887}}, 0, {}, NONE},
    {"extzv unaligned base", {0xEF, 0x14, 0x10, 0x9F, 0x01, 0x20, 0x00, 0x00, 0x50}, {}, 0, {kField},
     {{0, 0xA988}}, 0, {}, NONE},
    {"extzv negative position", {0xEF, 0x8F, 0xF8, 0xFF, 0xFF, 0xFF, 0x08, 0x9F, 0x04, 0x20, 0x00, 0x00, 0x50}, {},
     0, {kField}, {{0, 0x87}}, 0, {}, NONE},
    {"extv 32 bits of memory", {0xEE, 0x00, 0x20, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {}, 0, {kField},
     {{0, 0x87654321}}, N, {}, NONE},
    {"extv one set bit", {0xEE, 0x07, 0x01, 0x51, 0x50}, {{1, 0x80}}, 0, {}, {{0, 0xFFFFFFFF}}, N, {}, NONE},
    {"extzv memory size 33", {0xEF, 0x00, 0x21, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {{0, 0x55}}, 0, {kField},
     {{0, 0x55}}, 0, {}, RESOP},
    // CMPZV/CMPV pos, size, R1, R2
    {"cmpzv equal", {0xED, 0x00, 0x08, 0x51, 0x52}, {{1, 0x1FF}, {2, 0xFF}}, N | V | C, {}, {}, Z, {}, NONE},
    {"cmpv field is signed", {0xEC, 0x00, 0x08, 0x51, 0x52}, {{1, 0xFF}, {2, 0xFF}}, 0, {}, {}, N, {}, NONE},
    {"cmpzv unsigned less", {0xED, 0x00, 0x08, 0x51, 0x52}, {{1, 1}, {2, 0x80000000}}, 0, {}, {}, C, {}, NONE},
    {"cmpzv across registers", {0xED, 0x1C, 0x08, 0x51, 0x53}, {{1, 0x50000000}, {2, 0xA}, {3, 0xA5}}, 0, {}, {},
     Z, {}, NONE},
    {"cmpv size 33", {0xEC, 0x00, 0x21, 0x51, 0x52}, {}, 0, {}, {}, 0, {}, RESOP},
    // FFS/FFC startpos, size, base, R0
    {"ffs finds", {0xEA, 0x00, 0x20, 0x51, 0x50}, {{1, 0x100}}, N | Z | V | C, {}, {{0, 8}}, 0, {}, NONE},
    {"ffs none", {0xEA, 0x00, 0x20, 0x51, 0x50}, {{1, 0}}, 0, {}, {{0, 32}}, Z, {}, NONE},
    {"ffs memory from position 4", {0xEA, 0x04, 0x08, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x50}, {}, 0, {kField},
     {{0, 5}}, 0, {}, NONE},
    {"ffc none", {0xEB, 0x04, 0x08, 0x51, 0x50}, {{1, 0x0FF0}}, 0, {}, {{0, 12}}, Z, {}, NONE},
    {"ffc finds", {0xEB, 0x04, 0x08, 0x51, 0x50}, {{1, 0x07F0}}, 0, {}, {{0, 11}}, 0, {}, NONE},
    {"ffs into next register", {0xEA, 0x1C, 0x08, 0x51, 0x50}, {{1, 0}, {2, 4}}, 0, {}, {{0, 34}}, 0, {}, NONE},
    {"ffs size 0", {0xEA, 0x05, 0x00, 0x51, 0x50}, {{1, 0xFF}}, 0, {}, {{0, 5}}, Z, {}, NONE},
    // INSV R1, pos, size, base
    {"insv register", {0xF0, 0x51, 0x04, 0x08, 0x52}, {{1, 0xAB}, {2, 0xFFFFFFFF}}, N | C, {},
     {{2, 0xFFFFFABF}}, N | C, {}, NONE},
    {"insv continues into next register", {0xF0, 0x51, 0x1C, 0x08, 0x52}, {{1, 0xAB}, {2, 0}, {3, 0xFFFFFFFF}}, 0,
     {}, {{2, 0xB0000000}, {3, 0xFFFFFFFA}}, 0, {}, NONE},
    {"insv SP continuing past SP", {0xF0, 0x51, 0x1C, 0x08, 0x5E}, {{1, 0xAB}}, 0, {}, {{14, STACK}}, 0, {},
     RESAD},
    {"insv size 33", {0xF0, 0x51, 0x00, 0x21, 0x52}, {{2, 7}}, 0, {}, {{2, 7}}, 0, {}, RESOP},
    {"insv register position 32", {0xF0, 0x51, 0x20, 0x01, 0x52}, {{2, 7}}, 0, {}, {{2, 7}}, 0, {}, RESOP},
    {"insv size 0", {0xF0, 0x51, 0x20, 0x00, 0x52}, {{1, 0xFF}, {2, 7}}, 0, {}, {{2, 7}}, 0, {}, NONE},
    {"insv memory across longwords", {0xF0, 0x51, 0x1C, 0x08, 0x9F, 0x00, 0x20, 0x00, 0x00}, {{1, 0xAB}}, 0,
     {kField}, {}, 0, {mem_l(0x2000, {0xB7654321, 0xFEDCBA9A})}, NONE},
    {"insv memory unaligned base", {0xF0, 0x51, 0x04, 0x08, 0x9F, 0x01, 0x20, 0x00, 0x00}, {{1, 0x0C}}, 0,
     {kField}, {}, 0, {mem_l(0x2000, {0x8760C321, 0xFEDCBA98})}, NONE},
    {"insv 32 bits of memory", {0xF0, 0x51, 0x00, 0x20, 0x9F, 0x00, 0x20, 0x00, 0x00}, {{1, 0x11223344}}, 0,
     {kField}, {}, 0, {mem_l(0x2000, {0x11223344, 0xFEDCBA98})}, NONE},
    // Bit branches: pos, base, displacement 2 over INCL R6
    {"bbs taken", {0xE0, 0x03, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, N | V, {}, {{1, 8}, {6, 0}}, N | V, {}, NONE},
    {"bbs not taken", {0xE0, 0x02, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 8}, {6, 1}}, 0, {}, NONE},
    {"bbc taken", {0xE1, 0x02, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 8}, {6, 0}}, 0, {}, NONE},
    {"bbss sets, branches on old", {0xE2, 0x02, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 0xC}, {6, 1}}, 0,
     {}, NONE},
    {"bbcs sets, taken", {0xE3, 0x02, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 0xC}, {6, 0}}, 0, {}, NONE},
    {"bbsc clears, taken", {0xE4, 0x03, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 0}, {6, 0}}, 0, {}, NONE},
    {"bbcc clears, not taken", {0xE5, 0x03, 0x51, 0x02, 0xD6, 0x56}, {{1, 8}}, 0, {}, {{1, 0}, {6, 1}}, 0, {},
     NONE},
    {"bbssi bit 31", {0xE6, 0x1F, 0x51, 0x02, 0xD6, 0x56}, {{1, 0}}, 0, {}, {{1, 0x80000000}, {6, 1}}, 0, {}, NONE},
    {"bbcci bit 31", {0xE7, 0x1F, 0x51, 0x02, 0xD6, 0x56}, {{1, 0x80000000}}, 0, {}, {{1, 0}, {6, 1}}, 0, {},
     NONE},
    {"bbs register position 32", {0xE0, 0x20, 0x50, 0x02, 0xD6, 0x56}, {}, 0, {}, {{6, 0}}, 0, {}, RESOP},
    {"bbss register position 32", {0xE2, 0x20, 0x51, 0x02, 0xD6, 0x56}, {{1, 5}}, 0, {}, {{1, 5}, {6, 0}}, 0, {},
     RESOP},
    {"bbc memory position 32", {0xE1, 0x20, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x02, 0xD6, 0x56}, {}, 0, {kField},
     {{6, 0}}, 0, {}, NONE},
    {"bbs memory position 35", {0xE0, 0x23, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x02, 0xD6, 0x56}, {}, 0, {kField},
     {{6, 0}}, 0, {}, NONE},
    {"bbss memory", {0xE2, 0x0A, 0x9F, 0x00, 0x20, 0x00, 0x00, 0x02, 0xD6, 0x56}, {}, 0, {kField}, {{6, 1}}, 0,
     {mem_l(0x2000, {0x87654721})}, NONE},
    {"bbcc memory negative position",
     {0xE5, 0x8F, 0xFD, 0xFF, 0xFF, 0xFF, 0x9F, 0x01, 0x20, 0x00, 0x00, 0x02, 0xD6, 0x56}, {}, 0, {kField},
     {{6, 1}}, 0, {mem_l(0x2000, {0x87654301})}, NONE},
    // BLBS/BLBC R1, displacement 2 over INCL R6
    {"blbs taken", {0xE8, 0x51, 0x02, 0xD6, 0x56}, {{1, 3}}, Z, {}, {{6, 0}}, Z, {}, NONE},
    {"blbc not taken", {0xE9, 0x51, 0x02, 0xD6, 0x56}, {{1, 3}}, 0, {}, {{6, 1}}, 0, {}, NONE},
    {"blbc literal taken", {0xE9, 0x02, 0x02, 0xD6, 0x56}, {}, 0, {}, {{6, 0}}, 0, {}, NONE},
};

class FieldCases : public InstrTest {};

TEST_P(FieldCases, ResultsAndConditionCodes) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, FieldCases, ::testing::ValuesIn(field_cases), case_name);

// A field instruction whose destination decoding moves a register still
// takes R[n + 1] as it was when the base was decoded.
TEST_F(CpuTest, FieldNextRegisterAsDecoded) {
    // EXTZV #28, #8, R1, (R2)+ with R2 the continuation of the field
    R[1] = 0x50000000;
    R[2] = 0x2000;
    t_stat r = run({0xEF, 0x1C, 0x08, 0x51, 0x82, 0x00});
    ASSERT_EQ(r, STOP_HALT);
    EXPECT_EQ(peek_l(0x2000), 0x05u);  // with R2 after its increment it would be 0x45
    EXPECT_EQ(R[2], 0x2004);
}

// BBSS, BBCC and their interlocked forms are loop instructions: a taken
// branch to themselves at IPL 31 stops the run.
TEST_F(CpuTest, BitBranchToItselfStops) {
    struct { uint8_t opc; uint32_t r1; } cases[] = {{0xE2, 1}, {0xE5, 0}, {0xE6, 1}, {0xE7, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.opc));
        R[1] = static_cast<int32_t>(c.r1);
        t_stat r = run({c.opc, 0x00, 0x51, 0xFC});
        EXPECT_EQ(r, STOP_LOOP);
        EXPECT_EQ(PC, static_cast<int32_t>(CODE));
    }
}

}  // namespace
