// Exceptions and interrupts through the SCB, and the context instructions:
// CHMx, REI and its rules, LDPCTX/SVPCTX, PROBEx, MTPR/MFPR.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "mm_fixture.h"
#include "vax_exc.h"

using namespace vaxtest;

namespace {

// The current mode sits in bits 25:24 and the previous mode in bits 23:22, 0 for kernel up to 3
// for user. The literals below read the same way: 0x00C00000 is kernel with previous user,
// 0x01400000 is executive in both fields, 0x02800000 supervisor in both.
constexpr int32_t USER = 0x03C00000;       // current and previous mode user
constexpr int32_t IS = PSL_IS;
constexpr int32_t IPL(int32_t n) { return n << PSL_IPL_SHIFT; }
// These are initial stack pointers, one past the highest byte, since stacks grow down. SSTACK at
// 0x3200 therefore puts its first push on page 0x3200 / 512 - 1 = 24, which is why the tests
// compute page numbers with that - 1.
constexpr uint32_t ESTACK = 0x3400, SSTACK = 0x3200, USTACK = 0x2E00;

// Memory management off unless a test turns it on (the fixture's tables
// are there either way).
class ExcTest : public MmuTest {
protected:
    // Also called by hand at the top of each pass in tests that loop over cases, to undo what the
    // previous case changed. PC = 0x1234 is a marker that shows up in frames built by direct
    // calls, and ASTLVL = 4 is above every mode number, so REI requests no AST unless a test
    // lowers it.
    void SetUp() override {
        MmuTest::SetUp();
        mapen = 0;
        cpu_stack[STK_ESP] = static_cast<int32_t>(ESTACK);
        cpu_stack[STK_SSP] = static_cast<int32_t>(SSTACK);
        cpu_stack[STK_USP] = static_cast<int32_t>(USTACK);
        SP = static_cast<int32_t>(STACK);
        PC = 0x1234;
        ASTLVL = 4;
        cpu_dev.debug_mask = 0;
    }
    // Runs even when a failed ASSERT leaves the test before debug_text, so neither the mask nor an
    // open log carries over into the next test.
    void TearDown() override {
        cpu_dev.debug_mask = 0;
        sim_debug_close();
    }

    // Debug output of the CPU device into a file, read back by debug_text
    // without the carriage returns.
    void debug_on(uint32_t mask) {
        // One file per process: ctest runs the cases side by side.
        path_ = ::testing::TempDir() + "exc_debug_" + std::to_string(::getpid()) + ".txt";
        // The path is the same for all tests in a process, so the log of an earlier case has to go
        // first or its lines could satisfy a later search.
        std::remove(path_.c_str());
        // A failure here returns from debug_on only, not from the calling test; the mask then
        // stays 0.
        ASSERT_EQ(sim_debug_open(path_.c_str(), 0, 0), SCPE_OK);
        cpu_dev.debug_mask = mask;
    }
    // Closes the log before reading so that buffered lines are in the file. Logging therefore ends
    // here, and a test that wants more output has to call debug_on again.
    std::string debug_text() {
        sim_debug_close();
        std::ifstream in(path_);
        std::string text(std::istreambuf_iterator<char>(in), {});
        std::erase(text, '\r');  // debug lines end in CR LF
        return text;
    }

