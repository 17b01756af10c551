// The instruction loop: branches, loops, CASE, subroutines, faults and their
// recovery, reserved opcodes and addressing modes, the entry PSL check,
// pending interrupts and traps, and the operand decoding rules.
#include <thread>

#include "cpu_fixture.h"

using namespace vaxtest;

namespace {

constexpr int32_t N = CC_N, Z = CC_Z, V = CC_V, C = CC_C;

struct BranchCase {
    uint8_t opcode;
    int32_t cc;
    bool taken;
};

// Every conditional byte branch against the condition codes that decide it.
const BranchCase branch_cases[] = {
    {0x12, 0, true},  {0x12, Z, false},                                      // BNEQ
    {0x13, Z, true},  {0x13, 0, false},                                      // BEQL
    {0x14, 0, true},  {0x14, N, false}, {0x14, Z, false},                    // BGTR
    {0x15, N, true},  {0x15, Z, true},  {0x15, C | V, false},                // BLEQ
    {0x18, Z, true},  {0x18, N, false},                                      // BGEQ
    {0x19, N, true},  {0x19, 0, false},                                      // BLSS
    {0x1A, N | V, true}, {0x1A, C, false}, {0x1A, Z, false},                 // BGTRU
    {0x1B, C, true},  {0x1B, Z, true},  {0x1B, N, false},                    // BLEQU
    {0x1C, 0, true},  {0x1C, V, false},                                      // BVC
    {0x1D, V, true},  {0x1D, 0, false},                                      // BVS
    {0x1E, 0, true},  {0x1E, C, false},                                      // BGEQU
    {0x1F, C, true},  {0x1F, 0, false},                                      // BLSSU
    {0x11, 0, true},                                                         // BRB
};

// Bcc +3 over "MOVL #1, R0 ; HALT" to "MOVL #2, R0 ; HALT".
TEST_F(CpuTest, ConditionalBranches) {
    for (const BranchCase& b : branch_cases) {
        SetUp();
        PSL = PSL_KERNEL_IPL31 | b.cc;
        t_stat r = run({b.opcode, 0x04, 0xD0, 0x01, 0x50, 0x00, 0xD0, 0x02, 0x50, 0x00});
        EXPECT_EQ(r, STOP_HALT);
        EXPECT_EQ(R[0], b.taken ? 2 : 1) << std::hex << int(b.opcode) << " cc " << b.cc;
    }
}

TEST_F(CpuTest, BranchPcChangeQueue) {
    // BRW +2 ; HALT HALT ; HALT
    t_stat r = run({0x31, 0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 6));
    EXPECT_EQ(PCQ[PCQP], CODE);  // the instruction that changed PC
}

TEST_F(CpuTest, BlbsBlbc) {
    struct { uint8_t op; int32_t r1; int32_t r0; } cases[] = {
        {0xE8, 1, 2}, {0xE8, 2, 1}, {0xE9, 2, 2}, {0xE9, 3, 1}};
    for (auto& c : cases) {
        SetUp();
        R[1] = c.r1;
        run({c.op, 0x51, 0x04, 0xD0, 0x01, 0x50, 0x00, 0xD0, 0x02, 0x50, 0x00});
        EXPECT_EQ(R[0], c.r0);
    }
}

// Loops: the count of passes and the final index.
TEST_F(CpuTest, LoopInstructions) {
    struct Loop { const char* name; std::vector<uint8_t> code; int32_t r1_in; int32_t r1; int32_t passes; };
    // Each loop body: INCL R0 (D6 50) then the loop instruction branching back
    // to the INCL; HALT after.
    Loop loops[] = {
        // ACBL #10, #1, R1, -> body
        {"acbl", {0xD6, 0x50, 0xF1, 0x0A, 0x01, 0x51, 0xF8, 0xFF, 0x00}, 0, 11, 11},
        // ACBL #0, #-2 (I^#-2), R1 counting down from 10
        {"acbl down", {0xD6, 0x50, 0xF1, 0x00, 0x8F, 0xFE, 0xFF, 0xFF, 0xFF, 0x51, 0xF4, 0xFF, 0x00}, 10, -2, 6},
        // ACBB #5, #1, R1
        {"acbb", {0xD6, 0x50, 0x9D, 0x05, 0x01, 0x51, 0xF8, 0xFF, 0x00}, 0, 6, 6},
        // AOBLSS #5, R1
        {"aoblss", {0xD6, 0x50, 0xF2, 0x05, 0x51, 0xFA, 0x00}, 0, 5, 5},
        // AOBLEQ #5, R1
        {"aobleq", {0xD6, 0x50, 0xF3, 0x05, 0x51, 0xFA, 0x00}, 0, 6, 6},
        // SOBGTR R1
        {"sobgtr", {0xD6, 0x50, 0xF5, 0x51, 0xFB, 0x00}, 4, 0, 4},
        // SOBGEQ R1
        {"sobgeq", {0xD6, 0x50, 0xF4, 0x51, 0xFB, 0x00}, 4, -1, 5},
    };
    for (auto& l : loops) {
        SetUp();
        R[1] = l.r1_in;
        t_stat r = run(l.code);
        EXPECT_EQ(r, STOP_HALT) << l.name;
        EXPECT_EQ(R[0], l.passes) << l.name;
        EXPECT_EQ(R[1], l.r1) << l.name;
    }
}

TEST_F(CpuTest, AobOverflowWraps) {
    // AOBLEQ #-1 (I^#), R1 from 7FFFFFFF: wraps to 80000000 with V and branches
    R[1] = 0x7FFFFFFF;
    t_stat r = run({0xF3, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0x51, 0x04, 0xD0, 0x01, 0x50, 0x00, 0xD0, 0x02, 0x50, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(static_cast<uint32_t>(R[1]), 0x80000000u);
    EXPECT_EQ(R[0], 2);
    // AOBLEQ alone leaves N and V
    SetUp();
    R[1] = 0x7FFFFFFF;
    r = run({0xF3, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0x51, 0x00, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(cc(), N | V);
}

// CASEL R1, #0, #2 with a three-word table; out of range falls past it.
TEST_F(CpuTest, CaseInAndOutOfRange) {
    std::vector<uint8_t> code = {
        0xCF, 0x51, 0x00, 0x02,              // 1000 CASEL R1, #0, #2
        0x0A, 0x00, 0x0E, 0x00, 0x12, 0x00,  // 1004 table -> 100E, 1012, 1016
        0xD0, 0x3F, 0x50, 0x00,              // 100A MOVL #63, R0 ; HALT
        0xD0, 0x00, 0x50, 0x00,              // 100E MOVL #0, R0 ; HALT
        0xD0, 0x01, 0x50, 0x00,              // 1012 MOVL #1, R0 ; HALT
        0xD0, 0x02, 0x50, 0x00,              // 1016 MOVL #2, R0 ; HALT
    };
    struct { uint32_t sel; int32_t r0; int32_t cc; } cases[] = {
        {0, 0, N | C}, {1, 1, N | C}, {2, 2, Z}, {3, 63, 0}, {0xFFFFFFFF, 63, N},
    };
    for (auto& c : cases) {
        SetUp();
        R[0] = 99;
        R[1] = static_cast<int32_t>(c.sel);
        t_stat r = run(code);
        EXPECT_EQ(r, STOP_HALT);
        EXPECT_EQ(R[0], c.r0) << c.sel;
    }
    // The condition codes compare selector - base with limit; MOVL then
    // changes N and Z, so check them with CASEB directly: CASEB R1,#1,#1 ; HALT
    struct { uint32_t sel; int32_t cc; } ccs[] = {{1, N | C}, {2, Z}, {3, 0}, {0, N}};
    for (auto& c : ccs) {
        SetUp();
        R[1] = static_cast<int32_t>(c.sel);
        t_stat r = run({0x8F, 0x51, 0x01, 0x01, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(r, STOP_HALT);
        EXPECT_EQ(cc(), c.cc) << c.sel;
    }
}

// BSBB, JSB and RSB push and pop the return address.
TEST_F(CpuTest, Subroutines) {
    std::vector<uint8_t> code = {
        0x10, 0x08,                          // 1000 BSBB 100A
        0x16, 0xEF, 0x08, 0x00, 0x00, 0x00,  // 1002 JSB L^1010
        0x00, 0x00,                          // 1008 HALT
        0xD6, 0x50, 0x05,                    // 100A INCL R0 ; RSB
        0x00, 0x00, 0x00,
        0xC0, 0x02, 0x50, 0x05,              // 1010 ADDL2 #2, R0 ; RSB
    };
    t_stat r = run(code);
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], 3);
    EXPECT_EQ(SP, static_cast<int32_t>(STACK));
    EXPECT_EQ(peek_l(STACK - 4), CODE + 8);  // JSB's return address
}

// MOVL (R2)+, -(R2): the source is read at the old R2, which is then
// incremented and decremented again for the destination.
TEST_F(CpuTest, AutoincrementThenAutodecrement) {
    poke_l(0x2000, 0xCAFEF00D);
    R[2] = 0x2000;
    t_stat r = run({0xD0, 0x82, 0x72, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[2], 0x2000);
    EXPECT_EQ(peek_l(0x2000), 0xCAFEF00Du);
    // MOVAQ (R1)+, R0 steps by the quadword context size
    SetUp();
    R[1] = 0x2000;
    run({0x7E, 0x81, 0x50, 0x00});
    EXPECT_EQ(R[0], 0x2000);
    EXPECT_EQ(R[1], 0x2008);
}

// Index mode: base address plus the index scaled by the operand size.
TEST_F(CpuTest, IndexMode) {
    poke_l(0x2000 + 3 * 4, 0x5A5A5A5A);
    poke_l(0x2100 + 3 * 8, 0x11111111);
    poke_l(0x2100 + 3 * 8 + 4, 0x22222222);
    R[1] = 3;
    R[2] = 0x2000;
    R[3] = 0x2100;
    // MOVL (R2)[R1], R4 ; MOVQ (R3)[R1], R6 ; MOVAB @#2000[R1], R8 ; HALT
    t_stat r = run({0xD0, 0x41, 0x62, 0x54, 0x7D, 0x41, 0x63, 0x56, 0x9E, 0x41, 0x9F, 0x00, 0x20, 0x00, 0x00,
                    0x58, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(static_cast<uint32_t>(R[4]), 0x5A5A5A5Au);
    EXPECT_EQ(R[6], 0x11111111);
    EXPECT_EQ(R[7], 0x22222222);
    EXPECT_EQ(R[8], 0x2003);
}

// Faults raised by the loop and by decoding, with PC back at the instruction
// and every register side effect of decoding undone.
struct FaultCase {
    const char* name;
    std::vector<uint8_t> code;
    int32_t psl;
    int32_t vector;
};

const FaultCase fault_cases[] = {
    {"reserved opcode 57", {0x57}, PSL_KERNEL_IPL31, 0x10},
    {"reserved opcode FF", {0xFF, 0xFD, 0x00, 0x00, 0x00, 0x00}, PSL_KERNEL_IPL31, 0x10},
    {"reserved opcode FE", {0xFE, 0x00}, PSL_KERNEL_IPL31, 0x10},
    {"undefined FD opcode", {0xFD, 0x00}, PSL_KERNEL_IPL31, 0x10},
    {"HALT in user mode", {0x00}, 0x03C00000, 0x10},
    {"literal destination", {0xD0, 0x82, 0x01}, PSL_KERNEL_IPL31, 0x1C},
    {"register address operand", {0x0E, 0x82, 0x51}, PSL_KERNEL_IPL31, 0x1C},
    {"PC as register", {0xD0, 0x82, 0x5F}, PSL_KERNEL_IPL31, 0x1C},
    {"PC register deferred", {0xD0, 0x82, 0x6F}, PSL_KERNEL_IPL31, 0x1C},
    {"PC autodecrement", {0xD0, 0x82, 0x7F}, PSL_KERNEL_IPL31, 0x1C},
    {"PC as index", {0xD0, 0x82, 0x4F, 0x62}, PSL_KERNEL_IPL31, 0x1C},
    {"indexed literal", {0xD0, 0x82, 0x41, 0x05}, PSL_KERNEL_IPL31, 0x1C},
    {"indexed register", {0xD0, 0x82, 0x41, 0x53}, PSL_KERNEL_IPL31, 0x1C},
    {"indexed index", {0xD0, 0x82, 0x41, 0x43, 0x62}, PSL_KERNEL_IPL31, 0x1C},
    {"indexed immediate", {0xD0, 0x82, 0x41, 0x8F, 0, 0, 0, 0}, PSL_KERNEL_IPL31, 0x1C},
    {"quadword pair at R14", {0x7D, 0x82, 0x5E}, PSL_KERNEL_IPL31, 0x1C},
    {"quadword source at R14", {0x7D, 0x5E, 0x50}, PSL_KERNEL_IPL31, 0x1C},
    {"octaword group at R12", {0xFD, 0x7D, 0x5C, 0x50}, PSL_KERNEL_IPL31, 0x1C},
    {"BISPSW high bits", {0xB8, 0x8F, 0x00, 0x01}, PSL_KERNEL_IPL31, 0x18},
    {"BPT", {0x03}, PSL_KERNEL_IPL31, 0x2C},
    {"XFC", {0xFC}, PSL_KERNEL_IPL31, 0x14},
    {"NOP with FPD", {0x01}, PSL_KERNEL_IPL31 | PSL_FPD, 0x10},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultCases : public CpuTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCases, RaisedAtTheInstruction) {
    const FaultCase& f = GetParam();
    R[2] = 0x2000;  // autoincremented by the first operand of most cases
    R[1] = 1;
    PSL = f.psl;
    t_stat r = run(f.code);
    expect_exception(r, f.vector);
    EXPECT_EQ(frame_pc(), CODE);
    EXPECT_EQ(frame_psl(), static_cast<uint32_t>(f.psl));
    EXPECT_EQ(R[2], 0x2000) << "register side effects undone";
}

INSTANTIATE_TEST_SUITE_P(Table, FaultCases, ::testing::ValuesIn(fault_cases), case_name);

// Trace and a resumed instruction come from one read of the PSL per pass,
// next to the breakpoint test; a breakpoint anywhere must not hide the
// others. In the order of the pass,
// a pending trace fault is taken before the breakpoint test, which comes
// before a resumed instruction's decode.
struct RarePassCase {
    const char* name;
    int32_t psl;
    int32_t break_offset;  // from CODE, or -1 for a breakpoint elsewhere
    t_stat status;
    int32_t vector;        // taken when the status is the handler's HALT
};

const RarePassCase rare_pass_cases[] = {
    {"FPD with a breakpoint elsewhere", PSL_KERNEL_IPL31 | PSL_FPD, -1, STOP_HALT, 0x10},
    {"FPD with a breakpoint at the instruction", PSL_KERNEL_IPL31 | PSL_FPD, 0, STOP_IBKPT, 0},
    {"trace pending with a breakpoint elsewhere", PSL_KERNEL_IPL31 | PSL_TP, -1, STOP_HALT, 0x28},
    {"trace pending before a breakpoint at the instruction", PSL_KERNEL_IPL31 | PSL_TP, 0, STOP_HALT, 0x28},
};

class RarePassCases : public CpuTest, public ::testing::WithParamInterface<RarePassCase> {};

TEST_P(RarePassCases, EachStillActs) {
    const RarePassCase& c = GetParam();
    t_addr where = c.break_offset < 0 ? 0x7000 : CODE + static_cast<t_addr>(c.break_offset);
    ASSERT_EQ(sim_brk_add(SWMASK('E'), 0, where, nullptr), SCPE_OK);
    PSL = c.psl;
    t_stat r = run({0x01, 0x00});  // NOP, HALT
    sim_brk_remove(SWMASK('E'), where);
    if (c.status == STOP_IBKPT) {
        EXPECT_EQ(r, STOP_IBKPT);
        EXPECT_EQ(PC, static_cast<int32_t>(CODE)) << "stopped before the instruction";
    } else {
        expect_exception(r, c.vector);
        EXPECT_EQ(frame_pc(), CODE);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RarePassCases, ::testing::ValuesIn(rare_pass_cases), case_name);

// Without history or breakpoints the loop leaves their tests out; one set by
// an event's service during the run (as a remote console's command is) must
// still stop the run at its instruction.
t_stat add_break_svc(UNIT*) { return sim_brk_add(SWMASK('E'), 0, CODE + 3, nullptr); }
UNIT add_break_unit = UDATA(add_break_svc, 0, 0);

TEST_F(CpuTest, BreakpointSetDuringTheRunStops) {
    sim_event_queue_reset();
    sim_activate(&add_break_unit, 1);
    t_stat r = run({0x01, 0x01, 0x01, 0xD6, 0x50, 0x00});  // NOP x 3, INCL R0, HALT
    sim_brk_remove(SWMASK('E'), CODE + 3);
    EXPECT_EQ(r, STOP_IBKPT);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 3));
    EXPECT_EQ(R[0], 0);
}

// Which passes count against the event clock. A pass that runs an
// instruction counts one (a resumed one and a compatibility-mode one too),
// and string work adds its charge at the next pass; a pass that takes a
// trap, an interrupt or a trace fault, stops at a breakpoint, or hands over
// to the watched loop counts nothing. An event due at any pass runs first,
// on the count as it was. The recording unit notes where and when it ran.
double event_time;
uint32_t event_pc;
bool event_sets_break;
t_stat record_svc(UNIT*) {
    event_time = sim_elapsed_time();
    event_pc = static_cast<uint32_t>(PC);
    if (event_sets_break) return sim_brk_add(SWMASK('E'), 0, CODE + 3, nullptr);
    return SCPE_OK;
}
UNIT record_unit = UDATA(record_svc, 0, 0);

constexpr uint32_t POP_REI = 0x9100;  // TSTL (SP)+ ; REI: back from a trap with a parameter
constexpr uint32_t REI = 0x9200;      // REI: back from a trace fault or an interrupt
constexpr uint32_t STR_S = 0x2000, STR_D = 0x2800;

struct PassCountCase {
    const char* name;
    std::vector<uint8_t> code;
    int32_t psl;
    void (*setup)();
    int32_t due;           // the recording unit's delay
    int32_t break_offset;  // a breakpoint at CODE + this, or -1
    bool event_breaks;     // the unit sets a breakpoint at CODE + 3
    uint32_t event_pc;
    double event_time;
    t_stat status;
    double end_time;
};

const std::vector<uint8_t> nops_halt = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00};

const PassCountCase pass_count_cases[] = {
    {"plain", nops_halt, PSL_KERNEL_IPL31, [] {}, 2, -1, false, CODE + 2, 2, STOP_HALT, 7},
    {"trap pending with an event due there", nops_halt, PSL_KERNEL_IPL31,
     [] { trpirq = TRAP_INTOV << TRPIRQ_TRAP_SHIFT; }, 0, -1, false, CODE, 0, STOP_HALT, 9},
    // NOP ; INCL R0 (overflows, IV set) ; NOP x 4 ; HALT
    {"event due at the overflow trap's pass", {0x01, 0xD6, 0x50, 0x01, 0x01, 0x01, 0x01, 0x00},
     PSL_KERNEL_IPL31 | PSL_IV, [] { R[0] = 0x7FFFFFFF; }, 2, -1, false, CODE + 3, 2, STOP_HALT, 9},
    {"event due after the overflow trap's pass", {0x01, 0xD6, 0x50, 0x01, 0x01, 0x01, 0x01, 0x00},
     PSL_KERNEL_IPL31 | PSL_IV, [] { R[0] = 0x7FFFFFFF; }, 3, -1, false, POP_REI + 2, 3, STOP_HALT, 9},
    {"interrupt pass", nops_halt, 0, [] { SISR = 1 << 4; }, 1, -1, false, CODE, 1, STOP_HALT, 8},
    // each instruction then its trace fault, whose handler returns
    {"event due at a trace fault's pass", {0x01, 0x01, 0x00}, PSL_KERNEL_IPL31 | PSL_T, [] {}, 3, -1, false,
     CODE + 2, 3, STOP_HALT, 5},
    {"FPD on NOP", {0x01, 0x00}, PSL_KERNEL_IPL31 | PSL_FPD, [] {}, 1, -1, false, HANDLER, 1, STOP_HALT, 2},
    // MOVC3 resumed with 5 of 8 bytes left ; NOP x 2 ; HALT
    {"resumed MOVC3", {0x28, 0x50, 0x50, 0x50, 0x01, 0x01, 0x00}, PSL_KERNEL_IPL31 | PSL_FPD,
     [] {
         R[0] = (4 << 24) | 8;
         R[1] = static_cast<int32_t>(STR_S + 3);
         R[2] = 5;
         R[3] = static_cast<int32_t>(STR_D + 3);
         R[5] = CC_Z << 2;
     },
     1, -1, false, CODE + 4, 1, STOP_HALT, 4},
    // MOVC3 #1024, (R6), (R7) charges 8 more at the next pass ; NOP x 4 ; HALT
    {"string work past the due time", {0x28, 0x8F, 0x00, 0x04, 0x66, 0x67, 0x01, 0x01, 0x01, 0x01, 0x00},
     PSL_KERNEL_IPL31,
     [] {
         R[6] = static_cast<int32_t>(STR_S);
         R[7] = static_cast<int32_t>(STR_D);
     },
     3, -1, false, CODE + 7, 10, STOP_HALT, 14},
    // PDP-11 NOP x 3 ; BPT (a compatibility-mode fault to the halting handler)
    {"compatibility mode", {0xA0, 0x00, 0xA0, 0x00, 0xA0, 0x00, 0x03, 0x00}, static_cast<int32_t>(0x83C00000u),
     [] {}, 2, -1, false, CODE + 4, 2, STOP_HALT, 5},
    {"event due at a breakpoint's pass", nops_halt, PSL_KERNEL_IPL31, [] {}, 2, 2, false, CODE + 2, 2,
     STOP_IBKPT, 2},
    {"breakpoint set by an event", nops_halt, PSL_KERNEL_IPL31, [] {}, 1, -1, true, CODE + 1, 1, STOP_IBKPT, 3},
};

void PrintTo(const PassCountCase& c, std::ostream* os) { *os << c.name; }

class PassCountCases : public CpuTest, public ::testing::WithParamInterface<PassCountCase> {};

TEST_P(PassCountCases, CountAndEventTime) {
    const PassCountCase& c = GetParam();
    poke_l(SCB + 0x34, POP_REI);
    poke(POP_REI, {0xD5, 0x8E, 0x02});
    poke_l(SCB + 0x28, REI);
    poke_l(SCB + 0x80 + 4 * 4, REI);
    vax_cpu.mem[REI] = 0x02;
    PSL = c.psl;
    c.setup();
    sim_simulation_thread = std::this_thread::get_id();
    sim_event_queue_reset();
    event_time = -1;
    event_pc = 0;
    event_sets_break = c.event_breaks;
    sim_activate(&record_unit, c.due);
    t_addr where = CODE + static_cast<t_addr>(c.break_offset);
    if (c.break_offset >= 0) {
        ASSERT_EQ(sim_brk_add(SWMASK('E'), 0, where, nullptr), SCPE_OK);
    }
    t_stat r = run(c.code);
    double end = sim_elapsed_time();
    if (c.break_offset >= 0) sim_brk_remove(SWMASK('E'), where);
    if (c.event_breaks) sim_brk_remove(SWMASK('E'), CODE + 3);
    sim_cancel(&record_unit);
    EXPECT_EQ(r, c.status);
    EXPECT_EQ(event_pc, c.event_pc);
    EXPECT_EQ(event_time, c.event_time);
    EXPECT_EQ(end, c.end_time);
}

INSTANTIATE_TEST_SUITE_P(Table, PassCountCases, ::testing::ValuesIn(pass_count_cases), case_name);

// The result goes where the row's last specifier (not a branch
// displacement) says, whatever modes the earlier specifiers use; in place,
// and on the path that records history.
struct WriteBackCase {
    const char* name;
    std::vector<uint8_t> code;  // then HALT
    uint32_t at;                // the longword to check, and its value
    uint32_t value;
    int32_t vector;             // the exception taken, or -1
};

// R4 = 0x2000, which holds the longwords 0x10, 0x20, 0x30.
const WriteBackCase write_back_cases[] = {
    {"ADDL3 (R4), 4(R4), 8(R4)", {0xC1, 0x64, 0xA4, 0x04, 0xA4, 0x08}, 0x2008, 0x30, -1},
    {"ADDL3 (R4), 4(R4), R0 ; MOVL R0, (R4)", {0xC1, 0x64, 0xA4, 0x04, 0x50, 0xD0, 0x50, 0x64}, 0x2000, 0x30, -1},
    {"MOVL (R4)+, (R4)+", {0xD0, 0x84, 0x84}, 0x2004, 0x10, -1},
    {"ACBL I^#40, #16, (R4), itself",
     {0xF1, 0x8F, 0x40, 0x00, 0x00, 0x00, 0x10, 0x64, 0xF6, 0xFF}, 0x2000, 0x50, -1},
    {"AOBLSS I^#25, 4(R4), itself", {0xF2, 0x8F, 0x25, 0x00, 0x00, 0x00, 0xA4, 0x04, 0xF7}, 0x2004, 0x25, -1},
    {"BBSS #1, (R4), +0", {0xE2, 0x01, 0x64, 0x00}, 0x2000, 0x12, -1},
    {"ADAWI (R4), 1(R4): odd sum address", {0x58, 0x64, 0xA4, 0x01}, 0x2000, 0x10, 0x18},
    {"ADAWI 4(R4), (R4)", {0x58, 0xA4, 0x04, 0x64}, 0x2000, 0x30, -1},
};

void PrintTo(const WriteBackCase& c, std::ostream* os) { *os << c.name; }

t_stat bound_service(UNIT*) { return SCPE_STEP; }
UNIT bound_unit = UDATA(bound_service, UNIT_IDLE_CAPABLE, 0);  // a HALT does not wait for it

class WriteBackCases : public CpuTest, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(WriteBackCases, LastSpecifierTakesTheResult) {
    const WriteBackCase& c = GetParam();
    MODIFIER* history = nullptr;
    for (MODIFIER* m = cpu_dev.modifiers; m->mask != 0; m++)
        if (m->set_name && std::strcmp(m->set_name, "HISTORY") == 0) history = m;
    ASSERT_NE(history, nullptr);
    for (const char* size : {"0", "64"}) {
        SetUp();
        ASSERT_EQ(history->set_action(&cpu_unit, 0, size, nullptr), SCPE_OK);
        R[4] = 0x2000;
        poke_l(0x2000, 0x10);
        poke_l(0x2004, 0x20);
        poke_l(0x2008, 0x30);
        std::vector<uint8_t> code = c.code;
        code.push_back(0x00);
        sim_simulation_thread = std::this_thread::get_id();
        sim_event_queue_reset();
        sim_activate(&bound_unit, 10000);  // a wrong loop count ends too
        t_stat r = run(code);
        sim_cancel(&bound_unit);
        ASSERT_EQ(history->set_action(&cpu_unit, 0, "0", nullptr), SCPE_OK);
        if (c.vector >= 0) {
            expect_exception(r, c.vector);
        } else {
            EXPECT_EQ(r, STOP_HALT) << "history " << size;
            EXPECT_EQ(PC, static_cast<int32_t>(CODE + code.size())) << "history " << size;
        }
        EXPECT_EQ(peek_l(c.at), c.value) << "history " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WriteBackCases, ::testing::ValuesIn(write_back_cases), case_name);

// MOVQ R13, R0 uses R13 and R14.
TEST_F(CpuTest, QuadwordPairR13) {
    R[13] = 0x1234;
    t_stat r = run({0x7D, 0x5D, 0x50, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(R[0], 0x1234);
    EXPECT_EQ(R[1], static_cast<int32_t>(STACK));
}

// Short literals expand to floating values by the operand type.
TEST_F(CpuTest, FloatingShortLiterals) {
    struct { std::vector<uint8_t> code; int32_t w0, w1; } cases[] = {
        {{0x40, 0x08, 0x50}, 0x4080, -1},          // ADDF2 #1, R0
        {{0x60, 0x08, 0x50}, 0x4080, 0},           // ADDD2 #1, R0
        {{0xFD, 0x40, 0x08, 0x50}, 0x4010, 0},     // ADDG2 #1, R0
        {{0xFD, 0x60, 0x08, 0x50}, 0x4001, 0},     // ADDH2 #1, R0
        {{0xFD, 0x60, 0x0F, 0x50}, 0x4001 | (7 << 29), 0},  // ADDH2 #15/8.. literal 15
    };
    for (auto& c : cases) {
        SetUp();
        std::vector<uint8_t> code = c.code;
        code.push_back(0x00);
        run(code);
        EXPECT_EQ(cpu_operands[0], c.w0);
        if (c.w1 >= 0) {
            EXPECT_EQ(cpu_operands[1], c.w1);
        }
    }
}

// Entry check of the PSL.
TEST_F(CpuTest, UnreasonablePsl) {
    struct { uint32_t psl; } cases[] = {
        {0x80000000u},  // compatibility mode with kernel modes
        {0x00000100u},  // must-be-zero bits
        {0x20000000u},  // must-be-zero bits
        {0x83C00020u},  // compatibility mode with IV
        {0x03010000u},  // user mode with an IPL
        {0x05000000u},  // interrupt stack outside kernel mode
        {0x04000000u},  // interrupt stack at IPL 0
    };
    for (auto& c : cases) {
        SetUp();
        PSL = static_cast<int32_t>(c.psl);
        poke(CODE, {0x11, 0xFE});  // BRB . (user mode: loops; kernel IPL 31: stops)
        PC = static_cast<int32_t>(CODE);
        SP = static_cast<int32_t>(STACK);
        testing::internal::CaptureStdout();
        t_stat r = cpu_execute();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status_code(r), SCPE_STOP);
        char expect[64];
        std::snprintf(expect, sizeof(expect), "Unreasonable PSL value: %08X\r\n", c.psl);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(PC, static_cast<int32_t>(CODE)) << "nothing executed";
    }
}

// A branch to itself at IPL 31 stops the run with PC at the branch.
TEST_F(CpuTest, InfiniteLoopAtIpl31) {
    struct { std::vector<uint8_t> code; } cases[] = {
        {{0x11, 0xFE}},                    // BRB .
        {{0x31, 0xFD, 0xFF}},              // BRW .
        {{0x13, 0xFE}},                    // BEQL . (Z set below)
        {{0x17, 0xEF, 0xFA, 0xFF, 0xFF, 0xFF}},  // JMP L^.
    };
    for (auto& c : cases) {
        SetUp();
        PSL = PSL_KERNEL_IPL31 | Z;
        t_stat r = run(c.code);
        EXPECT_EQ(r, STOP_LOOP);
        EXPECT_EQ(PC, static_cast<int32_t>(CODE));
    }
}

// Kernel HALT stops the run with stop code 1.
TEST_F(CpuTest, KernelHaltStops) {
    t_stat r = run({0x01, 0x01, 0x00});
    EXPECT_EQ(r, STOP_HALT);
    EXPECT_EQ(PC, static_cast<int32_t>(CODE + 3));
}

// Software interrupt 15 pending at IPL 0: taken through SCB 0xBC and its
// SISR bit cleared. A pending trap goes first.
TEST_F(CpuTest, SoftwareInterruptAndTrapOrder) {
    PSL = 0;
    SISR = 1 << 15;
    t_stat r = run({0x01, 0x00});
    expect_exception(r, 0xBC);
    EXPECT_EQ(SISR, 0);

    SetUp();
    PSL = 0;
    SISR = 1 << 15;
    trpirq = TRAP_INTOV << TRPIRQ_TRAP_SHIFT;
    r = run({0x01, 0x00});
    // The trap first (at the NOP), then the interrupt before the trap
    // handler's first instruction: its frame lies on the trap's.
    expect_exception(r, 0xBC);
    EXPECT_EQ(SISR, 0);
    EXPECT_EQ(frame_pc(), HANDLER);
    EXPECT_EQ(peek_l(static_cast<uint32_t>(SP) + 8), static_cast<uint32_t>(TRAP_INTOV));
    EXPECT_EQ(peek_l(static_cast<uint32_t>(SP) + 12), CODE);
}

}  // namespace
