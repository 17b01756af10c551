// The operand reads and result writes done in place by the opcode runners,
// against their long ways: a longword across a page boundary, one not
// aligned inside a page, the first touch of a page (a translation-buffer
// miss, then a hit), a fault in an autoincrement read and a write the page
// does not allow; and the host pages behind the in-place paths, which must
// follow every change of a translation within a run.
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
    if (c.code[2] == 0x53) {
        EXPECT_EQ(static_cast<uint32_t>(R[3]), c.expect) << "the first read";
    }
    if (c.sp) {
        EXPECT_EQ(static_cast<uint32_t>(SP), SYS | c.at);
    }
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

constexpr uint32_t PTE_M = 0x04000000u;
constexpr uint32_t PTE_KW = 2u << 27;  // protection: kernel reads and writes, no other mode
constexpr uint8_t TBIA = 0x39, TBIS = 0x3A;

uint32_t pte_to(uint32_t pa, uint32_t prot = PTE_UW) { return PTE_VALID | prot | (pa >> 9); }

// The data page SYS | 0x4000 is used once, then remapped onto 0x5000 in
// memory and invalidated; the second use must see the new page.
struct RemapCase {
    const char* name;
    std::vector<uint8_t> first, invalidate, second;
    uint32_t at_4000, at_5000, r0;
};

// R1 = SYS | 0x4000, R2 and R7 the values written, R4 the new PTE, R5 its
// address, R6 = R1.
const RemapCase remap_cases[] = {
    {"read after TBIS", {0xD0, 0x61, 0x53}, {0xDA, 0x56, TBIS}, {0xD0, 0x61, 0x50}, 0x11111111, 0x22222222, 0x22222222},
    {"read after TBIA", {0xD0, 0x61, 0x53}, {0xDA, 0x00, TBIA}, {0xD0, 0x61, 0x50}, 0x11111111, 0x22222222, 0x22222222},
    {"write after TBIS", {0xD0, 0x52, 0x61}, {0xDA, 0x56, TBIS}, {0xD0, 0x57, 0x61}, 0xAAAAAAAA, 0x77777777, 0},
    {"modify after TBIS", {0xC0, 0x01, 0x61}, {0xDA, 0x56, TBIS}, {0xC0, 0x01, 0x61}, 0x11111112, 0x22222223, 0},
    // Without an invalidation the translation buffer still maps the old page.
    {"read without invalidation", {0xD0, 0x61, 0x53}, {0x01}, {0xD0, 0x61, 0x50}, 0x11111111, 0x22222222, 0x11111111},
};

class RemapCases : public MappedTest, public ::testing::WithParamInterface<RemapCase> {};

TEST_P(RemapCases, TheSecondUseFollowsTheTranslationBuffer) {
    const RemapCase& c = GetParam();
    poke_l(0x4000, 0x11111111);
    poke_l(0x5000, 0x22222222);
    R[1] = R[6] = static_cast<int32_t>(SYS | 0x4000);
    R[2] = static_cast<int32_t>(0xAAAAAAAA);
    R[7] = 0x77777777;
    R[4] = static_cast<int32_t>(pte_to(0x5000));
    R[5] = static_cast<int32_t>(SYS | pte_address(SYS | 0x4000));
    R[0] = 0;
    std::vector<uint8_t> code = c.first;
    code.insert(code.end(), {0xD0, 0x54, 0x65});  // MOVL R4,(R5): the new PTE
    code.insert(code.end(), c.invalidate.begin(), c.invalidate.end());
    code.insert(code.end(), c.second.begin(), c.second.end());
    code.push_back(0x00);
    ASSERT_EQ(run_mapped(code, SYS | STACK), STOP_HALT);
    EXPECT_EQ(peek_l(0x4000), c.at_4000);
    EXPECT_EQ(peek_l(0x5000), c.at_5000);
    EXPECT_EQ(static_cast<uint32_t>(R[0]), c.r0);
}

INSTANTIATE_TEST_SUITE_P(Table, RemapCases, ::testing::ValuesIn(remap_cases), case_name);

// A page read first and written next is marked modified in its PTE: the
// read's translation does not serve the write.
TEST_F(MappedTest, WriteAfterReadMarksThePageModified) {
    poke_l(pte_address(SYS | 0x4000), pte_to(0x4000));
    tlb_invalidate_all();
    R[1] = static_cast<int32_t>(SYS | 0x4000);
    R[2] = 5;
    ASSERT_EQ(run_mapped({0xD0, 0x61, 0x53, 0xD0, 0x52, 0x61, 0x00}, SYS | STACK), STOP_HALT);
    EXPECT_EQ(peek_l(pte_address(SYS | 0x4000)), pte_to(0x4000) | PTE_M);
    EXPECT_EQ(peek_l(0x4000), 5u);
}

