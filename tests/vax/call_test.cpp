// CALLG, CALLS and RET: the frame, the entry mask, the stack alignment and
// the argument list; PUSHR and POPR with their register order; the reserved
// operand faults, which change nothing.
#include "instr_table.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, C = CC_C;
constexpr uint32_t PROC = 0x1100;

class CallTest : public CpuTest {
protected:
    // A procedure at PROC: its entry mask, then its body.
    void procedure(uint16_t mask, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> p = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)};
        p.insert(p.end(), body.begin(), body.end());
        poke(PROC, p);
    }
    // Runs code at CODE with SP at sp.
    t_stat run_at_sp(const std::vector<uint8_t>& code, uint32_t sp) {
        poke(CODE, code);
        PC = static_cast<int32_t>(CODE);
        SP = static_cast<int32_t>(sp);
        return cpu_execute();
    }
    void set_regs() {
        for (int rn = 0; rn < 12; rn++) R[rn] = 0x100 * rn + 0x11;
        R[nAP] = 0x1212;
        R[nFP] = 0x1313;
    }
};

// CALLS #3, @#PROC: FB 03 9F 00 11 00 00 (7 bytes; the return PC is 0x1007).
const std::vector<uint8_t> kCalls3 = {0xFB, 0x03, 0x9F, 0x00, 0x11, 0x00, 0x00, 0x00};
// CALLG @#0x2800, @#PROC
const std::vector<uint8_t> kCallg = {0xFA, 0x9F, 0x00, 0x28, 0x00, 0x00, 0x9F, 0x00, 0x11, 0x00, 0x00, 0x00};

// The frame of a CALLS from an unaligned stack: count, alignment, saved
// registers (highest first), PC, FP, AP, the mask longword and the handler.
TEST_F(CallTest, CallsBuildsFrame) {
    struct {
        uint32_t sp;        // before the call
        uint16_t mask;
    } cases[] = {
        {0x3002, 0x4C0C},   // R2 R3 R10 R11, IV; SPA 2
        {0x3000, 0x0000},   // no registers, SPA 0
        {0x3003, 0x8FFF},   // R0-R11, DV; SPA 3
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mask);
        SetUp();
        set_regs();
        procedure(c.mask, {0x00});  // HALT
        PSL = PSL_KERNEL_IPL31 | PSL_FU | N | C;
        ASSERT_EQ(run_at_sp(kCalls3, c.sp), STOP_HALT);
        uint32_t count_at = c.sp - 4;
        EXPECT_EQ(peek_l(count_at), 3u);
        uint32_t a = count_at & ~3u;
        for (int rn = 11; rn >= 0; rn--) {
            if (!(c.mask & (1 << rn))) continue;
            a -= 4;
            EXPECT_EQ(peek_l(a), 0x100u * rn + 0x11) << "R" << rn;
        }
        EXPECT_EQ(peek_l(a - 4), 0x1007u);   // PC
        EXPECT_EQ(peek_l(a - 8), 0x1313u);   // FP
        EXPECT_EQ(peek_l(a - 12), 0x1212u);  // AP
        uint32_t spa = count_at & 3;
        uint32_t psw = PSL_FU;               // T and the condition codes are not kept
        EXPECT_EQ(peek_l(a - 16), (spa << 30) | 0x20000000u | ((c.mask & 0xFFFu) << 16) | psw);
        EXPECT_EQ(peek_l(a - 20), 0u);       // handler
        EXPECT_EQ(static_cast<uint32_t>(R[nFP]), a - 20);
        EXPECT_EQ(static_cast<uint32_t>(SP), a - 20);
        EXPECT_EQ(static_cast<uint32_t>(R[nAP]), count_at);
        EXPECT_EQ(PC, static_cast<int32_t>(PROC + 3));
        EXPECT_EQ((PSL & PSL_IV) != 0, (c.mask & 0x4000) != 0);
        EXPECT_EQ((PSL & PSL_DV) != 0, (c.mask & 0x8000) != 0);
        EXPECT_EQ(PSL & PSL_FU, 0);
        EXPECT_EQ(cc(), 0);
    }
}