    std::string path_;
};

// ---------------------------------------------------------------------------
// Delivery

struct DeliveryCase {
    const char* name;
    // PSL before delivery, without condition codes; the test passes N and C separately and expects
    // them merged into the pushed PSL.
    int32_t psl;
    uint32_t scb;       // the SCB longword
    int32_t kind;
    int32_t ipl;
    int32_t new_psl;
    uint32_t stack;     // top of the stack the frame goes on
    int32_t saved;      // slot that receives the old SP, or -1
};

// Bit 0 of the SCB longword selects the interrupt stack and is not part of the handler address:
// 0x9001 still gives PC 0x9000. An exception sent there raises the IPL to 31, while an interrupt
// takes its own level and clears the previous mode. EXC_SEVERE uses the interrupt stack even with
// bit 0 clear. In the first row T, IV and TP vanish from the new PSL but remain in the pushed one.
const DeliveryCase delivery_cases[] = {
    {"user fault to kernel stack", USER | PSL_T | PSL_IV | PSL_TP, 0x9000, EXC_EXCEPTION, 0, 0x00C00000, KSTACK, STK_USP},
    {"user fault to interrupt stack", USER, 0x9001, EXC_EXCEPTION, 0, IS | 0x00C00000 | IPL(31), ISTACK, STK_USP},
    {"executive fault", 0x01400000, 0x9000, EXC_EXCEPTION, 0, 0x00400000, KSTACK, STK_ESP},
    {"kernel fault keeps the stack and IPL", IPL(3), 0x9000, EXC_EXCEPTION, 0, IPL(3), STACK, STK_KSP},
    {"on the interrupt stack it stays", IS | IPL(5), 0x9000, EXC_EXCEPTION, 0, IS | IPL(5), STACK, -1},
    {"on the interrupt stack, vector asks for it", IS | IPL(5), 0x9001, EXC_EXCEPTION, 0, IS | IPL(31), STACK, -1},
    {"interrupt from user", USER, 0x9001, EXC_INTERRUPT, 0x14, IS | IPL(0x14), ISTACK, STK_USP},
    {"interrupt on the kernel stack", USER, 0x9000, EXC_INTERRUPT, 3, IPL(3), KSTACK, STK_USP},
    {"severe forced onto the interrupt stack", 0, 0x9000, EXC_SEVERE, 0, IS | IPL(31), ISTACK, STK_KSP},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class DeliveryCases : public ExcTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryCases, StackPslAndFrame) {
    const DeliveryCase& c = GetParam();
    PSL = c.psl;
    poke_l(SCB + 0x18, c.scb);
    int32_t slots[5];
    // Snapshot of the five stack slots, so the loop at the end can show that only the expected
    // slot changed.
    std::memcpy(slots, cpu_stack, sizeof(slots));
    // Starts at -1 so that a call that aborts before assigning cannot pass for the expected 0.
    int32_t cc = -1;
    ASSERT_EQ(guarded([&] { cc = cpu_take_exception(0x18, CC_N | CC_C, c.ipl, c.kind); }), 0);
    EXPECT_EQ(cc, 0);
    EXPECT_EQ(PSL, c.new_psl);
    EXPECT_EQ(PC, 0x9000);
    // The frame is two longwords, PC at the lower address and PSL above it. No parameters are
    // pushed here; tests that have them pass their number to frame_pc and frame_psl.
    EXPECT_EQ(static_cast<uint32_t>(SP), c.stack - 8);
    EXPECT_EQ(frame_pc(), 0x1234u);
    EXPECT_EQ(frame_psl(), static_cast<uint32_t>(c.psl | CC_N | CC_C));
    EXPECT_EQ(cpu_in_exception, 0);
    for (int32_t i = 0; i < 5; i++) {
        int32_t want = (i == c.saved) ? static_cast<int32_t>(STACK) : slots[i];
        EXPECT_EQ(cpu_stack[i], want) << "slot " << i;
    }
    // The newest entry of the PC queue holds the address of the instruction that was left, not the
    // handler's address.
    EXPECT_EQ(PCQ[PCQP], static_cast<uint32_t>(cpu_instr_pc)) << "a recorded PC change";
}

INSTANTIATE_TEST_SUITE_P(Table, DeliveryCases, ::testing::ValuesIn(delivery_cases), case_name);

// SCB longwords with bit 1 set stop the run.
TEST_F(ExcTest, InvalidScbVector) {
    // Bit 1 decides alone: the stop comes with bit 0 clear (2) and with it set (3), where bit 0
    // would otherwise pick the interrupt stack.
    for (uint32_t low : {2u, 3u}) {
        SetUp();
        poke_l(SCB + 0x10, HANDLER | low);
        EXPECT_EQ(run({0x57}), STOP_ILLVEC) << low;  // reserved opcode
        // PC is back at the reserved opcode, as if the instruction had not started.
        EXPECT_EQ(PC, static_cast<int32_t>(CODE));
    }
}

// The fault frame is built the same way through the loop, with the
// parameters above it; the debug line shows both PSLs and stacks.
TEST_F(ExcTest, AccessFaultFrameAndDebugLine) {
    mapen = 1;
    PSL = USER;
    debug_on(0x1);
    t_stat r = run({0xD0, 0x9F, 0x00, 0x04, 0x00, 0x80, 0x50});  // MOVL @#80000400, R0
    std::string text = debug_text();
    expect_exception(r, 0x20);
    EXPECT_EQ(peek_l(static_cast<uint32_t>(SP)), 0u) << "p1: read";
    EXPECT_EQ(peek_l(static_cast<uint32_t>(SP) + 4), 0x80000400u) << "p2";
    EXPECT_EQ(frame_pc(2), CODE);
    EXPECT_EQ(frame_psl(2), static_cast<uint32_t>(USER));
    // Two parameters and the PC/PSL pair take 16 bytes, taken from the kernel stack because the
    // fault came from user mode.
    EXPECT_EQ(static_cast<uint32_t>(SP), KSTACK - 16);
    // The nSP in the log is the top of the new stack before the frame is pushed, 0x3800, although
    // SP ends at 0x37F0.
    EXPECT_NE(text.find("PC=00001000, PSL=03c00000, SP=00003000, VEC=00000020, nPSL=00c00000, nSP=00003800\n"),
              std::string::npos)
        << text;
}

// A frame that cannot be written: the original PC and PSL are reported,
// as kernel stack not valid on the interrupt stack, or as a stop when the
// interrupt stack itself fails. The parameters count as part of the frame.
TEST_F(ExcTest, FrameThatCannotBeWritten) {
    // In the second case KSP is 0x3608, so PC and PSL alone would fit in 0x3600-0x3607 on the
    // valid page 27. The two fault parameters reach down to 0x35F8 on page 26, which is invalid,
    // so the check has to cover all 16 bytes before the first write.
    struct {
        const char* name;
        uint32_t ksp;
        std::vector<uint32_t> invalid_pages;
        std::vector<uint8_t> code;
        t_stat status;
    } cases[] = {
        {"kernel stack page invalid", KSTACK, {KSTACK / 512 - 1}, {0x57}, STOP_HALT},
        {"parameters below the page", 0x3608, {0x3608 / 512 - 1}, {0xD0, 0x9F, 0x00, 0x04, 0x00, 0x80, 0x50},
         STOP_HALT},
        {"interrupt stack invalid too", KSTACK, {KSTACK / 512 - 1, ISTACK / 512 - 1}, {0x57}, STOP_INIE},
    };
    for (auto& c : cases) {
        SetUp();
        mapen = 1;
        cpu_stack[STK_KSP] = static_cast<int32_t>(c.ksp);
        // Clears only the valid bit; the protection still allows user writes, so the failure is
        // translation not valid and not an access violation.
        for (uint32_t page : c.invalid_pages) poke_l(p0_pte(page), pte(UW, page, false));
        PSL = USER;
        t_stat r = run(c.code);
        ASSERT_EQ(r, c.status) << c.name;
        if (r == STOP_HALT) {
            EXPECT_EQ(cpu_last_exception, SCB_KSNV) << c.name;
            // The previous mode is user, taken from the original PSL and not from the kernel-mode
            // delivery that failed halfway.
            EXPECT_EQ(PSL & ~CC_MASK, IS | IPL(31) | 0x00C00000) << c.name;
            // Only PC and PSL are pushed: the parameters of the first fault are dropped along with
            // it.
            EXPECT_EQ(static_cast<uint32_t>(SP), ISTACK - 8) << c.name;
            EXPECT_EQ(frame_pc(), CODE) << c.name;
            EXPECT_EQ(frame_psl(), static_cast<uint32_t>(USER)) << c.name;
            EXPECT_EQ(cpu_stack[STK_USP], static_cast<int32_t>(STACK)) << c.name;
            EXPECT_EQ(cpu_stack[STK_KSP], static_cast<int32_t>(c.ksp)) << c.name;
            EXPECT_EQ(peek_l(c.ksp - 4), 0u) << c.name << ": nothing written on the kernel stack";
        } else {
            // When no frame can be placed anywhere, PSL, PC and SP all return to their values
            // before the instruction, so the stop shows the state that caused it.
            EXPECT_EQ(PSL, USER) << c.name;
            EXPECT_EQ(PC, static_cast<int32_t>(CODE)) << c.name;
            EXPECT_EQ(SP, static_cast<int32_t>(STACK)) << c.name;
        }
    }
}

// Trace: the fault follows the traced instruction, with T kept and TP
// clear in the pushed PSL.
TEST_F(ExcTest, TraceFault) {
    // IPL 31 masks interrupts but not this fault, which is an exception. The second NOP must not
    // run: the saved PC is the address right after the first.
    PSL = IPL(31) | PSL_T;
    t_stat r = run({0x01, 0x01});
    expect_exception(r, 0x28);
    EXPECT_EQ(frame_pc(), CODE + 1);
    EXPECT_EQ(frame_psl(), static_cast<uint32_t>(IPL(31) | PSL_T));
}

// ---------------------------------------------------------------------------
// CHMK, CHME, CHMS, CHMU

struct ChmCase {
    const char* name;
    int32_t psl;
    int32_t opc;
    // Only the low 16 bits count, and they are pushed sign-extended: 0x8000 appears on the stack
    // as 0xFFFF8000.
    int32_t code;
    int32_t new_psl;
    uint32_t stack;
    uint32_t vector;
};

// The new current mode is the more privileged of the present mode and the target, so CHMU from
// kernel stays in kernel and on the same stack, yet still goes through the CHMU vector. The
// previous mode becomes the old current mode: CHME from supervisor gives 0x01800000, executive
// with previous supervisor. The IPL is kept, while T and IV are cleared.
const ChmCase chm_cases[] = {
    {"CHMK from user", USER, 0xBC, 7, 0x00C00000, KSTACK, 0x9100},
    {"CHMU from kernel stays kernel", IPL(0), 0xBF, 0xFFFE, 0x00000000, STACK, 0x9400},
    {"CHME from supervisor", 0x02800000, 0xBD, 1, 0x01800000, ESTACK, 0x9200},
    {"CHMS from user", USER, 0xBE, 0x8000, 0x02C00000, SSTACK, 0x9300},
    {"CHMK keeps the IPL", IPL(5) | PSL_T | PSL_IV, 0xBC, 2, IPL(5), STACK, 0x9100},
};

void PrintTo(const ChmCase& c, std::ostream* os) { *os << c.name; }

class ChmCases : public ExcTest, public ::testing::WithParamInterface<ChmCase> {};

TEST_P(ChmCases, Frame) {
    const ChmCase& c = GetParam();
    // Unlike cpu_take_exception, where bit 1 stops the run, CHMx just masks the two low bits:
    // 0x9103 leads to 0x9100.
    for (uint32_t m = 0; m < 4; m++) poke_l(SCB + 0x40 + 4 * m, 0x9100 + 0x100 * m + 3);  // low bits ignored
    PSL = c.psl;
    int32_t cc = -1;
    int32_t opnd[1] = {c.code};
    ASSERT_EQ(guarded([&] { cc = op_chm(opnd, CC_Z | CC_V, c.opc); }), 0);
    EXPECT_EQ(cc, 0);
    EXPECT_EQ(PSL, c.new_psl);
    EXPECT_EQ(static_cast<uint32_t>(PC), c.vector);
    // Three longwords are pushed: the code at the lowest address, then PC, then PSL with the
    // condition codes passed in.
    EXPECT_EQ(static_cast<uint32_t>(SP), c.stack - 12);
    EXPECT_EQ(peek_l(c.stack - 12), static_cast<uint32_t>(static_cast<int16_t>(c.code)));
    EXPECT_EQ(peek_l(c.stack - 8), 0x1234u);
    EXPECT_EQ(peek_l(c.stack - 4), static_cast<uint32_t>(c.psl | CC_Z | CC_V));
    // The slot of the old mode receives the old SP even when the mode, and so the stack, does not
    // change.
    EXPECT_EQ(cpu_stack[psl_cur_mode(c.psl)], static_cast<int32_t>(STACK)) << "old SP saved";
}

INSTANTIATE_TEST_SUITE_P(Table, ChmCases, ::testing::ValuesIn(chm_cases), case_name);

TEST_F(ExcTest, ChmOnInterruptStackStops) {
    PSL = IS | IPL(3);
    int32_t opnd[1] = {0};
    // The stop comes out through the same path as an abort, so guarded returns it, and neither PSL
    // nor SP has been touched.
    EXPECT_EQ(guarded([&] { op_chm(opnd, 0, 0xBC); }), STOP_CHMFI);
    EXPECT_EQ(PSL, IS | IPL(3));
    EXPECT_EQ(SP, static_cast<int32_t>(STACK));
}

// The new stack is probed at both ends in the new mode before anything is
// written: the fault names the probed address.
TEST_F(ExcTest, ChmStackProbe) {
    // The frame is 12 bytes, so the probes hit SP - 1 and SP - 12. With SP = 0x3204 the top byte
    // 0x3203 lies on page 25 and passes, while the bottom longword at 0x31F8, which is SSTACK - 8,
    // lies on the protected page 24. The p1 value 4 marks a write, although nothing has been
    // stored yet.
    struct { const char* name; uint32_t ssp; uint32_t page_pte; int32_t abort; int32_t p1; uint32_t p2; } cases[] = {
        {"top byte kernel only", SSTACK, pte(KW, SSTACK / 512 - 1), ABORT_ACV, 4, SSTACK - 1},
        {"top byte invalid", SSTACK, pte(UW, SSTACK / 512 - 1, false), ABORT_TNV, 4, SSTACK - 1},
        {"bottom longword kernel only", SSTACK + 4, pte(KW, SSTACK / 512 - 1), ABORT_ACV, 4, SSTACK - 8},
    };
    for (auto& c : cases) {
        SetUp();
        mapen = 1;
        poke_l(p0_pte(SSTACK / 512 - 1), c.page_pte);
        cpu_stack[STK_SSP] = static_cast<int32_t>(c.ssp);
        PSL = USER;
        int32_t opnd[1] = {1};
        EXPECT_EQ(guarded([&] { op_chm(opnd, 0, 0xBE); }), c.abort) << c.name;
        EXPECT_EQ(cpu_fault_p1, c.p1) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(cpu_fault_p2), c.p2) << c.name;
        EXPECT_EQ(PSL, USER) << c.name;
        EXPECT_EQ(SP, static_cast<int32_t>(STACK)) << c.name;
        // Read physically, so it works on a page that was made inaccessible; zero shows that the
        // probe came before any push.
        EXPECT_EQ(peek_l(c.ssp - 4), 0u) << c.name;
    }
}