// The kernel reads and writes a kernel-only page, then REI goes to user
// mode, whose access to the page must fault: what the kernel's accesses
// learnt does not serve another mode.
struct AccessModeCase {
    const char* name;
    std::vector<uint8_t> user_access;
};
const AccessModeCase access_mode_cases[] = {
    {"user read", {0xD0, 0x61, 0x50}},
    {"user write", {0xD0, 0x52, 0x61}},
};

class AccessModeCases : public MappedTest, public ::testing::WithParamInterface<AccessModeCase> {};

TEST_P(AccessModeCases, KernelAccessesDoNotServeUserMode) {
    poke_l(pte_address(SYS | 0x4000), pte_to(0x4000, PTE_KW) | PTE_M);
    tlb_invalidate_all();
    poke_l(0x4000, 0x11111111);
    R[1] = static_cast<int32_t>(SYS | 0x4000);
    R[2] = 7;
    R[0] = 0;
    cpu_stack[STK_USP] = static_cast<int32_t>(SYS | (STACK - 0x100));
    uint32_t user_pc = SYS | (CODE + 0x40);
    std::vector<uint8_t> code = {0xD0, 0x52, 0x61,  // MOVL R2,(R1)
                                 0xD0, 0x61, 0x53,  // MOVL (R1),R3
                                 0xDD, 0x8F, 0x00, 0x00, 0xC0, 0x03,  // PUSHL #user PSL
                                 0xDD, 0x8F};                          // PUSHL #user PC
    for (int i = 0; i < 4; i++) code.push_back(static_cast<uint8_t>(user_pc >> (8 * i)));
    code.push_back(0x02);  // REI
    code.resize(0x40, 0x00);
    const std::vector<uint8_t>& u = GetParam().user_access;
    code.insert(code.end(), u.begin(), u.end());
    code.push_back(0x00);
    t_stat r = run_mapped(code, SYS | STACK);
    expect_fault(r, ACV);
    EXPECT_EQ(frame(1), SYS | 0x4000) << "the faulting address";
    EXPECT_EQ(frame(2), user_pc) << "the user instruction's PC";
    EXPECT_EQ(R[0], 0);
    EXPECT_EQ(peek_l(0x4000), 7u);
}

INSTANTIATE_TEST_SUITE_P(Table, AccessModeCases, ::testing::ValuesIn(access_mode_cases), case_name);

// A branch inside the code page after the page was remapped: with the page
// invalidated the branch reads the new page, without it the old one (the
// translation buffer still holds it), as a flushed instruction queue would.
struct CodeRemapCase {
    const char* name;
    bool invalidate;
    int32_t r0;
};
const CodeRemapCase code_remap_cases[] = {
    {"branch after TBIS of the code page", true, 2},
    {"branch without invalidation", false, 1},
};

class CodeRemapCases : public MappedTest, public ::testing::WithParamInterface<CodeRemapCase> {};

TEST_P(CodeRemapCases, BranchInsideThePageFollowsTheTranslationBuffer) {
    const CodeRemapCase& c = GetParam();
    R[4] = static_cast<int32_t>(pte_to(0x6000));
    R[5] = static_cast<int32_t>(SYS | pte_address(SYS | CODE));
    R[6] = static_cast<int32_t>(SYS | CODE);
    std::vector<uint8_t> code = {0xD0, 0x54, 0x65};  // MOVL R4,(R5)
    if (c.invalidate)
        code.insert(code.end(), {0xDA, 0x56, TBIS});  // MTPR R6,#TBIS
    else
        code.insert(code.end(), {0x01, 0x01, 0x01});  // NOPs
    code.insert(code.end(), {0x11, 0x18});            // BRB CODE+0x20
    code.resize(0x20, 0x00);
    code.insert(code.end(), {0xD0, 0x01, 0x50, 0x00});  // MOVL #1,R0; HALT
    poke(0x6020, {0xD0, 0x02, 0x50, 0x00});             // MOVL #2,R0; HALT
    R[0] = 0;
    ASSERT_EQ(run_mapped(code, SYS | STACK), STOP_HALT);
    EXPECT_EQ(R[0], c.r0);
}

INSTANTIATE_TEST_SUITE_P(Table, CodeRemapCases, ::testing::ValuesIn(code_remap_cases), case_name);

}  // namespace