// RET after CALLS restores the saved registers, AP, FP, the PSW bits 4-7
// and pops the arguments, whatever the alignment was.
TEST_F(CallTest, RetUnwindsCalls) {
    for (uint32_t sp : {0x3000u, 0x3001u, 0x3002u, 0x3003u}) {
        SCOPED_TRACE(sp);
        SetUp();
        set_regs();
        // the body clobbers the saved registers and sets N, then returns
        procedure(0x0C0C, {0xD4, 0x52, 0xD4, 0x53, 0xD4, 0x5A, 0xD4, 0x5B, 0xCE, 0x01, 0x50, 0x04});
        PSL = PSL_KERNEL_IPL31 | PSL_IV | PSL_DV;
        ASSERT_EQ(run_at_sp(kCalls3, sp), STOP_HALT);
        EXPECT_EQ(PC, 0x1008);  // after the HALT that follows the call
        EXPECT_EQ(static_cast<uint32_t>(SP), sp + 12);  // three arguments popped
        for (int rn : {2, 3, 10, 11}) EXPECT_EQ(R[rn], 0x100 * rn + 0x11) << "R" << rn;
        EXPECT_EQ(R[0], -1);  // not saved: the procedure's result
        EXPECT_EQ(R[nAP], 0x1212);
        EXPECT_EQ(R[nFP], 0x1313);
        EXPECT_EQ(PSL & (PSL_IV | PSL_DV), PSL_IV | PSL_DV);
        EXPECT_EQ(cc(), 0);  // the saved PSW's codes
    }
}

// CALLG takes the argument list address as AP; RET leaves the stack as it
// was before the call (no count to pop), restoring the alignment.
TEST_F(CallTest, CallgAndRet) {
    set_regs();
    // body: MOVL 4(AP), R0; RET
    procedure(0x0000, {0xD0, 0xAC, 0x04, 0x50, 0x04});
    poke_l(0x2800, 1);
    poke_l(0x2804, 0xCAFE);
    ASSERT_EQ(run_at_sp(kCallg, 0x3001), STOP_HALT);
    EXPECT_EQ(R[0], 0xCAFE);
    EXPECT_EQ(SP, 0x3001);
    EXPECT_EQ(R[nAP], 0x1212);
    EXPECT_EQ(R[nFP], 0x1313);
    // the mask longword had SPA 1 and no CALLS bit
    EXPECT_EQ(peek_l(0x3000 - 4 * 5 + 4), 0x40000000u);
}

// Nested calls through a recursive procedure: factorial(6) with CALLS.
TEST_F(CallTest, RecursiveCalls) {
    // fact: .word ^M<R2>
    //   MOVL 4(AP), R2; CMPL R2, #1; BGTR 1f; MOVL #1, R0; RET
    //   1: SUBL3 #1, R2, -(SP); CALLS #1, @#PROC; MULL2 R2, R0; RET
    procedure(0x0004, {0xD0, 0xAC, 0x04, 0x52, 0xD1, 0x52, 0x01, 0x14, 0x04, 0xD0, 0x01, 0x50, 0x04,
                       0xC3, 0x01, 0x52, 0x7E, 0xFB, 0x01, 0x9F, 0x00, 0x11, 0x00, 0x00, 0xC4, 0x52, 0x50, 0x04});
    // PUSHL #6; CALLS #1, @#PROC; HALT
    std::vector<uint8_t> code = {0xDD, 0x06, 0xFB, 0x01, 0x9F, 0x00, 0x11, 0x00, 0x00, 0x00};
    R[2] = 77;
    ASSERT_EQ(run_at_sp(code, 0x3000), STOP_HALT);
    EXPECT_EQ(R[0], 720);
    EXPECT_EQ(R[2], 77);
    EXPECT_EQ(SP, 0x3000);
}