// ---------------------------------------------------------------------------
// REI

struct ReiCase {
    const char* name;
    int32_t psl;
    int32_t new_psl;
    // Text that the debug line must end with, after " - "; it is matched exactly, so rewording the
    // messages in op_rei breaks these rows.
    const char* rule;   // nullptr: accepted
};

// Most rejected rows start at IPL 31 so that the check against raising the IPL cannot be the one
// that fires. "executive with previous kernel" fails because a previous mode may not be more
// privileged than the current one. The last two rows set the compatibility-mode bit together with
// a bit that mode does not allow.
const ReiCase rei_cases[] = {
    {"kernel to user", IPL(31), USER | CC_N, nullptr},
    {"kernel to kernel, lower IPL", IPL(31), IPL(4) | CC_Z, nullptr},
    {"interrupt stack to interrupt stack", IS | IPL(5), IS | IPL(3), nullptr},
    {"interrupt stack to kernel stack", IS | IPL(5), 0, nullptr},
    {"must-be-zero bit 15", IPL(31), 0x00008000, "rule 8 or rule 1"},
    {"must-be-zero bit 21", IPL(31), 0x00200000, "rule 8 or rule 1"},
    {"must-be-zero bit 29", IPL(31), 0x20000000, "rule 8 or rule 1"},
    {"user to kernel", USER, 0, "rule 8 or rule 1"},
    {"user to executive", USER, 0x01C00000, "rule 8 or rule 1"},
    {"user with IPL 1", IPL(31), USER | IPL(1), "rule 3,5 or rule 6"},
    {"user on the interrupt stack", IS | IPL(31), USER | IS, "rule 3,5 or rule 6"},
    {"executive with previous kernel", IPL(31), 0x01000000, "rule 3,5 or rule 6"},
    {"onto the interrupt stack", IPL(31), IS | IPL(1), "rule 2 or rule 4"},
    {"interrupt stack at IPL 0", IS | IPL(5), IS, "rule 2 or rule 4"},
    {"raising the IPL", IPL(3), IPL(5), "rule 7"},
    {"compatibility mode with IV", IPL(31), static_cast<int32_t>(0x83C00020u), "cmode invalid PSL"},
    {"compatibility mode with FPD", IPL(31), static_cast<int32_t>(0x8BC00000u), "cmode invalid PSL"},
};

