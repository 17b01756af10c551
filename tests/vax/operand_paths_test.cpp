// The operand reads and result writes done in place by the opcode runners,
// against their long ways: a longword across a page boundary, one not
// aligned inside a page, the first touch of a page (a translation-buffer
// miss, then a hit), a fault in an autoincrement read and a write the page
// does not allow.
#include "mapped.h"

using namespace vaxtest;

namespace {

constexpr uint32_t PTE_KR = 3u << 27;  // protection: kernel read only
constexpr int32_t ACV = 0x20;

struct PathCase {
    const char* name;
    uint32_t at;                   // physical address of the longword
    std::vector<uint8_t> code;     // the second instruction hits the translation the first loaded
    uint32_t sp;                   // SP's physical address (0: the usual stack)
    uint32_t expect;               // the longword after the run, and R0 read back
};

// R1 = SYS | at, R2 = 0x88776655; the longword at `at` starts as 0x44332211.
const PathCase path_cases[] = {
    // MOVL (R1),R3; MOVL (R1),R0
    {"read across a page", 0x21FE, {0xD0, 0x61, 0x53, 0xD0, 0x61, 0x50, 0x00}, 0, 0x44332211},
    {"read unaligned in a page", 0x2101, {0xD0, 0x61, 0x53, 0xD0, 0x61, 0x50, 0x00}, 0, 0x44332211},
    // MOVL R2,(R1); MOVL (R1),R0
    {"write across a page", 0x21FE, {0xD0, 0x52, 0x61, 0xD0, 0x61, 0x50, 0x00}, 0, 0x88776655},
    {"write unaligned in a page", 0x2101, {0xD0, 0x52, 0x61, 0xD0, 0x61, 0x50, 0x00}, 0, 0x88776655},
    // PUSHL R2; MOVL (R1),R0
    {"push across a page", 0x21FE, {0xDD, 0x52, 0xD0, 0x61, 0x50, 0x00}, 0x2202, 0x88776655},
    // ADDL2 #1,(R1); MOVL (R1),R0
    {"add to memory across a page", 0x21FE, {0xC0, 0x01, 0x61, 0xD0, 0x61, 0x50, 0x00}, 0, 0x44332212},
};

class PathCases : public MappedTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathCases, InPlaceAndTheLongWayAgree) {
    const PathCase& c = GetParam();
    poke_l(c.at, 0x44332211);
    R[1] = static_cast<int32_t>(SYS | c.at);
    R[2] = static_cast<int32_t>(0x88776655);
    t_stat r = run_mapped(c.code, SYS | (c.sp ? c.sp : STACK));
    ASSERT_EQ(r, STOP_HALT);
    EXPECT_EQ(peek_l(c.at), c.expect);
    EXPECT_EQ(static_cast<uint32_t>(R[0]), c.expect);
    if (c.code[2] == 0x53) EXPECT_EQ(static_cast<uint32_t>(R[3]), c.expect) << "the first read";
    if (c.sp) EXPECT_EQ(static_cast<uint32_t>(SP), SYS | c.at);
}

INSTANTIATE_TEST_SUITE_P(Table, PathCases, ::testing::ValuesIn(path_cases), case_name);

// MOVL (R1)+, R0 from an invalid page: the fault leaves R1 as it was.
TEST_F(MappedTest, AutoincrementReadThatFaultsLeavesTheRegister) {
    set_valid(SYS | 0x4000, false);
    R[1] = static_cast<int32_t>(SYS | 0x4000);
    t_stat r = run_mapped({0xD0, 0x81, 0x50, 0x00}, SYS | STACK);
    expect_fault(r, TNV);
    EXPECT_EQ(static_cast<uint32_t>(R[1]), SYS | 0x4000);
    EXPECT_EQ(frame(2), SYS | CODE) << "the faulting instruction's PC";
}

// MOVL R2, (R1) into a page the kernel may only read: the fault leaves
// memory, the condition codes and the register alone.
TEST_F(MappedTest, WriteThePageForbidsFaults) {
    poke_l(pte_address(SYS | 0x4000), PTE_VALID | PTE_KR | (0x4000 >> 9));
    tlb_invalidate_all();
    poke_l(0x4000, 0x44332211);
    R[1] = static_cast<int32_t>(SYS | 0x4000);
    R[2] = 0;
    t_stat r = run_mapped({0xD0, 0x52, 0x61, 0x00}, SYS | STACK, PSL_KERNEL_IPL31 | CC_N);
    expect_fault(r, ACV);
    EXPECT_EQ(peek_l(0x4000), 0x44332211u);
    EXPECT_EQ(frame(2), SYS | CODE);
    EXPECT_EQ(frame(3) & CC_MASK, static_cast<uint32_t>(CC_N)) << "condition codes as before the MOVL";
}

}  // namespace