// Faults that leave everything as it was: entry mask bits 12-13, saved PSW
// bits 8-15 at RET.
TEST_F(CallTest, ReservedOperandChangesNothing) {
    for (uint16_t mask : {0x1000, 0x2000}) {
        SCOPED_TRACE(mask);
        SetUp();
        set_regs();
        procedure(mask, {0x00});
        t_stat r = run_at_sp(kCalls3, 0x3000);
        expect_exception(r, RESOP);
        EXPECT_EQ(frame_pc(), CODE);
        EXPECT_EQ(SP + 8, 0x3000);  // below the fault's frame: nothing pushed
        for (uint32_t a = 0x2FE0; a < 0x2FF8; a += 4) EXPECT_EQ(peek_l(a), 0u) << std::hex << a;
        EXPECT_EQ(R[nFP], 0x1313);
        EXPECT_EQ(R[nAP], 0x1212);
    }
    for (uint32_t bad : {0x0100u, 0x8000u}) {
        SCOPED_TRACE(bad);
        SetUp();
        set_regs();
        R[nFP] = 0x2F00;
        poke_l(0x2F04, 0x20000000 | bad);
        poke_l(0x2F10, 0x4444);
        t_stat r = run_at_sp({0x04, 0x00}, 0x2F00);  // RET
        expect_exception(r, RESOP);
        EXPECT_EQ(frame_pc(), CODE);
        EXPECT_EQ(R[nFP], 0x2F00);
        EXPECT_EQ(R[nAP], 0x1212);
        EXPECT_EQ(R[2], 0x211);
    }
}

// A call to a procedure whose first instruction is the call itself idles,
// or at IPL 31 stops with "Infinite loop".
TEST_F(CallTest, CallToItselfStopsAtIpl31) {
    // the entry mask sits just before the CALLS, so PC after the call is
    // the CALLS again: CALLS #0, @#0x0FFE
    poke(0x0FFE, {0x00, 0x00});
    t_stat r = run_at_sp({0xFB, 0x00, 0x9F, 0xFE, 0x0F, 0x00, 0x00}, 0x3000);
    EXPECT_EQ(r, STOP_LOOP);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE));
}

// PUSHR and POPR: R14 (the old SP) first, then R13 down to R0, so R0 ends
// lowest; POPR restores R0 upward and SP last. Bit 15 is ignored.
const InstrCase pushr_cases[] = {
    {"pushr R0 and SP", {0xBB, 0x8F, 0x01, 0x40}, {{0, 0xA0}}, N | C, {}, {{14, STACK - 8}}, N | C,
     {mem_l(STACK - 8, {0xA0, STACK})}, NONE},
    {"pushr R1 R3 R11, PC bit ignored", {0xBB, 0x8F, 0x0A, 0x88}, {{1, 0xA1}, {3, 0xA3}, {11, 0xAB}}, 0, {},
     {{14, STACK - 12}}, 0, {mem_l(STACK - 12, {0xA1, 0xA3, 0xAB})}, NONE},
    {"pushr nothing", {0xBB, 0x8F, 0x00, 0x80}, {}, Z, {}, {{14, STACK}}, Z, {}, NONE},
    {"popr R0 then SP", {0xBA, 0x8F, 0x01, 0x40}, {{14, STACK - 8}}, 0, {mem_l(STACK - 8, {0xB0, 0x2400})},
     {{0, 0xB0}, {14, 0x2400}}, 0, {}, NONE},
    {"popr R1 R3 R11", {0xBA, 0x8F, 0x0A, 0x08}, {{14, STACK - 12}}, C, {mem_l(STACK - 12, {0xB1, 0xB3, 0xBB})},
     {{1, 0xB1}, {3, 0xB3}, {11, 0xBB}, {14, STACK}}, C, {}, NONE},
    {"pushr then popr", {0xBB, 0x8F, 0xFF, 0x3F, 0xD4, 0x50, 0xD4, 0x5D, 0xBA, 0x8F, 0xFF, 0x3F},
     {{0, 0x1234}, {13, 0x5678}}, 0, {}, {{0, 0x1234}, {13, 0x5678}, {14, STACK}}, Z, {}, NONE},
};