void PrintTo(const ReiCase& c, std::ostream* os) { *os << c.name; }

class ReiCases : public ExcTest, public ::testing::WithParamInterface<ReiCase> {};

TEST_P(ReiCases, Rules) {
    const ReiCase& c = GetParam();
    PSL = c.psl;
    // REI pops upwards, PC first and PSL from the next longword. The PC is above 0xFFFF so that a
    // wrong cut to 16 bits would show.
    poke_l(STACK, 0x15000);
    poke_l(STACK + 4, static_cast<uint32_t>(c.new_psl));
    int32_t slots[5];
    std::memcpy(slots, cpu_stack, sizeof(slots));
    debug_on(0x8);
    int32_t cc = -1;
    // The argument is a mask with the bit of the current mode set: 1 for kernel, 8 for user.
    int32_t code = guarded([&] { cc = op_rei(1 << psl_cur_mode(PSL)); });
    std::string text = debug_text();
    if (c.rule != nullptr) {
        EXPECT_EQ(code, ABORT_RESOP);
        EXPECT_NE(text.find(std::string(" - ") + c.rule + "\n"), std::string::npos) << text;
        EXPECT_EQ(PSL, c.psl);
        EXPECT_EQ(SP, static_cast<int32_t>(STACK)) << "nothing popped";
        EXPECT_EQ(PC, 0x1234);
        return;
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(text, "");
    // The condition codes come back as the return value and are kept out of PSL, so the two halves
    // of the popped longword are checked apart.
    EXPECT_EQ(PSL, c.new_psl & ~CC_MASK);
    EXPECT_EQ(cc, c.new_psl & CC_MASK);
    EXPECT_EQ(PC, 0x15000);
    int32_t old_slot = (c.psl & IS) ? STK_IS : psl_cur_mode(c.psl);
    int32_t new_slot = (c.new_psl & IS) ? STK_IS : psl_cur_mode(c.new_psl);
    EXPECT_EQ(cpu_stack[old_slot], static_cast<int32_t>(STACK + 8));
    // With a change of stack, SP comes from the slot as it was before the call: kernel to user
    // ends at USTACK, with STACK + 8 left in the kernel slot. If the stack stays the same, SP is
    // the popped pointer, and the snapshot would be out of date.
    EXPECT_EQ(SP, old_slot == new_slot ? static_cast<int32_t>(STACK + 8) : slots[new_slot]);
}

INSTANTIATE_TEST_SUITE_P(Table, ReiCases, ::testing::ValuesIn(rei_cases), case_name);

// A valid compatibility-mode PSL: the PC keeps 16 bits, R0-R6 lose their
// high halves, R7 keeps its own.
TEST_F(ExcTest, ReiIntoCompatibilityMode) {
    PSL = IPL(31);
    poke_l(STACK, 0x12345678);
    // Bit 31 turns compatibility mode on; the rest is USER, since that mode is accepted here with
    // user as both current and previous mode.
    poke_l(STACK + 4, 0x83C00000);
    for (int32_t i = 0; i < 8; i++) R[i] = static_cast<int32_t>(0xABCD0000u | static_cast<uint32_t>(i));
    ASSERT_EQ(guarded([] { op_rei(1); }), 0);
    EXPECT_EQ(PC, 0x5678);
    EXPECT_EQ(static_cast<uint32_t>(PSL), 0x83C00000u);
    for (int32_t i = 0; i <= 6; i++) EXPECT_EQ(R[i], i);
    EXPECT_EQ(static_cast<uint32_t>(R[7]), 0xABCD0007u);
}

// AST delivery: a return to a mode at or below ASTLVL requests level 2;
// a pending trace survives the REI.
TEST_F(ExcTest, ReiAstAndTrace) {
    // The request is made when the new current mode number is at least ASTLVL: user is 3, so 3 >=
    // 3 requests and 3 >= 4 does not. A return that stays on the interrupt stack never requests,
    // even with ASTLVL 0, as the last row shows.
    struct { int32_t new_psl; int32_t astlvl; bool ast; } cases[] = {
        {USER, 3, true}, {USER, 4, false}, {0x01400000, 1, true}, {0x01400000, 2, false},
        {IPL(2), 0, true}, {IS | IPL(2), 0, false},
    };
    for (auto& c : cases) {
        SetUp();
        PSL = IS | IPL(31);
        ASTLVL = c.astlvl;
        poke_l(ISTACK - 8, 0x5000);
        poke_l(ISTACK - 4, static_cast<uint32_t>(c.new_psl));
        SP = static_cast<int32_t>(ISTACK - 8);
        ASSERT_EQ(guarded([] { op_rei(1); }), 0);
        // Software level 2 is bit 2 of SISR, hence 4.
        EXPECT_EQ(SISR, c.ast ? 4 : 0) << std::hex << c.new_psl << " " << c.astlvl;
    }
    SetUp();
    PSL = IPL(31) | PSL_TP;
    poke_l(STACK, 0x5000);
    poke_l(STACK + 4, USER);
    ASSERT_EQ(guarded([] { op_rei(1); }), 0);
    // The popped PSL has TP clear, so the bit can only come from the PSL before the REI.
    EXPECT_EQ(PSL, USER | PSL_TP);
}

// REI through the loop: the condition codes come back and the pending
// interrupt that the lower IPL unmasks is taken next.
TEST_F(ExcTest, ReiUnmasksInterrupt) {
    PSL = IPL(31);
    // Level 6 stays pending under IPL 31. The popped IPL of 2 lets it through before the NOP at
    // CODE + 1 runs, and its vector is 0x80 + 4 * 6 = 0x98.
    SISR = 1 << 6;
    poke_l(STACK, CODE + 1);
    poke_l(STACK + 4, IPL(2) | CC_N | CC_C);
    t_stat r = run({0x02, 0x01});
    expect_exception(r, 0x98);
    EXPECT_EQ(frame_pc(), CODE + 1);
    EXPECT_EQ(frame_psl(), static_cast<uint32_t>(IPL(2) | CC_N | CC_C));
    // Delivery clears the request bit; if it stayed set, the same interrupt would come again as
    // soon as the IPL dropped.
    EXPECT_EQ(SISR, 0);
}

// ---------------------------------------------------------------------------
// MTPR and MFPR

TEST_F(ExcTest, ProcessorRegisters) {
    // Bits a register does not implement are dropped on writing: 0x80001237 becomes 0x80001234 in
    // P0BR, -1 becomes the 22-bit 0x3FFFFF in P0LR, and 0x13 becomes 3 in ASTLVL.
    struct { const char* name; int32_t reg; int32_t value; int32_t* where; int32_t stored; int32_t read; } cases[] = {
        {"ESP", 1, 0x1111, &cpu_stack[STK_ESP], 0x1111, 0x1111},
        {"SSP", 2, 0x2222, &cpu_stack[STK_SSP], 0x2222, 0x2222},
        {"USP", 3, 0x3333, &cpu_stack[STK_USP], 0x3333, 0x3333},
        {"P0BR", 8, static_cast<int32_t>(0x80001237u), &P0BR, static_cast<int32_t>(0x80001234u), static_cast<int32_t>(0x80001234u)},
        {"P0LR", 9, -1, &P0LR, 0x3FFFFF, 0x3FFFFF},
        {"P1BR", 10, 0x7F800003, &P1BR, 0x7F800000, 0x7F800000},
        {"P1LR", 11, 0x00400001, &P1LR, 1, 1},
        {"SBR", 12, 0x20003, &SBR, 0x20000, 0x20000},
        {"SLR", 13, 0x7FFFFF, &SLR, 0x3FFFFF, 0x3FFFFF},
        {"PCBB", 16, 0x6002, &PCBB, 0x6000, 0x6000},
        {"SCBB", 17, 0x8001, &SCBB, 0x8000, 0x8000},
        {"ASTLVL", 19, 4, &ASTLVL, 4, 4},
        {"ASTLVL high bits", 19, 0x13, &ASTLVL, 3, 3},
        {"SISR", 21, 0xFFFF, &SISR, 0xFFFE, 0xFFFE},
        {"MAPEN", 56, 3, &mapen, 1, 1},
        {"PME", 61, 2, &PME, 0, 0},
    };
    for (auto& c : cases) {
        SetUp();
        PSL = IPL(31);
        // op_mtpr takes the value first and the register number second; op_mfpr takes the register
        // number in opnd[0].
        int32_t opnd[2] = {c.value, c.reg};
        int32_t cc = -1;
        ASSERT_EQ(guarded([&] { cc = op_mtpr(opnd); }), 0) << c.name;
        EXPECT_EQ(*c.where, c.stored) << c.name;
        // The codes follow the operand, not what was stored: -1 into P0LR sets N though 0x3FFFFF
        // is kept, and 2 into PME leaves Z clear though 0 is kept.
        EXPECT_EQ(cc, c.value < 0 ? CC_N : (c.value == 0 ? CC_Z : 0)) << c.name;
        int32_t v = 0;
        opnd[0] = c.reg;
        ASSERT_EQ(guarded([&] { v = op_mfpr(opnd); }), 0) << c.name;
        EXPECT_EQ(v, c.read) << c.name;
    }
}

TEST_F(ExcTest, ProcessorRegisterFaults) {
    // ASTLVL is checked after masking to three bits, so 0xFF counts as 7 and is refused. The last
    // two rows use register 18, the IPL, which kernel mode can read and write, so only the mode
    // can be the reason, and it gives a different abort code.
    struct { const char* name; int32_t psl; bool write; int32_t reg; int32_t value; int32_t abort; } cases[] = {
        {"ASTLVL 5", IPL(31), true, 19, 5, ABORT_RESOP},
        {"ASTLVL 7", IPL(31), true, 19, 0xFF, ABORT_RESOP},
        {"register 96 written", IPL(31), true, 96, 0, ABORT_RESOP},
        {"register 96 read", IPL(31), false, 96, 0, ABORT_RESOP},
        {"negative register", IPL(31), true, -1, 0, ABORT_RESOP},
        {"SIRR read", IPL(31), false, 20, 0, ABORT_RESOP},
        {"TBIA read", IPL(31), false, 57, 0, ABORT_RESOP},
        {"TBIS read", IPL(31), false, 58, 0, ABORT_RESOP},
        {"TBCHK read", IPL(31), false, 63, 0, ABORT_RESOP},
        {"MTPR in user mode", USER, true, 18, 0, ABORT_RESIN},
        {"MFPR in supervisor mode", 0x02800000, false, 18, 0, ABORT_RESIN},
    };
    for (auto& c : cases) {
        SetUp();
        PSL = c.psl;
        int32_t opnd[2];
        if (c.write) {
            opnd[0] = c.value;
            opnd[1] = c.reg;
        } else {
            opnd[0] = c.reg;
        }
        EXPECT_EQ(guarded([&] { if (c.write) op_mtpr(opnd); else op_mfpr(opnd); }), c.abort) << c.name;
        // Still the value from SetUp: a refused write must not have stored anything first.
        EXPECT_EQ(ASTLVL, 4) << c.name;
    }
}

// KSP and ISP: the one in use is SP itself.
TEST_F(ExcTest, LiveStackPointers) {
    // On the kernel stack register 0 is SP and register 4 goes to its slot; on the interrupt stack
    // the roles swap. Access to the wrong copy would be lost at the next stack switch, which saves
    // SP over the slot.
    struct { int32_t psl; int32_t reg; int32_t* written; } cases[] = {
        {IPL(31), 0, &SP}, {IPL(31), 4, &cpu_stack[STK_IS]},
        {IS | IPL(31), 0, &cpu_stack[STK_KSP]}, {IS | IPL(31), 4, &SP},
    };
    for (auto& c : cases) {
        SetUp();
        PSL = c.psl;
        int32_t opnd[2] = {0x7770, c.reg};
        ASSERT_EQ(guarded([&] { op_mtpr(opnd); }), 0);
        EXPECT_EQ(*c.written, 0x7770) << c.psl << " " << c.reg;
        opnd[0] = c.reg;
        int32_t v = 0;
        ASSERT_EQ(guarded([&] { v = op_mfpr(opnd); }), 0);
        EXPECT_EQ(v, 0x7770);
    }
}

// SIRR: 0 sets nothing; 3 sets SISR bit 3, taken through SCB 0x8C once the
// IPL drops below 3; the IPL register shows PSL<IPL>.
TEST_F(ExcTest, SoftwareInterruptRequest) {
    PSL = IPL(31);
    // MTPR #0,#SIRR ; MTPR #3,#SIRR ; MTPR #3,#IPL ; MFPR #IPL,R1 ; MTPR #2,#IPL ; NOP
    t_stat r = run({0xDA, 0x00, 0x14, 0xDA, 0x03, 0x14, 0xDA, 0x03, 0x12, 0xDB, 0x12, 0x51,
                    0xDA, 0x02, 0x12, 0x01});
    expect_exception(r, 0x8C);
    EXPECT_EQ(R[1], 3) << "not taken at IPL 3";
    EXPECT_EQ(frame_pc(), CODE + 15);
    EXPECT_EQ(frame_psl(), static_cast<uint32_t>(IPL(2)));
    EXPECT_EQ(PSL & PSL_IPL, IPL(3));
    EXPECT_EQ(SISR, 0);
}

// The translation buffer registers: TBIS, TBIA, TBCHK and the base
// registers' invalidations.
TEST_F(ExcTest, TranslationBufferRegisters) {
    mapen = 1;
    PSL = IPL(31);
    // Returns the condition codes, which is how TBCHK reports: V set means the address has an
    // entry. N just reflects a negative operand, so a held system address gives N and V together.
    auto mtpr = [this](int32_t reg, int32_t value) {
        int32_t opnd[2] = {value, reg};
        int32_t cc = -1;
        EXPECT_EQ(guarded([&] { cc = op_mtpr(opnd); }), 0);
        return cc;
    };
    // Loads one process-space and one system-space entry, so each invalidation can be seen to hit
    // one half or both. It must run again before each register, as the previous write removed
    // entries.
    auto fill = [this] {
        ASSERT_EQ(guarded([] { cpu_translate(0x600, RD_K); cpu_translate(0x80000600, RD_K); }), 0);
    };
    fill();
    EXPECT_EQ(mtpr(63, 0x600), CC_V) << "TBCHK of a held entry";
    EXPECT_EQ(mtpr(63, 0x800), 0);
    mtpr(58, 0x600);
    EXPECT_EQ(mtpr(63, 0x600), 0) << "after TBIS";
    EXPECT_EQ(mtpr(63, 0x80000600), CC_N | CC_V);
    // The process-table registers empty just the process half, and do so even when P0BR and P1BR
    // are rewritten with the value they already hold.
    for (int32_t reg : {8, 9, 10, 11}) {
        fill();
        mtpr(reg, reg == 9 ? 0x80 : (reg == 11 ? static_cast<int32_t>(P1LR_TOP) : (reg == 8 ? P0BR : P1BR)));
        EXPECT_FALSE(tlb_entry_valid(0x600)) << reg;
        EXPECT_TRUE(tlb_entry_valid(0x80000600)) << reg;
    }
    // SBR, SLR, MAPEN and TBIA empty both halves; system entries matter to process translation
    // too, because process page tables lie in system space.
    for (int32_t reg : {12, 13, 56, 57}) {
        fill();
        mtpr(reg, reg == 12 ? SBR : (reg == 13 ? SLR : (reg == 56 ? 1 : 0)));
        EXPECT_FALSE(tlb_entry_valid(0x600)) << reg;
        EXPECT_FALSE(tlb_entry_valid(0x80000600)) << reg;
    }
    // a new length takes effect at once
    mtpr(9, 2);
    int32_t st;
    // Address 0x600 is on page 3, beyond the new length of 2, so the probe fails with status 1, a
    // length violation.
    EXPECT_EQ(probe_virtual(0x600, RD_K, &st), -1);
    EXPECT_EQ(st, 1);
}

// ---------------------------------------------------------------------------
// LDPCTX and SVPCTX

constexpr uint32_t PCB = 0x6000;

// Offsets 0 to 12 hold KSP, ESP, SSP and USP, 16 to 68 hold R0 to R13, then come PC, PSL and the
// table registers. Two longwords are shared: 0x03000080 is ASTLVL 3 with P0LR 0x80, and 0x801FFF00
// is PME 1 with P1LR 0x1FFF00. The stack values below KSP are offset by 0x10 so they differ from
// those of SetUp.
void fill_pcb() {
    poke_l(PCB + 0, KSTACK);
    poke_l(PCB + 4, ESTACK - 0x10);
    poke_l(PCB + 8, SSTACK - 0x10);
    poke_l(PCB + 12, USTACK - 0x10);
    for (uint32_t i = 0; i < 14; i++) poke_l(PCB + 16 + 4 * i, 0x100 + i);
    poke_l(PCB + 72, 0x5000);
    poke_l(PCB + 76, USER);
    poke_l(PCB + 80, 0x80021003);
    poke_l(PCB + 84, 0x03000080);
    poke_l(PCB + 88, 0x7F821802);
    poke_l(PCB + 92, 0x801FFF00);
}

TEST_F(ExcTest, LoadContext) {
    fill_pcb();
    PCBB = PCB;
    PSL = IS | IPL(31);
    SP = static_cast<int32_t>(ISTACK - 0x20);
    debug_on(0x4);
    ASSERT_EQ(guarded([] { op_ldpctx(1); }), 0);
    std::string text = debug_text();
    EXPECT_EQ(cpu_stack[STK_IS], static_cast<int32_t>(ISTACK - 0x20)) << "interrupt SP saved";
    EXPECT_EQ(PSL, IPL(31));
    // PC and PSL from the PCB are pushed onto the new kernel stack, ready for an REI to pop them;
    // the CPU stays in kernel mode at IPL 31 until then.
    EXPECT_EQ(static_cast<uint32_t>(SP), KSTACK - 8);
    EXPECT_EQ(peek_l(KSTACK - 8), 0x5000u);
    EXPECT_EQ(peek_l(KSTACK - 4), static_cast<uint32_t>(USER));
    EXPECT_EQ(PC, 0x1234) << "PC itself unchanged";
    // The slot keeps the value from the PCB, without the 8 bytes just pushed; only the live SP
    // shows those.
    EXPECT_EQ(cpu_stack[STK_KSP], static_cast<int32_t>(KSTACK));
    EXPECT_EQ(cpu_stack[STK_ESP], static_cast<int32_t>(ESTACK - 0x10));
    EXPECT_EQ(cpu_stack[STK_USP], static_cast<int32_t>(USTACK - 0x10));
    for (int32_t i = 0; i < 14; i++) EXPECT_EQ(R[i], 0x100 + i);
    EXPECT_EQ(static_cast<uint32_t>(P0BR), 0x80021000u);
    EXPECT_EQ(P0LR, 0x80);
    EXPECT_EQ(ASTLVL, 3);
    EXPECT_EQ(static_cast<uint32_t>(P1BR), 0x7F821800u);
    EXPECT_EQ(P1LR, 0x1FFF00);
    EXPECT_EQ(PME, 1);
    EXPECT_NE(text.find(">>LDP: PC=00001234, PSL=041f0000, SP=00003be0, nPC=00005000, nPSL=03c00000, nSP=00003800\n"),
              std::string::npos)
        << text;

    SetUp();
    PSL = USER;
    EXPECT_EQ(guarded([] { op_ldpctx(8); }), ABORT_RESIN);
    EXPECT_EQ(guarded([] { op_svpctx(8); }), ABORT_RESIN);
}

// LDPCTX empties the process half and uses the new tables at once.
TEST_F(ExcTest, LoadContextSwitchesTables) {
    mapen = 1;
    fill_pcb();
    poke_l(PCB + 80, 0x80021000 + 4 * 0x40);  // the new P0 table: the old one shifted by 0x40 pages
    PCBB = PCB;
    PSL = IPL(31);
    // Puts an entry from the old table into the buffer first; without it the check for its absence
    // would pass even if LDPCTX invalidated nothing.
    ASSERT_EQ(guarded([] { cpu_translate(0x600, RD_K); }), 0);
    ASSERT_EQ(guarded([] { op_ldpctx(1); }), 0);
    EXPECT_FALSE(tlb_entry_valid(0x600));
    int32_t st;
    // Page 3 now uses the table entry 0x40 places further on, which maps frame 0x43, so the result
    // is physical 0x8600 and not 0x600.
    EXPECT_EQ(probe_virtual(0x600, RD_K, &st), (0x40 + 3) * 512);
}

TEST_F(ExcTest, SaveContext) {
    // SVPCTX first pops PC and PSL, which accounts for the STACK + 8. From the kernel stack that
    // popped pointer is stored as KSP and SP moves to the interrupt stack. Already on the
    // interrupt stack, it remains the live SP instead, and the stored KSP is the slot value.
    struct { int32_t psl; uint32_t ksp_stored; int32_t new_psl; uint32_t new_sp; } cases[] = {
        {IPL(0), STACK + 8, IS | IPL(1), ISTACK},          // onto the interrupt stack, IPL at least 1
        {IPL(5), STACK + 8, IS | IPL(5), ISTACK},
        {IS | IPL(3), KSTACK, IS | IPL(3), STACK + 8},     // already there: the KSP slot is stored
    };
    for (auto& c : cases) {
        SetUp();
        PCBB = PCB;
        // A marker in the P0BR longword, to be found unchanged afterwards.
        poke_l(PCB + 80, 0xAAAA);
        poke_l(STACK, 0x5000);
        poke_l(STACK + 4, USER | CC_Z);
        for (int32_t i = 0; i < 14; i++) R[i] = 0x200 + i;
        PSL = c.psl;
        ASSERT_EQ(guarded([] { op_svpctx(1); }), 0);
        EXPECT_EQ(PSL, c.new_psl);
        EXPECT_EQ(static_cast<uint32_t>(SP), c.new_sp);
        EXPECT_EQ(peek_l(PCB), c.ksp_stored);
        EXPECT_EQ(peek_l(PCB + 4), ESTACK);
        EXPECT_EQ(peek_l(PCB + 8), SSTACK);
        EXPECT_EQ(peek_l(PCB + 12), USTACK);
        for (uint32_t i = 0; i < 14; i++) EXPECT_EQ(peek_l(PCB + 16 + 4 * i), 0x200 + i);
        EXPECT_EQ(peek_l(PCB + 72), 0x5000u);
        EXPECT_EQ(peek_l(PCB + 76), static_cast<uint32_t>(USER | CC_Z));
        EXPECT_EQ(peek_l(PCB + 80), 0xAAAAu) << "the table registers are not stored";
    }
}

// ---------------------------------------------------------------------------
// PROBER and PROBEW

TEST_F(ExcTest, Probe) {
    // The check uses the less privileged of the mode operand and the previous mode: operand 0 with
    // previous user is refused a kernel page. An invalid page still passes if its protection
    // allows the access. Both ends are tested, so 0x7FE with length 4 reaches 0x801 on page 4,
    // whose entry is at P0T + 16.
    struct {
        const char* name;
        int32_t psl;
        bool write;
        int32_t mode, len;
        uint32_t base;
        // Runs after SetUp, which would otherwise overwrite the changed table entries, and before
        // the probe.
        std::function<void()> arrange;
        int32_t result;  // condition bits, or an abort code
    } cases[] = {
        {"user page from user", USER, true, 3, 4, 0x600, [] {}, 0},
        {"kernel page, previous mode user", 0x00C00000, false, 0, 4, 0x80000400, [] {}, CC_Z},
        {"kernel page, previous kernel", 0, false, 0, 4, 0x80000400, [] {}, 0},
        {"kernel page, mode operand user", 0, false, 3, 4, 0x80000400, [] {}, CC_Z},
        {"mode operand uses two bits", 0, false, 4, 4, 0x80000400, [] {}, 0},
        {"invalid page with access", USER, true, 3, 4, 0x600, [] { poke_l(P0T + 12, pte(UW, 3, false)); }, 0},
        {"read-only page written", USER, true, 3, 4, 0x600, [] { poke_l(P0T + 12, pte(UR, 3)); }, CC_Z},
        {"read-only page read", USER, false, 3, 4, 0x600, [] { poke_l(P0T + 12, pte(UR, 3)); }, 0},
        {"last byte in a kernel page", USER, false, 3, 4, 0x7FE, [] { poke_l(P0T + 16, pte(KW, 4)); }, CC_Z},
        {"length 0 probes base - 1", USER, false, 3, 0, 0x800, [] { poke_l(P0T + 12, pte(KW, 3)); }, CC_Z},
        {"length violation", USER, false, 3, 4, 0x10000, [] {}, CC_Z},
        {"table page invalid, read", USER, false, 3, 4, 0x600,
         [] { poke_l(SPT + 4 * 0x108, pte(KW, 0x108, false)); }, ABORT_TNV},
        {"table page invalid, write", USER, true, 3, 4, 0x600,
         [] { poke_l(SPT + 4 * 0x108, pte(KW, 0x108, false)); }, ABORT_TNV},
    };
    for (auto& c : cases) {
        SetUp();
        mapen = 1;
        c.arrange();
        PSL = c.psl;
        int32_t opnd[3] = {c.mode, c.len, static_cast<int32_t>(c.base)};
        int32_t cc = -1;
        int32_t code = guarded([&] { cc = op_probe(opnd, c.write); });
        // Aborts are negative and condition codes are not, so the sign tells which kind of result
        // a row expects.
        if (c.result < 0) {
            EXPECT_EQ(code, c.result) << c.name;
            // Bit 1 says that the page table reference failed and bit 2 that the access was a
            // write, giving 2 or 6; p2 is the probed address and not that of the table entry.
            EXPECT_EQ(cpu_fault_p1, c.write ? 6 : 2) << c.name;
            EXPECT_EQ(static_cast<uint32_t>(cpu_fault_p2), c.base) << c.name;
        } else {
            EXPECT_EQ(code, 0) << c.name;
            EXPECT_EQ(cc, c.result) << c.name;
        }
    }
    SetUp();
    PSL = USER;
    int32_t opnd[3] = {3, 4, static_cast<int32_t>(0x80000400u)};
    EXPECT_EQ(op_probe(opnd, 1), 0) << "memory management off";
}

// PROBEx through the loop keeps C and clears N and V.
TEST_F(ExcTest, ProbeConditionCodes) {
    mapen = 1;
    // Kernel as current mode lets HALT stop the run, while previous mode user makes the page
    // inaccessible and so sets Z. C starts out set to show that it is kept.
    PSL = 0x00C00000 | CC_N | CC_V | CC_C;
    // PROBER #0, #4, @#80000400 ; HALT
    t_stat r = run({0x0C, 0x00, 0x04, 0x9F, 0x00, 0x04, 0x00, 0x80, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(cc(), CC_Z | CC_C);
}

}  // namespace