class PushrCases : public InstrTest {};

TEST_P(PushrCases, RegistersAndStack) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, PushrCases, ::testing::ValuesIn(pushr_cases), case_name);

}  // namespace

#include "mapped.h"

namespace {

// A call frame whose lowest longword falls in an invalid page: the probe
// from the aligned stack pointer takes the fault before anything is pushed,
// whatever the alignment. Run in user mode, so the fault's frame goes to the
// kernel stack and the user stack shows what the call wrote (nothing).
struct FrameCase {
    const char* name;
    bool calls;
    uint16_t mask;
    uint32_t sp;      // user SP before the call
    bool faults;      // else the frame fits above the invalid page
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// The page below SYS | 0x3000 is invalid; a frame reaching SYS | 0x2FFC faults.
const FrameCase frame_cases[] = {
    {"calls spa 0", true, 0x0000, SYS | 0x3014, true},
    {"calls spa 1", true, 0x0000, SYS | 0x3015, true},
    {"calls spa 3", true, 0x0000, SYS | 0x3017, true},
    {"calls twelve registers spa 2", true, 0x0FFF, SYS | (0x3014 + 48 + 2), true},
    {"callg spa 0", false, 0x0000, SYS | 0x3010, true},
    {"callg two registers spa 3", false, 0x0003, SYS | (0x3010 + 8 + 3), true},
    {"calls fits spa 3", true, 0x0000, SYS | 0x301B, false},
    {"callg fits spa 1", false, 0x0003, SYS | (0x3014 + 8 + 1), false},
};

class FrameProbe : public MappedTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameProbe, FaultsBeforeAnythingIsPushed) {
    const FrameCase& c = GetParam();
    set_valid(SYS | 0x2E00, false);
    std::memset(vax_cpu.mem + 0x3000, 0xA5, 0x100);
    poke(PROC, {static_cast<uint8_t>(c.mask), static_cast<uint8_t>(c.mask >> 8), 0x04});  // RET
    std::vector<uint8_t> code = c.calls
        ? std::vector<uint8_t>{0xFB, 0x00, 0x9F, 0x00, 0x11, 0x00, 0x80}                         // CALLS #0, @#SYS+PROC
        : std::vector<uint8_t>{0xFA, 0x9F, 0x00, 0x28, 0x00, 0x80, 0x9F, 0x00, 0x11, 0x00, 0x80};  // CALLG
    code.push_back(0xBC);  // CHMK #0 back to the kernel's handler when the call returned
    code.push_back(0x00);
    R[nFP] = 0x1313;
    R[nAP] = 0x1212;
    t_stat r = run_mapped(code, c.sp, 0x03C00000);  // user mode
    if (!c.faults) {
        EXPECT_EQ(r, STOP_HALT);
        EXPECT_EQ(PC, static_cast<int32_t>(SYS | (HANDLER + 1))) << "the call returned and CHMK trapped";
        EXPECT_EQ(cpu_last_exception, -1) << "no fault";
        EXPECT_EQ(static_cast<uint32_t>(cpu_stack[STK_USP]), c.sp);
        EXPECT_EQ(R[nFP], 0x1313);
        return;
    }
    expect_fault(r, TNV);
    EXPECT_EQ(frame(1), SYS | 0x2FFC) << "the lowest longword of the frame";
    EXPECT_NE(frame(0) & 4, 0u) << "a write probe";
    EXPECT_EQ(frame(2), SYS | CODE);
    EXPECT_EQ(static_cast<uint32_t>(cpu_stack[STK_USP]), c.sp);
    for (uint32_t a = 0x3000; a < 0x3100; a++) ASSERT_EQ(vax_cpu.mem[a], 0xA5) << std::hex << a;
    EXPECT_EQ(R[nFP], 0x1313);
    EXPECT_EQ(R[nAP], 0x1212);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameProbe, ::testing::ValuesIn(frame_cases), case_name);

}  // namespace
